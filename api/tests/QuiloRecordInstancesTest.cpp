#include "api/records/QuiloRecordInstances.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "api/QuiloCodec.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloLatencyTest.h"
#include "api/include/quilo/QuiloRoom.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Counted
{
    int* destructs;
};
void CountedDestruct(Counted* record)
{
    ++*record->destructs;
}
typedef ZelSharedPtrInstance<Counted, CountedDestruct> CountedHandle;

ZelSharedPtr MakeCounted(int* destructs, ZelAllocator* allocator)
{
    Counted* record = static_cast<Counted*>(ZelAllocatorAllocate(allocator, sizeof(Counted)));
    record->destructs = destructs;
    ZelSharedPtr handle;
    EXPECT_NE(CountedHandle::Construct(&handle, record, allocator), nullptr);
    return handle;
}

TEST(QuiloRecordHandleTest, StartsWithCountsOneAndOneAndDestructsOnceOnTheLastRelease)
{
    ZelTestAllocator allocator;
    int destructs = 0;
    ZelSharedPtr handle = MakeCounted(&destructs, allocator.get());
    EXPECT_EQ(handle.refCount->useCount.load(), 1);
    EXPECT_EQ(handle.refCount->weakCount.load(), 1);
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, &handle);
    ZelSharedPtrDestruct(&handle);
    EXPECT_EQ(destructs, 0);
    ZelSharedPtrDestruct(&copy);
    EXPECT_EQ(destructs, 1);
    EXPECT_EQ(allocator.LiveCount(), 0u);

    /* Without a count block the record stays the caller's. */
    Counted record{&destructs};
    allocator.FailNow();
    EXPECT_EQ(CountedHandle::Construct(&handle, &record, allocator.get()), nullptr);
    EXPECT_EQ(destructs, 1);
}

TEST(QuiloRecordHandleTest, WeakReleaseDropsOneCountAndTheLastFreesTheBlock)
{
    ZelTestAllocator allocator;
    int destructs = 0;
    ZelSharedPtr handle = MakeCounted(&destructs, allocator.get());
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &handle);
    ZelSharedPtrDestruct(&handle);
    EXPECT_EQ(destructs, 1);
    ASSERT_EQ(allocator.LiveCount(), 1u); /* the count block */
    ZelWeakPtr second;
    ZelWeakPtrConstructCopy(&second, &weak);
    ASSERT_EQ(weak.refCount->weakCount.load(), 2);
    ZelWeakPtrDestruct(&second);
    EXPECT_EQ(weak.refCount->weakCount.load(), 1);
    EXPECT_EQ(second.refCount, weak.refCount); /* the released pointer keeps its fields */
    ZelWeakPtrDestruct(&weak);
    EXPECT_EQ(allocator.LiveCount(), 0u);

    ZelWeakPtr empty;
    ZelWeakPtrConstructDefault(&empty);
    ZelWeakPtrDestruct(&empty);
    EXPECT_EQ(empty.refCount, nullptr);
}

int gCodecDeletes_ = 0;
void CountingVideoCodecDeleter(void* object, ZelAllocator* allocator)
{
    ++gCodecDeletes_;
    ZelSharedPtr_QuiloVideoCodec::Deleter(object, allocator);
}

TEST(QuiloRecordHandleTest, CodecCopiesShareOneRecordAndRedOutlivesItsHolders)
{
    ZelTestAllocator allocator;
    /* Rewrap a codec record under a counting deleter: copies share it and it goes once. */
    QuiloVideoCodec built;
    ASSERT_NE(QuiloVideoCodecConstruct(&built, "VP8", nullptr, nullptr, nullptr, nullptr, nullptr, 90000,
                                       allocator.get()),
              nullptr);
    QuiloVideoCodecImpl* record = static_cast<QuiloVideoCodecImpl*>(built.object);
    built.deleter = nullptr; /* the record moves to the new handle */
    ZelSharedPtrDestruct(&built);
    gCodecDeletes_ = 0;
    QuiloVideoCodec codec, copy;
    ASSERT_NE(ZelSharedPtr_QuiloVideoCodec::ConstructWithDeleter(&codec, record, CountingVideoCodecDeleter,
                                                                 allocator.get()),
              nullptr);
    ZelSharedPtrConstructCopy(&copy, &codec);
    EXPECT_EQ(QuiloVideoCodecGetName(&copy), QuiloVideoCodecGetName(&codec));
    ZelSharedPtrDestruct(&codec);
    ZelSharedPtrDestruct(&copy);
    EXPECT_EQ(gCodecDeletes_, 1);

    QuiloAudioCodec red, speex;
    ASSERT_NE(QuiloAudioCodecConstruct(&red, "RED", nullptr, nullptr, nullptr, nullptr, 16000, 1, nullptr,
                                       allocator.get()),
              nullptr);
    ASSERT_NE(QuiloAudioCodecConstruct(&speex, "SPEEX", nullptr, nullptr, nullptr, nullptr, 16000, 1, &red,
                                       allocator.get()),
              nullptr);
    ZelSharedPtrDestruct(&red);
    const QuiloAudioCodec* held = QuiloAudioCodecGetRedundancy(&speex);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloAudioCodecGetId(held)), "RED_16000_1_");
    EXPECT_STREQ(ZelStringCStr(QuiloAudioCodecGetId(&speex)), "SPEEX_16000_1_RED");
    ZelSharedPtrDestruct(&speex);
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

/* ---- vector instances against std::vector ---- */

template <typename V, typename E>
struct VectorOps
{
    V* (*constructN)(V*, size_t, const E*, ZelAllocator*);
    V* (*constructRange)(V*, const E*, const E*, ZelAllocator*);
    V* (*constructCopy)(V*, const V*);
    void (*destruct)(V*);
    V* (*assign)(V*, const V*);
    ZelBool (*swap)(V*, V*);
    ZelBool (*reserve)(V*, size_t);
    ZelBool (*pushBack)(V*, const E*);
    E* (*insert)(V*, E*, const E*);
    ZelBool (*insertN)(V*, E*, size_t, const E*);
    ZelBool (*insertRange)(V*, E*, const E*, const E*);
    E* (*erase)(V*, E*);
    E* (*eraseRange)(V*, E*, E*);
    void (*clear)(V*);
    ZelBool (*resize)(V*, size_t, const E*);
};

#define VECTOR_OPS(R)                                                                                        \
    VectorOps<ZelVector_##R, R>                                                                              \
    {                                                                                                        \
        ZelVector_##R##ConstructN, ZelVector_##R##ConstructRange, ZelVector_##R##ConstructCopy,              \
            ZelVector_##R##Destruct, ZelVector_##R##Assign, ZelVector_##R##Swap, ZelVector_##R##Reserve,     \
            ZelVector_##R##PushBack, ZelVector_##R##Insert, ZelVector_##R##InsertN,                          \
            ZelVector_##R##InsertRange, ZelVector_##R##Erase, ZelVector_##R##EraseRange,                     \
            ZelVector_##R##Clear, ZelVector_##R##Resize                                                      \
    }

/* Runs random operations on the instance and on a std::vector of the elements' keys side by side. */
template <typename V, typename E, typename KeyOf>
void MatchStdVector(const VectorOps<V, E>& ops, const std::vector<E>& pool, KeyOf key,
                    ZelAllocator* allocator)
{
    typedef decltype(key(pool[0])) Key;
    std::mt19937 random(7);
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    V v;
    ASSERT_NE(ops.constructRange(&v, pool.data(), pool.data() + 2, allocator), nullptr);
    std::vector<Key> model = {key(pool[0]), key(pool[1])};
    for (int step = 0; step < 400; ++step)
    {
        size_t size = size_t(v.end - v.begin);
        size_t at = pick(size + 1);
        const E& value = pool[pick(pool.size())];
        switch (random() % 9)
        {
        case 0:
            ASSERT_NE(ops.insert(&v, v.begin + at, &value), nullptr);
            model.insert(model.begin() + at, key(value));
            break;
        case 1:
        {
            size_t n = pick(4);
            ASSERT_TRUE(ops.insertN(&v, v.begin + at, n, &value));
            model.insert(model.begin() + at, n, key(value));
            break;
        }
        case 2:
        {
            size_t first = pick(pool.size()), last = first + pick(pool.size() - first + 1);
            ASSERT_TRUE(ops.insertRange(&v, v.begin + at, pool.data() + first, pool.data() + last));
            for (size_t i = last; i-- > first;)
                model.insert(model.begin() + at, key(pool[i]));
            break;
        }
        case 3:
            if (size == 0)
                break;
            at = pick(size);
            ops.erase(&v, v.begin + at);
            model.erase(model.begin() + at);
            break;
        case 4:
        {
            size_t first = pick(size + 1), last = first + pick(size - first + 1);
            ops.eraseRange(&v, v.begin + first, v.begin + last);
            model.erase(model.begin() + first, model.begin() + last);
            break;
        }
        case 5:
        {
            size_t n = pick(12);
            ASSERT_TRUE(ops.resize(&v, n, &value));
            model.resize(n, key(value));
            break;
        }
        case 6:
        {
            size_t n = pick(7);
            V other;
            ASSERT_NE(ops.constructN(&other, n, &value, allocator), nullptr);
            ASSERT_NE(ops.assign(&v, &other), nullptr);
            ops.destruct(&other);
            model.assign(n, key(value));
            break;
        }
        case 7:
            ASSERT_TRUE(ops.pushBack(&v, &value));
            model.push_back(key(value));
            break;
        default:
            if (random() % 4 == 0)
            {
                ops.clear(&v);
                model.clear();
            }
            else
                ASSERT_TRUE(ops.reserve(&v, pick(20)));
        }
        std::vector<Key> seen;
        for (const E* p = v.begin; p != v.end; ++p)
            seen.push_back(key(*p));
        ASSERT_EQ(seen, model) << "after step " << step;
        ASSERT_LE(v.end, v.capacityEnd);
    }
    V copy;
    ASSERT_NE(ops.constructCopy(&copy, &v), nullptr);
    EXPECT_EQ(copy.capacityEnd - copy.begin, v.end - v.begin); /* a copy holds exactly the elements */
    ops.destruct(&copy);
    ops.destruct(&v);
}

/* Handles over counted records; each vector element is one more use of its record. */
struct HandlePool
{
    ZelAllocator* allocator;
    int destructs = 0;
    std::vector<ZelSharedPtr> handles;
    explicit HandlePool(ZelAllocator* a) : allocator(a)
    {
        for (int i = 0; i < 5; ++i)
            handles.push_back(MakeCounted(&destructs, a));
    }
    ~HandlePool()
    {
        for (ZelSharedPtr& h : handles)
        {
            EXPECT_EQ(h.refCount->useCount.load(), 1) << "an element kept or lost a use";
            ZelSharedPtrDestruct(&h);
        }
        EXPECT_EQ(destructs, 5);
    }
};

const void* ObjectOf(const ZelSharedPtr& handle)
{
    return handle.object;
}

TEST(QuiloRecordVectorTest, HandleInstancesMatchStdVectorAndBalanceUses)
{
    ZelTestAllocator allocator;
    {
        HandlePool pool(allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloVideoCodec), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloAudioCodec), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloLatencyTestData), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloRemoteWindowShare), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloLocalCamera), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloLocalMicrophone), pool.handles, ObjectOf, allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloLocalMonitor), pool.handles, ObjectOf, allocator.get());
    }
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

struct MessagePool
{
    std::vector<QuiloChatMessage> messages;
    explicit MessagePool(ZelAllocator* allocator)
    {
        for (int i = 0; i < 5; ++i)
        {
            ZelString body;
            ZelStringConstructCStr(&body, ("message " + std::to_string(i)).c_str(), allocator);
            messages.emplace_back();
            EXPECT_NE(QuiloChatMessageConstruct(&messages.back(), nullptr, QUILO_CHATMESSAGESENDERTYPE_Room,
                                                i, &body, QUILO_CHATMESSAGETYPE_Chat, i, allocator),
                      nullptr);
            ZelStringDestruct(&body);
        }
    }
    ~MessagePool()
    {
        for (QuiloChatMessage& m : messages)
            QuiloChatMessageDestruct(&m);
    }
};

std::string BodyOf(const QuiloChatMessage& message)
{
    return ZelStringCStr(&message.body);
}

TEST(QuiloRecordVectorTest, ValueInstanceMatchesStdVectorAndFailedCopiesLeaveNothing)
{
    ZelTestAllocator allocator;
    {
        MessagePool pool(allocator.get());
        MatchStdVector(VECTOR_OPS(QuiloChatMessage), pool.messages, BodyOf, allocator.get());

        ZelTestAllocator failing;
        ZelVector_QuiloChatMessage source;
        ASSERT_NE(ZelVector_QuiloChatMessageConstructRange(&source, pool.messages.data(),
                                                           pool.messages.data() + 4, failing.get()),
                  nullptr);
        size_t held = failing.LiveCount();
        for (int k = 0;; ++k)
        {
            SCOPED_TRACE(k);
            failing.FailAfter(k);
            ZelVector_QuiloChatMessage copy;
            bool copied = ZelVector_QuiloChatMessageConstructCopy(&copy, &source) != nullptr;
            failing.Heal();
            if (!copied)
            {
                EXPECT_EQ(failing.LiveCount(), held);
                continue;
            }
            ZelVector_QuiloChatMessageDestruct(&copy);

            ZelVector_QuiloChatMessage target;
            ASSERT_NE(ZelVector_QuiloChatMessageConstructN(&target, 1, &pool.messages[4], failing.get()),
                      nullptr);
            failing.FailAfter(k);
            bool assigned = ZelVector_QuiloChatMessageAssign(&target, &source) != nullptr;
            failing.Heal();
            ZelVector_QuiloChatMessageDestruct(&target);
            EXPECT_EQ(failing.LiveCount(), held);
            if (assigned)
                break;
            EXPECT_LT(k, 100);
        }
        ZelVector_QuiloChatMessageDestruct(&source);
    }
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST(QuiloRecordVectorTest, SwapWithOneAllocatorExchangesStorageWithoutCopies)
{
    ZelTestAllocator one, other;
    HandlePool pool(one.get());
    ZelVector_QuiloAudioCodec a, b, c;
    ASSERT_NE(ZelVector_QuiloAudioCodecConstructRange(&a, &pool.handles[0], &pool.handles[3], one.get()),
              nullptr);
    ASSERT_NE(ZelVector_QuiloAudioCodecConstructN(&b, 2, &pool.handles[4], one.get()), nullptr);
    QuiloAudioCodec* aStorage = a.begin;
    QuiloAudioCodec* bStorage = b.begin;
    int allocations = one.allocations;
    ASSERT_TRUE(ZelVector_QuiloAudioCodecSwap(&a, &b));
    EXPECT_EQ(a.begin, bStorage);
    EXPECT_EQ(b.begin, aStorage);
    EXPECT_EQ(one.allocations, allocations);
    EXPECT_EQ(pool.handles[4].refCount->useCount.load(), 3);

    /* Across allocators the elements are copied and each vector keeps its own allocator. */
    ASSERT_NE(ZelVector_QuiloAudioCodecConstructN(&c, 1, &pool.handles[1], other.get()), nullptr);
    ASSERT_TRUE(ZelVector_QuiloAudioCodecSwap(&b, &c));
    EXPECT_EQ(b.allocator, one.get());
    EXPECT_EQ(c.allocator, other.get());
    ASSERT_EQ(c.end - c.begin, 3);
    EXPECT_EQ(c.begin[2].object, pool.handles[2].object);
    ASSERT_EQ(b.end - b.begin, 1);
    EXPECT_EQ(b.begin[0].object, pool.handles[1].object);
    ZelVector_QuiloAudioCodecDestruct(&a);
    ZelVector_QuiloAudioCodecDestruct(&b);
    ZelVector_QuiloAudioCodecDestruct(&c);
}

} // namespace QUILO_UNITY_ID
} // namespace
