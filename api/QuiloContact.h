/*
 * Lets the Zel containers hold contact records by value: the traits name the copy, assign and
 * destruct functions a container uses for its elements, and the set kind orders contacts by id.
 */
#ifndef API_QUILOCONTACT_H
#define API_QUILOCONTACT_H

#include "api/include/quilo/QuiloContact.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTreeMap.h"

/* Declared only by name, as a pointer is all the conversion's signature needs. */
typedef struct ZelContact ZelContact;

/* From the signaling layer's contact; null, with nothing left behind, when any part of it (an address
   included) cannot be copied. */
QuiloContact* QuiloContactConstructFromZelContact(QuiloContact* contact, const ZelContact* clientContact,
                                                  ZelAllocator* allocator);

/* A container of these records must go through these functions; copying the bytes would leave two
   records owning the same strings. */
template <>
struct ZelElementTraits<QuiloContactTypedValue>
    : ZelRecordElementTraits<QuiloContactTypedValue, QuiloContactTypedValueConstructCopy, QuiloContactTypedValueAssign,
                             QuiloContactTypedValueDestruct>
{
};

template <>
struct ZelElementTraits<QuiloContact>
    : ZelRecordElementTraits<QuiloContact, QuiloContactConstructCopy, QuiloContactAssign, QuiloContactDestruct>
{
};

template <>
struct ZelElementTraits<QuiloUserSearchContactEntry>
    : ZelRecordElementTraits<QuiloUserSearchContactEntry, QuiloUserSearchContactEntryConstructCopy,
                             QuiloUserSearchContactEntryAssign, QuiloUserSearchContactEntryDestruct>
{
};

template <>
struct ZelElementTraits<QuiloUserSearchContact>
    : ZelRecordElementTraits<QuiloUserSearchContact, QuiloUserSearchContactConstructCopy, QuiloUserSearchContactAssign,
                             QuiloUserSearchContactDestruct>
{
};

/* Contacts ordered and unique by id. */
struct QuiloContactSetKind
{
    typedef QuiloContact Element;
    typedef ZelString Key;
    /* Points into the stored contact, so the id of a contact must not change while it is in a set. */
    static const ZelString* KeyOf(const QuiloContact* contact) { return &contact->id; }
    /* One contact for each id. */
    static constexpr bool kMulti = false;
};

typedef ZelTree<QuiloContactSetKind> ZelSet_QuiloContact;
typedef ZelTreeNode<QuiloContact> ZelSet_QuiloContactNode;

#endif
