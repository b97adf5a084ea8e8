/*
 * Builds the STUN binding messages that ICE exchanges and reads the ones a peer sends back. The
 * builders add attributes one at a time and put MESSAGE-INTEGRITY last; on failure they destroy
 * what they began and return NULL, so a caller owns the message only on success. For incoming
 * requests, a check object is constructed, filled once by the parse and, if refused, turned into
 * an error response from the code and reason the parse stored. Role conflicts are settled
 * separately from the role and tie-breaker the parse recorded.
 */
#include "Zel/Ice/ZelIceBindingMessage.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

#define ICE_LOG_(level, ...)                                                                                 \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
/* A builder's lines name the stream operation it builds for (its sender), or the site the caller gave. */
#define SITE_LOG_(level, ...)                                                                                \
    ZelLogPrintf((level), ZelIceGetLogCategory(), site != NULL ? site->file : __FILE__,                      \
                 site != NULL ? site->line : __LINE__, site != NULL ? site->function : sender, __VA_ARGS__)

// A NULL or empty password means the message goes out without MESSAGE-INTEGRITY; the builders do
// not treat that as an error.
static ZelBool HasKey_(const ZelString* password)
{
    return password != NULL && ZelStringLength(password) != 0;
}

/* Appends and destroys the attribute; false when the append failed. */
static ZelBool AppendOwned_(ZelStunMessage* message, ZelStunAttribute* attribute)
{
    ZelBool ok = ZelVector_ZelStunAttributePushBack(&message->attributes, attribute);
    ZelStunAttributeDestruct(attribute);
    return ok;
}

// Each optional part has its own switch: a NULL userName leaves out USERNAME, and the flags govern
// the rest. The priority and tieBreaker values are ignored when their flag is off.
ZelStunMessage* ZelIceBuildBindingRequestAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                            const ZelString* userName, const ZelString* password,
                                            uint32_t priority, ZelBool withPriority, ZelBool useCandidate,
                                            ZelBool withRole, ZelBool controlling, uint64_t tieBreaker,
                                            ZelAllocator* allocator)
{
    // Read only by SITE_LOG_, which expects site and sender in scope and falls back to this name
    // when site is NULL.
    const char* sender = "SendBindingRequest";
    if (!ZelStunMessageConstruct(message, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN binding request");
        return NULL;
    }
    // One variable serves each attribute in turn, since AppendOwned_ destroys it before the next
    // is built. It is declared ahead of the first goto because C++ does not let a jump to fail
    // skip an initialization.
    ZelStunAttribute attribute;
    if (userName != NULL)
    {
        if (!ZelStunAttributeConstruct(&attribute, ZEL_STUN_ATTRIBUTE_USERNAME, ZelStringCStr(userName),
                                       ZelStringLength(userName), allocator))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN USERNAME attribute");
            goto fail;
        }
        if (!AppendOwned_(message, &attribute))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN USERNAME attribute to message");
            goto fail;
        }
    }
    if (withPriority)
    {
        if (!ZelStunAttributeConstructPriority(&attribute, priority, allocator))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN PRIORITY attribute");
            goto fail;
        }
        if (!AppendOwned_(message, &attribute))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN PRIORITY attribute to message");
            goto fail;
        }
    }
    if (useCandidate)
    {
        // The attribute has no value; its presence alone is the nomination.
        if (!ZelStunAttributeConstruct(&attribute, ZEL_STUN_ATTRIBUTE_USE_CANDIDATE, NULL, 0, allocator))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN USE-CANDIDATE attribute");
            goto fail;
        }
        if (!AppendOwned_(message, &attribute))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN USE-CANDIDATE attribute to message");
            goto fail;
        }
    }
    if (withRole)
    {
        // Scoped to this block so that the earlier jumps to fail do not cross its initialization.
        ZelStunAttribute* made = controlling
                                     ? ZelStunAttributeConstructIceControlling(&attribute, tieBreaker, allocator)
                                     : ZelStunAttributeConstructIceControlled(&attribute, tieBreaker, allocator);
        if (!made)
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, controlling ? "Could not construct STUN ICE-CONTROLLING attribute"
                                                      : "Could not construct STUN ICE-CONTROLLED attribute");
            goto fail;
        }
        if (!AppendOwned_(message, &attribute))
        {
            SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN ICE role attribute to message");
            goto fail;
        }
    }
    // Comes after the other attributes because the STUN integrity value covers only what precedes
    // it; anything appended later would be left out of it.
    if (HasKey_(password) &&
        !ZelStunMessageAddMessageIntegrity(message, ZelStringCStr(password), ZelStringLength(password), allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        goto fail;
    }
    return message;
fail:
    // Only the message needs destroying: on each path here the attribute was either never
    // constructed or already destroyed by AppendOwned_.
    ZelStunMessageDestruct(message);
    return NULL;
}

// Returns NULL for a code outside 300 to 699, for example 200 or 700, before anything is built.
// The extra attribute stays the caller's to destroy on success and on failure alike.
ZelStunMessage* ZelIceBuildErrorResponseAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                           const ZelStunMessage* request, uint16_t code, const char* reason,
                                           const ZelStunAttribute* extra, const ZelString* password,
                                           const ZelIceMessageLogContext* context, ZelAllocator* allocator)
{
    const char* sender = "SendErrorResponse";
    ZelStunAttribute error;
    // The range test comes first, so the attribute is not constructed for a bad code and this exit
    // has nothing to release.
    if (code < 300 || code > 699 ||
        !ZelStunAttributeConstructErrorCode(&error, code, reason, reason ? (uint32_t)strlen(reason) : (uint32_t)-1,
                                            allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing STUN error code attribute");
        return NULL;
    }
    if (!ZelStunMessageConstructResponse(message, ZEL_STUN_CLASS_ERROR_RESPONSE, request, allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing STUN error response");
        ZelStunAttributeDestruct(&error);
        return NULL;
    }
    const char* failure = NULL;
    // Pushed directly rather than through AppendOwned_, because the log line below still reads the
    // reason from this attribute. The else-if chain stops at the first failure and keeps the
    // integrity attribute last.
    if (!ZelVector_ZelStunAttributePushBack(&message->attributes, &error))
        failure = "Error adding error code to STUN error response";
    else if (extra != NULL && !ZelVector_ZelStunAttributePushBack(&message->attributes, extra))
        failure = "Error adding extra response attributes to STUN error response";
    else if (HasKey_(password) && !ZelStunMessageAddMessageIntegrity(message, ZelStringCStr(password),
                                                                      ZelStringLength(password), allocator))
        failure = "Error adding MESSAGE-INTEGRITY attribute to STUN error response";
    if (failure != NULL)
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "%s", failure);
        ZelStunMessageDestruct(message);
        ZelStunAttributeDestruct(&error);
        return NULL;
    }
    if (context != NULL)
    {
        // Taken from the attribute rather than from the parameter, which may be NULL. The text is
        // printed by its size, so it needs no terminator.
        const ZelDataBuffer* text = &error.decoded.error.reason;
        SITE_LOG_(
            ZEL_LOGLEVEL_INFO,
            "IceMediaStream %p, instance %zu, IceCandidate %p: rejecting message from %s with transaction ID "
            "%s: %d %.*s.",
            context->stream, context->instance, context->candidate, context->source, context->transactionId,
            (int)code, (int)text->size, (const char*)text->data);
    }
    ZelStunAttributeDestruct(&error);
    return message;
}

// Tells the requester the address its request came from, as given in mapped. It logs nothing, so
// NULL is the only sign of failure.
ZelStunMessage* ZelIceBuildBindingResponse(ZelStunMessage* message, const ZelStunMessage* request,
                                           const ZelSocketAddress* mapped, const ZelString* password,
                                           ZelAllocator* allocator)
{
    ZelStunAttribute address;
    // The address can be built before the message because it is masked with the request's
    // transaction ID, which is already known.
    if (!ZelStunAttributeConstructXorAddress(&address, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, mapped,
                                             &request->transactionId, allocator))
        return NULL;
    if (!ZelStunMessageConstructResponse(message, ZEL_STUN_CLASS_SUCCESS_RESPONSE, request, allocator))
    {
        ZelStunAttributeDestruct(&address);
        return NULL;
    }
    // The address is destroyed inside AppendOwned_ whether or not the append works, so the failure
    // branch releases only the message.
    if (!AppendOwned_(message, &address) ||
        (HasKey_(password) &&
         !ZelStunMessageAddMessageIntegrity(message, ZelStringCStr(password), ZelStringLength(password), allocator)))
    {
        ZelStunMessageDestruct(message);
        return NULL;
    }
    return message;
}

ZelStunMessage* ZelIceBuildBindingIndicationAt(const ZelIceLogSite* site, ZelStunMessage* message,
                                               const ZelSocketAddress* mapped, ZelAllocator* allocator)
{
    const char* sender = "SendBindingIndication";
    // The message comes first here, unlike in the response: an indication answers no request, so
    // the address below is masked with the transaction ID of this new message.
    if (!ZelStunMessageConstruct(message, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_INDICATION, allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN binding indication");
        return NULL;
    }
    ZelStunAttribute address;
    if (!ZelStunAttributeConstructXorAddress(&address, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, mapped,
                                             &message->transactionId, allocator))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN XOR-MAPPED-ADDRESS attribute");
        ZelStunMessageDestruct(message);
        return NULL;
    }
    if (!AppendOwned_(message, &address))
    {
        SITE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
        ZelStunMessageDestruct(message);
        return NULL;
    }
    return message;
}

/* Its lines name the stream operation that reads responses, whoever asked. */
#define RESPONSE_LOG_(level, ...)                                                                            \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, "ParseBindingResponse", __VA_ARGS__)

// Writes mapped only when it returns true; on each refusal the caller's address stays as it was.
ZelBool ZelIceReadBindingResponse(const ZelStunMessage* message, ZelSocketAddress* mapped)
{
    if (ZelStunMessageGetMethod(message) != ZEL_STUN_METHOD_BINDING)
    {
        RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received response not a binding response");
        return ZEL_FALSE;
    }
    uint16_t messageClass = ZelStunMessageGetClass(message);
    if (messageClass == ZEL_STUN_CLASS_ERROR_RESPONSE)
    {
        for (const ZelStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
        {
            // The decoded value is tested along with the type, so an ERROR-CODE attribute that
            // yields no decoded error is passed over and the search goes on.
            const ZelStunErrorCode* error = ZelStunAttributeGetErrorCode(a);
            if (a->type == ZEL_STUN_ATTRIBUTE_ERROR_CODE && error != NULL)
            {
                // The reason comes from the peer, so it is escaped before printing. The temporary
                // holding the escaped text lives until the end of this full expression, which
                // covers the log call.
                RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received STUN error response: %d %s.", (int)error->code,
                              ZelLogEscaped(error->reason.data, error->reason.size).text);
                return ZEL_FALSE;
            }
        }
        RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received STUN error response with no error code attribute");
        return ZEL_FALSE;
    }
    if (messageClass != ZEL_STUN_CLASS_SUCCESS_RESPONSE)
    {
        RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING,
                      "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                      messageClass);
        return ZEL_FALSE;
    }
    // Both kinds are collected before choosing, so the order of the attributes in the message does
    // not matter. When one kind repeats, the last one counts.
    const ZelSocketAddress* plain = NULL;
    const ZelSocketAddress* xored = NULL;
    for (const ZelStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
    {
        switch (a->type)
        {
        case ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS:
            if (plain != NULL)
                RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received response had multiple mapped addresses");
            plain = ZelStunAttributeGetAddress(a);
            break;
        case ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS:
            if (xored != NULL)
                RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received response had multiple XOR-mapped addresses");
            xored = ZelStunAttributeGetAddress(a);
            break;
        // These types are accepted and ignored. Without their cases they would reach the default
        // branch and, being below 0x8000, have the whole response rejected.
        case 0x0002:
        case 0x0003:
        case 0x0004:
        case 0x0005:
        case ZEL_STUN_ATTRIBUTE_USERNAME: /* a known attribute: some agents echo the request's */
        case ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY:
        case ZEL_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES:
            break;
        default:
            // STUN reserves the lower half of the type range for attributes a receiver must
            // understand: an unknown 0x7fff rejects the response, while 0x8001 is skipped.
            if (a->type < 0x8000)
            {
                RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING,
                              "Received binding response included unsupported non-optional attribute 0x%04x",
                              a->type);
                return ZEL_FALSE;
            }
            break;
        }
    }
    // The XOR form wins when both are present, because address translators on the path may rewrite
    // a plain address they find in the payload.
    const ZelSocketAddress* result = xored != NULL ? xored : plain;
    if (result == NULL)
    {
        RESPONSE_LOG_(ZEL_LOGLEVEL_WARNING, "Received response did not contain a mapped addresses");
        return ZEL_FALSE;
    }
    *mapped = *result;
    return ZEL_TRUE;
}

// Ignores its first two arguments; the result depends on the message alone.
ZelBool ParseBindingResponse(ZelIceMediaStream*, const ZelSharedPtr*, const ZelStunMessage* message,
                             ZelSocketAddress* mapped)
{
    return ZelIceReadBindingResponse(message, mapped);
}

/* ---- checking a peer's request ---- */

ZelIceCheckRequest* ZelIceCheckRequestConstruct(ZelIceCheckRequest* check, ZelAllocator* allocator)
{
    // Zeroing means no request seen, no error, no role and no nomination. It has to precede the
    // member constructors, which it would otherwise overwrite. The parse does not clear these
    // fields, so each message needs a freshly constructed check.
    memset((void*)check, 0, sizeof(*check));
    ZelVectorConstructDefault(&check->unknownTypes, allocator);
    ZelDataBufferConstruct(&check->remoteUfrag, 0, NULL);
    return check;
}

void ZelIceCheckRequestDestruct(ZelIceCheckRequest* check)
{
    ZelDataBufferDestruct(&check->remoteUfrag);
    ZelVectorDestruct(&check->unknownTypes);
}

// Does no bounds check: both callers compare the attribute's size with 4 or 8 first. The bytes 00
// 00 01 02 give 258.
static uint64_t ReadBigEndian_(const ZelDataBuffer* value, uint32_t size)
{
    uint64_t result = 0;
    for (uint32_t i = 0; i < size; ++i)
        result = result << 8 | value->data[i];
    return result;
}

// Returns false so that the parse can record the refusal and leave in one statement. Only the
// pointer to the reason is stored, so the text has to outlive the check; the callers here pass
// literals or NULL.
static ZelBool Refuse_(ZelIceCheckRequest* check, uint16_t code, const char* reason)
{
    check->errorCode = code;
    check->reason = reason;
    return ZEL_FALSE;
}

// The order of these five arguments has to match the conversions in CONTEXT_FORMAT_ below, as the
// two are used together in each log call.
#define CONTEXT_ARGS_(c) (c)->stream, (c)->instance, (c)->candidate, (c)->source, (c)->transactionId
#define CONTEXT_FORMAT_ "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s "

// Stands in for a NULL context so that the log macro can read its fields without a test. The two
// strings are empty rather than NULL because they are printed with %s.
static const ZelIceMessageLogContext kNoContext_ = {NULL, 0, NULL, "", "", NULL};
#define CONTEXT_LOG_(level, ...)                                                                             \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__,                                        \
                 context->function != NULL ? context->function : __func__, __VA_ARGS__)

// True means the request passed each test and errorCode is still 0. False with isRequest set means
// a refusal is stored for the caller to send; false without it means the message was no request
// and gets no answer. Priority, nomination and role are filled in before the integrity check runs,
// so they count only after true.
ZelBool ZelIceCheckRequestParse(ZelIceCheckRequest* check, const ZelStunMessage* message, const ZelDataBuffer* packet,
                                const ZelString* localUfrag, const ZelString* localPassword,
                                const ZelString* remoteUfrag, const ZelIceMessageLogContext* context)
{
    if (context == NULL)
        context = &kNoContext_;
    uint16_t messageClass = ZelStunMessageGetClass(message);
    if (messageClass != ZEL_STUN_CLASS_REQUEST)
    {
        CONTEXT_LOG_(ZEL_LOGLEVEL_INFO, CONTEXT_FORMAT_ "is a %s, not a request: ignoring.",
                     CONTEXT_ARGS_(context), ZelStunMessageClassName(messageClass));
        return ZEL_FALSE;
    }
    // Set before the first refusal, since ZelIceCheckRequestBuildRefusal answers only when this is
    // set.
    check->isRequest = ZEL_TRUE;
    if (ZelStunMessageGetMethod(message) != ZEL_STUN_METHOD_BINDING)
        return Refuse_(check, 400, "Unsupported request method");

    const ZelStunAttribute* userName = NULL;
    ZelBool hasIntegrity = ZEL_FALSE, hasPriority = ZEL_FALSE, unknownRequired = ZEL_FALSE;
    // Stops at MESSAGE-INTEGRITY: attributes after it are not covered by its value, so they can
    // neither set a field nor cause a refusal.
    for (const ZelStunAttribute* a = message->attributes.begin; a != message->attributes.end && !hasIntegrity; ++a)
    {
        switch (a->type)
        {
        case ZEL_STUN_ATTRIBUTE_USERNAME:
            userName = a;
            break;
        case ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY:
            hasIntegrity = ZEL_TRUE;
            break;
        case ZEL_STUN_ATTRIBUTE_PRIORITY:
            /* A PRIORITY of the wrong size counts as absent. */
            if (a->value.size != 4)
                break;
            if (hasPriority)
                CONTEXT_LOG_(ZEL_LOGLEVEL_INFO, CONTEXT_FORMAT_ "has multiple PRIORITY attributes.",
                             CONTEXT_ARGS_(context));
            hasPriority = ZEL_TRUE;
            // When the attribute repeats, the last value of the right size stays.
            check->priority = (uint32_t)ReadBigEndian_(&a->value, 4);
            break;
        case ZEL_STUN_ATTRIBUTE_USE_CANDIDATE:
            if (check->useCandidate)
                CONTEXT_LOG_(ZEL_LOGLEVEL_INFO, CONTEXT_FORMAT_ "has multiple USE-CANDIDATE attributes.",
                             CONTEXT_ARGS_(context));
            check->useCandidate = ZEL_TRUE;
            break;
        case ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED:
        case ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING:
            // The break leaves the switch, not the loop. A role attribute of the wrong size thus
            // counts as absent, and no conflict is seen later.
            if (a->value.size != 8)
                break;
            if (check->hasRole)
                CONTEXT_LOG_(ZEL_LOGLEVEL_INFO, CONTEXT_FORMAT_ "has multiple ICE role attributes.",
                             CONTEXT_ARGS_(context));
            check->hasRole = ZEL_TRUE;
            check->controlling = a->type == ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING;
            check->tieBreaker = ReadBigEndian_(&a->value, 8);
            break;
        default:
            if (!ZelVectorPushBack(&check->unknownTypes, &a->type))
                return Refuse_(check, 500, NULL);
            // Only noted here, so that the loop goes on and the refusal can name further unknown
            // types as well. An unknown 0x7fff leads to the 420 below; 0x8001 alone does not.
            if (a->type < 0x8000)
            {
                CONTEXT_LOG_(ZEL_LOGLEVEL_INFO, CONTEXT_FORMAT_ "has unknown attribute %04x.",
                             CONTEXT_ARGS_(context), a->type);
                unknownRequired = ZEL_TRUE;
            }
            break;
        }
    }
    if (unknownRequired)
        return Refuse_(check, 420, "Unsupported attributes");
    if (userName == NULL || userName->value.size == 0)
        return Refuse_(check, 401, "USERNAME required");
    const char* name = (const char*)userName->value.data;
    uint32_t nameSize = userName->value.size;
    // The attribute value carries a length rather than a terminator, hence memchr. For "abcd:efgh"
    // the colon is at 4, so the local part is 4 bytes and the remote part starts at 5 with 9 - 4 -
    // 1 = 4 bytes.
    const char* colon = (const char*)memchr(name, ':', nameSize);
    if (colon == NULL)
        return Refuse_(check, 436, "USERNAME missing colon (not a ufrag pair)");
    uint32_t localSize = (uint32_t)(colon - name);
    // The name starts with the receiver's own ufrag. Lengths are compared first, so a mere prefix
    // does not match and memcmp stays within both strings.
    if (localSize != ZelStringLength(localUfrag) || memcmp(name, ZelStringCStr(localUfrag), localSize) != 0)
    {
        CONTEXT_LOG_(ZEL_LOGLEVEL_WARNING, CONTEXT_FORMAT_ "has incorrect local ufrag %s -- expected %s",
                     CONTEXT_ARGS_(context), ZelLogEscaped(name, localSize).text, ZelStringCStr(localUfrag));
        return Refuse_(check, 436, "Incorrect local ufrag");
    }
    if (!ZelDataBufferAssignRange(&check->remoteUfrag, &userName->value, localSize + 1, nameSize - localSize - 1))
        return Refuse_(check, 500, NULL);
    // With a NULL remoteUfrag this comparison is skipped, and check->remoteUfrag still tells the
    // caller which ufrag the peer used.
    if (remoteUfrag != NULL)
    {
        uint32_t size = check->remoteUfrag.size;
        if (size != ZelStringLength(remoteUfrag) ||
            memcmp(check->remoteUfrag.data, ZelStringCStr(remoteUfrag), size) != 0)
        {
            CONTEXT_LOG_(ZEL_LOGLEVEL_WARNING, CONTEXT_FORMAT_ "has incorrect remote ufrag %s -- expected %s",
                         CONTEXT_ARGS_(context), ZelLogEscaped(check->remoteUfrag.data, size).text,
                         ZelLogEscaped(ZelStringCStr(remoteUfrag), ZelStringLength(remoteUfrag)).text);
            return Refuse_(check, 436, "Incorrect remote ufrag");
        }
    }
    // A missing attribute gets 401 and a failed verification 431, so the peer can tell the two
    // apart.
    if (!hasIntegrity)
        return Refuse_(check, 401, "MESSAGE-INTEGRITY required");
    // Keyed with the local password, which belongs to the local ufrag matched above.
    if (!ZelStunMessageCheckMessageIntegrity(message, packet, ZelStringCStr(localPassword),
                                             ZelStringLength(localPassword), ZEL_FALSE))
        return Refuse_(check, 431, NULL);
    // Tested last, so the peer hears of a missing PRIORITY only once its integrity value has been
    // verified.
    if (!hasPriority)
        return Refuse_(check, 400, "Missing PRIORITY attribute");
    return ZEL_TRUE;
}

// A conflict exists only when both sides claim the same role. With a local tie-breaker of 9
// against the peer's 5 the answer is refuse; with 5 against 9 it is switch.
ZelIceRoleDecision ZelIceCheckRequestResolveRole(const ZelIceCheckRequest* check, ZelBool controlling,
                                                 uint64_t tieBreaker)
{
    // Comparing both flags with 0 first makes two different nonzero values count as the same role.
    // A request without a usable role attribute never conflicts.
    if (!check->hasRole || (check->controlling != 0) != (controlling != 0))
        return ZEL_ICEROLE_KEEP;
    /* The greater tie-breaker keeps its role; on a tie both sides refuse. */
    return tieBreaker >= check->tieBreaker ? ZEL_ICEROLE_REFUSE : ZEL_ICEROLE_SWITCH;
}

// The result says whether extra was constructed, and so whether the caller has to destroy it. Code
// and reason are set in either case.
ZelBool ZelIceCheckRequestRefusalAnswer(const ZelIceCheckRequest* check, uint16_t* code, const char** reason,
                                        ZelStunAttribute* extra, ZelAllocator* allocator)
{
    *code = check->errorCode;
    *reason = check->reason;
    if (check->errorCode != 420)
        return ZEL_FALSE;
    // A 420 has to carry the list of types. If the list cannot be built, the answer becomes a 500
    // without a reason.
    if (ZelStunAttributeConstructUnknownAttributes(extra, &check->unknownTypes, allocator))
        return ZEL_TRUE;
    *code = 500;
    *reason = NULL;
    return ZEL_FALSE;
}

ZelStunMessage* ZelIceCheckRequestBuildRefusal(ZelStunMessage* message, const ZelIceCheckRequest* check,
                                               const ZelStunMessage* request, const ZelString* localPassword,
                                               const ZelIceMessageLogContext* context, ZelAllocator* allocator)
{
    // A check that passed, or a message that was no request, has nothing to refuse. NULL is also
    // what a failed build returns.
    if (!check->isRequest || check->errorCode == 0)
        return NULL;
    uint16_t code;
    const char* reason;
    ZelStunAttribute unknown;
    ZelBool hasExtra = ZelIceCheckRequestRefusalAnswer(check, &code, &reason, &unknown, allocator);
    ZelStunMessage* built = ZelIceBuildErrorResponse(
        message, request, code, reason, hasExtra ? &unknown : NULL, localPassword, context, allocator);
    // Destroyed whether or not the build worked, because the error builder leaves the extra
    // attribute to its caller.
    if (hasExtra)
        ZelStunAttributeDestruct(&unknown);
    return built;
}
