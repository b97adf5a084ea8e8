/*
 * Names SASL failure condition codes, writes the response element and makes a mechanisms sequence
 * exclusive to its handle.
 */
#include "schemas/XmppSasl/ZelSchemaXmppSasl.h"

#include "Zel/Os/ZelTypes.h"

// The order is significant: a name's position is its code minus one.
static const char* const kZelXmppSaslFailureConditionNames_[] = {
    "aborted",          "accountDisabled",  "credentialsExpired", "encryptionRequired",
    "incorrectEncoding", "invalidAuthzid",  "invalidMechanism",   "malformedRequest",
    "mechanismTooWeak", "notAuthorized",    "temporaryAuthFailure", "transitionNeeded"};

const char* ZelXmppSaslFailureConditionToString(int32_t code)
{
    // Codes start at 1. With twelve names, 1 gives "aborted" and 12 "transitionNeeded", while 0
    // and 13 get the fallback text, so the result is never null.
    if (code < 1 || code > (int32_t)ZEL_ARRAY_SIZE(kZelXmppSaslFailureConditionNames_))
        return "Unknown enum";
    return kZelXmppSaslFailureConditionNames_[code - 1];
}

ZelBool ZelXmppSaslResponseWrite(const ZelString* value, uint32_t flag, ZelString* output)
{
    return ZelStringConvC2Xml(value, "response", "", ZEL_XMPP_SASL_NS, "", flag, output);
}

/* Callers fill the name vector in place once the sequence is theirs alone. */
ZelBool ZelXmppSaslMechanismsMakeExclusive(ZelSharedPtr* sequence)
{
    return ZelSharedPtr_ZelXmppSaslMechanismsContentMakeExclusive(sequence);
}
