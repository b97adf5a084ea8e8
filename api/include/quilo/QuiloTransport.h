#ifndef QUILO_QUILOTRANSPORT_H
#define QUILO_QUILOTRANSPORT_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelTimerManager ZelTimerManager;
typedef struct ZelTransport ZelTransport;

/* The process-wide transport stack: its socket and timer threads and the transports every
   public object shares. */
typedef ZelSharedPtr QuiloTransport;

/* TLS settings of the connections a user makes. Without ca and caFilePath the system's trust
   store is used. */
typedef struct QuiloTlsConfig
{
    ZelAllocator* allocator;
    uint8_t firstOption;
    uint8_t secondOption;
    ZelString certificate;        /* PEM file of the local chain */
    ZelString privateKey;         /* PEM file */
    ZelString privateKeyPassword; /* never logged */
    ZelString caFilePath;
    ZelString caDir; /* kept only */
    ZelString ca;    /* PEM text */
    int32_t numericOption;
} QuiloTlsConfig;

/* Starts the modules the stack needs (SRTP, TLS, web, TURN); counted, so only the first call
   starts them and the last uninitialize stops them. */
ZelBool QuiloTransportInitialize(void);
void QuiloTransportUninitialize(void);

QuiloTransport* QuiloTransportConstruct(QuiloTransport* transport, uint32_t loopCount, uint32_t timerUnitCount,
                                        ZelAllocator* allocator);
/* Releases the caller's reference; the last one tears the stack down. */
void QuiloTransportDestruct(QuiloTransport* transport);
/* Asks the socket and timer threads to stop; destroys nothing. */
ZelBool QuiloTransportStop(QuiloTransport* transport);
ZelTimerManager* QuiloTransportGetTimerManager(QuiloTransport* transport);
ZelTransport* QuiloTransportGetTcpTransport(QuiloTransport* transport);
ZelTransport* QuiloTransportGetUdpTransport(QuiloTransport* transport);
ZelTransport* QuiloTransportGetTlsTransport(QuiloTransport* transport);
ZelTransport* QuiloTransportGetWebsocketTransport(QuiloTransport* transport);
uint64_t QuiloTransportGetTcpBytesSent(QuiloTransport* transport);
uint64_t QuiloTransportGetTcpBytesReceived(QuiloTransport* transport);
uint64_t QuiloTransportGetUdpBytesSent(QuiloTransport* transport);
uint64_t QuiloTransportGetUdpBytesReceived(QuiloTransport* transport);
void QuiloTransportSetUserData(QuiloTransport* transport, void* userData);
void* QuiloTransportGetUserData(QuiloTransport* transport);
/* Credentials for a discovered web proxy that names a user but no password. */
void QuiloTransportSetWebProxyAddressCredentials(QuiloTransport* transport, const ZelString* address,
                                                 const ZelString* userName, const ZelString* password);

QuiloTlsConfig* QuiloTlsConfigConstructDefault(QuiloTlsConfig* config, ZelAllocator* allocator);
QuiloTlsConfig* QuiloTlsConfigConstruct(QuiloTlsConfig* config, const char* certificate, const char* privateKey,
                                        const char* privateKeyPassword, const char* ca, const char* caFilePath,
                                        const char* caDir, const char* caText, ZelAllocator* allocator);
QuiloTlsConfig* QuiloTlsConfigConstructCopy(QuiloTlsConfig* config, const QuiloTlsConfig* other);
void QuiloTlsConfigDestruct(QuiloTlsConfig* config);
ZelBool QuiloTlsConfigSetCa(QuiloTlsConfig* config, const char* ca);
ZelBool QuiloTlsConfigSetCaFilePath(QuiloTlsConfig* config, const char* caFilePath);
ZelBool QuiloTlsConfigSetCaDir(QuiloTlsConfig* config, const char* caDir);
const ZelString* QuiloTlsConfigGetCertificate(const QuiloTlsConfig* config);
const ZelString* QuiloTlsConfigGetPrivateKey(const QuiloTlsConfig* config);
const ZelString* QuiloTlsConfigGetPrivateKeyPassword(const QuiloTlsConfig* config);
const ZelString* QuiloTlsConfigGetCaFilePath(const QuiloTlsConfig* config);
const ZelString* QuiloTlsConfigGetCaDir(const QuiloTlsConfig* config);
const ZelString* QuiloTlsConfigGetCa(const QuiloTlsConfig* config);
/* "" when the field is empty. */
const char* QuiloTlsConfigGetCertificateCStr(const QuiloTlsConfig* config);
const char* QuiloTlsConfigGetPrivateKeyCStr(const QuiloTlsConfig* config);
const char* QuiloTlsConfigGetPrivateKeyPasswordCStr(const QuiloTlsConfig* config);
const char* QuiloTlsConfigGetCaFilePathCStr(const QuiloTlsConfig* config);
const char* QuiloTlsConfigGetCaDirCStr(const QuiloTlsConfig* config);
void QuiloTlsConfigSetFirstOption(QuiloTlsConfig* config, uint8_t value);
uint8_t QuiloTlsConfigGetFirstOption(const QuiloTlsConfig* config);
void QuiloTlsConfigSetSecondOption(QuiloTlsConfig* config, uint8_t value);
uint8_t QuiloTlsConfigGetSecondOption(const QuiloTlsConfig* config);
void QuiloTlsConfigSetNumericOption(QuiloTlsConfig* config, int32_t value);
int32_t QuiloTlsConfigGetNumericOption(const QuiloTlsConfig* config);

#ifdef __cplusplus
}
#endif

#endif
