/* The certificates the TLS end-to-end tests and the TLS benchmark run with, made at run time. */
#ifndef TESTS_TLS_TLSTESTCERTIFICATES_H
#define TESTS_TLS_TLSTESTCERTIFICATES_H

#include "tests/support/E2eSupport.h"

namespace tlstest
{

/* A CA and leaves signed by it in dir: good (localhost and 127.0.0.1), wronghost, expired, and a
 * self-signed localhost. False when the openssl command fails. */
inline bool MakeCertificates(const std::string& dir)
{
    return e2e::MakeCertificateAuthority(dir) &&
           e2e::MakeSignedCertificate(dir, "good", "DNS:localhost,IP:127.0.0.1") &&
           e2e::MakeSignedCertificate(dir, "wronghost", "DNS:elsewhere.test") &&
           e2e::MakeSignedCertificate(dir, "expired", "DNS:localhost", "-days -1") &&
           e2e::RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 "
                           "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                           dir + "/self.key -out " + dir + "/self.crt") == 0;
}

} // namespace tlstest

#endif
