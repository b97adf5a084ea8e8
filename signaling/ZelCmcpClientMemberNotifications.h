#ifndef SIGNALING_ZELCMCPCLIENTMEMBERNOTIFICATIONS_H
#define SIGNALING_ZELCMCPCLIENTMEMBERNOTIFICATIONS_H

#include "signaling/ZelCmcpClientSubscriber.h"

/* Subscriber-listener slot 0 of a client member: turns the event document of a notify into a
   roster, selection or mesh event. 0 when taken (queued, or dropped outside the conference), 1 for a
   subscriber that is not the member's, 2 for a document that does not parse. */
int ZelCmcpClientMemberNotify(ZelCmcpClientSubscriberListener* listener,
                              ZelCmcpClientSubscriberInterface* subscriber, const ZelString* resource,
                              const ZelString* event);

#endif
