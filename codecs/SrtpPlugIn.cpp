#include "codecs/SrtpPlugIn.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRtp.h"
#include "codecs/SrtpCryptoTypes.h"
#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelCrypto.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <atomic>
#include <stdint.h>
#include <string.h>
#include <arpa/inet.h>
#include <strings.h>

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("SrtpPlugIn", "Plug-in for Secure RTP");

#define SRTP_LOG_(level, ...) \
    ZelLogPrintf((level), ZelLogCategoryCacheGet(&gCategory_), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Room for the largest SRTP trailer, and for the SRTCP index with the largest tag. */
#define SRTP_MAX_TRAILER_ 16
#define SRTCP_MAX_TRAILER_ 20
#define RTP_HEADER_BYTES_ 12
#define RTCP_HEADER_BYTES_ 8
#define DEFAULT_REPLAY_WINDOW_ 1024
#define NANOSECONDS_PER_SECOND_ 1000000000LL

/* ---- statistics ---- */

typedef struct SrtpCounts_
{
    uint32_t rtpPacketsEncoded, rtcpPacketsEncoded, rtpBytesEncoded, rtcpBytesEncoded;
    uint32_t rtpPacketsDecoded, rtcpPacketsDecoded, rtpBytesDecoded, rtcpBytesDecoded;
} SrtpCounts_;

static ZelMutex gStatsLock_;
static SrtpCounts_ gCounts_;
static SrtpCounts_ gSnapshot_;
static ZelTime gLastLog_ = INT64_MAX;
static std::atomic<SrtpPlugInClock> gClock_{NULL};

void SrtpPlugInSetClock(SrtpPlugInClock clock)
{
    gClock_.store(clock);
}

static ZelBool StartStats_(void)
{
    if (ZelMutexConstruct(&gStatsLock_) == NULL)
        return ZEL_FALSE;
    memset(&gCounts_, 0, sizeof(gCounts_));
    memset(&gSnapshot_, 0, sizeof(gSnapshot_));
    gLastLog_ = INT64_MAX;
    return ZEL_TRUE;
}

static void StopStats_(void)
{
    ZelMutexDestruct(&gStatsLock_);
}

static void LogSrtpStats(void)
{
    SrtpPlugInClock clock = gClock_.load();
    ZelTime now = clock != NULL ? clock() : ZelTimeGetCurrentMonotonicTime();
    if (gLastLog_ == INT64_MAX)
    {
        gLastLog_ = now;
        return;
    }
    ZelTime elapsed = now - gLastLog_;
    if (elapsed < NANOSECONDS_PER_SECOND_)
        return;
    const SrtpCounts_* c = &gCounts_;
    const SrtpCounts_* s = &gSnapshot_;
    SRTP_LOG_(ZEL_LOGLEVEL_INFO,
              "SRTP: %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / "
              "%lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) encoded total; %lu RTP packets / %lu RTCP packets "
              "(%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu "
              "RTCP bytes) encoded in previous %lld.%09ld sec.",
              (unsigned long)c->rtpPacketsDecoded, (unsigned long)c->rtcpPacketsDecoded,
              (unsigned long)c->rtpBytesDecoded, (unsigned long)c->rtcpBytesDecoded,
              (unsigned long)c->rtpPacketsEncoded, (unsigned long)c->rtcpPacketsEncoded,
              (unsigned long)c->rtpBytesEncoded, (unsigned long)c->rtcpBytesEncoded,
              (unsigned long)(uint32_t)(c->rtpPacketsDecoded - s->rtpPacketsDecoded),
              (unsigned long)(uint32_t)(c->rtcpPacketsDecoded - s->rtcpPacketsDecoded),
              (unsigned long)(uint32_t)(c->rtpBytesDecoded - s->rtpBytesDecoded),
              (unsigned long)(uint32_t)(c->rtcpBytesDecoded - s->rtcpBytesDecoded),
              (unsigned long)(uint32_t)(c->rtpPacketsEncoded - s->rtpPacketsEncoded),
              (unsigned long)(uint32_t)(c->rtcpPacketsEncoded - s->rtcpPacketsEncoded),
              (unsigned long)(uint32_t)(c->rtpBytesEncoded - s->rtpBytesEncoded),
              (unsigned long)(uint32_t)(c->rtcpBytesEncoded - s->rtcpBytesEncoded),
              (long long)(elapsed / NANOSECONDS_PER_SECOND_), (long)(elapsed % NANOSECONDS_PER_SECOND_));
    gSnapshot_ = gCounts_;
    gLastLog_ = now;
}

/* Counters wrap at 32 bits, as the line prints them. */
static void Count_(uint32_t* packets, uint32_t* bytes, uint32_t length)
{
    ZelMutexLock(&gStatsLock_);
    *packets += 1;
    *bytes += length;
    LogSrtpStats();
    ZelMutexUnlock(&gStatsLock_);
}

/* ---- libsrtp ---- */

static const char* const kErrorTexts_[] = {
    "nothing to report", "unspecified failure", "unsupported parameter", "couldn't allocate memory",
    "couldn't deallocate properly", "couldn't initialize", "can't process as much data as requested",
    "authentication failure", "cipher failure", "replay check failed (bad index)",
    "replay check failed (index too old)", "algorithm failed test routine", "unsupported operation",
    "no appropriate context found", "unable to perform desired validation", "can't use key any more",
    "error in use of socket", "error in use POSIX signals", "nonce check failed", "couldn't read data",
    "couldn't write data", "error parsing data", "error encoding data", "error while using semaphores",
    "error while using pfkey"};

const char* SrtpPlugInErrorText(int status)
{
    if (status < 0 || (size_t)status >= sizeof(kErrorTexts_) / sizeof(kErrorTexts_[0]))
        return "unknown libsrtp error";
    return kErrorTexts_[status];
}

static ZelBool LibSrtpInit(void)
{
    srtp_err_status_t status = srtp_init();
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error initializing libsrtp: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
        return ZEL_FALSE;
    }
    /* Replacing runs each type's self-test; 256-bit keys have a kernel id of their own. */
    status = srtp_replace_cipher_type(&quilo_aes_icm, SRTP_AES_ICM_128);
    if (status == srtp_err_status_ok)
        status = srtp_replace_cipher_type(&quilo_aes_icm_256, SRTP_AES_ICM_256);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error replacing crypto_kernel AES_ICM with quilo_aes_icm: %s (err #%d)",
                  SrtpPlugInErrorText(status), (int)status);
        srtp_shutdown();
        return ZEL_FALSE;
    }
    status = srtp_replace_auth_type(&quilo_hmac_sha1, SRTP_HMAC_SHA1);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error replacing crypto_kernel HMAC_SHA1 with quilo_hmac_sha1: %s (err #%d)",
                  SrtpPlugInErrorText(status), (int)status);
        srtp_shutdown();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void LibSrtpUninit(void)
{
    srtp_err_status_t status = srtp_shutdown();
    if (status != srtp_err_status_ok)
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error shutting down libsrtp: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
}

static ZelBool RegisterLogCategory_(void)
{
    return ZelLogCategoryCacheGet(&gCategory_) >= 0;
}

static int32_t gModuleCount_ = 0;

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelCryptoInitialize, ZelCryptoUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {RegisterLogCategory_, NULL},
    {StartStats_, StopStats_},
    {LibSrtpInit, LibSrtpUninit},
};

ZelBool SrtpPlugInInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]),
                                    &gModuleCount_);
}

void SrtpPlugInUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]), &gModuleCount_);
}

/* ---- crypto policy ---- */

static const char* Text_(const ZelString* s)
{
    return ZelStringCStr(s);
}

static ZelBool IsAesCm_(const ZelComponentEncryption* cipher)
{
    return cipher != NULL && strcasecmp(Text_(&cipher->algorithm), "AES") == 0 && cipher->modePresent &&
           strcasecmp(Text_(&cipher->mode), "CM") == 0;
}

static ZelBool IsHmacSha1_(const ZelComponentAuthentication* auth)
{
    return auth != NULL && strcasecmp(Text_(&auth->algorithm), "SHA-1") == 0 &&
           strcasecmp(Text_(&auth->mode), "HMAC") == 0 && auth->keyLength == 160;
}

ZelBool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const ZelComponentEncryption* cipher,
                                      const ZelComponentAuthentication* authentication)
{
    /* Only ciphered and authenticated suites: a cipher alone lets anyone on the path rewrite media,
       and authentication alone sends it in clear although SRTP was asked for. */
    if (IsAesCm_(cipher) && IsHmacSha1_(authentication))
    {
        uint32_t tag = authentication->tagLength;
        if (cipher->keyLength == 128 && tag == 80)
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy);
            return ZEL_TRUE;
        }
        if (cipher->keyLength == 128 && tag == 32)
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy);
            return ZEL_TRUE;
        }
        if (cipher->keyLength == 256 && tag == 80)
        {
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy);
            return ZEL_TRUE;
        }
        if (cipher->keyLength == 256 && tag == 32)
        {
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(policy);
            return ZEL_TRUE;
        }
    }
    if (cipher != NULL && authentication != NULL)
        SRTP_LOG_(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=%s/%s/%u/%u",
                  Text_(&cipher->algorithm), cipher->modePresent ? Text_(&cipher->mode) : "none",
                  cipher->keyLength, Text_(&authentication->algorithm), Text_(&authentication->mode),
                  authentication->keyLength, authentication->tagLength);
    else if (cipher != NULL)
        SRTP_LOG_(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=NULL",
                  Text_(&cipher->algorithm), cipher->modePresent ? Text_(&cipher->mode) : "none",
                  cipher->keyLength);
    else if (authentication != NULL)
        SRTP_LOG_(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%u/%u",
                  Text_(&authentication->algorithm), Text_(&authentication->mode), authentication->keyLength,
                  authentication->tagLength);
    else
        SRTP_LOG_(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
    return ZEL_FALSE;
}

static ZelBool SameCryptoPolicy_(const srtp_crypto_policy_t* a, const srtp_crypto_policy_t* b)
{
    return a->cipher_type == b->cipher_type && a->cipher_key_len == b->cipher_key_len &&
           a->auth_type == b->auth_type && a->auth_key_len == b->auth_key_len &&
           a->auth_tag_len == b->auth_tag_len && a->sec_serv == b->sec_serv;
}

/* ---- sessions ---- */

static SrtpSession* Session_(ZelSrtpSession* session)
{
    return reinterpret_cast<SrtpSession*>(session);
}

static void FreeKey_(SrtpSession* s, uint8_t** key, uint32_t* length)
{
    if (*key == NULL)
        return;
    ZelCryptoWipe(*key, *length);
    ZelAllocatorDeallocate(s->allocator, *key, *length);
    *key = NULL;
    *length = 0;
}

typedef struct KeyingSide_
{
    srtp_policy_t* policy;
    srtp_t context;
    uint8_t** key;
    uint32_t* keyLength;
    uint64_t* lifetime;
    srtp_ssrc_type_t ssrcType;
    int allowRepeatTx;
    const char* changedMessage;
    const char* allocMessage;
    const char* addMessage;
} KeyingSide_;

static ZelBool SetCryptoData_(SrtpSession* s, const KeyingSide_* side, const ZelMasterKeyList* keys,
                              const ZelComponentEncryption* rtpCipher, const ZelComponentAuthentication* rtpAuth,
                              const ZelComponentEncryption* rtcpCipher, const ZelComponentAuthentication* rtcpAuth)
{
    if (keys == NULL || ZelVectorSize(&keys->keys) == 0)
        return ZEL_FALSE;
    const ZelMasterKey* master = keys->keys.begin;
    uint32_t length = master->keyLength + master->saltLength;

    if (*side->key != NULL)
    {
        srtp_crypto_policy_t rtp, rtcp;
        ZelBool same = SetCryptoPolicyFromCryptoData(&rtp, rtpCipher, rtpAuth) &&
                       SetCryptoPolicyFromCryptoData(&rtcp, rtcpCipher, rtcpAuth) &&
                       SameCryptoPolicy_(&rtp, &side->policy->rtp) && SameCryptoPolicy_(&rtcp, &side->policy->rtcp) &&
                       length == *side->keyLength &&
                       memcmp(*side->key, ZelStringCStr(&master->key), master->keyLength) == 0 &&
                       memcmp(*side->key + master->keyLength, ZelStringCStr(&master->salt), master->saltLength) == 0;
        if (same)
            return ZEL_TRUE;
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "%s", side->changedMessage);
        return ZEL_FALSE;
    }

    srtp_policy_t* policy = side->policy;
    if (!SetCryptoPolicyFromCryptoData(&policy->rtp, rtpCipher, rtpAuth) ||
        !SetCryptoPolicyFromCryptoData(&policy->rtcp, rtcpCipher, rtcpAuth))
    {
        memset((void*)policy, 0, sizeof(*policy));
        return ZEL_FALSE;
    }
    /* libsrtp reads as many key bytes as each suite wants: a shorter key would be read past its end. */
    if ((int)length != policy->rtp.cipher_key_len || (int)length != policy->rtcp.cipher_key_len ||
        ZelStringLength(&master->key) < master->keyLength || ZelStringLength(&master->salt) < master->saltLength)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "SRTP master key and salt of %u bytes do not fit the suites (%d and %d bytes)",
                  length, policy->rtp.cipher_key_len, policy->rtcp.cipher_key_len);
        memset((void*)policy, 0, sizeof(*policy));
        return ZEL_FALSE;
    }
    uint8_t* buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(s->allocator, length));
    if (buffer == NULL)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "%s", side->allocMessage);
        memset((void*)policy, 0, sizeof(*policy));
        return ZEL_FALSE;
    }
    memcpy(buffer, ZelStringCStr(&master->key), master->keyLength);
    memcpy(buffer + master->keyLength, ZelStringCStr(&master->salt), master->saltLength);

    policy->key = buffer;
    policy->ssrc.type = side->ssrcType;
    policy->ssrc.value = 0;
    policy->keys = NULL;
    policy->num_master_keys = 0;
    policy->deprecated_ekt = NULL;
    policy->window_size = master->windowSizeHint != 0 ? master->windowSizeHint : DEFAULT_REPLAY_WINDOW_;
    policy->allow_repeat_tx = side->allowRepeatTx;
    policy->enc_xtn_hdr = NULL;
    policy->enc_xtn_hdr_count = 0;
    policy->next = NULL;

    srtp_err_status_t status = srtp_add_stream(side->context, policy);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, side->addMessage, SrtpPlugInErrorText(status), (int)status);
        ZelCryptoWipe(buffer, length);
        ZelAllocatorDeallocate(s->allocator, buffer, length);
        memset((void*)policy, 0, sizeof(*policy));
        return ZEL_FALSE;
    }
    *side->key = buffer;
    *side->keyLength = length;
    *side->lifetime = master->lifetime;
    return ZEL_TRUE;
}

ZelBool SrtpSessionSetLocalCryptoData(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                      const ZelComponentEncryption* rtpCipher,
                                      const ZelComponentAuthentication* rtpAuthentication,
                                      const ZelComponentEncryption* rtcpCipher,
                                      const ZelComponentAuthentication* rtcpAuthentication)
{
    SrtpSession* s = Session_(session);
    KeyingSide_ side = {&s->localPolicy,
                        s->sendSession,
                        &s->localKey,
                        &s->localKeyLength,
                        &s->localLifetime,
                        ssrc_any_outbound,
                        1,
                        "SRTP local crypto data changed mid-session; not supported",
                        "Error allocating key and salt for srtp local crypto data",
                        "Error setting srtp local crypto data: %s (err #%d)"};
    return SetCryptoData_(s, &side, keys, rtpCipher, rtpAuthentication, rtcpCipher, rtcpAuthentication);
}

ZelBool SrtpSessionSetRemoteCryptoData(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                       const ZelComponentEncryption* rtpCipher,
                                       const ZelComponentAuthentication* rtpAuthentication,
                                       const ZelComponentEncryption* rtcpCipher,
                                       const ZelComponentAuthentication* rtcpAuthentication)
{
    SrtpSession* s = Session_(session);
    KeyingSide_ side = {&s->remotePolicy,
                        s->receiveSession,
                        &s->remoteKey,
                        &s->remoteKeyLength,
                        &s->remoteLifetime,
                        ssrc_any_inbound,
                        0,
                        "SRTP remote crypto data changed mid-session; not supported",
                        "Error allocating key and salt for srtp remote crypto data",
                        "Error setting srtp remote crypto data: %s (err #%d)"};
    return SetCryptoData_(s, &side, keys, rtpCipher, rtpAuthentication, rtcpCipher, rtcpAuthentication);
}

static ZelBool AddLocalSource_(ZelSrtpSession*, uint32_t)
{
    return ZEL_TRUE;
}

static void RemoveSource_(srtp_t context, uint32_t ssrc, const char* format)
{
    srtp_err_status_t status = srtp_remove_stream(context, htonl(ssrc));
    if (status == srtp_err_status_ok)
        return;
    /* A stream never created for that SSRC is no fault. */
    int32_t level = status == srtp_err_status_no_ctx ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR;
    SRTP_LOG_(level, format, (unsigned long)ssrc, SrtpPlugInErrorText(status), (int)status);
}

void SrtpSessionRemoveLocalSource(ZelSrtpSession* session, uint32_t ssrc)
{
    RemoveSource_(Session_(session)->sendSession, ssrc, "Error removing local source %lu: %s (err #%d)");
}

void SrtpSessionRemoveRemoteSource(ZelSrtpSession* session, uint32_t ssrc)
{
    RemoveSource_(Session_(session)->receiveSession, ssrc, "Error removing remote source %lu: %s (err #%d)");
}

enum
{
    SERVED_RTP_PROTECTED_ = 0,
    SERVED_RTCP_PROTECTED_ = 1,
    SERVED_RTP_UNPROTECTED_ = 2,
    SERVED_RTCP_UNPROTECTED_ = 3
};

/* A master key serves no more packets of a kind than its lifetime (RFC 3711 section 9.2); libsrtp
   knows no lifetime but its own limits (2^48 SRTP, 2^31 SRTCP), which still apply beneath. Says
   so once, when the key runs out. */
static ZelBool WithinLifetime_(SrtpSession* s, int kind)
{
    uint64_t lifetime = kind < SERVED_RTP_UNPROTECTED_ ? s->localLifetime : s->remoteLifetime;
    uint64_t* served = &s->served[kind];
    if (lifetime == 0 || *served < lifetime)
        return ZEL_TRUE;
    if (*served == lifetime)
    {
        static const char* const kKinds[] = {"srtp packets protected", "srtcp packets protected",
                                             "srtp packets unprotected", "srtcp packets unprotected"};
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "SRTP master key lifetime reached: %llu %s; a new key is needed",
                  (unsigned long long)lifetime, kKinds[kind]);
        ++*served;
    }
    return ZEL_FALSE;
}

ZelBool SrtpSessionEncryptRtp(ZelSrtpSession* session, const ZelTransportBuffer* buffers, uint32_t count,
                              ZelDataBuffer* out, ZelAllocator* allocator)
{
    SrtpSession* s = Session_(session);
    if (!WithinLifetime_(s, SERVED_RTP_PROTECTED_))
        return ZEL_FALSE;
    size_t total = 0;
    for (uint32_t i = 0; i < count; i++)
        total += buffers[i].length;
    if (total > (size_t)INT32_MAX - SRTP_MAX_TRAILER_ ||
        !ZelDataBufferEnsureExclusiveCapacityDiscard(out, (uint32_t)total + SRTP_MAX_TRAILER_, allocator))
        return ZEL_FALSE;
    size_t at = 0;
    for (uint32_t i = 0; i < count; i++)
    {
        if (buffers[i].length != 0)
            memcpy(out->data + at, buffers[i].data, buffers[i].length);
        at += buffers[i].length;
    }
    int length = (int)total;
    srtp_err_status_t status = srtp_protect(s->sendSession, out->data, &length);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error encrypting srtp packet: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
        return ZEL_FALSE;
    }
    ZelDataBufferSetSize(out, (uint32_t)length);
    ++s->served[SERVED_RTP_PROTECTED_];
    Count_(&gCounts_.rtpPacketsEncoded, &gCounts_.rtpBytesEncoded, (uint32_t)total);
    return ZEL_TRUE;
}

ZelBool SrtpSessionEncryptRtcp(ZelSrtpSession* session, const uint8_t* data, uint32_t length, ZelDataBuffer* out,
                               ZelAllocator* allocator)
{
    SrtpSession* s = Session_(session);
    if (!WithinLifetime_(s, SERVED_RTCP_PROTECTED_))
        return ZEL_FALSE;
    if (length > (uint32_t)INT32_MAX - SRTCP_MAX_TRAILER_ ||
        !ZelDataBufferEnsureExclusiveCapacityDiscard(out, length + SRTCP_MAX_TRAILER_, allocator))
        return ZEL_FALSE;
    if (length != 0)
        memcpy(out->data, data, length);
    int protectedLength = (int)length;
    srtp_err_status_t status = srtp_protect_rtcp(s->sendSession, out->data, &protectedLength);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error encrypting srtcp packet: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
        return ZEL_FALSE;
    }
    ZelDataBufferSetSize(out, (uint32_t)protectedLength);
    ++s->served[SERVED_RTCP_PROTECTED_];
    Count_(&gCounts_.rtcpPacketsEncoded, &gCounts_.rtcpBytesEncoded, length);
    return ZEL_TRUE;
}

/* Unprotects a copy of the packet in the output. Only RTP replays are routine (DEBUG). */
static ZelBool Decrypt_(SrtpSession* s, ZelBool rtcp, const ZelDataBuffer* packet, ZelDataBuffer* out,
                        ZelAllocator* allocator)
{
    const char* kind = rtcp ? "srtcp" : "srtp";
    int served = rtcp ? SERVED_RTCP_UNPROTECTED_ : SERVED_RTP_UNPROTECTED_;
    if (!WithinLifetime_(s, served))
        return ZEL_FALSE;
    uint32_t minimum = rtcp ? (uint32_t)s->remotePolicy.rtcp.auth_tag_len + RTCP_HEADER_BYTES_
                            : (uint32_t)s->remotePolicy.rtp.auth_tag_len + RTP_HEADER_BYTES_;
    uint32_t size = packet->size;
    if (size > (uint32_t)INT32_MAX || !ZelDataBufferEnsureExclusiveCapacityDiscard(out, size, allocator))
        return ZEL_FALSE;
    if (size != 0)
        memcpy(out->data, packet->data, size);
    ZelDataBufferSetSize(out, size);
    if (size < minimum)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error decrypting %s packet: too short (%lu bytes, min is %u)", kind,
                  (unsigned long)size, minimum);
        return ZEL_FALSE;
    }
    int length = (int)size;
    srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(s->receiveSession, out->data, &length)
                                    : srtp_unprotect(s->receiveSession, out->data, &length);
    if (status != srtp_err_status_ok)
    {
        if (!rtcp && status == srtp_err_status_replay_fail)
            SRTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Normal error decrypting srtp packet: %s (err #%d)",
                      SrtpPlugInErrorText(status), (int)status);
        else
            SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error decrypting %s packet: %s (err #%d)", kind,
                      SrtpPlugInErrorText(status), (int)status);
        return ZEL_FALSE;
    }
    ZelDataBufferSetSize(out, (uint32_t)length);
    ++s->served[served];
    if (rtcp)
        Count_(&gCounts_.rtcpPacketsDecoded, &gCounts_.rtcpBytesDecoded, size);
    else
        Count_(&gCounts_.rtpPacketsDecoded, &gCounts_.rtpBytesDecoded, size);
    return ZEL_TRUE;
}

ZelBool SrtpSessionDecryptRtp(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                              ZelAllocator* allocator)
{
    return Decrypt_(Session_(session), ZEL_FALSE, packet, out, allocator);
}

ZelBool SrtpSessionDecryptRtcp(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                               ZelAllocator* allocator)
{
    return Decrypt_(Session_(session), ZEL_TRUE, packet, out, allocator);
}

static const ZelSrtpSessionPlugIn SrtpSessionOps = {
    SrtpSessionSetLocalCryptoData, SrtpSessionSetRemoteCryptoData, AddLocalSource_,
    SrtpSessionRemoveLocalSource,  SrtpSessionRemoveRemoteSource,  SrtpSessionEncryptRtp,
    SrtpSessionEncryptRtcp,        SrtpSessionDecryptRtp,          SrtpSessionDecryptRtcp};

SrtpSession* SrtpSessionConstruct(SrtpSession* s, SrtpPlugIn* plugIn, ZelAllocator* allocator)
{
    memset((void*)s, 0, sizeof(*s));
    s->session.plugIn = &SrtpSessionOps;
    srtp_err_status_t status = srtp_create(&s->sendSession, NULL);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error creating srtp tx session: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
        return NULL;
    }
    status = srtp_create(&s->receiveSession, NULL);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error creating srtp rx session: %s (err #%d)", SrtpPlugInErrorText(status),
                  (int)status);
        srtp_dealloc(s->sendSession);
        return NULL;
    }
    s->plugIn = plugIn;
    s->allocator = allocator;
    return s;
}

/* ---- plug-in ---- */

static ZelSrtpSession* CreateSession_(ZelSrtpFactory* factory)
{
    SrtpPlugIn* plugIn = reinterpret_cast<SrtpPlugIn*>(factory);
    SrtpSession* s = static_cast<SrtpSession*>(ZelAllocatorAllocate(plugIn->allocator, sizeof(SrtpSession)));
    if (s == NULL)
        return NULL;
    if (SrtpSessionConstruct(s, plugIn, plugIn->allocator) == NULL)
    {
        ZelAllocatorDeallocate(plugIn->allocator, s, sizeof(SrtpSession));
        return NULL;
    }
    return &s->session;
}

static void DestroySession_(ZelSrtpFactory* factory, ZelSrtpSession* session)
{
    SrtpPlugIn* plugIn = reinterpret_cast<SrtpPlugIn*>(factory);
    SrtpSession* s = Session_(session);
    srtp_dealloc(s->receiveSession);
    srtp_dealloc(s->sendSession);
    FreeKey_(s, &s->localKey, &s->localKeyLength);
    FreeKey_(s, &s->remoteKey, &s->remoteKeyLength);
    ZelAllocatorDeallocate(plugIn->allocator, s, sizeof(SrtpSession));
}

/* The plug-in holds nothing of its own: its sessions are destroyed one by one. */
static void ReleasePlugIn_(ZelSrtpFactory*) {}

static const ZelSrtpFactoryPlugIn SrtpPlugInOps = {ReleasePlugIn_, CreateSession_, DestroySession_};

SrtpPlugIn* SrtpPlugInConstruct(SrtpPlugIn* plugIn, ZelAllocator* allocator)
{
    plugIn->factory.plugIn = &SrtpPlugInOps;
    plugIn->allocator = allocator;
    return plugIn;
}

void SrtpPlugInRelease(SrtpPlugIn* plugIn)
{
    if (plugIn != NULL && plugIn->factory.plugIn != NULL)
        plugIn->factory.plugIn->Release(&plugIn->factory);
}
