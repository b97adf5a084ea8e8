#ifndef TESTS_SUPPORT_XMPPSTACKTAKEDOWN_H
#define TESTS_SUPPORT_XMPPSTACKTAKEDOWN_H

#include "xmpp/ZelXmppSignalingConnection.h"
#include "xmpp/ZelXmppSignalingStack.h"

namespace e2e
{

/* Takes down what a test built of an XMPP stack and its connection: the stack stops before the
   connection goes, and goes last. */
inline void TakeDownXmppStack(ZelXmppSignalingStack* stack, bool* stackBuilt,
                              ZelXmppSignalingConnection* connection, bool* connectionBuilt)
{
    if (*stackBuilt)
        ZelXmppSignalingStackStop(stack);
    if (*connectionBuilt)
        ZelXmppSignalingConnectionDestruct(connection);
    if (*stackBuilt)
        ZelXmppSignalingStackDestruct(stack);
    *stackBuilt = *connectionBuilt = false;
}

} // namespace e2e

#endif
