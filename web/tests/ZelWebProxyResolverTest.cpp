#include "web/ZelPacScript.h"
#include "web/ZelWebProxyResolver.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/AllLogLines.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::vector<std::string> Hosts(const ZelVector_ZelWebProxy* v)
{
    std::vector<std::string> out;
    for (const ZelWebProxy* p = v->begin; p != v->end; ++p)
        out.push_back(std::string(ZelStringCStr(&p->host)) + (p->port ? ":" + std::to_string(p->port) : ""));
    return out;
}

struct Uri
{
    ZelUri u;
    explicit Uri(const char* text) { ZelUriConstructCStr(&u, text, ZelAllocatorGetDefault()); }
    std::string Text() const { return ZelUriGetCStr(&u); }
    ~Uri() { ZelUriDestruct(&u); }
};

const char* pacs[] = {
    /* 0: by host and by scheme */
    "function FindProxyForURL(url, host) {\n"
    "  if (isPlainHostName(host) || dnsDomainIs(host, '.intranet.example')) return 'DIRECT';\n"
    "  if (shExpMatch(url, 'https:*')) return 'PROXY secure.example:443; DIRECT';\n"
    "  if (isInNet(host, '10.0.0.0', '255.0.0.0')) return 'PROXY ten.example:8080';\n"
    "  return 'PROXY a.example:3128; HTTPS b.example:443; SOCKS s:1080; PROXY [::1]:8888';\n"
    "}",
    /* 1: throws */
    "function FindProxyForURL(url, host) { throw new Error('broken'); }",
    /* 2: never ends, and swallows what stops it */
    "function FindProxyForURL(url, host) { for (;;) { try { while (true) {} } catch (e) {} } }",
    /* 3: eats memory */
    "function FindProxyForURL(url, host) { var a = []; for (;;) a.push(new Array(100000).join('x') + a.length); }",
    /* 4: helpers */
    "function FindProxyForURL(url, host) {\n"
    "  return [dnsDomainLevels('a.b.c'), localHostOrDomainIs('www', 'www.example.com'),\n"
    "          localHostOrDomainIs('www.example.org', 'www.example.com'), dnsResolve('127.0.0.1'),\n"
    "          isResolvable('127.0.0.1'), typeof myIpAddress(), weekdayRange('SUN', 'SAT'),\n"
    "          timeRange(0, 0, 0, 23, 59, 59), dateRange('JAN', 'DEC'), typeof Duktape,\n"
    "          typeof require].join(',');\n"
    "}",
    /* 5: no function */
    "var x = 1;",
    /* 6: returns no string */
    "function FindProxyForURL() { return 5; }",
};

std::string Eval(int pac, const char* url, const char* host, bool* ok, ZelTime limit = 2000000000LL)
{
    ZelPacScriptLimits limits = {limit, 8u * 1024u * 1024u};
    ZelString result;
    ZelStringConstructDefault(&result, ZelAllocatorGetDefault());
    *ok = ZelPacScriptFindProxyForUrl(pacs[pac], (uint32_t)strlen(pacs[pac]), url, host, &limits, &result);
    std::string out = ZelStringCStr(&result);
    ZelStringDestruct(&result);
    return out;
}

TEST(ZelPacScript, ScriptsChooseProxiesPerUrl)
{
    bool ok = false;
    struct Case
    {
        const char* url;
        const char* host;
        const char* answer;
    } cases[] = {
        {"http://printer/", "printer", "DIRECT"},
        {"http://wiki.intranet.example/a", "wiki.intranet.example", "DIRECT"},
        {"https://mail.example.com/", "mail.example.com", "PROXY secure.example:443; DIRECT"},
        {"http://10.1.2.3/", "10.1.2.3", "PROXY ten.example:8080"},
        {"http://www.example.com/", "www.example.com",
         "PROXY a.example:3128; HTTPS b.example:443; SOCKS s:1080; PROXY [::1]:8888"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Eval(0, c.url, c.host, &ok), c.answer) << c.url;
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(Eval(4, "http://x/", "x", &ok), "2,true,false,127.0.0.1,true,string,true,true,true,undefined,undefined");
    EXPECT_TRUE(ok);
}

TEST(ZelPacScript, FaultyScriptsFailWithinTheirBounds)
{
    bool ok = true;
    for (int pac : {1, 5, 6})
    {
        Eval(pac, "http://x/", "x", &ok);
        EXPECT_FALSE(ok) << pac;
    }
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    Eval(2, "http://x/", "x", &ok, 200000000LL);
    EXPECT_FALSE(ok);
    EXPECT_LT(ZelTimeGetCurrentMonotonicTime() - start, 20000000000LL);
    Eval(3, "http://x/", "x", &ok);
    EXPECT_FALSE(ok);
    std::string huge = "function FindProxyForURL(){}" + std::string(ZEL_PACSCRIPT_MAX_SCRIPT_SIZE, ' ');
    ZelString result;
    ZelStringConstructDefault(&result, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelPacScriptFindProxyForUrl(huge.data(), (uint32_t)huge.size(), "http://x/", "x", NULL, &result));
    ZelStringDestruct(&result);
}

/* The answer must be shorter than 65,536 characters; one that reaches it is refused, not cut. */
TEST(ZelPacScript, AnswerOf65536CharactersIsRefused)
{
    const char* script =
        "function FindProxyForURL(url, host) { return new Array(Number(host) + 1).join('x'); }";
    const struct
    {
        const char* length;
        bool ok;
    } cases[] = {{"65535", true}, {"65536", false}};
    for (const auto& c : cases)
    {
        ZelString result;
        ZelStringConstructDefault(&result, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelPacScriptFindProxyForUrl(script, (uint32_t)strlen(script), "http://x/", c.length, NULL,
                                              &result) != 0,
                  c.ok)
            << c.length;
        EXPECT_EQ(ZelStringLength(&result), c.ok ? (uint32_t)atoi(c.length) : 0u) << c.length;
        ZelStringDestruct(&result);
    }
}

TEST(ZelWebProxyResolver, ListsParse)
{
    struct Case
    {
        const char* list;
        bool ok;
        std::vector<std::string> hosts;
    } cases[] = {
        {"h:8080", true, {"h:8080"}},
        {"http=h:80;https=g:443", true, {"http://h:80", "https://g:443"}},
        {"[::1]:3128", true, {"[::1]:3128"}},
        {"  a  b:1\tc ; d", true, {"a", "b:1", "c", "d"}},
        {"", true, {}},
        {"under_score:80", false, {}},
        {"h:x", false, {}},
    };
    for (const Case& c : cases)
    {
        ZelVector_ZelWebProxy v;
        ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelWebProxyResolverParseProxyList_(c.list, &v) != 0, c.ok) << c.list;
        if (c.ok)
        {
            EXPECT_EQ(Hosts(&v), c.hosts) << c.list;
        }
        ZelVectorDestruct(&v);
    }

    ZelVector_ZelWebProxy v;
    ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelWebProxyResolverParsePacResult_(
        "PROXY a.example:3128; HTTPS b.example:443; SOCKS s:1080; PROXY [::1]:8888; DIRECT; PROXY late:1", &v));
    EXPECT_EQ(Hosts(&v), (std::vector<std::string>{"a.example:3128", "https://b.example:443", "[::1]:8888"}));
    ZelVectorClear(&v);
    EXPECT_FALSE(ZelWebProxyResolverParsePacResult_("PROXY", &v));
    ZelVectorDestruct(&v);

    Uri local("http://printer.local/x");
    Uri ten("http://10.2.3.4/");
    Uri other("http://www.example.com/");
    Uri secure("http://host.example:8443/");
    EXPECT_TRUE(ZelWebProxyResolverMatchBypassList_("*.local;10.*", &local.u));
    EXPECT_TRUE(ZelWebProxyResolverMatchBypassList_("*.local 10.*", &ten.u));
    /* Blanks, tabs, line feeds and ';' part the entries; a carriage return belongs to its entry. */
    EXPECT_TRUE(ZelWebProxyResolverMatchBypassList_("x\n*.local", &local.u));
    EXPECT_FALSE(ZelWebProxyResolverMatchBypassList_("*.local\r", &local.u));
    EXPECT_FALSE(ZelWebProxyResolverMatchBypassList_("*.local;10.*", &other.u));
    EXPECT_FALSE(ZelWebProxyResolverMatchBypassList_("https://*.example", &secure.u));
    EXPECT_TRUE(ZelWebProxyResolverMatchBypassList_("http://*.example:8443", &secure.u));
}

TEST(ZelWebProxyResolver, EnvironmentNamesProxiesWithCredentials)
{
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy",   "NO_PROXY"};
    for (const char* n : names)
        unsetenv(n);
    setenv("HTTPS_PROXY", "http://us%40er:p%3Ass@proxy.example:3128/", 1);
    setenv("http_proxy", "plain.example:8080", 1);
    setenv("no_proxy", "localhost, .corp.example,10.0.0.0/8,*.lan:8443", 1);

    struct Case
    {
        const char* url;
        std::vector<std::string> hosts;
    } cases[] = {
        {"wss://service.example.com/xmpp", {"http://proxy.example:3128"}},
        {"http://service.example.com/", {"plain.example:8080"}},
        {"https://a.corp.example/", {}},
        {"https://corp.example/", {}},
        {"https://notcorp.example/", {"http://proxy.example:3128"}},
        {"https://10.9.8.7/", {}},
        {"https://localhost:99/", {}},
        {"https://box.lan:8443/", {}},
        {"https://box.lan:443/", {"http://proxy.example:3128"}},
    };
    for (const Case& c : cases)
    {
        Uri target(c.url);
        ZelVector_ZelWebProxy v;
        ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
        ZelBool found = ZEL_FALSE;
        ASSERT_TRUE(ZelWebProxyResolverFromEnvironment_(&target.u, &v, &found)) << c.url;
        EXPECT_TRUE(found);
        EXPECT_EQ(Hosts(&v), c.hosts) << c.url;
        if (c.hosts.size() == 1 && strncmp(c.url, "wss", 3) == 0)
        {
            ASSERT_NE(v.begin->userName, nullptr);
            EXPECT_STREQ(ZelStringCStr(v.begin->userName), "us@er");
            EXPECT_STREQ(ZelStringCStr(v.begin->password), "p:ss");
        }
        ZelVectorDestruct(&v);
    }
    for (const char* n : names)
        unsetenv(n);
}

struct Answers
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> results;
    std::vector<std::string> fetched;
};

void Collect(ZelWebProxyResolver*, const ZelUri*, const ZelVector_ZelWebProxy* proxies, void* data)
{
    Answers* a = static_cast<Answers*>(data);
    std::lock_guard<std::mutex> hold(a->lock);
    a->results.push_back(Hosts(proxies));
    a->changed.notify_all();
}

ZelBool Fetch(void* data, const char* url, ZelString* text)
{
    Answers* a = static_cast<Answers*>(data);
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->fetched.push_back(url);
    }
    if (strcmp(url, "http://wpad.example.com/wpad.dat") != 0 && strcmp(url, "http://pac.example/p.pac") != 0)
        return ZEL_FALSE;
    return ZelStringAssignCStr(text, pacs[0]) != NULL;
}

TEST(ZelWebProxyResolver, DiscoveryAnswersOnItsWorkerInOrder)
{
    ASSERT_TRUE(ZelLogInitialize());
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(n);
    Answers answers;
    ZelWebProxyResolver resolver;
    ASSERT_NE(ZelWebProxyResolverConstruct(&resolver, 0, ZelAllocatorGetDefault()), nullptr);
    ZelWebProxyResolverSetPacFetch(&resolver, Fetch, &answers);

    Uri www("http://www.example.com/");
    Uri secure("https://mail.example.com/secret?token=1");
    ZelWebProxySettings none = {ZEL_FALSE, NULL, NULL, NULL, NULL};
    ZelWebProxySettings wpad = {ZEL_TRUE, "dept.example.com", NULL, NULL, NULL};
    ZelWebProxySettings pac = {ZEL_FALSE, NULL, "http://pac.example/p.pac", "fallback:1", NULL};
    ZelWebProxySettings badPac = {ZEL_FALSE, NULL, "http://missing.example/p.pac", "fallback:1", "*.local"};
    ZelWebProxySettings wpadMissing = {ZEL_TRUE, "nowhere.example.org", NULL, NULL, NULL};
    const struct
    {
        const ZelWebProxySettings* settings;
        const ZelUri* target;
    } questions[] = {{&none, &www.u}, {&wpad, &www.u}, {&wpad, &secure.u}, {&pac, &www.u},
                     {&badPac, &www.u}, {&wpadMissing, &www.u}};
    /* Settings apply to the questions asked after them, so each waits for its answer. */
    size_t asked = 0;
    for (const auto& q : questions)
    {
        ASSERT_TRUE(ZelWebProxyResolverSetSettings(&resolver, q.settings));
        ASSERT_TRUE(ZelWebProxyResolverDiscover(&resolver, q.target, Collect, &answers));
        ++asked;
        std::unique_lock<std::mutex> hold(answers.lock);
        ASSERT_TRUE(answers.changed.wait_for(hold, std::chrono::seconds(60),
                                             [&] { return answers.results.size() == asked; }));
    }
    ZelWebProxyResolverDestruct(&resolver);
    std::vector<std::vector<std::string>> expected = {
        {},
        {"a.example:3128", "https://b.example:443", "[::1]:8888"},
        {"secure.example:443"},
        {"a.example:3128", "https://b.example:443", "[::1]:8888"},
        {"fallback:1"},
        {},
    };
    EXPECT_EQ(answers.results, expected);
    /* WPAD walks up the domain and stops before the top-level one. */
    EXPECT_EQ(answers.fetched,
              (std::vector<std::string>{"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat",
                                        "http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat",
                                        "http://pac.example/p.pac", "http://missing.example/p.pac",
                                        "http://wpad.nowhere.example.org/wpad.dat",
                                        "http://wpad.example.org/wpad.dat"}));
    ZelLogUninitialize();
}

/* A configured list that does not parse fails the question: the answer keeps the entries read before
   the fault, and the failure is told once, by the line that names the target. */
TEST(ZelWebProxyResolver, ManualListThatDoesNotParseFailsTheQuestion)
{
    ASSERT_TRUE(ZelLogInitialize());
    ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(n);
    Answers answers;
    {
        e2e::AllLog log;
        ZelWebProxyResolver resolver;
        ASSERT_NE(ZelWebProxyResolverConstruct(&resolver, 0, ZelAllocatorGetDefault()), nullptr);
        Uri www("http://www.example.com/");
        ZelWebProxySettings manual = {ZEL_FALSE, NULL, NULL, "good:1;bad_host:2", NULL};
        ASSERT_TRUE(ZelWebProxyResolverSetSettings(&resolver, &manual));
        ASSERT_TRUE(ZelWebProxyResolverDiscover(&resolver, &www.u, Collect, &answers));
        {
            std::unique_lock<std::mutex> hold(answers.lock);
            ASSERT_TRUE(answers.changed.wait_for(hold, std::chrono::seconds(60), [&] { return answers.results.size() == 1; }));
        }
        ZelWebProxyResolverDestruct(&resolver);
        EXPECT_EQ(answers.results, (std::vector<std::vector<std::string>>{{"good:1"}}));
        EXPECT_EQ(log.Matching({"proxy list", "Web proxy resolver"}),
                  (std::vector<std::string>{std::string("Web proxy resolver for target URL ") + ZelUriGetCStr(&www.u) +
                                            " failed"}));
    }
    ZelLogUninitialize();
}

/* One question against the given settings and proxy environment, with PAC files served from a table;
   gives the answer and the resolver's lines of failure. */
struct Question
{
    ZelWebProxySettings settings;
    const char* httpProxy; /* NULL: unset */
    std::vector<std::vector<std::string>> answers;
    std::vector<std::string> lines;
};

const struct
{
    const char* url;
    const char* script;
} servedPacs[] = {
    {"http://pac.example/ok.pac", "function FindProxyForURL(url, host) { return 'PROXY ok.example:1'; }"},
    {"http://pac.example/throws.pac", "function FindProxyForURL(url, host) { throw new Error('broken'); }"},
    {"http://pac.example/bad.pac", "function FindProxyForURL(url, host) { return 'PROXY a:1; PROXY h:x'; }"},
};

ZelBool FetchServed(void*, const char* url, ZelString* text)
{
    for (const auto& p : servedPacs)
        if (strcmp(url, p.url) == 0)
            return ZelStringAssignCStr(text, p.script) != NULL;
    return ZEL_FALSE;
}

void Ask(Question* q, const char* target)
{
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
        unsetenv(n);
    if (q->httpProxy != NULL)
        setenv("http_proxy", q->httpProxy, 1);
    Answers answers;
    {
        e2e::AllLog log;
        ZelWebProxyResolver resolver;
        ASSERT_NE(ZelWebProxyResolverConstruct(&resolver, 0, ZelAllocatorGetDefault()), nullptr);
        ZelWebProxyResolverSetPacFetch(&resolver, FetchServed, NULL);
        ASSERT_TRUE(ZelWebProxyResolverSetSettings(&resolver, &q->settings));
        Uri uri(target);
        ASSERT_TRUE(ZelWebProxyResolverDiscover(&resolver, &uri.u, Collect, &answers));
        {
            std::unique_lock<std::mutex> hold(answers.lock);
            ASSERT_TRUE(answers.changed.wait_for(hold, std::chrono::seconds(60),
                                                 [&] { return answers.results.size() == 1; }));
        }
        ZelWebProxyResolverDestruct(&resolver);
        q->lines = log.Matching({"WinHttpGetProxyForUrl", "Unable to parse", "Web proxy resolver"});
    }
    q->answers = answers.results;
    unsetenv("http_proxy");
}

const std::string kDownloadFailed =
    "WinHttpGetProxyForUrl failed: The PAC file could not be downloaded. For example, the server referenced "
    "by the "
    "PAC URL may not have been reachable, or the server returned a 404 NOT FOUND response.";
const char* kTarget = "http://www.example.com/";
std::string Failed()
{
    return "Web proxy resolver for target URL " + Uri(kTarget).Text() + " failed";
}

/* Each failed step of automatic configuration tells its own line before the question's failure. */
TEST(ZelWebProxyResolver, FailedAutomaticConfigurationTellsItsStep)
{
    ASSERT_TRUE(ZelLogInitialize());
    ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
    const struct
    {
        ZelWebProxySettings settings;
        std::vector<std::string> lines;
    } cases[] = {
        {{ZEL_FALSE, NULL, "http://pac.example/missing.pac", NULL, NULL}, {kDownloadFailed, Failed()}},
        {{ZEL_FALSE, NULL, "http://pac.example/throws.pac", NULL, NULL},
         {"WinHttpGetProxyForUrl failed: An error occurred executing the script code in the Proxy "
          "Auto-Configuration (PAC) file.",
          Failed()}},
        {{ZEL_FALSE, NULL, "http://pac.example/bad.pac", NULL, NULL},
         {"Unable to parse proxy addresses from the Web Proxy Autodiscovery Protocol (WPAD) server. On "
          "Windows "
          "proxy addresses must conform to: [<scheme>=][<scheme>://]<host>[:<port>] where <host> can be a "
          "domain "
          "name, IPv4 address, or IPv6 address (enclosed in square backets). Proxy address string: PROXY "
          "a:1; "
          "PROXY h:x",
          Failed()}},
        {{ZEL_TRUE, "nowhere.example.org", NULL, NULL, NULL},
         {kDownloadFailed, kDownloadFailed,
          "WinHttpGetProxyForUrl failed: The Web Proxy Autodiscovery Protocol (WPAD) server could not be "
          "found.",
          Failed()}},
    };
    for (const auto& c : cases)
    {
        Question q = {c.settings, NULL, {}, {}};
        Ask(&q, kTarget);
        EXPECT_EQ(q.lines, c.lines) << (c.settings.pacUrl ? c.settings.pacUrl : c.settings.wpadDomain);
    }
    ZelLogUninitialize();
}

/* A proxy named by the environment that cannot be read fails the question rather than answer "direct",
   which would take the connection around the proxy the user set; the configured list does not stand in. */
TEST(ZelWebProxyResolver, EnvironmentProxyThatDoesNotParseFailsTheQuestion)
{
    ASSERT_TRUE(ZelLogInitialize());
    ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
    Question q = {{ZEL_FALSE, NULL, NULL, "fallback:1", NULL}, "proxy.example:port", {}, {}};
    Ask(&q, kTarget);
    EXPECT_EQ(q.answers, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(q.lines, (std::vector<std::string>{
                           "Unable to parse the proxy named by the environment (18 characters)", Failed()}));

    Question readable = {{ZEL_FALSE, NULL, NULL, "fallback:1", NULL}, "proxy.example:3128", {}, {}};
    Ask(&readable, kTarget);
    EXPECT_EQ(readable.answers, (std::vector<std::vector<std::string>>{{"proxy.example:3128"}}));
    EXPECT_EQ(readable.lines,
              (std::vector<std::string>{"Web proxy resolver discovered 1 proxies for target URL " +
                                        Uri(kTarget).Text() + ": \"proxy.example:3128; \""}));
    ZelLogUninitialize();
}

struct Asked
{
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    ZelWebProxyResolver* resolver = nullptr;
};

void NoteResolver(ZelWebProxyResolver* resolver, const ZelUri*, const ZelVector_ZelWebProxy*, void* data)
{
    Asked* a = static_cast<Asked*>(data);
    std::lock_guard<std::mutex> hold(a->lock);
    ++a->calls;
    a->resolver = resolver;
    a->changed.notify_all();
}

/* The implementation answers in the name of the handle that owns it, and a construct or question that
   runs out of memory leaves nothing behind. */
TEST(ZelWebProxyResolver, ImplementationAnswersForItsOwner)
{
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(n);
    ZelTestAllocator mine;
    ZelWebProxyResolver owner = {0, mine.get(), NULL};
    int failures = 0;
    for (int n = 0; owner.impl == NULL; ++n)
    {
        mine.FailAfter(n);
        owner.impl = ZelWebProxyResolverWindowsCreate(&owner, mine.get());
        mine.Heal();
        if (owner.impl == NULL)
        {
            ++failures;
            EXPECT_EQ(mine.LiveCount(), 0u) << n;
        }
        ASSERT_LT(n, 100);
    }
    EXPECT_GT(failures, 0);

    Uri www("http://www.example.com/");
    Asked asked;
    mine.FailNow();
    EXPECT_FALSE(ZelWebProxyResolverWindowsDiscover(owner.impl, &www.u, NoteResolver, &asked));
    mine.Heal();
    ASSERT_TRUE(ZelWebProxyResolverWindowsDiscover(owner.impl, &www.u, NoteResolver, &asked));
    {
        std::unique_lock<std::mutex> hold(asked.lock);
        ASSERT_TRUE(asked.changed.wait_for(hold, std::chrono::seconds(60), [&] { return asked.calls == 1; }));
    }
    /* The handle's destruct is the implementation's, then the block back to its allocator. */
    ZelWebProxyResolverDestruct(&owner);
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.resolver, &owner);
    EXPECT_EQ(mine.LiveCount(), 0u);
}

TEST(ZelWebProxyResolver, ResolverWithoutQuestionsIsReleased)
{
    ZelWebProxyResolver resolver;
    ASSERT_NE(ZelWebProxyResolverConstruct(&resolver, 0, ZelAllocatorGetDefault()), nullptr);
    ZelWebProxyResolverDestruct(&resolver);
    EXPECT_EQ(resolver.impl, nullptr);
}

TEST(ZelWebProxy, RecordsCopyAndAssignTheirCredentials)
{
    ZelString host, user;
    ZelStringConstructCStr(&host, "proxy", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&user, "alice", ZelAllocatorGetDefault());
    ZelWebProxy bare, withUser, copy;
    ASSERT_NE(ZelWebProxyConstruct(&bare, &host, 1, NULL, NULL, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelWebProxyConstruct(&withUser, &host, 2, &user, &user, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelWebProxyConstructCopy(&copy, &bare), nullptr);
    EXPECT_EQ(ZelWebProxyGetUserName(&copy), nullptr);
    EXPECT_EQ(ZelWebProxyGetPassword(&copy), nullptr);
    ASSERT_NE(ZelWebProxyAssign(&copy, &withUser), nullptr);
    ASSERT_NE(ZelWebProxyGetUserName(&copy), nullptr);
    EXPECT_NE(ZelWebProxyGetUserName(&copy), ZelWebProxyGetUserName(&withUser));
    EXPECT_EQ(ZelWebProxyGetPort(&copy), 2);
    ASSERT_NE(ZelWebProxyAssign(&copy, &bare), nullptr);
    EXPECT_EQ(ZelWebProxyGetUserName(&copy), nullptr);

    ZelVector_ZelWebProxy v;
    ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVectorPushBack(&v, &bare));
    ASSERT_TRUE(ZelVectorPushBack(&v, &withUser));
    ASSERT_NE(ZelVectorInsert(&v, v.begin, &withUser), nullptr);
    EXPECT_EQ(ZelVectorCapacity(&v), 4u);
    ZelVectorErase(&v, v.begin);
    EXPECT_EQ(v.begin[0].port, 1);
    EXPECT_EQ(v.begin[1].port, 2);
    ZelVectorDestruct(&v);
    ZelWebProxyDestruct(&copy);
    ZelWebProxyDestruct(&withUser);
    ZelWebProxyDestruct(&bare);
    ZelStringDestruct(&user);
    ZelStringDestruct(&host);
}

/* The credentials a proxy drops, by an assignment or its destruction, leave no copy in the memory
   they go back to. */
TEST(ZelWebProxy, DroppedCredentialsAreWipedBeforeTheirMemoryIsFreed)
{
    ZelTestAllocator mine;
    const std::string secret = "s3cret-word";
    int leaked = 0;
    mine.onDeallocate = [&](const void* p, size_t bytes)
    {
        const std::string block(static_cast<const char*>(p), bytes);
        leaked += block.find(secret) != std::string::npos || block.find("alice") != std::string::npos;
    };
    ZelString host, user, password, other;
    ZelStringConstructCStr(&host, "proxy", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&user, "alice", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&password, secret.c_str(), ZelAllocatorGetDefault());
    ZelStringConstructCStr(&other, "another-password", ZelAllocatorGetDefault());
    ZelWebProxy target, replacement;
    ASSERT_NE(ZelWebProxyConstruct(&target, &host, 1, &user, &password, mine.get()), nullptr);
    ASSERT_NE(ZelWebProxyConstruct(&replacement, &host, 2, &other, &other, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelWebProxyAssign(&target, &replacement), nullptr);
    EXPECT_EQ(leaked, 0) << "an assignment left the old credentials in freed memory";
    ZelWebProxyDestruct(&target);
    ASSERT_NE(ZelWebProxyConstruct(&target, &host, 1, &user, &password, mine.get()), nullptr);
    ZelWebProxyDestruct(&target);
    EXPECT_EQ(leaked, 0) << "a destruction left the credentials in freed memory";
    ZelWebProxyDestruct(&replacement);
    for (ZelString* s : {&other, &password, &user, &host})
        ZelStringDestruct(s);
}

/* A proxy keeps the allocator its strings came from: a user name dropped or replaced by an
   assignment from a proxy of another allocator goes back to the one that gave it out. */
TEST(ZelWebProxy, AssignmentFromAnotherAllocatorReturnsEachBlockToItsOwn)
{
    ZelTestAllocator mine, theirs;
    ZelString host, user;
    ZelStringConstructCStr(&host, "proxy", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&user, "alice", ZelAllocatorGetDefault());
    ZelWebProxy target, bare, withUser;
    ASSERT_NE(ZelWebProxyConstruct(&target, &host, 1, &user, &user, mine.get()), nullptr);
    ASSERT_NE(ZelWebProxyConstruct(&bare, &host, 2, NULL, NULL, theirs.get()), nullptr);
    ASSERT_NE(ZelWebProxyConstruct(&withUser, &host, 3, &user, NULL, theirs.get()), nullptr);
    /* The host is a copy of the given string, with its allocator; the credentials come from the record's. */
    EXPECT_EQ(withUser.host.allocator, ZelAllocatorGetDefault());
    EXPECT_EQ(theirs.LiveCount(), 2u) << "the user name's record and text only";

    ASSERT_NE(ZelWebProxyAssign(&target, &bare), nullptr);
    EXPECT_EQ(ZelWebProxyGetUserName(&target), nullptr);
    ASSERT_NE(ZelWebProxyAssign(&target, &withUser), nullptr);
    ASSERT_NE(ZelWebProxyGetUserName(&target), nullptr);
    EXPECT_EQ(ZelWebProxyGetPort(&target), 3);
    ZelWebProxyDestruct(&withUser);
    ZelWebProxyDestruct(&bare);
    EXPECT_EQ(theirs.LiveCount(), 0u);
    ZelWebProxyDestruct(&target);
    EXPECT_EQ(mine.LiveCount(), 0u);
    ZelStringDestruct(&user);
    ZelStringDestruct(&host);
}

} // namespace QUILO_UNITY_ID
} // namespace
