#include "Zel/Os/ZelCom.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

/* A thread's apartment: the kind it joined (-1 for none) and how often it joined. */
typedef struct Apartment_
{
    int mode;
    uint32_t joins;
    uint32_t guards;
} Apartment_;

static thread_local Apartment_ tApartment = {-1, 0, 0};
static std::atomic<int> gComCategory{-1};

/* Outcomes of joining, as the platform reports them. */
enum JoinResult_
{
    JOINED_NOW_,
    JOINED_AGAIN_,
    CHANGED_MODE_,
    INVALID_ARGUMENT_
};

static const uint32_t kInvalidArgumentCode_ = 0x80070057u;

static JoinResult_ Join_(int mode)
{
    if (mode != ZEL_COM_MODE_SINGLE && mode != ZEL_COM_MODE_MULTI)
        return INVALID_ARGUMENT_;
    if (tApartment.mode < 0)
    {
        tApartment.mode = mode;
        tApartment.joins = 1;
        return JOINED_NOW_;
    }
    if (tApartment.mode != mode)
        return CHANGED_MODE_;
    ++tApartment.joins;
    return JOINED_AGAIN_;
}

static void Leave_(void)
{
    if (tApartment.joins == 0)
        return;
    if (--tApartment.joins == 0)
        tApartment.mode = -1;
}

ZelBool ZelComInitialize(void)
{
    gComCategory = ZelLogRegisterCategory("ZelCom", "Microsoft COM apartment mode handling");
    return ZEL_TRUE;
}

void ZelComUninitialize(void)
{
    gComCategory = -1;
}

ZelBool ZelComEnter(int mode)
{
    switch (Join_(mode))
    {
    case JOINED_NOW_:
    case JOINED_AGAIN_:
        return ZEL_TRUE;
    case CHANGED_MODE_:
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "The current thread is already initialized to a different COM apartment mode.  See CoInitializeEx "
                "in Microsoft's COM Reference Guide for details.");
        return ZEL_FALSE;
    default:
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "Failed to initialize the current thread's COM apartment mode (error=%u).", kInvalidArgumentCode_);
        return ZEL_FALSE;
    }
}

void ZelComLeave(void)
{
    Leave_();
    if (tApartment.guards != 0)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "ZelComLeave executed with %d ZelComGuard's still outstanding (missing ZelComGuardDestruct calls?).",
                static_cast<int>(tApartment.guards));
}

ZelBool ZelComIsInitialized(void)
{
    return tApartment.mode >= 0;
}

static ZelBool CheckKind_(int mode, const char* kindName)
{
    switch (Join_(mode))
    {
    case JOINED_AGAIN_:
        return ZEL_TRUE;
    case JOINED_NOW_:
        /* A guard never makes a thread join: undo the join it just caused. */
        Leave_();
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment mode "
                "must be initialized to %s.  See CoInitializeEx in Microsoft's COM Reference Guide for details.",
                kindName);
        return ZEL_FALSE;
    case CHANGED_MODE_:
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM "
                "apartment mode to %s.  See CoInitializeEx in Microsoft's COM Reference Guide for details.",
                kindName);
        return ZEL_FALSE;
    default:
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "Failed to initialize the current thread's COM apartment mode (error=%u).", kInvalidArgumentCode_);
        return ZEL_FALSE;
    }
}

ZelBool ZelComGuardConstructSingle(void)
{
    return CheckKind_(ZEL_COM_MODE_SINGLE, "COINIT_APARTMENTTHREADED");
}

ZelBool ZelComGuardConstructMulti(void)
{
    return CheckKind_(ZEL_COM_MODE_MULTI, "COINIT_MULTITHREADED");
}

ZelBool ZelComGuardConstructAny(void)
{
    if (tApartment.mode >= 0)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
            "The current thread is not initialized to a COM apartment mode. See CoInitializeEx in Microsoft's COM "
            "Reference Guide for details.");
    return ZEL_FALSE;
}

ZelComGuard* ZelComGuardConstructWithMode(ZelComGuard* guard, int mode)
{
    guard->any = mode == ZEL_COM_MODE_ANY;
    ZelBool ok;
    switch (mode)
    {
    case ZEL_COM_MODE_SINGLE:
        ok = ZelComGuardConstructSingle();
        break;
    case ZEL_COM_MODE_MULTI:
        ok = ZelComGuardConstructMulti();
        break;
    case ZEL_COM_MODE_ANY:
        ok = ZelComGuardConstructAny();
        break;
    default:
        ok = ZEL_FALSE;
        break;
    }
    if (!ok)
        return NULL;
    ++tApartment.guards;
    return guard;
}

ZelComGuard* ZelComGuardConstruct(ZelComGuard* guard)
{
    const char* value = getenv("QUILO_COM_MODE");
    int mode = ZEL_COM_MODE_MULTI;
    if (value && strcmp(value, "any") == 0)
        mode = ZEL_COM_MODE_ANY;
    else if (value && strcmp(value, "single") == 0)
        mode = ZEL_COM_MODE_SINGLE;
    return ZelComGuardConstructWithMode(guard, mode);
}

void ZelComGuardDestruct(ZelComGuard* guard)
{
    if (!guard->any)
        Leave_();
    if (tApartment.guards == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gComCategory,
                "The current thread called ZelComGuardDestruct more times than ZelComGuardConstruct[WithMode].");
        return;
    }
    --tApartment.guards;
}
