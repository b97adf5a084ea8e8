/*
 * Checks the builders and readers of QuiloProxy messages byte for byte. Expected messages are put
 * together by Header and Cat: a 16-byte header, then the payload; Take turns a built buffer into
 * comparable bytes and releases it. The tests first pin the bytes the builders write and the
 * arguments they refuse, then feed the readers both built messages and handmade ones, including
 * lengths that do not fit. A builder or reader signals refusal by a null or false result, and the
 * tests destruct an output only after a success.
 */
#include "web/ZelCsQuiloProxy.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

// Copies the bytes out before destructing the buffer, so a test can construct the next message in
// the same ZelDataBuffer. Call it only after a builder succeeded.
Bytes Take(ZelDataBuffer* b)
{
    Bytes out(b->data, b->data + b->size);
    // The write position counts bits and must sit at the end: a 20-byte message gives 160.
    EXPECT_EQ(b->bitPos, 8 * b->size);
    ZelDataBufferDestruct(b);
    return out;
}

// Both numbers go out high byte first whatever the host's byte order: 0x7D4 becomes 00 00 07 D4.
Bytes Header(uint32_t type, uint32_t parameter)
{
    Bytes h = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type),
               uint8_t(parameter >> 24), uint8_t(parameter >> 16), uint8_t(parameter >> 8), uint8_t(parameter)};
    // Fills bytes 8 to 15 with zeros, so comparing whole messages also proves that the builders
    // clear them.
    h.resize(16, 0);
    return h;
}

Bytes Cat(Bytes a, const std::string& s)
{
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

// Ties the ZelString to the scope: a failing ASSERT returns from the test at once, and the
// destructor still releases the string.
struct Text
{
    ZelString s;
    explicit Text(const char* t) { ZelStringConstructCStr(&s, t, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
};

TEST(ZelCsQuiloProxy, BuildersWriteTheExactMessages)
{
    ZelDataBuffer b;
    // ASSERT rather than EXPECT, because Take would read a buffer that was never constructed.
    ASSERT_NE(ZelCsQuiloProxyCreateUdpConstruct(&b, 5000), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x7D4, 0), "5000"));
    ASSERT_NE(ZelCsQuiloProxyCreateUdpConstruct(&b, 0), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x7D4, 0), "0"));
    ASSERT_NE(ZelCsQuiloProxyReplaceUdpConstruct(&b, 5000), nullptr);
    // Here the port travels in the parameter (0x1388 is 5000) and there is no payload, while the
    // create message above carries it as decimal text.
    EXPECT_EQ(Take(&b), Header(0x4E4A, 0x1388));
    // The flag selects the message type, 0x4E7B or 0x4E81; the number is passed through unchanged
    // up to the full 32 bits.
    ASSERT_NE(ZelCsQuiloProxyPingConstruct(&b, 7, ZEL_TRUE), nullptr);
    EXPECT_EQ(Take(&b), Header(0x4E7B, 7));
    ASSERT_NE(ZelCsQuiloProxyPingConstruct(&b, 0xFFFFFFFFu, ZEL_FALSE), nullptr);
    EXPECT_EQ(Take(&b), Header(0x4E81, 0xFFFFFFFFu));
    ASSERT_NE(ZelCsQuiloProxyStartUdpConstruct(&b), nullptr);
    EXPECT_EQ(Take(&b), Header(0x7D5, 0));

    Text destination("media.example.com:443");
    ASSERT_NE(ZelCsQuiloProxyOpenTcpConstruct(&b, &destination.s), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x7D1, 0), "media.example.com:443"));
    ASSERT_NE(ZelCsQuiloProxyTcpDataConstruct(&b, "abc", 3, ZEL_TRUE), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x7D2, 0), "abc"));
    ASSERT_NE(ZelCsQuiloProxyTcpDataConstruct(&b, "abc", 3, ZEL_FALSE), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x4E34, 0), "abc"));

    Text address("10.1.2.3:5004");
    ASSERT_NE(ZelCsQuiloProxyUdpDataConstruct(&b, "xyz", 3, &address.s), nullptr);
    // The parameter is the length of the address, 13 characters here. No separator follows it, so
    // that length alone tells a reader where the data starts.
    EXPECT_EQ(Take(&b), Cat(Header(0x7D7, 13), "10.1.2.3:5004xyz"));
}

TEST(ZelCsQuiloProxy, UdpDataFromPartsSkipsEmptyOnes)
{
    Text address("h:1");
    ZelDataBuffer b;
    // A part counts only with both a pointer and a length: the null one of 5 bytes and the "zz" of
    // length 0 drop out, leaving "ab" and "c".
    ZelCsQuiloProxyBuf parts[] = {{"ab", 2}, {NULL, 5}, {"zz", 0}, {"c", 1}};
    ASSERT_NE(ZelCsQuiloProxyUdpDataConstructFromBufs(&b, parts, 4, &address.s), nullptr);
    EXPECT_EQ(Take(&b), Cat(Header(0x7D7, 3), "h:1abc"));

    ZelCsQuiloProxyBuf empty[] = {{NULL, 5}, {"zz", 0}};
    // With every part skipped there is no data left, which is refused just like a count of 0.
    EXPECT_EQ(ZelCsQuiloProxyUdpDataConstructFromBufs(&b, empty, 2, &address.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyUdpDataConstructFromBufs(&b, parts, 0, &address.s), nullptr);
}

TEST(ZelCsQuiloProxy, BuildersRefuseMissingOrEmptyArguments)
{
    ZelDataBuffer b;
    Text empty("");
    Text address("h:1");
    EXPECT_EQ(ZelCsQuiloProxyOpenTcpConstruct(&b, &empty.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyOpenTcpConstruct(NULL, &address.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyTcpDataConstruct(&b, "a", 0, ZEL_TRUE), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyTcpDataConstruct(&b, NULL, 1, ZEL_TRUE), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyUdpDataConstruct(&b, "a", 1, &empty.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyUdpDataConstruct(&b, "a", 0, &address.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyUdpDataConstruct(&b, "a", 1, NULL), nullptr);
    // Port 0 is refused here, although the create message accepts it and writes "0".
    EXPECT_EQ(ZelCsQuiloProxyReplaceUdpConstruct(&b, 0), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyCreateUdpConstruct(NULL, 1), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyPingConstruct(NULL, 1, ZEL_TRUE), nullptr);
}

TEST(ZelCsQuiloProxy, ReadersRoundTripWhatBuildersWrite)
{
    Text address("192.0.2.1:4000");
    // Zero bytes and 0xFF show that the data is carried by length and not as text.
    const uint8_t datagram[] = {0, 1, 2, 0xFF};
    ZelDataBuffer b;
    ASSERT_NE(ZelCsQuiloProxyUdpDataConstruct(&b, datagram, sizeof datagram, &address.s), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyGetMessageType(b.data, b.size), (uint32_t)ZEL_CSQUILOPROXY_UDP_DATA);
    uint32_t n = 0;
    ZelString from;
    const uint8_t* d = ZelCsQuiloProxyGetUdpData(b.data, b.size, &n, &from);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(ZelStringCStr(&from), "192.0.2.1:4000");
    EXPECT_EQ(Bytes(d, d + n), Bytes(datagram, datagram + sizeof datagram));
    ZelStringDestruct(&from);
    ZelDataBufferDestruct(&b);

    ASSERT_NE(ZelCsQuiloProxyPingConstruct(&b, 99, ZEL_TRUE), nullptr);
    uint32_t parameter = 0;
    ASSERT_TRUE(ZelCsQuiloProxyGetParameter(b.data, b.size, &parameter));
    EXPECT_EQ(parameter, 99u);
    EXPECT_EQ(ZelCsQuiloProxyGetTcpData(b.data, b.size, &n), nullptr);
    ZelDataBufferDestruct(&b);

    ASSERT_NE(ZelCsQuiloProxyTcpDataConstruct(&b, "stream", 6, ZEL_FALSE), nullptr);
    d = ZelCsQuiloProxyGetTcpData(b.data, b.size, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string((const char*)d, n), "stream");
    ZelDataBufferDestruct(&b);
}

TEST(ZelCsQuiloProxy, ProxyMessagesAreReadAsReceived)
{
    Bytes created = Cat(Header(20040, 0), "203.0.113.5:61000");
    ZelString text;
    ASSERT_TRUE(ZelCsQuiloProxyGetUdpCreateSuccess(created.data(), (uint32_t)created.size(), &text));
    EXPECT_STREQ(ZelStringCStr(&text), "203.0.113.5:61000");
    ZelStringDestruct(&text);
    Bytes createdEmpty = Header(20040, 0);
    // A success message that is only a header names no address, so the reader fails and leaves
    // nothing to destruct.
    EXPECT_FALSE(ZelCsQuiloProxyGetUdpCreateSuccess(createdEmpty.data(), 16, &text));

    /* The proxy may add a blank and more after the source address. */
    Bytes fromProxy = Cat(Header(2007, 16), "1.2.3.4:5 extrasD");
    uint32_t n = 0;
    const uint8_t* d = ZelCsQuiloProxyGetUdpData(fromProxy.data(), (uint32_t)fromProxy.size(), &n, &text);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(ZelStringCStr(&text), "1.2.3.4:5");
    EXPECT_EQ(std::string((const char*)d, n), "D");
    ZelStringDestruct(&text);
}

TEST(ZelCsQuiloProxy, MalformedLengthsAreRejected)
{
    // The buffer always holds the full 16 bytes; only the length passed in shrinks, so a reader
    // that ignored it would find the type and fail the test.
    Bytes ping = Header(20092, 3);
    uint32_t value = 0;
    /* Every length below the header reads as an unknown message. */
    for (uint32_t length = 0; length < 16; ++length)
    {
        EXPECT_EQ(ZelCsQuiloProxyGetMessageType(ping.data(), length), 0u) << length;
        EXPECT_FALSE(ZelCsQuiloProxyGetParameter(ping.data(), length, &value)) << length;
    }
    EXPECT_EQ(ZelCsQuiloProxyGetMessageType(NULL, 16), 0u);
    EXPECT_EQ(ZelCsQuiloProxyGetMessageType(ping.data(), 16), 20092u);

    struct Case
    {
        const char* name;
        uint32_t parameter;
        std::string payload;
    } cases[] = {
        {"address fills the payload", 3, "a:1"},
        {"address longer than the payload", 4, "a:1"},
        {"parameter that wraps the sum", 0xFFFFFFF0u, "a:1x"},
        {"largest parameter", 0xFFFFFFFFu, "a:1x"},
        {"no payload", 0, ""},
    };
    // An address must be non-empty and leave at least one byte of data: 3 of 3 bytes is refused as
    // well as 4 of 3. In 32 bits, 16 + 0xFFFFFFF0 wraps to 0 and would seem to fit the 20-byte
    // message, so a bounds check must not rely on that sum.
    for (const Case& c : cases)
    {
        Bytes m = Cat(Header(2007, c.parameter), c.payload);
        uint32_t n = 0;
        ZelString address;
        EXPECT_EQ(ZelCsQuiloProxyGetUdpData(m.data(), (uint32_t)m.size(), &n, &address), nullptr) << c.name;
    }

    // The message itself is well formed, with address "a:1" and data "x", so the missing outputs
    // are what cause the refusal.
    Bytes ok = Cat(Header(2007, 3), "a:1x");
    uint32_t n = 0;
    EXPECT_EQ(ZelCsQuiloProxyGetUdpData(ok.data(), (uint32_t)ok.size(), &n, NULL), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyGetUdpData(ok.data(), (uint32_t)ok.size(), NULL, NULL), nullptr);
    EXPECT_EQ(ZelCsQuiloProxyGetTcpData(ok.data(), 16, &n), nullptr);
}

TEST(ZelCsQuiloProxy, ModuleRegistersItsCategoryOnEveryStart)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    int first = ZelCsQuiloProxyGetLogCategory();
    EXPECT_GE(first, 0);
    // Starting again while already started must succeed and keep the same category number.
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    EXPECT_EQ(ZelCsQuiloProxyGetLogCategory(), first);
    // One call for each of the two successful starts above.
    ZelCsQuiloProxyUninitialize();
    ZelCsQuiloProxyUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
