#ifndef ZEL_OS_TESTS_ZELLOGCAPTURE_H
#define ZEL_OS_TESTS_ZELLOGCAPTURE_H

#include "Zel/Os/ZelLog.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/* Collects the messages of one category at the given levels while it lives. */
class ZelLogCapture
{
public:
    ZelLogCapture(int category, std::initializer_list<int32_t> levels)
    {
        ZelLogInitialize();
        ZelLogListenerConstruct(&listener_, Record, this, ZelAllocatorGetDefault());
        for (int32_t level : levels)
            ZelLogListenerSetLevelCategory(&listener_, level, category, ZEL_TRUE);
        ZelLogAddListener(&listener_);
    }
    ~ZelLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        ZelLogUninitialize();
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> hold(*lock_);
        return messages_;
    }
    std::vector<std::string> Functions()
    {
        std::lock_guard<std::mutex> hold(*lock_);
        return functions_;
    }

private:
    static void Record(ZelLogListener* listener, const ZelLogRecord* record)
    {
        ZelLogCapture* self = static_cast<ZelLogCapture*>(listener->userData);
        std::lock_guard<std::mutex> hold(*self->lock_);
        self->messages_.push_back(record->message);
        self->functions_.push_back(record->function);
    }
    ZelLogListener listener_;
    /* On the heap: its end is seen by the thread sanitizer, which would otherwise take a lock later
       made at the same stack address for this one and report lock cycles between unrelated tests. */
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    std::vector<std::string> messages_;
    std::vector<std::string> functions_;
};

#endif
