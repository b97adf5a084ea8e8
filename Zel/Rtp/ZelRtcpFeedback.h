#ifndef ZEL_RTP_ZELRTCPFEEDBACK_H
#define ZEL_RTP_ZELRTCPFEEDBACK_H

#include "Zel/Rtp/ZelRtcpAppFeedback.h"

/* Transport-layer (205) and payload-specific (206) feedback messages of RFC 4585 and RFC 5104. */

#define ZEL_RTCP_RTPFB_NACK 1
#define ZEL_RTCP_RTPFB_TMMBR 2
#define ZEL_RTCP_RTPFB_VALUE 3
#define ZEL_RTCP_RTPFB_OLD_ABAFB 30
#define ZEL_RTCP_PSFB_PLI 1
#define ZEL_RTCP_PSFB_SLI 2
#define ZEL_RTCP_PSFB_RPSI 3
#define ZEL_RTCP_PSFB_FIR 4
#define ZEL_RTCP_PSFB_TSTR 5
#define ZEL_RTCP_PSFB_TSTN 6
#define ZEL_RTCP_PSFB_AFB 15

typedef struct ZelRtcpTmmbrEntry
{
    uint32_t ssrc;
    uint32_t request; /* exponent, mantissa and overhead, packed as on the wire */
} ZelRtcpTmmbrEntry;

typedef struct ZelRtcpSliEntry
{
    uint16_t first;   /* 13 bits */
    uint16_t number;  /* 13 bits */
    uint8_t pictureId; /* 6 bits */
} ZelRtcpSliEntry;

typedef struct ZelRtcpFirEntry
{
    uint32_t ssrc;
    uint8_t sequenceNumber;
} ZelRtcpFirEntry;

typedef struct ZelRtcpTstEntry
{
    uint32_t ssrc;
    uint8_t sequenceNumber;
    uint8_t index; /* 5 bits */
} ZelRtcpTstEntry;

typedef struct ZelRtcpRtpfbNack
{
    uint16_t pid;
    uint16_t blp;
} ZelRtcpRtpfbNack;

typedef struct ZelRtcpRtpfbTmmbr
{
    ZelVector<ZelRtcpTmmbrEntry> entries;
} ZelRtcpRtpfbTmmbr;

typedef struct ZelRtcpRtpfbValue
{
    uint32_t value;
} ZelRtcpRtpfbValue;

typedef struct ZelRtcpFeedbackUnknown
{
    ZelString data; /* the FCI as received or set; whole 32-bit words */
} ZelRtcpFeedbackUnknown;

typedef ZelRtcpFeedbackUnknown ZelRtcpRtpfbUnknown;
typedef ZelRtcpFeedbackUnknown ZelRtcpPsfbUnknown;
typedef ZelRtcpFeedbackUnknown ZelRtcpPsfbPli;

typedef struct ZelRtcpPsfbSli
{
    ZelVector<ZelRtcpSliEntry> entries;
} ZelRtcpPsfbSli;

typedef struct ZelRtcpPsfbRpsi
{
    uint8_t paddingBits; /* with an empty bit string, the whole PB byte */
    uint8_t payloadType;
    ZelString bitString;
} ZelRtcpPsfbRpsi;

typedef struct ZelRtcpPsfbFir
{
    ZelVector<ZelRtcpFirEntry> entries;
} ZelRtcpPsfbFir;

typedef struct ZelRtcpPsfbTst
{
    ZelVector<ZelRtcpTstEntry> entries;
} ZelRtcpPsfbTst;

typedef ZelRtcpPsfbTst ZelRtcpPsfbTstr;
typedef ZelRtcpPsfbTst ZelRtcpPsfbTstn;

/* A record always has the layout its FMT selects: an unknown layout never carries a known FMT. */
struct ZelRtcpRtpfb
{
    uint32_t packetType; /* 205 */
    uint32_t fmt;
    uint32_t senderSsrc;
    uint32_t mediaSsrc;
    union
    {
        ZelRtcpRtpfbNack nack;
        ZelRtcpRtpfbTmmbr tmmbr;
        ZelRtcpRtpfbValue value;
        ZelRtcpRtpfbOldAbafb oldAbafb;
        ZelRtcpRtpfbUnknown unknown;
    };
};

struct ZelRtcpPsfb
{
    uint32_t packetType; /* 206 */
    uint32_t fmt;
    uint32_t senderSsrc;
    uint32_t mediaSsrc;
    union
    {
        ZelRtcpPsfbPli pli;
        ZelRtcpPsfbSli sli;
        ZelRtcpPsfbRpsi rpsi;
        ZelRtcpPsfbFir fir;
        ZelRtcpPsfbTstr tstr;
        ZelRtcpPsfbTstn tstn;
        ZelRtcpPsfbAfb afb;
        ZelRtcpPsfbUnknown unknown;
    };
};

/* The row of an FMT: its own when the table has one, else the unknown layout's. */
const ZelRtcpSubpacketOps* ZelRtcpRtpfbOpsForFmt(uint32_t fmt);
const ZelRtcpSubpacketOps* ZelRtcpPsfbOpsForFmt(uint32_t fmt);
ZelBool ZelRtcpRtpfbIsKnownFmt(uint32_t fmt);
ZelBool ZelRtcpPsfbIsKnownFmt(uint32_t fmt);

/* The records live inside subpacket records: these may rebuild the whole subpacket. */
ZelRtcpRtpfb* ZelRtcpRtpfbConstructCopy(ZelRtcpRtpfb* record, const ZelRtcpRtpfb* source);
void ZelRtcpRtpfbDestruct(ZelRtcpRtpfb* record);
ZelRtcpRtpfb* ZelRtcpRtpfbAssign(ZelRtcpRtpfb* record, const ZelRtcpRtpfb* source);
ZelAllocator* ZelRtcpRtpfbGetAllocator(const ZelRtcpRtpfb* record);
ZelRtcpPsfb* ZelRtcpPsfbConstructCopy(ZelRtcpPsfb* record, const ZelRtcpPsfb* source);
void ZelRtcpPsfbDestruct(ZelRtcpPsfb* record);
ZelRtcpPsfb* ZelRtcpPsfbAssign(ZelRtcpPsfb* record, const ZelRtcpPsfb* source);
ZelAllocator* ZelRtcpPsfbGetAllocator(const ZelRtcpPsfb* record);

/* Unknown layouts: an FMT of the known set or of 32 and more is refused, as is data that is not whole
   32-bit words. */
ZelRtcpRtpfb* ZelRtcpRtpfbUnknownConstructFull(ZelRtcpRtpfb* record, uint32_t fmt, uint32_t senderSsrc,
                                               uint32_t mediaSsrc, const ZelString* data, ZelAllocator* allocator);
ZelBool ZelRtcpRtpfbUnknownSetFeedbackMessageType(ZelRtcpRtpfb* record, uint32_t fmt);
ZelBool ZelRtcpRtpfbUnknownSetData(ZelRtcpRtpfb* record, const ZelString* data);
ZelRtcpPsfb* ZelRtcpPsfbUnknownConstructFull(ZelRtcpPsfb* record, uint32_t fmt, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, const ZelString* data, ZelAllocator* allocator);
ZelBool ZelRtcpPsfbUnknownSetFeedbackMessageType(ZelRtcpPsfb* record, uint32_t fmt);
ZelBool ZelRtcpPsfbUnknownSetData(ZelRtcpPsfb* record, const ZelString* data);

ZelRtcpRtpfb* ZelRtcpRtpfbNackConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                            uint16_t pid, uint16_t blp);
ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfb* record, uint16_t pid);
ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfb* record, uint16_t blp);
/* A generic NACK may carry several PID/BLP pairs; a record holds one, with the NACK's SSRCs. The pairs
   in the NACK whose body is [start, end) (0 when they are not whole), and pair index of them read into
   a NACK record. */
uint32_t ZelRtcpRtpfbNackGetPairCount(uint32_t start, uint32_t end);
ZelBool ZelRtcpRtpfbNackAssignPairFromBuffer(ZelRtcpRtpfb* record, const ZelString* buffer, uint32_t start,
                                             uint32_t end, uint32_t index);
ZelRtcpRtpfb* ZelRtcpRtpfbValueConstructFull(ZelRtcpRtpfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                             uint32_t value);
ZelRtcpPsfb* ZelRtcpPsfbPliConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                         ZelAllocator* allocator);
/* Empty records of the list layouts, to be filled entry by entry. */
ZelRtcpRtpfb* ZelRtcpRtpfbTmmbrConstructDefault(ZelRtcpRtpfb* record, uint32_t senderSsrc, ZelAllocator* allocator);
ZelRtcpPsfb* ZelRtcpPsfbListConstructDefault(ZelRtcpPsfb* record, uint32_t fmt, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, ZelAllocator* allocator);
ZelRtcpPsfb* ZelRtcpPsfbRpsiConstructFull(ZelRtcpPsfb* record, uint32_t senderSsrc, uint32_t mediaSsrc,
                                          uint8_t payloadType, uint8_t paddingBits, const ZelString* bitString);

/* Readers that warn about a non-zero media SSRC. */
ZelBool ZelRtcpRtpfbTmmbrAssignFromBuffer(ZelRtcpRtpfb* record, const ZelString* buffer, uint32_t start,
                                          uint32_t end, uint32_t packetType, uint32_t count);
ZelBool ZelRtcpPsfbTstrAssignFromBuffer(ZelRtcpPsfb* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                        uint32_t packetType, uint32_t count);

#endif
