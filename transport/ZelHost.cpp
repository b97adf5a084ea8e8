/*
 * Turns host text into a list of socket addresses and finds NAT64 prefixes in such a list.
 * ZelHostConstructCStr splits off the port, tries the name as a numeric address and otherwise
 * passes it to ZelHostConstruct, which runs the installed lookup function and gathers its answers
 * through Collect_. The lookup function is process-wide and atomic; other state belongs to the
 * caller. ZelHostGetNat64Prefixes works on a finished list and does no lookup itself.
 */
#include "transport/ZelHost.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <string.h>

static const int32_t kFamilyIpv4_ = ZEL_AF_INET;
static const int32_t kFamilyIpv6_ = ZEL_AF_INET6;

// Atomic so that it can be replaced while other threads resolve names; a lookup under way keeps
// the function it loaded.
static std::atomic<ZelHostLookupFunction> gLookup_{ZelHostPlatformLookup};

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelTransport", "Networking and transport of data");
}

// NULL restores the platform lookup, so the stored pointer is never NULL and callers need no
// check.
void ZelHostSetLookupFunction(ZelHostLookupFunction lookup)
{
    gLookup_.store(lookup != NULL ? lookup : ZelHostPlatformLookup);
}

const char* ZelHostStatusGetName(ZelHostStatus status)
{
    static const char* const names[] = {"OK",          "BadResult",   "NoAddrInFamily",
                                        "ServerTempFail", "ServerFail", "BadFamily",
                                        "NoAddresses", "UnknownHost", "OtherFailure"};
    // The unsigned cast turns negative values into large ones, so one comparison catches both
    // ends. Lookup codes are cast to a status without a check, so values outside the table can
    // arrive here.
    return (uint32_t)status < ZEL_ARRAY_SIZE(names) ? names[status] : "Undefined";
}

ZelHost* ZelHostConstructDefault(ZelHost* host, ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(host, allocator);
}

ZelBool ZelHostAddAddress(ZelHost* host, const ZelSocketAddress* address)
{
    return ZelVectorPushBack(host, address);
}

typedef struct
{
    ZelHost* host;
    const char* name;
    uint16_t port;
    ZelBool failed;
} CollectState_;

// Called by the lookup for an address it found. It returns nothing, so running out of memory is
// noted in failed, which makes later calls do nothing. An address that cannot be converted is
// skipped and is not an error.
static void Collect_(void* data, const struct sockaddr* raw)
{
    CollectState_* state = (CollectState_*)data;
    ZelSocketAddress address;
    if (state->failed || ZelSocketAddressConstructFromSockaddr(&address, raw) == NULL)
        return;
    // The port always comes from the caller's request, whatever the lookup put in the raw address.
    address.port = state->port;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Category_()))
    {
        char text[128];
        ZelSocketAddressFormatCStr(&address, text, sizeof(text));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "ZelHostConstruct: %s -> %s", state->name, text);
    }
    if (!ZelHostAddAddress(state->host, &address))
        state->failed = ZEL_TRUE;
}

ZelHost* ZelHostConstruct(ZelHost* host, const char* name, uint16_t port, int32_t family, ZelAllocator* allocator,
                          ZelHostStatus* status)
{
    // Answers are gathered in a local list so that host is written only on success. On success the
    // local is assigned to host and not destructed here; on failure it is destructed and host
    // stays as it was.
    ZelHost result;
    ZelHostConstructDefault(&result, allocator);
    CollectState_ state = {&result, name, port, ZEL_FALSE};
    char message[1024];
    // Keeps the failure log printable when the lookup writes no message.
    message[0] = '\0';
    // The address-configuration flag is passed only when no family was asked for; an explicit
    // family is looked up without it.
    int code = gLookup_.load()(name, family, family == 0 ? ZEL_HOST_LOOKUP_ADDRCONFIG : 0, Collect_, &state, message,
                               sizeof(message));
    if (code == ZEL_HOST_LOOKUP_OK && state.failed)
        /* Out of memory: no partial answer, which would be connected to as if it held every address. */
        code = ZEL_HOSTSTATUS_OtherFailure;
    if (status != NULL)
        *status = (ZelHostStatus)code;
    if (code != ZEL_HOST_LOOKUP_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "ZelHostConstruct failed. (%s) name: %s family: %s (%d)", message,
                name, family == kFamilyIpv4_ ? "IPv4" : family == kFamilyIpv6_ ? "IPv6" : "unknown", (int)family);
        ZelVectorDestruct(&result);
        return NULL;
    }
    *host = result;
    return host;
}

// Splits "name:port" or "[name]:port"; "[::1]:443" gives "::1" and 443. Without brackets the first
// colon ends the name, so a bare IPv6 address fails on its next colon, which is not a digit. A
// missing or empty port gives 0. On false, name has not been constructed.
ZelBool ZelHostGetNameAndPort(const char* text, ZelString* name, uint16_t* port, ZelAllocator* allocator)
{
    *port = 0;
    const char* nameStart = text;
    size_t nameLength;
    const char* portText = NULL;
    if (text[0] == '[')
    {
        const char* close = strchr(text, ']');
        if (close == NULL)
            return ZEL_FALSE;
        nameStart = text + 1;
        nameLength = (size_t)(close - nameStart);
        // After the closing bracket only a colon or the end of the text is accepted.
        if (close[1] == ':')
            portText = close + 2;
        else if (close[1] != '\0')
            return ZEL_FALSE;
    }
    else
    {
        const char* colon = strchr(text, ':');
        nameLength = colon != NULL ? (size_t)(colon - text) : strlen(text);
        if (colon != NULL)
            portText = colon + 1;
    }
    if (portText != NULL)
    {
        uint32_t value = 0;
        for (const char* p = portText; *p != '\0'; ++p)
        {
            if (*p < '0' || *p > '9')
                return ZEL_FALSE;
            // Masking at each digit keeps the sum from overflowing however long the text is: 65616
            // ends as 80.
            value = (value * 10 + (uint32_t)(*p - '0')) & 0xFFFFu; /* the port is taken modulo 65536 */
        }
        *port = (uint16_t)value;
    }
    if (ZelStringConstructCStrLen(name, nameStart, (uint32_t)nameLength, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HostGetNameAndPort failed - construct host name string failed.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// status is not written when an argument is NULL or the text does not parse; after that each path
// sets it if given.
ZelHost* ZelHostConstructCStr(ZelHost* host, const char* text, ZelAllocator* allocator, ZelHostStatus* status)
{
    if (host == NULL || text == NULL || allocator == NULL)
        return NULL;
    ZelString name;
    uint16_t port;
    if (!ZelHostGetNameAndPort(text, &name, &port, allocator))
        return NULL;
    ZelHost* result;
    ZelSocketAddress address;
    memset(&address, 0, sizeof(address));
    // A numeric address is taken directly, so no lookup runs and the list holds exactly that one
    // entry.
    if (ZelSocketAddressConstructIpFromString(&address, ZelStringCStr(&name)) != NULL)
    {
        address.port = port;
        address.scopeId = 0;
        ZelHostConstructDefault(host, allocator);
        if (ZelHostAddAddress(host, &address))
        {
            result = host;
            if (status != NULL)
                *status = ZEL_HOSTSTATUS_OK;
        }
        else
        {
            ZelVectorDestruct(host);
            result = NULL;
            if (status != NULL)
                *status = ZEL_HOSTSTATUS_OtherFailure;
        }
    }
    else
    {
        result = ZelHostConstruct(host, ZelStringCStr(&name), port, 0, allocator, status);
    }
    // Released only here because the lookup above still reads the name's characters.
    ZelStringDestruct(&name);
    return result;
}

/* NAT64 discovery: where the well-known IPv4 addresses 192.0.0.170 and .171 sit inside an IPv6
 * answer for each prefix length, octet 8 being reserved. */
static const uint32_t kPrefixLengths_[] = {32, 40, 48, 56, 64, 96};

// Gives the byte positions of the four IPv4 octets after a prefix, stepping over byte 8. Length 40
// gives 5, 6, 7 and 9 and reports the crossing; length 64 starts on byte 8 and so gives 9 to 12;
// length 96 gives 12 to 15 with no crossing.
static void EmbeddingPositions_(uint32_t length, uint32_t positions[4], ZelBool* crossesReserved)
{
    uint32_t p = length / 8;
    *crossesReserved = ZEL_FALSE;
    for (int i = 0; i < 4; ++i, ++p)
    {
        if (p == 8)
        {
            *crossesReserved = ZEL_TRUE;
            ++p;
        }
        positions[i] = p;
    }
}

/* 170 or 171 when the address carries a well-known address at that length, else 0. */
static uint8_t WellKnownAt_(const uint8_t* bytes, uint32_t length)
{
    uint32_t pos[4];
    ZelBool crosses;
    EmbeddingPositions_(length, pos, &crosses);
    // The reserved byte has to be zero when the embedded address spans it, otherwise this length
    // does not fit.
    if (crosses && bytes[8] != 0)
        return 0;
    if (bytes[pos[0]] != 192 || bytes[pos[1]] != 0 || bytes[pos[2]] != 0)
        return 0;
    return bytes[pos[3]] == 170 || bytes[pos[3]] == 171 ? bytes[pos[3]] : 0;
}

// Equal prefixes are added once, as the .170 and .171 answers normally lead to the same one.
static void AddPrefix_(ZelVector<ZelIpPrefix>* prefixes, const uint8_t* bytes, uint32_t length)
{
    for (const ZelIpPrefix* p = prefixes->begin; p != prefixes->end; ++p)
        if (p->address.family == kFamilyIpv6_ && p->prefixLength == length && memcmp(p->address.address, bytes, 16) == 0)
            return;
    ZelIpPrefix prefix;
    prefix.address.family = kFamilyIpv6_;
    memcpy(prefix.address.address, bytes, 16);
    prefix.prefixLength = length;
    (void)ZelVectorPushBack(prefixes, &prefix); /* no memory: the prefix is skipped */
}

// Discards what prefixes held, then tests each IPv6 answer against the lengths from shortest to
// longest. A length that is the only match is accepted at once. Returns false if the list is still
// empty at the end.
ZelBool ZelHostGetNat64Prefixes(const ZelHost* host, ZelVector<ZelIpPrefix>* prefixes)
{
    ZelVectorClear(prefixes);
    for (const ZelSocketAddress* a = host->begin; a != host->end; ++a)
    {
        if (a->family != kFamilyIpv6_)
            continue;
        // Lives outside the length loop on purpose: once two lengths match an address, every
        // matching length of it needs confirmation, including the last one, which has no later
        // rival.
        ZelBool ambiguous = ZEL_FALSE;
        for (size_t li = 0; li < ZEL_ARRAY_SIZE(kPrefixLengths_); ++li)
        {
            uint32_t length = kPrefixLengths_[li];
            uint8_t which = WellKnownAt_(a->address, length);
            if (which == 0)
                continue;
            for (size_t later = li + 1; !ambiguous && later < ZEL_ARRAY_SIZE(kPrefixLengths_); ++later)
                if (WellKnownAt_(a->address, kPrefixLengths_[later]) != 0)
                    ambiguous = ZEL_TRUE;
            uint32_t pos[4];
            ZelBool crosses;
            EmbeddingPositions_(length, pos, &crosses);
            uint8_t candidate[16];
            // Zeroing the embedded octets leaves the prefix: an answer ending in 192, 0, 0, 170 at
            // length 96 becomes twelve prefix bytes and four zeros.
            memcpy(candidate, a->address, 16);
            for (int i = 0; i < 4; ++i)
                candidate[pos[i]] = 0;
            if (crosses)
                candidate[8] = 0;
            if (!ambiguous)
            {
                AddPrefix_(prefixes, candidate, length);
                break;
            }
            /* Ambiguous: only a later answer with the other well-known address in the same place
               confirms this length. */
            uint8_t expected[16];
            // Rebuilds the answer with the last octet switched between 170 and 171. The remaining
            // bytes stay as received, so the partner must match in those too.
            memcpy(expected, candidate, 16);
            expected[pos[0]] = 192;
            expected[pos[1]] = 0;
            expected[pos[2]] = 0;
            expected[pos[3]] = which == 170 ? 171 : 170;
            // Searching only later answers is enough, because a pair is found from whichever of
            // its members comes first.
            for (const ZelSocketAddress* b = a + 1; b != host->end; ++b)
                if (b->family == kFamilyIpv6_ && memcmp(b->address, expected, 16) == 0)
                {
                    AddPrefix_(prefixes, candidate, length);
                    break;
                }
        }
    }
    return ZelVectorSize(prefixes) != 0 ? ZEL_TRUE : ZEL_FALSE;
}
