/*
 * Runs a loop that waits on many sockets with one poll call and runs listener callbacks for those
 * that are ready, or negative callbacks for those that are not. One thread drives it by calling
 * ZelSocketEngineExecute once per pass: pending listeners join the master poll array, a working
 * copy is polled with the lock released, and the results are dispatched with the lock dropped
 * around each callback. Other threads may change listeners meanwhile; engine->lock guards the
 * lists, the master array and the state, and a byte on the wakeup socket pair ends a wait whose
 * copy is outdated. Destruction is a handshake: a running pass answers 'S' before the sets are
 * freed.
 */
#include "transport/ZelSocketEngine.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "transport/Platform/ZelSocketEnginePlatform.h"

#include <atomic>
#include <string.h>

/* Every listener's socket plus the wakeup end: the sets can never need more distinct sockets. */
#define ZEL_SOCKETENGINE_SET_CAPACITY_ (ZEL_SOCKETENGINE_MAX_LISTENERS + 1)

/* The three sets of the design live in one poll array: an entry's interest bits say which sets
 * hold its socket, and a per-set count keeps each set's limit. */
struct ZelSocketEngineSets_
{
    // Starts at 1 and does not fall below it, because entry 0 is the read end of the wakeup pair
    // and TakeSocket_ refuses index 0.
    uint32_t masterCount;
    // The wakeup entry is not counted here, so the read set can hold
    // ZEL_SOCKETENGINE_MAX_LISTENERS sockets besides it.
    uint32_t setCounts[3]; /* read, except, write */
    ZelPollEntry master[ZEL_SOCKETENGINE_SET_CAPACITY_];
    // The working array is a copy of the master taken under the lock at the start of a pass. Poll
    // writes its results there without the lock while other threads edit the master, and the copy
    // stays unchanged until the next pass.
    uint32_t workingCount;
    ZelPollEntry working[ZEL_SOCKETENGINE_SET_CAPACITY_];
    uint8_t* ready; /* ready bits of the last wait, indexed by descriptor */
    size_t readySize;
};

// One counter for all engines in the process. It is atomic because Execute raises it after
// releasing the engine's lock, and no lock is common to several engines.
static std::atomic<uint64_t> gLongWaitCount_{0};
/* Checked on each use: a restart of the log renumbers its categories. */
static ZelLogCategoryCache gCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelSocketEngine", "The loop that listens for network events");

static int Category_(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}

#define SE_LOG_(level, ...) ZEL_LOG((level), Category_(), __VA_ARGS__)
// The level is tested first, so the arguments are not evaluated while debug logging is off. They
// must not have side effects that the code relies on.
#define SE_DEBUG_(...)                                         \
    do                                                         \
    {                                                          \
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))  \
            SE_LOG_(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__);          \
    } while (0)

// The pair works in both directions: 'W' and 'I' are written to wakeup[0] and read from wakeup[1]
// by the pass, while 'S' goes from wakeup[1] back to wakeup[0] for the destructor. The names serve
// the log messages.
static const char kWakeupName_[] = "ZelSocketEngine wakeup socket";
static const char kReverseName_[] = "ZelSocketEngine reverse wakeup socket";

// The condition number indexes the table, so the names must stay in the numeric order of the
// ZEL_SOCKETLISTENER_CONDITION constants. A number out of range gives NULL.
const char* ZelSocketListenerConditionName(uint32_t condition)
{
    static const char* const names[] = {"readable", "writable", "accepting", "connected"};
    return condition < ZEL_SOCKETLISTENER_CONDITION_COUNT ? names[condition] : NULL;
}

static short ConditionBits_(uint32_t condition)
{
    switch (condition)
    {
    case ZEL_SOCKETLISTENER_CONDITION_Readable:
    case ZEL_SOCKETLISTENER_CONDITION_Accepting:
        return ZEL_POLL_READ;
    case ZEL_SOCKETLISTENER_CONDITION_Writable:
        return ZEL_POLL_WRITE;
    // Connected watches two sets, and Dispatch_ runs the callback when either bit is ready. The
    // callback therefore also runs when just the except bit is reported, and has to find out for
    // itself how the connect ended.
    default:
        return ZEL_POLL_WRITE | ZEL_POLL_EXCEPT;
    }
}

// Expects exactly one bit; a combination of bits would fall through to the write set's index.
static int SetIndex_(short bit)
{
    return bit == ZEL_POLL_READ ? 0 : bit == ZEL_POLL_EXCEPT ? 1 : 2;
}

static int Handle_(const ZelSocketListener* listener)
{
    return (int)listener->socket->handle;
}

/* The sets this listener's watched conditions need. */
static short WatchedBits_(const ZelSocketListener* listener)
{
    // Testing callback.plain also finds callbacks with packet info, since SetCallback_ stores both
    // kinds through that union member. Conditions that share a set merge: Readable with Accepting
    // gives the read bit once, Readable with Connected gives all three bits.
    short bits = 0;
    for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
        if (listener->slots[c].callback.plain != NULL)
            bits |= ConditionBits_(c);
    return bits;
}

// Linear search that writes *index when the descriptor is found and leaves it untouched on NULL.
static ZelPollEntry* FindEntry_(ZelSocketEngineSets_* sets, int fd, uint32_t* index)
{
    for (uint32_t i = 0; i < sets->masterCount; ++i)
        if (sets->master[i].fd == fd)
        {
            *index = i;
            return &sets->master[i];
        }
    return NULL;
}

/* A full set leaves the socket out without a word, as the design allows. */
static void PutSocket_(ZelSocketEngineSets_* sets, int fd, short bits)
{
    // A descriptor has one entry however many sets hold it, so this merges into an existing entry
    // where there is one. The loop stops at ZEL_POLL_WRITE and thus needs that to be the highest
    // of the three bits.
    uint32_t index;
    ZelPollEntry* entry = FindEntry_(sets, fd, &index);
    for (short bit = 1; bit <= ZEL_POLL_WRITE; bit = (short)(bit << 1))
    {
        // Bits already present are skipped so that setCounts rises once per socket and set;
        // TakeSocket_ lowers it by the same rule.
        if (!(bits & bit) || (entry != NULL && (entry->events & bit)))
            continue;
        // A full set costs the socket that one interest; the remaining bits are still tried.
        if (sets->setCounts[SetIndex_(bit)] >= ZEL_SOCKETENGINE_MAX_LISTENERS)
            continue;
        // The entry is created once a bit is certain to be added, so the master array gets no
        // entry without interest bits.
        if (entry == NULL)
        {
            if (sets->masterCount >= ZEL_SOCKETENGINE_SET_CAPACITY_)
                return;
            entry = &sets->master[sets->masterCount++];
            entry->fd = fd;
            entry->events = 0;
            entry->revents = 0;
        }
        entry->events |= bit;
        ++sets->setCounts[SetIndex_(bit)];
    }
}

/* The order of the other entries is kept. */
static void TakeSocket_(ZelSocketEngineSets_* sets, int fd, short bits)
{
    uint32_t index;
    ZelPollEntry* entry = FindEntry_(sets, fd, &index);
    // Index 0 is the wakeup socket. Without it in the poll array, other threads could no longer
    // end a wait.
    if (entry == NULL || index == 0)
        return;
    for (short bit = 1; bit <= ZEL_POLL_WRITE; bit = (short)(bit << 1))
        if ((bits & bit) && (entry->events & bit))
        {
            entry->events &= (short)~bit;
            --sets->setCounts[SetIndex_(bit)];
        }
    // An entry without interest leaves the array. With masterCount 5 and index 2, the 5 - 2 - 1 =
    // 2 entries behind it move down one place and the count becomes 4.
    if (entry->events == 0)
    {
        memmove(&sets->master[index], &sets->master[index + 1],
                (sets->masterCount - index - 1) * sizeof(ZelPollEntry));
        --sets->masterCount;
    }
}

// Answers from the table in constant time. A descriptor that was not part of the last wait reads
// 0, because ClearReady_ empties the table after each dispatch. The fallback scan starts at 1 to
// pass over the wakeup entry.
static short ReadyBits_(const ZelSocketEngine* engine, int fd)
{
    const ZelSocketEngineSets_* sets = engine->sets;
    if (fd >= 0 && (size_t)fd < sets->readySize)
        return sets->ready[fd];
    /* Only when the table could not grow. */
    for (uint32_t i = 1; i < sets->workingCount; ++i)
        if (sets->working[i].fd == fd)
            return sets->working[i].revents;
    return 0;
}

// Makes the poll results reachable by descriptor, so that Dispatch_ need not search the working
// array for each listener. ClearReady_ must undo it before the next pass, or old bits would look
// like new readiness.
static void FillReady_(ZelSocketEngine* engine)
{
    ZelSocketEngineSets_* sets = engine->sets;
    int maxFd = -1;
    for (uint32_t i = 0; i < sets->workingCount; ++i)
        if (sets->working[i].fd > maxFd)
            maxFd = sets->working[i].fd;
    if ((size_t)(maxFd + 1) > sets->readySize)
    {
        // The size starts at 256 and doubles until the highest descriptor fits: for descriptor 700
        // it goes 256, 512, 1024.
        size_t size = sets->readySize == 0 ? 256 : sets->readySize;
        while (size < (size_t)(maxFd + 1))
            size *= 2;
        uint8_t* table = (uint8_t*)ZelAllocatorAllocate(engine->allocator, size);
        // The old contents need no copying, as the table is all zero between passes. If the
        // allocation fails, the old table stays in use and ReadyBits_ searches the working array
        // for descriptors beyond its end.
        if (table != NULL)
        {
            memset(table, 0, size);
            if (sets->ready != NULL)
                ZelAllocatorDeallocate(engine->allocator, sets->ready, sets->readySize);
            sets->ready = table;
            sets->readySize = size;
        }
    }
    for (uint32_t i = 0; i < sets->workingCount; ++i)
        if (sets->working[i].fd >= 0 && (size_t)sets->working[i].fd < sets->readySize)
            sets->ready[sets->working[i].fd] = (uint8_t)sets->working[i].revents;
}

// Clears just the slots that FillReady_ wrote, which costs one step per polled socket instead of
// one per table byte. This relies on the working array being the same as when the table was
// filled.
static void ClearReady_(ZelSocketEngine* engine)
{
    ZelSocketEngineSets_* sets = engine->sets;
    for (uint32_t i = 0; i < sets->workingCount; ++i)
        if (sets->working[i].fd >= 0 && (size_t)sets->working[i].fd < sets->readySize)
            sets->ready[sets->working[i].fd] = 0;
}

// Sends one signal byte. A failure is logged and not reported to the caller.
static void WriteChar_(ZelSocket* socket, char c, const char* name)
{
    size_t n = 0;
    ZelStatusCode status = ZelSocketSend(socket, &c, 1, 0, &n);
    if (status != 0)
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Error writing to %s: %d", name, (int)status);
    else if (n != 1)
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Unexpected write length (length %lu) for 1-byte write to %s", (unsigned long)n,
                name);
    else
        SE_DEBUG_("Wrote character '%c' to %s", c, name);
}

/* Answers the character read, or 0 when none could be read. */
static char ReadChar_(ZelSocket* socket, const char* name)
{
    // The signal characters are all nonzero, so 0 is free to mean that nothing usable arrived.
    char c = 0;
    size_t n = 0;
    ZelStatusCode status = ZelSocketReceive(socket, &c, 1, 0, &n);
    if (status != 0)
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Error reading from %s: %d", name, (int)status);
    else if (n == 0)
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Error reading from %s: unexpectedly closed", name);
    else if (n != 1)
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Error reading from %s: unexpected length %lu", name, (unsigned long)n);
    else
        return c;
    return 0;
}

/* Lock held. */
static void WakeWaitingPass_(ZelSocketEngine* engine)
{
    ZelMutexAssertHeld(&engine->lock);
    // Outside the Waiting state no byte is needed, because the next pass copies the master array
    // afresh. The pending flag limits the pair to one unread 'I' however many changes arrive
    // during one wait; Dispatch_ clears it when it reads the byte.
    if (engine->state == ZEL_SOCKETENGINE_STATE_Waiting && !engine->internalWakeupPending)
    {
        WriteChar_(&engine->wakeup[0], 'I', kWakeupName_);
        engine->internalWakeupPending = 1;
    }
}



// Answers the engine, or NULL when the mutex, the condition, the socket pair or the sets cannot be
// made. Each failure branch releases what was built before it in reverse order, so a step added
// here needs its release in the later branches.
ZelSocketEngine* ZelSocketEngineConstruct(ZelSocketEngine* engine, ZelAllocator* allocator)
{
    engine->allocator = allocator;
    engine->listenerCount = 0;
    engine->packetInfoCount = 0;
    engine->currentNode = NULL;
    engine->nextNode = NULL;
    engine->nextNegativeNode = NULL;
    engine->currentCondition = 0;
    engine->currentPolarity = 0;
    engine->lastPreWaitGap = 0;
    engine->waitReturn = 0;
    engine->timedWaitCount = 0;
    engine->dispatchThread = 0;
    engine->userWakeupPending = 0;
    engine->internalWakeupPending = 0;
    engine->currentListenerRemoved = 0;
    engine->callbackStarted = 0;
    engine->pollNextPass = 0;
    engine->sets = NULL;
    ZelPointerListConstruct(&engine->activeListeners, allocator);
    ZelPointerListConstruct(&engine->pendingListeners, allocator);
    ZelPointerListConstruct(&engine->negativeListeners, allocator);
    if (ZelMutexConstruct(&engine->lock) == NULL)
        return NULL;
    if (ZelConditionConstruct(&engine->condition, &engine->lock) == NULL)
    {
        ZelMutexDestruct(&engine->lock);
        return NULL;
    }
    if (ZelSocketConstructPair(engine->wakeup) != 0)
    {
        ZelConditionDestruct(&engine->condition);
        ZelMutexDestruct(&engine->lock);
        return NULL;
    }
    engine->sets = (ZelSocketEngineSets_*)ZelAllocatorAllocate(allocator, sizeof(ZelSocketEngineSets_));
    if (engine->sets == NULL)
    {
        ZelSocketClose(&engine->wakeup[0]);
        ZelSocketClose(&engine->wakeup[1]);
        ZelConditionDestruct(&engine->condition);
        ZelMutexDestruct(&engine->lock);
        return NULL;
    }
    ZelSocketEngineSets_* sets = engine->sets;
    // Entry 0 is the receiving end of the wakeup pair, watched for reading. Dispatch_ looks for
    // wakeup bytes at this fixed place, so it has to stay first.
    sets->masterCount = 1;
    sets->setCounts[0] = sets->setCounts[1] = sets->setCounts[2] = 0;
    sets->master[0].fd = engine->wakeup[1].handle;
    sets->master[0].events = ZEL_POLL_READ;
    sets->master[0].revents = 0;
    sets->workingCount = 0;
    sets->ready = NULL;
    sets->readySize = 0;
    // Times are in nanoseconds: packet-info listeners cap a wait at 30 ms after the previous wait
    // returned, and a gap or callback above 50 ms is logged as a warning.
    engine->packetInfoWaitCap = 30000000;
    engine->slowThreshold = 50000000;
    // Infinite stands for no wait having returned yet; Execute tests for it before it computes
    // with these times.
    engine->previousWaitReturn = ZEL_TIME_INFINITE;
    engine->previousCompletion = ZEL_TIME_INFINITE;
    // Starting at 1 keeps 0 free for slots without a callback, which SetCallback_ resets to 0. The
    // first pass runs as number 2.
    engine->executionNumber = 1;
    engine->state = ZEL_SOCKETENGINE_STATE_Idle;
    return engine;
}

// Must not be called from one of the engine's own callbacks: the 'S' it reads is written after
// that callback has returned to the pass.
void ZelSocketEngineDestruct(ZelSocketEngine* engine)
{
    ZelMutexLock(&engine->lock);
    if (engine->state != ZEL_SOCKETENGINE_STATE_Idle && engine->state != ZEL_SOCKETENGINE_STATE_Destroyed)
    {
        // The old state has to be kept, since the new one already hides whether the pass was
        // waiting. WakeWaitingPass_ would see Destructing and send nothing.
        uint32_t old = engine->state;
        engine->state = ZEL_SOCKETENGINE_STATE_Destructing;
        if (old == ZEL_SOCKETENGINE_STATE_Waiting && !engine->internalWakeupPending)
        {
            WriteChar_(&engine->wakeup[0], 'I', kWakeupName_);
            engine->internalWakeupPending = 1;
        }
        // The lock is released so that the pass can take it, notice Destructing and answer. The
        // pass writes 'S' while holding the lock, so locking again below also waits until the pass
        // has let go of it; nothing is freed before that.
        ZelMutexUnlock(&engine->lock);
        char c = ReadChar_(&engine->wakeup[0], kReverseName_);
        if (c == 'S')
            SE_DEBUG_("Read '%c' from ZelSocketEngine reverse wakeup socket.", c);
        else
            SE_LOG_(ZEL_LOGLEVEL_ERROR, "Unexpected character '%c' on ZelSocketEngine reverse wakeup socket", c);
        ZelMutexLock(&engine->lock);
    }
    engine->state = ZEL_SOCKETENGINE_STATE_Destroyed;
    ZelMutexUnlock(&engine->lock);
    if (engine->sets->ready != NULL)
        ZelAllocatorDeallocate(engine->allocator, engine->sets->ready, engine->sets->readySize);
    ZelAllocatorDeallocate(engine->allocator, engine->sets, sizeof(ZelSocketEngineSets_));
    engine->sets = NULL;
    ZelSocketClose(&engine->wakeup[0]);
    ZelSocketClose(&engine->wakeup[1]);
    ZelConditionDestruct(&engine->condition);
    ZelMutexDestruct(&engine->lock);
    ZelPointerListClear(&engine->negativeListeners);
    ZelPointerListClear(&engine->pendingListeners);
    ZelPointerListClear(&engine->activeListeners);
}

// The byte is sent in every state, so a wakeup that comes before the wait is kept and ends the
// next wait at once. Calls made before the pass has read the 'W' are merged, and yield a single
// UserWakeup result.
void ZelSocketEngineUserWakeup(ZelSocketEngine* engine)
{
    SE_DEBUG_("User wakeup called");
    ZelMutexLock(&engine->lock);
    if (!engine->userWakeupPending)
    {
        WriteChar_(&engine->wakeup[0], 'W', kWakeupName_);
        engine->userWakeupPending = 1;
    }
    ZelMutexUnlock(&engine->lock);
}

uint64_t ZelSocketEngineGetLongWaitCount(void)
{
    return gLongWaitCount_.load();
}

// The number rises by one with each pass that gets as far as waiting: after three passes on a new
// engine it is 4.
uint64_t ZelSocketEngineGetExecutionNumber(ZelSocketEngine* engine)
{
    ZelMutexLock(&engine->lock);
    uint64_t n = engine->executionNumber;
    ZelMutexUnlock(&engine->lock);
    return n;
}

// Counts passes whose caller gave a nonzero deadline, infinite ones included, even if the pass
// then merely polled because of pollNextPass.
uint64_t ZelSocketEngineGetTimedWaitCount(ZelSocketEngine* engine)
{
    ZelMutexLock(&engine->lock);
    uint64_t n = engine->timedWaitCount;
    ZelMutexUnlock(&engine->lock);
    return n;
}

ZelBool ZelSocketEngineAddListener(ZelSocketEngine* engine, ZelSocketListener* listener)
{
    SE_DEBUG_("Adding listener %p for socket %p/%d to socket engine %p", (void*)listener, (void*)listener->socket,
              Handle_(listener), (void*)engine);
    ZelMutexLock(&engine->lock);
    /* Attached already: a second node would stay linked after its removal, pointing at a freed listener. */
    if (engine->listenerCount >= ZEL_SOCKETENGINE_MAX_LISTENERS || listener->engine != NULL)
    {
        ZelMutexUnlock(&engine->lock);
        return ZEL_FALSE;
    }
    // New listeners go to the pending list and not straight into the active one. Dispatch_ may be
    // walking the active list right now, and it would meet a listener whose socket was not part of
    // the last wait.
    ZelPointerListNode* node = ZelPointerListPushBack(&engine->pendingListeners, listener);
    if (node == NULL)
    {
        ZelMutexUnlock(&engine->lock);
        return ZEL_FALSE;
    }
    // The count and the listener's links change after the push has succeeded, so a failed add
    // leaves the listener unattached and free to be added again.
    ++engine->listenerCount;
    listener->engine = engine;
    listener->node = node;
    WakeWaitingPass_(engine);
    ZelMutexUnlock(&engine->lock);
    return ZEL_TRUE;
}

// When called from another thread, a callback of this listener that is in flight has finished by
// the time this answers ZEL_TRUE. On the dispatch thread the caller is itself inside that
// callback, so waiting would block forever. The slots keep their callbacks, so the listener can be
// added again.
ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine* engine, ZelSocketListener* listener)
{
    ZelMutexLock(&engine->lock);
    /* Another engine's listener: its node is in that engine's lists, which only that engine's lock guards. */
    if (listener->engine != engine)
    {
        ZelMutexUnlock(&engine->lock);
        return ZEL_FALSE;
    }
    SE_DEBUG_("Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, "
              "se next listener %p, sl handle %p",
              (void*)listener, (void*)listener->socket, Handle_(listener), (void*)engine, (int)engine->state,
              engine->currentNode != NULL ? engine->currentNode->element : NULL,
              engine->nextNode != NULL ? engine->nextNode->element : NULL, (void*)listener->node);
    if (engine->state == ZEL_SOCKETENGINE_STATE_Dispatching && engine->currentNode == listener->node)
    {
        // Set before waiting, so that the dispatch loop leaves this listener after the running
        // callback and does not go on to its other conditions.
        engine->currentListenerRemoved = 1;
        if (!ZelThreadIdIsCurrent(&engine->dispatchThread))
        {
            while (engine->state == ZEL_SOCKETENGINE_STATE_Dispatching && engine->currentNode == listener->node &&
                   listener->engine == engine)
                ZelConditionWait(&engine->condition);
            // The lock was free during the wait, and another thread may have removed the listener
            // in that time. Its node is then gone and must not be erased twice.
            if (listener->engine != engine)
            {
                ZelMutexUnlock(&engine->lock);
                return ZEL_FALSE;
            }
        }
    }
    // The dispatch loop continues from nextNode after a callback. If that is the node about to be
    // erased, the loop has to be moved past it here or it would follow a freed node.
    if (engine->nextNode == listener->node)
        engine->nextNode = engine->nextNode->next;
    // Registered listeners are in the active list and counted in the sets; the others are still
    // pending and have touched neither. WatchedBits_ reads the slots, so they must still be intact
    // here.
    if (listener->registered)
    {
        for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
            if (listener->slots[c].callback.plain != NULL && listener->slots[c].packetInfo)
                --engine->packetInfoCount;
        TakeSocket_(engine->sets, Handle_(listener), WatchedBits_(listener));
        ZelPointerListErase(&engine->activeListeners, listener->node);
    }
    else
    {
        ZelPointerListErase(&engine->pendingListeners, listener->node);
    }
    if (listener->negativeNode != NULL)
    {
        // The same step for the loop in DispatchTimeout_, which walks the negative list with its
        // own cursor.
        if (engine->nextNegativeNode == listener->negativeNode)
            engine->nextNegativeNode = engine->nextNegativeNode->next;
        ZelPointerListErase(&engine->negativeListeners, listener->negativeNode);
    }
    --engine->listenerCount;
    listener->engine = NULL;
    listener->node = NULL;
    listener->negativeNode = NULL;
    listener->registered = 0;
    // A wait in progress still polls the removed socket through the working copy, and the wakeup
    // ends it.
    WakeWaitingPass_(engine);
    ZelMutexUnlock(&engine->lock);
    return ZEL_TRUE;
}

ZelSocketListener* ZelSocketListenerConstruct(ZelSocketListener* listener, ZelSocket* socket)
{
    memset(listener, 0, sizeof(*listener));
    // Zero would be a valid time, so the marker for no burst has to be set after the memset.
    for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
        listener->slots[c].burstStart = ZEL_TIME_INFINITE;
    listener->socket = socket;
    return listener;
}

// Shared by both public setters. The callback travels as a plain function pointer, and packetInfo
// records which signature RunPositive_ must call it with. A NULL callback stops watching the
// condition.
static ZelBool SetCallback_(ZelSocketListener* listener, void (*callback)(void), uint8_t packetInfo,
                            uint32_t condition, void* userData)
{
    if (condition >= ZEL_SOCKETLISTENER_CONDITION_COUNT)
        return ZEL_FALSE;
    ZelSocketEngine* engine = listener->engine;
    if (engine != NULL)
        ZelMutexLock(&engine->lock);
    else
        ZEL_TEST_HOOK("ZelSocketListenerSetCallback_Unattached");
    ZelSocketListenerSlot* slot = &listener->slots[condition];
    /* Writable and connected share the write set, so a listener watches one of them. */
    uint32_t other = condition;
    if (condition == ZEL_SOCKETLISTENER_CONDITION_Writable)
        other = ZEL_SOCKETLISTENER_CONDITION_Connected;
    else if (condition == ZEL_SOCKETLISTENER_CONDITION_Connected)
        other = ZEL_SOCKETLISTENER_CONDITION_Writable;
    // Clearing a callback passes this test whatever the other slot holds. To change from Connected
    // to Writable, clear Connected first and then set Writable.
    if (callback != NULL && other != condition && listener->slots[other].callback.plain != NULL)
    {
        if (engine != NULL)
            ZelMutexUnlock(&engine->lock);
        SE_LOG_(ZEL_LOGLEVEL_WARNING, "Condition %p not valid for current state of listener %p",
                (const void*)ZelSocketListenerConditionName(condition), (void*)listener);
        return ZEL_FALSE;
    }
    if (engine != NULL)
    {
        SE_DEBUG_("Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p", (void*)listener,
                  (void*)listener->socket, Handle_(listener), ZelSocketListenerConditionName(condition),
                  (void*)callback, (void*)slot->callback.plain, (void*)engine);
        // Waits while this very callback runs on the dispatch thread, so that its old userData is
        // no longer in use there when the function returns. The callback itself may replace its
        // own slot without waiting. Polarity 0 means the positive callback.
        while (engine->state == ZEL_SOCKETENGINE_STATE_Dispatching && engine->currentNode == listener->node &&
               engine->currentNode != NULL && engine->currentCondition == condition && engine->currentPolarity == 0 &&
               !ZelThreadIdIsCurrent(&engine->dispatchThread))
            ZelConditionWait(&engine->condition);
        // A pending listener needs none of this, because RegisterPending_ works out its bits and
        // packet-info count when it joins the sets.
        if (listener->registered)
        {
            ZelBool had = slot->callback.plain != NULL;
            if (had && slot->packetInfo)
                --engine->packetInfoCount;
            // The new callback has to be stored between the two readings for the difference to
            // show. A listener on Readable that gains Connected goes from read to read, write and
            // except, so write and except are added; clearing Readable while Accepting is watched
            // changes nothing.
            short before = WatchedBits_(listener);
            slot->callback.plain = (ZelSocketListenerCallback)callback;
            short after = WatchedBits_(listener);
            /* Bits shared with another watched condition of this listener stay. */
            if (after & ~before)
                PutSocket_(engine->sets, Handle_(listener), (short)(after & ~before));
            if (before & ~after)
                TakeSocket_(engine->sets, Handle_(listener), (short)(before & ~after));
            // A newly watched condition counts as handled in the current pass. Set during pass 7,
            // the slot holds 7, so its negative callback cannot run in pass 7 for a socket that
            // was not polled for it, but it can in pass 8. Replacing a callback keeps the old
            // number.
            if (callback != NULL && !had)
                slot->executionNumber = engine->executionNumber;
            else if (callback == NULL && had)
                slot->executionNumber = 0;
            if (callback != NULL && packetInfo)
                ++engine->packetInfoCount;
        }
    }
    slot->callback.plain = (ZelSocketListenerCallback)callback;
    slot->packetInfo = packetInfo;
    slot->userData = userData;
    // A new callback starts without a burst, even if the one it replaces ran in the previous pass.
    slot->burstStart = ZEL_TIME_INFINITE;
    // A negative callback needs a positive one beside it, so both go together. The listener may
    // stay in the negative list; DispatchTimeout_ skips slots without a negative callback.
    if (callback == NULL)
    {
        slot->negativeCallback = NULL;
        slot->negativeUserData = NULL;
    }
    if (engine != NULL)
    {
        WakeWaitingPass_(engine);
        ZelMutexUnlock(&engine->lock);
    }
    return ZEL_TRUE;
}

ZelBool ZelSocketListenerSetCallback(ZelSocketListener* listener, ZelSocketListenerCallback callback,
                                     uint32_t condition, void* userData)
{
    return SetCallback_(listener, (void (*)(void))callback, 0, condition, userData);
}

ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener* listener,
                                                   ZelSocketListenerCallbackWithPacketInfo callback,
                                                   uint32_t condition, void* userData)
{
    return SetCallback_(listener, (void (*)(void))callback, 1, condition, userData);
}

ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener* listener,
                                             ZelSocketListenerNegativeCallback callback, uint32_t condition,
                                             void* negativeUserData)
{
    if (condition >= ZEL_SOCKETLISTENER_CONDITION_COUNT)
        return ZEL_FALSE;
    ZelSocketEngine* engine = listener->engine;
    if (engine != NULL)
        ZelMutexLock(&engine->lock);
    ZelSocketListenerSlot* slot = &listener->slots[condition];
    if (callback != NULL && slot->callback.plain == NULL)
    {
        if (engine != NULL)
            ZelMutexUnlock(&engine->lock);
        SE_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot set negative condition %p in listener %p: positive condition not set",
                (const void*)ZelSocketListenerConditionName(condition), (void*)listener);
        return ZEL_FALSE;
    }
    // With no engine there is no list to join and nobody to wake. RegisterPending_ finds the
    // callback in the slot later and builds the negative node then.
    if (engine == NULL)
    {
        slot->negativeCallback = callback;
        slot->negativeUserData = negativeUserData;
        return ZEL_TRUE;
    }
    SE_DEBUG_("Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
              (void*)listener, (void*)listener->socket, Handle_(listener), ZelSocketListenerConditionName(condition),
              (void*)callback, (void*)slot->negativeCallback, (void*)engine);
    // The same wait as in SetCallback_, but for polarity 1, the negative callback.
    while (engine->state == ZEL_SOCKETENGINE_STATE_Dispatching && engine->currentNode == listener->node &&
           engine->currentNode != NULL && engine->currentCondition == condition && engine->currentPolarity == 1 &&
           !ZelThreadIdIsCurrent(&engine->dispatchThread))
        ZelConditionWait(&engine->condition);
    // One node serves all conditions of the listener. A pending listener gets its node from
    // RegisterPending_, and RemoveListener erases it.
    if (listener->registered && listener->negativeNode == NULL)
    {
        listener->negativeNode = ZelPointerListPushBack(&engine->negativeListeners, listener);
        if (listener->negativeNode == NULL)
        {
            ZelMutexUnlock(&engine->lock);
            SE_LOG_(ZEL_LOGLEVEL_ERROR, "Error inserting listener %p in negative listener list for socket engine %p",
                    (void*)listener, (void*)engine);
            return ZEL_FALSE;
        }
    }
    // Stored after the node exists, so a failed insertion leaves the previous negative callback in
    // place.
    slot->negativeCallback = callback;
    slot->negativeUserData = negativeUserData;
    WakeWaitingPass_(engine);
    ZelMutexUnlock(&engine->lock);
    return ZEL_TRUE;
}

/* Lock held. Moves every pending listener into the sets and onto the end of the active list. */
static void RegisterPending_(ZelSocketEngine* engine)
{
    ZelMutexAssertHeld(&engine->lock);
    ZelPointerList* pending = &engine->pendingListeners;
    // The splice below joins the first and last pending nodes to the active list, so there has to
    // be at least one.
    if (ZelListEmpty(pending))
        return;
    for (ZelPointerListNode* node = ZelListBegin(pending); node != ZelListEnd(pending); node = node->next)
    {
        ZelSocketListener* listener = (ZelSocketListener*)node->element;
        ZelBool negative = ZEL_FALSE;
        for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
        {
            ZelSocketListenerSlot* slot = &listener->slots[c];
            if (slot->callback.plain == NULL)
                continue;
            // Execute raises the number right after this call. The slot is therefore one behind in
            // its first pass, which lets the negative callback run there already.
            slot->executionNumber = engine->executionNumber;
            if (slot->packetInfo)
                ++engine->packetInfoCount;
            if (slot->negativeCallback != NULL)
                negative = ZEL_TRUE;
        }
        PutSocket_(engine->sets, Handle_(listener), WatchedBits_(listener));
        if (negative)
        {
            listener->negativeNode = ZelPointerListPushBack(&engine->negativeListeners, listener);
            // The listener is registered all the same. Its negative callbacks still run from
            // Dispatch_, which reads the slots directly, but not from passes that time out.
            if (listener->negativeNode == NULL)
                SE_LOG_(ZEL_LOGLEVEL_ERROR,
                        "Error inserting listener %p in negative listener list for socket engine %p", (void*)listener,
                        (void*)engine);
        }
        listener->registered = 1;
    }
    /* Splice the pending chain onto the end of the active list. */
    ZelPointerList* active = &engine->activeListeners;
    // The nodes themselves move, so each listener->node stays valid and RemoveListener can erase
    // it from the active list. Both lists were built with the same allocator, so a node may be
    // freed through either.
    ZelPointerListNode* first = pending->first;
    ZelPointerListNode* last = pending->last;
    ZelPointerListNode* activeEnd = ZelListEnd(active);
    first->previous = active->last;
    active->last->next = first;
    last->next = activeEnd;
    active->last = last;
    // Resets the header without freeing, since the nodes now belong to the active list.
    ZelListConstructDefault(pending, pending->allocator);
}

// Entered and left with the lock held; the lock is released around the callback, so the lists, the
// slots and the state may have changed on return.
static void RunPositive_(ZelSocketEngine* engine, ZelSocketListener* listener, uint32_t condition)
{
    ZelSocketListenerSlot* slot = &listener->slots[condition];
    SE_DEBUG_("Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
              (void*)listener, ZelSocketListenerConditionName(condition), (void*)slot->callback.plain,
              slot->packetInfo ? "with packet info" : "plain", slot->userData, (void*)engine);
    engine->currentCondition = condition;
    engine->currentPolarity = 0;
    // Threads waiting for the previous callback can go on now that the current condition, and
    // perhaps the current node, has changed. Before the first callback of a pass nobody can be
    // waiting, as the lock has been held since Dispatching was set.
    if (engine->callbackStarted)
        ZelConditionNotifyAll(&engine->condition);
    engine->callbackStarted = 1;
    if (slot->packetInfo)
    {
        // A burst is a run of passes in a row in which this callback ran. After pass 5, a run in
        // pass 6 finds 5 + 1 = 6 and keeps the start; a run in pass 7 begins a new burst, dated
        // from the wait return before this pass's own. The infinite test is needed because a
        // freshly registered slot also passes the number test.
        if (slot->burstStart == ZEL_TIME_INFINITE || slot->executionNumber + 1 != engine->executionNumber)
            slot->burstStart = engine->previousWaitReturn;
        // Makes the next pass poll without waiting, to see at once whether more packets have
        // arrived.
        engine->pollNextPass = 1;
    }
    // Must follow the burst test, which needs the number of the previous run.
    slot->executionNumber = engine->executionNumber;
    // The callback may replace its own slot, or remove the listener and free it. What is needed
    // after the unlock is copied here, and from then on the listener pointer is merely passed on
    // and logged.
    ZelSocketListenerSlot copy = *slot;
    ZelSocketPacketInfo info;
    info.previousWaitReturn = engine->previousWaitReturn;
    info.burstStart = slot->burstStart;
    ZelTime lastGap = engine->lastPreWaitGap;
    ZelTime waitReturn = engine->waitReturn;
    ZelMutexUnlock(&engine->lock);

    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    if (copy.packetInfo)
    {
        info.callbackStart = start;
        // Adds the stored gap between a wait return and the next wait to the delay since this wait
        // returned. With a stored gap of 2 ms and a callback starting 1 ms after the wait, the
        // estimate is 3 ms.
        info.latencyEstimate = lastGap + (start - waitReturn);
        copy.callback.withPacketInfo(listener, &info, copy.userData);
    }
    else
    {
        copy.callback.plain(listener, copy.userData);
    }
    ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
    // A run of 61234567 ns is above the threshold and logged as a warning with "61.234567 ms"; one
    // of exactly 50 ms stays at debug level.
    int level = took > engine->slowThreshold ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG;
    if (ZelLogIsEnabled(level, Category_()))
        SE_LOG_(level, "Socket engine %p: execution of socket listener %p %s, cb=%p [%s], userData=%p took %lld.%06ld ms",
                (void*)engine, (void*)listener, ZelSocketListenerConditionName(condition), (void*)copy.callback.plain,
                copy.packetInfo ? "with packet info" : "plain", copy.userData, (long long)(took / 1000000),
                (long)(took % 1000000));
    ZelMutexLock(&engine->lock);
}

// Like RunPositive_, this drops the lock around the callback. It leaves the slot's execution
// number alone, so the negative callback runs again in each later pass that handles the slot
// without readiness.
static void RunNegative_(ZelSocketEngine* engine, ZelSocketListener* listener, uint32_t condition)
{
    ZelSocketListenerSlot* slot = &listener->slots[condition];
    ZelSocketListenerNegativeCallback callback = slot->negativeCallback;
    void* userData = slot->negativeUserData;
    SE_DEBUG_("Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket engine %p",
              (void*)listener, ZelSocketListenerConditionName(condition), (void*)callback, userData, (void*)engine);
    engine->currentCondition = condition;
    engine->currentPolarity = 1;
    if (engine->callbackStarted)
        ZelConditionNotifyAll(&engine->condition);
    engine->callbackStarted = 1;
    ZelMutexUnlock(&engine->lock);
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    callback(listener, userData);
    ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
    int level = took > engine->slowThreshold ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG;
    if (ZelLogIsEnabled(level, Category_()))
        SE_LOG_(level, "Execution of negative socket listener %p %s took %lld.%06ld ms", (void*)listener,
                ZelSocketListenerConditionName(condition), (long long)(took / 1000000), (long)(took % 1000000));
    ZelMutexLock(&engine->lock);
}

/* Lock held; answers whether a user wakeup was consumed. */
static ZelBool Dispatch_(ZelSocketEngine* engine)
{
    ZelMutexAssertHeld(&engine->lock);
    ZelBool userWakeup = ZEL_FALSE;
    // Reads one byte per pass. If both a 'W' and an 'I' are waiting, the second keeps the socket
    // readable and ends the next wait at once. Each flag is cleared when its own byte is read,
    // after which a new byte may be sent.
    if (engine->sets->working[0].revents & ZEL_POLL_READ)
    {
        char c = ReadChar_(&engine->wakeup[1], kWakeupName_);
        if (c == 'W')
        {
            engine->userWakeupPending = 0;
            userWakeup = ZEL_TRUE;
            SE_DEBUG_("User wakeup in ZelSocketEngine.");
        }
        else if (c == 'I')
        {
            engine->internalWakeupPending = 0;
            SE_DEBUG_("Internal wakeup in ZelSocketEngine.");
        }
        else
        {
            SE_LOG_(ZEL_LOGLEVEL_ERROR, "Unexpected character '%c' on ZelSocketEngine wakeup socket.", c);
        }
    }
    ZelPointerList* active = &engine->activeListeners;
    // Advances through engine->nextNode because a callback can remove listeners while the lock is
    // free. RemoveListener moves nextNode past an erased node, whereas node->next could be read
    // from freed memory.
    for (ZelPointerListNode* node = ZelListBegin(active); node != ZelListEnd(active); node = engine->nextNode)
    {
        engine->currentNode = node;
        engine->nextNode = node->next;
        engine->currentListenerRemoved = 0;
        ZelSocketListener* listener = (ZelSocketListener*)node->element;
        short ready = ReadyBits_(engine, Handle_(listener));
        for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
        {
            ZelSocketListenerSlot* slot = &listener->slots[c];
            // Tested anew for each condition, since an earlier callback of the same listener may
            // have cleared this one.
            if (slot->callback.plain == NULL)
                continue;
            if (ready & ConditionBits_(c))
            {
                SE_DEBUG_("Socket %d returns true for %s", Handle_(listener), ZelSocketListenerConditionName(c));
                RunPositive_(engine, listener, c);
            }
            else if (slot->negativeCallback != NULL && slot->executionNumber != engine->executionNumber)
                RunNegative_(engine, listener, c);
            else
                continue;
            if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
                return userWakeup;
            // The listener may already be freed by its own callback, so its slots must not be read
            // again. When another thread asked for the removal, leaving here lets that thread
            // proceed.
            if (engine->currentListenerRemoved)
                break;
        }
    }
    engine->currentNode = NULL;
    engine->nextNode = NULL;
    return userWakeup;
}

/* Lock held: a pass in which no socket became ready. */
static void DispatchTimeout_(ZelSocketEngine* engine)
{
    ZelMutexAssertHeld(&engine->lock);
    ZelPointerList* negative = &engine->negativeListeners;
    for (ZelPointerListNode* node = ZelListBegin(negative); node != ZelListEnd(negative);
         node = engine->nextNegativeNode)
    {
        ZelSocketListener* listener = (ZelSocketListener*)node->element;
        // Holds the listener's node in the active list, not the negative one, because
        // RemoveListener and the setters compare currentNode with listener->node.
        engine->currentNode = listener->node;
        // Kept in the engine for the same reason as nextNode in Dispatch_: a removal during the
        // callback can advance it.
        engine->nextNegativeNode = node->next;
        engine->currentListenerRemoved = 0;
        for (uint32_t c = 0; c < ZEL_SOCKETLISTENER_CONDITION_COUNT; ++c)
        {
            ZelSocketListenerSlot* slot = &listener->slots[c];
            if (slot->callback.plain == NULL || slot->negativeCallback == NULL ||
                slot->executionNumber == engine->executionNumber)
                continue;
            RunNegative_(engine, listener, c);
            if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
                return;
            if (engine->currentListenerRemoved)
                break;
        }
    }
    engine->currentNode = NULL;
    engine->nextNegativeNode = NULL;
}

/* Lock held: the pass met a destruct, which waits for the "S". */
static ZelSocketEngineExecuteStatus FinishDestructed_(ZelSocketEngine* engine)
{
    ZelMutexAssertHeld(&engine->lock);
    // Sent with the lock held, so the destructor cannot go on to free the engine before the
    // unlock. After the unlock the engine must not be touched, and the log line below does not
    // mention it.
    WriteChar_(&engine->wakeup[1], 'S', kReverseName_);
    ZelMutexUnlock(&engine->lock);
    SE_DEBUG_("ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed");
    return ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed;
}

static void RecordTimes_(ZelSocketEngine* engine, ZelTime end)
{
    // The first time is when the wait returned, the second is now, after the callbacks. The next
    // pass measures its gap from both.
    engine->previousWaitReturn = end;
    engine->previousCompletion = ZelTimeGetCurrentMonotonicTime();
}

ZelSocketEngineExecuteStatus ZelSocketEngineExecute(ZelSocketEngine* engine, ZelTime deadlineArgument)
{
    ZelMutexLock(&engine->lock);
    // No 'S' is written here; the pass that was running when Destructing was set sends it.
    if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
    {
        ZelMutexUnlock(&engine->lock);
        SE_DEBUG_("ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed");
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed;
    }
    // Must come before the copy, or new listeners would miss this wait, and before the execution
    // number rises, as their slots take the old number.
    RegisterPending_(engine);
    ZelSocketEngineSets_* sets = engine->sets;
    sets->workingCount = sets->masterCount;
    memcpy(sets->working, sets->master, sets->masterCount * sizeof(ZelPollEntry));
    ++engine->executionNumber;
    engine->state = ZEL_SOCKETENGINE_STATE_Waiting;
    // Deadlines are points in monotonic time, so 0 lies in the past and turns the wait into a
    // plain poll.
    ZelTime deadline = engine->pollNextPass ? 0 : deadlineArgument;
    if (deadlineArgument != 0)
        ++engine->timedWaitCount;
    // Taken under the lock for use after it, since other threads may change the counts during the
    // wait.
    uint32_t listenerCount = engine->listenerCount;
    ZelBool packetInfo = engine->packetInfoCount != 0;
    /* Only this thread writes these, so they can be read after the unlock. */
    ZelTime previousWaitReturn = engine->previousWaitReturn;
    ZelTime previousCompletion = engine->previousCompletion;
    ZelMutexUnlock(&engine->lock);

    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    /* No wait has returned yet: a gap from none would give the next pass a latency estimate near -2^63. */
    ZelTime gap = previousWaitReturn == ZEL_TIME_INFINITE ? 0 : start - previousWaitReturn;
    // With the previous return at 100 ms, the 30 ms cap and a deadline of 500 ms, the wait ends by
    // 130 ms. If the pass starts at 140 ms, the time left is 0 and it only polls.
    if (packetInfo && previousWaitReturn != ZEL_TIME_INFINITE &&
        previousWaitReturn + engine->packetInfoWaitCap < deadline)
        deadline = previousWaitReturn + engine->packetInfoWaitCap;
    if (previousWaitReturn != ZEL_TIME_INFINITE)
    {
        int level = gap > engine->slowThreshold ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG;
        if (ZelLogIsEnabled(level, Category_()))
        {
            ZelTime sinceCompletion = start - previousCompletion;
            SE_LOG_(level,
                    "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait "
                    "(%lld.%06ld ms since previous socket engine execution completed).",
                    (long long)(gap / 1000000), (long)(gap % 1000000), (long long)(sinceCompletion / 1000000),
                    (long)(sinceCompletion % 1000000));
        }
    }

    ZelTime timeout = -1;
    /* Whole microseconds, rounded up, so that the wait never ends before the deadline; a wait
       whose nanoseconds would not fit is no bounded wait. */
    ZelTime remaining = deadline <= start ? 0 : deadline - start;
    // With 1500 ns left, (1500 + 999) / 1000 * 1000 gives 2000 ns, and with 0 left it gives 0. The
    // bound keeps the addition from exceeding ZEL_TIME_INFINITE; otherwise timeout stays -1, which
    // means no limit.
    if (deadline != ZEL_TIME_INFINITE && remaining <= ZEL_TIME_INFINITE - 999)
        timeout = (remaining + 999) / 1000 * 1000;
    if (timeout < 0)
        SE_DEBUG_("Calculated timeout: tvp == NULL (Infinite)");
    else
        SE_DEBUG_("Calculated timeout: *tvp == %lld.%06ld s", (long long)(timeout / 1000000000),
                  (long)(timeout % 1000000000 / 1000));
    int error = 0;
    int ready = ZelSocketEnginePlatformPoll(sets->working, sets->workingCount, timeout, &error);
    if (ready < 0 && !ZelSocketEnginePlatformIsInterrupt(error))
        SE_LOG_(ZEL_LOGLEVEL_ERROR, "Win32 select in ZelSocketEngine got unexpected error %d", error);
    ZelTime end = ZelTimeGetCurrentMonotonicTime();
    // Counts waits that ran past a finite deadline that was still ahead at the start. A wait meant
    // for 10 ms that returns after 12 ms is counted; plain polls and engines without listeners are
    // not.
    if (deadline != ZEL_TIME_INFINITE && deadline > start && listenerCount > 0 &&
        end - start > deadline - start)
    {
        gLongWaitCount_.fetch_add(1);
        SE_LOG_(ZEL_LOGLEVEL_INFO, "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                (long)((end - start) / 1000000), (long)((deadline - start) / 1000000), (unsigned long)listenerCount);
    }

    ZelMutexLock(&engine->lock);
    // Stored before dispatching, because RunPositive_ measures the delay to each callback from it.
    engine->waitReturn = end;
    if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
        return FinishDestructed_(engine);
    // A failed wait runs no callbacks, since its results cannot be used. It leaves before
    // pollNextPass is reset, so a requested poll is still due in the next pass.
    if (ready < 0)
    {
        if (ZelSocketEnginePlatformIsInterrupt(error))
            SE_DEBUG_("WaitForSockets interrupted; ZelSocketEngineExecute returning "
                      "ZEL_SOCKETENGINE_EXECUTESTATUS_Normal");
        else
        {
            ZelStatusCode status = ZelSocketErrorCodeToStatus(error);
            SE_LOG_(ZEL_LOGLEVEL_ERROR, "WaitForSockets got unexpected error %d (%s)", (int)status,
                    ZelSocketStatusName(status));
        }
        RecordTimes_(engine, end);
        engine->state = ZEL_SOCKETENGINE_STATE_Idle;
        ZelMutexUnlock(&engine->lock);
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Normal;
    }
    engine->pollNextPass = 0;
    // Set before the state becomes Dispatching, so that the setters and RemoveListener can tell a
    // call made from within a callback from one made on another thread.
    engine->dispatchThread = ZelThreadGetCurrentId();
    engine->callbackStarted = 0;
    // No wakeup byte arrived either, so just the negative list needs visiting. lastPreWaitGap
    // keeps its value from the last pass that had ready sockets.
    if (ready == 0)
    {
        /* Dispatching, so that a remover waits for a negative callback in flight. */
        engine->state = ZEL_SOCKETENGINE_STATE_Dispatching;
        DispatchTimeout_(engine);
        if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
            return FinishDestructed_(engine);
        engine->state = ZEL_SOCKETENGINE_STATE_Idle;
        // Follows the change to Idle, so that woken threads find their wait condition false.
        // Without a callback the lock was not released while dispatching, and nobody can be
        // waiting.
        if (engine->callbackStarted)
            ZelConditionNotifyAll(&engine->condition);
        RecordTimes_(engine, end);
        ZelMutexUnlock(&engine->lock);
        SE_DEBUG_("ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout");
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout;
    }
    engine->state = ZEL_SOCKETENGINE_STATE_Dispatching;
    SE_DEBUG_("Socket engine woken up, executing sockets.");
    FillReady_(engine);
    ZelBool userWakeup = Dispatch_(engine);
    // Has to come before FinishDestructed_, which releases the lock and lets the destructor free
    // the table.
    ClearReady_(engine);
    if (engine->state == ZEL_SOCKETENGINE_STATE_Destructing)
        return FinishDestructed_(engine);
    engine->state = ZEL_SOCKETENGINE_STATE_Idle;
    if (engine->callbackStarted)
        ZelConditionNotifyAll(&engine->condition);
    // Stored after the callbacks, which therefore used the gap of an earlier pass in their latency
    // estimate.
    engine->lastPreWaitGap = gap;
    RecordTimes_(engine, end);
    ZelMutexUnlock(&engine->lock);
    SE_DEBUG_("ZelSocketEngineExecute returning normally.");
    // UserWakeup is reported when a 'W' was read in this pass; ready listeners have been served in
    // the same pass all the same.
    return userWakeup ? ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup : ZEL_SOCKETENGINE_EXECUTESTATUS_Normal;
}
