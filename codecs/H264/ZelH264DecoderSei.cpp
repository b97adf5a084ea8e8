/*
 * Reads the messages of one SEI unit and stores what they say in the decoder. Each pass of the
 * loop takes a payload type and size, lets the matching reader fill its structure, and compares
 * the bits consumed with the announced size; a mismatch ends the call. The scalability messages
 * also rebuild the decoder's layer map, and the display orientation goes into the image
 * information that is handed out with pictures. User data is searched for the sender's codec
 * version and otherwise skipped.
 */
#include "codecs/H264/ZelH264DecoderSei.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264Sei.h"

#include <stdlib.h>
#include <string.h>
#include <string>

#define LOG_(...) ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __FILE__, __LINE__, "ZelDecodeSei", __VA_ARGS__)

namespace
{

constexpr char kVersionUuid_[] = "QuiloCodecVerNum";
constexpr uint32_t kUnsupportedPayload_ = 49;
constexpr uint32_t kVersionTooHigh_ = 60;

// Zeroing the table would also lose its allocator, which the next message needs to fill it again,
// so the pointer is saved across the wipe.
void ClearTable_(ZelH264LayerParamTable* table)
{
    ZelAllocator* allocator = table->allocator;
    ZelH264LayerParamTableDestruct(table);
    memset(table, 0, sizeof(*table));
    table->allocator = allocator;
}

} // namespace

uint32_t ZelH264DecoderGetQuiloCodecVersionNumberFromSei(ZelBitstream* bs, uint32_t payloadSize, uint32_t* version,
                                                         ZelAllocator* allocator)
{
    ZelH264SeiUserData ud;
    if (ZelH264SeiUserDataConstruct(&ud, allocator) == NULL)
        return kUnsupportedPayload_;
    uint32_t result = kUnsupportedPayload_;
    // The identifier is exactly 16 characters, so the comparison leaves out the string's closing
    // zero. The payload must also have been consumed in full.
    if (ZelH264SeiReadUserData(&ud, bs, payloadSize) == 8 * payloadSize &&
        memcmp(ud.uuid, kVersionUuid_, 16) == 0)
    {
        // Built with an explicit length, because the payload need not end in a zero byte.
        const std::string text(reinterpret_cast<const char*>(ud.data), ud.size);
        const size_t colon = text.find(':');
        if (colon != std::string::npos)
        {
            // The version is the text before the first colon: "3:abc" gives 3. Base 0 lets strtoul
            // accept 0x and octal forms, and text without digits gives 0, which ZelDecodeSei
            // replaces by 2.
            const std::string number = text.substr(0, colon);
            LOG_("Received unregistered SEI message (id %s, value: %s) from bitstream", kVersionUuid_, text.c_str());
            *version = uint32_t(strtoul(number.c_str(), NULL, 0));
            LOG_("Setting codec version to %d", int(*version));
            result = ZEL_H264_OK;
        }
    }
    ZelH264SeiUserDataDestruct(&ud);
    return result;
}

uint32_t ZelDecodeSei(ZelH264Decoder* decoder, ZelBitstream* bs)
{
    do
    {
        uint32_t type = 0, size = 0;
        ZelH264SeiReadPayloadType(bs, &type);
        ZelH264SeiReadPayloadSize(bs, &size);
        // 64-bit, so a huge announced size cannot wrap when turned into bits.
        const uint64_t announced = 8ull * size;
        const uint32_t start = bs->bitPos;
        // The reader passed as the argument runs before the body, so bitPos is already past the
        // payload here. The reader's own return value is ignored; what counts is how far the
        // stream moved.
        auto fits = [&](uint32_t) { return uint64_t(bs->bitPos - start) == announced; };
        switch (type)
        {
        case 5:
        {
            uint32_t version = 0;
            if (ZelH264DecoderGetQuiloCodecVersionNumberFromSei(bs, size, &version, &decoder->allocator->allocator) ==
                ZEL_H264_OK)
            {
                // Returns before codecVersion is touched, so the earlier version stays in force.
                if (version > ZEL_H264_DECODER_MAX_CODEC_VERSION)
                    return kVersionTooHigh_;
                decoder->codecVersion = version == 0 ? 2 : version;
            }
            /* Another sender's user data is skipped whole. */
            const uint64_t end = uint64_t(start) + announced;
            // Moves on to the announced end in steps of at most 24 bits, whatever the version
            // reader consumed. An end beyond the buffer is not chased; the loop then stays where
            // the reader stopped.
            if (end <= 8ull * bs->size)
                while (uint64_t(bs->bitPos) < end)
                    ZelBitstreamReadBits(bs, uint32_t(end - bs->bitPos < 24 ? end - bs->bitPos : 24));
            break;
        }
        case 24:
            if (!fits(ZelH264SeiReadScalabilityInfo(&decoder->scalabilityInfo, bs)))
            {
                ClearTable_(&decoder->scalabilityInfo);
                LOG_("Invalid ScalabilityInfo SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            // A new layer description replaces whatever was known: the map is built without absent
            // layers, and the list of absent layers from an earlier message is emptied.
            decoder->scalabilityInfoSeen = 1;
            decoder->scalabilityInfoValid = 1;
            ZelH264LayerParamTableBuildLayerMap(&decoder->scalabilityInfo, NULL, &decoder->layerMap);
            ZelH264SeiLayersNotPresentSetNumLayers(&decoder->seiLayersNotPresent, 0);
            break;
        case 28:
            if (!fits(ZelH264SeiReadLayersNotPresent(&decoder->seiLayersNotPresent, bs)))
            {
                memset(&decoder->seiLayersNotPresent, 0, sizeof(decoder->seiLayersNotPresent));
                LOG_("Invalid ScalabilityInfoLyrsNotPresent SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            decoder->scalabilityInfoSeen = 1;
            // Same map, now with the absent layers taken into account; it builds on the
            // scalability information stored earlier.
            ZelH264LayerParamTableBuildLayerMap(&decoder->scalabilityInfo, &decoder->seiLayersNotPresent,
                                                &decoder->layerMap);
            break;
        case 30:
            if (!fits(ZelH264SeiReadScalableNesting(&decoder->seiScalableNesting, bs)))
            {
                memset(&decoder->seiScalableNesting, 0, sizeof(decoder->seiScalableNesting));
                LOG_("Invalid ScalableNesting SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            break;
        case 34:
            if (!fits(ZelH264SeiReadTl0PicIdx(&decoder->seiTl0PicIdx, bs)))
            {
                LOG_("Invalid Tl0PicIdx SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            break;
        case 35:
            if (!fits(ZelH264SeiReadTlSwitchingPoint(&decoder->seiTlSwitchingPoint, bs)))
            {
                memset(&decoder->seiTlSwitchingPoint, 0, sizeof(decoder->seiTlSwitchingPoint));
                LOG_("Invalid TL-Switching Point SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            break;
        case 47:
        {
            ZelH264SeiDisplayOrientation* d = &decoder->seiDisplayOrientation;
            if (!fits(ZelH264SeiReadDisplayOrientation(d, bs)))
            {
                memset(d, 0, sizeof(*d));
                LOG_("Invalid Display Orientation SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            if (d->display_orientation_cancel_flag)
            {
                decoder->imageInfo.displayOrientationFlag = 0;
                decoder->imageInfo.displayOrientation = 0;
            }
            else
            {
                // The flag marks an orientation for one use: it is cleared together with the
                // rotation once a picture request has run. A repeating orientation gets flag 0 and
                // so survives.
                decoder->imageInfo.displayOrientationFlag = ZelH264SeiDisplayOrientationIsRepeated(d) ? 0 : 1;
                decoder->imageInfo.displayOrientation = uint16_t(ZelH264SeiDisplayOrientationGetRotation(d));
            }
            break;
        }
        default:
            // Ends the whole unit: messages after an unsupported one are not read.
            return kUnsupportedPayload_;
        }
    } while (ZelBitstreamMoreRbspData(bs));
    return ZEL_H264_OK;
}
