#ifndef ZEL_ICE_ZELMEDIACONNECTION_H
#define ZEL_ICE_ZELMEDIACONNECTION_H

#include "Zel/Ice/ZelNetworkConnectionStats.h"
#include "Zel/Ice/ZelPayloadTypeManager.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"
#include "Zel/Ice/ZelRtpSession.h"
#include "Zel/Os/ZelList.h"

#include <atomic>

/* One connection description carried over one RTP session: payload-type numbering, the own header
   extensions and feedback messages of offer and answer, the send path and the RTCP feedback of the
   session. The client core holds it through counted handles. */

typedef struct ZelAba ZelAba;

/* Slots of the negotiated extension ids, in offer order. */
enum
{
    ZEL_MEDIACONNECTION_EXT_Tfrc = 0,
    ZEL_MEDIACONNECTION_EXT_SessionSeq,
    ZEL_MEDIACONNECTION_EXT_Energy,
    ZEL_MEDIACONNECTION_EXT_SelSourceIdentifier,
    ZEL_MEDIACONNECTION_EXT_SelSourceGeneration,
    ZEL_MEDIACONNECTION_EXT_Count
};

/* Send types 0, 1 and 2 and RTCP. */
#define ZEL_MEDIACONNECTION_PRECEDENCE_COUNT 4
#define ZEL_MEDIACONNECTION_NO_PRECEDENCE (-1)
/* IP and UDP headers, counted in every sent packet's size. */
#define ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD 28u

typedef struct ZelMediaConnectionStatistics
{
    uint32_t connectionId;
    uint32_t mediaType;
    uint32_t packetsReceived;
    uint32_t sendAttempts;
    uint32_t receiveRate; /* bits per second */
    uint32_t sendRate;
    uint32_t roundTripTime; /* µs */
    int64_t historyMean;
    int64_t historyLatest;
    int64_t averageSendDelay; /* ns, of the RTP session */
    int64_t maxSendDelay;
} ZelMediaConnectionStatistics;

typedef struct ZelMediaConnectionImpl
{
    std::atomic<int32_t> refCount;
    ZelConnection local;
    ZelConnection* remote; /* NULL until the first connect */
    ZelRtpSession session;
    ZelRtpExtensionHeaderParser extensionHandlers;
    ZelRateTracker sendRate;
    ZelRateTracker receiveRate;
    uint32_t minReceiveBuffer;
    uint32_t minSendBuffer;
    ZelBool connected; /* the last connect set the destinations at once */
    ZelAllocator* allocator;
    uint32_t receiverSsrc;
    ZelString cname;
    ZelString name;
    ZelHashMap_ZelMediaInt formatToPayloadType;
    ZelPayloadTypeManager payloadTypes;
    void* owner;
    std::atomic<ZelBool> enabled;
    /* Written by connect; read by the send path without the lock. */
    std::atomic<uint8_t> extensionIds[ZEL_MEDIACONNECTION_EXT_Count];
    ZelString remoteAddressText;
    uint32_t connectionId;
    uint32_t mediaType;
    std::atomic<uint32_t> packetsReceived;
    std::atomic<uint32_t> sendAttempts;
    std::atomic<uint32_t> roundTripTime; /* µs; written by the client core */
    std::atomic<int32_t> precedences[ZEL_MEDIACONNECTION_PRECEDENCE_COUNT];
    std::atomic<ZelBool> started;
    ZelBool destinationsFailed;
    ZelSharedPtr iceInstance; /* as the RTP session reported it; empty on plain sockets */
    ZelRtpDelayWindow history;
    ZelMutex lock; /* descriptions, maps and the payload-type manager */
} ZelMediaConnectionImpl;

typedef struct ZelMediaConnection
{
    ZelMediaConnectionImpl* impl; /* NULL: empty */
} ZelMediaConnection;

typedef ZelVector<ZelMediaConnection> ZelVector_ZelMediaConnection;

/* The module: its dependencies, the media log categories, the live counter and the FEC XOR kernel. */
ZelBool ZelMediaConnectionInitialize(void);
void ZelMediaConnectionUninitialize(void);
/* Live media connections. */
int32_t ZelMediaConnectionGetCount(void);

/* parameters: the RTP session's callbacks, timer manager, SRTP factory and allocator.
   iceSession: the ZelIceMultimediaSession handle to run over, NULL for plain sockets.
   receiveTracker goes to the RTP session. */
ZelMediaConnection* ZelMediaConnectionConstruct(ZelMediaConnection* handle, const ZelRtpSessionCallbacks* parameters,
                                                const ZelConnection* local, const ZelConnection* remote,
                                                const char* cname, const char* name, uint32_t receiverSsrc,
                                                const ZelSharedPtr* iceSession, ZelRateTracker* receiveTracker,
                                                void* owner, ZelAllocator* allocator);
ZelMediaConnection* ZelMediaConnectionConstructEmpty(ZelMediaConnection* handle);
ZelMediaConnection* ZelMediaConnectionConstructCopy(ZelMediaConnection* handle, const ZelMediaConnection* other);
ZelMediaConnection* ZelMediaConnectionAssign(ZelMediaConnection* handle, const ZelMediaConnection* other);
/* The last release destroys the connection. The handle is left empty. */
void ZelMediaConnectionRelease(ZelMediaConnection* handle);
/* A counted handle from a raw record, unless its last handle is already going. */
ZelBool ZelMediaConnectionAcquire(ZelMediaConnection* handle, ZelMediaConnectionImpl* impl);
ZelBool ZelMediaConnectionEqual(const ZelMediaConnection* a, const ZelMediaConnection* b);

/* The client core's names for the same handle operations. */
inline ZelMediaConnection* ZelMediaConnectionHandleCopy(ZelMediaConnection* out, const ZelMediaConnection* handle)
{
    return ZelMediaConnectionConstructCopy(out, handle);
}
inline ZelMediaConnection* ZelMediaConnectionHandleAssign(ZelMediaConnection* handle, const ZelMediaConnection* other)
{
    return ZelMediaConnectionAssign(handle, other);
}
inline ZelBool ZelMediaConnectionHandleEqual(const ZelMediaConnection* a, const ZelMediaConnection* b)
{
    return ZelMediaConnectionEqual(a, b);
}
inline void ZelMediaConnectionHandleRelease(ZelMediaConnection* handle)
{
    ZelMediaConnectionRelease(handle);
}

template <>
struct ZelElementTraits<ZelMediaConnection>
    : ZelRecordElementTraits<ZelMediaConnection, ZelMediaConnectionConstructCopy, ZelMediaConnectionAssign,
                             ZelMediaConnectionRelease>
{
};

/* pending: ICE checks or socket starts are still running. */
ZelBool ZelMediaConnectionStart(ZelMediaConnection* handle, ZelBool* pending);
/* derive: renumber the payload types against the remote's. rtpOption goes to the RTP session's
   destinations (under ICE: non-NULL when the local side offered). connected (may be NULL): the
   destinations were set at once. A failure keeps the connected flag as it was. */
ZelBool ZelMediaConnectionConnect(ZelMediaConnection* handle, const ZelConnection* remote, ZelBool derive,
                                  void* rtpOption, ZelBool* connected);
void ZelMediaConnectionEnable(ZelMediaConnection* handle);
void ZelMediaConnectionDisable(ZelMediaConnection* handle);
void ZelMediaConnectionStop(ZelMediaConnection* handle);
/* Refreshes the local description's candidates (and ICE credentials) from the running session. */
ZelBool ZelMediaConnectionUpdateConnection_(ZelMediaConnectionImpl* impl);

ZelBool ZelMediaConnectionSetLocalReceiveMedia(ZelMediaConnection* handle, const ZelVector<ZelSharedPtr>* formats);
/* True when the formats differed and were set. */
ZelBool ZelMediaConnectionUpdateLocalReceiveMedia(ZelMediaConnection* handle, const ZelVector<ZelSharedPtr>* formats);
/* A copy of the local description, taken under the lock. */
ZelBool ZelMediaConnectionGetLocalConnection(ZelMediaConnection* handle, ZelConnection* out);
/* 2 AVPF, else 1 AVP. */
int32_t ZelMediaConnectionGetProfile(ZelMediaConnection* handle);
int32_t ZelMediaConnectionGetStoredProfile(ZelMediaConnection* handle);
/* 2 when the local description's mode is 2, else 1. */
uint32_t ZelMediaConnectionGetMode(ZelMediaConnection* handle);
/* 15 and above: not negotiated. */
uint8_t ZelMediaConnectionGetExtensionId(ZelMediaConnection* handle, uint32_t slot);
/* Send types 0, 1, 2 and RTCP; -1 for none. The RTCP one applies at once. */
ZelBool ZelMediaConnectionSetPrecedences(ZelMediaConnection* handle, const int32_t precedences[4]);

ZelBool ZelMediaConnectionGetStatistics(ZelMediaConnection* handle, ZelMediaConnectionStatistics* out);
void ZelMediaConnectionCountPacketReceived(ZelMediaConnection* handle);
/* Appends an RTP and an RTCP record. */
ZelBool ZelMediaConnectionGetNetworkStatistics(ZelMediaConnection* handle, ZelVector<ZelNetworkConnectionStats>* out);
/* The interface type of the first up interface holding the address, its name in name; 6 when none. */
uint32_t ZelMediaConnectionFindLocalInterface(const ZelSocketAddress* address, ZelString* name,
                                              ZelAllocator* allocator);

/* Offer and answer. */
ZelBool ZelConnectionAddOwnExtensionHeaders(ZelConnection* connection, ZelAllocator* allocator);
ZelBool ZelConnectionAddOwnFeedback(ZelConnection* connection, ZelAllocator* allocator);
ZelBool ZelMediaConnectionAnswerExtensionHeaders(ZelConnection* connection, const ZelConnection* remote);
ZelBool ZelMediaConnectionAnswerFeedback(ZelConnection* local, const ZelConnection* remote);
/* The value of the "app" parameter of "abafb" and "albr". */
const char* ZelMediaConnectionGetFeedbackApp(void);

/* Sending. fecPackets: the FEC packets protecting this packet (ZelUlpFecPacket handles), or NULL.
   Returns the bytes put on the wire with 28 bytes of IP and UDP headers, 0 when nothing was sent. */
uint32_t ZelMediaConnectionSendRtp(ZelMediaConnection* handle, const ZelRtpHeader* header,
                                   const ZelDataBuffer* extension, const ZelDataBuffer* payload,
                                   ZelTime wallTime, uint32_t sendType, ZelAba* aba,
                                   const ZelList<ZelSharedPtr>* fecPackets);
/* The negotiated TFRC and session-sequence elements with zero values, for sizing packets. */
ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection* handle, ZelRtpHeader* header,
                                                   const ZelDataBuffer* extension);
/* One energy element: (level & 0x7F) | (voice ? 0x80 : 0); false for an id of 15 or more. */
ZelBool ZelMediaConnectionAppendEnergyExtension(uint8_t level, ZelBool voice, ZelDataBuffer* extension, uint8_t id);

/* A packet that waits in the rate shaper. */
typedef struct ZelMediaConnectionQueuedPacket
{
    void* owner;
    ZelRtpHeader header;
    ZelDataBuffer extension;
    uint8_t extensionPresent;
    ZelDataBuffer payload;
    ZelSharedPtr source;
    uint8_t sourcePresent;
    ZelSharedPtr second;
    uint8_t secondPresent;
    ZelList<ZelSharedPtr> fecPackets; /* the record must stay put while it holds nodes */
    uint8_t fecPresent;
    uint32_t ssrc;
    ZelTime wallTime;
    uint32_t sendType;
    uint8_t flag1;
    uint8_t flag2;
    uint32_t word;
    ZelAllocator* allocator;
} ZelMediaConnectionQueuedPacket;

ZelMediaConnectionQueuedPacket* ZelMediaConnectionQueuedPacketConstruct(
    void* owner, const ZelRtpHeader* header, const ZelDataBuffer* extension, const ZelDataBuffer* payload,
    const ZelSharedPtr* source, const ZelSharedPtr* second, uint32_t ssrc, ZelTime wallTime,
    uint32_t sendType, ZelBool flag1, ZelBool flag2, const ZelList<ZelSharedPtr>* fecPackets, uint32_t word,
    ZelAllocator* allocator);
void ZelMediaConnectionQueuedPacketDestruct(ZelMediaConnectionQueuedPacket* packet);

/* The RTCP feedback of the session. */
ZelBool ZelMediaConnectionSendFir(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionIsFirPending(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionClearFir(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionSendNack(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq);
ZelBool ZelMediaConnectionIsNackPending(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq);
ZelBool ZelMediaConnectionClearNack(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq);
/* [first, last) */
ZelBool ZelMediaConnectionClearNacks(ZelMediaConnection* handle, uint32_t ssrc, uint16_t first, uint16_t last);
ZelBool ZelMediaConnectionClearNacksBefore(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq);
ZelBool ZelMediaConnectionSetNackWindow(ZelMediaConnection* handle, uint32_t ssrc, uint32_t count);
uint32_t ZelMediaConnectionGetNacksSent(ZelMediaConnection* handle, uint32_t ssrc);
uint32_t ZelMediaConnectionGetLossFraction(ZelMediaConnection* handle, uint32_t ssrc);
/* Pending FIR, NACKs and layer requests of a remote source. */
ZelBool ZelMediaConnectionClearFeedback(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionClearSourceState(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionSetSourceFeedback(ZelMediaConnection* handle, uint32_t ssrc, uint32_t value);
uint32_t ZelMediaConnectionGetSourceValue(ZelMediaConnection* handle, uint32_t ssrc);
uint32_t ZelMediaConnectionGetSourceRate(ZelMediaConnection* handle, uint32_t ssrc);
ZelBool ZelMediaConnectionSendSourceList(ZelMediaConnection* handle, uint32_t ssrc,
                                         const ZelVector<ZelRtcpShowParameter>* list);
ZelBool ZelMediaConnectionRemoveRemoteSource(ZelMediaConnection* handle, uint32_t ssrc);
/* The receiver member stays while it is the only local member. */
ZelBool ZelMediaConnectionRemoveLocalSource(ZelMediaConnection* handle, uint32_t ssrc, const char* reason);

#endif
