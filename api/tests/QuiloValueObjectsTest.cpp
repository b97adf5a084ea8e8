/*
 * Exercises three kinds of public value, media formats, network interfaces and TLS configurations,
 * against the Zel types they are converted from or built with. The format tests translate enum
 * values to four-character codes and back, with the expected codes built from text or taken from
 * the V4L2 header. The interface and TLS tests construct a handle, read it through its getters and
 * destroy it with an explicit call. Two tests also repeat a construction under a test allocator
 * whose budget grows until it succeeds, and check after each round that no allocation is left.
 */
#include "api/QuiloMediaFormat.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloTlsConfig.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "transport/ZelNetworkInterface.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Goes through ZelMediaFormat to get the expected code, so that the tables can hold readable text
// instead of numbers.
uint32_t Code(const char* text)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, text);
    return ZelMediaFormatGetCode(&format);
}

// Copies into a std::string so that EXPECT_EQ compares characters; two const char* would be
// compared as pointers.
std::string Str(const ZelString* s)
{
    return ZelStringCStr(s);
}

TEST(QuiloMediaFormatTest, EveryValueRoundTripsThroughItsCode)
{
    // The index is the enum value, so the entries must stay in enum order. Names shorter than four
    // characters are padded with spaces, as in "raw " and "Y8  ".
    const char* codes[] = {"in16", "fl32", "NULL", "WPCM", "I420", "YU12", "YUYV", "YUY2", "yuvs", "2vuy",
                           "UYVY", "HDYC", "yuv2", "yuvu", "NV12", "NV21", "24BG", "raw ", "BGRA", "RGBA",
                           "ARGB", "BYR1", "BYR2", "JPEG", "MJPG", "dmb1", "dvsd", "dvhd", "dvsl", "dv25",
                           "dv50", "dvh1", "dv  ", "M420", "420f", "420v", "Y8  "};
    // The table has 37 entries, indices 0 to 36. A format added after QUILO_MEDIAFORMAT_Y8 is
    // reached only when this bound and the table both grow.
    for (int value = 0; value <= QUILO_MEDIAFORMAT_Y8; ++value)
    {
        SCOPED_TRACE(codes[value]);
        EXPECT_EQ(QuiloMediaFormatToZelMediaFormatCode((QuiloMediaFormat)value), Code(codes[value]));
        EXPECT_EQ(QuiloMediaFormatFromZelMediaFormatCode(Code(codes[value])), value);
    }
    // "I422" is not in the table: an unknown code becomes the NULL format.
    EXPECT_EQ(QuiloMediaFormatFromZelMediaFormatCode(Code("I422")), QUILO_MEDIAFORMAT_NULL);
    // 37 is one past the table's last index; a value out there yields the code of "NULL".
    EXPECT_EQ(QuiloMediaFormatToZelMediaFormatCode((QuiloMediaFormat)37), Code("NULL"));
}

TEST(QuiloMediaFormatTest, CodesSharedWithV4l2AreItsPixelFormats)
{
    // The expected numbers come from the kernel header and so do not depend on how ZelMediaFormat
    // parses text. Names may differ while codes agree: V4L2_PIX_FMT_YUV420 is the code written
    // "YU12".
    struct
    {
        QuiloMediaFormat format;
        uint32_t v4l2;
    } cases[] = {
        {QUILO_MEDIAFORMAT_YU12, V4L2_PIX_FMT_YUV420}, {QUILO_MEDIAFORMAT_YUYV, V4L2_PIX_FMT_YUYV},
        {QUILO_MEDIAFORMAT_UYVY, V4L2_PIX_FMT_UYVY},   {QUILO_MEDIAFORMAT_NV12, V4L2_PIX_FMT_NV12},
        {QUILO_MEDIAFORMAT_NV21, V4L2_PIX_FMT_NV21},   {QUILO_MEDIAFORMAT_MJPG, V4L2_PIX_FMT_MJPEG},
        {QUILO_MEDIAFORMAT_JPEG, V4L2_PIX_FMT_JPEG},   {QUILO_MEDIAFORMAT_M420, V4L2_PIX_FMT_M420},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(QuiloMediaFormatToZelMediaFormatCode(c.format), c.v4l2) << c.format;
        EXPECT_EQ(QuiloMediaFormatFromZelMediaFormatCode(c.v4l2), c.format);
    }
}

TEST(QuiloMediaFormatTest, LessOrdersByCode)
{
    /* Codes order as their texts: "I420" before "NV12" before "YUYV". */
    EXPECT_TRUE(QuiloMediaFormatLess(QUILO_MEDIAFORMAT_I420, QUILO_MEDIAFORMAT_NV12));
    EXPECT_TRUE(QuiloMediaFormatLess(QUILO_MEDIAFORMAT_NV12, QUILO_MEDIAFORMAT_YUYV));
    EXPECT_FALSE(QuiloMediaFormatLess(QUILO_MEDIAFORMAT_YUYV, QUILO_MEDIAFORMAT_I420));
    // An element is not less than itself, the strictness that sorting and ordered containers rely
    // on.
    EXPECT_FALSE(QuiloMediaFormatLess(QUILO_MEDIAFORMAT_I420, QUILO_MEDIAFORMAT_I420));
}

// Scoped owner of one interface handle: built from plain C strings, released when the test leaves
// the scope, even through a failed ASSERT.
struct Interface
{
    QuiloNetworkInterface handle;
    Interface(const char* name, QuiloNetworkInterfaceType type, const char* address, QuiloNetworkInterfaceState state,
              QuiloNetworkInterfaceFamily family)
    {
        ZelString n, a;
        ZelStringConstructCStr(&n, name, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&a, address, ZelAllocatorGetDefault());
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_NE(QuiloNetworkInterfaceConstruct(&handle, &n, type, &a, state, family, ZelAllocatorGetDefault()),
                  nullptr);
        // Both strings end here while the handle lives on, so later comparisons work only if the
        // handle does not depend on them.
        ZelStringDestruct(&a);
        ZelStringDestruct(&n);
    }
    ~Interface() { QuiloNetworkInterfaceDestruct(&handle); }
};

TEST(QuiloNetworkInterfaceTest, EqualityIgnoresAddressAndState)
{
    // The reference for every row below. The first row changes address and state together and must
    // still be equal; the others change just the name, the type or the family.
    Interface eth("eth0", QUILO_NETWORKINTERFACETYPE_Wired, "10.0.0.1:0", QUILO_NETWORKINTERFACESTATE_Up,
                  QUILO_NETWORKINTERFACEFAMILY_IPV4);
    struct
    {
        const char* name;
        QuiloNetworkInterfaceType type;
        const char* address;
        QuiloNetworkInterfaceState state;
        QuiloNetworkInterfaceFamily family;
        bool equal;
    } cases[] = {
        {"eth0", QUILO_NETWORKINTERFACETYPE_Wired, "10.0.0.2:0", QUILO_NETWORKINTERFACESTATE_Down,
         QUILO_NETWORKINTERFACEFAMILY_IPV4, true},
        {"eth1", QUILO_NETWORKINTERFACETYPE_Wired, "10.0.0.1:0", QUILO_NETWORKINTERFACESTATE_Up,
         QUILO_NETWORKINTERFACEFAMILY_IPV4, false},
        {"eth0", QUILO_NETWORKINTERFACETYPE_WiFi, "10.0.0.1:0", QUILO_NETWORKINTERFACESTATE_Up,
         QUILO_NETWORKINTERFACEFAMILY_IPV4, false},
        {"eth0", QUILO_NETWORKINTERFACETYPE_Wired, "10.0.0.1:0", QUILO_NETWORKINTERFACESTATE_Up,
         QUILO_NETWORKINTERFACEFAMILY_IPV6, false},
    };
    for (const auto& c : cases)
    {
        Interface other(c.name, c.type, c.address, c.state, c.family);
        // The comparison with 0 turns the call's result into a bool, so that it can be checked
        // against c.equal.
        EXPECT_EQ(QuiloNetworkInterfaceEqual(&eth.handle, &other.handle) != 0, c.equal) << c.name << " " << c.type;
    }
    EXPECT_FALSE(QuiloNetworkInterfaceIsAny(&eth.handle));
}

TEST(QuiloNetworkInterfaceTest, AnyIsRecognisedByNameTypeAndFamily)
{
    QuiloNetworkInterface any;
    ASSERT_NE(QuiloNetworkInterfaceConstructAny(&any, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Str(QuiloNetworkInterfaceGetName(&any)), "any");
    EXPECT_EQ(Str(QuiloNetworkInterfaceGetAddress(&any)), "0.0.0.0");
    EXPECT_EQ(QuiloNetworkInterfaceGetState(&any), QUILO_NETWORKINTERFACESTATE_Up);
    EXPECT_TRUE(QuiloNetworkInterfaceIsAny(&any));
    // Shares the name, type and family of the "any" interface but has another address and is down,
    // so neither of those two may take part in recognising it.
    Interface lookalike("any", QUILO_NETWORKINTERFACETYPE_NotApplicable, "192.0.2.1:0",
                        QUILO_NETWORKINTERFACESTATE_Down, QUILO_NETWORKINTERFACEFAMILY_Unspecified);
    EXPECT_TRUE(QuiloNetworkInterfaceIsAny(&lookalike.handle));
    EXPECT_TRUE(QuiloNetworkInterfaceEqual(&any, &lookalike.handle));

    /* A kept handle sees changes made through another copy. */
    QuiloNetworkInterface copy;
    ZelSharedPtrConstructCopy(&copy, &any);
    QuiloNetworkInterfaceSetState(&any, QUILO_NETWORKINTERFACESTATE_Down);
    // Only the address of tag matters. It stays valid until both handles are destroyed at the end
    // of the test.
    int tag = 0;
    QuiloNetworkInterfaceSetUserData(&any, &tag);
    EXPECT_EQ(QuiloNetworkInterfaceGetState(&copy), QUILO_NETWORKINTERFACESTATE_Down);
    EXPECT_EQ(QuiloNetworkInterfaceGetUserData(&copy), &tag);
    // The copy and the original each need their own destruct call, although they show the same
    // state.
    QuiloNetworkInterfaceDestruct(&copy);
    QuiloNetworkInterfaceDestruct(&any);
}

TEST(QuiloNetworkInterfaceTest, FromHostRecord)
{
    struct
    {
        const char* address; /* socket address text */
        bool up;
        ZelNetworkInterfaceType type;
        // Not given to the record directly: the family has to be worked out from the socket
        // address, so the bracketed text must give IPV6.
        QuiloNetworkInterfaceFamily family;
        QuiloNetworkInterfaceState state;
        const char* text;
    } cases[] = {
        {"192.0.2.7:0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, QUILO_NETWORKINTERFACEFAMILY_IPV4,
         QUILO_NETWORKINTERFACESTATE_Up, "192.0.2.7:0"},
        {"[2001:db8::7]:0", false, ZEL_NETWORKINTERFACETYPE_WiFi, QUILO_NETWORKINTERFACEFAMILY_IPV6,
         QUILO_NETWORKINTERFACESTATE_Down, "[2001:db8::7]:0"},
    };
    for (const auto& c : cases)
    {
        ZelSocketAddress socketAddress;
        ASSERT_NE(ZelSocketAddressParse(&socketAddress, c.address, strlen(c.address), nullptr), nullptr);
        ZelNetworkInterface record;
        ASSERT_NE(ZelNetworkInterfaceConstruct(&record, "en0", c.up, c.type, &socketAddress, nullptr, 0,
                                               ZelAllocatorGetDefault()),
                  nullptr);
        QuiloNetworkInterface handle;
        ASSERT_NE(QuiloNetworkInterfaceConstructFromZelNetworkInterface(&handle, &record, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(Str(QuiloNetworkInterfaceGetName(&handle)), "en0");
        // The two enums are distinct types, hence the casts. The check requires wired and WiFi to
        // have the same numbers in both.
        EXPECT_EQ((int)QuiloNetworkInterfaceGetType(&handle), (int)c.type);
        EXPECT_EQ(QuiloNetworkInterfaceGetFamily(&handle), c.family);
        EXPECT_EQ(QuiloNetworkInterfaceGetState(&handle), c.state);
        EXPECT_EQ(Str(QuiloNetworkInterfaceGetAddress(&handle)), c.text);
        QuiloNetworkInterfaceDestruct(&handle);
        ZelNetworkInterfaceDestruct(&record);
    }
}

TEST(QuiloNetworkInterfaceTest, EveryAllocationFailureLeavesNothingBehind)
{
    // Each round allows one more allocation, so the failure moves through the constructor step by
    // step. The only way out of the loop is a construction that succeeds.
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator b;
        b.FailAfter(budget);
        QuiloNetworkInterface any;
        if (!QuiloNetworkInterfaceConstructAny(&any, b.get()))
        {
            // A failed construction must release what it had obtained itself; the caller has no
            // handle to destroy.
            EXPECT_EQ(b.LiveCount(), 0u) << "budget " << budget;
            continue;
        }
        QuiloNetworkInterfaceDestruct(&any);
        EXPECT_EQ(b.LiveCount(), 0u);
        break;
    }
}

TEST(QuiloTlsConfigTest, DefaultTrustsTheSystemStoreAndCopiesKeepEveryField)
{
    QuiloTlsConfig config;
    ASSERT_NE(QuiloTlsConfigConstructDefault(&config, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloTlsConfigGetFirstOption(&config), 1);
    EXPECT_EQ(QuiloTlsConfigGetSecondOption(&config), 1);
    EXPECT_EQ(QuiloTlsConfigGetNumericOption(&config), 0);
    EXPECT_EQ(ZelStringLength(QuiloTlsConfigGetCa(&config)), 0u);
    EXPECT_STREQ(QuiloTlsConfigGetCaFilePathCStr(&config), "");
    EXPECT_STREQ(QuiloTlsConfigGetCertificateCStr(&config), "");

    EXPECT_TRUE(QuiloTlsConfigSetCa(&config, "-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(QuiloTlsConfigSetCaFilePath(&config, "/etc/ssl/certs/ca-certificates.crt"));
    EXPECT_TRUE(QuiloTlsConfigSetCaDir(&config, "/etc/ssl/certs"));
    // Values unlike the defaults checked above, so a copy that fell back to defaults would be
    // noticed. The negative number also shows that the sign is kept.
    QuiloTlsConfigSetSecondOption(&config, 0);
    QuiloTlsConfigSetNumericOption(&config, -7);
    QuiloTlsConfig copy;
    ASSERT_NE(QuiloTlsConfigConstructCopy(&copy, &config), nullptr);
    // The source is destroyed before the copy is read, so the copy must not lean on the source's
    // texts.
    QuiloTlsConfigDestruct(&config);
    EXPECT_EQ(Str(QuiloTlsConfigGetCa(&copy)), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_STREQ(QuiloTlsConfigGetCaFilePathCStr(&copy), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_STREQ(QuiloTlsConfigGetCaDirCStr(&copy), "/etc/ssl/certs");
    EXPECT_EQ(QuiloTlsConfigGetSecondOption(&copy), 0);
    EXPECT_EQ(QuiloTlsConfigGetNumericOption(&copy), -7);
    QuiloTlsConfigDestruct(&copy);
}

TEST(QuiloTlsConfigTest, ConstructStoresEachTextInItsField)
{
    QuiloTlsConfig config;
    // Every text is different, so two swapped fields would show up in the getters.
    ASSERT_NE(QuiloTlsConfigConstruct(&config, "cert.pem", "key.pem", "pw", NULL, "ca.pem", "certs", "PEM TEXT",
                                      ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(QuiloTlsConfigGetCertificateCStr(&config), "cert.pem");
    EXPECT_STREQ(QuiloTlsConfigGetPrivateKeyCStr(&config), "key.pem");
    EXPECT_STREQ(QuiloTlsConfigGetPrivateKeyPasswordCStr(&config), "pw");
    EXPECT_STREQ(QuiloTlsConfigGetCaFilePathCStr(&config), "ca.pem");
    EXPECT_STREQ(QuiloTlsConfigGetCaDirCStr(&config), "certs");
    EXPECT_EQ(Str(QuiloTlsConfigGetCa(&config)), "PEM TEXT");
    QuiloTlsConfigDestruct(&config);

    // Here the fourth argument is a text and the last one NULL, the reverse of the call above. A
    // failure at a late budget must also free the texts stored before it.
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator b;
        b.FailAfter(budget);
        if (!QuiloTlsConfigConstruct(&config, "a", "b", "c", "d", "e", "f", NULL, b.get()))
        {
            EXPECT_EQ(b.LiveCount(), 0u) << "budget " << budget;
            continue;
        }
        QuiloTlsConfigDestruct(&config);
        EXPECT_EQ(b.LiveCount(), 0u);
        break;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
