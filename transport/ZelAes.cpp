/*
 * Encrypts and decrypts with AES, by single blocks and in counter mode, through lookup tables or
 * the processor's AES instructions. ZelAesInitialize fills one record of function pointers,
 * publishes it through an atomic pointer and tests it; while nothing is published, the cipher
 * calls refuse. An encryption key is expanded first, and a decryption key is derived from it.
 * Counter mode uses the encryption key in both directions. Both implementations store identical
 * schedule bytes, so a key made by one works in the other, and the selected record may mix them.
 */
#include "transport/ZelAes.h"

#include "transport/Platform/ZelCryptoPlatform.h"

#include <immintrin.h>
#include <string.h>

#include <atomic>

namespace {

/* ---- Tables of the portable implementation, all derived from the field arithmetic. ---- */

constexpr uint8_t Xtime_(uint8_t x)
{
    // Doubles in the AES field, folding an overflowing top bit back with 0x1B: 0x57 becomes 0xAE,
    // and 0xAE becomes 0x15C ^ 0x1B, cut to 0x47.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Adds up doublings of a for the set bits of b, where addition is exclusive or: 0x53 times 3 is
// 0x53 ^ 0xA6 = 0xF5.
constexpr uint8_t Multiply_(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b != 0)
    {
        if (b & 1)
            r ^= a;
        a = Xtime_(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8_(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// n must lie between 1 and 31, since a shift by 32 is undefined. MakeTables_ therefore takes the
// unrotated word itself when k is 0.
constexpr uint32_t Ror32_(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Each word of encrypt and decrypt joins the byte substitution with the column mixing for one
// input byte. The four tables of a set hold the same words rotated by 0 to 3 bytes, one table for
// each row, so a round needs only lookups and exclusive ors.
struct Tables_
{
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t encrypt[4][256];
    uint32_t decrypt[4][256];
};

constexpr Tables_ MakeTables_()
{
    Tables_ t{};
    /* Walk the multiplicative group with generator 3 and its inverse together. */
    uint8_t p = 1, q = 1;
    // p is multiplied by 3 and q divided by 3 on each pass, so q stays the inverse of p; after the
    // first pass they are 0x03 and 0xF6. The test comes last because p also starts at 1, and the
    // loop ends once all 255 non-zero values have been visited.
    do
    {
        p = static_cast<uint8_t>(p ^ Xtime_(p));
        q = static_cast<uint8_t>(q ^ (q << 1));
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        // The affine step of the S-box. On the last pass p and q are 1, x is 0x1F, and sbox[1]
        // becomes 0x1F ^ 0x63 = 0x7C.
        uint8_t x = static_cast<uint8_t>(q ^ Rotl8_(q, 1) ^ Rotl8_(q, 2) ^ Rotl8_(q, 3) ^ Rotl8_(q, 4));
        t.sbox[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and the loop never reaches it, so its entry is the affine constant
    // alone.
    t.sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i)
        t.inverseSbox[t.sbox[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i)
    {
        // For i = 0, s is 0x63, its double 0xC6 and its triple 0xA5, so e is 0xC66363A5 and
        // encrypt[1][0] is 0xA5C66363.
        uint8_t s = t.sbox[i];
        uint32_t e = (static_cast<uint32_t>(Multiply_(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                     (static_cast<uint32_t>(s) << 8) | Multiply_(s, 3);
        uint8_t si = t.inverseSbox[i];
        uint32_t d = (static_cast<uint32_t>(Multiply_(si, 0x0E)) << 24) |
                     (static_cast<uint32_t>(Multiply_(si, 0x09)) << 16) |
                     (static_cast<uint32_t>(Multiply_(si, 0x0D)) << 8) | Multiply_(si, 0x0B);
        for (int k = 0; k < 4; ++k)
        {
            t.encrypt[k][i] = k == 0 ? e : Ror32_(e, 8 * k);
            t.decrypt[k][i] = k == 0 ? d : Ror32_(d, 8 * k);
        }
    }
    return t;
}

// Worked out at compile time, so the tables are ready before any run-time initialization and need
// no lock.
constexpr Tables_ kTables_ = MakeTables_();
constexpr const uint8_t* kSbox_ = kTables_.sbox;
constexpr const uint8_t* kInverseSbox_ = kTables_.inverseSbox;
constexpr const uint32_t (*kTe_)[256] = kTables_.encrypt;
constexpr const uint32_t (*kTd_)[256] = kTables_.decrypt;

// Two known S-box entries stop the build if a change breaks the derivation.
static_assert(kTables_.sbox[0x53] == 0xED && kTables_.sbox[0xFF] == 0x16, "S-box derivation");

// Indexed by i / nk, which starts at 1, so entry 0 is never used. A 16-byte key goes furthest, to
// entry 10 at i = 40.
constexpr uint8_t kRoundConstants_[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// The swap is unconditional and so relies on a little-endian processor; memcpy allows any
// alignment of p.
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

inline uint64_t LoadBigEndian64_(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Rounds the address up to a multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays. Up to 15
// bytes are skipped, so the storage needs that much beyond the schedule. The aligned loads of the
// AES instruction path fault without this.
uint8_t* AlignedStorage_(const ZelAesKey* key)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(key->storage);
    return reinterpret_cast<uint8_t*>((address + 15) & ~static_cast<uintptr_t>(15));
}

/* A record never set, wiped, or copied byte-wise from another one is refused: a byte-wise copy's
   round keys still point into the source's storage, which may be gone or rekeyed. */
inline ZelBool KeyIsUsable_(const ZelAesKey* key)
{
    // The counts belong to keys of 16, 24 and 32 bytes. A wiped record has count 0 and fails, and
    // a copied one fails because its pointer does not match its own storage.
    return (key->roundKeyCount == 11 || key->roundKeyCount == 13 || key->roundKeyCount == 15) &&
           key->roundKeys == AlignedStorage_(key);
}

inline ZelBool KeyLengthIsValid_(uint32_t length)
{
    return length == 16 || length == 24 || length == 32;
}

/* 128-bit big-endian counter + 1, wrapping modulo 2^128. */
inline void IncrementCounter_(uint8_t block[16])
{
    // The carry goes on only while a byte wraps to zero: an ending of 01 FF becomes 02 00, and
    // sixteen bytes of FF become all zero.
    for (int i = 15; i >= 0; --i)
        if (++block[i] != 0)
            break;
}

/* ---- Portable implementation ---- */

ZelAesKey* SetEncryptKeyPortable_(ZelAesKey* key, const uint8_t* bytes, uint32_t length)
{
    if (!KeyLengthIsValid_(length))
        return NULL;
    // Keys of 4, 6 or 8 words expand to 44, 52 or 60 words, which is 11, 13 or 15 round keys of
    // four words.
    const uint32_t nk = length / 4;
    const uint32_t total = 4 * (nk + 7);
    uint32_t w[4 * ZEL_AES_MAX_ROUND_KEYS];
    for (uint32_t i = 0; i < nk; ++i)
        w[i] = LoadBigEndian_(bytes + 4 * i);
    for (uint32_t i = nk; i < total; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
        {
            // Rotates the word left by one byte and substitutes each byte in one step: 0x09CF4F3C
            // becomes 0x8A84EB01. The round constant then changes the top byte only.
            temp = (static_cast<uint32_t>(kSbox_[(temp >> 16) & 0xFF]) << 24) |
                   (static_cast<uint32_t>(kSbox_[(temp >> 8) & 0xFF]) << 16) |
                   (static_cast<uint32_t>(kSbox_[temp & 0xFF]) << 8) | kSbox_[temp >> 24];
            temp ^= static_cast<uint32_t>(kRoundConstants_[i / nk]) << 24;
        }
        else if (nk > 6 && i % nk == 4)
        {
            // Reached only with 32-byte keys, halfway through each group of eight words (i = 12,
            // 20 and so on): substitution without rotation or constant.
            temp = (static_cast<uint32_t>(kSbox_[temp >> 24]) << 24) |
                   (static_cast<uint32_t>(kSbox_[(temp >> 16) & 0xFF]) << 16) |
                   (static_cast<uint32_t>(kSbox_[(temp >> 8) & 0xFF]) << 8) | kSbox_[temp & 0xFF];
        }
        w[i] = w[i - nk] ^ temp;
    }
    // The record is first written here, so a refused length leaves it as it was.
    key->roundKeys = AlignedStorage_(key);
    for (uint32_t i = 0; i < total; ++i)
        StoreBigEndian_(key->roundKeys + 4 * i, w[i]);
    key->roundKeyCount = total / 4;
    // The words are the expanded key and would otherwise remain on the stack.
    ZelCryptoWipe(w, sizeof(w));
    return key;
}

/* Decryption is encryption with the inverse tables and the rows shifted the other way. */
template <bool Inverse>
ZelBool CryptBlockPortable_(const ZelAesKey* key, const uint8_t* input, uint8_t* output)
{
    // Row k of column i comes from column i + k when encrypting and from i + 3k, which is i - k
    // modulo 4, when decrypting.
    constexpr int shift = Inverse ? 3 : 1;
    const uint32_t(*const table)[256] = Inverse ? kTd_ : kTe_;
    const uint8_t* const sbox = Inverse ? kInverseSbox_ : kSbox_;
    if (!KeyIsUsable_(key))
        return ZEL_FALSE;
    const uint8_t* rk = key->roundKeys;
    // The first round key is used before the loop and the last after it: with 11 round keys,
    // rounds is 10 and the loop runs 1 to 9.
    const uint32_t rounds = key->roundKeyCount - 1;
    uint32_t s[4];
    // The whole input is read before any output is written, so both may be the same buffer; the
    // self test decrypts in place this way.
    for (int i = 0; i < 4; ++i)
        s[i] = LoadBigEndian_(input + 4 * i) ^ LoadBigEndian_(rk + 4 * i);
    for (uint32_t r = 1; r < rounds; ++r)
    {
        rk += 16;
        // Each new column reads all four old ones, so s must not change until t is complete.
        uint32_t t[4];
        for (int i = 0; i < 4; ++i)
            t[i] = table[0][s[i] >> 24] ^ table[1][(s[(i + shift) & 3] >> 16) & 0xFF] ^
                   table[2][(s[(i + 2 * shift) & 3] >> 8) & 0xFF] ^ table[3][s[(i + 3 * shift) & 3] & 0xFF] ^
                   LoadBigEndian_(rk + 4 * i);
        for (int i = 0; i < 4; ++i)
            s[i] = t[i];
    }
    rk += 16;
    for (int i = 0; i < 4; ++i)
    {
        // The last round has no column mixing, so it uses the plain S-box instead of the combined
        // tables.
        uint32_t v = (static_cast<uint32_t>(sbox[s[i] >> 24]) << 24) |
                     (static_cast<uint32_t>(sbox[(s[(i + shift) & 3] >> 16) & 0xFF]) << 16) |
                     (static_cast<uint32_t>(sbox[(s[(i + 2 * shift) & 3] >> 8) & 0xFF]) << 8) |
                     sbox[s[(i + 3 * shift) & 3] & 0xFF];
        StoreBigEndian_(output + 4 * i, v ^ LoadBigEndian_(rk + 4 * i));
    }
    return ZEL_TRUE;
}

ZelBool EncryptBlockPortable_(const ZelAesKey* key, const uint8_t* input, uint8_t* output)
{
    return CryptBlockPortable_<false>(key, input, output);
}

// The decryption tables undo the substitution and then the column mixing. Passing each byte
// through the S-box first cancels the former, leaving only the inverse mixing.
inline uint32_t InverseMixColumn_(uint32_t w)
{
    return kTd_[0][kSbox_[w >> 24]] ^ kTd_[1][kSbox_[(w >> 16) & 0xFF]] ^ kTd_[2][kSbox_[(w >> 8) & 0xFF]] ^
           kTd_[3][kSbox_[w & 0xFF]];
}

ZelAesKey* SetDecryptKeyPortable_(ZelAesKey* decryptKey, const ZelAesKey* encryptKey)
{
    if (!KeyIsUsable_(encryptKey))
        return NULL;
    const uint32_t count = encryptKey->roundKeyCount;
    uint8_t* out = AlignedStorage_(decryptKey);
    const uint8_t* in = encryptKey->roundKeys;
    // Built apart from both records, so decryptKey may be the same record as encryptKey; writing
    // in place would overwrite round keys still to be read.
    uint8_t schedule[ZEL_AES_MAX_ROUND_KEYS * 16];
    for (uint32_t r = 0; r < count; ++r)
    {
        // Decryption takes the round keys from last to first: with 11 of them, r = 0 reads key 10
        // and r = 10 reads key 0.
        const uint8_t* source = in + 16 * (count - 1 - r);
        for (int i = 0; i < 4; ++i)
        {
            uint32_t w = LoadBigEndian_(source + 4 * i);
            // The inner keys pass through the inverse mixing because decryption adds them after
            // that step. The two outer keys are added where no mixing takes place and stay as they
            // are.
            if (r != 0 && r != count - 1)
                w = InverseMixColumn_(w);
            StoreBigEndian_(schedule + 16 * r + 4 * i, w);
        }
    }
    memcpy(out, schedule, 16 * count);
    ZelCryptoWipe(schedule, sizeof(schedule));
    decryptKey->roundKeys = out;
    decryptKey->roundKeyCount = count;
    return decryptKey;
}

ZelBool DecryptBlockPortable_(const ZelAesKey* key, const uint8_t* input, uint8_t* output)
{
    return CryptBlockPortable_<true>(key, input, output);
}

/* Runs on any schedule, so it also serves the accelerated key set-up when the faster path is missing. */
ZelBool CtrEncryptPortable_(const ZelAesKey* key, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                            uint32_t length)
{
    // Checked once here, so the result of each block encryption in the loop can be ignored.
    if (!KeyIsUsable_(key))
        return ZEL_FALSE;
    uint8_t block[16];
    uint8_t stream[16];
    // Works on a copy, so the caller's counter does not move. To continue a stream, the caller has
    // to add the number of blocks already used.
    memcpy(block, counter, 16);
    while (length > 0)
    {
        EncryptBlockPortable_(key, block, stream);
        // A length of 20 takes 16 bytes and then 4; the other 12 stream bytes are dropped, so a
        // later call can only continue at a block boundary.
        uint32_t n = length < 16 ? length : 16;
        for (uint32_t i = 0; i < n; ++i)
            output[i] = input[i] ^ stream[i];
        IncrementCounter_(block);
        input += n;
        output += n;
        length -= n;
    }
    ZelCryptoWipe(stream, sizeof(stream));
    return ZEL_TRUE;
}

/* ---- Implementation on the processor's AES instructions ---- */

/* The round constant of AESKEYGENASSIST is an immediate. */
__attribute__((target("aes,sse2"))) __m128i KeyGenAssist_(__m128i x, uint32_t round)
{
    // The instruction needs a compile-time constant, hence one case for each round. The default
    // stands for round 10, the highest the key expansion asks for.
    switch (round)
    {
    case 1: return _mm_aeskeygenassist_si128(x, 0x01);
    case 2: return _mm_aeskeygenassist_si128(x, 0x02);
    case 3: return _mm_aeskeygenassist_si128(x, 0x04);
    case 4: return _mm_aeskeygenassist_si128(x, 0x08);
    case 5: return _mm_aeskeygenassist_si128(x, 0x10);
    case 6: return _mm_aeskeygenassist_si128(x, 0x20);
    case 7: return _mm_aeskeygenassist_si128(x, 0x40);
    case 8: return _mm_aeskeygenassist_si128(x, 0x80);
    case 9: return _mm_aeskeygenassist_si128(x, 0x1B);
    default: return _mm_aeskeygenassist_si128(x, 0x36);
    }
}

/* Words here are in memory byte order, which is the instructions' own order. */
__attribute__((target("aes,sse2"))) ZelAesKey* SetEncryptKeyAesNi_(ZelAesKey* key, const uint8_t* bytes,
                                                                    uint32_t length)
{
    if (!KeyLengthIsValid_(length))
        return NULL;
    const uint32_t nk = length / 4;
    const uint32_t total = 4 * (nk + 7);
    alignas(16) uint32_t w[4 * ZEL_AES_MAX_ROUND_KEYS];
    memcpy(w, bytes, length);
    for (uint32_t i = nk; i < total; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
        {
            // The instruction works on the second word of its operand and leaves two results: the
            // substituted word in the lowest lane, and the same word rotated and joined with the
            // constant in the next. Shifting by 4 bytes picks the latter.
            __m128i r = KeyGenAssist_(_mm_set_epi32(0, 0, static_cast<int>(temp), 0), i / nk);
            temp = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
        }
        else if (nk > 6 && i % nk == 4)
        {
            // The lowest lane carries no round constant, so the round passed here has no effect on
            // the result.
            __m128i r = KeyGenAssist_(_mm_set_epi32(0, 0, static_cast<int>(temp), 0), 1);
            temp = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
        }
        w[i] = w[i - nk] ^ temp;
    }
    key->roundKeys = AlignedStorage_(key);
    // The words are already in memory order, so a plain copy gives the same bytes as the portable
    // set-up.
    memcpy(key->roundKeys, w, 4 * total);
    key->roundKeyCount = total / 4;
    ZelCryptoWipe(w, sizeof(w));
    return key;
}

__attribute__((target("aes,sse2"))) ZelBool EncryptBlockAesNi_(const ZelAesKey* key, const uint8_t* input,
                                                                uint8_t* output)
{
    if (!KeyIsUsable_(key))
        return ZEL_FALSE;
    const __m128i* rk = reinterpret_cast<const __m128i*>(key->roundKeys);
    const uint32_t rounds = key->roundKeyCount - 1;
    // The input may have any alignment. The round keys are loaded aligned, which KeyIsUsable_
    // makes certain by comparing their address with the rounded one.
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), _mm_load_si128(rk));
    for (uint32_t r = 1; r < rounds; ++r)
        x = _mm_aesenc_si128(x, _mm_load_si128(rk + r));
    x = _mm_aesenclast_si128(x, _mm_load_si128(rk + rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), x);
    return ZEL_TRUE;
}

__attribute__((target("aes,sse2"))) ZelAesKey* SetDecryptKeyAesNi_(ZelAesKey* decryptKey,
                                                                    const ZelAesKey* encryptKey)
{
    if (!KeyIsUsable_(encryptKey))
        return NULL;
    const uint32_t count = encryptKey->roundKeyCount;
    const __m128i* in = reinterpret_cast<const __m128i*>(encryptKey->roundKeys);
    // Collected in a local first, so that both arguments may name the same record.
    __m128i schedule[ZEL_AES_MAX_ROUND_KEYS];
    schedule[0] = _mm_load_si128(in + count - 1);
    // Reverses the order and applies the inverse column mixing to the inner keys only, the form
    // _mm_aesdec_si128 expects.
    for (uint32_t r = 1; r < count - 1; ++r)
        schedule[r] = _mm_aesimc_si128(_mm_load_si128(in + count - 1 - r));
    schedule[count - 1] = _mm_load_si128(in);
    __m128i* out = reinterpret_cast<__m128i*>(AlignedStorage_(decryptKey));
    for (uint32_t r = 0; r < count; ++r)
        _mm_store_si128(out + r, schedule[r]);
    ZelCryptoWipe(schedule, sizeof(schedule));
    decryptKey->roundKeys = reinterpret_cast<uint8_t*>(out);
    decryptKey->roundKeyCount = count;
    return decryptKey;
}

// The key must come from a decryption set-up. KeyIsUsable_ cannot tell the two kinds of schedule
// apart, so an encryption key would be accepted and give wrong output.
__attribute__((target("aes,sse2"))) ZelBool DecryptBlockAesNi_(const ZelAesKey* key, const uint8_t* input,
                                                                uint8_t* output)
{
    if (!KeyIsUsable_(key))
        return ZEL_FALSE;
    const __m128i* rk = reinterpret_cast<const __m128i*>(key->roundKeys);
    const uint32_t rounds = key->roundKeyCount - 1;
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), _mm_load_si128(rk));
    for (uint32_t r = 1; r < rounds; ++r)
        x = _mm_aesdec_si128(x, _mm_load_si128(rk + r));
    x = _mm_aesdeclast_si128(x, _mm_load_si128(rk + rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), x);
    return ZEL_TRUE;
}

/* Counter blocks k .. k + N - 1 from a little-endian 128-bit lane pair, byte-reversed into blocks; the
 * scalar form handles a low half that wraps within the group. */
template <int N>
__attribute__((target("aes,ssse3"))) inline void CounterBlocks_(uint64_t high, uint64_t low, __m128i reverse,
                                                                 __m128i* c)
{
    // The vector addition works on each 64-bit half without carrying between them, so this path
    // needs low + N - 1 to fit. For N = 8 the last such value of low is UINT64_MAX - 7.
    if (low <= UINT64_MAX - (N - 1))
    {
        const __m128i base = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        for (int k = 0; k < N; ++k)
            c[k] = _mm_shuffle_epi8(_mm_add_epi64(base, _mm_set_epi64x(0, k)), reverse);
        return;
    }
    for (int k = 0; k < N; ++k)
    {
        uint64_t l = low + static_cast<uint64_t>(k);
        // A sum below low has wrapped: with low at UINT64_MAX and k = 1, l is 0 and the high half
        // goes up by one. The high half itself wraps silently, which keeps the counter modulo
        // 2^128.
        uint64_t h = high + (l < low ? 1 : 0);
        c[k] = _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(h), static_cast<long long>(l)), reverse);
    }
}

// Takes all N blocks through one round before starting the next. The blocks do not depend on each
// other, so their instructions can overlap in the processor.
template <int N>
__attribute__((target("aes,ssse3"))) inline void EncryptBlocks_(const __m128i* rk, uint32_t rounds, __m128i* x)
{
    const __m128i first = _mm_load_si128(rk);
    for (int k = 0; k < N; ++k)
        x[k] = _mm_xor_si128(x[k], first);
    for (uint32_t r = 1; r < rounds; ++r)
    {
        const __m128i key = _mm_load_si128(rk + r);
        for (int k = 0; k < N; ++k)
            x[k] = _mm_aesenc_si128(x[k], key);
    }
    const __m128i last = _mm_load_si128(rk + rounds);
    for (int k = 0; k < N; ++k)
        x[k] = _mm_aesenclast_si128(x[k], last);
}

/* Eight counter blocks in flight per pass while 128 bytes remain (the instructions' latency needs that
 * many to keep the unit busy), then passes of four; a final partial pass goes through a stream buffer. */
__attribute__((target("aes,ssse3"))) ZelBool CtrEncryptAesNi_(const ZelAesKey* key, const uint8_t* counter,
                                                               const uint8_t* input, uint8_t* output,
                                                               uint32_t length)
{
    if (!KeyIsUsable_(key))
        return ZEL_FALSE;
    const __m128i* rk = reinterpret_cast<const __m128i*>(key->roundKeys);
    const uint32_t rounds = key->roundKeyCount - 1;
    // _mm_set_epi8 lists the highest byte first, so result byte 0 comes from source byte 15. This
    // full reversal turns the little-endian pair of halves into a big-endian counter block.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    uint64_t high = LoadBigEndian64_(counter);
    uint64_t low = LoadBigEndian64_(counter + 8);

    while (length >= 128)
    {
        __m128i x[8];
        CounterBlocks_<8>(high, low, reverse, x);
        // Moves the 128-bit counter on by the group just made; a sum smaller than low shows the
        // wrap. From 2^64 - 3, adding 8 gives 5 and carries one into high.
        uint64_t next = low + 8;
        high += next < low ? 1 : 0;
        low = next;
        EncryptBlocks_<8>(rk, rounds, x);
        const __m128i* in = reinterpret_cast<const __m128i*>(input);
        __m128i* out = reinterpret_cast<__m128i*>(output);
        // Each block is loaded before its place is written, so input and output may be the same
        // buffer.
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(out + k, _mm_xor_si128(x[k], _mm_loadu_si128(in + k)));
        input += 128;
        output += 128;
        length -= 128;
    }
    // A length of 200 takes one pass of 128 bytes, one of 64, and leaves 8 for the stream buffer.
    while (length > 0)
    {
        __m128i x[4];
        CounterBlocks_<4>(high, low, reverse, x);
        uint64_t next = low + 4;
        high += next < low ? 1 : 0;
        low = next;
        EncryptBlocks_<4>(rk, rounds, x);
        if (length >= 64)
        {
            const __m128i* in = reinterpret_cast<const __m128i*>(input);
            __m128i* out = reinterpret_cast<__m128i*>(output);
            for (int k = 0; k < 4; ++k)
                _mm_storeu_si128(out + k, _mm_xor_si128(x[k], _mm_loadu_si128(in + k)));
            input += 64;
            output += 64;
            length -= 64;
        }
        else
        {
            // Fewer than 64 bytes remain, so a vector load or store could run past the caller's
            // buffers. The stream is stored locally and combined byte by byte, and its unused part
            // is wiped with the rest.
            alignas(16) uint8_t stream[64];
            for (int k = 0; k < 4; ++k)
                _mm_store_si128(reinterpret_cast<__m128i*>(stream + 16 * k), x[k]);
            for (uint32_t i = 0; i < length; ++i)
                output[i] = input[i] ^ stream[i];
            ZelCryptoWipe(stream, sizeof(stream));
            length = 0;
        }
    }
    return ZEL_TRUE;
}

ZelBool AlwaysSupported_(void)
{
    return ZEL_TRUE;
}

ZelBool AesNiSupported_(void)
{
    // Counter mode shuffles bytes with an SSSE3 instruction, so the complete implementation needs
    // both features.
    return ZelCryptoCpuHasAesNi() && ZelCryptoCpuHasSsse3();
}

// ZelAesInitialize and ZelAesIsAccelerated pick entries by position: the portable one has to stay
// first and the AES instruction one second.
constexpr ZelAesImplementation kImplementations_[] = {
    {"portable", AlwaysSupported_, SetEncryptKeyPortable_, EncryptBlockPortable_, SetDecryptKeyPortable_,
     DecryptBlockPortable_, CtrEncryptPortable_},
    {"aesni", AesNiSupported_, SetEncryptKeyAesNi_, EncryptBlockAesNi_, SetDecryptKeyAesNi_, DecryptBlockAesNi_,
     CtrEncryptAesNi_},
};

/* The table in use; slots may mix implementations, so it is its own record. */
ZelAesImplementation selected_;
// Null means that the cipher calls refuse. The release store paired with the acquire load in
// Active_ makes sure a thread that sees the pointer also sees the filled record behind it.
std::atomic<const ZelAesImplementation*> active_{nullptr};

inline const ZelAesImplementation* Active_()
{
    return active_.load(std::memory_order_acquire);
}

// Holds only key length and expected result, because ZelAesSelfTest generates the key and
// plaintext: a key of bytes 0, 1, 2 and so on, and a plaintext of multiples of 0x11.
struct EcbCase_
{
    uint32_t keyLength;
    uint8_t ciphertext[16];
};

const EcbCase_ kEcbCases_[] = {
    {16, {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}},
    {24, {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91}},
    {32, {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89}},
};

struct CtrCase_
{
    uint32_t keyLength;
    uint8_t key[32];
    uint8_t ciphertext[64];
};

// The last byte is at its maximum, so the second block already tests the carry: an ending of fe ff
// becomes ff 00.
const uint8_t kCtrCounter_[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                  0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

const uint8_t kCtrPlaintext_[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10,
};

const CtrCase_ kCtrCases_[] = {
    {16,
     {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c},
     {0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26, 0x1b, 0xef, 0x68, 0x64, 0x99, 0x0d, 0xb6, 0xce,
      0x98, 0x06, 0xf6, 0x6b, 0x79, 0x70, 0xfd, 0xff, 0x86, 0x17, 0x18, 0x7b, 0xb9, 0xff, 0xfd, 0xff,
      0x5a, 0xe4, 0xdf, 0x3e, 0xdb, 0xd5, 0xd3, 0x5e, 0x5b, 0x4f, 0x09, 0x02, 0x0d, 0xb0, 0x3e, 0xab,
      0x1e, 0x03, 0x1d, 0xda, 0x2f, 0xbe, 0x03, 0xd1, 0x79, 0x21, 0x70, 0xa0, 0xf3, 0x00, 0x9c, 0xee}},
    {24,
     {0x8e, 0x73, 0xb0, 0xf7, 0xda, 0x0e, 0x64, 0x52, 0xc8, 0x10, 0xf3, 0x2b,
      0x80, 0x90, 0x79, 0xe5, 0x62, 0xf8, 0xea, 0xd2, 0x52, 0x2c, 0x6b, 0x7b},
     {0x1a, 0xbc, 0x93, 0x24, 0x17, 0x52, 0x1c, 0xa2, 0x4f, 0x2b, 0x04, 0x59, 0xfe, 0x7e, 0x6e, 0x0b,
      0x09, 0x03, 0x39, 0xec, 0x0a, 0xa6, 0xfa, 0xef, 0xd5, 0xcc, 0xc2, 0xc6, 0xf4, 0xce, 0x8e, 0x94,
      0x1e, 0x36, 0xb2, 0x6b, 0xd1, 0xeb, 0xc6, 0x70, 0xd1, 0xbd, 0x1d, 0x66, 0x56, 0x20, 0xab, 0xf7,
      0x4f, 0x78, 0xa7, 0xf6, 0xd2, 0x98, 0x09, 0x58, 0x5a, 0x97, 0xda, 0xec, 0x58, 0xc6, 0xb0, 0x50}},
    {32,
     {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
      0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4},
     {0x60, 0x1e, 0xc3, 0x13, 0x77, 0x57, 0x89, 0xa5, 0xb7, 0xa7, 0xf5, 0x04, 0xbb, 0xf3, 0xd2, 0x28,
      0xf4, 0x43, 0xe3, 0xca, 0x4d, 0x62, 0xb5, 0x9a, 0xca, 0x84, 0xe9, 0x90, 0xca, 0xca, 0xf5, 0xc5,
      0x2b, 0x09, 0x30, 0xda, 0xa2, 0x3d, 0xe9, 0x4c, 0xe8, 0x70, 0x17, 0xba, 0x2d, 0x84, 0x98, 0x8d,
      0xdf, 0xc9, 0xc5, 0x8d, 0xb6, 0x7a, 0xad, 0xa6, 0x13, 0xc2, 0xdd, 0x08, 0x45, 0x79, 0x41, 0xa6}},
};

// Collects the bits of all bytes, so one non-zero byte is enough to answer false; an empty range
// counts as zero.
ZelBool IsZero_(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t any = 0;
    for (size_t i = 0; i < bytes; ++i)
        any |= p[i];
    return any == 0;
}

} // namespace

ZelAesKey* ZelAesSetEncryptKey(ZelAesKey* key, const uint8_t* bytes, uint32_t length)
{
    // The pointer is read once into a local, so a ZelAesUninitialize on another thread cannot turn
    // it null between the test and the call.
    const ZelAesImplementation* active = Active_();
    return active != NULL ? active->setEncryptKey(key, bytes, length) : NULL;
}

ZelBool ZelAesEncryptBlock(const ZelAesKey* key, const uint8_t* input, uint8_t* output)
{
    const ZelAesImplementation* active = Active_();
    return active != NULL ? active->encryptBlock(key, input, output) : ZEL_FALSE;
}

ZelAesKey* ZelAesSetDecryptKey(ZelAesKey* decryptKey, const ZelAesKey* encryptKey)
{
    const ZelAesImplementation* active = Active_();
    return active != NULL ? active->setDecryptKey(decryptKey, encryptKey) : NULL;
}

ZelBool ZelAesDecryptBlock(const ZelAesKey* key, const uint8_t* input, uint8_t* output)
{
    const ZelAesImplementation* active = Active_();
    return active != NULL ? active->decryptBlock(key, input, output) : ZEL_FALSE;
}

// The same call encrypts and decrypts, since it combines the data with a key stream. A key and
// counter block must therefore never serve two different messages: combining the two outputs would
// cancel the stream and reveal the combination of the inputs.
ZelBool ZelAesCtrEncrypt(const ZelAesKey* key, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                         uint32_t length)
{
    const ZelAesImplementation* active = Active_();
    return active != NULL ? active->ctrEncrypt(key, counter, input, output, length) : ZEL_FALSE;
}

void ZelAesKeyDestruct(ZelAesKey* key)
{
    // Clears the count and the pointer along with the schedule, so KeyIsUsable_ refuses the record
    // until it is set again.
    ZelCryptoWipe(key, sizeof(*key));
}

void ZelAesDecryptKeyDestruct(ZelAesKey* key)
{
    ZelCryptoWipe(key, sizeof(*key));
}

// Lists every implementation, including ones this processor cannot run, so a caller has to ask an
// entry's support function before using its other slots.
const ZelAesImplementation* ZelAesGetImplementations(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kImplementations_);
    return kImplementations_;
}

// Goes through the public calls and so tests whichever record is published; with none published it
// fails at the first key set-up.
ZelBool ZelAesSelfTest(void)
{
    alignas(16) uint8_t key[32];
    alignas(16) uint8_t plaintext[16];
    alignas(16) uint8_t block[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; ++i)
        plaintext[i] = static_cast<uint8_t>(0x11 * i);
    for (const EcbCase_& test : kEcbCases_)
    {
        ZelAesKey encryptKey;
        ZelAesKey decryptKey;
        // The chain stops at the first failure, possibly before decryptKey is set. Both records
        // are still wiped below, which needs no valid content.
        ZelBool ok = ZelAesSetEncryptKey(&encryptKey, key, test.keyLength) != NULL &&
                     ZelAesEncryptBlock(&encryptKey, plaintext, block) &&
                     memcmp(block, test.ciphertext, 16) == 0 &&
                     ZelAesSetDecryptKey(&decryptKey, &encryptKey) != NULL &&
                     ZelAesDecryptBlock(&decryptKey, block, block) && memcmp(block, plaintext, 16) == 0;
        ZelAesKeyDestruct(&encryptKey);
        ZelAesDecryptKeyDestruct(&decryptKey);
        // The wipe is part of the test: a single byte left in either record fails it.
        if (!ok || !IsZero_(&encryptKey, sizeof(encryptKey)) || !IsZero_(&decryptKey, sizeof(decryptKey)))
            return ZEL_FALSE;
    }
    for (const CtrCase_& test : kCtrCases_)
    {
        ZelAesKey encryptKey;
        uint8_t output[64];
        ZelBool ok = ZelAesSetEncryptKey(&encryptKey, test.key, test.keyLength) != NULL &&
                     ZelAesCtrEncrypt(&encryptKey, kCtrCounter_, kCtrPlaintext_, output, 64) &&
                     memcmp(output, test.ciphertext, 64) == 0 &&
                     ZelAesCtrEncrypt(&encryptKey, kCtrCounter_, test.ciphertext, output, 64) &&
                     memcmp(output, kCtrPlaintext_, 64) == 0;
        ZelAesKeyDestruct(&encryptKey);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Writes the shared record without a lock, so it must not run while other threads use the cipher.
// On failure everything is withdrawn and the cipher calls refuse.
ZelBool ZelAesInitialize(void)
{
    // Starts from the complete portable set, so a slot not replaced below still has a working
    // function.
    selected_ = kImplementations_[0];
    if (ZelCryptoCpuHasAesNi())
    {
        const ZelAesImplementation& aesNi = kImplementations_[1];
        selected_.name = aesNi.name;
        selected_.setEncryptKey = aesNi.setEncryptKey;
        selected_.encryptBlock = aesNi.encryptBlock;
        selected_.setDecryptKey = aesNi.setDecryptKey;
        selected_.decryptBlock = aesNi.decryptBlock;
        // Without SSSE3 the portable counter mode stays in place and runs on schedules made by the
        // AES instructions, which works because their bytes are the same.
        if (ZelCryptoCpuHasSsse3())
            selected_.ctrEncrypt = aesNi.ctrEncrypt;
    }
    // Published before the test, because the test reaches the record only through this pointer.
    active_.store(&selected_, std::memory_order_release);
    if (!ZelAesSelfTest())
    {
        active_.store(nullptr, std::memory_order_release);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAesUninitialize(void)
{
    // Only withdraws the pointer. The record is static, so a call already under way can finish
    // with it, and existing key records still have to be wiped by their owners.
    active_.store(nullptr, std::memory_order_release);
}

ZelBool ZelAesIsAccelerated(void)
{
    const ZelAesImplementation* active = Active_();
    // Compares the counter-mode slot, not the name: on a processor with AES instructions but no
    // SSSE3 the name reads "aesni", yet the answer is false.
    return active != NULL && active->ctrEncrypt == kImplementations_[1].ctrEncrypt;
}
