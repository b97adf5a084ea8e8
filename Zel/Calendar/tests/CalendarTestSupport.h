/*
 * Lets tests hold calendar values as C++ locals, so that leaving a scope, even through a failed
 * ASSERT, releases what was built. Each wrapper records in ok whether its constructor call
 * succeeded, and its destructor acts only then. The fixture keeps the layer started around the
 * test body, so these locals are gone before TearDown runs.
 */
#ifndef ZEL_CALENDAR_TESTS_CALENDARTESTSUPPORT_H
#define ZEL_CALENDAR_TESTS_CALENDARTESTSUPPORT_H

#include "Zel/Calendar/ZelVTimezone.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

/* Starts the calendar layer for each test. */
class CalendarTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelCalendarInitialize()); }
    void TearDown() override { ZelCalendarUninitialize(); }
};

/* Nanoseconds in a second: tests write instants and offsets in seconds and scale them to ZelTime
   with this. */
inline const int64_t kCalendarSecond = 1000000000;

/* A date-time that cleans up after itself; `ok` tells whether it was built. */
struct CalendarDateTime
{
    ZelDateTime value;
    /* Check this before using value: when it is false, nothing was constructed. */
    bool ok;
    CalendarDateTime(const char* text, const ZelSharedPtr* zone)
    {
        ok = ZelDateTimeConstructFromCStr(&value, text, zone) != NULL;
    }
    CalendarDateTime(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, const ZelSharedPtr* zone)
    {
        ok = ZelDateTimeConstruct(&value, y, mo, d, h, mi, s, 0, zone) != NULL;
    }
    CalendarDateTime(ZelTime instant, const ZelSharedPtr* zone)
    {
        ok = ZelDateTimeConstructFromWallTime(&value, instant, zone) != NULL;
    }
    ~CalendarDateTime()
    {
        if (ok)
            ZelDateTimeDestruct(&value);
    }
    /* The text is copied out before the ZelString is released; null data becomes "", since
       std::string must not be built from NULL. */
    std::string Text() const
    {
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        ZelDateTimeGetString(&value, &s);
        std::string text = s.data != NULL ? s.data : "";
        ZelStringDestruct(&s);
        return text;
    }
    ZelTime Wall() { return ZelDateTimeGetWallTime(&value); }
};

struct CalendarZone
{
    ZelSharedPtr zone;
    bool ok;
    explicit CalendarZone(ZelTime offset)
    {
        ok = ZelFixedTimezoneConstruct(&zone, offset, ZelAllocatorGetDefault()) != NULL;
    }
    explicit CalendarZone(const std::string& vtimezone)
    {
        ok = ZelVTimezoneConstruct(&zone, vtimezone.c_str(), NULL, ZelAllocatorGetDefault()) != NULL;
    }
    CalendarZone() { ok = ZelLocalTimezoneConstruct(&zone, ZelAllocatorGetDefault()) != NULL; }
    ~CalendarZone()
    {
        if (ok)
            ZelSharedPtrDestruct(&zone);
    }
};

/* A file that can't be opened gives an empty string, not a failure, so callers must check what
   they got. */
inline std::string CalendarReadFile(const std::string& name)
{
    std::ifstream in(std::string(QUILO_TEST_DATA_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string CalendarString(const ZelString* s)
{
    return s->data != NULL ? s->data : "";
}

#endif
