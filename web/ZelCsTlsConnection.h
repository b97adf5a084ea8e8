#ifndef WEB_ZELCSTLSCONNECTION_H
#define WEB_ZELCSTLSCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "web/ZelCsTlsTransport.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

/* Connection states. */
enum
{
    ZEL_CS_TLS_CONNECTION_OPENING = 0,
    ZEL_CS_TLS_CONNECTION_CLIENT_HANDSHAKE = 1,
    ZEL_CS_TLS_CONNECTION_SERVER_HANDSHAKE = 2,
    ZEL_CS_TLS_CONNECTION_ESTABLISHED = 3,
    ZEL_CS_TLS_CONNECTION_CLOSED = 4,
    ZEL_CS_TLS_CONNECTION_CLEAR = 5 /* opted in: plain bytes until SetSecure(1) */
};

/* One TLS session over one base connection. OpenSSL reads from and writes to memory buffers;
 * whatever it writes goes out on the base connection at once, and the base connection's
 * receiver callbacks drive it. */
typedef struct ZelCsTlsTransportConnection
{
    ZelTransportConnection base; /* the connection table pointer */
    ZelCsTlsTransport* transport;
    ZelCsTlsTransportSocket* socket;
    ZelTransportConnection* baseConnection;
    uint8_t verifyHostName;
    ZelString hostName;
    ZelTime creationTime;
    void* userData;
    ZelAllocator* allocator;
    /* Held while a base event runs: a destroy from another thread waits for it; one from inside a
     * user callback takes the connection down at once and frees it when the event is over. */
    ZelCallbackGuard guard;
    ZelMutex lock; /* guards everything below */
    uint32_t state;
    SSL* ssl;
    BIO* readBio;
    BIO* writeBio;
    uint8_t initialHandshakePending;
    uint8_t renegotiationRefused;
    uint8_t sendFailed; /* a record went missing on its way out: the session cannot carry more */
    uint8_t clearStart; /* started in the clear, from the remote address */
    uint8_t upgraded;   /* SetSecure(1) started the handshake; its end is no connect completion */
    uint8_t inCallback; /* a user callback runs: its events must not overlap with another's */
    ZelPointerList sendQueue; /* ZelDataBuffer records of plaintext, oldest first */
    ZelPointerListNode* acceptListNode;
} ZelCsTlsTransportConnection;

ZelTransportConnection* ZelCsTlsTransportSocketCreateConnection(ZelTransportSocket* socket,
                                                                const ZelTransportAddress* remote, void* userData,
                                                                int32_t* state, ZelStatusCode* status);
void ZelCsTlsTransportSocketDestroyConnection(ZelTransportSocket* socket, ZelTransportConnection* connection);
void ZelCsTlsTransportConnectionDestroy(ZelCsTlsTransportConnection* connection);

ZelBool ZelCsTlsTransportConnectionSend(ZelTransportConnection* connection, const void* data, size_t length);
ZelBool ZelCsTlsTransportConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                           uint32_t count);
/* The server's (or client's) certificate, NULL unless this is a TLS connection past opening.
 * Free it with ZelCsTlsCertFree. */
X509* ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection* connection, long* verifyResult);

/* The cleanup timer: drops accepted connections that have not finished their handshake after
 * ten seconds. */
void ZelCsTlsTransportAcceptListCheck(ZelTimer* timer, void* data);
/* Destroys the accepted connections of a socket that have not finished their handshake. */
void ZelCsTlsTransportAcceptListDestroySocketConnections(ZelCsTlsTransport* transport,
                                                         ZelCsTlsTransportSocket* socket);

/* Tables the transport installs. */
ZelTransportConnectionPlugIn* ZelCsTlsTransportConnectionPlugInFill_(ZelTransportConnectionPlugIn* table);
ZelTransportReceiverPlugIn* ZelCsTlsTransportReceiverPlugInFill_(ZelTransportReceiverPlugIn* table);
void ZelCsTlsTransportOpenSslErrorText(char* buffer, size_t size);
int ZelCsTlsTransportGetExDataIndex_(void);

#endif
