/*
 * Stands in for the engine's module starts and stops and for its codec operation tables. Each
 * start or stop passes its own name to one recorder, which appends it to a shared list and decides
 * whether the start succeeds. A test clears the list, may arm one failure, runs the code under
 * test and then reads the calls back. The list and the armed failure belong to the whole process,
 * so they carry over from one test to the next unless cleared or used up.
 */
#include "tests/fakes/QuiloStandInFakes.h"

#include "api/renderers/QuiloLocalRenderer.h"
#include "codecs/plugins/ZelCodecPlugIns.h"
#include "devices/ZelDeviceManager.h"
#include "render/ZelUi.h"

#include <mutex>

/* The fakes stand in for the engine's own subsystems under their names. Weak: where a program also
   links a subsystem's object (pulled in for another of its symbols), its definition is taken instead
   of the fake's, and the link does not fail on two definitions of one name. */
#define QUILO_FAKE_ __attribute__((weak))

// Guards both variables below; starts and stops may then come from several threads, and the list
// keeps the order in which they took the lock.
static std::mutex gFakeLock_;
static std::vector<std::string> gFakeCalls_;
// Holds a single name, so arming a second failure replaces the first.
static std::string gFakeFailNext_;

std::vector<std::string> QuiloFakeModuleCalls(void)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    // The copy is made before the lock is released, so later calls do not change what the test
    // holds.
    return gFakeCalls_;
}

void QuiloFakeModuleCallsClear(void)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    // An armed failure survives this; only the matching call uses it up.
    gFakeCalls_.clear();
}

void QuiloFakeModuleFailNext(const char* initializeName)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    // Must not be null, and must be spelled exactly like the function, since the match is by text.
    // A name that is never called stays armed.
    gFakeFailNext_ = initializeName;
}

static ZelBool QuiloFakeRecord_(const char* name)
{
    std::lock_guard<std::mutex> hold(gFakeLock_);
    // Recorded before the failure check, so a failed start is listed too. With
    // "ZelVp8PlugInsInitialize" armed, its first call is listed and returns ZEL_FALSE; its second
    // is listed and returns ZEL_TRUE.
    gFakeCalls_.push_back(name);
    if (gFakeFailNext_ == name)
    {
        gFakeFailNext_.clear();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

QUILO_FAKE_ ZelBool ZelUiInitialize(void)
{
    // __func__ is the bare function name, so the list entry and the name to arm both follow the
    // function if it is renamed.
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelUiUninitialize(void)
{
    // A stop returns nothing, so the recorder's answer is dropped.
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelDeviceManagerInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelDeviceManagerUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool QuiloLocalRendererModuleInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void QuiloLocalRendererModuleUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelVp9SvcPlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelVp9SvcPlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelVp8PlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelVp8PlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelH264SvcPlugInsInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelH264SvcPlugInsUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelOpusPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelOpusPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelSpeexPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelSpeexPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ ZelBool ZelRedPlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelRedPlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}
// L16 has a start and stop here but no operation tables.
QUILO_FAKE_ ZelBool ZelL16PlugInInitialize(void)
{
    return QuiloFakeRecord_(__func__);
}
QUILO_FAKE_ void ZelL16PlugInUninitialize(void)
{
    QuiloFakeRecord_(__func__);
}

// The tables are zero-filled and static: their addresses stay valid for the whole run and differ
// per codec, which is enough to compare pointers but gives no working codec.
static const ZelMediaEncoderOps kFakeOpusEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeOpusDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelOpusEncoderPlugInGetOps(void)
{
    return &kFakeOpusEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelOpusDecoderPlugInGetOps(void)
{
    return &kFakeOpusDecoderOps_;
}
static const ZelMediaEncoderOps kFakeSpeexEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeSpeexDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelSpeexEncoderPlugInGetOps(void)
{
    return &kFakeSpeexEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelSpeexDecoderPlugInGetOps(void)
{
    return &kFakeSpeexDecoderOps_;
}
static const ZelMediaEncoderOps kFakeRedEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeRedDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelRedEncoderPlugInGetOps(void)
{
    return &kFakeRedEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelRedDecoderPlugInGetOps(void)
{
    return &kFakeRedDecoderOps_;
}
// Pcmu has tables only, with no start or stop here to record.
static const ZelMediaEncoderOps kFakePcmuEncoderOps_ = {};
static const ZelMediaDecoderOps kFakePcmuDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelPcmuEncoderPlugInGetOps(void)
{
    return &kFakePcmuEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelPcmuDecoderPlugInGetOps(void)
{
    return &kFakePcmuDecoderOps_;
}
static const ZelMediaEncoderOps kFakeVp8EncoderOps_ = {};
static const ZelMediaDecoderOps kFakeVp8DecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelVp8EncoderPlugInGetOps(void)
{
    return &kFakeVp8EncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelVp8DecoderPlugInGetOps(void)
{
    return &kFakeVp8DecoderOps_;
}
static const ZelMediaEncoderOps kFakeH264SvcEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeH264SvcDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void)
{
    return &kFakeH264SvcEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void)
{
    return &kFakeH264SvcDecoderOps_;
}
static const ZelMediaEncoderOps kFakeVp9SvcEncoderOps_ = {};
static const ZelMediaDecoderOps kFakeVp9SvcDecoderOps_ = {};
QUILO_FAKE_ const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kFakeVp9SvcEncoderOps_;
}
QUILO_FAKE_ const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void)
{
    return &kFakeVp9SvcDecoderOps_;
}
