#include "schemas/Records/ZelSchemaRecords.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:quilo:records"
#define BASE_ "urn:quilo:base"

void ExpectValid_(const std::string& document)
{
    char path[] = "/tmp/quilo-records-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)document.size(), write(fd, document.data(), document.size()));
    close(fd);
    std::string command =
        "xmllint --noout --schema '" QUILO_SCHEMA_DIR "/Records.xsd' '" + std::string(path) + "' >/dev/null 2>&1";
    EXPECT_EQ(0, system(command.c_str())) << document;
    unlink(path);
}

template <typename F>
std::string Written(F write)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(write(&out));
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

template <typename Body>
const Body* BodyOf(const ZelSharedPtr* handle)
{
    return static_cast<const Body*>(handle->object);
}

const ZelRecordsPacketContentBody* PacketContent(const ZelSharedPtr* packet)
{
    return BodyOf<ZelRecordsPacketContentBody>(&BodyOf<ZelRecordsPacketBody>(packet)->content);
}

const ZelRecordsCommandContentBody* CommandChoice(const ZelSharedPtr* command)
{
    return BodyOf<ZelRecordsCommandContentBody>(&BodyOf<ZelRecordsCommandBody>(command)->content);
}

class ZelSchemaRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Every shape of the fixture in one packet: repeated choice records, a derived type whose base
   lives in the imported vocabulary, a choice record as a whole content with a kept unknown element,
   numbers of narrow types, a data buffer, references to global elements of both vocabularies, a
   repeated sequence and mixed text. */
const std::string kPacket =
    "<packet xmlns=\"" NS_ "\">"
    "<command focus=\"true\" level=\"high\"><dialogId xmlns=\"" BASE_ "\">d1</dialogId>"
    "<create><size>-3</size><ratio>0.500000</ratio><key>AAEC</key>"
    "<props xmlns=\"" BASE_ "\"><name>n</name></props></create></command>"
    "<ack>7</ack>"
    "<command><dialogId xmlns=\"" BASE_ "\">d2</dialogId><auth xmlns=\"" BASE_ "\">x</auth>"
    "<x:ext a=\"1\" xmlns:x=\"urn:other\"></x:ext></command>"
    "<command><dialogId xmlns=\"" BASE_ "\">d3</dialogId><leave>bye</leave></command>"
    "<key>k1</key><value>1</value><key>k2</key>"
    "<note>hello <em>there</em></note>"
    "</packet>";

TEST_F(ZelSchemaRecordsTest, PacketRoundTripsThroughRecordsReferencesAndDerivation)
{
    ZelSharedPtr* packet = ZelRecordsPacketParseCStr(kPacket.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(packet, nullptr);
    const ZelRecordsPacketContentBody* c = PacketContent(packet);
    EXPECT_EQ(7u, c->presence);
    ASSERT_EQ(4u, ZelVectorSize(&c->items));
    const int32_t kinds[] = {1, 2, 1, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kinds[i], ZelRecordsPacketItemGetKind(&c->items.begin[i])) << i;
    EXPECT_STREQ("command", ZelRecordsPacketItemGetKindName(1));
    EXPECT_STREQ("ack", ZelRecordsPacketItemGetKindName(2));
    EXPECT_STREQ("Unknown enum", ZelRecordsPacketItemGetKindName(0));
    EXPECT_STREQ("Unknown enum", ZelRecordsPacketItemGetKindName(3));
    EXPECT_EQ(7u, BodyOf<ZelRecordsPacketItemBody>(&c->items.begin[1])->value.ack);

    /* The first command: base content in the header handle, inherited and own attributes, a create. */
    const ZelSharedPtr* command = &BodyOf<ZelRecordsPacketItemBody>(&c->items.begin[0])->value.command;
    auto* header = BodyOf<ZelBaseHeaderContentBody>(&BodyOf<ZelBaseHeaderBody>(&BodyOf<ZelRecordsCommandBody>(command)->header)->content);
    EXPECT_STREQ("d1", ZelStringCStr(&header->dialogId));
    auto* attrs = BodyOf<ZelRecordsCommandAttributesBody>(&BodyOf<ZelRecordsCommandBody>(command)->attributes);
    EXPECT_EQ(3u, attrs->presence);
    EXPECT_EQ(1u, attrs->level);
    ASSERT_EQ(1, CommandChoice(command)->kind);
    EXPECT_STREQ("create", ZelRecordsCommandContentGetKindName(1));
    EXPECT_STREQ("unparsed", ZelRecordsCommandContentGetKindName(3));
    auto* create = BodyOf<ZelRecordsCreateContentBody>(&BodyOf<ZelRecordsCreateBody>(&CommandChoice(command)->value.create)->content);
    EXPECT_EQ(0xFu, create->presence);
    EXPECT_EQ(-3, create->size);
    EXPECT_EQ(0.5f, create->ratio);
    ASSERT_EQ(3u, create->key.size);
    EXPECT_EQ(2, create->key.data[2]);

    /* The kept unknown element and the string alternative. */
    command = &BodyOf<ZelRecordsPacketItemBody>(&c->items.begin[2])->value.command;
    ASSERT_EQ(3, CommandChoice(command)->kind);
    EXPECT_STREQ("<x:ext a=\"1\" xmlns:x=\"urn:other\"></x:ext>", ZelStringCStr(&CommandChoice(command)->value.unparsed));
    command = &BodyOf<ZelRecordsPacketItemBody>(&c->items.begin[3])->value.command;
    ASSERT_EQ(2, CommandChoice(command)->kind);
    EXPECT_STREQ("bye", ZelStringCStr(&CommandChoice(command)->value.leave));

    /* The repeated sequence: one record per occurrence, each with its own presence. */
    ASSERT_EQ(2u, ZelVectorSize(&c->group));
    EXPECT_EQ(3u, BodyOf<ZelRecordsPacketContentGroupBody>(&c->group.begin[0])->presence);
    EXPECT_EQ(1u, BodyOf<ZelRecordsPacketContentGroupBody>(&c->group.begin[1])->presence);
    EXPECT_STREQ("hello ", ZelStringCStr(&BodyOf<ZelRecordsNoteBody>(&c->note)->text));

    std::string written = Written([&](ZelString* out) { return ZelRecordsPacketSerialize(packet, 0, out); });
    EXPECT_EQ(kPacket, written);
    ExpectValid_(written);

    /* A deep copy shares nothing and writes the same. */
    ZelSharedPtr copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelRecordsPacketConstructDeepCopy(&copy, packet));
    EXPECT_NE(PacketContent(&copy)->items.begin[0].object, c->items.begin[0].object);
    EXPECT_EQ(kPacket, Written([&](ZelString* out) { return ZelRecordsPacketSerialize(&copy, 0, out); }));
    ZelSharedPtrDestruct(&copy);
    ZelRecordsPacketDelete(packet);
}

/* A referenced element that is a hook point is a hook root: its hook sees the value and may keep it
   from being stored; a bad stanza under it is skipped up to its end tag. */
TEST_F(ZelSchemaRecordsTest, ElementReferenceIsAHookRoot)
{
    struct Seen
    {
        int calls = 0;
        std::string type;
    } seen;
    ZelXsdParser parser;
    ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelRecordsPacketGetRootCell(), 0, ZelAllocatorGetDefault()));
    ZelXsdParserSetUserData(&parser, &seen);
    ASSERT_TRUE(ZelXsdParserSetElementHook(
        &parser, "note", NS_, [](ZelXsdParser*, const char*, const char*, const char* typeName, void*, ZelBool* store,
                                 void* user) {
            static_cast<Seen*>(user)->calls++;
            static_cast<Seen*>(user)->type = typeName;
            *store = ZEL_FALSE;
        }));
    const char doc[] = "<packet xmlns=\"" NS_ "\"><ack>1</ack><note>t</note></packet>";
    auto* packet = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, doc, sizeof doc - 1));
    ZelXsdParserDestruct(&parser);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ("ZelRecordsNote", seen.type);
    EXPECT_EQ(1u, PacketContent(packet)->presence); /* the hook kept the note out */
    ZelRecordsPacketDelete(packet);
}

TEST_F(ZelSchemaRecordsTest, ChoiceRecordsSwitchAlternativesAndCopyOnWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr create, choice, other, command;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelRecordsCreateConstructDefault(&create, a));
    int16_t size = -32768;
    float ratio = 0.25f;
    ASSERT_NE(nullptr, ZelRecordsCreateSetSize(&create, &size));
    ASSERT_NE(nullptr, ZelRecordsCreateSetRatio(&create, &ratio));
    ZelDataBuffer key;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&key, 4, a));
    memcpy(key.data, "\xff\x00\x10", 3);
    key.size = 3;
    ASSERT_NE(nullptr, ZelRecordsCreateSetKey(&create, &key));
    ZelDataBufferDestruct(&key);

    ASSERT_NE(nullptr, ZelRecordsCommandContentConstructCreate(&choice, &create, a));
    EXPECT_EQ(1, ZelRecordsCommandContentGetKind(&choice));
    ZelSharedPtr_ZelRecordsCommandContentConstructCopy(&other, &choice);
    /* Switching the alternative releases the held one (the sanitizer sees a leak otherwise) and
       leaves the copy sharing the old body untouched. */
    ASSERT_NE(nullptr, ZelRecordsCommandContentSetLeaveCStr(&choice, "now"));
    EXPECT_EQ(2, ZelRecordsCommandContentGetKind(&choice));
    EXPECT_EQ(1, ZelRecordsCommandContentGetKind(&other));
    ASSERT_NE(nullptr, ZelRecordsCommandContentSetUnparsedCStr(&choice, "<y/>"));
    EXPECT_EQ(3, ZelRecordsCommandContentGetKind(&choice));

    /* A type whose content is a choice record sets its alternatives itself; the base is a handle. */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelRecordsCommandConstructDefault(&command, a));
    ZelSharedPtr header;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelBaseHeaderConstructDefault(&header, a));
    ASSERT_NE(nullptr, ZelBaseHeaderSetDialogIdCStr(&header, "h"));
    ASSERT_NE(nullptr, ZelRecordsCommandSetHeader(&command, &header));
    ASSERT_NE(nullptr, ZelRecordsCommandSetCreate(&command, &create));
    std::string written = Written([&](ZelString* out) {
        return ZelRecordsCommandSerialize(&command, "command", "", NS_, "", 0, out);
    });
    EXPECT_EQ("<command xmlns=\"" NS_ "\"><dialogId xmlns=\"" BASE_ "\">h</dialogId><create><size>-32768</size>"
              "<ratio>0.250000</ratio><key>/wAQ</key></create></command>",
              written);

    /* Items of a repeated choice, written without tags of their own; short names reach them. */
    ZelSharedPtr packet, item;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelRecordsPacketConstructDefault(&packet, a));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    ASSERT_NE(nullptr, ZelRecordsPacketItemConstructCommand(&item, &command, a));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ZelSharedPtrDestruct(&item);
    uint32_t ack = 9;
    ASSERT_NE(nullptr, ZelRecordsPacketItemConstructAck(&item, &ack, a));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ZelSharedPtrDestruct(&item);
    ASSERT_NE(nullptr, ZelRecordsPacketSetItems(&packet, &items));
    written = Written([&](ZelString* out) { return ZelRecordsPacketSerialize(&packet, 0, out); });
    ExpectValid_(written);
    EXPECT_EQ(std::string::npos, written.find("<cmd"));
    written = Written([&](ZelString* out) { return ZelRecordsPacketSerialize(&packet, 1, out); });
    EXPECT_NE(std::string::npos, written.find("<cmd><dialogId")) << written;
    EXPECT_NE(std::string::npos, written.find("</cmd><ack>9</ack>")) << written;

    ZelVectorDestruct(&items);
    ZelSharedPtrDestruct(&packet);
    ZelSharedPtrDestruct(&header);
    ZelSharedPtrDestruct(&command);
    ZelSharedPtrDestruct(&other);
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&create);
}

/* Members past the 32nd keep their own presence bits, in a second word. */
TEST_F(ZelSchemaRecordsTest, PartsOfMoreThanThirtyTwoMembers)
{
    const std::string doc = "<wide xmlns=\"" NS_ "\"><w0>0</w0><w31>31</w31><w32>32</w32><w39>39</w39></wide>";
    ZelSharedPtr* wide = ZelRecordsWideParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(wide, nullptr);
    auto* c = BodyOf<ZelRecordsWideContentBody>(&BodyOf<ZelRecordsWideBody>(wide)->content);
    EXPECT_EQ(0x80000001u, c->presence[0]);
    EXPECT_EQ(0x81u, c->presence[1]);
    EXPECT_EQ(39, c->w39);
    std::string written = Written([&](ZelString* out) { return ZelRecordsWideSerialize(wide, 0, out); });
    EXPECT_EQ(doc, written);
    ExpectValid_(written);

    int32_t v = 35;
    ZelSharedPtr shared;
    ZelSharedPtr_ZelRecordsWideConstructCopy(&shared, wide);
    ASSERT_NE(nullptr, ZelRecordsWideSetW35(&shared, &v));
    EXPECT_EQ(0x81u, c->presence[1]); /* the parsed value kept its body */
    EXPECT_EQ("<wide xmlns=\"" NS_ "\"><w0>0</w0><w31>31</w31><w32>32</w32><w35>35</w35><w39>39</w39></wide>",
              Written([&](ZelString* out) { return ZelRecordsWideSerialize(&shared, 0, out); }));
    ZelSharedPtrDestruct(&shared);
    ZelRecordsWideDelete(wide);
}

/* A record the parser builds is one block, its counts included, and so is the copy a write to a
   shared value makes; each goes back with the size it was given out with. */
TEST_F(ZelSchemaRecordsTest, ParsedRecordsAndCopiesOnWriteTakeOneBlockEach)
{
    ZelTestAllocator allocator;
    const std::string doc = "<wide xmlns=\"" NS_ "\"><w0>0</w0></wide>";
    ZelSharedPtr* wide = ZelRecordsWideParseCStr(doc.c_str(), 0, allocator.get());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(3u, allocator.LiveCount()) << "the result's holder, the type and its content part";
    ZelSharedPtr shared;
    ZelSharedPtr_ZelRecordsWideConstructCopy(&shared, wide);
    int before = allocator.allocations;
    int32_t v = 35;
    ASSERT_NE(nullptr, ZelRecordsWideSetW35(&shared, &v));
    EXPECT_EQ(2, allocator.allocations - before) << "the type and its content part, each copied once";
    ZelSharedPtrDestruct(&shared);
    ZelRecordsWideDelete(wide);
}

/* Whichever request of a parse fails, the parse gives up with nothing left behind; once none fails,
   it reads the packet as the default allocator does. */
TEST_F(ZelSchemaRecordsTest, AnyFailedRequestOfAParseLeavesNothingBehind)
{
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        ZelSharedPtr* packet = ZelRecordsPacketParseCStr(kPacket.c_str(), 0, allocator.get());
        if (packet == NULL)
        {
            EXPECT_EQ(0u, allocator.LiveCount()) << "failing request " << n;
            ASSERT_LT(n, 10000);
            continue;
        }
        allocator.Heal();
        EXPECT_EQ(kPacket, Written([&](ZelString* out) { return ZelRecordsPacketSerialize(packet, 0, out); }));
        ZelRecordsPacketDelete(packet);
        break;
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
