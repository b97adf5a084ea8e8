#ifndef XMPP_ZELXMPPSASL_H
#define XMPP_ZELXMPPSASL_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* The client side of the SASL mechanisms the XMPP connection speaks, as text in and text out: which
   mechanism fits a login, what the first message says and how each challenge is answered. Every
   text here but the mechanism names may hold a secret or be derived from one: never log it. */

/* Overwrites the string's text (a secret) before it goes. */
void ZelXmppSaslWipe(ZelString* secret);

/* The mechanism names; after choosing, callers compare these pointers, not the text. */
extern const char ZEL_XMPP_SASL_ANONYMOUS[];
extern const char ZEL_XMPP_SASL_PLAIN[];
extern const char ZEL_XMPP_SASL_DIGEST_MD5[];
extern const char ZEL_XMPP_SASL_SCRAM_SHA1[];
extern const char ZEL_XMPP_SASL_X_OAUTH2[];
extern const char ZEL_XMPP_SASL_X_OAUTH[];
extern const char ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM[];

/* How a challenge was taken. */
enum
{
    ZEL_XMPP_SASL_ANSWER = 0, /* send the response */
    ZEL_XMPP_SASL_IGNORE = 1, /* incomplete or malformed: no response */
    ZEL_XMPP_SASL_REFUSE = 2  /* the server is not who it claims or asks too much: no response either */
};

/* A SCRAM iteration count above this is refused; it would stall the login. */
#define ZEL_XMPP_SASL_SCRAM_MAX_ITERATIONS 100000u

/* The best offered mechanism for the credential kind (0 guest; 1 password; 2, 3, 4 token; 5 platform
   token), or NULL. Names compare exactly. */
const char* ZelXmppSaslChooseMechanism(int32_t kind, const ZelVector<ZelString>* offered);

/* The auth element's text for the mechanisms whose first message needs no nonce: Base64 of
   "\0user\0secret" for PLAIN and X-OAUTH2, the token itself for X-OAUTH, empty for the rest. */
ZelBool ZelXmppSaslInitialText(const char* mechanism, const ZelString* userName, const ZelString* secret,
                               ZelString* text);

/* 32 random bytes as 64 upper-case hexadecimal digits. */
ZelBool ZelXmppSaslMakeScramNonce(ZelString* nonce);
/* message := "n,,n=" + the user part (up to the first "@", with "," and "=" escaped) + ",r=" + nonce. */
ZelBool ZelXmppSaslScramClientFirst(const ZelString* userName, const char* nonce, ZelString* message);
/* Answers the server-first message: message grows to GS2 header + auth message, serverSignature gets
   the Base64 signature the success must carry, clientFinal the response text (before Base64). The
   combined nonce must extend the nonce in message. */
int32_t ZelXmppSaslScramClientFinal(ZelString* message, const char* serverFirst, uint32_t length,
                                    const ZelString* password, ZelString* serverSignature, ZelString* clientFinal);
/* True when the decoded success text is "v=" and exactly the expected signature. */
ZelBool ZelXmppSaslScramCheckSuccess(const char* text, uint32_t length, const ZelString* serverSignature);

/* RFC 2831 with qop "auth" and nc 00000001: the response digest and the rspauth the server must send,
   both in lower-case hexadecimal. */
ZelBool ZelXmppSaslDigestMd5Compute(const char* node, const char* realm, const ZelString* password, const char* nonce,
                                    const char* cnonce, const char* digestUri, ZelString* response,
                                    ZelString* rspauth);
/* Answers the first challenge for the bare JID userName; expectedRspauth keeps what the second
   challenge must carry. */
int32_t ZelXmppSaslDigestMd5Answer(const char* challenge, uint32_t length, const ZelString* userName,
                                   const ZelString* password, const char* cnonce, ZelString* response,
                                   ZelString* expectedRspauth);
/* The second challenge: ANSWER (with an empty response) when its rspauth matches, else REFUSE. */
int32_t ZelXmppSaslDigestMd5CheckRspauth(const char* challenge, uint32_t length, const ZelString* expectedRspauth);

/* version=1&method=..&nonce=.. answered with the application key and the token. */
int32_t ZelXmppSaslFacebookAnswer(const char* challenge, uint32_t length, const ZelString* apiKey,
                                  const ZelString* token, ZelString* response);

#endif
