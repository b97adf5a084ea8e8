#ifndef ZEL_ICE_ZELSRTP_H
#define ZEL_ICE_ZELSRTP_H

#include "Zel/Ice/ZelConnection.h"
#include "Zel/Os/ZelDataBuffer.h"

/* What an SRTP plug-in supplies: a factory of sessions, and sessions that protect and unprotect RTP
   and RTCP with the keys of the two descriptions. Each object starts with a pointer to its table. */

typedef struct ZelSrtpFactory ZelSrtpFactory;
typedef struct ZelSrtpSession ZelSrtpSession;

typedef struct ZelSrtpSessionPlugIn
{
    /* Each set once: a later change is refused. */
    ZelBool (*SetLocalCryptoData)(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                  const ZelComponentEncryption* rtpCipher,
                                  const ZelComponentAuthentication* rtpAuthentication,
                                  const ZelComponentEncryption* rtcpCipher,
                                  const ZelComponentAuthentication* rtcpAuthentication);
    ZelBool (*SetRemoteCryptoData)(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                   const ZelComponentEncryption* rtpCipher,
                                   const ZelComponentAuthentication* rtpAuthentication,
                                   const ZelComponentEncryption* rtcpCipher,
                                   const ZelComponentAuthentication* rtcpAuthentication);
    ZelBool (*AddLocalSource)(ZelSrtpSession* session, uint32_t ssrc);
    void (*RemoveLocalSource)(ZelSrtpSession* session, uint32_t ssrc);
    void (*RemoveRemoteSource)(ZelSrtpSession* session, uint32_t ssrc);
    /* The protected packet goes into `out`, a constructed buffer. */
    ZelBool (*EncryptRtp)(ZelSrtpSession* session, const ZelTransportBuffer* buffers, uint32_t count,
                          ZelDataBuffer* out, ZelAllocator* allocator);
    ZelBool (*EncryptRtcp)(ZelSrtpSession* session, const uint8_t* data, uint32_t length, ZelDataBuffer* out,
                           ZelAllocator* allocator);
    ZelBool (*DecryptRtp)(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                          ZelAllocator* allocator);
    ZelBool (*DecryptRtcp)(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                           ZelAllocator* allocator);
} ZelSrtpSessionPlugIn;

struct ZelSrtpSession
{
    const ZelSrtpSessionPlugIn* plugIn;
};

typedef struct ZelSrtpFactoryPlugIn
{
    void (*Release)(ZelSrtpFactory* factory);
    ZelSrtpSession* (*Create)(ZelSrtpFactory* factory);
    void (*Destroy)(ZelSrtpFactory* factory, ZelSrtpSession* session);
} ZelSrtpFactoryPlugIn;

struct ZelSrtpFactory
{
    const ZelSrtpFactoryPlugIn* plugIn;
};

#endif
