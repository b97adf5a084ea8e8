/*
 * Keeps a list of the machine's screens and reports how it changes. Start has the platform layer
 * run a thread, and each update goes through ZelScreenManagerRefresh, which enumerates the screens
 * afresh, matches them to the list by id and calls back for removed, changed and added ones.
 * startStopLock serialises Start and Stop, while screensLock guards the list and is held during
 * the callbacks. The state is read and written atomically, so ZelScreenManagerWaitUntilStable can
 * poll it without a lock. The first half handles the screen record itself: construction, copying,
 * assignment and logging.
 */
#include "devices/ZelScreenManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

static std::atomic<int> gZelScreenManagerLogCategory_{-1};

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, gZelScreenManagerLogCategory_, __VA_ARGS__)

// One empty string serves as id, name and description, as ZelScreenConstruct takes its own copies;
// that is why it can be destructed whatever the outcome.
ZelScreen* ZelScreenConstructDefault(ZelScreen* screen, ZelAllocator* allocator)
{
    ZelRectangle zero = {0, 0, 0, 0};
    ZelString empty;
    if (ZelStringConstructDefault(&empty, allocator) == NULL)
        return NULL;
    ZelScreen* built = ZelScreenConstruct(screen, &empty, &empty, &empty, &zero, &zero, 0, 0, 1.0f, ZEL_FALSE,
                                          ZEL_SCREENORIENTATION_Normal, allocator);
    ZelStringDestruct(&empty);
    return built;
}

ZelScreen* ZelScreenConstruct(ZelScreen* screen, const ZelString* id, const ZelString* name,
                              const ZelString* description, const ZelRectangle* position,
                              const ZelRectangle* workArea, uint32_t dpiX, uint32_t dpiY, float scaleFactor,
                              ZelBool primary, ZelScreenOrientation orientation, ZelAllocator* allocator)
{
    // The strings are the steps that can fail. On a failure the ones already built are destructed
    // in reverse, so the caller gets NULL and has nothing to release.
    if (ZelStringConstructCopy(&screen->id, id) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&screen->name, name) == NULL)
    {
        ZelStringDestruct(&screen->id);
        return NULL;
    }
    if (ZelStringConstructCopy(&screen->description, description) == NULL)
    {
        ZelStringDestruct(&screen->name);
        ZelStringDestruct(&screen->id);
        return NULL;
    }
    screen->position = *position;
    screen->workArea = *workArea;
    screen->dpiX = dpiX;
    screen->dpiY = dpiY;
    screen->scaleFactor = scaleFactor;
    screen->primary = primary;
    screen->orientation = orientation;
    screen->allocator = allocator;
    screen->callback = NULL;
    screen->callbackData = NULL;
    return screen;
}

ZelScreen* ZelScreenConstructCopy(ZelScreen* screen, const ZelScreen* other)
{
    if (ZelScreenConstruct(screen, &other->id, &other->name, &other->description, &other->position,
                           &other->workArea, other->dpiX, other->dpiY, other->scaleFactor, other->primary,
                           other->orientation, other->allocator) == NULL)
        return NULL;
    // The constructor clears the callback pair, so the other's pair is set afterwards.
    screen->callback = other->callback;
    screen->callbackData = other->callbackData;
    return screen;
}

// Overwrites a constructed screen, callback pair included but allocator excluded. The strings go
// first because only they can fail; on NULL the geometry is still the old one, though some strings
// may be new.
ZelScreen* ZelScreenAssign(ZelScreen* screen, const ZelScreen* other)
{
    if (screen == other)
        return screen;
    if (ZelStringAssign(&screen->id, &other->id) == NULL || ZelStringAssign(&screen->name, &other->name) == NULL ||
        ZelStringAssign(&screen->description, &other->description) == NULL)
        return NULL;
    screen->position = other->position;
    screen->workArea = other->workArea;
    screen->dpiX = other->dpiX;
    screen->dpiY = other->dpiY;
    screen->scaleFactor = other->scaleFactor;
    screen->primary = other->primary;
    screen->orientation = other->orientation;
    screen->callback = other->callback;
    screen->callbackData = other->callbackData;
    return screen;
}

ZelBool ZelScreenSwap(ZelScreen* screen, ZelScreen* other)
{
    // Exchanges whole structures instead of calling ZelScreenAssign, so the allocators change
    // places too.
    ZelScreen held = *screen;
    *screen = *other;
    *other = held;
    return ZEL_TRUE;
}

void ZelScreenDestruct(ZelScreen* screen)
{
    ZelStringDestruct(&screen->description);
    ZelStringDestruct(&screen->name);
    ZelStringDestruct(&screen->id);
}

ZelScreen* ZelScreenSetCallbackData(ZelScreen* screen, void* data)
{
    screen->callbackData = data;
    return screen;
}

void* ZelScreenGetCallbackData(const ZelScreen* screen)
{
    return screen->callbackData;
}

// Takes a plain integer, so values outside the enum can be passed: 3 gives "right", while 7 and
// above give "invalid orientation".
const char* ZelScreenOrientationGetName(uint32_t orientation)
{
    static const char* const kNames[] = {"normal", "left", "upside-down", "right", "face up", "face down", "unknown"};
    return orientation < ZEL_ARRAY_SIZE(kNames) ? kNames[orientation] : "invalid orientation";
}

// The right edge is exclusive: left 1920 and right 3840 make a width of 1920.
static int32_t Width_(const ZelRectangle* r)
{
    return r->right - r->left;
}

static int32_t Height_(const ZelRectangle* r)
{
    return r->bottom - r->top;
}

static void LogScreen_(int32_t level, const char* verb, const ZelScreen* s)
{
    ZEL_LOG(level, gZelScreenManagerLogCategory_,
            "%s%s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: %u x %u primary: %s "
            "orientation: %s",
            verb, ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->position.left, s->position.top,
            (uint32_t)Width_(&s->position), (uint32_t)Height_(&s->position), s->workArea.left, s->workArea.top,
            (uint32_t)Width_(&s->workArea), (uint32_t)Height_(&s->workArea), s->dpiX, s->dpiY,
            s->primary ? "yes" : "no", ZelScreenOrientationGetName(s->orientation));
}

void ZelScreenDump(const ZelScreen* s)
{
    LOG_(DEBUG,
         "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) %ux%u DPI: %u x %u primary: %s "
         "orientation: %s",
         ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->position.left, s->position.top,
         (uint32_t)Width_(&s->position), (uint32_t)Height_(&s->position), s->workArea.left, s->workArea.top,
         (uint32_t)Width_(&s->workArea), (uint32_t)Height_(&s->workArea), s->dpiX, s->dpiY, s->primary ? "yes" : "no",
         ZelScreenOrientationGetName(s->orientation));
}

ZelBool ZelScreenManagerInitialize(void)
{
    if (gZelScreenManagerLogCategory_ < 0)
        gZelScreenManagerLogCategory_ = ZelLogRegisterCategory("ZelScreenManager", "Screen Manager");
    // A failed category registration does not fail the call; the result is the platform's alone.
    return ZelScreenManagerPlatformInitialize_();
}

void ZelScreenManagerUninitialize(void)
{
    ZelScreenManagerPlatformUninitialize_();
}

// Builds a stopped manager. The three callbacks begin as NULL and are fields for the owner to fill
// before Start, since updates read them from the platform thread.
ZelScreenManager* ZelScreenManagerConstruct(ZelScreenManager* manager, void* userData, ZelAllocator* allocator)
{
    manager->addedCallback = NULL;
    manager->removedCallback = NULL;
    manager->changedCallback = NULL;
    manager->userData = userData;
    manager->allocator = allocator;
    manager->state = ZEL_SCREENMANAGERSTATE_Stopped;
    manager->impl = NULL;
    if (ZelMutexConstruct(&manager->screensLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&manager->startStopLock) == NULL)
    {
        ZelMutexDestruct(&manager->screensLock);
        return NULL;
    }
    ZelListConstructDefault(&manager->screens, allocator);
    // The platform part comes last, when locks and list are ready; if it fails, the locks are
    // undone in reverse order.
    if (ZelScreenManagerConstruct_(manager) == NULL)
    {
        ZelMutexDestruct(&manager->startStopLock);
        ZelMutexDestruct(&manager->screensLock);
        return NULL;
    }
    return manager;
}

void ZelScreenManagerDestruct(ZelScreenManager* manager)
{
    // Stop comes before the teardown, because platform updates use the list and locks destructed
    // below.
    ZelScreenManagerStop(manager);
    ZelScreenManagerDestruct_(manager);
    ZelListClear(&manager->screens);
    ZelMutexDestruct(&manager->startStopLock);
    ZelMutexDestruct(&manager->screensLock);
}

ZelBool ZelScreenManagerStart(ZelScreenManager* manager)
{
    ZelMutexHold hold(&manager->startStopLock);
    if (__atomic_load_n(&manager->state, __ATOMIC_ACQUIRE) == ZEL_SCREENMANAGERSTATE_Stopped)
    {
        // Starting is published before the platform call, so that a waiter sees the change under
        // way. A failed start falls back to Stopped, from which Start may be tried again.
        __atomic_store_n(&manager->state, ZEL_SCREENMANAGERSTATE_Starting, __ATOMIC_RELEASE);
        __atomic_store_n(&manager->state,
                         ZelScreenManagerStart_(manager) ? ZEL_SCREENMANAGERSTATE_Started
                                                         : ZEL_SCREENMANAGERSTATE_Stopped,
                         __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&manager->state, __ATOMIC_ACQUIRE) == ZEL_SCREENMANAGERSTATE_Started;
}

void ZelScreenManagerStop(ZelScreenManager* manager)
{
    ZelMutexHold hold(&manager->startStopLock);
    if (__atomic_load_n(&manager->state, __ATOMIC_ACQUIRE) != ZEL_SCREENMANAGERSTATE_Started)
        return;
    __atomic_store_n(&manager->state, ZEL_SCREENMANAGERSTATE_Stopping, __ATOMIC_RELEASE);
    // Called before screensLock is taken: an update still running on the platform thread needs
    // that lock to finish.
    ZelScreenManagerStop_(manager);
    {
        ZelMutexHold screens(&manager->screensLock);
        // Listed screens are reported as removed, but this loop leaves their records in the list.
        for (ZelListNode<ZelScreen>* n = ZelListBegin(&manager->screens); n != ZelListEnd(&manager->screens);
             n = n->next)
        {
            ZelScreen* s = &n->element;
            if (manager->removedCallback != NULL)
                manager->removedCallback(manager, s, manager->userData);
            if (s->callback != NULL)
                s->callback(s, ZEL_SCREENCHANGE_Removed, s->callbackData);
        }
    }
    __atomic_store_n(&manager->state, ZEL_SCREENMANAGERSTATE_Stopped, __ATOMIC_RELEASE);
}

ZelBool ZelScreenManagerWaitUntilStable(ZelScreenManager* manager)
{
    // Polls until the state is neither Starting nor Stopping, and tells whether it settled on
    // Started. There is no timeout.
    for (;;)
    {
        ZelScreenManagerState state = __atomic_load_n(&manager->state, __ATOMIC_ACQUIRE);
        if (state != ZEL_SCREENMANAGERSTATE_Starting && state != ZEL_SCREENMANAGERSTATE_Stopping)
            return state == ZEL_SCREENMANAGERSTATE_Started;
        ZelThreadSleep(50 * 1000 * 1000);
    }
}

static ZelScreen* FindIn_(ZelVector_ZelScreen* list, const ZelString* id)
{
    for (ZelScreen* s = list->begin; s != list->end; ++s)
        if (ZelStringEqual(&s->id, id))
            return s;
    return NULL;
}

// The same search over the manager's list. The result points to the listed record itself, not to a
// copy.
static ZelScreen* FindListed_(ZelList<ZelScreen>* list, const ZelString* id)
{
    for (ZelListNode<ZelScreen>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (ZelStringEqual(&n->element.id, id))
            return &n->element;
    return NULL;
}

// Builds the change mask from field differences. Position and size are judged apart: left and
// right going from 0 and 1920 to 1920 and 3840 keep the width and give Moved (2) but not Resized,
// while right growing from 1920 to 2560 gives Resized (4). Name, description and scale factor do
// not count.
static uint32_t ChangeFlags_(const ZelScreen* a, const ZelScreen* b)
{
    uint32_t flags = 0;
    if (a->position.left != b->position.left || a->position.top != b->position.top)
        flags |= ZEL_SCREENCHANGE_Moved;
    if (Width_(&a->position) != Width_(&b->position) || Height_(&a->position) != Height_(&b->position))
        flags |= ZEL_SCREENCHANGE_Resized;
    if (a->workArea.left != b->workArea.left || a->workArea.top != b->workArea.top ||
        Width_(&a->workArea) != Width_(&b->workArea) || Height_(&a->workArea) != Height_(&b->workArea))
        flags |= ZEL_SCREENCHANGE_WorkArea;
    if (a->dpiX != b->dpiX || a->dpiY != b->dpiY)
        flags |= ZEL_SCREENCHANGE_Dpi;
    if (a->primary != b->primary)
        flags |= ZEL_SCREENCHANGE_Primary;
    if (a->orientation != b->orientation)
        flags |= ZEL_SCREENCHANGE_Orientation;
    return flags;
}

// Has to be called before the listed record is overwritten, as it prints old and new side by side.
static void LogChange_(const ZelScreen* o, const ZelScreen* n)
{
    LOG_(INFO,
         "Screen changed: %s (%s) - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, work area: (%d, %d) "
         "%ux%u -> (%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s -> %s, orientation: %s -> %s",
         ZelStringCStr(&o->name), ZelStringCStr(&o->id), o->position.left, o->position.top, n->position.left,
         n->position.top, (uint32_t)Width_(&o->position), (uint32_t)Height_(&o->position),
         (uint32_t)Width_(&n->position), (uint32_t)Height_(&n->position), o->workArea.left, o->workArea.top,
         (uint32_t)Width_(&o->workArea), (uint32_t)Height_(&o->workArea), n->workArea.left, n->workArea.top,
         (uint32_t)Width_(&n->workArea), (uint32_t)Height_(&n->workArea), o->dpiX, o->dpiY, n->dpiX, n->dpiY,
         o->primary ? "primary" : "secondary", n->primary ? "primary" : "secondary",
         ZelScreenOrientationGetName(o->orientation), ZelScreenOrientationGetName(n->orientation));
}

// One update: removals first, then changes, then additions. The callbacks run on the calling
// thread inside screensLock, so they must not wait for another thread that needs it.
uint32_t ZelScreenManagerRefresh(ZelScreenManager* manager)
{
    ZelMutexHold hold(&manager->screensLock);
    ZelVector_ZelScreen fresh;
    ZelVectorConstructDefault(&fresh, manager->allocator);
    ZelScreenManagerEnumerateScreens_(manager, &fresh);
    bool any = false;
    // An enumeration that yields no screens leaves the list as it is, with no removals reported.
    if (ZelVectorSize(&fresh) > 0)
    {
        ZelList<ZelScreen>* list = &manager->screens;
        for (ZelListNode<ZelScreen>* node = ZelListBegin(list); node != ZelListEnd(list);)
        {
            ZelScreen* s = &node->element;
            if (FindIn_(&fresh, &s->id) != NULL)
            {
                node = node->next;
                continue;
            }
            any = true;
            LogScreen_(ZEL_LOGLEVEL_INFO, "Screen removed: ", s);
            // The callbacks run before the erase, while the record is still valid.
            if (manager->removedCallback != NULL)
                manager->removedCallback(manager, s, manager->userData);
            if (s->callback != NULL)
                s->callback(s, ZEL_SCREENCHANGE_Removed, s->callbackData);
            // The erase gives the next node, so the loop header does not step on by itself.
            node = ZelListErase(list, node);
        }
        for (ZelListNode<ZelScreen>* node = ZelListBegin(list); node != ZelListEnd(list); node = node->next)
        {
            ZelScreen* s = &node->element;
            // Never NULL here: the loop above erased the records whose id is missing from the
            // fresh vector.
            ZelScreen* n = FindIn_(&fresh, &s->id);
            uint32_t flags = ChangeFlags_(s, n);
            if (flags == 0)
                continue;
            any = true;
            LogChange_(s, n);
            // The assignment copies the fresh record's callback pair over the listed one, so the
            // listed pair is saved and put back.
            ZelScreenCallback callback = s->callback;
            void* callbackData = s->callbackData;
            ZelScreenAssign(s, n);
            s->callback = callback;
            s->callbackData = callbackData;
            if (callback != NULL)
                callback(s, flags, callbackData);
            if (manager->changedCallback != NULL)
                manager->changedCallback(manager, s, flags, manager->userData);
        }
        // A screen is new if its id is not listed. Because the insert happens at once, a second
        // fresh entry with the same id is skipped.
        for (ZelScreen* n = fresh.begin; n != fresh.end; ++n)
        {
            if (FindListed_(list, &n->id) != NULL)
                continue;
            any = true;
            LogScreen_(ZEL_LOGLEVEL_INFO, "Screen added: ", n);
            ZelListNode<ZelScreen>* added = ZelListInsert(list, ZelListEnd(list), n);
            // The owner gets the listed copy, as the fresh vector is destructed at the end of the
            // call.
            if (added != NULL && manager->addedCallback != NULL)
                manager->addedCallback(manager, &added->element, manager->userData);
        }
        if (any)
            for (ZelListNode<ZelScreen>* node = ZelListBegin(list); node != ZelListEnd(list); node = node->next)
                ZelScreenDump(&node->element);
    }
    ZelVectorDestruct(&fresh);
    uint32_t count = 0;
    for (ZelListNode<ZelScreen>* node = ZelListBegin(&manager->screens); node != ZelListEnd(&manager->screens);
         node = node->next)
        ++count;
    return count;
}

// Asks the platform directly; the manager's list is neither used nor changed.
ZelBool ZelScreenManagerEnumerateScreens(ZelScreenManager* manager, ZelVector_ZelScreen* screens)
{
    ZelMutexHold hold(&manager->screensLock);
    return ZelScreenManagerEnumerateScreens_(manager, screens);
}

// The lock covers the search only. The pointer stays valid until an update removes the screen or
// the manager is destructed.
ZelScreen* ZelScreenManagerFindScreen(ZelScreenManager* manager, const ZelString* id)
{
    ZelMutexHold hold(&manager->screensLock);
    return FindListed_(&manager->screens, id);
}
