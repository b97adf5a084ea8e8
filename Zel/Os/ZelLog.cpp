/*
 * Routes log records from callers to registered listeners. Categories are names mapped to small
 * numbers, and a listener holds one bit set of categories per level, edited directly or through a
 * text filter. ZelLogPrint first tests the combined sets in gUnion_ without a lock, then takes the
 * log lock, replaces an unregistered category, lets the flood tables hold back repeats and calls
 * the listeners that want the record. Changes to a listener's sets must end in
 * ZelLogListenerChanged_, or the unlocked test works from old sets. Obscuring strings uses its own
 * key and its own lock.
 */
#include "Zel/Os/ZelLog.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLogCategoryEntry.h"
#include "Zel/Os/ZelLogHold.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTokenizer.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelHmacSha1.h"

#include <atomic>
#include <string.h>

static const char* const kLevelNames_[ZEL_LOG_LEVEL_COUNT] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG",
                                                              "SENT", "RECEIVED", "ENTER", "LEAVE"};
// One bit per category in 64-bit words, so 512 categories take 8 words and category 70 is bit 6 of
// word 1.
static const int kSetWords_ = ZEL_LOG_CATEGORY_MAX / 64;

/* Everything below is guarded by the log lock, except where atomics say otherwise. */
static int gLogStartCount_;
static std::atomic<int> gUnknownCategory_{-1};
/* The registered and all-categories sets hold their 512 bits in place for the whole run: registering
 * never grows the registered set, and neither allocates, so both work before start and during exit. */
static uint64_t gRegisteredWords_[kSetWords_];
static ZelBitVector gRegistered_ = {NULL, gRegisteredWords_, gRegisteredWords_ + kSetWords_,
                                    gRegisteredWords_ + kSetWords_};
// Spelled out one word at a time: if ZEL_LOG_CATEGORY_MAX grows, this list must grow too, since
// words left out would be zero and "all" would miss their categories.
static uint64_t gAllCategoriesWords_[kSetWords_] = {~(uint64_t)0, ~(uint64_t)0, ~(uint64_t)0, ~(uint64_t)0,
                                                    ~(uint64_t)0, ~(uint64_t)0, ~(uint64_t)0, ~(uint64_t)0};
static const ZelBitVector gAllCategories_ = {NULL, gAllCategoriesWords_, gAllCategoriesWords_ + kSetWords_,
                                             gAllCategoriesWords_ + kSetWords_};
// The callers' pointers are kept, not copies, so names and descriptions must stay valid for as
// long as the category is registered; string literals do.
static const char* gNames_[ZEL_LOG_CATEGORY_MAX];
static const char* gDescriptions_[ZEL_LOG_CATEGORY_MAX];
/* Published after the tables are written so unlocked readers never see a half-registered number. */
static std::atomic<uint32_t> gCategoryCount_;
// The array belongs to this module but the listener records belong to the callers, so a listener
// must be removed before its record goes away. Records are handed out in the order of this array.
static ZelLogListener** gListeners_;
static size_t gListenerCount_;
static size_t gListenerCapacity_;
/* Read without the lock by the fast filter; storage never moves, so a stale word only costs a locked recheck. */
static std::atomic<uint64_t> gUnion_[ZEL_LOG_LEVEL_COUNT][ZEL_LOG_CATEGORY_MAX / 64];
// A copy of gListenerCount_ that ZelLogPrint can read without the lock; it must be stored again
// whenever the count changes.
static std::atomic<size_t> gHasListeners_;
static std::atomic<int32_t> gObscureMode_;
/* Keyed once per start from fresh random bytes, so digests correlate within a run only. */
static ZelHmacSha1 gObscureKey_;
// Guarded, like the key it describes, by ZelLogObscureLock_ and not by the log lock.
static ZelBool gObscureKeyed_;

/* Recursive: a listener that logs on its own thread dispatches the nested record at once.
 * Built on first use and never destroyed, so logging works before start and during exit. */
static ZelMutex* ZelLogLock_(void)
{
    // C++ runs the initialiser of a local static once even when several threads arrive together,
    // so no other lock is needed to build this one.
    static ZelMutex* lock = [] {
        static ZelMutex storage;
        return ZelMutexConstruct(&storage);
    }();
    return lock;
}

/* One digest at a time: update, final and reset share the keyed state. */
static ZelMutex* ZelLogObscureLock_(void)
{
    static ZelMutex* lock = [] {
        static ZelMutex storage;
        return ZelMutexConstruct(&storage);
    }();
    return lock;
}

static const char* ZelLogGetThreadName_(void)
{
    ZelThread* thread = ZelThreadGetCurrent();
    return thread ? ZelThreadGetName(thread) : "[System thread]";
}

/* ---- category sets ---- */

static void ZelLogRebuildUnions_(void)
{
    for (int level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        for (int w = 0; w < kSetWords_; ++w)
        {
            // The word is combined in a local and stored once, so an unlocked reader sees the old
            // or the new word but not a half-combined one. Callers hold the log lock, which keeps
            // the listener array still.
            uint64_t word = 0;
            for (size_t i = 0; i < gListenerCount_; ++i)
            {
                const uint64_t* stored =
                    ZelBitVectorGetWordConst(&gListeners_[i]->levelCategories[level], (size_t)w);
                // A listener's set may have storage for fewer words than the maximum; a word it
                // lacks counts as no categories.
                if (stored)
                    word |= *stored;
            }
            gUnion_[level][w].store(word, std::memory_order_relaxed);
        }
}

// Tells whether at least one listener wants this level and category. The casts turn negative
// numbers into huge ones, so a single comparison refuses both ends; category 130 is looked up as
// bit 2 of word 2.
static ZelBool ZelLogUnionTest_(int32_t level, int category)
{
    uint32_t n = (uint32_t)category;
    if ((uint32_t)level >= ZEL_LOG_LEVEL_COUNT || n >= ZEL_LOG_CATEGORY_MAX)
        return ZEL_FALSE;
    return (gUnion_[level][n / 64].load(std::memory_order_relaxed) >> (n % 64)) & 1;
}

/* ---- module ---- */

static void ZelLogResetState_(void)
{
    memset(gRegisteredWords_, 0, sizeof(gRegisteredWords_));
    memset(gNames_, 0, sizeof(gNames_));
    memset(gDescriptions_, 0, sizeof(gDescriptions_));
    gCategoryCount_.store(0);
    // The size passed here comes from gListenerCapacity_, so the block must go back before the
    // capacity is zeroed. The listener records themselves are left alone.
    if (gListeners_)
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), gListeners_, gListenerCapacity_ * sizeof(*gListeners_));
    gListeners_ = NULL;
    gListenerCount_ = 0;
    gListenerCapacity_ = 0;
    gHasListeners_.store(0);
    // Has to follow the zeroing of the listener count, so that the unions come out empty and the
    // fast filter refuses all records.
    ZelLogRebuildUnions_();
    gObscureMode_.store(0);
    gUnknownCategory_ = -1;
}

// Draws a fresh key and builds the HMAC state from it. The random bytes are fetched before the
// lock is taken, and when that fails the existing key state is not touched.
static ZelBool ZelLogKeyObscuring_(void)
{
    uint8_t key[20];
    ZelBool keyed = ZelRandomGetBytes(key, sizeof(key));
    if (keyed)
    {
        ZelMutexHold hold(ZelLogObscureLock_());
        keyed = ZelHmacSha1Construct(&gObscureKey_, key, sizeof(key)) != NULL;
        gObscureKeyed_ = keyed;
    }
    // Wipes the key from the stack. A plain memset on a buffer that is not read again could be
    // optimised away.
    explicit_bzero(key, sizeof(key));
    return keyed;
}

static void ZelLogUnkeyObscuring_(void)
{
    ZelMutexHold hold(ZelLogObscureLock_());
    if (gObscureKeyed_)
        ZelHmacSha1Destruct(&gObscureKey_);
    gObscureKeyed_ = ZEL_FALSE;
}

// Starts are counted: only the first does the work, and each successful call needs one
// ZelLogUninitialize. A failing first start undoes the steps it finished, in reverse, and leaves
// the count at 0 so that a later call tries again.
ZelBool ZelLogInitialize(void)
{
    ZelMutexHold hold(ZelLogLock_());
    if (gLogStartCount_ > 0)
    {
        ++gLogStartCount_;
        return ZEL_TRUE;
    }
    if (!ZelRandomInitialize())
        return ZEL_FALSE;
    // Also forgets categories and listeners registered before the first start, so the registration
    // below gets number 0.
    ZelLogResetState_();
    if (!ZelLogKeyObscuring_())
    {
        ZelRandomUninitialize();
        return ZEL_FALSE;
    }
    // Takes the log lock a second time on this thread, which works because that lock is recursive.
    gUnknownCategory_ = ZelLogRegisterCategory("ZelUnknown", "Log records with an unknown or unregistered log category");
    if (gUnknownCategory_ < 0)
    {
        ZelLogResetState_();
        ZelLogUnkeyObscuring_();
        ZelRandomUninitialize();
        return ZEL_FALSE;
    }
    gLogStartCount_ = 1;
    return ZEL_TRUE;
}

void ZelLogUninitialize(void)
{
    ZelMutexHold hold(ZelLogLock_());
    // Calls beyond the number of starts are ignored. After two starts the first call only lowers
    // the count to 1, and the second one tears down.
    if (gLogStartCount_ == 0 || --gLogStartCount_ > 0)
        return;
    ZelLogResetState_();
    ZelLogUnkeyObscuring_();
    ZelRandomUninitialize();
}

/* ---- levels and categories ---- */

const char* ZelLogLevelGetName(int32_t level)
{
    // The unsigned cast makes a negative level fail the same comparison as one that is too large.
    return (uint32_t)level < ZEL_LOG_LEVEL_COUNT ? kLevelNames_[level] : NULL;
}

int32_t ZelLogLevelFromName(const char* name)
{
    if (name)
        for (int32_t level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            if (ZelCStrCompareNoCase(name, kLevelNames_[level]) == 0)
                return level;
    return ZEL_LOGLEVEL_INVALID;
}

int32_t ZelLogLevelNormalize(int32_t level)
{
    return (uint32_t)level < ZEL_LOG_LEVEL_COUNT ? level : ZEL_LOGLEVEL_INVALID;
}

// Registering a known name returns its existing number and keeps the first description, so several
// modules can register the same category. The result is -1 for a null name or a full table.
// Numbers are handed out in sequence and are not reused until the state is reset.
int ZelLogRegisterCategory(const char* name, const char* description)
{
    if (!name)
        return -1;
    ZelMutexHold hold(ZelLogLock_());
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gNames_[i], name) == 0)
            return (int)i;
    if (count >= ZEL_LOG_CATEGORY_MAX)
        return -1;
    gNames_[count] = name;
    gDescriptions_[count] = description;
    if (!ZelBitVectorSet(&gRegistered_, count))
        return -1;
    // The release store pairs with the acquire load in ZelLogCheckCategory: a thread that sees the
    // new count also sees the name and description written above. Moving it before those writes
    // would let a reader find an empty entry.
    gCategoryCount_.store(count + 1, std::memory_order_release);
    return (int)count;
}

int ZelLogFindCategory(const char* name)
{
    if (!name)
        return -1;
    ZelMutexHold hold(ZelLogLock_());
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gNames_[i], name) == 0)
            return (int)i;
    return -1;
}

// Returns the number itself when it is registered, else -1. Because numbers are dense from 0, one
// comparison with the count is enough, and no lock is taken.
int ZelLogCheckCategory(int category)
{
    return (uint32_t)category < gCategoryCount_.load(std::memory_order_acquire) ? category : -1;
}

uint32_t ZelLogGetCategoryCount(void)
{
    return gCategoryCount_.load(std::memory_order_acquire);
}

const char* ZelLogGetCategoryName(int category)
{
    return ZelLogCheckCategory(category) >= 0 ? gNames_[category] : NULL;
}

const char* ZelLogGetCategoryDescription(int category)
{
    return ZelLogCheckCategory(category) >= 0 ? gDescriptions_[category] : NULL;
}

// Appends to whatever names already holds, in order of category number. When memory runs out, the
// names added so far stay in the vector.
ZelBool ZelLogGetCategoryNames(ZelVector<ZelString>* names)
{
    ZelMutexHold hold(ZelLogLock_());
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelString name;
        if (!ZelStringConstructCStr(&name, gNames_[i], ZelAllocatorGetDefault()))
            return ZEL_FALSE;
        ZelBool appended = ZelVectorPushBack(names, &name);
        ZelStringDestruct(&name);
        if (!appended)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- listeners ---- */

ZelLogListener* ZelLogListenerConstruct(ZelLogListener* listener, ZelLogListenerCallback callback, void* userData,
                                        ZelAllocator* allocator)
{
    // The listener starts with no level or category enabled, so it receives nothing until it has
    // been configured and also passed to ZelLogAddListener; those two may come in either order.
    memset(listener, 0, sizeof(*listener));
    for (ZelBitVector& set : listener->levelCategories)
        ZelBitVectorConstructDefault(&set, allocator);
    ZelBitVectorConstructDefault(&listener->categorySummary, allocator);
    listener->callback = callback;
    listener->userData = userData;
    listener->header = 1;
    return listener;
}

/* Leaves the record zeroed, so that destructing it again frees nothing twice. */
void ZelLogListenerDestruct(ZelLogListener* listener)
{
    for (ZelBitVector& set : listener->levelCategories)
        ZelBitVectorDestruct(&set);
    ZelBitVectorDestruct(&listener->categorySummary);
    memset(listener, 0, sizeof(*listener));
}

// Adding does not look for duplicates: a listener added twice is called twice for a record, and
// one removal takes out one entry.
ZelBool ZelLogAddListener(ZelLogListener* listener)
{
    ZelMutexHold hold(ZelLogLock_());
    if (gListenerCount_ == gListenerCapacity_)
    {
        // Room grows 2, 4, 8 and so on. The new block is obtained before the old one is given
        // back, so a failed allocation leaves the list as it was.
        size_t capacity = gListenerCapacity_ ? gListenerCapacity_ * 2 : 2;
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelLogListener** grown =
            static_cast<ZelLogListener**>(ZelAllocatorAllocate(allocator, capacity * sizeof(*grown)));
        if (!grown)
            return ZEL_FALSE;
        if (gListeners_)
        {
            memcpy(grown, gListeners_, gListenerCount_ * sizeof(*grown));
            ZelAllocatorDeallocate(allocator, gListeners_, gListenerCapacity_ * sizeof(*gListeners_));
        }
        gListeners_ = grown;
        gListenerCapacity_ = capacity;
    }
    gListeners_[gListenerCount_++] = listener;
    gHasListeners_.store(gListenerCount_, std::memory_order_relaxed);
    // The listener may have been configured before it was added; its sets start to count in the
    // fast filter only here.
    ZelLogRebuildUnions_();
    return ZEL_TRUE;
}

ZelBool ZelLogRemoveListener(ZelLogListener* listener)
{
    ZelMutexHold hold(ZelLogLock_());
    for (size_t i = 0; i < gListenerCount_; ++i)
        if (gListeners_[i] == listener)
        {
            // The ranges overlap, hence memmove. Closing the gap keeps the remaining listeners in
            // their order; for the last entry the length is 0.
            memmove(&gListeners_[i], &gListeners_[i + 1], (gListenerCount_ - i - 1) * sizeof(*gListeners_));
            --gListenerCount_;
            gHasListeners_.store(gListenerCount_, std::memory_order_relaxed);
            ZelLogRebuildUnions_();
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

// While run executes, other threads can neither add, remove or reconfigure listeners nor hand out
// records, so run should be short. It may call the log functions itself, because the lock is
// recursive.
void ZelLogRunWithListenersHeld(void (*run)(void* context), void* context)
{
    ZelMutexHold hold(ZelLogLock_());
    run(context);
}

/* ---- listener configuration ---- */

static ZelBool ZelLogMaskIsValid_(uint64_t levels)
{
    // Bits above the nine levels must be all clear or all set: 0x1FF and ~0 both pass as "every
    // level", while 0x200 alone is refused.
    uint64_t high = levels >> ZEL_LOG_LEVEL_COUNT;
    return high == 0 || high == (~(uint64_t)0 >> ZEL_LOG_LEVEL_COUNT);
}

/* Summaries are recomputed whole: nine sets of a few words cost less than tracking the change. A
 * cleared summary keeps its storage, so it allocates only to cover more words than ever before; false
 * when it could not, the summary then lacking those words. The union sets are rebuilt either way. */
static ZelBool ZelLogListenerChanged_(ZelLogListener* listener)
{
    // Callers hold the log lock and call this after each edit of a level's set, including a failed
    // one, since part of the edit may have landed.
    ZelBool whole = ZEL_TRUE;
    listener->levelSummary = 0;
    ZelBitVectorClearAll(&listener->categorySummary);
    for (int level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
    {
        const ZelBitVector* set = &listener->levelCategories[level];
        if (!ZelBitVectorIsEmpty(set))
            listener->levelSummary |= (uint64_t)1 << level;
        if (!ZelBitVectorOr(&listener->categorySummary, set))
            whole = ZEL_FALSE;
    }
    ZelLogRebuildUnions_();
    return whole;
}

ZelBitVector* ZelLogCategorySetConstructEmpty(ZelBitVector* set, ZelAllocator* allocator)
{
    return ZelBitVectorConstructDefault(set, allocator);
}

// A category outside the valid range returns NULL before the set is constructed, so the caller
// then holds uninitialised storage that must not be destructed.
ZelBitVector* ZelLogCategorySetConstructOne(ZelBitVector* set, int category, ZelAllocator* allocator)
{
    if ((uint32_t)category >= ZEL_LOG_CATEGORY_MAX)
        return NULL;
    ZelBitVectorConstructDefault(set, allocator);
    /* A failed growth leaves the set without storage: nothing to give back. */
    return ZelBitVectorSet(set, (uint32_t)category) ? set : NULL;
}

ZelBool ZelLogCategorySetAssignRegistered(ZelBitVector* set)
{
    ZelMutexHold hold(ZelLogLock_());
    return ZelBitVectorAssign(set, &gRegistered_) != NULL;
}

ZelBool ZelLogListenerSetLevelCategory(ZelLogListener* listener, int32_t level, int category, ZelBool enable)
{
    ZelMutexHold hold(ZelLogLock_());
    if ((uint32_t)level >= ZEL_LOG_LEVEL_COUNT || !ZelBitVectorIsSet(&gRegistered_, (uint32_t)category))
        return ZEL_FALSE;
    ZelBitVector* set = &listener->levelCategories[level];
    ZelBool changed =
        enable ? ZelBitVectorSet(set, (uint32_t)category) : ZelBitVectorUnset(set, (uint32_t)category);
    // The refresh stands on the left of && on purpose: it has to run even when the edit failed, so
    // that summaries and unions match what the sets now hold.
    return ZelLogListenerChanged_(listener) && changed;
}

// The kind of edit shared by the two change functions below: replace, add to, or take away. For a
// mask of levels, replacing also removes the category from the levels the mask does not name.
enum ZelLogSetOp_
{
    ZEL_LOG_SET_ASSIGN_,
    ZEL_LOG_SET_ADD_,
    ZEL_LOG_SET_REMOVE_
};

// Edits one level for a whole set of categories. gAllCategories_ passes the uniformity test
// because its bits are on everywhere; a set with one stray unregistered number among clear bits is
// refused and nothing changes.
static ZelBool ZelLogListenerChangeCategories_(ZelLogListener* listener, const ZelBitVector* set,
                                               int32_t level, ZelLogSetOp_ op)
{
    ZelMutexHold hold(ZelLogLock_());
    /* Bits outside the registered categories must agree, so the set means the same for categories
     * registered later. */
    if ((uint32_t)level >= ZEL_LOG_LEVEL_COUNT ||
        !ZelBitVectorIsUniformOutside(set, &gRegistered_, ZEL_LOG_CATEGORY_MAX))
        return ZEL_FALSE;
    ZelBitVector* target = &listener->levelCategories[level];
    ZelBool changed = op == ZEL_LOG_SET_ASSIGN_ ? ZelBitVectorAssign(target, set) != NULL
                      : op == ZEL_LOG_SET_ADD_  ? ZelBitVectorOr(target, set)
                                                : ZelBitVectorAndNot(target, set);
    return ZelLogListenerChanged_(listener) && changed;
}

ZelBool ZelLogListenerSetCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set, int32_t level)
{
    return ZelLogListenerChangeCategories_(listener, set, level, ZEL_LOG_SET_ASSIGN_);
}

ZelBool ZelLogListenerAddCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set, int32_t level)
{
    return ZelLogListenerChangeCategories_(listener, set, level, ZEL_LOG_SET_ADD_);
}

ZelBool ZelLogListenerRemoveCategoriesForLevel(ZelLogListener* listener, const ZelBitVector* set,
                                               int32_t level)
{
    return ZelLogListenerChangeCategories_(listener, set, level, ZEL_LOG_SET_REMOVE_);
}

// Edits one category across several levels. With mask 0x3, assign enables levels 0 and 1 and
// disables 2 to 8, add enables 0 and 1 and leaves the rest, and remove disables 0 and 1 and leaves
// the rest.
static ZelBool ZelLogListenerChangeLevels_(ZelLogListener* listener, uint64_t levels, int category, ZelLogSetOp_ op)
{
    ZelMutexHold hold(ZelLogLock_());
    if (!ZelLogMaskIsValid_(levels) || !ZelBitVectorIsSet(&gRegistered_, (uint32_t)category))
        return ZEL_FALSE;
    // The loop stops at the first level whose set cannot grow. Levels handled before it keep their
    // new state, and the call returns false.
    ZelBool changed = ZEL_TRUE;
    for (int level = 0; changed && level < ZEL_LOG_LEVEL_COUNT; ++level)
    {
        ZelBool named = (levels >> level) & 1;
        ZelBitVector* set = &listener->levelCategories[level];
        if (op != ZEL_LOG_SET_ASSIGN_ && !named)
            continue;
        if (op != ZEL_LOG_SET_REMOVE_ && named)
            changed = ZelBitVectorSet(set, (uint32_t)category);
        else
            ZelBitVectorUnset(set, (uint32_t)category);
    }
    return ZelLogListenerChanged_(listener) && changed;
}

ZelBool ZelLogListenerSetLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category)
{
    return ZelLogListenerChangeLevels_(listener, levels, category, ZEL_LOG_SET_ASSIGN_);
}

ZelBool ZelLogListenerAddLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category)
{
    return ZelLogListenerChangeLevels_(listener, levels, category, ZEL_LOG_SET_ADD_);
}

ZelBool ZelLogListenerRemoveLevelsForCategory(ZelLogListener* listener, uint64_t levels, int category)
{
    return ZelLogListenerChangeLevels_(listener, levels, category, ZEL_LOG_SET_REMOVE_);
}

// Clears the nine sets but leaves the listener in the list, so it can be enabled again without
// being added again.
ZelBool ZelLogListenerDisableAll(ZelLogListener* listener)
{
    ZelMutexHold hold(ZelLogLock_());
    for (ZelBitVector& set : listener->levelCategories)
        ZelBitVectorClearAll(&set);
    /* Empty sets leave nothing to grow the summary for. */
    ZelLogListenerChanged_(listener);
    return ZEL_TRUE;
}

ZelBool ZelLogListenerIsEnabled(ZelLogListener* listener, int32_t level, int category)
{
    ZelMutexHold hold(ZelLogLock_());
    return (uint32_t)level < ZEL_LOG_LEVEL_COUNT &&
           ZelBitVectorIsSet(&listener->levelCategories[level], (uint32_t)category);
}

// Bit n of the result stands for level n: a category enabled for FATAL and WARNING gives 0x5. A
// category that is enabled nowhere gives 0.
uint64_t ZelLogListenerGetLevelsForCategory(ZelLogListener* listener, int category)
{
    ZelMutexHold hold(ZelLogLock_());
    uint64_t levels = 0;
    for (int level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        if (ZelBitVectorIsSet(&listener->levelCategories[level], (uint32_t)category))
            levels |= (uint64_t)1 << level;
    return levels;
}

ZelBool ZelLogListenerGetCategoriesForLevel(ZelLogListener* listener, int32_t level, ZelBitVector* set)
{
    ZelMutexHold hold(ZelLogLock_());
    // An unknown level is not an error here: it has no categories, so the caller gets an empty set
    // and success.
    if ((uint32_t)level >= ZEL_LOG_LEVEL_COUNT)
    {
        ZelBitVectorClearAll(set);
        return ZEL_TRUE;
    }
    return ZelBitVectorAssign(set, &listener->levelCategories[level]) != NULL;
}

// Reads the summary kept by ZelLogListenerChanged_: bit n is on when level n has at least one
// category enabled.
uint64_t ZelLogListenerGetLevels(ZelLogListener* listener)
{
    ZelMutexHold hold(ZelLogLock_());
    return listener->levelSummary;
}

ZelBool ZelLogListenerGetCategories(ZelLogListener* listener, ZelBitVector* set)
{
    ZelMutexHold hold(ZelLogLock_());
    return ZelBitVectorAssign(set, &listener->categorySummary) != NULL;
}

/* ---- filter language ---- */

typedef struct ZelLogFilterToken_
{
    // Set by '!' or '-', by the level "none" and by the category "none"; the token then takes
    // levels away instead of adding them.
    ZelBool remove;
    // Set by '+'; it matters only on the first token of a filter, where it stops the existing
    // settings from being cleared.
    ZelBool keep;
    uint64_t levels;
    int category; /* -1: every category */
} ZelLogFilterToken_;

// Reads one token of the form prefixes, level, then optionally '@' and a category. Prefixes may
// come in any order and number, as in "-=info". The text is cut in place at the '@', so it must be
// writable. False means an unknown level or category name.
static ZelBool ZelLogParseFilterToken_(char* text, ZelLogFilterToken_* token)
{
    ZelBool exact = ZEL_FALSE;
    token->remove = ZEL_FALSE;
    token->keep = ZEL_FALSE;
    token->category = -1;
    for (;; ++text)
    {
        if (*text == '!' || *text == '-')
            token->remove = ZEL_TRUE;
        else if (*text == '+')
            token->keep = ZEL_TRUE;
        else if (*text == '=')
            exact = ZEL_TRUE;
        else
            break;
    }
    char* categoryText = strchr(text, '@');
    if (categoryText)
        *categoryText++ = '\0';

    if (strcmp(text, "*") == 0 || ZelCStrCompareNoCase(text, "all") == 0)
        token->levels = ZEL_LOG_LEVELS_ALL;
    else if (ZelCStrCompareNoCase(text, "none") == 0)
    {
        // "none" is stored as the removal of every level, so callers need no separate case for it.
        token->levels = ZEL_LOG_LEVELS_ALL;
        token->remove = ZEL_TRUE;
    }
    else
    {
        int32_t level = ZelLogLevelFromName(text);
        if (level == ZEL_LOGLEVEL_INVALID)
            return ZEL_FALSE;
        // The order of the cases matters. "=sent" gives just 0x20, while "sent" and "-sent" both
        // cover the pair 0x60. "-warning" removes only 0x04, but "warning" enables 0x07, and
        // "debug" gives (2 << 4) - 1 = 0x1F.
        if (exact)
            token->levels = (uint64_t)1 << level;
        else if (level == ZEL_LOGLEVEL_SENT || level == ZEL_LOGLEVEL_RECEIVED)
            token->levels = (1u << ZEL_LOGLEVEL_SENT) | (1u << ZEL_LOGLEVEL_RECEIVED);
        else if (level == ZEL_LOGLEVEL_ENTER || level == ZEL_LOGLEVEL_LEAVE)
            token->levels = (1u << ZEL_LOGLEVEL_ENTER) | (1u << ZEL_LOGLEVEL_LEAVE);
        else if (token->remove)
            token->levels = (uint64_t)1 << level;
        else
            token->levels = ((uint64_t)2 << level) - 1; /* this level and every more severe one */
    }

    if (!categoryText || strcmp(categoryText, "*") == 0 || ZelCStrCompareNoCase(categoryText, "all") == 0)
        return ZEL_TRUE;
    if (ZelCStrCompareNoCase(categoryText, "none") == 0)
    {
        token->remove = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // Names are looked up when the filter is applied, so a category has to be registered before a
    // filter can mention it.
    token->category = ZelLogFindCategory(categoryText);
    return token->category >= 0;
}

// Applies the tokens from left to right, so later ones refine earlier ones. A bad token ends the
// call with false, while the tokens before it stay applied. The text is copied first because
// parsing writes into it, and the buffer bounds how much of a long filter is used. A null filter
// acts like an empty one and changes nothing.
ZelBool ZelLogListenerApplyFilter(ZelLogListener* listener, const char* filter, ZelBool keepExisting)
{
    char buffer[1024];
    ZelCStrCopy(buffer, filter ? filter : "", sizeof(buffer));
    ZelBool first = ZEL_TRUE;
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, buffer);
    for (;;)
    {
        char* text = ZelTokenizerNext(&tokenizer, " \t,", ZEL_TRUE, ZEL_FALSE);
        if (text == NULL)
        {
            ZelTokenizerDestruct(&tokenizer);
            return ZEL_TRUE;
        }

        // Held for one token at a time, so another thread may log or change the listener between
        // two tokens.
        ZelMutexHold hold(ZelLogLock_());
        ZelLogFilterToken_ token;
        if (!ZelLogParseFilterToken_(text, &token))
            return ZEL_FALSE;
        // A plain first token starts from nothing: "info" replaces the settings, whereas "+info"
        // adds to them and "-debug" trims them.
        if (first && !token.remove && !token.keep && !keepExisting)
            ZelLogListenerDisableAll(listener);
        first = ZEL_FALSE;
        if (token.category >= 0)
        {
            if (!(token.remove ? ZelLogListenerRemoveLevelsForCategory : ZelLogListenerAddLevelsForCategory)(
                    listener, token.levels, token.category))
                return ZEL_FALSE;
            continue;
        }
        // Without a category the token works on the full set of bits, level by level, so it also
        // covers categories that are registered later.
        for (int32_t level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            if (((token.levels >> level) & 1) &&
                !(token.remove ? ZelLogListenerRemoveCategoriesForLevel
                               : ZelLogListenerAddCategoriesForLevel)(listener, &gAllCategories_, level))
                return ZEL_FALSE;
    }
}

// The masks must equal what ZelLogParseFilterToken_ makes of the same text, or a written filter
// would read back differently. The order matters too: tokens that cover more levels come before
// the single ones, so the writer uses few tokens.
static const struct
{
    const char* text;
    uint64_t levels;
} kFilterTokens_[] = {
    {"all", 0x1FF},     {"debug", 0x1F},    {"info", 0x0F},      {"warning", 0x07},
    {"error", 0x03},    {"fatal", 0x01},    {"=error", 0x02},    {"=warning", 0x04},
    {"=info", 0x08},    {"=debug", 0x10},   {"sent", 0x60},      {"=sent", 0x20},
    {"=received", 0x40}, {"enter", 0x180},  {"=enter", 0x80},    {"=leave", 0x100},
};

// Position in a filter text being written. length may run past room; from then on tokens are
// counted without being stored, so the caller can learn how much space the text needs.
typedef struct ZelLogFilterWriter_
{
    char* buffer;
    size_t room;
    size_t length;
} ZelLogFilterWriter_;

// Picks tokens greedily from the table. For wanted 0x67 and nothing covered it writes "warning
// sent"; for 0x0D, where level 1 is missing, it writes "fatal =warning =info".
static void ZelLogWriteFilterTokens_(ZelLogFilterWriter_* writer, uint64_t wanted, uint64_t covered,
                                     const char* category)
{
    for (const auto& row : kFilterTokens_)
    {
        // Skips a row that would enable an unwanted level, and one whose levels are all covered
        // already.
        if ((row.levels & ~wanted) != 0 || (row.levels & ~covered) == 0)
            continue;
        covered |= row.levels;
        size_t free = writer->length < writer->room ? writer->room - writer->length : 0;
        int n = ZelCStrPrintf(free ? writer->buffer + writer->length : NULL, (uint32_t)free, "%s%s%s%s",
                         writer->length ? " " : "", row.text, category ? "@" : "", category ? category : "");
        if (n > 0)
            writer->length += (size_t)n;
    }
}

/* Quicksort of [first, last): the middle element goes to the end as the pivot; the part before
   it is sorted by recursion and the part after it by the loop. */
static void ZelLogCategoryEntriesSort_(ZelLogCategoryEntry* first, ZelLogCategoryEntry* last)
{
    typedef ZelElementTraits<ZelLogCategoryEntry> Traits;
    while (last - first > 1)
    {
        ZelLogCategoryEntry* pivot = last - 1;
        ZelLogCategoryEntry t = first[(last - first) / 2];
        first[(last - first) / 2] = *pivot;
        *pivot = t;
        // Entries before front are less than the pivot. For keys 3, 1, 2 the middle key 1 becomes
        // the pivot and the order 3, 2, 1; nothing is less, so the last swap gives 1, 2, 3 and the
        // loop goes on with 2, 3.
        ZelLogCategoryEntry* front = first;
        for (ZelLogCategoryEntry* p = first; p != pivot; ++p)
        {
            if (Traits::Less(p, pivot))
            {
                t = *p;
                *p = *front;
                *front = t;
                ++front;
            }
        }
        t = *front;
        *front = *pivot;
        *pivot = t;
        ZelLogCategoryEntriesSort_(first, front);
        first = front + 1;
    }
}

void ZelVector_ZelLogCategoryEntrySort(ZelVector<ZelLogCategoryEntry>* entries)
{
    ZelLogCategoryEntriesSort_(entries->begin, entries->end);
}

// Writes the tokens that hold for all registered categories first, then for each category what
// those do not cover. If everything has error and Net also has info, the text is "error info@Net".
// The result is the length of the whole text, which can exceed the room, so callers must compare
// the two.
size_t ZelLogListenerGetFilterCStr(ZelLogListener* listener, char* buffer, size_t room)
{
    ZelMutexHold hold(ZelLogLock_());
    if (room > 0)
        buffer[0] = '\0';
    uint32_t count = gCategoryCount_.load(std::memory_order_relaxed);
    ZelVector<ZelLogCategoryEntry> entries;
    ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
    ZelBool listed = ZelVectorReserve(&entries, count);
    for (uint32_t i = 0; listed && i < count; ++i)
    {
        ZelLogCategoryEntry entry = {gNames_[i], i};
        listed = ZelVectorPushBack(&entries, &entry);
    }
    if (listed)
        ZelVector_ZelLogCategoryEntrySort(&entries);

    uint64_t everywhere = 0;
    for (int level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
    {
        if (ZelBitVectorContains(&listener->levelCategories[level], &gRegistered_))
            everywhere |= (uint64_t)1 << level;
    }

    ZelLogFilterWriter_ writer = {buffer, room, 0};
    ZelLogWriteFilterTokens_(&writer, everywhere, 0, NULL);
    /* Without memory for the list the categories go in number order: the text sets the same filter. */
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t number = listed ? entries.begin[i].number : i;
        ZelLogWriteFilterTokens_(&writer, ZelLogListenerGetLevelsForCategory(listener, (int)number),
                                 everywhere, gNames_[number]);
    }
    ZelVectorDestruct(&entries);
    return writer.length;
}

// Appends the filter behind the string's present text. It first writes straight into free
// capacity, and only when the text does not fit does it grow the string and produce the text
// again.
ZelBool ZelLogListenerGetFilter(ZelLogListener* listener, ZelString* filter)
{
    uint32_t size = ZelStringLength(filter);
    size_t length;
    /* A string without a block of its own has no free capacity to write into. */
    if (ZelStringCapacity(filter) > size)
    {
        char* end = ZelStringAt(filter, size);
        length = ZelLogListenerGetFilterCStr(listener, end, (size_t)ZelStringCapacity(filter) - size + 1);
        // The room passed above counts one byte more than the free capacity, for the NUL, so a
        // length equal to the free capacity still fits.
        if (length <= ZelStringCapacity(filter) - size)
        {
            ZelStringIncreaseSize(filter, (uint32_t)length);
            return ZEL_TRUE;
        }
        *end = '\0';
    }
    else
        length = ZelLogListenerGetFilterCStr(listener, NULL, 0);
    // Added up in 64 bits, so a total beyond the 32-bit size is seen here and does not wrap into a
    // small reservation.
    if ((uint64_t)size + length + 1 > 0xFFFFFFFFu || !ZelStringReserve(filter, (uint32_t)(size + length + 1)))
        return ZEL_FALSE;
    size_t room = (size_t)ZelStringCapacity(filter) - size + 1;
    length = ZelLogListenerGetFilterCStr(listener, ZelStringAt(filter, size), room);
    // The log lock is not held between the two passes, so the filter may have grown meanwhile. The
    // string then takes only what was written: with room 20 and length 25 it grows by 19.
    ZelStringIncreaseSize(filter, (uint32_t)(length < room ? length : room - 1));
    return ZEL_TRUE;
}

/* ---- logging ---- */

/* Under the log lock. */
static void ZelLogDispatch_(int32_t level, uint32_t category, const char* file, int32_t line, const char* function,
                            const char* message)
{
    // The record lives on this stack and borrows its texts, so a listener that wants to keep
    // something must copy it before its callback returns.
    ZelLogRecord record;
    record.level = level;
    record.category = category;
    record.file = file;
    record.line = line;
    record.function = function;
    record.message = message;
    record.threadName = NULL;
    record.threadId = 0;
    record.time = 0;
    /* A callback may add or remove listeners: walk by index against the live count. */
    for (size_t i = 0; i < gListenerCount_; ++i)
    {
        ZelLogListener* listener = gListeners_[i];
        if (!ZelBitVectorIsSet(&listener->levelCategories[level], (uint32_t)category) || !listener->callback)
            continue;
        // Thread and time are looked up once, for the first listener that takes the record; the
        // others get the same values, and a record nobody takes costs nothing here.
        if (!record.threadName)
        {
            record.threadName = ZelLogGetThreadName_();
            record.threadId = ZelThreadGetCurrentId();
            record.time = ZelTimeGetCurrentWallTime();
        }
        listener->callback(listener, &record);
    }
}

/* ---- floods ---- */

/* Warnings and errors that come again and again: the same line from one place (a peer that makes
   one step fail for every packet it sends) may go out ZEL_LOG_FLOOD_BURST times in a window, and
   one place at all ZEL_LOG_FLOOD_PLACE_BURST times (lines that differ, say by a forged sender);
   what is left out is counted, and the count goes out once the window has passed. So an attacker
   cannot roll away the lines that a report of trouble needs. Both are kept in small fixed tables;
   what finds no room there is not summarised. */
#define ZEL_LOG_FLOOD_SLOTS_ 64
// A site may sit in one of this many neighbouring slots, counted from the one its key selects.
#define ZEL_LOG_FLOOD_PROBES_ 4
#define ZEL_LOG_FLOOD_NAME_ 48

// One window of one origin. A window starts with its first line and does not move when more lines
// arrive. left above 0 means that a count is still owed, and the site must not be reused before
// that count has gone out.
struct ZelLogFloodSite_
{
    const char* file; /* the caller's pointer, compared only; NULL: free */
    int32_t line;
    int32_t level;
    uint32_t category;
    uint32_t text; /* hash of the message; 0 in the table of places */
    ZelTime start;
    uint32_t passed;
    uint32_t left; /* lines left out in this window */
    /* Copies: the count may go out after the caller's texts are gone. */
    char fileName[ZEL_LOG_FLOOD_NAME_];
    char functionName[ZEL_LOG_FLOOD_NAME_];
};

struct ZelLogFloodTable_
{
    ZelLogFloodSite_ sites[ZEL_LOG_FLOOD_SLOTS_];
    uint32_t burst;
    const char* what; /* how the count names what it counted */
};

// The same site type serves both tables: here the text hash is part of the identity, while
// gFloodPlaces_ uses 0 for it and so lumps together whatever one place logs.
static ZelLogFloodTable_ gFloodLines_ = {{}, ZEL_LOG_FLOOD_BURST, "lines like the last"};
static ZelLogFloodTable_ gFloodPlaces_ = {{}, ZEL_LOG_FLOOD_PLACE_BURST, "lines"};
static uint32_t gFloodPending_; /* sites with lines left out, in both tables */
// Has meaning only while gFloodPending_ is above 0; it lets ZelLogFloodSweep_ return without
// walking the tables.
static ZelTime gFloodDue_;      /* the earliest end of a window with lines left out */
static ZelTime (*gFloodClock_)(void) = ZelTimeGetCurrentMonotonicTime;
static bool gFloodOn_;

// Switches the summary on or off and starts over with empty tables; counts that have not gone out
// yet are dropped. The clock must count in nanoseconds, and NULL selects the monotonic one.
void ZelLogSetFloodSummary(ZelBool on, ZelTime (*clock)(void))
{
    ZelMutexHold hold(ZelLogLock_());
    gFloodOn_ = on != ZEL_FALSE;
    gFloodClock_ = clock != NULL ? clock : ZelTimeGetCurrentMonotonicTime;
    memset(gFloodLines_.sites, 0, sizeof gFloodLines_.sites);
    memset(gFloodPlaces_.sites, 0, sizeof gFloodPlaces_.sites);
    // Must be cleared together with the sites: a leftover count would keep the sweep looking for
    // sites that no longer exist.
    gFloodPending_ = 0;
}

static void ZelLogFloodCopy_(char* to, const char* from)
{
    to[0] = '\0';
    if (from != NULL)
        ZelCStrCopy(to, from, ZEL_LOG_FLOOD_NAME_);
}

/* The count of a window that has passed, as a line of the place itself; the site is free after. */
static void ZelLogFloodReport_(const ZelLogFloodTable_* table, ZelLogFloodSite_* site, ZelTime now)
{
    site->file = NULL;
    if (site->left == 0)
        return;
    char message[128];
    // Integer division gives whole seconds, so 37 lines left out over 12.9 s read as "37 more ...
    // in 12 s".
    ZelCStrPrintf(message, sizeof message, "%u more %s from here left out in %lld s", site->left, table->what,
                  (long long)((now - site->start) / 1000000000LL));
    // The bookkeeping is finished before the line is dispatched, because a listener that logs
    // comes back into these tables on the same thread.
    --gFloodPending_;
    site->left = 0;
    /* A line logged from a listener may take the site over while this one is handed out. */
    const ZelLogFloodSite_ copy = *site;
    ZelLogDispatch_(copy.level, copy.category, copy.fileName, copy.line, copy.functionName, message);
}

static void ZelLogFloodSweepTable_(ZelLogFloodTable_* table, ZelTime now)
{
    // Does two jobs in one walk: sites whose window has ended hand out their count, and the others
    // lower gFloodDue_ to the earliest end still ahead.
    for (ZelLogFloodSite_& site : table->sites)
    {
        if (site.file == NULL || site.left == 0)
            continue;
        if (now - site.start >= ZEL_LOG_FLOOD_WINDOW)
            ZelLogFloodReport_(table, &site, now);
        else if (site.start + ZEL_LOG_FLOOD_WINDOW < gFloodDue_)
            gFloodDue_ = site.start + ZEL_LOG_FLOOD_WINDOW;
    }
}

/* Counts that nobody's next line from their place would bring out: a flood that has stopped. */
static void ZelLogFloodSweep_(ZelTime now)
{
    if (gFloodPending_ == 0 || now < gFloodDue_)
        return;
    // Starts from infinity so that the two walks below can rebuild the minimum from the sites that
    // still wait.
    gFloodDue_ = ZEL_TIME_INFINITE;
    ZelLogFloodSweepTable_(&gFloodLines_, now);
    ZelLogFloodSweepTable_(&gFloodPlaces_, now);
}

// Hashes the bytes up to the NUL; a null text hashes like an empty one. The lowest bit is forced
// on, so the result is never 0, the value that the table of places uses. Two messages with the
// same hash from one place count as the same line.
static uint32_t ZelLogFloodHash_(const char* text)
{
    uint32_t h = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)text; p != NULL && *p != '\0'; ++p)
        h = (h ^ *p) * 16777619u;
    return h | 1u;
}

/* Whether this table lets the line out; under the log lock. */
static ZelBool ZelLogFloodAdmitIn_(ZelLogFloodTable_* table, int32_t level, uint32_t category, const char* file,
                                   int32_t line, const char* function, uint32_t text, ZelTime now)
{
    // The key only chooses where to start probing. Two origins may share it, so the fields
    // themselves are compared below.
    const uintptr_t key = (uintptr_t)file ^ ((uintptr_t)(uint32_t)line * 2654435761u) ^
                          ((uintptr_t)category << 7) ^ ((uintptr_t)text * 40503u);
    // Remembers the first slot that could be taken, while the search goes on: the matching site
    // may sit in a later slot, and stopping early would give one origin two sites.
    ZelLogFloodSite_* free = NULL;
    for (uint32_t probe = 0; probe < ZEL_LOG_FLOOD_PROBES_; ++probe)
    {
        ZelLogFloodSite_* site = &table->sites[(key + probe) % ZEL_LOG_FLOOD_SLOTS_];
        if (site->file == file && site->line == line && site->level == level && site->category == category &&
            site->text == text)
        {
            // The window is over: its count goes out first, then this line opens a new window in
            // the same slot.
            if (now - site->start >= ZEL_LOG_FLOOD_WINDOW)
            {
                ZelLogFloodReport_(table, site, now);
                free = site;
                break;
            }
            // With a burst of 5, the first line stores passed = 1 and the next four raise it to 5;
            // the sixth is the first to be left out.
            if (site->passed < table->burst)
            {
                ++site->passed;
                return ZEL_TRUE;
            }
            // Only the first line left out in a window makes the site pending, so gFloodPending_
            // counts sites and not lines. The due time moves only when this window ends earlier
            // than the ones already waiting.
            if (site->left++ == 0)
            {
                if (gFloodPending_++ == 0 || site->start + ZEL_LOG_FLOOD_WINDOW < gFloodDue_)
                    gFloodDue_ = site->start + ZEL_LOG_FLOOD_WINDOW;
            }
            return ZEL_FALSE;
        }
        /* A quiet site's place may be taken. */
        if (free == NULL && (site->file == NULL || (site->left == 0 && now - site->start >= ZEL_LOG_FLOOD_WINDOW)))
            free = site;
    }
    // Without a slot to take, the line goes out uncounted: a full table lets lines through and
    // does not swallow them.
    if (free != NULL)
    {
        free->file = file;
        free->line = line;
        free->level = level;
        free->category = category;
        free->text = text;
        free->start = now;
        // The line that opens the window uses up one of the burst itself.
        free->passed = 1;
        free->left = 0;
        ZelLogFloodCopy_(free->fileName, file);
        ZelLogFloodCopy_(free->functionName, function);
    }
    return ZEL_TRUE;
}

/* Whether the line goes out; under the log lock. */
static ZelBool ZelLogFloodAdmit_(int32_t level, uint32_t category, const char* file, int32_t line,
                                 const char* function, const char* message)
{
    const bool summarised = gFloodOn_ && (level == ZEL_LOGLEVEL_ERROR || level == ZEL_LOGLEVEL_WARNING);
    // Other levels normally skip the clock and the tables, but while counts are pending any
    // record, even a DEBUG one, gives the sweep its chance to hand them out.
    if (!summarised && gFloodPending_ == 0)
        return ZEL_TRUE;
    const ZelTime now = gFloodClock_();
    ZelLogFloodSweep_(now);
    // A null file cannot be tracked, because NULL marks a free site.
    if (!summarised || file == NULL)
        return ZEL_TRUE;
    // The table of lines is asked first, and && stops there on a refusal, so repeats it has held
    // back do not use up the burst of their place.
    return ZelLogFloodAdmitIn_(&gFloodLines_, level, category, file, line, function, ZelLogFloodHash_(message),
                               now) &&
           ZelLogFloodAdmitIn_(&gFloodPlaces_, level, category, file, line, function, 0, now);
}

// Delivers one finished message. The first test takes no lock, so a record nobody wants costs two
// checks; the rest runs under the log lock, and callbacks therefore run on the caller's thread
// with the lock held.
void ZelLogPrint(int32_t level, int category, const char* file, int32_t line, const char* function,
                 const char* message)
{
    if (gHasListeners_.load(std::memory_order_relaxed) == 0 || !ZelLogUnionTest_(level, category))
        return;
    ZelBool replaced = ZEL_FALSE;
    {
        ZelMutexHold hold(ZelLogLock_());
        if (!ZelBitVectorIsSet(&gRegistered_, (uint32_t)category))
        {
            if (gUnknownCategory_ < 0)
                return;
            category = gUnknownCategory_;
            replaced = ZEL_TRUE;
        }
        if (!ZelLogFloodAdmit_(level, (uint32_t)category, file, line, function, message))
            return;
        ZelLogDispatch_(level, (uint32_t)category, file, line, function, message);
    }
    if (replaced)
        ZelLogPrint(ZEL_LOGLEVEL_WARNING, category, file, line, function,
                    "Log called with unknown or uninitialized category");
}

// A no from the unlocked test is final and cheap. A yes may rest on an old word, so it is tested
// again under the lock.
ZelBool ZelLogIsEnabled(int32_t level, int category)
{
    if (!ZelLogUnionTest_(level, category))
        return ZEL_FALSE;
    ZelMutexHold hold(ZelLogLock_());
    return ZelLogUnionTest_(level, category);
}

// Formats only when some listener wants the record. A longer message is cut to the buffer and
// followed by a separate warning; a formatting error logs an empty message and the same warning.
void ZelLogVPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                   const char* format, va_list args)
{
    if (!ZelLogIsEnabled(level, category))
        return;
    char message[1024];
    int length = ZelCStrVPrintf(message, sizeof(message), format, args);
    if (length < 0)
        message[0] = '\0';
    ZelLogPrint(level, category, file, line, function, message);
    if (length < 0 || length >= (int)sizeof(message))
        ZelLogPrint(ZEL_LOGLEVEL_WARNING, category, file, line, function, "Formatted log message truncated");
}

void ZelLogPrintf(int32_t level, int category, const char* file, int32_t line, const char* function,
                  const char* format, ...)
{
    // Turns unwanted records away before the argument list is set up, since most cost of a
    // disabled log call would otherwise lie in the steps behind it.
    if (!ZelLogUnionTest_(level, category))
        return;
    va_list args;
    va_start(args, format);
    ZelLogVPrintf(level, category, file, line, function, format, args);
    va_end(args);
}

/* ---- record text ---- */

static void ZelLogCallPrinter_(ZelLogPrinter printer, void* userData, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printer(userData, format, args);
    va_end(args);
}

static const char* ZelLogOrEmpty_(const char* text)
{
    return text ? text : "";
}

// Writes a record through the printer callback in one of three forms: bare message, single line
// with fixed columns, or full. The full form calls the printer several times for one line and
// sends the line break last, so the printer must not add breaks or treat a call as a whole record.
void ZelLogRecordFormat(const ZelLogRecord* record, ZelBool header, ZelBool singleLine, ZelLogPrinter printer,
                        void* userData)
{
    const char* message = ZelLogOrEmpty_(record->message);
    if (!header)
    {
        if (*message)
            ZelLogCallPrinter_(printer, userData, "%s\n", message);
        return;
    }
    char timeText[64] = "";
    ZelTimeFields fields;
    if (ZelTimeFieldsSetFromWallLocal(&fields, record->time) && !ZelTimeFieldsFormat(&fields, timeText, sizeof(timeText)))
        timeText[0] = '\0';
    const char* level = ZelLogOrEmpty_(ZelLogLevelGetName(record->level));
    const char* category = ZelLogOrEmpty_(ZelLogGetCategoryName((int)record->category));
    const char* thread = ZelLogOrEmpty_(record->threadName);
    if (singleLine)
    {
        // ENTER and LEAVE records show the function name here, and their message is not printed in
        // this form.
        const char* text = record->level == ZEL_LOGLEVEL_ENTER || record->level == ZEL_LOGLEVEL_LEAVE
                               ? ZelLogOrEmpty_(record->function)
                               : message;
        // The precision cuts and the width pads, so category and thread take exactly 15 characters
        // each: "ZelUnknown" is followed by five blanks. The level is padded to 8 but not cut.
        ZelLogCallPrinter_(printer, userData, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, level, category, thread,
                           text);
        return;
    }
    ZelLogCallPrinter_(printer, userData, "%s: %s: %s: %s", timeText, level, category, thread);
    if (record->file && *record->file && record->line != 0)
        ZelLogCallPrinter_(printer, userData, ": %s:%d", record->file, record->line);
    if (record->function && *record->function)
        ZelLogCallPrinter_(printer, userData, ": %s", record->function);
    if (*message)
        ZelLogCallPrinter_(printer, userData, ": %s", message);
    ZelLogCallPrinter_(printer, userData, "\n");
}

/* ---- obscuring ---- */

int32_t ZelLogGetObscureMode(void)
{
    return gObscureMode_.load(std::memory_order_relaxed);
}

void ZelLogSetObscureMode(int32_t mode)
{
    gObscureMode_.store(mode, std::memory_order_relaxed);
}

// In mode 1 the output becomes 40 hexadecimal digits of a keyed digest, so equal inputs can be
// matched without showing them; in other modes the text is passed on as it is. NULL with an empty
// output means that no digest could be made.
ZelString* ZelLogObscureString(const ZelString* input, ZelString* output)
{
    if (gObscureMode_.load(std::memory_order_relaxed) != 1)
        return ZelStringAssign(output, input);
    uint8_t digest[20];
    {
        ZelMutexHold hold(ZelLogObscureLock_());
        /* Without a key there is no digest, and the text itself must not leak. */
        if (!gObscureKeyed_ || !ZelHmacSha1Update(&gObscureKey_, ZelStringCStr(input), ZelStringLength(input)) ||
            !ZelHmacSha1Final(&gObscureKey_, digest, sizeof(digest)))
        {
            // Bytes already fed in would otherwise become part of the next caller's digest.
            if (gObscureKeyed_)
                ZelHmacSha1Reset(&gObscureKey_);
            ZelStringClear(output);
            return NULL;
        }
        ZelHmacSha1Reset(&gObscureKey_);
    }
    static const char kHex[] = "0123456789abcdef";
    // Holds the digits without a NUL, which is why the length is passed along when it is assigned.
    char text[2 * sizeof(digest)];
    for (size_t i = 0; i < sizeof(digest); ++i)
    {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return ZelStringAssignCStrLen(output, text, sizeof(text));
}

// Makes arbitrary bytes printable on one line: a line feed becomes the four characters \x0a, and
// the backslash is escaped too, so that an escape cannot be confused with literal text. Input that
// does not fit is cut. With size 0 nothing is written, not even the NUL.
const char* ZelLogEscapeText(const void* text, size_t length, char* out, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    if (size == 0)
        return out;
    const uint8_t* bytes = static_cast<const uint8_t*>(text);
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t c = bytes[i];
        const bool plain = c >= 0x20 && c < 0x7F && c != '\\';
        // Keeps one byte for the NUL and writes an escape whole or not at all. With size 6, a line
        // feed and an 'a' fill five bytes, and a further character is left out.
        if (n + (plain ? 1 : 4) >= size)
            break;
        if (plain)
        {
            out[n++] = (char)c;
            continue;
        }
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = kHex[c >> 4];
        out[n++] = kHex[c & 15];
    }
    out[n] = '\0';
    return out;
}
