#include "tests/fakes/QuiloStandInFakes.h"

#include "api/renderers/QuiloLocalRenderer.h"
#include "codecs/plugins/ZelCodecPlugIns.h"
#include "devices/ZelDeviceManager.h"
#include "render/ZelUi.h"

#include <mutex>

static std::mutex gFakeLock_;
static std::vector<std::string> gFakeCalls_;
static std::string gFakeFailNext_;

std::vector<std::string> QuiloFakeModuleCalls(void)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    return gFakeCalls_;
}

void QuiloFakeModuleCallsClear(void)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    gFakeCalls_.clear();
}

void QuiloFakeModuleFailNext(const char* initializeName)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    gFakeFailNext_ = initializeName;
}

static ZelBool QuiloFakeRecord_(const char* name)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    gFakeCalls_.push_back(name);
    if (gFakeFailNext_ == name)
    {
        gFakeFailNext_.clear();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelUiInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelUiUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelDeviceManagerInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelDeviceManagerUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool QuiloLocalRendererModuleInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void QuiloLocalRendererModuleUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelVp9SvcPlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelVp9SvcPlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelVp8PlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelVp8PlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelH264SvcPlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelH264SvcPlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelOpusPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelOpusPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelSpeexPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelSpeexPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelRedPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelRedPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
ZelBool ZelL16PlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
void ZelL16PlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}

static const ZelMediaEncoderOps kFakeOpusEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeOpusDecoderOps_ = {};
const ZelMediaEncoderOps* ZelOpusEncoderPlugInGetOps(void)
{
    return &kFakeOpusEncoderOps_;
}
const ZelMediaDecoderOps* ZelOpusDecoderPlugInGetOps(void)
{
    return &kFakeOpusDecoderOps_;
}
static const ZelMediaEncoderOps kFakeSpeexEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeSpeexDecoderOps_ = {};
const ZelMediaEncoderOps* ZelSpeexEncoderPlugInGetOps(void)
{
    return &kFakeSpeexEncoderOps_;
}
const ZelMediaDecoderOps* ZelSpeexDecoderPlugInGetOps(void)
{
    return &kFakeSpeexDecoderOps_;
}
static const ZelMediaEncoderOps kFakeRedEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeRedDecoderOps_ = {};
const ZelMediaEncoderOps* ZelRedEncoderPlugInGetOps(void)
{
    return &kFakeRedEncoderOps_;
}
const ZelMediaDecoderOps* ZelRedDecoderPlugInGetOps(void)
{
    return &kFakeRedDecoderOps_;
}
static const ZelMediaEncoderOps kFakePcmuEncoderOps_ = {};
static const ZelMediaDecoderOps kFakePcmuDecoderOps_ = {};
const ZelMediaEncoderOps* ZelPcmuEncoderPlugInGetOps(void)
{
    return &kFakePcmuEncoderOps_;
}
const ZelMediaDecoderOps* ZelPcmuDecoderPlugInGetOps(void)
{
    return &kFakePcmuDecoderOps_;
}
static const ZelMediaEncoderOps kFakeVp8EncoderOps_ = {};
static const ZelMediaDecoderOps kFakeVp8DecoderOps_ = {};
const ZelMediaEncoderOps* ZelVp8EncoderPlugInGetOps(void)
{
    return &kFakeVp8EncoderOps_;
}
const ZelMediaDecoderOps* ZelVp8DecoderPlugInGetOps(void)
{
    return &kFakeVp8DecoderOps_;
}
static const ZelMediaEncoderOps kFakeH264SvcEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeH264SvcDecoderOps_ = {};
const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void)
{
    return &kFakeH264SvcEncoderOps_;
}
const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void)
{
    return &kFakeH264SvcDecoderOps_;
}
static const ZelMediaEncoderOps kFakeVp9SvcEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeVp9SvcDecoderOps_ = {};
const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kFakeVp9SvcEncoderOps_;
}
const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void)
{
    return &kFakeVp9SvcDecoderOps_;
}
