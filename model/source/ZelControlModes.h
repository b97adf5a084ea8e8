#ifndef MODEL_SOURCE_ZELCONTROLMODES_H
#define MODEL_SOURCE_ZELCONTROLMODES_H

#include "Zel/Os/ZelTypes.h"

/* Whether a room lets participants use a kind of source, or chat. Default sets nothing at its
   level: a participant's Default gives way to the room's mode. */
typedef enum ZelSourceControlMode
{
    ZEL_SOURCECONTROLMODE_AlwaysOn = 0,
    ZEL_SOURCECONTROLMODE_AlwaysOff = 1,
    ZEL_SOURCECONTROLMODE_Default = 2
} ZelSourceControlMode;

typedef enum ZelChatControlMode
{
    ZEL_CHATCONTROLMODE_AlwaysOn = 0,
    ZEL_CHATCONTROLMODE_AlwaysOff = 1,
    ZEL_CHATCONTROLMODE_Default = 2
} ZelChatControlMode;

/* One mode per ZelSourceType, indexed by it. */
typedef struct ZelControlModes
{
    ZelSourceControlMode modes[6];
} ZelControlModes;

ZelControlModes* ZelControlModesConstructDefault(ZelControlModes* modes);

/* "?" outside the enumeration; a lookup by name ignores letter case and leaves the out value
   alone when nothing matches. */
const char* ZelSourceControlModeToString(int32_t mode);
ZelBool ZelSourceControlModeFromString(const char* name, ZelSourceControlMode* out);
const char* ZelChatControlModeToString(int32_t mode);
ZelBool ZelChatControlModeFromString(const char* name, ZelChatControlMode* out);

#endif
