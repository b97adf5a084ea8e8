/* The debug log server's request handler and the advanced-options decoding over arbitrary bytes.
   First byte 'R': the rest is an HTTP request for a server holding a few records; it is answered
   with 200 (JSON, or JSONP only around a script identifier), 400 for any other callback, or left
   untouched for another path. Otherwise: the rest is options text, decoded and parsed. */
#include "Zel/Os/ZelUri.h"
#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"
#include "web/ZelJson.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_endpoint_debug_server: %s\n", what);
        abort();
    }
}

static QuiloEndpointDebugServer* Server_()
{
    static QuiloEndpointDebugServer* server = []
    {
        static QuiloEndpointDebugServer s;
        s.allocator = ZelAllocatorGetDefault();
        ZelLogRecordBufferConstruct(&s.memory, 4, s.allocator);
        ZelLogListener* listener = ZelLogRecordBufferGetListener(&s.memory);
        ZelLogListenerApplyFilter(listener, "all", ZEL_FALSE);
        ZelLogAddListener(listener);
        int category = ZelLogRegisterCategory("FuzzDebugServer", "records for the fuzz target");
        for (int i = 0; i < 6; ++i)
            ZelLogPrintf(ZEL_LOGLEVEL_ERROR - (i % 2), category, "f.c", i, "fn", "record %d \"quoted\" foo",
                         i);
        ZelLogRemoveListener(listener);
        return &s;
    }();
    return server;
}

static void Request_(const char* data, size_t size)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelHttpRequest request;
    if (!ZelHttpRequestConstructFromBuffer(&request, data, (uint32_t)size, allocator))
        return;
    ZelHttpResponse response;
    ZelHttpResponseConstruct(&response, allocator);
    QuiloEndpointDebugServerOnRequest_(NULL, &request, &response, Server_());
    uint32_t status = ZelHttpResponseGetStatusCode(&response);
    const ZelUri* uri = ZelHttpRequestGetUri(&request);
    const char* callback = ZelUriGetQueryParameterCStr(uri, "callback");
    if (status == 200)
    {
        std::string body((const char*)ZelHttpResponseGetBody(&response),
                         ZelHttpResponseGetBodySize(&response));
        size_t jsonStart = 0;
        if (callback)
        {
            Check_(QuiloEndpointDebugServerIsCallbackName_(callback),
                   "JSONP around a name that is not an identifier");
            Check_(body.rfind(std::string(callback) + "(", 0) == 0 && body.back() == ')', "JSONP shape");
            jsonStart = strlen(callback) + 1;
            body = body.substr(jsonStart, body.size() - jsonStart - 1);
        }
        ZelJson parsed;
        Check_(ZelJsonConstructCStrLen(&parsed, body.data(), body.size(), allocator) != NULL,
               "reply is JSON");
        ZelJson* records = ZelJsonObjectGet(&parsed, "records");
        Check_(records && ZelJsonIsArray(records) && ZelJsonArrayGetSize(records) <= 4,
               "at most the records kept");
        ZelJsonDestruct(&parsed);
    }
    else if (status == 400)
        Check_(callback && !QuiloEndpointDebugServerIsCallbackName_(callback), "400 only for a bad callback");
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
}

static void Options_(const char* data, size_t size)
{
    std::string text(data, size);
    ZelString decoded;
    ZelStringConstructDefault(&decoded, ZelAllocatorGetDefault());
    Check_(QuiloClientDecodeAdvancedOptions_(text.c_str(), &decoded), "decoding fails only without memory");
    Check_(ZelStringLength(&decoded) <= strlen(text.c_str()), "decoding never grows the text");
    ZelJson parsed;
    if (ZelJsonConstructCStrLen(&parsed, ZelStringCStr(&decoded), ZelStringLength(&decoded),
                                ZelAllocatorGetDefault()))
        ZelJsonDestruct(&parsed);
    ZelStringDestruct(&decoded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 'R')
        Request_(reinterpret_cast<const char*>(data) + 1, size - 1);
    else
        Options_(reinterpret_cast<const char*>(data) + 1, size - 1);
    return 0;
}
