/* The media session's RTCP entry over arbitrary compounds: the input is one RTCP datagram, parsed as
   the RTP session parses it, each subpacket handed to the session. The session has a remote source of
   SSRC 1000 (secondary 2000) and a local audio source of SSRC 3000 (secondary 3001) with an encoder,
   so reports, NACKs, FIRs and the own feedback kinds all reach a receiver, a sender or the estimator. */
#include "tests/support/ClientReceiveWorld.h"
#include "tests/support/TestCodecPlugIn.h"

#include "Zel/Rtp/ZelRtcpPacket.h"

namespace
{

using namespace clientreceive;

const uint32_t kLocal_ = 3000;

/* Once: the encoder table and the local source, selected and enabled. */
bool AddLocalSource_(World_* w)
{
    static testcodec::TestCodecConfig config;
    config.packetCacheSize = 64;
    ZelCodecTableSetEncoder(&w->codecs, "L16", &testcodec::kAudioEncoderOps, &config);
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString id;
    ZelStringConstructCStr(&id, "local", a);
    ZelSource source;
    ZelSourceConstruct(&source, 0, &id, a);
    ZelSourceSetSsrc(&source, kLocal_);
    source.ssrcs.begin[0].secondarySsrc = kLocal_ + 1;
    source.ssrcs.begin[0].hasSecondarySsrc = 1;
    uint32_t status = 0;
    bool ok = ZelClientMediaSessionRegisterLocalSource(&w->session, &source, 0, &status) != NULL;
    if (ok)
    {
        ZelMediaConnectionImpl* impl = w->session.connections.begin->connection.impl;
        ZelSharedPtr* l16 = ZelMap_ZelMediaFind(&impl->local.numberToFormat, w->payloadTypes[0]);
        ok = l16 != NULL && ZelClientMediaSessionSelectCodec(&w->session, &source, l16, w->payloadTypes[0]);
        ZelClientMediaSessionEnableEncoder(&w->session, &source, NULL);
    }
    ZelSourceDestruct(&source);
    ZelStringDestruct(&id);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World_* w = World();
    static bool local = w != NULL && AddLocalSource_(w);
    if (!local || size > 65535)
        return 0;
    Register_(w, ZEL_TRUE);
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString buffer;
    ZelStringConstructCStrLen(&buffer, reinterpret_cast<const char*>(data), (uint32_t)size, a);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, a);
    if (ZelRtcpPacketAssignFromBuffer(&packet, &buffer))
        for (const ZelRtcpSubpacket* p = packet.begin; p != packet.end; ++p)
            ZelClientMediaSessionOnRtcpReceived(w->rtp, p);
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&buffer);
    Register_(w, ZEL_FALSE);
    return 0;
}
