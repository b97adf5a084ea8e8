/* Conference-server documents over arbitrary bytes (the first byte picks the kind): what parses is
   read through the getters, and what the kinds with a writer write parses again and writes the same
   bytes. */
#include "schemas/CsConfData/ZelSchemaCsConfData.h"
#include "schemas/CsConfMsg/ZelSchemaCsConfMsg.h"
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

/* Conference data has no writer: its tables are walked item by item. */
void ReadConfData_(const ZelSharedPtr* message)
{
    uint32_t sink = *ZelCsConfDataParserMessageGetMessageType(message) + *ZelCsConfDataParserMessageGetMessageId(message);
    if (const ZelSharedPtr* table = ZelCsConfDataParserMessageGetCameraTable(message))
        if (const ZelVector<ZelSharedPtr>* cameras =
                ZelCsConfDataParserCameraListTypeGetCameras(ZelCsConfDataParserCameraTableTypeGetUpdates(table)))
            for (const ZelSharedPtr* c = cameras->begin; c != cameras->end; ++c)
                if (const ZelString* name = ZelCsConfDataParserCameraTypeGetCameraName(c))
                    sink += name->size + *ZelCsConfDataParserCameraTypeGetInfoType(c);
    if (const ZelSharedPtr* table = ZelCsConfDataParserMessageGetRouterTable(message))
        if (const ZelVector<ZelSharedPtr>* routers =
                ZelCsConfDataParserRouterListTypeGetRouters(ZelCsConfDataParserRouterTableTypeGetUpdates(table)))
            for (const ZelSharedPtr* r = routers->begin; r != routers->end; ++r)
                if (const ZelSharedPtr* off = ZelCsConfDataParserRouterTypeGetAudioOffOnJoin(r))
                    sink += (uint32_t)*ZelCsConfDataParserOnJoinRequestTypeGetAge(off);
    if (const ZelSharedPtr* table = ZelCsConfDataParserMessageGetParticipantTable(message))
        if (const ZelVector<ZelSharedPtr>* people = ZelCsConfDataParserParticipantListTypeGetParticipants(
                ZelCsConfDataParserParticipantTableTypeGetUpdates(table)))
            for (const ZelSharedPtr* q = people->begin; q != people->end; ++q)
                if (const uint8_t* blocked = ZelCsConfDataParserParticipantTypeGetVideoBlocked(q))
                    sink += *blocked;
    gRead_ = sink;
}

void ReadConfMsg_(const ZelSharedPtr* message)
{
    const ZelSharedPtr* choice = ZelCsConfMsgParserMessageGetMsg(message);
    uint32_t sink = (uint32_t)ZelXsdGetValueKind(choice);
    if (const ZelSharedPtr* text = ZelCsConfMsgParserMsgGetTextMsg(choice))
    {
        sink += ZelCsConfMsgParserTextMsgTypeGetText(text)->size;
        if (const uint8_t* broadcast = ZelCsConfMsgParserTextMsgTypeGetBroadcast(text))
            sink += *broadcast;
    }
    if (const ZelSharedPtr* visca = ZelCsConfMsgParserMsgGetVisca(choice))
        sink += ZelCsConfMsgParserViscaMsgTypeGetMsg(visca)->size;
    gRead_ = sink;
}

/* One document kind: its parser, its reader, and its writer where it has one. */
struct Root_
{
    const char* name;
    ZelSharedPtr* (*parse)(const char* text, size_t length, ZelAllocator* allocator);
    void (*read)(const ZelSharedPtr* message);
    ZelBool (*write)(const ZelSharedPtr* message, uint32_t reserved, ZelString* output);
};

const Root_ kRoots_[] = {
    {"EmcpMessage", ZelCsEmcpParserMessageCreateFromXml, ReadEmcp_, ZelCsEmcpParserEmcpMessageElementEncode},
    {"ConfDataMessage", ZelCsConfDataParserMessageCreateFromXml, ReadConfData_, NULL},
    {"ConfMsgMessage", ZelCsConfMsgParserMessageCreateFromXml, ReadConfMsg_, ZelCsConfMsgParserMessageEncodeRoot},
};

std::string Write_(const Root_& root, const ZelSharedPtr* message)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    FuzzSchemaCheck(root.write(message, 0, &out), kProgram, root.name, "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

void Check_(const Root_& root, const uint8_t* data, size_t size)
{
    ZelSharedPtr* message = root.parse(reinterpret_cast<const char*>(data), size, ZelAllocatorGetDefault());
    if (message == NULL)
        return;
    root.read(message);
    if (root.write != NULL)
    {
        const std::string first = Write_(root, message);
        ZelSharedPtr* again = root.parse(first.data(), first.size(), ZelAllocatorGetDefault());
        FuzzSchemaCheck(again != NULL, kProgram, root.name, "what was written does not parse");
        const std::string second = Write_(root, again);
        if (second != first)
            fprintf(stderr, "written:\n%s\nwritten back:\n%s\n", first.c_str(), second.c_str());
        FuzzSchemaCheck(second == first, kProgram, root.name, "what was written does not write back the same");
        ZelXsdRootValueDestroy(again);
    }
    ZelXsdRootValueDestroy(message);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    FuzzSchemaCheck(initialized, kProgram, "all", "the XML module did not start");
    if (size == 0)
        return 0;
    Check_(kRoots_[data[0] % ZEL_ARRAY_SIZE(kRoots_)], data + 1, size - 1);
    return 0;
}
