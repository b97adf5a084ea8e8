/* The H.264 decoder from arbitrary bytes: the first byte picks 1 to 3 layers and the loop mode, whether
   the TL0 flag follows the units' temporal_id (else every unit is TL0) and whether a relay drops the
   enhancement units of every third access unit, so that layers are concealed; the rest is an Annex B
   stream handed over one start code at a time, each call followed by output of every layer until
   nothing new comes. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264DecoderOutput.h"

#include <string.h>
#include <vector>

namespace
{

void Output_(ZelH264Decoder* decoder, uint32_t layers)
{
    for (uint32_t k = layers; k-- > 0;)
        for (int n = 0; n < 4; ++n)
        {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            uint8_t more = 0;
            const uint32_t r = ZelH264DecoderGetVideoFrame(decoder, k, &frame, &info, &more);
            ZelVideoFrameDestruct(&frame);
            if (r != 0 || !more)
                break;
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool initialized = ZelH264DecoderModuleInitialize() != ZEL_FALSE;
    (void)initialized;
    const uint32_t layers = 1 + data[0] % 3, mode = (data[0] / 3) % 3;
    const bool tl0FromUnits = (data[0] / 9) & 1, dropping = (data[0] / 18) & 1;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.maxThreads = 1;
    cfg.maxSLyrs = layers;
    cfg.decLoopMode = mode;
    cfg.annexB = 1;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelMallocAllocatorGetDefault()) == NULL)
        return 0;
    std::vector<uint8_t> stream(data + 1, data + size);
    size_t start = 0;
    uint32_t accessUnit = 0;
    uint8_t tl0 = 1;
    for (size_t i = 0; i <= stream.size(); ++i)
    {
        const bool boundary = i == stream.size() || (i > start && i + 4 <= stream.size() && stream[i] == 0 &&
                                                     stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1);
        if (!boundary)
            continue;
        if (i > start)
        {
            std::vector<uint8_t> unit(stream.begin() + long(start), stream.begin() + long(i));
            /* The NAL header after the start code: a prefix or a base slice starting at macroblock 0
               begins an access unit; extension headers carry temporal_id. */
            size_t h = 0;
            while (h < unit.size() && unit[h] == 0)
                ++h;
            h += h < unit.size() && unit[h] == 1;
            const uint8_t type = h < unit.size() ? unit[h] & 31 : 0;
            if (type == 14 || ((type == 1 || type == 5) && h + 1 < unit.size() && (unit[h + 1] & 0x80)))
                ++accessUnit;
            if ((type == 14 || type == 20) && h + 3 < unit.size() && tl0FromUnits)
                tl0 = (unit[h + 3] >> 5) == 0 ? 1 : 0;
            if (dropping && type == 20 && accessUnit % 3 == 1)
            {
                start = i;
                continue;
            }
            ZelDataBuffer buffer;
            memset(&buffer, 0, sizeof(buffer));
            buffer.data = unit.data();
            buffer.size = uint32_t(unit.size());
            uint32_t complete = 0;
            ZelH264DecoderDecode(&decoder, &buffer, tl0, uint32_t(i), &complete);
            Output_(&decoder, layers);
        }
        start = i;
    }
    ZelH264DecoderDestruct(&decoder);
    return 0;
}
