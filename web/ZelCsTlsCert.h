#ifndef WEB_ZELCSTLSCERT_H
#define WEB_ZELCSTLSCERT_H

#include "Zel/Os/ZelString.h"

typedef struct x509_st X509;

/* Whether a server certificate was issued for the host name (RFC 6125). A host that is an IP
 * address matches only the certificate's IP address entries; any other host matches the DNS
 * entries of subjectAltName, and the subject's commonName only when there are none. Trailing
 * dots and ASCII case do not count. The caller keeps the certificate. */
ZelBool ZelCsTlsCertVerifyHostName(X509* certificate, const ZelString* hostName);
/* dnsFound (may be NULL) tells whether the certificate has any DNS entry at all: with one, the
   commonName is not looked at. */
ZelBool ZelCsTlsCertVerifySubjectAltNameDns(X509* certificate, const ZelString* hostName, ZelBool* dnsFound);
/* An address host ("192.0.2.1", "::1", "[::1]") against the certificate's address entries. */
ZelBool ZelCsTlsCertVerifySubjectAltNameIp(X509* certificate, const ZelString* hostName);
ZelBool ZelCsTlsCertVerifyCommonName(X509* certificate, const ZelString* hostName);
/* One certificate name against the host. A wildcard counts only as the whole left-most label
 * of a name with at least two labels after it, and stands for exactly one host label; any
 * other '*' and any embedded NUL make the name match nothing. */
ZelBool ZelCsTlsCertCompareHostName(const ZelString* hostName, const char* name, size_t length);
/* NULL is allowed. */
void ZelCsTlsCertFree(X509* certificate);

#endif
