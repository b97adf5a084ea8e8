/* SHA-1, HMAC-SHA1 and AES-128-CTR beside OpenSSL on the same buffers, in one run; the closing table gives
 * our throughput over OpenSSL's for each pair. OPENSSL_ia32cap can mask OpenSSL's extensions to compare
 * like with like. */
#include "bench/BenchSupport.h"
#include "transport/ZelAes.h"
#include "transport/ZelCrypto.h"
#include "transport/ZelHmacSha1.h"
#include "transport/ZelPbkdf2HmacSha1.h"
#include "transport/ZelSha1.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// All are whole 64-byte SHA-1 blocks (1, 16 and 256), as Sha1Block needs. A full digest adds
// padding, so the 64-byte message costs two blocks, and the smallest size shows the fixed cost per
// message most.
const int kSizes[] = {64, 1024, 16384};

// A fixed pattern instead of random bytes, so both sides of a pair read equal input in every run.
// The cast wraps at 256: bytes 0, 1 and 2 are 7, 138 and 13 (269 - 256).
std::vector<uint8_t> Buffer(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

// Times the one-shot call, with context set-up, padding and final digest all inside the loop, to
// match the init, update and final of Sha1OpenSsl.
void Sha1Zel(benchmark::State& state)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t digest[20];
    for (auto _ : state)
    {
        ZelSha1Digest(data.data(), static_cast<uint32_t>(data.size()), digest);
        // Nothing else reads the digest; this stops the compiler from treating the work as unused.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sha1OpenSsl(benchmark::State& state)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    // Fetched once outside the loop, so the algorithm lookup is not timed with each message.
    EVP_MD* md = EVP_MD_fetch(NULL, "SHA1", NULL);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t digest[20];
    unsigned length = 0;
    for (auto _ : state)
    {
        // Final ends the message, so the reused context has to be initialized again before the
        // next update.
        EVP_DigestInit_ex(ctx, md, NULL);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

/* The block functions alone, one per variant, on whole blocks. */
void Sha1Block(benchmark::State& state, size_t variant)
{
    size_t count = 0;
    const ZelSha1BlockVariant* variants = ZelSha1GetBlockVariants(&count);
    // The index is tested before the table is read, and support before the block function runs,
    // since an instruction the processor lacks would end the program. The row is then reported as
    // skipped.
    if (variant >= count || !variants[variant].isSupported())
    {
        state.SkipWithError("not supported on this processor");
        return;
    }
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    ZelSha1 context;
    // Constructed once and never finalized: the state runs on from one iteration to the next, so
    // neither set-up nor padding is in the figure.
    ZelSha1Construct(&context);
    for (auto _ : state)
    {
        variants[variant].block(&context, data.data(), data.size());
        benchmark::DoNotOptimize(context.state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void HmacSha1Zel(benchmark::State& state)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    // The same 20 bytes as in HmacSha1OpenSsl; those not listed are zero. The key is given to the
    // context before timing starts, so the loop measures messages under a ready key.
    uint8_t key[20] = {1, 2, 3};
    ZelHmacSha1 context;
    ZelHmacSha1Construct(&context, key, sizeof(key));
    uint8_t mac[20];
    for (auto _ : state)
    {
        // Starts a new message under the key already set; without it the updates would run on from
        // a finished MAC.
        ZelHmacSha1Reset(&context);
        ZelHmacSha1Update(&context, data.data(), static_cast<uint32_t>(data.size()));
        ZelHmacSha1Final(&context, mac, 20);
        benchmark::DoNotOptimize(mac);
    }
    ZelHmacSha1Destruct(&context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void HmacSha1OpenSsl(benchmark::State& state)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t key[20] = {1, 2, 3};
    EVP_MAC* mac = EVP_MAC_fetch(NULL, "HMAC", NULL);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter takes a non-const char*, hence the writable array. The size of 0 passed with
    // it makes OpenSSL measure the string itself.
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    // Sets key and digest once; the init in the loop passes neither and so keeps both.
    EVP_MAC_init(ctx, key, sizeof(key), params);
    uint8_t out[20];
    size_t length = 0;
    for (auto _ : state)
    {
        EVP_MAC_init(ctx, NULL, 0, NULL); /* same key, new message */
        EVP_MAC_update(ctx, data.data(), data.size());
        EVP_MAC_final(ctx, out, &length, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// With aes NULL this times the library's general entry points, otherwise the one implementation
// given. AesCtrZel uses the first form, the Aes128CtrImpl rows the second.
void AesCtr(benchmark::State& state, const ZelAesImplementation* aes)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    const uint8_t keyBytes[16] = {0x2b, 0x7e, 0x15, 0x16};
    const uint8_t counter[16] = {0xf0, 0xf1, 0xf2};
    ZelAesKey key;
    // Checked before the key is set up, so the early return has no key to destruct.
    if (aes != NULL && !aes->isSupported())
    {
        state.SkipWithError("not supported on this processor");
        return;
    }
    // The key is expanded outside the timed loop, by the same implementation that encrypts below.
    if (aes != NULL)
        aes->setEncryptKey(&key, keyBytes, 16);
    else
        ZelAesSetEncryptKey(&key, keyBytes, 16);
    // Encrypts in place with an unchanged counter, so each pass XORs the same key stream over the
    // last output and every second pass restores the original bytes. 16384 bytes take 1024 counter
    // blocks.
    for (auto _ : state)
    {
        if (aes != NULL)
            aes->ctrEncrypt(&key, counter, data.data(), data.data(), static_cast<uint32_t>(data.size()));
        else
            ZelAesCtrEncrypt(&key, counter, data.data(), data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    ZelAesKeyDestruct(&key);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void AesCtrZel(benchmark::State& state)
{
    AesCtr(state, NULL);
}

void AesCtrOpenSsl(benchmark::State& state)
{
    std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    const uint8_t keyBytes[16] = {0x2b, 0x7e, 0x15, 0x16};
    const uint8_t counter[16] = {0xf0, 0xf1, 0xf2};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(NULL, "AES-128-CTR", NULL);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Chooses the cipher and expands the key once, ahead of the timed loop.
    EVP_EncryptInit_ex2(ctx, cipher, keyBytes, counter, NULL);
    int length = 0;
    for (auto _ : state)
    {
        EVP_EncryptInit_ex2(ctx, NULL, NULL, counter, NULL); /* same key, new counter per packet */
        // CTR has no padding and holds back no tail, so this call yields all the bytes and no
        // final call is needed.
        EVP_EncryptUpdate(ctx, data.data(), &length, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

/* SCRAM-SHA-1's salted password: 4096 iterations, as servers commonly ask. */
void Pbkdf2Zel(benchmark::State& state)
{
    // 20 bytes are one SHA-1 output, so the 4096 iterations run once; asking for 21 bytes would
    // run them twice.
    uint8_t out[20];
    for (auto _ : state)
    {
        ZelPbkdf2HmacSha1("pencil", 6, "QSXCR+Q6sek8bf92", 16, 4096, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

// Password, salt, iteration count and output length have to stay equal to those in Pbkdf2Zel, or
// the ratio compares different work.
void Pbkdf2OpenSsl(benchmark::State& state)
{
    uint8_t out[20];
    for (auto _ : state)
    {
        PKCS5_PBKDF2_HMAC("pencil", 6, reinterpret_cast<const unsigned char*>("QSXCR+Q6sek8bf92"), 16, 4096,
                          EVP_sha1(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

// Rows are registered at run time because the lists of block variants and AES implementations are
// only known then. The suffixes Zel and OpenSSL are the names main gives the RatioReporter.
void Register()
{
    // The argument only labels the row; both functions pass their own 4096, so a change has to be
    // made in each place.
    benchmark::RegisterBenchmark("Pbkdf2HmacSha1/Zel", Pbkdf2Zel)->Arg(4096);
    benchmark::RegisterBenchmark("Pbkdf2HmacSha1/OpenSSL", Pbkdf2OpenSsl)->Arg(4096);
    for (int size : kSizes)
    {
        benchmark::RegisterBenchmark("Sha1/Zel", Sha1Zel)->Arg(size);
        benchmark::RegisterBenchmark("Sha1/OpenSSL", Sha1OpenSsl)->Arg(size);
        benchmark::RegisterBenchmark("HmacSha1/Zel", HmacSha1Zel)->Arg(size);
        benchmark::RegisterBenchmark("HmacSha1/OpenSSL", HmacSha1OpenSsl)->Arg(size);
        benchmark::RegisterBenchmark("Aes128Ctr/Zel", AesCtrZel)->Arg(size);
        benchmark::RegisterBenchmark("Aes128Ctr/OpenSSL", AesCtrOpenSsl)->Arg(size);
    }
    size_t count = 0;
    const ZelSha1BlockVariant* variants = ZelSha1GetBlockVariants(&count);
    // Variants this processor lacks are registered too and skip themselves when run. The index v
    // is bound as Sha1Block's second argument.
    for (size_t v = 0; v < count; ++v)
        benchmark::RegisterBenchmark((std::string("Sha1Block/") + variants[v].name).c_str(), Sha1Block, v)
            ->Arg(16384);
    // Overwrites count, so the loop over the SHA-1 variants has to be finished by now. Each row
    // keeps a pointer into this array until it runs.
    const ZelAesImplementation* implementations = ZelAesGetImplementations(&count);
    for (size_t i = 0; i < count; ++i)
        benchmark::RegisterBenchmark((std::string("Aes128CtrImpl/") + implementations[i].name).c_str(), AesCtr,
                                     &implementations[i])
            ->Arg(16384);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before any registration or run, and its counterpart comes after the last benchmark.
    if (!ZelCryptoInitialize())
    {
        fprintf(stderr, "the crypto module did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Register();
    bench::RatioReporter reporter("Zel", "OpenSSL");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelCryptoUninitialize();
    return 0;
}
