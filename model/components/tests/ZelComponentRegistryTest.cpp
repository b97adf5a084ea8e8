#include "model/components/ZelComponentRegistry.h"
#include "model/tests/ZelModelTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Counts the events; a test may hook the changed slot. */
struct Recorder
{
    ZelComponentRegistryListener base;
    std::atomic<int> changed{0}, removed{0}, connectivity{0}, unavailable{0};
    std::function<void()> onChanged;

    static Recorder* Self(ZelComponentRegistryListener* l) { return reinterpret_cast<Recorder*>(l); }
    static void Changed(ZelComponentRegistryListener* l, const ZelSharedPtr*)
    {
        ++Self(l)->changed;
        if (Self(l)->onChanged)
            Self(l)->onChanged();
    }
    static void Removed(ZelComponentRegistryListener* l, const ZelString*) { ++Self(l)->removed; }
    static void Connectivity(ZelComponentRegistryListener* l, const ZelSharedPtr*, ZelBool down)
    {
        ++Self(l)->connectivity;
        Self(l)->unavailable += down ? 1 : 0;
    }
    static constexpr ZelComponentRegistryListenerTable kTable = {Changed, Removed, Connectivity};
    Recorder() { base.table = &kTable; }
};

struct Component
{
    ZelSharedPtr handle;
    Component(const char* address, std::vector<const char*> features, ZelAllocator* allocator)
    {
        ZelTestString a(address, allocator);
        ZelVector<ZelString> f;
        ZelVectorConstructEmpty(&f, allocator);
        for (const char* x : features)
            EXPECT_TRUE(ZelVectorAppendCStr(&f, x, ZEL_FALSE));
        EXPECT_NE(ZelComponentDescriptionCreate(&handle, a.get(), &f, allocator), nullptr);
        ZelVectorDestruct(&f);
    }
    ~Component() { ZelSharedPtrDestruct(&handle); }
};

uint32_t Buckets(const ZelComponentRegistry* r)
{
    return static_cast<uint32_t>(ZelVectorSize(&r->components.buckets));
}

TEST(ZelComponentRegistry, AnnouncesNewAndChangedComponentsOnly)
{
    ZelTestAllocator a;
    ZelComponentRegistry r;
    ASSERT_NE(ZelComponentRegistryConstruct(&r, nullptr, nullptr, a.get()), nullptr);
    EXPECT_EQ(Buckets(&r), 2u);
    Recorder rec;
    {
        // No listener: everything works and nothing is called.
        Component early("early.example.test", {"x"}, a.get());
        EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &early.handle));
    }
    ZelComponentRegistrySetListener(&r, &rec.base);

    Component conf("conf.example.test", {"a", "b"}, a.get()), same("conf.example.test", {"a", "b"}, a.get()),
        reordered("conf.example.test", {"b", "a"}, a.get());
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &conf.handle));
    EXPECT_EQ(rec.changed, 1);
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &same.handle));
    EXPECT_EQ(rec.changed, 1);
    ZelSharedPtr found;
    ASSERT_NE(ZelComponentRegistryFindComponent(&r, ZelComponentDescriptionGetAddress(&same.handle), &found),
              nullptr);
    EXPECT_EQ(found.object, conf.handle.object); // the first record stays
    ZelSharedPtrDestruct(&found);
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &reordered.handle));
    EXPECT_EQ(rec.changed, 2);
    ASSERT_NE(ZelComponentRegistryFindComponent(&r, ZelComponentDescriptionGetAddress(&conf.handle), &found),
              nullptr);
    EXPECT_EQ(found.object, reordered.handle.object);
    ZelSharedPtrDestruct(&found);

    // A fresh table grows to 3 buckets with its third entry and to 7 with its fourth.
    ZelComponentRegistry fresh;
    ASSERT_NE(ZelComponentRegistryConstruct(&fresh, nullptr, nullptr, a.get()), nullptr);
    Component third("third.example.test", {}, a.get());
    const char* addresses[] = {"1.example.test", "2.example.test", "3.example.test", "4.example.test"};
    const uint32_t expected[] = {2, 2, 3, 7};
    for (int i = 0; i < 4; ++i)
    {
        Component c(addresses[i], {}, a.get());
        EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&fresh, &c.handle));
        EXPECT_EQ(Buckets(&fresh), expected[i]) << i;
    }
    ZelComponentRegistryDestruct(&fresh);
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &third.handle));

    ZelTestString unknown("nobody.example.test", a.get());
    EXPECT_FALSE(ZelComponentRegistryRemoveComponent(&r, unknown.get()));
    ZelComponentRegistryNotifyConnectivity(&r, unknown.get(), ZEL_TRUE);
    EXPECT_EQ(rec.removed + rec.connectivity, 0);
    ZelComponentRegistryNotifyConnectivity(&r, ZelComponentDescriptionGetAddress(&third.handle), ZEL_TRUE);
    ZelComponentRegistryNotifyConnectivity(&r, ZelComponentDescriptionGetAddress(&third.handle), ZEL_FALSE);
    EXPECT_EQ(rec.connectivity, 2);
    EXPECT_EQ(rec.unavailable, 1);
    EXPECT_TRUE(ZelComponentRegistryRemoveComponent(&r, ZelComponentDescriptionGetAddress(&third.handle)));
    EXPECT_EQ(rec.removed, 1);

    ZelVector_ZelStringPair ids, gotIds;
    ZelVector<ZelString> features, gotFeatures;
    ZelVectorConstructEmpty(&ids, a.get());
    ZelVectorConstructEmpty(&gotIds, a.get());
    ZelVectorConstructEmpty(&features, a.get());
    ZelVectorConstructEmpty(&gotFeatures, a.get());
    ZelStringPair client;
    ZelStringConstructCStr(&client.first, "client", a.get());
    ZelStringConstructCStr(&client.second, "pc", a.get());
    ZelVectorPushBack(&ids, &client);
    ZelVectorAppendCStr(&features, "urn:example:caps", ZEL_FALSE);
    ZelComponentRegistrySetLocalInfo(&r, &ids, &features);
    ZelComponentRegistryGetLocalInfo(&r, &gotIds, &gotFeatures);
    ASSERT_EQ(ZelVectorSize(&gotIds), 1u);
    EXPECT_EQ(ZelTestText(&gotIds.begin[0].second), "pc");
    EXPECT_TRUE(ZelVectorEqual(&gotFeatures, &features));
    ZelComponentRegistrySetLocalInfo(&r, nullptr, nullptr);
    ZelComponentRegistryGetLocalInfo(&r, &gotIds, &gotFeatures);
    EXPECT_EQ(ZelVectorSize(&gotIds) + ZelVectorSize(&gotFeatures), 0u);
    ZelStringPairDestruct(&client);
    for (auto* v : {&ids, &gotIds})
        ZelVectorDestruct(v);
    for (auto* v : {&features, &gotFeatures})
        ZelVectorDestruct(v);
    ZelComponentRegistryDestruct(&r);
}

TEST(ZelComponentRegistry, ConcurrentUpdatesAnnounceEachComponentOnce)
{
    ZelTestAllocator a;
    ZelComponentRegistry r;
    ASSERT_NE(ZelComponentRegistryConstruct(&r, nullptr, nullptr, a.get()), nullptr);
    Recorder rec;
    ZelComponentRegistrySetListener(&r, &rec.base);
    const int kThreads = 4, kComponents = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&r, &a]
            {
                for (int i = 0; i < kComponents; ++i)
                {
                    std::string address = "c" + std::to_string(i) + ".example.test";
                    Component c(address.c_str(), {"f1", "f2"}, a.get());
                    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &c.handle));
                    ZelComponentRegistryNotifyConnectivity(&r, ZelComponentDescriptionGetAddress(&c.handle),
                                                           ZEL_FALSE);
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(rec.changed, kComponents);
    EXPECT_EQ(rec.connectivity, kThreads * kComponents);
    EXPECT_EQ(ZelHashMapSize(&r.components), static_cast<uint32_t>(kComponents));
    ZelComponentRegistryDestruct(&r);
}

TEST(ZelComponentRegistry, ListenerReplacementWaitsForARunningCall)
{
    ZelTestAllocator a;
    ZelComponentRegistry r;
    ASSERT_NE(ZelComponentRegistryConstruct(&r, nullptr, nullptr, a.get()), nullptr);
    Recorder first, second;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    first.onChanged = [&]
    {
        std::unique_lock<std::mutex> hold(m);
        inside = true;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
    };
    ZelComponentRegistrySetListener(&r, &first.base);
    Component c("conf.example.test", {"a"}, a.get());
    std::thread caller([&] { ZelComponentRegistryUpdateComponent(&r, &c.handle); });
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(60), [&] { return inside; }));
    }
    std::atomic<bool> replaced{false};
    std::thread replacer(
        [&]
        {
            ZelComponentRegistrySetListener(&r, &second.base);
            replaced = true;
        });
    // The replacer is parked in the guard while the call runs.
    for (int i = 0; i < 60000 && ZelCallbackGuardGetWaiterCount(&r.guard) == 0; ++i)
        std::this_thread::yield();
    EXPECT_EQ(ZelCallbackGuardGetWaiterCount(&r.guard), 1);
    EXPECT_FALSE(replaced);
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    caller.join();
    replacer.join();
    EXPECT_TRUE(replaced);
    ZelComponentRegistryRemoveComponent(&r, ZelComponentDescriptionGetAddress(&c.handle));
    EXPECT_EQ(first.removed, 0);
    EXPECT_EQ(second.removed, 1);
    ZelComponentRegistryDestruct(&r);
}

TEST(ZelComponentRegistry, ListenerCanReplaceItselfFromItsOwnCall)
{
    ZelTestAllocator a;
    ZelComponentRegistry r;
    ASSERT_NE(ZelComponentRegistryConstruct(&r, nullptr, nullptr, a.get()), nullptr);
    Recorder rec, next;
    rec.onChanged = [&] { ZelComponentRegistrySetListener(&r, &next.base); };
    ZelComponentRegistrySetListener(&r, &rec.base);
    Component c("conf.example.test", {"a"}, a.get()), d("conf.example.test", {"b"}, a.get());
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &c.handle));
    EXPECT_TRUE(ZelComponentRegistryUpdateComponent(&r, &d.handle));
    EXPECT_EQ(rec.changed, 1);
    EXPECT_EQ(next.changed, 1);
    ZelComponentRegistryDestruct(&r);
}

TEST(ZelComponentRegistry, FailedUpdateStoresAndAnnouncesNothing)
{
    ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            ZelComponentRegistry r;
            EXPECT_NE(ZelComponentRegistryConstruct(&r, nullptr, nullptr, round.get()), nullptr);
            Recorder rec;
            ZelComponentRegistrySetListener(&r, &rec.base);
            Component c("conf.example.test", {"a"}, round.get());
            round.fail();
            bool ok = ZelComponentRegistryUpdateComponent(&r, &c.handle);
            round.heal();
            EXPECT_EQ(rec.changed, ok ? 1 : 0);
            EXPECT_EQ(ZelHashMapSize(&r.components), ok ? 1u : 0u);
            ZelComponentRegistryDestruct(&r);
            return ok;
        });
}

} // namespace QUILO_UNITY_ID
} // namespace
