#include "signaling/cs/ZelCsConfMsg.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/CsConfMsg/ZelSchemaCsConfMsg.h"

/* The category is never registered, so the logger drops these lines; they stay for a listener of
   all categories and for reading the code. */
#define CONF_MSG_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, -1, __VA_ARGS__)

ZelSharedPtr* ZelCsConfMsgConstructText(ZelSharedPtr* message, uint32_t messageId, const ZelString* text,
                                        ZelBool broadcast)
{
    if (message == NULL || text == NULL)
        return NULL;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelSharedPtr body = {}, choice = {};
    if (ZelCsConfMsgParserTextMsgTypeConstructWithString_(&body, text, allocator) == NULL)
    {
        CONF_MSG_ERROR_("ConfMsgConstructText failed - ParserTextMsgTypeConstructWithString_ failed.");
        return NULL;
    }
    /* The body was just built and is held only here, so setting the flag cannot fail. */
    if (broadcast)
        ZelCsConfMsgParserTextMsgTypeSetBroadcast(&body, 1);
    if (ZelCsConfMsgParserMsgConstructTextMsg(&choice, &body, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&body);
        CONF_MSG_ERROR_("ConfMsgConstructText failed - ParserMsgConstructTextMsg failed.");
        return NULL;
    }
    ZelSharedPtr* result = ZelCsConfMsgParserMessageConstruct(message, "1.0.2", messageId, &choice, allocator);
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&body);
    return result;
}

ZelString* ZelCsConfMsgEncodeToXml(ZelString* output, const ZelSharedPtr* message)
{
    if (output == NULL || message == NULL)
        return NULL;
    if (ZelStringConstructDefault(output, ZelMallocAllocatorGetDefault()) == NULL)
    {
        CONF_MSG_ERROR_("ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.");
        return NULL;
    }
    if (!ZelCsConfMsgParserMessageEncodeRoot(message, 0, output))
    {
        ZelStringDestruct(output);
        CONF_MSG_ERROR_("ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
        return NULL;
    }
    return output;
}

ZelSharedPtr* ZelCsConfMsgConstructFromXml(const char* text, uint32_t length)
{
    if (text == NULL || length == 0)
        return NULL;
    return ZelCsConfMsgParserMessageCreateFromXml(text, length, ZelMallocAllocatorGetDefault());
}

uint32_t ZelCsConfMsgGetType(const ZelSharedPtr* message)
{
    if (message == NULL || message->object == NULL)
        return 0;
    const ZelSharedPtr* choice = ZelCsConfMsgParserMessageGetMsg(message);
    return choice != NULL && choice->object != NULL ? (uint32_t)ZelXsdGetValueKind(choice) : 0;
}

ZelBool ZelCsConfMsgGetText(const ZelSharedPtr* message, const ZelString** text, ZelBool* broadcast)
{
    if (message == NULL || text == NULL || broadcast == NULL || ZelCsConfMsgGetType(message) != ZEL_CS_CONF_MSG_TEXT)
        return ZEL_FALSE;
    const ZelSharedPtr* body = ZelCsConfMsgParserMsgGetTextMsg(ZelCsConfMsgParserMessageGetMsg(message));
    const ZelSharedPtr* content = body != NULL ? ZelCsConfMsgParserTextMsgTypeGetContent(body) : NULL;
    if (content == NULL || content->object == NULL)
    {
        *text = NULL;
        CONF_MSG_ERROR_("ConfMsgGetText failed - required parameter missing.");
        return ZEL_FALSE;
    }
    *text = ZelCsConfMsgParserTextMsgTypeGetText(body);
    const uint8_t* flag = ZelCsConfMsgParserTextMsgTypeGetBroadcast(body);
    *broadcast = flag != NULL && *flag ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}
