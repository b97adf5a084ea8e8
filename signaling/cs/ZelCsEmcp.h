/*
 * Turns received text into a ZelCsEmcpMessage and turns ids and values into texts ready to send. A
 * reader constructs the message, takes the base info, checks the version, and then picks one typed
 * getter by message type and sub kind. The strings and buffers that the getters hand out belong to
 * the message, so it is destructed last. Texts to send come from the builders, which put the
 * caller's message id and sender id into the shared wrapping. The compatibility mode is state
 * shared by all callers and decides which version is current.
 */
#ifndef SIGNALING_CS_ZELCSEMCP_H
#define SIGNALING_CS_ZELCSEMCP_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* The message layer of the endpoint's protocol with its conference manager: reads received
   messages, builds the texts the endpoint sends, and holds the protocol version it speaks. Builders
   and getters log one error line naming the failed step and answer NULL or false. */

enum
{
    /* Sent by the manager and answered by the endpoint with a response or an error that carries
       the same message id. */
    ZEL_CS_EMCP_MESSAGE_COMMAND = 1,
    /* Goes only from the endpoint to the manager; the client logs a received one as not allowed
       and sends nothing back. */
    ZEL_CS_EMCP_MESSAGE_RESPONSE = 2,
    /* Also goes only from endpoint to manager, but a received one is answered with an error. */
    ZEL_CS_EMCP_MESSAGE_NOTIFICATION = 3,
    /* The manager's answer to a notification, matched to it by message id. */
    ZEL_CS_EMCP_MESSAGE_ACKNOWLEDGEMENT = 4,
    /* May stand in for either answer; the client treats one that matches a pending notification as
       a missing acknowledgement. */
    ZEL_CS_EMCP_MESSAGE_ERROR = 5
};

/* A parsed message; the pointers lead into the document it owns. */
typedef struct ZelCsEmcpMessage
{
    /* Owned by the message and given up in ZelCsEmcpMessageDestruct; the pointers below must not
       be used after that. */
    ZelSharedPtr* document;
    const ZelSharedPtr* content;
    const ZelString* version;
    /* The client compares this with the id of the contact the message came in on, and uses it to
       look up the contact when there is none. */
    const ZelString* senderId;
    /* Pairs question and answer: a response repeats the id of its command, an acknowledgement the
       id of its notification. */
    uint32_t messageId;
    uint32_t messageType;
    uint32_t subKind; /* the command, response, notification or acknowledgement kind; the error code */
    const ZelSharedPtr* body;
} ZelCsEmcpMessage;

/* Counted start and stop; the first start sets version "1.6.2" and mode 0. */
ZelBool ZelCsEmcpInitialize(void);
/* Must balance ZelCsEmcpInitialize: after two starts, the first call here leaves the layer running
   and the second stops it. */
void ZelCsEmcpUninitialize(void);

/* Mode 0 ("1.6.2"), 204 ("1.05") or 214 ("1.06"); false for any other. */
ZelBool ZelCsEmcpSetCompatibilityMode(uint32_t mode);
/* The client asks for this at each use, so a change takes effect at once: in mode 204 it accepts a
   manager address without an id, ignores a differing sender id and sends no ConnCheck. */
uint32_t ZelCsEmcpGetCompatibilityMode(void);
/* The client falls back on this when it is constructed without a system version of its own. */
const ZelString* ZelCsEmcpGetVersion(void);
int ZelCsEmcpGetLogCategory(void);
/* True when the major and minor numbers equal the current version's. */
ZelBool ZelCsEmcpVersionIsCompatible(const ZelString* version);

/* Parses length bytes of text. NULL means that the text could not be read, and then there is
   nothing to destruct. */
ZelCsEmcpMessage* ZelCsEmcpMessageConstruct(ZelCsEmcpMessage* message, const char* text, uint32_t length);
/* Call once for each successful construct, after the last use of any string or buffer read from
   the message. */
void ZelCsEmcpMessageDestruct(ZelCsEmcpMessage* message);

/* Read this first: the message type tells which family of getters applies, and the id is needed
   for any answer, even one that refuses the message. */
ZelBool ZelCsEmcpMessageGetBaseInfo(const ZelCsEmcpMessage* message, const ZelString** version,
                                    const ZelString** senderId, uint32_t* messageId, uint32_t* messageType);
ZelBool ZelCsEmcpMessageGetCommandConnect(const ZelCsEmcpMessage* message, const ZelString** endpointId);
ZelBool ZelCsEmcpMessageGetCommandStartUpdates(const ZelCsEmcpMessage* message);
/* The strings and appInfo lead into the message, so a caller that needs them after the message is
   gone must copy them. */
ZelBool ZelCsEmcpMessageGetCommandJoinConf(const ZelCsEmcpMessage* message, const ZelString** conferenceId,
                                           const ZelString** displayName, ZelBool* resume, const ZelString** routerId,
                                           const ZelString** routerAddress, const ZelString** routerInfo,
                                           const ZelDataBuffer** appInfo);
ZelBool ZelCsEmcpMessageGetCommandLeaveConf(const ZelCsEmcpMessage* message);
ZelBool ZelCsEmcpMessageGetCommandStartRing(const ZelCsEmcpMessage* message, const ZelString** source,
                                            uint32_t* duration, const ZelDataBuffer** ringInfo);
ZelBool ZelCsEmcpMessageGetCommandStopRing(const ZelCsEmcpMessage* message);
ZelBool ZelCsEmcpMessageGetCommandStartAlert(const ZelCsEmcpMessage* message, const ZelString** target,
                                             const ZelDataBuffer** alertInfo);
ZelBool ZelCsEmcpMessageGetCommandStopAlert(const ZelCsEmcpMessage* message, uint32_t* reasonCode);
ZelBool ZelCsEmcpMessageGetCommandEndpointStatus(const ZelCsEmcpMessage* message);
ZelBool ZelCsEmcpMessageGetCommandAppMsg(const ZelCsEmcpMessage* message, const ZelDataBuffer** appMsg);
ZelBool ZelCsEmcpMessageGetCommandReset(const ZelCsEmcpMessage* message, uint32_t* resetType);
/* True means only that the fields could be read; whether the manager accepted the join is told by
   rejectCode. */
ZelBool ZelCsEmcpMessageGetAcknowledgementJoin(const ZelCsEmcpMessage* message, uint32_t* rejectCode,
                                               const ZelString** version, const ZelString** sessionId,
                                               const ZelString** participantId);
ZelBool ZelCsEmcpMessageGetAcknowledgementExit(const ZelCsEmcpMessage* message);
ZelBool ZelCsEmcpMessageGetAcknowledgementHeartbeat(const ZelCsEmcpMessage* message, uint32_t* heartbeatStatus);
ZelBool ZelCsEmcpMessageGetAcknowledgementEndpointChanged(const ZelCsEmcpMessage* message, uint32_t* resultCode);
ZelBool ZelCsEmcpMessageGetAcknowledgementAppEvent(const ZelCsEmcpMessage* message, uint32_t* resultCode);
ZelBool ZelCsEmcpMessageGetAcknowledgementConnCheck(const ZelCsEmcpMessage* message);

/* Builders: each constructs output (default allocator; the caller destructs it) holding the whole
   message, or answers NULL with output left unbuilt. */
ZelString* ZelCsEmcpJoinNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                              const ZelString* sysVersion, const ZelString* localAddress,
                                              const ZelString* sessionId, const ZelString* endpointName,
                                              const ZelString* locationTag, const ZelString* externalAddress,
                                              uint32_t heartbeatTimeout);
/* The client does not call this in mode 204 and reports the send as failed instead. */
ZelString* ZelCsEmcpConnCheckNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId);
ZelString* ZelCsEmcpHeartbeatNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId);
ZelString* ZelCsEmcpExitNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId);
ZelString* ZelCsEmcpEndpointChangedNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                         const ZelString* conferenceId, const ZelString* routerId,
                                                         ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                         uint32_t lastAlert);
ZelString* ZelCsEmcpAppEventNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                  const ZelDataBuffer* eventData);
/* Takes a yes or no, where the other command responses take a result code. */
ZelString* ZelCsEmcpConnectResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                             ZelBool connectOk);
/* The client passes 0 to accept and 1 to reject, here and in the other builders with a resultCode. */
ZelString* ZelCsEmcpStartUpdatesResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                  uint32_t resultCode);
ZelString* ZelCsEmcpJoinConfResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                              uint32_t resultCode);
ZelString* ZelCsEmcpLeaveConfResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                               uint32_t resultCode);
ZelString* ZelCsEmcpStartRingResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                               uint32_t resultCode);
ZelString* ZelCsEmcpStopRingResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                              uint32_t resultCode);
ZelString* ZelCsEmcpStartAlertResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                uint32_t resultCode);
ZelString* ZelCsEmcpStopAlertResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                               uint32_t resultCode);
ZelString* ZelCsEmcpResetResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                           uint32_t resultCode);
/* Carries the same state values as the EndpointChanged notification, but as the answer to a
   command, so idNum is that command's id. */
ZelString* ZelCsEmcpEndpointStatusResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                    const ZelString* conferenceId, const ZelString* routerId,
                                                    ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                    uint32_t lastAlert);
/* The client passes NULL for resultData when there is no data or the buffer is empty. */
ZelString* ZelCsEmcpAppMsgResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                            uint32_t resultCode, const ZelDataBuffer* resultData);
/* idNum is the id of the message being refused, which lets the sender match the error to it. */
ZelString* ZelCsEmcpErrorConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId, uint32_t errVal);
/* The wrapping the builders share, over a notification or response choice value. */
ZelString* ZelCsEmcpNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                          const ZelSharedPtr* notification);
ZelString* ZelCsEmcpResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                      const ZelSharedPtr* response);

#endif
