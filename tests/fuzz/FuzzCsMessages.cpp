/* Conference-server messages over arbitrary bytes (the first byte picks the document): what parses
   is read through the getters, and what it writes parses again and writes the same bytes. */
#include "schemas/CsEmcp/ZelSchemaCsEmcp.h"

#include "FuzzSchemaRoundTrip.h"

namespace
{
const char* const kProgram = "fuzz_cs_messages";
volatile uint32_t gRead_; /* keeps the reads from being dropped */

/* Touches what the message layer reads, so that a getter on a parsed value is exercised too. */
void ReadEmcp_(const ZelSharedPtr* message)
{
    uint32_t sink = *ZelCsEmcpParserMessageGetMessageId(message);
    sink += ZelCsEmcpParserMessageGetVersion(message)->size + ZelCsEmcpParserMessageGetSenderId(message)->size;
    const ZelSharedPtr* content = ZelCsEmcpParserMessageGetChoice(message);
    if (const ZelSharedPtr* command = ZelCsEmcpParserContentGetCommand(content))
    {
        const ZelSharedPtr* choice = ZelCsEmcpParserCommandsGetChoice(command);
        if (const ZelSharedPtr* join = ZelCsEmcpParserCommandGetJoinConf(choice))
        {
            sink += *ZelCsEmcpParserJoinConfComGetResume(join);
            if (const ZelDataBuffer* info = ZelCsEmcpParserJoinConfComGetAppInfo(join))
                sink += info->size;
        }
        if (const ZelSharedPtr* reset = ZelCsEmcpParserCommandGetReset(choice))
            sink += *ZelCsEmcpParserResetComGetResetType(reset);
    }
    else if (const ZelSharedPtr* ack = ZelCsEmcpParserContentGetAcknowledgement(content))
    {
        const ZelSharedPtr* choice = ZelCsEmcpParserAcknowledgementsGetChoice(ack);
        if (const ZelSharedPtr* join = ZelCsEmcpParserAcknowledgementGetJoin(choice))
            if (const uint32_t* code = ZelCsEmcpParserJoinAckGetRejectCode(join))
                sink += *code;
        if (const ZelSharedPtr* beat = ZelCsEmcpParserAcknowledgementGetHeartbeat(choice))
            if (const uint32_t* status = ZelCsEmcpParserHeartbeatAckGetHeartbeatStatus(beat))
                sink += *status;
    }
    else if (const uint32_t* error = ZelCsEmcpParserContentGetMessageError(content))
        sink += *error;
    gRead_ = sink;
}

std::string EncodeEmcp_(const ZelSharedPtr* message)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    FuzzSchemaCheck(ZelCsEmcpParserEmcpMessageElementEncode(message, 0, &out), kProgram, "EmcpMessage",
                    "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

void Emcp_(const uint8_t* data, size_t size)
{
    ZelSharedPtr* message =
        ZelCsEmcpParserMessageCreateFromXml(reinterpret_cast<const char*>(data), size, ZelAllocatorGetDefault());
    if (message == NULL)
        return;
    ReadEmcp_(message);
    const std::string first = EncodeEmcp_(message);
    ZelSharedPtr* again = ZelCsEmcpParserMessageCreateFromXml(first.data(), first.size(), ZelAllocatorGetDefault());
    FuzzSchemaCheck(again != NULL, kProgram, "EmcpMessage", "what was written does not parse");
    const std::string second = EncodeEmcp_(again);
    if (second != first)
        fprintf(stderr, "written:\n%s\nwritten back:\n%s\n", first.c_str(), second.c_str());
    FuzzSchemaCheck(second == first, kProgram, "EmcpMessage", "what was written does not write back the same");
    ZelXsdRootValueDestroy(again);
    ZelXsdRootValueDestroy(message);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    FuzzSchemaCheck(initialized, kProgram, "EmcpMessage", "the XML module did not start");
    if (size == 0)
        return 0;
    /* The first byte picks the document; the EMCP message is the only one so far. */
    Emcp_(data + 1, size - 1);
    return 0;
}
