#ifndef ZEL_OS_ZELCOM_H
#define ZEL_OS_ZELCOM_H

#include "Zel/Os/ZelTypes.h"

/* Apartment modes of ZelComEnter. */
#define ZEL_COM_MODE_SINGLE 0
#define ZEL_COM_MODE_MULTI 1
/* Extra guard mode: any apartment, holding no reference of its own. */
#define ZEL_COM_MODE_ANY 2

/* Each thread keeps its apartment kind and a join count; guards pin it for a scope. */
typedef struct ZelComGuard
{
    uint8_t any;
} ZelComGuard;

ZelBool ZelComInitialize(void);
void ZelComUninitialize(void);

ZelBool ZelComEnter(int mode);
void ZelComLeave(void);
ZelBool ZelComIsInitialized(void);

/* Mode from QUILO_COM_MODE: "any", "single", otherwise multithreaded. */
ZelComGuard* ZelComGuardConstruct(ZelComGuard* guard);
ZelComGuard* ZelComGuardConstructWithMode(ZelComGuard* guard, int mode);
void ZelComGuardDestruct(ZelComGuard* guard);

/* The checks the constructors run; they do not count guards. */
ZelBool ZelComGuardConstructSingle(void);
ZelBool ZelComGuardConstructMulti(void);
ZelBool ZelComGuardConstructAny(void);

#endif
