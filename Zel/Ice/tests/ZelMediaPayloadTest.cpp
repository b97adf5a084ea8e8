#include "Zel/Ice/ZelMediaPayload.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Payload
{
    ZelMediaPayload p;
    explicit Payload(ZelAllocator* a) { EXPECT_NE(ZelMediaPayloadConstruct(&p, a), nullptr); }
    ~Payload() { ZelMediaPayloadDestruct(&p); }

    ZelBool Add(const char* code, const std::string& bytes)
    {
        ZelMediaPayloadItem item;
        EXPECT_NE(ZelMediaPayloadItemConstructFromBytes(&item, ZelMediaPayloadCodeFromString(code), bytes.data(),
                                                        (uint32_t)bytes.size(), ZelMediaPayloadGetAllocator(&p)),
                  nullptr);
        ZelBool added = ZelMediaPayloadAdd(&p, item.code, &item);
        ZelMediaPayloadItemDestruct(&item);
        return added;
    }
    std::string Bytes(const char* code)
    {
        ZelMediaPayloadItem* item = ZelMediaPayloadFind(&p, ZelMediaPayloadCodeFromString(code));
        if (item == nullptr)
            return "<absent>";
        return std::string((const char*)item->buffer.data, item->buffer.size);
    }
    std::vector<std::string> Codes()
    {
        std::vector<std::string> out;
        for (auto* n = ZelHashMapBegin(&p.items); n != ZelHashMapEnd(&p.items); n = n->next)
            out.push_back(std::string((const char*)&n->element.key, 4));
        return out;
    }
};

TEST(ZelMediaPayload, CodesPackTheFirstCharacterLowestAndHashByWeightedBytes)
{
    EXPECT_EQ(ZEL_MEDIAPAYLOAD_PACKET, 0x544B5023u);
    EXPECT_EQ(ZelMediaPayloadCodeFromString("#PKT"), ZEL_MEDIAPAYLOAD_PACKET);
    uint32_t ssi = ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER, ssg = ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION;
    EXPECT_EQ(ZelMediaPayloadHashCode(&ssi), 0x23u + 2 * 0x53u + 3 * 0x53u + 4 * 0x49u);
    EXPECT_EQ(ZelMediaPayloadHashCode(&ssi) - ZelMediaPayloadHashCode(&ssg), 4u * (0x49 - 0x47));
}

TEST(ZelMediaPayload, FirstItemOfACodeStaysAndAbsentRemovesChangeNothing)
{
    ZelTestAllocator a;
    Payload payload(a.get());
    EXPECT_TRUE(payload.Add("#SSQ", "first"));
    EXPECT_FALSE(payload.Add("#SSQ", "second"));
    EXPECT_EQ(payload.Bytes("#SSQ"), "first");
    EXPECT_TRUE(payload.Add("#SSI", "i"));
    EXPECT_TRUE(payload.Add("#SSG", "g"));
    EXPECT_FALSE(ZelMediaPayloadRemove(&payload.p, ZEL_MEDIAPAYLOAD_TFRC));
    EXPECT_EQ(payload.Codes(), (std::vector<std::string>{"#SSQ", "#SSI", "#SSG"}));
    EXPECT_TRUE(ZelMediaPayloadRemove(&payload.p, ZEL_MEDIAPAYLOAD_SESSION_SEQ));
    EXPECT_EQ(payload.Bytes("#SSQ"), "<absent>");
    EXPECT_EQ(payload.Bytes("#SSI"), "i");
    EXPECT_EQ(payload.Bytes("#SSG"), "g");
    EXPECT_EQ(ZelMediaPayloadFind(nullptr, ZEL_MEDIAPAYLOAD_PACKET), nullptr);
    ZelMediaPayloadClear(&payload.p);
    EXPECT_EQ(payload.Codes().size(), 0u);
    EXPECT_TRUE(payload.Add("#SSG", "again"));
}

TEST(ZelMediaPayload, CopiesShareTheBytesThatOutliveTheirSource)
{
    ZelTestAllocator a;
    ZelMediaPayload copy;
    const uint8_t* shared;
    {
        Payload source(a.get());
        ASSERT_TRUE(source.Add("#PKT", "rtp payload"));
        ASSERT_NE(ZelMediaPayloadConstructCopy(&copy, &source.p), nullptr);
        shared = ZelMediaPayloadFind(&source.p, ZEL_MEDIAPAYLOAD_PACKET)->buffer.data;
    }
    ZelMediaPayloadItem* item = ZelMediaPayloadFind(&copy, ZEL_MEDIAPAYLOAD_PACKET);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->buffer.data, shared);
    EXPECT_EQ(std::string((const char*)item->buffer.data, item->buffer.size), "rtp payload");
    EXPECT_EQ(item->buffer.block->refCount.load(), 1);
    ZelMediaPayloadDestruct(&copy);
}

TEST(ZelMediaPayload, ManyCodesStayFindableThroughGrowth)
{
    ZelTestAllocator a;
    Payload payload(a.get());
    std::vector<std::string> codes;
    for (int i = 0; i < 60; ++i)
    {
        char code[5] = {'#', (char)('A' + i % 26), (char)('a' + i / 26), 'X', 0};
        codes.push_back(code);
        ASSERT_TRUE(payload.Add(code, std::to_string(i)));
    }
    std::vector<std::string> order = payload.Codes();
    EXPECT_EQ(order.size(), codes.size());
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(payload.Bytes(codes[i].c_str()), std::to_string(i));

    Payload other(a.get());
    ASSERT_TRUE(other.Add("#RXH", "x"));
    ASSERT_TRUE(ZelMediaPayloadSwap(&payload.p, &other.p));
    EXPECT_EQ(payload.Codes(), (std::vector<std::string>{"#RXH"}));
    EXPECT_EQ(other.Codes(), order);
    ASSERT_NE(ZelMediaPayloadAssign(&payload.p, &other.p), nullptr);
    EXPECT_EQ(payload.Codes(), order);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(payload.Bytes(codes[i].c_str()), std::to_string(i));
}

TEST(ZelMediaPayload, ItemsCompareByCodeThenBytes)
{
    ZelTestAllocator a;
    ZelMediaPayloadItem x, y, z, empty;
    ZelMediaPayloadItemConstructFromBytes(&x, ZEL_MEDIAPAYLOAD_ENERGY, "ab", 2, a.get());
    ZelMediaPayloadItemConstructFromBytes(&y, ZEL_MEDIAPAYLOAD_ENERGY, "ac", 2, a.get());
    ZelMediaPayloadItemConstructFromBuffer(&z, ZEL_MEDIAPAYLOAD_ENERGY, &x.buffer);
    ZelMediaPayloadItemConstructFromString(&empty, "#ENG", 0, a.get());
    EXPECT_EQ(empty.buffer.block, nullptr);
    EXPECT_EQ(empty.buffer.size, 0u);
    EXPECT_TRUE(ZelMediaPayloadItemEqual(&x, &z));
    EXPECT_FALSE(ZelMediaPayloadItemEqual(&x, &y));
    EXPECT_TRUE(ZelMediaPayloadItemLess(&x, &y));
    EXPECT_TRUE(ZelMediaPayloadItemLess(&empty, &x));
    EXPECT_EQ(x.buffer.block->refCount.load(), 2);
    ASSERT_NE(ZelMediaPayloadItemAssign(&z, &y), nullptr);
    EXPECT_EQ(x.buffer.block->refCount.load(), 1);
    for (ZelMediaPayloadItem* item : {&x, &y, &z, &empty})
        ZelMediaPayloadItemDestruct(item);
}

TEST(ZelMediaPayload, AllocationFailuresLeaveThePayloadAsItWas)
{
    ZelTestAllocator a;
    Payload payload(a.get());
    ASSERT_TRUE(payload.Add("#PKT", "keep"));
    ZelMediaPayloadItem item;
    ZelMediaPayloadItemConstructFromBytes(&item, ZEL_MEDIAPAYLOAD_TFRC, "12345678", 8, a.get());
    a.FailNow();
    EXPECT_FALSE(ZelMediaPayloadAdd(&payload.p, item.code, &item));
    ZelMediaPayloadItem failed;
    EXPECT_EQ(ZelMediaPayloadItemConstruct(&failed, ZEL_MEDIAPAYLOAD_TFRC, 8, a.get()), nullptr);
    a.Heal();
    EXPECT_EQ(payload.Codes(), (std::vector<std::string>{"#PKT"}));
    ZelMediaPayloadItemDestruct(&item);
}

} // namespace QUILO_UNITY_ID
} // namespace
