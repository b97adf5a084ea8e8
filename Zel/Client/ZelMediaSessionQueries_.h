/*
 * Generates an owner type's forwarding functions from two macros, one for a header and one for a
 * source file. Each generated function gets the media session through the session argument and
 * calls it, or for the five video sink functions the resource manager inside it. That session must
 * exist, because nothing here tests for NULL, and no lock is taken here either. The const on the
 * owner covers the owner alone: the setters still change the session behind it. Most bodies pass
 * arguments and results straight through; the rate-shaper statistics reorder their outputs, and
 * the connection list is cleared before it is filled.
 */
#ifndef ZEL_CLIENT_ZELMEDIASESSIONQUERIES__H
#define ZEL_CLIENT_ZELMEDIASESSIONQUERIES__H

/* The queries a room and a call forward, unchanged, to their media session and its resource manager:
   <Owner>GetCurrentCpuEncodePixelRate, …GetCurrentBandwidthEncodePixelRate, …GetCurrentCpuDecodePixelRate,
   …GetCurrentBandwidthDecodePixelRate, …GetCpuUsage, …GetMaxEncodePixelRate, …GetMaxDecodePixelRate,
   …GetSendBitRateAvailable, …GetReceiveBitRateAvailable, …GetRemoteBandwidth, …GetSendRate,
   …GetSendBitRateTotal, …GetReceiveRate, …GetReceiveBitRateTotal, …GetRateShaperStats,
   …GetRateShaperPacketStats, …GetTransportInformation, …GetMediaConnections, …SetMediaTransportSettings,
   …UpdateVideoSinkConstraints, …ProcessVideoSinkConstraintsAfterRenderingUpdate,
   …RemoveVideoSinkConstraints, …SetMaxSinkCount and …ClearMaxSinkCount. One list serves both owners, so
   that the two never answer differently. The resource manager answers no pixel-rate or load query
   beyond the current, maximum and usage ones, so there is nothing further to forward. */

#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Ice/ZelConnection.h"
#include "Zel/Ice/ZelNetworkConnectionStats.h"

/* Owner is pasted in front of each name and must already be a declared type, while owner only
   names the parameter: with X and x, one line becomes uint32_t XGetCpuUsage(const X* x). The last
   declaration has no semicolon, so the use supplies it. A new query needs the same signature in
   both macros, since a differing definition would be another overload and leave the declared one
   undefined at link time. Lines are joined before comments are removed, so comments inside must be
   block comments; a line comment would swallow the rest of the macro. */
#define ZEL_MEDIA_SESSION_QUERIES_DECLARE_(Owner, owner)                                                     \
    uint64_t Owner##GetCurrentCpuEncodePixelRate(const Owner* owner);                                        \
    uint64_t Owner##GetCurrentBandwidthEncodePixelRate(const Owner* owner);                                  \
    uint64_t Owner##GetCurrentCpuDecodePixelRate(const Owner* owner);                                        \
    uint64_t Owner##GetCurrentBandwidthDecodePixelRate(const Owner* owner);                                  \
    uint32_t Owner##GetCpuUsage(const Owner* owner);                                                         \
    uint64_t Owner##GetMaxEncodePixelRate(const Owner* owner);                                               \
    uint64_t Owner##GetMaxDecodePixelRate(const Owner* owner);                                               \
    uint32_t Owner##GetSendBitRateAvailable(const Owner* owner);                                             \
    uint32_t Owner##GetReceiveBitRateAvailable(const Owner* owner);                                          \
    uint32_t Owner##GetRemoteBandwidth(const Owner* owner);                                                  \
    uint32_t Owner##GetSendRate(const Owner* owner, uint32_t sourceType);                                    \
    uint32_t Owner##GetSendBitRateTotal(const Owner* owner);                                                 \
    uint32_t Owner##GetReceiveRate(const Owner* owner, uint32_t sourceType);                                 \
    uint32_t Owner##GetReceiveBitRateTotal(const Owner* owner);                                              \
    /* The send-side figures of the source type's class, in the order the statistics records keep            \
       them: available bandwidth, encoder target, what the encoders offer, retransmitted, sent, queue        \
       delay. */                                                                                             \
    void Owner##GetRateShaperStats(                                                                          \
        const Owner* owner, uint32_t sourceType, uint32_t queue, uint32_t delayKind, uint32_t* available,    \
        uint32_t* target, uint32_t* offered, uint32_t* retransmitted, uint32_t* sent, uint32_t* delay);      \
    /* The rate-shaper counters of the two video classes for the stream of the given kind. */                \
    void Owner##GetRateShaperPacketStats(const Owner* owner, uint32_t streamKind, uint32_t* intDelay,        \
                                         uint32_t* intPackets, uint32_t* intDropped, uint32_t* nonIntDelay,  \
                                         uint32_t* nonIntPackets);                                           \
    ZelBool Owner##GetTransportInformation(const Owner* owner, ZelVector<ZelNetworkConnectionStats>* out);   \
    /* Clears out first; true when the media session has connections. */                                     \
    ZelBool Owner##GetMediaConnections(const Owner* owner, ZelVector<ZelConnection>* out);                   \
    void Owner##SetMediaTransportSettings(const Owner* owner, uint32_t mediaType, int32_t value0,            \
                                          int32_t value1, int32_t value2, int32_t value3);                   \
    ZelBool Owner##UpdateVideoSinkConstraints(const Owner* owner, const ZelVideoSinkConstraints* sink);      \
    ZelBool Owner##ProcessVideoSinkConstraintsAfterRenderingUpdate(const Owner* owner);                      \
    ZelBool Owner##RemoveVideoSinkConstraints(const Owner* owner, const ZelVideoSinkTarget* target);         \
    ZelBool Owner##SetMaxSinkCount(const Owner* owner, uint32_t count);                                      \
    ZelBool Owner##ClearMaxSinkCount(const Owner* owner)

/* The definitions; session(owner) answers the owner's ZelClientMediaSession*. */
#define ZEL_MEDIA_SESSION_QUERIES_DEFINE_(Owner, session)                                                    \
    uint64_t Owner##GetCurrentCpuEncodePixelRate(const Owner* o)                                             \
    {                                                                                                        \
        return ZelClientMediaSessionGetCurrentCpuEncodePixelRate(session(o));                                \
    }                                                                                                        \
    uint64_t Owner##GetCurrentBandwidthEncodePixelRate(const Owner* o)                                       \
    {                                                                                                        \
        return ZelClientMediaSessionGetCurrentBandwidthEncodePixelRate(session(o));                          \
    }                                                                                                        \
    uint64_t Owner##GetCurrentCpuDecodePixelRate(const Owner* o)                                             \
    {                                                                                                        \
        return ZelClientMediaSessionGetCurrentCpuDecodePixelRate(session(o));                                \
    }                                                                                                        \
    uint64_t Owner##GetCurrentBandwidthDecodePixelRate(const Owner* o)                                       \
    {                                                                                                        \
        return ZelClientMediaSessionGetCurrentBandwidthDecodePixelRate(session(o));                          \
    }                                                                                                        \
    uint32_t Owner##GetCpuUsage(const Owner* o)                                                              \
    {                                                                                                        \
        return ZelClientMediaSessionGetCpuUsage(session(o));                                                 \
    }                                                                                                        \
    uint64_t Owner##GetMaxEncodePixelRate(const Owner* o)                                                    \
    {                                                                                                        \
        return ZelClientMediaSessionGetMaxEncodePixelRate(session(o));                                       \
    }                                                                                                        \
    uint64_t Owner##GetMaxDecodePixelRate(const Owner* o)                                                    \
    {                                                                                                        \
        return ZelClientMediaSessionGetMaxDecodePixelRate(session(o));                                       \
    }                                                                                                        \
    uint32_t Owner##GetSendBitRateAvailable(const Owner* o)                                                  \
    {                                                                                                        \
        return ZelClientMediaSessionGetAvailableBandwidth(session(o));                                       \
    }                                                                                                        \
    uint32_t Owner##GetReceiveBitRateAvailable(const Owner* o)                                               \
    {                                                                                                        \
        return ZelClientMediaSessionGetReceiveBandwidthEstimate(session(o));                                 \
    }                                                                                                        \
    uint32_t Owner##GetRemoteBandwidth(const Owner* o)                                                       \
    {                                                                                                        \
        return ZelClientMediaSessionGetRemoteBandwidth(session(o));                                          \
    }                                                                                                        \
    uint32_t Owner##GetSendRate(const Owner* o, uint32_t sourceType)                                         \
    {                                                                                                        \
        return ZelClientMediaSessionGetSendRate(session(o), sourceType);                                     \
    }                                                                                                        \
    uint32_t Owner##GetSendBitRateTotal(const Owner* o)                                                      \
    {                                                                                                        \
        return ZelClientMediaSessionGetTotalSendRate(session(o));                                            \
    }                                                                                                        \
    uint32_t Owner##GetReceiveRate(const Owner* o, uint32_t sourceType)                                      \
    {                                                                                                        \
        return ZelClientMediaSessionGetReceiveRate(session(o), sourceType);                                  \
    }                                                                                                        \
    uint32_t Owner##GetReceiveBitRateTotal(const Owner* o)                                                   \
    {                                                                                                        \
        return ZelClientMediaSessionGetTotalReceiveRate(session(o));                                         \
    }                                                                                                        \
    /* The session answers with the sent rate first. */                                                      \
    void Owner##GetRateShaperStats(const Owner* o, uint32_t sourceType, uint32_t queue, uint32_t delayKind,  \
                                   uint32_t* available, uint32_t* target, uint32_t* offered,                 \
                                   uint32_t* retransmitted, uint32_t* sent, uint32_t* delay)                 \
    {                                                                                                        \
        ZelClientMediaSessionGetShaperStats(session(o), sourceType, queue, delayKind, sent, available,       \
                                            target, offered, retransmitted, delay);                          \
    }                                                                                                        \
    void Owner##GetRateShaperPacketStats(const Owner* o, uint32_t streamKind, uint32_t* intDelay,            \
                                         uint32_t* intPackets, uint32_t* intDropped, uint32_t* nonIntDelay,  \
                                         uint32_t* nonIntPackets)                                            \
    {                                                                                                        \
        ZelClientMediaSessionGetShaperPacketStats(session(o), streamKind, intDelay, intPackets, intDropped,  \
                                                  nonIntDelay, nonIntPackets);                               \
    }                                                                                                        \
    ZelBool Owner##GetTransportInformation(const Owner* o, ZelVector<ZelNetworkConnectionStats>* out)        \
    {                                                                                                        \
        return ZelClientMediaSessionGetConnectionStatistics(session(o), out);                                \
    }                                                                                                        \
    ZelBool Owner##GetMediaConnections(const Owner* o, ZelVector<ZelConnection>* out)                        \
    {                                                                                                        \
        ZelVectorClear(out);                                                                                 \
        ZelClientMediaSessionGetConnections(session(o), out);                                                \
        return ZelVectorSize(out) != 0 ? ZEL_TRUE : ZEL_FALSE;                                               \
    }                                                                                                        \
    void Owner##SetMediaTransportSettings(const Owner* o, uint32_t mediaType, int32_t value0,                \
                                          int32_t value1, int32_t value2, int32_t value3)                    \
    {                                                                                                        \
        ZelClientMediaSessionSetMediaTransportSettings(session(o), mediaType, value0, value1, value2,        \
                                                       value3);                                              \
    }                                                                                                        \
    ZelBool Owner##UpdateVideoSinkConstraints(const Owner* o, const ZelVideoSinkConstraints* sink)           \
    {                                                                                                        \
        return ZelResourceManagerUpdateVideoSinkConstraints(&session(o)->resourceManager, sink);             \
    }                                                                                                        \
    ZelBool Owner##ProcessVideoSinkConstraintsAfterRenderingUpdate(const Owner* o)                           \
    {                                                                                                        \
        return ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(                            \
            &session(o)->resourceManager);                                                                   \
    }                                                                                                        \
    ZelBool Owner##RemoveVideoSinkConstraints(const Owner* o, const ZelVideoSinkTarget* target)              \
    {                                                                                                        \
        return ZelResourceManagerRemoveVideoSinkConstraints(&session(o)->resourceManager, target);           \
    }                                                                                                        \
    ZelBool Owner##SetMaxSinkCount(const Owner* o, uint32_t count)                                           \
    {                                                                                                        \
        return ZelResourceManagerSetMaxSinkCount(&session(o)->resourceManager, count);                       \
    }                                                                                                        \
    ZelBool Owner##ClearMaxSinkCount(const Owner* o)                                                         \
    {                                                                                                        \
        return ZelResourceManagerClearMaxSinkCount(&session(o)->resourceManager);                            \
    }

#endif
