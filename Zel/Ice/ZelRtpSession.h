#ifndef ZEL_ICE_ZELRTPSESSION_H
#define ZEL_ICE_ZELRTPSESSION_H

#include "Zel/Ice/ZelSrtp.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Rtp/ZelRtcpSession.h"
#include "Zel/Rtp/ZelRtpDelayWindow.h"
#include "transport/ZelRtpStreamFramer.h"

/* The RTP and RTCP traffic of one media connection, over an ICE media stream (component 1 RTP,
   component 2 RTCP) or on its own transport sockets: a pair, or one socket with RTCP multiplexed on
   it (RFC 5761), framed on byte streams (RFC 4571); protected with SRTP when the local description
   carries crypto parameters. One recursive lock guards the session and its RTCP session; the
   owner's callbacks run without it, except onTransportError. */

typedef struct ZelRtpSession ZelRtpSession;
typedef struct ZelIceMediaStream ZelIceMediaStream;

/* Bit of the description's ICE flags: the remote agent is a lite implementation. */
#define ZEL_CONNECTION_ICE_FLAG_LITE 0x01u

typedef void (*ZelRtpSessionDataReceivedCallback)(ZelRtpSession* session, const ZelSocketPacketInfo* info);
/* The header and payload are the delivery's own and valid during the call. */
typedef void (*ZelRtpSessionRtpReceivedCallback)(ZelRtpSession* session, const ZelRtpHeader* header,
                                                 const ZelDataBuffer* payload, ZelBool accounted,
                                                 const ZelTransportAddress* source,
                                                 const ZelSocketPacketInfo* info);
typedef void (*ZelRtpSessionRtcpReceivedCallback)(ZelRtpSession* session, const ZelRtcpSubpacket* subpacket);
/* component 0 RTP, 1 RTCP */
typedef void (*ZelRtpSessionTransportErrorCallback)(ZelRtpSession* session, ZelStatusCode status,
                                                    uint32_t component, uint32_t reserved);
/* iceInstance: the instance handle (a const ZelSharedPtr*) under ICE, else NULL. */
typedef void (*ZelRtpSessionStartupProgressCallback)(ZelRtpSession* session, void* iceInstance,
                                                     ZelBool complete, ZelBool success);
typedef void (*ZelRtpSessionSetDestinationCompleteCallback)(ZelRtpSession* session, void* reserved,
                                                            ZelBool success);
typedef void (*ZelRtpSessionCompoundReceivedCallback)(ZelRtpSession* session, const ZelRtcpPacket* packet,
                                                      const ZelTransportAddress* source,
                                                      const ZelSocketPacketInfo* info);
typedef void (*ZelRtpSessionFeedbackAbandonedCallback)(ZelRtpSession* session, uint32_t ssrc);

typedef struct ZelRtpSessionCallbacks
{
    uint32_t rtcpMode;
    ZelRtpSessionDataReceivedCallback onDataReceived;
    ZelRtpSessionRtpReceivedCallback onRtpReceived;
    ZelRtpSessionRtcpReceivedCallback onRtcpReceived;
    ZelRtpSessionTransportErrorCallback onTransportError;
    ZelRtpSessionStartupProgressCallback onStartupProgress;
    ZelRtpSessionSetDestinationCompleteCallback onSetDestinationComplete;
    ZelTimerManager* timerManager;
    ZelTime rtcpRegularInterval;
    ZelBool rtcpReducedSize;
    ZelSrtpFactory* srtpFactory;
    ZelAllocator* allocator;
} ZelRtpSessionCallbacks;

/* What one connection receives into: the user data the transport hands back with its bytes. */
typedef struct ZelRtpSessionStream
{
    ZelDataBuffer data;
    ZelRtpStreamFramer framer; /* constructed when framing is needed */
    ZelBool framed;
    ZelBool discarding; /* the message under way outgrew the buffer */
    ZelBool accepted;   /* the peer opened the connection; else the session did */
    ZelAllocator* allocator;
} ZelRtpSessionStream;

/* A stream message longer than this is dropped. */
#define ZEL_RTP_SESSION_MAX_STREAM_MESSAGE 65536u

typedef struct ZelRtpSessionReceiver
{
    ZelTransportReceiver receiver; /* first: the transport hands back its address */
    ZelRtpSession* session;
} ZelRtpSessionReceiver;

typedef struct ZelRtpSessionSockets
{
    ZelTransport* transport;
    ZelTransportSocket* rtpSocket;
    ZelTransportSocket* rtcpSocket; /* NULL with mux */
    int32_t rtpStartState;          /* 0 failed or stopped, 1 started, 2 pending */
    int32_t rtcpStartState;
    ZelTransportConnection* rtpConnection;
    ZelTransportConnection* rtcpConnection;
    ZelRtpSessionStream* rtpStream;
    ZelRtpSessionStream* rtcpStream;
    ZelRtpSessionReceiver receiver;
    ZelBool framingNeeded;
    ZelBool connected;
    ZelBool datagram; /* datagrams are taken only from the destinations' addresses */
    ZelBool destinationsSet; /* and so are accepted connections, from any port */
    ZelSocketAddress rtpDestination;
    ZelSocketAddress rtcpDestination;
} ZelRtpSessionSockets;

struct ZelRtpSession
{
    ZelRtcpSession rtcp; /* first: its owner is this session and its lock is `lock` */
    ZelMutex lock;
    ZelCallbackGuard sendGuard; /* ICE sends: the end waits for one a stop did not, before the stream goes */
    ZelBool started;
    ZelBool useIce;
    ZelBool iceChecksSucceeded;
    uint8_t checksReportPending; /* 1 failed, 2 succeeded: ICE finished inside a call holding the lock */
    ZelIceMediaStream* ice;    /* owned; NULL on sockets */
    ZelTransport* iceTransport; /* of the local RTP addresses: names the sources of ICE packets */
    ZelBool muxOffered;
    ZelBool muxInUse;
    ZelRtpSessionSockets sockets;
    ZelRtpSessionDataReceivedCallback onDataReceived;
    ZelRtpSessionRtpReceivedCallback onRtpReceived;
    ZelRtpSessionRtcpReceivedCallback onRtcpReceived;
    ZelRtpSessionCompoundReceivedCallback compoundReceived;
    ZelRtpSessionTransportErrorCallback onTransportError;
    ZelRtpSessionFeedbackAbandonedCallback feedbackAbandoned;
    ZelRtpSessionStartupProgressCallback onStartupProgress;
    ZelRtpSessionSetDestinationCompleteCallback onSetDestinationComplete;
    ZelRtpDelayWindow sendDelay;
    ZelSrtpFactory* srtpFactory;
    ZelSrtpSession* srtp;
    ZelConnection local;
    ZelHashMap<uint32_t, uint32_t> receiveRates; /* payload type to clock rate */
    ZelHashMap<uint32_t, uint32_t> sendRates;
    ZelRateTracker* receiveRateTracker;
    ZelAllocator* allocator;
    void* owner;
};

/* iceSession: a ZelSharedPtr of the ZelIceMultimediaSession to run over, or NULL for own sockets;
   under ICE the local RTP addresses are the stream's interfaces and the RTCP ones are not used. */
ZelRtpSession* ZelRtpSessionConstructFull(
    ZelRtpSession* session, uint32_t profile, uint32_t rtcpMode,
    ZelRtpSessionDataReceivedCallback onDataReceived, ZelRtpSessionRtpReceivedCallback onRtpReceived,
    ZelRtpSessionRtcpReceivedCallback onRtcpReceived, ZelRtpSessionTransportErrorCallback onTransportError,
    ZelRtpSessionStartupProgressCallback onStartupProgress,
    ZelRtpSessionSetDestinationCompleteCallback onSetDestinationComplete, ZelTimerManager* timerManager,
    ZelTime rtcpRegularInterval, ZelBool rtcpReducedSize, ZelSrtpFactory* srtpFactory, uint64_t rtcpBandwidth,
    const ZelVector<ZelTransportAddress>* localRtpAddresses,
    const ZelVector<ZelTransportAddress>* localRtcpAddresses, const ZelSharedPtr* iceSession,
    const ZelConnection* local, const ZelConnection* remote, ZelRateTracker* receiveRateTracker, void* owner,
    ZelAllocator* allocator);
/* The same from a filled record. */
ZelRtpSession* ZelRtpSessionConstructWithCallbacks(ZelRtpSession* session, uint32_t profile,
                                                   const ZelRtpSessionCallbacks* callbacks,
                                                   uint64_t rtcpBandwidth,
                                                   const ZelVector<ZelTransportAddress>* localRtpAddresses,
                                                   const ZelVector<ZelTransportAddress>* localRtcpAddresses,
                                                   const ZelSharedPtr* iceSession, const ZelConnection* local,
                                                   const ZelConnection* remote,
                                                   ZelRateTracker* receiveRateTracker, void* owner);
void ZelRtpSessionDestruct(ZelRtpSession* session);

ZelBool ZelRtpSessionSetLocalConnection(ZelRtpSession* session, const ZelConnection* local);
/* An instance handle (ZelSharedPtr) given under ICE: an empty one stands for the stream's current
   instance; the calls that start something fill it with the instance they used.
   complete: both sockets started at once (none pending); under ICE, gathering ended at once. Under
   ICE every start prepares a fresh instance, which the handle receives. */
ZelBool ZelRtpSessionStart(ZelRtpSession* session, const ZelConnection* local, const ZelConnection* remote,
                           ZelSharedPtr* iceInstance, ZelBool* complete);
void ZelRtpSessionStop(ZelRtpSession* session, const char* reason);
/* Under ICE, iceArgument non-NULL tells that the local side made the offer (it then controls);
   started: gathering ended at once; connected: checks have already succeeded. */
ZelBool ZelRtpSessionSetDestinations(ZelRtpSession* session,
                                     const ZelVector<ZelTransportAddress>* rtpCandidates,
                                     const ZelVector<ZelTransportAddress>* rtcpCandidates,
                                     const ZelConnection* remote, void* iceArgument, ZelSharedPtr* iceInstance,
                                     ZelBool* started, ZelBool* connected);
ZelBool ZelRtpSessionSetLocalTransportAddresses(ZelRtpSession* session,
                                                const ZelVector<ZelTransportAddress>* rtpAddresses,
                                                const ZelVector<ZelTransportAddress>* rtcpAddresses,
                                                ZelSharedPtr* iceInstance, ZelBool* complete);
/* wallTime: ns since 1970, INT64_MAX for none. */
ZelBool ZelRtpSessionSendRtp(ZelRtpSession* session, const ZelRtpHeader* header, const uint8_t* payload,
                             uint32_t payloadLength, ZelTime wallTime);

ZelBool ZelRtpSessionSetRtpSendBufferSize(ZelRtpSession* session, int32_t size);
ZelBool ZelRtpSessionSetRtpReceiveBufferSize(ZelRtpSession* session, int32_t size);
ZelBool ZelRtpSessionSetRtcpSendBufferSize(ZelRtpSession* session, int32_t size);
ZelBool ZelRtpSessionSetRtcpReceiveBufferSize(ZelRtpSession* session, int32_t size);
/* -1 changes nothing. */
ZelBool ZelRtpSessionSetRtpDscp(ZelRtpSession* session, int32_t dscp);
ZelBool ZelRtpSessionSetRtcpDscp(ZelRtpSession* session, int32_t dscp);
ZelBool ZelRtpSessionGetRtpSendBufferSize(ZelRtpSession* session, int32_t* size);
ZelBool ZelRtpSessionGetRtpReceiveBufferSize(ZelRtpSession* session, int32_t* size);
ZelBool ZelRtpSessionGetRtpDscp(ZelRtpSession* session, int32_t* dscp);
ZelBool ZelRtpSessionGetRtcpSendBufferSize(ZelRtpSession* session, int32_t* size);
ZelBool ZelRtpSessionGetRtcpReceiveBufferSize(ZelRtpSession* session, int32_t* size);
ZelBool ZelRtpSessionGetRtcpDscp(ZelRtpSession* session, int32_t* dscp);

ZelBool ZelRtpSessionGetLocalMember(ZelRtpSession* session, uint32_t ssrc, ZelRtcpLocalMember* member);
void ZelRtpSessionSetCompoundReceivedCallback(ZelRtpSession* session,
                                              ZelRtpSessionCompoundReceivedCallback callback);
void ZelRtpSessionSetFeedbackAbandonedCallback(ZelRtpSession* session,
                                               ZelRtpSessionFeedbackAbandonedCallback callback);
ZelBool ZelRtpSessionSetSrtpFactory(ZelRtpSession* session, ZelSrtpFactory* factory);

/* Under the lock: the sends add to the window from other threads. */
ZelTime ZelRtpSessionGetAverageSendDelay(ZelRtpSession* session);
ZelTime ZelRtpSessionGetMaxSendDelay(ZelRtpSession* session);
void ZelRtpSessionResetSendDelay(ZelRtpSession* session);
ZelBool ZelRtpSessionHasSendDelayStatistics(ZelRtpSession* session);

/* The RFC 5761 test: a second byte of an RTCP packet type (192 to 223). */
ZelBool ZelRtpSessionIsMuxedRtcp(const uint8_t* data, uint32_t length);
/* Empties the map, then adds every valid {payload type, clock rate} of the description. */
ZelBool BuildSampleRateMap(ZelHashMap<uint32_t, uint32_t>* map, const ZelConnection* connection);
/* 0 when the payload type is not in the map. */
uint32_t ZelRtpSessionLookupSampleRate(const ZelHashMap<uint32_t, uint32_t>* map, uint32_t payloadType);
const ZelTransportAddress* ZelRtpSessionSelectAddress(const ZelVector<ZelTransportAddress>* addresses);
/* state: 1 started, 2 pending, 0 failed. */
ZelBool ZelTransportSocketStartAny(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* state,
                                   ZelStatusCode* status);

/* Receive side: the transport receiver operations the sockets call. */
ZelBool OpenReceiveSockets(ZelRtpSession* session, const ZelVector<ZelTransportAddress>* rtpAddresses,
                           const ZelVector<ZelTransportAddress>* rtcpAddresses, ZelBool mux);
void* ZelRtpSessionOnNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                   ZelTransportConnection* connection, ZelTransport* transport);
void ZelRtpSessionOnStartComplete(ZelTransportReceiver* receiver, ZelTransportSocket* socket, uint8_t success,
                                  ZelStatusCode status);
void ZelRtpSessionOnSocketClosed(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                 ZelStatusCode status);
void ZelRtpSessionOnConnectComplete(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                                    void* userData, uint8_t success, ZelStatusCode status);
void ZelRtpSessionOnConnectionClosed(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                                     void* userData, ZelStatusCode status);
void ZelRtpSessionProcessData(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                              void* userData, const uint8_t* data, size_t length, uint8_t messageComplete,
                              const ZelSocketPacketInfo* info);
void ZelRtpSessionProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                const uint8_t* data, size_t length, ZelTransport* transport,
                                const ZelTransportAddress* source, const ZelSocketPacketInfo* info);
/* The framer's packet callback: gathers a packet's pieces and dispatches it once complete. */
void ZelRtpSessionOnFramedPacket(void* framer, const uint8_t* packet, uint32_t length, ZelBool complete,
                                 const ZelSocketPacketInfo* info, void* context);

/* ICE media stream callbacks (the stream's user data is the session). */
ZelBool ZelRtpSessionOnIcePacketReceived(ZelIceMediaStream* stream, uint32_t component, const void* data,
                                         uint32_t length, const ZelSocketAddress* source, const void* info);
void ZelRtpSessionOnIceComponentClosed(ZelIceMediaStream* stream, uint32_t component);
void ZelRtpSessionOnIceConnectivityCheckingComplete(ZelIceMediaStream* stream, ZelBool success,
                                                    const ZelSharedPtr* instance, void* session);
void ZelRtpSessionOnIceAddressGatheringProgress(ZelIceMediaStream* stream, ZelBool complete, ZelBool success,
                                                const ZelSharedPtr* instance, void* session);

#endif
