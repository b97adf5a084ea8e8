#include "xmpp/ZelXmppSasl.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelRandom.h"
#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelHmacSha1.h"
#include "transport/ZelMd5.h"
#include "transport/ZelPbkdf2HmacSha1.h"

#include <stdlib.h>
#include <string.h>

const char ZEL_XMPP_SASL_ANONYMOUS[] = "ANONYMOUS";
const char ZEL_XMPP_SASL_PLAIN[] = "PLAIN";
const char ZEL_XMPP_SASL_DIGEST_MD5[] = "DIGEST-MD5";
const char ZEL_XMPP_SASL_SCRAM_SHA1[] = "SCRAM-SHA-1";
const char ZEL_XMPP_SASL_X_OAUTH2[] = "X-OAUTH2";
const char ZEL_XMPP_SASL_X_OAUTH[] = "X-OAUTH";
const char ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM[] = "X-FACEBOOK-PLATFORM";

namespace
{

const char* const kGuest_[] = {ZEL_XMPP_SASL_ANONYMOUS, NULL};
const char* const kPassword_[] = {ZEL_XMPP_SASL_SCRAM_SHA1, ZEL_XMPP_SASL_DIGEST_MD5, ZEL_XMPP_SASL_PLAIN, NULL};
const char* const kToken_[] = {ZEL_XMPP_SASL_X_OAUTH2, ZEL_XMPP_SASL_X_OAUTH, NULL};
const char* const kPlatform_[] = {ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM, NULL};

const char kClientKey_[] = "Client Key";
const char kServerKey_[] = "Server Key";
const char kChannelBinding_[] = "c=biws";

/* A part of a separated list: [begin, end). */
struct Span_
{
    const char* begin;
    const char* end;
};

ZelBool StartsWith_(const Span_& p, const char* prefix)
{
    size_t n = strlen(prefix);
    return (size_t)(p.end - p.begin) >= n && memcmp(p.begin, prefix, n) == 0;
}

/* Calls visit for each part of text split at separator. */
template <typename F> void Split_(const char* text, uint32_t length, char separator, F visit)
{
    const char* end = text + length;
    for (const char* at = text; at <= end;)
    {
        const char* stop = static_cast<const char*>(memchr(at, separator, (size_t)(end - at)));
        if (stop == NULL)
            stop = end;
        visit(Span_{at, stop});
        at = stop + 1;
    }
}

/* A DIGEST-MD5 value: without a leading quote, up to the next quote or the end of the part. */
Span_ DigestValue_(const Span_& p, size_t prefix)
{
    const char* at = p.begin + prefix;
    if (at < p.end && *at == '"')
        ++at;
    const char* stop = at;
    while (stop < p.end && *stop != '"')
        ++stop;
    return Span_{at, stop};
}

ZelBool AppendHex_(ZelString* s, const uint8_t* bytes, size_t count, ZelBool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < count; ++i)
    {
        char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
        if (ZelStringAppendCStrLen(s, pair, 2) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool Hmac_(const uint8_t* key, uint32_t keyLength, const void* data, uint32_t length, uint8_t* out)
{
    ZelHmacSha1 hmac;
    if (ZelHmacSha1Construct(&hmac, key, keyLength) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelHmacSha1Update(&hmac, data, length) && ZelHmacSha1Final(&hmac, out, ZEL_SHA1_DIGEST_SIZE);
    ZelHmacSha1Destruct(&hmac);
    return ok;
}

/* MD5 over parts joined by ":". */
ZelBool Md5Joined_(uint8_t digest[ZEL_MD5_DIGEST_SIZE], std::initializer_list<Span_> parts)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelBool ok = ZEL_TRUE, first = ZEL_TRUE;
    for (const Span_& p : parts)
    {
        if (!first)
            ok = ok && ZelMd5Update(&md5, ":", 1);
        first = ZEL_FALSE;
        ok = ok && ZelMd5Update(&md5, p.begin, (uint32_t)(p.end - p.begin));
    }
    ok = ok && ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    return ok;
}

Span_ Text_(const char* text)
{
    return Span_{text, text + strlen(text)};
}

Span_ Text_(const ZelString* s)
{
    return Span_{ZelStringCStr(s), ZelStringCStr(s) + s->size};
}

/* Node and domain of a bare address. */
void SplitJid_(const ZelString* jid, Span_* node, Span_* domain)
{
    const char* text = ZelStringCStr(jid);
    const char* end = text + jid->size;
    const char* at = static_cast<const char*>(memchr(text, '@', jid->size));
    *node = at != NULL ? Span_{text, at} : Span_{text, text};
    const char* start = at != NULL ? at + 1 : text;
    const char* slash = static_cast<const char*>(memchr(start, '/', (size_t)(end - start)));
    *domain = Span_{start, slash != NULL ? slash : end};
}

} // namespace

void ZelXmppSaslWipe(ZelString* secret)
{
    if (secret->data != NULL && secret->size > 0)
        ZelCryptoWipe(secret->data, secret->size);
}

const char* ZelXmppSaslChooseMechanism(int32_t kind, const ZelVector<ZelString>* offered)
{
    const char* const* list = kind == 0                ? kGuest_
                              : kind == 1              ? kPassword_
                              : kind >= 2 && kind <= 4 ? kToken_
                              : kind == 5              ? kPlatform_
                                                       : NULL;
    if (list == NULL || offered == NULL)
        return NULL;
    for (; *list != NULL; ++list)
        for (size_t i = 0; i < ZelVectorSize(offered); ++i)
            if (strcmp(ZelStringCStr(&offered->begin[i]), *list) == 0)
                return *list;
    return NULL;
}

ZelBool ZelXmppSaslInitialText(const char* mechanism, const ZelString* userName, const ZelString* secret,
                               ZelString* text)
{
    ZelStringClear(text);
    if (mechanism == ZEL_XMPP_SASL_X_OAUTH)
        return ZelStringAssign(text, secret) != NULL;
    if (mechanism != ZEL_XMPP_SASL_PLAIN && mechanism != ZEL_XMPP_SASL_X_OAUTH2)
        return ZEL_TRUE;
    ZelString plain;
    if (ZelStringConstructDefault(&plain, text->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelStringAppendChar(&plain, 0) && ZelStringAppend(&plain, userName) &&
                 ZelStringAppendChar(&plain, 0) && ZelStringAppend(&plain, secret) &&
                 ZelBase64EncodeAppend(ZelStringCStr(&plain), plain.size, text, ZEL_FALSE);
    ZelXmppSaslWipe(&plain);
    ZelStringDestruct(&plain);
    return ok;
}

ZelBool ZelXmppSaslMakeScramNonce(ZelString* nonce)
{
    uint8_t bytes[32];
    ZelStringClear(nonce);
    return ZelRandomGetBytes(bytes, sizeof bytes) && AppendHex_(nonce, bytes, sizeof bytes, ZEL_TRUE);
}

ZelBool ZelXmppSaslScramClientFirst(const ZelString* userName, const char* nonce, ZelString* message)
{
    Span_ node, domain;
    SplitJid_(userName, &node, &domain);
    /* A name without "@" goes whole. */
    if (node.begin == node.end)
        node = Text_(userName);
    if (ZelStringAssignCStr(message, "n,,n=") == NULL)
        return ZEL_FALSE;
    /* Unescaped, a "," or "=" in the name would break the message or log in as another user. */
    for (const char* c = node.begin; c < node.end; ++c)
    {
        const char* escaped = *c == ',' ? "=2C" : *c == '=' ? "=3D" : NULL;
        if ((escaped != NULL ? ZelStringAppendCStr(message, escaped) : ZelStringAppendChar(message, *c)) == NULL)
            return ZEL_FALSE;
    }
    return ZelStringAppendFormatted(message, ",r=%s", nonce) != NULL;
}

int32_t ZelXmppSaslScramClientFinal(ZelString* message, const char* serverFirst, uint32_t length,
                                    const ZelString* password, ZelString* serverSignature, ZelString* clientFinal)
{
    const char* first = ZelStringCStr(message);
    const char* ourNonce = strstr(first, ",r=");
    /* Only a client-first message is answered, once. */
    if (strncmp(first, "n,,n=", 5) != 0 || ourNonce == NULL || strstr(first, ",c=biws,") != NULL)
        return ZEL_XMPP_SASL_IGNORE;
    ourNonce += 3;
    Span_ r = {NULL, NULL}, s = {NULL, NULL};
    uint64_t iterations = 0;
    ZelBool badCount = ZEL_FALSE;
    Split_(serverFirst, length, ',', [&](const Span_& p) {
        if (StartsWith_(p, "r="))
            r = Span_{p.begin + 2, p.end};
        else if (StartsWith_(p, "s="))
            s = Span_{p.begin + 2, p.end};
        else if (StartsWith_(p, "i="))
        {
            iterations = 0;
            badCount = p.end == p.begin + 2;
            for (const char* c = p.begin + 2; c < p.end && !badCount; ++c)
            {
                badCount = *c < '0' || *c > '9';
                iterations = iterations * 10 + (uint64_t)(*c - '0');
                if (iterations > 0xFFFFFFFFull)
                    iterations = 0xFFFFFFFFull;
            }
        }
    });
    if (r.begin == NULL || s.begin == NULL || badCount || iterations == 0)
        return ZEL_XMPP_SASL_IGNORE;
    /* A nonce that does not extend ours is a replayed or forged server exchange. */
    size_t ourLength = strlen(ourNonce);
    if ((size_t)(r.end - r.begin) <= ourLength || memcmp(r.begin, ourNonce, ourLength) != 0 ||
        iterations > ZEL_XMPP_SASL_SCRAM_MAX_ITERATIONS)
        return ZEL_XMPP_SASL_REFUSE;

    ZelString salt;
    ZelStringConstructDefault(&salt, message->allocator);
    if (!ZelBase64DecodeAppend(s.begin, (size_t)(s.end - s.begin), &salt))
    {
        ZelStringDestruct(&salt);
        return ZEL_XMPP_SASL_IGNORE;
    }
    uint8_t salted[ZEL_SHA1_DIGEST_SIZE], clientKey[ZEL_SHA1_DIGEST_SIZE], serverKey[ZEL_SHA1_DIGEST_SIZE];
    uint8_t storedKey[ZEL_SHA1_DIGEST_SIZE], clientSignature[ZEL_SHA1_DIGEST_SIZE], signature[ZEL_SHA1_DIGEST_SIZE];
    ZelBool ok = ZelPbkdf2HmacSha1(ZelStringCStr(password), password->size, ZelStringCStr(&salt), salt.size,
                                   (uint32_t)iterations, salted, sizeof salted) &&
                 Hmac_(salted, sizeof salted, kClientKey_, sizeof kClientKey_ - 1, clientKey) &&
                 Hmac_(salted, sizeof salted, kServerKey_, sizeof kServerKey_ - 1, serverKey) &&
                 ZelSha1Digest(clientKey, sizeof clientKey, storedKey);
    ZelStringDestruct(&salt);
    ok = ok && ZelStringAppendChar(message, ',') && ZelStringAppendCStrLen(message, serverFirst, length) &&
         ZelStringAppendFormatted(message, ",%s,r=", kChannelBinding_) &&
         ZelStringAppendCStrLen(message, r.begin, (uint32_t)(r.end - r.begin));
    /* The auth message is everything after the GS2 header. */
    const char* authMessage = ZelStringCStr(message) + 3;
    uint32_t authLength = message->size - 3;
    ok = ok && Hmac_(storedKey, sizeof storedKey, authMessage, authLength, clientSignature) &&
         Hmac_(serverKey, sizeof serverKey, authMessage, authLength, signature);
    for (size_t i = 0; i < sizeof clientKey; ++i)
        clientKey[i] ^= clientSignature[i];
    ZelStringClear(serverSignature);
    ZelStringClear(clientFinal);
    ok = ok && ZelBase64EncodeAppend(signature, sizeof signature, serverSignature, ZEL_FALSE) &&
         ZelStringAppendFormatted(clientFinal, "%s,r=", kChannelBinding_) &&
         ZelStringAppendCStrLen(clientFinal, r.begin, (uint32_t)(r.end - r.begin)) &&
         ZelStringAppendCStr(clientFinal, ",p=") &&
         ZelBase64EncodeAppend(clientKey, sizeof clientKey, clientFinal, ZEL_FALSE);
    for (uint8_t* secret : {salted, clientKey, serverKey, storedKey, clientSignature, signature})
        ZelCryptoWipe(secret, ZEL_SHA1_DIGEST_SIZE);
    return ok ? ZEL_XMPP_SASL_ANSWER : ZEL_XMPP_SASL_IGNORE;
}

ZelBool ZelXmppSaslScramCheckSuccess(const char* text, uint32_t length, const ZelString* serverSignature)
{
    return serverSignature->size > 0 && length == serverSignature->size + 2 && memcmp(text, "v=", 2) == 0 &&
           memcmp(text + 2, ZelStringCStr(serverSignature), serverSignature->size) == 0;
}

ZelBool ZelXmppSaslDigestMd5Compute(const char* node, const char* realm, const ZelString* password, const char* nonce,
                                    const char* cnonce, const char* digestUri, ZelString* response,
                                    ZelString* rspauth)
{
    uint8_t x[ZEL_MD5_DIGEST_SIZE], digest[ZEL_MD5_DIGEST_SIZE];
    ZelString ha1, ha2, ha2Server;
    ZelStringConstructDefault(&ha1, response->allocator);
    ZelStringConstructDefault(&ha2, response->allocator);
    ZelStringConstructDefault(&ha2Server, response->allocator);
    const Span_ nc = Text_("00000001"), qop = Text_("auth");
    /* HA1 starts from the raw digest of the credentials, so it is hashed in two steps. */
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelBool ok = Md5Joined_(x, {Text_(node), Text_(realm), Text_(password)}) &&
                 ZelMd5Update(&md5, x, sizeof x) && ZelMd5Update(&md5, ":", 1) &&
                 ZelMd5Update(&md5, nonce, (uint32_t)strlen(nonce)) && ZelMd5Update(&md5, ":", 1) &&
                 ZelMd5Update(&md5, cnonce, (uint32_t)strlen(cnonce)) && ZelMd5Final(&md5, digest) &&
                 AppendHex_(&ha1, digest, sizeof digest, ZEL_FALSE);
    ZelMd5Destruct(&md5);
    ok = ok && Md5Joined_(digest, {Text_("AUTHENTICATE"), Text_(digestUri)}) &&
         AppendHex_(&ha2, digest, sizeof digest, ZEL_FALSE) && Md5Joined_(digest, {Text_(""), Text_(digestUri)}) &&
         AppendHex_(&ha2Server, digest, sizeof digest, ZEL_FALSE);
    ZelStringClear(response);
    ZelStringClear(rspauth);
    ok = ok && Md5Joined_(digest, {Text_(&ha1), Text_(nonce), nc, Text_(cnonce), qop, Text_(&ha2)}) &&
         AppendHex_(response, digest, sizeof digest, ZEL_FALSE) &&
         Md5Joined_(digest, {Text_(&ha1), Text_(nonce), nc, Text_(cnonce), qop, Text_(&ha2Server)}) &&
         AppendHex_(rspauth, digest, sizeof digest, ZEL_FALSE);
    ZelCryptoWipe(x, sizeof x);
    ZelXmppSaslWipe(&ha1);
    for (ZelString* s : {&ha1, &ha2, &ha2Server})
        ZelStringDestruct(s);
    return ok;
}

int32_t ZelXmppSaslDigestMd5Answer(const char* challenge, uint32_t length, const ZelString* userName,
                                   const ZelString* password, const char* cnonce, ZelString* response,
                                   ZelString* expectedRspauth)
{
    Span_ realm = {NULL, NULL}, nonce = {NULL, NULL};
    Split_(challenge, length, ',', [&](const Span_& p) {
        if (StartsWith_(p, "realm="))
            realm = DigestValue_(p, 6);
        else if (StartsWith_(p, "nonce="))
            nonce = DigestValue_(p, 6);
    });
    if (nonce.begin == NULL)
        return ZEL_XMPP_SASL_IGNORE;
    Span_ node, domain;
    SplitJid_(userName, &node, &domain);
    if (realm.begin == NULL)
        realm = domain;
    ZelString n, r, nc, uri, digest;
    ZelAllocator* allocator = response->allocator;
    ZelStringConstructCStrLen(&n, node.begin, (uint32_t)(node.end - node.begin), allocator);
    ZelStringConstructCStrLen(&r, realm.begin, (uint32_t)(realm.end - realm.begin), allocator);
    ZelStringConstructCStrLen(&nc, nonce.begin, (uint32_t)(nonce.end - nonce.begin), allocator);
    ZelStringConstructFormatted(&uri, allocator, "xmpp/%s", ZelStringCStr(&r));
    ZelStringConstructDefault(&digest, allocator);
    ZelBool ok = n.data != NULL && r.data != NULL && nc.data != NULL && uri.data != NULL &&
                 ZelXmppSaslDigestMd5Compute(ZelStringCStr(&n), ZelStringCStr(&r), password, ZelStringCStr(&nc), cnonce,
                                             ZelStringCStr(&uri), &digest, expectedRspauth) &&
                 ZelStringAssignFormatted(response,
                                          "username=\"%s\",realm=\"%s\",nonce=\"%s\",cnonce=\"%s\",nc=00000001,"
                                          "qop=auth,maxbuf=65536,digest-uri=\"%s\",response=%s",
                                          ZelStringCStr(&n), ZelStringCStr(&r), ZelStringCStr(&nc), cnonce,
                                          ZelStringCStr(&uri), ZelStringCStr(&digest)) != NULL;
    for (ZelString* s : {&n, &r, &nc, &uri, &digest})
        ZelStringDestruct(s);
    return ok ? ZEL_XMPP_SASL_ANSWER : ZEL_XMPP_SASL_IGNORE;
}

int32_t ZelXmppSaslDigestMd5CheckRspauth(const char* challenge, uint32_t length, const ZelString* expectedRspauth)
{
    ZelBool matched = ZEL_FALSE;
    Split_(challenge, length, ',', [&](const Span_& p) {
        if (StartsWith_(p, "rspauth="))
        {
            Span_ v = DigestValue_(p, 8);
            matched = expectedRspauth->size > 0 && (size_t)(v.end - v.begin) == expectedRspauth->size &&
                      memcmp(v.begin, ZelStringCStr(expectedRspauth), expectedRspauth->size) == 0;
        }
    });
    return matched ? ZEL_XMPP_SASL_ANSWER : ZEL_XMPP_SASL_REFUSE;
}

int32_t ZelXmppSaslFacebookAnswer(const char* challenge, uint32_t length, const ZelString* apiKey,
                                  const ZelString* token, ZelString* response)
{
    Span_ version = {NULL, NULL}, method = {NULL, NULL}, nonce = {NULL, NULL};
    Split_(challenge, length, '&', [&](const Span_& p) {
        if (StartsWith_(p, "version="))
            version = Span_{p.begin + 8, p.end};
        else if (StartsWith_(p, "method="))
            method = Span_{p.begin + 7, p.end};
        else if (StartsWith_(p, "nonce="))
            nonce = Span_{p.begin + 6, p.end};
    });
    if (version.begin == NULL || version.end - version.begin != 1 || *version.begin != '1' || method.begin == NULL ||
        nonce.begin == NULL)
        return ZEL_XMPP_SASL_IGNORE;
    ZelBool ok = ZelStringAssignCStr(response, "method=") &&
                 ZelStringAppendCStrLen(response, method.begin, (uint32_t)(method.end - method.begin)) &&
                 ZelStringAppendCStr(response, "&api_key=") && ZelStringAppend(response, apiKey) &&
                 ZelStringAppendCStr(response, "&access_token=") && ZelStringAppend(response, token) &&
                 ZelStringAppendCStr(response, "&call_id=1&v=1&nonce=") &&
                 ZelStringAppendCStrLen(response, nonce.begin, (uint32_t)(nonce.end - nonce.begin));
    return ok ? ZEL_XMPP_SASL_ANSWER : ZEL_XMPP_SASL_IGNORE;
}
