#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderOutput.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelH264SvcPacketTracker.h"
#include "codecs/payload/ZelH264SvcRtp.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelSvcDecoderPipeline.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <atomic>
#include <new>
#include <string.h>
#include <strings.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)
#define NACK_LOG_(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInNackGetLogCategory(), __VA_ARGS__)

static ZelVideoDecoderSettings gSettings_ = {150000000, 500000000, 1000000000, 1, 180000, 3, 0, 0};
const ZelVideoDecoderSettings* ZelH264SvcDecoderPlugInGetSettings(void)
{
    return &gSettings_;
}

void ZelH264SvcDecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings)
{
    ZelVideoDecoderSettingsSet(&gSettings_, settings);
}

static std::atomic<uint32_t> gDecLoopMode_{1};
static std::atomic<uint32_t> gInterpolationType_{0};

ZelBool ZelH264SvcDecoderPlugInSetDecLoopMode(uint32_t mode)
{
    if (mode > 2)
        return ZEL_FALSE;
    gDecLoopMode_ = mode;
    return ZEL_TRUE;
}

uint32_t ZelH264SvcDecoderPlugInGetDecLoopMode(void)
{
    return gDecLoopMode_;
}

void ZelH264SvcDecoderPlugInSetInterpolationType(uint32_t type)
{
    gInterpolationType_ = type;
}

uint32_t ZelH264SvcDecoderPlugInGetInterpolationType(void)
{
    return gInterpolationType_;
}

typedef struct ListPacsi_
{
    bool set;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    ZelH264SvcNalHeader header;
    uint8_t A, S, E, TL0PICIDX;
    uint16_t IDRPICID;
} ListPacsi_;

typedef struct ListLayer_
{
    bool set;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint8_t tid, did, qid, intra;
} ListLayer_;

/* A list is its PACSI, the parameter sets and SEIs of an intra frame, a prefix and a slice. */
static constexpr uint16_t kListLayers_ = 64;

typedef struct ZelH264SvcDecoderPlugIn
{
    ZelVideoDecoderPlugIn base;
    ZelH264Decoder* core;
    bool coreBuilt;
    ZelH264DecCfg config;
    ZelH264SvcPacketTracker tracker;
    bool trackerBuilt;
    bool avc;
    /* Layers the last base-level frame ended with at its marker when the scalability message announces
       more (a relay that forwards fewer layers leaves the message as it is); 0: as announced. */
    uint32_t forwardedLayers;
    /* The frame being finished ended at its marker short of the announced layers. */
    bool frameEndedShort;
    /* The layer (index in its row) of the last decoded unit that carried the marker, and its frame: slices
       of that layer decoded after it may still be the ones that complete it. */
    int32_t markerLayer;
    uint32_t markerTimestamp;
    /* The TL0 frame the frames above refer to is an intra frame. */
    bool tl0Intra;
    /* The layers the last frame of each temporal level above 0 completed since the TL0 frame (bit t of
       levelsSeen: one came): the frames above it predict from it. */
    uint8_t levelsSeen;
    uint32_t levelCompleted[ZEL_VIDEO_DECODER_TEMPORAL_LEVELS];
    /* The last frame shown and its complete layers: a slice of it that the core finished before the one
       that completed it can take the lock after the frame was shown. */
    bool shownSet;
    uint32_t shownTimestamp;
    uint32_t shownCompleted;
    /* In single NAL unit mode a PACSI leads its list of units as a packet of its own, and the units carry
       none: the PACSI of the list being received (Decode's own), and the layer it gave each unit (under
       the lock), which a base-layer slice does not name itself. */
    ListPacsi_ listPacsi;
    ListLayer_ listLayers[kListLayers_];
    /* A PACSI came as a packet of its own: the stream's single NAL units decode one at a time in order,
       as a prefix and its slice, or a slice and its layer below, are no longer one packet. Under the lock. */
    bool singleNal;
    bool firstSet;
    uint16_t first; /* the first number received */
} ZelH264SvcDecoderPlugIn;

static ZelH264SvcDecoderPlugIn* Decoder_(ZelVideoDecoderPlugIn* d)
{
    return reinterpret_cast<ZelH264SvcDecoderPlugIn*>(d);
}

static uint8_t NalType_(const uint8_t* bytes)
{
    return bytes[0] & 0x1F;
}

/* ---- tracker ---- */

static void PacketNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq)
{
    ZelVideoDecoderTrackerPacketNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "H.264 SVC",
                                       ZelH264SvcDecoderPlugInNackGetLogCategory(), seq);
}

static void PacketNotNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq, uint32_t reason)
{
    ZelVideoDecoderTrackerPacketNotNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "H.264 SVC",
                                          ZelH264SvcDecoderPlugInNackGetLogCategory(), seq, reason);
}

/* What the SEI units of a tracked packet say of the stream's layers. */
struct TrackerSeis_
{
    ZelH264LayerParamTable ssei;
    bool sseiBuilt = false, hasSsei = false;
    ZelH264LayerIdList excluded;
    bool hasExcluded = false;
};

/* Reads the scalability information (payload 24) and layers-not-present (payload 28) SEIs of SEI unit
   number index; false when the unit does not parse. */
static bool ProcessSeiForTracker(ZelH264SvcDecoderPlugIn* d, const ZelDataBuffer* unit, uint32_t index,
                                 TrackerSeis_* seis)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    ZelDataBuffer rbsp = {};
    if (ZelDataBufferConstruct(&rbsp, unit->size > 0 ? unit->size : 1, b->allocator) == NULL)
    {
        NACK_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing data buffer for RBSP for SEI %u for packet on source %u.",
                  index, b->sourceId);
        return false;
    }
    ZelBitstream in, out;
    ZelBitstreamConstruct(&in, unit->data, unit->size);
    ZelBitstreamConstruct(&out, rbsp.data, unit->size);
    uint8_t refIdc = 0, type = 0;
    ZelBool more = ZEL_FALSE;
    uint32_t r = ZelH264ReadNalUnit(&in, &out, &refIdc, &type, &more, ZEL_FALSE);
    bool ok = r == 0;
    if (!ok)
        NACK_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)", index,
                  b->sourceId, ZelH264CodecErrorToString(r), (int)r);
    uint32_t types[ZEL_H264_SEI_MAX_PAYLOADS], count = 0;
    if (ok)
    {
        ZelDataBufferSetSize(&rbsp, out.size);
        r = ZelH264SeiListPayloadTypes(&rbsp, &count, types);
        ok = r == 0;
        if (!ok)
            NACK_LOG_(ZEL_LOGLEVEL_ERROR, "Error scanning SEI %u for packet on source %u: %s (Err #%d)", index,
                      b->sourceId, ZelH264CodecErrorToString(r), (int)r);
    }
    for (uint32_t k = 0; ok && k < count; ++k)
    {
        if (types[k] == 24)
        {
            if (!seis->sseiBuilt)
                seis->sseiBuilt = ZelH264LayerParamTableConstruct(&seis->ssei, 1, b->allocator) != NULL;
            r = seis->sseiBuilt ? ZelH264SeiReadPayloadAt(&rbsp, k, 24, &seis->ssei) : ZEL_H264_ERR_INVALID_SEI;
            ok = r == 0;
            seis->hasSsei = ok;
            if (!ok)
                NACK_LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)", k,
                          index, b->sourceId, ZelH264CodecErrorToString(r), (int)r);
        }
        else if (types[k] == 28)
        {
            ZelH264SeiLayersNotPresent lnp;
            memset(&lnp, 0, sizeof lnp);
            r = ZelH264SeiReadPayloadAt(&rbsp, k, 28, &lnp);
            ok = r == 0;
            if (!ok)
                NACK_LOG_(ZEL_LOGLEVEL_ERROR,
                          "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source %u: %s (Err #%d)", k,
                          index, b->sourceId, ZelH264CodecErrorToString(r), (int)r);
            else
            {
                /* the tracker refuses a list longer than its own */
                const uint16_t n = lnp.num_layers < ZEL_H264_SEI_MAX_LAYERS ? lnp.num_layers : ZEL_H264_SEI_MAX_LAYERS;
                seis->excluded.count = lnp.num_layers;
                memcpy(seis->excluded.ids, lnp.layer_id,
                       sizeof(uint16_t) * (n < ZEL_H264_LAYER_ID_LIST_MAX ? n : ZEL_H264_LAYER_ID_LIST_MAX));
                seis->hasExcluded = true;
            }
        }
    }
    ZelDataBufferDestruct(&rbsp);
    return ok;
}

static bool SingleKind_(uint32_t kind)
{
    return kind == ZEL_H264_PACKET_SINGLE_VCL || kind == ZEL_H264_PACKET_SINGLE_NON_VCL;
}

/* A single NAL unit of the list the last PACSI packet leads: same frame, and within a list's reach after it.
 */
static bool OfListPacsi_(const ListPacsi_* list, uint32_t kind, const ZelRtpHeader* header)
{
    const uint16_t after = (uint16_t)(header->sequenceNumber - list->sequenceNumber);
    return SingleKind_(kind) && list->set && list->timestamp == header->timestamp && after != 0 &&
           after < kListLayers_;
}

/* The list's units begin and end no layer frame but at the marker, which the last of the frame carries. */
static void UnitPacsiOf_(const ListPacsi_* list, bool marker, ZelH264Pacsi* pacsi)
{
    pacsi->header = list->header;
    pacsi->X = pacsi->Y = 1;
    pacsi->A = pacsi->C = list->A;
    pacsi->S = 0;
    pacsi->E = marker ? list->E : 0;
    pacsi->TL0PICIDX = list->TL0PICIDX;
    pacsi->IDRPICID = list->IDRPICID;
}

/* True when the tracker already had the packet; *did receives its dependency id. A STAP-A names its layer
   in its PACSI; in single NAL unit mode the PACSI comes as a packet of its own ahead of its list. */
static bool ProcessPacketForTracker(ZelH264SvcDecoderPlugIn* d, const ZelRtpHeader* header,
                                    const ZelDataBuffer* payload, uint8_t* did)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    *did = 0;
    const uint32_t kind = ZelH264RtpPacketGetType(payload);
    ListPacsi_* list = &d->listPacsi;
    const bool ofList = OfListPacsi_(list, kind, header);
    if (kind != ZEL_H264_PACKET_STAP_A && kind != ZEL_H264_PACKET_PACSI && !ofList)
    {
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: not a STAP-A.",
                  (int)header->sequenceNumber, b->sourceId);
        return false;
    }
    ZelVector<ZelDataBuffer> units;
    ZelVectorConstructDefault(&units, b->allocator);
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, b->allocator);
    bool parsed = true, hasPacsi = false;
    if (kind == ZEL_H264_PACKET_STAP_A)
    {
        parsed = ZelH264RtpPacketParseStapA(payload, &units);
        hasPacsi = parsed && ZelVectorSize(&units) != 0 && NalType_(units.begin[0].data) == 30 &&
                   ZelH264PacsiParse(&pacsi, &units.begin[0], b->allocator) != NULL && pacsi.Y;
    }
    else if (kind == ZEL_H264_PACKET_PACSI)
    {
        hasPacsi = ZelH264PacsiParse(&pacsi, payload, b->allocator) != NULL && pacsi.Y;
        list->set = hasPacsi;
        if (hasPacsi)
        {
            *list = {true,    header->sequenceNumber, header->timestamp, pacsi.header, pacsi.A, pacsi.S,
                     pacsi.E, pacsi.TL0PICIDX,        pacsi.IDRPICID};
            pacsi.E = 0;
        }
    }
    else
    {
        UnitPacsiOf_(list, header->marker, &pacsi);
        hasPacsi = true;
    }
    bool known = false;
    TrackerSeis_ seis;
    bool seiOk = true;
    for (size_t k = 1, sei = 0; parsed && hasPacsi && seiOk && k < ZelVectorSize(&units); ++k)
        if (units.begin[k].size != 0 && NalType_(units.begin[k].data) == 6)
            seiOk = ProcessSeiForTracker(d, &units.begin[k], (uint32_t)sei++, &seis);
    if (ofList && NalType_(payload->data) == 6)
        seiOk = ProcessSeiForTracker(d, payload, 0, &seis);
    if (!parsed || !hasPacsi || !seiOk)
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: %s",
                  (int)header->sequenceNumber, b->sourceId,
                  !parsed     ? "error parsing STAP-A."
                  : !hasPacsi ? "no PACSI (or PACSI without Y bit)."
                              : "error parsing SEI.");
    else
    {
        *did = pacsi.header.dependency_id;
        NACK_LOG_(
            ZEL_LOGLEVEL_DEBUG,
            "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr %d, tl0 %d%s%s%s%s",
            (int)header->sequenceNumber, b->sourceId, (int)pacsi.header.temporal_id,
            (int)pacsi.header.dependency_id, (int)pacsi.header.quality_id, (int)pacsi.IDRPICID,
            (int)pacsi.TL0PICIDX, pacsi.S ? ", S" : "", pacsi.E ? ", E" : "",
            seis.hasExcluded ? ", LNPSEI" : "", seis.hasSsei ? ", SSEI" : "");
        ZelBool duplicate = ZEL_FALSE;
        ZelMutexLock(&b->lock);
        d->singleNal = d->singleNal || kind == ZEL_H264_PACKET_PACSI;
        if (kind != ZEL_H264_PACKET_STAP_A)
            d->listLayers[header->sequenceNumber % kListLayers_] = {true,
                                                                    header->sequenceNumber,
                                                                    header->timestamp,
                                                                    pacsi.header.temporal_id,
                                                                    pacsi.header.dependency_id,
                                                                    pacsi.header.quality_id,
                                                                    pacsi.header.idr_flag};
        /* A lone packet of an intra frame comes before its list's scalability message, where a STAP-A
           carries it in the frame's first packet: once the stream's layers are known, an empty list of
           layers not present bounds it by them; before, the stream's first frame cannot be bounded yet,
           which is no loss to ask an intra frame for. */
        const bool lone = kind != ZEL_H264_PACKET_STAP_A;
        const bool layersKnown = d->tracker.base.layerTablePresent != 0;
        /* The stream's first scalability message starts its first intra frame for the tracker, which could
           not bound the list's PACSI packet before it. */
        if (ofList && seis.hasSsei && !layersKnown && list->S)
            pacsi.S = 1;
        ZelH264LayerIdList none;
        none.count = 0;
        const ZelH264LayerIdList* excluded = seis.hasExcluded                       ? &seis.excluded
                                             : lone && layersKnown && !seis.hasSsei ? &none
                                                                                    : NULL;
        const ZelBool consistent =
            ZelH264SvcPacketTrackerPacketReceived(&d->tracker, header->sequenceNumber, &pacsi,
                                                  seis.hasSsei ? &seis.ssei : NULL, excluded, &duplicate);
        const bool ask = !consistent && (layersKnown || !lone) &&
                         ZelVideoDecoderFirstIntraRequestOfFrame(&d->base, header->timestamp);
        ZelMutexUnlock(&b->lock);
        known = duplicate;
        if (ask)
        {
            NACK_LOG_(ZEL_LOGLEVEL_INFO,
                      "Tracker reported inconsistency while tracking SVC packet rtpSeq %d received for source %u.  "
                      "Requesting Intra.",
                      (int)header->sequenceNumber, b->sourceId);
            ZelVideoDecoderSendFir(b);
        }
    }
    if (seis.sseiBuilt)
        ZelH264LayerParamTableDestruct(&seis.ssei);
    ZelH264PacsiDestruct(&pacsi);
    ZelVectorDestruct(&units);
    return known;
}

/* ---- steps ---- */

/* A PACSI packet of its own leads a list of single NAL units: its layer and indices are the list's, which
   nothing decodes but the units after it. */
static ZelBool ClassifyPacsi_(ZelVideoDecoderPlugIn* b, const ZelDataBuffer* payload, ZelBool marker,
                              ZelVideoDecoderCacheEntry* e)
{
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, b->allocator);
    const bool parsed = ZelH264PacsiParse(&pacsi, payload, b->allocator) != NULL;
    if (!parsed)
        LOG_(ZEL_LOGLEVEL_INFO, "Discarding RTP packet seq=%d ts=%lu from source %u: PACSI did not parse.",
             (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
    else
    {
        e->layerInfo = 1;
        e->tid = pacsi.header.temporal_id;
        e->did = pacsi.header.dependency_id;
        e->qid = pacsi.header.quality_id;
        e->kind = ZEL_H264_PACKET_PACSI;
        e->intra = pacsi.header.idr_flag;
        e->indexInfo = pacsi.Y;
        e->idrPicId = pacsi.Y ? pacsi.IDRPICID : 65535;
        e->tl0PicIdx = pacsi.Y ? pacsi.TL0PICIDX : 255;
        e->enhancement = e->did != 0 || e->qid != 0;
        e->headerLength = 0;
        e->start = e->end = e->fragmentStart = e->fragmentEnd = 1;
        e->seInfo = 0;
        e->reserved = pacsi.S;
        e->marker = marker ? 1 : 0;
        e->alone = 1;
    }
    ZelH264PacsiDestruct(&pacsi);
    return parsed ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool ClassifyAndValidateSvcPayload(ZelVideoDecoderPlugIn* b, const ZelDataBuffer* payload,
                                             ZelBool marker, ZelVideoDecoderCacheEntry* e)
{
    if (payload->size == 0)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length payload.",
             (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
        return ZEL_FALSE;
    }
    const uint32_t kind = ZelH264RtpPacketGetType(payload);
    e->kind = kind;
    if (!SingleKind_(kind) && kind != ZEL_H264_PACKET_STAP_A && kind != ZEL_H264_PACKET_FU_A &&
        kind != ZEL_H264_PACKET_PACSI)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported SVC packet type %s "
             "(%d) (payload[0]=0x%x).",
             (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId,
             ZelH264PacketTypeToString(kind), (int)kind, (unsigned)payload->data[0]);
        return ZEL_FALSE;
    }
    if (kind == ZEL_H264_PACKET_PACSI)
        return ClassifyPacsi_(b, payload, marker, e);
    uint8_t t = 0, did = 0, qid = 0;
    e->layerInfo = ZelH264SvcRtpPacketGetLayerInfo(payload, &t, &did, &qid) ? 1 : 0;
    if (!e->layerInfo)
        t = did = qid = 0;
    e->tid = t;
    e->did = did;
    e->qid = qid;
    e->kind = kind;
    e->intra = ZelH264RtpPacketContainsIntraOrParameterSet(payload) ? 1 : 0;
    e->idrPicId = 65535;
    e->tl0PicIdx = 255;
    e->indexInfo = 0;
    e->enhancement = did != 0 || qid != 0;
    e->headerLength = 0;
    e->start = e->end = e->fragmentStart = e->fragmentEnd = 1;
    e->seInfo = 0;
    e->marker = marker ? 1 : 0;
    if (kind == ZEL_H264_PACKET_FU_A)
    {
        ZelDataBuffer fragment = {};
        uint8_t s = 0, en = 0, header = 0;
        if (!ZelH264RtpPacketParseFuA(payload, &fragment, &s, &en, &header))
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
            return ZEL_FALSE;
        }
        ZelDataBufferDestruct(&fragment);
        if (s && en)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end set.",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
            return ZEL_FALSE;
        }
        const uint8_t type = header & 0x1F;
        if (type < 1 || type > 23)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Discarding RTP packet seq=%d ts=%lu from source %u: packet is fragmentation of unsupported "
                 "SVC packet type %d "
                 "(nalHeader=0x%x).",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId, (int)type,
                 (unsigned)header);
            return ZEL_FALSE;
        }
        e->start = e->fragmentStart = s;
        e->end = e->fragmentEnd = en;
        e->intra = e->intra || type == 5;
    }
    else if (kind == ZEL_H264_PACKET_STAP_A)
    {
        ZelVector<ZelDataBuffer> units;
        ZelVectorConstructDefault(&units, b->allocator);
        bool ok = ZelH264RtpPacketParseStapA(payload, &units);
        if (!ok)
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
        for (size_t k = 0; ok && k < ZelVectorSize(&units); ++k)
        {
            const ZelDataBuffer* u = &units.begin[k];
            if (k == 0 && NalType_(u->data) == 30)
            {
                ZelH264Pacsi pacsi;
                ZelH264PacsiConstruct(&pacsi, b->allocator);
                if (ZelH264PacsiParse(&pacsi, u, b->allocator) == NULL)
                {
                    LOG_(ZEL_LOGLEVEL_INFO,
                         "Discarding RTP packet seq=%d ts=%lu from source %u: PACSI in NAL 0 did not parse.",
                         (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
                    ok = false;
                }
                else if (pacsi.Y)
                {
                    e->indexInfo = 1;
                    e->seInfo = 1;
                    e->start = pacsi.S;
                    e->end = pacsi.E;
                    e->idrPicId = pacsi.IDRPICID;
                    e->tl0PicIdx = pacsi.TL0PICIDX;
                }
                ZelH264PacsiDestruct(&pacsi);
                continue;
            }
            const uint32_t k2 = ZelH264RtpPacketGetType(u);
            if (!SingleKind_(k2))
            {
                LOG_(ZEL_LOGLEVEL_INFO,
                     "Discarding RTP packet seq=%d ts=%lu from source %u: NAL %ld is unsupported SVC packet "
                     "type %d (nal[0]=0x%x).",
                     (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId, (long)k, (int)k2,
                     (unsigned)u->data[0]);
                ok = false;
            }
        }
        ZelVectorDestruct(&units);
        /* The pipeline's unit boundaries are the fragments'; the PACSI's S marks the layer start. */
        e->fragmentStart = e->fragmentEnd = 1;
        const uint8_t layerStart = e->start;
        e->start = 1;
        e->reserved = layerStart;
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool IsIntraPacket_(ZelVideoDecoderPlugIn*, const ZelDataBuffer* payload)
{
    if (ZelH264RtpPacketGetType(payload) == ZEL_H264_PACKET_PACSI)
        return payload->size > 1 && (payload->data[1] & 0x40) ? ZEL_TRUE : ZEL_FALSE; /* idr_flag */
    return ZelH264RtpPacketContainsIntraOrParameterSet(payload);
}

/* A unit of a PACSI packet's list takes the list's layer, which a base-layer slice does not name, and is
   intra with it, as the scalability message of an intra frame is where it shares the frame's packets. */
static ZelBool Cached_(ZelVideoDecoderPlugIn* b, ZelVideoDecoderCacheEntry* e)
{
    ZelH264SvcDecoderPlugIn* d = Decoder_(b);
    if (!d->firstSet)
    {
        d->firstSet = true;
        d->first = e->sequenceNumber;
    }
    if (d->singleNal && SingleKind_(e->kind))
        e->alone = 1;
    const ListLayer_* l = &d->listLayers[e->sequenceNumber % kListLayers_];
    if (!SingleKind_(e->kind) || !l->set || l->sequenceNumber != e->sequenceNumber)
        return ZEL_TRUE;
    if (!e->layerInfo)
    {
        e->layerInfo = 1;
        e->tid = l->tid;
        e->did = l->did;
        e->qid = l->qid;
        e->enhancement = l->did != 0 || l->qid != 0;
    }
    e->intra = e->intra || l->intra;
    return ZEL_TRUE;
}

static ZelBool CheckFragmentation_(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, uint16_t* last,
                                   uint32_t* size)
{
    if (e->kind != ZEL_H264_PACKET_FU_A)
    {
        *last = e->sequenceNumber;
        *size = e->payload.size;
        return ZEL_TRUE;
    }
    if (!e->fragmentStart)
        return ZEL_FALSE;
    uint32_t total = 1;
    for (uint16_t s = e->sequenceNumber;; ++s)
    {
        ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(d, s);
        const bool present = f->valid && f->sequenceNumber == s && !ZelVideoDecoderEntryIsEmpty(f);
        const bool mismatch = present && s != e->sequenceNumber &&
                              (f->kind != ZEL_H264_PACKET_FU_A || f->fragmentStart ||
                               !ZelVideoDecoderFragmentMatch(d, e, f, ZEL_TRUE, "end"));
        if (mismatch)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber, e->tid == 0 ? "requesting Intra" : "ignoring");
            if (e->tid == 0)
                ZelVideoDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
        if (!present)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
        total += f->payload.size >= 2 ? f->payload.size - 2 : 0;
        if (f->fragmentEnd)
        {
            *last = s;
            *size = total;
            return ZEL_TRUE;
        }
        if (s == d->latestSequenceNumber)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
    }
}

static void ResetCore_(ZelVideoDecoderPlugIn* base)
{
    ZelH264SvcDecoderPlugIn* d = Decoder_(base);
    ZelH264DecoderResetAccessUnit(d->core);
    d->forwardedLayers = 0;
    d->frameEndedShort = false;
    d->markerLayer = -1;
    d->tl0Intra = false;
    d->levelsSeen = 0;
    d->shownSet = false;
    d->firstSet = false; /* the cache is emptied: the packet before the next one is gone */
}

static ZelBool InOrder_(ZelVideoDecoderPlugIn* base)
{
    return Decoder_(base)->avc ? ZEL_TRUE : ZEL_FALSE;
}

/* The core conceals no layer of an intra frame, so frames decoded above one whose upper layers are not
   complete leave its missing slices no picture to be decoded into when they come back (retransmitted),
   and the next TL0 frame refers to them: the frames above wait for those slices instead. */
static ZelBool MayDispatch_(ZelVideoDecoderPlugIn* base, const ZelVideoDecoderCacheEntry* e)
{
    if (!Decoder_(base)->tl0Intra || e->intra || e->tid == 0 || base->targetLayers == 0 ||
        base->tl0Completed >= base->targetLayers || (int32_t)(e->timestamp - base->tl0Timestamp) <= 0)
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Not decoding %c%c packet seq %d ts %lu from source %u: intra frame ts %lu has completed %d of %d layers.",
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
         (unsigned long)e->timestamp, base->sourceId, (unsigned long)base->tl0Timestamp, (int)base->tl0Completed,
         (int)base->targetLayers);
    return ZEL_FALSE;
}

/* The layer table from the stream's scalability information: per temporal id its (d, q) pairs. */
static void UpdateLayerInfo(ZelH264SvcDecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelH264LayerParamTable* table = &d->core->scalabilityInfo;
    if (!d->core->scalabilityInfoValid)
        return;
    uint32_t counts[ZEL_VIDEO_DECODER_TEMPORAL_LEVELS] = {};
    ZelVideoDecoderLayerId rows[ZEL_VIDEO_DECODER_TEMPORAL_LEVELS][ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint32_t levels = 0;
    const uint32_t n = ZelH264LayerParamTableGetNumLayers(table);
    for (uint32_t i = 0; i < n; ++i)
    {
        const ZelH264LayerParam* p = ZelH264LayerParamTableGetLayerAt(table, i);
        if (p == NULL || p->temporal_id >= ZEL_VIDEO_DECODER_TEMPORAL_LEVELS)
            continue;
        /* A layer of temporal id t is in every row from t up. */
        for (uint32_t t = p->temporal_id; t < ZEL_VIDEO_DECODER_TEMPORAL_LEVELS; ++t)
        {
            bool present = false;
            for (uint32_t k = 0; k < counts[t]; ++k)
                present = present || (rows[t][k].did == p->dependency_id && rows[t][k].qid == p->quality_id);
            if (present)
                continue;
            if (counts[t] >= ZEL_VIDEO_DECODER_MAX_SPATIAL)
            {
                LOG_(ZEL_LOGLEVEL_INFO,
                     "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tId, only %d "
                     "sLayers supported per tId.",
                     (int)t, (int)p->dependency_id, (int)p->quality_id, b->sourceId, (int)counts[t],
                     ZEL_VIDEO_DECODER_MAX_SPATIAL);
                continue;
            }
            /* Keep each row in (d, q) order. */
            uint32_t at = counts[t];
            while (at > 0 && (rows[t][at - 1].did > p->dependency_id ||
                              (rows[t][at - 1].did == p->dependency_id && rows[t][at - 1].qid > p->quality_id)))
            {
                rows[t][at] = rows[t][at - 1];
                --at;
            }
            rows[t][at] = {p->dependency_id, p->quality_id};
            ++counts[t];
        }
        if (p->temporal_id + 1u > levels)
            levels = p->temporal_id + 1u;
    }
    if (levels == 0)
        return;
    /* Frames report their layers by place in the TL0 row, which quality layers make differ from the
       dependency id. */
    for (uint32_t i = 0; i < n; ++i)
    {
        const ZelH264LayerParam* p = ZelH264LayerParamTableGetLayerAt(table, i);
        if (p == NULL || p->temporal_id >= ZEL_VIDEO_DECODER_TEMPORAL_LEVELS)
            continue;
        uint32_t k = 0;
        while (k < counts[0] && !(rows[0][k].did == p->dependency_id && rows[0][k].qid == p->quality_id))
            ++k;
        if (k == counts[0])
        {
            LOG_(ZEL_LOGLEVEL_INFO, "No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u",
                 (int)p->temporal_id, (int)p->dependency_id, (int)p->quality_id, b->sourceId);
            continue;
        }
        const uint32_t w = (p->frm_width_in_mbs_minus1 + 1u) * 16, h = (p->frm_height_in_mbs_minus1 + 1u) * 16;
        if (w > b->tl0Width[k])
            b->tl0Width[k] = w;
        if (h > b->tl0Height[k])
            b->tl0Height[k] = h;
        if (p->temporal_id == 0)
            b->tl0FrameRate[k] = p->avg_frm_rate / 256.0;
    }
    b->temporalLevels = levels;
    for (uint32_t t = 0; t < levels; ++t)
    {
        b->layerCount[t] = counts[t];
        for (uint32_t k = 0; k < counts[t]; ++k)
            b->layers[t][k] = rows[t][k];
    }
    b->tl0Layers = counts[0];
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S layers for TL0, %lu total S "
         "layers for TL0.",
         b->sourceId, (unsigned long)levels, (unsigned long)b->activeLayers, (unsigned long)counts[0]);
}

static uint32_t RowCount_(ZelVideoDecoderPlugIn* b, uint32_t level)
{
    const int32_t n = ZelVideoDecoderGetLayerCount(b, level);
    return n < 0 ? 0 : (uint32_t)n;
}

typedef struct NalContext_
{
    const ZelSvcDecoderUnit* unit;
    uint8_t did, qid;
    uint8_t marker; /* the unit's last packet ends the frame */
    uint8_t alone;  /* the unit is its packet's only one (single NAL unit packet) */
} NalContext_;

/* The layer count of the table capped by what the relay forwards. */
static uint32_t ForwardedCount_(const ZelH264SvcDecoderPlugIn* d, uint32_t row)
{
    return d->forwardedLayers != 0 && d->forwardedLayers < row ? d->forwardedLayers : row;
}

/* A frame whose marker packet's layer is complete below what the table announces for its level ends
   there: the relay forwards no more layers of it. Lost packets leave the layer incomplete. */
static bool EndsShort_(ZelH264SvcDecoderPlugIn* d, const NalContext_* c, uint32_t complete)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelSvcDecoderUnit* unit = c->unit;
    if (unit->late)
        return false;
    const uint32_t level = unit->intra ? 0 : unit->tid;
    return complete != 0 && d->markerLayer >= 0 && d->markerTimestamp == unit->timestamp &&
           (uint32_t)d->markerLayer + 1 == complete && complete < RowCount_(b, level);
}

/* Each layer's picture is its coded size less the cropping its sequence parameter set gives; the top layer's
   VUI gives the pixel aspect ratio. */
static void ShownPicture_(ZelH264SvcDecoderPlugIn* d, const ZelDecodedImageInfo* info, uint32_t active,
                          ZelVideoDecoderShownPicture* shown)
{
    memset(shown, 0, sizeof *shown);
    shown->layers = active < ZEL_VIDEO_DECODER_SHOWN_LAYERS ? active : ZEL_VIDEO_DECODER_SHOWN_LAYERS;
    for (uint32_t k = 0; k < shown->layers; ++k)
    {
        const uint32_t w = ZelH264DecoderGetSLyrWidth(d->core, k),
                       h = ZelH264DecoderGetSLyrHeight(d->core, k);
        uint16_t left = 0, right = 0, top = 0, bottom = 0;
        if (w == 0 || h == 0 ||
            ZelH264DecoderGetSLyrCropOffsets(d->core, k, &left, &right, &top, &bottom) != 0 ||
            uint32_t(left) + right >= w || uint32_t(top) + bottom >= h)
            continue;
        shown->codedWidth[k] = w;
        shown->codedHeight[k] = h;
        shown->width[k] = w - left - right;
        shown->height[k] = h - top - bottom;
        shown->qp[k] = ZelDecodedImageInfoGetQp(info, k);
    }
    uint16_t sarWidth = 0, sarHeight = 0;
    if (ZelH264DecoderVuiGetSampleAspectRatio(d->core, active - 1, &sarWidth, &sarHeight) != 0 ||
        sarWidth == 0 || sarHeight == 0)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Unable to find pixel aspect ratio in VUI, setting to 1x1");
        return;
    }
    shown->pixelWidth = sarWidth;
    shown->pixelHeight = sarHeight;
}

static void DisplayOrResetCurrentFrame(ZelH264SvcDecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    if (!b->frameInProgress)
        return;
    const uint32_t level = b->frameIntra ? 0 : b->frameTemporalLevel;
    if (b->frameCompleted == 0)
    {
        ZelH264DecoderResetAccessUnit(d->core);
        ZelVideoDecoderRecord(b, 2, NULL, 0);
        LOG_(ZEL_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
             b->frameIntra ? 'I' : (char)('0' + b->frameTemporalLevel), b->sourceId, (unsigned long)b->frameTimestamp);
    }
    else
    {
        d->shownSet = true;
        d->shownTimestamp = b->frameTimestamp;
        d->shownCompleted = b->frameCompleted;
        /* Upper-level pictures predict from their TL0 picture and the pictures of the levels between:
           layers those did not complete were concealed there, so they are concealed here too, however
           whole this frame's own slices came. */
        if (level > 0)
        {
            uint32_t reference = b->tl0Completed;
            for (uint32_t t = 1; t < level && t < ZEL_VIDEO_DECODER_TEMPORAL_LEVELS; ++t)
                if ((d->levelsSeen >> t & 1) && d->levelCompleted[t] < reference)
                    reference = d->levelCompleted[t];
            if (reference < b->frameCompleted)
                b->frameCompleted = reference;
        }
        const uint32_t active = b->activeLayers != 0 ? b->activeLayers : b->frameCompleted;
        const uint32_t top = (active < d->base.maxSpatialLayers ? active : d->base.maxSpatialLayers) - 1;
        for (;;)
        {
            ZelVideoFrame frame;
            if (ZelVideoFrameConstructDefault(&frame, b->allocator) == NULL)
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct YUV Image object");
                break;
            }
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            uint8_t more = 0;
            const uint8_t layer = (uint8_t)top;
            ZelVideoDecoderRecord(b, 1, &layer, 1);
            const uint32_t r = ZelH264DecoderGetVideoFrame(d->core, top, &frame, &info, &more);
            if (r != 0)
            {
                /* An older layer still needed explains the error: a note, not a fault. */
                if (r != 58 && b->neededTemporalLayer < ZEL_VIDEO_DECODER_NEED_INTRA)
                    LOG_(ZEL_LOGLEVEL_INFO,
                         "Decoder error getting image layer %d for TL%d%s frame from source %u with "
                         "timestamp %lu: %s "
                         "(Err #%d) when TLayer needed is %c",
                         (int)top, (int)b->frameTemporalLevel, b->frameIntra ? " (I)" : "", b->sourceId,
                         (unsigned long)b->frameTimestamp, ZelH264CodecErrorToString(r), (int)r,
                         (char)('0' + b->neededTemporalLayer));
                else if (r != 58)
                    LOG_(ZEL_LOGLEVEL_ERROR,
                         "Decoder error getting image layer %d for TL%d%s frame from source %u with "
                         "timestamp %lu: %s "
                         "(Err #%d)",
                         (int)top, (int)b->frameTemporalLevel, b->frameIntra ? " (I)" : "", b->sourceId,
                         (unsigned long)b->frameTimestamp, ZelH264CodecErrorToString(r), (int)r);
                /* The layer the frame ended at has no reconstructed picture (single-loop decoding): the
                   pictures after it cannot be continued at that layer. */
                if (r != 58 && d->frameEndedShort)
                {
                    b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
                    if (ZelVideoDecoderFirstIntraRequestOfFrame(&d->base, b->frameTimestamp))
                    {
                        LOG_(ZEL_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", b->sourceId);
                        ZelVideoDecoderRequestIntra(b);
                    }
                }
                ZelDecodedImageInfoDestruct(&info);
                ZelVideoFrameDestruct(&frame);
                break;
            }
            const bool interpolated = ZelDecodedImageInfoGetInterpolated(&info);
            const bool concealed = active != b->frameCompleted;
            ZelSvcDecoderCheckDecodedImage(b, ZelH264SvcDecoderPlugInGetLogCategory(), &info, b->frameCompleted, active);
            int64_t rate = 0;
            if (ZelVideoDecoderDisplayCurrentFrame(b, &info, ZelVideoPlugInNow(), &rate))
            {
                ZelVideoDecoderRecord(b, 3, NULL, 0);
                ZelVideoDecoderShownPicture shown;
                ShownPicture_(d, &info, active, &shown);
                ZelVideoDecoderDisplayVideoFrame(
                    b, &frame, ZelDecodedImageInfoGetTimestamp(&info), active,
                    RowCount_(b, 0) != 0 ? RowCount_(b, 0) : active, b->frameTemporalLevel,
                    int32_t(ZelVideoCodecQpToQuality(ZelDecodedImageInfoGetQp(&info, top))),
                    interpolated ? ZEL_TRUE : ZEL_FALSE, concealed ? ZEL_TRUE : ZEL_FALSE, rate, &shown);
            }
            else
                ZelVideoDecoderCountNotDisplayed(b, interpolated ? ZEL_TRUE : ZEL_FALSE);
            ZelDecodedImageInfoDestruct(&info);
            ZelVideoFrameDestruct(&frame);
            if (!more)
                break;
        }
    }
    if (level < ZEL_VIDEO_DECODER_TEMPORAL_LEVELS)
    {
        /* The frames above this one predict from it, no longer from those before it. */
        d->levelsSeen &= (uint8_t)((1u << (level + 1)) - 1);
        if (level > 0)
        {
            d->levelsSeen |= (uint8_t)(1u << level);
            d->levelCompleted[level] = b->frameCompleted;
        }
    }
    b->frameInProgress = 0;
    b->frameCompleted = 0;
    d->frameEndedShort = false;
}

/* The unit as the core gets it, with what identifies it in the stream. */
static void RecordPacket_(ZelVideoDecoderPlugIn* b, const NalContext_* c, const ZelDataBuffer* nal)
{
    const uint32_t size = 4 + nal->size + 3 + 2 + 4;
    uint8_t* fields = static_cast<uint8_t*>(ZelAllocatorAllocate(b->allocator, size));
    if (fields == NULL)
        return;
    uint8_t* at = fields;
    for (uint32_t k = 0; k < 4; ++k)
        *at++ = (uint8_t)(nal->size >> (8 * k));
    memcpy(at, nal->data, nal->size);
    at += nal->size;
    *at++ = c->unit->intra;
    *at++ = c->did;
    *at++ = c->unit->tid;
    *at++ = (uint8_t)c->unit->first;
    *at++ = (uint8_t)(c->unit->first >> 8);
    for (uint32_t k = 0; k < 4; ++k)
        *at++ = (uint8_t)(c->unit->timestamp >> (8 * k));
    ZelVideoDecoderRecord(b, 0, fields, size);
    ZelAllocatorDeallocate(b->allocator, fields, size);
}

/* A failed unit: logged, and the needed level lowered or an intra frame requested; true when the
   error is one the stream may carry and the unit counts as decoded. */
static bool HandleDecodeFailure(ZelH264SvcDecoderPlugIn* d, const NalContext_* c, const ZelDataBuffer* nal,
                                uint8_t type, uint32_t r, char layer, char level)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelSvcDecoderUnit* unit = c->unit;
    if (r == 49)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).  (Ignored.)",
             layer, level, b->sourceId, (unsigned long)nal->size, (unsigned)unit->first, unit->late ? " (late)" : "",
             (unsigned long)unit->timestamp, (unsigned)type, "Unsupported supplemental enhancement information", 49);
        return true;
    }
    LOG_(r == 16 && unit->tid > 0 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR,
         "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).", layer, level,
         b->sourceId, (unsigned long)nal->size, (unsigned)unit->first, unit->late ? " (late)" : "",
         (unsigned long)unit->timestamp, (unsigned)type,
         ZelH264CodecErrorToString(r), (int)r);
    ZelVideoDecoderNeedLowerLevel(b, unit->intra, unit->tid, unit->timestamp,
                                  ZelH264SvcDecoderPlugInGetLogCategory(), ZEL_TRUE);
    return false;
}

/* A decoded unit: the decoder's progress, layer counts and frame output follow it. */
static bool HandleDecodeSuccess(ZelH264SvcDecoderPlugIn* d, const NalContext_* c, const ZelDataBuffer* nal,
                                uint8_t type, uint32_t complete, bool slice, char layer, char level)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelSvcDecoderUnit* unit = c->unit;
    LOG_(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: %d layers complete.",
         layer, level, b->sourceId, (unsigned long)nal->size, (unsigned)unit->first, unit->late ? " (late)" : "",
         (unsigned long)unit->timestamp, (unsigned)type, (int)complete);
    if (!b->lastProcessedSet || (int16_t)(uint16_t)(unit->last - b->lastProcessed) > 0)
    {
        b->lastProcessed = unit->last;
        b->lastProcessedSet = 1;
    }
    b->somethingDecoded = 1;
    if (type == 6 && !d->avc)
        UpdateLayerInfo(d);
    if (!slice)
        return true;
    if (c->marker && !unit->late)
    {
        d->markerLayer = ZelVideoDecoderGetLayerIndex(b, unit->intra ? 0 : unit->tid, c->did, c->qid);
        d->markerTimestamp = unit->timestamp;
    }
    if (unit->late && b->tl0Completed > complete)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Skipping state update following decoding for late frame of source %u.", b->sourceId);
        return true;
    }
    /* The slices of a frame decode at once; one done before the slice that completed the frame must not
       take up that frame again once it is shown. */
    const bool shownWithMore =
        d->shownSet && unit->timestamp == d->shownTimestamp && complete < d->shownCompleted;
    if (!unit->late && (complete < b->frameCompleted || shownWithMore))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Skipping state update following decoding for current frame of source %u.",
             b->sourceId);
        return true;
    }
    if (!unit->late)
    {
        b->frameCompleted = complete;
        b->frameInProgress = 1;
        b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_ANY;
    }
    const uint32_t oldActive = b->activeLayers, oldTarget = b->targetLayers;
    const bool endsShort = EndsShort_(d, c, complete);
    if (unit->intra && !unit->late && c->did == 0 && c->qid == 0)
        d->forwardedLayers = 0; /* an intra frame shows anew what is forwarded */
    if (endsShort && unit->tid == 0 && d->forwardedLayers != complete)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "TL0 frame of source %u ended at its marker with %d of %d announced layers: taking %d as forwarded.",
             b->sourceId, (int)complete, (int)RowCount_(b, 0), (int)complete);
        d->forwardedLayers = complete;
    }
    if (unit->tid == 0)
    {
        b->tl0Completed = complete;
        const uint32_t k = c->did < ZEL_VIDEO_DECODER_MAX_SPATIAL ? c->did : 0;
        if (unit->indexInfo)
        {
            b->tl0Index[k] = unit->tl0PicIdx;
            b->tl0IdrPicId[k] = unit->idrPicId;
            b->tl0Known[k] = 1;
        }
    }
    /* Layers only grow within an intra frame: its later slices complete the upper layers. */
    if (unit->intra && complete > b->activeLayers)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "I frame of source %u has decoded %d layers; setting %d layers active (was %d).",
             b->sourceId, (int)complete, (int)complete, (int)b->activeLayers);
        b->activeLayers = (uint8_t)complete;
    }
    if (unit->tid == 0 && !unit->late)
    {
        const uint32_t row = ForwardedCount_(d, RowCount_(b, 0));
        if (row != 0 && b->activeLayers > row)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "TL0 frame of source %u has %d layers; setting %d layers active (was %d).",
                 b->sourceId, (int)row, (int)row, (int)b->activeLayers);
            b->activeLayers = (uint8_t)row;
        }
        const uint32_t target = row != 0 ? row : b->activeLayers;
        if (target != b->targetLayers)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "TL0 frame of source %u has %d layers; setting %d layers as target (was %d).",
                 b->sourceId, (int)target, (int)target, (int)b->targetLayers);
            b->targetLayers = (uint8_t)target;
        }
        if (b->activeLayers < b->targetLayers && unit->intra == 0)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "TL0 frame of source %u has %d layers target, %d active: requesting Intra.",
                 b->sourceId, (int)b->targetLayers, (int)b->activeLayers);
            ZelVideoDecoderRequestIntra(b);
        }
    }
    const bool layersChanged = (b->activeLayers != oldActive || b->targetLayers != oldTarget) && b->activeLayers != 0;
    /* A frame that ends short is fetched before the core's layer count drops: its top layer is then
       still a lower one, which the core finishes for output (a base-level frame reconstructs every
       layer); fetched as the core's top layer it would be taken as finished already. */
    if (endsShort)
    {
        d->frameEndedShort = true;
        DisplayOrResetCurrentFrame(d);
    }
    if (layersChanged)
    {
        /* The core keeps decoding up to the target, so that the missing layers can come back. */
        const uint32_t mode = b->activeLayers >= b->targetLayers ? 1 : 2;
        uint32_t count = b->activeLayers > b->targetLayers ? b->activeLayers : b->targetLayers;
        if (count > d->base.maxSpatialLayers)
            count = d->base.maxSpatialLayers;
        if (ZelH264DecoderSetNumSLyrsToDecode(d->core, count, mode) == 0)
        {
            const uint8_t fields[2] = {(uint8_t)count, (uint8_t)mode};
            ZelVideoDecoderRecord(b, 4, fields, 2);
            LOG_(ZEL_LOGLEVEL_DEBUG, "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu.",
                 (unsigned)count, (int)mode, (int)b->activeLayers, (unsigned long)unit->timestamp);
        }
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Error setting num dependency layers = (%u, mode %d) for frame ts %lu.",
                 (unsigned)count, (int)mode, (unsigned long)unit->timestamp);
    }
    const uint32_t row = RowCount_(b, unit->intra ? 0 : unit->tid);
    uint32_t needed;
    if (unit->intra)
        needed = row != 0 ? row : d->base.maxSpatialLayers == 1 ? 1 : b->activeLayers;
    else if (row != 0)
        needed = row < b->activeLayers ? row : b->activeLayers;
    else
        needed = b->activeLayers;
    if (endsShort || (!unit->late && needed != 0 && complete >= needed))
    {
        DisplayOrResetCurrentFrame(d);
        ZelSvcDecoderWakeupDispatcher(b);
    }
    return true;
}

/* False: stop decoding the units of this packet. */
static bool DecodeNal_(ZelH264SvcDecoderPlugIn* d, const NalContext_* c, const ZelDataBuffer* nal)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelSvcDecoderUnit* unit = c->unit;
    if (nal->size == 0)
        return true;
    const uint8_t type = NalType_(nal->data);
    const bool slice = type == 1 || type == 5 || type == 20;
    if (b->frameInProgress && !unit->late && unit->timestamp != b->frameTimestamp)
        DisplayOrResetCurrentFrame(d);
    /* A packet of its own before a frame's first slice (a PACSI, parameter set, SEI or prefix in single
       NAL unit mode) leaves the frame to that slice: as the current or TL0 frame with no layer yet, the
       frame's slices would be taken as late ones, or refused. */
    const bool framing = slice || !c->alone;
    if (framing && !unit->late)
    {
        if (unit->timestamp != b->frameTimestamp)
            b->frameCompleted = 0;
        b->frameTimestamp = unit->timestamp;
        b->frameIntra = unit->intra;
        b->frameTemporalLevel = unit->tid;
    }
    if (framing && unit->tid == 0 && !(unit->late && b->settings->multipleConcealment))
    {
        if (unit->timestamp != b->tl0Timestamp)
            b->tl0Completed = 0;
        b->tl0Timestamp = unit->timestamp;
        d->tl0Intra = unit->intra != 0;
    }
    if (type == 30)
    {
        /* A PACSI packet of its own is its list's first unit, which passes go on after, and an intra one
           starts the decoding as that list's parameter sets do. */
        if (c->alone && (!b->lastProcessedSet || (int16_t)(uint16_t)(unit->last - b->lastProcessed) > 0))
        {
            b->lastProcessed = unit->last;
            b->lastProcessedSet = 1;
        }
        if (c->alone && unit->intra)
            b->somethingDecoded = 1;
        return true;
    }
    if (ZelVideoDecoderIsRecording(b))
        RecordPacket_(b, c, nal);
    uint32_t complete = 0;
    ZelMutexUnlock(&b->lock);
    uint32_t r = ZelH264DecoderDecode(d->core, nal, unit->tid == 0 ? 1 : 0, unit->timestamp, &complete);
    if (slice)
        ZEL_TEST_HOOK("DecodeNal_");
    ZelMutexLock(&b->lock);
    const char layer = ZelVideoDecoderLayerLetter(ZelVideoDecoderGetEntry(b, unit->first));
    const char level = unit->intra ? 'I' : (char)('0' + unit->tid);
    if (r != 0 && !HandleDecodeFailure(d, c, nal, type, r, layer, level))
        return false;
    return HandleDecodeSuccess(d, c, nal, type, complete, slice, layer, level);
}

/* The unit's fragments in order into one NAL unit; false when one is missing, does not parse or
   would overflow the unit's announced size. */
static bool AssembleFragments(ZelVideoDecoderPlugIn* b, const ZelSvcDecoderUnit* unit,
                              ZelDataBuffer* assembly)
{
    bool whole = ZelDataBufferConstruct(assembly, unit->size, b->allocator) != NULL;
    uint16_t s = unit->first;
    for (bool first = true; whole; first = false, ++s)
    {
        ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(b, s);
        ZelDataBuffer fragment = {};
        uint8_t sb = 0, eb = 0, header = 0;
        whole = f->valid && f->sequenceNumber == s &&
                ZelH264RtpPacketParseFuA(&f->payload, &fragment, &sb, &eb, &header);
        if (!whole)
            break;
        const uint32_t need = (first ? 1 : 0) + fragment.size;
        if (assembly->size + need > unit->size)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: too big for "
                 "reassembly "
                 "buffer with size %lu.",
                 (int)unit->first, (int)unit->last, (unsigned long)unit->timestamp, b->sourceId,
                 ">=", (unsigned long)(assembly->size + need), (unsigned long)unit->size);
            whole = false;
            ZelDataBufferDestruct(&fragment);
            break;
        }
        if (first)
        {
            const uint8_t nalHeader = (uint8_t)((f->payload.data[0] & 0xE0) | (header & 0x1F));
            ZelDataBufferWriteBytes(assembly, &nalHeader, 1);
        }
        ZelDataBufferWriteBytes(assembly, fragment.data, fragment.size);
        ZelDataBufferDestruct(&fragment);
        if (s == unit->last)
            break;
    }
    return whole;
}

static void DefragmentAndDecode_(ZelVideoDecoderPlugIn* base, const ZelSvcDecoderUnit* unit)
{
    ZelH264SvcDecoderPlugIn* d = Decoder_(base);
    ZelVideoDecoderPlugIn* b = base;
    ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(b, unit->first);
    NalContext_ c = {unit, e->did, e->qid, ZelVideoDecoderGetEntry(b, unit->last)->marker,
                     (uint8_t)(e->kind != ZEL_H264_PACKET_STAP_A && e->kind != ZEL_H264_PACKET_FU_A)};
    const char layer = ZelVideoDecoderLayerLetter(e);
    const char level = ZelVideoDecoderLevelChar(e);
    /* The decode leaves the lock: keep the payload alive on our own reference. */
    ZelDataBuffer payload = {};
    ZelDataBufferConstructCopy(&payload, &e->payload);
    const uint32_t kind = e->kind;
    if (kind == ZEL_H264_PACKET_STAP_A)
    {
        ZelVector<ZelDataBuffer> units;
        ZelVectorConstructDefault(&units, b->allocator);
        if (!ZelH264RtpPacketParseStapA(&payload, &units))
            LOG_(ZEL_LOGLEVEL_ERROR, "Error re-parsing STAP-A RTP packet");
        else
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.",
                 (long)ZelVectorSize(&units), layer, level, (int)unit->first, (unsigned long)unit->timestamp,
                 b->sourceId);
            for (size_t k = 0; k < ZelVectorSize(&units); ++k)
                if (!DecodeNal_(d, &c, &units.begin[k]))
                    break;
        }
        ZelVectorDestruct(&units);
    }
    else if (kind == ZEL_H264_PACKET_FU_A)
    {
        ZelDataBuffer assembly = {};
        const bool whole = AssembleFragments(b, unit, &assembly);
        if (whole)
        {
            assembly.bitPos = 0;
            LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source %u.",
                 layer, level, (int)unit->first, (int)unit->last, (unsigned long)unit->timestamp, b->sourceId);
            DecodeNal_(d, &c, &assembly);
        }
        ZelDataBufferDestruct(&assembly);
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.", layer, level,
             (int)unit->first, (unsigned long)unit->timestamp, b->sourceId);
        DecodeNal_(d, &c, &payload);
    }
    ZelDataBufferDestruct(&payload);
    ZelVideoDecoderMarkPacketRangeDecoded(b, unit->first, unit->last);
    /* Packets that waited for this unit get their pass even when no newer packet comes to start one. */
    if (!unit->late && (int16_t)(uint16_t)(b->latestSequenceNumber - unit->last) > 0)
        ZelSvcDecoderWakeupDispatcher(b);
}

/* In single NAL unit mode the packets decode in order, each slice after its parameter sets, its prefix
   and the layers below it: one waits while the packet before it is missing, still queued on the pool or
   asked for again, as that packet's pass takes both up. Every unit of an intra frame starts one for the
   pass: while the one before is queued, the pass must not go on from the next. A packet that will not
   come holds nothing up: one refused when it came, or one the tracker gave up (nobody asks for it again)
   once a packet after the waiting one shows it was not merely swapped with it. One that comes after all,
   behind the packet that went on without it, is too late to decode in order; one a check discarded did
   not go on. */
static ZelSvcDecoderVerdict BeforeDispatch_(ZelVideoDecoderPlugIn* b, ZelVideoDecoderCacheEntry* e)
{
    ZelH264SvcDecoderPlugIn* d = Decoder_(b);
    if (!e->alone || e->sequenceNumber == d->first || (int16_t)(uint16_t)(e->sequenceNumber - d->first) < 0)
        return ZEL_SVC_DECODER_DISPATCH;
    const uint16_t next = (uint16_t)(e->sequenceNumber + 1);
    const ZelVideoDecoderCacheEntry* n = ZelVideoDecoderGetEntry(b, next);
    if (n->valid && n->sequenceNumber == next &&
        (n->dispatched || (ZelVideoDecoderEntryIsEmpty(n) && !n->discarded)))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Not decoding single NAL unit seq %d from source %u: seq %d went on without it.",
             (int)e->sequenceNumber, b->sourceId, (int)next);
        ZelVideoDecoderEmptyEntry(e);
        return ZEL_SVC_DECODER_SKIP;
    }
    const uint16_t prev = (uint16_t)(e->sequenceNumber - 1);
    const ZelVideoDecoderCacheEntry* p = ZelVideoDecoderGetEntry(b, prev);
    if (p->valid && p->sequenceNumber == prev)
        return ZEL_SVC_DECODER_DISPATCH;
    const bool refused = ZelSvcDecoderWasRefused(b, prev);
    if (refused || (ZelVideoPacketTrackerGetState(&d->tracker.base, prev) == ZEL_VIDEO_PACKET_NOT_NEEDED &&
                    (int16_t)(uint16_t)(b->latestSequenceNumber - e->sequenceNumber) > 0))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding single NAL unit seq %d from source %u without seq %d: %s.",
             (int)e->sequenceNumber, b->sourceId, (int)prev, refused ? "refused" : "given up");
        return ZEL_SVC_DECODER_DISPATCH;
    }
    const bool queued = ZelSvcDecoderAwaitQueued(b, e, prev);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Holding back single NAL unit seq %d from source %u: seq %d is still to come%s.",
         (int)e->sequenceNumber, b->sourceId, (int)prev, queued ? " (queued)" : "");
    return ZEL_SVC_DECODER_STOP;
}

static const ZelSvcDecoderSteps kSteps_ = {ClassifyAndValidateSvcPayload,
                                           7,
                                           ZEL_TRUE,
                                           IsIntraPacket_,
                                           CheckFragmentation_,
                                           MayDispatch_,
                                           DefragmentAndDecode_,
                                           ResetCore_,
                                           InOrder_,
                                           ZEL_FALSE,
                                           Cached_,
                                           BeforeDispatch_,
                                           ZEL_TRUE,
                                           ZEL_H264_PACKET_FU_A,
                                           ZEL_FALSE,
                                           NULL,
                                           ZEL_H264_PACKET_EMPTY};

/* ---- slots ---- */

static void Destruct_(ZelMediaDecoder* decoder);

static ZelMediaDecoder* Construct_(void* host, const ZelSharedPtr* media, void* receiver, void* context,
                                   ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelH264SvcDecoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelH264SvcDecoderPlugIn));
    ZelH264SvcDecoderPlugIn* d = new (memory) ZelH264SvcDecoderPlugIn;
    if (ZelVideoDecoderConstruct(&d->base, host, media, receiver, ZelH264SvcDecoderPlugInGetOps(), context,
                                 allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelH264SvcDecoderPlugIn));
        return NULL;
    }
    d->base.settings = &gSettings_;
    d->base.steps = &kSteps_;
    const ZelMedia* m = ZelSharedPtr_ZelMediaGet(media);
    d->avc = m != NULL && strcasecmp(ZelStringCStr(&m->encodingName), "H264") == 0;
    if (d->avc)
        d->base.maxSpatialLayers = 1;
    d->markerLayer = -1;
    ZelH264DecCfgConstruct(&d->config);
    ZelH264DecCfgSetDecLoopMode(&d->config, gDecLoopMode_);
    ZelH264DecCfgSetInterpolationType(&d->config, gInterpolationType_);
    ZelH264DecCfgSetMaxSLyrs(&d->config, d->base.maxSpatialLayers);
    ZelH264DecCfgSetAnnexB(&d->config, 0);
    ZelH264DecCfgSetMaxThreads(&d->config, 16);
    d->core = static_cast<ZelH264Decoder*>(ZelAllocatorAllocate(allocator, sizeof(ZelH264Decoder)));
    if (d->core != NULL)
    {
        memset(static_cast<void*>(d->core), 0, sizeof(ZelH264Decoder));
        d->coreBuilt = ZelH264DecoderConstruct(d->core, &d->config, allocator) != NULL;
    }
    d->trackerBuilt = d->coreBuilt && ZelH264SvcPacketTrackerConstruct(&d->tracker, 1024, PacketNeeded_,
                                                                       PacketNotNeeded_, &d->base, allocator) != NULL;
    if (!d->trackerBuilt)
    {
        Destruct_(&d->base.head);
        return NULL;
    }
    return &d->base.head;
}

static void Destruct_(ZelMediaDecoder* decoder)
{
    ZelH264SvcDecoderPlugIn* d = reinterpret_cast<ZelH264SvcDecoderPlugIn*>(decoder);
    ZelAllocator* allocator = d->base.allocator;
    if (d->trackerBuilt)
    {
        ZelMutexLock(&d->base.lock);
        ZelH264SvcPacketTrackerDestruct(&d->tracker);
        ZelMutexUnlock(&d->base.lock);
    }
    ZelVideoDecoderDestruct(&d->base);
    if (d->core != NULL)
    {
        if (d->coreBuilt)
            ZelH264DecoderDestruct(d->core);
        ZelAllocatorDeallocate(allocator, d->core, sizeof(ZelH264Decoder));
    }
    ZelH264DecCfgDestruct(&d->config);
    d->~ZelH264SvcDecoderPlugIn();
    ZelAllocatorDeallocate(allocator, d, sizeof(ZelH264SvcDecoderPlugIn));
}

static ZelBool ZelH264SvcDecoderPlugInDecode(ZelMediaDecoder* decoder, const ZelRtpHeader* header,
                                             const ZelSharedPtr* frame)
{
    ZelH264SvcDecoderPlugIn* d = reinterpret_cast<ZelH264SvcDecoderPlugIn*>(decoder);
    const uint8_t* bytes = NULL;
    uint32_t size = 0;
    if (!ZelAudioPlugInGetPacket(frame, &bytes, &size))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return ZEL_FALSE;
    }
    /* The parsers read a few bytes ahead: they need a buffer of their own kind behind the bytes. */
    ZelDataBuffer copy = {};
    if (ZelDataBufferConstruct(&copy, size, d->base.allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error copying media payload");
        return ZEL_FALSE;
    }
    ZelDataBufferSetSize(&copy, 0);
    if (size != 0)
        ZelDataBufferWriteBytes(&copy, bytes, size);
    copy.bitPos = 0;
    uint8_t did = 0;
    const bool retransmission = size != 0 && ProcessPacketForTracker(d, header, &copy, &did);
    ZelDataBufferDestruct(&copy);
    if (d->base.receiver != NULL)
        ZelMediaDecoderHostAddToCounter(decoder, did < 3 ? did : 2, size);
    if (retransmission)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             (unsigned)header->sequenceNumber, (unsigned long)header->timestamp, d->base.sourceId);
        return ZEL_TRUE;
    }
    return ZelSvcDecoderProcessPacket(&d->base, header, bytes, size);
}

void ZelH264SvcDecoderPlugInSetRecordWriter(ZelMediaDecoder* decoder, ZelVideoDecoderRecordWriter writer,
                                            void* context)
{
    ZelH264SvcDecoderPlugIn* d = reinterpret_cast<ZelH264SvcDecoderPlugIn*>(decoder);
    ZelVideoDecoderPlugIn* b = &d->base;
    ZelMutexLock(&b->lock);
    b->recordWriter = writer;
    b->recordContext = context;
    const uint8_t fields[4] = {(uint8_t)ZelH264DecCfgGetMaxThreads(&d->config),
                               (uint8_t)ZelH264DecCfgGetMaxSLyrs(&d->config),
                               (uint8_t)ZelH264DecCfgGetDecLoopMode(&d->config),
                               (uint8_t)ZelH264DecCfgGetInterpolationType(&d->config)};
    ZelVideoDecoderRecord(b, 6, fields, sizeof fields);
    ZelMutexUnlock(&b->lock);
}

static int32_t ReservedA_(ZelMediaDecoder*)
{
    return 5;
}

static void ReservedB_(ZelMediaDecoder*) {}

static int32_t GetDecodeCapacity_(ZelMediaDecoder*)
{
    return 8910;
}

static uint32_t GetNackWindowSize_(ZelMediaDecoder* decoder)
{
    return reinterpret_cast<ZelH264SvcDecoderPlugIn*>(decoder)->avc ? 0 : 1024;
}

static const ZelMediaDecoderOps kOps_ = {Construct_,  Destruct_,          ZelH264SvcDecoderPlugInDecode,
                                         ReservedA_,  ReservedB_,         GetDecodeCapacity_,
                                         GetNackWindowSize_};

const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void)
{
    return &kOps_;
}
