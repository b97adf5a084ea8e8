#ifndef API_QUILOROOMPROPERTIES_H
#define API_QUILOROOMPROPERTIES_H

#include "api/include/quilo/QuiloRoomProperties.h"
#include "model/room/ZelRoomProperties.h"
#include "Zel/Os/ZelElementTraits.h"

template <>
struct ZelElementTraits<QuiloRoomProfile>
    : ZelRecordElementTraits<QuiloRoomProfile, QuiloRoomProfileConstructCopy, QuiloRoomProfileAssign,
                             QuiloRoomProfileDestruct>
{
};
template <>
struct ZelElementTraits<QuiloRoomProperties>
    : ZelRecordElementTraits<QuiloRoomProperties, QuiloRoomPropertiesConstructCopy, QuiloRoomPropertiesAssign,
                             QuiloRoomPropertiesDestruct>
{
};

/* The public record from what the service reported; NULL when memory runs out, or when a member
   list could not be read whole (a shortened list written back would remove members). */
QuiloRoomProperties* QuiloRoomPropertiesConstructFromZelRoomProperties(QuiloRoomProperties* properties,
                                                                       const ZelRoomProperties* source,
                                                                       ZelAllocator* allocator);
/* Writes into a client record the caller constructed; false when any value could not be stored,
   and then the record must not be sent. */
ZelBool QuiloRoomPropertiesToZelRoomProperties(const QuiloRoomProperties* properties, ZelRoomProperties* target);
/* The copies keep the client strings' allocator. */
QuiloRoomSchedule* QuiloRoomScheduleConstructFromZelRoomSchedule(QuiloRoomSchedule* schedule,
                                                                 const ZelRoomSchedule* source,
                                                                 ZelAllocator* allocator);
ZelBool QuiloRoomScheduleToZelRoomSchedule(const QuiloRoomSchedule* schedule, ZelRoomSchedule* target);

#endif
