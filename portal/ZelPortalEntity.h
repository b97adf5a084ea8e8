#ifndef PORTAL_ZELPORTALENTITY_H
#define PORTAL_ZELPORTALENTITY_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* A portal user, room or legacy endpoint as the session hands it around: plain strings, flags
   and small enumerations, owning its strings and copying deeply. */

enum
{
    ZEL_PORTALENTITY_TYPE_Member = 0,
    ZEL_PORTALENTITY_TYPE_Room = 1,
    ZEL_PORTALENTITY_TYPE_Legacy = 2
};

typedef struct ZelPortalEntity
{
    ZelString entityID;
    ZelBool hasParticipantID;
    ZelString participantID;
    int32_t type;
    ZelString ownerID;
    ZelString displayName;
    ZelString extension;
    ZelString emailAddress;
    ZelString tenant;
    ZelString description;
    int32_t language;     /* 0 to 14 */
    int32_t memberStatus; /* 0 Offline to 9 AlertCancelled */
    int32_t memberMode;   /* 0 Available, 1 Away, 2 DoNotDisturb */
    ZelBool canCallDirect;
    ZelBool canJoinMeeting;
    int32_t roomStatus; /* 0 Empty, 1 Full, 2 Occupied */
    ZelBool hasRoomURL;
    ZelString roomURL;
    ZelBool isLocked;
    ZelBool hasPIN;
    ZelString roomPIN;
    ZelBool canControl;
    ZelBool audio;
    ZelBool video;
    ZelBool appshare;
    ZelBool isInMyContacts;
    ZelAllocator* allocator;
} ZelPortalEntity;

/* Every construction returns the entity, or NULL with nothing left to destroy. */
ZelPortalEntity* ZelPortalEntityConstructInternal(ZelPortalEntity* entity, ZelAllocator* allocator);
ZelPortalEntity* ZelPortalEntityConstructDefault(ZelPortalEntity* entity, ZelAllocator* allocator);
/* A NULL text gives an empty string. */
ZelPortalEntity* ZelPortalEntityConstruct(ZelPortalEntity* entity, const char* entityID, int32_t type,
                                          const char* extension, const char* displayName,
                                          ZelAllocator* allocator);
ZelPortalEntity* ZelPortalEntityConstructFromTypeName(ZelPortalEntity* entity, const char* entityID,
                                                      const char* typeName, const char* extension,
                                                      const char* displayName, ZelAllocator* allocator);
/* "legacy" 2, "room" 1, anything else 0; ASCII case ignored. */
int32_t ZelPortalEntityTypeFromName(const char* name);
/* The values are handles of the portal user service's Entity and LectureModeParticipant. */
ZelPortalEntity* ZelPortalEntityConstructFromUserProtocolEntity(ZelPortalEntity* entity,
                                                                const ZelSharedPtr* value,
                                                                ZelAllocator* allocator);
ZelPortalEntity* ZelPortalEntityConstructFromLectureModeParticipant(ZelPortalEntity* entity,
                                                                    const ZelSharedPtr* value,
                                                                    ZelAllocator* allocator);
ZelPortalEntity* ZelPortalEntityConstructCopy(ZelPortalEntity* entity, const ZelPortalEntity* source);
/* On a failed string the members assigned so far keep their new values. */
ZelPortalEntity* ZelPortalEntityAssign(ZelPortalEntity* entity, const ZelPortalEntity* source);
void ZelPortalEntityDestruct(ZelPortalEntity* entity);

/* Store the portal's enumeration value when inside its range, else 0. */
void ZelPortalEntitySetLanguage(ZelPortalEntity* entity, uint32_t value);
void ZelPortalEntitySetMemberStatus(ZelPortalEntity* entity, uint32_t value);
void ZelPortalEntitySetMemberMode(ZelPortalEntity* entity, uint32_t value);
void ZelPortalEntitySetRoomStatus(ZelPortalEntity* entity, uint32_t value);

template <>
struct ZelElementTraits<ZelPortalEntity>
    : ZelRecordElementTraits<ZelPortalEntity, ZelPortalEntityConstructCopy, ZelPortalEntityAssign,
                             ZelPortalEntityDestruct>
{
};

typedef ZelVector<ZelPortalEntity> ZelVector_ZelPortalEntity;

#endif
