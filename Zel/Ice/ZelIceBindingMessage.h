#ifndef ZEL_ICE_ZELICEBINDINGMESSAGE_H
#define ZEL_ICE_ZELICEBINDINGMESSAGE_H

#include "Zel/Ice/ZelIceModule.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "transport/ZelStunMessage.h"

/* What the log lines about a received message name: the stream, its instance, the local candidate
   and the texts of the source and the transaction id. */
typedef struct ZelIceMediaStream ZelIceMediaStream;

typedef struct ZelIceMessageLogContext
{
    const void* stream;
    size_t instance;
    const void* candidate;
    const char* source;
    const char* transactionId;
    const char* function; /* whose step the request's checks are; NULL: the parser's own name */
} ZelIceMessageLogContext;

/* Where a builder's failure lines are logged from: the sending function that asked for the message,
   so that they name it; NULL logs them in the builder's file under the stream operation it builds for. */
typedef struct ZelIceLogSite
{
    const char* file;
    int32_t line;
    const char* function;
} ZelIceLogSite;

#define ZEL_ICE_LOG_SITE_HERE                                                                                \
    {                                                                                                        \
        __FILE__, __LINE__, __func__                                                                         \
    }

/* A Binding request with, in this order and only when asked: USERNAME, PRIORITY, USE-CANDIDATE,
   ICE-CONTROLLING or ICE-CONTROLLED, and MESSAGE-INTEGRITY keyed with a non-empty password. */
ZelStunMessage* ZelIceBuildBindingRequestAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                            const ZelString* userName, const ZelString* password,
                                            uint32_t priority, ZelBool withPriority, ZelBool useCandidate,
                                            ZelBool withRole, ZelBool controlling, uint64_t tieBreaker,
                                            ZelAllocator* allocator);
static inline ZelStunMessage* ZelIceBuildBindingRequest(ZelStunMessage* message, const ZelString* userName,
                                                        const ZelString* password, uint32_t priority,
                                                        ZelBool withPriority, ZelBool useCandidate,
                                                        ZelBool withRole, ZelBool controlling,
                                                        uint64_t tieBreaker, ZelAllocator* allocator)
{
    return ZelIceBuildBindingRequestAt(NULL, message, userName, password, priority, withPriority,
                                       useCandidate, withRole, controlling, tieBreaker, allocator);
}

/* The error response to a request: ERROR-CODE (a null reason takes the code's default phrase), the
   extra attribute when given, MESSAGE-INTEGRITY with a non-empty password. Logs the rejection. NULL
   for a code outside 300..699 or when a step fails. */
ZelStunMessage* ZelIceBuildErrorResponseAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                           const ZelStunMessage* request, uint16_t code, const char* reason,
                                           const ZelStunAttribute* extra, const ZelString* password,
                                           const ZelIceMessageLogContext* context, ZelAllocator* allocator);
static inline ZelStunMessage*
ZelIceBuildErrorResponse(ZelStunMessage* message, const ZelStunMessage* request, uint16_t code,
                         const char* reason, const ZelStunAttribute* extra, const ZelString* password,
                         const ZelIceMessageLogContext* context, ZelAllocator* allocator)
{
    return ZelIceBuildErrorResponseAt(NULL, message, request, code, reason, extra, password, context,
                                      allocator);
}

/* The success response carrying the request's source as XOR-MAPPED-ADDRESS; NULL when the address
   cannot be encoded (the caller answers 500 instead). */
ZelStunMessage* ZelIceBuildBindingResponse(ZelStunMessage* message, const ZelStunMessage* request,
                                           const ZelSocketAddress* mapped, const ZelString* password,
                                           ZelAllocator* allocator);

ZelStunMessage* ZelIceBuildBindingIndicationAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                               const ZelSocketAddress* mapped, ZelAllocator* allocator);
static inline ZelStunMessage*
ZelIceBuildBindingIndication(ZelStunMessage* message, const ZelSocketAddress* mapped, ZelAllocator* allocator)
{
    return ZelIceBuildBindingIndicationAt(NULL, message, mapped, allocator);
}

/* The mapped address of a Binding success response: XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
   False for error responses, other methods and unknown comprehension-required attributes. */
ZelBool ZelIceReadBindingResponse(const ZelStunMessage* message, ZelSocketAddress* mapped);
/* The same for a response to a request of the stream's instance the handle names. */
ZelBool ParseBindingResponse(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                             const ZelStunMessage* message, ZelSocketAddress* mapped);

/* The outcome of checking a peer's connectivity-check request. */
typedef struct ZelIceCheckRequest
{
    ZelBool isRequest;  /* false: not a request, nothing to answer */
    uint16_t errorCode; /* 0 when accepted, else the code to answer with */
    const char* reason; /* NULL: the code's default phrase */
    ZelVector<uint16_t> unknownTypes;
    ZelDataBuffer remoteUfrag; /* the USERNAME after its first colon */
    uint32_t priority;
    ZelBool useCandidate;
    ZelBool hasRole;
    ZelBool controlling; /* the role the request claims */
    uint64_t tieBreaker;
} ZelIceCheckRequest;

ZelIceCheckRequest* ZelIceCheckRequestConstruct(ZelIceCheckRequest* check, ZelAllocator* allocator);
void ZelIceCheckRequestDestruct(ZelIceCheckRequest* check);

/* True when the request is acceptable. Otherwise check->errorCode says how to answer (0: not at all).
   Attributes after the first MESSAGE-INTEGRITY are not read. remoteUfrag is NULL while the remote
   ICE state is unknown. packet is the message as received. */
ZelBool ZelIceCheckRequestParse(ZelIceCheckRequest* check, const ZelStunMessage* message, const ZelDataBuffer* packet,
                                const ZelString* localUfrag, const ZelString* localPassword,
                                const ZelString* remoteUfrag, const ZelIceMessageLogContext* context);

/* What an accepted request's role attribute asks of an instance whose remote state is known. */
typedef enum ZelIceRoleDecision
{
    ZEL_ICEROLE_KEEP = 0,   /* no conflict */
    ZEL_ICEROLE_REFUSE = 1, /* answer 487 and drop the request */
    ZEL_ICEROLE_SWITCH = 2  /* take the other role, then answer */
} ZelIceRoleDecision;

ZelIceRoleDecision ZelIceCheckRequestResolveRole(const ZelIceCheckRequest* check, ZelBool controlling,
                                                 uint64_t tieBreaker);

/* What a refused check is answered with: *code and *reason, and for 420 the UNKNOWN-ATTRIBUTES list
   built in *extra. True when *extra was built, for the caller to destruct; a list that cannot be
   built turns the answer into 500. */
ZelBool ZelIceCheckRequestRefusalAnswer(const ZelIceCheckRequest* check, uint16_t* code, const char** reason,
                                        ZelStunAttribute* extra, ZelAllocator* allocator);

/* The error response that a refused check asks for (with UNKNOWN-ATTRIBUTES for 420), or NULL. */
ZelStunMessage* ZelIceCheckRequestBuildRefusal(ZelStunMessage* message, const ZelIceCheckRequest* check,
                                               const ZelStunMessage* request, const ZelString* localPassword,
                                               const ZelIceMessageLogContext* context, ZelAllocator* allocator);

#endif
