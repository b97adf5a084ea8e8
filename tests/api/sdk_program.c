/* Uses the interface, format and TLS-configuration calls as an application would; compiled as C11
   and as C++20. Prints nothing and returns 0 when every call behaves. */
#include <quilo/QuiloMediaFormat.h>
#include <quilo/QuiloNetworkInterface.h>
#include <quilo/QuiloTransport.h>

#include <stdio.h>
#include <string.h>

#define CHECK(condition)                                                \
    do                                                                  \
    {                                                                   \
        if (!(condition))                                               \
        {                                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                   \
        }                                                               \
    } while (0)

int main(void)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    CHECK(allocator != NULL);

    CHECK(QuiloMediaFormatToZelMediaFormatCode(QUILO_MEDIAFORMAT_I420) == 0x30323449u);
    CHECK(QuiloMediaFormatFromZelMediaFormatCode(0x3231564Eu) == QUILO_MEDIAFORMAT_NV12);
    CHECK(QuiloMediaFormatFromZelMediaFormatCode(0x32323449u) == QUILO_MEDIAFORMAT_NULL);

    QuiloNetworkInterface any;
    CHECK(QuiloNetworkInterfaceConstructAny(&any, allocator) != NULL);
    CHECK(strcmp(QuiloNetworkInterfaceGetName(&any)->data, "any") == 0);
    CHECK(QuiloNetworkInterfaceGetType(&any) == QUILO_NETWORKINTERFACETYPE_NotApplicable);
    CHECK(QuiloNetworkInterfaceIsAny(&any));
    QuiloNetworkInterface copy;
    CHECK(ZelSharedPtrConstructCopy(&copy, &any) != NULL);
    QuiloNetworkInterfaceDestruct(&any);
    CHECK(QuiloNetworkInterfaceGetState(&copy) == QUILO_NETWORKINTERFACESTATE_Up);
    QuiloNetworkInterfaceDestruct(&copy);

    QuiloTlsConfig config;
    CHECK(QuiloTlsConfigConstructDefault(&config, allocator) != NULL);
    CHECK(QuiloTlsConfigGetFirstOption(&config) == 1);
    CHECK(QuiloTlsConfigSetCaFilePath(&config, "/etc/ssl/certs/ca-certificates.crt"));
    CHECK(strcmp(QuiloTlsConfigGetCaFilePathCStr(&config), "/etc/ssl/certs/ca-certificates.crt") == 0);
    CHECK(strcmp(QuiloTlsConfigGetCertificateCStr(&config), "") == 0);
    QuiloTlsConfigDestruct(&config);
    return 0;
}
