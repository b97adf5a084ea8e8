#ifndef TRANSPORT_ZELSTUNENDPOINT_H
#define TRANSPORT_ZELSTUNENDPOINT_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelStunMessage.h"
#include "transport/ZelStunStreamFramer.h"
#include "transport/ZelTransportAddress.h"

typedef struct ZelStunEndpoint ZelStunEndpoint;
typedef struct ZelStunEndpointConnection ZelStunEndpointConnection;
typedef struct ZelStunTransaction ZelStunTransaction;

/* How a transaction ended without a response (requestFinished). */
enum
{
    ZEL_STUN_REQUEST_TIMED_OUT = 0,
    ZEL_STUN_REQUEST_SEND_FAILED = 1,
    ZEL_STUN_REQUEST_STOPPED = 2,
    /* ZEL_STUN_MAX_MALFORMED_ANSWERS answers came that could not be read or did not authenticate */
    ZEL_STUN_REQUEST_MALFORMED_ANSWERS = 3
};

/* Answers to one request, carrying its transaction ID, that cannot be read or fail its integrity check
   before it ends: one may be damage on the way, several are a server that answers that way, and
   waiting out the retransmissions would only hide it. An answer with another ID ends nothing: anyone
   who can forge the server's address could send those. */
#define ZEL_STUN_MAX_MALFORMED_ANSWERS 3

/* SendRequest's status. */
enum
{
    ZEL_STUN_SEND_STATUS_OK = 0,
    ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED = 1,
    ZEL_STUN_SEND_STATUS_REFUSED = 4
};

enum
{
    ZEL_STUN_FRAMING_NONE = 0,     /* stream without a framer yet */
    ZEL_STUN_FRAMING_DATAGRAM = 1,
    ZEL_STUN_FRAMING_MESSAGE = 2,  /* the transport keeps message boundaries */
    ZEL_STUN_FRAMING_OWNER = 3,    /* stream framed by the owner's framer */
    ZEL_STUN_FRAMING_OWN = 4,      /* stream framed by the endpoint's STUN framer */
    ZEL_STUN_FRAMING_FAILED = 5    /* broken framing or closed: received data is dropped */
};

/* The message is destroyed after the call. requestUserData is 0 for requests and indications. */
typedef void (*ZelStunEndpointMessageReceivedFunc)(ZelStunEndpoint* endpoint, ZelStunMessage* message,
                                                   const ZelDataBuffer* packet, ZelStunEndpointConnection* connection,
                                                   void* connectionUser, void* requestUserData,
                                                   const ZelSocketPacketInfo* info);
typedef void (*ZelStunEndpointNonStunReceivedFunc)(ZelStunEndpoint* endpoint, const uint8_t* data, uint32_t length,
                                                   ZelStunEndpointConnection* connection, void* connectionUser,
                                                   const ZelSocketPacketInfo* info);
typedef void (*ZelStunEndpointRequestFinishedFunc)(ZelStunEndpoint* endpoint, int32_t status, void* requestUserData);
typedef void (*ZelStunEndpointStartCompleteFunc)(ZelStunEndpoint* endpoint, ZelBool success, ZelStatusCode status);
typedef void (*ZelStunEndpointSocketClosedFunc)(ZelStunEndpoint* endpoint, ZelStatusCode status);
/* The connection's user pointer; NULL refuses it. */
typedef void* (*ZelStunEndpointNewConnectionFunc)(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection);
typedef void (*ZelStunEndpointConnectCompleteFunc)(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                                   void* connectionUser, ZelBool success, ZelStatusCode status);
typedef void (*ZelStunEndpointConnectionClosedFunc)(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                                    void* connectionUser, ZelStatusCode status);

/* The magic cookie and the transaction id as sent: the key of the pending requests. */
typedef struct ZelStunTransactionKey
{
    uint8_t bytes[ZEL_STUN_TRANSACTION_ID_SIZE];
} ZelStunTransactionKey;

ZelBool ZelStunTransactionKeyEqual(const ZelStunTransactionKey* a, const ZelStunTransactionKey* b);
uint32_t ZelStunTransactionKeyHash(const ZelStunTransactionKey* key);

template <>
struct ZelElementTraits<ZelStunTransactionKey>
{
    static ZelStunTransactionKey* ConstructCopy(ZelStunTransactionKey* slot, const ZelStunTransactionKey* value)
    {
        *slot = *value;
        return slot;
    }
    static ZelStunTransactionKey* Assign(ZelStunTransactionKey* element, const ZelStunTransactionKey* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(ZelStunTransactionKey*) {}
    static ZelBool Equal(const ZelStunTransactionKey* a, const ZelStunTransactionKey* b)
    {
        return ZelStunTransactionKeyEqual(a, b);
    }
};

/* The receiver record given to the socket; it finds its endpoint again. */
typedef struct ZelStunEndpointReceiver
{
    ZelTransportReceiver base;
    ZelStunEndpoint* endpoint;
} ZelStunEndpointReceiver;

/* The STUN agent on one transport socket: it is the socket's receiver, keeps each request as a
   transaction until a response, the last retransmission or a stop ends it, and hands everything else
   to its owner. Owner callbacks, timer stops and transport sends are made without the lock. */
struct ZelStunEndpoint
{
    ZelMutex lock;
    ZelCondition turnTaken; /* a connection's turn was given back */
    ZelTransport* transport;
    ZelTransportSocket* socket;
    ZelStunEndpointReceiver receiver;
    ZelTransportReceiverPlugIn receiverTable;
    ZelBool requireMagicCookie;
    ZelBool closing;
    ZelBool socketStopped;
    ZelBool ownerStartComplete; /* the owner gave startComplete: starts may complete later */
    ZelCallbackGuard guard;
    ZelString responseKey; /* integrity of the error responses the endpoint makes; empty: none */
    ZelStunEndpointMessageReceivedFunc messageReceived;
    ZelStunEndpointNonStunReceivedFunc nonStunReceived;
    ZelStunEndpointRequestFinishedFunc requestFinished;
    ZelStunEndpointStartCompleteFunc startComplete;
    ZelStunEndpointSocketClosedFunc socketClosed;
    ZelStunEndpointNewConnectionFunc newConnection;
    ZelStunEndpointConnectCompleteFunc connectComplete;
    ZelStunEndpointConnectionClosedFunc connectionClosed;
    ZelHashMap<ZelStunTransactionKey, ZelStunTransaction*> transactions;
    ZelTimerManager* timerManager;
    void* userData;
    ZelAllocator* allocator;
};

struct ZelStunTransaction
{
    ZelTimer timer;
    ZelTime deadline; /* of the next expiry */
    ZelDataBuffer transactionId;
    ZelDataBuffer request; /* sent again unchanged */
    ZelString key;         /* checks the response's MESSAGE-INTEGRITY; empty: no check */
    ZelBool acceptErrorResponseWithoutIntegrity;
    ZelStunEndpointConnection* connection; /* NULL once that connection is closed */
    uint32_t transmissionCount;
    uint32_t malformedAnswers;
    ZelStunEndpoint* endpoint;
    void* requestUserData;
    ZelBool stopping; /* nothing more is sent or reported */
};

struct ZelStunEndpointConnection
{
    ZelTransportConnection* transportConnection; /* NULL once closed */
    ZelStunEndpoint* endpoint;
    void* user;
    ZelDataBuffer reassembly; /* pieces of the packet being received */
    int32_t framingState;
    ZelCallbackGuard guard;
    ZelStunStreamFramer ownFramer;
    ZelStreamFramer* framer; /* ownFramer's header or the owner's framer */
    ZelBool closed;          /* closed during one of its callbacks: freed when that ends */
    ZelBool passthrough;     /* every packet goes to nonStunReceived unparsed */
    ZelBool temporary;       /* wraps one received datagram */
    ZelBool remoteKnown;
    ZelSocketAddress remote; /* where requests on it go; a response must come from there */
    /* The thread whose transport send, framer change or close is under way without the endpoint's
       lock, and how deeply it nested; the others wait on the endpoint's turnTaken. Endpoint lock. */
    ZelThreadId turnHolder;
    uint32_t turnDepth;
    /* A request that answers received here ended: told its owner once the receive path is done with
       the endpoint, which the owner may let go then. Endpoint lock. */
    struct
    {
        ZelBool pending;
        void* requestUserData;
    } ended;
};

ZelBool ZelStunModuleInitialize(void);
void ZelStunModuleUninitialize(void);
int ZelStunGetLogCategory(void);

/* messageReceived and requestFinished are required; the key is taken when both pointer and length are
   non-zero. */
ZelStunEndpoint* ZelStunEndpointConstruct(
    ZelStunEndpoint* endpoint, ZelTransport* transport, ZelTransportSocket* socket, ZelBool requireMagicCookie,
    const void* responseKey, uint32_t responseKeyLength, ZelStunEndpointMessageReceivedFunc messageReceived,
    ZelStunEndpointNonStunReceivedFunc nonStunReceived, ZelStunEndpointRequestFinishedFunc requestFinished,
    ZelStunEndpointStartCompleteFunc startComplete, ZelStunEndpointSocketClosedFunc socketClosed,
    ZelStunEndpointNewConnectionFunc newConnection, ZelStunEndpointConnectCompleteFunc connectComplete,
    ZelStunEndpointConnectionClosedFunc connectionClosed, ZelTimerManager* timerManager, void* userData,
    ZelAllocator* allocator);
/* With a startComplete callback and an out pointer the start may complete later (*completed false). */
ZelBool ZelStunEndpointStart(ZelStunEndpoint* endpoint, ZelBool* completed, ZelStatusCode* status);
/* Stops every request, waits for callbacks on other threads and, the first time, stops the socket. */
void ZelStunEndpointStop(ZelStunEndpoint* endpoint);
void ZelStunEndpointDestruct(ZelStunEndpoint* endpoint);

ZelStunEndpointConnection* ZelStunEndpointOpenConnection(ZelStunEndpoint* endpoint, const ZelTransportAddress* remote,
                                                         ZelStreamFramer* framer, void* user, int32_t* state,
                                                         ZelStatusCode* status);
/* May be called from the connection's own callbacks; the record is then freed when they end. */
void ZelStunEndpointCloseConnection(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection);
ZelBool ZelStunEndpointConnectionSetFramer(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                           ZelStreamFramer* framer);
void ZelStunEndpointConnectionSetPassthrough(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                             ZelBool passthrough);

ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint* endpoint, const ZelStunMessage* request,
                                   ZelStunEndpointConnection* connection, const void* key, uint32_t keyLength,
                                   ZelBool acceptErrorResponseWithoutIntegrity, void* requestUserData,
                                   int32_t* status);
/* One extra transmission now; the schedule is not moved. */
ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint* endpoint, const ZelDataBuffer* transactionId);
ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint* endpoint, const ZelDataBuffer* transactionId);
ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint* endpoint);
ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint* endpoint, const ZelStunMessage* message,
                                    ZelStunEndpointConnection* connection);
ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint* endpoint, const ZelStunMessage* message,
                                      ZelStunEndpointConnection* connection);
/* Non-STUN data; refused on a stream the endpoint frames itself or has not framed yet. */
ZelBool ZelStunEndpointSend(ZelStunEndpoint* endpoint, const void* bytes, uint32_t length,
                            ZelStunEndpointConnection* connection);
ZelBool ZelStunEndpointSendMsg(ZelStunEndpoint* endpoint, const ZelTransportBuffer* buffers, uint32_t count,
                               ZelStunEndpointConnection* connection);

#endif
