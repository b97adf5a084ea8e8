/* The SEI units of the encoder read back through the decoder's SEI readers, and the module start. */
#include "codecs/h264enc/ZelH264EncoderSei.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelVersion.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264Sei.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelH264SvcPacketTracker.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The unit's RBSP after its header byte. */
std::vector<uint8_t> Rbsp_(const ZelDataBuffer& unit, bool startCode, uint8_t* type)
{
    // The output gets 16 spare zeroed bytes; removing emulation prevention bytes can only shorten
    // a unit, so the RBSP fits.
    std::vector<uint8_t> in(unit.data, unit.data + unit.size), out(unit.size + 16, 0);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    uint8_t refIdc = 0;
    ZelBool more = ZEL_FALSE;
    // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void. After a failure the callers still get a buffer back.
    EXPECT_EQ(0u, ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, type, &more, startCode ? ZEL_TRUE : ZEL_FALSE));
    EXPECT_EQ(0, refIdc);
    // The returned vector keeps 16 zero bytes behind the RBSP, so its size() is not the message's
    // length. Callers must take the length from the payload size byte at index 1.
    out.resize(rbsp.size + 16, 0);
    return out;
}

class H264EncoderSei : public H264EncoderTest
{
};

// Writes the message, parses it back and compares each entry with the encoder's own layers.
// Entries run through the temporal levels of one spatial layer before the next, so entry k is
// level k % 3 of layer k / 3.
TEST_F(H264EncoderSei, ScalabilityInformationListsEveryLayerAndLevel)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->temporalMode = ZEL_TEMPORAL_MODE_2;
            // Without start codes the unit begins at its NAL header, which is why data[0] can be
            // compared with 0x06 directly.
            c->annexB = 0;
        });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ASSERT_EQ(2u, e->numSqLyrs);
    ZelDataBuffer buffer;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 4096, ZelAllocatorGetDefault()));
    ASSERT_EQ(0, ZelH264EncoderWriteSeiNal(e.get(), 24, &buffer));
    EXPECT_EQ(0x06, buffer.data[0]);
    uint8_t type = 0;
    std::vector<uint8_t> rbsp = Rbsp_(buffer, false, &type);
    EXPECT_EQ(6, type);
    EXPECT_EQ(24, rbsp[0]);
    ZelBitstream r;
    // Payload type and payload size take one byte each while they are below 255, so the payload
    // itself starts at index 2.
    ZelBitstreamConstruct(&r, rbsp.data() + 2, uint32_t(rbsp.size() - 2));
    ZelH264LayerParamTable table;
    memset(&table, 0, sizeof(table));
    table.allocator = ZelAllocatorGetDefault();
    ASSERT_NE(0u, ZelH264SeiReadScalabilityInfo(&table, &r));
    // The reader must use exactly the bytes that the size byte announces; the division drops the
    // bits of a last, partly read byte.
    EXPECT_EQ(rbsp[1], r.bitPos / 8);
    // The field holds the count less one, so 5 means two spatial layers of three temporal levels.
    // It has to be fatal, as the loop below indexes six entries.
    ASSERT_EQ(5, table.num_layers_minus1);
    // An identifier is 128 times the spatial layer plus the temporal level: entry 4 is layer 1,
    // level 1, hence 129.
    const uint16_t kIds[6] = {0, 1, 2, 128, 129, 130};
    for (uint32_t k = 0; k < 6; ++k)
    {
        const ZelH264LayerParam* p = table.entries[k];
        EXPECT_EQ(kIds[k], p->layer_id);
        EXPECT_EQ(k % 3, p->temporal_id);
        EXPECT_EQ(k / 3, p->dependency_id);
        EXPECT_EQ(e->sqLyr[k / 3]->widthMbs - 1, p->frm_width_in_mbs_minus1) << k;
        EXPECT_EQ(e->sqLyr[k / 3]->heightMbs - 1, p->frm_height_in_mbs_minus1) << k;
        std::vector<uint16_t> deltas(p->directly_dependent_layer_id_delta_minus1,
                                     p->directly_dependent_layer_id_delta_minus1 +
                                         p->num_directly_dependent_layers);
        // Each delta is the identifier's distance to a layer it depends on, less one. The level
        // just below gives 0, the same level of the lower spatial layer gives 127. Entry 4 (129)
        // thus expects {0, 127}, meaning layers 128 and 1; entry 0 expects none. The order counts
        // in the comparison.
        std::vector<uint16_t> want;
        if (k % 3 != 0)
            want.push_back(0);
        if (k >= 3)
            want.push_back(127);
        EXPECT_EQ(want, deltas) << k;
    }
    ZelH264LayerParamTableDestruct(&table);

    /* A short buffer refuses the unit and keeps its size. */
    ZelDataBuffer small;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&small, 8, ZelAllocatorGetDefault()));
    // A size of 3 set beforehand tells an untouched buffer from one that was reset to empty.
    ZelDataBufferSetSize(&small, 3);
    EXPECT_EQ(12, ZelH264EncoderWriteSeiNal(e.get(), 24, &small));
    EXPECT_EQ(3u, small.size);
    ZelDataBufferDestruct(&small);
    ZelDataBufferDestruct(&buffer);
}

/* The scalability SEI as the sender packs it, after the PACSI of an intra frame's first STAP-A, and as
   the receiver takes it back out (STAP-A, RBSP, the SEI's payload list, the payload) reaches the packet
   tracker, which then knows a TL0 frame to run from the base layer to the top spatial layer. */
TEST_F(H264EncoderSei, ScalabilityInformationReachesThePacketTracker)
{
    // annexB stays at the fixture's default; the later reads treat the SEI as a unit without a
    // start code.
    H264EncoderTestConfig cfg([](ZelH264EncoderConfigContentBody* c) { c->temporalMode = ZEL_TEMPORAL_MODE_2; });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ASSERT_EQ(2u, e->numSqLyrs);
    ASSERT_TRUE(ZelH264PayloadModuleInitialize());
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelDataBuffer sei, pacsiUnit = {}, stap = {};
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&sei, 4096, a));
    ASSERT_EQ(0, ZelH264EncoderWriteSeiNal(e.get(), 24, &sei));
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, a);
    pacsi.header.nal_unit_type = 30;
    pacsi.header.idr_flag = 1;
    pacsi.X = pacsi.Y = pacsi.A = pacsi.C = pacsi.S = 1;
    pacsi.IDRPICID = 1;
    ASSERT_TRUE(ZelH264PacsiWrite(&pacsi, &pacsiUnit, a));
    ZelVector<ZelDataBuffer> sent;
    ZelVectorConstructDefault(&sent, a);
    // The order matters: after parsing, the PACSI is expected at index 0 and the SEI at index 1.
    ZelVectorPushBack(&sent, &pacsiUnit);
    ZelVectorPushBack(&sent, &sei);
    ASSERT_TRUE(ZelH264RtpPacketBuildStapA(&sent, &stap, a));

    ZelVector<ZelDataBuffer> units;
    ZelVectorConstructDefault(&units, a);
    ASSERT_TRUE(ZelH264RtpPacketParseStapA(&stap, &units));
    ASSERT_EQ(2u, ZelVectorSize(&units));
    ZelH264Pacsi received;
    ZelH264PacsiConstruct(&received, a);
    ASSERT_NE(nullptr, ZelH264PacsiParse(&received, &units.begin[0], a));
    // The low five bits of the header byte are the unit type; the mask removes nal_ref_idc.
    ASSERT_EQ(6, units.begin[1].data[0] & 31);
    ZelDataBuffer rbsp;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&rbsp, units.begin[1].size, a));
    ZelBitstream in, out;
    ZelBitstreamConstruct(&in, units.begin[1].data, units.begin[1].size);
    ZelBitstreamConstruct(&out, rbsp.data, units.begin[1].size);
    uint8_t refIdc = 0, type = 0;
    ZelBool more = ZEL_FALSE;
    ASSERT_EQ(0u, ZelH264ReadNalUnit(&in, &out, &refIdc, &type, &more, ZEL_FALSE));
    // The bitstream wrote straight into the buffer's memory, so the buffer must be told its length
    // before the payload list is read from it.
    ZelDataBufferSetSize(&rbsp, out.size);
    uint32_t types[ZEL_H264_SEI_MAX_PAYLOADS], count = 0;
    ASSERT_EQ(0u, ZelH264SeiListPayloadTypes(&rbsp, &count, types));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(24u, types[0]);
    ZelH264LayerParamTable table;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&table, 1, a));
    // Zero means success here, unlike ZelH264SeiReadScalabilityInfo, whose result the first test
    // requires to be nonzero.
    ASSERT_EQ(0u, ZelH264SeiReadPayloadAt(&rbsp, 0, 24, &table));

    struct Requests_
    {
        // The tracker's requests are ignored, since the test looks only at the entries it records.
        static void Needed(ZelVideoPacketTracker*, uint16_t) {}
        static void NotNeeded(ZelVideoPacketTracker*, uint16_t, uint32_t) {}
    };
    ZelH264SvcPacketTracker tracker;
    ASSERT_NE(nullptr, ZelH264SvcPacketTrackerConstruct(&tracker, 64, Requests_::Needed, Requests_::NotNeeded,
                                                        nullptr, a));
    ZelBool duplicate = ZEL_FALSE;
    // Only this first packet brings the layer table. The second passes null, so the tracker has to
    // work from what it kept, which the layerTable check at the end confirms.
    EXPECT_TRUE(ZelH264SvcPacketTrackerPacketReceived(&tracker, 100, &received, &table, nullptr, &duplicate));
    /* The top spatial layer's packet ends the frame. */
    received.header.dependency_id = 1;
    received.S = 0;
    received.E = 1;
    EXPECT_TRUE(ZelH264SvcPacketTrackerPacketReceived(&tracker, 101, &received, nullptr, nullptr, &duplicate));
    // The newest entry is packet 101, so one step back is packet 100, the frame's first.
    const ZelVideoPacketTrackerEntry& first = tracker.base.entries[ZelVideoPacketTrackerIndexAdd(
        &tracker.base, tracker.base.newest, -1)];
    EXPECT_EQ(100, first.sequenceNumber);
    EXPECT_EQ(0x00, first.lowerBound);
    EXPECT_EQ(0x10, first.upperBound);
    EXPECT_EQ(6u, uint32_t(tracker.layerTable.num_layers_minus1) + 1);

    ZelH264SvcPacketTrackerDestruct(&tracker);
    ZelH264LayerParamTableDestruct(&table);
    ZelDataBufferDestruct(&rbsp);
    ZelH264PacsiDestruct(&received);
    ZelVectorDestruct(&units);
    ZelVectorDestruct(&sent);
    ZelH264PacsiDestruct(&pacsi);
    ZelDataBufferDestruct(&stap);
    ZelDataBufferDestruct(&pacsiUnit);
    ZelDataBufferDestruct(&sei);
    ZelH264PayloadModuleUninitialize();
}

TEST_F(H264EncoderSei, CodecVersionMessage)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->annexB = 1;
            c->activeCodecVersion = 5;
        });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ZelDataBuffer buffer;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 256, ZelAllocatorGetDefault()));
    ASSERT_EQ(0, ZelH264EncoderWriteSeiNal(e.get(), 5, &buffer));
    const uint8_t kStart[5] = {0, 0, 0, 1, 0x06};
    EXPECT_EQ(0, memcmp(kStart, buffer.data, 5));
    uint8_t type = 0;
    std::vector<uint8_t> rbsp = Rbsp_(buffer, true, &type);
    EXPECT_EQ(5, rbsp[0]);
    const ZelVersion v = ZelVersionGetNumber();
    char want[64];
    snprintf(want, sizeof(want), "5:%u.%u.%u.%u", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    // The payload is the 16 identifier bytes and the text without its terminating zero.
    EXPECT_EQ(16 + strlen(want), rbsp[1]);
    ZelBitstream r;
    ZelBitstreamConstruct(&r, rbsp.data() + 2, uint32_t(rbsp.size() - 2));
    ZelH264SeiUserData ud;
    ASSERT_NE(nullptr, ZelH264SeiUserDataConstruct(&ud, ZelAllocatorGetDefault()));
    // The reader is given the payload size because user data carries no length of its own; the
    // text is whatever follows the 16 identifier bytes.
    ASSERT_NE(0u, ZelH264SeiReadUserData(&ud, &r, rbsp[1]));
    EXPECT_EQ(0, memcmp("QuiloCodecVerNum", ud.uuid, 16));
    EXPECT_EQ(std::string(want), std::string(reinterpret_cast<const char*>(ud.data), ud.size));
    ZelH264SeiUserDataDestruct(&ud);
    ZelDataBufferDestruct(&buffer);

    /* Nine characters of value: a payload size byte of 25. */
    uint8_t data[64] = {};
    ZelBitstream w;
    ZelBitstreamConstruct(&w, data, sizeof(data));
    const uint32_t bytes = ZelH264EncoderPutQuiloCodecVersionNumberInSei(&w, 5, ZelAllocatorGetDefault());
    // The writer called directly emits no payload type, so the count is one size byte, the
    // identifier and the text, and data[0] is the size.
    EXPECT_EQ(1 + 16 + strlen(want), bytes);
    // The text's length varies with the version's digits, so the fixed value 25 (16 + 9) is
    // checked only when it applies.
    if (strlen(want) == 9)
        EXPECT_EQ(25, data[0]);
}

TEST(ZelH264EncoderModule, StartsOnceRegistersItsCategoriesAndFillsItsTable)
{
    ASSERT_TRUE(ZelH264EncoderModuleInitialize());
    for (const char* name : {"ZelH264EncoderSts", "ZelH264EncoderSettings", "ZelH264EncoderAppSharing"})
        EXPECT_GE(ZelLogFindCategory(name), 0) << name;
    const int appSharing = ZelH264EncoderAppSharingLogCategory();
    EXPECT_EQ(ZelVideoKernelSelect(&ZelTrans8x8Forms, ZelVideoKernelGetFeatures(ZelProcessorGetCurrent())),
              ZelTrans8x8);
    /* A second start while running registers nothing and fills nothing. */
    ZelTrans8x8 = ZelTrans8x8Forms.portable;
    ASSERT_TRUE(ZelH264EncoderModuleInitialize());
    // The portable form put in the table by hand must survive; a start that filled the table again
    // would have replaced it with the processor's selection.
    EXPECT_EQ(ZelTrans8x8Forms.portable, ZelTrans8x8);
    EXPECT_EQ(appSharing, ZelH264EncoderAppSharingLogCategory());
    // Two starts are matched by two stops. Only then does the next start count as a first one and
    // fill the table again, replacing the form planted above.
    ZelH264EncoderModuleUninitialize();
    ZelH264EncoderModuleUninitialize();
    ASSERT_TRUE(ZelH264EncoderModuleInitialize());
    EXPECT_EQ(ZelVideoKernelSelect(&ZelTrans8x8Forms, ZelVideoKernelGetFeatures(ZelProcessorGetCurrent())),
              ZelTrans8x8);
    ZelH264EncoderModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
