/*
 * Declares the screen record, the manager that owns a list of them, and the platform functions
 * behind the manager. A manager is constructed, given its callbacks through its fields, started,
 * and later stopped and destructed. Changes reach the owner by two routes: the manager's callbacks
 * for the whole list, and a callback held in a screen record for that screen alone. Change kinds
 * travel as bits in one mask.
 */
#ifndef DEVICES_ZELSCREENMANAGER_H
#define DEVICES_ZELSCREENMANAGER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* The machine's screens with their geometry in 96-dpi units, work area, DPI and orientation; a
   thread of the manager reports screens that come, go or change. */

typedef enum ZelScreenOrientation
{
    /* The values index the name table in ZelScreenOrientationGetName, so a new one needs a name at
       the same place. */
    ZEL_SCREENORIENTATION_Normal = 0,
    ZEL_SCREENORIENTATION_Left = 1,
    ZEL_SCREENORIENTATION_UpsideDown = 2,
    ZEL_SCREENORIENTATION_Right = 3,
    ZEL_SCREENORIENTATION_FaceUp = 4,
    ZEL_SCREENORIENTATION_FaceDown = 5,
    ZEL_SCREENORIENTATION_Unknown = 6
} ZelScreenOrientation;

typedef enum ZelScreenChange
{
    /* Single bits, combined with OR: a screen that moved and changed size is reported as 2 | 4 =
       6. */
    ZEL_SCREENCHANGE_Removed = 1,
    ZEL_SCREENCHANGE_Moved = 2,
    ZEL_SCREENCHANGE_Resized = 4,
    ZEL_SCREENCHANGE_WorkArea = 8,
    ZEL_SCREENCHANGE_Dpi = 16,
    ZEL_SCREENCHANGE_Primary = 32,
    ZEL_SCREENCHANGE_Orientation = 64
} ZelScreenChange;

typedef struct ZelScreen ZelScreen;
/* changes is a mask of ZelScreenChange bits. Removed is passed by itself, while the others may be
   combined. */
typedef void (*ZelScreenCallback)(ZelScreen* screen, uint32_t changes, void* callbackData);

struct ZelScreen
{
    ZelString id;
    ZelString name;
    ZelString description;
    ZelRectangle position;
    ZelRectangle workArea;
    uint32_t dpiX;
    uint32_t dpiY;
    float scaleFactor;
    ZelBool primary;
    ZelScreenOrientation orientation;
    ZelAllocator* allocator;
    /* Survives updates: a refresh replaces the screen's data but keeps this pair. */
    ZelScreenCallback callback;
    void* callbackData;
};

ZelScreen* ZelScreenConstructDefault(ZelScreen* screen, ZelAllocator* allocator);
ZelScreen* ZelScreenConstruct(ZelScreen* screen, const ZelString* id, const ZelString* name,
                              const ZelString* description, const ZelRectangle* position,
                              const ZelRectangle* workArea, uint32_t dpiX, uint32_t dpiY, float scaleFactor,
                              ZelBool primary, ZelScreenOrientation orientation, ZelAllocator* allocator);
ZelScreen* ZelScreenConstructCopy(ZelScreen* screen, const ZelScreen* other);
ZelScreen* ZelScreenAssign(ZelScreen* screen, const ZelScreen* other);
ZelBool ZelScreenSwap(ZelScreen* screen, ZelScreen* other);
void ZelScreenDestruct(ZelScreen* screen);
ZelScreen* ZelScreenSetCallbackData(ZelScreen* screen, void* data);
void* ZelScreenGetCallbackData(const ZelScreen* screen);
void ZelScreenDump(const ZelScreen* screen);
const char* ZelScreenOrientationGetName(uint32_t orientation);

/* Tells the containers how to copy, assign and destruct a screen. It must stand before the first
   use that instantiates a container of ZelScreen. */
template <>
struct ZelElementTraits<ZelScreen>
    : ZelRecordElementTraits<ZelScreen, ZelScreenConstructCopy, ZelScreenAssign, ZelScreenDestruct>
{
};
typedef ZelVector<ZelScreen> ZelVector_ZelScreen;

typedef enum ZelScreenManagerState
{
    /* Starting is 0, so a zero-filled manager would look as if it were starting; the constructor
       sets Stopped. */
    ZEL_SCREENMANAGERSTATE_Starting = 0,
    ZEL_SCREENMANAGERSTATE_Started = 1,
    ZEL_SCREENMANAGERSTATE_Stopping = 2,
    ZEL_SCREENMANAGERSTATE_Stopped = 3
} ZelScreenManagerState;

typedef struct ZelScreenManager ZelScreenManager;
typedef void (*ZelScreenManagerScreenCallback)(ZelScreenManager* manager, ZelScreen* screen, void* userData);
/* Called after the screen's own callback, with the record already updated. */
typedef void (*ZelScreenManagerChangedCallback)(ZelScreenManager* manager, ZelScreen* screen, uint32_t changes,
                                                void* userData);

struct ZelScreenManager
{
    /* A list, not a vector: its records stay where they are while screens come and go, as the
       callbacks hand them out. */
    ZelList<ZelScreen> screens;
    ZelScreenManagerScreenCallback addedCallback;
    ZelScreenManagerScreenCallback removedCallback;
    ZelScreenManagerChangedCallback changedCallback;
    void* userData;
    ZelAllocator* allocator;
    ZelMutex screensLock;
    /* Held through the whole of Start and Stop. Stop takes screensLock inside it, so the order is
       this one first. */
    ZelMutex startStopLock;
    /* Read by the wait function without startStopLock, hence the atomic loads and stores in Start
       and Stop. */
    ZelScreenManagerState state;
    /* For the platform layer; the common code only sets it to NULL. */
    void* impl;
};

ZelBool ZelScreenManagerInitialize(void);
void ZelScreenManagerUninitialize(void);

ZelScreenManager* ZelScreenManagerConstruct(ZelScreenManager* manager, void* userData, ZelAllocator* allocator);
void ZelScreenManagerDestruct(ZelScreenManager* manager);
ZelBool ZelScreenManagerStart(ZelScreenManager* manager);
void ZelScreenManagerStop(ZelScreenManager* manager);
ZelBool ZelScreenManagerWaitUntilStable(ZelScreenManager* manager);
/* Runs one update on the caller's thread; gives the number of listed screens. */
uint32_t ZelScreenManagerRefresh(ZelScreenManager* manager);
ZelBool ZelScreenManagerEnumerateScreens(ZelScreenManager* manager, ZelVector_ZelScreen* screens);
ZelScreen* ZelScreenManagerFindScreen(ZelScreenManager* manager, const ZelString* id);

/* Platform operations. */
ZelBool ZelScreenManagerPlatformInitialize_(void);
void ZelScreenManagerPlatformUninitialize_(void);
ZelScreenManager* ZelScreenManagerConstruct_(ZelScreenManager* manager);
void ZelScreenManagerDestruct_(ZelScreenManager* manager);
/* The platform thread runs one update at its start and one per screen change. */
ZelBool ZelScreenManagerStart_(ZelScreenManager* manager);
void ZelScreenManagerStop_(ZelScreenManager* manager);
/* Empties the vector and lists the screens as they are now. */
ZelBool ZelScreenManagerEnumerateScreens_(ZelScreenManager* manager, ZelVector_ZelScreen* screens);

#endif
