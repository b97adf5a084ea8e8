/*
 * Declares a contact as a plain record, with free functions that build, copy, assign and destroy
 * it, together with the presence, resource and typed-value records it is made of. Trait
 * specialisations hand those functions to the containers, so vectors, lists and the contact table
 * can manage the records by value. Resources are kept in rank order up to a fixed number, and the
 * contact's own presence counts only while that list is empty. Both subscription states carry a
 * flag that says whether they are known at all, which merging depends on.
 */
#ifndef MODEL_CONTACTS_ZELCONTACT_H
#define MODEL_CONTACTS_ZELCONTACT_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTreeMap.h"
#include "Zel/Os/ZelVector.h"

/* Ordered from least to most available. */
enum ZelContactPresenceState : int32_t
{
    ZelContactPresenceState_Unavailable = 0,
    ZelContactPresenceState_DoNotDisturb = 1,
    ZelContactPresenceState_ExtendedAway = 2,
    ZelContactPresenceState_Away = 3,
    ZelContactPresenceState_Available = 4,
    ZelContactPresenceState_InterestedInChat = 5,
};

/* Zero is a real state, NotSubscribed, so the value alone cannot show that nothing was reported;
   the contact's "Set" flags do that. */
enum ZelContactSubscriptionState : int32_t
{
    ZelContactSubscriptionState_NotSubscribed = 0,
    ZelContactSubscriptionState_Preapproved = 1,
    ZelContactSubscriptionState_AwaitingApproval = 2,
    ZelContactSubscriptionState_Subscribed = 3,
};

typedef struct ZelContactPresence
{
    ZelContactPresenceState state;
    ZelString status;
} ZelContactPresence;

typedef struct ZelContactResource
{
    ZelString address;
    ZelContactPresence presence;
    int64_t timestamp; /* ns since 1970-01-01 UTC */
} ZelContactResource;

typedef struct ZelContactTypedValue
{
    ZelString value;
    ZelVector<ZelString> types;
} ZelContactTypedValue;

ZelContactTypedValue* ZelContactTypedValueConstruct(ZelContactTypedValue* typedValue, const char* text,
                                                    const ZelVector<ZelString>* types,
                                                    ZelAllocator* allocator);
ZelContactTypedValue* ZelContactTypedValueConstructCopy(ZelContactTypedValue* typedValue,
                                                        const ZelContactTypedValue* source);
ZelContactTypedValue* ZelContactTypedValueAssign(ZelContactTypedValue* typedValue,
                                                 const ZelContactTypedValue* source);
void ZelContactTypedValueDestruct(ZelContactTypedValue* typedValue);

ZelContactPresence* ZelContactPresenceConstructCopy(ZelContactPresence* presence,
                                                    const ZelContactPresence* source);

ZelContactResource* ZelContactResourceConstruct(ZelContactResource* resource, const ZelString* address,
                                                const ZelContactPresence* presence, int64_t timestamp);
ZelContactResource* ZelContactResourceConstructCopy(ZelContactResource* resource,
                                                    const ZelContactResource* source);
ZelContactResource* ZelContactResourceAssign(ZelContactResource* resource, const ZelContactResource* source);
void ZelContactResourceDestruct(ZelContactResource* resource);

/* A specialisation must be declared before the first use that would instantiate the general
   template, so this stands ahead of the vector typedef and the contact that holds such vectors. */
template <>
struct ZelElementTraits<ZelContactTypedValue>
    : ZelRecordElementTraits<ZelContactTypedValue, ZelContactTypedValueConstructCopy,
                             ZelContactTypedValueAssign, ZelContactTypedValueDestruct>
{
};

template <>
struct ZelElementTraits<ZelContactResource>
    : ZelRecordElementTraits<ZelContactResource, ZelContactResourceConstructCopy, ZelContactResourceAssign,
                             ZelContactResourceDestruct>
{
};

typedef ZelVector<ZelContactTypedValue> ZelVector_ZelContactTypedValue;
typedef ZelList<ZelContactResource> ZelList_ZelContactResource;

typedef struct ZelContact
{
    /* This is the key of the contact table. Changing it on a contact already stored there would
       leave its node at the wrong place in the tree. */
    ZelString id;
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_ZelContactTypedValue emails;
    ZelVector_ZelContactTypedValue telephones;
    ZelVector<ZelString> groups;
    ZelList_ZelContactResource resources; /* rank order; the first is the top resource */
    ZelContactPresence presence;          /* reported only while no resource is listed */
    ZelContactSubscriptionState publicationState;
    ZelContactSubscriptionState subscriptionState;
    /* While this is zero, publicationState carries no information, and a merge takes the other
       side's value instead. */
    uint8_t publicationStateSet;
    uint8_t subscriptionStateSet;
    /* Nonzero marks a publication state that was inferred rather than stated. In a merge such a
       value fills an unknown state or replaces a firm one, except that it never cancels a firm
       AwaitingApproval. */
    uint8_t publicationStateTentative;
    ZelString photo;
    ZelAllocator* allocator;
} ZelContact;

/* The contact holds its resource list's sentinel: it must not move once built. */
ZelContact* ZelContactConstruct(ZelContact* contact, const ZelString* id, ZelAllocator* allocator);
/* A bytewise copy would not do: the resource list's links lead back to the sentinel inside the
   source contact, so the copy needs a list of its own. */
ZelContact* ZelContactConstructCopy(ZelContact* contact, const ZelContact* source);
/* Leaves presence and allocator as they are. */
ZelContact* ZelContactAssign(ZelContact* contact, const ZelContact* source);
void ZelContactDestruct(ZelContact* contact);

/* Appends one e-mail entry; types may be NULL. False when it cannot be stored. */
ZelBool ZelContactAddEmailAddress(ZelContact* contact, const char* address, const ZelVector<ZelString>* types);
const ZelString* ZelContactGetDisplayName(const ZelContact* contact);
const char* ZelContactGetDisplayNameCStr(const ZelContact* contact);
void ZelContactRemoveGroup(ZelContact* contact, const ZelString* group);
/* A null timestamp stands for now. */
void ZelContactUpdateResource(ZelContact* contact, const ZelString* address,
                              const ZelContactPresence* presence, const int64_t* timestamp);
/* Resources a contact keeps: a sender can name any number of them, so the lowest-ranked goes. */
#define ZEL_CONTACT_MAX_RESOURCES 16
void ZelContactInsertResource(ZelContact* contact, const ZelContactResource* resource);
/* Both arguments are written: afterwards the stored and the incoming contact list the resources of
   both. One with only "desk" and one with only "phone" end up with two entries each. */
void ZelContactMergeResources(ZelContact* stored, ZelContact* incoming);
const ZelContactResource* ZelContactGetTopResource(const ZelContact* contact);
/* The full JID of the top resource, or null when the contact has none. */
const ZelString* ZelContactGetFirstResource(const ZelContact* contact);
const ZelContactPresence* ZelContactGetPresence(const ZelContact* contact);
int64_t ZelContactGetPresenceTimestamp(const ZelContact* contact);
/* The public contact's name for the same time. */
int64_t ZelContactGetTimestamp(const ZelContact* contact);
/* Availability outweighs recency: an Available resource stamped 5 goes ahead of an Away one
   stamped 10. */
ZelBool ZelContactResourceRanksBefore(const ZelContactResource* first, const ZelContactResource* second);

/* Lets the table's tree nodes and contact vectors hold whole contacts, copying them through the
   construct function and never by moving bytes. */
template <>
struct ZelElementTraits<ZelContact>
    : ZelRecordElementTraits<ZelContact, ZelContactConstructCopy, ZelContactAssign, ZelContactDestruct>
{
};

typedef ZelVector<ZelContact> ZelVector_ZelContact;

#endif
