/*
 * Checks the socket address functions by taking addresses from text to struct and back, and
 * through the system's sockaddr layout. Small helpers build an address from a literal and print
 * it, so most tests are tables of texts with the result expected for each. Printing is compared
 * with literal strings, and the printed form is parsed again to show that both directions agree.
 * Later tests cover comparison, classification, hashing, prefix matching and the embedding of an
 * IPv4 address in an IPv6 prefix. Refused input is tested through a null result, and in places
 * through what the refused call left in the struct.
 */
#include "transport/ZelSocketAddress.h"
#include "transport/ZelIpAddress.h"

#include "Zel/Os/ZelString.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Prints address and port. The buffer starts out uninitialised, so comparing the returned length
// with strlen also depends on the formatter having written a terminator.
std::string Format(const ZelSocketAddress& address)
{
    char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE];
    uint32_t length = ZelSocketAddressFormatCStr(&address, text, sizeof text);
    EXPECT_EQ(length, strlen(text));
    return text;
}

// Prints the address alone, without port or brackets, as in "::1".
std::string FormatIp(const ZelSocketAddress& address)
{
    char text[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
    ZelSocketAddressFormatIpCStr(&address, text, sizeof text);
    return text;
}

// Builds an address from text without a port. The struct is zeroed first because this parser
// leaves the port as it found it. Text that does not parse records a failure naming it, but the
// test goes on with whatever the struct then holds.
ZelSocketAddress Ip(const char* text)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof address);
    EXPECT_NE(ZelSocketAddressConstructIpFromString(&address, text), nullptr) << text;
    return address;
}

struct ParseCase
{
    const char* text;
    int32_t family;
    uint16_t port;
    // Taken from the leading digits of the zone: "%12" gives 12, "%4eth" gives 4 and "%eth0" gives
    // 0.
    uint32_t scopeId;
    // Differs from text where the input is not canonical: leading zeros go, hex digits become
    // lower case, a space before the port becomes a colon and the zone is dropped.
    const char* printed;
};

TEST(ZelSocketAddress, ParsesAndPrintsEveryTextForm)
{
    const ParseCase cases[] = {
        {"127.0.0.1:0", ZEL_AF_INET, 0, 0, "127.0.0.1:0"},
        {"10.0.0.1 8080", ZEL_AF_INET, 8080, 0, "10.0.0.1:8080"},
        {"01.2.3.4:1", ZEL_AF_INET, 1, 0, "1.2.3.4:1"},
        {"255.255.255.255:65535", ZEL_AF_INET, 65535, 0, "255.255.255.255:65535"},
        {"[::1]:5060", ZEL_AF_INET6, 5060, 0, "[::1]:5060"},
        {"[::]:7", ZEL_AF_INET6, 7, 0, "[::]:7"},
        {"[fe80::1%12]:80", ZEL_AF_INET6, 80, 12, "[fe80::1]:80"},
        {"[fe80::1%eth0]:80", ZEL_AF_INET6, 80, 0, "[fe80::1]:80"},
        {"[fe80::1%4eth]:80", ZEL_AF_INET6, 80, 4, "[fe80::1]:80"},
        {"[1.2.3.4%1]:1", ZEL_AF_INET, 1, 1, "1.2.3.4:1"},
        {"[2001:DB8::A]:1", ZEL_AF_INET6, 1, 0, "[2001:db8::a]:1"},
        {"[2001:db8:0:0:1:0:0:1]:443", ZEL_AF_INET6, 443, 0, "[2001:db8::1:0:0:1]:443"},
        {"[1:0:0:2:0:0:0:3]:1", ZEL_AF_INET6, 1, 0, "[1:0:0:2::3]:1"},
        {"[1:0:0:2:0:0:3:4]:1", ZEL_AF_INET6, 1, 0, "[1::2:0:0:3:4]:1"},
        {"[1:2:3:4:5:6:0:8]:1", ZEL_AF_INET6, 1, 0, "[1:2:3:4:5:6::8]:1"},
        {"[1:2:3:4:5:6:7:8]:1", ZEL_AF_INET6, 1, 0, "[1:2:3:4:5:6:7:8]:1"},
        {"[1:2:3:4:5:6:7:0]:1", ZEL_AF_INET6, 1, 0, "[1:2:3:4:5:6:7::]:1"},
        {"[::ffff:10.0.0.1]:9", ZEL_AF_INET6, 9, 0, "[::ffff:10.0.0.1]:9"},
        {"[::ffff:a00:1]:9", ZEL_AF_INET6, 9, 0, "[::ffff:10.0.0.1]:9"},
        {"[::1.2.3.4]:9", ZEL_AF_INET6, 9, 0, "[::1.2.3.4]:9"},
        {"[64:ff9b::192.0.2.33]:9", ZEL_AF_INET6, 9, 0, "[64:ff9b::c000:221]:9"},
        {"[1:2:3:4:5:6:1.2.3.4]:9", ZEL_AF_INET6, 9, 0, "[1:2:3:4:5:6:102:304]:9"},
        {"[1.2.3.4]:9", ZEL_AF_INET, 9, 0, "1.2.3.4:9"},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelSocketAddress address;
        // The filler shows up any compared field the parser does not write. A text without a zone,
        // for one, must set scopeId to 0 instead of leaving 0xABABABAB.
        memset(&address, 0xAB, sizeof address);
        ASSERT_NE(ZelSocketAddressConstructFromString(&address, c.text), nullptr);
        EXPECT_EQ(address.family, c.family);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.scopeId, c.scopeId);
        EXPECT_EQ(Format(address), c.printed);

        /* The printed form is canonical: it parses back to the same endpoint and prints alike. */
        ZelSocketAddress again;
        ASSERT_NE(ZelSocketAddressConstructFromString(&again, c.printed), nullptr);
        // Equality ignores the zone, so this holds even for "[fe80::1%12]:80", whose printed form
        // has lost the 12.
        EXPECT_TRUE(ZelSocketAddressEqual(&address, &again));
        EXPECT_EQ(Format(again), c.printed);
    }
}

TEST(ZelSocketAddress, RefusesTextsThatAreNoSocketAddress)
{
    // The rows cover ports that are missing or above 65535, octets above 255 or four digits long,
    // wrong dot counts, unpaired brackets, a second "::", and too many groups. "::1:2:3:4:5:6:7:8"
    // fails because eight written groups leave nothing for "::" to stand for, and seven groups
    // plus a dotted tail would need the room of nine. Zone numbers that do not fit 32 bits are
    // refused as well.
    const char* const bad[] = {
        "",
        "1.2.3.4",
        "1.2.3.4:",
        "1.2.3.4:65536",
        "1.2.3.4:99999999999",
        "256.1.1.1:1",
        "1.2.3:4",
        "1.2.3.4.:1",
        "1.2.3.4.5:1",
        "1.2.3.0004:1",
        "1.2.3.4;80",
        "[::1]",
        "[::1:80",
        "[::1]80",
        "::1]:80",
        "[1::2::3]:1",
        "[1:2:3:4:5:6:7:8:9]:1",
        "[::1:2:3:4:5:6:7:8]:1",
        "[12345::]:1",
        "[:1::]:1",
        "[1:2:3:4:5:6:7:1.2.3.4]:1",
        "[::1%01234567890123456789012345678901]:1",
        "[::1%99999999999]:1",
        /* Host names are the transports' affair: they resolve them before they get here. */
        "localhost:80",
        "example.com:443",
        "[example.com]:443",
    };
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        ZelSocketAddress address;
        EXPECT_EQ(ZelSocketAddressConstructFromString(&address, text), nullptr);
    }
}

TEST(ZelSocketAddress, PartialParsesReportWhereTheyEnded)
{
    const char* text = "1.2.3.4:80x";
    ZelSocketAddress address;
    // This call insists on using up the whole text, so the trailing x makes it fail.
    // ZelSocketAddressParse accepts the same text and reports where it stopped.
    EXPECT_EQ(ZelSocketAddressConstructFromString(&address, text), nullptr);
    const char* end = NULL;
    ASSERT_NE(ZelSocketAddressParse(&address, text, strlen(text), &end), nullptr);
    EXPECT_EQ(end, text + 10);
    EXPECT_EQ(address.port, 80);

    /* The length bounds the read: the port is cut to its first digit. */
    ASSERT_NE(ZelSocketAddressConstructFromStringLen(&address, "1.2.3.4:80", 9), nullptr);
    EXPECT_EQ(address.port, 8);
    EXPECT_EQ(ZelSocketAddressConstructFromStringLen(&address, "1.2.3.4:80", 8), nullptr);
}

TEST(ZelSocketAddress, BoundedPrintingCutsTheTextButCountsItAll)
{
    ZelSocketAddress address;
    ASSERT_NE(ZelSocketAddressConstructFromString(&address, "[2001:db8::1]:5060"), nullptr);
    // Room for seven characters and the terminator, hence "[2001:d" below. The returned count is
    // still that of the whole text, 18, so a caller can detect the cut by comparing it with the
    // buffer size.
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(ZelSocketAddressFormatCStr(&address, small, sizeof small), strlen("[2001:db8::1]:5060"));
    EXPECT_STREQ(small, "[2001:d");
    // A null buffer of size 0 is accepted, which lets a caller measure the text before providing
    // room for it.
    EXPECT_EQ(ZelSocketAddressFormatCStr(&address, NULL, 0), strlen("[2001:db8::1]:5060"));

    ZelString text;
    ZelStringConstructCStr(&text, "to ", ZelAllocatorGetDefault());
    // Appending keeps what the string already holds, here "to ".
    EXPECT_TRUE(ZelSocketAddressAppendToString(&address, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "to [2001:db8::1]:5060");
    ZelStringDestruct(&text);
}

TEST(ZelSocketAddress, ComparesAddressesAndPortsButNeverZones)
{
    ZelSocketAddress a, b;
    ZelSocketAddressConstructFromString(&a, "[fe80::1%3]:80");
    ZelSocketAddressConstructFromString(&b, "[fe80::1%4]:80");
    // The two addresses differ only in their zones, 3 and 4, and still count as equal.
    EXPECT_TRUE(ZelSocketAddressEqual(&a, &b));
    b.port = 81;
    EXPECT_FALSE(ZelSocketAddressEqual(&a, &b));
    EXPECT_TRUE(ZelSocketAddressIpEqual(&a, &b));

    /* Bytes an IPv4 address does not use are never compared. */
    ZelSocketAddressConstructFromString(&a, "10.0.0.1:1");
    ZelSocketAddressConstructFromString(&b, "10.0.0.1:1");
    // An IPv4 address fills the first four bytes of the array, so byte 9 carries no meaning here.
    a.address[9] = 1;
    EXPECT_TRUE(ZelSocketAddressEqual(&a, &b));
    // The mapped form is an IPv6 address. It does not equal the plain IPv4 address, although both
    // carry 10.0.0.1.
    ZelSocketAddress mapped = Ip("::ffff:10.0.0.1");
    EXPECT_FALSE(ZelSocketAddressIpEqual(&a, &mapped));

    ZelSocketAddress copy;
    memset(&copy, 0x55, sizeof copy);
    // The copy takes its port from the argument, not from the source, whose port is 1.
    ZelSocketAddressConstructCopyWithPort(&copy, &a, 99);
    EXPECT_TRUE(ZelSocketAddressIpEqual(&copy, &a));
    EXPECT_EQ(copy.port, 99);
    EXPECT_EQ(copy.address[4], 0x55) << "an IPv4 copy leaves the unused bytes";
}

TEST(ZelSocketAddress, RecognisesUnspecifiedAndLoopbackAddresses)
{
    const struct
    {
        const char* ip;
        bool unspecified;
        bool loopback;
    } cases[] = {
        {"0.0.0.0", true, false},   {"::", true, false},   {"127.0.0.1", false, true},
        {"127.9.8.7", false, true}, {"::1", false, true},  {"::ffff:127.0.0.1", false, false},
        {"10.0.0.1", false, false}, {"::2", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ip);
        ZelSocketAddress address = Ip(c.ip);
        // The double negation reduces any nonzero result to true before it is compared with a
        // bool.
        EXPECT_EQ(!!ZelSocketAddressIsUnspecified(&address), c.unspecified);
        EXPECT_EQ(!!ZelSocketAddressIsLoopback(&address), c.loopback);
    }
}

TEST(ZelSocketAddress, ConvertsToAndFromTheSystemForm)
{
    ZelSocketAddress address;
    ZelSocketAddressConstructFromString(&address, "[fe80::abcd%7]:4242");
    address.scopeId = 7;
    unsigned char buffer[64];
    // The length goes in as the room available and comes back as the bytes used. Here it is one
    // byte short for IPv6.
    uint32_t length = 27;
    EXPECT_EQ(ZelSocketAddressToSockaddr_(&address, buffer, &length), nullptr) << "IPv6 needs 28 bytes";
    length = sizeof buffer;
    ASSERT_NE(ZelSocketAddressToSockaddr_(&address, buffer, &length), nullptr);
    EXPECT_EQ(length, 28u);
    // 4242 is 0x1092, so the high byte 0x10 has to come first, at offset 2.
    EXPECT_EQ(buffer[2], 4242 >> 8) << "the port is in network order";
    ZelSocketAddress back;
    ASSERT_NE(ZelSocketAddressConstructFromSockaddr(&back, (const struct sockaddr*)buffer), nullptr);
    EXPECT_TRUE(ZelSocketAddressEqual(&back, &address));
    // Needs a check of its own because the equality above does not look at the zone.
    EXPECT_EQ(back.scopeId, 7u);

    ZelSocketAddressConstructFromString(&address, "192.0.2.1:80");
    // Exactly the size of the IPv4 form, so an exact fit must be accepted.
    length = 16;
    ASSERT_NE(ZelSocketAddressToSockaddr_(&address, buffer, &length), nullptr);
    EXPECT_EQ(length, 16u);
    ASSERT_NE(ZelSocketAddressConstructFromSockaddr(&back, (const struct sockaddr*)buffer), nullptr);
    EXPECT_EQ(Format(back), "192.0.2.1:80");

    // Neither of the two supported families. The conversion must refuse it even though the buffer
    // is large enough.
    address.family = 1;
    length = sizeof buffer;
    EXPECT_EQ(ZelSocketAddressToSockaddr_(&address, buffer, &length), nullptr);
    // A zeroed sockaddr has family 0, which is refused in the other direction too.
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(ZelSocketAddressConstructFromSockaddr(&back, (const struct sockaddr*)buffer), nullptr);
}

TEST(ZelIpAddress, ParsesAddressTextThatMustBeConsumedWhole)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof address);
    address.port = 77;
    ASSERT_NE(ZelSocketAddressConstructIpFromString(&address, "10.0.0.1"), nullptr);
    EXPECT_EQ(address.family, ZEL_AF_INET);
    EXPECT_EQ(address.port, 77) << "the port is not touched";

    address.family = 99;
    EXPECT_EQ(ZelSocketAddressConstructIpFromString(&address, "10.0.0.1x"), nullptr);
    EXPECT_EQ(address.family, 0) << "an address followed by more text";
    address.family = 99;
    EXPECT_EQ(ZelSocketAddressConstructIpFromString(&address, "10.0.0.1."), nullptr);
    EXPECT_EQ(address.family, 99) << "no address at all";

    ASSERT_NE(ZelSocketAddressConstructIpFromStringLen(&address, "::1", 3), nullptr);
    EXPECT_EQ(FormatIp(address), "::1");
    // Cut to two characters the text is "::", itself a complete address, so the call succeeds with
    // a different result.
    ASSERT_NE(ZelSocketAddressConstructIpFromStringLen(&address, "::1", 2), nullptr);
    EXPECT_EQ(FormatIp(address), "::");
    EXPECT_TRUE(ZelSocketAddressIsUnspecified(&address));
}

TEST(ZelIpAddress, AppendsTextRecognisesMappedAddressesAndHashes)
{
    ZelSocketAddress mapped = Ip("::ffff:10.0.0.1");
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelSocketAddressAppendIpToString(&mapped, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "::ffff:10.0.0.1");
    ZelStringDestruct(&text);

    EXPECT_TRUE(ZelSocketAddressIsV4Mapped(&mapped));
    // One bit away from the ffff group that marks a mapped address.
    ZelSocketAddress other = Ip("::fffe:10.0.0.1");
    EXPECT_FALSE(ZelSocketAddressIsV4Mapped(&other));
    other = Ip("10.0.0.1");
    EXPECT_FALSE(ZelSocketAddressIsV4Mapped(&other));

    ZelSocketAddress v4 = Ip("1.2.3.4");
    // The bytes 1, 2, 3, 4 read as a little-endian word give 0x04030201. The one further bit in
    // the expected value comes from the family, which is mixed in.
    EXPECT_EQ(ZelIpAddressHash(ZelSocketAddressGetIp(&v4)), 0x04030203u);
    ZelSocketAddress v6 = Ip("1:2:3:4:5:6:7:8");
    // Each term is one 32-bit word of the address: groups 7 and 8 are the bytes 00 07 00 08, read
    // as 0x08000700.
    EXPECT_EQ(ZelIpAddressHash(ZelSocketAddressGetIp(&v6)),
              (uint32_t)ZEL_AF_INET6 | 0x08000700u | 0x06000500u | 0x04000300u | 0x02000100u);
}

TEST(ZelIpAddress, ComparesPrefixesBitByBit)
{
    const struct
    {
        const char* a;
        const char* b;
        uint32_t bits;
        bool equal;
    } cases[] = {
        {"10.1.2.3", "10.1.200.3", 16, true},       {"10.1.2.3", "10.1.200.3", 17, false},
        {"10.1.2.3", "10.1.3.3", 23, true},         {"10.1.2.3", "10.1.3.3", 24, false},
        {"10.1.2.3", "10.1.2.3", 32, true},         {"10.1.2.3", "10.1.2.3", 33, false},
        {"10.1.2.3", "99.9.9.9", 0, true},          {"2001:db8::1", "2001:db9::1", 31, true},
        {"2001:db8::1", "2001:db9::1", 32, false},  {"2001:db8::1", "2001:db8::1", 128, true},
        {"2001:db8::1", "2001:db8::1", 129, false}, {"0.0.0.0", "::", 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " " + c.b + " /" + std::to_string(c.bits));
        ZelSocketAddress a = Ip(c.a), b = Ip(c.b);
        EXPECT_EQ(!!ZelSocketAddressPrefixEqual(&a, &b, c.bits), c.equal);
    }
}

/* RFC 6052, section 2.4: 192.0.2.33 embedded in each prefix length. */
TEST(ZelIpAddress, Rfc6052Section2_4Nat64Synthesis)
{
    // The IPv4 bytes are c0 00 02 21 and follow the prefix directly, except that the octet at bits
    // 64 to 71 stays 0 and is stepped over. With /40 the bytes c0 00 02 fill the room up to bit
    // 64, then comes the zero octet, then 21, which reads 1c0:2:21.
    const struct
    {
        const char* prefix;
        uint32_t length;
        const char* expected;
    } cases[] = {
        {"2001:db8::", 32, "2001:db8:c000:221::"},
        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"},
        {"64:ff9b::", 96, "64:ff9b::192.0.2.33"},
    };
    ZelSocketAddress v4 = Ip("192.0.2.33");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prefix);
        ZelIpPrefix prefix;
        ZelSocketAddress p = Ip(c.prefix);
        // Copies the leading bytes of the socket address, so ZelSocketAddress has to begin with
        // the same layout as the prefix's address.
        memcpy(&prefix.address, &p, sizeof prefix.address);
        prefix.prefixLength = c.length;
        ZelSocketAddress result;
        memset(&result, 0, sizeof result);
        // Set beforehand to show that the synthesis writes the address and keeps the port.
        result.port = 3478;
        ASSERT_NE(ZelSocketAddressSynthesizeNat64(&result, &v4, &prefix), nullptr);
        ZelSocketAddress expected = Ip(c.expected);
        EXPECT_TRUE(ZelSocketAddressIpEqual(&result, &expected)) << FormatIp(result);
        EXPECT_EQ(result.port, 3478);
    }
}

TEST(ZelIpAddress, Nat64SynthesisRefusesPrefixesThatCannotCarryTheAddress)
{
    // The lengths 44, 128 and 0 are not among the accepted ones, which run from 32 to 64 in steps
    // of 8, plus 96. In "64:ff9b::1" with /96 the last bit is set outside the prefix, where the
    // IPv4 bytes belong.
    const struct
    {
        const char* prefix;
        uint32_t length;
    } cases[] = {
        {"64:ff9b::", 44},    {"64:ff9b::", 128},
        {"64:ff9b::", 0},     {"2001:db8:122:344:ff00::", 64}, /* the reserved octet is not 0 */
        {"2001:db8:1::", 32},                                  /* prefix bits where the IPv4 bytes go */
        {"64:ff9b::1", 96},
    };
    ZelSocketAddress v4 = Ip("192.0.2.33");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prefix + std::string("/") + std::to_string(c.length));
        ZelIpPrefix prefix;
        ZelSocketAddress p = Ip(c.prefix);
        memcpy(&prefix.address, &p, sizeof prefix.address);
        prefix.prefixLength = c.length;
        ZelSocketAddress result;
        EXPECT_EQ(ZelSocketAddressSynthesizeNat64(&result, &v4, &prefix), nullptr);
    }
    // This prefix is a valid one, so the first refusal below can come only from the IPv6 address
    // passed in place of an IPv4 one. The second refusal swaps in an IPv4 prefix.
    ZelIpPrefix prefix;
    ZelSocketAddress p = Ip("64:ff9b::");
    memcpy(&prefix.address, &p, sizeof prefix.address);
    prefix.prefixLength = 96;
    ZelSocketAddress result;
    ZelSocketAddress notV4 = Ip("::1");
    EXPECT_EQ(ZelSocketAddressSynthesizeNat64(&result, &notV4, &prefix), nullptr);
    ZelSocketAddress v4Prefix = Ip("10.0.0.0");
    memcpy(&prefix.address, &v4Prefix, sizeof prefix.address);
    EXPECT_EQ(ZelSocketAddressSynthesizeNat64(&result, &v4, &prefix), nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
