#include "signaling/ZelCmcpProtocol.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

/* Lowest byte of the writer flags: short element names. */
static const uint32_t kShortNames_ = 1u;

static const ZelQuiloProtocolHandler kHandler_ = {
    ZelCmcpProtocolMakeEnvelope,
    ZelCmcpProtocolGetDescriptorTable,
    ZelCmcpProtocolParsePacket,
    ZelCmcpProtocolGetPacketSource,
    ZelCmcpProtocolProcessMessage,
    ZelCmcpProtocolDeletePacket,
    NULL, /* nothing to mask: tunnel packets never reach the log as text */
};

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

ZelCmcpProtocol* ZelCmcpProtocolConstruct(ZelCmcpProtocol* protocol, ZelAllocator* allocator)
{
    ZelQuiloProtocolConstruct(&protocol->base, &kHandler_, allocator);
    return protocol;
}

void ZelCmcpProtocolDestruct(ZelCmcpProtocol* protocol)
{
    ZelQuiloProtocolDestruct(&protocol->base);
}

ZelBool ZelCmcpProtocolMakeEnvelope(ZelQuiloProtocol* protocol, const ZelString* srcUri, const ZelString* dstUri,
                                    ZelString* head, ZelString* tail)
{
    ZelSharedPtr packet;
    if (ZelCmcpPacketConstruct(&packet, srcUri, dstUri, ZEL_CMCP_PACKET_VERSION, protocol->allocator) == NULL)
        return ZEL_FALSE;
    ZelString text;
    ZelStringConstructDefault(&text, protocol->allocator);
    ZelBool ok = ZelCmcpPacketDocumentWrite(&packet, kShortNames_, &text);
    ZelSharedPtrDestruct(&packet);
    ok = ZelQuiloProtocolSplitEnvelope(ok, &text, head, tail);
    ZelStringDestruct(&text);
    return ok;
}

ZelXsdRootCell* ZelCmcpProtocolGetDescriptorTable(ZelQuiloProtocol*)
{
    return ZelCmcpPacketGetRootDescriptor();
}

void* ZelCmcpProtocolParsePacket(ZelQuiloProtocol* protocol, const char* text, size_t length)
{
    return ZelCmcpPacketParse(text, length, 0, protocol->allocator);
}

static const ZelCmcpPacketAttrsBody* Attrs_(void* packet)
{
    const ZelCmcpPacketBody* body = BodyOf_<ZelCmcpPacketBody>(static_cast<ZelSharedPtr*>(packet));
    return body != NULL ? BodyOf_<ZelCmcpPacketAttrsBody>(&body->attrs) : NULL;
}

const char* ZelCmcpProtocolGetPacketSource(ZelQuiloProtocol*, void* packet)
{
    const ZelCmcpPacketAttrsBody* attrs = Attrs_(packet);
    return attrs != NULL ? ZelStringCStr(&attrs->srcUri) : NULL;
}

void ZelCmcpProtocolDeletePacket(ZelQuiloProtocol*, void* packet)
{
    ZelCmcpPacketFree(static_cast<ZelSharedPtr*>(packet));
}

void ZelCmcpProtocolProcessMessage(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote, void* packet)
{
    ZelQuiloProtocolLogReceived(protocol, remote);
    const ZelCmcpPacketBody* body = BodyOf_<ZelCmcpPacketBody>(static_cast<ZelSharedPtr*>(packet));
    const ZelCmcpPacketAttrsBody* attrs = Attrs_(packet);
    if (attrs == NULL || !ZelQuiloProtocolVersionMatches(remote, (int)attrs->version, ZEL_CMCP_PACKET_VERSION))
        return;
    /* An empty receiver would become our sender: the peer drops packets that name none. */
    if (ZelStringLength(&attrs->dstUri) > 0)
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&attrs->dstUri));
    /* A packet without items has no item list at all. */
    if ((body->presence & 1u) == 0)
        return;
    ZelQuiloProtocolDispatchEntries<ZelCmcpPacketContentChoiceBody, ZelCmcpMessage>(
        remote, body->items.begin, body->items.end, ZelCmcpMessageConstructRequest, ZelCmcpMessageConstructResponse,
        ZelCmcpMessageDestruct);
}

static ZelBool WriteMessage_(ZelTransactionMessage* base, ZelString* output, bool request)
{
    ZelCmcpMessage* message = reinterpret_cast<ZelCmcpMessage*>(base);
    /* Both are written as if on their own: inside the packet the response element declares nothing
       (the packet's default namespace is in effect), and its replies declare the namespace again. */
    return request ? ZelCmcpRequestWrite(&message->element, "request", "", "", "", kShortNames_, output)
                   : ZelCmcpResponseWrite(&message->element, "response", "", "", "", kShortNames_, output);
}

static const ZelTransactionMessagePlugIn kRequestPlugIn_ = {
    [](ZelTransactionMessage* m, ZelString* output) { return WriteMessage_(m, output, true); },
    [](ZelTransactionMessage* m, uint32_t number)
    { ZelCmcpRequestSetTransactionId(&reinterpret_cast<ZelCmcpMessage*>(m)->element, number); },
    [](ZelTransactionMessage* m) -> uint32_t
    {
        const ZelCmcpRequestBody* body =
            BodyOf_<ZelCmcpRequestBody>(&reinterpret_cast<ZelCmcpMessage*>(m)->element);
        const ZelCmcpRequestAttrsBody* attrs =
            body != NULL ? BodyOf_<ZelCmcpRequestAttrsBody>(&body->attrs) : NULL;
        return attrs != NULL ? attrs->transactionId : 0;
    },
};

static const ZelTransactionMessagePlugIn kResponsePlugIn_ = {
    [](ZelTransactionMessage* m, ZelString* output) { return WriteMessage_(m, output, false); },
    [](ZelTransactionMessage* m, uint32_t number)
    { ZelCmcpResponseSetTransactionId(&reinterpret_cast<ZelCmcpMessage*>(m)->element, number); },
    [](ZelTransactionMessage* m) -> uint32_t
    {
        const ZelCmcpResponseBody* body =
            BodyOf_<ZelCmcpResponseBody>(&reinterpret_cast<ZelCmcpMessage*>(m)->element);
        const ZelCmcpResponseAttrsBody* attrs =
            body != NULL ? BodyOf_<ZelCmcpResponseAttrsBody>(&body->attrs) : NULL;
        return attrs != NULL ? attrs->transactionId : 0;
    },
};

ZelCmcpMessage* ZelCmcpMessageConstructRequest(ZelCmcpMessage* message, const ZelSharedPtr* request)
{
    message->base.plugIn = &kRequestPlugIn_;
    ZelSharedPtrConstructCopy(&message->element, request);
    return message;
}

ZelCmcpMessage* ZelCmcpMessageConstructResponse(ZelCmcpMessage* message, const ZelSharedPtr* response)
{
    message->base.plugIn = &kResponsePlugIn_;
    ZelSharedPtrConstructCopy(&message->element, response);
    return message;
}

void ZelCmcpMessageDestruct(ZelCmcpMessage* message)
{
    ZelSharedPtrDestruct(&message->element);
}
