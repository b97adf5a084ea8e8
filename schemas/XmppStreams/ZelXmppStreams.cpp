#include "schemas/XmppStreams/ZelSchemaXmppStreams.h"

#include "Zel/Os/ZelTypes.h"

#include <stdio.h>
#include <stdlib.h>

static const char* const kZelXmppStreamErrorConditionNames_[] = {
    "badFormat",          "badNamespacePrefix", "conflict",        "connectionTimeout",
    "hostGone",           "hostUnknown",       "improperAddressing", "internalServerError",
    "invalidFrom",        "invalidId",         "invalidNamespace", "invalidXml",
    "notAuthorized",      "policyViolation",   "remoteConnectionFailed", "reset",
    "resourceConstraint", "restrictedXml",     "seeOtherHost",     "systemShutdown",
    "undefinedCondition", "unsupportedEncoding", "unsupportedStanzaType", "unsupportedVersion",
    "xmlNotWellFormed"};

const char* ZelXmppStreamErrorConditionToString(int32_t code)
{
    if (code < 1 || code > (int32_t)ZEL_ARRAY_SIZE(kZelXmppStreamErrorConditionNames_))
        return "Unknown enum";
    return kZelXmppStreamErrorConditionNames_[code - 1];
}

/* Read as the C library reads an unsigned number; a text without one reads as version 9 so that
   the lower of two versions is the other side's. */
ZelXmppStreamVersion* ZelXmppStreamVersionFromString(ZelXmppStreamVersion* version, const char* text)
{
    char* end = NULL;
    unsigned long major = strtoul(text, &end, 10);
    if (end == text)
    {
        version->major = 9;
        return version;
    }
    version->major = (uint32_t)major;
    version->minor = *end == '.' ? (uint32_t)strtoul(end + 1, NULL, 10) : 0;
    return version;
}

size_t ZelXmppStreamVersionToString(const ZelXmppStreamVersion* version, char* buffer, size_t size)
{
    int needed = snprintf(buffer, size, "%u.%u", version->major, version->minor);
    return needed < 0 ? 0 : (size_t)needed;
}
