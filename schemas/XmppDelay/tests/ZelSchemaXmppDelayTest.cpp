/*
 * Tests the delay element and its date-time conversions. Published examples are parsed, written,
 * checked against the schema and parsed again, and a delay built in code is compared with its
 * exact text. The conversions are tested through tables of accepted and refused texts, at the ends
 * of the 64-bit range, and against the C library on random times. The fixture initializes the XML
 * module before a test and uninitializes it afterwards.
 */
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <random>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:xmpp:delay"

const int64_t kSecond_ = 1000000000;

std::string Written_(const ZelSharedPtr* delay)
{
    return TestWritten([&](ZelString* out) { return ZelXmppDelaySerialize(delay, 0, out); });
}

class ZelSchemaXmppDelayTest : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to parse
    // without an initialized module.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* The published stamps round trip and read as dates. */
TEST_F(ZelSchemaXmppDelayTest, PublishedExamplesRoundTrip)
{
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0203.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* delay = ZelXmppDelayParseCStr(line.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, delay);
        int64_t time = 0;
        EXPECT_NE(nullptr,
                  ZelXmppDateTimeFromString(&time, ZelStringCStr(ZelXmppDelayElementGetStamp(delay))));
        // Integer division cuts both sides to whole days, so a stamp passes at any time of day as
        // long as it falls on day 11940.
        EXPECT_EQ(1031699137 / 86400, time / kSecond_ / 86400) << "2002-09-10";
        const std::string written = Written_(delay);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppDelay.xsd");
        ZelSharedPtr* again = ZelXmppDelayParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        // The input line may be spelled differently from the output, so stability is checked
        // between two written forms.
        EXPECT_EQ(written, Written_(again));
        ZelXmppDelayDelete(again);
        ZelXmppDelayDelete(delay);
        ++count;
    }
    // A data file that cannot be opened makes getline fail at once, and the loop would then pass
    // without checking anything; the count catches that.
    EXPECT_EQ(3, count);
}

/* The room service's delay: empty text, from before stamp. */
TEST_F(ZelSchemaXmppDelayTest, ConstructedDelayWritesFromBeforeStamp)
{
    ZelSharedPtr delay;
    ASSERT_NE(nullptr,
              ZelXmppDelayElementConstruct(&delay, "", "2017-09-07T12:00:00Z", ZelAllocatorGetDefault()));
    EXPECT_EQ("<delay xmlns=\"" NS_ "\" stamp=\"2017-09-07T12:00:00Z\"></delay>", Written_(&delay));
    ASSERT_NE(nullptr, ZelXmppDelayElementSetFromCStr(&delay, "room@muc.example"));
    EXPECT_EQ("<delay xmlns=\"" NS_ "\" from=\"room@muc.example\" stamp=\"2017-09-07T12:00:00Z\"></delay>",
              Written_(&delay));
    // This handle lives on the stack and is ended with ZelSharedPtrDestruct, while the pointers
    // returned by the parser go to ZelXmppDelayDelete.
    ZelSharedPtrDestruct(&delay);
}

TEST_F(ZelSchemaXmppDelayTest, DateTimeTexts)
{
    // 1504785600 is 17416 whole days of 86400 seconds plus 43200, which is noon.
    const int64_t noon = 1504785600 * kSecond_; /* 2017-09-07T12:00:00Z */
    const struct
    {
        const char* text;
        bool accepted;
        int64_t time;
    } cases[] = {
        {"2017-09-07T12:00:00Z", true, noon},
        {"2017-09-07T14:00:00+02:00", true, noon},
        {"2017-09-07T14:00:00+0200", true, noon},
        {"2017-09-07T14:00:00+02", true, noon},
        {"2017-09-07T10:30:00-01:30", true, noon},
        {"2017-09-07T12:00:00.25Z", true, noon + 250000000},
        {"2017-09-07T12:00:00.5Z", true, noon + 500000000},
        {"2017-09-07T12:00:00.1234567899Z", true, noon + 123456789},
        {"2017-09-07T12:00:00.Z", true, noon},
        {"2016-01-01T00:00:00Z", true, INT64_C(16801) * 86400 * kSecond_},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2017-09-06T24:00:00Z", true, noon - 12 * 3600 * kSecond_}, /* hour 24 runs on */
        {"2017-02-31T00:00:00Z", true,
         INT64_C(17228) * 86400 * kSecond_},  /* day 31 of February runs into March */
        {"2017-09-07T11:59:60Z", true, noon}, /* leap second runs on */
        {"2262-04-11T23:47:16Z", true, INT64_C(9223372036) * kSecond_},
        {"2262-04-11T23:47:16.854775807Z", true, INT64_MAX},
        {"2262-04-11T23:47:16.854775808Z", false, 0},
        {"2262-04-11T23:47:17Z", false, 0},
        {"9999-12-31T23:59:59Z", false, 0},
        {"2017-09-07T12:00:00", false, 0},
        {"1969-12-31T23:59:59Z", false, 0},
        {"1969-07-20T21:56:15-05:00", false, 0},
        {"1969-07-21T02:56:15Z", false, 0},
        {"2017-09-07T12:00:00Zx", false, 0},
        {"2017-09-07T12:00:00+2:00", false, 0},
        {"2017-09-07T12:00:00+020", false, 0},
        {"2017-9-07T12:00:00Z", false, 0},
        {"2017-09-07 12:00:00Z", false, 0},
        {"2017-13-07T12:00:00Z", false, 0},
        {"2017-09-00T12:00:00Z", false, 0},
        {"2017-09-32T12:00:00Z", false, 0},
        {"2017-09-07T25:00:00Z", false, 0},
        {"2017-09-07T12:60:00Z", false, 0},
        {"2017-09-07T12:00:61Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // No accepted row expects -7, so a variable left untouched cannot pass for a parsed time.
        int64_t time = -7;
        int64_t* result = ZelXmppDateTimeFromString(&time, c.text);
        if (c.accepted)
        {
            ASSERT_EQ(&time, result);
            EXPECT_EQ(c.time, time);
        }
        else
        {
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ(-7, time) << "a refused text leaves the time alone";
        }
    }
    int64_t february, march;
    ASSERT_NE(nullptr, ZelXmppDateTimeFromString(&february, "2016-02-10T00:00:00Z"));
    ASSERT_NE(nullptr, ZelXmppDateTimeFromString(&march, "2016-03-10T00:00:00Z"));
    // 2016 is a leap year: 19 days remain in February after the 10th, and 10 more lead to March
    // 10. Without the leap day the distance would be 28.
    EXPECT_EQ(29 * 86400 * kSecond_, march - february);
}

// Fractions are dropped downward on both sides of 1970. INT64_MIN falls in second -9223372037,
// which is second 763 of day -106752, hence 00:12:43.
TEST_F(ZelSchemaXmppDelayTest, PrintsWholeSecondsOverTheWholeRange)
{
    const struct
    {
        int64_t time;
        const char* text;
    } cases[] = {
        {1504785600 * kSecond_ + 750000000, "2017-09-07T12:00:00Z"},
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {INT64_MAX, "2262-04-11T23:47:16Z"},
        {INT64_MIN, "1677-09-21T00:12:43Z"},
    };
    for (const auto& c : cases)
    {
        char buffer[32];
        // The 20 characters do not include the terminating NUL.
        EXPECT_EQ(20u, ZelXmppDateTimeToString(c.time, buffer, sizeof buffer));
        EXPECT_STREQ(c.text, buffer);
    }
    char small[8];
    // Eight bytes hold seven characters and the NUL, yet the result still reports the 20
    // characters of the full text.
    EXPECT_EQ(20u, ZelXmppDateTimeToString(0, small, sizeof small));
    EXPECT_STREQ("1970-01", small);
}

/* Both directions agree with the C library on random times from 1970 to 2262. */
TEST_F(ZelSchemaXmppDelayTest, AgreesWithTheCLibrary)
{
    // The fixed seed repeats the same times on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937_64 random(20170907);
    std::uniform_int_distribution<int64_t> seconds(0, INT64_MAX / kSecond_);
    for (int i = 0; i < 20000; ++i)
    {
        const time_t t = (time_t)seconds(random);
        struct tm tm;
        ASSERT_NE(nullptr, gmtime_r(&t, &tm));
        char expected[64];
        strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &tm);
        char printed[32];
        // Odd rounds add 999999999 ns, the largest fraction of a second, which must not change the
        // printed second.
        ZelXmppDateTimeToString((int64_t)t * kSecond_ + 999999999 % kSecond_ * (i & 1), printed,
                                sizeof printed);
        ASSERT_STREQ(expected, printed);
        int64_t parsed;
        ASSERT_NE(nullptr, ZelXmppDateTimeFromString(&parsed, expected));
        // timegm reads the fields as UTC, where mktime would apply the local time zone. The text
        // carries no fraction, so whole seconds are compared.
        ASSERT_EQ((int64_t)timegm(&tm) * kSecond_, parsed) << expected;
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
