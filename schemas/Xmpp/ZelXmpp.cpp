#include "schemas/Xmpp/ZelSchemaXmpp.h"

#include "Zel/Os/ZelTypes.h"

/* The names by which the protocol code reports a condition, in kind order. */
static const char* const kZelXmppStanzaErrorConditionNames_[] = {
    "badRequest",           "conflict",          "featureNotImplemented", "forbidden",
    "gone",                 "internalServerError", "itemNotFound",        "jidMalformed",
    "notAcceptable",        "notAuthorized",     "notAllowed",            "paymentRequired",
    "policyViolation",      "recipientUnavailable", "redirect",           "registrationRequired",
    "remoteServerNotFound", "remoteServerTimeout", "resourceConstraint",  "serviceUnavailable",
    "subscriptionRequired", "undefinedCondition", "unexpectedRequest"};

const char* ZelXmppStanzaErrorConditionName(int32_t kind)
{
    if (kind < 1 || kind > (int32_t)ZEL_ARRAY_SIZE(kZelXmppStanzaErrorConditionNames_))
        return "Unknown enum";
    return kZelXmppStanzaErrorConditionNames_[kind - 1];
}

/* The Jingle condition choice and ours list the same four elements in the same order. */
ZelSharedPtr* ZelXmppStanzaErrorSetJingleCondition(ZelSharedPtr* error, const ZelSharedPtr* jingleCondition)
{
    typedef ZelSharedPtr* (*Construct)(ZelSharedPtr*, const uint32_t*, ZelAllocator*);
    static const Construct kConstructs[] = {
        ZelXmppStanzaErrorApplicationConditionConstructOutOfOrder,
        ZelXmppStanzaErrorApplicationConditionConstructTieBreak,
        ZelXmppStanzaErrorApplicationConditionConstructUnknownSession,
        ZelXmppStanzaErrorApplicationConditionConstructUnsupportedInfo,
    };
    int32_t kind = ZelXsdGetValueKind(jingleCondition);
    if (kind < 1 || kind > (int32_t)ZEL_ARRAY_SIZE(kConstructs))
        return NULL;
    const uint32_t empty = 0;
    ZelSharedPtr condition;
    if (kConstructs[kind - 1](&condition, &empty, ZelXmppStanzaErrorGetAllocator(error)) == NULL)
        return NULL;
    ZelSharedPtr* set = ZelXmppStanzaErrorSetApplicationCondition(error, &condition);
    ZelSharedPtrDestruct(&condition);
    return set;
}

/* A body whose text comes later, through ZelXmppBodySetText. */
ZelSharedPtr* ZelXmppBodyConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelXmppBodyConstructDefault(handle, allocator);
}
