/*
 * Decides whether a certificate was issued for the host a client meant to reach.
 * ZelCsTlsCertVerifyHostName picks the path: an IP literal goes to the address entries alone,
 * another host to the DNS entries and, where there are none, to the commonName. Both name paths
 * end in the comparison of CompareHostName_, so the same wildcard rules hold for either. No state
 * is kept between calls, and the extension lists decoded here are freed before the functions
 * return.
 */
#include "web/ZelCsTlsCert.h"

#include "Zel/Os/ZelLog.h"
#include "web/ZelCsTls.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string.h>

static char Lower_(char c)
{
    // ASCII only and independent of the locale, unlike tolower, so a name compares the same on any
    // system.
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

static ZelBool EqualNoCase_(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (Lower_(a[i]) != Lower_(b[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* A fully qualified "a.example.com." names the same host as "a.example.com". */
static size_t WithoutTrailingDot_(const char* text, size_t length)
{
    // "a.example.com." with 14 characters compares as the 13 before the dot. A lone "." stays as
    // it is.
    return (length > 1 && text[length - 1] == '.') ? length - 1 : length;
}

/* A host name fit for comparing: no empty label, no NUL. */
static ZelBool IsWellFormedHost_(const char* host, size_t length)
{
    // The length test comes first, as the two reads after it need a character. The caller has
    // taken off one trailing dot already, so "a.com.." still ends in one and fails here.
    if (length == 0 || host[0] == '.' || host[length - 1] == '.')
        return ZEL_FALSE;
    for (size_t i = 0; i < length; ++i)
        if (host[i] == 0 || (host[i] == '.' && i + 1 < length && host[i + 1] == '.'))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* The house's name rule (RFC 6125), stricter than a plain walk with '*' over one label: a lone '*', a
   '*' over a top-level domain ("*.com"), a '*' inside a label and a name with a NUL would each let a
   certificate made out for other hosts pass for this one. */
static ZelBool CompareHostName_(const char* host, size_t hostLength, const char* name, size_t length)
{
    // An ASN.1 string carries its own length and may hold a NUL, at which code that reads C
    // strings would stop and see a shorter name.
    if (memchr(name, 0, length) != NULL)
        return ZEL_FALSE;
    hostLength = WithoutTrailingDot_(host, hostLength);
    length = WithoutTrailingDot_(name, length);
    if (!IsWellFormedHost_(host, hostLength))
        return ZEL_FALSE;
    if (length >= 2 && name[0] == '*' && name[1] == '.')
    {
        // The dot stays in the rest, so a match begins at a label boundary: for "*.example.com"
        // the host "badexample.com" offers only ".com" and differs.
        const char* rest = name + 1; /* ".example.com" */
        size_t restLength = length - 1;
        /* "*.com" would cover a whole top-level domain; a later '*' is a partial wildcard. */
        if (memchr(rest + 1, '.', restLength - 1) == NULL || memchr(rest, '*', restLength) != NULL)
            return ZEL_FALSE;
        // The host's first dot ends the one label that '*' stands for. "a.example.com" leaves
        // ".example.com", equal to the rest; "a.b.example.com" leaves ".b.example.com", 14
        // characters against 12, and fails.
        const char* dot = (const char*)memchr(host, '.', hostLength);
        if (dot == NULL || dot == host)
            return ZEL_FALSE;
        size_t hostRestLength = hostLength - (size_t)(dot - host);
        return hostRestLength == restLength && EqualNoCase_(dot, rest, restLength);
    }
    if (memchr(name, '*', length) != NULL)
        return ZEL_FALSE;
    return hostLength == length && EqualNoCase_(host, name, length);
}

ZelBool ZelCsTlsCertCompareHostName(const ZelString* hostName, const char* name, size_t length)
{
    if (name == NULL || length == 0)
        return ZEL_FALSE;
    const char* host = (hostName != NULL && hostName->data != NULL) ? hostName->data : "";
    size_t hostLength = hostName != NULL ? hostName->size : 0;
    if (CompareHostName_(host, hostLength, name, length))
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
            "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).", host, (int)length, name);
    return ZEL_FALSE;
}

/* The address bytes of an IP literal host ("192.0.2.1", "::1" or "[::1]"), else NULL. */
static ASN1_OCTET_STRING* ParseIpHost_(const ZelString* hostName)
{
    const char* host = hostName->data;
    size_t length = hostName->size;
    char text[64];
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']')
    {
        host += 1;
        length -= 2;
    }
    // One byte must stay free for the terminating NUL. IPv6 text takes at most 45 characters, so
    // nothing valid is lost, and a NUL inside would hide what follows it.
    if (length == 0 || length >= sizeof text || memchr(host, 0, length) != NULL)
        return NULL;
    memcpy(text, host, length);
    text[length] = 0;
    // Without a colon only digits and dots can form an address, so "host1" is dismissed at once.
    // "1.2.3" passes this filter, and a2i_IPADDRESS then refuses it.
    if (strchr(text, ':') == NULL && strspn(text, "0123456789.") != length)
        return NULL;
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text);
    // A failed parse leaves an entry in the thread's OpenSSL error queue, where a later
    // SSL_get_error would take it for a failure of its own call.
    ERR_clear_error();
    return ip;
}

static ZelBool VerifyIp_(X509* certificate, const ASN1_OCTET_STRING* ip)
{
    GENERAL_NAMES* names =
        (GENERAL_NAMES*)X509_get_ext_d2i(certificate, NID_subject_alt_name, NULL, NULL);
    if (names == NULL)
        return ZEL_FALSE;
    ZelBool match = ZEL_FALSE;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !match; ++i)
    {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        // Compares length and bytes, 4 for IPv4 and 16 for IPv6, so the spelling of the address
        // does not matter and the two kinds never equal each other.
        if (entry != NULL && entry->type == GEN_IPADD && ASN1_OCTET_STRING_cmp(entry->d.iPAddress, ip) == 0)
            match = ZEL_TRUE;
    }
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    return match;
}

ZelBool ZelCsTlsCertVerifySubjectAltNameIp(X509* certificate, const ZelString* hostName)
{
    if (certificate == NULL || hostName == NULL || hostName->size == 0)
        return ZEL_FALSE;
    ASN1_OCTET_STRING* ip = ParseIpHost_(hostName);
    if (ip == NULL)
        return ZEL_FALSE;
    ZelBool match = VerifyIp_(certificate, ip);
    ASN1_OCTET_STRING_free(ip);
    if (!match)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
                "TlsCertVerifySubjectAltNameIp: no IP address entry matches %s, verification failed.",
                hostName->data);
    return match;
}

ZelBool ZelCsTlsCertVerifySubjectAltNameDns(X509* certificate, const ZelString* hostName, ZelBool* dnsFound)
{
    // Set before the first return, so the caller may read it also when the certificate has no such
    // extension.
    if (dnsFound != NULL)
        *dnsFound = ZEL_FALSE;
    GENERAL_NAMES* names =
        (GENERAL_NAMES*)X509_get_ext_d2i(certificate, NID_subject_alt_name, NULL, NULL);
    if (names == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
                "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, "
                "verification failed.");
        return ZEL_FALSE;
    }
    ZelBool match = ZEL_FALSE;
    int found = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
    {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsTlsGetLogCategory(),
                    "TlsCertVerifySubjectAltNameDns: error reading name list, verification failed.");
            sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
            return ZEL_FALSE;
        }
        if (entry->type != GEN_DNS)
            continue;
        // Counted before the comparison: an entry that does not match still rules out the
        // commonName fallback.
        ++found;
        const ASN1_IA5STRING* dns = entry->d.dNSName;
        if (ZelCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(dns),
                                        (size_t)ASN1_STRING_length(dns)))
        {
            match = ZEL_TRUE;
            break;
        }
    }
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    if (dnsFound != NULL)
        *dnsFound = found > 0;
    if (!match)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
                "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).", 0);
    return match;
}

ZelBool ZelCsTlsCertVerifyCommonName(X509* certificate, const ZelString* hostName)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (subject == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
                "TlsCertVerifyCommonName: certificate does not have a subjectName field, verification failed.");
        return ZEL_FALSE;
    }
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        if (entry == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsTlsGetLogCategory(),
                    "TlsCertVerifyCommonName: error reading subjectName list, verification failed.");
            return ZEL_FALSE;
        }
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        if (object == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsTlsGetLogCategory(),
                    "TlsCertVerifyCommonName: error reading subjectName field, verification failed.");
            return ZEL_FALSE;
        }
        // A subject may hold several commonName entries; one that matches is enough.
        if (OBJ_obj2nid(object) != NID_commonName)
            continue;
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        if (ZelCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(data),
                                        (size_t)ASN1_STRING_length(data)))
            return ZEL_TRUE;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCsTlsGetLogCategory(),
            "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).", 0);
    return ZEL_FALSE;
}

ZelBool ZelCsTlsCertVerifyHostName(X509* certificate, const ZelString* hostName)
{
    // Having no name to check against is a failure, never a pass.
    if (certificate == NULL || hostName == NULL || hostName->size == 0)
        return ZEL_FALSE;
    /* An address is checked against the certificate's address entries, never as text: a DNS entry or
       commonName "192.0.2.1" is no identity an issuer checks, so it would let a certificate pass for an
       address it was not made out for. */
    ASN1_OCTET_STRING* ip = ParseIpHost_(hostName);
    // Parsed here only to choose the path; the called function parses the text again for its own
    // use.
    if (ip != NULL)
    {
        ASN1_OCTET_STRING_free(ip);
        return ZelCsTlsCertVerifySubjectAltNameIp(certificate, hostName);
    }
    ZelBool dnsFound = ZEL_FALSE;
    if (ZelCsTlsCertVerifySubjectAltNameDns(certificate, hostName, &dnsFound))
        return ZEL_TRUE;
    /* The commonName is a fallback for certificates that name no DNS host at all: beside DNS entries it
       would let a certificate pass for a name its issuer did not list among them. */
    if (dnsFound)
        return ZEL_FALSE;
    return ZelCsTlsCertVerifyCommonName(certificate, hostName);
}

void ZelCsTlsCertFree(X509* certificate)
{
    X509_free(certificate);
}
