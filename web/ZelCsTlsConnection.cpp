/*
 * Runs TLS over connections of another transport, with OpenSSL working on memory buffers in place
 * of a socket. Received bytes go into readBio, an SSL call consumes them, and what it wrote to
 * writeBio is sent on the base connection before its result is judged. A client connection opens,
 * handshakes and is established, or starts in the clear and is upgraded; an accepted one starts in
 * its handshake and stays in the accept list meanwhile. The connection's lock guards state, SSL
 * object and send queue and is released around user callbacks; the callback guard keeps the memory
 * until a running event has left.
 */
#include "web/ZelCsTlsConnection.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsCert.h"
#include "web/ZelCsUtils.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string.h>

// The most plaintext one ProcessData call hands to the user from an encrypted connection: a full
// record of 16384 bytes reaches it in eight calls.
#define READ_STEP_ 2048
// In nanoseconds, like the period below. A handshake has 10 seconds, and as the list is looked at
// about every 5, an overdue one goes after 10 to about 15.
#define ACCEPT_EXPIRY_ 10000000000LL
#define CLEANUP_PERIOD_ 5000000000LL
#define VERIFY_DEPTH_ 10
#define ERROR_TEXT_SIZE_ 256

#define LOG_(level, ...) ZEL_LOG(level, ZelCsTlsGetLogCategory(), __VA_ARGS__)

typedef ZelCsTlsTransportConnection Connection_;

static Connection_* FromBase_(ZelTransportConnection* connection)
{
    // The cast needs base to stand at the start of the connection: the address of base is what the
    // user is given and what comes back here.
    return reinterpret_cast<Connection_*>(connection);
}

static ZelTransportReceiver* Receiver_(Connection_* c)
{
    // The receiver may be NULL, and so may its entries; the callers test both before a call.
    return c->socket->receiver;
}

static void* BaseOf_(Connection_* c)
{
    return (void*)c->baseConnection;
}

/* ---- accept list ---- */

static ZelBool ZelCsTlsTransportAcceptListAdd(Connection_* c)
{
    ZelCsTlsTransport* t = c->transport;
    ZelMutexLock(&t->acceptListLock);
    // Appended at the end, which keeps the oldest connections in front: the expiry check relies on
    // that and stops at the first one that is young enough.
    c->acceptListNode = ZelPointerListPushBack(&t->acceptList, c);
    ZelMutexUnlock(&t->acceptListLock);
    return c->acceptListNode != NULL;
}

static ZelBool ZelCsTlsTransportAcceptListRemove(Connection_* c)
{
    ZelCsTlsTransport* t = c->transport;
    ZelMutexLock(&t->acceptListLock);
    ZelPointerListNode* node = c->acceptListNode;
    // The node, cleared under the list lock, tells whether the connection is still listed. A
    // second removal finds NULL and does nothing, which the accept step and the teardown depend
    // on, as both remove; client connections never have a node.
    if (node != NULL)
    {
        ZelPointerListErase(&t->acceptList, node);
        c->acceptListNode = NULL;
    }
    ZelMutexUnlock(&t->acceptListLock);
    return node != NULL;
}

/* ---- send queue ---- */

static ZelBool ZelCsTlsTransportMsgQueueAdd(Connection_* c, const void* bytes, size_t length, ZelBool atFront)
{
    ZelDataBuffer* buffer = ZelAllocatorNew_<ZelDataBuffer>(c->allocator);
    if (buffer == NULL)
        return ZEL_FALSE;
    // The buffer counts in 32 bits; a greater length is refused rather than cut short.
    if (length > UINT32_MAX || ZelDataBufferConstruct(buffer, (uint32_t)length, c->allocator) == NULL)
    {
        ZelAllocatorDeallocate(c->allocator, buffer, sizeof *buffer);
        return ZEL_FALSE;
    }
    // The bytes are copied, because the sender may reuse its own block as soon as the send call
    // returns.
    memcpy(buffer->data, bytes, length);
    ZelDataBufferSetSize(buffer, (uint32_t)length);
    void* value = buffer;
    ZelPointerListNode* position = atFront ? ZelListBegin(&c->sendQueue) : ZelListEnd(&c->sendQueue);
    if (ZelPointerListInsert(&c->sendQueue, position, &value) == NULL)
    {
        ZelDataBufferDestruct(buffer);
        ZelAllocatorDeallocate(c->allocator, buffer, sizeof *buffer);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool QueueEmpty_(Connection_* c)
{
    return ZelListBegin(&c->sendQueue) == ZelListEnd(&c->sendQueue);
}

static void QueueFreeFront_(Connection_* c)
{
    // There must be a front node; the callers test QueueEmpty_ first.
    ZelPointerListNode* node = ZelListBegin(&c->sendQueue);
    ZelDataBuffer* buffer = static_cast<ZelDataBuffer*>(node->element);
    ZelDataBufferDestruct(buffer);
    ZelAllocatorDeallocate(c->allocator, buffer, sizeof *buffer);
    ZelPointerListErase(&c->sendQueue, node);
}

/* ---- OpenSSL steps: one call, then everything it wrote goes out ---- */

static ZelBool ZelCsTlsTransportOpenSslFlushOutputBuf(Connection_* c, long* flushed)
{
    *flushed = 0;
    // The info callback cannot make an SSL call fail, it can only set this flag. The flush that
    // follows the call turns it into a failure, before any answer to the renegotiation leaves.
    if (c->renegotiationRefused)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "TLS Connection %p (base %p) FlushOutputBuf - forcing fail due to renegotiation attempt",
             (void*)c, BaseOf_(c));
        return ZEL_FALSE;
    }
    char* data = NULL;
    long pending = BIO_get_mem_data(c->writeBio, &data);
    // *flushed stays 0, which tells the callers that a "want write" made no progress.
    if (pending <= 0)
        return ZEL_TRUE;
    // The BIO is emptied only when the base connection has taken its content; after a refusal the
    // callers give the session up. The base connection is NULL before the connect and after the
    // teardown.
    if (c->baseConnection == NULL || !ZelTransportConnectionSend(c->baseConnection, data, (size_t)pending))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed", (void*)c,
             BaseOf_(c));
        return ZEL_FALSE;
    }
    (void)BIO_reset(c->writeBio);
    *flushed = pending;
    return ZEL_TRUE;
}

static ZelBool OpenSslHandshake_(Connection_* c, ZelBool accept, ZelBool* finished, ZelStatusCode* status)
{
    // Drives SSL_accept or SSL_connect as far as the received bytes allow. There are three
    // outcomes: false with a status, true with *finished unset when more must come from the peer,
    // and true with *finished set. In the second case the step is run again with the next received
    // data.
    const char* what = accept ? "accept" : "connection";
    *finished = ZEL_FALSE;
    for (;;)
    {
        // SSL_get_error looks into the thread's error queue as well as at the result: an entry
        // left by an earlier call would turn a plain "want read" into a fatal error.
        ERR_clear_error();
        int result = accept ? SSL_accept(c->ssl) : SSL_connect(c->ssl);
        int sslError = result == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, result);
        char err[ERROR_TEXT_SIZE_];
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        long flushed = 0;
        // Flushed before the result is judged, because a failed step may have written an alert and
        // a finishing one its last handshake message, and the peer needs either.
        if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &flushed))
        {
            LOG_(ZEL_LOGLEVEL_INFO, "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting %s attempt",
                 (void*)c, BaseOf_(c), what);
            *status = ZEL_CS_TLS_STATUS_SEND_FAILED;
            return ZEL_FALSE;
        }
        if (result == 1)
        {
            *finished = ZEL_TRUE;
            return ZEL_TRUE;
        }
        if (sslError == SSL_ERROR_WANT_READ)
            return ZEL_TRUE;
        if (sslError == SSL_ERROR_WANT_WRITE)
        {
            // Emptying writeBio is what OpenSSL was waiting for, so the call is worth repeating.
            // When nothing was sent, another round would end the same way and the loop would never
            // stop.
            if (flushed > 0)
                continue;
            LOG_(ZEL_LOGLEVEL_INFO,
                 "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting %s attempt",
                 (void*)c, BaseOf_(c), what);
            *status = ZEL_CS_TLS_STATUS_SEND_FAILED;
            return ZEL_FALSE;
        }
        if (accept)
            LOG_(ZEL_LOGLEVEL_INFO,
                 "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)", (void*)c,
                 BaseOf_(c), result, sslError, err);
        else
            LOG_(ZEL_LOGLEVEL_INFO,
                 "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)",
                 (void*)c, BaseOf_(c), result, sslError, err);
        *status = ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED;
        return ZEL_FALSE;
    }
}

static ZelBool ZelCsTlsTransportOpenSslConnect(Connection_* c, ZelBool* finished, ZelStatusCode* status)
{
    return OpenSslHandshake_(c, ZEL_FALSE, finished, status);
}

static ZelBool ZelCsTlsTransportOpenSslAccept(Connection_* c, ZelBool* finished, ZelStatusCode* status)
{
    return OpenSslHandshake_(c, ZEL_TRUE, finished, status);
}

static ZelBool ZelCsTlsTransportOpenSslReadData(Connection_* c, uint8_t* buffer, int size, int* read, ZelBool* closed,
                                ZelStatusCode* status)
{
    *read = 0;
    *closed = ZEL_FALSE;
    for (;;)
    {
        // One successful SSL_read per call. True with *read at 0 and *closed unset means that
        // OpenSSL needs more bytes from the peer before it can give out any data.
        ERR_clear_error();
        int result = SSL_read(c->ssl, buffer, size);
        int sslError = SSL_ERROR_NONE;
        char err[ERROR_TEXT_SIZE_] = "";
        if (result < 1)
        {
            sslError = SSL_get_error(c->ssl, result);
            ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
            if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE)
                LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) OpenSslReadData - SSL_read was not successful, err:%d",
                     (void*)c, BaseOf_(c), sslError);
        }
        // Reading can produce output too, such as an alert or the answer to a TLS 1.3 key update,
        // and nothing else would send it if the user stays silent.
        long flushed = 0;
        if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &flushed))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed",
                 (void*)c, BaseOf_(c));
            *status = ZEL_CS_TLS_STATUS_SEND_FAILED;
            return ZEL_FALSE;
        }
        if (result > 0)
        {
            *read = result;
            return ZEL_TRUE;
        }
        if (sslError == SSL_ERROR_WANT_WRITE)
        {
            if (flushed > 0)
                continue;
            LOG_(ZEL_LOGLEVEL_INFO,
                 "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting read attempt",
                 (void*)c, BaseOf_(c));
            *status = ZEL_CS_TLS_STATUS_SEND_FAILED;
            return ZEL_FALSE;
        }
        // The peer's close_notify is a regular end, not a failure, so the answer is true. The
        // shutdown flag catches the case where the notice was received but the error code names
        // something else.
        if (sslError == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN))
        {
            *closed = ZEL_TRUE;
            return ZEL_TRUE;
        }
        if (sslError == SSL_ERROR_WANT_READ)
            return ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_INFO, "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
             (void*)c, BaseOf_(c), result, sslError, err);
        *status = ZEL_CS_TLS_STATUS_READ_FAILED;
        return ZEL_FALSE;
    }
}

static ZelBool ZelCsTlsTransportOpenSslSendData(Connection_* c, const void* bytes, size_t length, size_t* written)
{
    *written = 0;
    for (;;)
    {
        // True with *written at 0 means that OpenSSL took nothing because it must read first: the
        // caller has to keep the bytes and offer them again. False means that the session cannot
        // go on.
        ERR_clear_error();
        size_t done = 0;
        int result = SSL_write_ex(c->ssl, bytes, length, &done);
        int sslError = result == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, result);
        char err[ERROR_TEXT_SIZE_];
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        long flushed = 0;
        if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &flushed))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
                 (void*)c, BaseOf_(c));
            return ZEL_FALSE;
        }
        if (result == 1)
        {
            *written = done;
            return ZEL_TRUE;
        }
        if (sslError == SSL_ERROR_WANT_READ)
            return ZEL_TRUE;
        if (sslError == SSL_ERROR_WANT_WRITE)
        {
            if (flushed > 0)
                continue;
            LOG_(ZEL_LOGLEVEL_INFO,
                 "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting write attempt",
                 (void*)c, BaseOf_(c));
            return ZEL_FALSE;
        }
        LOG_(ZEL_LOGLEVEL_INFO, "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
             (void*)c, BaseOf_(c), result, sslError, err);
        return ZEL_FALSE;
    }
}

static ZelBool ZelCsTlsTransportOpenSslProcessData(Connection_* c, const uint8_t* bytes, size_t length, ZelStatusCode* status)
{
    // Refused at the door as well as in the flush, so that no further peer data reaches a session
    // that tried to renegotiate.
    if (c->renegotiationRefused)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "TLS Connection %p (base %p) OpenSslProcessData - forcing fail due to renegotiation attempt", (void*)c,
             BaseOf_(c));
        *status = ZEL_CS_TLS_STATUS_RENEGOTIATION;
        return ZEL_FALSE;
    }
    size_t written = 0;
    // Only stores the bytes; the handshake or read step that follows decrypts them. An empty block
    // is let through without a write.
    if (length > 0 && (BIO_write_ex(c->readBio, bytes, length, &written) != 1 || written != length))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed", (void*)c,
             BaseOf_(c));
        *status = ZEL_CS_TLS_STATUS_BIO_WRITE_FAILED;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A write that OpenSSL answers with "want read" (a handshake message is due first) stays at
 * the front and is tried again with the next received data. */
static ZelBool ZelCsTlsTransportConnectionSendQueuedData(Connection_* c)
{
    while (!QueueEmpty_(c))
    {
        ZelDataBuffer* buffer = static_cast<ZelDataBuffer*>(ZelListBegin(&c->sendQueue)->element);
        size_t written = 0;
        if (!ZelCsTlsTransportOpenSslSendData(c, buffer->data, buffer->size, &written))
        {
            c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
            LOG_(ZEL_LOGLEVEL_WARNING, "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return ZEL_FALSE;
        }
        if (written == 0)
            return ZEL_TRUE;
        if (written < buffer->size)
        {
            buffer->data += written;
            buffer->size -= (uint32_t)written;
            continue;
        }
        // Freed only when it has been sealed whole. SendLocked_ writes directly only while the
        // queue is empty, so later data cannot overtake what waits here.
        QueueFreeFront_(c);
    }
    return ZEL_TRUE;
}

/* ---- OpenSSL callbacks ---- */

static Connection_* FromSsl_(const SSL* ssl)
{
    // OpenSSL callbacks are given the SSL object alone; the extra-data slot filled at creation
    // leads back to the connection.
    return static_cast<Connection_*>(SSL_get_ex_data(ssl, ZelCsTlsTransportGetExDataIndex_()));
}

static int ZelCsTlsTransportOpenSslVerifyCb(int preverify, X509_STORE_CTX* context)
{
    // OpenSSL asks once or more for the certificates of the chain, with its own verdict in
    // preverify. This callback can only be stricter: a verdict of failure is logged and returned
    // as 0, never turned into a pass.
    int depth = X509_STORE_CTX_get_error_depth(context);
    // Depth 0 is the peer's own certificate. Depths 0 to 9 may pass, ten certificates in all, and
    // depth 10 is too long.
    if (depth > VERIFY_DEPTH_ - 1)
    {
        X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        preverify = 0;
    }
    if (preverify)
        return preverify;
    char subject[256] = "";
    char issuer[256] = "";
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    if (certificate != NULL)
    {
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
    }
    int error = X509_STORE_CTX_get_error(context);
    const SSL* ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // With SSL_VERIFY_NONE a client handshake goes on in spite of the failure, so it is only worth
    // an information line.
    int level = (ssl != NULL && SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) ? ZEL_LOGLEVEL_ERROR : ZEL_LOGLEVEL_INFO;
    LOG_(level, "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
         X509_verify_cert_error_string(error), subject, issuer, depth, error);
    return 0;
}

static unsigned int CopyKey_(Connection_* c, const char* side, unsigned char* key, unsigned int capacity)
{
    // Returns the key's length. 0 tells OpenSSL that there is no key, and the handshake fails; a
    // key greater than the buffer is refused too, as a shortened one would not equal the peer's.
    const ZelDataBuffer* psk = &c->socket->preSharedKey;
    if (psk->size == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) %s - no key", (void*)c, BaseOf_(c), side);
        return 0;
    }
    if (psk->size > capacity)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) %s - key too big (%u) for OpenSSL buffer (%d)", (void*)c,
             BaseOf_(c), side, psk->size, (int)capacity);
        return 0;
    }
    memcpy(key, psk->data, psk->size);
    return psk->size;
}

static unsigned int ZelCsTlsTransportOpenSslPskClientCallback(SSL* ssl, const char* hint, char* identity,
                                              unsigned int identityCapacity, unsigned char* key,
                                              unsigned int keyCapacity)
{
    Connection_* c = FromSsl_(ssl);
    if (c == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "OpenSslPskClientCallback - no connection app data in SSL object, failed");
        return 0;
    }
    const ZelString* ourHint = &c->socket->pskHint;
    // The hints are compared only when both sides have one: a server that sends none, or a socket
    // without one, goes on to the identity.
    if (hint != NULL && ourHint->size > 0 && strcmp(hint, ourHint->data) != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Connection %p (base %p) OpenSslPskClientCallback - server hint (%s) did not match ours (%s), failed",
             (void*)c, BaseOf_(c), hint, ourHint->data);
        return 0;
    }
    const ZelString* ourIdentity = &c->socket->pskIdentity;
    // The comparison with >= keeps room for the terminating NUL: an identity of 128 characters
    // needs a buffer of 129.
    if (ourIdentity->size >= identityCapacity)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Connection %p (base %p) OpenSslPskClientCallback - identity too long (%u) for OpenSSL buffer (%u), "
             "failed",
             (void*)c, BaseOf_(c), ourIdentity->size + 1, identityCapacity);
        return 0;
    }
    ZelCStrCopy(identity, ourIdentity->data != NULL ? ourIdentity->data : "", identityCapacity);
    return CopyKey_(c, "OpenSslPskClientCallback", key, keyCapacity);
}

static unsigned int ZelCsTlsTransportOpenSslPskServerCallback(SSL* ssl, const char* identity, unsigned char* key,
                                              unsigned int keyCapacity)
{
    Connection_* c = FromSsl_(ssl);
    if (c == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "OpenSslPskServerCallback - no connection app data in SSL object, failed");
        return 0;
    }
    if (identity == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Connection %p (base %p) OpenSslPskServerCallback - client did not send indentity, failed", (void*)c,
             BaseOf_(c));
        return 0;
    }
    const ZelString* ours = &c->socket->pskIdentity;
    // The socket holds one identity and one key, so the client must name exactly this identity
    // before the key is used for it.
    if (strcmp(identity, ours->data != NULL ? ours->data : "") != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Connection %p (base %p) OpenSslPskServerCallback - client indentity (%s) did not match ours (%s), "
             "failed",
             (void*)c, BaseOf_(c), identity, ours->data != NULL ? ours->data : "");
        return 0;
    }
    return CopyKey_(c, "OpenSslPskServerCallback", key, keyCapacity);
}

/* A client-started renegotiation would let a peer re-run the handshake on a session it already
 * has; the connection is failed instead. */
static void ZelCsTlsTransportOpenSslServerInfoCb(const SSL* ssl, int where, int ret)
{
    Connection_* c = FromSsl_(ssl);
    if (c == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "InfoCb: tlsConnection=%p, where=%x, ret=%x(%s:%s), state=%x(%s)", (void*)c, where, ret,
         SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret), (int)SSL_get_state(ssl),
         SSL_state_string_long(ssl));
    // initialHandshakePending starts at 1 and is cleared by the first completed handshake. From
    // then on a ClientHello can only be the start of another one.
    if (where & SSL_CB_HANDSHAKE_DONE)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "InfoCb: Initial negotiation complete");
        c->initialHandshakePending = 0;
    }
    else if ((where & SSL_CB_ACCEPT_LOOP) && SSL_get_state(ssl) == TLS_ST_SR_CLNT_HELLO &&
             !c->initialHandshakePending && SSL_version(ssl) < TLS1_3_VERSION)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "InfoCb: Client hello rejected as a client initiated renegotiation");
        // TLS 1.3 has no renegotiation, hence the version test above. Setting the flag is all that
        // is done here; the flush and ZelCsTlsTransportOpenSslProcessData look at it and fail the
        // connection.
        c->renegotiationRefused = 1;
    }
}

/* ---- creation ---- */

static ZelBool ZelCsTlsTransportOpenSslConnectionCreate(Connection_* c, ZelCsTlsTransportSocket* socket, ZelBool incoming,
                                        ZelStatusCode* status)
{
    char err[ERROR_TEXT_SIZE_];
    // The SSL object inherits the settings of the socket's context; what follows is set for this
    // connection alone.
    c->ssl = SSL_new(socket->sslContext);
    if (c->ssl == NULL)
    {
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) SSL_new failed (err:%s)", (void*)c, BaseOf_(c), err);
        *status = ZEL_CS_TLS_STATUS_SSL_NEW_FAILED;
        return ZEL_FALSE;
    }
    if (SSL_set_ex_data(c->ssl, ZelCsTlsTransportGetExDataIndex_(), c) != 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) SSL_set_ex_data failed", (void*)c, BaseOf_(c));
        *status = ZEL_CS_TLS_STATUS_EX_DATA_FAILED;
        goto fail;
    }
    c->readBio = BIO_new(BIO_s_mem());
    c->writeBio = c->readBio != NULL ? BIO_new(BIO_s_mem()) : NULL;
    if (c->writeBio == NULL)
    {
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Connection %p (base %p) BIO_new failed (err:%s)", (void*)c, BaseOf_(c), err);
        // Until SSL_set_bio the BIOs belong to this function, so a readBio without its partner is
        // freed here; SSL_free would not know of it.
        BIO_free(c->readBio);
        c->readBio = NULL;
        *status = ZEL_CS_TLS_STATUS_BIO_NEW_FAILED;
        goto fail;
    }
    /* An empty buffer means "more later", never the end of the stream. */
    BIO_set_mem_eof_return(c->readBio, -1);
    BIO_set_mem_eof_return(c->writeBio, -1);
    // From here on the SSL object owns both BIOs and SSL_free takes them with it. The connection's
    // readBio and writeBio are borrowed and must not be used once ssl is freed.
    SSL_set_bio(c->ssl, c->readBio, c->writeBio);
    {
        // A client certificate is asked for only when the socket requires one, and then its
        // absence fails the handshake. An outgoing connection without verifyServerCertificate
        // completes even when the server's chain does not verify.
        int mode = SSL_VERIFY_NONE;
        if (incoming && socket->requireClientCertificate)
            mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
        else if (!incoming && socket->verifyServerCertificate)
            mode = SSL_VERIFY_PEER;
        SSL_set_verify(c->ssl, mode, ZelCsTlsTransportOpenSslVerifyCb);
        SSL_set_verify_depth(c->ssl, VERIFY_DEPTH_);
    }
    {
        // The first case that applies wins: the socket's own list, then the pre-shared-key suites,
        // then the FIPS ones. "!aNULL" shuts out suites in which the server proves no identity.
        // The list rules TLS 1.2 and below; OpenSSL keeps the TLS 1.3 suites in a separate
        // setting.
        const char* cipherList = "HIGH+AES256:!aNULL";
        if (socket->cipherList.size > 0)
            cipherList = socket->cipherList.data;
        else if (socket->preSharedKey.size > 0)
            cipherList = "PSK+AES";
        else if (ZelCsUtilsIsFipsMode())
            cipherList = "FIPS+AES256:!aNULL";
        if (SSL_set_cipher_list(c->ssl, cipherList) != 1)
        {
            ERR_clear_error();
            LOG_(ZEL_LOGLEVEL_ERROR, "SSL_set_cipher_list of %s resulted in no available ciphers", cipherList);
            *status = ZEL_CS_TLS_STATUS_NO_CIPHERS;
            goto fail;
        }
    }
    if (socket->preSharedKey.size > 0)
    {
        /* Pre-shared keys run on the TLS 1.2 PSK suites that the cipher list names. */
        SSL_set_max_proto_version(c->ssl, TLS1_2_VERSION);
        if (!incoming)
            SSL_set_psk_client_callback(c->ssl, ZelCsTlsTransportOpenSslPskClientCallback);
        else
        {
            if (socket->pskHint.size > 0 && SSL_use_psk_identity_hint(c->ssl, socket->pskHint.data) != 1)
            {
                ERR_clear_error();
                LOG_(ZEL_LOGLEVEL_ERROR, "SSL_use_psk_identity_hint of %s failed", socket->pskHint.data);
                *status = ZEL_CS_TLS_STATUS_PSK_HINT_FAILED;
                goto fail;
            }
            SSL_set_psk_server_callback(c->ssl, ZelCsTlsTransportOpenSslPskServerCallback);
        }
    }
    SSL_set_options(c->ssl, SSL_OP_NO_COMPRESSION);
    if (incoming)
    {
        EVP_PKEY* dh = c->transport->dhParameters;
        // On success SSL_set0_tmp_dh_pkey takes over a reference. One is added for it first, so
        // that the transport's own stays valid for the next connection.
        if (EVP_PKEY_up_ref(dh) != 1 || SSL_set0_tmp_dh_pkey(c->ssl, dh) != 1)
            ERR_clear_error();
        /* Keys are agreed on the one curve secp384r1 (what a temporary ECDH key of that curve sets). */
        if (SSL_set1_groups_list(c->ssl, "P-384") != 1)
        {
            ERR_clear_error();
            LOG_(ZEL_LOGLEVEL_WARNING, "EC_KEY_new_by_curve_name failed, EC ciphers not available");
        }
        // Only accepted connections are watched, because it is the client's second ClientHello
        // that the callback looks for.
        SSL_set_info_callback(c->ssl, ZelCsTlsTransportOpenSslServerInfoCb);
        SSL_set_accept_state(c->ssl);
    }
    else
        SSL_set_connect_state(c->ssl);
    return ZEL_TRUE;

fail:
    SSL_free(c->ssl);
    c->ssl = NULL;
    return ZEL_FALSE;
}

static void ConnectionFree_(Connection_* c)
{
    // The last step, for memory only: the teardown, or a failed creation, has already dealt with
    // the SSL object. After a destroy it is run either by the destroy itself or, when an event is
    // still inside the connection, by that event's EventLeave_.
    while (!QueueEmpty_(c))
        QueueFreeFront_(c);
    ZelPointerListClear(&c->sendQueue);
    ZelStringDestruct(&c->hostName);
    ZelMutexDestruct(&c->lock);
    ZelCallbackGuardDestruct(&c->guard);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

static Connection_* ZelCsTlsTransportConnectionCreate(ZelCsTlsTransport* transport, ZelCsTlsTransportSocket* socket,
                                      ZelTransportConnection* baseConnection, void* userData, ZelStatusCode* status)
{
    ZelAllocator* allocator = transport->allocator;
    Connection_* c = ZelAllocatorNew_<Connection_>(allocator);
    if (c == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CS_TLS_STATUS_ALLOCATION_FAILED;
        return NULL;
    }
    // Zero is the start value of the fields not set below: no SSL object, no accept-list node, no
    // upgrade, no failed send, no callback running.
    memset((void*)c, 0, sizeof *c);
    // Made first because it is the one construction here whose failure is answered: at this point
    // only the bare block has to be given back.
    if (!ZelCallbackGuardConstruct(&c->guard, allocator))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CS_TLS_STATUS_ALLOCATION_FAILED;
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return NULL;
    }
    ZelMutexConstruct(&c->lock);
    ZelPointerListConstruct(&c->sendQueue, allocator);
    ZelStringConstructDefault(&c->hostName, allocator);
    c->base.plugIn = &transport->connectionTable;
    c->transport = transport;
    c->socket = socket;
    c->baseConnection = baseConnection;
    c->userData = userData;
    c->allocator = allocator;
    c->verifyHostName = socket->verifyHostName;
    c->creationTime = ZelTimeGetCurrentMonotonicTime();
    c->initialHandshakePending = 1;
    // A base connection at hand means that a peer has connected to the socket: the connection
    // starts in the server handshake and is listed at once, so that a silent peer runs into the
    // expiry. Without one this is an outgoing connection that has yet to connect.
    if (baseConnection != NULL)
    {
        c->state = ZEL_CS_TLS_CONNECTION_SERVER_HANDSHAKE;
        if (!ZelCsTlsTransportAcceptListAdd(c))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionCreate: ZelCsTlsTransportAcceptListAdd failed.");
            *status = ZEL_CS_TLS_STATUS_OUT_OF_MEMORY;
            ConnectionFree_(c);
            return NULL;
        }
    }
    else
        c->state = ZEL_CS_TLS_CONNECTION_OPENING;
    if (!ZelCsTlsTransportOpenSslConnectionCreate(c, socket, baseConnection != NULL, status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionCreate: OpenSslConnectionCreate failed (statusCode=%d).",
             *status);
        // The expiry check must not find a connection whose block is about to be freed. For an
        // outgoing connection this does nothing.
        ZelCsTlsTransportAcceptListRemove(c);
        ConnectionFree_(c);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) created, incoming=%d", (void*)c, BaseOf_(c),
         baseConnection != NULL);
    return c;
}

/* The user may free the base socket as soon as the destroy returns, also a destroy from inside a
 * callback: the connection lets go of it at once; only its memory waits for the event's end. */
static void ConnectionTeardown_(Connection_* c)
{
    /* Never leave a dangling entry for the expiry timer. */
    ZelCsTlsTransportAcceptListRemove(c);
    // Both pointers are taken out under the lock, so that a later look finds NULL, and are used
    // after its release: a base callback that wants this lock could otherwise block against the
    // destroy of its own connection.
    ZelMutexLock(&c->lock);
    ZelTransportConnection* base = c->baseConnection;
    SSL* ssl = c->ssl;
    c->baseConnection = NULL;
    c->ssl = NULL;
    ZelMutexUnlock(&c->lock);
    // The base connection goes before the SSL object, as it is the source of the bytes and the way
    // out for what OpenSSL writes.
    if (base != NULL)
        ZelTransportSocketDestroyConnection(c->socket->baseSocket, base);
    SSL_free(ssl);
}

void ZelCsTlsTransportConnectionDestroy(Connection_* c)
{
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying TLS connection %p (base %p)", (void*)c, BaseOf_(c));
    /* An event under way sees the state and stops. */
    ZelMutexLock(&c->lock);
    c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    ZelMutexUnlock(&c->lock);
    // The guard may wait for an event on another thread, and that event needs this lock to get to
    // its end.
    ZelMutexAssertNotHeld(&c->lock);
    // The answer tells whether the block may go now. When the destroy is called from inside one of
    // the connection's own events it may not, since that event still uses the block after the
    // user's call returns.
    ZelBool now = ZelCallbackGuardRetire(&c->guard);
    ConnectionTeardown_(c);
    if (now)
        ConnectionFree_(c);
}

/* Every base event runs between these two. False: the connection is being destroyed, leave it be. */
static ZelBool EventEnter_(Connection_* c)
{
    return ZelCallbackGuardEnter(&c->guard);
}

static void EventLeave_(Connection_* c)
{
    // True when the connection was destroyed while the event ran; the caller must not touch it
    // after this call.
    if (ZelCallbackGuardExit(&c->guard))
        ConnectionFree_(c);
}

/* One user callback per connection at a time: a second one would see its bytes out of order.
   Lock held. */
static ZelBool ZelCsTlsTransportConnectionEnterCallback(Connection_* c)
{
    ZelMutexAssertHeld(&c->lock);
    if (c->inCallback)
    {
        LOG_(ZEL_LOGLEVEL_FATAL,
             "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS "
             "connections will not function properly.");
        return ZEL_FALSE;
    }
    c->inCallback = 1;
    return ZEL_TRUE;
}

/* Lock held. */
static void ZelCsTlsTransportConnectionLeaveCallback(Connection_* c)
{
    ZelMutexAssertHeld(&c->lock);
    c->inCallback = 0;
}

/* ---- user notifications ---- */

static void NotifyConnectComplete_(Connection_* c, ZelBool success, ZelStatusCode status)
{
    // Called with the lock released, so the user may send on the connection or destroy it from
    // inside.
    ZelTransportReceiver* receiver = Receiver_(c);
    if (receiver != NULL && receiver->plugIn->ConnectComplete != NULL)
        receiver->plugIn->ConnectComplete(receiver, &c->base, c->userData, success ? 1 : 0, status);
}

/* A failed client handshake step: entered with the lock held, leaves it released. */
static ZelBool ConnectFailed_(Connection_* c, ZelBool notify, ZelStatusCode status)
{
    ZelMutexAssertHeld(&c->lock);
    c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    // upgraded goes by steps: 0 for no upgrade, 1 for one begun, 2 for one that failed and has not
    // been reported. Whoever reports it, UpgradeFailed_ or the close event, puts it back to 1, so
    // the user hears of the failure once.
    if (c->upgraded)
    {
        /* The user had its connection already: it hears of the end when the base connection is
           gone, never from inside its own call. */
        c->upgraded = 2;
        ZelTransportConnection* base = c->baseConnection;
        ZelMutexUnlock(&c->lock);
        // After the release of the lock, as the close that this causes is handled by code that
        // takes it.
        if (base != NULL)
            ZelTransportConnectionShutDown(base);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&c->lock);
    // notify is false where the caller answers by other means: a connect that is still inside the
    // create call, and an upgrade through SetSecure_.
    if (notify)
        NotifyConnectComplete_(c, ZEL_FALSE, status);
    return ZEL_FALSE;
}

/* Client handshake step: entered with the lock held, always leaves it released. */
static ZelBool ZelCsTlsTransportConnectionTlsConnect(Connection_* c, ZelBool notify, ZelBool* done, ZelStatusCode* status)
{
    // One step of the client handshake and, at its end, the checks that make the connection
    // usable, in this order: a certificate came, it names the host, the queued data went out. Only
    // then is the user told. False means that a step failed or that the user destroyed the
    // connection in the callback; the caller must not go on with the session in either case.
    ZelMutexAssertHeld(&c->lock);
    *done = ZEL_FALSE;
    ZelBool finished = ZEL_FALSE;
    if (!ZelCsTlsTransportOpenSslConnect(c, &finished, status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed (statusCode=%d)",
             (void*)c, BaseOf_(c), *status);
        return ConnectFailed_(c, notify, *status);
    }
    if (!finished)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    *done = ZEL_TRUE;
    /* A cipher list may let the server send no certificate; that proves nothing about who it is. */
    X509* peer = SSL_get0_peer_certificate(c->ssl);
    // With a pre-shared key the key itself proves the server, and no certificate is expected.
    // Without one, a missing certificate fails the connection as soon as either the chain or the
    // name was to be checked.
    if (peer == NULL && (c->socket->verifyServerCertificate || c->verifyHostName) &&
        c->socket->preSharedKey.size == 0)
    {
        *status = ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED;
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS connection %p (base %p) failed because the server sent no certificate.",
             (void*)c, BaseOf_(c));
        return ConnectFailed_(c, notify, *status);
    }
    // OpenSSL is set up to check the chain only. That the certificate was made out for this host
    // is checked here, against the name kept when the connect began.
    if (c->verifyHostName && peer != NULL && !ZelCsTlsCertVerifyHostName(peer, &c->hostName))
    {
        *status = ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH;
        LOG_(ZEL_LOGLEVEL_WARNING,
             "TLS connection %p (base %p) failed because destination host name (%s) did not verify against "
             "server's certificate.",
             (void*)c, BaseOf_(c), c->hostName.data != NULL ? c->hostName.data : "");
        return ConnectFailed_(c, notify, *status);
    }
    // Before the queue is sent: what the user sent during the handshake has been waiting there and
    // must leave ahead of anything it sends from the completion callback.
    c->state = ZEL_CS_TLS_CONNECTION_ESTABLISHED;
    if (!ZelCsTlsTransportConnectionSendQueuedData(c))
    {
        *status = ZEL_CS_TLS_STATUS_SEND_FAILED;
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
             (void*)c, BaseOf_(c));
        return ConnectFailed_(c, notify, *status);
    }
    if (!notify)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    if (!ZelCsTlsTransportConnectionEnterCallback(c))
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) completed", (void*)c, BaseOf_(c));
    ZelMutexUnlock(&c->lock);
    NotifyConnectComplete_(c, ZEL_TRUE, 0);
    // The block still exists even if the user has just destroyed the connection, because the
    // surrounding event holds the guard.
    ZelMutexLock(&c->lock);
    ZelCsTlsTransportConnectionLeaveCallback(c);
    /* Destroyed from inside the call: the destroy finishes when this event is over. */
    const ZelBool destroyed = c->state == ZEL_CS_TLS_CONNECTION_CLOSED;
    ZelMutexUnlock(&c->lock);
    return destroyed ? ZEL_FALSE : ZEL_TRUE;
}

/* Server handshake step: entered with the lock held, always leaves it released. */
static ZelBool ZelCsTlsTransportConnectionTlsAccept(Connection_* c, ZelBool* done, ZelBool fromNewConnection)
{
    // One step of the server handshake. At its end the queue goes out, the connection leaves the
    // accept list and the user is offered it through NewConnection; the pointer returned there
    // becomes the user data, and NULL is a refusal. A failed handshake, a failed send and a
    // refusal share the tail of the function, which closes and destroys the connection.
    ZelMutexAssertHeld(&c->lock);
    *done = ZEL_FALSE;
    ZelBool finished = ZEL_FALSE;
    ZelStatusCode status = 0;
    const char* failure = NULL;
    int failureLevel = ZEL_LOGLEVEL_ERROR;
    if (!ZelCsTlsTransportOpenSslAccept(c, &finished, &status))
        failure = "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed";
    else if (!finished)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    else
    {
        *done = ZEL_TRUE;
        c->state = ZEL_CS_TLS_CONNECTION_ESTABLISHED;
        if (!ZelCsTlsTransportConnectionSendQueuedData(c))
            failure = "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed";
    }
    if (failure == NULL && !ZelCsTlsTransportConnectionEnterCallback(c))
    {
        ZelMutexUnlock(&c->lock);
        ZelCsTlsTransportAcceptListRemove(c);
        return ZEL_FALSE;
    }
    if (failure == NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p accepted, notifying app", (void*)c);
        // The connection's lock has to go before the list lock is taken.
        // ZelCsTlsTransportAcceptListTake_ takes them in the order list, then connection, so
        // asking for the list while holding this one could deadlock with the expiry timer.
        ZelMutexUnlock(&c->lock);
        ZelCsTlsTransportAcceptListRemove(c);
        ZelTransportReceiver* receiver = Receiver_(c);
        void* userData = NULL;
        if (receiver != NULL && receiver->plugIn->NewConnection != NULL)
            userData = receiver->plugIn->NewConnection(receiver, &c->socket->base, &c->base, &c->transport->base);
        ZelMutexLock(&c->lock);
        ZelCsTlsTransportConnectionLeaveCallback(c);
        /* Destroyed from inside the call: the destroy finishes when this event is over. */
        if (c->state == ZEL_CS_TLS_CONNECTION_CLOSED)
        {
            ZelMutexUnlock(&c->lock);
            return ZEL_FALSE;
        }
        // Stored only after the callback has returned; later events hand it back to the user with
        // each call.
        if (userData != NULL)
        {
            c->userData = userData;
            ZelMutexUnlock(&c->lock);
            return ZEL_TRUE;
        }
        failure = "TransportReceiverNewConnection rejected new TLS connection %p.";
        failureLevel = ZEL_LOGLEVEL_WARNING;
    }
    c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    /* Refused from inside NewConnection, the base transport disposes of its own connection. */
    if (fromNewConnection)
        c->baseConnection = NULL;
    LOG_(failureLevel, failure, (void*)c, BaseOf_(c));
    ZelMutexUnlock(&c->lock);
    ZelCsTlsTransportAcceptListRemove(c);
    // This runs inside an event of the connection, so the destroy lets go of the SSL object and
    // the base connection while the block waits for the caller's EventLeave_.
    ZelCsTlsTransportConnectionDestroy(c);
    return ZEL_FALSE;
}

/* ---- base receiver callbacks ---- */

static Connection_* FromUserData_(void* userData)
{
    return static_cast<Connection_*>(userData);
}

static void* ZelCsTlsReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* listener,
                                    ZelTransportConnection* baseConnection, ZelTransport* transport)
{
    (void)listener;
    (void)transport;
    // The base transport knows the receiver only; it stands at the start of a record that leads
    // back to the TLS socket.
    ZelCsTlsTransportSocket* socket = reinterpret_cast<ZelCsTlsTransportReceiverRecord*>(receiver)->socket;
    ZelStatusCode status = 0;
    Connection_* c = ZelCsTlsTransportConnectionCreate(socket->transport, socket, baseConnection, NULL, &status);
    if (c == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverNewConnection: TlsTransportConnectionCreate failed (statusCode=%d).", status);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
         (void*)c, (void*)baseConnection, (void*)socket);
    ZelBool done = ZEL_FALSE;
    // The accept step may destroy the connection. The guard keeps its block until EventLeave_, so
    // the step can finish its work on it.
    EventEnter_(c);
    ZelMutexLock(&c->lock);
    ZelBool accepted = ZelCsTlsTransportConnectionTlsAccept(c, &done, ZEL_TRUE);
    EventLeave_(c);
    // The returned pointer becomes the base connection's user data and comes back as userData with
    // its later events. NULL refuses the base connection, which its own transport then disposes
    // of.
    return accepted ? c : NULL;
}

static void ReceiverConnectionClosedEntered_(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                             void* userData, ZelStatusCode status)
{
    (void)receiver;
    (void)baseConnection;
    Connection_* c = FromUserData_(userData);
    if (c == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) closed (statusCode=%d)", (void*)c, BaseOf_(c), status);
    ZelMutexLock(&c->lock);
    // The state from before the close decides who is told: ConnectComplete for a first client
    // handshake, ConnectionClosed for a connection the user already had, nobody for an accept the
    // user never saw. The receive path calls this function too when it finds a failure itself; the
    // base connection's own close then meets the closed state and reports nothing a second time.
    uint32_t state = c->state;
    const ZelBool upgradeFailed = state == ZEL_CS_TLS_CONNECTION_CLOSED && c->upgraded == 2;
    if (upgradeFailed)
        c->upgraded = 1;
    c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    // The shutdown that SendFailed_ began comes back as an ordinary close; here it is given its
    // real cause.
    if (state == ZEL_CS_TLS_CONNECTION_ESTABLISHED && c->sendFailed)
        status = ZEL_CS_TLS_STATUS_SEND_FAILED;
    /* A peer that vanishes in the middle of a record has cut the stream short. */
    else if (state == ZEL_CS_TLS_CONNECTION_ESTABLISHED && status == 0 &&
        (SSL_has_pending(c->ssl) || BIO_ctrl_pending(c->readBio) > 0))
    {
        // Bytes that OpenSSL holds but could not turn into data give it away, for instance 300
        // received of a record of 500. Left at 0, the status would make the cut look like a
        // regular end.
        LOG_(ZEL_LOGLEVEL_WARNING, "TLS connection %p (base %p) closed in the middle of a TLS record", (void*)c,
             BaseOf_(c));
        status = ZEL_CS_TLS_STATUS_READ_FAILED;
    }
    ZelMutexUnlock(&c->lock);
    ZelTransportReceiver* user = Receiver_(c);
    switch (state)
    {
    case ZEL_CS_TLS_CONNECTION_OPENING:
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
        [[fallthrough]];
    case ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE:
        // The user was told of a completed connect when the connection opened in the clear, so a
        // lost upgrade is reported as a close and not as a second ConnectComplete.
        if (c->upgraded)
        {
            if (user != NULL && user->plugIn->ConnectionClosed != NULL)
                user->plugIn->ConnectionClosed(user, &c->base, c->userData,
                                               status != 0 ? status : ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
            break;
        }
        /* A failure is never reported with the success word. */
        NotifyConnectComplete_(c, ZEL_FALSE, status != 0 ? status : ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
        break;
    case ZEL_CS_TLS_CONNECTION_CLOSED:
        if (upgradeFailed && user != NULL && user->plugIn->ConnectionClosed != NULL)
            user->plugIn->ConnectionClosed(user, &c->base, c->userData, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
        break;
    case ZEL_CS_TLS_CONNECTION_SERVER_HANDSHAKE:
        ZelCsTlsTransportAcceptListRemove(c);
        // The user has not been given this connection, so nobody else would destroy it.
        ZelCsTlsTransportConnectionDestroy(c);
        break;
    case ZEL_CS_TLS_CONNECTION_CLEAR:
    case ZEL_CS_TLS_CONNECTION_ESTABLISHED:
        if (user != NULL && user->plugIn->ConnectionClosed != NULL)
            user->plugIn->ConnectionClosed(user, &c->base, c->userData, status);
        break;
    default:
        break;
    }
}

static void ZelCsTlsReceiverConnectionClosed(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                      void* userData, ZelStatusCode status)
{
    Connection_* c = FromUserData_(userData);
    if (c == NULL || !EventEnter_(c))
        return;
    ReceiverConnectionClosedEntered_(receiver, baseConnection, userData, status);
    EventLeave_(c);
}

static void ReceiverConnectCompleteEntered_(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                            void* userData, uint8_t success, ZelStatusCode status)
{
    (void)receiver;
    Connection_* c = FromUserData_(userData);
    if (c == NULL)
        return;
    ZelMutexLock(&c->lock);
    if (c->baseConnection == NULL)
        c->baseConnection = baseConnection;
    if (c->state != ZEL_CS_TLS_CONNECTION_OPENING)
    {
        c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
        LOG_(ZEL_LOGLEVEL_INFO,
             "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, aborting "
             "connection",
             (void*)c, BaseOf_(c), success);
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (success && c->clearStart)
    {
        // The SSL object is already set up but stays unused until SetSecure_ starts the handshake;
        // until then bytes pass through unchanged.
        c->state = ZEL_CS_TLS_CONNECTION_CLEAR;
        ZelMutexUnlock(&c->lock);
        NotifyConnectComplete_(c, ZEL_TRUE, 0);
        return;
    }
    if (success)
    {
        c->state = ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE;
        LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) completed TCP connect", (void*)c, BaseOf_(c));
        ZelBool done = ZEL_FALSE;
        ZelStatusCode handshakeStatus = 0;
        // This first step sends the ClientHello and as a rule ends waiting for the server; the
        // rest happens as data is received. The call releases the lock, so nothing of the
        // connection is touched after it.
        ZelCsTlsTransportConnectionTlsConnect(c, ZEL_TRUE, &done, &handshakeStatus);
        return;
    }
    c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) failed, TCP connect unsuccessful (statusCode=%d)", (void*)c,
         BaseOf_(c), status);
    ZelMutexUnlock(&c->lock);
    NotifyConnectComplete_(c, ZEL_FALSE, status);
}

static void ZelCsTlsReceiverConnectComplete(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                     void* userData, uint8_t success, ZelStatusCode status)
{
    Connection_* c = FromUserData_(userData);
    if (c == NULL || !EventEnter_(c))
        return;
    ReceiverConnectCompleteEntered_(receiver, baseConnection, userData, success, status);
    EventLeave_(c);
}

/* An upgrade refused on the peer's data: the user hears of it now, outside any call of its own, rather
   than when the peer closes, which a peer that holds the connection open never does. */
static void UpgradeFailed_(Connection_* c, ZelStatusCode status)
{
    ZelMutexLock(&c->lock);
    // Read and reset under one hold of the lock, so that a close event on another thread cannot
    // report the same failure as well.
    const ZelBool report = c->upgraded == 2;
    if (report)
        c->upgraded = 1; /* the base connection's close reports nothing more */
    ZelMutexUnlock(&c->lock);
    ZelTransportReceiver* user = Receiver_(c);
    if (report && user != NULL && user->plugIn->ConnectionClosed != NULL)
        user->plugIn->ConnectionClosed(user, &c->base, c->userData,
                                       status != 0 ? status : ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
}

static void ReceiverProcessDataEntered_(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                        void* userData, const uint8_t* bytes, size_t length, uint8_t messageComplete,
                                        const ZelSocketPacketInfo* info)
{
    (void)receiver;
    (void)messageComplete;
    // Feeds one block of received bytes to OpenSSL, takes a handshake under way one step further
    // and then hands out the plaintext that can be had. One block may hold both the end of the
    // handshake and the first data, so the read loop follows in the same event: the peer might
    // send nothing more that would start it.
    Connection_* c = FromUserData_(userData);
    if (c == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "TLS connection %p (base %p) received data", (void*)c, BaseOf_(c));
    ZelMutexLock(&c->lock);
    // While opening there is no session to feed, and after a close or a failed send no one to read
    // for.
    if (c->state == ZEL_CS_TLS_CONNECTION_OPENING || c->state == ZEL_CS_TLS_CONNECTION_CLOSED || c->sendFailed)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (c->state == ZEL_CS_TLS_CONNECTION_CLEAR)
    {
        ZelTransportReceiver* user = Receiver_(c);
        void* connectionUserData = c->userData;
        ZelMutexUnlock(&c->lock);
        if (user != NULL && user->plugIn->ProcessData != NULL)
            user->plugIn->ProcessData(user, &c->base, connectionUserData, bytes, length, 0, info);
        return;
    }
    ZelStatusCode status = 0;
    if (!ZelCsTlsTransportOpenSslProcessData(c, bytes, length, &status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverProcessData: OpenSslProcessData failed, closing connection (statusCode=%d).",
             status);
        ZelMutexUnlock(&c->lock);
        // The state is left as it was, because the close handler reads it to choose the
        // notification.
        ReceiverConnectionClosedEntered_(NULL, baseConnection, c, status);
        return;
    }
    if (c->state == ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE || c->state == ZEL_CS_TLS_CONNECTION_SERVER_HANDSHAKE)
    {
        ZelBool done = ZEL_FALSE;
        // Read before the step, which changes the state and releases the lock.
        const ZelBool upgrading = c->state == ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE && c->upgraded;
        ZelBool ok = c->state == ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE
                         ? ZelCsTlsTransportConnectionTlsConnect(c, !c->upgraded, &done, &status)
                         : ZelCsTlsTransportConnectionTlsAccept(c, &done, ZEL_FALSE);
        if (!ok && upgrading)
            UpgradeFailed_(c, status);
        // The step has released the lock in either case: the connection is over, or the handshake
        // needs more from the peer.
        if (!ok || !done)
            return;
        ZelMutexLock(&c->lock);
    }
    uint8_t buffer[READ_STEP_];
    // Each round reads up to one buffer, sends what a stalled write left in the queue and hands
    // the data on. The state is tested again after each callback, since the lock was free
    // meanwhile.
    while (c->state == ZEL_CS_TLS_CONNECTION_ESTABLISHED)
    {
        int read = 0;
        ZelBool closed = ZEL_FALSE;
        if (!ZelCsTlsTransportOpenSslReadData(c, buffer, sizeof buffer, &read, &closed, &status))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverProcessData: OpenSslReadData error causing connection %p to close (statusCode=%d).",
                 (void*)c, status);
            ZelMutexUnlock(&c->lock);
            ReceiverConnectionClosedEntered_(NULL, baseConnection, c, status);
            return;
        }
        if (closed)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverProcessData: Connection %p closed by remote end.", (void*)c);
            ZelMutexUnlock(&c->lock);
            ReceiverConnectionClosedEntered_(NULL, baseConnection, c, ZEL_CS_TLS_STATUS_CLOSED_BY_PEER);
            return;
        }
        // A queued write that stopped at "want read" may go on now that SSL_read has worked
        // through what the peer sent.
        if (!QueueEmpty_(c) && !ZelCsTlsTransportConnectionSendQueuedData(c))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsReceiverProcessData: ConnectionSendQueuedData failed connection %p to close.",
                 (void*)c);
            /* The queue's failure already marked the connection closed; the user still hears of it. */
            c->state = ZEL_CS_TLS_CONNECTION_ESTABLISHED;
            ZelMutexUnlock(&c->lock);
            ReceiverConnectionClosedEntered_(NULL, baseConnection, c, ZEL_CS_TLS_STATUS_SEND_FAILED);
            return;
        }
        if (read == 0)
            break;
        // Settled while the lock is still held. When nothing is left, the function returns right
        // after the callback; otherwise the callback is marked as running, because the loop takes
        // the same session up again. A record of 5000 bytes that arrives alone is read as 2048,
        // 2048 and 904, with more set for the first two.
        ZelBool more = SSL_pending(c->ssl) > 0 || BIO_ctrl_pending(c->readBio) > 0;
        if (more && !ZelCsTlsTransportConnectionEnterCallback(c))
            break;
        ZelTransportReceiver* user = Receiver_(c);
        void* connectionUserData = c->userData;
        ZelMutexUnlock(&c->lock);
        if (user != NULL && user->plugIn->ProcessData != NULL)
            user->plugIn->ProcessData(user, &c->base, connectionUserData, buffer, (size_t)read, 0, info);
        if (!more)
            return;
        /* A destroy from inside the call left the state closed, which ends the loop. */
        ZelMutexLock(&c->lock);
        ZelCsTlsTransportConnectionLeaveCallback(c);
    }
    ZelMutexUnlock(&c->lock);
}

static void ZelCsTlsReceiverProcessData(ZelTransportReceiver* receiver, ZelTransportConnection* baseConnection,
                                 void* userData, const uint8_t* bytes, size_t length, uint8_t messageComplete,
                                 const ZelSocketPacketInfo* info)
{
    Connection_* c = FromUserData_(userData);
    if (c == NULL || !EventEnter_(c))
        return;
    ReceiverProcessDataEntered_(receiver, baseConnection, userData, bytes, length, messageComplete, info);
    EventLeave_(c);
}

/* ---- outgoing connections ---- */

/* SNI carries host names only (RFC 6066), never an address literal. */
static ZelBool IsAddressLiteral_(const ZelString* host)
{
    return host->size > 0 && (host->data[0] == '[' || strchr(host->data, ':') != NULL ||
                              strspn(host->data, "0123456789.") == host->size);
}

static ZelBool ZelCsTlsTransportConnectionConnect(Connection_* c, const ZelTransportAddress* remote, int32_t* state,
                                  ZelStatusCode* status)
{
    // Held across the base connect: a completion that arrives on another thread waits until the
    // base connection is stored here and the state is settled.
    ZelMutexLock(&c->lock);
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    const ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(remote);
    if (data == NULL || remote->transport != &c->transport->base)
    {
        *status = ZEL_CS_TLS_STATUS_WRONG_TRANSPORT;
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    // Set before the first handshake step, as the name travels in the ClientHello.
    if (data->remoteHostName.size > 0 && !IsAddressLiteral_(&data->remoteHostName))
        SSL_set_tlsext_host_name(c->ssl, data->remoteHostName.data);
    c->clearStart = data->clearStart;
    // The name is copied because it is compared only when the handshake ends, long after this call
    // and its remote address may be gone.
    if (c->verifyHostName && ZelStringAssign(&c->hostName, &data->remoteHostName) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionConnect: ZelStringAssign of host name failed.");
        *status = ZEL_CS_TLS_STATUS_OUT_OF_MEMORY;
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    int32_t baseState = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    // The connection goes along as the base connection's user data, which is how ConnectComplete,
    // ProcessData and ConnectionClosed find it.
    ZelTransportConnection* baseConnection =
        ZelTransportSocketCreateConnection(c->socket->baseSocket, &data->baseAddress, c, &baseState, status);
    c->baseConnection = baseConnection;
    if (baseConnection == NULL || baseState == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
             status != NULL ? *status : 0);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    // The usual course over TCP: the state stays at opening, and the later ConnectComplete event
    // starts the handshake or, with clearStart, reports the open connection.
    if (baseState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p in progress", (void*)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    if (c->clearStart)
    {
        c->state = ZEL_CS_TLS_CONNECTION_CLEAR;
        *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "TCP connection for TLS connection %p completed immediately, starting TLS connect", (void*)c);
    c->state = ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE;
    ZelBool done = ZEL_FALSE;
    // Without notification, as the user is still inside its create call and learns a result from
    // the return value and *state. If the handshake is not done yet, *state stays at connecting,
    // and the received data that finishes it brings the ConnectComplete.
    if (!ZelCsTlsTransportConnectionTlsConnect(c, ZEL_FALSE, &done, status))
    {
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConnectionConnect: TLS connection attempt could not be started (statusCode=%d).",
             *status);
        return ZEL_FALSE;
    }
    if (done)
    {
        *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p completed immediately", (void*)c);
    }
    return ZEL_TRUE;
}

ZelTransportConnection* ZelCsTlsTransportSocketCreateConnection(ZelTransportSocket* base,
                                                                const ZelTransportAddress* remote, void* userData,
                                                                int32_t* state, ZelStatusCode* status)
{
    int32_t ignoredState;
    ZelStatusCode ignoredStatus;
    // Both outputs may be NULL; locals take their place, so the steps below can write to them
    // without a test.
    if (state == NULL)
        state = &ignoredState;
    if (status == NULL)
        status = &ignoredStatus;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelCsTlsTransportSocket* socket = reinterpret_cast<ZelCsTlsTransportSocket*>(base);
    Connection_* c = ZelCsTlsTransportConnectionCreate(socket->transport, socket, NULL, userData, status);
    if (c == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed (statusCode=%d).",
             *status);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "TLS socket %p (base %p) creating outgoing connection %p", (void*)socket,
         (void*)socket->baseSocket, (void*)c);
    if (!ZelCsTlsTransportConnectionConnect(c, remote, state, status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed (statusCode=%d).",
             *status);
        // Takes down whatever the failed connect had reached, with the base connection if one was
        // made. The user never sees this connection.
        ZelCsTlsTransportConnectionDestroy(c);
        return NULL;
    }
    return &c->base;
}

void ZelCsTlsTransportSocketDestroyConnection(ZelTransportSocket* base, ZelTransportConnection* connection)
{
    ZelCsTlsTransportSocket* socket = reinterpret_cast<ZelCsTlsTransportSocket*>(base);
    LOG_(ZEL_LOGLEVEL_INFO, "TLS socket %p (base %p) destroying connection %p", (void*)socket,
         (void*)socket->baseSocket, (void*)connection);
    if (connection != NULL)
        ZelCsTlsTransportConnectionDestroy(FromBase_(connection));
}

/* ---- sending ---- */

static ZelBool SendLocked_(Connection_* c, const void* data, size_t length, ZelBool* queued, const char* what,
                           unsigned long index)
{
    // Called with the lock held. An empty send succeeds without a record. Otherwise the bytes go
    // out at once if the connection is open and nothing waits, or are copied to the queue, which
    // is sent when the handshake ends or with the next received data.
    if (length == 0)
        return ZEL_TRUE;
    if (c->state == ZEL_CS_TLS_CONNECTION_CLEAR)
        return ZelTransportConnectionSend(c->baseConnection, data, length);
    // Writing past a waiting buffer would change the byte order, so both the queue and *queued,
    // which spans the buffers of one SendMsg, must be clear.
    if (c->state == ZEL_CS_TLS_CONNECTION_ESTABLISHED && QueueEmpty_(c) && !*queued)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "TLS connection %p (base %p) sending message%s", (void*)c, BaseOf_(c), what);
        size_t written = 0;
        if (!ZelCsTlsTransportOpenSslSendData(c, data, length, &written))
            return ZEL_FALSE;
        if (written == length)
            return ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_DEBUG, "TLS connection %p (base %p) queuing partial message%s", (void*)c, BaseOf_(c), what);
        *queued = ZEL_TRUE;
        // Only the rest is kept: of 1000 bytes with 400 written, the 600 that start at offset 400.
        // When OpenSSL took nothing, that is the whole message.
        return ZelCsTlsTransportMsgQueueAdd(c, (const uint8_t*)data + written, length - written, ZEL_FALSE);
    }
    (void)index;
    LOG_(ZEL_LOGLEVEL_DEBUG, "TLS connection %p (base %p) queuing message%s", (void*)c, BaseOf_(c), what);
    *queued = ZEL_TRUE;
    return ZelCsTlsTransportMsgQueueAdd(c, data, length, ZEL_FALSE);
}

static ZelBool SendOpen_(Connection_* c)
{
    // Opening and handshaking count as open, because sends made then are taken and wait in the
    // queue.
    return c->state != ZEL_CS_TLS_CONNECTION_CLOSED && !c->sendFailed;
}

/* Once OpenSSL has sealed a record that the base connection refused (its send buffer is full),
 * every later record would carry a sequence number the peer does not expect. The session is
 * ended instead: further sends fail, received data is dropped, and the base connection is shut
 * down so that its close reaches the user as a send failure. Lock held; released on return. */
static ZelBool SendFailed_(Connection_* c)
{
    ZelMutexAssertHeld(&c->lock);
    ZelTransportConnection* base = NULL;
    // Only the first failure of an established session shuts the base connection down. A refused
    // send in the clear has broken no record sequence, so there the caller gets false and the
    // connection stays as it is.
    if (!c->sendFailed && c->state == ZEL_CS_TLS_CONNECTION_ESTABLISHED)
    {
        c->sendFailed = 1;
        base = c->baseConnection;
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS connection %p (base %p) send failed, shutting the connection down", (void*)c,
             BaseOf_(c));
    }
    ZelMutexUnlock(&c->lock);
    if (base != NULL)
        ZelTransportConnectionShutDown(base);
    return ZEL_FALSE;
}

ZelBool ZelCsTlsTransportConnectionSend(ZelTransportConnection* connection, const void* data, size_t length)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    ZelBool queued = ZEL_FALSE;
    if (!SendOpen_(c))
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (!SendLocked_(c, data, length, &queued, "", 0))
        return SendFailed_(c);
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsTlsTransportConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                           uint32_t count)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    if (!SendOpen_(c))
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    ZelBool queued = ZEL_FALSE;
    // The buffers go out under one hold of the lock, so no other send gets between them. A failure
    // stops at its buffer, when earlier ones may already have been sent.
    for (uint32_t i = 0; i < count; ++i)
    {
        char what[32];
        ZelCStrPrintf(what, sizeof what, " %lu from list", (unsigned long)i);
        if (!SendLocked_(c, buffers[i].data, buffers[i].length, &queued, what, i))
            return SendFailed_(c);
    }
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}

X509* ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection* connection, long* verifyResult)
{
    if (verifyResult != NULL)
        *verifyResult = 0;
    // The Send entry serves as the type test: a connection of another transport has a different
    // one, and the cast below would misread it.
    if (connection == NULL || connection->plugIn == NULL ||
        connection->plugIn->Send != ZelCsTlsTransportConnectionSend)
        return NULL;
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    X509* certificate = NULL;
    if (c->state != ZEL_CS_TLS_CONNECTION_OPENING && c->ssl != NULL)
    {
        // The answer carries a reference of its own, so it outlives the connection and the caller
        // frees it with ZelCsTlsCertFree. The verify result is read only along with a certificate,
        // since OpenSSL reports success also when the peer sent none.
        certificate = SSL_get1_peer_certificate(c->ssl);
        if (certificate != NULL && verifyResult != NULL)
            *verifyResult = SSL_get_verify_result(c->ssl);
    }
    ZelMutexUnlock(&c->lock);
    return certificate;
}

/* ---- accept-list expiry ---- */

/* Under the accept-list lock: unlinks the node's connection and, when it is still in its server
   handshake, marks it closed and answers it for destruction outside the lock; NULL otherwise. */
static Connection_* ZelCsTlsTransportAcceptListTake_(ZelCsTlsTransport* t, ZelPointerListNode* node)
{
    Connection_* c = static_cast<Connection_*>(node->element);
    ZelPointerListErase(&t->acceptList, node);
    c->acceptListNode = NULL;
    // Taken while the list lock is held; this order, list before connection, is the one to keep
    // everywhere. The state is tested and changed in one hold, so either this call ends the
    // handshake or an event has moved it on already, and then the connection is left to that
    // event.
    ZelMutexLock(&c->lock);
    ZelBool pending = c->state == ZEL_CS_TLS_CONNECTION_SERVER_HANDSHAKE;
    if (pending)
        c->state = ZEL_CS_TLS_CONNECTION_CLOSED;
    ZelMutexUnlock(&c->lock);
    return pending ? c : NULL;
}

static void ZelCsTlsTransportAcceptListFailExpiredConnections(ZelCsTlsTransport* t, ZelPointerList* expired)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (;;)
    {
        ZelPointerListNode* node = ZelListBegin(&t->acceptList);
        if (node == ZelListEnd(&t->acceptList))
            break;
        // The oldest stand in front, so the first one that is too young ends the search. A
        // connection made at 100 seconds is kept at 109.9 and taken at 110.
        if (now - static_cast<Connection_*>(node->element)->creationTime < ACCEPT_EXPIRY_)
            break;
        Connection_* c = ZelCsTlsTransportAcceptListTake_(t, node);
        if (c != NULL && ZelPointerListPushBack(expired, c) == NULL)
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "AcceptListFailExpiredConnections: ZelPointerListInsert failed, can not expire connection");
    }
}

void ZelCsTlsTransportAcceptListCheck(ZelTimer* timer, void* data)
{
    (void)timer;
    ZelCsTlsTransport* t = static_cast<ZelCsTlsTransport*>(data);
    LOG_(ZEL_LOGLEVEL_DEBUG, "AcceptListCheck: checking for expired connections");
    ZelMutexLock(&t->acceptListLock);
    if (t->stopping)
    {
        ZelMutexUnlock(&t->acceptListLock);
        return;
    }
    // Collected under the list lock and destroyed after its release: the destroy takes that lock
    // itself to unlink the connection, and may have to wait for an event that wants it too.
    ZelPointerList expired;
    ZelPointerListConstruct(&expired, t->allocator);
    ZelCsTlsTransportAcceptListFailExpiredConnections(t, &expired);
    ZelMutexUnlock(&t->acceptListLock);
    for (ZelPointerListNode* node = ZelListBegin(&expired); node != ZelListEnd(&expired); node = node->next)
        ZelCsTlsTransportConnectionDestroy(static_cast<Connection_*>(node->element));
    ZelPointerListClear(&expired);
    ZelMutexLock(&t->acceptListLock);
    // Looked at again because it may have been set while the lock was free. A timer started after
    // that would run into the end of the transport; otherwise the check arms itself for the next
    // round.
    if (!t->stopping)
        ZelTimerStart(&t->cleanupTimer, CLEANUP_PERIOD_);
    ZelMutexUnlock(&t->acceptListLock);
}

/* Handshakes a socket accepted and has not finished go with it: their base connections report to
   the socket and are destroyed through its base socket, and no user holds them yet. One that has
   just left the handshake belongs to the event that moved it on. */
void ZelCsTlsTransportAcceptListDestroySocketConnections(ZelCsTlsTransport* t,
                                                         ZelCsTlsTransportSocket* socket)
{
    // The search starts from the front each round, as the lock is released for the destroy and the
    // old position may be gone by then. Each round unlinks one entry, so the loop comes to an end.
    for (;;)
    {
        Connection_* pending = NULL;
        ZelBool unlinked = ZEL_FALSE;
        ZelMutexLock(&t->acceptListLock);
        for (ZelPointerListNode* node = ZelListBegin(&t->acceptList); node != ZelListEnd(&t->acceptList);
             node = node->next)
        {
            if (static_cast<Connection_*>(node->element)->socket != socket)
                continue;
            pending = ZelCsTlsTransportAcceptListTake_(t, node);
            // Kept apart from pending: an entry that has left its handshake is unlinked but not
            // destroyed here, and the search must go on after it. Only a round that finds nothing
            // ends the function.
            unlinked = ZEL_TRUE;
            break;
        }
        ZelMutexUnlock(&t->acceptListLock);
        if (!unlinked)
            return;
        if (pending != NULL)
            ZelCsTlsTransportConnectionDestroy(pending);
    }
}

/* ---- connection table ---- */

static int32_t GetState_(ZelTransportConnection* connection)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    uint32_t state = c->state;
    const ZelBool upgraded = c->upgraded != 0;
    ZelTransportConnection* base = c->baseConnection;
    ZelMutexUnlock(&c->lock);
    if (state == ZEL_CS_TLS_CONNECTION_CLOSED)
        return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    /* During a handshake on an open connection sends are taken and wait for its end. */
    if (state != ZEL_CS_TLS_CONNECTION_ESTABLISHED && state != ZEL_CS_TLS_CONNECTION_CLEAR &&
        !(state == ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE && upgraded))
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    // Once open, the connection is as alive as the one beneath it, so that one is asked. A base
    // transport without this entry counts as connected.
    if (base->plugIn->GetState == NULL)
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    return base->plugIn->GetState(base);
}

static void ShutDown_(ZelTransportConnection* connection)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    // Nothing happens while the connection is opening, in its first handshake or closed. A
    // handshake that upgrades an open connection does count, because the user has had the
    // connection all along.
    ZelBool established = c->state == ZEL_CS_TLS_CONNECTION_ESTABLISHED || c->state == ZEL_CS_TLS_CONNECTION_CLEAR ||
                          (c->upgraded && c->state == ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE);
    ZelMutexUnlock(&c->lock);
    if (established)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "TLS connection %p (base %p) shutting down", (void*)c, BaseOf_(c));
        ZelTransportConnectionShutDown(c->baseConnection);
    }
}

/* The base connection when the connection is still open, else NULL. */
static ZelTransportConnection* OpenBase_(Connection_* c, ZelBool establishedOnly)
{
    // The pointer and the state are read in one hold of the lock, so a connection already marked
    // closed never gives out its base. establishedOnly also leaves out the handshake and the time
    // in the clear.
    ZelMutexLock(&c->lock);
    ZelTransportConnection* base = c->baseConnection;
    if (c->state == ZEL_CS_TLS_CONNECTION_CLOSED ||
        (establishedOnly && c->state != ZEL_CS_TLS_CONNECTION_ESTABLISHED))
        base = NULL;
    ZelMutexUnlock(&c->lock);
    return base;
}

static ZelBool WrapAddress_(Connection_* c, ZelTransportAddress* address, ZelBool remote)
{
    // Addresses are given only for an established session; before that, and in the clear, the
    // answer is false and the output is not touched.
    ZelTransportConnection* base = OpenBase_(c, ZEL_TRUE);
    if (base == NULL)
        return ZEL_FALSE;
    memset((void*)address, 0, sizeof *address);
    address->transport = &c->transport->base;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->maxPort = 65535;
    address->origin = ZEL_TRANSPORT_ADDRESS_ORIGIN_LOCAL;
    ZelTransportAddress baseAddress;
    if (!(remote ? ZelTransportConnectionGetRemoteAddress(base, &baseAddress)
                 : ZelTransportConnectionGetLocalAddress(base, &baseAddress)))
        return ZEL_FALSE;
    // The user gets an address of this transport made from the base one, so it can be passed back
    // to this transport. The local base address is destructed whether or not that worked.
    ZelBool ok =
        ZelCsTlsTransportAddressCreate(address, c->transport, &baseAddress, c->transport->allocator) != NULL;
    ZelTransportAddressDestruct(&baseAddress);
    return ok;
}

static ZelBool GetLocalAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    return WrapAddress_(FromBase_(connection), address, ZEL_FALSE);
}

static ZelBool GetRemoteAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    return WrapAddress_(FromBase_(connection), address, ZEL_TRUE);
}

static uint32_t GetRemoteAddressStr_(ZelTransportConnection* connection, char* buffer, uint32_t size)
{
    ZelTransportConnection* base = OpenBase_(FromBase_(connection), ZEL_TRUE);
    if (base != NULL)
        return ZelTransportConnectionGetRemoteAddressStr(base, buffer, size);
    // Without an established session the text is "N/A" and the returned count 0; a buffer of size
    // 0 is left alone.
    if (size > 0)
        ZelCStrCopy(buffer, "N/A", size);
    return 0;
}

/* Socket options are those of the connection beneath. */
template <typename Value, ZelBool (*Forward)(ZelTransportConnection*, Value)>
static ZelBool ForwardToBase_(ZelTransportConnection* connection, Value value)
{
    // One body serves the six option entries of the table, with the base function to call as a
    // template argument. Any state but closed will do, so options can be set as soon as there is a
    // base connection, also before the handshake ends.
    ZelTransportConnection* base = OpenBase_(FromBase_(connection), ZEL_FALSE);
    return base != NULL && Forward(base, value);
}

static ZelBool GetFurther_(ZelTransportConnection* connection, uint8_t* further)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    ZelBool closed = c->state == ZEL_CS_TLS_CONNECTION_CLOSED;
    ZelTransportConnection* base = c->baseConnection;
    ZelMutexUnlock(&c->lock);
    if (closed)
        return ZEL_FALSE;
    // A base that lacks the entry, or is not there yet, is answered for with 1; SetFurther_
    // accepts a value in the same cases without passing it on.
    if (base == NULL || base->plugIn->GetFurther == NULL)
    {
        *further = 1;
        return ZEL_TRUE;
    }
    return base->plugIn->GetFurther(base, further);
}

static ZelBool SetFurther_(ZelTransportConnection* connection, uint8_t further)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    ZelBool closed = c->state == ZEL_CS_TLS_CONNECTION_CLOSED;
    ZelTransportConnection* base = c->baseConnection;
    ZelMutexUnlock(&c->lock);
    if (closed)
        return ZEL_FALSE;
    if (base == NULL || base->plugIn->SetFurther == NULL)
        return ZEL_TRUE;
    return base->plugIn->SetFurther(base, further);
}

static ZelBool GetSecure_(ZelTransportConnection* connection, uint8_t* secure)
{
    Connection_* c = FromBase_(connection);
    // A connection that did not start in the clear counts as secure from its creation, because its
    // sends wait for the handshake. One that did counts only while its upgrade is established, not
    // yet during the handshake.
    ZelMutexLock(&c->lock);
    *secure = !c->clearStart || (c->upgraded && c->state == ZEL_CS_TLS_CONNECTION_ESTABLISHED) ? 1 : 0;
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}

/* Only a connection that started in the clear changes: SetSecure(1) runs the client handshake with
 * the checks of any other; what is sent meanwhile waits for it. Elsewhere it answers whether the
 * connection is protected: one still opening in the clear cannot be upgraded yet. */
static ZelBool SetSecure_(ZelTransportConnection* connection, uint8_t secure)
{
    Connection_* c = FromBase_(connection);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_TLS_CONNECTION_CLEAR)
    {
        ZelBool already = secure != 0 && (!c->clearStart || c->upgraded);
        ZelMutexUnlock(&c->lock);
        return already;
    }
    if (secure == 0)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    // Set before the handshake step, which may fail at once: ConnectFailed_ must see it to shut
    // the base connection down instead of treating this as a connect that never succeeded.
    c->upgraded = 1;
    c->state = ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE;
    ZelBool done = ZEL_FALSE;
    ZelStatusCode status = 0;
    // True means that the handshake is done or under way. Its success is not announced, and
    // GetSecure_ shows it; a failure that comes later reaches the user as ConnectionClosed. The
    // call also releases the lock.
    return ZelCsTlsTransportConnectionTlsConnect(c, ZEL_FALSE, &done, &status);
}

ZelTransportConnectionPlugIn* ZelCsTlsTransportConnectionPlugInFill_(ZelTransportConnectionPlugIn* table)
{
    // The functions stand in the order of the table's entries.
    // ZelCsTlsTransportConnectionGetPeerCertificate recognizes this transport's connections by the
    // Send entry filled in here, so replacing it would make that call answer NULL.
    return ZelTransportConnectionPlugInConstruct(table, GetState_, ShutDown_, ZelCsTlsTransportConnectionSend,
                                          ZelCsTlsTransportConnectionSendMsg, GetLocalAddress_, GetRemoteAddress_,
                                          GetRemoteAddressStr_, ForwardToBase_<int32_t*, ZelTransportConnectionGetSendBufferSize>,
                                          ForwardToBase_<int32_t, ZelTransportConnectionSetSendBufferSize>,
                                          ForwardToBase_<int32_t*, ZelTransportConnectionGetReceiveBufferSize>,
                                          ForwardToBase_<int32_t, ZelTransportConnectionSetReceiveBufferSize>,
                                          ForwardToBase_<int32_t*, ZelTransportConnectionGetDscp>,
                                          ForwardToBase_<int32_t, ZelTransportConnectionSetDscp>, GetFurther_,
                                          SetFurther_, GetSecure_, SetSecure_);
}

ZelTransportReceiverPlugIn* ZelCsTlsTransportReceiverPlugInFill_(ZelTransportReceiverPlugIn* table)
{
    // These entries are how the base transport's events enter this code; the ones given as NULL
    // are not handled here.
    return ZelTransportReceiverPlugInConstruct(table, ZelCsTlsReceiverNewConnection, NULL, NULL, ZelCsTlsReceiverConnectComplete,
                                        ZelCsTlsReceiverConnectionClosed, ZelCsTlsReceiverProcessData, NULL);
}
