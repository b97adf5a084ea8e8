/* The VP9 decoder over arbitrary bytes. One decoder of three spatial layers lives across inputs, so
   that later inputs meet the references, layer arrays and probabilities that earlier ones left. An input
   is a run of layer frames, so that one input can hold a stream whose relay dropped layers: each is a
   control byte, a 16-bit little-endian length and the coded data (a length past the end takes the rest).
   The control byte chooses the spatial id (bits 0-2, ids 3 to 7 are refused), the temporal id (bits 3-4),
   whether the picture fetched is the top layer's rather than the decoded one's, which conceals the layers
   above it (bit 5), the speed mode (bit 6) and whether a picture is fetched and the frame reset afterwards
   (bit 7). */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9Decoder.h"

#include <vector>

namespace
{

constexpr uint32_t kLayers_ = 3;

ZelVp9Decoder* Decoder_()
{
    static ZelVp9Decoder decoder;
    static ZelVp9Decoder* constructed = []
    {
        ZelLogInitialize();
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        cfg.maxSLyrs = kLayers_;
        return ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault());
    }();
    return constructed;
}

void DecodeLayerFrame_(ZelVp9Decoder* decoder, uint8_t control, const uint8_t* data, size_t size)
{
    /* An exact-size copy, so that a read past the frame is caught. */
    std::vector<uint8_t> frame(data, data + size);
    ZelDataBuffer buffer = {};
    buffer.data = frame.data();
    buffer.size = static_cast<uint32_t>(frame.size());
    decoder->speedMode = (control >> 6) & 1;
    uint32_t layers = 0;
    const ZelVp9CodecResult result =
        ZelVp9DecoderDecode(decoder, &buffer, 3000, (control >> 3) & 3, control & 7, 0, &layers);
    if (result == 0 && layers != (control & 7u) + 1)
        __builtin_trap();
    if (control & 0x80)
    {
        ZelVideoFrame picture;
        ZelVideoFrameConstructDefault(&picture, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        ZelVp9DecoderGetVideoFrame(decoder, (control & 0x20) ? kLayers_ - 1 : control & 7, &picture, &info, &more);
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&picture);
        ZelVp9DecoderFrameReset(decoder);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    ZelVp9Decoder* decoder = Decoder_();
    if (decoder == NULL)
        __builtin_trap();
    for (size_t at = 0; at + 1 < size;)
    {
        const uint8_t control = data[at];
        size_t length = size - at - 1, start = at + 1;
        if (size - at >= 3)
        {
            const size_t given = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
            start = at + 3;
            length = given < size - start ? given : size - start;
        }
        if (length == 0)
            break;
        DecodeLayerFrame_(decoder, control, data + start, length);
        at = start + length;
    }
    return 0;
}
