#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Os/ZelCom.h"
#include "Zel/Os/ZelCrashHandler.h"
#include "Zel/Os/ZelHex.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelVersion.h"
#include "api/Platform/QuiloHost.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloConnector.h"
#include "api/QuiloTransport.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "codecs/plugins/ZelCodecPlugIns.h"
#include "devices/ZelDeviceManager.h"
#include "portal/ZelPortalSession.h"
#include "render/ZelUi.h"
#include "signaling/ZelScipSignalingStack.h"
#include "web/ZelJson.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <mutex>

static const ZelModuleTableEntry kUserModules_[] = {
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelScipSignalingInitialize, ZelScipSignalingUninitialize},
    {ZelXmppInitialize, ZelXmppUninitialize},
    {ZelPortalSessionInitialize, ZelPortalSessionUninitialize},
};
static int32_t gUserModuleCount_ = 0;

ZelBool QuiloUserModuleInitialize(void)
{
    return ZelModuleTableInitialize(kUserModules_, ZEL_ARRAY_SIZE(kUserModules_), &gUserModuleCount_);
}

void QuiloUserModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kUserModules_, ZEL_ARRAY_SIZE(kUserModules_), &gUserModuleCount_);
}

static const ZelModuleTableEntry kClientModules_[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {QuiloClientComInitialize, QuiloClientComUninitialize},
    {ZelUiInitialize, ZelUiUninitialize},
    {ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize},
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {QuiloConnectorModuleInitialize_, QuiloConnectorModuleUninitialize_},
    {QuiloUserModuleInitialize, QuiloUserModuleUninitialize},
    {QuiloLocalRendererModuleInitialize, QuiloLocalRendererModuleUninitialize},
    {ZelVp9SvcPlugInsInitialize, ZelVp9SvcPlugInsUninitialize},
    {ZelVp8PlugInsInitialize, ZelVp8PlugInsUninitialize},
    {ZelH264SvcPlugInsInitialize, ZelH264SvcPlugInsUninitialize},
    {ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize},
    {ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize},
    {ZelRedPlugInInitialize, ZelRedPlugInUninitialize},
    {ZelL16PlugInInitialize, ZelL16PlugInUninitialize},
    {QuiloTransportInitialize, QuiloTransportUninitialize},
    {QuiloClientModuleInitialize, QuiloClientModuleUninitialize},
};
static_assert(ZEL_ARRAY_SIZE(kClientModules_) == 18);
/* Starts and stops come from application threads and from the threads that release connectors and
   users: the count and the modules' start and stop go together under one lock. Recursive, should a
   module start the engine again from inside its own start. */
static std::recursive_mutex gClientLock_;
static int32_t gClientCount_ = 0;

ZelBool QuiloClientInitialize(void)
{
    QuiloEndpointAwaitReleases_();
    std::lock_guard<std::recursive_mutex> hold(gClientLock_);
    return ZelModuleTableInitialize(kClientModules_, ZEL_ARRAY_SIZE(kClientModules_), &gClientCount_);
}

void QuiloClientUninitialize(void)
{
    /* The last stop first lets users released on threads of their own finish going: their teardown
       still uses the modules (TLS, transports) that the stop ends, and the process may exit next. */
    if (QuiloClientGetStartCount() == 1)
        QuiloUserAwaitReleases_();
    std::lock_guard<std::recursive_mutex> hold(gClientLock_);
    ZelModuleTableUninitialize(kClientModules_, ZEL_ARRAY_SIZE(kClientModules_), &gClientCount_);
}

int32_t QuiloClientGetStartCount(void)
{
    std::lock_guard<std::recursive_mutex> hold(gClientLock_);
    return gClientCount_;
}

/* Only an apartment this module entered is left again: the application's own stays. */
static ZelBool gComEntered_ = ZEL_FALSE;

ZelBool QuiloClientComInitialize(void)
{
    if (setenv("QUILO_COM_MODE", "any", 1) != 0)
        return ZEL_FALSE;
    if (ZelComIsInitialized())
        return ZEL_TRUE;
    gComEntered_ = ZelComEnter(ZEL_COM_MODE_MULTI);
    return gComEntered_;
}

void QuiloClientComUninitialize(void)
{
    if (gComEntered_ && ZelComIsInitialized())
        ZelComLeave();
    gComEntered_ = ZEL_FALSE;
}

/* Process-wide state of the client module. */
static ZelAllocator* gClientAllocator_ = NULL;
static ZelString gVersion_;
static ZelString gVersionText_;
static ZelString gBuildTag_;
static uint8_t gVirtualDeviceManagerInstalled_;
static uint8_t gVirtualDeviceDetectionStarted_;
static uint8_t gVirtualShareManagerInstalled_;
static uint8_t gVirtualShareDetectionStarted_;
static QuiloTransport gTransport_;
/* Replaced while other threads read: only under the lock, and readers copy. */
static ZelMutex gOptionsLock_;
static ZelJson gAdvancedOptions_;
static ZelBool gClientRunning_ = ZEL_FALSE;

/* Runs inside the signal handler, where the log's locks, clock and allocations may be what failed
   (or deadlock on a lock the crashing thread holds): the trace goes straight to standard error. */
void CrashHandler_(const char* text)
{
    ZelCrashHandlerWrite("CrashHandler: \n");
    ZelCrashHandlerWrite(text);
    ZelCrashHandlerWrite("\n");
}

ZelBool QuiloClientModuleInitialize(void)
{
    if (QuiloClientGetLogCategory() < 0)
        return ZEL_FALSE;
    if (!ZelCrashHandlerInstall(CrashHandler_))
        return ZEL_FALSE;
    gClientAllocator_ = ZelAllocatorGetDefault();
    char tag[256];
    if (!ZelStringConstructCStr(&gVersion_, "4.1.16.8", gClientAllocator_))
        return ZEL_FALSE;
    if (!ZelStringConstructCStr(&gVersionText_, ZelVersionGetString(), gClientAllocator_))
        goto failVersion;
    ZelVersionGetTag(tag, sizeof(tag));
    if (!ZelStringConstructCStrLen(&gBuildTag_, tag, (uint32_t)strnlen(tag, sizeof(tag)), gClientAllocator_))
        goto failVersionText;
    gVirtualDeviceManagerInstalled_ = 0;
    gVirtualDeviceDetectionStarted_ = 0;
    gVirtualShareManagerInstalled_ = 0;
    gVirtualShareDetectionStarted_ = 0;
    if (!QuiloTransportConstruct(&gTransport_, 1, 1, gClientAllocator_))
        goto failBuildTag;
    if (!ZelMutexConstruct(&gOptionsLock_))
        goto failTransport;
    if (!ZelJsonConstructDefault(&gAdvancedOptions_, gClientAllocator_))
        goto failLock;
    ZelLogSetObscureMode(1);
    /* A peer that makes one step fail for every packet must not roll away the user's log. */
    ZelLogSetFloodSummary(ZEL_TRUE, NULL);
    gClientRunning_ = ZEL_TRUE;
    return ZEL_TRUE;
failLock:
    ZelMutexDestruct(&gOptionsLock_);
failTransport:
    QuiloTransportDestruct(&gTransport_);
failBuildTag:
    ZelStringDestruct(&gBuildTag_);
failVersionText:
    ZelStringDestruct(&gVersionText_);
failVersion:
    ZelStringDestruct(&gVersion_);
    return ZEL_FALSE;
}

void QuiloClientModuleUninitialize(void)
{
    gClientRunning_ = ZEL_FALSE;
    ZelLogSetFloodSummary(ZEL_FALSE, NULL);
    QuiloEndpointReleaseVirtualManagers_();
    ZelJsonDestruct(&gAdvancedOptions_);
    ZelMutexDestruct(&gOptionsLock_);
    QuiloTransportDestruct(&gTransport_);
    ZelStringDestruct(&gBuildTag_);
    ZelStringDestruct(&gVersionText_);
    ZelStringDestruct(&gVersion_);
}

QuiloTransport* QuiloClientGetTransport(void)
{
    return gClientRunning_ ? &gTransport_ : NULL;
}
const ZelString* GetVersion(void)
{
    return gClientRunning_ ? &gVersion_ : NULL;
}
const ZelString* QuiloClientGetBuildTag(void)
{
    return gClientRunning_ ? &gBuildTag_ : NULL;
}
const ZelString* QuiloClientGetVersionText(void)
{
    return gClientRunning_ ? &gVersionText_ : NULL;
}

ZelBool QuiloClientDecodeAdvancedOptions_(const char* text, ZelString* out)
{
    size_t length = strlen(text);
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c == '%' && i + 2 < length)
        {
            /* The two characters are read as hexadecimal up to the first that is not a digit. */
            int value = 0;
            int high = ZelHexDigitValue(text[i + 1]);
            if (high >= 0)
            {
                int low = ZelHexDigitValue(text[i + 2]);
                value = low >= 0 ? high * 16 + low : high;
            }
            if (!ZelStringAppendChar(out, (char)value))
                return ZEL_FALSE;
            i += 2;
            continue;
        }
        if (!ZelStringAppendChar(out, c == '+' ? ' ' : c))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool QuiloClientSetAdvancedOptions(const char* options)
{
    if (!gClientRunning_ || !options)
        return ZEL_FALSE;
    ZelString decoded;
    if (!ZelStringConstructDefault(&decoded, gClientAllocator_))
        return ZEL_FALSE;
    ZelJson parsed;
    ZelBool ok = QuiloClientDecodeAdvancedOptions_(options, &decoded) &&
                 ZelJsonConstructCStrLen(&parsed, ZelStringCStr(&decoded), ZelStringLength(&decoded),
                                         gClientAllocator_) != NULL;
    ZelStringDestruct(&decoded);
    if (!ok)
        return ZEL_FALSE;
    ZelMutexLock(&gOptionsLock_);
    ZelJson previous = gAdvancedOptions_;
    gAdvancedOptions_ = parsed;
    ZelMutexUnlock(&gOptionsLock_);
    ZelJsonDestruct(&previous);
    return ZEL_TRUE;
}

ZelJson* QuiloClientGetAdvancedOptions(ZelJson* copy, ZelAllocator* allocator)
{
    if (!gClientRunning_)
        return ZelJsonConstructDefault(copy, allocator);
    ZelMutexLock(&gOptionsLock_);
    ZelJson* result = ZelJsonConstructCopy(copy, &gAdvancedOptions_);
    ZelMutexUnlock(&gOptionsLock_);
    return result;
}

ZelBool QuiloClientGetAdvancedOptionBool(const char* key)
{
    ZelJson options;
    if (!QuiloClientGetAdvancedOptions(&options, ZelAllocatorGetDefault()))
        return ZEL_FALSE;
    ZelBool result = ZEL_FALSE;
    if (ZelJsonIsObject(&options))
    {
        ZelJson* value = ZelJsonObjectGet(&options, key);
        result = value && ZelJsonIsTrue(value);
    }
    ZelJsonDestruct(&options);
    return result;
}

ZelBool QuiloClientFindAdvancedOption(const char* key, ZelBool* isBool, ZelBool* value)
{
    *isBool = ZEL_FALSE;
    *value = ZEL_FALSE;
    ZelJson options;
    if (!QuiloClientGetAdvancedOptions(&options, ZelAllocatorGetDefault()))
        return ZEL_FALSE;
    ZelJson* found = ZelJsonIsObject(&options) ? ZelJsonObjectGet(&options, key) : NULL;
    if (found)
    {
        *isBool = ZelJsonIsBool(found);
        *value = ZelJsonIsTrue(found);
    }
    ZelJsonDestruct(&options);
    return found != NULL;
}

ZelBool QuiloClientGetTempPath(char* buffer, size_t size)
{
    const char* directory = QuiloHostGetTempDirectory();
    size_t length = strlen(directory);
    if (!buffer || length + 1 > size)
        return ZEL_FALSE;
    memcpy(buffer, directory, length + 1);
    return ZEL_TRUE;
}

/* Generated once for this engine; only the keyed digest of the machine's id is ever shown. */
static const uint8_t kEngineAppId_[16] = {0x0b, 0xb6, 0xbe, 0xdb, 0xc3, 0x8a, 0x40, 0x72,
                                          0x8d, 0xf2, 0x21, 0x4c, 0x92, 0x48, 0xfc, 0xe1};

ZelBool QuiloClientGetEndpointId(ZelString* id)
{
    uint8_t bytes[16];
    if (!QuiloHostGetAppSpecificMachineId(kEngineAppId_, bytes))
        return ZEL_FALSE;
    char text[33];
    ZelHexEncode(bytes, sizeof(bytes), text, ZEL_TRUE);
    return ZelStringAssignCStr(id, text) != NULL;
}
