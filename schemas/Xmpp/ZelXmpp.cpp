/*
 * Maps a stanza error condition kind to the name used in reports, and constructs a body handle by
 * handing over to the default constructor.
 */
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

// Kinds count from 1 and the table from 0, so 1 gives "badRequest" and 23, the last, gives
// "unexpectedRequest".
const char* ZelXmppStanzaErrorConditionName(int32_t kind)
{
    // Rejects 0, negatives and 24 upward before the lookup, which would otherwise read outside the
    // table.
    if (kind < 1 || kind > (int32_t)ZEL_ARRAY_SIZE(kZelXmppStanzaErrorConditionNames_))
        return "Unknown enum";
    return kZelXmppStanzaErrorConditionNames_[kind - 1];
}

/* A body whose text comes later, through ZelXmppBodySetText. */
ZelSharedPtr* ZelXmppBodyConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelXmppBodyConstructDefault(handle, allocator);
}
