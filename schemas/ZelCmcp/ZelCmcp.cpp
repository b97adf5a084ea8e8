/*
 * Starts and stops the modules this layer needs, gives result codes their text, and supplies the
 * element writers, constructors and version checks that go on top of functions declared in the
 * header. The element writers share one helper that decides about the namespace declaration, while
 * the longer constructors build on shorter overloads of the same name and undo their work on
 * failure. A single version constant feeds both the getters and the checks, so these cannot
 * disagree.
 */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "xml/ZelXmlModule.h"

/* The core layer's one module brings up both the utilities and the OS services. */
static const ZelModuleTableEntry kZelCmcpXsdTable_[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
};

// Initialize and uninitialize both pass this count by address together with the same table, so the
// two must keep naming the same pair.
static int32_t gZelCmcpXsdStarts_ = 0;

static const uint32_t kZelCmcpVersion_ = 5;

ZelBool ZelCmcpXsdInitialize(void)
{
    return ZelModuleTableInitialize(kZelCmcpXsdTable_, ZEL_ARRAY_SIZE(kZelCmcpXsdTable_), &gZelCmcpXsdStarts_);
}

void ZelCmcpXsdUninitialize(void)
{
    ZelModuleTableUninitialize(kZelCmcpXsdTable_, ZEL_ARRAY_SIZE(kZelCmcpXsdTable_), &gZelCmcpXsdStarts_);
}

struct ZelCmcpResultText_
{
    uint32_t code;
    const char* text;
};

// Searched from front to back by exact code, so a gap gets no text of its own: 405 and 407 are
// listed, while 406 falls through to "Unknown error".
static const ZelCmcpResultText_ kZelCmcpResultTexts_[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {458, "No session"},
    {459, "Unknown session"},
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
    {561, "Conference locked"},
};

const char* ZelCmcpResultCodeToString(uint32_t code)
{
    for (const ZelCmcpResultText_& entry : kZelCmcpResultTexts_)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}

ZelBool ZelCmcpDynamicAudioPolicyElementWrite(const uint32_t* value, const char* nsInScope, uint32_t options,
                                              ZelString* output)
{
    (void)value;
    // The record's value is never read, so null is accepted for it; code 0 is what the policy
    // writer spells as loudestSpeaker.
    const uint32_t loudestSpeaker = 0;
    return ZelCmcpDynamicAudioContentWritePolicy(&loudestSpeaker, "", nsInScope, options, output);
}

typedef ZelBool (*TypeWriter_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                                ZelString*);

static ZelBool ElementWrite_(TypeWriter_ write, const ZelSharedPtr* value, const char* name, const char* nsInScope,
                             uint32_t options, ZelString* output)
{
    // The declaration depends on what is already in scope: inside a parent in the CMCP namespace
    // the element comes out as plain <request>, while under urn:other it carries its own xmlns.
    const char* ns = ZelXsdNamespaceToDeclare(nsInScope, ZEL_CMCP_NAMESPACE);
    return write(value, name, "", ns, ZEL_CMCP_NAMESPACE, options, output);
}

ZelBool ZelCmcpRequestElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options, ZelString* output)
{
    return ElementWrite_(ZelCmcpRequestWrite, value, "request", nsInScope, options, output);
}

ZelBool ZelCmcpSubscribeAckElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                        ZelString* output)
{
    // Any nonzero low byte of the options selects the short name: 1 gives subAck, whereas 0x100
    // leaves that byte zero and gives subscribeAck.
    return ElementWrite_(ZelCmcpSubscribeAckWrite, value, (options & 0xFFu) ? "subAck" : "subscribeAck", nsInScope,
                         options, output);
}

ZelBool ZelCmcpConferenceCreateAckElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                               ZelString* output)
{
    return ElementWrite_(ZelCmcpConferenceCreateAckWrite, value,
                         (options & 0xFFu) ? "confCreateAck" : "conferenceCreateAck", nsInScope, options, output);
}

uint32_t ZelCmcpCommandsGetCurrentVersion(void)
{
    return kZelCmcpVersion_;
}

uint32_t ZelCmcpPacketGetCurrentVersion(void)
{
    return kZelCmcpVersion_;
}

uint32_t ZelCmcpRepliesGetCurrentVersion(void)
{
    return kZelCmcpVersion_;
}

ZelSharedPtr* ZelCmcpCommandConstruct(ZelSharedPtr* handle, const ZelSharedPtr* headerInfo, const ZelSharedPtr* content,
                                      ZelAllocator* allocator)
{
    if (ZelCmcpCommandConstruct(handle, allocator) == NULL)
        return NULL;
    if (ZelCmcpCommandSetHeaderInfo(handle, headerInfo) == NULL || ZelCmcpCommandSetContent(handle, content) == NULL)
    {
        // The shorter overload has already built the command, so a failed setter must release it
        // here; the caller gets NULL and has nothing to destruct.
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    return handle;
}

ZelSharedPtr* ZelCmcpReplyConstruct(ZelSharedPtr* handle, const ZelSharedPtr* headerInfo, uint32_t result,
                                    ZelAllocator* allocator)
{
    if (ZelCmcpReplyConstruct(handle, result, allocator) == NULL)
        return NULL;
    if (ZelCmcpReplySetHeaderInfo(handle, headerInfo) == NULL)
    {
        // Only the header can still fail at this point, since the result code went in with the
        // shorter overload.
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    return handle;
}

ZelCmcpCommandBody* ZelCmcpCommandNew(const ZelSharedPtr* headerInfo, const ZelSharedPtr* content,
                                      ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (ZelCmcpCommandConstruct(&handle, headerInfo, content, allocator) == NULL)
        return NULL;
    // The local handle is not destructed after this call: the body leaves it and belongs to the
    // caller.
    return static_cast<ZelCmcpCommandBody*>(ZelXsdHandleTakeBody(&handle));
}

ZelCmcpReplyBody* ZelCmcpReplyNew(const ZelSharedPtr* headerInfo, uint32_t result, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (ZelCmcpReplyConstruct(&handle, headerInfo, result, allocator) == NULL)
        return NULL;
    return static_cast<ZelCmcpReplyBody*>(ZelXsdHandleTakeBody(&handle));
}

/* False for a result without a body or without an attribute part. */
template <typename TypeBody, typename AttrsBody>
static ZelBool IsCurrent_(const ZelSharedPtr* value)
{
    const TypeBody* body = value != NULL ? static_cast<const TypeBody*>(value->object) : NULL;
    const AttrsBody* attrs = body != NULL ? static_cast<const AttrsBody*>(body->attrs.object) : NULL;
    // Equality is exact, so both 4 and 6 count as not current; a null value, body or attribute
    // part ends up here as a null attrs and gives false.
    return attrs != NULL && attrs->version == kZelCmcpVersion_ ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCmcpCommandsIsCurrentVersion(const ZelSharedPtr* commands)
{
    return IsCurrent_<ZelCmcpCommandsBody, ZelCmcpCommandsAttrsBody>(commands);
}

ZelBool ZelCmcpPacketIsCurrentVersion(const ZelSharedPtr* packet)
{
    return IsCurrent_<ZelCmcpPacketBody, ZelCmcpPacketAttrsBody>(packet);
}

ZelBool ZelCmcpRepliesIsCurrentVersion(const ZelSharedPtr* replies)
{
    return IsCurrent_<ZelCmcpRepliesBody, ZelCmcpRepliesAttrsBody>(replies);
}
