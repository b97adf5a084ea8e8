/*
 * Reads the machine's name and environment, and runs a blocking client stream over TCP or TLS
 * whose socket waits end at a monotonic deadline. Opening connects a non-blocking socket and, when
 * secure, completes the handshake and checks the certificate's name before the caller gets the
 * stream. Plain bytes go straight to the socket helpers; TLS bytes pass through Drive_, which
 * moves OpenSSL's memory buffers to and from the socket. A stream has no lock, so one thread at a
 * time may use it.
 */
#include "web/Platform/ZelWebProxyPlatform.h"

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTime.h"
#include "web/ZelCsTlsCert.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// gethostname may cut a long name without a terminator, so the terminator is looked for before
// name is read as a string. "proxy" needs a size of at least 6, and an empty name counts as none.
ZelBool ZelWebProxyPlatformGetLocalName(char* name, size_t size)
{
    if (size == 0 || gethostname(name, size) != 0)
        return ZEL_FALSE;
    return memchr(name, 0, size) != NULL && name[0] != 0;
}

// The pointer is getenv's own: it must not be freed, and a later change to the environment can
// invalidate it.
const char* ZelWebProxyPlatformGetEnvironment(const char* name)
{
    return getenv(name);
}

/* ---- PAC fetch stream ---- */

#define BLOCK_SIZE_ 16384

/* TLS runs over memory buffers and the socket is driven here, so that every wait honours the
   deadline and no write can raise SIGPIPE. */
struct ZelWebProxyPlatformStream
{
    ZelAllocator* allocator;
    int fd;
    SSL_CTX* context;
    // NULL marks a plain stream, which Send and Receive test to choose their path.
    SSL* ssl;
    BIO* in;  /* network to TLS, owned by ssl */
    BIO* out; /* TLS to network, owned by ssl */
    // Set once the peer has ended the TCP stream; Drive_ then stops asking for more input.
    ZelBool ended;
};

typedef enum TlsStep_
{
    TLS_HANDSHAKE_,
    TLS_READ_,
    TLS_WRITE_,
} TlsStep_;

// This strerror_r returns the text, which need not lie in the buffer given, so the returned
// pointer is printed.
static void SystemError_(const char* step, int code, char* error, size_t errorSize)
{
    char text[128];
    snprintf(error, errorSize, "%s: %s", step, strerror_r(code, text, sizeof text));
}

// Reports the oldest queued error and clears the rest, so that a stale entry cannot distort the
// next SSL_get_error.
static void TlsError_(const char* step, char* error, size_t errorSize)
{
    unsigned long code = ERR_get_error();
    char text[256] = "no detail";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    snprintf(error, errorSize, "%s: %s", step, text);
}

static ZelWebProxyPlatformResult Wait_(int fd, short events, ZelTime deadline, char* error, size_t errorSize)
{
    for (;;)
    {
        ZelTime left = deadline - ZelTimeGetCurrentMonotonicTime();
        if (left <= 0)
        {
            snprintf(error, errorSize, "timed out");
            return ZEL_WEB_PROXY_PLATFORM_TIMEOUT;
        }
        // Rounded up, because 1 to 999999 ns would otherwise become a zero timeout and spin:
        // 1500000 ns waits 2 ms. Whether time is up is decided at the top of the loop, also when
        // poll answers 0 or is interrupted.
        ZelTime ms = (left + 999999) / 1000000;
        struct pollfd p = {fd, events, 0};
        int n = poll(&p, 1, ms > INT_MAX ? INT_MAX : (int)ms);
        /* Errors and hang-ups count as ready: the next call on the socket tells which. */
        if (n > 0)
            return ZEL_WEB_PROXY_PLATFORM_OK;
        if (n < 0 && errno != EINTR)
        {
            SystemError_("poll", errno, error, errorSize);
            return ZEL_WEB_PROXY_PLATFORM_FAILED;
        }
    }
}

static ZelWebProxyPlatformResult Connect_(const char* host, uint16_t port, ZelTime deadline, int* fd,
                                          char* error, size_t errorSize)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    struct addrinfo* list = NULL;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0)
    {
        if (rc == EAI_SYSTEM)
            SystemError_("cannot resolve the host", errno, error, errorSize);
        else
            snprintf(error, errorSize, "cannot resolve the host: %s", gai_strerror(rc));
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    ZelWebProxyPlatformResult result = ZEL_WEB_PROXY_PLATFORM_FAILED;
    snprintf(error, errorSize, "no address");
    /* Each address in turn, all within the one deadline. */
    for (struct addrinfo* a = list; a != NULL; a = a->ai_next)
    {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
        {
            SystemError_("socket", errno, error, errorSize);
            continue;
        }
        result = ZEL_WEB_PROXY_PLATFORM_OK;
        if (connect(s, a->ai_addr, a->ai_addrlen) != 0)
        {
            if (errno != EINPROGRESS)
            {
                SystemError_("connect", errno, error, errorSize);
                result = ZEL_WEB_PROXY_PLATFORM_FAILED;
            }
            else if ((result = Wait_(s, POLLOUT, deadline, error, errorSize)) == ZEL_WEB_PROXY_PLATFORM_OK)
            {
                // The socket turns writable when the connection attempt ends, whether it worked or
                // not; SO_ERROR holds the outcome.
                int code = 0;
                socklen_t length = sizeof code;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
                    code = errno;
                if (code != 0)
                {
                    SystemError_("connect", code, error, errorSize);
                    result = ZEL_WEB_PROXY_PLATFORM_FAILED;
                }
            }
        }
        if (result == ZEL_WEB_PROXY_PLATFORM_OK)
        {
            *fd = s;
            break;
        }
        close(s);
        // The deadline is shared, so later addresses would have no time left either.
        if (result == ZEL_WEB_PROXY_PLATFORM_TIMEOUT)
            break;
    }
    freeaddrinfo(list);
    return result;
}

// Sends first and waits only when the socket takes no more. A short send just advances sent.
static ZelWebProxyPlatformResult SendRaw_(int fd, const char* bytes, size_t length, ZelTime deadline,
                                          char* error, size_t errorSize)
{
    for (size_t sent = 0; sent < length;)
    {
        ssize_t n = send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n >= 0)
        {
            sent += (size_t)n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            SystemError_("send", errno, error, errorSize);
            return ZEL_WEB_PROXY_PLATFORM_FAILED;
        }
        ZelWebProxyPlatformResult result = Wait_(fd, POLLOUT, deadline, error, errorSize);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            return result;
    }
    return ZEL_WEB_PROXY_PLATFORM_OK;
}

// size must not be 0: recv would answer 0, which is read here as the peer's end. received is
// written only on OK.
static ZelWebProxyPlatformResult ReceiveRaw_(int fd, char* buffer, size_t size, size_t* received,
                                             ZelTime deadline, char* error, size_t errorSize)
{
    for (;;)
    {
        ssize_t n = recv(fd, buffer, size, 0);
        if (n > 0)
        {
            *received = (size_t)n;
            return ZEL_WEB_PROXY_PLATFORM_OK;
        }
        if (n == 0)
            return ZEL_WEB_PROXY_PLATFORM_CLOSED;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            SystemError_("recv", errno, error, errorSize);
            return ZEL_WEB_PROXY_PLATFORM_FAILED;
        }
        ZelWebProxyPlatformResult result = Wait_(fd, POLLIN, deadline, error, errorSize);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            return result;
    }
}

// Empties the TLS output buffer into the socket. BIO_read answers 0 or less once the buffer is
// empty, which is the normal end here.
static ZelWebProxyPlatformResult Flush_(ZelWebProxyPlatformStream* s, ZelTime deadline, char* error,
                                        size_t errorSize)
{
    char block[BLOCK_SIZE_];
    for (;;)
    {
        int n = BIO_read(s->out, block, sizeof block);
        if (n <= 0)
            return ZEL_WEB_PROXY_PLATFORM_OK;
        ZelWebProxyPlatformResult result = SendRaw_(s->fd, block, (size_t)n, deadline, error, errorSize);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            return result;
    }
}

// Moves one block, at most 16384 bytes, from the socket to TLS. The peer's end is answered with
// OK, so that Drive_ repeats its call and lets OpenSSL judge it.
static ZelWebProxyPlatformResult Fill_(ZelWebProxyPlatformStream* s, ZelTime deadline, char* error,
                                       size_t errorSize)
{
    char block[BLOCK_SIZE_];
    size_t n = 0;
    ZelWebProxyPlatformResult result =
        ReceiveRaw_(s->fd, block, sizeof block, &n, deadline, error, errorSize);
    if (result == ZEL_WEB_PROXY_PLATFORM_CLOSED)
    {
        /* TLS sees the end and tells a proper close from a cut one. */
        s->ended = ZEL_TRUE;
        BIO_set_mem_eof_return(s->in, 0);
        return ZEL_WEB_PROXY_PLATFORM_OK;
    }
    if (result == ZEL_WEB_PROXY_PLATFORM_OK && BIO_write(s->in, block, (int)n) != (int)n)
    {
        TlsError_("buffering received data", error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    return result;
}

// Repeats one OpenSSL call until it completes or fails. In a handshake SSL_connect first leaves
// its hello in out and wants input; Flush_ sends the hello, Fill_ waits for the answer, and the
// same call runs again. A repeated write needs the same buffer and size, which the loop keeps.
static ZelWebProxyPlatformResult Drive_(ZelWebProxyPlatformStream* s, TlsStep_ step, void* buffer,
                                        size_t size, size_t* done, ZelTime deadline, char* error,
                                        size_t errorSize)
{
    for (;;)
    {
        // SSL_get_error looks at the thread's error queue, so the queue must be empty before the
        // call it judges.
        ERR_clear_error();
        size_t n = 0;
        int rc = step == TLS_HANDSHAKE_ ? SSL_connect(s->ssl)
                 : step == TLS_READ_    ? SSL_read_ex(s->ssl, buffer, size, &n)
                                        : SSL_write_ex(s->ssl, buffer, size, &n);
        int code = SSL_get_error(s->ssl, rc);
        // Flushed before the result is judged: the peer cannot answer a message still in the
        // buffer, and an alert should go out even when the call failed.
        ZelWebProxyPlatformResult result = Flush_(s, deadline, error, errorSize);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            return result;
        if (rc == 1)
        {
            if (done != NULL)
                *done = n;
            return ZEL_WEB_PROXY_PLATFORM_OK;
        }
        // The peer sent its TLS close alert; a TCP end without one falls through to the error
        // below.
        if (code == SSL_ERROR_ZERO_RETURN)
            return ZEL_WEB_PROXY_PLATFORM_CLOSED;
        if (code == SSL_ERROR_WANT_READ && !s->ended)
        {
            if ((result = Fill_(s, deadline, error, errorSize)) != ZEL_WEB_PROXY_PLATFORM_OK)
                return result;
            continue;
        }
        // A rejected chain leaves its precise reason here, such as an expired certificate, where
        // the error queue only says that verification failed.
        long verify = SSL_get_verify_result(s->ssl);
        if (step == TLS_HANDSHAKE_ && verify != X509_V_OK)
        {
            ERR_clear_error();
            snprintf(error, errorSize, "server certificate not trusted: %s",
                     X509_verify_cert_error_string(verify));
        }
        else
            TlsError_(step == TLS_HANDSHAKE_ ? "TLS handshake"
                      : step == TLS_READ_    ? "TLS receive"
                                             : "TLS send",
                      error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
}

static ZelBool IsAddressLiteral_(const char* host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// On failure the context and ssl stay in s, for the caller to free with
// ZelWebProxyPlatformStreamClose.
static ZelWebProxyPlatformResult StartTls_(ZelWebProxyPlatformStream* s, const char* host, const char* caFile,
                                           ZelTime deadline, char* error, size_t errorSize)
{
    ERR_clear_error();
    if ((s->context = SSL_CTX_new(TLS_client_method())) == NULL)
    {
        TlsError_("SSL_CTX_new", error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    SSL_CTX_set_min_proto_version(s->context, TLS1_2_VERSION);
    // Makes the handshake fail when the chain does not verify; the host name is checked separately
    // below.
    SSL_CTX_set_verify(s->context, SSL_VERIFY_PEER, NULL);
    int loaded = caFile != NULL ? SSL_CTX_load_verify_locations(s->context, caFile, NULL)
                                : SSL_CTX_set_default_verify_paths(s->context);
    // Suites without authentication present no certificate to verify, and those without encryption
    // hide nothing, so both are excluded.
    if (SSL_CTX_set_cipher_list(s->context, "DEFAULT:!aNULL:!eNULL") != 1 || loaded != 1)
    {
        TlsError_(loaded != 1 ? "loading the trusted certificates" : "setting the ciphers", error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    s->ssl = SSL_new(s->context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the two buffers belong to this function, so they are freed here; BIO_free
    // accepts NULL.
    if (s->ssl == NULL || in == NULL || out == NULL)
    {
        BIO_free(in);
        BIO_free(out);
        TlsError_("SSL_new", error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    SSL_set_bio(s->ssl, in, out);
    s->in = in;
    s->out = out;
    SSL_set_connect_state(s->ssl);
    // The server name extension carries DNS names only, so an address is not sent.
    if (!IsAddressLiteral_(host) && SSL_set_tlsext_host_name(s->ssl, host) != 1)
    {
        TlsError_("setting the server name", error, errorSize);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    ZelWebProxyPlatformResult result = Drive_(s, TLS_HANDSHAKE_, NULL, 0, NULL, deadline, error, errorSize);
    // To the caller CLOSED means an orderly end of the stream, which an unfinished handshake
    // cannot be.
    if (result != ZEL_WEB_PROXY_PLATFORM_OK)
        return result == ZEL_WEB_PROXY_PLATFORM_CLOSED ? ZEL_WEB_PROXY_PLATFORM_FAILED : result;
    X509* peer = SSL_get1_peer_certificate(s->ssl);
    ZelString name;
    // Stays false when the name cannot be constructed, so that case is refused as well.
    ZelBool named = ZEL_FALSE;
    if (ZelStringConstructCStr(&name, host, s->allocator) != NULL)
    {
        named = ZelCsTlsCertVerifyHostName(peer, &name);
        ZelStringDestruct(&name);
    }
    X509_free(peer);
    if (!named)
    {
        snprintf(error, errorSize, "server certificate does not name %s", host);
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    return ZEL_WEB_PROXY_PLATFORM_OK;
}

ZelWebProxyPlatformResult ZelWebProxyPlatformStreamOpen(const char* host, uint16_t port, ZelBool secure,
                                                        const char* caFile, ZelTime deadline,
                                                        ZelAllocator* allocator,
                                                        ZelWebProxyPlatformStream** stream, char* error,
                                                        size_t errorSize)
{
    *stream = NULL;
    int fd = -1;
    ZelWebProxyPlatformResult result = Connect_(host, port, deadline, &fd, error, errorSize);
    if (result != ZEL_WEB_PROXY_PLATFORM_OK)
        return result;
    ZelWebProxyPlatformStream* s = ZelAllocatorNew_<ZelWebProxyPlatformStream>(allocator);
    if (s == NULL)
    {
        close(fd);
        snprintf(error, errorSize, "out of memory");
        return ZEL_WEB_PROXY_PLATFORM_FAILED;
    }
    s->allocator = allocator;
    s->fd = fd;
    // Closing reads these fields, so they must be set before StartTls_ can fail; NULL is harmless
    // to both OpenSSL free calls.
    s->context = NULL;
    s->ssl = NULL;
    s->in = NULL;
    s->out = NULL;
    s->ended = ZEL_FALSE;
    if (secure &&
        (result = StartTls_(s, host, caFile, deadline, error, errorSize)) != ZEL_WEB_PROXY_PLATFORM_OK)
    {
        ZelWebProxyPlatformStreamClose(s);
        return result;
    }
    *stream = s;
    return ZEL_WEB_PROXY_PLATFORM_OK;
}

// Answers OK, TIMEOUT or FAILED, never CLOSED. On failure part of the bytes may already be gone,
// so repeating the whole call can send them twice.
ZelWebProxyPlatformResult ZelWebProxyPlatformStreamSend(ZelWebProxyPlatformStream* stream, const char* bytes,
                                                        size_t length, ZelTime deadline, char* error,
                                                        size_t errorSize)
{
    if (stream->ssl == NULL)
        return SendRaw_(stream->fd, bytes, length, deadline, error, errorSize);
    for (size_t sent = 0; sent < length;)
    {
        size_t n = 0;
        ZelWebProxyPlatformResult result = Drive_(stream, TLS_WRITE_, const_cast<char*>(bytes + sent),
                                                  length - sent, &n, deadline, error, errorSize);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            return result == ZEL_WEB_PROXY_PLATFORM_CLOSED ? ZEL_WEB_PROXY_PLATFORM_FAILED : result;
        sent += n;
    }
    return ZEL_WEB_PROXY_PLATFORM_OK;
}

// Over plain TCP any end of the peer's sending is CLOSED; over TLS that takes its close alert, and
// a bare end is FAILED. received is 0 unless the result is OK.
ZelWebProxyPlatformResult ZelWebProxyPlatformStreamReceive(ZelWebProxyPlatformStream* stream, char* buffer,
                                                           size_t size, size_t* received, ZelTime deadline,
                                                           char* error, size_t errorSize)
{
    *received = 0;
    if (stream->ssl == NULL)
        return ReceiveRaw_(stream->fd, buffer, size, received, deadline, error, errorSize);
    return Drive_(stream, TLS_READ_, buffer, size, received, deadline, error, errorSize);
}

void ZelWebProxyPlatformStreamClose(ZelWebProxyPlatformStream* stream)
{
    if (stream == NULL)
        return;
    // SSL_free also frees both memory buffers. The allocator is read from the stream, so the
    // deallocation comes last.
    SSL_free(stream->ssl);
    SSL_CTX_free(stream->context);
    close(stream->fd);
    ZelAllocatorDeallocate(stream->allocator, stream, sizeof *stream);
}
