#include "signaling/ZelScipProtocol.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

#include <string.h>

/* Lowest byte of the writer options: short element names. */
static const uint32_t kShortNames_ = 1u;

static const ZelQuiloProtocolHandler kHandler_ = {
    ZelScipProtocolBuildEnvelope, ZelScipProtocolGetRootTable,   ZelScipProtocolParsePacket,
    ZelScipProtocolGetFrom,       ZelScipProtocolProcessMessage, ZelScipProtocolDeletePacket,
    ZelScipProtocolRedact,
};

static ZelScipProtocol* Scip_(ZelQuiloProtocol* protocol)
{
    return reinterpret_cast<ZelScipProtocol*>(protocol);
}

ZelScipProtocol* ZelScipProtocolConstruct(ZelScipProtocol* protocol, ZelAllocator* allocator)
{
    ZelQuiloProtocolConstruct(&protocol->base, &kHandler_, allocator);
    protocol->allocator = allocator;
    return protocol;
}

void ZelScipProtocolDestruct(ZelScipProtocol* protocol)
{
    ZelQuiloProtocolDestruct(&protocol->base);
}

ZelBool ZelScipProtocolBuildEnvelope(ZelQuiloProtocol* protocol, const ZelString* localUri,
                                     const ZelString* remoteUri, ZelString* prefix, ZelString* suffix)
{
    ZelAllocator* allocator = Scip_(protocol)->allocator;
    ZelSharedPtr packet;
    if (ZelScipPacketConstruct(&packet, localUri, remoteUri, ZEL_SCIP_PACKET_VERSION, allocator) == NULL)
        return ZEL_FALSE;
    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    ZelBool ok = ZelScipPacketWrite(&packet, ZEL_TRUE, &text);
    ZelSharedPtrDestruct(&packet);
    ok = ZelQuiloProtocolSplitEnvelope(ok, &text, prefix, suffix);
    ZelStringDestruct(&text);
    return ok;
}

ZelXsdRootCell* ZelScipProtocolGetRootTable(ZelQuiloProtocol*)
{
    return ZelScipPacketGetRootTable();
}

void* ZelScipProtocolParsePacket(ZelQuiloProtocol* protocol, const char* text, size_t length)
{
    return ZelScipPacketParseBuffer(text, length, 0, Scip_(protocol)->allocator);
}

static const ZelScipPacketAttributesBody* Attrs_(void* packet)
{
    const ZelScipPacketBody* body = ZelScipRecordOf<ZelScipPacketBody>(static_cast<ZelSharedPtr*>(packet));
    return body != NULL ? ZelScipRecordOf<ZelScipPacketAttributesBody>(&body->attributes) : NULL;
}

const char* ZelScipProtocolGetFrom(ZelQuiloProtocol*, void* packet)
{
    const ZelScipPacketAttributesBody* attrs = Attrs_(packet);
    return attrs != NULL ? ZelStringCStr(&attrs->srcUri) : NULL;
}

void ZelScipProtocolDeletePacket(ZelQuiloProtocol*, void* packet)
{
    ZelScipPacketDelete(static_cast<ZelSharedPtr*>(packet));
}

void ZelScipProtocolProcessMessage(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote, void* packet)
{
    ZelQuiloProtocolLogReceived(protocol, remote);
    const ZelScipPacketBody* body = ZelScipRecordOf<ZelScipPacketBody>(static_cast<ZelSharedPtr*>(packet));
    const ZelScipPacketAttributesBody* attrs = Attrs_(packet);
    if (body == NULL || attrs == NULL ||
        !ZelQuiloProtocolVersionMatches(remote, (int)attrs->version, ZEL_SCIP_PACKET_VERSION))
        return;
    /* An empty receiver would become our sender: the peer drops packets that name none. */
    if (ZelStringLength(&attrs->dstUri) > 0)
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&attrs->dstUri));
    /* A packet without items has no item list at all. */
    if (!ZelScipRecordHas(body, 0))
        return;
    ZelQuiloProtocolDispatchEntries<ZelScipPacketContentBody, ZelScipMessageWrapper>(
        remote, body->content.begin, body->content.end, ZelScipRequestWrapperConstruct,
        ZelScipResponseWrapperConstruct, ZelScipMessageWrapperDestruct);
}

/* ---- Redaction ---- */

static bool NameIs_(const char* name, size_t length, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (strlen(list[i]) == length && memcmp(name, list[i], length) == 0)
            return true;
    return false;
}

/* Elements whose text is secret, by long and short name. */
static const char* const kSecretElements_[] = {"accessToken", "atoken", "refreshToken", "rtoken", "key",
                                               "k",           "salt",   "password",     "pw"};
/* Attributes whose value is secret: the credentials' key. */
static const char* const kSecretAttributes_[] = {"key"};

static bool IsSpace_(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* Parses the tag at text[at] == '<': its local name, whether it closes, where it ends; masks
   secret attribute values on the way. */
static bool ScanTag_(const char* text, size_t length, size_t at, char* masked, const char** name, size_t* nameLength,
                     size_t* tagEnd, bool* closing)
{
    size_t i = at + 1;
    *closing = i < length && text[i] == '/';
    if (*closing)
        ++i;
    size_t start = i;
    while (i < length && text[i] != '>' && text[i] != '/' && !IsSpace_(text[i]))
    {
        if (text[i] == ':')
            start = i + 1;
        ++i;
    }
    *name = text + start;
    *nameLength = i - start;
    /* Attributes: name, '=', quoted value. */
    while (i < length && text[i] != '>')
    {
        if (IsSpace_(text[i]) || text[i] == '/')
        {
            ++i;
            continue;
        }
        size_t attrStart = i;
        while (i < length && text[i] != '=' && text[i] != '>' && !IsSpace_(text[i]))
        {
            if (text[i] == ':')
                attrStart = i + 1;
            ++i;
        }
        const size_t attrLength = i - attrStart;
        const char* attr = text + attrStart;
        while (i < length && (IsSpace_(text[i]) || text[i] == '='))
            ++i;
        if (i >= length || (text[i] != '"' && text[i] != '\''))
            continue;
        const char quote = text[i++];
        const size_t valueStart = i;
        while (i < length && text[i] != quote)
            ++i;
        if (NameIs_(attr, attrLength, kSecretAttributes_, sizeof kSecretAttributes_ / sizeof *kSecretAttributes_))
            memset(masked + valueStart, '*', i - valueStart);
        if (i < length)
            ++i;
    }
    *tagEnd = i;
    return i < length;
}

ZelBool ZelScipProtocolRedact(ZelQuiloProtocol*, const char* text, size_t length, ZelString* output)
{
    if (ZelStringAssignCStrLen(output, text, (uint32_t)length) == NULL)
        return ZEL_FALSE;
    char* masked = output->data;
    for (size_t at = 0; at < length; ++at)
    {
        if (text[at] != '<')
            continue;
        const char* name;
        size_t nameLength, tagEnd;
        bool closing;
        if (!ScanTag_(text, length, at, masked, &name, &nameLength, &tagEnd, &closing))
        {
            /* A cut tag: mask the rest rather than show part of a secret. */
            memset(masked + at, '*', length - at);
            break;
        }
        at = tagEnd;
        if (closing || text[tagEnd - 1] == '/' ||
            !NameIs_(name, nameLength, kSecretElements_, sizeof kSecretElements_ / sizeof *kSecretElements_))
            continue;
        /* Everything up to the element's own end tag, CDATA included. */
        size_t end = tagEnd + 1;
        for (; end < length; ++end)
        {
            if (text[end] != '<' || end + 1 >= length || text[end + 1] != '/')
                continue;
            size_t i = end + 2, start = i;
            while (i < length && text[i] != '>' && !IsSpace_(text[i]))
            {
                if (text[i] == ':')
                    start = i + 1;
                ++i;
            }
            if (i - start == nameLength && memcmp(text + start, name, nameLength) == 0)
                break;
        }
        for (size_t i = tagEnd + 1; i < end; ++i)
            masked[i] = '*';
        at = end > 0 ? end - 1 : end;
    }
    return ZEL_TRUE;
}

/* ---- Wrappers ---- */

static ZelBool WriteMessage_(ZelTransactionMessage* base, ZelString* output, bool request)
{
    ZelScipMessageWrapper* message = reinterpret_cast<ZelScipMessageWrapper*>(base);
    /* The packet declared the namespace already. */
    return request ? ZelScipRequestSerialize(&message->element, "request", "", "", ZEL_SCIP_NAMESPACE, kShortNames_,
                                             output)
                   : ZelScipResponseSerialize(&message->element, "response", "", "", ZEL_SCIP_NAMESPACE,
                                              kShortNames_, output);
}

static const ZelTransactionMessagePlugIn kRequestPlugIn_ = {
    [](ZelTransactionMessage* m, ZelString* output) { return WriteMessage_(m, output, true); },
    [](ZelTransactionMessage* m, uint32_t number)
    { ZelScipRequestSetTransactionId(&reinterpret_cast<ZelScipMessageWrapper*>(m)->element, number); },
    [](ZelTransactionMessage* m) -> uint32_t
    {
        const ZelScipRequestAttributesBody* attrs =
            ZelScipAttributesOf<ZelScipRequestAttributesBody, ZelScipRequestBody>(
                &reinterpret_cast<ZelScipMessageWrapper*>(m)->element);
        return attrs != NULL ? attrs->transactionId : 0;
    },
};

static const ZelTransactionMessagePlugIn kResponsePlugIn_ = {
    [](ZelTransactionMessage* m, ZelString* output) { return WriteMessage_(m, output, false); },
    [](ZelTransactionMessage* m, uint32_t number)
    { ZelScipResponseSetTransactionId(&reinterpret_cast<ZelScipMessageWrapper*>(m)->element, number); },
    [](ZelTransactionMessage* m) -> uint32_t
    {
        const ZelScipResponseAttributesBody* attrs =
            ZelScipAttributesOf<ZelScipResponseAttributesBody, ZelScipResponseBody>(
                &reinterpret_cast<ZelScipMessageWrapper*>(m)->element);
        return attrs != NULL ? attrs->transactionId : 0;
    },
};

ZelScipMessageWrapper* ZelScipRequestWrapperConstruct(ZelScipMessageWrapper* wrapper, const ZelSharedPtr* request)
{
    wrapper->base.plugIn = &kRequestPlugIn_;
    ZelSharedPtrConstructCopy(&wrapper->element, request);
    return wrapper;
}

ZelScipMessageWrapper* ZelScipResponseWrapperConstruct(ZelScipMessageWrapper* wrapper, const ZelSharedPtr* response)
{
    wrapper->base.plugIn = &kResponsePlugIn_;
    ZelSharedPtrConstructCopy(&wrapper->element, response);
    return wrapper;
}

void ZelScipMessageWrapperDestruct(ZelScipMessageWrapper* wrapper)
{
    ZelSharedPtrDestruct(&wrapper->element);
}

const ZelSharedPtr* ZelScipMessageWrapperGetElement(ZelTransactionMessage* message)
{
    return message != NULL ? &reinterpret_cast<ZelScipMessageWrapper*>(message)->element : NULL;
}
