#include "api/QuiloConnector.h"
#include "api/QuiloEndpoint.h"

#include "Zel/Os/ZelNotBuiltYet.h"

/* What the connector needs of parts still to come. Each is weak so that the real definition, once
   it lands, replaces it without touching this file; delete the entry then. */

/* The room's message events: until they exist no message reaches the connector. */
__attribute__((weak)) ZelBool QuiloRoomRegisterMessageEventListener(QuiloRoom*, QuiloRoomOnMessageReceived,
                                                                    QuiloRoomOnMessageAcknowledged,
                                                                    QuiloRoomOnMessageRead,
                                                                    QuiloRoomOnMessageTypingIndication)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}

__attribute__((weak)) ZelBool QuiloRoomUnregisterMessageEventListener(QuiloRoom*)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
