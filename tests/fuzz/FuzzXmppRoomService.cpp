/* Stanzas addressed to hosted rooms over arbitrary bytes, into the room service of a component
   whose handler accepts every join and answers every query with data. The stream is not connected,
   so what the room service writes back is refused. Byte 0 picks the stanza: 0 presence, 1 message,
   anything else an iq; the rest is the stanza. */
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/ZelXmppRoomService.h"
#include "xmpp/ZelXmppService.h"

#include <stdlib.h>
#include <string.h>

namespace
{
// Reads the string to its terminator, so a stale or unterminated buffer shows up as a bad read or
// as an abort. NULL and empty strings pass. A zero byte inside the text passes too: length 5 with
// a zero at index 2 gives strlen 2, which is not above 5; only a terminator missing at the end
// makes strlen the larger one.
void Touch_(const ZelString* s)
{
    if (s != NULL && ZelStringLength(s) != 0 && strlen(ZelStringCStr(s)) > ZelStringLength(s))
        abort();
}

// Accepts from inside the callback, so the room service is re-entered while it is still processing
// the presence. The participant is built from the occupant handed in, with member clearance and an
// available presence. If it cannot be built nothing is accepted, yet 0 is returned all the same.
int32_t Join_(ZelRoomServiceHandler*, ZelXmppRoomService* service, const ZelSharedPtr* occupant,
              const ZelRoomJoinOptions*)
{
    Touch_(ZelRoomServiceOccupantGetNick(occupant));
    ZelContactPresence presence;
    presence.state = ZelContactPresenceState_Available;
    ZelStringConstructDefault(&presence.status, ZelAllocatorGetDefault());
    ZelSharedPtr member;
    if (ZelRoomServiceParticipantConstruct(&member, occupant, ZEL_ROOMCLEARANCE_MEMBER, &presence,
                                           ZelAllocatorGetDefault()) != NULL)
    {
        service->interface->Accept(service, NULL, &member, NULL);
        // The participant and the presence status are constructed here, so both are destructed
        // here once Accept has returned.
        ZelSharedPtrDestruct(&member);
    }
    ZelStringDestruct(&presence.status);
    return 0;
}

// Serves as the leave handler: both strings are read through Touch_ and nothing is changed.
int32_t Two_(ZelRoomServiceHandler*, const ZelString* a, const ZelString* b)
{
    Touch_(a);
    Touch_(b);
    return 0;
}

int32_t Occupants_(ZelRoomServiceHandler*, void*, const ZelString* user, ZelVector<ZelSharedPtr>*, ZelBool*)
{
    Touch_(user);
    return 0;
}

int32_t Joined_(ZelRoomServiceHandler*, void*, const ZelString*, void*) { return 0; }

// Fills the history with one fixed entry, whatever range was asked for, so that writing a history
// answer is exercised with content. The local entry is destructed here after the push, as this
// function constructed it.
int32_t History_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelRoomHistoryRequest*,
                 ZelRoomHistory* history)
{
    ZelRoomHistoryEntry e;
    if (ZelRoomHistoryEntryConstruct(&e, 1, 0, "n", "o@localhost", 2, "b", ZelAllocatorGetDefault()) != NULL)
    {
        ZelVectorPushBack(&history->entries, &e);
        ZelRoomHistoryEntryDestruct(&e);
    }
    return 0;
}

int32_t Presence_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelContactPresence* p)
{
    Touch_(&p->status);
    return 0;
}

int32_t Text_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelString* text)
{
    Touch_(text);
    return 0;
}

int32_t Message_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelString* body, int32_t, ZelBool)
{
    Touch_(body);
    return 0;
}

int32_t Receipt_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, int64_t) { return 0; }

// A chat state outside 0 to 4 stops the run: 4 returns 0, while 5 or -1 aborts. The comma
// expression gives the conditional an int operand, since abort() itself yields void.
int32_t State_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, int32_t state)
{
    return state >= 0 && state <= 4 ? 0 : (abort(), 1);
}

int32_t SetConfig_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelRoomProperties* p)
{
    Touch_(&p->name);
    return 0;
}

int32_t GetConfig_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, ZelRoomProperties*) { return 0; }

// Reads the user id of each entry the parser produced; an empty vector skips the loop.
int32_t Affiliations_(ZelRoomServiceHandler*, const ZelString*, const ZelString*,
                      const ZelVector<ZelRoomClearanceEntry>* entries)
{
    for (size_t i = 0; i < ZelVectorSize(entries); ++i)
        Touch_(&entries->begin[i].userId);
    return 0;
}

int32_t Members_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, uint32_t, ZelVector<ZelRoomClearanceEntry>*)
{
    return 0;
}

int32_t Moderator_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelString* o, ZelBool)
{
    Touch_(o);
    return 0;
}

int32_t Kick_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelString* o, const ZelString* reason)
{
    Touch_(o);
    Touch_(reason);
    return 0;
}

int32_t Declined_(ZelRoomServiceHandler*, const ZelString*, const ZelString* a, const ZelString* b, ZelString*)
{
    Touch_(a);
    Touch_(b);
    return 0;
}

// Returns the same name for each request, so the answer to a unique-name query always has a room
// to write.
int32_t Unique_(ZelRoomServiceHandler*, const ZelString*, ZelString* room)
{
    ZelStringAssignCStr(room, "u@muc.localhost");
    return 0;
}

int32_t Cursors_(ZelRoomServiceHandler*, const ZelString*, const ZelString*, const ZelSharedPtr*,
                 ZelVector<ZelMessageCursor>*)
{
    return 0;
}

int32_t Start_(ZelRoomServiceHandler*, const ZelString*, const ZelString* sender, const ZelSharedPtr*)
{
    Touch_(sender);
    return 0;
}

// The table is zeroed first, so a callback not assigned below is NULL and not an indeterminate
// pointer. Assigning by member name keeps this independent of the order in which the table
// declares its callbacks.
ZelRoomServiceHandlerTable Table_()
{
    ZelRoomServiceHandlerTable t;
    memset(&t, 0, sizeof t);
    t.JoinRequested = Join_;
    t.LeaveRequested = Two_;
    t.GetOccupants = Occupants_;
    t.Joined = Joined_;
    t.GetHistory = History_;
    t.PresenceChanged = Presence_;
    t.SubjectChanged = Text_;
    t.MessageReceived = Message_;
    t.ReceiptReceived = Receipt_;
    t.ChatStateReceived = State_;
    t.SetConfiguration = SetConfig_;
    t.GetConfiguration = GetConfig_;
    t.SetAffiliations = Affiliations_;
    t.GetMembers = Members_;
    t.SetModerator = Moderator_;
    t.Kick = Kick_;
    t.InvitationDeclined = Declined_;
    t.GetUniqueName = Unique_;
    t.GetCursors = Cursors_;
    t.MediaStart = Start_;
    return t;
}

// Filled during static initialization. gHandler keeps only its address, so the table has to live
// as long as the service that holds the handler.
const ZelRoomServiceHandlerTable kTable = Table_();
ZelRoomServiceHandler gHandler = {&kTable};

// Created at the first use and kept for the whole run. Whatever one input leaves in the service is
// still there for the next, so a failure can depend on the inputs before it.
ZelXmppService* gService;

// Builds the service lazily because CreateService needs the layers that LLVMFuzzerInitialize sets
// up; a static initializer would run too early. The handler is set before the service is first
// handed out, so no stanza is processed without it.
ZelXmppService* Service_()
{
    if (gService != NULL)
        return gService;
    gService = fuzzxmpp::CreateService("muc@localhost", "Rooms", ZEL_XMPP_ROLE_MUC);
    ZelXmppRoomServiceSetHandler(&gService->roomService, &gHandler);
    return gService;
}

// Plays the part of the connection for an iq: prepares a response, gives the request to the
// processor that matches its payload, then writes the response. The tests run in order and the
// first payload that matches wins.
void Iq_(ZelXmppRoomService* rooms, const ZelSharedPtr* request)
{
    ZelSharedPtr response;
    if (ZelXmppIqConstruct(&response, "r", 2u, ZelAllocatorGetDefault()) == NULL)
        return;
    const ZelSharedPtr* p = ZelXmppIqGetPayload(request);
    // An iq without a payload reaches no processor; its response is still written below, with
    // nothing added.
    if (p == NULL)
        ;
    else if (ZelXmppIqPayloadGetMucAdmin(p) != NULL)
        ZelXmppRoomServiceProcessAdminQuery(rooms, request, &response);
    else if (ZelXmppIqPayloadGetMucOwner(p) != NULL)
        ZelXmppRoomServiceProcessOwnerQuery(rooms, request, &response);
    else if (ZelXmppIqPayloadGetUnique(p) != NULL)
        ZelXmppRoomServiceProcessUniqueQuery(rooms, request, &response);
    else if (ZelXmppIqPayloadGetMessageCursor(p) != NULL)
        ZelXmppRoomServiceProcessCursorQuery(rooms, request, &response);
    else if (ZelXmppIqPayloadGetMucHistory(p) != NULL)
        ZelXmppRoomServiceProcessHistoryQuery(rooms, request, &response);
    else if (ZelXmppIqPayloadGetMediaStart(p) != NULL)
        ZelXmppRoomServiceProcessMediaStart(rooms, request, &response);
    // Writing runs the serializer over whatever a processor put into the response. The result is
    // not examined, so only a crash or an abort counts as a failure here.
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelXmppClientIqWrite(&response, 0, &text);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&response);
}
} // namespace

// libFuzzer calls this once before the first input, which puts the layers in place before Service_
// needs them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzzxmpp::Initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no selector byte. With one byte the parser below gets a document of
    // length 0.
    if (size < 1)
        return 0;
    ZelXmppRoomService* rooms = &Service_()->roomService;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr* stanza;
    switch (data[0])
    {
    case 0:
        // Only a stanza that parsed is processed. It belongs to this function, which deletes it
        // after the room service has returned, with the delete function of its own kind.
        if ((stanza = ZelXmppClientPresenceParse(data + 1, size - 1, 0, a)) != NULL)
        {
            ZelXmppRoomServiceProcessPresence(rooms, stanza);
            ZelXmppClientPresenceDelete(stanza);
        }
        break;
    case 1:
        if ((stanza = ZelXmppClientMessageParse(data + 1, size - 1, 0, a)) != NULL)
        {
            ZelXmppRoomServiceProcessMessage(rooms, stanza);
            ZelXmppClientMessageDelete(stanza);
        }
        break;
    default:
        if ((stanza = ZelXmppClientIqParse(data + 1, size - 1, 0, a)) != NULL)
        {
            Iq_(rooms, stanza);
            ZelXmppClientIqDelete(stanza);
        }
        break;
    }
    return 0;
}
