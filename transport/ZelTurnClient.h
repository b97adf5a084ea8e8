#ifndef TRANSPORT_ZELTURNCLIENT_H
#define TRANSPORT_ZELTURNCLIENT_H

#include "transport/ZelIpAddress.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnDestination.h"
#include "transport/ZelTurnStreamFramer.h"

/* Clients, destinations and allocations are handed out as shared references made with the client's
   allocator; each keeps a weak reference to itself that its timers and endpoint callbacks lock first. */

enum
{
    ZEL_TURN_CLIENT_Idle = 0,
    ZEL_TURN_CLIENT_Starting = 1,
    ZEL_TURN_CLIENT_Started = 2,
    ZEL_TURN_CLIENT_Stopped = 3
};

enum
{
    ZEL_TURN_ALLOCATION_Idle = 0,
    ZEL_TURN_ALLOCATION_WaitingForClient = 1,
    ZEL_TURN_ALLOCATION_WaitingForPair = 2,
    ZEL_TURN_ALLOCATION_Allocating = 3,
    ZEL_TURN_ALLOCATION_WaitingForCredentials = 4,
    ZEL_TURN_ALLOCATION_Allocated = 5,
    ZEL_TURN_ALLOCATION_Deallocating = 6,
    ZEL_TURN_ALLOCATION_Ended = 7
};

/* Reasons that are socket statuses rather than STUN error codes. */
enum
{
    ZEL_TURN_REASON_TIMED_OUT = 13,
    ZEL_TURN_REASON_SHUT_DOWN = 17,
    ZEL_TURN_REASON_FAILED = 28,
    /* The server's answers could not be read, authenticated or matched; beyond every STUN error code. */
    ZEL_TURN_REASON_MALFORMED_ANSWERS = 700
};

enum
{
    ZEL_TURN_PROTOCOL_TCP = 6,
    ZEL_TURN_PROTOCOL_UDP = 17
};

#define ZEL_TURN_METHOD_NONE 0xFFFFu

/* Tells the endpoint callbacks of a connection who owns it: tag 0 an allocation's control connection,
   tag 1 a TCP data connection. */
enum
{
    ZEL_TURN_CONNECTION_TAG_CONTROL = 0,
    ZEL_TURN_CONNECTION_TAG_DATA = 1
};

typedef struct ZelTurnConnectionContext
{
    uint8_t tag;
    void* owner;
} ZelTurnConnectionContext;

enum
{
    ZEL_TURN_PERMISSION_Pending = 0,
    ZEL_TURN_PERMISSION_Requested = 1,
    ZEL_TURN_PERMISSION_ChannelRequested = 2,
    ZEL_TURN_PERMISSION_Installed = 3,
    ZEL_TURN_PERMISSION_ChannelInstalled = 4
};

enum
{
    ZEL_TURN_CHANNEL_Pending = 0,
    ZEL_TURN_CHANNEL_Binding = 1,
    ZEL_TURN_CHANNEL_Bound = 2,
    ZEL_TURN_CHANNEL_Stopped = 3
};

enum
{
    ZEL_TURN_RELAY_CONNECTION_Pending = 0,
    ZEL_TURN_RELAY_CONNECTION_Connecting = 1,
    ZEL_TURN_RELAY_CONNECTION_Connected = 2,
    ZEL_TURN_RELAY_CONNECTION_Binding = 3,
    ZEL_TURN_RELAY_CONNECTION_Open = 4,
    ZEL_TURN_RELAY_CONNECTION_Closed = 5
};

#define ZEL_TURN_CHANNEL_FIRST 0x4000u
#define ZEL_TURN_CHANNEL_LIMIT 0x8000u
#define ZEL_TURN_CHANNEL_DATA_MAX 65535u

/* One peer IP address of an allocation; the port plays no part. */
typedef struct ZelTurnPermission
{
    ZelIpAddress peer;
    int32_t state;
    uint32_t explicitReferences; /* AddPermissions calls that still hold it */
    uint32_t channelReferences;  /* channels to the peer that are Binding or Bound */
} ZelTurnPermission;

/* Key of the channels-by-peer map: address and port. */
typedef struct ZelTurnPeerKey
{
    ZelSocketAddress address;
} ZelTurnPeerKey;

template <>
struct ZelElementTraits<ZelTurnPeerKey>
{
    static ZelTurnPeerKey* ConstructCopy(ZelTurnPeerKey* slot, const ZelTurnPeerKey* value)
    {
        *slot = *value;
        return slot;
    }
    static ZelTurnPeerKey* Assign(ZelTurnPeerKey* element, const ZelTurnPeerKey* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(ZelTurnPeerKey*) {}
    static ZelBool Equal(const ZelTurnPeerKey* a, const ZelTurnPeerKey* b)
    {
        return ZelSocketAddressEqual(&a->address, &b->address);
    }
};

/* One kind of request an object can have in flight. */
typedef struct ZelTurnRequestInfo
{
    uint16_t method; /* ZEL_TURN_METHOD_NONE when none is in flight or its answer was consumed */
    ZelDataBuffer transactionId;
    uint64_t generation; /* of the destination credentials the request carried; 0 when none */
    ZelBool expiring;    /* a Refresh with LIFETIME 0 */
} ZelTurnRequestInfo;

typedef struct ZelTurnListener ZelTurnListener;
typedef struct ZelTurnAllocationListener ZelTurnAllocationListener;

/* The owner's listener object starts with a pointer to its table. "allocation", "channel" and
   "connection" are shared references to the records. */
struct ZelTurnListener
{
    const ZelTurnAllocationListener* table;
};

typedef void (*ZelTurnAllocationCompleteFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                              ZelBool success, int32_t reason);
/* realm: "" when empty, NULL when none is known. */
typedef void (*ZelTurnCredentialsRequiredFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                               const ZelSharedPtr* destination, const char* realm);
typedef void (*ZelTurnAllocationClosedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                            int32_t reason);
typedef void (*ZelTurnPermissionCreatedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                             const ZelVector<ZelIpAddress>* peers, ZelBool success);
typedef void (*ZelTurnChannelCompleteFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                           const ZelSharedPtr* channel, ZelBool success, int32_t reason);
typedef void (*ZelTurnChannelClosedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                         const ZelSharedPtr* channel, int32_t reason);
typedef void (*ZelTurnDataReceivedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                        const uint8_t* data, uint32_t length, const ZelSharedPtr* channel,
                                        const ZelSocketAddress* peer, const ZelSocketPacketInfo* info);
typedef void* (*ZelTurnNewConnectionFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                          const ZelSharedPtr* connection);
typedef void (*ZelTurnConnectionCompleteFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                              const ZelSharedPtr* connection, ZelBool success, int32_t reason);
typedef void (*ZelTurnConnectionClosedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                            const ZelSharedPtr* connection, int32_t reason);
typedef void (*ZelTurnConnectionDataReceivedFunc)(ZelTurnListener* listener, const ZelSharedPtr* allocation,
                                                  const uint8_t* data, uint32_t length,
                                                  const ZelSharedPtr* connection);

/* A UDP allocation needs ChannelComplete, ChannelClosed and DataReceived; a TCP one the four
   connection slots. */
struct ZelTurnAllocationListener
{
    ZelTurnAllocationCompleteFunc AllocationComplete;
    ZelTurnCredentialsRequiredFunc CredentialsRequired;
    ZelTurnAllocationClosedFunc AllocationClosed;
    ZelTurnPermissionCreatedFunc PermissionCreated;
    ZelTurnChannelCompleteFunc ChannelComplete;
    ZelTurnChannelClosedFunc ChannelClosed;
    ZelTurnDataReceivedFunc DataReceived;
    ZelTurnNewConnectionFunc NewConnection;
    ZelTurnConnectionCompleteFunc ConnectionComplete;
    ZelTurnConnectionClosedFunc ConnectionClosed;
    ZelTurnConnectionDataReceivedFunc ConnectionDataReceived;
};

ZelTurnAllocationListener* ZelTurnAllocationListenerConstruct(
    ZelTurnAllocationListener* table, ZelTurnAllocationCompleteFunc allocationComplete,
    ZelTurnCredentialsRequiredFunc credentialsRequired, ZelTurnAllocationClosedFunc allocationClosed,
    ZelTurnPermissionCreatedFunc permissionCreated, ZelTurnChannelCompleteFunc channelComplete,
    ZelTurnChannelClosedFunc channelClosed, ZelTurnDataReceivedFunc dataReceived,
    ZelTurnNewConnectionFunc newConnection, ZelTurnConnectionCompleteFunc connectionComplete,
    ZelTurnConnectionClosedFunc connectionClosed, ZelTurnConnectionDataReceivedFunc connectionDataReceived);

/* The STUN endpoint on the socket towards the TURN server, and the home of the allocations on it. */
typedef struct ZelTurnClient
{
    ZelStunEndpoint endpoint; /* first: the client is an endpoint */
    ZelTransport* transport;
    ZelTimerManager* timerManager;
    void* userData;
    ZelAllocator* allocator;
    int32_t state;
    ZelWeakPtr selfRef;
    ZelList<ZelWeakPtr> allocations; /* in construction order */
    ZelMutex lock;                   /* state and the list; never held while an allocation is locked */
} ZelTurnClient;

typedef struct ZelTurnAllocation
{
    int32_t state;
    ZelSharedPtr destination; /* dropped when the allocation ends */
    uint8_t addressFamily;
    uint8_t transportProtocol;
    ZelSharedPtr client; /* dropped when the allocation ends */
    ZelWeakPtr selfRef;
    ZelListNode<ZelWeakPtr>* clientEntry;
    ZelListNode<ZelWeakPtr>* destinationEntry;
    ZelBool portPair;
    ZelBool evenPort; /* first member of a pair */
    ZelWeakPtr otherAllocation;
    uint8_t reservationToken[8];
    ZelTimer refreshTimer;
    ZelTime lifetime;
    ZelSocketAddress mappedAddress;
    ZelSocketAddress relayedAddress;
    ZelBool mappedPresent;
    ZelBool relayedPresent;
    ZelDataBuffer nonce;
    ZelBool noncePresent;
    ZelTurnRequestInfo allocateRequest;
    ZelTurnRequestInfo refreshRequest;
    ZelTurnRequestInfo deallocateRequest;
    ZelTurnRequestInfo createPermissionRequest;
    /* Permissions by peer IP address; the counters follow the states Pending, Requested, Installed. */
    ZelHashMap<ZelIpAddress, ZelTurnPermission> permissions;
    uint32_t pendingPermissions;
    uint32_t requestedPermissions;
    uint32_t installedPermissions;
    ZelTimer permissionTimer;
    ZelHashMap<uint32_t, ZelWeakPtr> channels;              /* by channel number */
    ZelHashMap<ZelTurnPeerKey, ZelWeakPtr> channelsByPeer; /* stale entries are dropped on lookup */
    /* The number each peer was bound to. A peer keeps it: a later channel to it rebinds the same
     * number, as the server holds the old binding for minutes and refuses another number. */
    ZelHashMap<ZelTurnPeerKey, uint32_t> numbersByPeer;
    uint32_t nextChannelNumber; /* never given to a second peer */
    ZelList<ZelWeakPtr> connections;
    ZelList<ZelSharedPtr> pendingConnections; /* offered by CONNECTION-ATTEMPT, until their bind is answered */
    ZelTurnStreamFramer streamFramer;
    ZelStunEndpointConnection* controlConnection;
    ZelTurnConnectionContext connectionContext; /* tag 0 */
    ZelTurnListener* listener;
    ZelMutex lock;
    ZelCallbackGuard guard; /* disabled by StopNow */
    ZelAllocator* allocator;
} ZelTurnAllocation;

/* A channel to one peer of a UDP allocation. Its state and request record belong to the allocation's lock. */
typedef struct ZelTurnChannel
{
    int32_t state;
    ZelSharedPtr allocation;
    uint16_t channelNumber; /* 0 once stopped */
    ZelSocketAddress peer;
    ZelTimer refreshTimer;
    ZelTurnRequestInfo bindRequest;
    ZelWeakPtr selfRef;
    void* userPointer;
    ZelAllocator* allocator;
} ZelTurnChannel;

/* A TCP relay connection of a TCP allocation: its own data connection to the server carries the peer's
   bytes once bound. Everything but the framer belongs to the allocation's lock. */
typedef struct ZelTurnConnection
{
    int32_t state;
    ZelSharedPtr allocation;
    uint32_t connectionId; /* all ones until known */
    ZelSocketAddress peer;
    ZelTurnStreamFramer streamFramer;
    ZelStunEndpointConnection* dataConnection;
    ZelTurnConnectionContext connectionContext; /* tag 1 */
    ZelTurnRequestInfo connectRequest;
    ZelTurnRequestInfo bindRequest;
    ZelWeakPtr selfRef;
    ZelListNode<ZelWeakPtr>* listEntry;
    ZelListNode<ZelSharedPtr>* pendingEntry; /* made from a CONNECTION-ATTEMPT, bind not yet answered */
    ZelBool accepted;                        /* made from a CONNECTION-ATTEMPT: reported through NewConnection */
    void* ownerHandle;
    ZelAllocator* allocator;
} ZelTurnConnection;

/* The text every TURN request carries as SOFTWARE; built when the TURN module starts. */
ZelBool ZelTurnClientSoftwareInitialize(void);
void ZelTurnClientSoftwareUninitialize(void);
const char* ZelTurnClientGetSoftware(void);
int ZelTurnGetLogCategory(void);

ZelSharedPtr* ZelTurnClientConstruct(ZelSharedPtr* client, ZelTransport* transport, ZelTransportSocket* socket,
                                     ZelTimerManager* timerManager, void* userData, ZelAllocator* allocator);
/* reason is set to 28 first. */
ZelBool ZelTurnClientStart(const ZelSharedPtr* client, int32_t* reason);
ZelBool ZelTurnClientStop(const ZelSharedPtr* client);

ZelSharedPtr* ZelTurnAllocationConstruct(ZelSharedPtr* allocation, const ZelSharedPtr* client, uint8_t addressFamily,
                                         uint8_t transportProtocol, ZelBool portPair,
                                         const ZelSharedPtr* otherAllocation, const ZelSharedPtr* destination,
                                         ZelTurnListener* listener);
/* reason is set to 28 first. */
ZelBool ZelTurnAllocationStart(const ZelSharedPtr* allocation, int32_t* reason);
/* Deallocates (a Refresh with LIFETIME 0) and ends. */
void ZelTurnAllocationStop(const ZelSharedPtr* allocation);
/* Ends at once without telling the server; waits for callbacks running on other threads. */
void ZelTurnAllocationStopNow(const ZelSharedPtr* allocation);

/* Adds one explicit reference per address and sends CreatePermission when it can. */
ZelBool ZelTurnAllocationAddPermissions(const ZelSharedPtr* allocation, const ZelVector<ZelIpAddress>* peers);

/* The allocation's channel for the peer: an existing one (its user pointer is kept), or a new one that is
   bound at once when the allocation is Allocated. */
/* The peer's channel when it has a live one; NULL otherwise. Nothing is bound. */
ZelSharedPtr* ZelTurnChannelFind(ZelSharedPtr* channel, const ZelSharedPtr* allocation, const ZelSocketAddress* peer);
ZelSharedPtr* ZelTurnChannelConstruct(ZelSharedPtr* channel, const ZelSharedPtr* allocation,
                                      const ZelSocketAddress* peer, void* userPointer);
/* One ChannelData message whose data is the buffers in order. */
ZelBool ZelTurnChannelSendMsg(const ZelSharedPtr* channel, const ZelTransportBuffer* buffers, uint32_t count);
/* Without a report; always true. */
ZelBool ZelTurnChannelStop(const ZelSharedPtr* channel);
int32_t ZelTurnChannelGetState(const ZelSharedPtr* channel);
uint16_t ZelTurnChannelGetNumber(const ZelSharedPtr* channel);

/* An outgoing relay connection; its Connect goes at once when the allocation is Allocated. */
ZelSharedPtr* ZelTurnConnectionConstruct(ZelSharedPtr* connection, const ZelSharedPtr* allocation,
                                         const ZelSocketAddress* peer, void* ownerHandle);
/* Raw bytes on the data connection; only an Open connection sends. */
ZelBool ZelTurnConnectionSendMsg(const ZelSharedPtr* connection, const ZelTransportBuffer* buffers, uint32_t count);
/* Closes without a report; always true. */
ZelBool ZelTurnConnectionStop(const ZelSharedPtr* connection);
int32_t ZelTurnConnectionGetState(const ZelSharedPtr* connection);
/* The transport connection beneath an Open connection's data connection, or NULL. */
ZelTransportConnection* ZelTurnConnectionGetTransportConnection(const ZelSharedPtr* connection);

/* Reads under the allocation's lock. */
int32_t ZelTurnAllocationGetState(const ZelSharedPtr* allocation);
ZelBool ZelTurnAllocationGetRelayedAddress(const ZelSharedPtr* allocation, ZelSocketAddress* address);
ZelBool ZelTurnAllocationGetMappedAddress(const ZelSharedPtr* allocation, ZelSocketAddress* address);
/* Both addresses from one hold of the lock, so that they belong to the same allocation; false
   without a relayed address. Any output may be NULL. */
ZelBool ZelTurnAllocationGetAddresses(const ZelSharedPtr* allocation, ZelSocketAddress* relayed,
                                      ZelSocketAddress* mapped, ZelBool* hasMapped);
/* op on the transport connection of the allocation's control connection, under the allocation's lock so
   that the connection stays; false without one. */
ZelBool ZelTurnAllocationWithControlConnection(const ZelSharedPtr* allocation,
                                               ZelBool (*op)(ZelTransportConnection* connection, void* arg), void* arg);

/* Adds USERNAME, REALM, NONCE and MESSAGE-INTEGRITY when the allocation's destination credentials
   apply, and always SOFTWARE; records the credentials' generation in the request record. Allocation
   lock held. */
ZelBool AddCredentialsAndSoftware(ZelTurnAllocation* allocation, ZelStunMessage* message, ZelTurnRequestInfo* reqInfo,
                                  ZelDataBuffer* key, ZelBool* useIntegrity);
/* What a 401 or 438 means for the request: retry, credentials needed (realmText for CredentialsRequired,
   *realmKnown false when no realm is set) or failure. Allocation lock held. */
void HandleGenericResponseErrors(ZelTurnAllocation* allocation, const ZelTurnRequestInfo* reqInfo,
                                 uint16_t errorCode, const ZelDataBuffer* realm, const ZelDataBuffer* nonce,
                                 ZelBool* retry, ZelBool* credentialsNeeded, ZelString* realmText,
                                 ZelBool* realmKnown);
/* A WaitingForCredentials allocation sends its Allocate again; on failure it ends and reports
   AllocationComplete (false, 28). */
void RestartAllocationWithCredentials(const ZelSharedPtr* allocation);

#endif
