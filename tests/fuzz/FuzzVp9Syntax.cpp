/* VP9 syntax from arbitrary bytes: the payload descriptor and frame header info parsers over the whole
   input, and the frame header readers over it as one frame, the compressed header read with the
   boolean decoder where the uncompressed one reads. The first byte marks which reference slots hold a
   valid picture, so frames that take their size from a reference are reached too. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9PayloadDescriptor.h"

#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    ZelDataBuffer payload;
    if (!ZelDataBufferConstruct(&payload, static_cast<uint32_t>(size), ZelAllocatorGetDefault()))
        return 0;
    memcpy(payload.data, data, size);
    ZelDataBufferSetSize(&payload, static_cast<uint32_t>(size));
    ZelVp9PayloadDescriptor desc;
    if (ZelVp9PayloadDescriptorParse(&desc, &payload) && ZelVp9PayloadDescriptorGetLength(&desc) > size)
        __builtin_trap();
    ZelVp9FrameHeaderInfo info;
    ZelVp9FrameHeaderInfoParse(&info, &payload);
    ZelDataBufferDestruct(&payload);

    ZelPaddedImage pictures[8] = {};
    ZelPaddedImage* slots[8] = {};
    for (uint32_t i = 0; i < 8; ++i)
    {
        pictures[i].width = 16u << (i & 3);
        pictures[i].height = 8u << (i >> 1);
        pictures[i].refMark = (data[0] >> i) & 1;
        slots[i] = &pictures[i];
    }
    /* An exact-size copy, so that a read past the frame is caught. */
    std::vector<uint8_t> frame(data + 1, data + size);
    ZelBitstream bits;
    ZelBitstreamConstruct(&bits, frame.data(), static_cast<uint32_t>(frame.size()));
    ZelVp9FrameHeader header = {};
    ZelVp9DecSLyrData layer = {};
    if (ZelVp9HdrReadUncompressedHdr_(&header, &layer, &bits, slots) != 0 || header.showExistingFrame)
        return 0;
    if (layer.frameWidth > ZEL_VP9_MAX_FRAME_SIZE || layer.frameHeight > ZEL_VP9_MAX_FRAME_SIZE)
        __builtin_trap();
    ZelVp9ProbContext probabilities;
    memset(&probabilities, 128, sizeof(probabilities));
    ZelVp9BoolDecoder decoder;
    if (ZelVp9BoolDecoderInit(&decoder, &bits, header.headerSizeInBytes))
    {
        ZelVp9HdrReadCompressedHdr_(&header, &probabilities, &decoder);
        ZelVp9BoolDecoderExit(&decoder);
        if (bits.bytePos > bits.size)
            __builtin_trap();
    }
    return 0;
}
