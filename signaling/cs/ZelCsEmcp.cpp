#include "signaling/cs/ZelCsEmcp.h"

#include "signaling/cs/ZelCsConnMgr.h"
#include "signaling/cs/ZelCsContactMgr.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "schemas/CsEmcp/ZelSchemaCsEmcp.h"
#include "transport/ZelTransport.h"
#include "xml/ZelXmlModule.h"

#include <atomic>

#define EMCP_LOG_(level, ...) ZEL_LOG((level), gCategory_.load(), __VA_ARGS__)
#define EMCP_ERROR_(...) EMCP_LOG_(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)
#define EMCP_DEBUG_(...) EMCP_LOG_(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__)

/* The versions of the modes, built once at start: a mode change only moves an index, so that a
   message built on another thread never reads a version being freed. */
enum
{
    VERSION_CURRENT_ = 0,
    VERSION_204_,
    VERSION_214_,
    VERSION_COUNT_
};
static const char* const kVersionTexts_[VERSION_COUNT_] = {"1.6.2", "1.05", "1.06"};

static std::atomic<int> gCategory_{-1};
static ZelString gVersions_[VERSION_COUNT_];
static uint32_t gVersionNumbers_[VERSION_COUNT_][4];
static std::atomic<uint32_t> gVersion_{VERSION_CURRENT_};
static std::atomic<uint32_t> gMode_{0};
static int32_t gStarts_ = 0;

/* Up to four dot-separated decimal numbers; an empty part ends the parse with the rest 0. */
static ZelBool ZelCsEmcpVersionParse_(const char* text, uint32_t numbers[4])
{
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    if (text == NULL || *text == '\0' || *text == '.')
        return ZEL_FALSE;
    for (uint32_t part = 0; part < 4 && *text != '\0'; ++part)
    {
        if (*text == '.')
            break;
        uint64_t value = 0;
        for (; *text >= '0' && *text <= '9'; ++text)
            if ((value = value * 10 + (uint64_t)(*text - '0')) > 0xFFFFFFFFu)
                value = 0xFFFFFFFFu; /* a number past 32 bits stays at the largest */
        numbers[part] = (uint32_t)value;
        while (*text != '\0' && *text != '.')
            ++text;
        if (*text == '.')
            ++text;
    }
    return ZEL_TRUE;
}

static ZelBool ZelCsEmcpModuleStart_(void)
{
    gCategory_.store(ZelLogRegisterCategory("ZelCsEmcp", "Conference Server EMCP"));
    for (uint32_t i = 0; i < VERSION_COUNT_; ++i)
        if (ZelStringConstructCStr(&gVersions_[i], kVersionTexts_[i], ZelAllocatorGetDefault()) == NULL ||
            !ZelCsEmcpVersionParse_(kVersionTexts_[i], gVersionNumbers_[i]))
        {
            EMCP_ERROR_("EmcpInitialize failed - could not store version %s.", kVersionTexts_[i]);
            for (uint32_t j = 0; j <= i; ++j)
                ZelStringDestruct(&gVersions_[j]);
            return ZEL_FALSE;
        }
    gVersion_.store(VERSION_CURRENT_);
    gMode_.store(0);
    return ZEL_TRUE;
}

static void ZelCsEmcpModuleStop_(void)
{
    for (ZelString& version : gVersions_)
        ZelStringDestruct(&version);
}

static const ZelModuleTableEntry kEmcpTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
    {ZelCsContactMgrInitialize, ZelCsContactMgrUninitialize},
    {ZelCsEmcpModuleStart_, ZelCsEmcpModuleStop_},
};

ZelBool ZelCsEmcpInitialize(void)
{
    return ZelModuleTableInitialize(kEmcpTable_, ZEL_ARRAY_SIZE(kEmcpTable_), &gStarts_);
}

void ZelCsEmcpUninitialize(void)
{
    ZelModuleTableUninitialize(kEmcpTable_, ZEL_ARRAY_SIZE(kEmcpTable_), &gStarts_);
}

ZelBool ZelCsEmcpSetCompatibilityMode(uint32_t mode)
{
    if (mode == gMode_.load())
        return ZEL_TRUE;
    uint32_t version;
    switch (mode)
    {
    case 0:
        version = VERSION_CURRENT_;
        break;
    case 204:
        version = VERSION_204_;
        break;
    case 214:
        version = VERSION_214_;
        break;
    default:
        return ZEL_FALSE;
    }
    gVersion_.store(version);
    gMode_.store(mode);
    EMCP_LOG_(ZEL_LOGLEVEL_WARNING, "EMCP compatibility mode set to %u.", mode);
    return ZEL_TRUE;
}

uint32_t ZelCsEmcpGetCompatibilityMode(void)
{
    return gMode_.load();
}

const ZelString* ZelCsEmcpGetVersion(void)
{
    return &gVersions_[gVersion_.load()];
}

int ZelCsEmcpGetLogCategory(void)
{
    return gCategory_.load();
}

ZelBool ZelCsEmcpVersionIsCompatible(const ZelString* version)
{
    uint32_t numbers[4];
    if (version == NULL || !ZelCsEmcpVersionParse_(ZelStringCStr(version), numbers))
        return ZEL_FALSE;
    const uint32_t* current = gVersionNumbers_[gVersion_.load()];
    return numbers[0] == current[0] && numbers[1] == current[1];
}

/* ---- received messages ---- */

typedef const ZelSharedPtr* (*AlternativeGetter_)(const ZelSharedPtr*);

static const AlternativeGetter_ kCommandBodies_[] = {
    ZelCsEmcpParserCommandGetConnect,    ZelCsEmcpParserCommandGetStartUpdates,   ZelCsEmcpParserCommandGetJoinConf,
    ZelCsEmcpParserCommandGetLeaveConf,  ZelCsEmcpParserCommandGetStartRing,      ZelCsEmcpParserCommandGetStopRing,
    ZelCsEmcpParserCommandGetStartAlert, ZelCsEmcpParserCommandGetStopAlert,      ZelCsEmcpParserCommandGetEndpointStatus,
    ZelCsEmcpParserCommandGetAppMsg,     ZelCsEmcpParserCommandGetReset};
static const AlternativeGetter_ kResponseBodies_[] = {
    ZelCsEmcpParserResponseGetConnect,    ZelCsEmcpParserResponseGetStartUpdates, ZelCsEmcpParserResponseGetJoinConf,
    ZelCsEmcpParserResponseGetLeaveConf,  ZelCsEmcpParserResponseGetStartRing,    ZelCsEmcpParserResponseGetStopRing,
    ZelCsEmcpParserResponseGetStartAlert, ZelCsEmcpParserResponseGetStopAlert,    ZelCsEmcpParserResponseGetEndpointStatus,
    ZelCsEmcpParserResponseGetAppMsg,     ZelCsEmcpParserResponseGetReset};
static const AlternativeGetter_ kNotificationBodies_[] = {
    ZelCsEmcpParserNotificationGetJoin,     ZelCsEmcpParserNotificationGetExit,
    ZelCsEmcpParserNotificationGetHeartbeat, ZelCsEmcpParserNotificationGetEndpointChanged,
    ZelCsEmcpParserNotificationGetAppEvent, ZelCsEmcpParserNotificationGetConnCheck};
static const AlternativeGetter_ kAcknowledgementBodies_[] = {
    ZelCsEmcpParserAcknowledgementGetJoin,     ZelCsEmcpParserAcknowledgementGetExit,
    ZelCsEmcpParserAcknowledgementGetHeartbeat, ZelCsEmcpParserAcknowledgementGetEndpointChanged,
    ZelCsEmcpParserAcknowledgementGetAppEvent, ZelCsEmcpParserAcknowledgementGetConnCheck};

/* The selected body of a group: its kind and value; NULL for an empty group, an unknown element or
   an alternative without value. */
static const ZelSharedPtr* GroupBody_(const ZelSharedPtr* group, const ZelSharedPtr* (*choiceOf)(const ZelSharedPtr*),
                                      const AlternativeGetter_* bodies, uint32_t count, uint32_t* kind)
{
    if (group == NULL)
        return NULL;
    const ZelSharedPtr* choice = choiceOf(group);
    if (choice == NULL || choice->object == NULL)
        return NULL;
    const int32_t k = ZelXsdGetValueKind(choice);
    if (k < 1 || (uint32_t)k > count)
        return NULL;
    *kind = (uint32_t)k;
    return bodies[k - 1](choice);
}

ZelCsEmcpMessage* ZelCsEmcpMessageConstruct(ZelCsEmcpMessage* message, const char* text, uint32_t length)
{
    if (message == NULL || text == NULL)
    {
        EMCP_ERROR_("EmcpMessageConstruct failed - required parameters missing.");
        return NULL;
    }
    *message = ZelCsEmcpMessage{};
    ZelSharedPtr* document = ZelCsEmcpParserMessageCreateFromXml(text, length, ZelAllocatorGetDefault());
    if (document == NULL)
    {
        EMCP_ERROR_("EmcpMessageConstruct failed - ZelCsEmcpParserMessageCreateFromXml failed.");
        return NULL;
    }
    const ZelSharedPtr* content = ZelCsEmcpParserMessageGetChoice(document);
    /* The parser recovers from a missing member and leaves it at its default; a content that
       selects nothing is the one such gap a reader can see. */
    if (content == NULL || content->object == NULL || ZelXsdGetValueKind(content) == 0)
    {
        ZelXsdRootValueDestroy(document);
        EMCP_ERROR_("EmcpMessageConstruct failed - base information missing from message.");
        return NULL;
    }
    message->document = document;
    message->content = content;
    message->version = ZelCsEmcpParserMessageGetVersion(document);
    message->senderId = ZelCsEmcpParserMessageGetSenderId(document);
    message->messageId = *ZelCsEmcpParserMessageGetMessageId(document);
    message->messageType = (uint32_t)ZelXsdGetValueKind(content);
    EMCP_DEBUG_("Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
                (void*)message, ZelStringCStr(message->version), ZelStringCStr(message->senderId),
                (unsigned long)message->messageId, (int)message->messageType);
    switch (message->messageType)
    {
    case ZEL_CS_EMCP_MESSAGE_COMMAND:
        message->body = GroupBody_(ZelCsEmcpParserContentGetCommand(content), ZelCsEmcpParserCommandsGetChoice,
                                   kCommandBodies_, ZEL_ARRAY_SIZE(kCommandBodies_), &message->subKind);
        break;
    case ZEL_CS_EMCP_MESSAGE_RESPONSE:
        message->body = GroupBody_(ZelCsEmcpParserContentGetResponse(content), ZelCsEmcpParserResponsesGetChoice,
                                   kResponseBodies_, ZEL_ARRAY_SIZE(kResponseBodies_), &message->subKind);
        break;
    case ZEL_CS_EMCP_MESSAGE_NOTIFICATION:
        message->body = GroupBody_(ZelCsEmcpParserContentGetNotification(content),
                                   ZelCsEmcpParserNotificationsGetChoice, kNotificationBodies_,
                                   ZEL_ARRAY_SIZE(kNotificationBodies_), &message->subKind);
        break;
    case ZEL_CS_EMCP_MESSAGE_ACKNOWLEDGEMENT:
        message->body = GroupBody_(ZelCsEmcpParserContentGetAcknowledgement(content),
                                   ZelCsEmcpParserAcknowledgementsGetChoice, kAcknowledgementBodies_,
                                   ZEL_ARRAY_SIZE(kAcknowledgementBodies_), &message->subKind);
        break;
    case ZEL_CS_EMCP_MESSAGE_ERROR:
    {
        const uint32_t* error = ZelCsEmcpParserContentGetMessageError(content);
        if (error != NULL)
        {
            message->subKind = *error;
            return message;
        }
        break;
    }
    default:
        break;
    }
    if (message->body == NULL)
    {
        ZelXsdRootValueDestroy(document);
        *message = ZelCsEmcpMessage{};
        EMCP_ERROR_("EmcpMessageConstruct failed - could not get message contents.");
        return NULL;
    }
    return message;
}

void ZelCsEmcpMessageDestruct(ZelCsEmcpMessage* message)
{
    if (message == NULL || message->document == NULL)
        return;
    EMCP_DEBUG_("Destructing Message %p.", (void*)message);
    ZelXsdRootValueDestroy(message->document);
    *message = ZelCsEmcpMessage{};
}

ZelBool ZelCsEmcpMessageGetBaseInfo(const ZelCsEmcpMessage* message, const ZelString** version,
                                    const ZelString** senderId, uint32_t* messageId, uint32_t* messageType)
{
    if (message == NULL || message->document == NULL || version == NULL || senderId == NULL || messageId == NULL ||
        messageType == NULL)
    {
        EMCP_ERROR_("EmcpMessageGetBaseInfo failed - required parameters missing.");
        return ZEL_FALSE;
    }
    *version = message->version;
    *senderId = message->senderId;
    *messageId = message->messageId;
    *messageType = message->messageType;
    return ZEL_TRUE;
}

/* The body of the expected command or acknowledgement, after the checks every getter makes in
   the same order; NULL after logging the failed one. */
static const ZelSharedPtr* Body_(const ZelCsEmcpMessage* message, bool outsGiven, const char* getter, uint32_t type,
                                 uint32_t kind, AlternativeGetter_ alternative, const char* alternativeName)
{
    if (message == NULL || message->document == NULL || !outsGiven)
    {
        EMCP_ERROR_("%s failed - required parameters missing.", getter);
        return NULL;
    }
    if (message->messageType != type || message->subKind != kind)
    {
        EMCP_ERROR_("%s failed - wrong message type.", getter);
        return NULL;
    }
    const ZelSharedPtr* group = type == ZEL_CS_EMCP_MESSAGE_COMMAND ? ZelCsEmcpParserContentGetCommand(message->content)
                                                                     : ZelCsEmcpParserContentGetAcknowledgement(message->content);
    const ZelSharedPtr* choice = type == ZEL_CS_EMCP_MESSAGE_COMMAND ? ZelCsEmcpParserCommandsGetChoice(group)
                                                                      : ZelCsEmcpParserAcknowledgementsGetChoice(group);
    const ZelSharedPtr* body = alternative(choice);
    if (body == NULL || body->object == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", getter, alternativeName);
        return NULL;
    }
    return body;
}

#define COMMAND_BODY_(outs, Kind, kind)                                                                       \
    Body_(message, (outs), "EmcpMessageGetCommand" #Kind, ZEL_CS_EMCP_MESSAGE_COMMAND, (kind),               \
          ZelCsEmcpParserCommandGet##Kind, "ZelCsEmcpParserCommandGet" #Kind)
#define ACK_BODY_(outs, Kind, kind)                                                                           \
    Body_(message, (outs), "EmcpMessageGetAcknowledgement" #Kind, ZEL_CS_EMCP_MESSAGE_ACKNOWLEDGEMENT, (kind), \
          ZelCsEmcpParserAcknowledgementGet##Kind, "ZelCsEmcpParserAcknowledgementGet" #Kind)

/* A required enumeration that holds no listed code was missing or unreadable: the command must not
   be acted on as if it named one. */
static ZelBool RequiredCode_(const char* getter, const uint32_t* code, uint32_t* out)
{
    if (code == NULL || *code == ZEL_XSD_ENUM_UNKNOWN)
    {
        EMCP_ERROR_("%s failed - required parameters missing.", getter);
        return ZEL_FALSE;
    }
    *out = *code;
    return ZEL_TRUE;
}

/* An optional code: 0 (OK) when absent; an unlisted text stays the unknown code, never OK. */
static ZelBool OptionalCode_(const uint32_t* code, uint32_t* out)
{
    *out = code != NULL ? *code : 0;
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandConnect(const ZelCsEmcpMessage* message, const ZelString** endpointId)
{
    const ZelSharedPtr* body = COMMAND_BODY_(endpointId != NULL, Connect, 1);
    if (body == NULL)
        return ZEL_FALSE;
    *endpointId = ZelCsEmcpParserConnectComGetEndpointId(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandStartUpdates(const ZelCsEmcpMessage* message)
{
    return COMMAND_BODY_(true, StartUpdates, 2) != NULL;
}

ZelBool ZelCsEmcpMessageGetCommandJoinConf(const ZelCsEmcpMessage* message, const ZelString** conferenceId,
                                           const ZelString** displayName, ZelBool* resume, const ZelString** routerId,
                                           const ZelString** routerAddress, const ZelString** routerInfo,
                                           const ZelDataBuffer** appInfo)
{
    const ZelSharedPtr* body =
        COMMAND_BODY_(conferenceId != NULL && displayName != NULL && resume != NULL && routerId != NULL &&
                          routerAddress != NULL && routerInfo != NULL && appInfo != NULL,
                      JoinConf, 3);
    if (body == NULL)
        return ZEL_FALSE;
    *conferenceId = ZelCsEmcpParserJoinConfComGetConferenceId(body);
    *displayName = ZelCsEmcpParserJoinConfComGetDisplayName(body);
    *resume = *ZelCsEmcpParserJoinConfComGetResume(body) ? ZEL_TRUE : ZEL_FALSE;
    *routerId = ZelCsEmcpParserJoinConfComGetRouterId(body);
    *routerAddress = ZelCsEmcpParserJoinConfComGetRouterAddress(body);
    *routerInfo = ZelCsEmcpParserJoinConfComGetRouterInfo(body);
    *appInfo = ZelCsEmcpParserJoinConfComGetAppInfo(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandLeaveConf(const ZelCsEmcpMessage* message)
{
    return COMMAND_BODY_(true, LeaveConf, 4) != NULL;
}

ZelBool ZelCsEmcpMessageGetCommandStartRing(const ZelCsEmcpMessage* message, const ZelString** source,
                                            uint32_t* duration, const ZelDataBuffer** ringInfo)
{
    const ZelSharedPtr* body = COMMAND_BODY_(source != NULL && duration != NULL && ringInfo != NULL, StartRing, 5);
    if (body == NULL)
        return ZEL_FALSE;
    *source = ZelCsEmcpParserStartRingComGetSource(body);
    const uint32_t* d = ZelCsEmcpParserStartRingComGetDuration(body);
    *duration = d != NULL ? *d : 0;
    *ringInfo = ZelCsEmcpParserStartRingComGetRingInfo(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandStopRing(const ZelCsEmcpMessage* message)
{
    return COMMAND_BODY_(true, StopRing, 6) != NULL;
}

ZelBool ZelCsEmcpMessageGetCommandStartAlert(const ZelCsEmcpMessage* message, const ZelString** target,
                                             const ZelDataBuffer** alertInfo)
{
    const ZelSharedPtr* body = COMMAND_BODY_(target != NULL && alertInfo != NULL, StartAlert, 7);
    if (body == NULL)
        return ZEL_FALSE;
    *target = ZelCsEmcpParserStartAlertComGetTarget(body);
    *alertInfo = ZelCsEmcpParserStartAlertComGetAlertInfo(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandStopAlert(const ZelCsEmcpMessage* message, uint32_t* reasonCode)
{
    const ZelSharedPtr* body = COMMAND_BODY_(reasonCode != NULL, StopAlert, 8);
    return body != NULL &&
           RequiredCode_("EmcpMessageGetCommandStopAlert", ZelCsEmcpParserStopAlertComGetReasonCode(body), reasonCode);
}

ZelBool ZelCsEmcpMessageGetCommandEndpointStatus(const ZelCsEmcpMessage* message)
{
    return COMMAND_BODY_(true, EndpointStatus, 9) != NULL;
}

ZelBool ZelCsEmcpMessageGetCommandAppMsg(const ZelCsEmcpMessage* message, const ZelDataBuffer** appMsg)
{
    const ZelSharedPtr* body = COMMAND_BODY_(appMsg != NULL, AppMsg, 10);
    if (body == NULL)
        return ZEL_FALSE;
    *appMsg = ZelCsEmcpParserAppMsgComGetAppMsg(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetCommandReset(const ZelCsEmcpMessage* message, uint32_t* resetType)
{
    const ZelSharedPtr* body = COMMAND_BODY_(resetType != NULL, Reset, 11);
    return body != NULL &&
           RequiredCode_("EmcpMessageGetCommandReset", ZelCsEmcpParserResetComGetResetType(body), resetType);
}

ZelBool ZelCsEmcpMessageGetAcknowledgementJoin(const ZelCsEmcpMessage* message, uint32_t* rejectCode,
                                               const ZelString** version, const ZelString** sessionId,
                                               const ZelString** participantId)
{
    const ZelSharedPtr* body =
        ACK_BODY_(rejectCode != NULL && version != NULL && sessionId != NULL && participantId != NULL, Join, 1);
    if (body == NULL)
        return ZEL_FALSE;
    OptionalCode_(ZelCsEmcpParserJoinAckGetRejectCode(body), rejectCode);
    *version = ZelCsEmcpParserJoinAckGetVersion(body);
    *sessionId = ZelCsEmcpParserJoinAckGetSessionId(body);
    *participantId = ZelCsEmcpParserJoinAckGetParticipantId(body);
    return ZEL_TRUE;
}

ZelBool ZelCsEmcpMessageGetAcknowledgementExit(const ZelCsEmcpMessage* message)
{
    return ACK_BODY_(true, Exit, 2) != NULL;
}

ZelBool ZelCsEmcpMessageGetAcknowledgementHeartbeat(const ZelCsEmcpMessage* message, uint32_t* heartbeatStatus)
{
    const ZelSharedPtr* body = ACK_BODY_(heartbeatStatus != NULL, Heartbeat, 3);
    return body != NULL && OptionalCode_(ZelCsEmcpParserHeartbeatAckGetHeartbeatStatus(body), heartbeatStatus);
}

ZelBool ZelCsEmcpMessageGetAcknowledgementEndpointChanged(const ZelCsEmcpMessage* message, uint32_t* resultCode)
{
    const ZelSharedPtr* body = ACK_BODY_(resultCode != NULL, EndpointChanged, 4);
    return body != NULL && OptionalCode_(ZelCsEmcpParserEndpointChangedAckGetResultCode(body), resultCode);
}

ZelBool ZelCsEmcpMessageGetAcknowledgementAppEvent(const ZelCsEmcpMessage* message, uint32_t* resultCode)
{
    const ZelSharedPtr* body = ACK_BODY_(resultCode != NULL, AppEvent, 5);
    return body != NULL && OptionalCode_(ZelCsEmcpParserAppEventAckGetResultCode(body), resultCode);
}

ZelBool ZelCsEmcpMessageGetAcknowledgementConnCheck(const ZelCsEmcpMessage* message)
{
    return ACK_BODY_(true, ConnCheck, 6) != NULL;
}

/* ---- messages the endpoint sends ---- */

static ZelString* Missing_(const char* name)
{
    EMCP_ERROR_("%s failed - required parameters missing.", name);
    return NULL;
}

/* Releases the handles it holds when it goes, so that every failure path gives back what was built.
   File-local in linkage too: another file's helper of this name must not lend it its destructor. */
namespace
{
struct Handles_
{
    ZelSharedPtr h[4] = {};
    ~Handles_()
    {
        for (ZelSharedPtr& handle : h)
            ZelSharedPtrDestruct(&handle);
    }
};
} // namespace

static bool Given_(const ZelString* text)
{
    return text != NULL && text->size != 0;
}

static const char* Text_(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "";
}

/* The envelope around a content value, encoded into output. */
static ZelString* Envelope_(const char* name, const char* messageStep, ZelString* output, uint32_t idNum,
                            const ZelString* senderId, const ZelSharedPtr* content)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr message = {};
    if (ZelCsEmcpParserMessageConstructWithString_(&message, ZelCsEmcpGetVersion(), senderId, idNum, content,
                                                   allocator) == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", name, messageStep);
        return NULL;
    }
    if (ZelStringConstructDefault(output, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&message);
        EMCP_ERROR_("%s failed - StringConstructDefault failed.", name);
        return NULL;
    }
    const ZelBool encoded = ZelCsEmcpParserEmcpMessageElementEncode(&message, 0, output);
    ZelSharedPtrDestruct(&message);
    if (!encoded)
    {
        ZelStringDestruct(output);
        EMCP_ERROR_("%s failed - ZelCsEmcpParserEmcpMessageElementEncode failed.", name);
        return NULL;
    }
    return output;
}

typedef ZelSharedPtr* (*Wrapper_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);

/* What differs between wrapping a notification and a response, with the names their failures log. */
typedef struct Group_
{
    const char* name;
    Wrapper_ group;
    const char* groupStep;
    Wrapper_ content;
    const char* contentStep;
    const char* messageStep;
} Group_;

static const Group_ kNotifications_ = {"EmcpNotificationConstruct",
                                       ZelCsEmcpParserNotificationsConstruct,
                                       "EmcpParserNotificationsConstruct",
                                       ZelCsEmcpParserContentConstructNotification,
                                       "EmcpParserContentConstructNotification",
                                       "EmcpParserMessageConstructWithString_"};
static const Group_ kResponses_ = {"EmcpResponseConstruct",
                                   ZelCsEmcpParserResponsesConstruct,
                                   "ZelCsEmcpParserResponsesConstruct",
                                   ZelCsEmcpParserContentConstructResponse,
                                   "ZelCsEmcpParserContentConstructResponse",
                                   "ZelCsEmcpParserMessageConstructWithString_"};

static ZelString* GroupMessage_(const Group_* g, ZelString* output, uint32_t idNum, const ZelString* senderId,
                                const ZelSharedPtr* choice)
{
    if (output == NULL || senderId == NULL || choice == NULL)
        return Missing_(g->name);
    Handles_ built;
    if (g->group(&built.h[0], choice, ZelAllocatorGetDefault()) == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", g->name, g->groupStep);
        return NULL;
    }
    if (g->content(&built.h[1], &built.h[0], ZelAllocatorGetDefault()) == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", g->name, g->contentStep);
        return NULL;
    }
    return Envelope_(g->name, g->messageStep, output, idNum, senderId, &built.h[1]);
}

ZelString* ZelCsEmcpNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                          const ZelSharedPtr* notification)
{
    return GroupMessage_(&kNotifications_, output, idNum, senderId, notification);
}

ZelString* ZelCsEmcpResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                      const ZelSharedPtr* response)
{
    return GroupMessage_(&kResponses_, output, idNum, senderId, response);
}

ZelString* ZelCsEmcpErrorConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId, uint32_t errVal)
{
    static const char kName[] = "EmcpErrorConstruct";
    if (output == NULL || senderId == NULL)
        return Missing_(kName);
    EMCP_DEBUG_("Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum, Text_(senderId), (int)errVal);
    Handles_ built;
    if (ZelCsEmcpParserContentConstructMessageError(&built.h[0], &errVal, ZelAllocatorGetDefault()) == NULL)
    {
        EMCP_ERROR_("%s failed - EmcpParserContentConstructMessageError failed.", kName);
        return NULL;
    }
    return Envelope_(kName, "EmcpParserMessageConstructWithString_", output, idNum, senderId, &built.h[0]);
}

/* Wraps a built body into its alternative of the group, and the message around it. */
static ZelString* Wrap_(const Group_* g, const char* name, ZelString* output, uint32_t idNum, const ZelString* senderId,
                        ZelSharedPtr* body, Wrapper_ wrap, const char* wrapName)
{
    ZelSharedPtr choice = {};
    if (wrap(&choice, body, ZelAllocatorGetDefault()) == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", name, wrapName);
        return NULL;
    }
    ZelString* result = GroupMessage_(g, output, idNum, senderId, &choice);
    ZelSharedPtrDestruct(&choice);
    return result;
}

#define NOTIFY_(Kind) \
    Wrap_(&kNotifications_, kName, output, idNum, senderId, &built.h[0], ZelCsEmcpParserNotificationConstruct##Kind, \
            "ZelCsEmcpParserNotificationConstruct" #Kind)
#define RESPOND_(Kind) \
    Wrap_(&kResponses_, kName, output, idNum, senderId, &built.h[0], ZelCsEmcpParserResponseConstruct##Kind, \
             "ZelCsEmcpParserResponseConstruct" #Kind)

#define STEP_(call, fn)                                        \
    do                                                          \
    {                                                           \
        if ((call) == NULL)                                     \
        {                                                       \
            EMCP_ERROR_("%s failed - %s failed.", kName, fn); \
            return NULL;                                        \
        }                                                       \
    } while (0)

ZelString* ZelCsEmcpJoinNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                              const ZelString* sysVersion, const ZelString* localAddress,
                                              const ZelString* sessionId, const ZelString* endpointName,
                                              const ZelString* locationTag, const ZelString* externalAddress,
                                              uint32_t heartbeatTimeout)
{
    static const char kName[] = "EmcpJoinNotificationConstruct";
    if (ZelCsEmcpGetCompatibilityMode() != 0)
    {
        sysVersion = ZelCsEmcpGetVersion();
        externalAddress = NULL;
        heartbeatTimeout = 0;
    }
    if (output == NULL || senderId == NULL || sysVersion == NULL)
        return Missing_(kName);
    if (heartbeatTimeout != 0 && heartbeatTimeout < 20)
        heartbeatTimeout = 20;
    /* The session id is what lets a rejoin take the registration over: only its length is logged. */
    EMCP_DEBUG_("Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, "
                "sessionId:<%u bytes>, endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
                idNum, Text_(senderId), Text_(sysVersion), Text_(localAddress),
                sessionId != NULL ? sessionId->size : 0u, Text_(endpointName), Text_(locationTag),
                Text_(externalAddress), heartbeatTimeout);
    Handles_ built;
    ZelSharedPtr* join = &built.h[0];
    STEP_(ZelCsEmcpParserJoinNotConstructWithString_(join, sysVersion, ZelAllocatorGetDefault()),
          "ZelCsEmcpParserJoinNotConstructWithString_");
    if (Given_(localAddress))
        STEP_(ZelCsEmcpParserJoinNotSetLocalAddressWithString_(join, localAddress),
              "ZelCsEmcpParserJoinNotSetLocalAddressWithString_");
    if (Given_(sessionId))
        STEP_(ZelCsEmcpParserJoinNotSetSessionIdWithString_(join, sessionId),
              "ZelCsEmcpParserJoinNotSetSessionIdWithString_");
    if (Given_(endpointName))
        STEP_(ZelCsEmcpParserJoinNotSetEndpointNameWithString_(join, endpointName),
              "ZelCsEmcpParserJoinNotSetEndpointNameWithString_");
    if (Given_(locationTag))
        STEP_(ZelCsEmcpParserJoinNotSetLocationTagWithString_(join, locationTag),
              "ZelCsEmcpParserJoinNotSetLocationTagWithString_");
    if (Given_(externalAddress))
        STEP_(ZelCsEmcpParserJoinNotSetExternalAddressWithString_(join, externalAddress),
              "ZelCsEmcpParserJoinNotSetExternalAddressWithString_");
    if (heartbeatTimeout != 0)
        STEP_(ZelCsEmcpParserJoinNotSetHeartbeatTimeout(join, heartbeatTimeout),
              "ZelCsEmcpParserJoinNotSetHeartbeatTimeout");
    return NOTIFY_(Join);
}

/* The notifications without members. */
static ZelString* EmptyNotification_(const char* name, const char* kind, ZelString* output, uint32_t idNum,
                                     const ZelString* senderId, ZelSharedPtr* (*construct)(ZelSharedPtr*, ZelAllocator*),
                                     const char* constructName,
                                     Wrapper_ wrap, const char* wrapName)
{
    if (output == NULL || senderId == NULL)
        return Missing_(name);
    EMCP_DEBUG_("Constructing %s Notification (idNum:%u, senderId:%s).", kind, idNum, Text_(senderId));
    ZelSharedPtr body = {};
    if (construct(&body, ZelAllocatorGetDefault()) == NULL)
    {
        EMCP_ERROR_("%s failed - %s failed.", name, constructName);
        return NULL;
    }
    ZelString* result = Wrap_(&kNotifications_, name, output, idNum, senderId, &body, wrap, wrapName);
    ZelSharedPtrDestruct(&body);
    return result;
}

#define EMPTY_NOTIFICATION_(Kind)                                                                                   \
    EmptyNotification_("Emcp" #Kind "NotificationConstruct", #Kind, output, idNum, senderId,                       \
                       ZelCsEmcpParser##Kind##NotConstruct, "ZelCsEmcpParser" #Kind "NotConstruct",                \
                       ZelCsEmcpParserNotificationConstruct##Kind, "ZelCsEmcpParserNotificationConstruct" #Kind)

ZelString* ZelCsEmcpConnCheckNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId)
{
    /* Managers of that version do not know the check. */
    if (ZelCsEmcpGetCompatibilityMode() == 204)
        return NULL;
    return EMPTY_NOTIFICATION_(ConnCheck);
}

ZelString* ZelCsEmcpHeartbeatNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId)
{
    return EMPTY_NOTIFICATION_(Heartbeat);
}

ZelString* ZelCsEmcpExitNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId)
{
    return EMPTY_NOTIFICATION_(Exit);
}

/* The endpoint status both the EndpointChanged notification and the EndpointStatus response carry. */
static ZelSharedPtr* EndpointStatus_(const char* kName, ZelSharedPtr* status, const ZelString* conferenceId,
                                     const ZelString* routerId, ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                     uint32_t lastAlert)
{
    STEP_(ZelCsEmcpParserEndpointStatusTypeConstruct(status, ringing ? 1 : 0, alerting ? 1 : 0,
                                                     ZelAllocatorGetDefault()),
          "ZelCsEmcpParserEndpointStatusTypeConstruct");
    if (Given_(conferenceId))
        STEP_(ZelCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(status, conferenceId),
              "ZelCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_");
    if (Given_(routerId))
        STEP_(ZelCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(status, routerId),
              "ZelCsEmcpParserEndpointStatusTypeSetRouterIdWithString_");
    if (lastRing != 0)
        STEP_(ZelCsEmcpParserEndpointStatusTypeSetLastRing(status, lastRing), "ZelCsEmcpParserEndpointStatusTypeSetLastRing");
    if (lastAlert != 0)
        STEP_(ZelCsEmcpParserEndpointStatusTypeSetLastAlert(status, lastAlert),
              "ZelCsEmcpParserEndpointStatusTypeSetLastAlert");
    return status;
}

/* EndpointChanged notification or EndpointStatus response: the same status in another wrapping. */
static ZelString* StatusMessage_(bool response, ZelString* output, uint32_t idNum, const ZelString* senderId,
                                 const ZelString* conferenceId, const ZelString* routerId, ZelBool ringing,
                                 uint32_t lastRing, ZelBool alerting, uint32_t lastAlert)
{
    const char* kName = response ? "EmcpEndpointStatusResponseConstruct" : "EmcpEndpointChangedNotificationConstruct";
    if (output == NULL || senderId == NULL)
        return Missing_(kName);
    EMCP_DEBUG_("Constructing %s (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, ringing:%d, lastRing:%u, "
                "alerting:%d, lastAlert:%u).",
                response ? "EndpointStatus Response" : "EndpointChanged Notification", idNum, Text_(senderId),
                Text_(conferenceId), Text_(routerId), (int)ringing, lastRing, (int)alerting, lastAlert);
    Handles_ built;
    if (EndpointStatus_(kName, &built.h[1], conferenceId, routerId, ringing, lastRing, alerting, lastAlert) == NULL)
        return NULL;
    if (response)
    {
        STEP_(ZelCsEmcpParserEndpointStatusRespConstruct(&built.h[0], &built.h[1], ZelAllocatorGetDefault()),
              "ZelCsEmcpParserEndpointStatusRespConstruct");
        return RESPOND_(EndpointStatus);
    }
    STEP_(ZelCsEmcpParserEndpointChangedNotConstruct(&built.h[0], &built.h[1], ZelAllocatorGetDefault()),
          "ZelCsEmcpParserEndpointChangedNotConstruct");
    return NOTIFY_(EndpointChanged);
}

ZelString* ZelCsEmcpEndpointChangedNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                         const ZelString* conferenceId, const ZelString* routerId,
                                                         ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                         uint32_t lastAlert)
{
    return StatusMessage_(false, output, idNum, senderId, conferenceId, routerId, ringing, lastRing, alerting,
                          lastAlert);
}

ZelString* ZelCsEmcpAppEventNotificationConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                  const ZelDataBuffer* eventData)
{
    static const char kName[] = "EmcpAppEventNotificationConstruct";
    if (output == NULL || senderId == NULL || eventData == NULL)
        return Missing_(kName);
    EMCP_DEBUG_("Constructing AppEvent Notification (idNum:%u, senderId:%s, eventSize:%u).", idNum, Text_(senderId),
                eventData->size);
    Handles_ built;
    STEP_(ZelCsEmcpParserAppEventNotConstruct(&built.h[0], eventData, ZelAllocatorGetDefault()),
          "ZelCsEmcpParserAppEventNotConstruct");
    return NOTIFY_(AppEvent);
}

ZelString* ZelCsEmcpConnectResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                             ZelBool connectOk)
{
    static const char kName[] = "EmcpConnectResponseConstruct";
    if (output == NULL || senderId == NULL)
        return Missing_(kName);
    EMCP_DEBUG_("Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%d).", idNum, Text_(senderId),
                (int)connectOk);
    Handles_ built;
    STEP_(ZelCsEmcpParserConnectRespConstruct(&built.h[0], connectOk ? 1 : 0, ZelAllocatorGetDefault()),
          "ZelCsEmcpParserConnectRespConstruct");
    return RESPOND_(Connect);
}

/* The responses that carry a result code alone, written only when it is not OK. */
#define RESULT_RESPONSE_(Kind)                                                                                        \
    ZelString* ZelCsEmcp##Kind##ResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,       \
                                                  uint32_t resultCode)                                                \
    {                                                                                                                 \
        static const char kName[] = "Emcp" #Kind "ResponseConstruct";                                                 \
        if (output == NULL || senderId == NULL)                                                                       \
            return Missing_(kName);                                                                                   \
        EMCP_DEBUG_("Constructing " #Kind " Response (idNum:%u, senderId:%s, resultCode:%d).", idNum, Text_(senderId), \
                    (int)resultCode);                                                                                 \
        Handles_ built;                                                                                               \
        STEP_(ZelCsEmcpParser##Kind##RespConstruct(&built.h[0], ZelAllocatorGetDefault()),                            \
              "ZelCsEmcpParser" #Kind "RespConstruct");                                                               \
        if (resultCode != 0)                                                                                          \
            STEP_(ZelCsEmcpParser##Kind##RespSetResultCode(&built.h[0], resultCode),                                  \
                  "ZelCsEmcpParser" #Kind "RespSetResultCode");                                                       \
        return RESPOND_(Kind);                                                                                        \
    }

RESULT_RESPONSE_(StartUpdates)
RESULT_RESPONSE_(JoinConf)
RESULT_RESPONSE_(LeaveConf)
RESULT_RESPONSE_(StartRing)
RESULT_RESPONSE_(StopRing)
RESULT_RESPONSE_(StartAlert)
RESULT_RESPONSE_(StopAlert)
RESULT_RESPONSE_(Reset)

ZelString* ZelCsEmcpEndpointStatusResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                                    const ZelString* conferenceId, const ZelString* routerId,
                                                    ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                    uint32_t lastAlert)
{
    return StatusMessage_(true, output, idNum, senderId, conferenceId, routerId, ringing, lastRing, alerting,
                          lastAlert);
}

ZelString* ZelCsEmcpAppMsgResponseConstruct(ZelString* output, uint32_t idNum, const ZelString* senderId,
                                            uint32_t resultCode, const ZelDataBuffer* resultData)
{
    static const char kName[] = "EmcpAppMsgResponseConstruct";
    if (output == NULL || senderId == NULL)
        return Missing_(kName);
    EMCP_DEBUG_("Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, resultSize:%u).", idNum,
                Text_(senderId), (int)resultCode, resultData != NULL ? resultData->size : 0u);
    Handles_ built;
    STEP_(ZelCsEmcpParserAppMsgRespConstruct(&built.h[0], ZelAllocatorGetDefault()), "ZelCsEmcpParserAppMsgRespConstruct");
    if (resultCode != 0)
        STEP_(ZelCsEmcpParserAppMsgRespSetResultCode(&built.h[0], resultCode), "ZelCsEmcpParserAppMsgRespSetResultCode");
    if (resultData != NULL && resultData->size != 0)
        STEP_(ZelCsEmcpParserAppMsgRespSetResultData(&built.h[0], resultData), "ZelCsEmcpParserAppMsgRespSetResultData");
    return RESPOND_(AppMsg);
}
