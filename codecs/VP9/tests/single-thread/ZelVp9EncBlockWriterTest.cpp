/*
 * Checks the VP9 block-layer writers by round trip: coefficient tokens, motion vectors and
 * partitions go through the bool encoder, and the decoder's own readers must return the same
 * values from those bytes. Writing and reading share one buffer and one probability set, so a test
 * writes all its symbols first, switches over once with StartReading, then reads in the same
 * order. An arithmetic-coded stream has no marks between symbols, so one wrong probability or a
 * missing bit upsets what follows, and the two sentinel bits at the end catch a leftover mismatch.
 * The counting functions are held to the decoder's counters in the same pass.
 */
#include "codecs/VP9/ZelVp9EncBlockWriter.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9Tables.h"

#include <gtest/gtest.h>

#include <random>
#include <stddef.h>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Writes symbols, then reads them back with the decoder's readers; a sentinel after the symbols shows
   that the reader ended where the writer did. */
struct Loop_
{
    // One buffer serves both directions: the encoder fills it, and StartReading then lays the
    // bitstream over the same bytes for the decoder. 1 << 18 is 262,144 bytes.
    std::vector<uint8_t> storage = std::vector<uint8_t>(1 << 18);
    ZelBitstream bs;
    ZelVp9BoolEncoder e;
    ZelVp9BoolDecoder d;
    ZelVp9SymbolCounts counts;
    ZelVp9ProbContext p;
    Loop_()
    {
        ZelBitstreamConstruct(&bs, storage.data(), uint32_t(storage.size()));
        bs.capacity = uint32_t(storage.size());
        ZelVp9BoolEncoderStart(&e, &bs);
        // The decoder's readers add to these counters while they read. They must start at zero, as
        // the tests compare them byte for byte with counters that were also zeroed.
        memset(&counts, 0, sizeof(counts));
        /* distinct probabilities, so that a symbol read at the wrong one decodes differently */
        uint8_t* raw = reinterpret_cast<uint8_t*>(&p);
        // The values run from 20 to 234, so no probability is 0. As 37 and 215 share no factor, a
        // value returns only after 215 bytes: the first three are 20, 57 and 94.
        for (size_t i = 0; i < sizeof(p); ++i)
            raw[i] = uint8_t(20 + (i * 37) % 215);
    }
    // Ends the writing half and opens the reading half. It can be used once per object, since it
    // stops the encoder and rebuilds the bitstream; symbols written afterwards would not reach the
    // decoder. False means that the encoder overflowed its buffer or the decoder refused the data.
    bool StartReading()
    {
        // The sentinel is a 1 and a 0 at two different probabilities, so a decoder that is out of
        // step is unlikely to read both correctly. SentinelRead must use the same pair in the same
        // order.
        ZelVp9BoolWrite(&e, 1, 33);
        ZelVp9BoolWrite(&e, 0, 201);
        ZelVp9BoolEncoderStop(&e);
        if (e.overflow)
            return false;
        // The byte position is the coded size only after the encoder has stopped, and it has to be
        // saved before the bitstream is constructed again.
        const uint32_t size = bs.bytePos;
        ZelBitstreamConstruct(&bs, storage.data(), size);
        bs.size = size;
        return ZelVp9BoolDecoderInit(&d, &bs, size) != 0;
    }
    bool SentinelRead() { return ZelVp9ReadBool(&d, 33) == 1 && ZelVp9ReadBool(&d, 201) == 0; }
};

TEST(ZelVp9EncBlockWriter, TokensReadBackAsWritten)
{
    std::mt19937 random(21);
    enum Fill
    {
        kEmpty,
        kSparse,
        kDense,
        kLastOnly,
        kLarge
    };
    for (uint32_t tx = 0; tx < 4; ++tx)
        for (uint32_t plane = 0; plane < 3; plane += 1)
            for (uint32_t inter = 0; inter < 2; ++inter)
                for (uint32_t fill = kEmpty; fill <= kLarge; ++fill)
                {
                    // The four sizes have sides of 4, 8, 16 and 32, which gives 16 to 1024
                    // coefficients.
                    const uint32_t side = 4u << tx, count = side * side;
                    const uint32_t mode = random() % 10;
                    // The mode picks a scan for intra luma only; chroma and inter blocks use the
                    // scan of mode 0. The writer below is handed the raw mode for every block, so
                    // it has to apply this rule itself or the values come back in other positions.
                    const ZelVp9ScanOrder* scan =
                        ZelVp9GetScan(tx, plane == 0 && !inter ? mode : 0, NULL, NULL);
                    std::vector<int16_t> block(count, 0);
                    for (uint32_t i = 0; i < count; ++i)
                    {
                        if (fill == kSparse && random() % 7 == 0)
                            block[i] = int16_t(int32_t(random() % 9) - 4);
                        if (fill == kDense)
                            block[i] = int16_t(int32_t(random() % 161) - 80);
                        // Positive values run from 67 to 16,066 and negative ones from -35 to -74.
                        // The negative branch passes through an unsigned type in the conditional,
                        // and the narrowing to 16 bits brings its sign back.
                        if (fill == kLarge && random() % 3 == 0)
                            block[i] =
                                int16_t(random() % 2 ? 67 + random() % 16000 : -int32_t(35 + random() % 40));
                    }
                    // Makes the last position in scan order nonzero, so that the block runs to its
                    // full length. A dense block needs this as well, since its random value there
                    // can be 0.
                    if (fill == kLastOnly || fill == kDense)
                        block[size_t(scan->scan[count - 1])] = fill == kDense ? 1 : -2;
                    // The writer is told how many coefficients are nonzero, not where the last one
                    // lies. In a kLastOnly block of 4 x 4 this is 1, while the end position it
                    // must return is 16.
                    uint32_t nonzero = 0;
                    for (int16_t v : block)
                        nonzero += v != 0;
                    // A 32 x 32 block spans eight 4-sample units along each edge, hence eight
                    // flags. Writer, counter and reader get the same flags, because these take
                    // part in choosing the contexts.
                    uint8_t above[8], left[8];
                    for (uint32_t i = 0; i < 8; ++i)
                        above[i] = random() % 2, left[i] = random() % 2;
                    // A new object for each block keeps the decoder's counters to this block
                    // alone, as the comparisons below need.
                    Loop_ loop;
                    std::vector<uint8_t> cache(count, 0);
                    const uint8_t* bands = tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus;
                    const uint32_t written = ZelVp9EncWriteTokens_(
                        block.data(), int32_t(side), nonzero, cache.data(), bands, above, left, tx, plane,
                        inter ? ZEL_TRUE : ZEL_FALSE, mode, &loop.p, &loop.e);
                    /* the counter walks as the writer wrote */
                    ZelVp9SymbolCounts counted;
                    memset(&counted, 0, sizeof(counted));
                    std::vector<uint8_t> countCache(count, 0);
                    EXPECT_EQ(ZelVp9EncCountTokens_(block.data(), int32_t(side), nonzero, countCache.data(),
                                                    bands, above, left, tx, plane,
                                                    inter ? ZEL_TRUE : ZEL_FALSE, mode, &counted),
                              written);
                    ASSERT_TRUE(loop.StartReading());
                    std::vector<int16_t> read(count, 0);
                    std::vector<uint8_t> readCache(count, 0);
                    const uint32_t eob = ZelVp9ReadCoefTokens_(&loop.d, &loop.p, &loop.counts, read.data(),
                                                               int32_t(side), readCache.data(), scan, above,
                                                               left, tx, plane, inter ? ZEL_TRUE : ZEL_FALSE);
                    const std::string where = "size " + std::to_string(tx) + " plane " +
                                              std::to_string(plane) + " inter " + std::to_string(inter) +
                                              " fill " + std::to_string(fill);
                    EXPECT_EQ(eob, written) << where;
                    EXPECT_EQ(read, block) << where;
                    EXPECT_TRUE(loop.SentinelRead()) << where;
                    // The whole array is compared, so a count that landed under another size,
                    // plane type or context shows up too.
                    EXPECT_EQ(memcmp(counted.coefModel, loop.counts.coefModel, sizeof(counted.coefModel)), 0)
                        << where;
                    EXPECT_EQ(memcmp(counted.eobBranch, loop.counts.eobBranch, sizeof(counted.eobBranch)), 0)
                        << where;
                    // Both chroma planes share index 1.
                    const uint32_t type = plane > 0;
                    for (uint32_t band = 0; band < 6; ++band)
                        for (uint32_t ctx = 0; ctx < 6; ++ctx)
                        {
                            const uint32_t* m = counted.coefModel[tx][type][inter][band][ctx];
                            const uint32_t* t = counted.coefTokens[tx][type][inter][band][ctx];
                            uint32_t more = 0;
                            // Tokens 2 to 10 fall together into the model's third counter, and
                            // token 11, the end of block, is its fourth. With t[2] = 3 and t[5] =
                            // 1, for example, m[2] must be 4.
                            for (uint32_t k = 2; k < 11; ++k)
                                more += t[k];
                            EXPECT_EQ(t[0], m[0]);
                            EXPECT_EQ(t[1], m[1]);
                            EXPECT_EQ(more, m[2]);
                            EXPECT_EQ(t[11], m[3]);
                        }
                    if (fill == kEmpty)
                        EXPECT_EQ(written, 0u);
                    if (fill == kLastOnly || fill == kDense)
                        EXPECT_EQ(written, count) << where;
                }
}

TEST(ZelVp9EncBlockWriter, VectorsReadBackAsWritten)
{
    Loop_ loop;
    std::vector<std::pair<int32_t, uint32_t>> values; /* value, component */
    // Steps of 2, then 38, then 1002 give close cover of small values and samples of the large
    // ones, up to 16,082. All are even, because without high precision the last eighth is not
    // coded and an odd value would not come back. Zero is left out: the joint tells that a
    // component is zero, and no component is coded then.
    for (int32_t v = 2; v <= 16384; v += (v < 64 ? 2 : v < 1024 ? 38 : 1002))
        for (int32_t sign : {1, -1})
            for (uint32_t component = 0; component < 2; ++component)
                values.push_back({sign * v, component});
    for (const auto& [value, component] : values)
        ZelVp9EncWriteMvComponent_(&loop.e, &loop.p, component, value, ZEL_FALSE);
    /* with high precision the last eighth is coded too */
    for (int32_t v : {1, 3, -5, 15, 17, -33, 1023})
        ZelVp9EncWriteMvComponent_(&loop.e, &loop.p, 0, v, ZEL_TRUE);
    /* a vector whose horizontal difference is 0: the row-only joint and one component */
    const ZelVp9Mv reference = {8, -16}, mv = {8, 30};
    // The vertical difference is 30 - (-16) = 46, even again, as high precision is off.
    ZelVp9EncWriteMv_(&loop.e, &loop.p, mv, reference, ZEL_FALSE);
    ASSERT_TRUE(loop.StartReading());
    for (const auto& [value, component] : values)
        ASSERT_EQ(ZelVp9ReadMvComponent_(&loop.d, &loop.p, &loop.counts, component, ZEL_FALSE), value);
    for (int32_t v : {1, 3, -5, 15, 17, -33, 1023})
        ASSERT_EQ(ZelVp9ReadMvComponent_(&loop.d, &loop.p, &loop.counts, 0, ZEL_TRUE), v);
    // Cleared so that the 1 expected below can only come from this vector.
    memset(&loop.counts.mvJoint, 0, sizeof(loop.counts.mvJoint));
    ZelVp9Mv out = {};
    ZelVp9ReadMv_(&loop.d, &loop.p, &loop.counts, ZEL_FALSE, reference, &out);
    EXPECT_EQ(out.x, mv.x);
    EXPECT_EQ(out.y, mv.y);
    EXPECT_EQ(loop.counts.mvJoint[2], 1u);
    EXPECT_TRUE(loop.SentinelRead());
}

TEST(ZelVp9EncBlockWriter, VectorCountsMatchTheDecoders)
{
    Loop_ loop;
    ZelVp9SymbolCounts counted;
    memset(&counted, 0, sizeof(counted));
    const ZelVp9Mv reference = {-6, 10};
    // These four reach every joint: no difference, vertical only (30), horizontal only (106), and
    // both (-2042 and 3990).
    std::vector<ZelVp9Mv> vectors = {{-6, 10}, {-6, 40}, {100, 10}, {-2048, 4000}};
    // The two components move in opposite directions, so each vector tests both signs. The largest
    // v, 16,082, gives 16,076 and -16,072, which still fit 16 bits.
    for (int32_t v = 2; v <= 16384; v += (v < 64 ? 2 : v < 1024 ? 38 : 1002))
        vectors.push_back({int16_t(reference.x + v), int16_t(reference.y - v)});
    for (const ZelVp9Mv& mv : vectors)
    {
        ZelVp9EncWriteMv_(&loop.e, &loop.p, mv, reference, ZEL_FALSE);
        ZelVp9EncCountMv_(&counted, mv, reference);
    }
    ASSERT_TRUE(loop.StartReading());
    for (const ZelVp9Mv& mv : vectors)
    {
        ZelVp9Mv out = {};
        ZelVp9ReadMv_(&loop.d, &loop.p, &loop.counts, ZEL_FALSE, reference, &out);
        ASSERT_EQ(out.x, mv.x);
        ASSERT_EQ(out.y, mv.y);
    }
    EXPECT_EQ(counted.mvJoint[0], 1u); /* the vector equal to the reference codes no component */
    // Compares everything from mvJoint to the end of the structure, so this relies on the vector
    // counters being its last members. Both structures were zeroed with memset, which makes any
    // padding equal too.
    const size_t first = offsetof(ZelVp9SymbolCounts, mvJoint), last = sizeof(ZelVp9SymbolCounts);
    EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(&counted) + first,
                     reinterpret_cast<const uint8_t*>(&loop.counts) + first, last - first),
              0);
    EXPECT_TRUE(loop.SentinelRead());
}

TEST(ZelVp9EncBlockWriter, PartitionsAtThePictureEdges)
{
    struct Case
    {
        uint32_t partition;
        bool hasRows, hasCols;
    } cases[] = {{0, true, true},
                 {1, true, true},
                 {2, true, true},
                 {3, true, true},
                 /* the lower half outside: HORZ or SPLIT as one bit at the second probability */
                 {1, false, true},
                 {3, false, true},
                 /* the right half outside: VERT or SPLIT at the third */
                 {2, true, false},
                 {3, true, false},
                 /* both outside: nothing is written */
                 {3, false, false}};
    Loop_ loop;
    // The writer is given the row of probabilities directly, while the reader works it out from
    // its neighbours. With 0xFF on both sides every neighbour bit is set, which selects the last
    // of the four contexts of a size: for log2 = 2 that is row 4 * 2 + 3 = 11.
    for (const Case& c : cases)
        for (uint32_t log2 = 0; log2 < 4; ++log2)
            ZelVp9EncWritePartition_(&loop.e, loop.p.partition[4 * log2 + 3], c.partition, c.hasRows,
                                     c.hasCols);
    ASSERT_TRUE(loop.StartReading());
    for (const Case& c : cases)
        for (uint32_t log2 = 0; log2 < 4; ++log2)
            ASSERT_EQ(
                ZelVp9ReadPartition_(&loop.d, &loop.p, &loop.counts, 0xFF, 0xFF, log2, c.hasRows, c.hasCols),
                c.partition);
    EXPECT_TRUE(loop.SentinelRead());
}

} // namespace QUILO_UNITY_ID
} // namespace
