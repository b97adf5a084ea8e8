/* Uses the interface, format and TLS-configuration calls as an application would; compiled as C11
   and as C++20. Prints nothing and returns 0 when every call behaves. */
#include <quilo/QuiloEndpoint.h>
#include <quilo/QuiloMediaFormat.h>
#include <quilo/QuiloNetworkInterface.h>
#include <quilo/QuiloTransport.h>

#include <stdio.h>
#include <string.h>

/* Walks the C interface from the simplest values to the largest object: format codes, an "any"
   network interface, a TLS configuration, and last an endpoint with its log listener and codec
   lists. Each step passes through CHECK, which on a false condition prints the file, line and
   condition to stderr and returns 1 from the function it stands in, so it fits only functions that
   return int. main hands its allocator to UseEndpoint and returns that function's result, so the
   first failing step in either one sets the exit status. */
#define CHECK(condition)                                                \
    do                                                                  \
    {                                                                   \
        if (!(condition))                                               \
        {                                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                   \
        }                                                               \
    } while (0)

/* File scope because OnLog receives only the endpoint and the record, with no argument through
   which a counter could be passed. */
static int gLogRecords = 0;

static void OnLog(const QuiloEndpoint* endpoint, const QuiloLogRecord* record)
{
    (void)endpoint;
    /* Message and category must both match, so other error records that reach the listener leave
       the exact count checked in UseEndpoint alone. */
    if (strcmp(record->message, "Invalid File Logger") == 0 && strcmp(record->categoryName, "QuiloClient") == 0)
        ++gLogRecords;
}

/* The engine over the stand-ins of what is not built yet: an endpoint without a view. */
static int UseEndpoint(ZelAllocator* allocator)
{
    QuiloEndpoint endpoint;
    CHECK(QuiloEndpointConstruct(&endpoint, NULL, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal", NULL, NULL, allocator) != NULL);
    CHECK(strcmp(GetVersion()->data, "4.1.16.8") == 0);
    CHECK(QuiloEndpointGetId(&endpoint)->size == 32);
    CHECK(QuiloEndpointRegisterLogEventListener(&endpoint, OnLog, "error"));
    /* This call is expected to fail and to report it through OnLog exactly once, before the next
       line reads the counter. The listener therefore has to be registered first. */
    CHECK(!QuiloEndpointSetFileLoggerFilter(&endpoint, "info"));
    CHECK(gLogRecords == 1);
    ZelVector_QuiloVideoCodec video;
    ZelVector_QuiloAudioCodec audio;
    CHECK(ZelVector_QuiloVideoCodecConstruct(&video, allocator) != NULL);
    CHECK(ZelVector_QuiloAudioCodecConstruct(&audio, allocator) != NULL);
    CHECK(QuiloEndpointGetAudioVideoCodecPreference(&endpoint, &video, &audio));
    /* begin and end are element pointers, so their difference is a count of codecs, not bytes. It
       also proves that indexes 0 and 2 below exist. */
    CHECK(video.end - video.begin == 4 && audio.end - audio.begin == 7);
    CHECK(strcmp(QuiloVideoCodecGetCodecName(&video.begin[0]), "H264-SVC") == 0);
    CHECK(strcmp(QuiloAudioCodecGetId(&audio.begin[2])->data, "SPEEX_32000_1_RED") == 0);
    /* Destructed only after the names have been compared, since begin points into the vectors'
       storage. */
    ZelVector_QuiloVideoCodecDestruct(&video);
    ZelVector_QuiloAudioCodecDestruct(&audio);
    CHECK(QuiloEndpointUnregisterLogEventListener(&endpoint));
    QuiloEndpointDestruct(&endpoint);
    return 0;
}

int main(void)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    CHECK(allocator != NULL);

    CHECK(QuiloMediaFormatToZelMediaFormatCode(QUILO_MEDIAFORMAT_I420) == 0x30323449u);
    CHECK(QuiloMediaFormatFromZelMediaFormatCode(0x3231564Eu) == QUILO_MEDIAFORMAT_NV12);
    /* Differs from the I420 code above only in its top byte, 0x32 for 0x30, and must give the null
       format instead of a near match. */
    CHECK(QuiloMediaFormatFromZelMediaFormatCode(0x32323449u) == QUILO_MEDIAFORMAT_NULL);

    QuiloNetworkInterface any;
    CHECK(QuiloNetworkInterfaceConstructAny(&any, allocator) != NULL);
    CHECK(strcmp(QuiloNetworkInterfaceGetName(&any)->data, "any") == 0);
    CHECK(QuiloNetworkInterfaceGetType(&any) == QUILO_NETWORKINTERFACETYPE_NotApplicable);
    CHECK(QuiloNetworkInterfaceIsAny(&any));
    QuiloNetworkInterface copy;
    CHECK(ZelSharedPtrConstructCopy(&copy, &any) != NULL);
    /* The original goes first on purpose: reading the state through the copy then shows that the
       copy holds its own reference. */
    QuiloNetworkInterfaceDestruct(&any);
    CHECK(QuiloNetworkInterfaceGetState(&copy) == QUILO_NETWORKINTERFACESTATE_Up);
    QuiloNetworkInterfaceDestruct(&copy);

    QuiloTlsConfig config;
    CHECK(QuiloTlsConfigConstructDefault(&config, allocator) != NULL);
    CHECK(QuiloTlsConfigGetFirstOption(&config) == 1);
    CHECK(QuiloTlsConfigSetCaFilePath(&config, "/etc/ssl/certs/ca-certificates.crt"));
    CHECK(strcmp(QuiloTlsConfigGetCaFilePathCStr(&config), "/etc/ssl/certs/ca-certificates.crt") == 0);
    /* A certificate that was not set reads as an empty string, so strcmp gets a valid pointer. */
    CHECK(strcmp(QuiloTlsConfigGetCertificateCStr(&config), "") == 0);
    QuiloTlsConfigDestruct(&config);
    return UseEndpoint(allocator);
}
