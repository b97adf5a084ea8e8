#ifndef CODECS_SRTPPLUGIN_H
#define CODECS_SRTPPLUGIN_H

#include "Zel/Ice/ZelSrtp.h"

#include <srtp2/srtp.h>

/* SRTP for the RTP sessions: one send and one receive context per session, on the engine's own
   AES counter mode and HMAC-SHA1. */

typedef struct SrtpPlugIn
{
    ZelSrtpFactory factory; /* first: the plug-in is the RTP session's factory */
    ZelAllocator* allocator;
} SrtpPlugIn;

typedef struct SrtpSession
{
    ZelSrtpSession session; /* first: operations */
    SrtpPlugIn* plugIn;
    srtp_policy_t localPolicy;
    srtp_policy_t remotePolicy;
    srtp_t sendSession;
    srtp_t receiveSession;
    uint8_t* localKey; /* master key then master salt; NULL until set */
    uint32_t localKeyLength;
    uint8_t* remoteKey;
    uint32_t remoteKeyLength;
    /* Packets of each kind a master key may serve (its signalled lifetime; 0: only libsrtp's own
       limits), and how many it served: RTP and RTCP protected, then RTP and RTCP unprotected. */
    uint64_t localLifetime;
    uint64_t remoteLifetime;
    uint64_t served[4];
    ZelAllocator* allocator;
} SrtpSession;

/* Start order: core, logging, crypto, RTP, the log category, the counters, libsrtp with the
   engine's crypto types in place of its own. */
ZelBool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);

SrtpPlugIn* SrtpPlugInConstruct(SrtpPlugIn* plugIn, ZelAllocator* allocator);
void SrtpPlugInRelease(SrtpPlugIn* plugIn);

SrtpSession* SrtpSessionConstruct(SrtpSession* session, SrtpPlugIn* plugIn, ZelAllocator* allocator);

ZelBool SrtpSessionSetLocalCryptoData(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                      const ZelComponentEncryption* rtpCipher,
                                      const ZelComponentAuthentication* rtpAuthentication,
                                      const ZelComponentEncryption* rtcpCipher,
                                      const ZelComponentAuthentication* rtcpAuthentication);
ZelBool SrtpSessionSetRemoteCryptoData(ZelSrtpSession* session, const ZelMasterKeyList* keys,
                                       const ZelComponentEncryption* rtpCipher,
                                       const ZelComponentAuthentication* rtpAuthentication,
                                       const ZelComponentEncryption* rtcpCipher,
                                       const ZelComponentAuthentication* rtcpAuthentication);
void SrtpSessionRemoveLocalSource(ZelSrtpSession* session, uint32_t ssrc);
void SrtpSessionRemoveRemoteSource(ZelSrtpSession* session, uint32_t ssrc);
ZelBool SrtpSessionEncryptRtp(ZelSrtpSession* session, const ZelTransportBuffer* buffers, uint32_t count,
                              ZelDataBuffer* out, ZelAllocator* allocator);
ZelBool SrtpSessionEncryptRtcp(ZelSrtpSession* session, const uint8_t* data, uint32_t length, ZelDataBuffer* out,
                               ZelAllocator* allocator);
ZelBool SrtpSessionDecryptRtp(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                              ZelAllocator* allocator);
ZelBool SrtpSessionDecryptRtcp(ZelSrtpSession* session, const ZelDataBuffer* packet, ZelDataBuffer* out,
                               ZelAllocator* allocator);

/* Fills a libsrtp crypto policy from one component's descriptions; false (and a WARNING) for any
   suite but AES counter mode 128 or 256 with HMAC-SHA1 80 or 32. */
ZelBool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const ZelComponentEncryption* cipher,
                                      const ZelComponentAuthentication* authentication);

/* The text for a libsrtp status. */
const char* SrtpPlugInErrorText(int status);

/* The monotonic clock the statistics line reads; tests replace it. NULL restores the real one. */
typedef ZelTime (*SrtpPlugInClock)(void);
void SrtpPlugInSetClock(SrtpPlugInClock clock);

#endif
