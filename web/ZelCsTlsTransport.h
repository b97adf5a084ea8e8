#ifndef WEB_ZELCSTLSTRANSPORT_H
#define WEB_ZELCSTLSTRANSPORT_H

#include "transport/ZelPointerList.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

/* TLS over another stream transport. The transport never touches the network: it moves
 * ciphertext between OpenSSL's memory buffers and a connection of its base transport. */

/* Status words of the TLS transport. */
enum
{
    ZEL_CS_TLS_STATUS_OUT_OF_MEMORY = 0x4000001,
    ZEL_CS_TLS_STATUS_ALLOCATION_FAILED = 0x4000002,
    ZEL_CS_TLS_STATUS_SEMAPHORE_FAILED = 0x4000003,
    ZEL_CS_TLS_STATUS_WRONG_TRANSPORT = 0x4000004,
    ZEL_CS_TLS_STATUS_SEND_FAILED = 0x4000005,
    ZEL_CS_TLS_STATUS_CLOSED_BY_PEER = 0x4000006,
    ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED = 0x4000007,
    ZEL_CS_TLS_STATUS_READ_FAILED = 0x4000008,
    ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH = 0x4000009,
    ZEL_CS_TLS_STATUS_CTX_NEW_FAILED = 0x400000a,
    ZEL_CS_TLS_STATUS_SSL_NEW_FAILED = 0x400000b,
    ZEL_CS_TLS_STATUS_EX_DATA_FAILED = 0x400000c,
    ZEL_CS_TLS_STATUS_BIO_NEW_FAILED = 0x400000d,
    ZEL_CS_TLS_STATUS_BIO_WRITE_FAILED = 0x400000e,
    ZEL_CS_TLS_STATUS_NO_CIPHERS = 0x400000f,
    ZEL_CS_TLS_STATUS_PSK_HINT_FAILED = 0x4000010,
    ZEL_CS_TLS_STATUS_CA_LOAD_FAILED = 0x4000011,
    ZEL_CS_TLS_STATUS_CA_REQUIRED = 0x4000012,
    ZEL_CS_TLS_STATUS_CERTIFICATE_LOAD_FAILED = 0x4000013,
    ZEL_CS_TLS_STATUS_PRIVATE_KEY_LOAD_FAILED = 0x4000014,
    ZEL_CS_TLS_STATUS_RENEGOTIATION = 0x4000015
};

typedef struct ZelCsTlsTransport
{
    ZelTransport base; /* the transport table pointer */
    ZelTransportPlugIn transportTable;
    ZelTransportSocketPlugIn socketTable;
    ZelTransportConnectionPlugIn connectionTable;
    ZelTransportReceiverPlugIn receiverTable; /* what base sockets call */
    ZelString addressType;
    ZelString plugInName;
    ZelTransport* baseTransport;
    EVP_PKEY* dhParameters; /* shared by every accepted connection */
    ZelPointerList acceptList; /* accepted connections still handshaking, oldest first */
    ZelMutex acceptListLock;   /* also guards stopping */
    ZelTimerManager* timerManager;
    ZelTimer cleanupTimer;
    uint32_t stopping;
    ZelAllocator* allocator;
} ZelCsTlsTransport;

/* TLS settings that travel inside a transport address as its plug-in data. The base address
 * comes first, so the data also serves as the base address. */
typedef struct ZelCsTlsTransportAddressData
{
    ZelTransportAddress baseAddress;
    ZelString certificate; /* PEM file names */
    ZelString privateKey;
    ZelString privateKeyPassword;
    ZelString caText; /* PEM text */
    ZelString caFile;
    uint8_t requireClientCertificate;
    uint8_t verifyServerCertificate; /* on unless a setter turns it off */
    uint8_t verifyHostName;          /* on unless a setter turns it off */
    uint8_t tls12Only;
    uint8_t clearStart; /* a client connection starts in the clear; SetSecure(1) runs the handshake */
    ZelString remoteHostName; /* SNI and the host-name check */
    ZelString cipherList;
    ZelDataBuffer preSharedKey;
    ZelString pskIdentity;
    ZelString pskHint;
    ZelAllocator* allocator;
} ZelCsTlsTransportAddressData;

typedef struct ZelCsTlsTransportSocket ZelCsTlsTransportSocket;

/* What a base socket reports to: the TLS receiver table, then the TLS socket. */
typedef struct ZelCsTlsTransportReceiverRecord
{
    ZelTransportReceiver receiver;
    ZelCsTlsTransportSocket* socket;
} ZelCsTlsTransportReceiverRecord;

struct ZelCsTlsTransportSocket
{
    ZelTransportSocket base; /* the socket table pointer and the common head */
    ZelTransportSocket* baseSocket;
    ZelCsTlsTransportReceiverRecord receiverRecord;
    ZelCsTlsTransport* transport;
    /* The user's, between Start and Stop; read by connection callbacks on the socket thread, which
       skip the user when a stop cleared it. */
    std::atomic<ZelTransportReceiver*> receiver;
    SSL_CTX* sslContext;
    uint8_t requireClientCertificate;
    uint8_t verifyServerCertificate;
    uint8_t verifyHostName;
    ZelString cipherList;
    ZelDataBuffer preSharedKey;
    ZelString pskIdentity;
    ZelString pskHint;
};

ZelCsTlsTransport* ZelCsTlsTransportConstruct(ZelCsTlsTransport* transport, const char* addressType,
                                              ZelTransport* baseTransport, ZelTimerManager* timerManager,
                                              ZelAllocator* allocator);
void ZelCsTlsTransportDestruct(ZelCsTlsTransport* transport);

/* Replaces any plug-in data of the address with fresh TLS settings over a copy of the base
 * address, or an empty address of the base transport. */
ZelTransportAddress* ZelCsTlsTransportAddressCreate(ZelTransportAddress* address, ZelCsTlsTransport* transport,
                                                    const ZelTransportAddress* baseAddress,
                                                    ZelAllocator* allocator);
/* The TLS settings of a TLS address, else NULL. */
ZelCsTlsTransportAddressData* ZelCsTlsTransportAddressGetData(const ZelTransportAddress* address);

/* Setters: false when the address is not a TLS address with settings. A new address verifies
 * the server's chain and host name; only an explicit false here turns a check off. Without a
 * CA file or text a client trusts the system's certificate authorities. */
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress* address, const ZelString* certificate,
                                           const ZelString* privateKey, const ZelString* password,
                                           const ZelString* caFile, const ZelString* caText,
                                           ZelBool requireClientCertificate, ZelBool verifyServerCertificate);
ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress* address, const ZelString* cipherList);
/* The key is Base64 text; it is only ever kept as bytes and never logged. */
ZelBool ZelCsTlsTransportAddressSetTlsPreSharedKey(ZelTransportAddress* address, const ZelString* key,
                                                   const ZelString* identity, const ZelString* hint);
void ZelCsTlsTransportAddressSetVerifyHostName(ZelTransportAddress* address);
/* The only way to turn the host-name check off is verifyHostName false here. */
ZelBool ZelCsTlsTransportAddressSetRemoteHostName(ZelTransportAddress* address, const char* text,
                                                  size_t length, ZelBool verifyHostName);
void ZelCsTlsTransportAddressSetTls12Only(ZelTransportAddress* address, ZelBool tls12Only);
/* For a protocol that upgrades its stream (STARTTLS): the connection to this remote address carries
 * plain bytes until its SetSecure(1), which runs the client handshake with the usual checks. */
void ZelCsTlsTransportAddressSetClearStart(ZelTransportAddress* address, ZelBool clearStart);

ZelTransportSocket* ZelCsTlsTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* address,
                                                  ZelStatusCode* status);
void ZelCsTlsTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* socket);
ZelBool ZelCsTlsTransportAddCertificateStringToCtx(const ZelString* pem, SSL_CTX* context);
/* Never reports more bytes than it wrote into the buffer. */
int ZelCsTlsTransportOpenSslPasswordCallback(char* buffer, int size, int readWrite, void* userData);

/* The process-wide index under which an SSL object carries its connection; -1 on failure. */
int ZelCsTlsTransportOpenSslInitialize(void);

#endif
