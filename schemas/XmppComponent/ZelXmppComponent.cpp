#include "schemas/XmppComponent/ZelSchemaXmppComponent.h"

ZelBool ZelXmppComponentHandshakeWrite(const ZelString* value, uint32_t flag, ZelString* output)
{
    return ZelStringConvC2Xml(value, "handshake", "", ZEL_XMPP_COMPONENT_NS, "", flag, output);
}
