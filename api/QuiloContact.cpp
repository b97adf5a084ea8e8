#include "api/QuiloContact.h"
#include "api/QuiloCVector.h"
#include "model/contacts/ZelContact.h"

QUILO_C_VECTOR_OPS_(QuiloContactAddress)
QUILO_C_VECTOR_OPS_(QuiloContact)

namespace
{

static_assert(sizeof(ZelVector_QuiloContactAddress) == sizeof(ZelVector<QuiloContactAddress>));

ZelVector<QuiloContactAddress>* Addresses_(ZelVector_QuiloContactAddress* v)
{
    return reinterpret_cast<ZelVector<QuiloContactAddress>*>(v);
}

const ZelVector<QuiloContactAddress>* Addresses_(const ZelVector_QuiloContactAddress* v)
{
    return reinterpret_cast<const ZelVector<QuiloContactAddress>*>(v);
}

/* Each client address in order; one that cannot be copied is left out rather than failing the
   whole contact. */
void AppendAddresses_(ZelVector_QuiloContactAddress* to, const ZelVector<ZelContactTypedValue>* from)
{
    for (const ZelContactTypedValue* v = from->begin; v != from->end; ++v)
    {
        QuiloContactAddress address;
        if (QuiloContactAddressConstruct(&address, &v->value,
                                         reinterpret_cast<const ZelVector_ZelString*>(&v->types)) == NULL)
            continue;
        ZelVectorPushBack(Addresses_(to), &address);
        QuiloContactAddressDestruct(&address);
    }
}

QuiloContactSubscriptionState SubscriptionFromClient_(ZelBool stated, ZelContactSubscriptionState state)
{
    if (!stated)
        return QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    return static_cast<QuiloContactSubscriptionState>(static_cast<int32_t>(state) + 1);
}

} // namespace

QuiloContactAddress* QuiloContactAddressConstruct(QuiloContactAddress* address, const ZelString* value,
                                                  const ZelVector_ZelString* types)
{
    if (ZelStringConstructCopy(&address->value, value) == NULL)
        return NULL;
    ZelVector<ZelString>* to = QuiloStringVector(&address->types);
    if ((types != NULL ? ZelVectorConstructCopy(to, QuiloStringVector(types))
                       : ZelVectorConstructDefault(to, value->allocator)) == NULL)
    {
        ZelStringDestruct(&address->value);
        return NULL;
    }
    return address;
}

QuiloContactAddress* QuiloContactAddressConstructCopy(QuiloContactAddress* address, const QuiloContactAddress* source)
{
    return QuiloContactAddressConstruct(address, &source->value, &source->types);
}

QuiloContactAddress* QuiloContactAddressAssign(QuiloContactAddress* address, const QuiloContactAddress* source)
{
    if (ZelStringAssign(&address->value, &source->value) == NULL ||
        ZelVectorAssign(QuiloStringVector(&address->types), QuiloStringVector(&source->types)) == NULL)
        return NULL;
    return address;
}

void QuiloContactAddressDestruct(QuiloContactAddress* address)
{
    ZelVectorDestruct(QuiloStringVector(&address->types));
    ZelStringDestruct(&address->value);
}

/* The fields that own memory, in record order: every construct, copy and destruct walks them. */
namespace
{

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
#define QUILO_CONTACT_STRING_(field)                                                                      \
    return source ? ZelStringConstructCopy(&contact->field, &source->field) != NULL                       \
                  : ZelStringConstructDefault(&contact->field, allocator) != NULL;
    case kId_:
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
            DestructParts_(contact, part);
            return NULL;
        }
    }
    contact->presenceState = copyAll ? source->presenceState : QUILO_CONTACTPRESENCESTATE_Unavailable;
    contact->publicationState = copyAll ? source->publicationState : QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    contact->subscriptionState = copyAll ? source->subscriptionState : QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    contact->timestamp = copyAll ? source->timestamp : 0;
    return contact;
}

} // namespace

QuiloContact* QuiloContactConstruct(QuiloContact* contact, const ZelString* id, ZelAllocator* allocator)
{
    if (id == NULL || ZelStringLength(id) == 0)
        return NULL;
    return ConstructFrom_(contact, id, NULL, allocator);
}

QuiloContact* QuiloContactConstructCopy(QuiloContact* contact, const QuiloContact* source)
{
    return ConstructFrom_(contact, &source->id, source, source->id.allocator);
}

QuiloContact* QuiloContactAssign(QuiloContact* contact, const QuiloContact* source)
{
    if (contact == source)
        return contact;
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
    DestructParts_(contact, kPartCount_);
}

ZelBool QuiloContactIdEqual(const ZelString* a, const ZelString* b)
{
    return ZelStringCompare(a, b) == 0;
}

ZelBool QuiloContactIdLess(const ZelString* a, const ZelString* b)
{
    return ZelStringCompare(a, b) < 0;
}

QuiloContact* QuiloContactConstructFromZelContact(QuiloContact* contact, const ZelContact* clientContact,
                                                  ZelAllocator* allocator)
{
    if (QuiloContactConstruct(contact, &clientContact->id, allocator) == NULL)
        return NULL;
    const ZelContactPresence* presence = ZelContactGetPresence(clientContact);
    if (ZelStringAssign(&contact->name, &clientContact->name) == NULL ||
        ZelStringAssign(&contact->handle, &clientContact->handle) == NULL ||
        ZelStringAssign(&contact->nickname, &clientContact->nickname) == NULL ||
        ZelVectorAssign(QuiloStringVector(&contact->groups), &clientContact->groups) == NULL ||
        ZelStringAssign(&contact->presenceStatus, &presence->status) == NULL ||
        ZelStringAssign(&contact->photo, &clientContact->photo) == NULL)
    {
        QuiloContactDestruct(contact);
        return NULL;
    }
    AppendAddresses_(&contact->emails, &clientContact->emails);
    AppendAddresses_(&contact->telephones, &clientContact->telephones);
    contact->presenceState = static_cast<QuiloContactPresenceState>(presence->state);
    contact->publicationState =
        SubscriptionFromClient_(clientContact->publicationStateSet, clientContact->publicationState);
    contact->subscriptionState =
        SubscriptionFromClient_(clientContact->subscriptionStateSet, clientContact->subscriptionState);
    contact->timestamp = ZelContactGetPresenceTimestamp(clientContact);
    return contact;
}
