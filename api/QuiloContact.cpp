/*
 * Builds, copies, assigns and destroys the contact and search result records, and turns the
 * signaling layer's ZelContact into a QuiloContact. The records own their strings and vectors, so
 * a construct either finishes or undoes what it had built and returns null, and a finished one
 * needs a destruct. Contacts are built by ConstructFrom_, which walks a numbered list of parts so
 * that a failure can be unwound from the point it reached; search results go through
 * SearchContactFrom_ with the same promise. The C vectors inside the records are handled by
 * viewing them as the ZelVector template.
 */
#include "api/QuiloContact.h"
#include "api/QuiloCVector.h"
#include "model/contacts/ZelContact.h"

QUILO_C_VECTOR_OPS_(QuiloContactTypedValue)
QUILO_C_VECTOR_OPS_(QuiloContactAddress)
QUILO_C_VECTOR_OPS_(QuiloContact)

namespace
{

// The two casts below view the C struct as the template. Equal size is all that is checked here;
// the members must also keep the same order and meaning in both.
static_assert(sizeof(ZelVector_QuiloContactTypedValue) == sizeof(ZelVector<QuiloContactTypedValue>));

// The same memory under the template's type, with nothing copied: a push or a destruct through the
// result acts on the record's own vector.
ZelVector<QuiloContactTypedValue>* Addresses_(ZelVector_QuiloContactTypedValue* v)
{
    return reinterpret_cast<ZelVector<QuiloContactTypedValue>*>(v);
}

const ZelVector<QuiloContactTypedValue>* Addresses_(const ZelVector_QuiloContactTypedValue* v)
{
    return reinterpret_cast<const ZelVector<QuiloContactTypedValue>*>(v);
}

/* Each client address in order; false at the first that cannot be copied, so that no contact is
   handed out with addresses missing. */
bool AppendAddresses_(ZelVector_QuiloContactTypedValue* to, const ZelVector<ZelContactTypedValue>* from)
{
    // The range is half open, so an empty source makes no turn and the result is true.
    for (const ZelContactTypedValue* v = from->begin; v != from->end; ++v)
    {
        QuiloContactTypedValue address;
        // The client's types are passed under their C type, the reverse of the casts above. Null
        // means that nothing was built, so the local record needs no destruct before leaving.
        if (QuiloContactTypedValueConstruct(&address, &v->value,
                                         reinterpret_cast<const ZelVector_ZelString*>(&v->types)) == NULL)
            return false;
        // The vector keeps a copy of its own, so the local record is destructed whether or not the
        // push worked; testing the result first would leak it on failure. Addresses appended
        // earlier stay in the target, and the caller destructs them with the contact.
        const bool appended = ZelVectorPushBack(Addresses_(to), &address);
        QuiloContactTypedValueDestruct(&address);
        if (!appended)
            return false;
    }
    return true;
}

// The client says separately whether there is a state and which one it is; the public enum holds
// both in one value. When nothing was stated, the state passed in is not looked at.
QuiloContactSubscriptionState SubscriptionFromClient_(ZelBool stated, ZelContactSubscriptionState state)
{
    if (!stated)
        return QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    // Client values sit one below the public ones: 0 becomes 1 and 2 becomes 3. This holds only
    // while both enums keep the same order, so a value put into one needs its counterpart at the
    // same place in the other.
    return static_cast<QuiloContactSubscriptionState>(static_cast<int32_t>(state) + 1);
}

} // namespace

// Copies the text and, when given, the types. With types null the record gets an empty list on the
// text's allocator.
QuiloContactTypedValue* QuiloContactTypedValueConstruct(QuiloContactTypedValue* value, const ZelString* text,
                                                        const ZelVector_ZelString* types)
{
    if (value == NULL || text == NULL)
        return NULL;
    if (ZelStringConstructCopy(&value->value, text) == NULL)
        return NULL;
    ZelVector<ZelString>* to = QuiloStringVector(&value->types);
    if ((types != NULL ? ZelVectorConstructCopy(to, QuiloStringVector(types))
                       : ZelVectorConstructDefault(to, text->allocator)) == NULL)
    {
        // The text is already built at this point, and a caller who gets null does not destruct
        // the record, so it has to go here.
        ZelStringDestruct(&value->value);
        return NULL;
    }
    return value;
}

// The address of source->types is never null, so this takes the copying branch of
// QuiloContactTypedValueConstruct even when the list is empty.
QuiloContactTypedValue* QuiloContactTypedValueConstructCopy(QuiloContactTypedValue* value,
                                                            const QuiloContactTypedValue* source)
{
    if (value == NULL || source == NULL)
        return NULL;
    return QuiloContactTypedValueConstruct(value, &source->value, &source->types);
}

// Both records must already be constructed, as the target's old content is replaced. The text goes
// first, so null can mean that the text is new while the types are not; the target still needs its
// destruct.
QuiloContactTypedValue* QuiloContactTypedValueAssign(QuiloContactTypedValue* value, const QuiloContactTypedValue* source)
{
    if (value == NULL || source == NULL)
        return NULL;
    if (ZelStringAssign(&value->value, &source->value) == NULL ||
        ZelVectorAssign(QuiloStringVector(&value->types), QuiloStringVector(&source->types)) == NULL)
        return NULL;
    return value;
}

// Null is accepted, but a record whose construct returned null must not come here: its members are
// not built, or already destructed.
void QuiloContactTypedValueDestruct(QuiloContactTypedValue* value)
{
    if (value == NULL)
        return;
    ZelVectorDestruct(QuiloStringVector(&value->types));
    ZelStringDestruct(&value->value);
}

// QuiloContactAddress is the same type as QuiloContactTypedValue, which is why the pointers pass
// both ways without a cast. The four address functions only forward, so a change to the typed
// value's functions changes addresses too.
QuiloContactAddress* QuiloContactAddressConstruct(QuiloContactAddress* address, const ZelString* value,
                                                  const ZelVector_ZelString* types)
{
    return QuiloContactTypedValueConstruct(address, value, types);
}

QuiloContactAddress* QuiloContactAddressConstructCopy(QuiloContactAddress* address, const QuiloContactAddress* source)
{
    return QuiloContactTypedValueConstructCopy(address, source);
}

QuiloContactAddress* QuiloContactAddressAssign(QuiloContactAddress* address, const QuiloContactAddress* source)
{
    return QuiloContactTypedValueAssign(address, source);
}

void QuiloContactAddressDestruct(QuiloContactAddress* address)
{
    QuiloContactTypedValueDestruct(address);
}

/* The fields that own memory, in record order: every construct, copy and destruct walks them. */
namespace
{

// The numbers serve as build order and as a count: when part n is being built, exactly parts 0 to
// n - 1 exist. A new owning field needs an entry before kPartCount_, a case in ConstructPart_, one
// in DestructParts_ at the matching place in the cascade, and a step in QuiloContactAssign.
enum ContactPart_
{
    kId_,
    kName_,
    kHandle_,
    kNickname_,
    kEmails_,
    kTelephones_,
    kGroups_,
    kPresenceStatus_,
    kPhoto_,
    kPartCount_
};

// built is the number of parts that exist; the switch enters at the last of them and falls through
// to the first. With 3 it enters at kHandle_ + 1 and destructs handle, name and id. With 0 no case
// matches and nothing is touched, and kPartCount_, which is 9, equals kPhoto_ + 1 and takes them
// all.
void DestructParts_(QuiloContact* contact, int built)
{
    switch (built)
    {
    case kPhoto_ + 1:
        ZelStringDestruct(&contact->photo);
        [[fallthrough]];
    case kPresenceStatus_ + 1:
        ZelStringDestruct(&contact->presenceStatus);
        [[fallthrough]];
    case kGroups_ + 1:
        ZelVectorDestruct(QuiloStringVector(&contact->groups));
        [[fallthrough]];
    case kTelephones_ + 1:
        ZelVectorDestruct(Addresses_(&contact->telephones));
        [[fallthrough]];
    case kEmails_ + 1:
        ZelVectorDestruct(Addresses_(&contact->emails));
        [[fallthrough]];
    case kNickname_ + 1:
        ZelStringDestruct(&contact->nickname);
        [[fallthrough]];
    case kHandle_ + 1:
        ZelStringDestruct(&contact->handle);
        [[fallthrough]];
    case kName_ + 1:
        ZelStringDestruct(&contact->name);
        [[fallthrough]];
    case kId_ + 1:
        ZelStringDestruct(&contact->id);
        [[fallthrough]];
    default:
        break;
    }
}

/* Builds part `part` of contact from source, or empty with the allocator when source is null;
   the id always comes from id. */
bool ConstructPart_(QuiloContact* contact, int part, const ZelString* id, const QuiloContact* source,
                    ZelAllocator* allocator)
{
    switch (part)
    {
// The macro returns from the function, so the string cases need no break and cannot fall into the
// next one.
#define QUILO_CONTACT_STRING_(field)                                                                      \
    return source ? ZelStringConstructCopy(&contact->field, &source->field) != NULL                       \
                  : ZelStringConstructDefault(&contact->field, allocator) != NULL;
    case kId_:
        // Built from characters and length so that the caller's allocator can be given; the plain
        // copy takes none.
        return ZelStringConstructCStrLen(&contact->id, ZelStringCStr(id), ZelStringLength(id), allocator) != NULL;
    case kName_:
        QUILO_CONTACT_STRING_(name)
    case kHandle_:
        QUILO_CONTACT_STRING_(handle)
    case kNickname_:
        QUILO_CONTACT_STRING_(nickname)
    case kPresenceStatus_:
        QUILO_CONTACT_STRING_(presenceStatus)
    case kPhoto_:
        QUILO_CONTACT_STRING_(photo)
#undef QUILO_CONTACT_STRING_
    case kEmails_:
        return source ? ZelVectorConstructCopy(Addresses_(&contact->emails), Addresses_(&source->emails)) != NULL
                      : ZelVectorConstructDefault(Addresses_(&contact->emails), allocator) != NULL;
    case kTelephones_:
        return source ? ZelVectorConstructCopy(Addresses_(&contact->telephones), Addresses_(&source->telephones)) != NULL
                      : ZelVectorConstructDefault(Addresses_(&contact->telephones), allocator) != NULL;
    case kGroups_:
        return source ? ZelVectorConstructCopy(QuiloStringVector(&contact->groups), QuiloStringVector(&source->groups)) != NULL
                      : ZelVectorConstructDefault(QuiloStringVector(&contact->groups), allocator) != NULL;
    default:
        // Reached only for a number without a case. It counts as a failure, so a part added to the
        // enum alone makes construction fail instead of leaving a field unbuilt.
        return false;
    }
}

/* Every part copied from source, or the defaults beside the id when source is null. */
QuiloContact* ConstructFrom_(QuiloContact* contact, const ZelString* id, const QuiloContact* source,
                             ZelAllocator* allocator)
{
    const bool copyAll = source != NULL;
    for (int part = 0; part < kPartCount_; ++part)
    {
        if (!ConstructPart_(contact, part, id, source, allocator))
        {
            // The index that failed is also the number of parts built before it: a failure at
            // kEmails_, 4, destructs nickname, handle, name and id.
            DestructParts_(contact, part);
            return NULL;
        }
    }
    // These fields own no memory and cannot fail, so they wait until the loop has succeeded.
    contact->presenceState = copyAll ? source->presenceState : QUILO_CONTACTPRESENCESTATE_Unavailable;
    contact->publicationState = copyAll ? source->publicationState : QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    contact->subscriptionState = copyAll ? source->subscriptionState : QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    contact->timestamp = copyAll ? source->timestamp : 0;
    return contact;
}

} // namespace

// Refuses an empty id, the field by which QuiloContactSetKind tells contacts apart. The other
// texts and lists start empty, the states as Unavailable and the timestamp as 0.
QuiloContact* QuiloContactConstruct(QuiloContact* contact, const ZelString* id, ZelAllocator* allocator)
{
    if (contact == NULL || id == NULL || ZelStringLength(id) == 0)
        return NULL;
    return ConstructFrom_(contact, id, NULL, allocator);
}

QuiloContact* QuiloContactConstructCopy(QuiloContact* contact, const QuiloContact* source)
{
    if (contact == NULL || source == NULL)
        return NULL;
    // The copy lives on the allocator of the source's id. The test for an empty id is not repeated
    // here.
    return ConstructFrom_(contact, &source->id, source, source->id.allocator);
}

QuiloContact* QuiloContactAssign(QuiloContact* contact, const QuiloContact* source)
{
    if (contact == NULL || source == NULL)
        return NULL;
    // An assign to itself ends before any field is replaced by its own content.
    if (contact == source)
        return contact;
    // The chain stops at the first failure, which leaves the fields before it new and those after
    // it old. The contact remains fully constructed and still needs its destruct.
    if (ZelStringAssign(&contact->id, &source->id) == NULL || ZelStringAssign(&contact->name, &source->name) == NULL ||
        ZelStringAssign(&contact->handle, &source->handle) == NULL ||
        ZelStringAssign(&contact->nickname, &source->nickname) == NULL ||
        ZelVectorAssign(Addresses_(&contact->emails), Addresses_(&source->emails)) == NULL ||
        ZelVectorAssign(Addresses_(&contact->telephones), Addresses_(&source->telephones)) == NULL ||
        ZelVectorAssign(QuiloStringVector(&contact->groups), QuiloStringVector(&source->groups)) == NULL)
        return NULL;
    contact->presenceState = source->presenceState;
    if (ZelStringAssign(&contact->presenceStatus, &source->presenceStatus) == NULL)
        return NULL;
    contact->publicationState = source->publicationState;
    contact->subscriptionState = source->subscriptionState;
    if (ZelStringAssign(&contact->photo, &source->photo) == NULL)
        return NULL;
    contact->timestamp = source->timestamp;
    return contact;
}

void QuiloContactDestruct(QuiloContact* contact)
{
    if (contact == NULL)
        return;
    DestructParts_(contact, kPartCount_);
}

// A null id equals nothing, not even another null.
ZelBool QuiloContactIdEqual(const ZelString* a, const ZelString* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return ZelStringCompare(a, b) == 0;
}

// Uses the same comparison as QuiloContactIdEqual, so of two ids that are not null either one is
// less or they are equal. With a null on either side the answer is false in both directions.
ZelBool QuiloContactIdLess(const ZelString* a, const ZelString* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return ZelStringCompare(a, b) < 0;
}

QuiloContact* QuiloContactConstructFromZelContact(QuiloContact* contact, const ZelContact* clientContact,
                                                  ZelAllocator* allocator)
{
    // From here on each owning part exists, if only empty, so the steps below can assign and
    // append, and a single full destruct undoes them wherever they stop. A client contact with an
    // empty id ends here with null.
    if (QuiloContactConstruct(contact, &clientContact->id, allocator) == NULL)
        return NULL;
    const ZelContactPresence* presence = ZelContactGetPresence(clientContact);
    // Texts and groups have the same element type on both sides and are assigned whole. Emails and
    // telephones hold a different record on the client's side, so AppendAddresses_ converts them
    // one at a time.
    if (ZelStringAssign(&contact->name, &clientContact->name) == NULL ||
        ZelStringAssign(&contact->handle, &clientContact->handle) == NULL ||
        ZelStringAssign(&contact->nickname, &clientContact->nickname) == NULL ||
        ZelVectorAssign(QuiloStringVector(&contact->groups), &clientContact->groups) == NULL ||
        ZelStringAssign(&contact->presenceStatus, &presence->status) == NULL ||
        ZelStringAssign(&contact->photo, &clientContact->photo) == NULL ||
        !AppendAddresses_(&contact->emails, &clientContact->emails) ||
        !AppendAddresses_(&contact->telephones, &clientContact->telephones))
    {
        QuiloContactDestruct(contact);
        return NULL;
    }
    // Cast without the shift that the subscription states get: the two presence enums have to use
    // the same numbers.
    contact->presenceState = static_cast<QuiloContactPresenceState>(presence->state);
    contact->publicationState =
        SubscriptionFromClient_(clientContact->publicationStateSet, clientContact->publicationState);
    contact->subscriptionState =
        SubscriptionFromClient_(clientContact->subscriptionStateSet, clientContact->subscriptionState);
    contact->timestamp = ZelContactGetTimestamp(clientContact);
    return contact;
}

/* A search result's entry is laid out as a contact's address and behaves the same. */
static_assert(sizeof(QuiloUserSearchContactEntry) == sizeof(QuiloContactTypedValue));
// Equal size would not notice members in another order; the offset of types does. The casts in the
// entry functions below rest on both checks.
static_assert(offsetof(QuiloUserSearchContactEntry, types) == offsetof(QuiloContactTypedValue, types));

QUILO_C_VECTOR_OPS_(QuiloUserSearchContactEntry)
QUILO_C_VECTOR_OPS_(QuiloUserSearchContact)

QuiloUserSearchContactEntry* QuiloUserSearchContactEntryConstructCopy(QuiloUserSearchContactEntry* entry,
                                                                      const QuiloUserSearchContactEntry* source)
{
    // The result is mapped back to entry, so that the caller gets its own type or null.
    return QuiloContactTypedValueConstructCopy(reinterpret_cast<QuiloContactTypedValue*>(entry),
                                               reinterpret_cast<const QuiloContactTypedValue*>(source))
               ? entry
               : NULL;
}

QuiloUserSearchContactEntry* QuiloUserSearchContactEntryAssign(QuiloUserSearchContactEntry* entry,
                                                               const QuiloUserSearchContactEntry* source)
{
    return QuiloContactTypedValueAssign(reinterpret_cast<QuiloContactTypedValue*>(entry),
                                        reinterpret_cast<const QuiloContactTypedValue*>(source))
               ? entry
               : NULL;
}

void QuiloUserSearchContactEntryDestruct(QuiloUserSearchContactEntry* entry)
{
    QuiloContactTypedValueDestruct(reinterpret_cast<QuiloContactTypedValue*>(entry));
}

namespace
{

/* Builds every owning field from source, or empty ones with the allocator; nothing stays on failure. */
QuiloUserSearchContact* SearchContactFrom_(QuiloUserSearchContact* c, const QuiloUserSearchContact* source,
                                           ZelAllocator* allocator)
{
    // The two arrays run in step: one index names the same field in target and source. A text
    // added to one must be added to the other and to the count of 5 used twice below.
    ZelString* texts[] = {&c->id, &c->name, &c->handle, &c->nickname, &c->photo};
    const ZelString* from[] = {source ? &source->id : NULL, source ? &source->name : NULL,
                               source ? &source->handle : NULL, source ? &source->nickname : NULL,
                               source ? &source->photo : NULL};
    size_t built = 0;
    for (; built < 5; ++built)
        if ((from[built] ? ZelStringConstructCopy(texts[built], from[built])
                         : ZelStringConstructDefault(texts[built], allocator)) == NULL)
            break;
    bool ok = built == 5;
    ZelVector<QuiloUserSearchContactEntry>* emails = QuiloUserSearchContactEntryVector_(&c->emails);
    ZelVector<QuiloUserSearchContactEntry>* phones = QuiloUserSearchContactEntryVector_(&c->telephones);
    // All three vectors are built even when a text has failed, so that the failure branch can
    // destruct them without knowing how far the work got.
    ZelVectorConstructDefault(emails, allocator);
    ZelVectorConstructDefault(phones, allocator);
    ZelVectorConstructDefault(QuiloStringVector(&c->groups), allocator);
    // Without a source the empty vectors are already the result; after a failed text there is no
    // point in copying.
    if (ok && source != NULL)
        ok = ZelVectorConstructCopy(emails, QuiloUserSearchContactEntryVector_(&source->emails)) != NULL &&
             ZelVectorConstructCopy(phones, QuiloUserSearchContactEntryVector_(&source->telephones)) != NULL &&
             ZelVectorConstructCopy(QuiloStringVector(&c->groups), QuiloStringVector(&source->groups)) != NULL;
    if (!ok)
    {
        ZelVectorDestruct(QuiloStringVector(&c->groups));
        ZelVectorDestruct(phones);
        ZelVectorDestruct(emails);
        // built still tells how many texts exist. Had handle, index 2, failed, this destructs name
        // and then id and stops.
        while (built > 0)
            ZelStringDestruct(texts[--built]);
        return NULL;
    }
    c->timestamp = source ? source->timestamp : 0;
    return c;
}

} // namespace

// Unlike QuiloContactConstruct this asks for no id: all five texts, the id among them, start
// empty.
QuiloUserSearchContact* QuiloUserSearchContactConstructDefault(QuiloUserSearchContact* contact, ZelAllocator* allocator)
{
    if (contact == NULL)
        return NULL;
    return SearchContactFrom_(contact, NULL, allocator);
}

QuiloUserSearchContact* QuiloUserSearchContactConstructCopy(QuiloUserSearchContact* contact,
                                                            const QuiloUserSearchContact* source)
{
    if (contact == NULL || source == NULL)
        return NULL;
    return SearchContactFrom_(contact, source, source->id.allocator);
}

QuiloUserSearchContact* QuiloUserSearchContactAssign(QuiloUserSearchContact* contact,
                                                     const QuiloUserSearchContact* source)
{
    if (contact == NULL || source == NULL)
        return NULL;
    if (contact == source)
        return contact;
    // As in QuiloContactAssign, a failure leaves a mix of new and old fields in a record that is
    // still valid to destruct. The timestamp changes only when all the rest did.
    if (ZelStringAssign(&contact->id, &source->id) == NULL || ZelStringAssign(&contact->name, &source->name) == NULL ||
        ZelStringAssign(&contact->handle, &source->handle) == NULL ||
        ZelStringAssign(&contact->nickname, &source->nickname) == NULL ||
        ZelVectorAssign(QuiloUserSearchContactEntryVector_(&contact->emails),
                        QuiloUserSearchContactEntryVector_(&source->emails)) == NULL ||
        ZelVectorAssign(QuiloUserSearchContactEntryVector_(&contact->telephones),
                        QuiloUserSearchContactEntryVector_(&source->telephones)) == NULL ||
        ZelVectorAssign(QuiloStringVector(&contact->groups), QuiloStringVector(&source->groups)) == NULL ||
        ZelStringAssign(&contact->photo, &source->photo) == NULL)
        return NULL;
    contact->timestamp = source->timestamp;
    return contact;
}

// Has to name the same owning fields that SearchContactFrom_ builds, five texts and three vectors;
// one left out here would leak with each search result.
void QuiloUserSearchContactDestruct(QuiloUserSearchContact* contact)
{
    if (contact == NULL)
        return;
    ZelVectorDestruct(QuiloStringVector(&contact->groups));
    ZelVectorDestruct(QuiloUserSearchContactEntryVector_(&contact->telephones));
    ZelVectorDestruct(QuiloUserSearchContactEntryVector_(&contact->emails));
    ZelStringDestruct(&contact->photo);
    ZelStringDestruct(&contact->nickname);
    ZelStringDestruct(&contact->handle);
    ZelStringDestruct(&contact->name);
    ZelStringDestruct(&contact->id);
}
