/*
 * Tests the logging core from both ends: records are formatted directly into a string, or sent
 * through the log to a listener that copies what it receives into a vector. The fixture
 * initializes the log and constructs that listener, but a test must fill its level and category
 * sets and add it before anything arrives. Categories, the flood summary and the obscure mode
 * belong to the log as a whole rather than to a listener, so tests that switch the last two on
 * switch them off again. Flood timing runs on a fake clock that the test moves by hand.
 */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Owns its strings, so a test can examine a record after the callback has returned and even after
// the thread that logged it is gone.
struct Captured
{
    int32_t level;
    uint32_t category;
    std::string function;
    std::string message;
    std::string threadName;
};

// Runs on the thread that logs and takes no lock of its own, so a test may read the vector only
// once other logging threads have been joined. Null text becomes an empty string, since
// std::string cannot be built from a null pointer.
void Capture(ZelLogListener* listener, const ZelLogRecord* record)
{
    auto* out = static_cast<std::vector<Captured>*>(listener->userData);
    out->push_back({record->level, record->category, record->function ? record->function : "",
                    record->message ? record->message : "", record->threadName ? record->threadName : ""});
}

// Output sink for the formatter. It appends, so the text comes out whole however many pieces the
// formatter sends, and one piece may hold up to 2047 characters before vsnprintf cuts it.
void AppendToString(void* userData, const char* format, va_list args)
{
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, args);
    static_cast<std::string*>(userData)->append(buffer);
}

std::string Text(const ZelLogRecord& record, bool header, bool singleLine)
{
    std::string text;
    ZelLogRecordFormat(&record, header, singleLine, AppendToString, &text);
    return text;
}

// Sets each category bit in the set of each level. A failed ASSERT returns from this helper only,
// so the calling test would carry on with a partly filled listener.
void WantEverything(ZelLogListener* listener)
{
    for (auto& set : listener->levelCategories)
        ASSERT_TRUE(ZelBitVectorSetRange(&set, 0, ZEL_LOG_CATEGORY_MAX));
}

class ZelLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ZelLogListenerConstruct(&listener_, Capture, &records_, ZelAllocatorGetDefault());
    }
    // The listener leaves the log before it is destructed, as the log would otherwise keep a
    // pointer to it. Tests that never added it come through here too.
    void TearDown() override
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        ZelLogUninitialize();
    }
    ZelLogListener listener_;
    std::vector<Captured> records_;
};

// Needs no fixture: these lookups work without ZelLogInitialize. Names match in any letter case
// but only in full, so "WARN" is not found, and numbers run up to 8, with 9 having no name and 12
// normalizing to the invalid level.
TEST(ZelLogLevels, NamesAndLookup)
{
    EXPECT_STREQ(ZelLogLevelGetName(ZEL_LOGLEVEL_RECEIVED), "RECEIVED");
    EXPECT_EQ(ZelLogLevelGetName(9), nullptr);
    EXPECT_EQ(ZelLogLevelFromName("wArNiNg"), ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(ZelLogLevelFromName("WARN"), ZEL_LOGLEVEL_INVALID);
    EXPECT_EQ(ZelLogLevelNormalize(8), 8);
    EXPECT_EQ(ZelLogLevelNormalize(12), ZEL_LOGLEVEL_INVALID);
}

TEST_F(ZelLogTest, RecordTextSingleLineAndMultiPart)
{
    int category = ZelLogRegisterCategory("ZelLogTestCategoryLong", "twenty-two characters");
    ASSERT_GE(category, 0);
    const char* oldTz = getenv("TZ");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    std::string savedTz = oldTz ? oldTz : "";
    // The formatter prints local time, so the zone is pinned to make the expected text the same on
    // every machine.
    setenv("TZ", "UTC", 1);
    tzset();

    ZelLogRecord record = {};
    record.level = ZEL_LOGLEVEL_WARNING;
    record.category = (uint32_t)category;
    record.file = "ZelThing.cpp";
    record.line = 42;
    record.function = "ZelThingStart";
    record.message = "Started 3 things";
    record.threadName = "A thread name longer than fifteen";
    // The fraction .123999999 has to print as .123: milliseconds are cut off, not rounded up to
    // .124.
    record.time = 1504787696123999999; // 2017-09-07 12:34:56.123 UTC

    // The single-line form has fixed columns: the level is padded to 8 characters, and category
    // and thread name are cut to 15. The multi-part form prints them whole and adds file, line and
    // function.
    EXPECT_EQ(Text(record, true, true),
              "2017-09-07 12:34:56.123|WARNING |ZelLogTestCateg|A thread name l|Started 3 things\n");
    EXPECT_EQ(Text(record, true, false), "2017-09-07 12:34:56.123: WARNING: ZelLogTestCategoryLong: "
                                         "A thread name longer than fifteen: ZelThing.cpp:42: ZelThingStart: "
                                         "Started 3 things\n");
    EXPECT_EQ(Text(record, false, true), "Started 3 things\n");

    // An ENTER record shows its function in place of the message, although the message is still
    // set. The new thread name is exactly 15 characters long and so stays uncut.
    record.level = ZEL_LOGLEVEL_ENTER;
    record.threadName = "[System thread]";
    EXPECT_EQ(Text(record, true, true),
              "2017-09-07 12:34:56.123|ENTER   |ZelLogTestCateg|[System thread]|ZelThingStart\n");

    // Absent parts are left out of the multi-part form, and an empty message prints nothing bare.
    record.level = ZEL_LOGLEVEL_INFO;
    record.file = "";
    record.function = NULL;
    record.message = "";
    EXPECT_EQ(Text(record, true, false), "2017-09-07 12:34:56.123: INFO: ZelLogTestCategoryLong: [System thread]\n");
    EXPECT_EQ(Text(record, false, false), "");

    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(ZelLogTest, CategoryRegistrationIsIdempotentAndBounded)
{
    EXPECT_EQ(ZelLogFindCategory("ZelUnknown"), 0);
    EXPECT_STREQ(ZelLogGetCategoryDescription(0), "Log records with an unknown or unregistered log category");

    int first = ZelLogRegisterCategory("ZelLogTestA", "A");
    // Registering a known name returns its existing id and leaves the first description in place.
    EXPECT_EQ(ZelLogRegisterCategory("ZelLogTestA", "again"), first);
    EXPECT_STREQ(ZelLogGetCategoryDescription(first), "A");
    EXPECT_EQ(ZelLogFindCategory("zellogtesta"), -1); // names are exact
    EXPECT_EQ(ZelLogCheckCategory(first), first);
    EXPECT_EQ(ZelLogCheckCategory(-1), -1);
    // An id past the end of the table has no name and gives null.
    EXPECT_EQ(ZelLogGetCategoryName(600), nullptr);

    ZelVector<ZelString> copies;
    ZelVectorConstructDefault(&copies, ZelAllocatorGetDefault());
    ZelString kept;
    ZelStringConstructCStr(&kept, "kept", ZelAllocatorGetDefault());
    // The vector must hold its own copy, since kept is destructed before the element is read.
    ASSERT_TRUE(ZelVectorPushBack(&copies, &kept));
    ZelStringDestruct(&kept);
    ASSERT_TRUE(ZelLogGetCategoryNames(&copies));
    // Names are appended after what the vector already holds. With one element there beforehand,
    // category n is found at position 1 + n.
    ASSERT_EQ(ZelVectorSize(&copies), 1 + ZelLogGetCategoryCount());
    EXPECT_STREQ(ZelStringCStr(&copies.begin[0]), "kept");
    EXPECT_STREQ(ZelStringCStr(&copies.begin[1]), "ZelUnknown");
    EXPECT_STREQ(ZelStringCStr(&copies.begin[1 + first]), "ZelLogTestA");
    ZelVectorDestruct(&copies);

    // Static storage keeps the registered names valid after the test body returns. A row of 24
    // bytes fits the 10 letters, up to 10 digits and the terminator.
    static char names[ZEL_LOG_CATEGORY_MAX + 1][24];
    // Measured rather than assumed, because some ids are already taken. New ids follow without
    // gaps, so the i-th new one is before + i and the last is ZEL_LOG_CATEGORY_MAX - 1.
    uint32_t before = ZelLogGetCategoryCount();
    int last = -1;
    for (uint32_t i = 0; i < ZEL_LOG_CATEGORY_MAX - before; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "ZelLogFill%u", i);
        last = ZelLogRegisterCategory(names[i], "fill");
        ASSERT_EQ(last, (int)(before + i));
    }
    EXPECT_EQ(last, ZEL_LOG_CATEGORY_MAX - 1);
    EXPECT_EQ(ZelLogRegisterCategory("ZelLogOneTooMany", "overflow"), -1);
    // A full table refuses new names only; a known one is still looked up.
    EXPECT_EQ(ZelLogRegisterCategory("ZelLogTestA", "still found"), first);
    EXPECT_EQ(ZelLogGetCategoryCount(), (uint32_t)ZEL_LOG_CATEGORY_MAX);
}

TEST_F(ZelLogTest, UnknownCategoriesAndTruncation)
{
    int category = ZelLogRegisterCategory("ZelLogTestB", "B");
    WantEverything(&listener_);
    ASSERT_TRUE(ZelLogAddListener(&listener_));

    // Outside every set: never delivered.
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 600, "lost");
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, -1, "lost");
    EXPECT_TRUE(records_.empty());

    // Unregistered but inside the sets: delivered as ZelUnknown, then a warning.
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 300, "value %d", 7);
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].category, 0u);
    EXPECT_EQ(records_[0].message, "value 7");
    EXPECT_EQ(records_[0].threadName, "[System thread]");
    // The macro records the enclosing function, and gtest places the body of a TEST_F in a method
    // called TestBody.
    EXPECT_EQ(records_[0].function, "TestBody");
    EXPECT_EQ(records_[1].level, ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(records_[1].category, 0u);
    EXPECT_EQ(records_[1].message, "Log called with unknown or uninitialized category");
    records_.clear();

    std::string longText(2000, 'x');
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s", longText.c_str());
    ASSERT_EQ(records_.size(), 2u);
    // Of 2000 characters the first 1023 are delivered, followed by a separate warning in the same
    // category.
    EXPECT_EQ(records_[0].message, longText.substr(0, 1023));
    EXPECT_EQ(records_[1].level, ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(records_[1].category, (uint32_t)category);
    EXPECT_EQ(records_[1].message, "Formatted log message truncated");
    records_.clear();

    // 1023 characters fit exactly: no warning.
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s", longText.substr(0, 1023).c_str());
    EXPECT_EQ(records_.size(), 1u);
}

TEST_F(ZelLogTest, OnlyListenersThatWantTheRecordGetIt)
{
    int category = ZelLogRegisterCategory("ZelLogTestC", "C");
    int other = ZelLogRegisterCategory("ZelLogTestD", "D");
    // One bit only: this listener wants INFO in the first category and nothing else.
    ASSERT_TRUE(ZelBitVectorSet(&listener_.levelCategories[ZEL_LOGLEVEL_INFO], (size_t)category));
    ASSERT_TRUE(ZelLogAddListener(&listener_));
    std::vector<Captured> second;
    ZelLogListener secondListener;
    ZelLogListenerConstruct(&secondListener, Capture, &second, ZelAllocatorGetDefault());
    WantEverything(&secondListener);
    ASSERT_TRUE(ZelLogAddListener(&secondListener));

    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "one");
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "two");
    ZEL_LOG(ZEL_LOGLEVEL_INFO, other, "three");
    // "one" reaches both listeners. "two" has another level and "three" another category, so only
    // the second listener gets those.
    EXPECT_EQ(records_.size(), 1u);
    EXPECT_EQ(second.size(), 3u);

    EXPECT_TRUE(ZelLogRemoveListener(&secondListener));
    // Removing a listener that is no longer attached does no more than return false.
    EXPECT_FALSE(ZelLogRemoveListener(&secondListener));
    // Enabled means that some attached listener wants the record. With the second one gone, nobody
    // takes DEBUG, and "four" is delivered to no one.
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, category));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_INVALID, category));
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "four");
    EXPECT_EQ(second.size(), 3u);
    ZelLogListenerDestruct(&secondListener);
}

// Time as the flood summary sees it. It stands still unless the test changes it, so a loop of a
// thousand lines falls within a single instant.
ZelTime gFakeNow = 0;

ZelTime FakeNow()
{
    return gFakeNow;
}

// Floods are counted per logging statement, so repeated lines have to come from this one call. The
// number decides whether the text repeats or differs.
void WarnFromOnePlace(int category, int i)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "bad datagram from 192.0.2.1:%d", i);
}

/* A flood is cut to its first lines and a count per window: the same line sooner than lines that
   differ. Other places, other levels and the next window are not held back, and a count left when
   the flood stops comes out with the next line logged anywhere after its window. */
TEST_F(ZelLogTest, FloodsOfLinesAreSummarised)
{
    int category = ZelLogRegisterCategory("ZelLogTestFlood", "flood");
    WantEverything(&listener_);
    ASSERT_TRUE(ZelLogAddListener(&listener_));
    // A start other than zero; the first warning opens its window at this time.
    gFakeNow = 1000000000LL;
    ZelLogSetFloodSummary(ZEL_TRUE, FakeNow);
    // Empties records_ as it reads, so each result covers only what was delivered since the
    // previous call.
    auto messages = [&] {
        std::vector<std::string> m;
        for (const Captured& c : records_)
            m.push_back(c.message);
        records_.clear();
        return m;
    };

    for (int i = 0; i < 1000; ++i)
        WarnFromOnePlace(category, 5000);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "another place");
    for (int i = 0; i < 30; ++i)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "info");
    std::vector<std::string> got = messages();
    // The burst of 10 equal warnings, the error from another place, then all 30 INFO lines, which
    // are not held back although they too are equal.
    ASSERT_EQ(got.size(), ZEL_LOG_FLOOD_BURST + 1 + 30);
    EXPECT_EQ(got[ZEL_LOG_FLOOD_BURST - 1], "bad datagram from 192.0.2.1:5000");
    EXPECT_EQ(got[ZEL_LOG_FLOOD_BURST], "another place");

    /* Lines that differ pass up to the place's bound; the one repeated stays counted. */
    for (int i = 0; i < 1000; ++i)
        WarnFromOnePlace(category, i);
    WarnFromOnePlace(category, 5000);
    got = messages();
    // The place lets 100 lines through in a window and 10 are already used, so 90 of the differing
    // lines pass, numbered 0 to 89.
    ASSERT_EQ(got.size(), ZEL_LOG_FLOOD_PLACE_BURST - ZEL_LOG_FLOOD_BURST);
    EXPECT_EQ(got.back(), "bad datagram from 192.0.2.1:" + std::to_string(ZEL_LOG_FLOOD_PLACE_BURST -
                                                                          ZEL_LOG_FLOOD_BURST - 1));

    /* Still in the window: counted, not shown. */
    gFakeNow += ZEL_LOG_FLOOD_WINDOW - 1;
    WarnFromOnePlace(category, 7);
    EXPECT_TRUE(messages().empty());

    /* The next window starts with the counts of the last, then lets its first lines through. */
    gFakeNow += 1;
    for (int i = 0; i < 12; ++i)
        WarnFromOnePlace(category, 5000);
    got = messages();
    ASSERT_EQ(got.size(), 2 + ZEL_LOG_FLOOD_BURST);
    // 1000 equal lines less the 10 shown make 990, and the single repeat after the differing lines
    // makes 991.
    EXPECT_EQ(got[0], "991 more lines like the last from here left out in 5 s");
    // 1000 differing lines less the 90 shown make 910, and the one sent just before the window
    // ended makes 911.
    EXPECT_EQ(got[1], "911 more lines from here left out in 5 s");
    EXPECT_EQ(got[2], "bad datagram from 192.0.2.1:5000");

    /* The flood stops: its count comes out with a later line from elsewhere, at its place. */
    gFakeNow += ZEL_LOG_FLOOD_WINDOW;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "later");
    ASSERT_EQ(records_.size(), 2u);
    // Of the 12 lines in the last window 10 were shown, leaving 2. Twelve is below the place's
    // bound of 100, so there is no second count.
    EXPECT_EQ(records_[0].message, "2 more lines like the last from here left out in 5 s");
    EXPECT_EQ(records_[0].level, ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(records_[0].function, "WarnFromOnePlace");
    EXPECT_EQ(records_[1].message, "later");
    messages();

    /* Nothing was left out since: the next line goes straight out. */
    gFakeNow += ZEL_LOG_FLOOD_WINDOW;
    WarnFromOnePlace(category, 3000);
    EXPECT_EQ(messages(), std::vector<std::string>{"bad datagram from 192.0.2.1:3000"});
    // The setting outlives the fixture's listener, so the fake clock must not stay installed for
    // later tests.
    ZelLogSetFloodSummary(ZEL_FALSE, NULL);
}

uint32_t LogFromEngineThread(ZelThread*, void* data)
{
    ZEL_LOG(ZEL_LOGLEVEL_INFO, *static_cast<int*>(data), "from an engine thread");
    return 0;
}

TEST_F(ZelLogTest, RecordsCarryTheEngineThreadName)
{
    int category = ZelLogRegisterCategory("ZelLogTestThreads", "threads");
    WantEverything(&listener_);
    ASSERT_TRUE(ZelLogAddListener(&listener_));
    ZelThread thread;
    ASSERT_TRUE(ZelThreadConstruct(&thread, "LogWriter", 0, 0, LogFromEngineThread, &category));
    ASSERT_TRUE(ZelThreadStart(&thread));
    // Joining first makes the captured record visible here and ends the thread's use of category,
    // a local passed by pointer.
    ZelThreadJoin(&thread);
    ZelThreadDestruct(&thread);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].threadName, "LogWriter");
}

/* Outside text keeps its printable bytes; the rest, NUL included, and the backslash become \xNN,
   and a short buffer cuts before an escape rather than through it. */
TEST(ZelLogEscapeText, EscapesWhatIsNotPrintableAndCutsBetweenBytes)
{
    const struct
    {
        const char* name;
        // A std::string with an explicit length, because one input has a NUL in its middle.
        std::string text;
        // Includes the terminator. "ab" plus a four-character escape needs 7 bytes, so with 6 the
        // escape is dropped whole.
        size_t size;
        const char* escaped;
    } cases[] = {
        {"printable", "ufrag+/=~ A", 64, "ufrag+/=~ A"},
        {"controls, DEL, high bytes, backslash, NUL", std::string("a\r\n\x1b\x7f\xff\\\0b", 9), 64,
         "a\\x0d\\x0a\\x1b\\x7f\\xff\\x5c\\x00b"},
        {"cut before an escape that does not fit", "ab\x01", 6, "ab"},
        {"cut after the last plain byte that fits", "abcdef", 4, "abc"},
        {"room for the NUL only", "abc", 1, ""},
    };
    for (const auto& c : cases)
    {
        char out[64];
        // No terminator is left in the buffer beforehand, so the one that ends the comparison was
        // written by the call.
        memset(out, '#', sizeof out);
        EXPECT_EQ(out, ZelLogEscapeText(c.text.data(), c.text.size(), out, c.size)) << c.name;
        EXPECT_STREQ(c.escaped, out) << c.name;
    }
}

TEST_F(ZelLogTest, ObscuringGivesStableDigestsWithinARun)
{
    auto obscure = [](const char* text) {
        ZelString in, out;
        ZelStringConstructCStr(&in, text, ZelAllocatorGetDefault());
        // Starts with other text to show that the output is replaced rather than appended to.
        ZelStringConstructCStr(&out, "old content", ZelAllocatorGetDefault());
        EXPECT_EQ(ZelLogObscureString(&in, &out), &out);
        std::string result = ZelStringCStr(&out);
        ZelStringDestruct(&in);
        ZelStringDestruct(&out);
        return result;
    };

    EXPECT_EQ(ZelLogGetObscureMode(), 0);
    EXPECT_EQ(obscure("alice@example.com"), "alice@example.com");
    EXPECT_EQ(obscure(""), "");

    ZelLogSetObscureMode(1);
    // Taken once as the reference: the same text must give the same 40 lowercase hex digits again,
    // and a text one character shorter must give others.
    std::string alice = obscure("alice@example.com");
    ASSERT_EQ(alice.size(), 40u);
    EXPECT_EQ(alice.find_first_not_of("0123456789abcdef"), std::string::npos) << alice;
    EXPECT_EQ(obscure("alice@example.com"), alice);
    EXPECT_NE(obscure("alice@example.co"), alice);
    EXPECT_EQ(obscure("").size(), 40u);

    // Concurrent callers must not mix their inputs in the shared digest state.
    std::string bob = obscure("bob");
    // Both expected digests exist before the threads start. Each thread switches input on every
    // pass, and odd threads begin with the other one, so different texts are likely to be in
    // progress together.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
            {
                bool useBob = (i + t) % 2;
                if (obscure(useBob ? "bob" : "alice@example.com") != (useBob ? bob : alice))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    ZelLogSetObscureMode(2); // only 1 obscures
    EXPECT_EQ(obscure("bob"), "bob");
    // The mode is shared by the whole process, so it goes back to the value the test found at its
    // start.
    ZelLogSetObscureMode(0);
}

} // namespace QUILO_UNITY_ID
} // namespace
