/* One tenant login of the user, through its public calls only, for a test that runs this program
   inside the local conference service's network namespace.

       quilo-user-login <host> <token> <authority file or ""> <engine log file> <report file>

   Logs in over "wss" on the scheme's default port, trusting the authority file when one is given
   (else the system's list, which SSL_CERT_FILE names), and reports to the report file, a line each:
   "endpoint <id>", then "login <result>" with "secure <0|1>". After an OK login it waits for a line
   (or the end) of its standard input, logs out and reports "logged out <reason>". Exits 0 once the
   user and the endpoint are released. */
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloUser.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

namespace
{

struct Login
{
    std::mutex m;
    std::condition_variable cv;
    FILE* report = nullptr;
    int result = -1;
    int loggedOut = -1;
};

Login gLogin;

void Report(const std::string& line)
{
    fprintf(gLogin.report, "%s\n", line.c_str());
    fflush(gLogin.report);
}

void OnLoginComplete(QuiloUser*, QuiloUserLoginResult result, ZelBool secure)
{
    std::lock_guard<std::mutex> lock(gLogin.m);
    Report("login " + std::to_string(result));
    Report(std::string("secure ") + (secure ? "1" : "0"));
    gLogin.result = result;
    gLogin.cv.notify_all();
}

void OnLoggedOut(QuiloUser*, QuiloUserLogoutReason reason)
{
    std::lock_guard<std::mutex> lock(gLogin.m);
    Report("logged out " + std::to_string(reason));
    gLogin.loggedOut = reason;
    gLogin.cv.notify_all();
}

template <typename F>
bool WaitFor(F condition, int seconds)
{
    std::unique_lock<std::mutex> lock(gLogin.m);
    return gLogin.cv.wait_for(lock, std::chrono::seconds(seconds), condition);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        fprintf(stderr, "usage: %s host token authorityFile engineLog report\n", argv[0]);
        return 2;
    }
    gLogin.report = fopen(argv[5], "w");
    if (gLogin.report == nullptr)
        return 2;
    /* The user's own lines down to DEBUG (the latency test's among them), the rest from WARNING. */
    QuiloEndpoint endpoint;
    if (QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                               "warning debug@QuiloClient", argv[4], ZelAllocatorGetDefault()) == nullptr)
    {
        Report("endpoint failed");
        return 1;
    }
    const ZelString* id = QuiloEndpointGetId(&endpoint);
    Report("endpoint " + std::string(id->data, id->size));
    QuiloUser user;
    if (QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()) == nullptr)
    {
        Report("user failed");
        QuiloEndpointDestruct(&endpoint);
        return 1;
    }
    if (argv[3][0] != '\0' && !QuiloUserSetCA(&user, nullptr, argv[3], nullptr))
        Report("authority refused");
    else if (!QuiloUserLoginWithTenantToken(&user, argv[2], argv[1], 0, "wss", OnLoginComplete, OnLoggedOut, nullptr,
                                            nullptr, nullptr))
        Report("login refused");
    else if (!WaitFor([] { return gLogin.result >= 0; }, 150))
        Report("no answer");
    else if (gLogin.result == QUILO_USERLOGINRESULT_OK)
    {
        std::string line;
        std::getline(std::cin, line);
        if (!QuiloUserLogout(&user))
            Report("logout refused");
        else if (!WaitFor([] { return gLogin.loggedOut >= 0; }, 60))
            Report("no logout");
    }
    QuiloUserDestruct(&user);
    QuiloEndpointDestruct(&endpoint);
    fclose(gLogin.report);
    return 0;
}
