#ifndef WEB_ZELCSWEBPROXYNTLM_H
#define WEB_ZELCSWEBPROXYNTLM_H

#include "Zel/Os/ZelString.h"

/* NTLM proxy authentication with NTLMv1 responses, with extended session security whenever the proxy
   offers it. Tokens are raw message bytes; the CONNECT exchange does the Base64. Stateless: the NEGOTIATE
   message is built fresh and the AUTHENTICATE message from the challenge and the credentials. */

#define ZEL_NTLM_NEGOTIATE_UNICODE 0x00000001u
#define ZEL_NTLM_NEGOTIATE_OEM 0x00000002u
#define ZEL_NTLM_REQUEST_TARGET 0x00000004u
#define ZEL_NTLM_NEGOTIATE_NTLM 0x00000200u
#define ZEL_NTLM_NEGOTIATE_ALWAYS_SIGN 0x00008000u
#define ZEL_NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY 0x00080000u

#define ZEL_NTLM_NEGOTIATE_FLAGS 0x00088207u
#define ZEL_NTLM_AUTHENTICATE_FLAGS 0x00088205u
#define ZEL_NTLM_NEGOTIATE_SIZE 32u
#define ZEL_NTLM_CHALLENGE_MIN_SIZE 48u
#define ZEL_NTLM_AUTHENTICATE_HEADER_SIZE 64u
#define ZEL_NTLM_AUTHENTICATE_MAX_SIZE 1092u

/* A length, maximum length and offset triple of the message headers. */
typedef struct ZelCsWebProxyNtlmField
{
    uint16_t length;
    uint16_t maxLength;
    uint32_t offset;
} ZelCsWebProxyNtlmField;

typedef struct ZelCsWebProxyNtlmNegotiate
{
    uint32_t flags;
    ZelCsWebProxyNtlmField domain;
    ZelCsWebProxyNtlmField workstation;
} ZelCsWebProxyNtlmNegotiate;

typedef struct ZelCsWebProxyNtlmChallenge
{
    ZelCsWebProxyNtlmField targetName;
    uint32_t flags;
    uint8_t serverChallenge[8];
    ZelCsWebProxyNtlmField targetInfo;
} ZelCsWebProxyNtlmChallenge;

/* The header fields and, behind them, the payload bytes the fields point into (offsets from the message
   start). */
typedef struct ZelCsWebProxyNtlmAuthenticate
{
    ZelCsWebProxyNtlmField lmResponse;
    ZelCsWebProxyNtlmField ntResponse;
    ZelCsWebProxyNtlmField domain;
    ZelCsWebProxyNtlmField user;
    ZelCsWebProxyNtlmField workstation;
    ZelCsWebProxyNtlmField sessionKey;
    uint32_t flags;
    uint32_t size; /* header and payload */
    uint8_t payload[ZEL_NTLM_AUTHENTICATE_MAX_SIZE - ZEL_NTLM_AUTHENTICATE_HEADER_SIZE];
} ZelCsWebProxyNtlmAuthenticate;

ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString* token, ZelAllocator* allocator);
/* Nothing of the credentials is logged. */
ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString* token, const ZelString* challenge, const ZelString* user,
                                               const ZelString* password, const ZelString* domain,
                                               ZelAllocator* allocator);
/* False in FIPS mode, and when this system's crypto library lacks MD4 or DES. */
ZelBool ZelCsWebProxyNtlmPermitted(void);

/* The steps, each on its own. */
ZelBool ZelCsWebProxyNtlmBuildNegotiate(ZelCsWebProxyNtlmNegotiate* message);
/* Serializers answer the message size, or -1 when the buffer is too small. */
int32_t ZelCsWebProxyNtlmSerializeNeg(const ZelCsWebProxyNtlmNegotiate* message, uint8_t* buffer, uint32_t bufLen);
int32_t ZelCsWebProxyNtlmSerializeAuth(const ZelCsWebProxyNtlmAuthenticate* message, uint8_t* buffer,
                                       uint32_t bufLen);
ZelBool ZelCsWebProxyNtlmGetChallenge(const uint8_t* bytes, uint32_t length, ZelCsWebProxyNtlmChallenge* challenge);
ZelBool ZelCsWebProxyNtlmBuildAuthenticate(ZelCsWebProxyNtlmAuthenticate* message,
                                           const ZelCsWebProxyNtlmChallenge* challenge, const ZelString* user,
                                           const ZelString* password, const ZelString* domain,
                                           ZelAllocator* allocator);
ZelBool ZelCsWebProxyNtlmGetNTOWFv1(const ZelString* password, uint8_t ntHash[16], ZelAllocator* allocator);
ZelBool ZelCsWebProxyNtlmGetLMV1Resp(const ZelString* password, const uint8_t serverChallenge[8],
                                     uint8_t lmResponse[24], uint8_t ntResponse[24], ZelAllocator* allocator);
/* Draws the client challenge itself; without random bytes there are no responses. */
ZelBool ZelCsWebProxyNtlmGetV1ExtendedResp(const ZelString* password, const uint8_t serverChallenge[8],
                                           uint8_t lmResponse[24], uint8_t ntResponse[24],
                                           ZelAllocator* allocator);
/* keyMaterial: 16 bytes, taken as padded to 21 with zeros; output of 24 or 16 bytes. */
ZelBool ZelDESLEncrypt(const uint8_t keyMaterial[16], const uint8_t data[8], uint8_t* output, uint32_t outputLength);
void ZelCreateDESKey(const uint8_t in[7], uint8_t key[8]);
/* Each byte becomes one 16-bit little-endian unit; an empty text has no conversion. *units gets a block
   of 2 * length bytes from the allocator. */
ZelBool ZelStrToUnicode(const ZelString* text, uint8_t** units, uint32_t* unitBytes, ZelAllocator* allocator);

#endif
