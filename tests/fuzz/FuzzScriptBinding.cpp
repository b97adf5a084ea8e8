/* The script binding over arbitrary lines: "E" raises a frame event of a linked endpoint on the calling
   thread, "A" acknowledges the last frame once more, "G" collects the queue, any other line is a
   request text; every frame record a reply collects is acknowledged, as a script would. After each
   input the rest of the queue is collected and acknowledged: the registry must hold the endpoint's one
   reference again and nothing else. */
#include "Zel/Os/ZelMediaFormat.h"
#include "api/QuiloFrames.h"
#include "api/include/quilo/QuiloClientElectron.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/script/QuiloClientElectronBinding.h"
#include "audio/ZelAudioFrame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_script_binding: %s\n", what);
        abort();
    }
}

static const QuiloClientElectronEventRow kFrameEvent_ = {
    "FuzzFrame", 0, 2, {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0}, {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_AudioFrame, 0}}};
static const QuiloClientElectronAckRow kFrameAck_ = {"FuzzFrame", {{"e", QUILO_OBJTYPE_Endpoint}, {"f", QUILO_OBJTYPE_AudioFrame}}};

static std::string Request_(const std::string& text)
{
    ZelString request, reply;
    ZelStringConstructCStrLen(&request, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&reply, ZelAllocatorGetDefault());
    ZelBool ok = QuiloClientElectronRequest(&request, &reply);
    std::string out = ZelStringCStr(&reply);
    Check_(ok || reply.size == 0, "a false request wrote a reply");
    ZelStringDestruct(&request);
    ZelStringDestruct(&reply);
    return out;
}

struct World_
{
    ZelSharedPtr binding;
    QuiloEndpoint endpoint;
    uint64_t endpointId;
};

static World_* World()
{
    static World_* world = []
    {
        World_* w = new World_;
        Check_(QuiloClientElectronInitialize(), "start");
        Check_(QuiloClientElectronBindingGetStarted_(&w->binding) != NULL, "binding");
        QuiloClientElectronBindingRegisterHandler_(&w->binding, "FuzzFrameComplete",
                                                   QuiloClientElectronRowHandler_<kFrameAck_>);
        std::string reply = Request_("x/QuiloEndpointConstruct?consoleLogFilter=none");
        const char* at = strstr(reply.c_str(), "\"objId\":");
        Check_(at != NULL, "endpoint");
        w->endpointId = strtoull(at + 8, NULL, 10);
        Check_(QuiloClientElectronBindingGetObject_(&w->binding, w->endpointId, QUILO_OBJTYPE_Endpoint, &w->endpoint),
               "endpoint registered");
        return w;
    }();
    return world;
}

static void Raise_(uint64_t* lastFrame)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    uint8_t samples[32] = {0};
    ZelAudioFrame engine;
    QuiloAudioFrame frame;
    if (ZelAudioFrameConstruct(&engine, &format, samples, 32, 16, 16000, 1, NULL, ZelAllocatorGetDefault()) == NULL)
        return;
    if (QuiloAudioFrameConstructFromZelAudioFrame(&frame, &engine, ZelAllocatorGetDefault()) != NULL)
    {
        QuiloClientElectronListener<kFrameEvent_, QuiloEndpoint*, QuiloAudioFrame*>(&World()->endpoint, &frame);
        *lastFrame = (uint64_t)(uintptr_t)frame.object;
        ZelSharedPtrDestruct(&frame);
    }
    ZelSharedPtrDestruct(&engine);
}

/* Acknowledges every frame record a reply collected. */
static void AcknowledgeAll_(const std::string& reply)
{
    World_* w = World();
    for (const char* p = strstr(reply.c_str(), "\"QuiloAudioFrame\":{"); p != NULL; p = strstr(p + 1, "\"QuiloAudioFrame\":{"))
    {
        const char* id = strstr(p, "\"objId\":");
        Check_(id != NULL, "a frame without its objId");
        Request_("x/FuzzFrameComplete?e=" + std::to_string(w->endpointId) + "&f=" + std::to_string(strtoull(id + 8, NULL, 10)));
    }
}

/* Collects and acknowledges everything queued. The endpoint's own threads can register an event's object
   just before queueing it, so a count seen between the two is looked at again before it counts as a leak. */
static void Settle_()
{
    World_* w = World();
    for (int round = 0;; ++round)
    {
        while (QuiloClientElectronBindingQueuedEvents_(&w->binding) > 0)
            AcknowledgeAll_(Request_("x/GetCallbacks"));
        uint64_t references = 0;
        if (QuiloClientElectronBindingObjectCount_(&w->binding, &references) == 1 && references == 1)
            return;
        Check_(round < 50, "unbalanced count");
        usleep(10000);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World();
    std::string input((const char*)data, size);
    uint64_t lastFrame = 0;
    size_t start = 0;
    while (start <= input.size())
    {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line == "E")
            Raise_(&lastFrame);
        else if (line == "A")
            Request_("x/FuzzFrameComplete?f=" + std::to_string(lastFrame));
        else if (line == "G")
            AcknowledgeAll_(Request_("x/GetCallbacks"));
        /* New objects would stay the script's: the target keeps to one endpoint. */
        else if (line.find("Construct") == std::string::npos && line.find('\0') == std::string::npos)
            AcknowledgeAll_(Request_(line));
    }
    Settle_();
    return 0;
}
