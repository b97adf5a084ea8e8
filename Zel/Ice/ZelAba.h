#ifndef ZEL_ICE_ZELABA_H
#define ZEL_ICE_ZELABA_H

#include "Zel/Ice/ZelAbaAlgorithm.h"
#include "Zel/Ice/ZelDelayDiffTracker.h"
#include "Zel/Ice/ZelLossEventTracker.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"

/* Automatic bandwidth adjustment of one media session: the receiver side measures and sends
   feedback, the sender side turns feedback into a sending rate. */

typedef struct ZelRtpExtensionTfrc ZelRtpExtensionTfrc;
typedef struct ZelRtpExtensionSessionSeq ZelRtpExtensionSessionSeq;
typedef struct ZelRtcpPsfb ZelRtcpPsfb;
typedef struct ZelRtcpRtpfb ZelRtcpRtpfb;

#define ZEL_ABA_RATE_UNSET 0xFFFFFFFFu

/* Called outside the object's lock. Delay and arrival differences in µs. */
typedef void (*ZelAbaFeedbackCallback)(void* context, uint32_t echoedSendTime, uint32_t zero, uint32_t measuredRate,
                                       uint32_t lossEventRate, uint32_t receiveRate, int32_t avgDelayDifference,
                                       int32_t avgArrivalDifference, uint32_t feedbackMode);
/* The monotonic clock, replaceable for tests and simulations. */
typedef ZelTime (*ZelAbaClock)(void* context);

typedef struct ZelAba
{
    ZelMutex lock;
    ZelAllocator* allocator;
    uint32_t sendRate;
    uint32_t receiveRate;
    uint8_t sendEnabled;
    uint8_t receiveEnabled;
    ZelTime lastFeedbackTime;
    uint32_t peerLossRate;
    int32_t peerDelayDifference;
    ZelDelayDiffTracker delayTracker;
    ZelAbaAlgorithm receiverAlgorithm;
    ZelAbaAlgorithm senderAlgorithm;
    uint32_t roundTripTime;
    uint32_t sessionSendCounter;
    uint8_t haveReceiveRate;
    uint8_t haveFeedback;
    ZelLossEventTracker lossTracker;
    int32_t transit;
    uint32_t jitter;
    ZelTime startTime;
    uint8_t warmUp;
    uint32_t feedbackMode;
    uint8_t trustReceiverRate;
    /* Where the senders' first packets start the estimate: their nominal rates summed by the send
       path; the owner says when it is valid. */
    uint32_t startBitRate;
    uint8_t startBitRateValid;
    ZelString name;
    ZelAbaFeedbackCallback callback;
    void* context;
    ZelAbaClock clock;
    void* clockContext;
} ZelAba;

ZelAba* ZelAbaConstruct(ZelAba* aba, ZelAbaFeedbackCallback callback, const char* name, void* context,
                        ZelAllocator* allocator);
void ZelAbaDestruct(ZelAba* aba);
void ZelAbaReset(ZelAba* aba);
void ZelAbaSetClock(ZelAba* aba, ZelAbaClock clock, void* clockContext);

/* The two algorithms take one level, the delay tracker its own. */
void ZelAbaSetThresholds(ZelAba* aba, uint32_t algorithmLevel, uint32_t trackerLevel);
void ZelAbaSetSendEnabled(ZelAba* aba, ZelBool enabled);
void ZelAbaSetReceiveEnabled(ZelAba* aba, ZelBool enabled);
void ZelAbaSetFeedbackMode(ZelAba* aba, uint32_t mode);
void ZelAbaSetTrustReceiverRate(ZelAba* aba, ZelBool trust);

/* Receiver side, per packet with a TFRC item; sessionSeq and packet may be NULL. */
void ZelAbaRtpPacketReceived(ZelAba* aba, const ZelRtpExtensionTfrc* tfrc, const ZelRtpExtensionSessionSeq* sessionSeq,
                             ZelTime arrivalTime, uint32_t measuredRate, const ZelRtpHeader* packet,
                             uint32_t connectionValue, uint32_t sourceType);
/* Sender side. False only for a record that is not ABA feedback. */
ZelBool ZelAbaFeedbackReceived(ZelAba* aba, const ZelRtcpPsfb* feedback);
ZelBool ZelAbaOldFeedbackReceived(ZelAba* aba, const ZelRtcpRtpfb* oldFeedback);

/* The send path: the round trip (µs) for the TFRC item and the next 24-bit session sequence number. */
uint32_t ZelAbaGetRoundTripTime(ZelAba* aba);
uint32_t ZelAbaNextSessionSequence_(ZelAba* aba);

/* Unset rates read as 100,000,000; the send rate reads ZEL_ABA_RATE_UNSET while sending is disabled. */
uint32_t ZelAbaGetSendRate(ZelAba* aba);
uint32_t ZelAbaGetReceiveRate(ZelAba* aba);
/* RFC 3550 interarrival jitter in µs. */
uint32_t ZelAbaGetJitter(ZelAba* aba);

#endif
