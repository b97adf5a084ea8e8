#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "schemas/XmppSasl/ZelSchemaXmppSasl.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppSasl.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* The challenge and the answer of one step: secrets, wiped when the step is over. */
typedef struct SaslStep_
{
    ZelString decoded;
    ZelString answer;
    ZelString encoded;
} SaslStep_;

static void StepConstruct_(SaslStep_* step, ZelAllocator* allocator)
{
    ZelStringConstructDefault(&step->decoded, allocator);
    ZelStringConstructDefault(&step->answer, allocator);
    ZelStringConstructDefault(&step->encoded, allocator);
}

static void StepDestruct_(SaslStep_* step)
{
    for (ZelString* s : {&step->decoded, &step->answer, &step->encoded})
    {
        ZelXmppSaslWipe(s);
        ZelStringDestruct(s);
    }
}

static void SendResponse_(ZelXmppSignalingConnection* c, SaslStep_* step)
{
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    ZelStringClear(&step->encoded);
    if (ZelBase64EncodeAppend(ZelStringCStr(&step->answer), step->answer.size, &step->encoded, ZEL_FALSE) &&
        ZelXmppSaslResponseWrite(&step->encoded, 0, &text))
        ZelXmppSignalingConnectionSendText_(c, &text);
    ZelXmppSaslWipe(&text);
    ZelStringDestruct(&text);
}

void SendSaslAuth(ZelXmppSignalingConnection* c, const ZelSharedPtr* mechanisms)
{
    const ZelVector<ZelString>* offered = mechanisms != NULL ? ZelXmppSaslMechanismsGetMechanism(mechanisms) : NULL;
    const char* mechanism = ZelXmppSaslChooseMechanism(c->credentials.kind, offered);
    if (mechanism == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Bad credentials. No matching authentication method offered.");
        return;
    }
    /* A secret, or what is made from it, goes only over an encrypted stream. */
    if (mechanism != ZEL_XMPP_SASL_ANONYMOUS && !c->allowUnencryptedAuth && !ZelXmppSignalingConnectionIsSecure_(c))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Refusing to authenticate with %s on a stream without TLS.", mechanism);
        ZelXmppSignalingConnectionFailLogin_(c, ZEL_SIGNALING_LOGIN_CONNECTION_FAILED);
        return;
    }
    c->mechanism = mechanism;
    c->digestAnswered = 0;
    /* What an earlier login's server had to prove: left in place, a replay of its success would
       verify a login whose challenge was never answered. */
    ZelStringClear(&c->scramServerSignature);
    SaslStep_ step;
    StepConstruct_(&step, c->allocator);
    ZelBool ok;
    if (mechanism == ZEL_XMPP_SASL_SCRAM_SHA1)
        ok = ZelXmppSaslMakeScramNonce(&step.answer) &&
             ZelXmppSaslScramClientFirst(&c->credentials.userName, ZelStringCStr(&step.answer), &c->scramMessage) &&
             ZelBase64EncodeAppend(ZelStringCStr(&c->scramMessage), c->scramMessage.size, &step.encoded, ZEL_FALSE);
    else
        ok = ZelXmppSaslInitialText(mechanism, &c->credentials.userName, &c->credentials.secret, &step.encoded);
    ZelSharedPtr auth;
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    if (ok && ZelXmppSaslAuthConstruct(&auth, ZelStringCStr(&step.encoded), mechanism, c->allocator) != NULL)
    {
        if (ZelXmppSaslAuthWrite(&auth, 0, &text))
            ZelXmppSignalingConnectionSendText_(c, &text);
        ZelSharedPtrDestruct(&auth);
    }
    ZelXmppSaslWipe(&text);
    ZelStringDestruct(&text);
    StepDestruct_(&step);
}

void ZelXmppSignalingConnectionProcessSaslChallenge(ZelXmppSignalingConnection* c, const ZelString* challenge)
{
    SaslStep_ step;
    StepConstruct_(&step, c->allocator);
    /* A challenge we cannot answer gets no response: ending the login is the server's to do, and no
       success can verify without the step answered. */
    if (!ZelBase64DecodeAppend(ZelStringCStr(challenge), challenge->size, &step.decoded))
    {
        StepDestruct_(&step);
        return;
    }
    const char* text = ZelStringCStr(&step.decoded);
    const uint32_t length = step.decoded.size;
    int32_t outcome = ZEL_XMPP_SASL_IGNORE;
    if (c->mechanism == ZEL_XMPP_SASL_SCRAM_SHA1)
        outcome = ZelXmppSaslScramClientFinal(&c->scramMessage, text, length, &c->credentials.secret,
                                              &c->scramServerSignature, &step.answer);
    else if (c->mechanism == ZEL_XMPP_SASL_DIGEST_MD5 && !c->digestAnswered)
    {
        uint8_t random[8];
        char cnonce[16];
        if (ZelRandomGetBytes(random, sizeof random))
        {
            ZelBase64Encode(random, sizeof random, cnonce, ZEL_FALSE);
            outcome = ZelXmppSaslDigestMd5Answer(text, length, &c->credentials.userName, &c->credentials.secret, cnonce,
                                                 &step.answer, &c->scramServerSignature);
        }
        if (outcome == ZEL_XMPP_SASL_ANSWER)
            c->digestAnswered = 1;
    }
    else if (c->mechanism == ZEL_XMPP_SASL_DIGEST_MD5)
    {
        /* The server proves it knows the password too; the empty answer lets it finish. */
        outcome = ZelXmppSaslDigestMd5CheckRspauth(text, length, &c->scramServerSignature);
        if (outcome == ZEL_XMPP_SASL_ANSWER)
            c->digestAnswered = 2;
    }
    else if (c->mechanism == ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM)
        outcome = ZelXmppSaslFacebookAnswer(text, length, &c->credentials.applicationName, &c->credentials.secret,
                                            &step.answer);
    if (outcome == ZEL_XMPP_SASL_ANSWER)
        SendResponse_(c, &step);
    StepDestruct_(&step);
}

void ZelXmppSignalingConnectionProcessSaslSuccess(ZelXmppSignalingConnection* c, const ZelString* success)
{
    ZelBool verified = ZEL_TRUE;
    if (c->mechanism == ZEL_XMPP_SASL_SCRAM_SHA1 || c->mechanism == ZEL_XMPP_SASL_DIGEST_MD5)
    {
        SaslStep_ step;
        StepConstruct_(&step, c->allocator);
        ZelBool decoded = success == NULL || ZelBase64DecodeAppend(ZelStringCStr(success), success->size, &step.decoded);
        if (c->mechanism == ZEL_XMPP_SASL_SCRAM_SHA1)
            verified = decoded && ZelXmppSaslScramCheckSuccess(ZelStringCStr(&step.decoded), step.decoded.size,
                                                               &c->scramServerSignature);
        /* The rspauth may come with the success instead of in a challenge. */
        else if (c->digestAnswered != 2)
            verified = decoded && step.decoded.size > 0 &&
                       ZelXmppSaslDigestMd5CheckRspauth(ZelStringCStr(&step.decoded), step.decoded.size,
                                                        &c->scramServerSignature) == ZEL_XMPP_SASL_ANSWER;
        StepDestruct_(&step);
    }
    /* Going on would take a server that does not know the password for the real one. */
    if (!verified)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Invalid server signature");
        ZelXmppSignalingConnectionFailLogin_(c, ZEL_SIGNALING_LOGIN_AUTHENTICATION_ERROR);
        return;
    }
    ZelXmppSignalingConnectionOpenStream_(c);
}

void ZelXmppSignalingConnectionProcessSaslFailure(ZelXmppSignalingConnection* c, const ZelSharedPtr* failure)
{
    if (!ZelXmppSignalingConnectionEndNegotiation_(c))
        return;
    const ZelSharedPtr* condition = ZelXmppSaslFailureGetCondition(failure);
    const int32_t kind = condition != NULL ? ZelXmppSaslFailureConditionGetKind(condition) : 0;
    /* 2 account-disabled, 3 credentials-expired, 10 not-authorized. */
    const int32_t result = kind == 2 || kind == 3 ? ZEL_SIGNALING_LOGIN_INVALID_USER
                           : kind == 10          ? ZEL_SIGNALING_LOGIN_INVALID_PASSWORD
                                                 : ZEL_SIGNALING_LOGIN_AUTHENTICATION_ERROR;
    const ZelSharedPtr* textElement = ZelXmppSaslFailureGetText(failure);
    const char* text = textElement != NULL ? ZelXsdGetContentCStr(textElement) : NULL;
    if (text == NULL)
        text = kind > 0 ? ZelXmppSaslFailureConditionToString(kind) : "unknown error";
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Login failed: %s", text);
    ZelXmppSignalingConnectionLoginCompleted_(c, result);
}
