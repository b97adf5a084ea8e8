/*
 * Builds, copies, assigns and destroys a record that owns one string and two bit vectors, so that
 * containers can hold it by value through the element traits in the header. A constructor that
 * fails destroys what it had already built and answers NULL, so the caller destructs only a record
 * it was given back.
 */
#include "xmpp/ZelXmppDiscoveredService.h"

ZelXmppDiscoveredService* ZelXmppDiscoveredServiceConstruct(ZelXmppDiscoveredService* s, const ZelString* address,
                                                            ZelAllocator* allocator)
{
    // The string comes first, so when it cannot be built there is nothing to undo.
    if (ZelStringConstructCStr(&s->address, ZelStringCStr(address), allocator) == NULL)
        return NULL;
    ZelBitVectorConstructDefault(&s->identities, allocator);
    ZelBitVectorConstructDefault(&s->features, allocator);
    s->pending = 0;
    s->allocator = allocator;
    return s;
}

ZelXmppDiscoveredService* ZelXmppDiscoveredServiceConstructCopy(ZelXmppDiscoveredService* s,
                                                                const ZelXmppDiscoveredService* source)
{
    if (ZelStringConstructCopy(&s->address, &source->address) == NULL)
        return NULL;
    if (ZelBitVectorConstructCopy(&s->identities, &source->identities) == NULL)
    {
        ZelStringDestruct(&s->address);
        return NULL;
    }
    if (ZelBitVectorConstructCopy(&s->features, &source->features) == NULL)
    {
        ZelBitVectorDestruct(&s->identities);
        ZelStringDestruct(&s->address);
        return NULL;
    }
    s->pending = source->pending;
    s->allocator = source->allocator;
    return s;
}

ZelXmppDiscoveredService* ZelXmppDiscoveredServiceAssign(ZelXmppDiscoveredService* s,
                                                         const ZelXmppDiscoveredService* source)
{
    if (s == source)
        return s;
    // Members are replaced one after another: when the features fail, address and identities
    // already hold the new values. The target keeps its own allocator; only the contents and the
    // pending count come from source.
    if (ZelStringAssign(&s->address, &source->address) == NULL ||
        ZelBitVectorAssign(&s->identities, &source->identities) == NULL ||
        ZelBitVectorAssign(&s->features, &source->features) == NULL)
        return NULL;
    s->pending = source->pending;
    return s;
}

void ZelXmppDiscoveredServiceDestruct(ZelXmppDiscoveredService* s)
{
    ZelBitVectorDestruct(&s->features);
    ZelBitVectorDestruct(&s->identities);
    ZelStringDestruct(&s->address);
}
