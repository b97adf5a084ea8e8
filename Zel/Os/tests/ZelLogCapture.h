#ifndef ZEL_OS_TESTS_ZELLOGCAPTURE_H
#define ZEL_OS_TESTS_ZELLOGCAPTURE_H

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"

#include <string>
#include <vector>

/* Collects the messages of one category at the given levels while it lives. Its lock is a ZelMutex,
   destroyed with it: ThreadSanitizer forgets a lock only when it is destroyed, and a capture lives on
   the stack, where a later test's lock takes the same address. */
class ZelLogCapture
{
public:
    ZelLogCapture(int category, std::initializer_list<int32_t> levels)
    {
        ZelMutexConstruct(&lock_);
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
        ZelMutexDestruct(&lock_);
    }
    std::vector<std::string> Messages()
    {
        ZelMutexLock(&lock_);
        std::vector<std::string> copy = messages_;
        ZelMutexUnlock(&lock_);
        return copy;
    }
    std::vector<std::string> Functions()
    {
        ZelMutexLock(&lock_);
        std::vector<std::string> copy = functions_;
        ZelMutexUnlock(&lock_);
        return copy;
    }
    /* "file:line" of each record. */
    std::vector<std::string> Sources()
    {
        ZelMutexLock(&lock_);
        std::vector<std::string> copy = sources_;
        ZelMutexUnlock(&lock_);
        return copy;
    }

private:
    static void Record(ZelLogListener* listener, const ZelLogRecord* record)
    {
        ZelLogCapture* self = static_cast<ZelLogCapture*>(listener->userData);
        ZelMutexLock(&self->lock_);
        self->messages_.push_back(record->message);
        self->functions_.push_back(record->function);
        self->sources_.push_back(std::string(record->file ? record->file : "") + ":" +
                                 std::to_string(record->line));
        ZelMutexUnlock(&self->lock_);
    }
    ZelLogListener listener_;
    ZelMutex lock_;
    std::vector<std::string> messages_;
    std::vector<std::string> functions_;
    std::vector<std::string> sources_;
};

#endif
