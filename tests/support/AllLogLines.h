/*
 * Collects log messages in memory so that a test can search them afterwards. The constructor hooks
 * a listener into the log, and its callback Heard appends each record's message to a list that
 * Containing, Matching and Size read. One mutex guards the list, so records may arrive from other
 * threads while a test queries it.
 */
#ifndef TESTS_SUPPORT_ALLLOGLINES_H
#define TESTS_SUPPORT_ALLLOGLINES_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace e2e
{

/* Every line of every category registered when it starts, at every level, as its message: what a
   secret must never be part of. */
struct AllLog
{
    ZelLogListener listener;
    std::mutex m;
    std::vector<std::string> lines;
    AllLog()
    {
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        ZelBitVector set;
        ZelLogCategorySetConstructEmpty(&set, ZelAllocatorGetDefault());
        ZelLogCategorySetAssignRegistered(&set);
        for (int32_t level = ZEL_LOGLEVEL_FATAL; level < ZEL_LOGLEVEL_INVALID; ++level)
            ZelLogListenerSetCategoriesForLevel(&listener, &set, level);
        ZelBitVectorDestruct(&set);
        // Added last, once the level sets and the members that Heard uses are ready, because
        // records can arrive from here on.
        ZelLogAddListener(&listener);
    }
    ~AllLog()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Heard(ZelLogListener* l, const ZelLogRecord* record)
    {
        AllLog* self = static_cast<AllLog*>(l->userData);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(record->message);
    }
    // Counts lines, not occurrences: a line holding the text twice adds 1, and an empty text
    // matches every line.
    size_t Containing(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m);
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    /* The lines holding any of the texts, in the order logged. */
    std::vector<std::string> Matching(const std::vector<std::string>& texts)
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<std::string> out;
        for (const std::string& line : lines)
            for (const std::string& text : texts)
                if (line.find(text) != std::string::npos)
                    out.push_back(line);
        return out;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
};

} // namespace e2e

#endif
