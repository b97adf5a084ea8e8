#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERLOG_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERLOG_H

#include "Zel/Os/ZelTypes.h"

typedef enum ZelResourceManagerLogCategory
{
    ZEL_RESOURCEMANAGER_LOG_Main = 0, /* "ZelResourceManager" */
    ZEL_RESOURCEMANAGER_LOG_Updates,  /* "ZelResourceManagerUpdates" */
    ZEL_RESOURCEMANAGER_LOG_Inputs,   /* "ZelResourceManagerInputs" */
    ZEL_RESOURCEMANAGER_LOG_Count
} ZelResourceManagerLogCategory;

/* Module-table entries, one per category; nothing to stop. */
ZelBool ZelResourceManagerLogInitialize_(void);
ZelBool ZelResourceManagerUpdatesLogInitialize_(void);
ZelBool ZelResourceManagerInputsLogInitialize_(void);
/* The registered number, or -1 before the start (logging with -1 is dropped). */
int ZelResourceManagerGetLogCategory(ZelResourceManagerLogCategory which);

#endif
