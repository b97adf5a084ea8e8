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
typedef struct QuiloContactTypedValue
{
    ZelString value;
    ZelVector_ZelString types;
} QuiloContactTypedValue;

typedef struct ZelVector_QuiloContactTypedValue
{
    ZelAllocator* allocator;
    QuiloContactTypedValue* begin;
    QuiloContactTypedValue* end;
    QuiloContactTypedValue* capacityEnd;
} ZelVector_QuiloContactTypedValue;

/* The contact address is the same record under the name the user API gives it. */
typedef QuiloContactTypedValue QuiloContactAddress;
typedef ZelVector_QuiloContactTypedValue ZelVector_QuiloContactAddress;

typedef struct QuiloContact
{
    ZelString id; /* never empty */
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_QuiloContactTypedValue emails;
    ZelVector_QuiloContactTypedValue telephones;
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

/* One person of a user search result: the contact's fields without presence or subscription. */
typedef struct QuiloUserSearchContactEntry
{
    ZelString value;
    ZelVector_ZelString types;
} QuiloUserSearchContactEntry;

typedef struct ZelVector_QuiloUserSearchContactEntry
{
    ZelAllocator* allocator;
    QuiloUserSearchContactEntry* begin;
    QuiloUserSearchContactEntry* end;
    QuiloUserSearchContactEntry* capacityEnd;
} ZelVector_QuiloUserSearchContactEntry;

typedef struct QuiloUserSearchContact
{
    ZelString id;
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_QuiloUserSearchContactEntry emails;
    ZelVector_QuiloUserSearchContactEntry telephones;
    ZelVector_ZelString groups;
    ZelString photo;
    uint64_t timestamp;
} QuiloUserSearchContact;

typedef struct ZelVector_QuiloUserSearchContact
{
    ZelAllocator* allocator;
    QuiloUserSearchContact* begin;
    QuiloUserSearchContact* end;
    QuiloUserSearchContact* capacityEnd;
} ZelVector_QuiloUserSearchContact;

/* types may be NULL for no labels. */
QuiloContactTypedValue* QuiloContactTypedValueConstruct(QuiloContactTypedValue* value, const ZelString* text,
                                                        const ZelVector_ZelString* types);
QuiloContactTypedValue* QuiloContactTypedValueConstructCopy(QuiloContactTypedValue* value,
                                                            const QuiloContactTypedValue* source);
QuiloContactTypedValue* QuiloContactTypedValueAssign(QuiloContactTypedValue* value, const QuiloContactTypedValue* source);
void QuiloContactTypedValueDestruct(QuiloContactTypedValue* value);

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

ZelVector_QuiloContactTypedValue* ZelVector_QuiloContactTypedValueConstructN(ZelVector_QuiloContactTypedValue* vector, size_t count, const QuiloContactTypedValue* value, ZelAllocator* allocator);
ZelVector_QuiloContactTypedValue* ZelVector_QuiloContactTypedValueConstructRange(ZelVector_QuiloContactTypedValue* vector, const QuiloContactTypedValue* first, const QuiloContactTypedValue* last, ZelAllocator* allocator);
ZelVector_QuiloContactTypedValue* ZelVector_QuiloContactTypedValueConstructCopy(ZelVector_QuiloContactTypedValue* vector, const ZelVector_QuiloContactTypedValue* source);
void ZelVector_QuiloContactTypedValueDestruct(ZelVector_QuiloContactTypedValue* vector);
ZelVector_QuiloContactTypedValue* ZelVector_QuiloContactTypedValueAssign(ZelVector_QuiloContactTypedValue* vector, const ZelVector_QuiloContactTypedValue* source);
ZelBool ZelVector_QuiloContactTypedValueSwap(ZelVector_QuiloContactTypedValue* a, ZelVector_QuiloContactTypedValue* b);
ZelBool ZelVector_QuiloContactTypedValueReserve(ZelVector_QuiloContactTypedValue* vector, size_t count);
ZelBool ZelVector_QuiloContactTypedValuePushBack(ZelVector_QuiloContactTypedValue* vector, const QuiloContactTypedValue* value);
QuiloContactTypedValue* ZelVector_QuiloContactTypedValueInsert(ZelVector_QuiloContactTypedValue* vector, QuiloContactTypedValue* position, const QuiloContactTypedValue* value);
ZelBool ZelVector_QuiloContactTypedValueInsertN(ZelVector_QuiloContactTypedValue* vector, QuiloContactTypedValue* position, size_t count, const QuiloContactTypedValue* value);
ZelBool ZelVector_QuiloContactTypedValueInsertRange(ZelVector_QuiloContactTypedValue* vector, QuiloContactTypedValue* position, const QuiloContactTypedValue* first, const QuiloContactTypedValue* last);
QuiloContactTypedValue* ZelVector_QuiloContactTypedValueErase(ZelVector_QuiloContactTypedValue* vector, QuiloContactTypedValue* position);
QuiloContactTypedValue* ZelVector_QuiloContactTypedValueEraseRange(ZelVector_QuiloContactTypedValue* vector, QuiloContactTypedValue* first, QuiloContactTypedValue* last);
void ZelVector_QuiloContactTypedValueClear(ZelVector_QuiloContactTypedValue* vector);
ZelBool ZelVector_QuiloContactTypedValueResize(ZelVector_QuiloContactTypedValue* vector, size_t count, const QuiloContactTypedValue* value);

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

QuiloUserSearchContactEntry* QuiloUserSearchContactEntryConstructCopy(QuiloUserSearchContactEntry* entry,
                                                                      const QuiloUserSearchContactEntry* source);
QuiloUserSearchContactEntry* QuiloUserSearchContactEntryAssign(QuiloUserSearchContactEntry* entry,
                                                               const QuiloUserSearchContactEntry* source);
void QuiloUserSearchContactEntryDestruct(QuiloUserSearchContactEntry* entry);
/* Empty texts and lists, timestamp 0. */
QuiloUserSearchContact* QuiloUserSearchContactConstructDefault(QuiloUserSearchContact* contact, ZelAllocator* allocator);
QuiloUserSearchContact* QuiloUserSearchContactConstructCopy(QuiloUserSearchContact* contact,
                                                            const QuiloUserSearchContact* source);
QuiloUserSearchContact* QuiloUserSearchContactAssign(QuiloUserSearchContact* contact,
                                                     const QuiloUserSearchContact* source);
void QuiloUserSearchContactDestruct(QuiloUserSearchContact* contact);

ZelVector_QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryConstructN(ZelVector_QuiloUserSearchContactEntry* vector, size_t count, const QuiloUserSearchContactEntry* value, ZelAllocator* allocator);
ZelVector_QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryConstructRange(ZelVector_QuiloUserSearchContactEntry* vector, const QuiloUserSearchContactEntry* first, const QuiloUserSearchContactEntry* last, ZelAllocator* allocator);
ZelVector_QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryConstructCopy(ZelVector_QuiloUserSearchContactEntry* vector, const ZelVector_QuiloUserSearchContactEntry* source);
void ZelVector_QuiloUserSearchContactEntryDestruct(ZelVector_QuiloUserSearchContactEntry* vector);
ZelVector_QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryAssign(ZelVector_QuiloUserSearchContactEntry* vector, const ZelVector_QuiloUserSearchContactEntry* source);
ZelBool ZelVector_QuiloUserSearchContactEntrySwap(ZelVector_QuiloUserSearchContactEntry* a, ZelVector_QuiloUserSearchContactEntry* b);
ZelBool ZelVector_QuiloUserSearchContactEntryReserve(ZelVector_QuiloUserSearchContactEntry* vector, size_t count);
ZelBool ZelVector_QuiloUserSearchContactEntryPushBack(ZelVector_QuiloUserSearchContactEntry* vector, const QuiloUserSearchContactEntry* value);
QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryInsert(ZelVector_QuiloUserSearchContactEntry* vector, QuiloUserSearchContactEntry* position, const QuiloUserSearchContactEntry* value);
ZelBool ZelVector_QuiloUserSearchContactEntryInsertN(ZelVector_QuiloUserSearchContactEntry* vector, QuiloUserSearchContactEntry* position, size_t count, const QuiloUserSearchContactEntry* value);
ZelBool ZelVector_QuiloUserSearchContactEntryInsertRange(ZelVector_QuiloUserSearchContactEntry* vector, QuiloUserSearchContactEntry* position, const QuiloUserSearchContactEntry* first, const QuiloUserSearchContactEntry* last);
QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryErase(ZelVector_QuiloUserSearchContactEntry* vector, QuiloUserSearchContactEntry* position);
QuiloUserSearchContactEntry* ZelVector_QuiloUserSearchContactEntryEraseRange(ZelVector_QuiloUserSearchContactEntry* vector, QuiloUserSearchContactEntry* first, QuiloUserSearchContactEntry* last);
void ZelVector_QuiloUserSearchContactEntryClear(ZelVector_QuiloUserSearchContactEntry* vector);
ZelBool ZelVector_QuiloUserSearchContactEntryResize(ZelVector_QuiloUserSearchContactEntry* vector, size_t count, const QuiloUserSearchContactEntry* value);

ZelVector_QuiloUserSearchContact* ZelVector_QuiloUserSearchContactConstructN(ZelVector_QuiloUserSearchContact* vector, size_t count, const QuiloUserSearchContact* value, ZelAllocator* allocator);
ZelVector_QuiloUserSearchContact* ZelVector_QuiloUserSearchContactConstructRange(ZelVector_QuiloUserSearchContact* vector, const QuiloUserSearchContact* first, const QuiloUserSearchContact* last, ZelAllocator* allocator);
ZelVector_QuiloUserSearchContact* ZelVector_QuiloUserSearchContactConstructCopy(ZelVector_QuiloUserSearchContact* vector, const ZelVector_QuiloUserSearchContact* source);
void ZelVector_QuiloUserSearchContactDestruct(ZelVector_QuiloUserSearchContact* vector);
ZelVector_QuiloUserSearchContact* ZelVector_QuiloUserSearchContactAssign(ZelVector_QuiloUserSearchContact* vector, const ZelVector_QuiloUserSearchContact* source);
ZelBool ZelVector_QuiloUserSearchContactSwap(ZelVector_QuiloUserSearchContact* a, ZelVector_QuiloUserSearchContact* b);
ZelBool ZelVector_QuiloUserSearchContactReserve(ZelVector_QuiloUserSearchContact* vector, size_t count);
ZelBool ZelVector_QuiloUserSearchContactPushBack(ZelVector_QuiloUserSearchContact* vector, const QuiloUserSearchContact* value);
QuiloUserSearchContact* ZelVector_QuiloUserSearchContactInsert(ZelVector_QuiloUserSearchContact* vector, QuiloUserSearchContact* position, const QuiloUserSearchContact* value);
ZelBool ZelVector_QuiloUserSearchContactInsertN(ZelVector_QuiloUserSearchContact* vector, QuiloUserSearchContact* position, size_t count, const QuiloUserSearchContact* value);
ZelBool ZelVector_QuiloUserSearchContactInsertRange(ZelVector_QuiloUserSearchContact* vector, QuiloUserSearchContact* position, const QuiloUserSearchContact* first, const QuiloUserSearchContact* last);
QuiloUserSearchContact* ZelVector_QuiloUserSearchContactErase(ZelVector_QuiloUserSearchContact* vector, QuiloUserSearchContact* position);
QuiloUserSearchContact* ZelVector_QuiloUserSearchContactEraseRange(ZelVector_QuiloUserSearchContact* vector, QuiloUserSearchContact* first, QuiloUserSearchContact* last);
void ZelVector_QuiloUserSearchContactClear(ZelVector_QuiloUserSearchContact* vector);
ZelBool ZelVector_QuiloUserSearchContactResize(ZelVector_QuiloUserSearchContact* vector, size_t count, const QuiloUserSearchContact* value);

#ifdef __cplusplus
}
#endif

#endif
