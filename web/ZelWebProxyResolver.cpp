/*
 * Finds the proxies for a target URI on a worker thread and hands them to a callback. Each
 * question becomes a heap-allocated job with its own copy of the target, queued on the resolver's
 * thread pool. The worker asks the proxy environment variables first, then automatic detection,
 * the configured PAC URL and the manual proxy list, moving on from one configured source to the
 * next when it fails. All of them append to the job's one result vector, and success with an empty
 * vector means a direct connection. Settings and the fetch function can be replaced while
 * questions run: the worker copies them under the lock and then works without holding it.
 */
#include "web/ZelWebProxyResolver.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Os/ZelWildcard.h"
#include "transport/ZelIpAddress.h"
#include "web/Platform/ZelWebProxyPlatform.h"
#include "web/ZelPacScript.h"
#include "web/ZelWebProxyPacFetcher.h"

#include <stdlib.h>
#include <string.h>

/* Looked up at each use: questions may be asked before the web module starts. */
static int Category_(void)
{
    return ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
}

#define RESOLVER_LOG_(level, ...) ZEL_LOG(level, Category_(), __VA_ARGS__)
// Bound for strnlen in ManualConfigurationUrl: a list of 65535 characters is read, one of 65536 is
// refused.
#define MAX_LIST_ 65536u

// State behind the public handle. The worker reads it while other threads may call the setters;
// owner, allocator and pool are fixed at construction and used without the lock.
struct ZelWebProxyResolverImpl
{
    // Not owned. Jobs carry this pointer and reach the implementation back through it, so the
    // handle must stay at one address for as long as the resolver lives.
    ZelWebProxyResolver* owner;
    ZelAllocator* allocator;
    ZelThreadPool pool;
    ZelMutex lock; /* guards the settings and the fetch */
    ZelBool autoDetect;
    // Empty means not set, for this string and the three below it.
    ZelString wpadDomain;
    ZelString pacUrl;
    ZelString proxyList;
    ZelString bypassList;
    ZelWebProxyPacFetch fetch; /* NULL: the built-in HTTP fetch */
    // Handed to fetch as its first argument and replaced together with it; the resolver does not
    // free it.
    void* fetchData;
    // Reaches the built-in fetch only; a fetch given by the owner is not told of it.
    ZelTime fetchTimeout;
};

// One question on its way to the worker. Whoever queues it owns it until the pool accepts it; from
// then on Discover destructs and frees it.
typedef struct ZelWebProxyResolverJob
{
    ZelWebProxyResolver* resolver;
    // A copy, so the asker may release its own URI as soon as the question is queued.
    ZelUri target;
    ZelWebProxyResolverCallback callback;
    void* userData;
    ZelAllocator* allocator;
    ZelVector_ZelWebProxy result;
} ZelWebProxyResolverJob;

static ZelWebProxyResolverJob* ZelWebProxyResolverJobConstruct(ZelWebProxyResolverJob* job, ZelWebProxyResolver* resolver,
                                                               const ZelUri* target,
                                                               ZelWebProxyResolverCallback callback, void* userData,
                                                               ZelAllocator* allocator)
{
    job->resolver = resolver;
    // Nothing else has been constructed at this point, so after NULL the caller only has to free
    // the block and must not call the destructor.
    if (ZelUriConstructCopy(&job->target, target) == NULL)
        return NULL;
    job->callback = callback;
    job->userData = userData;
    job->allocator = allocator;
    ZelVectorConstructEmpty(&job->result, allocator);
    return job;
}

/* The block itself stays with the caller, who allocated it. */
static void ZelWebProxyResolverJobDestruct(ZelWebProxyResolverJob* job)
{
    ZelVectorDestruct(&job->result);
    ZelUriDestruct(&job->target);
}

/* ---- text helpers ---- */

static ZelBool IsSeparator_(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == ';';
}

// A colon belongs to a word only inside brackets; outside them it ends the word, which is how a
// port or "://" is found.
static ZelBool IsWordChar_(char c, ZelBool inBrackets)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           (inBrackets && c == ':');
}

/* A host or scheme word; brackets hold IPv6 literals. NULL when a character does not belong. */
static const char* ReadWord_(const char* p, const char** end)
{
    ZelBool inBrackets = ZEL_FALSE;
    const char* start = p;
    for (;; ++p)
    {
        // The brackets stay part of the word: in "[::1]:3128" the word is "[::1]" and the scan
        // stops at the colon behind it.
        if (*p == '[' && !inBrackets)
            inBrackets = ZEL_TRUE;
        else if (*p == ']' && inBrackets)
            inBrackets = ZEL_FALSE;
        else if (!IsWordChar_(*p, inBrackets))
            break;
    }
    // An unclosed bracket or an empty word fails, and *end is left unset.
    if (inBrackets || p == start)
        return NULL;
    *end = p;
    return start;
}

// Needs at least one digit. On success *p stands behind the last digit, and the caller decides
// whether what follows is allowed; on failure *p has not moved.
static ZelBool ReadPort_(const char** p, uint16_t* port)
{
    uint32_t value = 0;
    const char* q = *p;
    if (*q < '0' || *q > '9')
        return ZEL_FALSE;
    // Capping at 0xFFFFFF keeps the sum from wrapping however many digits follow: 16777215 * 10 +
    // 9 still fits in 32 bits.
    for (; *q >= '0' && *q <= '9'; ++q)
        value = value * 10 + (uint32_t)(*q - '0') > 0xFFFFFFu ? 0xFFFFFFu : value * 10 + (uint32_t)(*q - '0');
    *port = (uint16_t)value;
    *p = q;
    return ZEL_TRUE;
}

static ZelBool AppendProxy_(ZelVector_ZelWebProxy* result, const char* scheme, size_t schemeLength, const char* host,
                            size_t hostLength, uint16_t port, const ZelString* user, const ZelString* password)
{
    ZelAllocator* allocator = result->allocator;
    ZelString text;
    if (ZelStringConstructDefault(&text, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = (schemeLength == 0 || (ZelStringAppendCStrLen(&text, scheme, (uint32_t)schemeLength) != NULL &&
                                        ZelStringAppendCStr(&text, "://") != NULL)) &&
                 ZelStringAppendCStrLen(&text, host, (uint32_t)hostLength) != NULL;
    ZelWebProxy proxy;
    if (ok && ZelWebProxyConstruct(&proxy, &text, port, user, password, allocator) != NULL)
    {
        // The local proxy is destructed whether or not the push succeeded, so a failed push leaks
        // nothing.
        ok = ZelVectorPushBack(result, &proxy);
        ZelWebProxyDestruct(&proxy);
    }
    else
        ok = ZEL_FALSE;
    ZelStringDestruct(&text);
    return ok;
}

ZelBool ZelWebProxyResolverParseProxyList_(const char* list, ZelVector_ZelWebProxy* result)
{
    const char* p = list;
    for (;;)
    {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        if (*p == 0)
            return ZEL_TRUE;
        const char* end = NULL;
        const char* word = ReadWord_(p, &end);
        if (word == NULL)
            return ZEL_FALSE;
        const char* scheme = NULL;
        size_t schemeLength = 0;
        p = end;
        if (*p == '=' || strncmp(p, "://", 3) == 0)
        {
            scheme = word;
            schemeLength = (size_t)(end - word);
            p += *p == '=' ? 1 : 3;
            /* "scheme=scheme://host": the later scheme names the host's. */
            if ((word = ReadWord_(p, &end)) == NULL)
                return ZEL_FALSE;
            p = end;
            if (strncmp(p, "://", 3) == 0)
            {
                scheme = word;
                schemeLength = (size_t)(end - word);
                if ((word = ReadWord_(p + 3, &end)) == NULL)
                    return ZEL_FALSE;
                p = end;
            }
        }
        uint16_t port = 0;
        if (*p == ':' && !ReadPort_(&(++p), &port))
            return ZEL_FALSE;
        // The entry must end here, so "gate:80x" or "gate/path" fails instead of being cut short.
        if (*p != 0 && !IsSeparator_(*p))
            return ZEL_FALSE;
        if (!AppendProxy_(result, scheme, schemeLength, word, (size_t)(end - word), port, NULL, NULL))
            return ZEL_FALSE;
        // One semicolon is consumed per entry, with blanks allowed on both sides. A second one in
        // a row would start the next entry, where ReadWord_ rejects it.
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        if (*p == ';')
            ++p;
    }
}

// Compares by length, so neither side needs a terminator, and folds only the ASCII letters,
// independent of the locale.
static ZelBool EqualNoCase_(const char* a, size_t aLength, const char* b, size_t bLength)
{
    if (aLength != bLength)
        return ZEL_FALSE;
    for (size_t i = 0; i < aLength; ++i)
    {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (x != y)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool MatchBypassEntry_(const char* entry, size_t length, const ZelUri* target)
{
    const char* host = entry;
    const char* end = entry + length;
    const char* sep = strstr(entry, "://");
    if (sep != NULL && sep < end)
    {
        if (!EqualNoCase_(entry, (size_t)(sep - entry), ZelStringCStr(&target->scheme), ZelStringLength(&target->scheme)))
            return ZEL_FALSE;
        host = sep + 3;
    }
    const char* hostEnd = host;
    while (hostEnd < end && *hostEnd != ':' && *hostEnd != '/')
        ++hostEnd;
    uint32_t port = 0;
    // Zero, whether written or the outcome of text that is no number, leaves the port
    // unrestricted.
    if (hostEnd < end && *hostEnd == ':')
        port = (uint32_t)strtoul(hostEnd + 1, NULL, 10);
    if (port != 0 && port != target->port)
        return ZEL_FALSE;
    ZelString pattern;
    if (ZelStringConstructCStrLen(&pattern, host, (uint32_t)(hostEnd - host), ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    // The host part is a pattern in which "*" is the wildcard; the flags make case irrelevant and
    // keep "?" an ordinary character.
    ZelBool match = ZelStringWildcardMatch(&pattern, ZEL_WILDCARD_IGNORE_CASE | ZEL_WILDCARD_LITERAL_QUESTION_MARK,
                                           &target->host);
    ZelStringDestruct(&pattern);
    return match;
}

// True as soon as one entry matches. Empty entries are passed over, so repeated or trailing
// separators do no harm here, unlike in the proxy list. Running out of memory reads as no match.
ZelBool ZelWebProxyResolverMatchBypassList_(const char* list, const ZelUri* target)
{
    for (const char* p = list; *p != 0;)
    {
        while (*p != 0 && IsSeparator_(*p))
            ++p;
        const char* start = p;
        while (*p != 0 && !IsSeparator_(*p))
            ++p;
        if (p > start)
        {
            /* The entry is matched in a terminated copy so that searches stay inside it. */
            ZelString entry;
            if (ZelStringConstructCStrLen(&entry, start, (uint32_t)(p - start), ZelAllocatorGetDefault()) == NULL)
                return ZEL_FALSE;
            ZelBool match = MatchBypassEntry_(ZelStringCStr(&entry), ZelStringLength(&entry), target);
            ZelStringDestruct(&entry);
            if (match)
                return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

/* "host", "host:port" or "[v6]:port" into the result, with an optional scheme in front of the host. */
static ZelBool AppendHostPort_(ZelVector_ZelWebProxy* result, const char* scheme, const char* text, size_t length,
                               const ZelString* user, const ZelString* password)
{
    const char* end = text + length;
    const char* hostEnd = end;
    // A bracketed host has colons of its own, so its end is the closing bracket; otherwise the
    // first colon ends the host. "[::1]:3128" gives host "[::1]" and port 3128, whereas an IPv6
    // address without brackets is refused.
    if (length > 0 && text[0] == '[')
    {
        const char* close = static_cast<const char*>(memchr(text, ']', length));
        if (close == NULL)
            return ZEL_FALSE;
        hostEnd = close + 1;
    }
    else
    {
        const char* colon = static_cast<const char*>(memchr(text, ':', length));
        hostEnd = colon != NULL ? colon : end;
    }
    if (hostEnd == text)
        return ZEL_FALSE;
    uint16_t port = 0;
    if (hostEnd < end)
    {
        const char* p = hostEnd + 1;
        // The port must reach exactly to the end of the text. ReadPort_ knows no length, so the
        // character at text[length] must not be a digit; both callers stop at a delimiter or the
        // terminator.
        if (*hostEnd != ':' || !ReadPort_(&p, &port) || p != end)
            return ZEL_FALSE;
    }
    return AppendProxy_(result, scheme, scheme ? strlen(scheme) : 0, text, (size_t)(hostEnd - text), port, user,
                        password);
}

// Reads the answer of a PAC script, such as "PROXY a:8080; SOCKS b:1080; DIRECT", which yields the
// one proxy a:8080. The order of the script is kept. An empty answer succeeds with no proxies.
ZelBool ZelWebProxyResolverParsePacResult_(const char* answer, ZelVector_ZelWebProxy* result)
{
    for (const char* p = answer; *p != 0;)
    {
        while (*p == ' ' || *p == '\t' || *p == ';')
            ++p;
        const char* keyword = p;
        while (*p != 0 && *p != ' ' && *p != '\t' && *p != ';')
            ++p;
        size_t keywordLength = (size_t)(p - keyword);
        if (keywordLength == 0)
            break;
        // DIRECT ends the reading: proxies found before it stay in the result, and entries behind
        // it are not looked at.
        if (EqualNoCase_(keyword, keywordLength, "DIRECT", 6))
            return ZEL_TRUE;
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* address = p;
        while (*p != 0 && *p != ';' && *p != ' ' && *p != '\t')
            ++p;
        size_t addressLength = (size_t)(p - address);
        const char* scheme = NULL;
        if (EqualNoCase_(keyword, keywordLength, "HTTPS", 5))
            scheme = "https";
        else if (!EqualNoCase_(keyword, keywordLength, "PROXY", 5) && !EqualNoCase_(keyword, keywordLength, "HTTP", 4))
        {
            /* SOCKS and unknown kinds cannot carry our connections. */
            RESOLVER_LOG_(ZEL_LOGLEVEL_DEBUG, "PAC entry of kind %.*s skipped", (int)keywordLength, keyword);
            // p already stands behind the address, so the loop goes on with the next entry.
            continue;
        }
        // One unreadable address fails the whole answer, though earlier entries stay in the
        // result. That is why callers clear the vector before they try another source.
        if (addressLength == 0 || !AppendHostPort_(result, scheme, address, addressLength, NULL, NULL))
        {
            RESOLVER_LOG_(
                ZEL_LOGLEVEL_ERROR,
                "Unable to parse proxy addresses from the Web Proxy Autodiscovery Protocol (WPAD) server. "
                "On Windows proxy addresses must conform to: [<scheme>=][<scheme>://]<host>[:<port>] where "
                "<host> can be a domain name, IPv4 address, or IPv6 address (enclosed in square backets). "
                "Proxy address string: %s",
                answer);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* ---- environment ---- */

static const char* Environment_(const char* lower, const char* upper)
{
    const char* value = ZelWebProxyPlatformGetEnvironment(lower);
    // An empty variable counts as unset, so an empty lower-case name still lets the upper-case one
    // decide.
    if (value == NULL || *value == 0)
        value = ZelWebProxyPlatformGetEnvironment(upper);
    return value != NULL && *value != 0 ? value : NULL;
}

// Returns -1 for a character that is no hex digit, which ConstructUnescaped_ relies on to
// recognise an escape.
static int HexValue_(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Decodes percent escapes in a user name or password. On NULL the string has already been
// destructed, so the caller must not do it again.
static ZelString* ConstructUnescaped_(ZelString* s, const char* text, size_t length)
{
    if (ZelStringConstructDefault(s, ZelAllocatorGetDefault()) == NULL)
        return NULL;
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        // An escape needs both digits inside the given length; anything else is copied as it
        // stands. "a%40b" becomes "a@b", while "50%" and "%zz" stay unchanged.
        if (c == '%' && i + 2 < length + 0 && HexValue_(text[i + 1]) >= 0 && HexValue_(text[i + 2]) >= 0)
        {
            c = (char)(HexValue_(text[i + 1]) * 16 + HexValue_(text[i + 2]));
            i += 2;
        }
        if (ZelStringAppendChar(s, c) == NULL)
        {
            ZelStringDestruct(s);
            return NULL;
        }
    }
    return s;
}

/* "[scheme://][user[:password]@]host[:port][/...]". */
static ZelBool ParseEnvironmentProxy_(const char* value, ZelVector_ZelWebProxy* result)
{
    char scheme[16] = "";
    const char* p = value;
    const char* sep = strstr(value, "://");
    if (sep != NULL)
    {
        // The scheme must fit with its terminator, so at most 15 characters are accepted.
        if ((size_t)(sep - value) >= sizeof scheme)
            return ZEL_FALSE;
        memcpy(scheme, value, (size_t)(sep - value));
        scheme[sep - value] = 0;
        p = sep + 3;
    }
    // Only the part before a path, query or fragment is searched, so an "@" further on is not
    // taken for the end of the credentials.
    size_t authority = strcspn(p, "/?#");
    const char* at = NULL;
    // The last "@" separates credentials from host, so a password with a bare "@" in it still
    // parses.
    for (const char* q = p; q < p + authority; ++q)
        if (*q == '@')
            at = q;
    ZelString user;
    ZelString password;
    ZelBool haveUser = ZEL_FALSE;
    ZelBool havePassword = ZEL_FALSE;
    if (at != NULL)
    {
        // The first colon splits user from password, so later colons belong to the password.
        // Without a colon there is a user and no password, which differs from an empty password.
        const char* colon = static_cast<const char*>(memchr(p, ':', (size_t)(at - p)));
        const char* userEnd = colon != NULL ? colon : at;
        haveUser = ConstructUnescaped_(&user, p, (size_t)(userEnd - p)) != NULL;
        if (!haveUser)
            return ZEL_FALSE;
        if (colon != NULL)
        {
            havePassword = ConstructUnescaped_(&password, colon + 1, (size_t)(at - colon - 1)) != NULL;
            if (!havePassword)
            {
                ZelStringDestruct(&user);
                return ZEL_FALSE;
            }
        }
        // Moves on to the host and shortens the length by what was passed. For
        // "u:a%40b@proxy:3128" the length is 18 and the "@" is at offset 7, so 18 - 8 = 10
        // characters remain: "proxy:3128".
        authority -= (size_t)(at + 1 - p);
        p = at + 1;
    }
    ZelBool ok = AppendHostPort_(result, sep != NULL ? scheme : NULL, p, authority, haveUser ? &user : NULL,
                                 havePassword ? &password : NULL);
    // The flags tell which of the two strings were constructed; only those may be destructed.
    if (havePassword)
    {
        // Has to come before the destruct, which gives up the buffer written here.
        memset(password.data, 0, ZelStringLength(&password));
        ZelStringDestruct(&password);
    }
    if (haveUser)
        ZelStringDestruct(&user);
    return ok;
}

/* no_proxy: comma- or blank-separated host suffixes ("example.com" covers its subdomains, a leading '.'
   or "*." is the same), an optional ":port", address prefixes such as "10.0.0.0/8", or "*" for all. */
static ZelBool MatchNoProxy_(const char* list, const ZelUri* target)
{
    const char* host = ZelStringCStr(&target->host);
    size_t hostLength = ZelStringLength(&target->host);
    // The brackets of an IPv6 literal are taken off before the host is parsed as an address.
    if (hostLength >= 2 && host[0] == '[')
    {
        ++host;
        hostLength -= 2;
    }
    ZelSocketAddress hostAddress;
    // A host name is not looked up, so address prefixes in the list apply only to targets written
    // as an address.
    ZelBool hostIsAddress =
        ZelSocketAddressConstructIpFromStringLen(&hostAddress, host, (uint32_t)hostLength) != NULL;
    for (const char* p = list; *p != 0;)
    {
        while (*p == ',' || *p == ' ' || *p == '\t')
            ++p;
        const char* start = p;
        while (*p != 0 && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        size_t length = (size_t)(p - start);
        // Only the end of the list gives an empty entry here, since separators were skipped above;
        // the loop then ends.
        if (length == 0)
            continue;
        if (length == 1 && *start == '*')
            return ZEL_TRUE;
        const char* slash = static_cast<const char*>(memchr(start, '/', length));
        if (slash != NULL)
        {
            ZelSocketAddress prefix;
            uint32_t bits = (uint32_t)strtoul(slash + 1, NULL, 10);
            if (hostIsAddress && ZelSocketAddressConstructIpFromStringLen(&prefix, start, (uint32_t)(slash - start)) &&
                ZelSocketAddressPrefixEqual(&prefix, &hostAddress, bits))
                return ZEL_TRUE;
            continue;
        }
        const char* end = start + length;
        const char* colon = start[0] != '[' ? static_cast<const char*>(memchr(start, ':', length)) : NULL;
        if (colon != NULL)
        {
            // An entry with a port applies to that port alone.
            if ((uint32_t)strtoul(colon + 1, NULL, 10) != target->port)
                continue;
            end = colon;
        }
        // Reduces "*.example.com" and ".example.com" to "example.com", so that both also cover the
        // bare domain.
        if (end - start >= 2 && start[0] == '*' && start[1] == '.')
            start += 2;
        else if (start < end && start[0] == '.')
            start += 1;
        size_t n = (size_t)(end - start);
        if (n == 0 || n > hostLength)
            continue;
        if (EqualNoCase_(host + hostLength - n, n, start, n) && (n == hostLength || host[hostLength - n - 1] == '.'))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// Sets *found once a proxy variable has a value, even if no_proxy then exempts the target. Found
// with an empty result therefore means a direct connection, and the configured settings are not
// consulted. False is returned only when the value cannot be parsed.
ZelBool ZelWebProxyResolverFromEnvironment_(const ZelUri* target, ZelVector_ZelWebProxy* result, ZelBool* found)
{
    *found = ZEL_FALSE;
    const char* scheme = ZelStringCStr(&target->scheme);
    ZelBool secure = strcasecmp(scheme, "https") == 0 || strcasecmp(scheme, "wss") == 0;
    // The variable for the target's own kind of scheme wins; all_proxy is asked only when that one
    // is unset or empty.
    const char* value = secure ? Environment_("https_proxy", "HTTPS_PROXY") : Environment_("http_proxy", "HTTP_PROXY");
    if (value == NULL)
        value = Environment_("all_proxy", "ALL_PROXY");
    if (value == NULL)
        return ZEL_TRUE;
    *found = ZEL_TRUE;
    const char* noProxy = Environment_("no_proxy", "NO_PROXY");
    if (noProxy != NULL && MatchNoProxy_(noProxy, target))
        return ZEL_TRUE;
    if (!ParseEnvironmentProxy_(value, result))
    {
        /* The value may carry a password, so only its length is told. */
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to parse the proxy named by the environment (%zu characters)",
                      strlen(value));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- automatic configuration ---- */

/* What the script sees of the target: for secure schemes only scheme, host and port, so that paths and
   queries (which may hold tokens) do not reach a script from the network. */
static ZelBool ScriptUrl_(const ZelUri* target, ZelString* url)
{
    const char* scheme = ZelStringCStr(&target->scheme);
    if (strcasecmp(scheme, "https") == 0 || strcasecmp(scheme, "wss") == 0)
    {
        if (target->port != 0)
            return ZelStringAssignFormatted(url, "%s://%s:%u/", scheme, ZelStringCStr(&target->host),
                                            (unsigned)target->port) != NULL;
        return ZelStringAssignFormatted(url, "%s://%s/", scheme, ZelStringCStr(&target->host)) != NULL;
    }
    return ZelStringAssignCStr(url, ZelUriGetCStr(target)) != NULL;
}

// Downloads the script at pacUrl, runs it for the target and appends the proxies it names. Every
// step needs the one before it, and each failure is logged here, or by the answer's parser, before
// false is returned.
static ZelBool AutoConfiguration_(ZelWebProxyResolverImpl* impl, const char* pacUrl, const ZelUri* target,
                                  ZelVector_ZelWebProxy* result)
{
    ZelWebProxyPacFetcher builtIn = {impl->allocator, ZEL_WEB_PROXY_PAC_FETCH_TIMEOUT, NULL};
    ZelWebProxyPacFetch fetch;
    void* data;
    // The three values are copied together so that a fetch is not paired with another one's data.
    // The lock is released before the download, which can block for the whole timeout and would
    // otherwise hold up the setters.
    ZelMutexLock(&impl->lock);
    fetch = impl->fetch;
    data = impl->fetchData;
    builtIn.timeout = impl->fetchTimeout;
    ZelMutexUnlock(&impl->lock);
    if (fetch == NULL)
    {
        // builtIn may live on the stack because the fetch runs to its end within this call.
        fetch = ZelWebProxyPacFetcherFetch;
        data = &builtIn;
    }
    ZelString script;
    ZelString url;
    ZelString answer;
    ZelStringConstructDefault(&script, impl->allocator);
    ZelStringConstructDefault(&url, impl->allocator);
    ZelStringConstructDefault(&answer, impl->allocator);
    ZelBool ok = ZEL_FALSE;
    if (!fetch(data, pacUrl, &script))
        RESOLVER_LOG_(
            ZEL_LOGLEVEL_ERROR,
            "WinHttpGetProxyForUrl failed: The PAC file could not be downloaded. For example, the server "
            "referenced by the PAC URL may not have been reachable, or the server returned a 404 NOT FOUND "
            "response.");
    else if (!ScriptUrl_(target, &url))
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Out of memory for the target URL");
    else if (!ZelPacScriptFindProxyForUrl(ZelStringCStr(&script), ZelStringLength(&script), ZelStringCStr(&url),
                                          ZelStringCStr(&target->host), NULL, &answer))
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR,
                      "WinHttpGetProxyForUrl failed: An error occurred executing the script code "
                      "in the Proxy Auto-Configuration (PAC) file.");
    else
        ok = ZelWebProxyResolverParsePacResult_(ZelStringCStr(&answer), result);
    ZelStringDestruct(&answer);
    ZelStringDestruct(&url);
    ZelStringDestruct(&script);
    return ok;
}

/* wpad.<domain>/wpad.dat for the domain and each parent that still has two labels: never a top-level
   domain, where anyone could answer. */
static ZelBool AutoDetect_(ZelWebProxyResolverImpl* impl, const char* configuredDomain, const ZelUri* target,
                           ZelVector_ZelWebProxy* result)
{
    char name[256] = "";
    const char* domain = configuredDomain;
    if (domain == NULL || *domain == 0)
    {
        // Without a configured domain, the machine's own name supplies it: "pc.corp.example" gives
        // "corp.example". A name without a dot has no domain to search.
        if (!ZelWebProxyPlatformGetLocalName(name, sizeof name) || strchr(name, '.') == NULL)
        {
            RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR,
                          "WinHttpGetProxyForUrl failed: The Web Proxy Autodiscovery Protocol (WPAD) "
                          "server could not be found.");
            return ZEL_FALSE;
        }
        domain = strchr(name, '.') + 1;
    }
    // Drops one label per round while a dot remains. For "a.b.example.com" the servers tried are
    // wpad.a.b.example.com, wpad.b.example.com and wpad.example.com; "com" has no dot and ends the
    // loop. Each round may use up a full fetch timeout.
    for (const char* d = domain; d != NULL && strchr(d, '.') != NULL; d = strchr(d, '.') + 1)
    {
        ZelString url;
        if (ZelStringConstructFormatted(&url, impl->allocator, "http://wpad.%s/wpad.dat", d) == NULL)
            return ZEL_FALSE;
        // A failed round may have left proxies from a partly read answer; they must not mix with
        // the next one's.
        ZelVectorClear(result);
        ZelBool ok = AutoConfiguration_(impl, ZelStringCStr(&url), target, result);
        ZelStringDestruct(&url);
        // An answer of DIRECT also ends the search: it is a success that happens to name no proxy.
        if (ok)
            return ZEL_TRUE;
    }
    RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR,
                  "WinHttpGetProxyForUrl failed: The Web Proxy Autodiscovery Protocol (WPAD) "
                  "server could not be found.");
    return ZEL_FALSE;
}

// The bypass list is checked first, and a match returns success with the result left empty, so the
// target is reached directly. bypassList may be NULL; proxyList may not.
static ZelBool ManualConfigurationUrl(const char* proxyList, const char* bypassList, const ZelUri* target,
                                      ZelVector_ZelWebProxy* result)
{
    if (bypassList != NULL && *bypassList != 0)
    {
        if (strnlen(bypassList, MAX_LIST_) >= MAX_LIST_)
        {
            RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Proxy bypass string too long (max string size is %d characters).",
                          (int)MAX_LIST_);
            return ZEL_TRUE;
        }
        if (ZelWebProxyResolverMatchBypassList_(bypassList, target))
            return ZEL_TRUE;
    }
    if (strnlen(proxyList, MAX_LIST_) >= MAX_LIST_)
    {
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Proxy addresses string too long (max string size is %d characters).",
                      (int)MAX_LIST_);
        return ZEL_TRUE;
    }
    /* The question's failure line tells of a list that does not parse. */
    return ZelWebProxyResolverParseProxyList_(proxyList, result);
}

/* The user's Internet settings here are the proxy environment, then the settings the owner gave. */
static ZelBool ZelWebProxyResolverDiscoverFromIeSettings_(ZelWebProxyResolverImpl* impl, const ZelUri* target,
                                                         ZelVector_ZelWebProxy* result)
{
    ZelBool found = ZEL_FALSE;
    /* A proxy the user named but we cannot read fails the question: answering "none" would send the
       connection around it. */
    if (!ZelWebProxyResolverFromEnvironment_(target, result, &found))
        return ZEL_FALSE;
    // The environment has decided, possibly for a direct connection, so the configured settings
    // are not even copied.
    if (found)
        return ZEL_TRUE;

    /* A snapshot, so that settings changed meanwhile do not move under the question. */
    ZelString domain, pacUrl, proxyList, bypassList;
    ZelMutexLock(&impl->lock);
    ZelBool autoDetect = impl->autoDetect;
    ZelBool copied = ZelStringConstructCopy(&domain, &impl->wpadDomain) != NULL;
    // The call stands to the left of && so that an earlier failure does not skip it: the lengths
    // are read and all four strings destructed below in either case.
    copied = ZelStringConstructCopy(&pacUrl, &impl->pacUrl) != NULL && copied;
    copied = ZelStringConstructCopy(&proxyList, &impl->proxyList) != NULL && copied;
    copied = ZelStringConstructCopy(&bypassList, &impl->bypassList) != NULL && copied;
    ZelMutexUnlock(&impl->lock);

    ZelBool ok = ZEL_FALSE;
    ZelBool havePac = ZelStringLength(&pacUrl) != 0;
    ZelBool haveList = ZelStringLength(&proxyList) != 0;
    // Tried in order: detection, PAC URL, proxy list, each reached only if the ones before it are
    // off or failed. With none of the three set the answer is a direct connection. If detection is
    // on, fails, and nothing else is set, the question fails.
    if (!copied)
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Out of memory for the proxy settings");
    else if (autoDetect && AutoDetect_(impl, ZelStringCStr(&domain), target, result))
        ok = ZEL_TRUE;
    else if (!autoDetect && !havePac && !haveList)
        ok = ZEL_TRUE;
    else if (havePac &&
             (ZelVectorClear(result), AutoConfiguration_(impl, ZelStringCStr(&pacUrl), target, result)))
        ok = ZEL_TRUE;
    else if (haveList)
    {
        // Removes what a failed automatic source may have added.
        ZelVectorClear(result);
        ok = ManualConfigurationUrl(ZelStringCStr(&proxyList), ZelStringCStr(&bypassList), target, result);
    }
    ZelStringDestruct(&bypassList);
    ZelStringDestruct(&proxyList);
    ZelStringDestruct(&pacUrl);
    ZelStringDestruct(&domain);
    return ok;
}

// Runs on a pool thread and takes over the job: it finds the proxies, logs the outcome, calls back
// and frees the job.
static void Discover(void* data)
{
    ZelWebProxyResolverJob* job = static_cast<ZelWebProxyResolverJob*>(data);
    ZelBool ok = ZelWebProxyResolverDiscoverFromIeSettings_(job->resolver->impl, &job->target, &job->result);
    const char* url = ZelUriGetCStr(&job->target);
    if (ok)
    {
        /* Host and port only: a proxy's credentials stay out of the log. */
        ZelString list;
        ZelStringConstructDefault(&list, job->allocator);
        for (const ZelWebProxy* p = job->result.begin; p != job->result.end; ++p)
        {
            ZelStringAppend(&list, &p->host);
            if (p->port != 0)
                ZelStringAppendFormatted(&list, ":%hu", p->port);
            ZelStringAppendCStr(&list, "; ");
        }
        RESOLVER_LOG_(ZEL_LOGLEVEL_INFO, "Web proxy resolver discovered %zu proxies for target URL %s: \"%s\"",
                      ZelVectorSize(&job->result), url, ZelStringCStr(&list));
        ZelStringDestruct(&list);
    }
    else
        RESOLVER_LOG_(ZEL_LOGLEVEL_ERROR, "Web proxy resolver for target URL %s failed", url);
    // Called after success and failure alike, on the worker thread. Target and result are
    // destroyed right after it returns, so the callback must copy whatever it wants to keep. A
    // slow callback keeps this worker busy.
    job->callback(job->resolver, &job->target, &job->result, job->userData);
    ZelWebProxyResolverJobDestruct(job);
    ZelAllocatorDeallocate(job->allocator, job, sizeof *job);
}

/* ---- the resolver behind the handle ---- */

ZelWebProxyResolverImpl* ZelWebProxyResolverWindowsConstruct(ZelWebProxyResolverImpl* resolver,
                                                             ZelWebProxyResolver* owner,
                                                             ZelAllocator* allocator)
{
    resolver->owner = owner;
    resolver->allocator = allocator;
    resolver->autoDetect = ZEL_FALSE;
    resolver->fetch = NULL;
    resolver->fetchData = NULL;
    resolver->fetchTimeout = ZEL_WEB_PROXY_PAC_FETCH_TIMEOUT;
    ZelStringConstructDefault(&resolver->wpadDomain, allocator);
    ZelStringConstructDefault(&resolver->pacUrl, allocator);
    ZelStringConstructDefault(&resolver->proxyList, allocator);
    ZelStringConstructDefault(&resolver->bypassList, allocator);
    ZelMutexConstruct(&resolver->lock);
    // Comes last because jobs use the lock and the strings. If it fails, everything built above is
    // undone here, so the caller only has to free the block.
    if (ZelThreadPoolConstruct(&resolver->pool, "Quilo Web Proxy Discovery", ZelThreadGetNormalPriority(), 0,
                               1, 10, allocator) == NULL)
    {
        ZelMutexDestruct(&resolver->lock);
        ZelStringDestruct(&resolver->bypassList);
        ZelStringDestruct(&resolver->proxyList);
        ZelStringDestruct(&resolver->pacUrl);
        ZelStringDestruct(&resolver->wpadDomain);
        return NULL;
    }
    return resolver;
}

// Allocates and constructs in one step. The block comes from the same allocator that the
// implementation remembers, which ZelWebProxyResolverDestruct uses to free it.
ZelWebProxyResolverImpl* ZelWebProxyResolverWindowsCreate(ZelWebProxyResolver* owner, ZelAllocator* allocator)
{
    ZelWebProxyResolverImpl* resolver = ZelAllocatorNew_<ZelWebProxyResolverImpl>(allocator);
    if (resolver == NULL)
        return NULL;
    if (ZelWebProxyResolverWindowsConstruct(resolver, owner, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, resolver, sizeof *resolver);
        return NULL;
    }
    return resolver;
}

void ZelWebProxyResolverWindowsDestruct(ZelWebProxyResolverImpl* resolver)
{
    ZelMutexAssertNotHeld(&resolver->lock);
    // The pool goes first, since its jobs still take the lock and copy the strings that are
    // destructed after it.
    ZelThreadPoolDestruct(&resolver->pool);
    ZelMutexDestruct(&resolver->lock);
    ZelStringDestruct(&resolver->bypassList);
    ZelStringDestruct(&resolver->proxyList);
    ZelStringDestruct(&resolver->pacUrl);
    ZelStringDestruct(&resolver->wpadDomain);
}

// True means the question was queued, not answered. On false the job has been released here and
// the callback is not called, so the asker still owns whatever userData points to.
ZelBool ZelWebProxyResolverWindowsDiscover(ZelWebProxyResolverImpl* resolver, const ZelUri* target,
                                           ZelWebProxyResolverCallback callback, void* userData)
{
    ZelAllocator* allocator = resolver->allocator;
    ZelWebProxyResolverJob* job = ZelAllocatorNew_<ZelWebProxyResolverJob>(allocator);
    if (job == NULL)
        return ZEL_FALSE;
    if (ZelWebProxyResolverJobConstruct(job, resolver->owner, target, callback, userData, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, job, sizeof *job);
        return ZEL_FALSE;
    }
    // After success the job must not be touched: the worker may already have freed it. Only a
    // refused job is still ours to release.
    if (!ZelThreadPoolExecuteBlocking(&resolver->pool, Discover, job))
    {
        ZelWebProxyResolverJobDestruct(job);
        ZelAllocatorDeallocate(allocator, job, sizeof *job);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- handle ---- */

ZelWebProxyResolver* ZelWebProxyResolverConstruct(ZelWebProxyResolver* resolver, uintptr_t context,
                                                  ZelAllocator* allocator)
{
    resolver->context = context;
    resolver->allocator = allocator;
    // On failure impl is NULL, which makes a later destruct do nothing and a later Discover return
    // false.
    resolver->impl = ZelWebProxyResolverWindowsCreate(resolver, allocator);
    return resolver->impl != NULL ? resolver : NULL;
}

void ZelWebProxyResolverDestruct(ZelWebProxyResolver* resolver)
{
    ZelWebProxyResolverImpl* impl = resolver->impl;
    if (impl == NULL)
        return;
    ZelWebProxyResolverWindowsDestruct(impl);
    ZelAllocatorDeallocate(impl->allocator, impl, sizeof *impl);
    // Cleared only after the pool is gone, because running jobs read it through the handle; it
    // also makes a second destruct harmless.
    resolver->impl = NULL;
}

ZelBool ZelWebProxyResolverDiscover(ZelWebProxyResolver* resolver, const ZelUri* target,
                                    ZelWebProxyResolverCallback callback, void* userData)
{
    // The worker calls the callback unchecked, so a NULL one has to be stopped here.
    if (resolver->impl == NULL || target == NULL || callback == NULL)
        return ZEL_FALSE;
    return ZelWebProxyResolverWindowsDiscover(resolver->impl, target, callback, userData);
}

// Replaces all settings under one hold of the lock, so that no question takes its snapshot halfway
// through. The snapshot is taken when the worker gets to the question, so one still waiting in the
// queue sees the new settings. The resolver must have been constructed successfully, as impl is
// not checked.
ZelBool ZelWebProxyResolverSetSettings(ZelWebProxyResolver* resolver, const ZelWebProxySettings* settings)
{
    ZelWebProxyResolverImpl* impl = resolver->impl;
    ZelMutexLock(&impl->lock);
    impl->autoDetect = settings->autoDetect;
    // A NULL string is stored as an empty one, which the worker treats as not set.
    ZelBool ok = ZelStringAssignCStr(&impl->wpadDomain, settings->wpadDomain ? settings->wpadDomain : "") != NULL &&
                 ZelStringAssignCStr(&impl->pacUrl, settings->pacUrl ? settings->pacUrl : "") != NULL &&
                 ZelStringAssignCStr(&impl->proxyList, settings->proxyList ? settings->proxyList : "") != NULL &&
                 ZelStringAssignCStr(&impl->bypassList, settings->bypassList ? settings->bypassList : "") != NULL;
    ZelMutexUnlock(&impl->lock);
    return ok;
}

// Passing NULL for fetch goes back to the built-in download. A question already running may have
// copied the previous pair, so the previous data must stay valid until such questions are done,
// not merely until this call returns.
void ZelWebProxyResolverSetPacFetch(ZelWebProxyResolver* resolver, ZelWebProxyPacFetch fetch, void* data)
{
    ZelMutexLock(&resolver->impl->lock);
    resolver->impl->fetch = fetch;
    resolver->impl->fetchData = data;
    ZelMutexUnlock(&resolver->impl->lock);
}

// Applies to each download begun afterwards. It does not bound a whole question, which may make
// several downloads one after another.
void ZelWebProxyResolverSetPacFetchTimeout(ZelWebProxyResolver* resolver, ZelTime timeout)
{
    ZelMutexLock(&resolver->impl->lock);
    resolver->impl->fetchTimeout = timeout;
    ZelMutexUnlock(&resolver->impl->lock);
}
