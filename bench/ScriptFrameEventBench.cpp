/* A camera frame through the script binding: the listener builds and queues the frame's event
   record, the script drains it with "GetCallbacks" and gives its references back with the
   acknowledgement; beside a bare copy and release of the frame's handle. The closing table prints
   the copy over the road. */
#include "BenchSupport.h"

#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloFrames.h"
#include "api/include/quilo/QuiloClientElectron.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/script/QuiloClientElectronBinding.h"

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{

/* A frame event as the endpoint's camera frame listener raises it. */
const QuiloClientElectronEventRow kFrame_ = {
    "BenchFrame", 0, 2,
    {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0}, {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_VideoFrame, 0}}};
// The parameter names here are the ones the acknowledgement's query string has to use, and the
// types follow the order of the objects in the event row.
const QuiloClientElectronAckRow kFrameAck_ = {"BenchFrame", {{"e", QUILO_OBJTYPE_Endpoint}, {"videoFrame", QUILO_OBJTYPE_VideoFrame}}};
// The row is a template argument, so the listener is generated for this one event; the pointer
// types must match the row's objects in number and order.
auto Raise_ = QuiloClientElectronListener<kFrame_, const QuiloEndpoint*, const QuiloVideoFrame*>;

// Sends one request through the binding's text interface and returns the reply as a standard
// string. The length is passed explicitly, so a zero byte would not cut the reply short. Its
// string handling is part of what Event_ measures.
std::string Request_(const std::string& text)
{
    ZelString request, reply;
    ZelStringConstructCStrLen(&request, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&reply, ZelAllocatorGetDefault());
    QuiloClientElectronRequest(&request, &reply);
    std::string out(ZelStringCStr(&reply), reply.size);
    ZelStringDestruct(&request);
    ZelStringDestruct(&reply);
    return out;
}

// Makes a grey 640x480 frame of 460800 bytes. The engine's own handle is dropped once the API
// handle has been built from it; the caller owns the result and gives it up with
// ZelSharedPtrDestruct.
QuiloVideoFrame Frame_()
{
    std::vector<uint8_t> bytes(640 * 480 * 3 / 2, 0x80);
    ZelVideoFrame engine;
    ZelVideoFrameConstruct(&engine, ZEL_MEDIAFORMAT_I420, 640, 480, bytes.data(), bytes.size(), nullptr,
                           ZelAllocatorGetDefault());
    QuiloVideoFrame frame;
    QuiloVideoFrameConstructFromZelVideoFrame(&frame, &engine, ZelAllocatorGetDefault());
    ZelVideoFrameDestruct(&engine);
    return frame;
}

// Creates an endpoint the way a script would, through a request, then in each pass raises the
// event, drains it and acknowledges it. Without the acknowledgement the references taken for the
// events would pile up.
void Event_(benchmark::State& state)
{
    QuiloClientElectronInitialize();
    ZelSharedPtr binding;
    QuiloClientElectronBindingGetStarted_(&binding);
    // The name registered here is the one the acknowledgement request calls.
    QuiloClientElectronBindingRegisterHandler_(&binding, "BenchFrameComplete",
                                               QuiloClientElectronRowHandler_<kFrameAck_>);
    const std::string reply = Request_("x/QuiloEndpointConstruct?consoleLogFilter=error");
    const std::string key = "\"objId\":";
    // Skips past the key and lets strtoull stop at the first character that is not a digit, so
    // "objId":12 followed by a comma gives 12.
    const uint64_t e = strtoull(reply.c_str() + reply.find(key) + key.size(), nullptr, 10);
    QuiloEndpoint endpoint;
    // Turns the script's id into a real handle, which the listener needs as an argument; it is
    // destructed separately from the script's own endpoint below.
    QuiloClientElectronBindingGetObject_(&binding, e, QUILO_OBJTYPE_Endpoint, &endpoint);
    QuiloVideoFrame frame = Frame_();
    // A frame is named to the script by its object's address in decimal. The string can be built
    // once because the same frame is raised in each pass.
    const std::string ack = "x/BenchFrameComplete?e=" + std::to_string(e) +
                            "&videoFrame=" + std::to_string((uint64_t)(uintptr_t)frame.object);
    for (auto _ : state)
    {
        Raise_(&endpoint, &frame);
        benchmark::DoNotOptimize(Request_("x/GetCallbacks"));
        Request_(ack);
    }
    state.SetItemsProcessed(state.iterations());
    // The local handles are dropped before the script's endpoint is destroyed by request, and the
    // binding is shut down last.
    ZelSharedPtrDestruct(&frame);
    QuiloEndpointDestruct(&endpoint);
    Request_("x/QuiloEndpointDestruct?obj=" + std::to_string(e));
    ZelSharedPtrDestruct(&binding);
    QuiloClientElectronUninitialize();
}

// The baseline needs no binding: a pass copies the handle and destructs the copy, which leaves the
// frame as it was.
void Copy_(benchmark::State& state)
{
    QuiloVideoFrame frame = Frame_();
    for (auto _ : state)
    {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, &frame);
        benchmark::DoNotOptimize(copy.object);
        ZelSharedPtrDestruct(&copy);
    }
    state.SetItemsProcessed(state.iterations());
    ZelSharedPtrDestruct(&frame);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("CameraFrame/Event", Event_);
    benchmark::RegisterBenchmark("CameraFrame/Copy", Copy_);
    // The first two names match the suffixes registered above, and the last is the counter that
    // SetItemsProcessed provides in both benchmarks.
    bench::RatioReporter reporter("Event", "Copy", "bare handle copy", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
