/* QuiloParticipantMediaReceived per audio and per video frame beside a bare copy and release of the
   frame handle, the least any hand-over costs; the closing table prints the bare copy over the
   participant (the share of a frame's time that is not the hand-over itself). */
#include "BenchSupport.h"

#include "api/QuiloParticipant.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "audio/ZelAudioFrame.h"
#include "Zel/Os/ZelMediaFormat.h"

namespace
{

/* A call peer: the call's own handlers are not needed to measure the hand-over. */
struct Peer_
{
    // Declared first, so it is constructed before the constructor body calls MakeSource and is
    // destroyed after the other members.
    QuiloRemoteDeviceWorld world;
    ZelSharedPtr call;
    ZelRemoteParticipant remote;
    QuiloParticipant participant;
    ZelRemoteSource camera, microphone;
    Peer_()
    {
        // The call handle needs an object to point at, and its contents do not matter here. The
        // object is static, so the deleter has nothing to free.
        static int callObject;
        ZelSharedPtrConstruct(&call, &callObject, [](void*, ZelAllocator*) {}, ZelAllocatorGetDefault());
        ZelString id;
        ZelStringConstructCStr(&id, "peer", ZelAllocatorGetDefault());
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        ZelRemoteParticipantConstruct(&remote, &id, &id, nullptr, nullptr, ZEL_FALSE, nullptr, &noOwner,
                                      ZelAllocatorGetDefault());
        // The string serves two arguments of the constructor above and is released as soon as the
        // remote participant exists.
        ZelStringDestruct(&id);
        QuiloParticipantConstructInCall(&participant, &call, &remote, ZelAllocatorGetDefault());
        world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
        world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
        QuiloParticipantAddRemoteSource(&participant, &camera);
        QuiloParticipantAddRemoteSource(&participant, &microphone);
    }
    // Sources are detached while the participant is still whole, then its media is stopped and it
    // is destructed. The handles it was built from, remote and call, are released last.
    ~Peer_()
    {
        QuiloParticipantRemoveRemoteSource(&participant, &camera);
        QuiloParticipantRemoveRemoteSource(&participant, &microphone);
        ZelSharedPtrDestruct(&camera);
        ZelSharedPtrDestruct(&microphone);
        QuiloParticipantStopMedia_(&participant);
        QuiloParticipantDestruct(&participant);
        ZelSharedPtrDestruct(&remote);
        ZelSharedPtrDestruct(&call);
    }
};

ZelSharedPtr AudioFrame_()
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioFrame frame;
    // 480 samples of four bytes make 1920 bytes, which is 10 ms at 48000 Hz. No sample data is
    // passed in, because only the handle's journey is measured.
    ZelAudioFrameConstruct(&frame, &fl32, nullptr, 480 * 4, 480, 48000, 1, nullptr, ZelAllocatorGetDefault());
    ZelAudioFrameSetEnergy(&frame, -30);
    // The handle is returned by value and carries its one reference to the caller, who must
    // destruct it exactly once.
    return frame;
}

void Participant_(benchmark::State& state, bool audio)
{
    Peer_ peer;
    ZelSharedPtr frame = AudioFrame_();
    // One frame is handed over again and again, so creating it stays out of the time. Audio and
    // video runs pass the same audio frame and differ only in the source argument.
    for (auto _ : state)
        QuiloParticipantMediaReceived(&peer.participant, audio ? &peer.microphone : &peer.camera, &frame);
    state.SetItemsProcessed(state.iterations());
    ZelSharedPtrDestruct(&frame);
}

void Copy_(benchmark::State& state)
{
    ZelSharedPtr frame = AudioFrame_();
    for (auto _ : state)
    {
        ZelSharedPtr copy;
        // The outer handle keeps its reference throughout, so releasing the copy does not drop the
        // last one, and freeing the frame is not measured.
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
    benchmark::RegisterBenchmark("Frame/Participant/audio", [](benchmark::State& s) { Participant_(s, true); });
    benchmark::RegisterBenchmark("Frame/Participant/video", [](benchmark::State& s) { Participant_(s, false); });
    // The same function is registered under both names so that each participant row has a partner
    // in the table.
    benchmark::RegisterBenchmark("Frame/Copy/audio", Copy_);
    benchmark::RegisterBenchmark("Frame/Copy/video", Copy_);
    // items_per_second is the counter that SetItemsProcessed produces, so both functions must call
    // it for a ratio to exist.
    bench::RatioReporter reporter("Participant", "Copy", "bare handle copy", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
