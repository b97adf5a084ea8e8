/*
 * Tests the statistics records, the tables that describe their fields, and one vector type that
 * holds such records. Several record tests loop over kTypes, so one test body covers each listed
 * type through its table: construct, fill, copy or assign, print with Text, destruct. The vector
 * tests tell elements apart by width and look at the storage directly through begin, end and
 * capacityEnd. Records and vectors are destructed by hand, and test allocators supply the live
 * counts and the failures.
 */
#include "api/include/quilo/QuiloStats.h"
#include "api/statistics/QuiloStatsTypes.h"
#include "api/tests/QuiloStatsTestSupport.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_stats_test;

/* The records' fields in declaration order, written out once more as the reference the tables
   must follow: the JSON writers and readers name members after them. */
const struct
{
    const char* record;
    // Names are separated by single spaces with none at the end, because the first test joins the
    // visited names the same way and compares the whole string.
    const char* fields;
} kNames[] = {
    {"QuiloLocalRendererStats", "name id width height frameIntervalSet frameIntervalMeasured totalFrames totalPixels format"},
    {"QuiloLocalRendererStreamStats", "name id width height bufferSize bufferDropped"},
    {"QuiloRemoteRendererStreamStats", "name width height fps fpsInput fpsSent framesDropped lastWidth lastHeight codecName codecIFrames codecFir codecNacks codecLayers sendNetworkBitRate sendNetworkRtt"},
    {"QuiloLocalVideoSourceStats", "name id width height frameIntervalSet frameIntervalMeasured totalFrames format localRendererStreams remoteRendererStreams"},
    {"QuiloRemoteVideoSourceStats", "name id width height showState maxStreamWidth maxStreamHeight maxStreamFrameRate showWidth showHeight showFrameRate showPixelRate fpsDecoderInput fpsDecoded fpsRendered codecName codecIFrames codecFir codecNacks codecLayers receiveNetworkPacketsLost receiveNetworkPacketsConcealed receiveNetworkPacketsReordered receiveNetworkBitRate receiveNetworkRecoveredWithFec localRendererStreams"},
    {"QuiloLocalSpeakerStats", "name id sampleRateSet sampleRateMeasured bitsPerSample numberOfChannels format"},
    {"QuiloLocalSpeakerStreamStats", "name sampleRate bitsPerSample numberOfChannels format delay lowestThreshold lowThreshold highThreshold highestThreshold maxThreshold played underrun overrun lastPlayed lastEnergy"},
    {"QuiloRemoteSpeakerStreamStats", "name sampleRate bitsPerSample numberOfChannels codecName codecQualitySetting codecDtx sendNetworkBitRate sendNetworkRtt"},
    {"QuiloLocalMicrophoneStats", "name id sampleRateSet sampleRateMeasured bitsPerSample numberOfChannels format aecEchoCoupling agcAverageGain noiseSuppressionSnr localSpeakerStreams remoteSpeakerStreams"},
    {"QuiloRemoteMicrophoneStats", "name id sampleRateSet sampleRateMeasured bitsPerSample numberOfChannels codecName codecQualitySetting codecDtx receiveNetworkBitRate receiveNetworkJitter receiveNetworkDroppedPackets receiveNetworkDelay localSpeakerStreams"},
    {"QuiloParticipantStats", "name id userId remoteCameraStats remoteMicrophoneStats remoteWindowShareStats"},
    {"QuiloParticipantGenerationStats", "name id cameraName cameraId width height frameInterval pixelRate enabled"},
    {"QuiloBandwidthStats", "availableBandwidth targetEncoderBitRate actualEncoderBitRate retransmitBitRate totalTransmitBitRate leakyBucketDelay"},
    {"QuiloRateShaperStats", "delayNormal packetsNormal dropNormal delayRetransmit packetsRetransmit"},
    {"QuiloTransportInformationStats", "connectionId componentType connectionType internalLocalAddr internalRemoteAddr externalLocalAddr externalRemoteAddr interfaceName interfaceType addressType transportPlugIn"},
    {"QuiloRoomStats", "id cpuUsage maxEncodePixelRate currentCpuEncodePixelRate currentBandwidthEncodePixelRate maxDecodePixelRate currentCpuDecodePixelRate currentBandwidthDecodePixelRate sendBitRateTotal sendBitRateAvailable receiveBitRateTotal receiveBitRateAvailable maxVideoSources staticSources bandwidthAudio bandwidthVideo bandwidthApp rateShaperAudio rateShaperVideo rateShaperApp participantStats participantGenerationStats reflectorId conferenceId transportInformation"},
    {"QuiloUserStats", "id serviceType host port roomStats"},
    {"QuiloNetworkInterfaceStats", "name type isUp"},
    {"QuiloEndpointStats", "id timeStamp applicationTag libraryVersion buildTag osName osVersion processorBrand processorModel processorSpeed processorPhysicalCores processorLogicalCores networkInterfaceStats userStats localCameraStats localMicrophoneStats localSpeakerStats localRendererStats localWindowShareStats localMonitorStats bytesSentTcp bytesSentUdp bytesReceivedTcp bytesReceivedUdp connectTime loginTimeConsumedMs roomEnterTimeConsumedMs mediaRouteAcquireTimeConsumedMs mediaEnableTimeConsumedMs maxEncodePixelRateInitial"},
};

// Paired with kNames by position, so a new record goes into both lists at the same place. The
// tests that loop over this list then pick it up without further changes.
const QuiloStatsType* const kTypes[] = {
    &kQuiloStatsType_QuiloLocalRendererStats,
    &kQuiloStatsType_QuiloLocalRendererStreamStats,
    &kQuiloStatsType_QuiloRemoteRendererStreamStats,
    &kQuiloStatsType_QuiloLocalVideoSourceStats,
    &kQuiloStatsType_QuiloRemoteVideoSourceStats,
    &kQuiloStatsType_QuiloLocalSpeakerStats,
    &kQuiloStatsType_QuiloLocalSpeakerStreamStats,
    &kQuiloStatsType_QuiloRemoteSpeakerStreamStats,
    &kQuiloStatsType_QuiloLocalMicrophoneStats,
    &kQuiloStatsType_QuiloRemoteMicrophoneStats,
    &kQuiloStatsType_QuiloParticipantStats,
    &kQuiloStatsType_QuiloParticipantGenerationStats,
    &kQuiloStatsType_QuiloBandwidthStats,
    &kQuiloStatsType_QuiloRateShaperStats,
    &kQuiloStatsType_QuiloTransportInformationStats,
    &kQuiloStatsType_QuiloRoomStats,
    &kQuiloStatsType_QuiloUserStats,
    &kQuiloStatsType_QuiloNetworkInterfaceStats,
    &kQuiloStatsType_QuiloEndpointStats,
};

TEST(QuiloStatsTest, TablesNameEveryFieldInOrderAndCoverTheRecords)
{
    // Checked first, since the loop below uses positions counted from kTypes to index kNames and
    // would run past its end if that list were shorter.
    ASSERT_EQ(sizeof(kTypes) / sizeof(kTypes[0]), sizeof(kNames) / sizeof(kNames[0]));
    for (size_t t = 0; t < sizeof(kTypes) / sizeof(kTypes[0]); ++t)
    {
        const QuiloStatsType* type = kTypes[t];
        SCOPED_TRACE(type->name);
        EXPECT_STREQ(type->name, kNames[t].record);
        std::vector<std::string> visited;
        // The visitor is a lambda without captures, so what it gathers travels through the context
        // pointer. Here end is the offset just behind the last field seen, and contiguous stays
        // false once a field has failed the check.
        struct Walk
        {
            std::vector<std::string>* names;
            size_t end;
            bool contiguous;
        } walk = {&visited, 0, true};
        RecordBuffer record(type);
        QuiloStatsRecordConstruct(type, record.get(), ZelAllocatorGetDefault());
        QuiloStatsVisit(
            type, record.get(),
            [](const QuiloStatsField* f, const void*, void* context) {
                Walk* w = static_cast<Walk*>(context);
                w->names->push_back(f->name);
                // Restates how much memory each kind takes. Kinds not named here, such as the
                // media format, count as 4 bytes, and an embedded record counts with the whole
                // size of its own type. A new kind of another size needs its own branch.
                size_t size = f->kind == QUILO_STATS_FIELD_STRING   ? sizeof(ZelString)
                              : f->kind == QUILO_STATS_FIELD_UINT64 ? 8
                              : f->kind == QUILO_STATS_FIELD_BOOL   ? 1
                              : f->kind == QUILO_STATS_FIELD_VECTOR ? sizeof(QuiloStatsVectorView)
                              : f->kind == QUILO_STATS_FIELD_RECORD ? f->type->size
                                                                    : 4;
                // The alignment of an embedded record is inferred from its size: divisible by 8 is
                // taken as 8-byte alignment, anything else as 4. Other kinds align to their own
                // size, up to 8.
                size_t align = f->kind == QUILO_STATS_FIELD_RECORD ? (f->type->size % 8 == 0 ? 8 : 4)
                                                                   : (size > 8 ? 8 : size);
                /* A field left out of a table would leave a gap larger than alignment padding. */
                size_t expected = (w->end + align - 1) / align * align;
                // When a 4-byte field ends at 20 and a 64-bit one follows, expected is (20 + 7) /
                // 8 * 8 = 24. An offset of 32 there would mean 8 bytes that no entry describes.
                w->contiguous = w->contiguous && f->offset == expected;
                w->end = f->offset + size;
            },
            &walk);
        QuiloStatsRecordDestruct(type, record.get());
        std::string joined;
        for (const std::string& n : visited)
            joined += (joined.empty() ? "" : " ") + n;
        EXPECT_EQ(joined, kNames[t].fields);
        EXPECT_TRUE(walk.contiguous) << "the table leaves out a field";
        // Up to 7 bytes may remain as padding behind the last field. The subtraction is unsigned,
        // so a table that reaches past the end of the record gives a huge number and fails as
        // well.
        EXPECT_LE(type->size - walk.end, 7u) << "the table leaves out the last fields";
    }
}

TEST(QuiloStatsTest, ConstructGivesTheDefaultsAndBindsTheAllocator)
{
    ZelTestAllocator allocator;
    for (const QuiloStatsType* type : kTypes)
    {
        SCOPED_TRACE(type->name);
        RecordBuffer record(type);
        // Non-zero bytes go in first, so a field that the constructor skips shows up as 0xA5 bytes
        // instead of passing by chance as zero.
        memset(record.get(), 0xA5, type->size);
        QuiloStatsRecordConstruct(type, record.get(), allocator.get());
        for (size_t i = 0; i < type->count; ++i)
        {
            const QuiloStatsField* f = &type->fields[i];
            SCOPED_TRACE(f->name);
            switch (f->kind)
            {
            case QUILO_STATS_FIELD_STRING:
                EXPECT_EQ(FieldAt<ZelString>(record.get(), f)->size, 0u);
                EXPECT_EQ(FieldAt<ZelString>(record.get(), f)->allocator, allocator.get());
                break;
            case QUILO_STATS_FIELD_VECTOR: {
                const QuiloStatsVectorView* v = FieldAt<QuiloStatsVectorView>(record.get(), f);
                EXPECT_EQ(v->allocator, allocator.get());
                EXPECT_EQ(v->begin, nullptr);
                EXPECT_EQ(v->end, nullptr);
                EXPECT_EQ(v->capacityEnd, nullptr);
                break;
            }
            case QUILO_STATS_FIELD_UINT64: {
                // The 13 characters compared cover both frameIntervalSet and
                // frameIntervalMeasured. The type name is needed too, because
                // QuiloLocalVideoSourceStats has fields of the same names that must start at 0,
                // while the renderer's start at the largest signed 64-bit value.
                bool interval = strcmp(type->name, "QuiloLocalRendererStats") == 0 && strncmp(f->name, "frameInterval", 13) == 0;
                EXPECT_EQ(*FieldAt<uint64_t>(record.get(), f), interval ? 9223372036854775807ull : 0u);
                break;
            }
            case QUILO_STATS_FIELD_MEDIA_FORMAT:
                EXPECT_EQ(*FieldAt<QuiloMediaFormat>(record.get(), f), QUILO_MEDIAFORMAT_NULL);
                // The null format is not 0, so clearing a record to zero bytes would not give its
                // defaults.
                EXPECT_EQ((int)QUILO_MEDIAFORMAT_NULL, 2);
                break;
            case QUILO_STATS_FIELD_BOOL:
                EXPECT_EQ(*FieldAt<uint8_t>(record.get(), f), 0);
                break;
            // The fields of an embedded record are not looked at through its owner; only the
            // allocation count below takes in that part.
            case QUILO_STATS_FIELD_RECORD:
                break;
            default:
                EXPECT_EQ(*FieldAt<uint32_t>(record.get(), f), 0u);
                break;
            }
        }
        EXPECT_EQ(allocator.LiveCount(), 0u) << "construct allocates nothing";
        QuiloStatsRecordDestruct(type, record.get());
    }
}

TEST(QuiloStatsTest, CopiesAreIndependentAndAssignmentReplacesEveryField)
{
    for (const QuiloStatsType* type : kTypes)
    {
        SCOPED_TRACE(type->name);
        ZelTestAllocator first, second;
        // Source and target use different allocators and get different contents, so the assignment
        // has old values to replace, and storage simply taken over from the source would belong to
        // the wrong allocator.
        RecordBuffer source(type), copy(type), target(type);
        QuiloStatsRecordConstruct(type, source.get(), first.get());
        Fill(type, source.get(), 1, 3);
        std::string expected = Text(type, source.get());

        QuiloStatsRecordConstructCopy(type, copy.get(), source.get());
        QuiloStatsRecordConstruct(type, target.get(), second.get());
        Fill(type, target.get(), 7, 2);
        QuiloStatsRecordAssign(type, target.get(), source.get());
        // The source goes before either result is printed, so a copy that still shared a string or
        // vector with it would be reading released storage.
        QuiloStatsRecordDestruct(type, source.get());
        EXPECT_EQ(Text(type, copy.get()), expected);
        EXPECT_EQ(Text(type, target.get()), expected);

        // Assigning a record to itself must not release the contents before they have been read.
        QuiloStatsRecordAssign(type, target.get(), target.get());
        EXPECT_EQ(Text(type, target.get()), expected) << "self-assignment";
        QuiloStatsRecordDestruct(type, copy.get());
        QuiloStatsRecordDestruct(type, target.get());
    }
}

TEST(QuiloStatsTest, CopiesThatRunOutOfMemoryLeaveEmptyPartsAndLeakNothing)
{
    const QuiloStatsType* type = &kQuiloStatsType_QuiloEndpointStats;
    ZelTestAllocator allocator;
    RecordBuffer source(type);
    QuiloStatsRecordConstruct(type, source.get(), allocator.get());
    Fill(type, source.get(), 1, 6);
    std::string full = Text(type, source.get());
    // The budget grows by one each round, so the point of failure moves through the copy step by
    // step. The copy and the assignment of a round draw on the same budget.
    for (int budget = 0;; ++budget)
    {
        allocator.FailAfter(budget);
        RecordBuffer copy(type), target(type);
        QuiloStatsRecordConstructCopy(type, copy.get(), source.get());
        // Text walks the copy while parts of it may be missing, so a string or vector whose
        // allocation failed must still be a valid empty one.
        std::string copied = Text(type, copy.get());
        QuiloStatsRecordConstruct(type, target.get(), allocator.get());
        QuiloStatsRecordAssign(type, target.get(), source.get());
        allocator.Heal();
        QuiloStatsRecordDestruct(type, copy.get());
        QuiloStatsRecordDestruct(type, target.get());
        // The first complete copy shows that the budget now covers all that copying needs, so the
        // search ends. The destructs stand above this check so that the last round cleans up too.
        if (copied == full)
            break;
        // Keeps a copy that never becomes complete from looping forever.
        ASSERT_LT(budget, 10000);
    }
    QuiloStatsRecordDestruct(type, source.get());
    // One allocator serves all the rounds, so a block lost in any of them is still counted here,
    // once the source has gone as well.
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST(QuiloStatsTest, RecordCasesOfTheirOwn)
{
    ZelTestAllocator allocator;
    /* Assigned many times, one showState text stays allocated. */
    QuiloRemoteVideoSourceStats a, b;
    QuiloRemoteVideoSourceStatsConstruct(&a, allocator.get());
    QuiloRemoteVideoSourceStatsConstruct(&b, allocator.get());
    ZelStringAssignCStr(&a.showState, "auto");
    size_t live = 0;
    for (int i = 0; i < 50; ++i)
    {
        QuiloRemoteVideoSourceStatsAssign(&b, &a);
        // The first assignment gives b its own text, so the count is taken after it. The other 49
        // must leave it unchanged: a text replaced without being released would add to it each
        // time.
        if (i == 0)
            live = allocator.LiveCount();
        EXPECT_EQ(allocator.LiveCount(), live);
    }
    EXPECT_STREQ(ZelStringCStr(&b.showState), "auto");
    QuiloRemoteVideoSourceStatsDestruct(&a);
    QuiloRemoteVideoSourceStatsDestruct(&b);

    QuiloLocalRendererStreamStats s, t;
    QuiloLocalRendererStreamStatsConstruct(&s, allocator.get());
    s.bufferSize = 5;
    s.bufferDropped = 1;
    QuiloLocalRendererStreamStatsConstructCopy(&t, &s);
    EXPECT_EQ(t.bufferSize, 5u);
    EXPECT_EQ(t.bufferDropped, 1u);
    QuiloLocalRendererStreamStatsDestruct(&s);
    QuiloLocalRendererStreamStatsDestruct(&t);

    QuiloNetworkInterfaceStats n;
    QuiloNetworkInterfaceStatsConstructFromValues(&n, "eth0", "WIRED", 1, allocator.get());
    EXPECT_STREQ(ZelStringCStr(&n.name), "eth0");
    EXPECT_STREQ(ZelStringCStr(&n.type), "WIRED");
    EXPECT_EQ(n.isUp, 1);
    QuiloNetworkInterfaceStatsDestruct(&n);
}

/* A tree as the endpoint builds it: users, rooms with their six embedded records, participants,
   remote devices and their streams. */
TEST(QuiloStatsTest, TreesCopyAssignAndDestroyWhole)
{
    ZelTestAllocator one, two;
    QuiloEndpointStats root, other, copy;
    QuiloEndpointStatsConstruct(&root, one.get());
    Fill(&kQuiloStatsType_QuiloEndpointStats, &root, 1, 6);
    // These checks make sure that the filled tree really reaches down to the streams of a remote
    // camera; with a shallow tree the comparisons below would prove little. Each level is also
    // checked before the next line goes through its pointer.
    ASSERT_EQ(root.userStats.end - root.userStats.begin, 1);
    const QuiloRoomStats* room = root.userStats.begin->roomStats.begin;
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room->bandwidthApp.leakyBucketDelay, 0u);
    ASSERT_NE(room->participantStats.begin, nullptr);
    ASSERT_NE(room->participantStats.begin->remoteCameraStats.begin, nullptr);
    ASSERT_NE(room->participantStats.begin->remoteCameraStats.begin->localRendererStreams.begin, nullptr);

    QuiloEndpointStatsConstruct(&other, two.get());
    Fill(&kQuiloStatsType_QuiloEndpointStats, &other, 5, 4);
    QuiloEndpointStatsAssign(&other, &root);
    // Copied from other and not from root, so the test also shows that an assigned tree can itself
    // be copied whole.
    QuiloEndpointStatsConstructCopy(&copy, &other);
    std::string expected = Text(&kQuiloStatsType_QuiloEndpointStats, &root);
    // The whole first tree is released before the other two are printed, so no level of either may
    // point into it.
    QuiloEndpointStatsDestruct(&root);
    EXPECT_EQ(Text(&kQuiloStatsType_QuiloEndpointStats, &other), expected);
    EXPECT_EQ(Text(&kQuiloStatsType_QuiloEndpointStats, &copy), expected);
    EXPECT_EQ(other.id.allocator, two.get()) << "assigned strings keep the target's allocator";
    QuiloEndpointStatsDestruct(&other);
    QuiloEndpointStatsDestruct(&copy);
}

// The name gives each element a string besides its number, so copying an element takes more than
// copying its bytes. The caller owns the result and must destruct it. It uses the default
// allocator and so stays out of the test allocators' counts and budgets.
QuiloLocalRendererStats Renderer(uint32_t width)
{
    QuiloLocalRendererStats r;
    QuiloLocalRendererStatsConstruct(&r, ZelAllocatorGetDefault());
    r.width = width;
    ZelStringAssignCStr(&r.name, ("renderer " + std::to_string(width)).c_str());
    return r;
}

// The widths stand for the elements, so one comparison checks both content and order. A vector
// without storage has begin equal to end and gives an empty list.
std::vector<uint32_t> Widths(const ZelVector_QuiloLocalRendererStats* v)
{
    std::vector<uint32_t> out;
    for (const QuiloLocalRendererStats* p = v->begin; p != v->end; ++p)
        out.push_back(p->width);
    return out;
}

size_t Capacity(const ZelVector_QuiloLocalRendererStats* v)
{
    return (size_t)(v->capacityEnd - v->begin);
}

TEST(QuiloStatsVectorTest, GrowthReserveResizeInsertAndErase)
{
    ZelTestAllocator allocator;
    QuiloLocalRendererStats values[6] = {Renderer(0), Renderer(1), Renderer(2), Renderer(3), Renderer(4), Renderer(5)};
    ZelVector_QuiloLocalRendererStats v;
    ASSERT_NE(ZelVector_QuiloLocalRendererStatsConstructN(&v, 0, &values[0], allocator.get()), nullptr);
    EXPECT_EQ(v.begin, nullptr) << "no storage for no elements";
    size_t capacities[5];
    for (int i = 0; i < 5; ++i)
    {
        // The capacity goes from 0 to 2, 4 and 8: the first element gets room for two, the third
        // no longer fits and doubles it to 4, and the fifth doubles it to 8.
        ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsPushBack(&v, &values[i]));
        capacities[i] = Capacity(&v);
    }
    EXPECT_EQ(capacities[0], 2u);
    EXPECT_EQ(capacities[2], 4u);
    EXPECT_EQ(capacities[4], 8u);
    EXPECT_TRUE(ZelVector_QuiloLocalRendererStatsReserve(&v, 3));
    EXPECT_EQ(Capacity(&v), 8u) << "reserve never shrinks";

    /* Insert at the end of a non-full vector copies the value there. */
    QuiloLocalRendererStats* at = ZelVector_QuiloLocalRendererStatsInsert(&v, v.end, &values[5]);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, v.end - 1);
    EXPECT_EQ(Widths(&v), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    // Six elements become seven within the room for 8, and the old elements 1 to 5 each move up
    // one place.
    at = ZelVector_QuiloLocalRendererStatsInsert(&v, v.begin + 1, &values[5]);
    EXPECT_EQ(at, v.begin + 1);
    EXPECT_EQ(Widths(&v), (std::vector<uint32_t>{0, 5, 1, 2, 3, 4, 5}));

    QuiloLocalRendererStats* position = v.begin + 1;
    // The elements behind the erased one move down, so the same address now holds the next
    // element, here 1, and a loop can go on from the returned pointer.
    EXPECT_EQ(ZelVector_QuiloLocalRendererStatsErase(&v, position), position);
    QuiloLocalRendererStats* last = v.begin + 3;
    // Removing 1 and 2 moves 3 to begin + 1, yet the result is still begin + 3, which now holds 5.
    // A loop that went on from it would skip 3 and 4, so a caller has to continue from the first
    // position it passed in.
    EXPECT_EQ(ZelVector_QuiloLocalRendererStatsEraseRange(&v, v.begin + 1, last), last) << "EraseRange returns last";
    EXPECT_EQ(Widths(&v), (std::vector<uint32_t>{0, 3, 4, 5}));
    EXPECT_EQ(ZelVector_QuiloLocalRendererStatsEraseRange(&v, v.begin, v.begin), v.begin);
    // Erasing the last element returns the new end, which must not be dereferenced.
    EXPECT_EQ(ZelVector_QuiloLocalRendererStatsErase(&v, v.end - 1), v.end);
    EXPECT_EQ(Widths(&v), (std::vector<uint32_t>{0, 3, 4}));

    /* Resize 3 -> 5 reserves 3 + 5. */
    ZelVector_QuiloLocalRendererStats small;
    // Construction from a range reserves exactly what it copies, unlike growth by PushBack. The
    // allocation failure test below builds its vectors the same way and so starts with full ones.
    ZelVector_QuiloLocalRendererStatsConstructRange(&small, values, values + 3, allocator.get());
    EXPECT_EQ(Capacity(&small), 3u);
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsResize(&small, 5, &values[5]));
    EXPECT_GE(Capacity(&small), 8u);
    EXPECT_EQ(Widths(&small), (std::vector<uint32_t>{0, 1, 2, 5, 5}));
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsResize(&small, 0, &values[5]));
    EXPECT_EQ(small.begin, small.end);
    EXPECT_NE(small.begin, nullptr) << "resizing to 0 keeps the storage";

    // The vector is empty but still has its storage. Two copies of element 1 give {1, 1}, and
    // putting 3 and 4 in at position 1 gives {1, 3, 4, 1}.
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsInsertN(&small, small.end, 2, &values[1]));
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsInsertRange(&small, small.begin + 1, values + 3, values + 5));
    EXPECT_EQ(Widths(&small), (std::vector<uint32_t>{1, 3, 4, 1}));
    ZelVector_QuiloLocalRendererStatsClear(&small);
    EXPECT_EQ(small.begin, small.end);

    // The vectors hold their own copies, so the elements of values still have to be destructed
    // after them.
    ZelVector_QuiloLocalRendererStatsDestruct(&small);
    ZelVector_QuiloLocalRendererStatsDestruct(&v);
    for (QuiloLocalRendererStats& r : values)
        QuiloLocalRendererStatsDestruct(&r);
}

TEST(QuiloStatsVectorTest, SwapAndAssign)
{
    ZelTestAllocator one, two;
    QuiloLocalRendererStats values[4] = {Renderer(10), Renderer(11), Renderer(12), Renderer(13)};
    ZelVector_QuiloLocalRendererStats a, b, c, empty1, empty2;
    ZelVector_QuiloLocalRendererStatsConstructRange(&a, values, values + 1, one.get());
    ZelVector_QuiloLocalRendererStatsConstructRange(&b, values + 1, values + 4, one.get());
    ZelVector_QuiloLocalRendererStatsConstructRange(&c, values + 2, values + 4, two.get());
    ZelVector_QuiloLocalRendererStatsConstructN(&empty1, 0, values, one.get());
    ZelVector_QuiloLocalRendererStatsConstructN(&empty2, 0, values, two.get());
    // With nothing to copy, a swap across two allocators still has to report success.
    EXPECT_TRUE(ZelVector_QuiloLocalRendererStatsSwap(&empty1, &empty2));

    /* One allocator: the storage changes hands, no element is copied. */
    QuiloLocalRendererStats* aStorage = a.begin;
    QuiloLocalRendererStats* bStorage = b.begin;
    // Before this swap a is {10} and b is {11, 12, 13}; afterwards a holds the three elements,
    // which the swap with c below starts from.
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsSwap(&a, &b));
    EXPECT_EQ(a.begin, bStorage);
    EXPECT_EQ(b.begin, aStorage);

    /* Two allocators: each keeps its own and holds copies of the other's elements. */
    ASSERT_TRUE(ZelVector_QuiloLocalRendererStatsSwap(&a, &c));
    EXPECT_EQ(a.allocator, one.get());
    EXPECT_EQ(c.allocator, two.get());
    EXPECT_EQ(Widths(&a), (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(Widths(&c), (std::vector<uint32_t>{11, 12, 13}));

    /* Assign beyond the target's capacity: storage of exactly the source's size. */
    ZelVector_QuiloLocalRendererStats big;
    ZelVector_QuiloLocalRendererStatsConstructRange(&big, values, values + 4, two.get());
    ASSERT_NE(ZelVector_QuiloLocalRendererStatsAssign(&a, &big), nullptr);
    // An assignment that needs more room takes exactly 4 places; it does not leave spare room as
    // PushBack does.
    EXPECT_EQ(Capacity(&a), 4u);
    EXPECT_EQ(Widths(&a), (std::vector<uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(ZelVector_QuiloLocalRendererStatsAssign(&a, &a), &a);
    EXPECT_EQ(Widths(&a), (std::vector<uint32_t>{10, 11, 12, 13}));

    for (ZelVector_QuiloLocalRendererStats* v : {&a, &b, &c, &empty1, &empty2, &big})
        ZelVector_QuiloLocalRendererStatsDestruct(v);
    for (QuiloLocalRendererStats& r : values)
        QuiloLocalRendererStatsDestruct(&r);
}

/* Every allocating operation under an allocator that fails its n-th request: the table's result,
   the vector as the failure rules leave it, and nothing leaked. */
TEST(QuiloStatsVectorTest, AllocationFailuresFollowTheTable)
{
    QuiloLocalRendererStats values[3] = {Renderer(20), Renderer(21), Renderer(22)};
    struct Case
    {
        const char* name;
        // Assign is the one case marked false: when it fails, the old elements are gone and begin
        // and end are both null.
        bool leavesUnchanged; /* else: empty without storage */
        // Brings the different results down to one bool: Insert and Assign report failure with a
        // null pointer, the other operations with a false value.
        bool (*run)(ZelVector_QuiloLocalRendererStats* v, ZelVector_QuiloLocalRendererStats* other,
                    const QuiloLocalRendererStats* values);
    } cases[] = {
        {"PushBack", true, [](auto* v, auto*, auto* x) { return (bool)ZelVector_QuiloLocalRendererStatsPushBack(v, x); }},
        {"Reserve", true, [](auto* v, auto*, auto*) { return (bool)ZelVector_QuiloLocalRendererStatsReserve(v, 9); }},
        {"Insert", true, [](auto* v, auto*, auto* x) { return ZelVector_QuiloLocalRendererStatsInsert(v, v->begin, x) != nullptr; }},
        {"InsertN", true, [](auto* v, auto*, auto* x) { return (bool)ZelVector_QuiloLocalRendererStatsInsertN(v, v->begin, 3, x); }},
        {"InsertRange", true, [](auto* v, auto*, auto* x) { return (bool)ZelVector_QuiloLocalRendererStatsInsertRange(v, v->end, x, x + 3); }},
        {"Resize", true, [](auto* v, auto*, auto* x) { return (bool)ZelVector_QuiloLocalRendererStatsResize(v, 4, x); }},
        {"Swap", true, [](auto* v, auto* o, auto*) { return (bool)ZelVector_QuiloLocalRendererStatsSwap(v, o); }},
        {"Assign", false, [](auto* v, auto* o, auto*) { return ZelVector_QuiloLocalRendererStatsAssign(v, o) != nullptr; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int budget = 0;; ++budget)
        {
            // Allocators and vectors are new in each round, since a failed Assign leaves v empty
            // and the next round must start from the same two elements.
            ZelTestAllocator failing, other;
            ZelVector_QuiloLocalRendererStats v, o;
            // With room for exactly its 2 elements, v needs new memory even for a single PushBack
            // or Insert. The other vector has its own allocator, so Swap has to copy elements
            // instead of exchanging storage.
            ASSERT_NE(ZelVector_QuiloLocalRendererStatsConstructRange(&v, values, values + 2, failing.get()), nullptr);
            ASSERT_NE(ZelVector_QuiloLocalRendererStatsConstructRange(&o, values, values + 3, other.get()), nullptr);
            std::vector<uint32_t> before = Widths(&v);
            QuiloLocalRendererStats* storage = v.begin;
            // Set only after both vectors are built, so that the budget is spent by the operation
            // under test alone.
            failing.FailAfter(budget);
            bool ok = c.run(&v, &o, values);
            failing.Heal();
            if (!ok)
            {
                if (c.leavesUnchanged)
                {
                    EXPECT_EQ(Widths(&v), before) << "budget " << budget;
                    // The same storage is wanted, not just equal elements, so pointers that a
                    // caller holds into the vector stay valid after a failed call.
                    EXPECT_EQ(v.begin, storage);
                }
                else
                {
                    EXPECT_EQ(v.begin, nullptr);
                    EXPECT_EQ(v.end, nullptr);
                }
            }
            ZelVector_QuiloLocalRendererStatsDestruct(&v);
            ZelVector_QuiloLocalRendererStatsDestruct(&o);
            // Ends at the first budget with which the operation succeeds. The destructs above run
            // in failing rounds too, so a vector must remain destructible after a failure.
            if (ok)
                break;
            ASSERT_LT(budget, 100);
        }
    }
    /* The constructors: NULL and empty without storage. */
    for (int budget = 0; budget < 3; ++budget)
    {
        ZelTestAllocator failing;
        failing.FailAfter(budget);
        ZelVector_QuiloLocalRendererStats v;
        // A failed construction leaves no storage to release, so only the successful branch
        // destructs the vector.
        if (ZelVector_QuiloLocalRendererStatsConstructN(&v, 2, values, failing.get()) == nullptr)
            EXPECT_EQ(v.begin, nullptr);
        else
            ZelVector_QuiloLocalRendererStatsDestruct(&v);
    }
    for (QuiloLocalRendererStats& r : values)
        QuiloLocalRendererStatsDestruct(&r);
}

} // namespace QUILO_UNITY_ID
} // namespace
