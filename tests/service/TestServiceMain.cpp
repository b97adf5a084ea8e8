/* quilo-test-service: the local conference service for tests and demonstrations, until SIGINT or
 * SIGTERM. It prints what a client needs, one "key value" line each, then "ready"; on the signal it
 * stops everything it started and exits 0.
 *
 *   quilo-test-service [--isolated] [--muc] [--users alice,bob,...] [--drop-percent P]
 *
 * --isolated runs it in a network namespace of its own with HTTPS on port 443, where the connector
 * dials; clients join it with `nsenter --net=<namespace>`. Where the system refuses the namespace it
 * prints "skipped: <reason>" and exits 77.
 *
 * Each media leg's counts are printed when its session ends and, for the legs still live, at the stop
 * ("leg JID MEDIA received R forwarded F dropped D reports B feedback K connected C"). On SIGUSR1 it
 * prints the live legs' counts as they are then: "live N " before each such line, then "live N end",
 * N counting the requests from 1.
 *
 * --drop-percent P loses that part (0 to 100) of the RTP the reflector forwards to each leg, at random,
 * counted in that leg's "dropped". SIGUSR2 turns the loss off and on again, printing "drop P%" each
 * time with the part now lost, so that a run can measure itself with and without it. */
#include "tests/service/ConsoleLog.h"
#include "tests/service/StopSignals.h"
#include "tests/service/TestService.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

namespace
{

int Usage_()
{
    fprintf(stderr, "usage: quilo-test-service [--isolated] [--muc] [--users name,name,...] [--drop-percent P]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    service::TestServiceOptions options;
    double dropPercent = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--isolated")
            options.isolated = true;
        else if (a == "--muc")
            options.muc = true;
        else if (a == "--users" && i + 1 < argc)
        {
            options.users.clear();
            for (std::string list = argv[++i]; !list.empty();)
            {
                const size_t comma = list.find(',');
                options.users.push_back(list.substr(0, comma));
                list = comma == std::string::npos ? "" : list.substr(comma + 1);
            }
        }
        else if (a == "--drop-percent" && i + 1 < argc)
        {
            char* end = nullptr;
            dropPercent = strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(dropPercent >= 0 && dropPercent <= 100))
                return Usage_();
        }
        else
            return Usage_();
    }
    /* Before any thread: a user namespace needs a single-threaded process. */
    std::string why;
    if (options.isolated && !service::EnterIsolatedNetwork(&why))
    {
        printf("skipped: %s\n", why.c_str());
        return 77;
    }
    if (!service::CatchStopSignals(true))
        return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    service::TestService s;
    if (!s.Start(options))
    {
        fprintf(stderr, "quilo-test-service: %s\n", s.failure.c_str());
        s.Stop();
        return 1;
    }
    service::ConsoleLog console;
    console.Start();
    printf("dir %s\n", s.dir.c_str());
    printf("SSL_CERT_FILE=%s\n", s.CaFile().c_str());
    printf("host localhost\n");
    printf("wss %s\n", s.WebSocketUrl().c_str());
    printf("xmpp 127.0.0.1:%u\n", s.xmpp.starttlsPort);
    printf("component %s\n", QUILO_TEST_SERVICE_COMPONENT);
    printf("turn %s\n", s.TurnUri().c_str());
    /* Test users' tokens are their names in Base64: printing them discloses nothing. */
    for (const std::string& name : options.users)
        printf("user %s %s token %s\n", name.c_str(), service::TestService::Login(name).c_str(),
               service::TestService::Token(name).c_str());
    if (options.isolated)
        printf("namespace /proc/%d/ns/net\n", (int)getpid());
    std::atomic<double>& drop = s.host->reflector.media.dropPercent;
    drop = dropPercent;
    if (dropPercent > 0)
        printf("drop %g%%\n", dropPercent);
    printf("ready\n");

    uint64_t requests = 0;
    const auto live = [&] {
        const std::string tag = "live " + std::to_string(++requests);
        for (const std::string& line : s.host->reflector.media.Counts())
            printf("%s %s\n", tag.c_str(), line.c_str());
        printf("%s end\n", tag.c_str());
    };
    const auto toggle = [&] {
        drop = drop > 0 ? 0 : dropPercent;
        printf("drop %g%%\n", drop.load());
    };
    printf("stopping on %s\n", strsignal(service::WaitForStopSignal(live, toggle)));
    console.Stop();
    s.Stop();
    printf("stopped\n");
    return 0;
}
