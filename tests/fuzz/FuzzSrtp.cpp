/* SRTP and SRTCP from arbitrary bytes: unprotecting never reads outside the packet, and whatever
 * protects unprotects back to the same bytes. */
#include "codecs/SrtpPlugIn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Sends each input through one sending and one receiving session that share the key list, cipher
// and authentication settings Start_ fills once. The raw bytes go to the receiver first, with the
// result ignored. The sender then protects the same bytes, and the same receiver must turn them
// back into the input. Both sessions are destroyed after each input, while the plug-in and
// settings stay for the next.
static ZelComponentEncryption gCipher_;
static ZelComponentAuthentication gAuth_;
static ZelMasterKeyList gKeys_;
static SrtpPlugIn gPlugIn_;

static ZelSrtpSession* NewSession_(bool local)
{
    ZelSrtpSession* s = gPlugIn_.factory.plugIn->Create(&gPlugIn_.factory);
    if (s == NULL)
        return NULL;
    // Both branches pass the same key list, so what the sender protects with its local keys the
    // receiver can open with its remote ones.
    ZelBool keyed = local ? s->plugIn->SetLocalCryptoData(s, &gKeys_, &gCipher_, &gAuth_, &gCipher_, &gAuth_)
                          : s->plugIn->SetRemoteCryptoData(s, &gKeys_, &gCipher_, &gAuth_, &gCipher_, &gAuth_);
    return keyed ? s : NULL;
}

static bool Start_(void)
{
    if (!SrtpPlugInInitialize())
        return false;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    SrtpPlugInConstruct(&gPlugIn_, allocator);
    ZelComponentEncryptionConstruct(&gCipher_, "AES", allocator);
    ZelStringAssignCStr(&gCipher_.mode, "CM");
    gCipher_.modePresent = 1;
    gCipher_.keyLength = 128;
    ZelComponentAuthenticationConstruct(&gAuth_, "SHA-1", allocator);
    ZelStringAssignCStr(&gAuth_.mode, "HMAC");
    gAuth_.keyLength = 160;
    gAuth_.tagLength = 80;
    uint8_t material[30];
    for (int i = 0; i < 30; i++)
        material[i] = (uint8_t)(i * 7 + 1);
    ZelMasterKeyListConstruct(&gKeys_, allocator);
    ZelMasterKey key;
    // The 30 bytes split into a 16-byte master key at the start, matching the 128-bit keyLength,
    // and the 14-byte salt after it.
    ZelMasterKeyConstruct(&key, material + 16, 14, material, 16, allocator);
    ZelMasterKeyListPushBack(&gKeys_, &key);
    ZelMasterKeyDestruct(&key);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = Start_();
    if (!started || size > 0xFFFF)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    /* Fresh sessions: a replay window kept across inputs would hide what an input does alone. */
    ZelSrtpSession* sender = NewSession_(true);
    ZelSrtpSession* receiver = NewSession_(false);
    if (sender == NULL || receiver == NULL)
        abort();
    // The second byte tells RTCP from RTP: 200, a sender report, lies in 192 to 223 and goes the
    // RTCP way, while 96 goes as RTP. Inputs under two bytes count as RTP.
    bool rtcp = size > 1 && (data[1] >= 192 && data[1] <= 223);
    ZelDataBuffer in, out, back;
    ZelDataBufferConstruct(&in, (uint32_t)size, allocator);
    if (size > 0)
        memcpy(in.data, data, size);
    ZelDataBufferSetSize(&in, (uint32_t)size);
    ZelDataBufferConstruct(&out, 0, allocator);
    ZelDataBufferConstruct(&back, 0, allocator);
    // Arbitrary bytes may well be refused here, but the receiver must still accept the sender's
    // packet afterwards.
    if (rtcp)
        receiver->plugIn->DecryptRtcp(receiver, &in, &out, allocator);
    else
        receiver->plugIn->DecryptRtp(receiver, &in, &out, allocator);

    ZelTransportBuffer piece = {data, size};
    ZelBool protectedOk = rtcp ? sender->plugIn->EncryptRtcp(sender, data, (uint32_t)size, &out, allocator)
                               : sender->plugIn->EncryptRtp(sender, &piece, 1, &out, allocator);
    // The sender may refuse a malformed packet, so only a packet it did protect has to come back.
    if (protectedOk)
    {
        ZelBool ok = rtcp ? receiver->plugIn->DecryptRtcp(receiver, &out, &back, allocator)
                          : receiver->plugIn->DecryptRtp(receiver, &out, &back, allocator);
        if (!ok || !ZelDataBufferEqual(&back, &in))
        {
            fprintf(stderr, "fuzz_srtp: a protected packet did not come back\n");
            abort();
        }
    }
    ZelDataBufferDestruct(&in);
    ZelDataBufferDestruct(&out);
    ZelDataBufferDestruct(&back);
    gPlugIn_.factory.plugIn->Destroy(&gPlugIn_.factory, sender);
    gPlugIn_.factory.plugIn->Destroy(&gPlugIn_.factory, receiver);
    return 0;
}
