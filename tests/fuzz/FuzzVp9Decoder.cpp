/* The VP9 decoder over arbitrary bytes. One decoder of three spatial layers lives across inputs, so
   that later inputs meet the references, layer arrays and probabilities that earlier ones left. The
   first byte chooses the spatial id (bits 0-2, ids 3 to 7 are refused), the temporal id (bits 3-5),
   the speed mode (bit 6) and whether the picture is fetched and the frame reset afterwards (bit 7);
   the rest is the coded data. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9Decoder.h"

#include <vector>

namespace
{

ZelVp9Decoder* Decoder_()
{
    static ZelVp9Decoder decoder;
    static ZelVp9Decoder* constructed = []
    {
        ZelLogInitialize();
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        cfg.maxSLyrs = 3;
        return ZelVp9DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault(), NULL);
    }();
    return constructed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    ZelVp9Decoder* decoder = Decoder_();
    if (decoder == NULL)
        __builtin_trap();
    const uint8_t control = data[0];
    /* An exact-size copy, so that a read past the frame is caught. */
    std::vector<uint8_t> frame(data + 1, data + size);
    ZelDataBuffer buffer = {};
    buffer.data = frame.data();
    buffer.size = static_cast<uint32_t>(frame.size());
    decoder->speedMode = (control >> 6) & 1;
    uint32_t layers = 0;
    const ZelVp9CodecResult result =
        ZelVp9DecoderDecode(decoder, &buffer, 3000, (control >> 3) & 7, control & 7, 0, &layers);
    if (result == 0 && layers != (control & 7u) + 1)
        __builtin_trap();
    if (control & 0x80)
    {
        ZelVideoFrame picture;
        ZelVideoFrameConstructDefault(&picture, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        ZelVp9DecoderGetVideoFrame(decoder, control & 7, &picture, &info, &more);
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&picture);
        ZelVp9DecoderFrameReset(decoder);
    }
    return 0;
}
