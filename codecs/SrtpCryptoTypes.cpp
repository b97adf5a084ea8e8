#include "codecs/SrtpCryptoTypes.h"

#include "Zel/Os/ZelAllocator.h"
#include "transport/ZelAes.h"
#include "transport/ZelHmacSha1.h"
#include "transport/Platform/ZelCryptoPlatform.h"

#include <atomic>
#include <string.h>

#define SRTP_SALT_BYTES_ 14

typedef struct AesIcmState_
{
    ZelAesKey key;
    uint8_t offset[ZEL_AES_BLOCK_SIZE];
    uint8_t counter[ZEL_AES_BLOCK_SIZE];
    uint8_t ivSet;
} AesIcmState_;

typedef struct AesIcmObject_
{
    srtp_cipher_t cipher;
    AesIcmState_ state;
} AesIcmObject_;

typedef struct HmacObject_
{
    srtp_auth_t auth;
    ZelHmacSha1 context;
} HmacObject_;

static std::atomic<int32_t> gLiveCiphers_{0};
static std::atomic<int32_t> gLiveAuths_{0};

int32_t SrtpCryptoTypesGetLiveCipherCount(void)
{
    return gLiveCiphers_.load();
}

int32_t SrtpCryptoTypesGetLiveAuthCount(void)
{
    return gLiveAuths_.load();
}

/* ---- AES counter mode ---- */

static srtp_err_status_t AesIcmAlloc_(const srtp_cipher_type_t* type, srtp_cipher_pointer_t* cp, int keyLength)
{
    int algorithm;
    switch (keyLength)
    {
    case SRTP_AES_ICM_128_KEY_LEN_WSALT:
        algorithm = SRTP_AES_ICM_128;
        break;
    case SRTP_AES_ICM_192_KEY_LEN_WSALT:
        algorithm = SRTP_AES_ICM_192;
        break;
    case SRTP_AES_ICM_256_KEY_LEN_WSALT:
        algorithm = SRTP_AES_ICM_256;
        break;
    default:
        return srtp_err_status_bad_param;
    }
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    AesIcmObject_* object = static_cast<AesIcmObject_*>(ZelAllocatorAllocate(allocator, sizeof(AesIcmObject_)));
    if (object == NULL)
        return srtp_err_status_alloc_fail;
    memset((void*)object, 0, sizeof(*object));
    object->cipher.type = type;
    object->cipher.state = &object->state;
    object->cipher.key_len = keyLength;
    object->cipher.algorithm = algorithm;
    *cp = &object->cipher;
    gLiveCiphers_++;
    return srtp_err_status_ok;
}

static srtp_err_status_t AesIcm128Alloc_(srtp_cipher_pointer_t* cp, int keyLength, int)
{
    return AesIcmAlloc_(&quilo_aes_icm, cp, keyLength);
}

static srtp_err_status_t AesIcm256Alloc_(srtp_cipher_pointer_t* cp, int keyLength, int)
{
    return AesIcmAlloc_(&quilo_aes_icm_256, cp, keyLength);
}

static srtp_err_status_t AesIcmDealloc_(srtp_cipher_pointer_t cp)
{
    AesIcmObject_* object = reinterpret_cast<AesIcmObject_*>(cp);
    ZelAesKeyDestruct(&object->state.key);
    /* The object held key material: wiped before it goes back. */
    ZelCryptoWipe(object, sizeof(*object));
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), object, sizeof(*object));
    gLiveCiphers_--;
    return srtp_err_status_ok;
}

static srtp_err_status_t AesIcmInit_(void* state, const uint8_t* key)
{
    AesIcmState_* s = static_cast<AesIcmState_*>(state);
    AesIcmObject_* object = reinterpret_cast<AesIcmObject_*>(reinterpret_cast<uint8_t*>(s) -
                                                             offsetof(AesIcmObject_, state));
    uint32_t aesLength = (uint32_t)object->cipher.key_len - SRTP_SALT_BYTES_;
    if (ZelAesSetEncryptKey(&s->key, key, aesLength) == NULL)
        return srtp_err_status_bad_param;
    memcpy(s->offset, key + aesLength, SRTP_SALT_BYTES_);
    s->offset[14] = 0;
    s->offset[15] = 0;
    s->ivSet = 0;
    return srtp_err_status_ok;
}

static srtp_err_status_t AesIcmSetIv_(void* state, uint8_t* iv, srtp_cipher_direction_t)
{
    AesIcmState_* s = static_cast<AesIcmState_*>(state);
    for (int i = 0; i < ZEL_AES_BLOCK_SIZE; i++)
        s->counter[i] = s->offset[i] ^ iv[i];
    s->ivSet = 1;
    return srtp_err_status_ok;
}

static srtp_err_status_t AesIcmEncrypt_(void* state, uint8_t* buffer, unsigned int* length)
{
    AesIcmState_* s = static_cast<AesIcmState_*>(state);
    if (*length == 0)
        return srtp_err_status_ok;
    /* A keystream is never used twice: each call needs its own IV. */
    if (!s->ivSet)
        return srtp_err_status_bad_param;
    s->ivSet = 0;
    if (!ZelAesCtrEncrypt(&s->key, s->counter, buffer, buffer, *length))
        return srtp_err_status_cipher_fail;
    return srtp_err_status_ok;
}

/* RFC 3711 B.2: 32 bytes of keystream from a zero IV. */
static const uint8_t kAes128Key_[SRTP_AES_ICM_128_KEY_LEN_WSALT] = {
    0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
static uint8_t kZeroIv_[16] = {0};
static const uint8_t kZeroPlaintext_[32] = {0};
static const uint8_t kAes128Ciphertext_[32] = {
    0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1, 0x6d, 0xd9, 0x2b, 0x4e, 0xb4,
    0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02, 0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};

static const uint8_t kAes256Key_[SRTP_AES_ICM_256_KEY_LEN_WSALT] = {
    0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c, 0x40, 0xb1, 0xf0, 0x92,
    0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82, 0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
static const uint8_t kAes256Ciphertext_[32] = {
    0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77, 0xd0, 0x8b, 0x55, 0x15, 0xa4,
    0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8, 0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};

static const srtp_cipher_test_case_t kAes256Test_ = {
    SRTP_AES_ICM_256_KEY_LEN_WSALT, kAes256Key_, kZeroIv_, 32, kZeroPlaintext_, 32, kAes256Ciphertext_, 0, NULL,
    0, NULL};
static const srtp_cipher_test_case_t kAes128Test_ = {
    SRTP_AES_ICM_128_KEY_LEN_WSALT, kAes128Key_, kZeroIv_, 32, kZeroPlaintext_, 32, kAes128Ciphertext_, 0, NULL,
    0, NULL};

const srtp_cipher_type_t quilo_aes_icm = {
    AesIcm128Alloc_, AesIcmDealloc_, AesIcmInit_, NULL, AesIcmEncrypt_, AesIcmEncrypt_, AesIcmSetIv_, NULL,
    "aes integer counter mode (Quilo implementation)", &kAes128Test_, SRTP_AES_ICM_128};

const srtp_cipher_type_t quilo_aes_icm_256 = {
    AesIcm256Alloc_, AesIcmDealloc_, AesIcmInit_, NULL, AesIcmEncrypt_, AesIcmEncrypt_, AesIcmSetIv_, NULL,
    "aes integer counter mode (Quilo implementation)", &kAes256Test_, SRTP_AES_ICM_256};

/* ---- HMAC-SHA1 ---- */

static srtp_err_status_t HmacAlloc_(srtp_auth_pointer_t* ap, int keyLength, int tagLength)
{
    if (tagLength < 0 || tagLength > ZEL_SHA1_DIGEST_SIZE || keyLength < 0)
        return srtp_err_status_bad_param;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    HmacObject_* object = static_cast<HmacObject_*>(ZelAllocatorAllocate(allocator, sizeof(HmacObject_)));
    if (object == NULL)
        return srtp_err_status_alloc_fail;
    memset((void*)object, 0, sizeof(*object));
    object->auth.type = &quilo_hmac_sha1;
    object->auth.state = &object->context;
    object->auth.out_len = tagLength;
    object->auth.key_len = keyLength;
    object->auth.prefix_len = 0;
    *ap = &object->auth;
    gLiveAuths_++;
    return srtp_err_status_ok;
}

static srtp_err_status_t HmacDealloc_(srtp_auth_pointer_t ap)
{
    HmacObject_* object = reinterpret_cast<HmacObject_*>(ap);
    ZelHmacSha1Destruct(&object->context);
    ZelCryptoWipe(object, sizeof(*object));
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), object, sizeof(*object));
    gLiveAuths_--;
    return srtp_err_status_ok;
}

static srtp_err_status_t HmacInit_(void* state, const uint8_t* key, int keyLength)
{
    ZelHmacSha1* context = static_cast<ZelHmacSha1*>(state);
    if (keyLength < 0 || ZelHmacSha1Construct(context, key, (uint32_t)keyLength) == NULL)
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

static srtp_err_status_t HmacStart_(void* state)
{
    ZelHmacSha1Reset(static_cast<ZelHmacSha1*>(state));
    return srtp_err_status_ok;
}

static srtp_err_status_t HmacUpdate_(void* state, const uint8_t* data, int length)
{
    if (length < 0 || !ZelHmacSha1Update(static_cast<ZelHmacSha1*>(state), data, (uint32_t)length))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

static srtp_err_status_t HmacCompute_(void* state, const uint8_t* message, int length, int tagLength,
                                      uint8_t* result)
{
    ZelHmacSha1* context = static_cast<ZelHmacSha1*>(state);
    if (length < 0 || tagLength < 0 || tagLength > ZEL_SHA1_DIGEST_SIZE)
        return srtp_err_status_bad_param;
    if (length != 0 && !ZelHmacSha1Update(context, message, (uint32_t)length))
        return srtp_err_status_bad_param;
    if (!ZelHmacSha1Final(context, result, (uint32_t)tagLength))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

/* RFC 2202 case 1. */
static const uint8_t kHmacKey_[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                      0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
static const uint8_t kHmacData_[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
static const uint8_t kHmacTag_[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                      0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
static const srtp_auth_test_case_t kHmacTest_ = {20, kHmacKey_, 8, kHmacData_, 20, kHmacTag_, NULL};

const srtp_auth_type_t quilo_hmac_sha1 = {HmacAlloc_, HmacDealloc_, HmacInit_, HmacCompute_, HmacUpdate_,
                                          HmacStart_, "hmac sha-1 authentication function (Quilo implementation)",
                                          &kHmacTest_, SRTP_HMAC_SHA1};
