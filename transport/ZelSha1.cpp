/*
 * Computes SHA-1 digests, with the block compression chosen at run time from three interchangeable
 * implementations. ZelSha1Initialize walks the variant table, publishes its choice through one
 * atomic pointer and withdraws it if the self-test fails; while that pointer is null, updating and
 * finishing a hash fail. A context is constructed, fed by zero or more updates, finished once and
 * destructed, with ZelHashBlock_ standing between the caller's data and the block function. The
 * variants share the same five state words in the context, so they differ in how they build the
 * message schedule and run the rounds, not in what they leave behind.
 */
#include "transport/ZelSha1.h"

#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelHashBlock_.h"

#include <immintrin.h>
#include <string.h>

#include <atomic>

namespace {

// Null means that hashing is switched off. The release stores pair with the acquire loads, so a
// thread that sees the pointer also sees what was written before it was published.
std::atomic<ZelSha1BlockFunction> blockFunction_{nullptr};

// One constant per run of 20 rounds: round t takes entry t / 20, so round 45 takes entry 2. Code
// that works in groups of four rounds uses g / 5 instead.
constexpr uint32_t kRoundConstants_[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// n must lie between 1 and 31, because n = 0 would shift right by 32, which is undefined for a
// 32-bit value. The callers pass 1, 5 and 30.
inline uint32_t Rol_(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Going through memcpy lets p have any alignment. The swap assumes a little-endian processor: the
// bytes 61 62 63 80 load as 0x61626380.
inline uint32_t LoadBigEndian_(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void StoreBigEndian_(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// Works on the locals a to e and the array wk of the function that expands it. f is pasted as
// text, so it is evaluated afresh in each round with the current b, c and d. temp has to be
// computed first, since it reads the old values that the shift from e up to a then overwrites.
#define ZEL_SHA1_ROUND_(f, first)                                                                            \
    _Pragma("GCC unroll 20") for (int t = (first); t < (first) + 20; ++t)                                    \
    {                                                                                                         \
        uint32_t temp = Rol_(a, 5) + (f) + e + wk[t];                                                         \
        e = d;                                                                                                \
        d = c;                                                                                                \
        c = Rol_(b, 30);                                                                                      \
        b = a;                                                                                                \
        a = temp;                                                                                             \
    }

/* The 80 scalar rounds over a schedule that already carries the round constants. */
inline void Sha1Rounds_(uint32_t state[5], const uint32_t wk[80])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The first function takes bits from c where b is set and from d elsewhere. In the third, b &
    // c and b ^ c share no set bit, so the addition never carries and gives the bitwise majority
    // of b, c and d.
    ZEL_SHA1_ROUND_(d ^ (b & (c ^ d)), 0)
    ZEL_SHA1_ROUND_(b ^ c ^ d, 20)
    ZEL_SHA1_ROUND_((b & c) + (d & (b ^ c)), 40)
    ZEL_SHA1_ROUND_(b ^ c ^ d, 60)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef ZEL_SHA1_ROUND_

void Sha1BlockPortable_(ZelSha1* context, const uint8_t* data, size_t length)
{
    // A ring of the latest 16 schedule words. Slot t & 15 still holds word t - 16 until the new
    // word replaces it: for t = 16 the recurrence reads slots 13, 8, 2 and 0, then overwrites slot
    // 0.
    uint32_t w[16];
    uint32_t wk[80];
    for (size_t blocks = length / 64; blocks > 0; --blocks, data += 64)
    {
        for (int t = 0; t < 16; ++t)
        {
            w[t] = LoadBigEndian_(data + 4 * t);
            wk[t] = w[t] + kRoundConstants_[0];
        }
        for (int t = 16; t < 80; ++t)
        {
            uint32_t x = Rol_(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            w[t & 15] = x;
            wk[t] = x + kRoundConstants_[t / 20];
        }
        Sha1Rounds_(context->state, wk);
    }
}

/* One group of four schedule words: byte-swapped input, then the rotate-left-1 recurrence with its
 * fourth-lane fix (rotate-left-2 of the first lane's value), then the rotate-left-2 recurrence. */
__attribute__((target("ssse3"))) inline __m128i Sha1ScheduleGroup_(const __m128i* w, int g, const uint8_t* data,
                                                                   __m128i swap)
{
    // Group g stands for words 4g to 4g + 3. The input is read for the first four groups; later
    // ones come from earlier entries of w, so groups must be computed in rising order.
    if (g < 4)
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), swap);
    if (g < 8)
    {
        // Combines the words 16, 14, 8 and 3 places back. The word 3 back from the last lane is
        // the first word of this very group, not known yet, so the byte shift leaves a zero there.
        __m128i t = _mm_xor_si128(_mm_xor_si128(w[g - 4], _mm_alignr_epi8(w[g - 3], w[g - 4], 8)),
                                  _mm_xor_si128(w[g - 2], _mm_srli_si128(w[g - 1], 4)));
        __m128i r = _mm_or_si128(_mm_slli_epi32(t, 1), _mm_srli_epi32(t, 31));
        // Lane 0 of t, rotated by 1, is the word missing from lane 3. It would be rotated by 1
        // again there, hence a rotation by 2, moved into lane 3 and XORed in afterwards.
        __m128i first = _mm_slli_si128(t, 12);
        return _mm_xor_si128(r, _mm_or_si128(_mm_slli_epi32(first, 2), _mm_srli_epi32(first, 30)));
    }
    // From word 32 on, the recurrence can be applied twice over, giving the words 6, 16, 28 and 32
    // back with a rotation by 2. The nearest source is 6 words away, so no lane depends on another
    // in its group.
    __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(w[g - 1], w[g - 2], 8), w[g - 4]),
                              _mm_xor_si128(w[g - 7], w[g - 8]));
    return _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30));
}

/* The rounds stay scalar; the vector schedule of the next block is computed between them so that both
 * units stay busy. */
__attribute__((target("ssse3"))) void Sha1BlockSsse3_(ZelSha1* context, const uint8_t* data, size_t length)
{
    const size_t blocks = length / 64;
    // The loop below reads a full block before the block count is looked at again, so an input
    // shorter than 64 bytes must leave here.
    if (blocks == 0)
        return;
    // One row feeds the rounds of the current block while the other receives the schedule of the
    // next; the parity of the block number swaps them. The aligned stores need the 16-byte
    // alignment.
    alignas(16) uint32_t wk[2][80];
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m128i w[20];
    // The first block has no earlier rounds to share its schedule work with, so its schedule is
    // built up front.
    for (int g = 0; g < 20; ++g)
    {
        w[g] = Sha1ScheduleGroup_(w, g, data, swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + 4 * g),
                        _mm_add_epi32(w[g], _mm_set1_epi32(static_cast<int>(kRoundConstants_[g / 5]))));
    }
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
             e = context->state[4];
    for (size_t block = 0; block < blocks; ++block)
    {
        const uint32_t* current = wk[block & 1];
        uint32_t* next = wk[(block + 1) & 1];
        // For the last block this points just past the whole blocks, and it is read just when more
        // is set.
        const uint8_t* nextData = data + 64 * (block + 1);
        const bool more = block + 1 < blocks;
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        _Pragma("GCC unroll 20") for (int g = 0; g < 20; ++g)
        {
            if (more)
            {
                // Overwriting w in place works because group g draws on lower groups alone, and
                // those already belong to the next block.
                w[g] = Sha1ScheduleGroup_(w, g, nextData, swap);
                _mm_store_si128(reinterpret_cast<__m128i*>(next + 4 * g),
                                _mm_add_epi32(w[g], _mm_set1_epi32(static_cast<int>(kRoundConstants_[g / 5]))));
            }
            for (int t = 4 * g; t < 4 * g + 4; ++t)
            {
                // With four rounds to a group, the function changes at rounds 20, 40 and 60 fall
                // on g = 5, 10 and 15.
                uint32_t f;
                if (g < 5)
                    f = d ^ (b & (c ^ d));
                else if (g < 10 || g >= 15)
                    f = b ^ c ^ d;
                else
                    f = (b & c) + (d & (b ^ c));
                uint32_t temp = Rol_(a, 5) + f + e + current[t];
                e = d;
                d = c;
                c = Rol_(b, 30);
                b = a;
                a = temp;
            }
        }
        // Adds the values the block started with; the sums are the starting values of the next
        // block and reach the context after the last one.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    context->state[0] = a;
    context->state[1] = b;
    context->state[2] = c;
    context->state[3] = d;
    context->state[4] = e;
}

/* Four rounds per instruction with the processor's SHA extensions; the function index is an immediate. */
#define ZEL_SHA1_NI_GROUP_(i, f)                                                                          \
    do                                                                                                    \
    {                                                                                                     \
        if ((i) >= 4)                                                                                     \
            m[(i) & 3] = _mm_sha1msg2_epu32(                                                              \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[(i) & 3], m[((i) + 1) & 3]), m[((i) + 2) & 3]),        \
                m[((i) + 3) & 3]);                                                                        \
        __m128i e = (i) == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(abcdPrevious, m[(i) & 3]); \
        abcdPrevious = abcd;                                                                              \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                           \
    } while (0)

// Keeps a to d in one register with a in the top lane, and e in the top lane of another, which is
// the layout the SHA instructions work on. The state is converted once on entry and once on exit,
// not per block.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlockShaNi_(ZelSha1* context, const uint8_t* data,
                                                                  size_t length)
{
    // Reverses all 16 bytes, which swaps each word to big-endian and also puts the earliest
    // message word into the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the order of the four lanes, so state[0] moves to the top.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(context->state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(context->state[4]), 0, 0, 0);
    for (size_t blocks = length / 64; blocks > 0; --blocks, data += 64)
    {
        const __m128i abcdSaved = abcd;
        const __m128i e0Saved = e0;
        __m128i m[4];
        for (int g = 0; g < 4; ++g)
            m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), reverse);
        // The e input of a group is derived from the a value of one group earlier, so the macro
        // keeps the register as it was before the latest four rounds. Group 0 has no predecessor
        // and adds e0 directly.
        __m128i abcdPrevious = abcd;
        // The schedule is a ring of four registers: from group 4 on, group i replaces m[i & 3],
        // which held group i - 4. The second argument is i / 5, so group 5, rounds 20 to 23, is
        // the first to take function 1.
        ZEL_SHA1_NI_GROUP_(0, 0);
        ZEL_SHA1_NI_GROUP_(1, 0);
        ZEL_SHA1_NI_GROUP_(2, 0);
        ZEL_SHA1_NI_GROUP_(3, 0);
        ZEL_SHA1_NI_GROUP_(4, 0);
        ZEL_SHA1_NI_GROUP_(5, 1);
        ZEL_SHA1_NI_GROUP_(6, 1);
        ZEL_SHA1_NI_GROUP_(7, 1);
        ZEL_SHA1_NI_GROUP_(8, 1);
        ZEL_SHA1_NI_GROUP_(9, 1);
        ZEL_SHA1_NI_GROUP_(10, 2);
        ZEL_SHA1_NI_GROUP_(11, 2);
        ZEL_SHA1_NI_GROUP_(12, 2);
        ZEL_SHA1_NI_GROUP_(13, 2);
        ZEL_SHA1_NI_GROUP_(14, 2);
        ZEL_SHA1_NI_GROUP_(15, 3);
        ZEL_SHA1_NI_GROUP_(16, 3);
        ZEL_SHA1_NI_GROUP_(17, 3);
        ZEL_SHA1_NI_GROUP_(18, 3);
        ZEL_SHA1_NI_GROUP_(19, 3);
        // abcdPrevious holds the state before rounds 76 to 79; its a, rotated by 30, is the final
        // e. The same instruction adds the e saved at the start of the block.
        e0 = _mm_sha1nexte_epu32(abcdPrevious, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(context->state), _mm_shuffle_epi32(abcd, 0x1B));
    context->state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef ZEL_SHA1_NI_GROUP_

ZelBool AlwaysSupported_(void)
{
    return ZEL_TRUE;
}

// The block function is compiled for all three extensions, so the SHA flag alone is not enough to
// run it.
ZelBool ShaNiSupported_(void)
{
    return ZelCryptoCpuHasShaNi() && ZelCryptoCpuHasSse41() && ZelCryptoCpuHasSsse3();
}

// Later entries override earlier ones during selection, so the position in the table is the
// priority: a processor that supports all three ends up with "sha".
constexpr ZelSha1BlockVariant kVariants_[] = {
    {"portable", AlwaysSupported_, Sha1BlockPortable_},
    {"ssse3", ZelCryptoCpuHasSsse3, Sha1BlockSsse3_},
    {"sha", ShaNiSupported_, Sha1BlockShaNi_},
};

struct SelfTestCase_
{
    const char* message;
    // How often the message is fed in: 100000 times 10 characters hash one million bytes, and
    // since 10 does not divide 64, updates also straddle block boundaries.
    uint32_t updates;
    uint8_t expected[ZEL_SHA1_DIGEST_SIZE];
};

// "abc" fits one padded block. The second message has 56 bytes, which leaves no room for the
// marker byte and the 8-byte length, so its padding runs into a second block.
const SelfTestCase_ kSelfTests_[] = {
    {"abc", 1, {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
      0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1}},
    {"aaaaaaaaaa", 100000, {0x34, 0xaa, 0x97, 0x3c, 0xd4, 0xc4, 0xda, 0xa4, 0xf6, 0x1e,
                            0xeb, 0x2b, 0xdb, 0xad, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6f}},
};

} // namespace

// Meant for a context that has been through ZelSha1Destruct. Finishing alone sets the marker but
// leaves the state words in place.
ZelBool ZelSha1IsWiped(const ZelSha1* context)
{
    if (context->buffered != -1 || context->bitCountLow != 0 || context->bitCountHigh != 0)
        return ZEL_FALSE;
    for (uint32_t word : context->state)
        if (word != 0)
            return ZEL_FALSE;
    for (uint8_t byte : context->block)
        if (byte != 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Loads the starting values that the SHA-1 standard prescribes. Setting buffered back to 0 also
// makes a finished or wiped context usable again.
ZelSha1* ZelSha1Construct(ZelSha1* context)
{
    context->bitCountLow = 0;
    context->bitCountHigh = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    memset(context->block, 0, sizeof(context->block));
    context->buffered = 0;
    return context;
}

// The copy takes along the buffered bytes and the bit count, so a common prefix can be hashed once
// and then continued in two contexts.
ZelSha1* ZelSha1ConstructCopy(ZelSha1* destination, const ZelSha1* source)
{
    memcpy(destination, source, sizeof(*destination));
    return destination;
}

ZelSha1* ZelSha1Assign(ZelSha1* destination, const ZelSha1* source)
{
    // memcpy must not be given overlapping objects, so self-assignment is skipped.
    if (destination != source)
        memcpy(destination, source, sizeof(*destination));
    return destination;
}

void ZelSha1Destruct(ZelSha1* context)
{
    ZelCryptoWipe(context, sizeof(*context));
    // Has to follow the wipe, which leaves 0 here, and 0 is the value of a freshly constructed
    // context.
    context->buffered = -1;
}

ZelBool ZelSha1Update(ZelSha1* context, const void* data, uint32_t length)
{
    // Loaded once, so one call works with one implementation from start to end.
    ZelSha1BlockFunction block = blockFunction_.load(std::memory_order_acquire);
    if (block == NULL)
        return ZEL_FALSE;
    return ZelHashBlock_::Update(context, block, data, length);
}

ZelBool ZelSha1Final(ZelSha1* context, uint8_t digest[ZEL_SHA1_DIGEST_SIZE])
{
    ZelSha1BlockFunction block = blockFunction_.load(std::memory_order_acquire);
    if (block == NULL || context->buffered < 0)
        return ZEL_FALSE;
    // After padding, the length in bits goes into bytes 56 to 63, high word first, and the last
    // block is compressed. For "abc" the last of these bytes is 0x18, for 24 bits.
    ZelHashBlock_::Pad(context, block);
    StoreBigEndian_(context->block + 56, context->bitCountHigh);
    StoreBigEndian_(context->block + 60, context->bitCountLow);
    block(context, context->block, 64);
    for (int i = 0; i < 5; ++i)
        StoreBigEndian_(digest + 4 * i, context->state[i]);
    context->buffered = -1;
    return ZEL_TRUE;
}

ZelBool ZelSha1Digest(const void* data, uint32_t length, uint8_t digest[ZEL_SHA1_DIGEST_SIZE])
{
    ZelSha1 context;
    ZelSha1Construct(&context);
    // A failed update skips the final step and leaves digest unwritten; the context is wiped on
    // either path.
    ZelBool ok = ZelSha1Update(&context, data, length) && ZelSha1Final(&context, digest);
    ZelSha1Destruct(&context);
    return ok;
}

const ZelSha1BlockVariant* ZelSha1GetBlockVariants(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kVariants_);
    return kVariants_;
}

ZelSha1BlockFunction ZelSha1GetBlockFunction(void)
{
    return blockFunction_.load(std::memory_order_acquire);
}

// Goes through the public functions, so it checks whichever block function is currently published
// and fails while there is none. It also checks that destruction really cleared the context.
ZelBool ZelSha1SelfTest(void)
{
    for (const SelfTestCase_& test : kSelfTests_)
    {
        ZelSha1 context;
        uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
        ZelSha1Construct(&context);
        uint32_t length = static_cast<uint32_t>(strlen(test.message));
        ZelBool ok = ZEL_TRUE;
        for (uint32_t i = 0; i < test.updates && ok; ++i)
            ok = ZelSha1Update(&context, test.message, length);
        ok = ok && ZelSha1Final(&context, digest) && memcmp(digest, test.expected, sizeof(digest)) == 0;
        ZelSha1Destruct(&context);
        if (!ok || !ZelSha1IsWiped(&context))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelSha1Initialize(void)
{
    ZelSha1BlockFunction chosen = Sha1BlockPortable_;
    for (const ZelSha1BlockVariant& variant : kVariants_)
        if (variant.isSupported())
            chosen = variant.block;
    // The choice is published before the test, because the self-test reaches it through
    // ZelSha1Update. A failed test withdraws it, which leaves hashing switched off and does not
    // fall back to another variant.
    blockFunction_.store(chosen, std::memory_order_release);
    if (!ZelSha1SelfTest())
    {
        blockFunction_.store(nullptr, std::memory_order_release);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelSha1Uninitialize(void)
{
    blockFunction_.store(nullptr, std::memory_order_release);
}

// False both when the portable code was chosen and when no function is published.
ZelBool ZelSha1IsAccelerated(void)
{
    ZelSha1BlockFunction block = blockFunction_.load(std::memory_order_acquire);
    return block != NULL && block != Sha1BlockPortable_;
}
