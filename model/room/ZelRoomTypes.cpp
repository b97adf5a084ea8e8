/*
 * Translates the room enumerations to text and, for room type and clearance, back again. The
 * tables are indexed by the enumerator's value, so their order must follow the enumerations
 * exactly, and the array size passed along tells the lookup where the table ends.
 */
#include "model/room/ZelRoomTypes.h"

#include "model/ZelNameTable.h"

static const char* const kRoomTypeNames_[] = {"DEFAULT", "CONVERSATION", "TOPIC", "SCHEDULED"};

// Holds the full enumerator spelling, unlike the room types, so looking up "NONMEMBER" alone finds
// nothing.
static const char* const kClearanceNames_[] = {
    "ZEL_ROOMCLEARANCE_OUTCAST",   "ZEL_ROOMCLEARANCE_NONMEMBER", "ZEL_ROOMCLEARANCE_MEMBER",
    "ZEL_ROOMCLEARANCE_MODERATOR", "ZEL_ROOMCLEARANCE_ADMIN",     "ZEL_ROOMCLEARANCE_OWNER",
};

static const char* const kSetResultNames_[] = {
    "OK",
    "No response",
    "Conflict",
    "Unauthorized",
    "Not acceptable",
    "Not allowed",
    "Miscellaneous local error",
    "Miscellaneous remote error",
};

// Positions differ from the set results: "Unauthorized" is 2 here and 3 there, so a result must go
// to the function of its own kind.
static const char* const kGetResultNames_[] = {
    "OK", "No response", "Unauthorized", "Miscellaneous local error", "Miscellaneous remote error",
};

const char* ZelRoomTypeToString(int32_t type)
{
    return ZelNameTableToString(kRoomTypeNames_, ZEL_ARRAY_SIZE(kRoomTypeNames_), type);
}

ZelBool ZelRoomTypeFromString(const char* text, ZelRoomType* type)
{
    return ZelNameTableFromStringAs(kRoomTypeNames_, ZEL_ARRAY_SIZE(kRoomTypeNames_), text, type);
}

const char* ZelRoomClearanceToString(int32_t clearance)
{
    return ZelNameTableToString(kClearanceNames_, ZEL_ARRAY_SIZE(kClearanceNames_), clearance);
}

ZelBool ZelRoomClearanceFromString(const char* text, ZelRoomClearance* clearance)
{
    return ZelNameTableFromStringAs(kClearanceNames_, ZEL_ARRAY_SIZE(kClearanceNames_), text, clearance);
}

const char* ZelRoomSetPropertiesResultToString(int32_t result)
{
    return ZelNameTableToString(kSetResultNames_, ZEL_ARRAY_SIZE(kSetResultNames_), result);
}

const char* ZelRoomGetPropertiesResultToString(int32_t result)
{
    return ZelNameTableToString(kGetResultNames_, ZEL_ARRAY_SIZE(kGetResultNames_), result);
}
