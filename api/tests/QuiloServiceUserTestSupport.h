#ifndef API_TESTS_QUILOSERVICEUSERTESTSUPPORT_H
#define API_TESTS_QUILOSERVICEUSERTESTSUPPORT_H

/* What the public API's end-to-end tests start before their first step: the local conference service
   for some users, and our endpoint with a user that trusts a service's authority. */

#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>

#include <string>

namespace quilo_service_user_test
{

/* The service's launcher on loopback for the users ("ann,bot"), its "ready" awaited: its output file,
   the authority's file and the XMPP address it gives. Callers check for a fatal failure. */
inline void StartLoopbackService(e2e::Process& service, const char* launcher, const std::string& dir,
                                 const char* users, std::string* said, std::string* caFile, std::string* xmpp)
{
    *said = dir + "/service.out";
    ASSERT_TRUE(service.Start({launcher, "--users", users}, "/dev/null", *said,
                              dir + "/service.err"));
    ASSERT_TRUE(service.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(*said), "ready"); }, 180))
        << e2e::ReadFile(*said) << e2e::ReadFile(dir + "/service.err");
    const std::string text = e2e::ReadFile(*said);
    *caFile = e2e::ValueOf(text, "SSL_CERT_FILE", "=");
    *xmpp = e2e::ValueOf(text, "xmpp");
    ASSERT_FALSE(caFile->empty() || xmpp->empty()) << text;
}

/* Our endpoint and one user of it, logging in with a long time limit as a loaded machine needs. */
struct ServiceUser
{
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    bool endpointBuilt = false, userBuilt = false;

    /* Callers check for a fatal failure. */
    void BuildUser(const std::string& caFile)
    {
        endpointBuilt =
            QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                   nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(endpointBuilt);
        userBuilt = QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(userBuilt);
        QuiloUserSetLoginTimeout_(&user, 120 * 1000000000LL);
        ASSERT_TRUE(QuiloUserSetCA(&user, nullptr, caFile.c_str(), nullptr));
    }

    /* Once the engine's threads let the user go. */
    void ReleaseUser()
    {
        if (userBuilt)
        {
            e2e::PollUntil([&] { return user.refCount->useCount.load() == 1; });
            QuiloUserDestruct(&user);
            userBuilt = false;
        }
        if (endpointBuilt)
            QuiloEndpointDestruct(&endpoint);
        endpointBuilt = false;
    }
};

} // namespace quilo_service_user_test

#endif
