#ifndef TESTS_FUZZ_FUZZXMPPUNCONNECTED_H
#define TESTS_FUZZ_FUZZXMPPUNCONNECTED_H

/* What the XMPP fuzz targets build once: the client layers and our services over them, pointed at a
   port nothing listens on, so that whatever a service sends is refused. */

#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppTestService.h"
#include "xmpp/ZelXmppService.h"

#include <stdlib.h>

namespace fuzzxmpp
{

inline e2e::TlsClientStack& Stack()
{
    static e2e::TlsClientStack stack;
    return stack;
}

/* LLVMFuzzerInitialize's answer: 0, or 1 when the layers could not be built. */
inline int Initialize()
{
    return ZelXmppInitialize() && Stack().Build(ZelAllocatorGetDefault()) == nullptr ? 0 : 1;
}

inline ZelXmppService* CreateService(const char* user, const char* identity = "QuiloUser",
                                     int32_t role = ZEL_XMPP_ROLE_CLIENT)
{
    e2e::XmppServiceSetup setup = {user, "secret", 1};
    setup.identity = identity;
    setup.role = role;
    ZelXmppService* service =
        e2e::CreateXmppService(setup, &Stack().tls.base, ZelSocketTimerLoopGetTimerManager(&Stack().loop));
    if (service == NULL)
        abort();
    return service;
}

} // namespace fuzzxmpp

#endif
