/* The layouts the public C headers promise. The interface tests read these lines and compare them
   with what a C compiler and the foreign-function interfaces compute from the headers. */

#include "api/include/quilo/QuiloCodec.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloLatencyTest.h"
#include "api/include/quilo/QuiloMediaFormat.h"
#include "api/include/quilo/QuiloNetworkInterface.h"
#include "api/include/quilo/QuiloTransport.h"
#include "Zel/Os/ZelVector.h"

#include <stddef.h>

// Checks at compile time the sizes and field offsets of the public C structs, so a header edit
// that moves a field stops the build instead of breaking callers that were compiled against the
// old layout. The first group pins each struct to literal byte numbers, which hold for 8-byte
// pointers. The second group compares the C vector structs with the C++ vector template, since the
// same memory is used through both. The code produces no functions or data.
#define QUILO_SDK_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type)
#define QUILO_SDK_OFFSET(type, field, bytes) static_assert(offsetof(type, field) == (bytes), #type "." #field)

QUILO_SDK_SIZE(ZelBool, 4);
// Four slots of 8 bytes: 0, 8, 16 and 24, hence 32 in all. A ZelAllocator* is a single pointer
// inside the structs below, so growing this struct moves none of their fields.
QUILO_SDK_SIZE(ZelAllocator, 32);
QUILO_SDK_OFFSET(ZelAllocator, allocate, 0);
QUILO_SDK_OFFSET(ZelAllocator, deallocate, 8);
QUILO_SDK_OFFSET(ZelAllocator, maxAllocationSize, 16);
QUILO_SDK_OFFSET(ZelAllocator, userData, 24);
// Two pointers fill bytes 0 to 15, then size and capacity take 4 bytes each at 16 and 20. The 24
// is what spaces the strings in QuiloTlsConfig and QuiloLoggerCategory, so a change here shifts
// those too.
QUILO_SDK_SIZE(ZelString, 24);
QUILO_SDK_OFFSET(ZelString, allocator, 0);
QUILO_SDK_OFFSET(ZelString, data, 8);
QUILO_SDK_OFFSET(ZelString, size, 16);
QUILO_SDK_OFFSET(ZelString, capacity, 20);
QUILO_SDK_SIZE(ZelSharedPtr, 32);
QUILO_SDK_OFFSET(ZelSharedPtr, refCount, 0);
QUILO_SDK_OFFSET(ZelSharedPtr, object, 8);
QUILO_SDK_OFFSET(ZelSharedPtr, allocator, 16);
QUILO_SDK_OFFSET(ZelSharedPtr, deleter, 24);
QUILO_SDK_SIZE(ZelWeakPtr, 32);
QUILO_SDK_OFFSET(ZelWeakPtr, refCount, 0);
QUILO_SDK_OFFSET(ZelWeakPtr, deleter, 24);
// The two options are neighbouring bytes at 8 and 9, and padding follows up to 16. Six strings of
// 24 bytes then run 16, 40, 64, 88, 112, 136, which ends at 160, where numericOption begins.
QUILO_SDK_SIZE(QuiloTlsConfig, 168);
QUILO_SDK_OFFSET(QuiloTlsConfig, allocator, 0);
QUILO_SDK_OFFSET(QuiloTlsConfig, firstOption, 8);
QUILO_SDK_OFFSET(QuiloTlsConfig, secondOption, 9);
QUILO_SDK_OFFSET(QuiloTlsConfig, certificate, 16);
QUILO_SDK_OFFSET(QuiloTlsConfig, privateKey, 40);
QUILO_SDK_OFFSET(QuiloTlsConfig, privateKeyPassword, 64);
QUILO_SDK_OFFSET(QuiloTlsConfig, caFilePath, 88);
QUILO_SDK_OFFSET(QuiloTlsConfig, caDir, 112);
QUILO_SDK_OFFSET(QuiloTlsConfig, ca, 136);
QUILO_SDK_OFFSET(QuiloTlsConfig, numericOption, 160);
QUILO_SDK_SIZE(ZelVector_QuiloNetworkInterface, 32);
QUILO_SDK_OFFSET(ZelVector_QuiloNetworkInterface, begin, 8);
QUILO_SDK_OFFSET(ZelVector_QuiloNetworkInterface, end, 16);
QUILO_SDK_OFFSET(ZelVector_QuiloNetworkInterface, capacityEnd, 24);
QUILO_SDK_SIZE(ZelVector_ZelString, 32);
QUILO_SDK_OFFSET(ZelVector_ZelString, begin, 8);
QUILO_SDK_OFFSET(ZelVector_ZelString, end, 16);
QUILO_SDK_SIZE(ZelVector_QuiloLatencyTestData, 32);
QUILO_SDK_OFFSET(ZelVector_QuiloLatencyTestData, begin, 8);
QUILO_SDK_OFFSET(ZelVector_QuiloLatencyTestData, end, 16);
QUILO_SDK_SIZE(QuiloMediaFormat, 4);
QUILO_SDK_SIZE(QuiloNetworkInterfaceType, 4);
QUILO_SDK_SIZE(QuiloNetworkInterfaceState, 4);
QUILO_SDK_SIZE(QuiloNetworkInterfaceFamily, 4);
QUILO_SDK_SIZE(QuiloLogRecord, 72);
QUILO_SDK_OFFSET(QuiloLogRecord, level, 0);
QUILO_SDK_OFFSET(QuiloLogRecord, category, 4);
QUILO_SDK_OFFSET(QuiloLogRecord, categoryName, 8);
QUILO_SDK_OFFSET(QuiloLogRecord, file, 16);
QUILO_SDK_OFFSET(QuiloLogRecord, line, 24);
QUILO_SDK_OFFSET(QuiloLogRecord, functionName, 32);
QUILO_SDK_OFFSET(QuiloLogRecord, message, 40);
QUILO_SDK_OFFSET(QuiloLogRecord, eventTime, 48);
QUILO_SDK_OFFSET(QuiloLogRecord, threadName, 56);
QUILO_SDK_OFFSET(QuiloLogRecord, threadId, 64);
// Two strings of 24 bytes put levels at 48, and the remaining 32 bytes equal the size of the
// vector structs checked here.
QUILO_SDK_SIZE(QuiloLoggerCategory, 80);
QUILO_SDK_OFFSET(QuiloLoggerCategory, name, 0);
QUILO_SDK_OFFSET(QuiloLoggerCategory, description, 24);
QUILO_SDK_OFFSET(QuiloLoggerCategory, levels, 48);
QUILO_SDK_SIZE(ZelVector_QuiloLoggerCategory, 32);
QUILO_SDK_OFFSET(ZelVector_QuiloLoggerCategory, begin, 8);
QUILO_SDK_OFFSET(ZelVector_QuiloLoggerCategory, end, 16);
QUILO_SDK_SIZE(QuiloEndpointLogCompressionResult, 4);
QUILO_SDK_SIZE(QuiloEndpointTradeOffProfile, 4);
QUILO_SDK_SIZE(QuiloNetworkInterfaceTransportType, 4);
QUILO_SDK_SIZE(ZelVector_QuiloVideoCodec, 32);
QUILO_SDK_OFFSET(ZelVector_QuiloVideoCodec, begin, 8);
QUILO_SDK_OFFSET(ZelVector_QuiloVideoCodec, end, 16);
QUILO_SDK_SIZE(ZelVector_QuiloAudioCodec, 32);
QUILO_SDK_OFFSET(ZelVector_QuiloAudioCodec, begin, 8);
QUILO_SDK_OFFSET(ZelVector_QuiloAudioCodec, end, 16);

/* The C vector instances are the engine's vectors of handles, seen from C. */
static_assert(sizeof(ZelVector_QuiloNetworkInterface) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(offsetof(ZelVector_QuiloNetworkInterface, begin) == offsetof(ZelVector<ZelSharedPtr>, begin));
static_assert(offsetof(ZelVector_QuiloNetworkInterface, end) == offsetof(ZelVector<ZelSharedPtr>, end));
static_assert(sizeof(ZelVector_ZelString) == sizeof(ZelVector<ZelString>));
static_assert(offsetof(ZelVector_ZelString, begin) == offsetof(ZelVector<ZelString>, begin));
static_assert(offsetof(ZelVector_ZelString, end) == offsetof(ZelVector<ZelString>, end));
// The shorter checks from here on lean on the earlier ones: begin is pinned to 8 for these
// structs, and the handle vector's own begin equals that of ZelVector_QuiloNetworkInterface, also
// 8.
static_assert(sizeof(ZelVector_QuiloLatencyTestData) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(offsetof(ZelVector_QuiloVideoCodec, end) == offsetof(ZelVector<ZelSharedPtr>, end));
static_assert(offsetof(ZelVector_QuiloAudioCodec, end) == offsetof(ZelVector<ZelSharedPtr>, end));
static_assert(offsetof(ZelVector_QuiloLatencyTestData, end) == offsetof(ZelVector<ZelSharedPtr>, end));
