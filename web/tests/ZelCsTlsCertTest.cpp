/*
 * Checks how a certificate is matched against the host a client asked for, first by comparing bare
 * names and then with certificates built in memory. Cert assembles an X509 from a list of
 * commonNames and an optional subjectAltName text, and its Verify wraps the host in a HostText for
 * the length of one call. The fixture initializes the TLS library around each test. The tests move
 * from the comparison rules to the precedence of DNS entries over commonNames, the log lines of
 * failed lookups and the matching of IP addresses.
 */
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsCert.h"
#include "tests/support/AllLogLines.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string.h>

#include <initializer_list>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

struct HostText
{
    // Built by the constructor and released by the destructor, so a HostText has to outlive any
    // call that is given &s.
    ZelString s;
    explicit HostText(const char* text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~HostText() { ZelStringDestruct(&s); }
};

bool Compare(const char* host, const std::string& name)
{
    HostText h(host);
    return ZelCsTlsCertCompareHostName(&h.s, name.data(), name.size());
}

/* An unsigned certificate is enough: only names are read. */
struct Cert
{
    X509* x = X509_new();
    Cert(std::initializer_list<const char*> commonNames, const char* subjectAltName)
    {
        // The subject still belongs to the certificate: entries added to it change x directly, and
        // it is not freed here.
        X509_NAME* subject = X509_get_subject_name(x);
        for (const char* cn : commonNames)
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
        if (subjectAltName != NULL)
        {
            X509V3_CTX ctx;
            X509V3_set_ctx_nodb(&ctx);
            X509V3_set_ctx(&ctx, x, x, NULL, NULL, 0);
            // One extension takes the whole comma-separated text, so DNS, IP and email entries can
            // be mixed in one certificate.
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(NULL, &ctx, NID_subject_alt_name, subjectAltName);
            EXPECT_NE(ext, nullptr);
            // X509_add_ext stores a copy, so the extension made above still has to be freed here.
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    ~Cert() { ZelCsTlsCertFree(x); }
    bool Verify(const char* host) const
    {
        HostText h(host);
        return ZelCsTlsCertVerifyHostName(x, &h.s);
    }
};

class ZelCsTlsCertTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelCsTlsInitialize()); }
    void TearDown() override { ZelCsTlsUninitialize(); }
};

TEST_F(ZelCsTlsCertTest, CompareFollowsRfc6125)
{
    // A wildcard stands for exactly one whole, non-empty leftmost label: *.example.com takes
    // a.example.com but not example.com, a.b.example.com or .example.com. One trailing dot on
    // either side is ignored, two are not.
    struct Case
    {
        const char* host;
        const char* name;
        bool match;
    } cases[] = {
        {"a.example.com", "a.example.com", true},
        {"A.Example.COM", "a.example.com", true},
        {"a.example.com", "b.example.com", false},
        {"a.example.com", "a.example.co", false},
        {"a.example.co", "a.example.com", false},
        {"a.example.com", "*.example.com", true},
        {"A.EXAMPLE.com", "*.Example.Com", true},
        {"example.com", "*.example.com", false},
        {"a.b.example.com", "*.example.com", false},
        {".example.com", "*.example.com", false},
        {"xn--bcher-kva.example.com", "*.example.com", true},
        {"a.example.com", "a.*.com", false},
        {"foo.example.com", "f*.example.com", false},
        {"foo.example.com", "*o.example.com", false},
        {"xn--bcher-kva.example.com", "xn--*.example.com", false},
        {"a.example.com", "*.*.com", false},
        {"example.com", "*.com", false},
        {"localhost", "*", false},
        {"a.b", "*", false},
        {"a.example.com.", "a.example.com", true},
        {"a.example.com", "a.example.com.", true},
        {"a.example.com.", "*.example.com", true},
        {"a.example.com..", "a.example.com.", false},
        {"a..example.com", "a..example.com", false},
        {"", "a.example.com", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compare(c.host, c.name), c.match) << c.host << " vs " << c.name;

    /* The whole name counts: an embedded NUL or an empty name never matches. */
    EXPECT_FALSE(Compare("y.z", std::string("y.z\0", 4)));
    // The length is given because the literal would otherwise end at its NUL. With all 13 bytes
    // compared, a host equal to the part before the NUL does not match.
    EXPECT_FALSE(Compare("y.z", std::string("y.z\0.evil.com", 13)));
    EXPECT_FALSE(Compare("y.z", ""));
    HostText h("y.z");
    EXPECT_FALSE(ZelCsTlsCertCompareHostName(&h.s, NULL, 3));
}

TEST_F(ZelCsTlsCertTest, DnsNamesComeBeforeCommonName)
{
    /* A commonName counts only when the certificate names no DNS host. */
    Cert withDns({"cn.example.com"}, "DNS:san.example.com,DNS:*.wild.example.com");
    EXPECT_TRUE(withDns.Verify("san.example.com"));
    EXPECT_TRUE(withDns.Verify("x.wild.example.com"));
    EXPECT_FALSE(withDns.Verify("cn.example.com"));

    Cert twoCommonNames({"first.example.com", "second.example.com"}, NULL);
    EXPECT_TRUE(twoCommonNames.Verify("second.example.com"));
    EXPECT_FALSE(twoCommonNames.Verify("third.example.com"));

    /* An e-mail-only subjectAltName has no DNS entry, so the commonName is still the name. */
    Cert mailOnly({"mail.example.com"}, "email:a@example.com");
    EXPECT_TRUE(mailOnly.Verify("mail.example.com"));

    EXPECT_FALSE(withDns.Verify(""));
    HostText host("san.example.com");
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(NULL, &host.s));
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(withDns.x, NULL));
}

TEST_F(ZelCsTlsCertTest, FailedLookupsLogTheirFixedLines)
{
    e2e::AllLog log;
    Cert withDns({"cn.example.com"}, "DNS:one.example.com,DNS:two.example.com");
    Cert commonNames({"first.example.com", "second.example.com"}, NULL);
    HostText host("other.example.com");
    // Each call fails for a different reason: DNS entries that differ, commonNames that differ,
    // and no subjectAltName at all. The expected lines stand in the order of these calls, so
    // moving a call changes the result.
    EXPECT_FALSE(ZelCsTlsCertVerifySubjectAltNameDns(withDns.x, &host.s, NULL));
    EXPECT_FALSE(ZelCsTlsCertVerifyCommonName(commonNames.x, &host.s));
    EXPECT_FALSE(ZelCsTlsCertVerifySubjectAltNameDns(commonNames.x, &host.s, NULL));
    const std::vector<std::string> lines = log.Matching({"TlsCertVerify"});
    const std::vector<std::string> expected = {
        "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=0).",
        "TlsCertVerifyCommonName: verification failed (commonNameFound=0).",
        "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, verification "
        "failed."};
    EXPECT_EQ(lines, expected);
}

TEST_F(ZelCsTlsCertTest, AddressesMatchOnlyAddressEntries)
{
    // The commonName and the DNS entry hold address text as well, so a match below has to come
    // from the IP entries. IP:::1 is the prefix IP: followed by the address ::1.
    Cert cert({"127.0.0.1"}, "DNS:192.0.2.7,IP:127.0.0.1,IP:::1");
    EXPECT_TRUE(cert.Verify("127.0.0.1"));
    EXPECT_TRUE(cert.Verify("::1"));
    // The brackets that a host text puts around an IPv6 address are not part of the address
    // compared.
    EXPECT_TRUE(cert.Verify("[::1]"));
    EXPECT_FALSE(cert.Verify("127.0.0.2"));
    /* Text entries never vouch for an address. */
    EXPECT_FALSE(cert.Verify("192.0.2.7"));
    Cert commonNameOnly({"127.0.0.1"}, NULL);
    EXPECT_FALSE(commonNameOnly.Verify("127.0.0.1"));
    /* And an address entry never vouches for a name. */
    Cert ipOnly({}, "IP:10.0.0.1");
    EXPECT_FALSE(ipOnly.Verify("host.example.com"));
}

} // namespace QUILO_UNITY_ID
} // namespace
