/* SRTP protect and unprotect on the engine's AES counter mode and HMAC-SHA1 beside libsrtp's own
 * kernels: libsrtp is shut down and started again between the two, so that each run has only its
 * own kernels installed. */
#include "BenchSupport.h"

#include "codecs/SrtpPlugIn.h"

#include <string.h>

namespace
{

struct Suite
{
    // The name ends up in the middle of the benchmark's name, such as
    // SrtpRoundTrip/AES128_SHA1_80/Zel/160.
    const char* name;
    void (*set)(srtp_crypto_policy_t*);
    int keyBytes;
};

// libsrtp defines this policy setter as a function-like macro, which has no address to store in
// the table, so a real function wraps it.
void SetAes128Sha80(srtp_crypto_policy_t* p)
{
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
}

const Suite kSuites[] = {{"AES128_SHA1_80", SetAes128Sha80, 30},
                         {"AES256_SHA1_80", srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80, 46}};

/* Protects and unprotects one packet of the given size per iteration. */
void RoundTrip(benchmark::State& state, const Suite* suite, bool engine)
{
    if (engine ? !SrtpPlugInInitialize() : srtp_init() != srtp_err_status_ok)
    {
        state.SkipWithError("libsrtp did not start");
        return;
    }
    // Sized for the longest suite: AES-256 takes a 32-byte key and a 14-byte salt, 46 in all. The
    // AES-128 suite reads just the first 30.
    uint8_t key[46];
    for (int i = 0; i < 46; i++)
        key[i] = (uint8_t)(i * 13 + 1);
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    suite->set(&policy.rtp);
    suite->set(&policy.rtcp);
    policy.key = key;
    policy.window_size = 1024;
    // A wildcard policy serves one direction only, so two sessions share the key and differ in
    // this field alone.
    policy.ssrc.type = ssrc_any_outbound;
    srtp_t sender = NULL, receiver = NULL;
    srtp_create(&sender, &policy);
    policy.ssrc.type = ssrc_any_inbound;
    srtp_create(&receiver, &policy);

    size_t size = (size_t)state.range(0);
    // Protecting appends a 10-byte tag in place, so the buffer needs room beyond the packet.
    std::vector<uint8_t> packet(size + 16);
    // Goes up with each packet so that the receiver's replay check accepts it. The wrap from 65535
    // to 0 is followed by libsrtp's rollover counter.
    uint16_t seq = 0;
    for (auto _ : state)
    {
        memset(packet.data(), 0x5a, size);
        packet[0] = 0x80;
        packet[1] = 96;
        packet[2] = (uint8_t)(seq >> 8);
        packet[3] = (uint8_t)seq;
        seq++;
        // Both calls update the length: 160 becomes 170 with the tag, then 160 again.
        int length = (int)size;
        if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok ||
            srtp_unprotect(receiver, packet.data(), &length) != srtp_err_status_ok)
        {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    srtp_dealloc(sender);
    srtp_dealloc(receiver);
    if (engine)
        SrtpPlugInUninitialize();
    else
        srtp_shutdown();
}

void Register()
{
    for (const Suite& suite : kSuites)
        for (bool engine : {true, false})
        {
            std::string name = std::string("SrtpRoundTrip/") + suite.name + (engine ? "/Zel" : "/Libsrtp");
            // The suite's address outlives this loop because kSuites is static.
            benchmark::RegisterBenchmark(name.c_str(), RoundTrip, &suite, engine)->Arg(160)->Arg(1200);
        }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Register();
    bench::RatioReporter reporter("Zel", "Libsrtp");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
