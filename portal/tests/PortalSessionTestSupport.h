/*
 * Puts a list written by the test in place of the host's interface listing and gives each test its
 * own timer loop. SetInterfaces stores the list under a lock, and FakeSnapshot turns it into real
 * interface records whenever the interface manager asks. The snapshot function and the keeper
 * handle last for a whole suite, while the list goes back to one wired adapter before each test.
 * Sessions react on other threads, so the helpers at the end poll the log or read under the
 * session's lock.
 */
#ifndef PORTAL_TESTS_PORTALSESSIONTESTSUPPORT_H
#define PORTAL_TESTS_PORTALSESSIONTESTSUPPORT_H

/* What the portal session's tests share: the machine's interfaces as the test sets them, a timer
   loop, the module started, and waits on log lines and callbacks. */

#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "portal/ZelPortalSession.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelNetworkInterface.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace portaltest
{

/* One interface as the fake snapshot lists it. */
struct FakeInterface
{
    std::string name;
    bool up;
    int32_t type;
    int32_t family; /* ZEL_AF_INET, ZEL_AF_INET6 or anything else */
    // In network order: 4 bytes for IPv4, 16 for IPv6. BuildInterface pads shorter ones with
    // zeros.
    std::vector<uint8_t> address;
    std::vector<uint8_t> mac;
};

inline FakeInterface V4(const char* name, uint8_t a, uint8_t b, uint8_t c, uint8_t d, bool up = true,
                        int32_t type = ZEL_NETWORKINTERFACETYPE_WiredEthernet, std::vector<uint8_t> mac = {})
{
    return {name, up, type, ZEL_AF_INET, {a, b, c, d}, mac};
}

inline FakeInterface V6(const char* name, std::vector<uint8_t> bytes, bool up = true)
{
    // Pads or cuts to 16 bytes, so {0xFE, 0x80} stands for fe80::.
    bytes.resize(16);
    return {name, up, ZEL_NETWORKINTERFACETYPE_WiredEthernet, ZEL_AF_INET6, bytes, {}};
}

inline std::mutex& FakeLock()
{
    static std::mutex m;
    return m;
}

inline std::vector<FakeInterface>& FakeList()
{
    static std::vector<FakeInterface> list;
    return list;
}

// Changes the list and notifies nobody; a running session sees the new list after the manager's
// next snapshot.
inline void SetInterfaces(const std::vector<FakeInterface>& list)
{
    std::lock_guard<std::mutex> hold(FakeLock());
    FakeList() = list;
}

inline ZelBool BuildInterface(ZelNetworkInterface* record, const FakeInterface& f, ZelAllocator* allocator)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof address);
    address.family = f.family;
    memcpy(address.address, f.address.data(), std::min<size_t>(f.address.size(), 16));
    // An adapter without a hardware address passes a null pointer and length 0.
    return ZelNetworkInterfaceConstruct(record, f.name.c_str(), f.up ? ZEL_TRUE : ZEL_FALSE, f.type, &address,
                                        f.mac.empty() ? nullptr : f.mac.data(), (uint32_t)f.mac.size(),
                                        allocator) != nullptr;
}

// Runs on whichever thread the manager takes its snapshot, hence the lock. It stops at the first
// failure and leaves the records pushed so far in the caller's vector.
inline ZelBool FakeSnapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    std::lock_guard<std::mutex> hold(FakeLock());
    for (const FakeInterface& f : FakeList())
    {
        ZelNetworkInterface record;
        if (!BuildInterface(&record, f, allocator))
            return ZEL_FALSE;
        ZelBool pushed = ZelVectorPushBack(interfaces, &record);
        // Destructed before the push result is looked at, so a failed push does not leak the
        // record.
        ZelNetworkInterfaceDestruct(&record);
        if (!pushed)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

inline std::vector<FakeInterface> OneLan()
{
    // The bytes below 0x10 show how a hardware address is printed: %X for each byte gives ABC012,
    // while %02X would give 0A0B0C000102.
    return {V4("eth0", 192, 168, 1, 10, true, ZEL_NETWORKINTERFACETYPE_WiredEthernet,
               {0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x02})};
}

// Counts lines that contain the text; a line holding it twice counts once.
inline size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

/* The module, the fake interfaces, a timer loop and one long-lived interface-manager handle on the
   default allocator, so that the process-wide watcher never belongs to a test's allocator. */
class SessionTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelPortalSessionInitialize());
        // Installed before the keeper is constructed, so a snapshot taken from then on lists the
        // fake interfaces. Teardown keeps the reverse order and removes the keeper first.
        ZelNetworkInterfaceSetSnapshotFunction(FakeSnapshot);
        ASSERT_NE(nullptr, ZelNetworkInterfaceManagerConstruct(&keeper_, ZelAllocatorGetDefault()));
    }
    static void TearDownTestSuite()
    {
        ZelNetworkInterfaceManagerDestruct(&keeper_);
        ZelNetworkInterfaceSetSnapshotFunction(nullptr);
        // Drops a call table that a test installed, so it does not carry over into the next suite.
        ZelPortalSessionSetEpClientCalls(nullptr);
        ZelPortalSessionUninitialize();
    }
    void SetUp() override
    {
        // The list is process-wide, so changes made by the previous test are undone here.
        SetInterfaces(OneLan());
        ASSERT_NE(nullptr, ZelTimerLoopConstruct(&loop, "Timer", ZelThreadGetNormalPriority(), 1,
                                                 ZelAllocatorGetDefault()));
    }
    // A derived fixture must release its sessions before it calls this, since they were given this
    // loop's timer manager.
    void TearDown() override { ZelTimerLoopDestruct(&loop); }

    ZelTimerManager* Timers() { return ZelTimerLoopGetTimerManager(&loop); }

    ZelTimerLoop loop;
    static ZelNetworkInterfaceManager keeper_;
};

inline ZelNetworkInterfaceManager SessionTest::keeper_;

/* Until the session has seen its first interface report. */
inline bool WaitFirstReport(ZelLogCapture& log)
{
    // The text has to match the logged line letter for letter, spelling included.
    return e2e::PollUntil([&]
                          { return Count(log.Messages(), "first network interface callback recieved") > 0; });
}

inline bool HasValidInterface(ZelPortalSessionRecord* s)
{
    // The flag changes on the interface manager's thread, so it is read under the session lock.
    ZelMutexLock(&s->lock);
    bool valid = s->hasValidInterface;
    ZelMutexUnlock(&s->lock);
    return valid;
}

} // namespace portaltest

#endif
