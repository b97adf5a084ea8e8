#ifndef ZEL_RTP_ZELRTCPAPPFEEDBACK_H
#define ZEL_RTP_ZELRTCPAPPFEEDBACK_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Rtp/ZelRtcpSubpacketOps.h"

/* The engine's own feedback: PSFB FMT 15 bodies opening with "Qz" and a 16-bit kind, and the old
   ABA feedback of RTPFB FMT 30. */

#define ZEL_RTCP_AFB_KIND_UNKNOWN 0
#define ZEL_RTCP_AFB_KIND_ABAFB 1
#define ZEL_RTCP_AFB_KIND_ALBR 2
#define ZEL_RTCP_AFB_KIND_SHOW 3
#define ZEL_RTCP_AFB_KIND_SHOW_ACK 4
#define ZEL_RTCP_AFB_KIND_LIR 5

typedef struct ZelRtcpRtpfb ZelRtcpRtpfb;
typedef struct ZelRtcpPsfb ZelRtcpPsfb;

typedef struct ZelRtcpShowParameter
{
    uint32_t type; /* below 32 on the wire */
    uint64_t value;
} ZelRtcpShowParameter;

typedef struct ZelRtcpLirRequest
{
    uint32_t ssrc;
    uint8_t sequenceNumber;
    uint8_t payloadType; /* below 128 */
    ZelString description;
} ZelRtcpLirRequest;

ZelRtcpLirRequest* ZelRtcpLirRequestConstructCopy(ZelRtcpLirRequest* request, const ZelRtcpLirRequest* source);
ZelRtcpLirRequest* ZelRtcpLirRequestAssign(ZelRtcpLirRequest* request, const ZelRtcpLirRequest* source);
void ZelRtcpLirRequestDestruct(ZelRtcpLirRequest* request);

template <>
struct ZelElementTraits<ZelRtcpLirRequest>
    : ZelRecordElementTraits<ZelRtcpLirRequest, ZelRtcpLirRequestConstructCopy, ZelRtcpLirRequestAssign,
                             ZelRtcpLirRequestDestruct>
{
};

typedef struct ZelRtcpPsfbAfbUnknown
{
    ZelString data; /* every byte after the media SSRC, identifier included */
} ZelRtcpPsfbAfbUnknown;

typedef struct ZelRtcpPsfbAfbAbafb
{
    uint32_t timestamp;
    union
    {
        uint32_t delay;       /* microseconds */
        int64_t referenceTime; /* monotonic nanoseconds, while delayIsReferenceTime */
    };
    uint32_t rate;
    uint32_t loss;
    uint32_t abaRate;
    int32_t averageDelayDifference;
    uint8_t delayIsReferenceTime;
    uint32_t averageArrivalDifference;
} ZelRtcpPsfbAfbAbafb;

typedef struct ZelRtcpPsfbAfbAlbr
{
    uint32_t bitrate;
} ZelRtcpPsfbAfbAlbr;

typedef struct ZelRtcpPsfbAfbShow
{
    uint8_t sequenceNumber;
    ZelVector<ZelRtcpShowParameter> parameters;
} ZelRtcpPsfbAfbShow;

typedef struct ZelRtcpPsfbAfbShowAck
{
    uint8_t sequenceNumber;
    uint32_t showSenderSsrc;
} ZelRtcpPsfbAfbShowAck;

typedef struct ZelRtcpPsfbAfbLir
{
    ZelVector<ZelRtcpLirRequest> requests;
} ZelRtcpPsfbAfbLir;

typedef struct ZelRtcpPsfbAfb
{
    uint32_t kind; /* 1 to 5, 0 for any other content */
    union
    {
        ZelRtcpPsfbAfbUnknown unknown;
        ZelRtcpPsfbAfbAbafb abafb;
        ZelRtcpPsfbAfbAlbr albr;
        ZelRtcpPsfbAfbShow show;
        ZelRtcpPsfbAfbShowAck showAck;
        ZelRtcpPsfbAfbLir lir;
    };
} ZelRtcpPsfbAfb;

typedef struct ZelRtcpRtpfbOldAbafb
{
    uint32_t timestamp;
    union
    {
        uint32_t delay;
        int64_t referenceTime;
    };
    uint32_t rate;
    uint32_t loss;
    uint32_t abaRate;
    uint8_t delayIsReferenceTime;
} ZelRtcpRtpfbOldAbafb;

/* The row of an own message kind: 1 to 5 their own, any other the kind-0 row. */
const ZelRtcpSubpacketOps* ZelRtcpPsfbAfbOpsForKind(uint32_t kind);

ZelRtcpPsfb* ZelRtcpPsfbAfbConstructCopy(ZelRtcpPsfb* record, const ZelRtcpPsfb* source);
void ZelRtcpPsfbAfbDestruct(ZelRtcpPsfb* record);
ZelRtcpPsfb* ZelRtcpPsfbAfbAssign(ZelRtcpPsfb* record, const ZelRtcpPsfb* source);
ZelAllocator* ZelRtcpPsfbAfbGetAllocator(const ZelRtcpPsfb* record);

/* NULL without a message when the data is not whole 32-bit words or cannot be copied. */
ZelRtcpPsfb* ZelRtcpPsfbAfbUnknownConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                                const ZelString* data);
ZelBool ZelRtcpPsfbAfbUnknownSetData(ZelRtcpPsfb* record, const ZelString* data);

ZelRtcpPsfb* ZelRtcpPsfbAfbAbafbConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                              uint32_t delay, uint32_t rate, uint32_t loss, uint32_t abaRate,
                                              int32_t averageDelayDifference, uint32_t averageArrivalDifference,
                                              ZelAllocator* allocator);
/* The delay is measured from the reference time whenever it is asked for or written. */
ZelRtcpPsfb* ZelRtcpPsfbAfbAbafbConstructFullWithTime(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                                      ZelTime referenceTime, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate, int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference, ZelAllocator* allocator);
uint32_t ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfb* record);
ZelBool ZelRtcpPsfbAfbAbafbSetDelay(ZelRtcpPsfb* record, uint32_t delay);
ZelBool ZelRtcpPsfbAfbAbafbSetDelayReferenceTime(ZelRtcpPsfb* record, ZelTime referenceTime);
ZelBool ZelRtcpPsfbAfbAbafbSetTimestamp(ZelRtcpPsfb* record, uint32_t timestamp);
ZelBool ZelRtcpPsfbAfbAbafbSetRate(ZelRtcpPsfb* record, uint32_t rate);
ZelBool ZelRtcpPsfbAfbAbafbSetLoss(ZelRtcpPsfb* record, uint32_t loss);
ZelBool ZelRtcpPsfbAfbAbafbSetAbaRate(ZelRtcpPsfb* record, uint32_t abaRate);
ZelBool ZelRtcpPsfbAfbAbafbSetAverageDelayDifference(ZelRtcpPsfb* record, int32_t difference);
ZelBool ZelRtcpPsfbAfbAbafbSetAverageArrivalDifference(ZelRtcpPsfb* record, uint32_t difference);
ZelBool ZelRtcpPsfbAfbAbafbWritePacket(const ZelRtcpPsfb* record, ZelString* output, ZelBool padding);

ZelRtcpPsfb* ZelRtcpPsfbAfbAlbrConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t bitrate,
                                             ZelAllocator* allocator);
ZelBool ZelRtcpPsfbAfbAlbrSetBitrate(ZelRtcpPsfb* record, uint32_t bitrate);

ZelRtcpRtpfb* ZelRtcpRtpfbOldAbafbConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t timestamp,
                                                uint32_t delay, uint32_t rate, uint32_t loss, uint32_t abaRate,
                                                ZelAllocator* allocator);
ZelRtcpRtpfb* ZelRtcpRtpfbOldAbafbConstructFullWithTime(ZelRtcpRtpfb* record, uint32_t senderSsrc,
                                                        uint32_t timestamp, ZelTime referenceTime, uint32_t rate,
                                                        uint32_t loss, uint32_t abaRate, ZelAllocator* allocator);
uint32_t ZelRtcpRtpfbOldAbafbGetDelay(const ZelRtcpRtpfb* record);
ZelBool ZelRtcpRtpfbOldAbafbSetDelay(ZelRtcpRtpfb* record, uint32_t delay);
ZelBool ZelRtcpRtpfbOldAbafbSetDelayReferenceTime(ZelRtcpRtpfb* record, ZelTime referenceTime);
ZelBool ZelRtcpRtpfbOldAbafbSetTimestamp(ZelRtcpRtpfb* record, uint32_t timestamp);
ZelBool ZelRtcpRtpfbOldAbafbSetRate(ZelRtcpRtpfb* record, uint32_t rate);
ZelBool ZelRtcpRtpfbOldAbafbSetLoss(ZelRtcpRtpfb* record, uint32_t loss);
ZelBool ZelRtcpRtpfbOldAbafbSetAbaRate(ZelRtcpRtpfb* record, uint32_t abaRate);

/* NULL, the parameter unchanged, for a value its type does not allow. */
ZelRtcpShowParameter* ZelRtcpShowParameterConstruct(ZelRtcpShowParameter* parameter, uint32_t type, uint64_t value);
/* NULL only for a type of 32 or more. */
ZelRtcpShowParameter* ZelRtcpShowParameterConstructUnchecked(ZelRtcpShowParameter* parameter, uint32_t type,
                                                             uint64_t value);
/* Bytes of the value without leading zero bytes; 1 for 0. */
uint32_t ZelRtcpShowParameterValueSize(uint64_t value);
ZelBool ZelVector_ZelRtcpShowParameterPushBack(ZelVector<ZelRtcpShowParameter>* parameters,
                                               const ZelRtcpShowParameter* parameter);

/* Reads "Qz" and the kind at *position (before end) and moves past them. */
ZelBool ZelRtcpPsfbAfbReadIdentifier(const ZelString* buffer, uint32_t* position, uint32_t end, uint32_t* kind);
ZelBool ZelRtcpPsfbAfbWriteIdentifier(ZelString* output, uint32_t kind);
/* The kind of the message whose body starts at start, or 0. */
uint32_t ZelRtcpPsfbAfbPeekKind(const ZelString* buffer, uint32_t start, uint32_t end);

#endif
