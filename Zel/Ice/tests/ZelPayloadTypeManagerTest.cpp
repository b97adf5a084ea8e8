#include "Zel/Ice/ZelPayloadTypeManager.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Format
{
    const char* name;
    uint32_t clockRate;
    uint32_t channels;
};

ZelSharedPtr MakeFormat(const Format& f)
{
    ZelSharedPtr handle;
    ZelSharedPtr_ZelMediaConstruct(&handle, ZEL_MEDIA_TYPE_Video, f.name, ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&handle)->clockRate = f.clockRate;
    ZelSharedPtr_ZelMediaGet(&handle)->channels = f.channels;
    return handle;
}

/* A description whose formats carry the given numbers (0 numbers them 1, 2, ... as the client core does). */
struct Description
{
    ZelConnection c;
    explicit Description(const std::vector<std::pair<Format, uint32_t>>& formats)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelConnectionConstruct(&c, 1, ZEL_MEDIA_TYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, allocator);
        ZelVector<ZelConnectionPayloadType> pairs;
        ZelVectorConstructDefault(&pairs, allocator);
        uint32_t next = 1;
        for (const auto& f : formats)
        {
            ZelConnectionPayloadType entry = {f.second != 0 ? f.second : next, MakeFormat(f.first)};
            ++next;
            ZelVectorPushBack(&pairs, &entry);
            ZelConnectionPayloadTypeDestruct(&entry);
        }
        ZelConnectionSetPayloadTypes(&c, &pairs);
        ZelVectorDestruct(&pairs);
    }
    ~Description() { ZelConnectionDestruct(&c); }
    /* name -> number, in list order */
    std::vector<std::pair<std::string, uint32_t>> Numbers() const
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const ZelConnectionPayloadType* p = c.payloadTypes.begin; p != c.payloadTypes.end; ++p)
            out.emplace_back(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&p->format)->encodingName), p->number);
        return out;
    }
};

class PayloadTypeManager : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
        ASSERT_TRUE(ZelRtpInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRtpUninitialize();
        ZelLogUninitialize();
    }
    void SetUp() override
    {
        ZelPayloadTypeManagerConstruct(&manager);
        ZelHashMapConstruct(&assigned, ZelSharedPtr_ZelMediaHash, 0, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        ZelHashMapDestruct(&assigned);
        ZelPayloadTypeManagerDestruct(&manager);
    }
    uint32_t Get(const Format& f, uint32_t wanted = ZEL_PAYLOAD_TYPE_NONE)
    {
        ZelSharedPtr handle = MakeFormat(f);
        uint32_t n = ZelPayloadTypeManagerGetPayloadType(&manager, ZelSharedPtr_ZelMediaGet(&handle), wanted);
        ZelSharedPtrDestruct(&handle);
        return n;
    }
    static ZelLogCapture* Capture(int32_t level)
    {
        return new ZelLogCapture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection), {level});
    }

    ZelPayloadTypeManager manager;
    ZelHashMap_ZelMediaInt assigned;
};

const Format kH264 = {"H264", 90000, 1};
const Format kVp8 = {"VP8", 90000, 1};
const Format kUlpfec = {"ulpfec", 90000, 1};
const Format kRtx = {"rtx", 90000, 1};
const Format kPcmu = {"PCMU", 8000, 1};

TEST_F(PayloadTypeManager, DerivesCodecsForwardAndRepairFormatsBackward)
{
    Description local({{kH264, 0}, {kVp8, 0}, {kUlpfec, 0}, {kRtx, 0}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, nullptr));
    using P = std::pair<std::string, uint32_t>;
    EXPECT_EQ(local.Numbers(), (std::vector<P>{{"H264", 96}, {"VP8", 97}, {"ulpfec", 3}, {"rtx", 4}}));
    ZelSharedPtr* h264 = ZelMap_ZelMediaFind(&local.c.numberToFormat, 96);
    ASSERT_NE(h264, nullptr);
    EXPECT_STREQ(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(h264)->encodingName), "H264");
}

TEST_F(PayloadTypeManager, EchoesTheRemoteAndNumbersUnknownFormatsAfterwards)
{
    /* VP8 is listed first but the remote does not know it: it waits until H264 has echoed 100. */
    Description local({{kVp8, 0}, {kH264, 0}, {kPcmu, 0}});
    Description remote({{kH264, 100}, {kPcmu, 0}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, &remote.c));
    using P = std::pair<std::string, uint32_t>;
    /* PCMU: the remote's number is 2, which is reserved, so its static number 0 is taken. */
    /* The list keeps its preference order. */
    EXPECT_EQ(local.Numbers(), (std::vector<P>{{"VP8", 96}, {"H264", 100}, {"PCMU", 0}}));

    /* A later derive against other numbers keeps every number handed out. */
    Description other({{kH264, 110}, {kVp8, 111}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, &other.c));
    EXPECT_EQ(local.Numbers(), (std::vector<P>{{"VP8", 96}, {"H264", 100}, {"PCMU", 0}}));
}

TEST_F(PayloadTypeManager, ARemoteNumberOutsideTheRangeIsNotEchoedButNotDeferred)
{
    /* The remote knows VP8, under a number no echo can take: VP8 walks forward in its own turn,
       while H264, which the remote does not know, still waits for the end. */
    Description local({{kH264, 0}, {kVp8, 0}});
    Description remote({{kVp8, 200}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, &remote.c));
    using P = std::pair<std::string, uint32_t>;
    EXPECT_EQ(local.Numbers(), (std::vector<P>{{"H264", 97}, {"VP8", 96}}));
}

TEST_F(PayloadTypeManager, TakenEchoWarnsAndWalksForward)
{
    std::unique_ptr<ZelLogCapture> warnings(Capture(ZEL_LOGLEVEL_WARNING));
    EXPECT_EQ(Get(kVp8, 100), 100u);
    Description local({{kH264, 0}});
    Description remote({{kH264, 100}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, &remote.c));
    EXPECT_EQ(local.Numbers()[0].second, 96u);
    EXPECT_EQ(warnings->Messages(), std::vector<std::string>{"Could not echo remote payload type"});
}

TEST_F(PayloadTypeManager, StaticNumbersThenDynamic)
{
    /* RFC 3551's number when free, the dynamic range once it is taken. */
    EXPECT_EQ(Get(kPcmu), 0u);
    EXPECT_EQ(Get(kPcmu), 96u);
    EXPECT_EQ(Get({"pcmu", 8000, 0}), 97u);
    /* Reserved numbers are never echoed. */
    EXPECT_EQ(Get(kH264, 72), 98u);
}

TEST_F(PayloadTypeManager, BothWalksShareOneTableUntilExhausted)
{
    std::unique_ptr<ZelLogCapture> errors(Capture(ZEL_LOGLEVEL_ERROR));
    std::set<uint32_t> seen;
    for (uint32_t expected : {3u, 4u, 5u})
        EXPECT_EQ(Get(kUlpfec), expected);
    std::vector<uint32_t> forward;
    for (;;)
    {
        uint32_t n = Get(kH264);
        if (n == ZEL_PAYLOAD_TYPE_NONE)
            break;
        forward.push_back(n);
        ASSERT_LE(forward.size(), 93u);
    }
    /* 32 dynamic numbers, then 63 down ..., skipping what the backward walk took. */
    ASSERT_EQ(forward.size(), 90u);
    EXPECT_EQ(forward[0], 96u);
    EXPECT_EQ(forward[31], 127u);
    EXPECT_EQ(forward[32], 63u);
    EXPECT_EQ(forward.back(), 0u);
    for (uint32_t n : forward)
    {
        EXPECT_TRUE(seen.insert(n).second) << n;
        EXPECT_TRUE(n != 1 && n != 2 && n != 19 && (n < 64 || n > 95)) << n;
        EXPECT_TRUE(n < 3 || n > 5) << n;
    }
    EXPECT_EQ(Get(kVp8), ZEL_PAYLOAD_TYPE_NONE);
    /* The backward walk finds nothing free either. */
    EXPECT_EQ(Get(kRtx), ZEL_PAYLOAD_TYPE_NONE);
    std::vector<std::string> messages = errors->Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& m : messages)
        EXPECT_EQ(m, "Exhausted payload types on connection");
}

TEST_F(PayloadTypeManager, ExhaustionDropsTheFormatFromTheDescription)
{
    for (int i = 0; i < 93; ++i)
        ASSERT_NE(Get(kVp8), ZEL_PAYLOAD_TYPE_NONE);
    std::unique_ptr<ZelLogCapture> errors(Capture(ZEL_LOGLEVEL_ERROR));
    Description local({{kH264, 0}, {kUlpfec, 0}});
    ASSERT_TRUE(ZelPayloadTypeManagerDerive(&manager, &assigned, &local.c, nullptr));
    EXPECT_TRUE(local.Numbers().empty());
    EXPECT_EQ(ZelHashMapSize(&local.c.numberToFormat), 0u);
    EXPECT_EQ(errors->Messages().size(), 2u);
}

} // namespace QUILO_UNITY_ID
} // namespace
