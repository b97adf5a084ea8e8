#ifndef QUILO_QUILOROOMPROPERTIES_H
#define QUILO_QUILOROOMPROPERTIES_H

/* A room's configuration as the application sees and changes it, copied by value: no locks, no
   references to live objects. Constructs and copies return NULL when memory runs out and leave
   nothing behind; a failed assign returns NULL and leaves a target that can still be destructed. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloRoomProfileControlMode
{
    QUILO_ROOMPROFILECONTROLMODE_AlwaysOn = 0,
    QUILO_ROOMPROFILECONTROLMODE_AlwaysOff = 1,
    QUILO_ROOMPROFILECONTROLMODE_Default = 2
} QuiloRoomProfileControlMode;

/* What one participant, or everybody when userId is empty, may do. */
typedef struct QuiloRoomProfile
{
    ZelString userId;
    QuiloRoomProfileControlMode microphone;
    QuiloRoomProfileControlMode camera;
    QuiloRoomProfileControlMode windowShare;
    QuiloRoomProfileControlMode chat;
} QuiloRoomProfile;

typedef struct ZelVector_QuiloRoomProfile
{
    ZelAllocator* allocator;
    QuiloRoomProfile* begin;
    QuiloRoomProfile* end;
    QuiloRoomProfile* capacityEnd;
} ZelVector_QuiloRoomProfile;

/* The recurrence of a scheduled room, as the service states it: never parsed here. */
typedef struct QuiloRoomSchedule
{
    ZelString eventId;
    ZelString startTime;
    ZelString endTime;
    ZelString duration;
    ZelString frequency;
    ZelString interval;
    ZelString count;
    ZelString until;
    ZelString byDay;
    ZelString byMonthDay;
    ZelString byMonth;
    ZelString byYearDay;
    ZelString byWeekNum;
    ZelString bySetPos;
    ZelString weekStartDay;
} QuiloRoomSchedule;

typedef struct QuiloRoomProperties
{
    ZelString name;
    ZelString description;
    ZelString language;
    ZelVector_ZelString owners;
    ZelVector_ZelString administrators;
    ZelVector_ZelString moderators;
    ZelVector_ZelString members;
    ZelVector_ZelString outcasts;
    uint8_t isPublic;
    uint8_t isMembersOnly;
    uint8_t isModerated;
    uint8_t isLoggingEnabled;
    uint8_t isPasswordProtected;
    uint8_t hasPassword; /* reading: the service stated a password; writing: send it */
    ZelString password;
    uint32_t maxParticipants;
    QuiloRoomSchedule schedule;
    QuiloRoomProfile defaultProfile;
    ZelVector_QuiloRoomProfile participantProfiles;
    uint64_t creationTime; /* ns since 1970-01-01 UTC */
} QuiloRoomProperties;

typedef struct ZelVector_QuiloRoomProperties
{
    ZelAllocator* allocator;
    QuiloRoomProperties* begin;
    QuiloRoomProperties* end;
    QuiloRoomProperties* capacityEnd;
} ZelVector_QuiloRoomProperties;

QuiloRoomSchedule* QuiloRoomScheduleConstructDefault(QuiloRoomSchedule* schedule, ZelAllocator* allocator);
QuiloRoomSchedule* QuiloRoomScheduleConstructCopy(QuiloRoomSchedule* schedule, const QuiloRoomSchedule* source);
QuiloRoomSchedule* QuiloRoomScheduleAssign(QuiloRoomSchedule* schedule, const QuiloRoomSchedule* source);
void QuiloRoomScheduleDestruct(QuiloRoomSchedule* schedule);

QuiloRoomProfile* QuiloRoomProfileConstructDefault(QuiloRoomProfile* profile, ZelAllocator* allocator);
/* A NULL user id gives an empty one. */
QuiloRoomProfile* QuiloRoomProfileConstruct(QuiloRoomProfile* profile, const char* userId,
                                            QuiloRoomProfileControlMode microphone,
                                            QuiloRoomProfileControlMode camera,
                                            QuiloRoomProfileControlMode windowShare,
                                            QuiloRoomProfileControlMode chat, ZelAllocator* allocator);
QuiloRoomProfile* QuiloRoomProfileConstructCopy(QuiloRoomProfile* profile, const QuiloRoomProfile* source);
QuiloRoomProfile* QuiloRoomProfileAssign(QuiloRoomProfile* profile, const QuiloRoomProfile* source);
void QuiloRoomProfileDestruct(QuiloRoomProfile* profile);

QuiloRoomProperties* QuiloRoomPropertiesConstructDefault(QuiloRoomProperties* properties, ZelAllocator* allocator);
QuiloRoomProperties* QuiloRoomPropertiesConstructCopy(QuiloRoomProperties* properties,
                                                      const QuiloRoomProperties* source);
QuiloRoomProperties* QuiloRoomPropertiesAssign(QuiloRoomProperties* properties, const QuiloRoomProperties* source);
void QuiloRoomPropertiesDestruct(QuiloRoomProperties* properties);

ZelVector_QuiloRoomProfile* ZelVector_QuiloRoomProfileConstructN(ZelVector_QuiloRoomProfile* vector, size_t count, const QuiloRoomProfile* value, ZelAllocator* allocator);
ZelVector_QuiloRoomProfile* ZelVector_QuiloRoomProfileConstructRange(ZelVector_QuiloRoomProfile* vector, const QuiloRoomProfile* first, const QuiloRoomProfile* last, ZelAllocator* allocator);
ZelVector_QuiloRoomProfile* ZelVector_QuiloRoomProfileConstructCopy(ZelVector_QuiloRoomProfile* vector, const ZelVector_QuiloRoomProfile* source);
void ZelVector_QuiloRoomProfileDestruct(ZelVector_QuiloRoomProfile* vector);
ZelVector_QuiloRoomProfile* ZelVector_QuiloRoomProfileAssign(ZelVector_QuiloRoomProfile* vector, const ZelVector_QuiloRoomProfile* source);
ZelBool ZelVector_QuiloRoomProfileSwap(ZelVector_QuiloRoomProfile* a, ZelVector_QuiloRoomProfile* b);
ZelBool ZelVector_QuiloRoomProfileReserve(ZelVector_QuiloRoomProfile* vector, size_t count);
ZelBool ZelVector_QuiloRoomProfilePushBack(ZelVector_QuiloRoomProfile* vector, const QuiloRoomProfile* value);
QuiloRoomProfile* ZelVector_QuiloRoomProfileInsert(ZelVector_QuiloRoomProfile* vector, QuiloRoomProfile* position, const QuiloRoomProfile* value);
ZelBool ZelVector_QuiloRoomProfileInsertN(ZelVector_QuiloRoomProfile* vector, QuiloRoomProfile* position, size_t count, const QuiloRoomProfile* value);
ZelBool ZelVector_QuiloRoomProfileInsertRange(ZelVector_QuiloRoomProfile* vector, QuiloRoomProfile* position, const QuiloRoomProfile* first, const QuiloRoomProfile* last);
QuiloRoomProfile* ZelVector_QuiloRoomProfileErase(ZelVector_QuiloRoomProfile* vector, QuiloRoomProfile* position);
QuiloRoomProfile* ZelVector_QuiloRoomProfileEraseRange(ZelVector_QuiloRoomProfile* vector, QuiloRoomProfile* first, QuiloRoomProfile* last);
void ZelVector_QuiloRoomProfileClear(ZelVector_QuiloRoomProfile* vector);
ZelBool ZelVector_QuiloRoomProfileResize(ZelVector_QuiloRoomProfile* vector, size_t count, const QuiloRoomProfile* value);

ZelVector_QuiloRoomProperties* ZelVector_QuiloRoomPropertiesConstructN(ZelVector_QuiloRoomProperties* vector, size_t count, const QuiloRoomProperties* value, ZelAllocator* allocator);
ZelVector_QuiloRoomProperties* ZelVector_QuiloRoomPropertiesConstructRange(ZelVector_QuiloRoomProperties* vector, const QuiloRoomProperties* first, const QuiloRoomProperties* last, ZelAllocator* allocator);
ZelVector_QuiloRoomProperties* ZelVector_QuiloRoomPropertiesConstructCopy(ZelVector_QuiloRoomProperties* vector, const ZelVector_QuiloRoomProperties* source);
void ZelVector_QuiloRoomPropertiesDestruct(ZelVector_QuiloRoomProperties* vector);
ZelVector_QuiloRoomProperties* ZelVector_QuiloRoomPropertiesAssign(ZelVector_QuiloRoomProperties* vector, const ZelVector_QuiloRoomProperties* source);
ZelBool ZelVector_QuiloRoomPropertiesSwap(ZelVector_QuiloRoomProperties* a, ZelVector_QuiloRoomProperties* b);
ZelBool ZelVector_QuiloRoomPropertiesReserve(ZelVector_QuiloRoomProperties* vector, size_t count);
ZelBool ZelVector_QuiloRoomPropertiesPushBack(ZelVector_QuiloRoomProperties* vector, const QuiloRoomProperties* value);
QuiloRoomProperties* ZelVector_QuiloRoomPropertiesInsert(ZelVector_QuiloRoomProperties* vector, QuiloRoomProperties* position, const QuiloRoomProperties* value);
ZelBool ZelVector_QuiloRoomPropertiesInsertN(ZelVector_QuiloRoomProperties* vector, QuiloRoomProperties* position, size_t count, const QuiloRoomProperties* value);
ZelBool ZelVector_QuiloRoomPropertiesInsertRange(ZelVector_QuiloRoomProperties* vector, QuiloRoomProperties* position, const QuiloRoomProperties* first, const QuiloRoomProperties* last);
QuiloRoomProperties* ZelVector_QuiloRoomPropertiesErase(ZelVector_QuiloRoomProperties* vector, QuiloRoomProperties* position);
QuiloRoomProperties* ZelVector_QuiloRoomPropertiesEraseRange(ZelVector_QuiloRoomProperties* vector, QuiloRoomProperties* first, QuiloRoomProperties* last);
void ZelVector_QuiloRoomPropertiesClear(ZelVector_QuiloRoomProperties* vector);
ZelBool ZelVector_QuiloRoomPropertiesResize(ZelVector_QuiloRoomProperties* vector, size_t count, const QuiloRoomProperties* value);

#ifdef __cplusplus
}
#endif

#endif
