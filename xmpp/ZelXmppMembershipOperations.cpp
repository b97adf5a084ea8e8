/* What a membership does inside its room besides entering and leaving: messages, subject, chat
   states and receipts both ways, its own presence, invitations, kicking, room properties and
   clearances, history and message cursors, and camera control. */
#include "xmpp/ZelXmppMembership.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelLog.h"
#include "model/room/ZelRoomClearances.h"
#include "model/source/ZelFeccCommand.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "schemas/XmppAddress/ZelSchemaXmppAddress.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"
#include "schemas/XmppFecc/ZelSchemaXmppFecc.h"
#include "schemas/XmppMessageCursor/ZelSchemaXmppMessageCursor.h"
#include "schemas/XmppMucAdmin/ZelSchemaXmppMucAdmin.h"
#include "schemas/XmppMucHistory/ZelSchemaXmppMucHistory.h"
#include "schemas/XmppMucOwner/ZelSchemaXmppMucOwner.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppMembershipMessages.h"
#include "xmpp/ZelXmppRoomConfig.h"
#include "xmpp/ZelXmppService.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* Wire codes of the bindings. */
enum
{
    // Zero is a real type here, so a missing type has to be recognised by its NULL pointer, as
    // AnswerKind_ does, and not by a zero code.
    IQ_ERROR_ = 0,
    IQ_GET_ = 1,
    IQ_RESULT_ = 2,
    IQ_SET_ = 3
};
enum
{
    MESSAGE_GROUPCHAT_ = 2,
    MESSAGE_NORMAL_ = 4
};
enum
{
    // These subtypes of a live message count from zero, while the history codes further down use 1
    // and 2 for the same two events. Each reader maps its own table to the message types 1 and 2,
    // so the constants must not be swapped.
    SUBTYPE_MEDIASTART_ = 0,
    SUBTYPE_MEDIASTOP_ = 1
};
enum
{
    SHOW_AWAY_ = 0,
    SHOW_CHAT_ = 1,
    SHOW_DND_ = 2,
    SHOW_XA_ = 3
};
enum
{
    // The order is alphabetical, not by rank, so these codes cannot be compared to find the higher
    // one. AdminItem_ gets from a clearance to one of them through its own table.
    AFFILIATION_ADMIN_ = 0,
    AFFILIATION_MEMBER_ = 1,
    AFFILIATION_NONE_ = 2,
    AFFILIATION_OUTCAST_ = 3,
    AFFILIATION_OWNER_ = 4
};
enum
{
    ROLE_MODERATOR_ = 0,
    ROLE_NONE_ = 1
};
enum
{
    ADDRESS_OFROM_ = 6
};
enum
{
    HISTORY_MEDIASTART_ = 1,
    HISTORY_MEDIASTOP_ = 2
};
enum
{
    // One past the chat states 0 to 4 of PushChatState_ and ReadPayloads_. A message that leaves
    // this value in place reports no chat state to the listener.
    NO_CHAT_STATE_ = 5
};
enum
{
    SENDER_ROOM_ = 1,
    SENDER_UNKNOWN_ = 2
};

static ZelXmppMembership* From_(ZelSignalingMembership* m)
{
    // Functions that take a handle come through here to reach the membership behind it; on the way
    // out, callbacks and listeners are given the same interface as &m->iface.
    return ZelXmppMembershipFromInterface(m);
}

/* ---- Result codes ---- */

static const char* const kGetResults_[] = {"OK", "No Response", "Unauthorized", "Miscellaneous Local Error",
                                           "Miscellaneous Remote Error"};
// The position is the code: SetErrorCode_ and SetFailure_ return indexes into this list, so an
// entry inserted here shifts the text of each code after it. Code 2 is a conflict here but a
// missing authorisation in the list for reads, so a code has to be looked up in the list of its
// own kind of request.
static const char* const kSetResults_[] = {"OK",          "No Response",           "Conflict",
                                           "Unauthorized", "Not Acceptable",       "Not Allowed",
                                           "Miscellaneous Local Error", "Miscellaneous Remote Error"};

const char* ZelXmppMembershipGetResultName(int32_t result)
{
    // Code 2 gives "Unauthorized", while -1 or 5 lie outside the five entries and give "Unknown".
    return result >= 0 && result < (int32_t)ZEL_ARRAY_SIZE(kGetResults_) ? kGetResults_[result] : "Unknown";
}

const char* ZelXmppMembershipSetResultName(int32_t result)
{
    // The last entry is 7; 8 or a negative code gives "Unknown" instead of reading outside the
    // table.
    return result >= 0 && result < (int32_t)ZEL_ARRAY_SIZE(kSetResults_) ? kSetResults_[result] : "Unknown";
}

// Follows answer, error and condition, where the error and its condition may each be missing, and
// falls back to an empty string so that the callers can compare the name without a NULL test.
static const char* ConditionName_(const ZelSharedPtr* response)
{
    const ZelSharedPtr* error = ZelXmppIqGetError(response);
    const ZelSharedPtr* condition = error != NULL ? ZelXmppStanzaErrorGetCondition(error) : NULL;
    return condition != NULL ? ZelXmppStanzaErrorConditionGetKindName(ZelXmppStanzaErrorConditionGetKind(condition))
                             : "";
}

static int32_t GetErrorCode_(const ZelSharedPtr* response)
{
    const char* name = ConditionName_(response);
    // Both refusals give 2, "Unauthorized". Any other condition, and an error that names none,
    // gives 4, "Miscellaneous Remote Error".
    return strcmp(name, "forbidden") == 0 || strcmp(name, "not-authorized") == 0 ? 2 : 4;
}

static int32_t SetErrorCode_(const ZelSharedPtr* response)
{
    // Two conditions share code 3, since the result list has a single entry for a missing
    // authorisation.
    static const struct
    {
        const char* condition;
        int32_t code;
    } kCodes[] = {{"conflict", 2}, {"forbidden", 3}, {"not-authorized", 3}, {"not-acceptable", 4}, {"not-allowed", 5}};
    const char* name = ConditionName_(response);
    for (const auto& c : kCodes)
        if (strcmp(name, c.condition) == 0)
            return c.code;
    // A condition that is not listed, such as item-not-found, or an empty name ends here as
    // "Miscellaneous Remote Error".
    return 7;
}

/* How an answer came back: no answer, an error, a result, or something else. */
enum
{
    ANSWER_NONE_ = 0,
    ANSWER_ERROR_ = 1,
    ANSWER_RESULT_ = 2,
    ANSWER_OTHER_ = 3
};

// The error test comes before the result test, so an answer with an error element counts as an
// error whatever its type says. An answer with neither a type nor an error is ANSWER_OTHER_.
static int32_t AnswerKind_(const ZelSharedPtr* response)
{
    if (response == NULL)
        return ANSWER_NONE_;
    const uint32_t* type = ZelXmppIqGetType(response);
    if ((type != NULL && *type == IQ_ERROR_) || ZelXmppIqGetError(response) != NULL)
        return ANSWER_ERROR_;
    return type != NULL && *type == IQ_RESULT_ ? ANSWER_RESULT_ : ANSWER_OTHER_;
}

/* ---- Small builders ---- */

/* Takes the payload's reference into the vector. */
static ZelBool Push_(ZelVector<ZelSharedPtr>* payloads, ZelSharedPtr* payload, ZelSharedPtr* made)
{
    // Callers build the payload inside the argument list, so made is the constructor's return
    // value, and NULL means that payload was never constructed and must not be destructed. Once it
    // is built, the local reference ends here whether or not the vector took the entry, so a
    // caller has nothing to clean up after this call.
    if (made == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelVectorPushBack(payloads, payload);
    ZelSharedPtrDestruct(payload);
    return ok;
}

// The numbers are the interface's chat states, and ReadPayloads_ uses the same ones for reception:
// 1 is sent as composing, and a received composing is reported as 1. Both places have to change
// together.
static ZelBool PushChatState_(ZelVector<ZelSharedPtr>* payloads, int32_t state, ZelAllocator* allocator)
{
    const uint32_t empty = 0;
    ZelSharedPtr p;
    switch (state)
    {
    case 0: return Push_(payloads, &p, ZelXmppMessagePayloadConstructActive(&p, &empty, allocator));
    case 1: return Push_(payloads, &p, ZelXmppMessagePayloadConstructComposing(&p, &empty, allocator));
    case 2: return Push_(payloads, &p, ZelXmppMessagePayloadConstructGone(&p, &empty, allocator));
    case 3: return Push_(payloads, &p, ZelXmppMessagePayloadConstructInactive(&p, &empty, allocator));
    case 4: return Push_(payloads, &p, ZelXmppMessagePayloadConstructPaused(&p, &empty, allocator));
    default: return ZEL_FALSE;
    }
}

static ZelBool PushReceived_(ZelVector<ZelSharedPtr>* payloads, const char* id, ZelAllocator* allocator)
{
    ZelSharedPtr received, p;
    if (ZelXmppMessageReceiptsReceivedConstruct(&received, 0, allocator) == NULL)
        return ZEL_FALSE;
    // A receipt without its id would acknowledge nothing, so a failed SetId skips the push. The
    // element was constructed above and is destructed on either outcome.
    ZelBool ok = ZelXmppMessageReceiptsReceivedSetId(&received, id) != NULL &&
                 Push_(payloads, &p, ZelXmppMessagePayloadConstructReceived(&p, &received, allocator));
    ZelSharedPtrDestruct(&received);
    return ok;
}

/* Copies the room JID under the lock; false unless the room is in one of the states of the mask
   (bit per room state). */
static ZelBool RoomJidIn_(ZelXmppMembership* m, uint32_t states, ZelString* roomJid)
{
    // Constructed before anything is tested, so roomJid is valid after a false return too and each
    // caller destructs it in both cases.
    ZelStringConstructDefault(roomJid, m->allocator);
    ZelMutexLock(&m->lock);
    // The current state selects one bit: if the state's number were 5, 1u << 5 is 32 and the mask
    // must contain 32. A room that has no JID yet fails for any mask.
    const ZelBool ok = (states & (1u << m->roomState)) != 0 && ZelStringLength(&m->roomJid) != 0 &&
                       ZelStringAssign(roomJid, &m->roomJid) != NULL;
    ZelMutexUnlock(&m->lock);
    return ok;
}

#define ENTERED_ (1u << ZEL_XMPP_ROOM_ENTERED)
// With all bits set the state test passes in every state, which leaves only the demand that the
// room has a JID.
#define ANY_STATE_ 0xffffffffu

/* A message of these payloads to the room (groupchat) or, with typed false, without a type. */
static ZelBool SendToRoom_(ZelXmppMembership* m, const ZelString* roomJid, ZelVector<ZelSharedPtr>* payloads,
                           ZelBool groupchat)
{
    ZelSharedPtr message;
    if (ZelXmppMessageConstruct(&message, m->allocator) == NULL)
        return ZEL_FALSE;
    // The send is the last link of the chain, so a setter that fails keeps an incomplete message
    // from going out. Without groupchat the type is left unset, which XMPP treats as a normal
    // message.
    ZelBool ok = ZelXmppMessageSetTo(&message, roomJid) != NULL && ZelXmppMessageSetPayloads(&message, payloads) != NULL &&
                 (!groupchat || ZelXmppMessageSetType(&message, MESSAGE_GROUPCHAT_) != NULL) &&
                 ZelXmppSignalingConnectionSendMessage(m->connection, &message);
    ZelSharedPtrDestruct(&message);
    return ok;
}

/* ---- Messages, subject, chat states, receipts, presence ---- */

/* One text child (body or subject) and an active chat state, to the entered room. */
static ZelBool SendText_(ZelXmppMembership* m, const char* text, ZelBool subject)
{
    ZelString room;
    // From here on ok carries the first failure through the whole function; the vector and the
    // string are constructed regardless, so the single exit can destruct both.
    ZelBool ok = RoomJidIn_(m, ENTERED_, &room);
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    ZelSharedPtr child, p;
    // NULL is sent as an empty text. For a subject that is the way multi-user chat removes the
    // current one.
    const char* value = text != NULL ? text : "";
    // Remembers whether child was constructed, because only then may it be destructed below, even
    // when a later step turns ok to false.
    ZelBool built = ok && (subject ? ZelXmppSubjectConstruct(&child, value, m->allocator)
                                   : ZelXmppBodyConstruct(&child, value, m->allocator)) != NULL;
    ok = built && Push_(&payloads, &p,
                        subject ? ZelXmppMessagePayloadConstructSubject(&p, &child, m->allocator)
                                : ZelXmppMessagePayloadConstructBody(&p, &child, m->allocator));
    if (built)
        ZelSharedPtrDestruct(&child);
    // State 0 is active: it goes out beside the text so that the other occupants stop showing this
    // one as composing.
    ok = ok && PushChatState_(&payloads, 0, m->allocator) && SendToRoom_(m, &room, &payloads, ZEL_TRUE);
    ZelVectorDestruct(&payloads);
    ZelStringDestruct(&room);
    return ok;
}

ZelBool ZelXmppMembershipSetSubject(ZelSignalingMembership* handle, const char* text)
{
    return SendText_(From_(handle), text, ZEL_TRUE);
}

ZelBool ZelXmppMembershipSendMessage(ZelSignalingMembership* handle, const char* text)
{
    return SendText_(From_(handle), text, ZEL_FALSE);
}

ZelBool ZelXmppMembershipSendChatState(ZelSignalingMembership* handle, int32_t state)
{
    ZelXmppMembership* m = From_(handle);
    // Tested before the string and the vector exist, so this return has nothing to destruct.
    if (state < 0 || state > 4)
        return ZEL_FALSE;
    ZelString room;
    ZelBool ok = RoomJidIn_(m, ENTERED_, &room);
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    ok = ok && PushChatState_(&payloads, state, m->allocator) && SendToRoom_(m, &room, &payloads, ZEL_TRUE);
    ZelVectorDestruct(&payloads);
    ZelStringDestruct(&room);
    return ok;
}

// The room JID comes from the caller, since ProcessMessage answers with the copy it took while it
// saw the room as entered. The receipt goes out without the groupchat type.
static ZelBool SendReceipt_(ZelXmppMembership* m, const ZelString* room, const char* id)
{
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    ZelBool ok = PushReceived_(&payloads, id, m->allocator) && SendToRoom_(m, room, &payloads, ZEL_FALSE);
    ZelVectorDestruct(&payloads);
    return ok;
}

ZelBool ZelXmppMembershipSendMessageAcknowledged(ZelSignalingMembership* handle, uint64_t messageId)
{
    ZelXmppMembership* m = From_(handle);
    // Asks the room's service for the receipts feature first. That check takes the lock itself, as
    // does RoomJidIn_ below, so neither may be called with the lock held.
    if (!ZelXmppMembershipIsReceiptSupported(handle))
        return ZEL_FALSE;
    ZelString room;
    // The largest 64-bit number has 20 decimal digits, so with the terminator it needs 21 of the
    // 24 bytes.
    char id[24];
    snprintf(id, sizeof id, "%llu", (unsigned long long)messageId);
    ZelBool ok = RoomJidIn_(m, ENTERED_, &room) && SendReceipt_(m, &room, id);
    ZelStringDestruct(&room);
    return ok;
}

ZelBool ZelXmppMembershipSetPresence(ZelSignalingMembership* handle, const ZelContactPresence* presence)
{
    ZelXmppMembership* m = From_(handle);
    // In multi-user chat an unavailable presence sent to one's own occupant JID means leaving the
    // room, so it is refused here rather than sent as a mere change of state.
    if (presence == NULL || presence->state == ZelContactPresenceState_Unavailable)
        return ZEL_FALSE;
    ZelString to;
    ZelStringConstructDefault(&to, m->allocator);
    ZelMutexLock(&m->lock);
    // Room presence is addressed to the membership's own occupant JID. It is empty before one has
    // been assigned, and then nothing is sent.
    ZelBool ok = ZelStringLength(&m->occupantJid) != 0 && ZelStringAssign(&to, &m->occupantJid) != NULL;
    ZelMutexUnlock(&m->lock);
    ZelSharedPtr stanza, p, status;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    uint32_t show = 0;
    // The chain yields whether a show element is needed and sets show on the way. A state outside
    // these four, such as plain availability, gets no show element, which is how XMPP expresses
    // it.
    const ZelBool hasShow = presence->state == ZelContactPresenceState_DoNotDisturb ? (show = SHOW_DND_, ZEL_TRUE)
                            : presence->state == ZelContactPresenceState_ExtendedAway ? (show = SHOW_XA_, ZEL_TRUE)
                            : presence->state == ZelContactPresenceState_Away ? (show = SHOW_AWAY_, ZEL_TRUE)
                            : presence->state == ZelContactPresenceState_InterestedInChat ? (show = SHOW_CHAT_, ZEL_TRUE)
                                                                                          : ZEL_FALSE;
    if (ok && hasShow)
        ok = Push_(&payloads, &p, ZelXmppPresencePayloadConstructShow(&p, &show, m->allocator));
    // An empty status adds no element. The assignment inside the condition makes a failed
    // construction skip the block and also leaves ok false, so that the presence is not sent
    // without its status.
    if (ok && ZelStringLength(&presence->status) != 0 &&
        (ok = ZelXmppStatusConstruct(&status, &presence->status, m->allocator) != NULL))
    {
        ok = Push_(&payloads, &p, ZelXmppPresencePayloadConstructStatus(&p, &status, m->allocator));
        ZelSharedPtrDestruct(&status);
    }
    if (ok && (ok = ZelXmppPresenceConstruct(&stanza, m->allocator) != NULL))
    {
        // With neither show nor status there are no payloads to set, and the bare presence is
        // complete as it is.
        ok = ZelXmppPresenceSetTo(&stanza, &to) != NULL &&
             (ZelVectorSize(&payloads) == 0 || ZelXmppPresenceSetPayloads(&stanza, &payloads) != NULL) &&
             ZelXmppSignalingConnectionSendPresence(m->connection, &stanza);
        ZelSharedPtrDestruct(&stanza);
    }
    ZelVectorDestruct(&payloads);
    ZelStringDestruct(&to);
    return ok;
}

/* ---- Invitations ---- */

static ZelBool MucUserEntry_(ZelXmppMembership* m, const ZelString* room, const ZelString* to, const char* reason,
                             ZelBool decline)
{
    // Invitation and decline share one element, and only the choice wrapped around it differs. to
    // is the invited user in the first case and the inviter in the second; the message itself goes
    // to the room, which passes it on.
    ZelSharedPtr invite, choice;
    if (ZelXmppMucUserInviteConstruct(&invite, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppMucUserInviteSetTo(&invite, to) != NULL &&
                 (reason == NULL || ZelXmppMucUserInviteSetReason(&invite, reason) != NULL) &&
                 (decline ? ZelXmppMucUserChoiceConstructDecline(&choice, &invite, m->allocator)
                          : ZelXmppMucUserChoiceConstructInvite(&choice, &invite, m->allocator)) != NULL;
    ZelSharedPtrDestruct(&invite);
    if (!ok)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> entries;
    ZelVectorConstructDefault(&entries, m->allocator);
    // The choice is already known to be built, so it stands both for the payload and for the
    // constructor's result that Push_ tests.
    ok = Push_(&entries, &choice, &choice) &&
         ZelXmppSignalingConnectionSendMessageWithItems(m->connection, &entries, NULL, room);
    ZelVectorDestruct(&entries);
    return ok;
}

/* One invitation now: to the contact's present resource when there is one, mediated by a
   members-only room, else direct. */
static ZelBool InviteNow_(ZelXmppMembership* m, const ZelString* userId, const char* reason)
{
    ZelString room;
    // Inviting is not bound to the entered state; it only needs the room's JID to name in the
    // invitation.
    if (!RoomJidIn_(m, ANY_STATE_, &room))
    {
        ZelStringDestruct(&room);
        return ZEL_FALSE;
    }
    ZelMutexLock(&m->lock);
    // The flag counts only when the property is marked as set, so a room whose configuration is
    // not known here gets direct invitations. The stored properties change when AnswerSet_ sees a
    // change granted.
    const ZelBool mediated =
        ZelRoomPropertiesIsSet(&m->roomProperties, ZEL_ROOMPROPERTIES_MEMBERSONLY) && m->roomProperties.membersOnly;
    ZelMutexUnlock(&m->lock);
    ZelString to;
    // Without a present resource the user id itself becomes the address. If that copy fails as
    // well, to was never constructed, which is why only room is destructed on this path.
    if (ZelXmppContactManagementGetContactResource(&m->service->contactManagement, &to, userId) == NULL &&
        ZelStringConstructCopy(&to, userId) == NULL)
    {
        ZelStringDestruct(&room);
        return ZEL_FALSE;
    }
    ZelBool ok;
    if (mediated)
        ok = MucUserEntry_(m, &room, &to, reason, ZEL_FALSE);
    else
    {
        ZelSharedPtr element;
        ok = ZelXmppConferenceElementConstruct(&element, ZEL_XSD_EMPTY, &room, m->allocator) != NULL;
        if (ok)
        {
            ZelString text;
            // Built for a NULL reason too, so that it can be destructed without a test; in that
            // case the element's reason is left unset.
            ZelStringConstructCStr(&text, reason != NULL ? reason : "", m->allocator);
            ok = reason == NULL || ZelXmppConferenceElementSetReason(&element, &text) != NULL;
            ZelStringDestruct(&text);
            ok = ok && ZelXmppSignalingConnectionSendMessageWithElement(m->connection, &element, NULL, &to);
            ZelSharedPtrDestruct(&element);
        }
    }
    ZelStringDestruct(&to);
    ZelStringDestruct(&room);
    return ok;
}

static ZelBool Creating_(int32_t state)
{
    // Rests on the order of the room states: each state numbered from WAITNAME to SUBMITTING
    // counts as creating. A state added between them makes invitations wait in the queue.
    return state >= ZEL_XMPP_ROOM_WAITNAME && state <= ZEL_XMPP_ROOM_SUBMITTING;
}

ZelBool ZelXmppMembershipInviteN(ZelSignalingMembership* handle, const ZelVector<ZelString>* userIds,
                                 const char* message)
{
    ZelXmppMembership* m = From_(handle);
    if (userIds == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    // The state test and the queueing share one hold of the lock.
    // ZelXmppMembershipSendQueuedInvitations_ empties the queue under the same lock, so it cannot
    // take the list between a user id and its message.
    if (Creating_(m->roomState))
    {
        /* pairs of (user id, message or empty text), sent once the room is made */
        ZelBool ok = ZEL_TRUE;
        for (const ZelString* id = userIds->begin; ok && id != userIds->end; ++id)
            ok = ZelVectorPushBack(&m->queuedInvitees, id) &&
                 ZelVectorAppendCStr(&m->queuedInvitees, message != NULL ? message : "", ZEL_FALSE);
        ZelMutexUnlock(&m->lock);
        return ok;
    }
    ZelMutexUnlock(&m->lock);
    // An empty list invites nobody and returns true.
    ZelBool all = ZEL_TRUE;
    // The call stands left of && so that it runs for each user even after a failure: of three
    // users with the second failing, the third is still invited and the result is false.
    for (const ZelString* id = userIds->begin; id != userIds->end; ++id)
        all = InviteNow_(m, id, message) && all;
    return all;
}

ZelBool ZelXmppMembershipInvite(ZelSignalingMembership* handle, const ZelString* userId, const char* message)
{
    if (userId == NULL)
        return ZEL_FALSE;
    ZelVector<ZelString> one;
    ZelVectorConstructDefault(&one, From_(handle)->allocator);
    // Going through InviteN gives a single invitation the same queueing while the room is being
    // made.
    ZelBool ok = ZelVectorPushBack(&one, userId) && ZelXmppMembershipInviteN(handle, &one, message);
    ZelVectorDestruct(&one);
    return ok;
}

void ZelXmppMembershipSendQueuedInvitations_(ZelXmppMembership* m)
{
    ZelVector<ZelString> queued;
    ZelVectorConstructDefault(&queued, m->allocator);
    ZelMutexLock(&m->lock);
    // Takes the whole queue in one step and leaves an empty one behind. The sending happens after
    // the unlock because InviteNow_ takes the lock itself.
    ZelVectorSwap(&queued, &m->queuedInvitees);
    ZelMutexUnlock(&m->lock);
    // Entries come in pairs of user id and message: with four entries i is 0 and then 2, and
    // testing i + 1 keeps the message inside the vector. An empty message is turned back into
    // NULL, so that no reason is sent.
    for (size_t i = 0; i + 1 < ZelVectorSize(&queued); i += 2)
    {
        const ZelString* reason = &queued.begin[i + 1];
        InviteNow_(m, &queued.begin[i], ZelStringLength(reason) != 0 ? ZelStringCStr(reason) : NULL);
    }
    ZelVectorDestruct(&queued);
}

ZelBool ZelXmppMembershipRejectInvitation(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelString room, inviter;
    ZelStringConstructDefault(&inviter, m->allocator);
    // An invitation can be refused only in these two states; in any other ok is false and nothing
    // is sent. For a direct invitation the state test alone decides the result.
    ZelBool ok = RoomJidIn_(m, (1u << ZEL_XMPP_ROOM_DISCOVERING_INVITED) | (1u << ZEL_XMPP_ROOM_AVAILABLE), &room);
    ZelMutexLock(&m->lock);
    // Kind and inviter are read in one hold of the lock, so that both belong to the same
    // invitation.
    const ZelBool mediated = m->invitationMediated;
    ZelStringAssign(&inviter, &m->inviterJid);
    ZelMutexUnlock(&m->lock);
    /* a direct invitation is refused by not answering it */
    if (ok && mediated)
        ok = MucUserEntry_(m, &room, &inviter, NULL, ZEL_TRUE);
    ZelStringDestruct(&inviter);
    ZelStringDestruct(&room);
    return ok;
}

/* ---- Requests that wait for an answer ---- */

static void FreePending_(ZelXmppPendingRequest* r, ZelAllocator* allocator)
{
    // The two members are constructed only in entries whose kind says so. Destructing them for
    // another kind would work on memory that was merely zeroed.
    if (r->kind == ZEL_XMPP_PENDING_SET_PROPERTIES)
        ZelRoomPropertiesDestruct(&r->properties);
    if (r->kind == ZEL_XMPP_PENDING_SET_CLEARANCES)
        ZelVectorDestruct(&r->clearances);
    ZelAllocatorDeallocate(allocator, r, sizeof *r);
}

void ZelXmppMembershipClearPending_(ZelXmppMembership* m)
{
    // The entries are dropped without running their callbacks, and no lock is taken here, so the
    // caller has to keep others off the table. An answer that arrives later finds no entry for its
    // key; OnPendingAnswer_ then only frees its ticket and releases the membership.
    for (auto* n = ZelHashMapBegin(&m->pending); n != ZelHashMapEnd(&m->pending); n = n->next)
        FreePending_(n->element.value, m->allocator);
    ZelHashMapClear(&m->pending);
}

/* A new entry, not yet in the table; its kind is set once what the kind holds is there. */
static ZelXmppPendingRequest* NewPending_(ZelXmppMembership* m, ZelSignalingMembershipCallback callback, void* userData)
{
    ZelXmppPendingRequest* r = static_cast<ZelXmppPendingRequest*>(ZelAllocatorAllocate(m->allocator, sizeof *r));
    if (r == NULL)
        return NULL;
    // Gives kind, key and the members a neutral start, so that an entry abandoned early can go
    // through FreePending_.
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->membership = m;
    r->callback = callback;
    r->userData = userData;
    return r;
}

/* What the transaction carries: the membership, with a reference until the answer, and the key. */
typedef struct Ticket_
{
    // The ticket names the entry by key and not by pointer, because ZelXmppMembershipClearPending_
    // can free the entry while the transaction is still running.
    ZelXmppMembership* membership;
    uint32_t key;
} Ticket_;

static ZelXmppPendingRequest* TakePending_(ZelXmppMembership* m, uint32_t key)
{
    // Finding and erasing in one hold of the lock makes the taker the sole owner. A second call
    // with the same key gets NULL, so an entry is delivered and freed once at most.
    ZelMutexLock(&m->lock);
    auto* n = ZelHashMapFind(&m->pending, &key);
    ZelXmppPendingRequest* r = n != ZelHashMapEnd(&m->pending) ? n->element.value : NULL;
    if (r != NULL)
        ZelHashMapErase(&m->pending, n);
    ZelMutexUnlock(&m->lock);
    return r;
}

static void OnPendingAnswer_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

/* The entry goes into the table before the iq goes out, so that an answer arriving before the send
   returns finds it. On failure the entry is gone and nothing calls back. */
static ZelBool SendPending_(ZelXmppPendingRequest* r, uint32_t type, const ZelSharedPtr* payload)
{
    // Takes over r from the first line: on failure it is freed here, and after a success the
    // answer may already have freed it, so callers must not touch it again. The payload stays the
    // caller's in both cases.
    ZelXmppMembership* m = r->membership;
    Ticket_* t = static_cast<Ticket_*>(ZelAllocatorAllocate(m->allocator, sizeof *t));
    ZelBool inserted = ZEL_FALSE;
    ZelMutexLock(&m->lock);
    // The 32-bit counter can wrap onto a key that is still waiting, so each try takes a new
    // number: with nextRequest at 7 the first key is 8, and if 8 is pending the next is 9. After
    // four tries without an insertion the request is given up.
    for (int tries = 0; t != NULL && !inserted && tries < 4; ++tries)
    {
        r->key = ++m->nextRequest;
        ZelHashMapEntry<uint32_t, ZelXmppPendingRequest*> e = {r->key, r};
        inserted = ZelHashMapFind(&m->pending, &r->key) == ZelHashMapEnd(&m->pending) &&
                   ZelHashMapInsert(&m->pending, &e).second;
    }
    ZelMutexUnlock(&m->lock);
    if (!inserted)
    {
        // The entry never reached the table and no reference was taken, so freeing the ticket and
        // the entry undoes everything.
        if (t != NULL)
            ZelAllocatorDeallocate(m->allocator, t, sizeof *t);
        FreePending_(r, m->allocator);
        return ZEL_FALSE;
    }
    t->membership = m;
    t->key = r->key;
    // This reference belongs to the transaction. It is taken before the send because the answer
    // may run, and release it, before the send returns; taken later, the membership could already
    // be gone.
    ZelRefCountedAcquire(&m->refs);
    ZelString room;
    ZelBool sent = RoomJidIn_(m, ANY_STATE_, &room);
    ZelSharedPtr iq;
    if (sent && (sent = ZelXmppIqConstruct(&iq, "1", type, m->allocator) != NULL))
    {
        // Once this succeeds, t and r may already have been freed by the answer, so neither is
        // read on the success path.
        sent = ZelXmppIqSetTo(&iq, &room) != NULL && ZelXmppIqSetPayload(&iq, payload) != NULL &&
               ZelXmppSignalingConnectionSendRequest(m->connection, &iq, OnPendingAnswer_, t) != NULL;
        ZelSharedPtrDestruct(&iq);
    }
    ZelStringDestruct(&room);
    if (!sent)
    {
        // No answer will come, so the entry, the ticket and the reference are undone here. The
        // entry is fetched through TakePending_ because it may have been cleared from the table in
        // the meantime, and it must not be freed twice.
        ZelXmppPendingRequest* taken = TakePending_(m, t->key);
        if (taken != NULL)
            FreePending_(taken, m->allocator);
        ZelAllocatorDeallocate(m->allocator, t, sizeof *t);
        ZelRefCountedRelease(&m->refs);
    }
    return sent;
}

static void Deliver_(ZelXmppPendingRequest* r, ZelSignalingMembershipResult* result)
{
    ZelXmppMembership* m = r->membership;
    // Without a callback, or when the guard no longer admits calls, the answer is dropped
    // silently; the caller still frees the entry.
    if (r->callback == NULL || !ZelStopGuardEnter(&m->listenerGuard))
        return;
    // No membership lock is held at this point, as the callback may call functions here that take
    // it. The result points at locals of the answering function, so its values end with the call
    // and the callback has to copy what it keeps.
    r->callback(&m->iface, result, r->userData);
    ZelStopGuardLeave(&m->listenerGuard);
}

static void LogFailure_(ZelXmppMembership* m, const char* what, const char* reason)
{
    // Locks only to read the room JID for the log line, so it has to be called with the lock free.
    ZelMutexLock(&m->lock);
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "%s failed for room: %s, reason: %s", what, ZelStringCStr(&m->roomJid), reason);
    ZelMutexUnlock(&m->lock);
}

/* The code of a read request's answer that is no result; a silence or a refusal is logged, an
   answer of another shape only gives its code. */
static int32_t GetFailure_(ZelXmppMembership* m, const char* what, const ZelSharedPtr* response, int32_t kind)
{
    // Silence gives 1, an error gives 2 or 4 by its condition, and any other shape gives 4.
    // Callers turn a result that lacks the expected content into ANSWER_OTHER_ before they come
    // here.
    const int32_t code = kind == ANSWER_NONE_ ? 1 : kind == ANSWER_ERROR_ ? GetErrorCode_(response) : 4;
    if (kind == ANSWER_NONE_)
        LogFailure_(m, what, "No Response from server");
    else if (kind == ANSWER_ERROR_)
        LogFailure_(m, what, ZelXmppMembershipGetResultName(code));
    return code;
}

/* As above; a room's properties left unanswered are reported by their code alone. */
static int32_t SetFailure_(ZelXmppMembership* m, const char* what, const ZelSharedPtr* response, int32_t kind,
                           ZelBool logSilence)
{
    // Silence gives 1, an error gives its mapped code from 2 to 5 or 7, and any other shape gives
    // 7. logSilence affects the log line alone, never the code.
    const int32_t code = kind == ANSWER_NONE_ ? 1 : kind == ANSWER_ERROR_ ? SetErrorCode_(response) : 7;
    if (kind == ANSWER_NONE_ && logSilence)
        LogFailure_(m, what, "No Response from server");
    else if (kind == ANSWER_ERROR_)
        LogFailure_(m, what, ZelXmppMembershipSetResultName(code));
    return code;
}

static const ZelSharedPtr* Payload_(const ZelSharedPtr* response, int32_t kind)
{
    // An XMPP error may carry the request's own payload back, so a payload is read as an answer
    // only when the iq is a result.
    return kind == ANSWER_RESULT_ ? ZelXmppIqGetPayload(response) : NULL;
}

static void AnswerGetProperties_(ZelXmppPendingRequest* r, const ZelSharedPtr* response, int32_t kind)
{
    ZelXmppMembership* m = r->membership;
    const ZelSharedPtr* payload = Payload_(response, kind);
    // Each link of the chain may be missing, and the NULL is handed down to fields, so one test at
    // the end covers an error, a silence and a result without a form.
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetMucOwner(payload) : NULL;
    const ZelSharedPtr* choice = query != NULL ? ZelXmppMucOwnerQueryGetChoice(query) : NULL;
    const ZelSharedPtr* form = choice != NULL ? ZelXmppMucOwnerQueryChoiceGetForm(choice) : NULL;
    const ZelVector<ZelSharedPtr>* fields = form != NULL ? ZelXmppDataElementGetField(form) : NULL;
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, m->allocator);
    // The result refers to the constructed properties from the start, so the callback gets a valid
    // record even beside a failure code.
    ZelSignalingMembershipResult result = {0, {&properties}};
    if (fields != NULL)
    {
        ZelRoomConfigurationFormRead(&properties, fields, m->allocator);
        /* A room entered without configuring it has offered its form only here; without these
           bits a later set would submit an empty form and be answered as a success. */
        ZelMutexLock(&m->lock);
        ZelXmppMembershipNoteOfferedFields_(m, fields);
        ZelMutexUnlock(&m->lock);
    }
    else
        result.code = GetFailure_(m, "Get properties", response, kind == ANSWER_RESULT_ ? ANSWER_OTHER_ : kind);
    Deliver_(r, &result);
    ZelRoomPropertiesDestruct(&properties);
}

static void AnswerSet_(ZelXmppPendingRequest* r, const ZelSharedPtr* response, int32_t kind)
{
    ZelXmppMembership* m = r->membership;
    // Both set requests share this function; the kind decides the log text, whether silence is
    // logged and which stored values are applied.
    const ZelBool properties = r->kind == ZEL_XMPP_PENDING_SET_PROPERTIES;
    ZelSignalingMembershipResult result = {0, {}};
    if (kind != ANSWER_RESULT_)
        result.code =
            SetFailure_(m, properties ? "Set properties" : "Set clearances", response, kind, !properties);
    else
    {
        ZelMutexLock(&m->lock);
        // The stored properties take over the requested values only now that the room has agreed,
        // which keeps a refused change out of them. The values come from the copy kept in the
        // entry, since the answer is not read for them.
        if (properties)
            ZelRoomPropertiesMerge(&m->roomProperties, &r->properties);
        else
            ZelRoomPropertiesApplyClearances(&m->roomProperties, &r->clearances);
        ZelMutexUnlock(&m->lock);
    }
    Deliver_(r, &result);
}

static void AnswerUsers_(ZelXmppPendingRequest* r, const ZelSharedPtr* response, int32_t kind)
{
    ZelXmppMembership* m = r->membership;
    const ZelSharedPtr* payload = Payload_(response, kind);
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetMucAdmin(payload) : NULL;
    ZelVector<ZelString> users;
    ZelVectorConstructDefault(&users, m->allocator);
    // The first value repeats the clearance that was asked for and the second is the list, so a
    // callback can tell answers for different clearances apart.
    ZelSignalingMembershipResult result = {0, {&r->clearance, &users}};
    const ZelVector<ZelSharedPtr>* items = query != NULL ? ZelXmppMucAdminQueryGetItems(query) : NULL;
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        // An item without a JID is passed over. A query without items is still a success and gives
        // an empty list; only a missing query is a failure.
        const ZelString* jid = ZelXmppMucAdminItemGetJid(&items->begin[i]);
        if (jid != NULL)
            ZelVectorPushBack(&users, jid);
    }
    if (query == NULL)
        result.code =
            GetFailure_(m, "Get users by clearance", response, kind == ANSWER_RESULT_ ? ANSWER_OTHER_ : kind);
    Deliver_(r, &result);
    ZelVectorDestruct(&users);
}

/* A participant that is not in the occupant table: a delayed message's sender known by its original
   address. Under the lock. */
static ZelBool ReplayedParticipant_(ZelXmppMembership* m, const ZelString* from, const ZelString* ofrom,
                                    ZelMembershipParticipant* p)
{
    // The part after the first slash of an occupant JID is the nickname; the part before cannot
    // hold a slash, while a nickname may. The original address supplies the user id instead, cut
    // to its bare form.
    const char* slash = strchr(ZelStringCStr(from), '/');
    ZelString user, me;
    if (ZelStringConstructCopy(&user, ofrom) == NULL)
        return ZEL_FALSE;
    ZelXmppJidToBare(&user);
    ZelStringConstructDefault(&me, m->allocator);
    // The connection's lock is taken while the membership's lock is held. Code that needs both has
    // to take them in this order, or two threads could block each other.
    ZelMutexLock(&m->connection->stateLock);
    ZelStringAssign(&me, &m->connection->boundJid);
    ZelMutexUnlock(&m->connection->stateLock);
    ZelXmppJidToBare(&me);
    // The sender is marked as local when its bare address is the account this connection is bound
    // to. A connection without a bound JID matches nobody, which the length test ensures.
    ZelBool ok = ZelXmppMembershipParticipant_(m, p, slash != NULL ? slash + 1 : "", NULL, &user,
                                               ZelStringLength(&me) != 0 && ZelStringEqual(&user, &me));
    ZelStringDestruct(&me);
    ZelStringDestruct(&user);
    return ok;
}

/* The occupant of that occupant JID as a participant; under the lock. */
static ZelBool KnownParticipant_(ZelXmppMembership* m, const ZelString* from, ZelMembershipParticipant* p)
{
    // The table is keyed by the normalized occupant JID, so from has to be normalized before it
    // gets here, or a known occupant would be missed.
    auto* n = ZelHashMapFind(&m->occupants, from);
    return n != ZelHashMapEnd(&m->occupants) && ZelXmppMembershipOccupantParticipant_(m, n->element.value, p);
}

static void AnswerHistory_(ZelXmppPendingRequest* r, const ZelSharedPtr* response, int32_t kind)
{
    ZelXmppMembership* m = r->membership;
    const ZelSharedPtr* payload = Payload_(response, kind);
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetMucHistory(payload) : NULL;
    const ZelSharedPtr* history = query != NULL ? ZelXmppMucHistoryQueryGetHistory(query) : NULL;
    ZelVector<ZelSharedPtr> messages;
    ZelVectorConstructDefault(&messages, m->allocator);
    int64_t total = 0;
    ZelSignalingMembershipResult result = {0, {&messages, &total}};
    // This stores the address of the field, so a failure code written further down is seen through
    // it as well.
    result.values[2] = &result.code; /* the room reads the outcome beside the messages */
    if (history == NULL)
        result.code = GetFailure_(m, "Get room history", response, kind == ANSWER_RESULT_ ? ANSWER_OTHER_ : kind);
    else
    {
        const int64_t* count = ZelXmppMucHistoryHistoryTypeGetCount(history);
        // The total is the room's own count and can exceed the number of messages delivered, since
        // unusable items are skipped below. A missing count is given as 0.
        total = count != NULL ? *count : 0;
        const ZelVector<ZelSharedPtr>* items = ZelXmppMucHistoryHistoryTypeGetItem(history);
        for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
        {
            const ZelSharedPtr* item = &items->begin[i];
            const int64_t* id = ZelXmppMucHistoryItemTypeGetMessageid(item);
            const ZelString* stamp = ZelXmppMucHistoryItemTypeGetTimestamp(item);
            const ZelString* rawFrom = ZelXmppMucHistoryItemTypeGetFrom(item);
            const ZelString* body = ZelXmppMucHistoryItemTypeGetBody(item);
            const ZelString* ofrom = ZelXmppMucHistoryItemTypeGetOfrom(item);
            int64_t time = 0;
            // Constructed by the last test of the condition below, so each path that skips an item
            // does so before there is a string to destruct.
            ZelString from;
            /* the parser keeps a required attribute that is missing as empty (zero for the id) */
            if (id == NULL || *id == 0 || stamp == NULL || rawFrom == NULL || ZelStringLength(rawFrom) == 0 ||
                body == NULL || ZelStringLength(body) == 0 ||
                ZelXmppDateTimeFromString(&time, ZelStringCStr(stamp)) == NULL ||
                ZelXmppJidConstructNormalized(&from, rawFrom) == NULL)
                continue;
            const uint32_t* type = ZelXmppMucHistoryItemTypeGetType(item);
            // A media start becomes 1 and a media stop 2. A missing type or any other code becomes
            // 0, an ordinary message.
            const int32_t messageType = type == NULL ? 0 : *type == HISTORY_MEDIASTART_ ? 1 : *type == HISTORY_MEDIASTOP_ ? 2 : 0;
            ZelMembershipParticipant p;
            ZelMutexLock(&m->lock);
            const ZelBool room = ZelStringEqual(&from, &m->roomJid);
            // The original address goes before the occupant table because the nickname may belong
            // to somebody else by now. When neither gives a participant the message is still kept,
            // with the room or an unknown sender in its place.
            const ZelBool have = ofrom != NULL && ZelStringLength(ofrom) != 0 ? ReplayedParticipant_(m, &from, ofrom, &p)
                                                                              : KnownParticipant_(m, &from, &p);
            ZelMutexUnlock(&m->lock);
            ZelSharedPtr message;
            if (ZelXmppMembershipChatMessageConstruct_(&message, have ? &p : NULL, room ? SENDER_ROOM_ : SENDER_UNKNOWN_,
                                                       ZelStringCStr(body), messageType, &time, id, m->allocator) != NULL)
            {
                ZelVectorPushBack(&messages, &message);
                ZelSharedPtrDestruct(&message);
            }
            // p was filled only when have is true; otherwise it holds nothing that could be
            // destructed.
            if (have)
                ZelMembershipParticipantDestruct(&p);
            ZelStringDestruct(&from);
        }
    }
    Deliver_(r, &result);
    ZelVectorDestruct(&messages);
}

static void AnswerCursor_(ZelXmppPendingRequest* r, const ZelSharedPtr* response, int32_t kind)
{
    ZelXmppMembership* m = r->membership;
    const ZelSharedPtr* payload = Payload_(response, kind);
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetMessageCursor(payload) : NULL;
    const ZelSharedPtr* positions = query != NULL ? ZelXmppMessageCursorQueryGetCursorpos(query) : NULL;
    ZelVector<ZelString> participants;
    ZelVector<int64_t> offsets;
    ZelVectorConstructDefault(&participants, m->allocator);
    ZelVectorConstructDefault(&offsets, m->allocator);
    ZelSignalingMembershipResult result = {0, {&participants, &offsets}};
    const ZelVector<ZelSharedPtr>* list =
        positions != NULL ? ZelXmppMessageCursorCursorPosTypeGetParticipantpos(positions) : NULL;
    for (size_t i = 0; list != NULL && i < ZelVectorSize(list); ++i)
    {
        const ZelString* who = ZelXmppMessageCursorParticipantPosTypeGetParticipant(&list->begin[i]);
        const int64_t* pos = ZelXmppMessageCursorParticipantPosTypeGetPos(&list->begin[i]);
        // The two lists run in parallel: offset i belongs to participant i. If the offset cannot
        // be added, the participant just pushed is removed again, since otherwise each later pair
        // would be shifted by one.
        if (who != NULL && pos != NULL && ZelVectorPushBack(&participants, who) && !ZelVectorPushBack(&offsets, pos))
            ZelVectorPopBack(&participants);
    }
    // Only missing positions are a failure; positions without any participants give two empty
    // lists and code 0.
    if (positions == NULL)
        result.code = GetFailure_(m, "Get message cursor", response, kind == ANSWER_RESULT_ ? ANSWER_OTHER_ : kind);
    Deliver_(r, &result);
    ZelVectorDestruct(&offsets);
    ZelVectorDestruct(&participants);
}

void ZelXmppMembershipAnswerPending_(ZelXmppMembership* m, uint32_t key, const ZelSharedPtr* response)
{
    // Taking the entry first makes this call its owner. When it was cleared in the meantime there
    // is nobody to tell, and the answer is ignored.
    ZelXmppPendingRequest* r = TakePending_(m, key);
    if (r == NULL)
        return;
    const int32_t kind = AnswerKind_(response);
    switch (r->kind)
    {
    case ZEL_XMPP_PENDING_GET_PROPERTIES: AnswerGetProperties_(r, response, kind); break;
    case ZEL_XMPP_PENDING_SET_PROPERTIES:
    case ZEL_XMPP_PENDING_SET_CLEARANCES: AnswerSet_(r, response, kind); break;
    case ZEL_XMPP_PENDING_GET_USERS: AnswerUsers_(r, response, kind); break;
    case ZEL_XMPP_PENDING_GET_HISTORY: AnswerHistory_(r, response, kind); break;
    case ZEL_XMPP_PENDING_GET_CURSOR: AnswerCursor_(r, response, kind); break;
    default: break;
    }
    // Freed only after the handler is done, because Deliver_ reads the callback, its user data and
    // the membership from the entry.
    FreePending_(r, m->allocator);
}

static void OnPendingAnswer_(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    Ticket_* t = static_cast<Ticket_*>(userData);
    ZelXmppMembership* m = t->membership;
    ZelXmppMembershipAnswerPending_(m, t->key, response);
    // The allocator is reached through the membership, so the ticket has to be freed first: the
    // release may give up the last reference.
    ZelAllocatorDeallocate(m->allocator, t, sizeof *t);
    ZelRefCountedRelease(&m->refs);
}

/* ---- Room properties and clearances ---- */

ZelBool ZelXmppMembershipGetRoomProperties(ZelSignalingMembership* handle, ZelSignalingMembershipCallback callback,
                                           void* userData)
{
    ZelXmppMembership* m = From_(handle);
    ZelSharedPtr query, payload;
    if (ZelXmppMucOwnerQueryConstruct(&query, m->allocator) == NULL)
        return ZEL_FALSE;
    // The local query reference is dropped after this step whatever its outcome, and from then on
    // only payload needs cleaning up.
    const ZelBool built = ZelXmppIqPayloadConstructMucOwner(&payload, &query, m->allocator) != NULL;
    ZelSharedPtrDestruct(&query);
    if (!built)
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    if (r != NULL)
        r->kind = ZEL_XMPP_PENDING_GET_PROPERTIES;
    const ZelBool ok = r != NULL && SendPending_(r, IQ_GET_, &payload);
    ZelSharedPtrDestruct(&payload);
    return ok;
}

ZelBool ZelXmppMembershipSetRoomProperties(ZelSignalingMembership* handle, const ZelRoomProperties* properties,
                                           ZelSignalingMembershipCallback callback, void* userData)
{
    ZelXmppMembership* m = From_(handle);
    if (properties == NULL)
        return ZEL_FALSE;
    ZelSharedPtr payload;
    // Built before the entry is made, so that a failure here leaves nothing pending. The form
    // depends on the fields the room has offered, which AnswerGetProperties_ notes among others.
    if (!ZelXmppMembershipBuildSubmit_(m, properties, &payload))
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    ZelBool ok = ZEL_FALSE;
    // The entry needs its own copy, because AnswerSet_ merges it after this call has returned. If
    // the copy fails, kind has not been set yet, so FreePending_ leaves the unconstructed
    // properties alone.
    if (r != NULL && ZelRoomPropertiesConstructCopy(&r->properties, properties) == NULL)
        FreePending_(r, m->allocator);
    else if (r != NULL)
    {
        r->kind = ZEL_XMPP_PENDING_SET_PROPERTIES;
        ok = SendPending_(r, IQ_SET_, &payload);
    }
    ZelSharedPtrDestruct(&payload);
    return ok;
}

/* One muc#admin item by clearance: an affiliation, or for moderators a role. */
static ZelBool AdminItem_(ZelSharedPtr* item, int32_t clearance, const ZelString* jid, const ZelString* nick,
                          const char* reason, ZelAllocator* allocator)
{
    // Indexed by clearance: 0 gives outcast, 2 gives member and 5 gives owner. Slot 3 holds -1
    // because a moderator is expressed by a role, and the branch for it below is taken before the
    // table is read.
    static const int32_t kAffiliations[] = {AFFILIATION_OUTCAST_, AFFILIATION_NONE_, AFFILIATION_MEMBER_, -1,
                                            AFFILIATION_ADMIN_, AFFILIATION_OWNER_};
    // The bounds keep the table index valid; -1 is let through as the request for role none, which
    // has no place in the table.
    if (clearance < -1 || clearance > 5 || ZelXmppMucAdminItemConstruct(item, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = (jid == NULL || ZelXmppMucAdminItemSetJid(item, jid) != NULL) &&
                 (nick == NULL || ZelXmppMucAdminItemSetNick(item, nick) != NULL) &&
                 (reason == NULL || ZelXmppMucAdminItemSetReasonCStr(item, reason) != NULL);
    // In multi-user chat, setting an occupant's role to none removes it from the room. Kicking is
    // the use that passes -1.
    if (ok && clearance == -1)
        ok = ZelXmppMucAdminItemSetRole(item, ROLE_NONE_) != NULL;
    else if (ok && clearance == ZEL_ROOMCLEARANCE_MODERATOR)
        ok = ZelXmppMucAdminItemSetRole(item, ROLE_MODERATOR_) != NULL;
    else if (ok)
        ok = ZelXmppMucAdminItemSetAffiliation(item, (uint32_t)kAffiliations[clearance]) != NULL;
    // The item reaches the caller only on success. After a false return it is either destructed
    // here or was never constructed, so callers must not destruct it.
    if (!ok)
        ZelSharedPtrDestruct(item);
    return ok;
}

static ZelBool AdminPayload_(ZelVector<ZelSharedPtr>* items, ZelSharedPtr* payload, ZelAllocator* allocator)
{
    ZelSharedPtr query;
    if (ZelXmppMucAdminQueryConstruct(&query, items, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppIqPayloadConstructMucAdmin(payload, &query, allocator) != NULL;
    ZelSharedPtrDestruct(&query);
    return ok;
}

ZelBool ZelXmppMembershipSetClearances(ZelSignalingMembership* handle, const void* clearances,
                                       ZelSignalingMembershipCallback callback, void* userData)
{
    ZelXmppMembership* m = From_(handle);
    const ZelVector_ZelRoomClearanceEntry* list = static_cast<const ZelVector_ZelRoomClearanceEntry*>(clearances);
    // An empty list is refused, as it would send a query that changes nothing.
    if (list == NULL || ZelVectorSize(list) == 0)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, m->allocator);
    ZelBool ok = ZEL_TRUE;
    ZelSharedPtr item, payload;
    // Negative clearances are stopped here because AdminItem_ would read -1 as a kick. One entry
    // that cannot be built ends the loop and the whole request, so a list is never sent in part.
    for (const ZelRoomClearanceEntry* e = list->begin; ok && e != list->end; ++e)
        ok = e->clearance >= 0 && AdminItem_(&item, e->clearance, &e->userId, NULL, NULL, m->allocator) &&
             Push_(&items, &item, &item);
    ok = ok && AdminPayload_(&items, &payload, m->allocator);
    ZelVectorDestruct(&items);
    if (!ok)
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    ok = ZEL_FALSE;
    // The copied list is what AnswerSet_ applies once the room agrees. As with the properties,
    // kind is set only after the copy exists, which decides what FreePending_ destructs.
    if (r != NULL && ZelVectorConstructCopy(&r->clearances, list) == NULL)
        FreePending_(r, m->allocator);
    else if (r != NULL)
    {
        r->kind = ZEL_XMPP_PENDING_SET_CLEARANCES;
        ok = SendPending_(r, IQ_SET_, &payload);
    }
    ZelSharedPtrDestruct(&payload);
    return ok;
}

ZelBool ZelXmppMembershipGetUsersByClearance(ZelSignalingMembership* handle, int32_t clearance,
                                             ZelSignalingMembershipCallback callback, void* userData)
{
    // For a clearance outside the range tested below, true comes back with no request sent, and
    // the callback is not run for that call.
    ZelXmppMembership* m = From_(handle);
    /* outcasts and non-members are not asked for: nothing to answer */
    if (clearance < ZEL_ROOMCLEARANCE_MEMBER || clearance > ZEL_ROOMCLEARANCE_OWNER)
        return ZEL_TRUE;
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, m->allocator);
    ZelSharedPtr item, payload;
    // An item that names only an affiliation or role, without a JID, is how multi-user chat asks
    // for everybody who holds it.
    ZelBool ok = AdminItem_(&item, clearance, NULL, NULL, NULL, m->allocator) && Push_(&items, &item, &item) &&
                 AdminPayload_(&items, &payload, m->allocator);
    ZelVectorDestruct(&items);
    if (!ok)
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    if (r != NULL)
    {
        // The clearance is kept in the entry because AnswerUsers_ hands it back to the callback
        // beside the list.
        r->kind = ZEL_XMPP_PENDING_GET_USERS;
        r->clearance = clearance;
    }
    ok = r != NULL && SendPending_(r, IQ_GET_, &payload);
    ZelSharedPtrDestruct(&payload);
    return ok;
}

static void OnKickAnswer_(ZelTransaction*, const ZelSharedPtr*, void* userData)
{
    // The answer is not looked at. This only ends the reference that kept the membership alive for
    // the transaction.
    ZelRefCountedRelease(&static_cast<ZelXmppMembership*>(userData)->refs);
}

ZelBool ZelXmppMembershipKick(ZelSignalingMembership* handle, const char* nickname, const char* reason)
{
    ZelXmppMembership* m = From_(handle);
    if (nickname == NULL)
        return ZEL_FALSE;
    ZelString room, nick;
    // Only an entered room can be asked. The strings and the vector below are constructed even
    // when this fails, so that the exit can destruct them without further tests.
    ZelBool ok = RoomJidIn_(m, ENTERED_, &room);
    ZelStringConstructCStr(&nick, nickname, m->allocator);
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, m->allocator);
    ZelSharedPtr item, payload, iq;
    // The occupant is named by nickname alone, and -1 asks for role none. payload exists only if
    // the whole chain succeeds, which is why it is used and destructed inside the block that tests
    // ok.
    ok = ok && AdminItem_(&item, -1, NULL, &nick, reason, m->allocator) && Push_(&items, &item, &item) &&
         AdminPayload_(&items, &payload, m->allocator);
    ZelVectorDestruct(&items);
    if (ok)
    {
        /* the room's answer is not waited for */
        ok = ZelXmppIqConstruct(&iq, "1", IQ_SET_, m->allocator) != NULL;
        if (ok)
        {
            ZelRefCountedAcquire(&m->refs);
            // True means that the request went out, not that the room removed anybody; a refusal
            // by the room is not reported.
            ok = ZelXmppIqSetTo(&iq, &room) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL &&
                 ZelXmppSignalingConnectionSendRequest(m->connection, &iq, OnKickAnswer_, m) != NULL;
            // A failed send brings no answer and so no OnKickAnswer_, and the reference has to be
            // given back here.
            if (!ok)
                ZelRefCountedRelease(&m->refs);
            ZelSharedPtrDestruct(&iq);
        }
        ZelSharedPtrDestruct(&payload);
    }
    ZelStringDestruct(&nick);
    ZelStringDestruct(&room);
    return ok;
}

/* ---- History, message cursor, features ---- */

static ZelBool Feature_(ZelXmppMembership* m, uint32_t bit)
{
    ZelString service;
    ZelStringConstructDefault(&service, m->allocator);
    ZelMutexLock(&m->lock);
    // The service name is copied so that the lookup runs without the membership's lock. As long as
    // no service is known each feature counts as missing.
    ZelStringAssign(&service, &m->mucService);
    ZelMutexUnlock(&m->lock);
    const ZelBool has = ZelStringLength(&service) != 0 && ZelXmppServiceHasFeature(m->service, &service, bit);
    ZelStringDestruct(&service);
    return has;
}

ZelBool ZelXmppMembershipIsHistorySupported(ZelSignalingMembership* handle)
{
    return Feature_(From_(handle), 0);
}

ZelBool ZelXmppMembershipIsReceiptSupported(ZelSignalingMembership* handle)
{
    return Feature_(From_(handle), 2);
}

ZelBool ZelXmppMembershipIsMessageCursorSupported(ZelSignalingMembership* handle)
{
    return Feature_(From_(handle), 3);
}

ZelBool ZelXmppMembershipGetHistory(ZelSignalingMembership* handle, const void* range,
                                    ZelSignalingMembershipCallback callback, void* userData)
{
    ZelXmppMembership* m = From_(handle);
    const ZelXmppHistoryRange* h = static_cast<const ZelXmppHistoryRange*>(range);
    // The support check comes first, so an unsupported request returns false with nothing pending
    // and the callback never runs.
    if (h == NULL || !ZelXmppMembershipIsHistorySupported(handle))
        return ZEL_FALSE;
    ZelSharedPtr get, query, payload;
    if (ZelXmppMucHistoryGetHistoryTypeConstruct(&get, m->allocator) == NULL)
        return ZEL_FALSE;
    char stamp[32];
    // Kind 0 means that apex is a message id; for any other kind it is a time, which has to be
    // written as XMPP date text first. A time that cannot be written fails the request.
    ZelBool ok = h->kind == 0 ? ZelXmppMucHistoryGetHistoryTypeSetMessageId(&get, h->apex) != NULL
                              : ZelXmppDateTimeToString(h->apex, stamp, sizeof stamp) != 0 &&
                                    ZelXmppMucHistoryGetHistoryTypeSetTimestamp(&get, stamp) != NULL;
    // Zero means not given and is left out: apex 500 of kind 0 with before 20 and after 0 sends
    // message id 500 and before 20, and no after.
    ok = ok && (h->before == 0 || ZelXmppMucHistoryGetHistoryTypeSetBefore(&get, h->before) != NULL) &&
         (h->after == 0 || ZelXmppMucHistoryGetHistoryTypeSetAfter(&get, h->after) != NULL);
    if (ok && (ok = ZelXmppMucHistoryQueryConstruct(&query, m->allocator) != NULL))
    {
        ok = ZelXmppMucHistoryQuerySetGethistory(&query, &get) != NULL &&
             ZelXmppIqPayloadConstructMucHistory(&payload, &query, m->allocator) != NULL;
        ZelSharedPtrDestruct(&query);
    }
    // get is destructed on either outcome, while payload exists only if ok is still true, so the
    // return below leaves nothing behind.
    ZelSharedPtrDestruct(&get);
    if (!ok)
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    if (r != NULL)
        r->kind = ZEL_XMPP_PENDING_GET_HISTORY;
    ok = r != NULL && SendPending_(r, IQ_SET_, &payload);
    ZelSharedPtrDestruct(&payload);
    return ok;
}

ZelBool ZelXmppMembershipGetMessageCursor(ZelSignalingMembership* handle, const ZelString* participants,
                                          ZelSignalingMembershipCallback callback, void* userData)
{
    ZelXmppMembership* m = From_(handle);
    if (!ZelXmppMembershipIsMessageCursorSupported(handle))
        return ZEL_FALSE;
    ZelSharedPtr get, query, payload;
    if (ZelXmppMessageCursorGetCursorTypeConstruct(&get, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector<ZelString> list;
    ZelVectorConstructDefault(&list, m->allocator);
    // A NULL participant sends the request without naming anyone. Otherwise the one name is put
    // into a list, because that is the form the setter takes.
    ZelBool ok = participants == NULL ||
                 (ZelVectorPushBack(&list, participants) &&
                  ZelXmppMessageCursorGetCursorTypeSetParticipant(&get, &list) != NULL);
    ZelVectorDestruct(&list);
    if (ok && (ok = ZelXmppMessageCursorQueryConstruct(&query, m->allocator) != NULL))
    {
        ok = ZelXmppMessageCursorQuerySetGetcursor(&query, &get) != NULL &&
             ZelXmppIqPayloadConstructMessageCursor(&payload, &query, m->allocator) != NULL;
        ZelSharedPtrDestruct(&query);
    }
    ZelSharedPtrDestruct(&get);
    if (!ok)
        return ZEL_FALSE;
    ZelXmppPendingRequest* r = NewPending_(m, callback, userData);
    if (r != NULL)
        r->kind = ZEL_XMPP_PENDING_GET_CURSOR;
    ok = r != NULL && SendPending_(r, IQ_SET_, &payload);
    ZelSharedPtrDestruct(&payload);
    return ok;
}

/* ---- Camera control ---- */

typedef ZelSharedPtr* (*CommandConstruct_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);

/* The command choice around one element; the element's reference ends here. */
static ZelBool Wrap_(ZelSharedPtr* element, ZelSharedPtr* made, CommandConstruct_ construct, ZelSharedPtr* command,
                     ZelAllocator* allocator)
{
    // As with Push_, made is the result of the constructor that ran in the argument list, so NULL
    // means there is no element to destruct.
    if (made == NULL)
        return ZEL_FALSE;
    const ZelBool ok = construct(command, element, allocator) != NULL;
    ZelSharedPtrDestruct(element);
    return ok;
}

/* The element of one command; false for a kind it cannot carry. */
static ZelBool FeccCommand_(const ZelFeccCommand* c, ZelSharedPtr* command, ZelAllocator* a)
{
    ZelSharedPtr e;
    switch (c->kind)
    {
    case ZEL_FECC_GO:
        return Wrap_(&e, ZelXmppFeccGoConstruct(&e, &c->go.param, c->go.vel, a), ZelXmppFeccCommandConstructGo,
                     command, a);
    case ZEL_FECC_STOP:
        return Wrap_(&e, ZelXmppFeccStopConstruct(&e, &c->stop.param, a), ZelXmppFeccCommandConstructStop, command, a);
    case ZEL_FECC_NUDGE:
        return Wrap_(&e, ZelXmppFeccNudgeConstruct(&e, &c->nudge.param, c->nudge.nudges, a),
                     ZelXmppFeccCommandConstructNudge, command, a);
    case ZEL_FECC_SET:
        /* A set value has the layout of a go value and is built by the same builder. */
        return Wrap_(&e, ZelXmppFeccGoConstruct(&e, &c->set.param, c->set.val, a),
                     ZelXmppFeccCommandConstructSet, command, a);
    default: return ZEL_FALSE;
    }
}

ZelBool ZelXmppMembershipControlCamera(ZelSignalingMembership* handle, const ZelString* nickname,
                                       const ZelString* cameraId, const ZelSharedPtr* commands)
{
    ZelXmppMembership* m = From_(handle);
    if (nickname == NULL || cameraId == NULL)
        return ZEL_FALSE;
    ZelString key, realJid;
    ZelStringConstructDefault(&realJid, m->allocator);
    ZelMutexLock(&m->lock);
    // An occupant is found by its full occupant JID, which is the room's JID, a slash and the
    // nickname. found also records whether key was constructed.
    ZelBool found = ZelStringConstructFormatted(&key, m->allocator, "%s/%s", ZelStringCStr(&m->roomJid),
                                                ZelStringCStr(nickname)) != NULL;
    if (found)
    {
        // The occupant table has normalized keys, so the composed one is normalized before the
        // search; if that fails the participant counts as not found.
        auto* n = ZelXmppJidNormalize(&key) ? ZelHashMapFind(&m->occupants, &key) : ZelHashMapEnd(&m->occupants);
        // The command goes to the participant's real address, so an anonymous occupant cannot be
        // controlled and is reported like one that is absent.
        found = n != ZelHashMapEnd(&m->occupants) && !n->element.value->anonymous &&
                ZelStringAssign(&realJid, &n->element.value->realJid) != NULL;
        ZelStringDestruct(&key);
    }
    ZelMutexUnlock(&m->lock);
    if (!found)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "ControlCamera failed. Could not find participant %s.", ZelStringCStr(nickname));
        ZelStringDestruct(&realJid);
        return ZEL_FALSE;
    }
    const ZelVector_ZelFeccCommand* list =
        commands != NULL ? static_cast<const ZelVector_ZelFeccCommand*>(commands->object) : NULL;
    ZelVector<ZelSharedPtr> built;
    ZelVectorConstructDefault(&built, m->allocator);
    ZelSharedPtr command;
    // Ends at the first command that cannot be built or stored and keeps those before it. The NULL
    // test of the list is repeated in the loop condition because c is NULL then as well.
    for (const ZelFeccCommand* c = list != NULL ? list->begin : NULL; list != NULL && c != list->end; ++c)
        if (!FeccCommand_(c, &command, m->allocator) || !Push_(&built, &command, &command))
            break;
    // At least one command is needed; a missing or empty list sends nothing and returns false.
    ZelBool ok = ZelVectorSize(&built) != 0;
    ZelSharedPtr cmds, fecc, message, p;
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, m->allocator);
    if (ok && (ok = ZelXmppFeccCommandsConstruct(&cmds, cameraId, m->allocator) != NULL))
    {
        // fecc is built by the last link of this chain, so ok being true here means that it exists
        // and has to be destructed inside the next block.
        ok = ZelXmppFeccCommandsSetCommands(&cmds, &built) != NULL && ZelXmppFeccMessageConstruct(&fecc, m->allocator) != NULL;
        if (ok)
        {
            ok = ZelXmppFeccMessageSetCommands(&fecc, &cmds) != NULL &&
                 Push_(&payloads, &p, ZelXmppMessagePayloadConstructFecc(&p, &fecc, m->allocator));
            ZelSharedPtrDestruct(&fecc);
        }
        ZelSharedPtrDestruct(&cmds);
    }
    if (ok && (ok = ZelXmppMessageConstruct(&message, m->allocator) != NULL))
    {
        // Goes straight to the participant as a normal message and not through the room, so the
        // other occupants do not see it.
        ok = ZelXmppMessageSetTo(&message, &realJid) != NULL && ZelXmppMessageSetType(&message, MESSAGE_NORMAL_) != NULL &&
             ZelXmppMessageSetPayloads(&message, &payloads) != NULL &&
             ZelXmppSignalingConnectionSendMessage(m->connection, &message);
        ZelSharedPtrDestruct(&message);
    }
    ZelVectorDestruct(&payloads);
    ZelVectorDestruct(&built);
    ZelStringDestruct(&realJid);
    return ok;
}

/* ---- Received room messages ---- */

/* A decimal 64-bit number and nothing else. */
static ZelBool ParseNumber_(const ZelString* text, uint64_t* value)
{
    // strtoull itself would accept leading blanks and a sign and turn "-1" into
    // 18446744073709551615. Demanding a digit first rules that out.
    if (text == NULL || ZelStringLength(text) == 0 || ZelStringCStr(text)[0] < '0' || ZelStringCStr(text)[0] > '9')
        return ZEL_FALSE;
    char* end = NULL;
    // strtoull reports an overflow only through errno and never resets it, so a value left from an
    // earlier call would look like a failure.
    errno = 0;
    const unsigned long long parsed = strtoull(ZelStringCStr(text), &end, 10);
    // A number followed by anything else, such as "12a", stops before the end of the text and is
    // refused; one beyond 64 bits sets errno.
    if (errno != 0 || end == NULL || *end != '\0')
        return ZEL_FALSE;
    *value = parsed;
    return ZEL_TRUE;
}

/* What one message carries. */
typedef struct Received_
{
    // The strings are borrowed from the message they were read from, or from the one Misplaced_
    // made, so both must outlive the use of this record. NULL means that the message had no such
    // part.
    const ZelString* subject;
    const ZelString* body;
    const ZelString* acknowledged;
    const ZelString* ofrom;
    ZelBool receiptWanted;
    ZelBool delayed;
    // Has a meaning only when delayed is true; a delay whose stamp is missing or unreadable leaves
    // 0 here.
    int64_t timestamp;
    int32_t chatState;
} Received_;

/* A direct invitation is the named room's: a room still waiting for its unique name is not it, and
   a room message may carry an invitation to another room. */
static void ProcessDirectInvitation_(ZelXmppMembership* m, const ZelString* from, const ZelSharedPtr* direct)
{
    const ZelString* jid = ZelXmppConferenceElementGetJid(direct);
    const ZelString* reason = ZelXmppConferenceElementGetReason(direct);
    // Stays false when the invitation's JID is missing or cannot be normalized; such an invitation
    // is handled as one to this room.
    ZelBool elsewhere = ZEL_FALSE;
    ZelString named;
    if (jid != NULL && ZelXmppJidConstructNormalized(&named, jid) != NULL)
    {
        // Only the bare JID names a room, so a resource on it must not make the comparison below
        // fail.
        ZelXmppJidToBare(&named);
        ZelMutexLock(&m->lock);
        elsewhere = m->roomState == ZEL_XMPP_ROOM_WAITNAME || !ZelStringEqual(&named, &m->roomJid);
        ZelMutexUnlock(&m->lock);
        ZelStringDestruct(&named);
    }
    if (!elsewhere)
    {
        ZelXmppMembershipProcessInvitation(m, from, reason, ZEL_FALSE);
        return;
    }
    // Reached only when jid was usable, as nothing else sets elsewhere. The service may have no
    // membership for that room, and then the invitation is dropped.
    ZelXmppMembership* other = ZelXmppServiceGetMembership(m->service, jid);
    if (other == NULL)
        return;
    ZelXmppMembershipProcessInvitation(other, from, reason, ZEL_FALSE);
    // Gives back the reference that came with the lookup, once the other membership has dealt with
    // the invitation.
    ZelXmppMembershipRelease(other);
}

static void ReadExtensions_(ZelXmppMembership* m, const ZelSharedPtr* message, Received_* r)
{
    const ZelString* from = ZelXmppMessageGetFrom(message);
    const ZelVector<ZelSharedPtr>* extensions = ZelXmppMessageGetExtensions(message);
    // Makes the first non-empty address list the only one that counts, even when its first address
    // is not an original sender.
    ZelBool addressed = ZEL_FALSE;
    for (size_t i = 0; extensions != NULL && i < ZelVectorSize(extensions); ++i)
    {
        const ZelSharedPtr* e = &extensions->begin[i];
        const ZelSharedPtr* user = ZelXmppMessageExtensionGetMucUser(e);
        const ZelVector<ZelSharedPtr>* entries = user != NULL ? ZelXmppMucUserElementGetEntries(user) : NULL;
        for (size_t j = 0; entries != NULL && j < ZelVectorSize(entries); ++j)
        {
            const ZelSharedPtr* decline = ZelXmppMucUserChoiceGetDecline(&entries->begin[j]);
            const ZelSharedPtr* invite = ZelXmppMucUserChoiceGetInvite(&entries->begin[j]);
            const ZelString* who = decline != NULL ? ZelXmppMucUserInviteGetFrom(decline) : NULL;
            if (decline != NULL)
                SIG_LOG_(ZEL_LOGLEVEL_INFO, "The invitation to %s was declined.", who != NULL ? ZelStringCStr(who) : "");
            // Invitations are handled right here, while the extensions are still being read and
            // before the room's state is looked at, because they normally arrive when the room is
            // not entered. One without an inviter is ignored.
            if (invite != NULL && ZelXmppMucUserInviteGetFrom(invite) != NULL)
                ZelXmppMembershipProcessInvitation(m, ZelXmppMucUserInviteGetFrom(invite),
                                                   ZelXmppMucUserInviteGetReason(invite), ZEL_TRUE);
        }
        const ZelSharedPtr* direct = ZelXmppMessageExtensionGetConference(e);
        if (direct != NULL)
            ProcessDirectInvitation_(m, from, direct);
        const ZelSharedPtr* delay = ZelXmppMessageExtensionGetDelay(e);
        const ZelString* stamp = delay != NULL ? ZelXmppDelayElementGetStamp(delay) : NULL;
        // Only the first delay counts. An unreadable stamp still marks the message as delayed, so
        // it is not taken for a live one.
        if (delay != NULL && !r->delayed)
        {
            r->delayed = ZEL_TRUE;
            if (stamp == NULL || ZelXmppDateTimeFromString(&r->timestamp, ZelStringCStr(stamp)) == NULL)
                r->timestamp = 0;
        }
        const ZelSharedPtr* addresses = ZelXmppMessageExtensionGetAddresses(e);
        const ZelVector<ZelSharedPtr>* list = addresses != NULL ? ZelXmppAddressesGetAddresses(addresses) : NULL;
        if (list != NULL && !addressed && ZelVectorSize(list) != 0)
        {
            addressed = ZEL_TRUE;
            // Only the first address is read, and only if it is of the original-sender type;
            // otherwise ofrom stays NULL and the sender is looked up among the occupants.
            const uint32_t* type = ZelXmppAddressGetType(&list->begin[0]);
            if (type != NULL && *type == ADDRESS_OFROM_)
                r->ofrom = ZelXmppAddressGetJid(&list->begin[0]);
        }
    }
}

static void ReadPayloads_(const ZelSharedPtr* message, Received_* r)
{
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppMessageGetPayloads(message);
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* p = &payloads->begin[i];
        const ZelSharedPtr* subject = ZelXmppMessagePayloadGetSubject(p);
        const ZelSharedPtr* body = ZelXmppMessagePayloadGetBody(p);
        const ZelSharedPtr* received = ZelXmppMessagePayloadGetReceived(p);
        // Only parts that are present overwrite the record. That allows a second pass over the
        // message from Misplaced_ to add to the first one, and of two bodies the later one wins.
        if (subject != NULL)
            r->subject = ZelXmppSubjectGetText(subject);
        if (body != NULL)
            r->body = ZelXmppBodyGetText(body);
        if (ZelXmppMessagePayloadGetReceiptRequest(p) != NULL)
            r->receiptWanted = ZEL_TRUE;
        if (received != NULL)
            r->acknowledged = ZelXmppMessageReceiptsReceivedGetId(received);
        // A payload stands for one element, so at most one branch applies. The numbers must agree
        // with those PushChatState_ sends.
        if (ZelXmppMessagePayloadGetActive(p) != NULL)
            r->chatState = 0;
        else if (ZelXmppMessagePayloadGetComposing(p) != NULL)
            r->chatState = 1;
        else if (ZelXmppMessagePayloadGetGone(p) != NULL)
            r->chatState = 2;
        else if (ZelXmppMessagePayloadGetInactive(p) != NULL)
            r->chatState = 3;
        else if (ZelXmppMessagePayloadGetPaused(p) != NULL)
            r->chatState = 4;
    }
}

/* A child the stanza's grammar expects before the extensions but that came after one of them (a
   room's history replay puts the body after its delay) is kept as an unknown extension: those are
   read again as a message of their own, in which they come first. NULL when there are none. */
static ZelSharedPtr* Misplaced_(const ZelSharedPtr* message, ZelAllocator* allocator)
{
    const ZelVector<ZelSharedPtr>* extensions = ZelXmppMessageGetExtensions(message);
    ZelString text;
    // The namespace on the wrapper lets raw children be parsed as parts of a client message again.
    ZelStringConstructCStr(&text, "<message xmlns='jabber:client'>", allocator);
    const uint32_t start = ZelStringLength(&text);
    for (size_t i = 0; extensions != NULL && i < ZelVectorSize(extensions); ++i)
    {
        const ZelString* raw = ZelXmppMessageExtensionGetRaw(&extensions->begin[i]);
        if (raw != NULL)
            ZelStringAppend(&text, raw);
    }
    ZelSharedPtr* reread = NULL;
    // An unchanged length means that no raw extension was found, and the parser is not run. What
    // it returns belongs to the caller, who frees it with ZelXmppClientMessageDelete.
    if (ZelStringLength(&text) != start && ZelStringAppendCStr(&text, "</message>") != NULL)
        reread = ZelXmppClientMessageParseBuffer(ZelStringCStr(&text), ZelStringLength(&text), allocator);
    ZelStringDestruct(&text);
    return reread;
}

void ZelXmppMembershipProcessMessage(ZelXmppMembership* m, const ZelSharedPtr* message)
{
    const ZelString* rawFrom = ZelXmppMessageGetFrom(message);
    if (rawFrom == NULL)
        return;
    const uint32_t* subtype = ZelXmppMessageGetSubtype(message);
    const ZelString* id = ZelXmppMessageGetId(message);
    Received_ r = {NULL, NULL, NULL, NULL, ZEL_FALSE, ZEL_FALSE, 0, NO_CHAT_STATE_};
    // Runs before the state test further down, so an invitation is handled even if the rest of the
    // message is then dropped.
    ReadExtensions_(m, message, &r);
    ReadPayloads_(message, &r);
    // Read after the message itself, so its parts replace earlier ones of the same kind. r may now
    // point into it, and it has to stay until the listener has been called.
    ZelSharedPtr* misplaced = Misplaced_(message, m->allocator);
    if (misplaced != NULL)
        ReadPayloads_(misplaced, &r);
    ZelString from;
    if (ZelXmppJidConstructNormalized(&from, rawFrom) == NULL)
    {
        if (misplaced != NULL)
            ZelXmppClientMessageDelete(misplaced);
        return;
    }
    // p is constructed only where have becomes true. For a message from the room itself it stays
    // unset and must not be read.
    ZelMembershipParticipant p;
    ZelBool have = ZEL_FALSE, fromRoom = ZEL_FALSE, keep = ZEL_FALSE;
    ZelString room;
    ZelStringConstructDefault(&room, m->allocator);
    ZelMutexLock(&m->lock);
    if (m->roomState == ZEL_XMPP_ROOM_ENTERED)
    {
        // Copied under the lock for the receipt at the end, which is sent without it.
        ZelStringAssign(&room, &m->roomJid);
        fromRoom = ZelStringEqual(&from, &m->roomJid);
        // The room itself is kept without a participant. A live message from the own occupant JID
        // is the local user's, a delayed one with an original address is resolved by that address,
        // and the rest must come from a known occupant. A sender that none of these yields drops
        // the message.
        if (fromRoom)
            keep = ZEL_TRUE;
        else if (!r.delayed && ZelStringEqual(&from, &m->occupantJid))
            keep = have = ZelXmppMembershipLocalParticipant_(m, &p);
        else if (r.delayed && r.ofrom != NULL && ZelStringLength(r.ofrom) != 0)
            keep = have = ReplayedParticipant_(m, &from, r.ofrom, &p);
        else
            keep = have = KnownParticipant_(m, &from, &p);
    }
    ZelMutexUnlock(&m->lock);
    ZelStringDestruct(&from);
    if (!keep)
    {
        if (misplaced != NULL)
            ZelXmppClientMessageDelete(misplaced);
        ZelStringDestruct(&room);
        return;
    }
    // The listener is called only after the lock is released, so it can use the membership. NULL
    // means that no listener takes calls now; the clean-up below still has to run.
    ZelSignalingMembershipListener* listener = ZelXmppMembershipEnterListener_(m);
    if (listener != NULL && r.subject != NULL)
        listener->table->SubjectChanged(listener, &m->iface, ZelStringCStr(r.subject));
    if (listener != NULL && r.body != NULL)
    {
        int32_t type = 0;
        // A message without a subtype is an ordinary one, type 0. An unknown subtype is logged and
        // the message is still delivered as type 0.
        if (subtype != NULL && *subtype == SUBTYPE_MEDIASTART_)
            type = 1;
        else if (subtype != NULL && *subtype == SUBTYPE_MEDIASTOP_)
            type = 2;
        else if (subtype != NULL)
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Unknown message subtype received: %d", (int)*subtype);
        uint64_t number;
        // An id that is not a plain decimal number becomes 0, which the construction below treats
        // as no id.
        const int64_t messageId = ParseNumber_(id, &number) ? (int64_t)number : 0;
        ZelSharedPtr chat;
        // Without a participant only the room itself gets this far, which is why the sender kind
        // can be fixed. A delayed message keeps its own time, while a live one passes NULL and is
        // stamped with the present.
        if (ZelXmppMembershipChatMessageConstruct_(&chat, have ? &p : NULL, SENDER_ROOM_, ZelStringCStr(r.body), type,
                                                   r.delayed ? &r.timestamp : NULL, messageId != 0 ? &messageId : NULL,
                                                   m->allocator) != NULL)
        {
            // Starts as true, so a receipt goes out unless the listener clears it during the call.
            ZelBool proceed = ZEL_TRUE;
            /* the table names the model's chat-message handle by an opaque record */
            listener->table->MessageReceived(listener, &m->iface, reinterpret_cast<const ZelChatMessage*>(&chat),
                                             r.delayed ? ZEL_FALSE : ZEL_TRUE, &proceed);
            ZelSharedPtrDestruct(&chat);
            // The sender has to have asked for a receipt and given an id, and the user's own
            // message coming back from the room is not acknowledged. The id is returned as it was
            // received, so one that is not a number is acknowledged too.
            if (proceed && r.receiptWanted && id != NULL && !(have && p.isLocal))
                SendReceipt_(m, &room, ZelStringCStr(id));
        }
    }
    // A chat state and an acknowledgement mean something only with the occupant they come from, so
    // neither is reported for the room itself.
    if (listener != NULL && have && r.chatState != NO_CHAT_STATE_)
        listener->table->ChatStateChanged(listener, &m->iface, &p, r.chatState);
    uint64_t acknowledged;
    if (listener != NULL && have && ParseNumber_(r.acknowledged, &acknowledged))
        listener->table->MessageAcknowledged(listener, &m->iface, &p, acknowledged);
    // Pairs with entering the listener above. It comes after the last listener call, because the
    // guard covers the whole sequence and not each call alone.
    if (listener != NULL)
        ZelStopGuardLeave(&m->listenerGuard);
    if (have)
        ZelMembershipParticipantDestruct(&p);
    // Only now may the reread message go: the subject, body and acknowledged id in r can point
    // into it.
    if (misplaced != NULL)
        ZelXmppClientMessageDelete(misplaced);
    ZelStringDestruct(&room);
}
