/*
 * Translates Jingle contents, the media and transport parts of an XMPP call, into the session
 * model and back. Reading goes from ZelSessionDescriptionConstructFromJingle through each content
 * to a connection and to sources; an unusable content, crypto, candidate or source is dropped and
 * the rest goes on. Writing goes from ZelVector_ZelJingleContentConstructFromGeneric to at most
 * one video and one audio content. An SRTP suite is held by the RTP component rather than by the
 * master key, so both directions must have that component at hand when they handle keys. The code
 * relies on one ownership rule: a builder that fails leaves nothing for its caller to release.
 */
#include "xmpp/Jingle/ZelJingleTranslation.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Ice/ZelMediaAssociation.h"
#include "schemas/Jingle/ZelSchemaJingle.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stddef.h>

/* A source's parameters are built by the payload parameter's constructor: the two records are one
   shape, and the source writer reads them through its own type. */
static_assert(sizeof(ZelJingleRtpParameterElementTypeBody) == sizeof(ZelJingleParameterElementTypeBody) &&
                  offsetof(ZelJingleRtpParameterElementTypeBody, attributes) ==
                      offsetof(ZelJingleParameterElementTypeBody, attributes) &&
                  offsetof(ZelJingleRtpParameterElementTypeBody, allocator) ==
                      offsetof(ZelJingleParameterElementTypeBody, allocator),
              "source and payload parameters share one record");
static_assert(sizeof(ZelJingleRtpParameterElementTypeAttrsBody) ==
                      sizeof(ZelJingleParameterElementTypeAttrsBody) &&
                  offsetof(ZelJingleRtpParameterElementTypeAttrsBody, name) ==
                      offsetof(ZelJingleParameterElementTypeAttrsBody, name) &&
                  offsetof(ZelJingleRtpParameterElementTypeAttrsBody, value) ==
                      offsetof(ZelJingleParameterElementTypeAttrsBody, value) &&
                  offsetof(ZelJingleRtpParameterElementTypeAttrsBody, unparsed) ==
                      offsetof(ZelJingleParameterElementTypeAttrsBody, unparsed) &&
                  offsetof(ZelJingleRtpParameterElementTypeAttrsBody, allocator) ==
                      offsetof(ZelJingleParameterElementTypeAttrsBody, allocator) &&
                  offsetof(ZelJingleRtpParameterElementTypeAttrsBody, presence) ==
                      offsetof(ZelJingleParameterElementTypeAttrsBody, presence),
              "source and payload parameter attributes share one record");

/* Shared with the protocol stack, which registers the same name. */
static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelSignaling", "Signaling");

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategory_), __VA_ARGS__)

/* Longest session-params and key-params texts taken, and the buffer their key decodes into. */
#define PARAMS_MAX_ 1024u
/* Longest bindings text taken. */
#define BINDINGS_MAX_ 128u
/* Longest candidate address text. */
#define ADDRESS_TEXT_MAX_ 255u

// The numbers a candidate element holds as its type. AddressFromCandidate_ and
// CandidateFromAddress_ translate them by name to and from the address types of the model, so a
// new type needs a case in both.
enum
{
    CANDIDATE_HOST_ = 0,
    CANDIDATE_PRFLX_ = 1,
    CANDIDATE_RELAY_ = 2,
    CANDIDATE_SRFLX_ = 3
};

// The numbers an rtp-hdrext element holds as its senders. DirectionOf_ and SendersOf_ map them in
// opposite directions and must stay inverses of each other.
enum
{
    SENDERS_BOTH_ = 0,
    SENDERS_INITIATOR_ = 1,
    SENDERS_NONE_ = 2,
    SENDERS_RESPONDER_ = 3
};

// One SRTP suite seen from both sides: name is the text in the crypto element, the other fields
// are what a component's encryption and authentication hold. Reading looks a row up by name,
// writing by the other fields.
typedef struct CryptoSuite_
{
    const char* name;
    const char* cipher;
    const char* mode;
    // Lengths in this record are in bits; ZelMasterKeyConstructFromJingle divides the key and salt
    // lengths by 8 before it cuts up the decoded bytes.
    uint32_t keyBits;
    const char* hash;
    const char* mac;
    uint32_t tagBits;
    // Taken from the suite alone: a component has no field compared with it, so SuiteOfComponent_
    // leaves it out.
    uint32_t saltBits;
} CryptoSuite_;

// The pair of key bits and tag bits differs in each row, so a component matches one row at most. A
// salt of 112 bits is 14 bytes, so the decoded key and salt need 16 + 14 = 30 bytes for a 128-bit
// key, 38 for 192 and 46 for 256.
static const CryptoSuite_ kSuites_[] = {
    {"AES_CM_128_HMAC_SHA1_80", "AES", "CM", 128, "SHA-1", "HMAC", 80, 112},
    {"AES_CM_128_HMAC_SHA1_32", "AES", "CM", 128, "SHA-1", "HMAC", 32, 112},
    {"AES_192_CM_HMAC_SHA1_80", "AES", "CM", 192, "SHA-1", "HMAC", 80, 112},
    {"AES_192_CM_HMAC_SHA1_32", "AES", "CM", 192, "SHA-1", "HMAC", 32, 112},
    {"AES_256_CM_HMAC_SHA1_80", "AES", "CM", 256, "SHA-1", "HMAC", 80, 112},
    {"AES_256_CM_HMAC_SHA1_32", "AES", "CM", 256, "SHA-1", "HMAC", 32, 112},
};

/* Every SRTP authentication key is this long, whatever the suite. */
#define AUTHENTICATION_KEY_BITS_ 160u

/* The helpers are file-local in linkage too: other files have helpers of the same names. */
namespace
{
/* Handles released together at the end of a step. */
struct Handles_
{
    // Slots are filled by index by the step that owns them; the steps here use the first one or
    // two.
    ZelSharedPtr h[8];
    Handles_()
    {
        for (ZelSharedPtr& p : h)
            ZelSharedPtrConstructDefault(&p);
    }
    // Slots that were never filled are told by their null object and passed over, so a step may
    // return early at whatever point it fails.
    ~Handles_()
    {
        for (ZelSharedPtr& p : h)
            if (p.object != NULL)
                ZelSharedPtrDestruct(&p);
    }
    // Copying is ruled out because two copies would each release the same handles.
    Handles_(const Handles_&) = delete;
    Handles_& operator=(const Handles_&) = delete;
};

// Ties a list of handles to a scope, so the early returns in the element builders release whatever
// has been collected so far.
struct HandleVector_
{
    ZelVector<ZelSharedPtr> v;
    explicit HandleVector_(ZelAllocator* allocator) { ZelVectorConstructDefault(&v, allocator); }
    ~HandleVector_() { ZelVectorDestruct(&v); }
    HandleVector_(const HandleVector_&) = delete;
    HandleVector_& operator=(const HandleVector_&) = delete;
};
} // namespace

/* Appends a copy of a value built aside, then releases the one built; false when either step fails. */
template <typename T, typename Build, typename Release>
static bool PushBuilt_(ZelVector<T>* list, Build build, Release release)
{
    // Left unconstructed on purpose: build constructs it. When build reports failure it is not
    // released here, so a build that fails halfway has to undo its own work first.
    T value;
    if (!build(&value))
        return false;
    bool ok = ZelVectorPushBack(list, &value);
    release(&value);
    return ok;
}

// The same for shared handles, where the release step is the handle's destructor.
template <typename Build>
static bool PushHandle_(ZelVector<ZelSharedPtr>* list, Build build)
{
    return PushBuilt_(list, build, ZelSharedPtrDestruct);
}

// Clears key material before its memory is given up.
static void Wipe_(void* bytes, size_t count)
{
    // The writes go through a volatile pointer because a compiler may drop plain writes to a
    // buffer that is never read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        p[i] = 0;
}

// Optional attributes come back as null when absent; turning that into an empty text lets callers
// compare, format and parse without a test of their own. The text is borrowed and must not outlive
// the string.
static const char* Text_(const ZelString* s)
{
    return s != NULL ? ZelStringCStr(s) : "";
}

/* A whole decimal text within 0 to max. */
static ZelBool ParseUnsigned_(const char* text, unsigned long long max, unsigned long long* value)
{
    // strtoull by itself would skip leading blanks and take a sign, turning "-1" into the largest
    // value. Asking for a digit first rules out both, and an empty text too.
    if (text == NULL || *text < '0' || *text > '9')
        return ZEL_FALSE;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise be taken for a new one.
    errno = 0;
    char* end = NULL;
    unsigned long long v = strtoull(text, &end, 10);
    // The end test refuses trailing characters, as in "96a". On each failing path *value is left
    // as it was, so callers may read it only after success.
    if (errno != 0 || *end != '\0' || v > max)
        return ZEL_FALSE;
    *value = v;
    return ZEL_TRUE;
}

/* One 32-bit SSRC from its signed or its unsigned decimal text. */
static ZelBool ParseSsrc_(const char* text, uint32_t* ssrc)
{
    unsigned long long v;
    // A negative text is the two's complement reading of the same 32 bits. "-1294967296" gives v =
    // 1294967296, and 0 - v cut to 32 bits is 3000000000. The limit 0x80000000 lets the lowest
    // signed value, -2147483648, through.
    if (*text == '-')
    {
        if (!ParseUnsigned_(text + 1, 0x80000000ull, &v))
            return ZEL_FALSE;
        *ssrc = (uint32_t)(0ull - v);
        return ZEL_TRUE;
    }
    // Unsigned texts use the whole 32-bit range, so "3000000000" and "-1294967296" name the same
    // SSRC.
    if (!ParseUnsigned_(text, 0xFFFFFFFFull, &v))
        return ZEL_FALSE;
    *ssrc = (uint32_t)v;
    return ZEL_TRUE;
}

// Walks from the transport to its candidate vector. Null stands for no transport, no choice,
// another kind of choice or no list; ReadTransport_ treats them all as no candidates.
static const ZelVector<ZelSharedPtr>* Candidates_(const ZelSharedPtr* transport)
{
    const ZelSharedPtr* choice = transport != NULL ? ZelJingleTransportGetChoice(transport) : NULL;
    if (choice == NULL || ZelJingleTransportChoiceGetKind(choice) != 1)
        return NULL;
    const ZelSharedPtr* list = ZelJingleTransportChoiceGetCandidates(choice);
    return list != NULL ? ZelJingleTransportCandidatesGetCandidate(list) : NULL;
}

/* ---- SDES keys ---- */

static const CryptoSuite_* SuiteByName_(const char* name)
{
    // The match is exact, case included; a name that is not in the table gives null and the crypto
    // is refused.
    for (const CryptoSuite_& s : kSuites_)
        if (strcmp(s.name, name) == 0)
            return &s;
    return NULL;
}

// The reverse lookup, needed because a master key does not record its suite. A component without
// encryption or without authentication has no suite, so no crypto element can be written from it.
static const CryptoSuite_* SuiteOfComponent_(const ZelConnectionComponent* rtp)
{
    if (rtp == NULL || rtp->encryption == NULL || rtp->authentication == NULL)
        return NULL;
    const ZelComponentEncryption* e = rtp->encryption;
    const ZelComponentAuthentication* a = rtp->authentication;
    // Each field must agree, tag length included: the _80 and _32 suites of one key size differ in
    // nothing else.
    for (const CryptoSuite_& s : kSuites_)
        if (ZelStringEqualCStr(&e->algorithm, s.cipher) && ZelStringEqualCStr(&e->mode, s.mode) &&
            e->keyLength == s.keyBits && ZelStringEqualCStr(&a->algorithm, s.hash) &&
            ZelStringEqualCStr(&a->mode, s.mac) && a->tagLength == s.tagBits)
            return &s;
    return NULL;
}

// What the session-params text of a crypto element asks for. Zero in kdr or wsh means that it was
// not given.
typedef struct SessionParams_
{
    bool unencryptedSrtp;
    bool unencryptedSrtcp;
    bool unauthenticatedSrtp;
    // The number as written after "KDR=", 1 to 24. In RFC 4568 it is an exponent, so 10 stands for
    // a rate of 2^10 packets; it is stored and written back as the exponent.
    uint32_t kdr;
    uint32_t wsh;
} SessionParams_;

// Fills params with defaults first, so a missing text is a success with nothing asked for. Only a
// text that is too long fails.
static ZelBool ReadSessionParams_(const ZelString* text, SessionParams_* params)
{
    *params = SessionParams_{false, false, false, 0, 0};
    if (text == NULL)
        return ZEL_TRUE;
    if (ZelStringLength(text) >= PARAMS_MAX_)
        return ZEL_FALSE;
    // strtok_r writes into the text it splits, so it works on a copy. The length test above leaves
    // room for the terminator: 1023 characters and the zero fill the buffer.
    char buffer[PARAMS_MAX_];
    memcpy(buffer, ZelStringCStr(text), ZelStringLength(text) + 1);
    char* save = NULL;
    // Tokens are separated by blanks or tabs in any number. A token that matches none of the forms
    // below changes nothing, and neither does a number out of range: "KDR=25" or "WSH=63" leaves
    // the field at 0. When a token is repeated, the later valid one wins.
    for (char* token = strtok_r(buffer, " \t", &save); token != NULL; token = strtok_r(NULL, " \t", &save))
    {
        unsigned long long v;
        if (strcmp(token, "UNENCRYPTED_SRTCP") == 0)
            params->unencryptedSrtcp = true;
        else if (strcmp(token, "UNENCRYPTED_SRTP") == 0)
            params->unencryptedSrtp = true;
        else if (strcmp(token, "UNAUTHENTICATED_SRTP") == 0)
            params->unauthenticatedSrtp = true;
        else if (strncmp(token, "KDR=", 4) == 0 && ParseUnsigned_(token + 4, 24, &v) && v >= 1)
            params->kdr = (uint32_t)v;
        else if (strncmp(token, "WSH=", 4) == 0 && ParseUnsigned_(token + 4, 0xFFFFFFFFull, &v) && v >= 64)
            params->wsh = (uint32_t)v;
    }
    return ZEL_TRUE;
}

// Puts the suite on the components, leaving out what the session parameters switched off. Either
// component may be null, which happens when the content had no candidates for it.
static ZelBool GiveSuite_(const CryptoSuite_* suite, const SessionParams_* params,
                          ZelConnectionComponent* rtp, ZelConnectionComponent* rtcp)
{
    // Encryption is switched off separately for RTP and RTCP, each by its own parameter.
    if (rtp != NULL && !params->unencryptedSrtp &&
        !ZelConnectionComponentSetEncryption(rtp, suite->cipher, suite->mode, suite->keyBits))
        return ZEL_FALSE;
    if (rtcp != NULL && !params->unencryptedSrtcp &&
        !ZelConnectionComponentSetEncryption(rtcp, suite->cipher, suite->mode, suite->keyBits))
        return ZEL_FALSE;
    if (rtp != NULL && !params->unauthenticatedSrtp &&
        !ZelConnectionComponentSetAuthentication(rtp, suite->hash, suite->mac, AUTHENTICATION_KEY_BITS_,
                                                 suite->tagBits))
        return ZEL_FALSE;
    // No session parameter governs this one: SRTCP packets must be authenticated, so an RTCP
    // component gets its authentication whatever the text said.
    if (rtcp != NULL && !ZelConnectionComponentSetAuthentication(rtcp, suite->hash, suite->mac,
                                                                 AUTHENTICATION_KEY_BITS_, suite->tagBits))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// The parts of a key-params text. It holds secret bytes, so whoever fills one must wipe it
// afterwards.
typedef struct KeyParams_
{
    // Base64 makes three bytes out of four characters, so a text of fewer than PARAMS_MAX_
    // characters decodes to fewer than 768 bytes and fits.
    uint8_t bytes[PARAMS_MAX_];
    uint32_t count;
    // In packets; 0 when the text gives no lifetime, and UINT64_MAX for "2^64".
    uint64_t lifetime;
    // Remembers that the lifetime was a plain count, so that AppendLifetime_ can write it in the
    // same form.
    bool lifetimeDecimal;
    bool mkiPresent;
    // Points into the caller's text buffer, so it has to be copied before that buffer is wiped.
    const char* mki;
    uint32_t mkiLength;
} KeyParams_;

/* "method:base64key-salt[|lifetime][|mki:length]"; texts point into buffer. The key is never logged. */
static ZelBool ReadKeyParams_(char* buffer, KeyParams_* out)
{
    // What stands before the first colon, the key method, is not compared with anything.
    char* colon = strchr(buffer, ':');
    if (colon == NULL)
        return ZEL_FALSE;
    // The text is cut in place. For "inline:KEY|2^20|1:4", key becomes "KEY" and rest "2^20|1:4";
    // without a bar, rest stays null and the loop below is not entered.
    char* key = colon + 1;
    char* rest = strchr(key, '|');
    if (rest != NULL)
        *rest++ = '\0';
    memset(out->bytes, 0, sizeof out->bytes);
    out->count = 0;
    // An empty key part is refused before the decoder is asked. The decoded length is compared
    // with the suite's needs later, by the caller, which knows the suite.
    if (*key == '\0' || !ZelBase64Decode(key, out->bytes, &out->count))
        return ZEL_FALSE;
    out->lifetime = 0;
    out->lifetimeDecimal = false;
    out->mkiPresent = false;
    out->mki = "";
    out->mkiLength = 0;
    /* Either optional part may be left out; only the MKI holds a colon. */
    for (int part = 0; rest != NULL && part < 2; ++part)
    {
        char* field = rest;
        rest = strchr(field, '|');
        if (rest != NULL)
            *rest++ = '\0';
        // The colon tells an MKI from a lifetime, so "|1:4" directly after the key is read as MKI
        // "1" of length 4 with no lifetime. The MKI is the last part, hence the break.
        char* mkiColon = strchr(field, ':');
        unsigned long long v = 0;
        if (mkiColon != NULL)
        {
            *mkiColon = '\0';
            out->mkiPresent = true;
            out->mki = field;
            // A length that does not parse becomes 0 and does not fail the key.
            out->mkiLength = ParseUnsigned_(mkiColon + 1, 0xFFFFFFFFull, &v) ? (uint32_t)v : 0;
            break;
        }
        /* RFC 4568: a count of packets, or "2^n"; beyond 2^64 no counter could tell it ran out. */
        if (field[0] == '2' && field[1] == '^')
        {
            if (!ParseUnsigned_(field + 2, 64, &v))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Crypto key lifetime out of range: %s", field);
                return ZEL_FALSE;
            }
            // 2^64 does not fit in 64 bits and shifting a 64-bit value by 64 is undefined, so it
            // is held as UINT64_MAX. Smaller exponents are exact: "2^20" gives 1048576.
            out->lifetime = v == 64 ? UINT64_MAX : 1ull << v;
        }
        else if (ParseUnsigned_(field, UINT64_MAX, &v))
        {
            // The full 64-bit range is allowed; a larger count overflows in the parser and ends in
            // the error branch.
            out->lifetime = v;
            out->lifetimeDecimal = true;
        }
        else
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Crypto key lifetime out of range: %s", field);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Reads one crypto element into a key, and puts its suite on the components as a side effect.
// Returns key when it is constructed and null when there is nothing to destruct. The components
// may be null.
ZelMasterKey* ZelMasterKeyConstructFromJingle(ZelMasterKey* key, const ZelSharedPtr* crypto,
                                              ZelConnectionComponent* rtp, ZelConnectionComponent* rtcp,
                                              ZelAllocator* allocator)
{
    const char* suiteName = Text_(ZelJingleRtpCryptoElementTypeGetCryptoSuite(crypto));
    const CryptoSuite_* suite = SuiteByName_(suiteName);
    if (suite == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported crypto suite: %s", suiteName);
        return NULL;
    }
    SessionParams_ params;
    if (!ReadSessionParams_(ZelJingleRtpCryptoElementTypeGetSessionParams(crypto), &params))
        return NULL;
    // In bytes. The decoded text holds the key first and the salt straight after it.
    uint32_t keyLength = suite->keyBits / 8, saltLength = suite->saltBits / 8;
    if (!GiveSuite_(suite, &params, rtp, rtcp))
        return NULL;
    const ZelString* text = ZelJingleRtpCryptoElementTypeGetKeyParams(crypto);
    if (text == NULL || ZelStringLength(text) >= PARAMS_MAX_)
        return NULL;
    // A private copy, because ReadKeyParams_ cuts the text in place. It holds the key in readable
    // form, so it is wiped at the end like the decoded bytes. The returns above happen before it
    // is filled.
    char buffer[PARAMS_MAX_];
    memcpy(buffer, ZelStringCStr(text), ZelStringLength(text) + 1);
    KeyParams_ kp;
    // Stays null unless the last branch is reached, so each refusal still passes through the
    // wiping below.
    ZelMasterKey* result = NULL;
    if (ReadKeyParams_(buffer, &kp))
    {
        /* A short key is refused rather than padded: zero bytes would make a key anyone can guess. */
        if (kp.count < keyLength + saltLength)
            LOG_(ZEL_LOGLEVEL_ERROR, "Crypto key of %s too short: %u bytes for %u", suite->name, kp.count,
                 keyLength + saltLength);
        else if (ZelMasterKeyConstruct(key, kp.bytes + keyLength, saltLength, kp.bytes, keyLength,
                                       allocator) == NULL)
            result = NULL;
        else if (kp.mkiPresent && ZelStringAssignCStr(&key->mki, kp.mki) == NULL)
            ZelMasterKeyDestruct(key);
        else
        {
            // These are plain values, set only after the constructor and the MKI copy, the steps
            // that can fail, are done.
            key->keyDerivationRate = params.kdr;
            key->windowSizeHint = params.wsh;
            key->lifetime = kp.lifetime;
            key->lifetimeDecimal = kp.lifetimeDecimal;
            key->mkiPresent = kp.mkiPresent;
            key->mkiLength = kp.mkiLength;
            result = key;
        }
    }
    // Reached whether the key was accepted or not. By now the master key has been constructed from
    // these bytes and the MKI assigned from the buffer, so nothing reads either again.
    Wipe_(kp.bytes, sizeof kp.bytes);
    Wipe_(buffer, sizeof buffer);
    return result;
}

// The exponent of the highest set bit, rounding down: 1 gives 0, 1000 gives 9 and 1048576 gives
// 20. Zero also gives 0, but AppendLifetime_ has returned before that.
static uint32_t Log2_(uint64_t v)
{
    uint32_t n = 0;
    while (v >>= 1)
        ++n;
    return n;
}

/* None when the key has none (0): "2^0" would announce a key good for one packet. A count as it
   was read, else the power of two at or below it as "2^n". */
static bool AppendLifetime_(ZelString* params, uint64_t lifetime, bool decimal)
{
    if (lifetime == 0)
        return true;
    // Tested before the special value below, so a lifetime read as the largest decimal count is
    // written back in digits and not as "2^64".
    if (decimal)
        return ZelStringAppendFormatted(params, "|%llu", (unsigned long long)lifetime) != NULL;
    // The counterpart of reading "2^64" as UINT64_MAX; taking the logarithm would give 63 and
    // halve the announced lifetime.
    if (lifetime == UINT64_MAX)
        return ZelStringAppendFormatted(params, "|2^64") != NULL;
    return ZelStringAppendFormatted(params, "|2^%u", Log2_(lifetime)) != NULL;
}

// Writes one master key as a crypto element, taking the suite from the RTP component. Null means
// that nothing was constructed; BuildEncryption_ then goes on with the next key.
ZelSharedPtr* ZelJingleRtpCryptoElementTypeConstructFromGeneric(ZelSharedPtr* crypto, const ZelMasterKey* key,
                                                                const ZelConnectionComponent* rtp,
                                                                const ZelConnectionComponent* /* rtcp */,
                                                                ZelAllocator* allocator)
{
    const CryptoSuite_* suite = SuiteOfComponent_(rtp);
    if (suite == NULL)
    {
        // Only for the log line: either part of the component may be missing, and each missing
        // part prints as empty or 0.
        const ZelComponentEncryption* e = rtp != NULL ? rtp->encryption : NULL;
        const ZelComponentAuthentication* a = rtp != NULL ? rtp->authentication : NULL;
        LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported crypto suite: %s/%s/%u, %s/%s/%u",
             e ? Text_(&e->algorithm) : "", e ? Text_(&e->mode) : "", e ? e->keyLength : 0u,
             a ? Text_(&a->algorithm) : "", a ? Text_(&a->mode) : "", a ? a->tagLength : 0u);
        return NULL;
    }
    uint8_t bytes[PARAMS_MAX_];
    uint32_t count = key->keyLength + key->saltLength;
    // The key records its lengths separately from its strings, and the copies below go by those
    // lengths. They must not reach past either string or past the local buffer.
    if (key->keyLength > ZelStringLength(&key->key) || key->saltLength > ZelStringLength(&key->salt) ||
        count > sizeof bytes)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Master key lengths do not match its bytes");
        return NULL;
    }
    // Key first, then salt, joined without a gap: the order ZelMasterKeyConstructFromJingle splits
    // them in.
    memcpy(bytes, key->key.data, key->keyLength);
    memcpy(bytes + key->keyLength, key->salt.data, key->saltLength);
    ZelString params;
    ZelSharedPtr* result = NULL;
    if (ZelStringConstructCStr(&params, "inline:", allocator) != NULL)
    {
        // The longest text, with two ten-digit numbers, is 29 characters.
        char session[48];
        // A rate or window hint of 0 is still written. ReadSessionParams_ ignores "KDR=0" and
        // "WSH=0" as out of range, so they read back as 0, which means not given.
        snprintf(session, sizeof session, "KDR=%u WSH=%u", key->keyDerivationRate, key->windowSizeHint);
        // The order is fixed by the syntax: key, then lifetime, then MKI. A key with lifetime 2^20
        // and MKI "1" of length 4 ends in "|2^20|1:4". The chain stops at the first append that
        // fails.
        bool ok = ZelBase64EncodeAppend(bytes, count, &params, ZEL_FALSE) &&
                  AppendLifetime_(&params, key->lifetime, key->lifetimeDecimal != 0) &&
                  (!key->mkiPresent || ZelStringAppendFormatted(&params, "|%s:%d", ZelStringCStr(&key->mki),
                                                                (int)key->mkiLength) != NULL);
        if (ok && ZelJingleRtpCryptoElementTypeConstruct(crypto, 0, suite->name, ZelStringCStr(&params), "1",
                                                         allocator) != NULL)
        {
            // The element already exists here, so a failure has to release it before null is
            // returned.
            if (ZelJingleRtpCryptoElementTypeSetSessionParams(crypto, session) != NULL)
                result = crypto;
            else
                ZelSharedPtrDestruct(crypto);
        }
        // Wiped over its capacity rather than its length, and before the string is destructed,
        // since afterwards the memory is no longer ours to write.
        Wipe_(params.data, params.capacity);
        ZelStringDestruct(&params);
    }
    Wipe_(bytes, sizeof bytes);
    return result;
}

/* ---- candidates ---- */

/* Peers write the protocol in any case ("udp" in ICE-UDP) while the manager matches names exactly:
   the name is taken as the manager spells it, an exact spelling first. */
static ZelTransport* TransportOfProtocol_(ZelTransportManager* manager, const char* protocol)
{
    // The map is walked under the manager's lock, since its nodes must not change meanwhile. The
    // first name that differs only in case is kept as a fallback while the walk goes on, because
    // an exact spelling may still follow; an exact one ends it.
    ZelTransport* transport = NULL;
    ZelMutexLock(&manager->lock);
    for (auto* n = ZelHashMapBegin(&manager->transports); n != ZelHashMapEnd(&manager->transports);
         n = n->next)
    {
        const char* name = ZelStringCStr(&n->element.key);
        if (strcmp(name, protocol) == 0)
        {
            transport = n->element.value;
            break;
        }
        if (transport == NULL && ZelCStrCompareNoCase(name, protocol) == 0)
            transport = n->element.value;
    }
    ZelMutexUnlock(&manager->lock);
    /* Asked again on a miss so that the manager logs it. */
    return transport != NULL ? transport : ZelTransportManagerGetTransport(manager, protocol);
}

// Builds a transport address from a candidate element. On false the address is not constructed, so
// the caller must not destruct it; AppendAddresses_ skips such a candidate.
static ZelBool AddressFromCandidate_(ZelTransportAddress* address, const ZelSharedPtr* candidate,
                                     ZelTransportManager* manager, ZelAllocator* allocator)
{
    const char* protocol = Text_(ZelJingleCandidateGetProtocol(candidate));
    ZelTransport* transport = TransportOfProtocol_(manager, protocol);
    if (transport == NULL)
        return ZEL_FALSE;
    // Translated before anything is constructed, so an unknown type can simply return.
    int32_t kind;
    switch (*ZelJingleCandidateGetType(candidate))
    {
    case CANDIDATE_HOST_:
        kind = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
        break;
    case CANDIDATE_SRFLX_:
        kind = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
        break;
    case CANDIDATE_PRFLX_:
        kind = ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX;
        break;
    case CANDIDATE_RELAY_:
        kind = ZEL_TRANSPORT_ADDRESS_TYPE_RELAY;
        break;
    default:
        return ZEL_FALSE;
    }
    const char* ip = Text_(ZelJingleCandidateGetIp(candidate));
    char text[ADDRESS_TEXT_MAX_ + 1];
    // The address is parsed from one "ip:port" text. A colon inside the ip marks IPv6, which needs
    // brackets, or its last group could not be told from the port.
    int length = snprintf(text, sizeof text, strchr(ip, ':') ? "[%s]:%u" : "%s:%u", ip,
                          (unsigned)*ZelJingleCandidateGetPort(candidate));
    // snprintf returns the length it wanted to write, so a value of sizeof text or more means that
    // the text was cut, and a cut address must not be parsed.
    if (length < 0 || (size_t)length >= sizeof text ||
        ZelTransportAddressConstructFromString(address, transport, text, (size_t)length) == NULL)
        return ZEL_FALSE;
    // From here on the address exists. A failure is kept in ok rather than returned, so that the
    // single check at the end can release it.
    bool ok = ZelTransportAddressSetFoundation(address, Text_(ZelJingleCandidateGetFoundation(candidate)),
                                               allocator);
    // ICE priorities lie below 2^31, so narrowing to 32 bits loses nothing from a conforming peer.
    address->priority = (uint32_t)*ZelJingleCandidateGetPriority(candidate);
    address->addressType = kind;
    // The flags tell that the two fields are set. CandidateFromAddress_ looks at them and falls
    // back to priority 0 and type host when they are missing.
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    const ZelString* relAddr = ZelJingleCandidateGetRelAddr(candidate);
    const uint16_t* relPort = ZelJingleCandidateGetRelPort(candidate);
    // Both halves are needed; a related address without its port, or the reverse, is left out
    // without failing the candidate.
    if (ok && relAddr != NULL && relPort != NULL)
    {
        /* An IPv6 related address needs its brackets, as the address does. */
        const char* rel = ZelStringCStr(relAddr);
        ZelSocketAddress related;
        length = snprintf(text, sizeof text, strchr(rel, ':') ? "[%s]:%u" : "%s:%u", rel, (unsigned)*relPort);
        ok = length >= 0 && (size_t)length < sizeof text &&
             ZelSocketAddressConstructFromString(&related, text) != NULL &&
             ZelTransportAddressSetRelatedAddress(address, &related);
    }
    if (!ok)
        ZelTransportAddressDestruct(address);
    return ok;
}

// The reverse of AddressFromCandidate_. On false no candidate is left constructed, and
// BuildTransport_ goes on with the next address.
static ZelBool CandidateFromAddress_(ZelSharedPtr* candidate, uint32_t componentId,
                                     const ZelTransportAddress* address, ZelAllocator* allocator)
{
    if (address->transport == NULL)
        return ZEL_FALSE;
    char text[ADDRESS_TEXT_MAX_ + 1];
    // The address is formatted as one text and then split in place, since the element holds the ip
    // and the port as separate attributes.
    uint32_t length = ZelTransportAddressGetAddressAsStr(address, text, sizeof text);
    if (length > ADDRESS_TEXT_MAX_)
        return ZEL_FALSE;
    char* ip = text;
    char* port;
    // The bracketed form is IPv6: the ip starts after the bracket, the closing bracket becomes its
    // terminator, and the port begins two characters further on, past "]:".
    if (text[0] == '[')
    {
        ip = text + 1;
        char* close = strchr(ip, ']');
        if (close == NULL || close[1] != ':')
            return ZEL_FALSE;
        *close = '\0';
        port = close + 2;
    }
    else
    {
        // Without brackets the ip holds no colon, so the first one is the separator.
        port = strchr(text, ':');
        if (port == NULL)
            return ZEL_FALSE;
        *port++ = '\0';
    }
    unsigned long long portNumber;
    // Bounded to 65535, so the cast to 16 bits below keeps the value.
    if (!ParseUnsigned_(port, 0xFFFF, &portNumber))
        return ZEL_FALSE;
    // An address that carries no type, or one not listed below, is announced as a host candidate.
    uint32_t type = CANDIDATE_HOST_;
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE)
    {
        if (address->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
            type = CANDIDATE_SRFLX_;
        else if (address->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX)
            type = CANDIDATE_PRFLX_;
        else if (address->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_RELAY)
            type = CANDIDATE_RELAY_;
    }
    const char* foundation =
        (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? ZelStringCStr(&address->foundation) : "";
    uint64_t priority = (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY) ? address->priority : 0;
    // Component numbers follow ICE: 1 for RTP, and 2 for whatever else, which among the components
    // made here is RTCP.
    if (ZelJingleCandidateConstruct(candidate, 0, componentId == ZEL_CONNECTION_COMPONENT_RTP ? 1 : 2,
                                    foundation, 0, "1", ip, 0, (uint16_t)portNumber, priority,
                                    ZelTransportGetAddressType(address->transport), type, allocator) == NULL)
        return ZEL_FALSE;
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS)
    {
        // Formatted without a port, which goes into an attribute of its own; AddressFromCandidate_
        // joins the two again.
        char related[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
        ZelSocketAddressFormatIpCStr(&address->relatedAddress, related, sizeof related);
        if (ZelJingleCandidateSetRelAddr(candidate, related) == NULL ||
            ZelJingleCandidateSetRelPort(candidate, address->relatedAddress.port) == NULL)
        {
            // The candidate was constructed above and the caller will not release it after false.
            ZelSharedPtrDestruct(candidate);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* ---- payload types ---- */

static const ZelSharedPtr* FindFormat_(const ZelVector<ZelConnectionPayloadType>* pairs,
                                       unsigned long long number)
{
    // When a number occurs twice the first entry wins. The result points into the vector, so the
    // vector must not grow while it is in use; ReadPayloadTypes_ asks only after the last entry is
    // in.
    for (const ZelConnectionPayloadType* p = pairs->begin; p != pairs->end; ++p)
        if (p->number == number)
            return &p->format;
    return NULL;
}

// Links media to the format that a payload number names. A text that is no number, or a number the
// description does not list, is ignored; only running out of memory makes it false.
static ZelBool AddAssociated_(ZelMedia* media, const ZelVector<ZelConnectionPayloadType>* pairs,
                              const char* number)
{
    unsigned long long n;
    const ZelSharedPtr* format = ParseUnsigned_(number, 0xFFFFFFFFull, &n) ? FindFormat_(pairs, n) : NULL;
    if (format == NULL)
        return ZEL_TRUE;
    switch (ZelMediaAddAssociatedFormat(media, format))
    {
    case ZEL_MEDIA_ASSOCIATION_NO_MEMORY:
        return ZEL_FALSE;
    case ZEL_MEDIA_ASSOCIATION_LOOP:
        LOG_(ZEL_LOGLEVEL_WARNING, "Payload type %s: an association that leads back to it is skipped",
             number);
        return ZEL_TRUE;
    case ZEL_MEDIA_ASSOCIATION_ADDED:
        break;
    }
    return ZEL_TRUE;
}

// Sorts the parameters of one payload type. "apt" and "bindings" hold payload numbers and become
// associations between formats; the others are kept as name and value. PayloadFromMedia_ makes the
// two again from the associations, so keeping them here as well would write them twice.
static ZelBool ReadParameters_(ZelMedia* media, const ZelSharedPtr* payload,
                               const ZelVector<ZelConnectionPayloadType>* pairs)
{
    const ZelVector<ZelSharedPtr>* parameters = ZelJingleRtpPayloadElementTypeGetParameter(payload);
    if (parameters == NULL)
        return ZEL_TRUE;
    for (const ZelSharedPtr* p = parameters->begin; p != parameters->end; ++p)
    {
        const char* name = Text_(ZelJingleRtpParameterElementTypeGetName(p));
        const ZelString* value = ZelJingleRtpParameterElementTypeGetValue(p);
        if (strcmp(name, "apt") == 0)
        {
            // For an rtx payload with apt "96" this ties the retransmission format to format 96.
            if (!AddAssociated_(media, pairs, Text_(value)))
                return ZEL_FALSE;
        }
        else if (strcmp(name, "bindings") == 0)
        {
            if (value == NULL || ZelStringLength(value) >= BINDINGS_MAX_)
                break;
            // A copy, since strtok_r cuts the text. "96/98" gives two associations, and an empty
            // piece between two slashes is passed over.
            char buffer[BINDINGS_MAX_];
            memcpy(buffer, ZelStringCStr(value), ZelStringLength(value) + 1);
            char* save = NULL;
            for (char* n = strtok_r(buffer, "/", &save); n != NULL; n = strtok_r(NULL, "/", &save))
                if (!AddAssociated_(media, pairs, n))
                    return ZEL_FALSE;
        }
        else if (!PushBuilt_(
                     &media->parameters,
                     [&](ZelStringPair* pair) {
                         return ZelStringPairConstructCStr(pair, name, Text_(value), media->allocator) !=
                                NULL;
                     },
                     ZelStringPairDestruct))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Carries over the type of each rtcp-fb element. Used for the feedback of one payload type and for
// that of the whole description.
static ZelBool AppendFeedback_(ZelVector<ZelFeedbackMessage>* list, const ZelVector<ZelSharedPtr>* rtcpFb,
                               ZelAllocator* allocator)
{
    for (const ZelSharedPtr* f = rtcpFb->begin; f != rtcpFb->end; ++f)
        if (!PushBuilt_(
                list,
                [&](ZelFeedbackMessage* message)
                {
                    return ZelFeedbackMessageConstruct(message, Text_(ZelJingleRtpFeedbackRtcpFbGetType(f)),
                                                       allocator) != NULL;
                },
                ZelFeedbackMessageDestruct))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Works in two passes: the first builds the formats, the second reads the parameters that may
// refer to them. The connection receives the list only when both passes succeeded.
static ZelBool ReadPayloadTypes_(ZelConnection* connection, const ZelVector<ZelSharedPtr>* payloads,
                                 uint32_t mediaType, ZelAllocator* allocator)
{
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVectorConstructDefault(&pairs, allocator);
    bool ok = true;
    for (const ZelSharedPtr* p = payloads->begin; ok && p != payloads->end; ++p)
    {
        ZelConnectionPayloadType pair;
        pair.number = *ZelJingleRtpPayloadElementTypeGetId(p);
        ok = ZelSharedPtr_ZelMediaConstruct(
                 &pair.format, mediaType, Text_(ZelJingleRtpPayloadElementTypeGetName(p)), allocator) != NULL;
        // A format that failed to construct leaves nothing in the pair to release, so the loop is
        // left before the destructor call at its end.
        if (!ok)
            break;
        ZelMedia* media = ZelSharedPtr_ZelMediaGet(&pair.format);
        // Channels and clock rate are optional; when they are absent the media keeps the values it
        // was constructed with.
        if (const uint8_t* channels = ZelJingleRtpPayloadElementTypeGetChannels(p))
            media->channels = *channels;
        if (const uint32_t* clockRate = ZelJingleRtpPayloadElementTypeGetClockrate(p))
            media->clockRate = *clockRate;
        const ZelVector<ZelSharedPtr>* rtcpFb = ZelJingleRtpPayloadElementTypeGetRtcpFb(p);
        ok = (rtcpFb == NULL || AppendFeedback_(&media->feedbackMessages, rtcpFb, allocator)) &&
             ZelVectorPushBack(&pairs, &pair);
        ZelConnectionPayloadTypeDestruct(&pair);
    }
    /* Associations refer to any payload type of the description, listed before or after. */
    for (size_t i = 0; ok && i < ZelVectorSize(&pairs); ++i)
        ok = ReadParameters_(ZelSharedPtr_ZelMediaGet(&pairs.begin[i].format), &payloads->begin[i], &pairs);
    ok = ok && ZelConnectionSetPayloadTypes(connection, &pairs);
    ZelVectorDestruct(&pairs);
    return ok;
}

/* ---- content to connection ---- */

static ZelBool MediaTypeOf_(const ZelSharedPtr* description, uint32_t* code)
{
    // Parsed into a local first, so *code is written only for a known media name; for another name
    // the whole content gets no connection.
    ZelMediaType type;
    if (!ZelMediaTypeFromString(Text_(ZelJingleRtpDescriptionGetMedia(description)), &type))
        return ZEL_FALSE;
    *code = (uint32_t)type;
    return ZEL_TRUE;
}

/* "none" is also what a built element without senders means; a parsed one holds "both". */
static uint32_t DirectionOf_(const uint32_t* senders)
{
    if (senders == NULL)
        return ZEL_EXTENSION_DIRECTION_None;
    switch (*senders)
    {
    case SENDERS_BOTH_:
        return ZEL_EXTENSION_DIRECTION_Both;
    case SENDERS_RESPONDER_:
        return ZEL_EXTENSION_DIRECTION_ReceiveOnly;
    case SENDERS_INITIATOR_:
        return ZEL_EXTENSION_DIRECTION_SendOnly;
    default:
        return ZEL_EXTENSION_DIRECTION_None;
    }
}

// The inverse of DirectionOf_: send only is "initiator" and receive only is "responder". A value
// outside the four directions is written as "both".
static uint32_t SendersOf_(uint32_t direction)
{
    switch (direction)
    {
    case ZEL_EXTENSION_DIRECTION_None:
        return SENDERS_NONE_;
    case ZEL_EXTENSION_DIRECTION_ReceiveOnly:
        return SENDERS_RESPONDER_;
    case ZEL_EXTENSION_DIRECTION_SendOnly:
        return SENDERS_INITIATOR_;
    default:
        return SENDERS_BOTH_;
    }
}

// Collects the usable keys of an encryption element, and through ZelMasterKeyConstructFromJingle
// puts their suites on the components.
static ZelBool ReadCryptos_(ZelConnection* connection, const ZelSharedPtr* encryption,
                            ZelConnectionComponent* rtp, ZelConnectionComponent* rtcp,
                            ZelAllocator* allocator)
{
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, allocator);
    bool ok = true;
    if (const ZelVector<ZelSharedPtr>* cryptos = ZelJingleRtpEncryptionElementTypeGetCrypto(encryption))
        for (const ZelSharedPtr* c = cryptos->begin; ok && c != cryptos->end; ++c)
        {
            ZelMasterKey key;
            // A peer may offer several suites, so one that is unknown or malformed is passed over
            // and does not fail the content. Only a failure to store a key sets ok to false.
            if (ZelMasterKeyConstructFromJingle(&key, c, rtp, rtcp, allocator) == NULL)
                continue;
            ok = ZelMasterKeyListPushBack(&keys, &key);
            ZelMasterKeyDestruct(&key);
        }
    ok = ok && ZelConnectionSetMasterKeys(connection, &keys);
    ZelMasterKeyListDestruct(&keys);
    return ok;
}

// Turns the collected candidates into addresses of one component. A candidate that cannot be read
// is skipped; false means that an address could not be stored.
static ZelBool AppendAddresses_(ZelConnectionComponent* component,
                                const ZelVector<const ZelSharedPtr*>* candidates,
                                ZelTransportManager* manager, ZelAllocator* allocator)
{
    for (const ZelSharedPtr* const* c = candidates->begin; c != candidates->end; ++c)
    {
        ZelTransportAddress address;
        if (!AddressFromCandidate_(&address, *c, manager, allocator))
            continue;
        /* With RTCP multiplexed the RTCP list takes the component-1 candidates, and a peer (this
           client too) lists each again as component 2: held twice, every later message would list
           it twice more. */
        bool listed = false;
        // Equality is transport and socket address; type and priority are not compared, so the
        // entry that came first stays. With A listed as component 1 and again as component 2 under
        // multiplexing, the RTCP list is A, A and the component keeps one.
        for (const ZelTransportAddress* a = component->candidates.begin;
             !listed && a != component->candidates.end; ++a)
            listed = a->transport == address.transport &&
                     ZelSocketAddressEqual(&a->socketAddress, &address.socketAddress);
        ZelBool ok = listed || ZelVectorPushBack(&component->candidates, &address);
        ZelTransportAddressDestruct(&address);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Builds the RTP and RTCP components in locals, fills them and adds them to the connection last.
// connection->rtcpMux must be set before the call, since it decides where component-1 candidates
// go. Transport may be null, which reads as no candidates.
static ZelBool ReadTransport_(ZelConnection* connection, const ZelSharedPtr* description,
                              const ZelSharedPtr* transport, ZelTransportManager* manager,
                              ZelAllocator* allocator)
{
    bool mux = connection->rtcpMux != 0;
    // These lists hold pointers to the candidate handles of the transport element, not copies, so
    // the element must stay unchanged until the addresses are made.
    ZelVector<const ZelSharedPtr*> rtpList, rtcpList;
    ZelVectorConstructDefault(&rtpList, allocator);
    ZelVectorConstructDefault(&rtcpList, allocator);
    ZelConnectionComponent rtp, rtcp;
    // The have flags say which local is constructed. They guard each use and the destructor calls
    // below, since an unbuilt component must not be destructed.
    bool haveRtp = false, haveRtcp = false, ok = true;
    // A component is made when its first candidate turns up. Component numbers other than 1 and 2
    // are ignored.
    if (const ZelVector<ZelSharedPtr>* candidates = Candidates_(transport))
        for (const ZelSharedPtr* c = candidates->begin; ok && c != candidates->end; ++c)
        {
            uint8_t component = *ZelJingleCandidateGetComponent(c);
            if (component == 1)
            {
                // One assignment sets both: when construction fails, haveRtp stays false and ok
                // ends the loop.
                if (!haveRtp)
                    ok = haveRtp = ZelConnectionComponentConstruct(&rtp, ZEL_CONNECTION_COMPONENT_RTP, NULL,
                                                                   allocator) != NULL;
                if (ok && mux && !haveRtcp)
                    ok = haveRtcp = ZelConnectionComponentConstruct(&rtcp, ZEL_CONNECTION_COMPONENT_RTCP,
                                                                    NULL, allocator) != NULL;
                // With multiplexing RTCP travels on the RTP path, so the same candidate serves
                // both components.
                ok = ok && ZelVectorPushBack(&rtpList, &c) && (!mux || ZelVectorPushBack(&rtcpList, &c));
            }
            else if (component == 2)
            {
                if (!haveRtcp)
                    ok = haveRtcp = ZelConnectionComponentConstruct(&rtcp, ZEL_CONNECTION_COMPONENT_RTCP,
                                                                    NULL, allocator) != NULL;
                ok = ok && ZelVectorPushBack(&rtcpList, &c);
            }
        }
    const ZelSharedPtr* encryption =
        description != NULL ? ZelJingleRtpDescriptionGetEncryption(description) : NULL;
    /* The suite of the keys lives on the RTP component: without candidates (they may follow in
       transport-info) it is made empty, or the keys could not be written back. */
    if (ok && encryption != NULL && !haveRtp)
        ok = haveRtp =
            ZelConnectionComponentConstruct(&rtp, ZEL_CONNECTION_COMPONENT_RTP, NULL, allocator) != NULL;
    // Has to come before the components are added to the connection: the suite is put on the
    // locals, and the connection is given them as they are at that moment.
    if (ok && encryption != NULL)
        ok = ReadCryptos_(connection, encryption, haveRtp ? &rtp : NULL, haveRtcp ? &rtcp : NULL, allocator);
    // The order matters: addresses go into the locals first, then the finished components go into
    // the connection. A failure stops the chain, and the caller destructs the connection.
    ok = ok && (!haveRtp || AppendAddresses_(&rtp, &rtpList, manager, allocator)) &&
         (!haveRtcp || AppendAddresses_(&rtcp, &rtcpList, manager, allocator)) &&
         (!haveRtp || ZelVectorPushBack(&connection->components, &rtp)) &&
         (!haveRtcp || ZelVectorPushBack(&connection->components, &rtcp));
    if (haveRtp)
        ZelConnectionComponentDestruct(&rtp);
    if (haveRtcp)
        ZelConnectionComponentDestruct(&rtcp);
    ZelVectorDestruct(&rtpList);
    ZelVectorDestruct(&rtcpList);
    return ok;
}

// Reads the lists that belong to the description as a whole: feedback messages and RTP header
// extensions. An absent list is skipped; false means that a copy failed.
static ZelBool ReadDescriptionLists_(ZelConnection* connection, const ZelSharedPtr* description,
                                     ZelAllocator* allocator)
{
    if (const ZelVector<ZelSharedPtr>* rtcpFb = ZelJingleRtpDescriptionGetRtcpFb(description))
    {
        if (!AppendFeedback_(&connection->feedbackMessages, rtcpFb, allocator))
            return ZEL_FALSE;
        // Separates a list that was absent from one that was empty; BuildDescriptionLists_ writes
        // the feedback only when this is set.
        connection->feedbackPresent = 1;
    }
    if (const ZelVector<ZelSharedPtr>* hdrext = ZelJingleRtpDescriptionGetRtpHdrext(description))
    {
        ZelVector<ZelExtensionHeaderDescription> list;
        ZelVectorConstructDefault(&list, allocator);
        bool ok = true;
        for (const ZelSharedPtr* h = hdrext->begin; ok && h != hdrext->end; ++h)
            ok = PushBuilt_(
                &list,
                [&](ZelExtensionHeaderDescription* entry)
                {
                    return ZelExtensionHeaderDescriptionConstruct(
                               entry, Text_(ZelJingleRtpHdrExtRtpHdrextGetUri(h)),
                               (int32_t)*ZelJingleRtpHdrExtRtpHdrextGetId(h), allocator) != NULL &&
                           ZelExtensionHeaderDescriptionSetDirection(
                               entry, DirectionOf_(ZelJingleRtpHdrExtRtpHdrextGetSenders(h)));
                },
                ZelExtensionHeaderDescriptionDestruct);
        ok = ok && ZelConnectionSetExtensionHeaders(connection, &list);
        ZelVectorDestruct(&list);
        if (!ok)
            return ZEL_FALSE;
        connection->ownExtensionHeadersWanted = 1;
    }
    return ZEL_TRUE;
}

// Makes one connection out of one content. Null leaves nothing constructed, and it does not have
// to be an error: the caller still reads the sources of the same content.
static ZelConnection* ZelConnectionConstructFromJingle(ZelConnection* connection, const ZelSharedPtr* content,
                                             ZelTransportManager* manager, ZelAllocator* allocator)
{
    const ZelSharedPtr* description = ZelJingleContentGetDescription(content);
    const ZelSharedPtr* transport = ZelJingleContentGetTransport(content);
    uint32_t mediaType;
    if (description == NULL || !MediaTypeOf_(description, &mediaType))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Content %s without a known RTP description left out",
             Text_(ZelJingleContentGetName(content)));
        return NULL;
    }
    // The name carries the id as signed decimal. ContentFromConnection_ writes id 4000000000 as
    // "-294967296"; strtoul negates such a text, and the low 32 bits are 4000000000 again. A name
    // that does not start with a number gives 0.
    uint32_t id = (uint32_t)strtoul(Text_(ZelJingleContentGetName(content)), NULL, 10);
    const uint8_t* mux = transport != NULL ? ZelJingleTransportGetUsertcpmux(transport) : NULL;
    const ZelString* ufrag = transport != NULL ? ZelJingleTransportGetUfrag(transport) : NULL;
    const ZelString* pwd = transport != NULL ? ZelJingleTransportGetPwd(transport) : NULL;
    const ZelVector<ZelSharedPtr>* payloads = ZelJingleRtpDescriptionGetPayloadType(description);
    // A content with neither payload types nor ICE credentials serves only to carry sources, as
    // ContentOfSources_ writes them, so no connection is made for it.
    if ((payloads == NULL || ZelVectorSize(payloads) == 0) && ufrag == NULL && pwd == NULL)
        return NULL;
    // Whatever known media type is not audio becomes a video connection.
    if (ZelConnectionConstruct(connection, id,
                               mediaType == ZEL_MEDIATYPE_Audio ? ZEL_MEDIA_TYPE_Audio : ZEL_MEDIA_TYPE_Video,
                               ZEL_CONNECTION_PROFILE_AVPF, allocator) == NULL)
        return NULL;
    // Set before ReadTransport_, which reads it. An absent attribute counts as not multiplexed.
    connection->rtcpMux = mux != NULL && *mux;
    bool ok = ReadTransport_(connection, description, transport, manager, allocator) &&
              (payloads == NULL || ReadPayloadTypes_(connection, payloads, mediaType, allocator)) &&
              ReadDescriptionLists_(connection, description, allocator);
    // The present flags keep a missing value apart from an empty one, and BuildTransport_ writes
    // each attribute only when its flag is set.
    if (ok && ufrag != NULL)
    {
        ok = ZelStringAssign(&connection->iceUfrag, ufrag) != NULL;
        connection->ufragPresent = 1;
    }
    if (ok && pwd != NULL)
    {
        ok = ZelStringAssign(&connection->icePassword, pwd) != NULL;
        connection->passwordPresent = 1;
    }
    if (!ok)
    {
        ZelConnectionDestruct(connection);
        return NULL;
    }
    return connection;
}

/* ---- sources ---- */

static ZelSource* ZelSourceConstructFromJingle(ZelSource* source, const ZelSharedPtr* element, ZelAllocator* allocator)
{
    const char* typeText = Text_(ZelJingleSourceGetContentAttribute(element));
    ZelSourceType type;
    // A source whose type name is unknown is refused before anything is built, and the caller goes
    // on with the next one.
    if (!ZelSourceTypeFromName(typeText, &type))
        return NULL;
    // The element's name becomes the source's id, while its cname becomes the source's name below;
    // ElementFromSource_ reverses both.
    if (ZelSourceConstruct(source, type, ZelJingleSourceGetName(element), allocator) == NULL)
        return NULL;
    const ZelString* cname = ZelJingleSourceGetCname(element);
    const ZelString* signal = ZelJingleSourceGetSignal(element);
    bool ok = (cname == NULL || ZelStringAssign(&source->name, cname) != NULL) &&
              (signal == NULL || ZelStringAssign(&source->signalType, signal) != NULL);
    if (const ZelVector<ZelSharedPtr>* ssrcs = ZelJingleSourceGetSsrc(element))
        for (size_t i = 0; i < ZelVectorSize(ssrcs) && i < 2; ++i)
        {
            uint32_t ssrc;
            const char* text = Text_(ZelJingleSsrcGetId(&ssrcs->begin[i]));
            if (!ParseSsrc_(text, &ssrc))
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "Source SSRC %s is not a 32-bit number", text);
                continue;
            }
            // The second needs an entry to attach to. If the first text was unreadable and no
            // entry exists, the second is dropped rather than moved up into its place.
            if (i == 0)
                ZelSourceSetSsrc(source, ssrc);
            else if (ZelVectorSize(&source->ssrcs) != 0)
            {
                source->ssrcs.begin[0].secondarySsrc = ssrc;
                source->ssrcs.begin[0].hasSecondarySsrc = 1;
            }
        }
    if (const ZelVector<ZelSharedPtr>* parameters = ZelJingleSourceGetParameter(element))
        for (const ZelSharedPtr* p = parameters->begin; ok && p != parameters->end; ++p)
        {
            ZelStringPair pair;
            ok = ZelStringPairConstructCStr(&pair, Text_(ZelJingleParameterElementTypeGetName(p)),
                                            Text_(ZelJingleParameterElementTypeGetValue(p)),
                                            allocator) != NULL;
            // When the pair could not be constructed there is nothing to destruct, so the loop
            // ends before the release below.
            if (!ok)
                break;
            ok = ZelSourceSetProperty(source, &pair);
            ZelStringPairDestruct(&pair);
        }
    // Asked for only while nothing has failed; otherwise the null keeps the conversion from
    // running.
    if (const ZelSharedPtr* rc = ok ? ZelJingleSourceGetRc(element) : NULL)
    {
        ZelRemoteControl control;
        ok = ZelRemoteControlConstructFromProtocol(&control, rc, allocator) != NULL;
        if (ok)
        {
            ok = ZelRemoteControlAssign(&source->remoteControl, &control) != NULL;
            ZelRemoteControlDestruct(&control);
        }
    }
    // An absent attribute leaves the value set by the constructor. The writer emits it only when
    // processing is off.
    if (const uint8_t* dyn = ZelJingleSourceGetDyn(element))
        source->processing = *dyn;
    if (!ok)
    {
        ZelSourceDestruct(source);
        return NULL;
    }
    return source;
}

// Written as signed decimal, so 3000000000 goes out as "-1294967296"; ParseSsrc_ takes it back in
// either form. The longest text is 11 characters and its terminator.
static ZelBool AppendSsrc_(ZelVector<ZelSharedPtr>* list, uint32_t ssrc, ZelAllocator* allocator)
{
    char text[16];
    snprintf(text, sizeof text, "%d", (int32_t)ssrc);
    return PushHandle_(list, [&](ZelSharedPtr* element)
                       { return ZelJingleSsrcConstruct(element, text, allocator) != NULL; });
}

// Writes one source as an element. The lists and the remote control handle are scoped, while the
// element itself belongs to the caller on true and is released here on false.
static ZelBool ElementFromSource_(ZelSharedPtr* element, const ZelSource* source, ZelAllocator* allocator)
{
    const char* type = ZelSourceTypeGetName((ZelSourceType)source->type);
    if (ZelJingleSourceConstruct(element, ZelStringCStr(&source->id), ZelStringCStr(&source->name),
                                 type ? type : "", allocator) == NULL)
        return ZEL_FALSE;
    HandleVector_ ssrcs(allocator), parameters(allocator);
    Handles_ rc;
    bool ok = ZelStringLength(&source->signalType) == 0 ||
              ZelJingleSourceSetSignal(element, &source->signalType) != NULL;
    // Only the first SSRC entry is written, followed by its secondary when it has one; the order
    // tells the reader which is which.
    if (ok && ZelVectorSize(&source->ssrcs) != 0)
    {
        const ZelSourceSsrcMap* first = &source->ssrcs.begin[0];
        ok = AppendSsrc_(&ssrcs.v, first->ssrc, allocator) &&
             (!first->hasSecondarySsrc || AppendSsrc_(&ssrcs.v, first->secondarySsrc, allocator)) &&
             ZelJingleSourceSetSsrc(element, &ssrcs.v) != NULL;
    }
    for (const ZelStringPair* p = source->properties.begin; ok && p != source->properties.end; ++p)
        ok = PushHandle_(&parameters.v,
                         [&](ZelSharedPtr* parameter)
                         {
                             // Uses the payload parameter's constructor, which is sound only while
                             // the assertions at the top hold.
                             return ZelJingleRtpParameterElementTypeConstruct(
                                        parameter, 0, ZelStringCStr(&p->first), ZelStringCStr(&p->second),
                                        allocator) != NULL;
                         });
    // Without properties no list is set, so the element carries none instead of an empty one.
    if (ok && ZelVectorSize(&parameters.v) != 0)
        ok = ZelJingleSourceSetParameter(element, &parameters.v) != NULL;
    // An empty id marks a source without remote control, for which no rc element is written.
    if (ok && ZelStringLength(&source->remoteControl.id) != 0)
        ok = ZelProtocolRemoteControlConstructFromRemoteControl(&rc.h[0], &source->remoteControl,
                                                                allocator) != NULL &&
             ZelJingleSourceSetRc(element, &rc.h[0]) != NULL;
    if (ok && !source->processing)
        ok = ZelJingleSourceSetDyn(element, ZEL_FALSE) != NULL;
    // The element was constructed at the top, and PushBuilt_ does not release a value whose build
    // failed.
    if (!ok)
        ZelSharedPtrDestruct(element);
    return ok;
}

static ZelBool ElementsFromSources_(ZelVector<ZelSharedPtr>* elements,
                                    const ZelVector<const ZelSource*>* sources, ZelAllocator* allocator)
{
    // The sources are given by pointer and must stay in place until the elements are built; the
    // elements go into the list in the same order.
    for (const ZelSource* const* s = sources->begin; s != sources->end; ++s)
        if (!PushHandle_(elements,
                         [&](ZelSharedPtr* element) { return ElementFromSource_(element, *s, allocator); }))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* ---- Jingle to model ---- */

ZelSessionDescription* ZelSessionDescriptionConstructFromJingle(ZelSessionDescription* description,
                                                                const ZelVector<ZelSharedPtr>* contents,
                                                                ZelTransportManager* manager,
                                                                ZelAllocator* allocator)
{
    // Null is returned only when this fails. After it the description is always given back, with
    // whatever could be read.
    if (ZelSessionDescriptionConstruct(description, allocator) == NULL)
        return NULL;
    // contents may be null, which gives a description without connections and sources. Each
    // content is looked at twice, once for a connection and once for sources, and the two do not
    // depend on each other.
    for (const ZelSharedPtr* c = contents ? contents->begin : NULL; contents && c != contents->end; ++c)
    {
        ZelConnection connection;
        if (ZelConnectionConstructFromJingle(&connection, c, manager, allocator) != NULL)
        {
            // The list holds its own copy, so the local is destructed whether or not it was added.
            if (ZelVectorPushBack(&description->connections, &connection))
                description->hasConnections = 1;
            ZelConnectionDestruct(&connection);
        }
        const ZelSharedPtr* rtp = ZelJingleContentGetDescription(c);
        const ZelVector<ZelSharedPtr>* sources = rtp != NULL ? ZelJingleRtpDescriptionGetSource(rtp) : NULL;
        if (sources == NULL)
            continue;
        // Set as soon as a source list is there, even if none of its entries can be read, so the
        // flag alone does not mean that sources exist; the writer checks the size as well.
        description->hasSources = 1;
        for (const ZelSharedPtr* s = sources->begin; s != sources->end; ++s)
        {
            ZelSource source;
            if (ZelSourceConstructFromJingle(&source, s, allocator) == NULL)
                continue;
            (void)ZelVectorPushBack(&description->sources, &source);
            ZelSourceDestruct(&source);
        }
    }
    /* What a Jingle peer does not negotiate: no bandwidth limit, sources shown only on request. */
    description->bandwidth = 100000000;
    description->showOnRequest = 1;
    return description;
}

/* ---- model to Jingle ---- */

/* One rtcp-fb, its type alone, per feedback message. */
static bool FeedbackElements_(ZelVector<ZelSharedPtr>* elements,
                              const ZelVector<ZelFeedbackMessage>* messages, ZelAllocator* allocator)
{
    for (const ZelFeedbackMessage* f = messages->begin; f != messages->end; ++f)
        if (!PushHandle_(elements,
                         [&](ZelSharedPtr* element) {
                             return ZelJingleRtpFeedbackRtcpFbConstruct(element, ZelStringCStr(&f->type),
                                                                        allocator) != NULL;
                         }))
            return false;
    return true;
}

// Writes one payload type. The connection is needed to turn associated formats back into their
// payload numbers, which the formats do not know themselves.
static ZelBool PayloadFromMedia_(ZelSharedPtr* payload, uint32_t number, const ZelSharedPtr* format,
                                 const ZelConnection* connection, ZelAllocator* allocator)
{
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
    // RTP payload types are seven bits wide, so a valid number fits the cast.
    if (ZelJingleRtpPayloadElementTypeConstruct(payload, (uint8_t)number, allocator) == NULL)
        return ZEL_FALSE;
    HandleVector_ feedback(allocator), parameters(allocator);
    bool ok = ZelJingleRtpPayloadElementTypeSetName(payload, ZelStringCStr(&media->encodingName)) != NULL;
    ok = ok && FeedbackElements_(&feedback.v, &media->feedbackMessages, allocator);
    if (ok && ZelVectorSize(&feedback.v) != 0)
        ok = ZelJingleRtpPayloadElementTypeSetRtcpFb(payload, &feedback.v) != NULL;
    // Adds to the local list; the element gets the complete list in one call further down, after
    // the derived parameters are in.
    auto addParameter = [&](const char* name, const char* value) -> bool
    {
        return PushHandle_(&parameters.v,
                           [&](ZelSharedPtr* element) {
                               return ZelJingleRtpParameterElementTypeConstruct(element, 0, name, value,
                                                                                allocator) != NULL;
                           });
    };
    for (const ZelStringPair* p = media->parameters.begin; ok && p != media->parameters.end; ++p)
        ok = addParameter(ZelStringCStr(&p->first), ZelStringCStr(&p->second));
    const ZelVector<ZelSharedPtr>* associated = &media->associatedFormats;
    char text[BINDINGS_MAX_ * 2];
    // Retransmission refers to one format, so only the first association is written: an rtx tied
    // to the format numbered 96 gets apt "96".
    if (ok && ZelStringEqualCStr(&media->encodingName, "rtx") && ZelVectorSize(associated) != 0)
    {
        snprintf(text, sizeof text, "%d",
                 (int)ZelMap_ZelMediaFindPayloadType(&connection->numberToFormat, associated->begin));
        ok = addParameter("apt", text);
    }
    // Redundant coding may refer to several formats, whose numbers are joined with slashes:
    // formats 96 and 98 give "96/98", the form ReadParameters_ splits.
    if (ok && ZelStringEqualCStr(&media->encodingName, "red"))
    {
        ZelString bindings;
        ok = ZelStringConstructDefault(&bindings, allocator) != NULL;
        for (const ZelSharedPtr* a = associated->begin; ok && a != associated->end; ++a)
            ok = ZelStringAppendFormatted(
                     &bindings, a == associated->begin ? "%d" : "/%d",
                     (int)ZelMap_ZelMediaFindPayloadType(&connection->numberToFormat, a)) != NULL;
        ok = ok && addParameter("bindings", ZelStringCStr(&bindings));
        ZelStringDestruct(&bindings);
    }
    if (ok && ZelVectorSize(&parameters.v) != 0)
        ok = ZelJingleRtpPayloadElementTypeSetParameter(payload, &parameters.v) != NULL;
    // A rate of 0 means that it is not known, so the attribute is left out.
    if (ok && media->clockRate != 0)
        ok = ZelJingleRtpPayloadElementTypeSetClockrate(payload, media->clockRate) != NULL;
    // One channel is the default for a payload type, so only higher counts are written.
    if (ok && media->channels > 1)
        ok = ZelJingleRtpPayloadElementTypeSetChannels(payload, (uint8_t)media->channels) != NULL;
    if (!ok)
        ZelSharedPtrDestruct(payload);
    return ok;
}

static const ZelConnectionComponent* FindComponent_(const ZelConnection* connection, uint32_t id)
{
    for (const ZelConnectionComponent* c = connection->components.begin; c != connection->components.end; ++c)
        if (c->id == id)
            return c;
    return NULL;
}

// Adds the encryption element with one crypto per master key. The caller must have checked that
// connection->masterKeys is not null.
static ZelBool BuildEncryption_(ZelSharedPtr* description, const ZelConnection* connection,
                                ZelAllocator* allocator)
{
    const ZelConnectionComponent* rtp = FindComponent_(connection, ZEL_CONNECTION_COMPONENT_RTP);
    const ZelConnectionComponent* rtcp = FindComponent_(connection, ZEL_CONNECTION_COMPONENT_RTCP);
    HandleVector_ cryptos(allocator);
    Handles_ encryption;
    for (const ZelMasterKey* k = connection->masterKeys->keys.begin; k != connection->masterKeys->keys.end;
         ++k)
    {
        ZelSharedPtr crypto;
        // A key whose suite or lengths cannot be expressed is left out and the others are still
        // offered.
        if (ZelJingleRtpCryptoElementTypeConstructFromGeneric(&crypto, k, rtp, rtcp, allocator) == NULL)
            continue;
        ZelBool ok = ZelVectorPushBack(&cryptos.v, &crypto);
        ZelSharedPtrDestruct(&crypto);
        if (!ok)
            return ZEL_FALSE;
    }
    // Built from the inside out: the element gets its cryptos before it is handed to the
    // description. The local handle is released on return.
    return ZelJingleRtpEncryptionElementTypeConstruct(&encryption.h[0], allocator) != NULL &&
           ZelJingleRtpEncryptionElementTypeSetCrypto(&encryption.h[0], &cryptos.v) != NULL &&
           ZelJingleRtpDescriptionSetEncryption(description, &encryption.h[0]) != NULL;
}

// Writes the ICE credentials, the multiplexing flag and the candidates of each component. On false
// the transport has been released.
static ZelBool BuildTransport_(ZelSharedPtr* transport, const ZelConnection* connection,
                               ZelAllocator* allocator)
{
    if (ZelJingleTransportConstruct(transport, allocator) == NULL)
        return ZEL_FALSE;
    HandleVector_ candidates(allocator);
    Handles_ h;
    bool ok = (!connection->ufragPresent ||
               ZelJingleTransportSetUfrag(transport, ZelStringCStr(&connection->iceUfrag)) != NULL) &&
              (!connection->passwordPresent ||
               ZelJingleTransportSetPwd(transport, ZelStringCStr(&connection->icePassword)) != NULL) &&
              ZelJingleTransportSetUsertcpmux(transport, connection->rtcpMux ? ZEL_TRUE : ZEL_FALSE) != NULL;
    for (const ZelConnectionComponent* c = connection->components.begin;
         ok && c != connection->components.end; ++c)
        for (const ZelTransportAddress* a = c->candidates.begin; ok && a != c->candidates.end; ++a)
        {
            ZelSharedPtr candidate;
            // An address that has no transport, or whose text cannot be split, is skipped and does
            // not fail the transport.
            if (!CandidateFromAddress_(&candidate, c->id, a, allocator))
                continue;
            ok = ZelVectorPushBack(&candidates.v, &candidate);
            ZelSharedPtrDestruct(&candidate);
        }
    // The nesting is list, choice, transport. The list is set even when it is empty, so a
    // transport without candidates still has a choice. The scoped handles release the two inner
    // elements.
    ok = ok && ZelJingleTransportCandidatesConstruct(&h.h[0], &candidates.v, allocator) != NULL &&
         ZelJingleTransportChoiceConstructCandidates(&h.h[1], &h.h[0], allocator) != NULL &&
         ZelJingleTransportSetChoice(transport, &h.h[1]) != NULL;
    if (!ok)
        ZelSharedPtrDestruct(transport);
    return ok;
}

static ZelBool BuildDescriptionLists_(ZelSharedPtr* description, const ZelConnection* connection,
                                      ZelAllocator* allocator)
{
    bool ok = true;
    if (connection->feedbackPresent)
    {
        HandleVector_ feedback(allocator);
        ok = FeedbackElements_(&feedback.v, &connection->feedbackMessages, allocator) &&
             ZelJingleRtpDescriptionSetRtcpFb(description, &feedback.v) != NULL;
    }
    if (ok && connection->extensionHeadersPresent)
    {
        HandleVector_ hdrext(allocator);
        for (const ZelExtensionHeaderDescription* e = connection->extensionHeaders.begin;
             ok && e != connection->extensionHeaders.end; ++e)
            ok = PushHandle_(
                &hdrext.v,
                [&](ZelSharedPtr* element)
                {
                    if (ZelJingleRtpHdrExtRtpHdrextConstruct(element, (uint32_t)e->id, ZelStringCStr(&e->uri),
                                                             allocator) == NULL)
                        return false;
                    // PushBuilt_ expects a failed build to leave nothing behind, so the element is
                    // released here when its senders cannot be set.
                    if (ZelJingleRtpHdrExtRtpHdrextSetSenders(element, SendersOf_(e->direction)) != NULL)
                        return true;
                    ZelSharedPtrDestruct(element);
                    return false;
                });
        ok = ok && ZelJingleRtpDescriptionSetRtpHdrext(description, &hdrext.v) != NULL;
    }
    return ok;
}

static ZelBool SetSources_(ZelSharedPtr* description, const ZelVector<const ZelSource*>* sources,
                           ZelAllocator* allocator)
{
    // With no sources the description gets no source list at all, so the reader does not set
    // hasSources for it.
    if (ZelVectorSize(sources) == 0)
        return ZEL_TRUE;
    HandleVector_ elements(allocator);
    return ElementsFromSources_(&elements.v, sources, allocator) &&
           ZelJingleRtpDescriptionSetSource(description, &elements.v) != NULL;
}

// Assembles description and transport and joins them into a content. Both are held in scoped
// handles, so a failure at any step releases them and the caller gets no content.
static ZelBool ContentFromConnection_(ZelSharedPtr* content, const ZelConnection* connection,
                                      const ZelVector<const ZelSource*>* sources, ZelAllocator* allocator)
{
    Handles_ h;
    ZelSharedPtr* description = &h.h[0];
    ZelSharedPtr* transport = &h.h[1];
    HandleVector_ payloads(allocator);
    if (ZelJingleRtpDescriptionConstruct(description, ZelMediaTypeGetName(connection->mediaType),
                                         allocator) == NULL)
        return ZEL_FALSE;
    // A connection without a key list gets no encryption element.
    bool ok = connection->masterKeys == NULL || BuildEncryption_(description, connection, allocator);
    for (const ZelConnectionPayloadType* p = connection->payloadTypes.begin;
         ok && p != connection->payloadTypes.end; ++p)
        ok =
            PushHandle_(&payloads.v, [&](ZelSharedPtr* payload)
                        { return PayloadFromMedia_(payload, p->number, &p->format, connection, allocator); });
    if (ok && ZelVectorSize(&payloads.v) != 0)
        ok = ZelJingleRtpDescriptionSetPayloadType(description, &payloads.v) != NULL;
    ok = ok && BuildTransport_(transport, connection, allocator) &&
         BuildDescriptionLists_(description, connection, allocator) &&
         SetSources_(description, sources, allocator);
    char name[16];
    // Signed on purpose to match the reader, which recovers the same 32 bits; the longest text
    // needs 12 bytes with its terminator.
    snprintf(name, sizeof name, "%d", (int32_t)connection->id);
    return ok && ZelJingleContentConstruct(content, description, transport, 0, name, allocator) != NULL;
}

// A content that carries only sources, with an empty transport and the media word as its name. The
// reader makes no connection from it, since it has neither payload types nor credentials.
static ZelBool ContentOfSources_(ZelSharedPtr* content, const char* media,
                                 const ZelVector<const ZelSource*>* sources, ZelAllocator* allocator)
{
    Handles_ h;
    bool ok = ZelJingleRtpDescriptionConstruct(&h.h[0], media, allocator) != NULL &&
              SetSources_(&h.h[0], sources, allocator) &&
              ZelJingleTransportConstruct(&h.h[1], allocator) != NULL &&
              ZelJingleContentConstruct(content, &h.h[0], &h.h[1], 0, media, allocator) != NULL;
    return ok;
}

// Writes the description as contents, video before audio. Null means either that there was nothing
// to write or that a step failed, and in both cases contents is not left constructed.
ZelVector<ZelSharedPtr>* ZelVector_ZelJingleContentConstructFromGeneric(
    ZelVector<ZelSharedPtr>* contents, const ZelSessionDescription* description, ZelAllocator* allocator)
{
    const ZelConnection *video = NULL, *audio = NULL;
    if (description->hasConnections)
        for (const ZelConnection* c = description->connections.begin; c != description->connections.end; ++c)
        {
            // The first connection of each kind is taken; any further one of the same kind is not
            // written.
            if (c->mediaType == ZEL_MEDIA_TYPE_Video && video == NULL)
                video = c;
            else if (c->mediaType == ZEL_MEDIA_TYPE_Audio && audio == NULL)
                audio = c;
        }
    bool haveSources = description->hasSources && ZelVectorSize(&description->sources) != 0;
    bool haveConnections = description->hasConnections && ZelVectorSize(&description->connections) != 0;
    if (!haveConnections && !haveSources)
        return NULL;
    ZelVector<const ZelSource*> audioSources, otherSources;
    ZelVectorConstructDefault(&audioSources, allocator);
    ZelVectorConstructDefault(&otherSources, allocator);
    bool ok = true;
    if (description->hasSources)
        for (const ZelSource* s = description->sources.begin; ok && s != description->sources.end; ++s)
        {
            // Sources are split by kind: the two audio types go with the audio content and all
            // others with the video content.
            bool isAudio =
                s->type == ZEL_SOURCETYPE_InteractiveAudio || s->type == ZEL_SOURCETYPE_NoninteractiveAudio;
            // When only one of the two connections exists, its content is the only one written, so
            // it takes every source; otherwise the sources of the other kind would be lost.
            if (video != NULL && audio == NULL)
                isAudio = false;
            else if (audio != NULL && video == NULL)
                isAudio = true;
            // Stores a pointer into the description, which must therefore stay unchanged until the
            // contents are built.
            ok = ZelVectorPushBack(isAudio ? &audioSources : &otherSources, &s);
        }
    // Constructed only now, after the early return above, so that return has nothing to undo.
    ZelVectorConstructDefault(contents, allocator);
    // Takes the result of a builder and the content it filled. When built is false the content was
    // never constructed and must not be touched; otherwise it is released after the list has taken
    // its copy.
    auto append = [&](bool built, ZelSharedPtr* content) -> bool
    {
        if (!built)
            return false;
        bool pushed = ZelVectorPushBack(contents, content);
        ZelSharedPtrDestruct(content);
        return pushed;
    };
    ZelSharedPtr content;
    if (video != NULL || audio != NULL)
    {
        if (ok && video != NULL)
            ok = append(ContentFromConnection_(&content, video, &otherSources, allocator), &content);
        if (ok && audio != NULL)
            ok = append(ContentFromConnection_(&content, audio, &audioSources, allocator), &content);
    }
    else
    {
        // Without a video or audio connection the sources still need a content to travel in, one
        // for each kind that has any.
        if (ok && ZelVectorSize(&otherSources) != 0)
            ok = append(ContentOfSources_(&content, "video", &otherSources, allocator), &content);
        if (ok && ZelVectorSize(&audioSources) != 0)
            ok = append(ContentOfSources_(&content, "audio", &audioSources, allocator), &content);
    }
    ZelVectorDestruct(&audioSources);
    ZelVectorDestruct(&otherSources);
    if (!ok)
    {
        // A partial list is not handed out: contents already added are released with it.
        ZelVectorDestruct(contents);
        return NULL;
    }
    return contents;
}
