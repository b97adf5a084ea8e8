/*
 * Tests the tone generator and the G.711 tables and encoders. Tones are queued and then pulled
 * block by block, so the tests count samples to find where each one starts and ends. What the
 * project's own arithmetic cannot prove is checked by outside programs: multimon-ng has to
 * recognise the digits, and Python's audioop supplies the companding values. Both must be
 * installed, or the tests that use them fail.
 */
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioG711.h"
#include "audio/ZelAudioToneGenerator.h"

#include <algorithm>
#include <fstream>
#include <math.h>
#include <set>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioToneTest : public ZelAudioTest
{
};

TEST_F(ZelAudioToneTest, Sin16)
{
    struct Case
    {
        // The phase is a 16 bit number in which 65536 makes a full turn. 16384 is a quarter turn,
        // the peak; 8192 is an eighth, 32767 * 0.7071 = 23170.
        int16_t x, y;
    } cases[] = {{16384, 32767}, {8192, 23170}, {-16384, -32767}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.y, ZelAudioToneSin16_(c.x)) << c.x;
    // Stepping by 7 samples the whole circle, including phases that are not round numbers; an
    // error of up to 3 units is allowed.
    for (int x = -32768; x < 32768; x += 7)
        ASSERT_NEAR(32767.0 * sin(2 * M_PI * x / 65536.0), ZelAudioToneSin16_((int16_t)x), 3.0) << x;
}

TEST_F(ZelAudioToneTest, TonesPlayInTurnAndEnd)
{
    ZelAudioToneGenerator generator;
    ASSERT_NE(nullptr, ZelAudioToneGeneratorConstruct(&generator, ZelAllocatorGetDefault()));
    // Filled with 9, a value no tone produces, so samples the generator failed to write would
    // stand out in the silence checks.
    std::vector<float> buffer(2 * 4000, 9.0f);
    // With nothing queued the generator reports false instead of delivering silence as if it were
    // a tone.
    EXPECT_FALSE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 48000, 2));

    /* "5" for 100 ms at 48 kHz is 4800 frames: one full buffer, then 800 frames and silence. */
    ASSERT_TRUE(ZelAudioToneGeneratorPlayTone(&generator, '5', 100, 48000));
    ASSERT_TRUE(ZelAudioToneGeneratorPlayTone(&generator, '9', 10, 48000));
    EXPECT_TRUE(ZelAudioToneGeneratorIsActive(&generator));
    EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 48000, 2));
    EXPECT_EQ(buffer[2 * 100], buffer[2 * 100 + 1]); /* every channel carries the sample */
    EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 48000, 2));
    // Frame 799 is the last of the 4800, and index 2 * 799 is its left sample. The rest of the
    // block must be silent and not begin the '9' that is already waiting.
    EXPECT_NE(0.0f, buffer[2 * 799]);
    EXPECT_TRUE(std::all_of(buffer.begin() + 2 * 800, buffer.end(), [](float v) { return v == 0.0f; }));
    /* The next tone starts with the next call, from phase 0. */
    EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 48000, 2));
    EXPECT_EQ(0.0f, buffer[0]);
    // 10 ms at 48 kHz are 480 frames, so 479 is the last with sound.
    EXPECT_NE(0.0f, buffer[2 * 479]);
    EXPECT_EQ(0.0f, buffer[2 * 480]);
    EXPECT_FALSE(ZelAudioToneGeneratorIsActive(&generator));
    EXPECT_FALSE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 48000, 2));

    /* 44.1 kHz counts 44 samples a millisecond. */
    ZelAudioToneGeneratorPlayTone(&generator, '1', 10, 44100);
    EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 1000, 44100, 1));
    // 10 * 44 = 440 samples, indexes 0 to 439. Counting 44.1 a millisecond would give 441 and put
    // sound at index 440.
    EXPECT_NE(0.0f, buffer[439]);
    EXPECT_EQ(0.0f, buffer[440]);

    /* An endless tone runs until stopped; unknown characters are silent. */
    ZelAudioToneGeneratorStartTone(&generator, '#');
    // 20000 samples at 8 kHz are 2.5 s, and the tone must still be running.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 8000, 1));
    EXPECT_TRUE(ZelAudioToneGeneratorIsActive(&generator));
    ZelAudioToneGeneratorStop(&generator);
    EXPECT_FALSE(ZelAudioToneGeneratorIsActive(&generator));
    EXPECT_FALSE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 4000, 8000, 1));
    ZelAudioToneGeneratorPlayTone(&generator, 'x', 10, 8000);
    // The unknown character still takes its place in the queue, so the call returns true although
    // it yields zeros. Its 80 samples end within this block, which leaves the generator idle for
    // the next part.
    EXPECT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 100, 8000, 1));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 100, [](float v) { return v == 0.0f; }));

    /* More tones than the first queue holds keep their order. */
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(ZelAudioToneGeneratorPlayTone(&generator, "0123456789"[i % 10], 1, 8000));
    for (int i = 0; i < 70; ++i)
    {
        ASSERT_TRUE(ZelAudioToneGeneratorGetSamples(&generator, buffer.data(), 8, 8000, 1));
        // The queue is a ring and the read position has already moved on, so the tone just played
        // sits one slot back. At position 0 that slot is the last one of the ring. Comparing the
        // digits shows that growing the queue kept the order.
        ASSERT_EQ("0123456789"[i % 10], generator.queue[generator.readPosition == 0 ? generator.queueCapacity - 1
                                                                                    : generator.readPosition - 1]
                                            .digit);
    }
    ZelAudioToneGeneratorDestruct(&generator);
}

/* An outside DTMF decoder hears the digits. */
TEST_F(ZelAudioToneTest, MultimonDecodesTheDigits)
{
    // 1, 5, 9 and D lie on the diagonal of the keypad, so all four row and all four column
    // frequencies are heard. No digit follows itself, as the tones come almost without a gap and a
    // repeat could merge into one.
    const char* digits = "159#A*0D";
    // The rate multimon-ng expects of raw input, which carries no header to tell it.
    const uint32_t rate = 22050;
    ZelAudioToneGenerator generator;
    ASSERT_NE(nullptr, ZelAudioToneGeneratorConstruct(&generator, ZelAllocatorGetDefault()));
    for (const char* d = digits; *d; ++d)
        ZelAudioToneGeneratorPlayTone(&generator, *d, 100, rate);
    std::vector<int16_t> pcm;
    // 441 samples are 20 ms. A tone is 100 * 22 = 2200 samples and so ends 5 samples before the
    // end of its fifth block, and the next tone waits for the block after.
    std::vector<float> block(441);
    for (int i = 0; i < 100; ++i) /* 2 s: the tones, then silence */
    {
        if (!ZelAudioToneGeneratorGetSamples(&generator, block.data(), 441, rate, 1))
            std::fill(block.begin(), block.end(), 0.0f);
        for (float v : block)
            pcm.push_back((int16_t)lrintf(v * 32768.0f));
    }
    ZelAudioToneGeneratorDestruct(&generator);
    ZelAudioTempDir dir;
    std::string file = dir.File("tones.raw");
    std::ofstream(file, std::ios::binary).write((const char*)pcm.data(), (std::streamsize)(pcm.size() * 2));
    // Decoded lines look like "DTMF: 5", so the seventh character is the digit; joining the lines
    // gives back the string that was played.
    std::string out = ZelAudioRun("multimon-ng -q -a DTMF -t raw " + file + " 2>/dev/null | grep '^DTMF: ' | cut -c7 | tr -d '\\n'");
    EXPECT_EQ(digits, out);
}

/* The 381 negative inputs where negating before the bias gives the neighbouring code of the
   reference coder: runs of three ending at these values. */
static const int32_t kMuLawNeighbourRunEnds[] = {
    -31609, -30585, -29561, -28537, -27513, -26489, -25465, -24441, -23417, -22393, -21369, -20345, -19321,
    -18297, -17273, -16249, -15737, -15225, -14713, -14201, -13689, -13177, -12665, -12153, -11641, -11129,
    -10617, -10105, -9593, -9081, -8569, -8057, -7801, -7545, -7289, -7033, -6777, -6521, -6265, -6009, -5753,
    -5497, -5241, -4985, -4729, -4473, -4217, -3961, -3833, -3705, -3577, -3449, -3321, -3193, -3065, -2937,
    -2809, -2681, -2553, -2425, -2297, -2169, -2041, -1913, -1849, -1785, -1721, -1657, -1593, -1529, -1465,
    -1401, -1337, -1273, -1209, -1145, -1081, -1017, -953, -889, -857, -825, -793, -761, -729, -697, -665,
    -633, -601, -569, -537, -505, -473, -441, -409, -377, -361, -345, -329, -313, -297, -281, -265, -249, -233,
    -217, -201, -185, -169, -153, -137, -121, -113, -105, -97, -89, -81, -73, -65, -57, -49, -41, -33, -25,
    -17, -9, -1,
};

/* Every code and input against Python's audioop, the companding reference at hand. */
TEST_F(ZelAudioToneTest, G711MatchesTheReference)
{
    ZelAudioTempDir dir;
    std::string script = dir.File("ref.py");
    // Order and length of the output are fixed: two decoded tables of 256 * 2 bytes, then two
    // encodings of 65536 bytes. The samples are packed lowest byte first but read back in native
    // order, so the comparison assumes a little endian host.
    std::ofstream(script) << "import warnings\n"
                             "warnings.simplefilter('ignore')\n"
                             "import audioop, struct, sys\n"
                             "pcm = struct.pack('<65536h', *range(-32768, 32768))\n"
                             "codes = bytes(range(256))\n"
                             "sys.stdout.buffer.write(audioop.ulaw2lin(codes, 2) + audioop.alaw2lin(codes, 2) + "
                             "audioop.lin2ulaw(pcm, 2) + audioop.lin2alaw(pcm, 2))\n";
    std::string ref = ZelAudioRun("python3 " + script);
    // Must stop the test on a mismatch: if Python or audioop is absent the output is short, and
    // the pointers below would reach past its end.
    ASSERT_EQ(512u + 512u + 65536u + 65536u, ref.size());
    const int16_t* muDecoded = (const int16_t*)ref.data();
    const int16_t* aDecoded = (const int16_t*)(ref.data() + 512);
    const uint8_t* muEncoded = (const uint8_t*)ref.data() + 1024;
    const uint8_t* aEncoded = muEncoded + 65536;

    ZelAudioG711Tables tables, copy;
    ZelAudioG711TablesConstruct(&tables, ZelAllocatorGetDefault());
    ZelAudioG711TablesConstructCopy(&copy, &tables);
    uint8_t codes[256];
    for (int i = 0; i < 256; ++i)
        codes[i] = (uint8_t)i;
    int16_t mu[256], a[256];
    // Decoding goes through the copy, which shows that copying carries over both tables in full.
    ASSERT_EQ(512u, ZelAudioG711MuLawDecode(&copy, codes, 256, mu, sizeof(mu)));
    ASSERT_EQ(512u, ZelAudioG711ALawDecode(&copy, codes, 256, a, sizeof(a)));
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(muDecoded[i], mu[i]) << "mu-law code " << i;
        EXPECT_EQ(aDecoded[i], a[i]) << "A-law code " << i;
    }
    // 160 codes decode to 320 bytes. A buffer of 318 is refused outright with 0, not filled as far
    // as it goes.
    EXPECT_EQ(0u, ZelAudioG711MuLawDecode(&tables, codes, 160, mu, 318));

    std::vector<int16_t> pcm(65536);
    // Index i stands for sample i - 32768, the same order in which the script lists its inputs.
    for (int i = 0; i < 65536; ++i)
        pcm[i] = (int16_t)(i - 32768);
    std::vector<uint8_t> muOut(65536), aOut(65536);
    ASSERT_EQ(65536u, ZelAudioG711MuLawEncode(pcm.data(), 65536, muOut.data()));
    ASSERT_EQ(65536u, ZelAudioG711ALawEncode(pcm.data(), 65536, aOut.data()));
    std::set<int32_t> neighbours;
    // Each listed end stands for three inputs: -1 covers -3, -2 and -1. The ends lie at least 8
    // apart, so no runs overlap and the set must hold 3 * 127 = 381 values; a mistyped or doubled
    // entry can show up in that count.
    for (int32_t end : kMuLawNeighbourRunEnds)
        neighbours.insert({end - 2, end - 1, end});
    ASSERT_EQ(381u, neighbours.size());
    for (int i = 0; i < 65536; ++i)
    {
        int32_t x = i - 32768;
        ASSERT_EQ(aEncoded[i], aOut[i]) << "A-law of " << x;
        // Listed inputs must give the reference code plus one, and the rest the reference code
        // itself. The sum is an int, so it cannot wrap to 0.
        ASSERT_EQ(muEncoded[i] + (neighbours.count(x) ? 1 : 0), muOut[i]) << "mu-law of " << x;
    }

    /* The boundary cases: zero, the clipped minimum, minus one. */
    int16_t examples[3] = {0, -32768, -1};
    uint8_t out[3];
    // Only the first two examples are encoded here; the third is for A-law.
    ZelAudioG711MuLawEncode(examples, 2, out);
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0x00, out[1]);
    EXPECT_EQ(0, tables.muLaw[0xFF]);
    EXPECT_EQ(-32124, tables.muLaw[0x00]);
    ZelAudioG711ALawEncode(examples, 3, out);
    EXPECT_EQ(0xD5, out[0]);
    EXPECT_EQ(0x55, out[2]);
    // A-law has no code for exact silence: 0 encodes to 0xD5, which decodes to 8, and -1 lands on
    // the mirrored level -8. Mu-law does return 0 for 0.
    EXPECT_EQ(8, tables.aLaw[0xD5]);
    EXPECT_EQ(-8, tables.aLaw[0x55]);
    ZelAudioG711TablesDestruct(&copy);
    ZelAudioG711TablesDestruct(&tables);
}

} // namespace QUILO_UNITY_ID
} // namespace
