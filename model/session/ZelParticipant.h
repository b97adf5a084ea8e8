#ifndef MODEL_ROOM_ZELPARTICIPANT_H
#define MODEL_ROOM_ZELPARTICIPANT_H

#include "model/contacts/ZelContact.h"
#include "model/source/ZelSource.h"

/* One room occupant. userId and contact exist only while their has-flag is set. */
typedef struct ZelMembershipParticipant
{
    ZelString id;
    ZelString name;
    ZelString userId;
    ZelContact contact;
    uint8_t isLocal;
    uint8_t hasUserId;
    uint8_t hasContact;
} ZelMembershipParticipant;

ZelMembershipParticipant* ZelMembershipParticipantConstruct(ZelMembershipParticipant* participant,
                                                            const char* id, ZelAllocator* allocator);
ZelMembershipParticipant* ZelMembershipParticipantConstructCopy(ZelMembershipParticipant* participant,
                                                                const ZelMembershipParticipant* other);
ZelMembershipParticipant* ZelMembershipParticipantAssign(ZelMembershipParticipant* participant,
                                                         const ZelMembershipParticipant* other);
void ZelMembershipParticipantDestruct(ZelMembershipParticipant* participant);

template <>
struct ZelElementTraits<ZelMembershipParticipant>
    : ZelRecordElementTraits<ZelMembershipParticipant, ZelMembershipParticipantConstructCopy,
                             ZelMembershipParticipantAssign, ZelMembershipParticipantDestruct>
{
};

typedef ZelVector<ZelMembershipParticipant> ZelVector_ZelMembershipParticipant;

/* A participant's conference information: its sources and state flags. */
typedef struct ZelParticipantInfo
{
    ZelString id;
    ZelString secondaryId;
    ZelString label;
    ZelVector<ZelSource> sources;
    uint8_t isLocal;
    uint8_t recording;
    uint8_t hidden;
    uint8_t selectable;
} ZelParticipantInfo;

ZelParticipantInfo* ZelParticipantInfoConstruct(ZelParticipantInfo* info, const char* id,
                                                ZelAllocator* allocator);
ZelParticipantInfo* ZelParticipantInfoConstructCopy(ZelParticipantInfo* info,
                                                    const ZelParticipantInfo* other);
ZelParticipantInfo* ZelParticipantInfoAssign(ZelParticipantInfo* info, const ZelParticipantInfo* other);
void ZelParticipantInfoDestruct(ZelParticipantInfo* info);

template <>
struct ZelElementTraits<ZelParticipantInfo>
    : ZelRecordElementTraits<ZelParticipantInfo, ZelParticipantInfoConstructCopy, ZelParticipantInfoAssign,
                             ZelParticipantInfoDestruct>
{
};

typedef ZelVector<ZelParticipantInfo> ZelVector_ZelParticipantInfo;

/* Same ids in the same order; nothing else is compared. */
ZelBool ZelVector_ZelParticipantInfoEqual(const ZelVector_ZelParticipantInfo* a,
                                          const ZelVector_ZelParticipantInfo* b);

/* A value means nothing while its present byte is 0. */
typedef struct ZelParticipantStateUpdate
{
    uint8_t recording;
    uint8_t recordingPresent;
    uint8_t hidden;
    uint8_t hiddenPresent;
    uint8_t selectable;
    uint8_t selectablePresent;
} ZelParticipantStateUpdate;

ZelParticipantStateUpdate* ZelParticipantStateUpdateConstruct(ZelParticipantStateUpdate* update,
                                                              ZelAllocator* allocator);
ZelParticipantStateUpdate* ZelParticipantStateUpdateConstructCopy(ZelParticipantStateUpdate* update,
                                                                  const ZelParticipantStateUpdate* other);
ZelParticipantStateUpdate* ZelParticipantStateUpdateAssign(ZelParticipantStateUpdate* update,
                                                           const ZelParticipantStateUpdate* other);
void ZelParticipantStateUpdateMerge(ZelParticipantStateUpdate* update,
                                    const ZelParticipantStateUpdate* other);
void ZelParticipantStateUpdateClear(ZelParticipantStateUpdate* update);
ZelBool ZelParticipantStateUpdateIsEmpty(const ZelParticipantStateUpdate* update);

/* A conference member's own recording, hidden and selectable flags: the same six bytes, under the
   names the conference-control member uses. */
typedef ZelParticipantStateUpdate ZelMemberFlags;

inline ZelMemberFlags* ZelMemberFlagsConstruct(ZelMemberFlags* flags)
{
    return ZelParticipantStateUpdateConstruct(flags, NULL);
}
inline ZelMemberFlags* ZelMemberFlagsConstructCopy(ZelMemberFlags* flags, const ZelMemberFlags* other)
{
    return ZelParticipantStateUpdateConstructCopy(flags, other);
}
/* Takes each value of other whose set marker is on, and turns that marker on. */
inline void ZelMemberFlagsMerge(ZelMemberFlags* flags, const ZelMemberFlags* other)
{
    ZelParticipantStateUpdateMerge(flags, other);
}
inline void ZelMemberFlagsClear(ZelMemberFlags* flags)
{
    ZelParticipantStateUpdateClear(flags);
}
inline ZelBool ZelMemberFlagsIsEmpty(const ZelMemberFlags* flags)
{
    return ZelParticipantStateUpdateIsEmpty(flags);
}

#endif
