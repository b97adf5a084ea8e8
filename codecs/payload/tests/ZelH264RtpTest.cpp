/*
 * Checks the H.264 RTP functions: classifying packets, building and parsing STAP-A and FU-A,
 * finding intra data, and reading SVC headers, PACSI units and layer numbers. Apart from
 * PacsiCarriedUnits, each test walks a table of named byte strings and prints the case name on
 * failure. The log capture grows over a whole test, so tables that compare messages note its size
 * before a case and look only at what came after. Several outputs start with stale content to show
 * that a call replaces it.
 */
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelH264SvcRtp.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/payload/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::string> Messages;

/* Starts the module and captures its messages at error and debug level. */
struct H264Rtp : ::testing::Test
{
    // Held by pointer because the capture needs the category of a started module and so cannot be
    // built with the fixture.
    std::unique_ptr<ZelLogCapture> log;
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelH264PayloadModuleInitialize());
        log.reset(new ZelLogCapture(ZelH264PayloadGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_DEBUG}));
    }
    void TearDown() override
    {
        // The capture was made last, so it goes first; the module and the log follow in reverse
        // order of their start.
        log.reset();
        ZelH264PayloadModuleUninitialize();
        ZelLogUninitialize();
    }
};

TEST_F(H264Rtp, PacketTypesAndTheirNames)
{
    struct Case
    {
        const char* name;
        // The type is the low five bits of the first byte: 0x65 gives 5, 0x74 gives 20, 0x78 gives
        // 24.
        Bytes bytes;
        // 1 and 2 stand for single units with and without coded slice data; 24 to 30 are the
        // packet's own type. Type 31 depends on the upper five bits of the next byte: 0x08 holds
        // subtype 1 and gives 33, 0x10 holds 2 and gives 34, while subtype 0 or no second byte
        // gives 0.
        uint32_t type;
        const char* text;
    } cases[] = {
        {"empty", {}, 0, "unknown H.264 packet type"},
        {"IDR slice", {0x65, 0x88}, 1, "single VCL NAL unit"},
        {"SVC slice", {0x74, 0x80}, 1, "single VCL NAL unit"},
        {"SPS", {0x67, 0x42}, 2, "single non-VCL NAL unit"},
        {"prefix", {0x6E, 0xC0}, 2, "single non-VCL NAL unit"},
        {"reserved 21", {0x75}, 2, "single non-VCL NAL unit"},
        {"STAP-A", {0x78}, 24, "STAP-A"},
        {"STAP-B", {0x79}, 25, "STAP-B"},
        {"MTAP16", {0x7A}, 26, "MTAP16"},
        {"MTAP24", {0x7B}, 27, "MTAP24"},
        {"FU-A", {0x7C, 0x85}, 28, "FU-A"},
        {"FU-B", {0x7D}, 29, "FU-B"},
        {"PACSI", {0x7E}, 30, "PACSI"},
        {"type 31 alone", {0x7F}, 0, "unknown H.264 packet type"},
        {"type 31 subtype 0", {0x7F, 0x00}, 0, "unknown H.264 packet type"},
        {"empty NAL unit", {0x7F, 0x08}, 33, "empty NAL unit"},
        {"NI-MTAP", {0x7F, 0x10}, 34, "NI-MTAP"},
        {"unspecified 0", {0x00}, 0, "unknown H.264 packet type"},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        EXPECT_EQ(c.type, ZelH264RtpPacketGetType(&p.buffer)) << c.name;
        EXPECT_STREQ(c.text, ZelH264PacketTypeToString(ZelH264RtpPacketGetType(&p.buffer))) << c.name;
    }
}

TEST_F(H264Rtp, StapAParse)
{
    struct Case
    {
        const char* name;
        // A header byte, then units that each follow a 16-bit big-endian size. In the row with
        // size 5 only 2 bytes remain, the numbers its message quotes.
        Bytes bytes;
        bool ok;
        // Empty for each failing row, even where a first unit was read before the error: a failed
        // parse hands out nothing.
        std::vector<Bytes> units;
        Messages messages;
    } cases[] = {
        {"two units", {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x03, 0x68, 0xCE, 0x38}, true, {{0x67, 0x42}, {0x68, 0xCE, 0x38}}, {}},
        {"ends exactly after a unit", {0x78, 0x00, 0x01, 0x65}, true, {{0x65}}, {}},
        {"header alone", {0x78}, true, {}, {}},
        {"last size cut short", {0x78, 0x00, 0x01, 0x65, 0x00}, false, {}, {"Error parsing STAP-A NAL 1"}},
        {"zero size", {0x78, 0x00, 0x01, 0x65, 0x00, 0x00}, false, {}, {"NAL is zero length", "Error parsing STAP-A NAL 1"}},
        {"size past the end",
         {0x78, 0x00, 0x05, 0x65, 0x00},
         false,
         {},
         {"nal length too big for packet: nalLen 5 > remainingBytes 2", "Error parsing STAP-A NAL 0"}},
        {"empty", {}, false, {}, {"Packet is zero length"}},
        {"not a STAP-A", {0x65, 0x00, 0x01}, false, {}, {"Packet is not a STAP-A"}},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        NalList out({Bytes{0x01}}); /* left over from an earlier packet */
        auto before = log->Messages().size();
        EXPECT_EQ(c.ok, (bool)ZelH264RtpPacketParseStapA(&p.buffer, &out.nals)) << c.name;
        EXPECT_EQ(c.units, out.Units()) << c.name;
        auto all = log->Messages();
        EXPECT_EQ(c.messages, Messages(all.begin() + before, all.end())) << c.name;
    }
}

TEST_F(H264Rtp, StapABuild)
{
    struct Case
    {
        const char* name;
        // A PACSI unit is accepted only in first place, and a packet type such as FU-A cannot be
        // nested.
        std::vector<Bytes> units;
        bool ok;
        // The first byte joins the units' headers: F is set if any unit has it, and NRI is the
        // largest. Units 0x27, 0x68 and 0x45 have NRI 1, 3 and 2, so the packet starts with 0x60 +
        // 24 = 0x78; the F bit of 0x86 with NRI 0 gives 0x80 + 24 = 0x98.
        Bytes packet;
        Messages messages;
    } cases[] = {
        {"largest NRI",
         {{0x27, 0x42, 0x00}, {0x68, 0xCE}, {0x45, 0x88}},
         true,
         {0x78, 0x00, 0x03, 0x27, 0x42, 0x00, 0x00, 0x02, 0x68, 0xCE, 0x00, 0x02, 0x45, 0x88},
         {}},
        {"F bit of any unit", {{0x01, 0x9A}, {0x86, 0x05}}, true, {0x98, 0x00, 0x02, 0x01, 0x9A, 0x00, 0x02, 0x86, 0x05}, {}},
        {"PACSI first", {{0x7E, 0xC0, 0x80, 0x03, 0x00}, {0x74, 0x80}}, true,
         {0x78, 0x00, 0x05, 0x7E, 0xC0, 0x80, 0x03, 0x00, 0x00, 0x02, 0x74, 0x80}, {}},
        {"PACSI second", {{0x74, 0x80}, {0x7E, 0xC0, 0x80, 0x03, 0x00}}, false, {}, {"Bad NAL type 30 (30) for NAL unit 1 of STAP"}},
        {"FU-A inside", {{0x7C, 0x85, 0x00}}, false, {}, {"Bad NAL type 28 (28) for NAL unit 0 of STAP"}},
        {"empty unit", {{0x65}, {}}, false, {}, {"Bad NAL length 0 for NAL 1"}},
    };
    for (const Case& c : cases)
    {
        NalList in(c.units);
        PayloadBytes out({0xAA});
        auto before = log->Messages().size();
        EXPECT_EQ(c.ok, (bool)ZelH264RtpPacketBuildStapA(&in.nals, &out.buffer, ZelMallocAllocatorGetDefault()))
            << c.name;
        if (c.ok)
        {
            EXPECT_EQ(c.packet, BytesOf(&out.buffer)) << c.name;
            NalList back;
            ASSERT_TRUE(ZelH264RtpPacketParseStapA(&out.buffer, &back.nals)) << c.name;
            EXPECT_EQ(c.units, back.Units()) << c.name;
        }
        auto all = log->Messages();
        EXPECT_EQ(c.messages, Messages(all.begin() + before, all.end())) << c.name;
    }
    // One byte more than the 16-bit size field can express.
    NalList tooLong({Bytes(65536, 0x41)});
    PayloadBytes out({});
    EXPECT_FALSE(ZelH264RtpPacketBuildStapA(&tooLong.nals, &out.buffer, ZelMallocAllocatorGetDefault()));
    EXPECT_EQ("Bad NAL length 65536 for NAL 0", log->Messages().back());
}

TEST_F(H264Rtp, FuABuildAndParse)
{
    const Bytes nal = {0x65, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    PayloadBytes n(nal);
    struct Case
    {
        const char* name;
        // Offsets into the whole unit, end excluded. Offset 0 is the unit's header byte, which is
        // not copied, so the range 0 to 3 carries only 0xAA and 0xBB.
        uint32_t start, end;
        // The first byte keeps F and NRI of 0x65 and takes type 28, giving 0x7C. The second holds
        // start 0x80, end 0x40 and the unit type 5, so it is 0x85, 0x05 or 0x45.
        Bytes packet;
        uint8_t s, e;
    } cases[] = {
        {"first", 0, 3, {0x7C, 0x85, 0xAA, 0xBB}, 1, 0},
        {"middle", 3, 4, {0x7C, 0x05, 0xCC}, 0, 0},
        {"last", 4, 6, {0x7C, 0x45, 0xDD, 0xEE}, 0, 1},
        {"whole unit is never first and last", 0, 6, {0x7C, 0x85, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, 1, 0},
    };
    for (const Case& c : cases)
    {
        PayloadBytes out({});
        ASSERT_TRUE(ZelH264RtpPacketBuildFuA(&n.buffer, c.start, c.end, &out.buffer, ZelMallocAllocatorGetDefault()))
            << c.name;
        EXPECT_EQ(c.packet, BytesOf(&out.buffer)) << c.name;
        PayloadBytes fragment({});
        // 9 is neither flag value, so a flag the parser does not set shows up.
        uint8_t s = 9, e = 9, header = 0;
        ASSERT_TRUE(ZelH264RtpPacketParseFuA(&out.buffer, &fragment.buffer, &s, &e, &header)) << c.name;
        EXPECT_EQ(Bytes(c.packet.begin() + 2, c.packet.end()), BytesOf(&fragment.buffer)) << c.name;
        EXPECT_EQ(c.s, s) << c.name;
        EXPECT_EQ(c.e, e) << c.name;
        // The unit header is rebuilt from both bytes: (0x7C & 0xE0) | 5 = 0x65.
        EXPECT_EQ(0x65, header) << c.name;
    }
    PayloadBytes out({});
    // The unit has 6 bytes, so an end of 7 is refused.
    EXPECT_FALSE(ZelH264RtpPacketBuildFuA(&n.buffer, 4, 7, &out.buffer, ZelMallocAllocatorGetDefault()));

    /* Exactly 2 bytes: an empty fragment; 1 byte or another type: refused. */
    PayloadBytes two({0xFC, 0x41});
    PayloadBytes fragment({0x01});
    uint8_t s = 0, e = 0, header = 0;
    ASSERT_TRUE(ZelH264RtpPacketParseFuA(&two.buffer, &fragment.buffer, &s, &e, &header));
    EXPECT_EQ(0u, fragment.buffer.size);
    EXPECT_EQ(0, s);
    EXPECT_EQ(1, e);
    // 0xFC supplies the upper bits 0xE0 and 0x41 the type 1.
    EXPECT_EQ(0xE1, header);
    PayloadBytes one({0x7C});
    EXPECT_FALSE(ZelH264RtpPacketParseFuA(&one.buffer, &fragment.buffer, &s, &e, &header));
    PayloadBytes stap({0x78, 0x00});
    EXPECT_FALSE(ZelH264RtpPacketParseFuA(&stap.buffer, &fragment.buffer, &s, &e, &header));
    // The refusals of the whole test in order; the calls that succeed must log nothing.
    EXPECT_EQ((Messages{"Bad FU-A range 4 to 7 of a NAL unit of 6 bytes", "Packet is too short for a FU-A",
                        "Packet is not a FU-A"}),
              log->Messages());
}

TEST_F(H264Rtp, IntraOrParameterSet)
{
    struct Case
    {
        const char* name;
        // IDR slices and parameter sets count by type alone. Types 14 and 20 count by bit 0x40 of
        // the byte after the header, the idr_flag. After a type 1 header that bit has no such
        // meaning, hence the row {0x41, 0x40}.
        Bytes bytes;
        // The unit type is in each FU-A fragment, so an IDR slice is seen in a continuation too.
        // The idr_flag byte travels only at the head of the first fragment, so a continued prefix
        // gives false although its data has bit 0x40.
        bool intra;
        // Null means that nothing may be logged. The result false does not tell a refused packet
        // from one without intra data; the message does.
        const char* message;
    } cases[] = {
        {"empty", {}, false, nullptr},
        {"IDR slice", {0x65, 0x88}, true, nullptr},
        {"IDR slice of one byte", {0x65}, true, nullptr},
        {"non-IDR slice", {0x41, 0x9A}, false, nullptr},
        {"non-IDR slice with bit 6 next", {0x41, 0x40}, false, nullptr},
        {"SPS", {0x67, 0x42}, true, nullptr},
        {"PPS", {0x68, 0xCE}, true, nullptr},
        {"SPS extension", {0x6D, 0x00}, true, nullptr},
        {"subset SPS", {0x6F, 0x53}, true, nullptr},
        {"SEI", {0x06, 0x05}, false, nullptr},
        {"prefix with idr_flag", {0x6E, 0xC0, 0x80, 0x03}, true, nullptr},
        {"prefix without idr_flag", {0x6E, 0x80, 0x80, 0x03}, false, nullptr},
        {"SVC slice with idr_flag", {0x74, 0xC0, 0x80, 0x03}, true, nullptr},
        {"STAP-A with a PPS second", {0x78, 0x00, 0x02, 0x41, 0x9A, 0x00, 0x02, 0x68, 0xCE}, true, nullptr},
        {"STAP-A of slices", {0x78, 0x00, 0x02, 0x41, 0x9A, 0x00, 0x01, 0x01}, false, nullptr},
        {"STAP-A with PACSI of idr_flag", {0x78, 0x00, 0x04, 0x7E, 0xC0, 0x80, 0x03}, true, nullptr},
        {"malformed STAP-A", {0x78, 0x00, 0x05, 0x41}, false, "Error parsing STAP-A"},
        {"FU-A of an IDR slice, continuation", {0x7C, 0x05, 0x00}, true, nullptr},
        {"FU-A of a prefix, first", {0x7C, 0x8E, 0x40, 0x80}, true, nullptr},
        {"FU-A of a prefix, continuation", {0x7C, 0x0E, 0x40, 0x80}, false, nullptr},
        {"FU-A of a slice", {0x5C, 0x81, 0x9A}, false, nullptr},
        {"FU-A of one byte", {0x7C}, false, "Error parsing FU-A"},
        {"STAP-B", {0x79, 0x00}, false, "Unsupported NAL unit type 25"},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        auto before = log->Messages().size();
        EXPECT_EQ(c.intra, (bool)ZelH264RtpPacketContainsIntraOrParameterSet(&p.buffer)) << c.name;
        auto all = log->Messages();
        if (c.message != nullptr)
        {
            // Makes sure that back() below is not a message of an earlier row. Only the last one
            // is compared, as the STAP-A parser may log details before it.
            ASSERT_LT(before, all.size()) << c.name;
            EXPECT_EQ(c.message, all.back()) << c.name;
        }
        else
            EXPECT_EQ(before, all.size()) << c.name;
    }
}

TEST_F(H264Rtp, SvcNalHeader)
{
    struct Case
    {
        const char* name;
        // A header needs four bytes, the top bit of the second one set and the last two bits 11;
        // each refused row lacks one of these.
        Bytes bytes;
        bool ok;
        // Values in the order of the record. In 0xF4 0xBF 0x59 0xD7, the first byte is F 1, NRI 3,
        // type 20; 0xBF has idr 0 and priority 63; 0x59 has a 0 flag, dependency 5 and quality 9;
        // 0xD7 has temporal 6, the flags 1, 0, 1 and the reserved 11.
        ZelH264SvcNalHeader fields;
    } cases[] = {
        {"prefix of an IDR base layer", {0x6E, 0xC0, 0x80, 0x03}, true, {0, 3, 14, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"every field", {0xF4, 0xBF, 0x59, 0xD7}, true, {1, 3, 20, 0, 63, 0, 5, 9, 6, 1, 0, 1}},
        {"longer buffer", {0x14, 0xC1, 0x2F, 0xEB, 0x00}, true, {0, 0, 20, 1, 1, 0, 2, 15, 7, 0, 1, 0}},
        {"no extension flag", {0x6E, 0x40, 0x80, 0x03}, false, {}},
        {"reserved bits 10", {0x6E, 0xC0, 0x80, 0x02}, false, {}},
        {"three bytes", {0x6E, 0xC0, 0x80}, false, {}},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        ZelH264SvcNalHeader h;
        ZelH264SvcNalHeaderConstructDefault(&h);
        EXPECT_EQ(c.ok, ZelH264SvcNalHeaderParse(&h, &p.buffer) != nullptr) << c.name;
        if (!c.ok)
            continue;
        // Compares the entire record at once, which relies on there being no padding between its
        // fields.
        EXPECT_EQ(0, memcmp(&c.fields, &h, sizeof h)) << c.name;
        PayloadBytes out({});
        ASSERT_TRUE(ZelH264SvcNalHeaderWrite(&h, &out.buffer, ZelMallocAllocatorGetDefault()));
        EXPECT_EQ(Bytes(c.bytes.begin(), c.bytes.begin() + 4), BytesOf(&out.buffer)) << c.name;
    }

    ZelH264SvcNalHeader h;
    ZelH264SvcNalHeaderConstructDefault(&h);
    struct Setter
    {
        ZelBool (*set)(ZelH264SvcNalHeader*, uint8_t);
        // Points into h, so the loop sees that a setter changes its own field.
        uint8_t* field;
        // The largest value the field's width allows, such as 63 for 6 bits; one more must be
        // refused.
        uint8_t maximum;
    } setters[] = {
        {ZelH264SvcNalHeaderSetNalRefIdc, &h.nal_ref_idc, 3},     {ZelH264SvcNalHeaderSetPriorityId, &h.priority_id, 63},
        {ZelH264SvcNalHeaderSetDependencyId, &h.dependency_id, 7}, {ZelH264SvcNalHeaderSetQualityId, &h.quality_id, 15},
        {ZelH264SvcNalHeaderSetTemporalId, &h.temporal_id, 7},
    };
    for (const Setter& s : setters)
    {
        EXPECT_TRUE(s.set(&h, s.maximum));
        EXPECT_EQ(s.maximum, *s.field);
        EXPECT_FALSE(s.set(&h, (uint8_t)(s.maximum + 1)));
        EXPECT_EQ(s.maximum, *s.field) << "a refused value leaves the field";
    }
}

TEST_F(H264Rtp, PacsiParseAndWrite)
{
    const Bytes header = {0x7E, 0xC0, 0xA1, 0x03}; /* idr, d 2, q 1, t 0 */
    // Puts a tail behind the common header, so most rows differ only from the flag byte on.
    auto with = [&](Bytes tail) {
        Bytes b = header;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case
    {
        const char* name;
        // The byte after the header holds flags: 0x40 is Y, 0x20 announces a 2-byte DONC, 0x02 is
        // S and 0x01 is E. The tail 0x43, 0x05, 0x00, 0x07 thus sets Y, S and E, with TL0PICIDX 5
        // and IDRPICID 7; units behind 16-bit sizes follow.
        Bytes bytes;
        bool ok;
        uint8_t y, s, e, tl0;
        uint16_t idr;
        std::vector<Bytes> units;
        // Filled in for the DONC row, where the writer drops the two bytes and clears 0x20,
        // turning 0x61 into 0x41.
        Bytes written; /* empty: the input itself */
    } cases[] = {
        {"Y with two units", with({0x43, 0x05, 0x00, 0x07, 0x00, 0x02, 0x41, 0x9A, 0x00, 0x01, 0x06}), true, 1, 1, 1, 5, 7,
         {{0x41, 0x9A}, {0x06}}, {}},
        {"without Y", with({0x02, 0x00, 0x01, 0x06}), true, 0, 1, 0, 0, 0, {{0x06}}, {}},
        {"no units", with({0x40, 0xFF, 0x12, 0x34}), true, 1, 0, 0, 255, 0x1234, {}, {}},
        {"DONC is skipped and not written", with({0x61, 0x05, 0x00, 0x07, 0xAB, 0xCD, 0x00, 0x01, 0x06}), true, 1, 0, 1, 5,
         7, {{0x06}}, with({0x41, 0x05, 0x00, 0x07, 0x00, 0x01, 0x06})},
        {"zero-size unit", with({0x00, 0x00, 0x00}), false, 0, 0, 0, 0, 0, {}, {}},
        {"unit past the end", with({0x00, 0x00, 0x02, 0x06}), false, 0, 0, 0, 0, 0, {}, {}},
        {"stray byte at the end", with({0x00, 0x00, 0x01, 0x06, 0x00}), false, 0, 0, 0, 0, 0, {}, {}},
        {"Y without its fields", with({0x40, 0x05, 0x00}), false, 0, 0, 0, 0, 0, {}, {}},
        {"no flag byte", header, false, 0, 0, 0, 0, 0, {}, {}},
        {"not an SVC header", {0x7E, 0x40, 0xA1, 0x03, 0x00}, false, 0, 0, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        ZelH264Pacsi pacsi;
        ZelH264PacsiConstruct(&pacsi, ZelMallocAllocatorGetDefault());
        PayloadBytes old({0x01});
        // This unit must be gone after the parse, whether it succeeds or fails; index 0x8000
        // appends.
        ZelH264PacsiInsertNal(&pacsi, &old.buffer, 0x8000);
        const bool ok = ZelH264PacsiParse(&pacsi, &p.buffer, ZelMallocAllocatorGetDefault()) != nullptr;
        EXPECT_EQ(c.ok, ok) << c.name;
        std::vector<Bytes> units;
        for (const ZelDataBuffer* b = pacsi.nals.begin; b != pacsi.nals.end; ++b)
            units.push_back(BytesOf(b));
        EXPECT_EQ(c.units, units) << c.name;
        if (ok)
        {
            EXPECT_EQ(2, pacsi.header.dependency_id) << c.name;
            EXPECT_EQ(1, pacsi.header.quality_id) << c.name;
            EXPECT_EQ(1, pacsi.header.idr_flag) << c.name;
            EXPECT_EQ(c.y, pacsi.Y) << c.name;
            EXPECT_EQ(c.s, pacsi.S) << c.name;
            EXPECT_EQ(c.e, pacsi.E) << c.name;
            EXPECT_EQ(c.tl0, pacsi.TL0PICIDX) << c.name;
            EXPECT_EQ(c.idr, pacsi.IDRPICID) << c.name;
            // Writing from a copy also checks that the copy carries what the output needs.
            ZelH264Pacsi copy;
            ASSERT_NE(nullptr, ZelH264PacsiConstructCopy(&copy, &pacsi));
            PayloadBytes out({});
            ASSERT_TRUE(ZelH264PacsiWrite(&copy, &out.buffer, ZelMallocAllocatorGetDefault()));
            EXPECT_EQ(c.written.empty() ? c.bytes : c.written, BytesOf(&out.buffer)) << c.name;
            ZelH264PacsiDestruct(&copy);
        }
        ZelH264PacsiDestruct(&pacsi);
    }
}

TEST_F(H264Rtp, PacsiCarriedUnits)
{
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, ZelMallocAllocatorGetDefault());
    EXPECT_EQ(30, pacsi.header.nal_unit_type);
    PayloadBytes a({0x0A}), b({0x0B}), c({0x0C});
    EXPECT_FALSE(ZelH264PacsiInsertNal(&pacsi, &a.buffer, 0)) << "index 0 of an empty list";
    // An index with bit 0x8000 set appends, as 0x8000 and 0xFFFF show. A smaller one must name an
    // existing unit, and the new unit goes in front of it: with a and c in the list, b at index 1
    // gives a, b, c.
    EXPECT_TRUE(ZelH264PacsiInsertNal(&pacsi, &a.buffer, 0x8000));
    EXPECT_TRUE(ZelH264PacsiInsertNal(&pacsi, &c.buffer, 0xFFFF));
    EXPECT_TRUE(ZelH264PacsiInsertNal(&pacsi, &b.buffer, 1));
    EXPECT_FALSE(ZelH264PacsiInsertNal(&pacsi, &b.buffer, 3)) << "the count itself is not an append";
    PayloadBytes huge(Bytes(65536, 0x06));
    EXPECT_FALSE(ZelH264PacsiInsertNal(&pacsi, &huge.buffer, 0x8000));
    PayloadBytes out({});
    ASSERT_TRUE(ZelH264PacsiWrite(&pacsi, &out.buffer, ZelMallocAllocatorGetDefault()));
    // A default record writes type 30 with NRI 0, the extension flag 0x80, layers 0, the reserved
    // bits 0x03 and flags 0. The refused inserts must leave no trace among the units.
    EXPECT_EQ((Bytes{0x1E, 0x80, 0x00, 0x03, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x01, 0x0B, 0x00, 0x01, 0x0C}),
              BytesOf(&out.buffer));
    // Three units have the indices 0 to 2. Removing the first leaves b and c for the assignment
    // below.
    EXPECT_FALSE(ZelH264PacsiRemoveNal(&pacsi, 3));
    EXPECT_TRUE(ZelH264PacsiRemoveNal(&pacsi, 0));
    ZelH264Pacsi other;
    ZelH264PacsiConstruct(&other, ZelMallocAllocatorGetDefault());
    ASSERT_NE(nullptr, ZelH264PacsiAssign(&other, &pacsi));
    ASSERT_EQ(2u, ZelVectorSize(&other.nals));
    EXPECT_EQ(0x0B, other.nals.begin[0].data[0]);
    EXPECT_EQ(0x0C, other.nals.begin[1].data[0]);
    ZelH264PacsiDestruct(&other);
    ZelH264PacsiDestruct(&pacsi);
}

TEST_F(H264Rtp, SvcLayerInfo)
{
    const Bytes pacsi210 = {0x7E, 0xC0, 0x90, 0x43, 0x00}; /* t 2, d 1, q 0 */
    const Bytes slice000 = {0x74, 0x80, 0x80, 0x03, 0x9A}; /* t 0, d 0, q 0 */
    const Bytes prefixT2 = {0x6E, 0x80, 0x23, 0x43};       /* t 2, d 2, q 3 */
    const Bytes sliceT1 = {0x74, 0x80, 0x31, 0x23, 0x88};  /* t 1, d 3, q 1 */
    // Wraps units with the STAP-A builder. A list the builder refuses, such as a PACSI in second
    // place, has to be spelled out as bytes in the table.
    auto stap = [](std::vector<Bytes> units) {
        NalList l(units);
        PayloadBytes out({});
        ZelH264RtpPacketBuildStapA(&l.nals, &out.buffer, ZelMallocAllocatorGetDefault());
        return BytesOf(&out.buffer);
    };
    struct Case
    {
        const char* name;
        // A leading PACSI decides alone: 2, 1, 0 although the slice behind it has 0, 0, 0.
        // Otherwise each number is the lowest among the units on its own: t 2, d 2, q 3 and t 1, d
        // 3, q 1 give 1, 2, 1, a mix that neither unit has.
        Bytes bytes;
        // A lone slice needs three bytes after its header, and a first FU-A fragment three after
        // its two leading bytes, here 0x80, 0x31, 0x23. A continuation has no layer bytes, so
        // nothing is found.
        bool found;
        // 7 is the value set before the call and shows that the outputs were left alone; 255 is
        // what a STAP-A without layer data, or a malformed one, leaves.
        uint8_t t, d, q;
        const char* message;
    } cases[] = {
        {"leading PACSI describes the packet", stap({pacsi210, slice000}), true, 2, 1, 0, nullptr},
        {"lowest of each identifier", stap({prefixT2, sliceT1}), true, 1, 2, 1, nullptr},
        {"AVC units only", stap({{0x67, 0x42}, {0x65, 0x88}}), false, 255, 255, 255, nullptr},
        {"PACSI second is one unit among others",
         {0x78, 0x00, 0x05, 0x74, 0x80, 0x80, 0x03, 0x9A, 0x00, 0x05, 0x7E, 0xC0, 0x90, 0x43, 0x00},
         true, 0, 0, 0, nullptr},
        {"single SVC slice", sliceT1, true, 1, 3, 1, nullptr},
        {"single AVC slice", {0x65, 0x88}, false, 7, 7, 7, nullptr},
        {"single prefix is not VCL", prefixT2, false, 7, 7, 7, nullptr},
        {"single slice of 3 bytes", {0x74, 0x80, 0x31}, false, 7, 7, 7, nullptr},
        {"FU-A first fragment", {0x7C, 0x94, 0x80, 0x31, 0x23, 0x88}, true, 1, 3, 1, nullptr},
        {"FU-A first fragment of 2 bytes", {0x7C, 0x94, 0x80, 0x31}, false, 7, 7, 7, nullptr},
        {"FU-A continuation", {0x7C, 0x14, 0x80, 0x31, 0x23, 0x88}, false, 7, 7, 7, nullptr},
        {"malformed STAP-A", {0x78, 0x00, 0x09, 0x74}, false, 255, 255, 255, "Error parsing STAP-A"},
        {"FU-A of one byte", {0x7C}, false, 7, 7, 7, "Error parsing FU-A"},
        {"PACSI alone", pacsi210, false, 7, 7, 7, "Unsupported NAL unit type 30"},
    };
    for (const Case& c : cases)
    {
        PayloadBytes p(c.bytes);
        uint8_t t = 7, d = 7, q = 7;
        auto before = log->Messages().size();
        EXPECT_EQ(c.found, (bool)ZelH264SvcRtpPacketGetLayerInfo(&p.buffer, &t, &d, &q)) << c.name;
        EXPECT_EQ(c.t, t) << c.name;
        EXPECT_EQ(c.d, d) << c.name;
        EXPECT_EQ(c.q, q) << c.name;
        auto all = log->Messages();
        if (c.message != nullptr)
        {
            ASSERT_LT(before, all.size()) << c.name;
            EXPECT_EQ(c.message, all.back()) << c.name;
        }
        else
            EXPECT_EQ(before, all.size()) << c.name;
        uint8_t only = 9;
        // Outputs may be null when a caller wants just one of them; the answer must stay the same.
        EXPECT_EQ(c.found, (bool)ZelH264SvcRtpPacketGetLayerInfo(&p.buffer, nullptr, &only, nullptr)) << c.name;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
