/*
 * Google Test checks that call the C API with a NULL or an empty handle in one argument position
 * and look at what the call reports. A test builds whatever live objects it needs, then fills a
 * list of named lambdas that return true when the call was refused as expected. ExpectFailures
 * then runs the list in order. The lambdas hold pointers or references to the live objects, so
 * those must stay alive until the list has run, and only afterwards are they checked for changes
 * and destructed. The last test passes a NULL allocator to records instead, to provoke a failed
 * allocation.
 */
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "api/QuiloCVector.h"
#include "api/QuiloCodec.h"
#include "api/QuiloContact.h"
#include "api/QuiloFrames.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloRoomInfo.h"
#include "api/QuiloRoomProperties.h"
#include "api/QuiloTlsConfig.h"
#include "api/QuiloTransport.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/include/quilo/QuiloLatencyTest.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/include/quilo/QuiloVideoCapability.h"
#include "api/statistics/QuiloStatsTypes.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

/* The public value records and handles, handed a NULL record, a handle that holds nothing or a NULL
   where they need a pointer, report their failure instead of crashing, and leave a live argument
   beside the NULL one as it was. */

namespace
{
namespace QUILO_UNITY_ID
{

// Supplies a working allocator wherever some other argument is the NULL under test, so that a
// refusal cannot be put down to the allocator. Cases about the allocator itself pass nullptr in
// its place.
ZelAllocator* Allocator()
{
    return ZelAllocatorGetDefault();
}

// One named check. The sense of the result is inverted from the usual: true means the call failed
// in the expected way, so true is a pass. For functions that return nothing, the lambda returns
// true after the call, and the check is then simply that control came back.
struct Case
{
    std::string name;
    // Run later than it is written, from ExpectFailures. Anything it captures by reference or by
    // pointer has to outlive that call.
    std::function<bool()> failed;
};

// Runs the cases in list order. EXPECT_TRUE is used instead of ASSERT_TRUE so that one case that
// fails does not hide the ones after it. Order matters where several cases share one live object,
// because a change made by an early case is still there for later ones.
void ExpectFailures(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        // The expectation below is a single source line shared by the whole list, so without this
        // trace a failure report would not say which case it came from.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.failed());
    }
}

/* A call on a handle alone, once with no handle and once with one that holds nothing. */
template <typename H>
void AddHandleCases(std::vector<Case>* cases, const std::string& name, std::function<bool(H*)> failed)
{
    // The callback is captured by copy because the parameter is gone by the time the case runs.
    cases->push_back({name + " (NULL handle)", [failed] { return failed(nullptr); }});
    cases->push_back({name + " (empty handle)", [failed]
                      {
                          // The handle is created inside the lambda, so it exists just for the
                          // duration of this case and cannot carry state over from another one.
                          H empty;
                          // Default construction gives a valid handle with no object behind it.
                          // Leaving the handle uninitialised would test garbage memory, which is a
                          // different situation from an empty handle.
                          ZelSharedPtrConstructDefault(&empty);
                          // The pointer passed here is not NULL, so a callee that tests just the
                          // handle pointer would get past that test and must also notice that
                          // there is no object inside.
                          return failed(&empty);
                      }});
}

// Scoped owner of a ZelString. The destructor releases the string at the end of the scope,
// including when an ASSERT leaves the test early, so callers need no cleanup line for their text
// arguments.
struct Text
{
    ZelString s;
    explicit Text(const char* text) { ZelStringConstructCStr(&s, text, Allocator()); }
    ~Text() { ZelStringDestruct(&s); }
};

// The same five checks are generated for the record types in QUILO_STATS_RECORD_LIST_, so a type
// added to that list is covered here without further edits, provided it has Construct,
// ConstructCopy, Assign and Destruct functions named after it.
TEST(QuiloValueMisuse, StatsRecordsRefuseNullRecordsAndSources)
{
    std::vector<Case> cases;
// R is pasted into function names and turned into text: with R as QuiloRoomStats the first case
// calls QuiloRoomStatsConstruct and is named after it. The 0xA5 fill puts junk into out, so the
// Destruct that follows works only if the refused copy left the record in a destructible state. In
// the Assign case, before is a raw byte image used for memcmp. It owns nothing and must not be
// destructed, since its pointers are the same as those in live.
#define STATS_CASES_(R)                                                                                      \
    cases.push_back({#R "Construct(NULL)", [] { return R##Construct(nullptr, Allocator()) == nullptr; }});   \
    cases.push_back({#R "ConstructCopy(NULL, live)", []                                                      \
                     {                                                                                       \
                         R live;                                                                             \
                         R##Construct(&live, Allocator());                                                   \
                         bool failed = R##ConstructCopy(nullptr, &live) == nullptr;                          \
                         R##Destruct(&live);                                                                 \
                         return failed;                                                                      \
                     }});                                                                                    \
    cases.push_back({#R "ConstructCopy(out, NULL) leaves out destructible", []                               \
                     {                                                                                       \
                         R out;                                                                              \
                         memset(&out, 0xA5, sizeof(out));                                                    \
                         bool failed = R##ConstructCopy(&out, nullptr) == nullptr;                           \
                         R##Destruct(&out);                                                                  \
                         return failed;                                                                      \
                     }});                                                                                    \
    cases.push_back({#R "Assign either way round with NULL", []                                              \
                     {                                                                                       \
                         R live;                                                                             \
                         R##Construct(&live, Allocator());                                                   \
                         R before;                                                                           \
                         memcpy(&before, &live, sizeof(R));                                                  \
                         bool failed =                                                                       \
                             R##Assign(nullptr, &live) == nullptr && R##Assign(&live, nullptr) == nullptr;   \
                         failed = failed && memcmp(&before, &live, sizeof(R)) == 0;                          \
                         R##Destruct(&live);                                                                 \
                         return failed;                                                                      \
                     }});                                                                                    \
    cases.push_back({#R "Destruct(NULL)", []                                                                 \
                     {                                                                                       \
                         R##Destruct(nullptr);                                                               \
                         return true;                                                                        \
                     }});
    // Expands to five push_back calls per listed type. The macro is undefined straight afterwards
    // because its body depends on the local variable cases.
    QUILO_STATS_RECORD_LIST_(STATS_CASES_)
#undef STATS_CASES_
    cases.push_back({"QuiloNetworkInterfaceStatsConstructFromValues(NULL)", []
                     {
                         // The text, flag and allocator are usable here, which leaves the NULL
                         // record as the reason for the nullptr result.
                         return QuiloNetworkInterfaceStatsConstructFromValues(
                                    nullptr, "eth0", "WIRED", ZEL_TRUE, Allocator()) == nullptr;
                     }});
    ExpectFailures(cases);
}

// A frame getter has no separate error channel in these checks: with no frame behind the handle it
// answers 0 or a null pointer. A caller therefore cannot tell a missing frame from a real value of
// 0 by the result alone.
TEST(QuiloValueMisuse, FramesWithoutAFrameAnswerNothing)
{
    std::vector<Case> cases;
// Comparing with the literal 0 lets one macro serve getters that return numbers and getters that
// return pointers. VIDEO_CASE_(Width) calls QuiloVideoFrameGetWidth and adds two cases, named
// "QuiloVideoFrameGetWidth (NULL handle)" and "QuiloVideoFrameGetWidth (empty handle)".
#define VIDEO_CASE_(Name)                                                                                    \
    AddHandleCases<QuiloVideoFrame>(&cases, "QuiloVideoFrameGet" #Name,                                      \
                                    [](QuiloVideoFrame* f) { return QuiloVideoFrameGet##Name(f) == 0; });
    // The 23 names below give 46 cases. The audio list that follows has 16 names and gives 32
    // more, and the two setters at the end add another 4.
    VIDEO_CASE_(Size)
    VIDEO_CASE_(Width)
    VIDEO_CASE_(Height)
    VIDEO_CASE_(OffsetY)
    VIDEO_CASE_(SizeY)
    VIDEO_CASE_(PitchY)
    VIDEO_CASE_(WidthY)
    VIDEO_CASE_(HeightY)
    VIDEO_CASE_(OffsetCb)
    VIDEO_CASE_(SizeCb)
    VIDEO_CASE_(PitchCb)
    VIDEO_CASE_(WidthCb)
    VIDEO_CASE_(HeightCb)
    VIDEO_CASE_(OffsetCr)
    VIDEO_CASE_(SizeCr)
    VIDEO_CASE_(PitchCr)
    VIDEO_CASE_(WidthCr)
    VIDEO_CASE_(HeightCr)
    VIDEO_CASE_(ElapsedTime)
    VIDEO_CASE_(Timestamp)
    VIDEO_CASE_(Data)
    VIDEO_CASE_(Format)
    VIDEO_CASE_(UserData)
#undef VIDEO_CASE_
#define AUDIO_CASE_(Name)                                                                                    \
    AddHandleCases<QuiloAudioFrame>(&cases, "QuiloAudioFrameGet" #Name,                                      \
                                    [](QuiloAudioFrame* f) { return QuiloAudioFrameGet##Name(f) == 0; });
    AUDIO_CASE_(Size)
    AUDIO_CASE_(SampleRate)
    AUDIO_CASE_(NumberOfChannels)
    AUDIO_CASE_(NumberOfSamples)
    AUDIO_CASE_(BitsPerSample)
    AUDIO_CASE_(ElapsedTime)
    AUDIO_CASE_(Timestamp)
    AUDIO_CASE_(EnergyBitPresent)
    AUDIO_CASE_(Energy)
    AUDIO_CASE_(SpeechBitPresent)
    AUDIO_CASE_(Speech)
    AUDIO_CASE_(DiscontinuityBitPresent)
    AUDIO_CASE_(Discontinuity)
    AUDIO_CASE_(Data)
    AUDIO_CASE_(Format)
    AUDIO_CASE_(UserData)
#undef AUDIO_CASE_
    AddHandleCases<QuiloVideoFrame>(&cases, "QuiloVideoFrameSetUserData",
                                    [](QuiloVideoFrame* f)
                                    {
                                        // The frame pointer doubles as the user data. That makes
                                        // the data NULL in the first case and non-NULL in the
                                        // second, so the empty handle is given a real pointer that
                                        // it has nowhere to store.
                                        QuiloVideoFrameSetUserData(f, f);
                                        return true;
                                    });
    AddHandleCases<QuiloAudioFrame>(&cases, "QuiloAudioFrameSetUserData",
                                    [](QuiloAudioFrame* f)
                                    {
                                        // Like the video setter, this has no result to inspect, so
                                        // returning from the call is the whole check.
                                        QuiloAudioFrameSetUserData(f, f);
                                        return true;
                                    });
    ExpectFailures(cases);
}

// What counts as failure depends on the return type: nullptr for text, 0 for rates and channel
// counts, and false for the call that fills a caller's vector.
TEST(QuiloValueMisuse, CodecsWithoutACodecAnswerNothing)
{
    std::vector<Case> cases;
    AddHandleCases<QuiloVideoCodec>(&cases, "QuiloVideoCodecGetId",
                                    [](QuiloVideoCodec* c) { return QuiloVideoCodecGetId(c) == nullptr; });
    AddHandleCases<QuiloVideoCodec>(&cases, "QuiloVideoCodecGetName",
                                    [](QuiloVideoCodec* c) { return QuiloVideoCodecGetName(c) == nullptr; });
    AddHandleCases<QuiloVideoCodec>(&cases, "QuiloVideoCodecGetCodecName",
                                    [](QuiloVideoCodec* c)
                                    { return QuiloVideoCodecGetCodecName(c) == nullptr; });
    AddHandleCases<QuiloVideoCodec>(&cases, "QuiloVideoCodecGetClockRate",
                                    [](QuiloVideoCodec* c) { return QuiloVideoCodecGetClockRate(c) == 0; });
    AddHandleCases<QuiloVideoCodec>(&cases, "QuiloVideoCodecGetParameters",
                                    [](QuiloVideoCodec* c)
                                    {
                                        // The getter writes into a vector supplied by the caller,
                                        // so a properly constructed one is needed here. With a
                                        // valid destination, false has to come from the missing
                                        // codec.
                                        ZelVector<ZelStringPair> parameters;
                                        ZelVectorConstructDefault(&parameters, Allocator());
                                        // The result is kept in a variable because the vector
                                        // still has to be destructed before the lambda returns.
                                        bool failed = !QuiloVideoCodecGetParameters(c, &parameters);
                                        ZelVectorDestruct(&parameters);
                                        return failed;
                                    });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetId",
                                    [](QuiloAudioCodec* c) { return QuiloAudioCodecGetId(c) == nullptr; });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetName",
                                    [](QuiloAudioCodec* c) { return QuiloAudioCodecGetName(c) == nullptr; });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetCodecName",
                                    [](QuiloAudioCodec* c)
                                    { return QuiloAudioCodecGetCodecName(c) == nullptr; });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetSampleRate",
                                    [](QuiloAudioCodec* c) { return QuiloAudioCodecGetSampleRate(c) == 0; });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetChannels",
                                    [](QuiloAudioCodec* c) { return QuiloAudioCodecGetChannels(c) == 0; });
    AddHandleCases<QuiloAudioCodec>(&cases, "QuiloAudioCodecGetRedundancy",
                                    [](QuiloAudioCodec* c)
                                    { return QuiloAudioCodecGetRedundancy(c) == nullptr; });
    // The reverse of the handle cases: a real codec with a NULL destination. It cannot go through
    // AddHandleCases, which supplies only handles without an object.
    cases.push_back(
        {"QuiloVideoCodecGetParameters(live, NULL)", []
         {
             QuiloVideoCodec codec;
             // A failed setup returns false, which ExpectFailures reports, so the case cannot pass
             // without having reached the call it is about. The five NULL arguments must be
             // acceptable to the constructor for the setup to succeed.
             if (!QuiloVideoCodecConstruct(&codec, "VP8", NULL, NULL, NULL, NULL, NULL, 90000, Allocator()))
                 return false;
             // Both halves must hold. The first shows that the NULL destination was refused, and
             // the second reads back the 90000 given at construction to show that the codec still
             // answers normally after the refusal.
             bool failed = !QuiloVideoCodecGetParameters(&codec, nullptr) &&
                           QuiloVideoCodecGetClockRate(&codec) == 90000;
             // The codec handle is a shared pointer, so it is released with the generic shared
             // pointer call. This comes after the clock rate check, which still needs the object.
             ZelSharedPtrDestruct(&codec);
             return failed;
         }});
    // A vector of codecs is a plain record and not a handle, so there is no empty form to try and
    // NULL is tested alone.
    cases.push_back({"ZelVector_QuiloVideoCodecConstruct(NULL)",
                     [] { return ZelVector_QuiloVideoCodecConstruct(nullptr, Allocator()) == nullptr; }});
    cases.push_back({"ZelVector_QuiloAudioCodecConstruct(NULL)",
                     [] { return ZelVector_QuiloAudioCodecConstruct(nullptr, Allocator()) == nullptr; }});
    ExpectFailures(cases);
}

// Besides calls on missing interfaces, this test covers each pointer argument of the constructor
// being NULL in turn, and what a handle is worth after it has been destructed.
TEST(QuiloValueMisuse, NetworkInterfacesWithoutAnInterfaceOrTextFail)
{
    // These are captured by reference in the cases below and stay alive until the test body ends,
    // after ExpectFailures has returned.
    Text name("eth0"), address("10.0.0.1");
    QuiloNetworkInterface live;
    // ASSERT and not EXPECT: the cases below read through live, so going on after a failed
    // construction would make their results meaningless.
    ASSERT_NE(nullptr, QuiloNetworkInterfaceConstruct(&live, &name.s, QUILO_NETWORKINTERFACETYPE_Wired,
                                                      &address.s, QUILO_NETWORKINTERFACESTATE_Up,
                                                      QUILO_NETWORKINTERFACEFAMILY_IPV4, Allocator()));
    std::vector<Case> cases;
    typedef QuiloNetworkInterface N;
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceGetName",
                      [](N* n) { return QuiloNetworkInterfaceGetName(n) == nullptr; });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceGetAddress",
                      [](N* n) { return QuiloNetworkInterfaceGetAddress(n) == nullptr; });
    // An enum getter cannot return nullptr, so a missing interface shows up as a neutral
    // enumerator: Other for the type, Unknown for the state and Unspecified for the family.
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceGetType",
                      [](N* n)
                      { return QuiloNetworkInterfaceGetType(n) == QUILO_NETWORKINTERFACETYPE_Other; });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceGetState",
                      [](N* n)
                      { return QuiloNetworkInterfaceGetState(n) == QUILO_NETWORKINTERFACESTATE_Unknown; });
    AddHandleCases<N>(
        &cases, "QuiloNetworkInterfaceGetFamily",
        [](N* n) { return QuiloNetworkInterfaceGetFamily(n) == QUILO_NETWORKINTERFACEFAMILY_Unspecified; });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceGetUserData",
                      [](N* n) { return QuiloNetworkInterfaceGetUserData(n) == nullptr; });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceSetUserData",
                      [](N* n)
                      {
                          QuiloNetworkInterfaceSetUserData(n, n);
                          return true;
                      });
    // The state setter returns nothing, so unlike the address setter below it gives the caller no
    // sign that the change was dropped.
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceSetState",
                      [](N* n)
                      {
                          QuiloNetworkInterfaceSetState(n, QUILO_NETWORKINTERFACESTATE_Down);
                          return true;
                      });
    // The address is valid, so the false result must come from the handle.
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceSetAddress",
                      [&address](N* n) { return !QuiloNetworkInterfaceSetAddress(n, &address.s); });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceIsAny",
                      [](N* n) { return !QuiloNetworkInterfaceIsAny(n); });
    // Equality is tried with the missing interface on the left here and on the right in the next
    // entry, because checking one operand says nothing about the other. Both orders must answer
    // false.
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceEqual(none, live)",
                      [&live](N* n) { return !QuiloNetworkInterfaceEqual(n, &live); });
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceEqual(live, none)",
                      [&live](N* n) { return !QuiloNetworkInterfaceEqual(&live, n); });
    // Destructing a NULL pointer or an empty handle has to be harmless, which allows cleanup code
    // to run whether or not construction took place.
    AddHandleCases<N>(&cases, "QuiloNetworkInterfaceDestruct",
                      [](N* n)
                      {
                          QuiloNetworkInterfaceDestruct(n);
                          return true;
                      });
    cases.push_back({"QuiloNetworkInterfaceSetAddress(live, NULL)", [&live]
                     {
                         return !QuiloNetworkInterfaceSetAddress(&live, nullptr) &&
                                strcmp(ZelStringCStr(QuiloNetworkInterfaceGetAddress(&live)), "10.0.0.1") ==
                                    0;
                     }});
    cases.push_back({"QuiloNetworkInterfaceConstruct(NULL handle)", [&name, &address]
                     {
                         return QuiloNetworkInterfaceConstruct(
                                    nullptr, &name.s, QUILO_NETWORKINTERFACETYPE_Wired, &address.s,
                                    QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4,
                                    Allocator()) == nullptr;
                     }});
    cases.push_back({"QuiloNetworkInterfaceConstruct(NULL name)", [&address]
                     {
                         // The handle is neither initialised nor destructed by this case. The same
                         // holds for the address and allocator cases that follow, so a refused
                         // construction must not leave anything in out that needs releasing.
                         N out;
                         return QuiloNetworkInterfaceConstruct(
                                    &out, nullptr, QUILO_NETWORKINTERFACETYPE_Wired, &address.s,
                                    QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4,
                                    Allocator()) == nullptr;
                     }});
    cases.push_back({"QuiloNetworkInterfaceConstruct(NULL address)", [&name]
                     {
                         N out;
                         return QuiloNetworkInterfaceConstruct(
                                    &out, &name.s, QUILO_NETWORKINTERFACETYPE_Wired, nullptr,
                                    QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4,
                                    Allocator()) == nullptr;
                     }});
    cases.push_back({"QuiloNetworkInterfaceConstruct(NULL allocator)", [&name, &address]
                     {
                         // For an interface, a NULL allocator is refused outright with nullptr.
                         // This differs from the interface statistics record in the last test,
                         // whose constructor returns the record with its text empty.
                         N out;
                         return QuiloNetworkInterfaceConstruct(
                                    &out, &name.s, QUILO_NETWORKINTERFACETYPE_Wired, &address.s,
                                    QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4,
                                    nullptr) == nullptr;
                     }});
    cases.push_back({"QuiloNetworkInterfaceConstructAny(NULL handle)",
                     [] { return QuiloNetworkInterfaceConstructAny(nullptr, Allocator()) == nullptr; }});
    cases.push_back({"QuiloNetworkInterfaceConstructAny(NULL allocator)", []
                     {
                         N out;
                         return QuiloNetworkInterfaceConstructAny(&out, nullptr) == nullptr;
                     }});
    // Covers the life of a handle past its end: the getter must treat it as empty, and destructing
    // it again must do nothing.
    cases.push_back({"a destructed handle holds nothing", [&name, &address]
                     {
                         N n;
                         // A setup failure counts as a failed case, so it does not slip through as
                         // an expected refusal.
                         if (!QuiloNetworkInterfaceConstruct(&n, &name.s, QUILO_NETWORKINTERFACETYPE_Wired,
                                                             &address.s, QUILO_NETWORKINTERFACESTATE_Up,
                                                             QUILO_NETWORKINTERFACEFAMILY_IPV4, Allocator()))
                             return false;
                         QuiloNetworkInterfaceDestruct(&n);
                         bool failed = QuiloNetworkInterfaceGetName(&n) == nullptr;
                         // The second destruct is deliberate. It works only if the first one
                         // emptied the handle; otherwise the same object would be released twice.
                         QuiloNetworkInterfaceDestruct(&n);
                         return failed;
                     }});
    ExpectFailures(cases);
    // Shared by several cases above, the live interface must still carry its original name once
    // they have run.
    EXPECT_STREQ("eth0", ZelStringCStr(QuiloNetworkInterfaceGetName(&live)));
    QuiloNetworkInterfaceDestruct(&live);
}

// The two kinds of object call for different checks. A transport is a handle, so it is tried both
// as NULL and as empty. A TLS config is a plain record, so it is tried as NULL, with an extra case
// for a copy that fails into junk memory.
TEST(QuiloValueMisuse, TransportsAndTlsConfigsWithoutAnObjectFail)
{
    std::vector<Case> cases;
    typedef QuiloTransport T;
    // Stopping is an operation that reports success, so with no transport it must answer false
    // instead of passing as a harmless no-op.
    AddHandleCases<T>(&cases, "QuiloTransportStop", [](T* t) { return !QuiloTransportStop(t); });
    AddHandleCases<T>(&cases, "QuiloTransportGetTimerManager",
                      [](T* t) { return QuiloTransportGetTimerManager(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportGetTcpTransport",
                      [](T* t) { return QuiloTransportGetTcpTransport(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportGetUdpTransport",
                      [](T* t) { return QuiloTransportGetUdpTransport(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportGetTlsTransport",
                      [](T* t) { return QuiloTransportGetTlsTransport(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportGetWebsocketTransport",
                      [](T* t) { return QuiloTransportGetWebsocketTransport(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportGetTcpBytesSent",
                      [](T* t) { return QuiloTransportGetTcpBytesSent(t) == 0; });
    AddHandleCases<T>(&cases, "QuiloTransportGetTcpBytesReceived",
                      [](T* t) { return QuiloTransportGetTcpBytesReceived(t) == 0; });
    AddHandleCases<T>(&cases, "QuiloTransportGetUdpBytesSent",
                      [](T* t) { return QuiloTransportGetUdpBytesSent(t) == 0; });
    AddHandleCases<T>(&cases, "QuiloTransportGetUdpBytesReceived",
                      [](T* t) { return QuiloTransportGetUdpBytesReceived(t) == 0; });
    AddHandleCases<T>(&cases, "QuiloTransportGetUserData",
                      [](T* t) { return QuiloTransportGetUserData(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloTransportSetUserData",
                      [](T* t)
                      {
                          QuiloTransportSetUserData(t, t);
                          return true;
                      });
    AddHandleCases<T>(&cases, "QuiloTransportSetWebProxyAddressCredentials",
                      [](T* t)
                      {
                          // Built inside the lambda because the lambda runs after this statement
                          // has finished. One string serves for the address and both credentials,
                          // since their content does not matter when there is no transport to
                          // store them in.
                          Text text("proxy:8080");
                          QuiloTransportSetWebProxyAddressCredentials(t, &text.s, &text.s, &text.s);
                          return true;
                      });
    AddHandleCases<T>(&cases, "QuiloTransportDestruct",
                      [](T* t)
                      {
                          QuiloTransportDestruct(t);
                          return true;
                      });
    cases.push_back({"QuiloTransportConstruct(NULL handle)",
                     [] { return QuiloTransportConstruct(nullptr, 1, 1, Allocator()) == nullptr; }});
    cases.push_back({"QuiloTransportConstruct(NULL allocator)", []
                     {
                         // An uninitialised handle is enough here, as the constructor is expected
                         // to give up over the allocator and the case does not use out afterwards.
                         T out;
                         return QuiloTransportConstruct(&out, 1, 1, nullptr) == nullptr;
                     }});

    typedef QuiloTlsConfig C;
    // A table of names and checks for the config functions. These need no handle variants, so they
    // are written as plain rows and converted to cases by the loop after the table.
    const std::vector<std::pair<const char*, std::function<bool()>>> tls = {
        {"QuiloTlsConfigConstructDefault(NULL)",
         [] { return QuiloTlsConfigConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloTlsConfigConstruct(NULL)",
         [] { return QuiloTlsConfigConstruct(nullptr, "", "", "", "", "", "", "", Allocator()) == nullptr; }},
        {"QuiloTlsConfigConstructCopy(NULL, live)",
         []
         {
             // A complete default config as the source, so the refusal is due to the NULL
             // destination. It is destructed before returning because the refused copy did not
             // take it over.
             C live;
             QuiloTlsConfigConstructDefault(&live, Allocator());
             bool failed = QuiloTlsConfigConstructCopy(nullptr, &live) == nullptr;
             QuiloTlsConfigDestruct(&live);
             return failed;
         }},
        {"QuiloTlsConfigConstructCopy(out, NULL) leaves out destructible",
         []
         {
             C out;
             // Filling with 0xA5 makes leftover pointers non-null and meaningless. If the refused
             // copy did not reset the record, the Destruct two lines down would act on those
             // values.
             memset(&out, 0xA5, sizeof(out));
             bool failed = QuiloTlsConfigConstructCopy(&out, nullptr) == nullptr;
             QuiloTlsConfigDestruct(&out);
             return failed;
         }},
        {"QuiloTlsConfigDestruct(NULL)",
         []
         {
             QuiloTlsConfigDestruct(nullptr);
             return true;
         }},
        {"QuiloTlsConfigSetCa(NULL)", [] { return !QuiloTlsConfigSetCa(nullptr, "pem"); }},
        {"QuiloTlsConfigSetCaFilePath(NULL)", [] { return !QuiloTlsConfigSetCaFilePath(nullptr, "/ca"); }},
        {"QuiloTlsConfigSetCaDir(NULL)", [] { return !QuiloTlsConfigSetCaDir(nullptr, "/ca"); }},
        {"QuiloTlsConfigGetCertificate(NULL)",
         [] { return QuiloTlsConfigGetCertificate(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetPrivateKey(NULL)", [] { return QuiloTlsConfigGetPrivateKey(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetPrivateKeyPassword(NULL)",
         [] { return QuiloTlsConfigGetPrivateKeyPassword(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCaFilePath(NULL)", [] { return QuiloTlsConfigGetCaFilePath(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCaDir(NULL)", [] { return QuiloTlsConfigGetCaDir(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCa(NULL)", [] { return QuiloTlsConfigGetCa(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCertificateCStr(NULL)",
         [] { return QuiloTlsConfigGetCertificateCStr(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetPrivateKeyCStr(NULL)",
         [] { return QuiloTlsConfigGetPrivateKeyCStr(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetPrivateKeyPasswordCStr(NULL)",
         [] { return QuiloTlsConfigGetPrivateKeyPasswordCStr(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCaFilePathCStr(NULL)",
         [] { return QuiloTlsConfigGetCaFilePathCStr(nullptr) == nullptr; }},
        {"QuiloTlsConfigGetCaDirCStr(NULL)", [] { return QuiloTlsConfigGetCaDirCStr(nullptr) == nullptr; }},
        {"QuiloTlsConfig options on NULL",
         []
         {
             // Setters are called before getters so that a value leaking into some shared default
             // would be seen: after storing 1, 1 and 7 through NULL, the getters must still answer
             // 0.
             QuiloTlsConfigSetFirstOption(nullptr, 1);
             QuiloTlsConfigSetSecondOption(nullptr, 1);
             QuiloTlsConfigSetNumericOption(nullptr, 7);
             return QuiloTlsConfigGetFirstOption(nullptr) == 0 &&
                    QuiloTlsConfigGetSecondOption(nullptr) == 0 &&
                    QuiloTlsConfigGetNumericOption(nullptr) == 0;
         }},
    };
    // Builds a Case from each pair, turning the character pointer into a std::string and copying
    // the function.
    for (const auto& row : tls)
        cases.push_back({row.first, row.second});
    ExpectFailures(cases);
}

// Covers three related records, the time range, the capability range and the capability that holds
// such ranges, using one live object of each for the whole list of cases.
TEST(QuiloValueMisuse, VideoCapabilitiesRefuseNullRecords)
{
    QuiloVideoCapabilityRange range;
    // The first number is the begin value, which is read back as 66666666 after the cases have run
    // to show that the range was left alone.
    ASSERT_NE(nullptr, QuiloVideoCapabilityRangeConstruct(&range, 66666666, 33333333, 1, NULL, Allocator()));
    QuiloVideoCapability capability;
    ASSERT_NE(nullptr, QuiloVideoCapabilityConstruct(&capability, 640, 480, NULL, Allocator()));
    // Gives the capability exactly one range. That count is compared at the end of the test, so an
    // AddRange with NULL that appended something would be noticed.
    ASSERT_TRUE(QuiloVideoCapabilityAddRange(&capability, &range));
    QuiloTimeRange time;
    // The values 5 and 9 are distinct and non-zero, so a swap case that overwrote either end with
    // zero or exchanged them would show.
    QuiloTimeRangeConstruct(&time, 5, 9);
    // Plain pointers that the lambdas capture by value. They are not const because the live
    // objects also serve as the destination of Assign and Swap.
    QuiloVideoCapabilityRange* r = &range;
    QuiloVideoCapability* c = &capability;
    QuiloTimeRange* t = &time;

    const std::vector<Case> cases = {
        {"QuiloTimeRangeConstruct(NULL)", [] { return QuiloTimeRangeConstruct(nullptr, 1, 2) == nullptr; }},
        {"QuiloTimeRangeConstructCopy with NULL",
         [t]
         {
             QuiloTimeRange out;
             return QuiloTimeRangeConstructCopy(nullptr, t) == nullptr &&
                    QuiloTimeRangeConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloTimeRangeAssign with NULL",
         [t] {
             // The live range is the source in the first call and the destination in the second.
             // The swap case that follows reads the same object, so an assignment that damaged it
             // here would be caught there.
             return QuiloTimeRangeAssign(nullptr, t) == nullptr &&
                    QuiloTimeRangeAssign(t, nullptr) == nullptr;
         }},
        {"QuiloTimeRangeSwap with NULL",
         [t]
         {
             // This swap returns nothing, so the check is on the live range itself: after trying
             // NULL on either side it must still run from 5 to 9.
             QuiloTimeRangeSwap(t, nullptr);
             QuiloTimeRangeSwap(nullptr, t);
             return QuiloTimeRangeGetBegin(t) == 5 && QuiloTimeRangeGetEnd(t) == 9;
         }},
        {"QuiloTimeRangeEqual with NULL",
         [t] { return !QuiloTimeRangeEqual(t, nullptr) && !QuiloTimeRangeEqual(nullptr, t); }},
        {"QuiloTimeRangeEndsBefore(NULL)", [] { return !QuiloTimeRangeEndsBefore(nullptr, 100); }},
        {"QuiloTimeRangeGetBegin/End(NULL)",
         [] { return QuiloTimeRangeGetBegin(nullptr) == 0 && QuiloTimeRangeGetEnd(nullptr) == 0; }},
        {"QuiloVideoCapabilityRangeConstruct(NULL)",
         [] { return QuiloVideoCapabilityRangeConstruct(nullptr, 1, 1, 1, NULL, Allocator()) == nullptr; }},
        {"QuiloVideoCapabilityRangeConstructDefault(NULL)",
         [] { return QuiloVideoCapabilityRangeConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloVideoCapabilityRangeConstructCopy(NULL, live)",
         [r] { return QuiloVideoCapabilityRangeConstructCopy(nullptr, r) == nullptr; }},
        {"QuiloVideoCapabilityRangeConstructCopy(out, NULL) leaves out destructible",
         []
         {
             QuiloVideoCapabilityRange out;
             // The junk fill matters because the range owns resources that Destruct gives back.
             // Without it, a stack slot that happened to be zero could let a copy that never
             // touched out look correct.
             memset(&out, 0xA5, sizeof(out));
             bool failed = QuiloVideoCapabilityRangeConstructCopy(&out, nullptr) == nullptr;
             QuiloVideoCapabilityRangeDestruct(&out);
             return failed;
         }},
        {"QuiloVideoCapabilityRangeAssign with NULL",
         [r]
         {
             return QuiloVideoCapabilityRangeAssign(nullptr, r) == nullptr &&
                    QuiloVideoCapabilityRangeAssign(r, nullptr) == nullptr;
         }},
        {"QuiloVideoCapabilityRangeDestruct(NULL)",
         []
         {
             QuiloVideoCapabilityRangeDestruct(nullptr);
             return true;
         }},
        {"QuiloVideoCapabilityRangeEqual/Less/Swap with NULL",
         [r]
         {
             // NULL is neither equal to a range nor ordered before or after it. The swap for this
             // type does return a result, unlike the time range swap, and answers false from both
             // sides.
             return !QuiloVideoCapabilityRangeEqual(r, nullptr) &&
                    !QuiloVideoCapabilityRangeEqual(nullptr, r) &&
                    !QuiloVideoCapabilityRangeLess(r, nullptr) &&
                    !QuiloVideoCapabilityRangeLess(nullptr, r) &&
                    !QuiloVideoCapabilityRangeSwap(r, nullptr) && !QuiloVideoCapabilityRangeSwap(nullptr, r);
         }},
        {"QuiloVideoCapabilityRange getters on NULL",
         []
         {
             return QuiloVideoCapabilityRangeGetRange(nullptr) == nullptr &&
                    QuiloVideoCapabilityRangeGetBegin(nullptr) == 0 &&
                    QuiloVideoCapabilityRangeGetEnd(nullptr) == 0 &&
                    QuiloVideoCapabilityRangeGetStep(nullptr) == 0 &&
                    QuiloVideoCapabilityRangeGetFormats(nullptr) == nullptr;
         }},
        {"QuiloVideoCapabilityRange format tests on NULL",
         []
         {
             // HasFormat takes a pointer to a format while AddFormat takes the value, so one local
             // variable serves both. The format itself plays no part, as there is no record to
             // look in or add to.
             QuiloMediaFormat format = QUILO_MEDIAFORMAT_NULL;
             return !QuiloVideoCapabilityRangeHasFormat(nullptr, &format) &&
                    !QuiloVideoCapabilityRangeMatchesFrameInterval(nullptr, 0, NULL) &&
                    !QuiloVideoCapabilityRangeMatchesFrameRate(nullptr, 0.0, NULL) &&
                    !QuiloVideoCapabilityRangeAddFormat(nullptr, format);
         }},
        {"QuiloVideoCapabilityRangeAddFormats with NULL",
         [r]
         {
             // An empty but valid vector. Adding zero formats to a live range would be a call with
             // nothing to do, so false from the first call has to be due to the NULL range. The
             // second call swaps the roles: a live range and no vector.
             ZelVector_QuiloMediaFormat formats;
             ZelVector_QuiloMediaFormatConstructN(&formats, 0, NULL, Allocator());
             bool failed = !QuiloVideoCapabilityRangeAddFormats(nullptr, &formats) &&
                           !QuiloVideoCapabilityRangeAddFormats(r, nullptr);
             ZelVector_QuiloMediaFormatDestruct(&formats);
             return failed;
         }},
        {"QuiloVideoCapabilityConstruct(NULL)",
         [] { return QuiloVideoCapabilityConstruct(nullptr, 1, 1, NULL, Allocator()) == nullptr; }},
        {"QuiloVideoCapabilityConstructDefault(NULL)",
         [] { return QuiloVideoCapabilityConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloVideoCapabilityConstructCopy(NULL, live)",
         [c] { return QuiloVideoCapabilityConstructCopy(nullptr, c) == nullptr; }},
        {"QuiloVideoCapabilityConstructCopy(out, NULL) leaves out destructible",
         []
         {
             QuiloVideoCapability out;
             // Same junk-filled destination as in the range case. It is repeated because the
             // capability has its own copy function and its own list of ranges to release.
             memset(&out, 0xA5, sizeof(out));
             bool failed = QuiloVideoCapabilityConstructCopy(&out, nullptr) == nullptr;
             QuiloVideoCapabilityDestruct(&out);
             return failed;
         }},
        {"QuiloVideoCapabilityAssign with NULL",
         [c]
         {
             return QuiloVideoCapabilityAssign(nullptr, c) == nullptr &&
                    QuiloVideoCapabilityAssign(c, nullptr) == nullptr;
         }},
        {"QuiloVideoCapabilityDestruct(NULL)",
         []
         {
             QuiloVideoCapabilityDestruct(nullptr);
             return true;
         }},
        {"QuiloVideoCapabilityEqual/Less/Swap with NULL",
         [c]
         {
             // Both operand orders are tried for the three functions, six calls in all, because
             // the two pointers have to be checked separately.
             return !QuiloVideoCapabilityEqual(c, nullptr) && !QuiloVideoCapabilityEqual(nullptr, c) &&
                    !QuiloVideoCapabilityLess(c, nullptr) && !QuiloVideoCapabilityLess(nullptr, c) &&
                    !QuiloVideoCapabilitySwap(c, nullptr) && !QuiloVideoCapabilitySwap(nullptr, c);
         }},
        {"ZelVector_QuiloVideoCapabilityRangeEqual with NULL",
         [c]
         {
             // The live side is the capability's own range list, which holds one element, so it is
             // neither NULL nor empty in either comparison.
             return !ZelVector_QuiloVideoCapabilityRangeEqual(QuiloVideoCapabilityGetRanges(c), nullptr) &&
                    !ZelVector_QuiloVideoCapabilityRangeEqual(nullptr, QuiloVideoCapabilityGetRanges(c));
         }},
        {"QuiloVideoCapability getters and searches on NULL",
         []
         {
             // Lookups answer nullptr, sizes and intervals answer 0, and Matches answers false.
             // The 640 by 480 used here is the size of the live capability, which shows that NULL
             // matches nothing even for a size that exists elsewhere.
             return QuiloVideoCapabilityGetWidth(nullptr) == 0 &&
                    QuiloVideoCapabilityGetHeight(nullptr) == 0 &&
                    QuiloVideoCapabilityGetRanges(nullptr) == nullptr &&
                    QuiloVideoCapabilityFindRangeByFrameInterval(nullptr, 0, NULL) == nullptr &&
                    QuiloVideoCapabilityFindRangeByFrameRate(nullptr, 0.0, NULL) == nullptr &&
                    !QuiloVideoCapabilityMatches(nullptr, 640, 480, 0, NULL) &&
                    QuiloVideoCapabilityGetMinFrameInterval(nullptr) == 0 &&
                    QuiloVideoCapabilityGetMaxFrameInterval(nullptr) == 0;
         }},
        {"QuiloVideoCapabilityRangesSort(NULL)",
         []
         {
             QuiloVideoCapabilityRangesSort(nullptr);
             return true;
         }},
        {"QuiloVideoCapabilityAddRange with NULL", [c, r]
         { return !QuiloVideoCapabilityAddRange(nullptr, r) && !QuiloVideoCapabilityAddRange(c, nullptr); }},
    };
    ExpectFailures(cases);
    /* The live records beside the NULL ones are as they were. */
    EXPECT_EQ(66666666, QuiloVideoCapabilityRangeGetBegin(&range));
    EXPECT_EQ(640u, QuiloVideoCapabilityGetWidth(&capability));
    // The element count is the distance between the end and begin pointers. One range was added
    // during setup, so 1 means that the refused AddRange appended nothing. The cast makes both
    // sides of the comparison unsigned.
    EXPECT_EQ(1u, (size_t)(QuiloVideoCapabilityGetRanges(&capability)->end -
                           QuiloVideoCapabilityGetRanges(&capability)->begin));
    // Cleanup waits until the checks above have read from both records.
    QuiloVideoCapabilityDestruct(&capability);
    QuiloVideoCapabilityRangeDestruct(&range);
}

// Covers a contact, its typed values and the records used for user search. The three live objects
// are built first and reused as the non-NULL partner in the copy and assign cases.
TEST(QuiloValueMisuse, ContactsRefuseNullRecords)
{
    // One string is used as the contact id and as the typed value, which is why the same text is
    // expected twice at the end.
    Text id("ann@example.net");
    QuiloContact contact;
    ASSERT_NE(nullptr, QuiloContactConstruct(&contact, &id.s, Allocator()));
    QuiloContactTypedValue value;
    ASSERT_NE(nullptr, QuiloContactTypedValueConstruct(&value, &id.s, NULL));
    QuiloUserSearchContact search;
    ASSERT_NE(nullptr, QuiloUserSearchContactConstructDefault(&search, Allocator()));
    QuiloContact* c = &contact;
    QuiloContactTypedValue* v = &value;
    QuiloUserSearchContact* s = &search;
    const ZelString* i = &id.s;

    const std::vector<Case> cases = {
        {"QuiloContactTypedValueConstruct with NULL",
         [i]
         {
             QuiloContactTypedValue out;
             // The two calls leave out the record and then the text. The text is required: a typed
             // value without one is refused, not created empty.
             return QuiloContactTypedValueConstruct(nullptr, i, NULL) == nullptr &&
                    QuiloContactTypedValueConstruct(&out, nullptr, NULL) == nullptr;
         }},
        {"QuiloContactTypedValueConstructCopy with NULL",
         [v]
         {
             QuiloContactTypedValue out;
             return QuiloContactTypedValueConstructCopy(nullptr, v) == nullptr &&
                    QuiloContactTypedValueConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloContactTypedValueAssign with NULL",
         [v]
         {
             return QuiloContactTypedValueAssign(nullptr, v) == nullptr &&
                    QuiloContactTypedValueAssign(v, nullptr) == nullptr;
         }},
        {"QuiloContactAddress with NULL",
         [i, v]
         {
             // A live typed value is passed where an address pointer is expected without any cast,
             // so the two types are interchangeable for these calls. The functions still have
             // their own names, and that is why they get their own case.
             QuiloContactAddress out;
             // Has no result, so it is simply called ahead of the checks. If it did not return,
             // the case would not either.
             QuiloContactAddressDestruct(nullptr);
             return QuiloContactAddressConstruct(nullptr, i, NULL) == nullptr &&
                    QuiloContactAddressConstruct(&out, nullptr, NULL) == nullptr &&
                    QuiloContactAddressConstructCopy(&out, nullptr) == nullptr &&
                    QuiloContactAddressAssign(v, nullptr) == nullptr &&
                    QuiloContactAddressAssign(nullptr, v) == nullptr;
         }},
        {"QuiloContactTypedValueDestruct(NULL)",
         []
         {
             QuiloContactTypedValueDestruct(nullptr);
             return true;
         }},
        {"QuiloContactConstruct(NULL contact)",
         [i] { return QuiloContactConstruct(nullptr, i, Allocator()) == nullptr; }},
        {"QuiloContactConstructCopy with NULL",
         [c]
         {
             QuiloContact out;
             return QuiloContactConstructCopy(nullptr, c) == nullptr &&
                    QuiloContactConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloContactAssign with NULL", [c]
         { return QuiloContactAssign(nullptr, c) == nullptr && QuiloContactAssign(c, nullptr) == nullptr; }},
        {"QuiloContactDestruct(NULL)",
         []
         {
             QuiloContactDestruct(nullptr);
             return true;
         }},
        {"QuiloContactIdEqual/Less with NULL",
         [i]
         {
             // Two NULL ids do not count as equal. Code that compares ids cannot use this function
             // to find that both are absent.
             return !QuiloContactIdEqual(i, nullptr) && !QuiloContactIdEqual(nullptr, i) &&
                    !QuiloContactIdEqual(nullptr, nullptr) && !QuiloContactIdLess(i, nullptr) &&
                    !QuiloContactIdLess(nullptr, i);
         }},
        {"QuiloUserSearchContactEntry with NULL",
         [v]
         {
             // The cast provides a non-NULL entry pointer by reusing the live typed value. The
             // opposite argument is NULL in the calls that take it, so the expected outcome is a
             // refusal in both directions.
             QuiloUserSearchContactEntry* entry = reinterpret_cast<QuiloUserSearchContactEntry*>(v);
             QuiloUserSearchContactEntry out;
             QuiloUserSearchContactEntryDestruct(nullptr);
             return QuiloUserSearchContactEntryConstructCopy(nullptr, entry) == nullptr &&
                    QuiloUserSearchContactEntryConstructCopy(&out, nullptr) == nullptr &&
                    QuiloUserSearchContactEntryAssign(nullptr, entry) == nullptr &&
                    QuiloUserSearchContactEntryAssign(entry, nullptr) == nullptr;
         }},
        {"QuiloUserSearchContactConstructDefault(NULL)",
         [] { return QuiloUserSearchContactConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloUserSearchContactConstructCopy with NULL",
         [s]
         {
             QuiloUserSearchContact out;
             return QuiloUserSearchContactConstructCopy(nullptr, s) == nullptr &&
                    QuiloUserSearchContactConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloUserSearchContactAssign with NULL",
         [s]
         {
             return QuiloUserSearchContactAssign(nullptr, s) == nullptr &&
                    QuiloUserSearchContactAssign(s, nullptr) == nullptr;
         }},
        {"QuiloUserSearchContactDestruct(NULL)",
         []
         {
             QuiloUserSearchContactDestruct(nullptr);
             return true;
         }},
    };
    ExpectFailures(cases);
    // The fields are read directly here. Both records were the destination of an Assign from NULL,
    // and their text must have survived it.
    EXPECT_STREQ("ann@example.net", ZelStringCStr(&contact.id));
    EXPECT_STREQ("ann@example.net", ZelStringCStr(&value.value));
    // Destructed in the reverse of the order in which they were built. The text they were made
    // from is released last, by its own destructor at the end of the test.
    QuiloUserSearchContactDestruct(&search);
    QuiloContactTypedValueDestruct(&value);
    QuiloContactDestruct(&contact);
}

// The constructor for a room record takes many pointers, so instead of one written case per
// argument a loop leaves them out one at a time.
TEST(QuiloValueMisuse, RoomInfoRefusesNullRecordsAndFields)
{
    Text text("room");
    ZelVector_ZelString names;
    // QuiloStringVector turns the named string vector type into what the generic vector calls
    // accept. The destruct at the end of the test goes through the same conversion.
    ZelVectorConstructDefault(QuiloStringVector(&names), Allocator());
    ZelVector_QuiloChatMessage messages;
    // Zero messages, yet a valid vector. An empty list is not the same as a NULL one: just the
    // NULL is meant to be refused.
    ZelVector_QuiloChatMessageConstructN(&messages, 0, NULL, Allocator());
    QuiloRoomInfo live;
    ASSERT_NE(nullptr, QuiloRoomInfoConstructDefault(&live, Allocator()));
    const ZelString* s = &text.s;
    const ZelVector_ZelString* n = &names;
    const ZelVector_QuiloChatMessage* m = &messages;
    QuiloRoomInfo* l = &live;

    /* Each pointer field in turn left NULL, the rest given. */
    std::vector<Case> cases;
    // The index picks the argument to leave out: 0 is the record, 1 to 4 the strings, 5 and 6 the
    // name lists and 7 the messages. With missing at 5, for example, the first name list is
    // nullptr and the other seven pointers are valid. The limit must grow if the constructor gains
    // a pointer. Capturing by value gives each case its own index, since the loop variable is gone
    // when the cases run.
    for (int missing = 0; missing < 8; ++missing)
        cases.push_back({"QuiloRoomInfoConstruct without argument " + std::to_string(missing), [=]
                         {
                             QuiloRoomInfo out;
                             // The record is chosen here instead of inside the call, so index 0
                             // passes nullptr and the other indices pass the local record.
                             QuiloRoomInfo* record = missing == 0 ? nullptr : &out;
                             return QuiloRoomInfoConstruct(
                                        record, missing == 1 ? nullptr : s, missing == 2 ? nullptr : s,
                                        missing == 3 ? nullptr : s, missing == 4 ? nullptr : s,
                                        QUILO_ROOMTYPE_Topic, ZEL_TRUE, ZEL_FALSE, 3,
                                        missing == 5 ? nullptr : n, missing == 6 ? nullptr : n,
                                        missing == 7 ? nullptr : m, 42) == nullptr;
                         }});
    cases.push_back({"QuiloRoomInfoConstructDefault(NULL)",
                     [] { return QuiloRoomInfoConstructDefault(nullptr, Allocator()) == nullptr; }});
    cases.push_back({"QuiloRoomInfoConstructCopy with NULL", [l]
                     {
                         QuiloRoomInfo out;
                         // Tries the NULL destination first and then the NULL source. The second
                         // is reached only if the first was refused, so a failure in the first
                         // hides the result of the second.
                         return QuiloRoomInfoConstructCopy(nullptr, l) == nullptr &&
                                QuiloRoomInfoConstructCopy(&out, nullptr) == nullptr;
                     }});
    cases.push_back({"QuiloRoomInfoAssign with NULL", [l] {
                         return QuiloRoomInfoAssign(nullptr, l) == nullptr &&
                                QuiloRoomInfoAssign(l, nullptr) == nullptr;
                     }});
    cases.push_back({"QuiloRoomInfoDestruct(NULL)", []
                     {
                         QuiloRoomInfoDestruct(nullptr);
                         return true;
                     }});
    ExpectFailures(cases);
    // Cleanup comes after the run because the cases captured pointers to the record and to both
    // vectors.
    QuiloRoomInfoDestruct(&live);
    ZelVector_QuiloChatMessageDestruct(&messages);
    ZelVectorDestruct(QuiloStringVector(&names));
}

// A schedule, a profile and the room properties go through the same steps: default construction,
// copy and assignment with NULL on either side, and destruction of NULL.
TEST(QuiloValueMisuse, RoomPropertiesRefuseNullRecords)
{
    QuiloRoomSchedule schedule;
    // Each of the three live records is asserted before the next one is built, since the cases
    // below use them without checking again.
    ASSERT_NE(nullptr, QuiloRoomScheduleConstructDefault(&schedule, Allocator()));
    QuiloRoomProfile profile;
    ASSERT_NE(nullptr, QuiloRoomProfileConstructDefault(&profile, Allocator()));
    QuiloRoomProperties properties;
    ASSERT_NE(nullptr, QuiloRoomPropertiesConstructDefault(&properties, Allocator()));
    // Captured by value in the lambdas. Each points at a local record that is destructed only
    // after the list has run.
    QuiloRoomSchedule* sc = &schedule;
    QuiloRoomProfile* pr = &profile;
    QuiloRoomProperties* pp = &properties;

    const std::vector<Case> cases = {
        {"QuiloRoomScheduleConstructDefault(NULL)",
         [] { return QuiloRoomScheduleConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloRoomScheduleConstructCopy with NULL",
         [sc]
         {
             QuiloRoomSchedule out;
             return QuiloRoomScheduleConstructCopy(nullptr, sc) == nullptr &&
                    QuiloRoomScheduleConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloRoomScheduleAssign with NULL",
         [sc]
         {
             return QuiloRoomScheduleAssign(nullptr, sc) == nullptr &&
                    QuiloRoomScheduleAssign(sc, nullptr) == nullptr;
         }},
        {"QuiloRoomProfileConstruct(NULL)",
         []
         {
             // Two constructors are checked in one case. The full one is given a usable name,
             // modes and allocator, so the NULL record is the thing left to refuse.
             return QuiloRoomProfileConstruct(nullptr, "u", QUILO_ROOMPROFILECONTROLMODE_Default,
                                              QUILO_ROOMPROFILECONTROLMODE_Default,
                                              QUILO_ROOMPROFILECONTROLMODE_Default,
                                              QUILO_ROOMPROFILECONTROLMODE_Default, Allocator()) == nullptr &&
                    QuiloRoomProfileConstructDefault(nullptr, Allocator()) == nullptr;
         }},
        {"QuiloRoomProfileConstructCopy with NULL",
         [pr]
         {
             QuiloRoomProfile out;
             return QuiloRoomProfileConstructCopy(nullptr, pr) == nullptr &&
                    QuiloRoomProfileConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloRoomProfileAssign with NULL",
         [pr] {
             return QuiloRoomProfileAssign(nullptr, pr) == nullptr &&
                    QuiloRoomProfileAssign(pr, nullptr) == nullptr;
         }},
        {"QuiloRoomPropertiesConstructDefault(NULL)",
         [] { return QuiloRoomPropertiesConstructDefault(nullptr, Allocator()) == nullptr; }},
        {"QuiloRoomPropertiesConstructCopy with NULL",
         [pp]
         {
             QuiloRoomProperties out;
             return QuiloRoomPropertiesConstructCopy(nullptr, pp) == nullptr &&
                    QuiloRoomPropertiesConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloRoomPropertiesAssign with NULL",
         [pp]
         {
             return QuiloRoomPropertiesAssign(nullptr, pp) == nullptr &&
                    QuiloRoomPropertiesAssign(pp, nullptr) == nullptr;
         }},
        {"Destructs of NULL",
         []
         {
             // Three separate functions that return nothing. They share a case, so a crash in one
             // of them would be reported by the same name for all three.
             QuiloRoomScheduleDestruct(nullptr);
             QuiloRoomProfileDestruct(nullptr);
             QuiloRoomPropertiesDestruct(nullptr);
             return true;
         }},
    };
    ExpectFailures(cases);
    QuiloRoomPropertiesDestruct(&properties);
    QuiloRoomProfileDestruct(&profile);
    QuiloRoomScheduleDestruct(&schedule);
}

// A message needs somewhere to be stored and a body. The live message is both a source for these
// cases and the witness that a refused assignment changes nothing.
TEST(QuiloValueMisuse, ChatMessagesRefuseNullRecordsAndBody)
{
    Text user("ann"), body("hello");
    QuiloChatMessage live;
    ASSERT_NE(nullptr, QuiloChatMessageConstruct(&live, &user.s, QUILO_CHATMESSAGESENDERTYPE_User, 1, &body.s,
                                                 QUILO_CHATMESSAGETYPE_Chat, 5, Allocator()));
    QuiloChatMessage* l = &live;
    const ZelString* u = &user.s;
    const std::vector<Case> cases = {
        {"QuiloChatMessageConstruct(NULL)",
         [u, l]
         {
             // Borrows the body of the live message as the text argument, which spares a second
             // capture and relies on the message being alive while the cases run.
             return QuiloChatMessageConstruct(nullptr, u, QUILO_CHATMESSAGESENDERTYPE_User, 1, &l->body,
                                              QUILO_CHATMESSAGETYPE_Chat, 5, Allocator()) == nullptr;
         }},
        {"QuiloChatMessageConstruct without a body",
         [u]
         {
             QuiloChatMessage out;
             // The sender and allocator are valid, so nullptr here means that the body is required
             // and that a message is not created with empty text in its place.
             return QuiloChatMessageConstruct(&out, u, QUILO_CHATMESSAGESENDERTYPE_User, 1, nullptr,
                                              QUILO_CHATMESSAGETYPE_Chat, 5, Allocator()) == nullptr;
         }},
        {"QuiloChatMessageConstructCopy with NULL",
         [l]
         {
             QuiloChatMessage out;
             return QuiloChatMessageConstructCopy(nullptr, l) == nullptr &&
                    QuiloChatMessageConstructCopy(&out, nullptr) == nullptr;
         }},
        {"QuiloChatMessageAssign with NULL",
         [l] {
             return QuiloChatMessageAssign(nullptr, l) == nullptr &&
                    QuiloChatMessageAssign(l, nullptr) == nullptr;
         }},
        {"QuiloChatMessageDestruct(NULL)",
         []
         {
             QuiloChatMessageDestruct(nullptr);
             return true;
         }},
    };
    ExpectFailures(cases);
    // Assign was called on this message with a NULL source, so finding "hello" shows that the old
    // body was not released or cleared before the source was checked.
    EXPECT_STREQ("hello", ZelStringCStr(&live.body));
    QuiloChatMessageDestruct(&live);
}

// Callbacks that do nothing. They are passed so that the callback arguments are not NULL and
// cannot be the reason for a refusal.
void OnFirst(QuiloLatencyTest*, QuiloLatencyTestData*, void*) {}
void OnComplete(QuiloLatencyTest*, const ZelVector_QuiloLatencyTestData*, ZelBool, void*) {}

// A latency test is built on a transport, so this test needs a working one. Setup goes from the
// library to the transport to the latency test, and the end of the test takes them down in the
// opposite order.
TEST(QuiloValueMisuse, LatencyTestsWithoutATestOrArgumentsFail)
{
    // Comes before the first transport is constructed and is paired with the uninitialize call on
    // the last line of the test.
    ASSERT_TRUE(QuiloTransportInitialize());
    QuiloTransport transport;
    ASSERT_NE(nullptr, QuiloTransportConstruct(&transport, 1, 1, Allocator()));
    QuiloLatencyTest live;
    ASSERT_NE(nullptr, QuiloLatencyTestConstruct(&live, &transport, Allocator()));
    QuiloLatencyTest* l = &live;
    QuiloTransport* tr = &transport;

    std::vector<Case> cases;
    typedef QuiloLatencyTest T;
    AddHandleCases<T>(&cases, "QuiloLatencyTestGetConfigAndRun",
                      [](T* t)
                      {
                          Text url("https://example.net/list");
                          // The URL, timeout and callbacks are filled in, leaving the missing
                          // latency test as the cause of the refusal. A false result means that
                          // the request was not started.
                          return !QuiloLatencyTestGetConfigAndRun(t, &url.s, 1000, NULL, OnFirst, OnComplete);
                      });
    AddHandleCases<T>(&cases, "QuiloLatencyTestRun",
                      [](T* t)
                      {
                          // A constructed list without hosts, so the pointer is valid. The result
                          // is saved first because the list has to be destructed before the lambda
                          // returns.
                          ZelVector_ZelString hosts;
                          ZelVectorConstructDefault(QuiloStringVector(&hosts), Allocator());
                          bool failed = !QuiloLatencyTestRun(t, &hosts, 443, 1000, OnFirst, OnComplete);
                          ZelVectorDestruct(QuiloStringVector(&hosts));
                          return failed;
                      });
    AddHandleCases<T>(&cases, "QuiloLatencyTestStop",
                      [](T* t)
                      {
                          QuiloLatencyTestStop(t);
                          return true;
                      });
    AddHandleCases<T>(&cases, "QuiloLatencyTestSetUserData",
                      [](T* t)
                      {
                          QuiloLatencyTestSetUserData(t, t);
                          return true;
                      });
    AddHandleCases<T>(&cases, "QuiloLatencyTestGetUserData",
                      [](T* t) { return QuiloLatencyTestGetUserData(t) == nullptr; });
    AddHandleCases<T>(&cases, "QuiloLatencyTestDestruct",
                      [](T* t)
                      {
                          // For a NULL or empty handle there is no test to stop or release, so the
                          // call only has to return.
                          QuiloLatencyTestDestruct(t);
                          return true;
                      });
    typedef QuiloLatencyTestData D;
    AddHandleCases<D>(&cases, "QuiloLatencyTestData getters",
                      [](D* d)
                      {
                          // Six getters on one result handle, joined so that the first wrong
                          // answer ends the case. With no data, Succeeded must be false; a zero
                          // round trip time on its own could be mistaken for a very fast reply.
                          return QuiloLatencyTestDataGetAddress(d) == nullptr &&
                                 QuiloLatencyTestDataGetResult(d) == nullptr &&
                                 !QuiloLatencyTestDataSucceeded(d) &&
                                 QuiloLatencyTestDataGetRoundTripTime(d) == 0 &&
                                 QuiloLatencyTestDataGetLatitude(d) == 0 &&
                                 QuiloLatencyTestDataGetLongitude(d) == 0;
                      });
    cases.push_back({"QuiloLatencyTestGetConfigAndRun(live, NULL url)", [l] {
                         // The live latency test is used here, so the missing URL is the reason
                         // for the false result. Since nothing starts, the callbacks are not
                         // expected to run.
                         return !QuiloLatencyTestGetConfigAndRun(l, nullptr, 1000, NULL, OnFirst, OnComplete);
                     }});
    cases.push_back({"QuiloLatencyTestRun(live, NULL hosts)",
                     [l] { return !QuiloLatencyTestRun(l, nullptr, 443, 1000, OnFirst, OnComplete); }});
    cases.push_back({"QuiloLatencyTestConstruct(NULL handle)",
                     [tr] { return QuiloLatencyTestConstruct(nullptr, tr, Allocator()) == nullptr; }});
    cases.push_back({"QuiloLatencyTestConstruct(NULL allocator)", [tr]
                     {
                         T out;
                         return QuiloLatencyTestConstruct(&out, tr, nullptr) == nullptr;
                     }});
    // Here the helper varies an argument instead of the object being built: the NULL or empty
    // handle is the transport, while the latency test goes into a local handle. A latency test
    // cannot be created without a real transport.
    AddHandleCases<QuiloTransport>(&cases, "QuiloLatencyTestConstruct without a transport",
                                   [](QuiloTransport* t)
                                   {
                                       T out;
                                       return QuiloLatencyTestConstruct(&out, t, Allocator()) == nullptr;
                                   });
    ExpectFailures(cases);

    // After the refusals the live test must still work. Its own address serves as a recognisable
    // value to store and read back.
    QuiloLatencyTestSetUserData(&live, &live);
    EXPECT_EQ(&live, QuiloLatencyTestGetUserData(&live));
    QuiloLatencyTestDestruct(&live);
    // The getter is called on the destructed handle on purpose. It answers nullptr only because
    // the destruct emptied the handle, which also means that the pointer stored above is no longer
    // reachable through it.
    EXPECT_EQ(nullptr, QuiloLatencyTestGetUserData(&live));
    // The transport is stopped and then destructed after the latency test that was built on it is
    // gone. Uninitializing comes last, once no transport is left.
    QuiloTransportStop(&transport);
    QuiloTransportDestruct(&transport);
    QuiloTransportUninitialize();
}

/* Built with a NULL allocator, a record fails at its first allocation as it would when memory runs
   out: the operation reports its failure, or keeps the text it could not store empty, and the record
   stays destructible. */
TEST(QuiloValueMisuse, RecordsBuiltWithoutAnAllocatorFailTheirFirstAllocation)
{
    // How a failed allocation is reported differs between these records. The two statistics
    // records return the record itself and leave its text empty, while the capability and the room
    // properties return nullptr. Callers cannot use one test for all of them.
    const std::vector<Case> cases = {
        {"QuiloNetworkInterfaceStatsConstructFromValues(NULL allocator)",
         []
         {
             QuiloNetworkInterfaceStats stats;
             // The result is compared with the address of the record because this constructor
             // reports success even when it could not store the text. The loss is visible only in
             // the lengths, which are 0 instead of 4 for "eth0" and 5 for "WIRED".
             bool failed = QuiloNetworkInterfaceStatsConstructFromValues(&stats, "eth0", "WIRED", ZEL_TRUE,
                                                                         nullptr) == &stats &&
                           ZelStringLength(&stats.name) == 0 && ZelStringLength(&stats.type) == 0;
             QuiloNetworkInterfaceStatsDestruct(&stats);
             return failed;
         }},
        {"QuiloRoomStatsAssign into a record without an allocator",
         []
         {
             QuiloRoomStats live, out;
             QuiloRoomStatsConstruct(&live, Allocator());
             // Gives the source some text so that the assignment has something to allocate. With
             // an empty id, the length check below would pass without showing anything.
             ZelStringAssignCStr(&live.id, "room");
             QuiloRoomStatsConstruct(&out, nullptr);
             // The assignment returns its destination although the id was not copied, so a caller
             // that needs the text has to look at the text.
             bool failed = QuiloRoomStatsAssign(&out, &live) == &out && ZelStringLength(&out.id) == 0;
             QuiloRoomStatsDestruct(&out);
             QuiloRoomStatsDestruct(&live);
             return failed;
         }},
        {"QuiloVideoCapabilityAssign into a record without an allocator",
         []
         {
             QuiloVideoCapabilityRange range;
             QuiloVideoCapabilityRangeConstruct(&range, 66666666, 33333333, 1, NULL, Allocator());
             QuiloVideoCapability live, out;
             QuiloVideoCapabilityConstruct(&live, 640, 480, NULL, Allocator());
             // The source needs a range for the assignment to require memory. The width and height
             // are plain numbers and would copy without an allocation.
             QuiloVideoCapabilityAddRange(&live, &range);
             // The destination has no ranges and no allocator. It is constructed normally first so
             // that it is in a known state when the assignment fails.
             QuiloVideoCapabilityConstruct(&out, 0, 0, NULL, nullptr);
             // Besides the nullptr result, the range list must still have no storage. A begin
             // pointer set before the allocation was known to have worked would lead Destruct to
             // memory that was never obtained.
             bool failed = QuiloVideoCapabilityAssign(&out, &live) == nullptr && out.ranges.begin == nullptr;
             QuiloVideoCapabilityDestruct(&out);
             QuiloVideoCapabilityDestruct(&live);
             QuiloVideoCapabilityRangeDestruct(&range);
             return failed;
         }},
        {"QuiloRoomPropertiesAssign into a record without an allocator",
         []
         {
             QuiloRoomProperties live, out;
             QuiloRoomPropertiesConstructDefault(&live, Allocator());
             // A name that has to be stored in memory, so that the assignment below reaches an
             // allocation and fails there.
             ZelStringAssignCStr(&live.name, "Lobby");
             QuiloRoomPropertiesConstructDefault(&out, nullptr);
             bool failed =
                 QuiloRoomPropertiesAssign(&out, &live) == nullptr && ZelStringLength(&out.name) == 0;
             // Destructing the destination after the failed assignment is part of the check and
             // not just cleanup: the record must be left in a state where this works. The live
             // source is released separately with its own allocator.
             QuiloRoomPropertiesDestruct(&out);
             QuiloRoomPropertiesDestruct(&live);
             return failed;
         }},
    };
    ExpectFailures(cases);
}

} // namespace QUILO_UNITY_ID
} // namespace
