#include "web/ZelCsQuiloProxy.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelTransport.h"
#include "web/ZelCsUtils.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

static int32_t startCount_ = 0;
static std::atomic<int> category_{-1};

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};

ZelBool ZelCsQuiloProxyInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    /* The same name gives the same number, so every start may register it. */
    category_ = ZelLogRegisterCategory("ZelCsQuiloProxy", "Quilo Proxy Client");
    return ZEL_TRUE;
}

void ZelCsQuiloProxyUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelCsQuiloProxyGetLogCategory(void)
{
    return category_;
}

static uint32_t ReadBe32_(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The header is written and the payload left for the caller, who has payloadLength bytes to add. */
static ZelDataBuffer* Begin_(ZelDataBuffer* buffer, uint32_t type, uint32_t parameter, uint32_t payloadLength)
{
    if (payloadLength > UINT32_MAX - ZEL_CSQUILOPROXY_HEADER_SIZE)
        return NULL;
    if (ZelDataBufferConstruct(buffer, ZEL_CSQUILOPROXY_HEADER_SIZE + payloadLength, ZelMallocAllocatorGetDefault()) ==
        NULL)
        return NULL;
    static const uint8_t reserved[8] = {0};
    ZelDataBufferWriteBits32(buffer, type, 32);
    ZelDataBufferWriteBits32(buffer, parameter, 32);
    ZelDataBufferWriteBytes(buffer, reserved, sizeof reserved);
    return buffer;
}

ZelDataBuffer* ZelCsQuiloProxyOpenTcpConstruct(ZelDataBuffer* buffer, const ZelString* destination)
{
    if (buffer == NULL || destination == NULL || ZelStringLength(destination) == 0)
        return NULL;
    uint32_t n = ZelStringLength(destination);
    if (Begin_(buffer, ZEL_CSQUILOPROXY_OPEN_TCP, 0, n) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, ZelStringCStr(destination), n);
    return buffer;
}

ZelDataBuffer* ZelCsQuiloProxyTcpDataConstruct(ZelDataBuffer* buffer, const void* bytes, uint32_t length,
                                               ZelBool client)
{
    if (buffer == NULL || bytes == NULL || length == 0)
        return NULL;
    uint32_t type = client ? ZEL_CSQUILOPROXY_TCP_DATA_CLIENT : ZEL_CSQUILOPROXY_TCP_DATA_PROXY;
    if (Begin_(buffer, type, 0, length) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, bytes, length);
    return buffer;
}

ZelDataBuffer* ZelCsQuiloProxyCreateUdpConstruct(ZelDataBuffer* buffer, uint16_t port)
{
    if (buffer == NULL)
        return NULL;
    char digits[8];
    int n = snprintf(digits, sizeof digits, "%u", (unsigned)port);
    if (Begin_(buffer, ZEL_CSQUILOPROXY_CREATE_UDP, 0, (uint32_t)n) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, digits, (uint32_t)n);
    return buffer;
}

ZelDataBuffer* ZelCsQuiloProxyStartUdpConstruct(ZelDataBuffer* buffer)
{
    if (buffer == NULL)
        return NULL;
    return Begin_(buffer, ZEL_CSQUILOPROXY_START_UDP, 0, 0);
}

ZelDataBuffer* ZelCsQuiloProxyUdpDataConstruct(ZelDataBuffer* buffer, const void* bytes, uint32_t length,
                                               const ZelString* address)
{
    ZelCsQuiloProxyBuf one = {bytes, length};
    if (bytes == NULL || length == 0)
        return NULL;
    return ZelCsQuiloProxyUdpDataConstructFromBufs(buffer, &one, 1, address);
}

ZelDataBuffer* ZelCsQuiloProxyUdpDataConstructFromBufs(ZelDataBuffer* buffer, const ZelCsQuiloProxyBuf* bufs,
                                                       uint32_t count, const ZelString* address)
{
    if (buffer == NULL || bufs == NULL || count == 0 || address == NULL || ZelStringLength(address) == 0)
        return NULL;
    uint32_t addressLength = ZelStringLength(address);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (bufs[i].data != NULL)
            total += bufs[i].length;
    if (total == 0 || total + addressLength > UINT32_MAX - ZEL_CSQUILOPROXY_HEADER_SIZE)
        return NULL;
    if (Begin_(buffer, ZEL_CSQUILOPROXY_UDP_DATA, addressLength, (uint32_t)total + addressLength) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, ZelStringCStr(address), addressLength);
    for (uint32_t i = 0; i < count; ++i)
        if (bufs[i].data != NULL && bufs[i].length != 0)
            ZelDataBufferWriteBytes(buffer, bufs[i].data, bufs[i].length);
    return buffer;
}

ZelDataBuffer* ZelCsQuiloProxyReplaceUdpConstruct(ZelDataBuffer* buffer, uint16_t port)
{
    if (buffer == NULL || port == 0)
        return NULL;
    return Begin_(buffer, ZEL_CSQUILOPROXY_REPLACE_UDP, port, 0);
}

ZelDataBuffer* ZelCsQuiloProxyPingConstruct(ZelDataBuffer* buffer, uint32_t sequence, ZelBool answered)
{
    if (buffer == NULL)
        return NULL;
    return Begin_(buffer, answered ? ZEL_CSQUILOPROXY_PING : ZEL_CSQUILOPROXY_PING_SECOND_FORM, sequence, 0);
}

uint32_t ZelCsQuiloProxyGetMessageType(const void* bytes, uint32_t length)
{
    if (bytes == NULL || length < ZEL_CSQUILOPROXY_HEADER_SIZE)
        return 0;
    return ReadBe32_(static_cast<const uint8_t*>(bytes));
}

ZelBool ZelCsQuiloProxyGetParameter(const void* bytes, uint32_t length, uint32_t* value)
{
    if (bytes == NULL || value == NULL || length < ZEL_CSQUILOPROXY_HEADER_SIZE)
        return ZEL_FALSE;
    *value = ReadBe32_(static_cast<const uint8_t*>(bytes) + 4);
    return ZEL_TRUE;
}

const uint8_t* ZelCsQuiloProxyGetTcpData(const void* bytes, uint32_t length, uint32_t* payloadLength)
{
    if (bytes == NULL || payloadLength == NULL || length <= ZEL_CSQUILOPROXY_HEADER_SIZE)
        return NULL;
    *payloadLength = length - ZEL_CSQUILOPROXY_HEADER_SIZE;
    return static_cast<const uint8_t*>(bytes) + ZEL_CSQUILOPROXY_HEADER_SIZE;
}

ZelBool ZelCsQuiloProxyGetUdpCreateSuccess(const void* bytes, uint32_t length, ZelString* text)
{
    if (bytes == NULL || text == NULL || length <= ZEL_CSQUILOPROXY_HEADER_SIZE)
        return ZEL_FALSE;
    const char* payload = static_cast<const char*>(bytes) + ZEL_CSQUILOPROXY_HEADER_SIZE;
    return ZelStringConstructCStrLen(text, payload, length - ZEL_CSQUILOPROXY_HEADER_SIZE,
                                     ZelAllocatorGetDefault()) != NULL;
}

const uint8_t* ZelCsQuiloProxyGetUdpData(const void* bytes, uint32_t length, uint32_t* datagramLength,
                                         ZelString* address)
{
    if (bytes == NULL || datagramLength == NULL || address == NULL || length <= ZEL_CSQUILOPROXY_HEADER_SIZE)
        return NULL;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t addressLength = ReadBe32_(p + 4);
    /* Compared without the sum, which a hostile parameter could wrap. */
    if (addressLength >= length - ZEL_CSQUILOPROXY_HEADER_SIZE)
        return NULL;
    if (ZelStringConstructCStrLen(address, reinterpret_cast<const char*>(p) + ZEL_CSQUILOPROXY_HEADER_SIZE,
                                  addressLength, ZelAllocatorGetDefault()) == NULL)
        return NULL;
    uint32_t blank = ZelStringFindFirstOfChar(address, 0, ' ');
    if (blank != ZEL_STRING_NPOS && ZelStringErase(address, blank, ZelStringLength(address) - blank) == NULL)
    {
        ZelStringDestruct(address);
        return NULL;
    }
    *datagramLength = length - ZEL_CSQUILOPROXY_HEADER_SIZE - addressLength;
    return p + ZEL_CSQUILOPROXY_HEADER_SIZE + addressLength;
}
