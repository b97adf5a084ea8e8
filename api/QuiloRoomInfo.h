/*
 * Lets element containers copy, assign and destroy QuiloRoomInfo values through the record's own
 * three functions.
 */
#ifndef API_QUILOROOMINFO_H
#define API_QUILOROOMINFO_H

#include "api/QuiloChatMessage.h"
#include "api/include/quilo/QuiloRoomInfo.h"

template <>
struct ZelElementTraits<QuiloRoomInfo>
    : ZelRecordElementTraits<QuiloRoomInfo, QuiloRoomInfoConstructCopy, QuiloRoomInfoAssign, QuiloRoomInfoDestruct>
{
};

#endif
