#ifndef XMPP_ZELXMPPDISCOVEREDSERVICE_H
#define XMPP_ZELXMPPDISCOVEREDSERVICE_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelString.h"

/* One entity that service discovery found: its address as it answered, the identities and features
   of it that the system knows, and the search forms still asked of it. */

/* Identity bits. */
#define ZEL_XMPP_IDENTITY_CONFERENCE_TEXT 0
#define ZEL_XMPP_IDENTITY_MUC 1 /* a multi-user-chat service */
#define ZEL_XMPP_IDENTITY_USER_DIRECTORY 2
#define ZEL_XMPP_IDENTITY_ROOM_DIRECTORY 3
#define ZEL_XMPP_IDENTITY_MESSAGE_DIRECTORY 4
#define ZEL_XMPP_IDENTITY_ADMIN 5
#define ZEL_XMPP_IDENTITY_SVCS 6

/* Feature bits. */
#define ZEL_XMPP_FEATURE_ROOM_HISTORY 0
#define ZEL_XMPP_FEATURE_UNIQUE_ROOM_NAMES 1
#define ZEL_XMPP_FEATURE_RECEIPTS 2
#define ZEL_XMPP_FEATURE_MESSAGE_CURSOR 3

typedef struct ZelXmppDiscoveredService
{
    ZelString address;
    ZelBitVector identities;
    ZelBitVector features;
    uint32_t pending; /* search-form requests outstanding */
    ZelAllocator* allocator;
} ZelXmppDiscoveredService;

ZelXmppDiscoveredService* ZelXmppDiscoveredServiceConstruct(ZelXmppDiscoveredService* service, const ZelString* address,
                                                            ZelAllocator* allocator);
ZelXmppDiscoveredService* ZelXmppDiscoveredServiceConstructCopy(ZelXmppDiscoveredService* service,
                                                                const ZelXmppDiscoveredService* source);
/* NULL, with the record unchanged in part, when a member cannot be assigned. */
ZelXmppDiscoveredService* ZelXmppDiscoveredServiceAssign(ZelXmppDiscoveredService* service,
                                                         const ZelXmppDiscoveredService* source);
void ZelXmppDiscoveredServiceDestruct(ZelXmppDiscoveredService* service);

template <>
struct ZelElementTraits<ZelXmppDiscoveredService>
    : ZelRecordElementTraits<ZelXmppDiscoveredService, ZelXmppDiscoveredServiceConstructCopy,
                             ZelXmppDiscoveredServiceAssign, ZelXmppDiscoveredServiceDestruct>
{
};

#endif
