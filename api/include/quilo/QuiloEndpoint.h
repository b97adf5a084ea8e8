#ifndef QUILO_QUILOENDPOINT_H
#define QUILO_QUILOENDPOINT_H

#include "QuiloClient.h"
#include "QuiloCodec.h"
#include "QuiloNetworkInterface.h"
#include "QuiloTransport.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* The root object of the public interface: starts the engine, keeps the codec preference, the
       loggers and the machine's network interfaces. */
    typedef ZelSharedPtr QuiloEndpoint;

    /* One engine log record; its texts are valid during the callback only. */
    typedef struct QuiloLogRecord
    {
        int32_t level; /* 0 fatal ... 8 leave */
        uint32_t category;
        const char* categoryName;
        const char* file;
        int32_t line;
        const char* functionName;
        const char* message;
        int64_t eventTime; /* nanoseconds since 1970 */
        const char* threadName;
        uint32_t threadId;
    } QuiloLogRecord;

    /* A log category and the level names ("FATAL" ... "LEAVE") a logger takes for it. */
    typedef struct QuiloLoggerCategory
    {
        ZelString name;
        ZelString description;
        ZelVector_ZelString levels;
    } QuiloLoggerCategory;

    typedef struct ZelVector_QuiloLoggerCategory
    {
        ZelAllocator* allocator;
        QuiloLoggerCategory* begin;
        QuiloLoggerCategory* end;
        QuiloLoggerCategory* capacityEnd;
    } ZelVector_QuiloLoggerCategory;

    typedef enum QuiloEndpointLogCompressionResult
    {
        QUILO_ENDPOINTLOGCOMPRESSIONRESULT_Success = 0,
        QUILO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError = 1
    } QuiloEndpointLogCompressionResult;

    typedef enum QuiloEndpointTradeOffProfile
    {
        QUILO_ENDPOINTTRADEOFFPROFILE_High = 0,
        QUILO_ENDPOINTTRADEOFFPROFILE_Medium = 1,
        QUILO_ENDPOINTTRADEOFFPROFILE_Low = 2
    } QuiloEndpointTradeOffProfile;

    typedef enum QuiloNetworkInterfaceTransportType
    {
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Signaling = 0,
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Media = 1,
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Data = 2
    } QuiloNetworkInterfaceTransportType;

    /* Runs on the thread that logged. */
    typedef void (*QuiloEndpointOnLog)(const QuiloEndpoint* endpoint, const QuiloLogRecord* record);
    typedef void (*QuiloEndpointOnLogCompressionComplete)(const QuiloEndpoint* endpoint,
                                                          const char* compressedFileName,
                                                          QuiloEndpointLogCompressionResult result);
    typedef void (*QuiloEndpointOnNetworkInterfaceAdded)(const QuiloEndpoint* endpoint,
                                                         const QuiloNetworkInterface* networkInterface);
    typedef void (*QuiloEndpointOnNetworkInterfaceRemoved)(const QuiloEndpoint* endpoint,
                                                           const QuiloNetworkInterface* networkInterface);
    typedef void (*QuiloEndpointOnNetworkInterfaceSelected)(const QuiloEndpoint* endpoint,
                                                            const QuiloNetworkInterface* networkInterface,
                                                            QuiloNetworkInterfaceTransportType transportType);
    typedef void (*QuiloEndpointOnNetworkInterfaceStateUpdated)(const QuiloEndpoint* endpoint,
                                                                const QuiloNetworkInterface* networkInterface,
                                                                QuiloNetworkInterfaceState state);

    /* viewId: a native window handle's address or NULL; filters in the log's syntax ("warning",
       "info@QuiloClient", ...); an empty or NULL file filter starts no file logger. Holds one engine
       start for its life. */
    QuiloEndpoint* QuiloEndpointConstruct(QuiloEndpoint* endpoint, const void* viewId, const char* viewStyle,
                                          uint32_t remoteParticipants, const char* consoleLogFilter,
                                          const char* fileLogFilter, const char* logFileName,
                                          ZelAllocator* allocator);
    /* Releases the caller's reference; the last one destroys the endpoint. Never from one of its own
       callbacks. */
    void QuiloEndpointDestruct(QuiloEndpoint* endpoint);
    const ZelString* QuiloEndpointGetId(const QuiloEndpoint* endpoint);

    ZelBool QuiloEndpointRegisterLogEventListener(QuiloEndpoint* endpoint, QuiloEndpointOnLog onLog,
                                                  const char* filter);
    ZelBool QuiloEndpointUnregisterLogEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSetConsoleLoggerFilter(QuiloEndpoint* endpoint, const char* filter);
    ZelBool QuiloEndpointSetConsoleLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                          const char* categoryName, ZelBool on);
    /* Appends one entry per registered category. */
    ZelBool QuiloEndpointGetConsoleLoggerCategoryList(QuiloEndpoint* endpoint,
                                                      ZelVector_QuiloLoggerCategory* categories);
    ZelBool QuiloEndpointGetFileLoggerCategoryList(QuiloEndpoint* endpoint,
                                                   ZelVector_QuiloLoggerCategory* categories);
    ZelVector_QuiloLoggerCategory*
    ZelVector_QuiloLoggerCategoryConstruct(ZelVector_QuiloLoggerCategory* categories,
                                           ZelAllocator* allocator);
    void ZelVector_QuiloLoggerCategoryDestruct(ZelVector_QuiloLoggerCategory* categories);
    ZelBool QuiloEndpointEnableFileLogger(QuiloEndpoint* endpoint, const char* fileLogName,
                                          const char* fileLogFilter);
    ZelBool QuiloEndpointSetFileLoggerFilter(QuiloEndpoint* endpoint, const char* filter);
    ZelBool QuiloEndpointSetFileLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                       const char* categoryName, ZelBool on);
    ZelBool QuiloEndpointCompressLogs(QuiloEndpoint* endpoint, const char* compressedFileName,
                                      QuiloEndpointOnLogCompressionComplete onComplete);
    ZelBool QuiloEndpointIsDebugEnabled(QuiloEndpoint* endpoint);
    /* Serves the last log records on 127.0.0.1 at the port (0: any free one, see GetDebugPort). */
    ZelBool QuiloEndpointEnableDebug(QuiloEndpoint* endpoint, uint32_t port, const char* logFilter);
    void QuiloEndpointDisableDebug(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSetDebugFilter(QuiloEndpoint* endpoint, const char* filter);
    /* The debug log server's port; 0 while it is not running. */
    uint16_t QuiloEndpointGetDebugPort(QuiloEndpoint* endpoint);

    ZelBool QuiloEndpointRegisterNetworkInterfaceEventListener(
        QuiloEndpoint* endpoint, QuiloEndpointOnNetworkInterfaceAdded onAdded,
        QuiloEndpointOnNetworkInterfaceRemoved onRemoved, QuiloEndpointOnNetworkInterfaceSelected onSelected,
        QuiloEndpointOnNetworkInterfaceStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterNetworkInterfaceEventListener(QuiloEndpoint* endpoint);

    /* Copies into the caller's vectors, which it destructs. */
    ZelBool QuiloEndpointSetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                      const ZelVector_QuiloVideoCodec* videoCodecs,
                                                      const ZelVector_QuiloAudioCodec* audioCodecs);
    ZelBool QuiloEndpointGetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                      ZelVector_QuiloVideoCodec* videoCodecs,
                                                      ZelVector_QuiloAudioCodec* audioCodecs);
    ZelBool QuiloEndpointSetCpuTradeOffProfile(QuiloEndpoint* endpoint, QuiloEndpointTradeOffProfile profile);
    QuiloEndpointTradeOffProfile QuiloEndpointGetCpuTradeOffProfile(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSetAdvancedOptions(QuiloEndpoint* endpoint, const char* options);
    QuiloTransport* QuiloEndpointGetTransport(QuiloEndpoint* endpoint);
    /* No asynchronous work is queued afterwards. */
    void QuiloEndpointDisable(QuiloEndpoint* endpoint);

#ifdef __cplusplus
}
#endif

#endif
