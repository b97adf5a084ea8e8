#include "web/ZelCsWebProxyNtlm.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "transport/ZelMd5.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>
#include <string.h>

/* The web-proxy module registers the same name; until it runs, the first line here does. */
static int Category_(void)
{
    /* Not cached: the log's registry starts afresh whenever logging is restarted. */
    return ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
}

#define NTLM_LOG_(level, ...) ZEL_LOG(level, Category_(), __VA_ARGS__)

/* ---- MD4 and DES: only the legacy provider carries them. A library context of our own keeps that
   provider out of everyone else's TLS and hashing. ---- */

typedef struct NtlmCrypto_
{
    OSSL_LIB_CTX* context;
    EVP_MD* md4;
    EVP_CIPHER* desEcb;
} NtlmCrypto_;

static const NtlmCrypto_* Crypto_(void)
{
    static NtlmCrypto_ crypto = {NULL, NULL, NULL};
    static std::once_flag once;
    std::call_once(once, [] {
        crypto.context = OSSL_LIB_CTX_new();
        if (crypto.context == NULL || OSSL_PROVIDER_load(crypto.context, "legacy") == NULL ||
            OSSL_PROVIDER_load(crypto.context, "default") == NULL)
        {
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "NTLM needs MD4 and DES from the crypto library's legacy provider, "
                                          "which could not be loaded; NTLM is unavailable.");
            return;
        }
        crypto.md4 = EVP_MD_fetch(crypto.context, "MD4", NULL);
        crypto.desEcb = EVP_CIPHER_fetch(crypto.context, "DES-ECB", NULL);
        if (crypto.md4 == NULL || crypto.desEcb == NULL)
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "NTLM needs MD4 and DES, which the crypto library's legacy provider "
                                          "does not offer; NTLM is unavailable.");
    });
    return crypto.md4 != NULL && crypto.desEcb != NULL ? &crypto : NULL;
}

static ZelBool GetMD4_(const uint8_t* data, size_t length, uint8_t digest[16])
{
    const NtlmCrypto_* crypto = Crypto_();
    unsigned int size = 0;
    return crypto != NULL && EVP_Digest(data, length, digest, &size, crypto->md4, NULL) == 1 && size == 16;
}

static ZelBool DesEcbEncrypt_(const uint8_t key[8], const uint8_t in[8], uint8_t out[8])
{
    const NtlmCrypto_* crypto = Crypto_();
    if (crypto == NULL)
        return ZEL_FALSE;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ZelBool ok = ctx != NULL && EVP_EncryptInit_ex2(ctx, crypto->desEcb, key, NULL, NULL) == 1 &&
                 EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 8) == 1 && n == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

/* The weak and semi-weak DES keys, with odd parity. */
static ZelBool IsWeakDesKey_(const uint8_t key[8])
{
    static const uint8_t weak[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    };
    for (const uint8_t* w : weak)
        if (memcmp(w, key, 8) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelCsWebProxyNtlmPermitted(void)
{
    return !EVP_default_properties_is_fips_enabled(NULL) && Crypto_() != NULL;
}

/* ---- little-endian writing ---- */

static void Put16_(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void Put32_(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t Get16_(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t Get32_(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void PutField_(uint8_t* p, const ZelCsWebProxyNtlmField* f)
{
    Put16_(p, f->length);
    Put16_(p + 2, f->maxLength);
    Put32_(p + 4, f->offset);
}

static void GetField_(const uint8_t* p, ZelCsWebProxyNtlmField* f)
{
    f->length = Get16_(p);
    f->maxLength = Get16_(p + 2);
    f->offset = Get32_(p + 4);
}

static const uint8_t signature_[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

/* ---- the primitives ---- */

ZelBool ZelStrToUnicode(const ZelString* text, uint8_t** units, uint32_t* unitBytes, ZelAllocator* allocator)
{
    uint32_t n = text != NULL ? ZelStringLength(text) : 0;
    if (n == 0 || n > UINT32_MAX / 2)
        return ZEL_FALSE;
    uint8_t* out = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, 2 * (size_t)n));
    if (out == NULL)
        return ZEL_FALSE;
    const char* s = ZelStringCStr(text);
    for (uint32_t i = 0; i < n; ++i)
    {
        out[2 * i] = (uint8_t)s[i];
        out[2 * i + 1] = 0;
    }
    *units = out;
    *unitBytes = 2 * n;
    return ZEL_TRUE;
}

/* Secrets pass through these blocks, so they are wiped before they go back. */
static void FreeUnits_(ZelAllocator* allocator, uint8_t* units, uint32_t bytes)
{
    OPENSSL_cleanse(units, bytes);
    ZelAllocatorDeallocate(allocator, units, bytes);
}

void ZelCreateDESKey(const uint8_t in[7], uint8_t key[8])
{
    key[0] = in[0];
    for (int i = 1; i < 7; ++i)
        key[i] = (uint8_t)(in[i - 1] << (8 - i) | in[i] >> i);
    key[7] = (uint8_t)(in[6] << 1);
    for (int i = 0; i < 8; ++i)
    {
        uint8_t b = key[i] & 0xFE;
        uint8_t ones = (uint8_t)__builtin_popcount(b);
        key[i] = (uint8_t)(b | ((ones & 1) ? 0 : 1));
    }
}

ZelBool ZelDESLEncrypt(const uint8_t keyMaterial[16], const uint8_t data[8], uint8_t* output, uint32_t outputLength)
{
    if (outputLength != 24 && outputLength != 16)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "invalid arg");
        return ZEL_FALSE;
    }
    uint8_t material[21] = {0};
    memcpy(material, keyMaterial, 16);
    static const char* const names[3] = {"lowkey", "medkey", "highkey"};
    ZelBool ok = ZEL_TRUE;
    for (uint32_t i = 0; i < outputLength / 8 && ok; ++i)
    {
        uint8_t key[8];
        ZelCreateDESKey(material + 7 * i, key);
        if (i == 0 && IsWeakDesKey_(key))
        {
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "lowkey-2 not strong enough");
            ok = ZEL_FALSE;
        }
        else if (!DesEcbEncrypt_(key, data, output + 8 * i))
        {
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelCreateDESKey failed for Key %s", names[i]);
            ok = ZEL_FALSE;
        }
        OPENSSL_cleanse(key, sizeof key);
    }
    OPENSSL_cleanse(material, sizeof material);
    return ok;
}

ZelBool ZelCsWebProxyNtlmGetNTOWFv1(const ZelString* password, uint8_t ntHash[16], ZelAllocator* allocator)
{
    uint8_t* units = NULL;
    uint32_t bytes = 0;
    if (!ZelStrToUnicode(password, &units, &bytes, allocator))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelStrToUnicode failed");
        return ZEL_FALSE;
    }
    ZelBool ok = GetMD4_(units, bytes, ntHash);
    FreeUnits_(allocator, units, bytes);
    if (!ok)
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelGetMD4 failed");
    return ok;
}

ZelBool ZelCsWebProxyNtlmGetLMV1Resp(const ZelString* password, const uint8_t serverChallenge[8],
                                     uint8_t lmResponse[24], uint8_t ntResponse[24], ZelAllocator* allocator)
{
    uint32_t length = password != NULL ? ZelStringLength(password) : 0;
    if (length > 14)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "password is over 14 bytes long, not supported by NTLM v1 (server must "
                                      "support v1 extended to allow longer passwords)");
        return ZEL_FALSE;
    }
    uint8_t upper[14] = {0};
    const char* p = password != NULL ? ZelStringCStr(password) : "";
    for (uint32_t i = 0; i < length; ++i)
        upper[i] = (uint8_t)((p[i] >= 'a' && p[i] <= 'z') ? p[i] - 'a' + 'A' : p[i]);

    static const uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    uint8_t lmHash[16];
    uint8_t key[8];
    ZelBool ok = ZEL_TRUE;
    ZelCreateDESKey(upper, key);
    if (IsWeakDesKey_(key))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "lowkey-2 not strong enough");
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        ok = DesEcbEncrypt_(key, magic, lmHash);
        ZelCreateDESKey(upper + 7, key);
        ok = ok && DesEcbEncrypt_(key, magic, lmHash + 8);
    }
    if (!ok)
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelDESLEncrypt failed for MAGIC");
    OPENSSL_cleanse(upper, sizeof upper);
    OPENSSL_cleanse(key, sizeof key);
    if (ok && !ZelDESLEncrypt(lmHash, serverChallenge, lmResponse, 24))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelDESLEncrypt failed for LMResp");
        ok = ZEL_FALSE;
    }
    uint8_t ntHash[16];
    if (ok)
        ok = ZelCsWebProxyNtlmGetNTOWFv1(password, ntHash, allocator);
    if (ok && !ZelDESLEncrypt(ntHash, serverChallenge, ntResponse, 24))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelDESLEncrypt failed for NTv1Resp");
        ok = ZEL_FALSE;
    }
    OPENSSL_cleanse(lmHash, sizeof lmHash);
    OPENSSL_cleanse(ntHash, sizeof ntHash);
    return ok;
}

ZelBool ZelCsWebProxyNtlmGetV1ExtendedResp(const ZelString* password, const uint8_t serverChallenge[8],
                                           uint8_t lmResponse[24], uint8_t ntResponse[24],
                                           ZelAllocator* allocator)
{
    uint8_t ntHash[16];
    if (!ZelCsWebProxyNtlmGetNTOWFv1(password, ntHash, allocator))
        return ZEL_FALSE;
    uint8_t clientChallenge[8];
    if (!ZelRandomGetBytes(clientChallenge, sizeof clientChallenge))
    {
        /* Going on would send a guessable client challenge, against which a rogue proxy can use tables
           precomputed for its own server challenge: no random bytes, no responses. */
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelRandomGetBytes failed");
        OPENSSL_cleanse(ntHash, sizeof ntHash);
        return ZEL_FALSE;
    }
    ZEL_TEST_HOOK_DATA("ZelCsWebProxyNtlmGetV1ExtendedResp_ClientChallenge", clientChallenge);
    memcpy(lmResponse, clientChallenge, 8);
    memset(lmResponse + 8, 0, 16);

    uint8_t challenges[16];
    uint8_t digest[ZEL_MD5_DIGEST_SIZE];
    memcpy(challenges, serverChallenge, 8);
    memcpy(challenges + 8, clientChallenge, 8);
    ZelBool ok = ZelMd5Digest(challenges, sizeof challenges, digest) &&
                 ZelDESLEncrypt(ntHash, digest, ntResponse, 24);
    OPENSSL_cleanse(ntHash, sizeof ntHash);
    return ok;
}

/* ---- messages ---- */

ZelBool ZelCsWebProxyNtlmBuildNegotiate(ZelCsWebProxyNtlmNegotiate* message)
{
    if (message == NULL)
        return ZEL_FALSE;
    message->flags = ZEL_NTLM_NEGOTIATE_FLAGS;
    message->domain = {0, 0, ZEL_NTLM_NEGOTIATE_SIZE};
    message->workstation = {0, 0, ZEL_NTLM_NEGOTIATE_SIZE};
    return ZEL_TRUE;
}

int32_t ZelCsWebProxyNtlmSerializeNeg(const ZelCsWebProxyNtlmNegotiate* message, uint8_t* buffer, uint32_t bufLen)
{
    if (bufLen < ZEL_NTLM_NEGOTIATE_SIZE)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "bufLen: %d, too small, needed %d", (int)bufLen, (int)ZEL_NTLM_NEGOTIATE_SIZE);
        return -1;
    }
    memcpy(buffer, signature_, 8);
    Put32_(buffer + 8, 1);
    Put32_(buffer + 12, message->flags);
    PutField_(buffer + 16, &message->domain);
    PutField_(buffer + 24, &message->workstation);
    return ZEL_NTLM_NEGOTIATE_SIZE;
}

int32_t ZelCsWebProxyNtlmSerializeAuth(const ZelCsWebProxyNtlmAuthenticate* message, uint8_t* buffer,
                                       uint32_t bufLen)
{
    if (message->size > ZEL_NTLM_AUTHENTICATE_MAX_SIZE || bufLen < message->size)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "bufLen: %d, too small, needed %d", (int)bufLen, (int)message->size);
        return -1;
    }
    memcpy(buffer, signature_, 8);
    Put32_(buffer + 8, 3);
    const struct
    {
        const ZelCsWebProxyNtlmField* field;
        const char* name;
    } fields[] = {{&message->lmResponse, "lmResp"}, {&message->ntResponse, "ntResp"},
                  {&message->domain, "domain"},     {&message->user, "user"},
                  {&message->workstation, "ws"},    {&message->sessionKey, "sessionKey"}};
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(fields); ++i)
        PutField_(buffer + 12 + 8 * i, fields[i].field);
    Put32_(buffer + 60, message->flags);
    for (const auto& f : fields)
    {
        if (f.field->length == 0)
            continue;
        /* The builder placed every field inside the message; a record from elsewhere is checked. */
        if (f.field->offset < ZEL_NTLM_AUTHENTICATE_HEADER_SIZE ||
            (uint64_t)f.field->offset + f.field->length > message->size)
            return -1;
        memcpy(buffer + f.field->offset, message->payload + (f.field->offset - ZEL_NTLM_AUTHENTICATE_HEADER_SIZE),
               f.field->length);
        NTLM_LOG_(ZEL_LOGLEVEL_DEBUG, "added %d bytes %s", (int)f.field->length, f.name);
    }
    return (int32_t)message->size;
}

ZelBool ZelCsWebProxyNtlmGetChallenge(const uint8_t* bytes, uint32_t length, ZelCsWebProxyNtlmChallenge* challenge)
{
    if (bytes == NULL || length < ZEL_NTLM_CHALLENGE_MIN_SIZE)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "challenge buffer received size: %d, too small", (int)length);
        return ZEL_FALSE;
    }
    if (memcmp(bytes, signature_, 7) != 0)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "NTLM signature not found");
        return ZEL_FALSE;
    }
    uint32_t type = Get32_(bytes + 8);
    if (type != 2)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "invalid msgType %d", (int)type);
        return ZEL_FALSE;
    }
    GetField_(bytes + 12, &challenge->targetName);
    challenge->flags = Get32_(bytes + 20);
    memcpy(challenge->serverChallenge, bytes + 24, 8);
    GetField_(bytes + 40, &challenge->targetInfo);
    if (challenge->targetName.length != 0)
        NTLM_LOG_(ZEL_LOGLEVEL_DEBUG, "targetName present in challenge, ignore it");
    if (challenge->targetInfo.length != 0)
        NTLM_LOG_(ZEL_LOGLEVEL_DEBUG, "targetInfo present in challenge, ignore it");
    return ZEL_TRUE;
}

/* Appends at the message's end and points the field at it; false, with the field left empty at the end,
   when the bytes do not fit. */
static ZelBool AddPayload_(ZelCsWebProxyNtlmAuthenticate* message, ZelCsWebProxyNtlmField* field,
                           const uint8_t* bytes, uint32_t n)
{
    *field = {0, 0, message->size};
    if (n > ZEL_NTLM_AUTHENTICATE_MAX_SIZE - message->size)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "couldn't add %d bytes payload", (int)n);
        return ZEL_FALSE;
    }
    memcpy(message->payload + (message->size - ZEL_NTLM_AUTHENTICATE_HEADER_SIZE), bytes, n);
    *field = {(uint16_t)n, (uint16_t)n, message->size};
    message->size += n;
    return ZEL_TRUE;
}

static ZelBool AddText_(ZelCsWebProxyNtlmAuthenticate* message, ZelCsWebProxyNtlmField* field,
                        const ZelString* text, ZelAllocator* allocator)
{
    *field = {0, 0, message->size};
    if (text == NULL || ZelStringLength(text) == 0)
        return ZEL_TRUE;
    uint8_t* units = NULL;
    uint32_t bytes = 0;
    if (!ZelStrToUnicode(text, &units, &bytes, allocator))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelStrToUnicode failed");
        return ZEL_TRUE;
    }
    ZelBool ok = AddPayload_(message, field, units, bytes);
    FreeUnits_(allocator, units, bytes);
    return ok;
}

ZelBool ZelCsWebProxyNtlmBuildAuthenticate(ZelCsWebProxyNtlmAuthenticate* message,
                                           const ZelCsWebProxyNtlmChallenge* challenge, const ZelString* user,
                                           const ZelString* password, const ZelString* domain,
                                           ZelAllocator* allocator)
{
    memset(message, 0, sizeof *message);
    message->flags = ZEL_NTLM_AUTHENTICATE_FLAGS;
    message->size = ZEL_NTLM_AUTHENTICATE_HEADER_SIZE;

    uint8_t lm[24];
    uint8_t nt[24];
    if (challenge->flags & ZEL_NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY)
    {
        if (!ZelCsWebProxyNtlmGetV1ExtendedResp(password, challenge->serverChallenge, lm, nt, allocator))
        {
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelCsWebProxyNtlmGetV1ExtendedResp failed");
            return ZEL_FALSE;
        }
    }
    else if (!ZelCsWebProxyNtlmGetLMV1Resp(password, challenge->serverChallenge, lm, nt, allocator))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "ZelCsWebProxyNtlmGetLMV1Resp failed");
        return ZEL_FALSE;
    }
    ZelBool ok = AddPayload_(message, &message->lmResponse, lm, sizeof lm) &&
                 AddPayload_(message, &message->ntResponse, nt, sizeof nt) &&
                 AddText_(message, &message->domain, domain, allocator) &&
                 AddText_(message, &message->user, user, allocator);
    message->workstation = {0, 0, message->size};
    message->sessionKey = {0, 0, message->size};
    return ok;
}

ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString* token, ZelAllocator* allocator)
{
    ZelCsWebProxyNtlmNegotiate message;
    if (!ZelCsWebProxyNtlmBuildNegotiate(&message))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructNegotiate: ProxyNtlmBuildNegotiate failed.");
        return ZEL_FALSE;
    }
    if (ZelStringConstructDefault(token, allocator) == NULL)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.");
        return ZEL_FALSE;
    }
    if (!ZelStringReserve(token, ZEL_NTLM_NEGOTIATE_SIZE))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR,
                  "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
        ZelStringDestruct(token);
        return ZEL_FALSE;
    }
    int32_t n = ZelCsWebProxyNtlmSerializeNeg(&message, reinterpret_cast<uint8_t*>(token->data),
                                              ZelStringCapacity(token));
    if (n < 0)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructNegotiate: ProxyNtlmSerializeNeg failed.");
        ZelStringDestruct(token);
        return ZEL_FALSE;
    }
    ZelStringIncreaseSize(token, (uint32_t)n);
    return ZEL_TRUE;
}

ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString* token, const ZelString* challenge, const ZelString* user,
                                               const ZelString* password, const ZelString* domain,
                                               ZelAllocator* allocator)
{
    ZelCsWebProxyNtlmChallenge parsed;
    if (challenge == NULL || !ZelCsWebProxyNtlmGetChallenge(reinterpret_cast<const uint8_t*>(ZelStringCStr(challenge)),
                                                            ZelStringLength(challenge), &parsed))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
        return ZEL_FALSE;
    }
    /* Holds the responses, so it is wiped before it goes. */
    ZelCsWebProxyNtlmAuthenticate message;
    ZelBool ok = ZelCsWebProxyNtlmBuildAuthenticate(&message, &parsed, user, password, domain, allocator);
    if (!ok)
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
    else if (ZelStringConstructDefault(token, allocator) == NULL)
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.");
        ok = ZEL_FALSE;
    }
    else if (!ZelStringReserve(token, message.size))
    {
        NTLM_LOG_(ZEL_LOGLEVEL_ERROR,
                  "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
        ZelStringDestruct(token);
        ok = ZEL_FALSE;
    }
    else
    {
        int32_t n = ZelCsWebProxyNtlmSerializeAuth(&message, reinterpret_cast<uint8_t*>(token->data),
                                                   ZelStringCapacity(token));
        if (n < 0)
        {
            NTLM_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNtlmConstructAuthenticate: ProxyNtlmSerializeAuth failed.");
            ZelStringDestruct(token);
            ok = ZEL_FALSE;
        }
        else
            ZelStringIncreaseSize(token, (uint32_t)n);
    }
    OPENSSL_cleanse(&message, sizeof message);
    return ok;
}
