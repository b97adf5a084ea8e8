#ifndef MODEL_ROOM_ZELROOMTYPES_H
#define MODEL_ROOM_ZELROOMTYPES_H

#include "Zel/Os/ZelTypes.h"

/* Enumerations of the signaling-neutral room model and their names. The names are static.
   A lookup by name ignores letter case and leaves the out value alone when nothing matches. */

typedef enum ZelRoomType
{
    ZEL_ROOMTYPE_DEFAULT = 0,
    ZEL_ROOMTYPE_CONVERSATION = 1,
    ZEL_ROOMTYPE_TOPIC = 2,
    ZEL_ROOMTYPE_SCHEDULED = 3
} ZelRoomType;

/* Ordered from the least to the most rights. */
typedef enum ZelRoomClearance
{
    ZEL_ROOMCLEARANCE_OUTCAST = 0,
    ZEL_ROOMCLEARANCE_NONMEMBER = 1,
    ZEL_ROOMCLEARANCE_MEMBER = 2,
    ZEL_ROOMCLEARANCE_MODERATOR = 3,
    ZEL_ROOMCLEARANCE_ADMIN = 4,
    ZEL_ROOMCLEARANCE_OWNER = 5
} ZelRoomClearance;

typedef enum ZelRoomSetPropertiesResult
{
    ZEL_ROOMSETPROPERTIESRESULT_OK = 0,
    ZEL_ROOMSETPROPERTIESRESULT_NoResponse = 1,
    ZEL_ROOMSETPROPERTIESRESULT_Conflict = 2,
    ZEL_ROOMSETPROPERTIESRESULT_Unauthorized = 3,
    ZEL_ROOMSETPROPERTIESRESULT_NotAcceptable = 4,
    ZEL_ROOMSETPROPERTIESRESULT_NotAllowed = 5,
    ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError = 6,
    ZEL_ROOMSETPROPERTIESRESULT_MiscRemoteError = 7
} ZelRoomSetPropertiesResult;

typedef enum ZelRoomGetPropertiesResult
{
    ZEL_ROOMGETPROPERTIESRESULT_OK = 0,
    ZEL_ROOMGETPROPERTIESRESULT_NoResponse = 1,
    ZEL_ROOMGETPROPERTIESRESULT_Unauthorized = 2,
    ZEL_ROOMGETPROPERTIESRESULT_MiscLocalError = 3,
    ZEL_ROOMGETPROPERTIESRESULT_MiscRemoteError = 4
} ZelRoomGetPropertiesResult;

/* "?" outside the enumeration. */
const char* ZelRoomTypeToString(int32_t type);
ZelBool ZelRoomTypeFromString(const char* text, ZelRoomType* type);
const char* ZelRoomClearanceToString(int32_t clearance);
ZelBool ZelRoomClearanceFromString(const char* text, ZelRoomClearance* clearance);
const char* ZelRoomSetPropertiesResultToString(int32_t result);
const char* ZelRoomGetPropertiesResultToString(int32_t result);

#endif
