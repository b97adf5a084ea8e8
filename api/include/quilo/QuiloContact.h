#ifndef QUILO_QUILOCONTACT_H
#define QUILO_QUILOCONTACT_H

/* One person of the roster or of a search result, copied by value: it holds no locks and no
   references to live objects. Constructs and copies return NULL when memory runs out and leave
   nothing behind. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloContactPresenceState
{
    QUILO_CONTACTPRESENCESTATE_Unavailable = 0,
    QUILO_CONTACTPRESENCESTATE_DoNotDisturb = 1,
    QUILO_CONTACTPRESENCESTATE_ExtendedAway = 2,
    QUILO_CONTACTPRESENCESTATE_Away = 3,
    QUILO_CONTACTPRESENCESTATE_Available = 4,
    QUILO_CONTACTPRESENCESTATE_InterestedInChat = 5
} QuiloContactPresenceState;

typedef enum QuiloContactSubscriptionState
{
    QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable = 0,
    QUILO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed = 1,
    QUILO_CONTACTSUBSCRIPTIONSTATE_Preapproved = 2,
    QUILO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval = 3,
    QUILO_CONTACTSUBSCRIPTIONSTATE_Subscribed = 4
} QuiloContactSubscriptionState;

/* An e-mail address or a telephone number with its labels. */
typedef struct QuiloContactAddress
{
    ZelString value;
    ZelVector_ZelString types;
} QuiloContactAddress;

typedef struct ZelVector_QuiloContactAddress
{
    ZelAllocator* allocator;
    QuiloContactAddress* begin;
    QuiloContactAddress* end;
    QuiloContactAddress* capacityEnd;
} ZelVector_QuiloContactAddress;

typedef struct QuiloContact
{
    ZelString id; /* never empty */
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_QuiloContactAddress emails;
    ZelVector_QuiloContactAddress telephones;
    ZelVector_ZelString groups;
    QuiloContactPresenceState presenceState;
    ZelString presenceStatus;
    QuiloContactSubscriptionState publicationState;  /* whether the contact receives our presence */
    QuiloContactSubscriptionState subscriptionState; /* whether we receive the contact's presence */
    ZelString photo;
    int64_t timestamp; /* of the presence that set presenceState */
} QuiloContact;

typedef struct ZelVector_QuiloContact
{
    ZelAllocator* allocator;
    QuiloContact* begin;
    QuiloContact* end;
    QuiloContact* capacityEnd;
} ZelVector_QuiloContact;

/* types may be NULL for no labels. */
QuiloContactAddress* QuiloContactAddressConstruct(QuiloContactAddress* address, const ZelString* value,
                                                  const ZelVector_ZelString* types);
QuiloContactAddress* QuiloContactAddressConstructCopy(QuiloContactAddress* address, const QuiloContactAddress* source);
QuiloContactAddress* QuiloContactAddressAssign(QuiloContactAddress* address, const QuiloContactAddress* source);
void QuiloContactAddressDestruct(QuiloContactAddress* address);

/* NULL for an empty id. */
QuiloContact* QuiloContactConstruct(QuiloContact* contact, const ZelString* id, ZelAllocator* allocator);
QuiloContact* QuiloContactConstructCopy(QuiloContact* contact, const QuiloContact* source);
QuiloContact* QuiloContactAssign(QuiloContact* contact, const QuiloContact* source);
void QuiloContactDestruct(QuiloContact* contact);
ZelBool QuiloContactIdEqual(const ZelString* a, const ZelString* b);
/* Byte order: the order of contact sets. */
ZelBool QuiloContactIdLess(const ZelString* a, const ZelString* b);

ZelVector_QuiloContactAddress* ZelVector_QuiloContactAddressConstructN(ZelVector_QuiloContactAddress* vector, size_t count, const QuiloContactAddress* value, ZelAllocator* allocator);
ZelVector_QuiloContactAddress* ZelVector_QuiloContactAddressConstructRange(ZelVector_QuiloContactAddress* vector, const QuiloContactAddress* first, const QuiloContactAddress* last, ZelAllocator* allocator);
ZelVector_QuiloContactAddress* ZelVector_QuiloContactAddressConstructCopy(ZelVector_QuiloContactAddress* vector, const ZelVector_QuiloContactAddress* source);
void ZelVector_QuiloContactAddressDestruct(ZelVector_QuiloContactAddress* vector);
ZelVector_QuiloContactAddress* ZelVector_QuiloContactAddressAssign(ZelVector_QuiloContactAddress* vector, const ZelVector_QuiloContactAddress* source);
ZelBool ZelVector_QuiloContactAddressSwap(ZelVector_QuiloContactAddress* a, ZelVector_QuiloContactAddress* b);
ZelBool ZelVector_QuiloContactAddressReserve(ZelVector_QuiloContactAddress* vector, size_t count);
ZelBool ZelVector_QuiloContactAddressPushBack(ZelVector_QuiloContactAddress* vector, const QuiloContactAddress* value);
QuiloContactAddress* ZelVector_QuiloContactAddressInsert(ZelVector_QuiloContactAddress* vector, QuiloContactAddress* position, const QuiloContactAddress* value);
ZelBool ZelVector_QuiloContactAddressInsertN(ZelVector_QuiloContactAddress* vector, QuiloContactAddress* position, size_t count, const QuiloContactAddress* value);
ZelBool ZelVector_QuiloContactAddressInsertRange(ZelVector_QuiloContactAddress* vector, QuiloContactAddress* position, const QuiloContactAddress* first, const QuiloContactAddress* last);
QuiloContactAddress* ZelVector_QuiloContactAddressErase(ZelVector_QuiloContactAddress* vector, QuiloContactAddress* position);
QuiloContactAddress* ZelVector_QuiloContactAddressEraseRange(ZelVector_QuiloContactAddress* vector, QuiloContactAddress* first, QuiloContactAddress* last);
void ZelVector_QuiloContactAddressClear(ZelVector_QuiloContactAddress* vector);
ZelBool ZelVector_QuiloContactAddressResize(ZelVector_QuiloContactAddress* vector, size_t count, const QuiloContactAddress* value);

ZelVector_QuiloContact* ZelVector_QuiloContactConstructN(ZelVector_QuiloContact* vector, size_t count, const QuiloContact* value, ZelAllocator* allocator);
ZelVector_QuiloContact* ZelVector_QuiloContactConstructRange(ZelVector_QuiloContact* vector, const QuiloContact* first, const QuiloContact* last, ZelAllocator* allocator);
ZelVector_QuiloContact* ZelVector_QuiloContactConstructCopy(ZelVector_QuiloContact* vector, const ZelVector_QuiloContact* source);
void ZelVector_QuiloContactDestruct(ZelVector_QuiloContact* vector);
ZelVector_QuiloContact* ZelVector_QuiloContactAssign(ZelVector_QuiloContact* vector, const ZelVector_QuiloContact* source);
ZelBool ZelVector_QuiloContactSwap(ZelVector_QuiloContact* a, ZelVector_QuiloContact* b);
ZelBool ZelVector_QuiloContactReserve(ZelVector_QuiloContact* vector, size_t count);
ZelBool ZelVector_QuiloContactPushBack(ZelVector_QuiloContact* vector, const QuiloContact* value);
QuiloContact* ZelVector_QuiloContactInsert(ZelVector_QuiloContact* vector, QuiloContact* position, const QuiloContact* value);
ZelBool ZelVector_QuiloContactInsertN(ZelVector_QuiloContact* vector, QuiloContact* position, size_t count, const QuiloContact* value);
ZelBool ZelVector_QuiloContactInsertRange(ZelVector_QuiloContact* vector, QuiloContact* position, const QuiloContact* first, const QuiloContact* last);
QuiloContact* ZelVector_QuiloContactErase(ZelVector_QuiloContact* vector, QuiloContact* position);
QuiloContact* ZelVector_QuiloContactEraseRange(ZelVector_QuiloContact* vector, QuiloContact* first, QuiloContact* last);
void ZelVector_QuiloContactClear(ZelVector_QuiloContact* vector);
ZelBool ZelVector_QuiloContactResize(ZelVector_QuiloContact* vector, size_t count, const QuiloContact* value);

#ifdef __cplusplus
}
#endif

#endif
