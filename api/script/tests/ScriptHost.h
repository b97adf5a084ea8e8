#ifndef API_SCRIPT_TESTS_SCRIPTHOST_H
#define API_SCRIPT_TESTS_SCRIPTHOST_H

/* What the script binding's tests share: a started binding, requests as strings, and a JavaScript
   host (duktape) whose request(text) calls the binding's request entry. */

#include "api/include/quilo/QuiloClientElectron.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/script/QuiloClientElectronBinding.h"
#include "api/tests/QuiloVirtualCameraTestSupport.h"
#include "Zel/Os/ZelString.h"

#include <duktape.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scripthost
{

/* The reply text, or "<false>" when the request returned false (the reply then must be untouched). */
inline std::string Request(const std::string& text)
{
    ZelString request, reply;
    ZelStringConstructCStrLen(&request, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&reply, ZelAllocatorGetDefault());
    ZelBool ok = QuiloClientElectronRequest(&request, &reply);
    std::string out = ok ? std::string(ZelStringCStr(&reply)) : (reply.size == 0 ? "<false>" : "<false, reply written>");
    ZelStringDestruct(&request);
    ZelStringDestruct(&reply);
    return out;
}

/* The started binding for the test's checks, released at scope end. */
struct Binding
{
    ZelSharedPtr handle{};
    bool ok = false;
    Binding() { ok = QuiloClientElectronBindingGetStarted_(&handle) != nullptr; }
    ~Binding()
    {
        if (ok)
            ZelSharedPtrDestruct(&handle);
    }
    uint32_t Objects(uint64_t* references = nullptr) { return QuiloClientElectronBindingObjectCount_(&handle, references); }
};

/* The records of a GetCallbacks reply, one text each. */
inline std::vector<std::string> Records(const std::string& reply)
{
    std::vector<std::string> records;
    size_t at = reply.find("\"data\":[");
    if (at == std::string::npos)
        return records;
    int depth = 0;
    bool inText = false;
    size_t start = 0;
    for (at += 8; at < reply.size(); ++at)
    {
        const char c = reply[at];
        if (inText)
        {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inText = false;
        }
        else if (c == '"')
            inText = true;
        else if (c == '{' && depth++ == 0)
            start = at;
        else if (c == '}' && --depth == 0)
            records.push_back(reply.substr(start, at + 1 - start));
        else if (c == ']' && depth == 0)
            break;
    }
    return records;
}

/* Registers an object the test built itself, as a script's request would; its id as text. */
inline std::string RegisterObject(Binding* b, const void* handle, uint32_t type)
{
    const uint64_t id = QuiloClientElectronObjId_(handle, type);
    EXPECT_TRUE(QuiloClientElectronBindingAddObject_(&b->handle, id, handle, type));
    return std::to_string(id);
}

/* Fills the binding's event queue with empty records until it refuses one; the count it holds then. */
inline size_t FillQueue(Binding* b)
{
    for (;;)
    {
        ZelJson filler;
        if (ZelJsonConstructObject(&filler, ZelAllocatorGetDefault()) == nullptr)
            break;
        QuiloClientElectronBindingSetCallback_("T", &filler);
        const ZelBool queued = QuiloClientElectronBindingQueueEvent_(&b->handle, &filler);
        ZelJsonDestruct(&filler);
        if (!queued)
            break;
    }
    return QuiloClientElectronBindingQueuedEvents_(&b->handle);
}

/* The references the registry holds on the object of that id. */
inline uint32_t ObjectReferences(const std::string& id, uint32_t type)
{
    Binding b;
    return QuiloClientElectronBindingObjectReferences_(&b.handle, strtoull(id.c_str(), nullptr, 10), type);
}

inline duk_ret_t RequestFromScript_(duk_context* ctx)
{
    std::string reply = Request(duk_require_string(ctx, 0));
    if (reply == "<false>")
        duk_push_null(ctx);
    else
        duk_push_string(ctx, reply.c_str());
    return 1;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* Runs the script with request() defined; its result, or the error's text. */
inline std::string RunScript(const std::string& source)
{
    duk_context* ctx = duk_create_heap_default();
    duk_push_c_function(ctx, RequestFromScript_, 1);
    duk_put_global_string(ctx, "request");
    std::string result;
    if (duk_peval_string(ctx, source.c_str()) != 0)
        result = std::string("error: ") + duk_safe_to_string(ctx, -1);
    else
        result = duk_safe_to_string(ctx, -1);
    duk_destroy_heap(ctx);
    return result;
}

/* The script tests' camera, "v-id" named "Virtual". */
inline bool MakeVirtualCamera(QuiloLocalCamera* camera, QuiloEndpoint* endpoint)
{
    return quilo_camera_test::MakeVirtualCamera(camera, endpoint, "v-id", "Virtual");
}

} // namespace scripthost

#endif
