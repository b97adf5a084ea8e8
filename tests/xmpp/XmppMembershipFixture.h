/*
 * Runs a real client against a server whose side the test writes by hand. SetUp builds the
 * client's network stack and takes it through login, resource binding and service discovery, so a
 * test body starts with a usable chat service. From then on the test thread reads what the client
 * sent with Next and replies with Answer, Reflect or Occupant, while listener callbacks are turned
 * into lines of text that tests poll for and compare. Those lines are shared between threads and
 * guarded by a mutex. TearDown goes from memberships to service to server to stack, so that
 * nothing is destroyed while something built on it remains.
 */
#ifndef TESTS_XMPP_XMPPMEMBERSHIPFIXTURE_H
#define TESTS_XMPP_XMPPMEMBERSHIPFIXTURE_H

/* A client signed in to a scripted server that lists one multi-user chat service, with the
 * listeners a membership reports to, one line per call. */

#include "tests/support/E2eSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/XmppTestService.h"

#include "Zel/Os/ZelProperties.h"
#include "model/contacts/ZelContact.h"
#include "model/room/ZelMediaRoute.h"
#include "model/session/ZelParticipant.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/ZelXmppService.h"

#include <atomic>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <regex>
#include <string>
#include <vector>


/* The data model's message accessors, declared as the model does: its header cannot sit beside the
   signaling tables, which name the chat message by an opaque record. */
const ZelString* ZelChatMessageGetSenderId(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetSenderUserId(const ZelSharedPtr* handle);
uint32_t ZelChatMessageGetSenderType(const ZelSharedPtr* handle);
ZelBool ZelChatMessageIsFromSelf(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetBody(const ZelSharedPtr* handle);
int32_t ZelChatMessageGetType(const ZelSharedPtr* handle);
int64_t ZelChatMessageGetId(const ZelSharedPtr* handle);
// The result may be null; kEventsTable_ checks for that before reading through it.
const int64_t* ZelChatMessageGetTimestamp(const ZelSharedPtr* handle);

namespace xmppmembership
{

// These are macros rather than constants so that they join with neighbouring string literals at
// compile time, as in the stanzas below.
#define INFO_NS_ "http://jabber.org/protocol/disco#info"
#define ITEMS_NS_ "http://jabber.org/protocol/disco#items"
#define MUC_USER_NS_ "http://jabber.org/protocol/muc#user"
#define ME_ "alice@localhost/r1"
#define MUC_ "conference.localhost"

inline ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

inline std::string S_(const ZelString* s)
{
    // Null and empty both come out as "", so a line of text cannot tell them apart. The explicit
    // length keeps any zero bytes inside the string.
    return s != NULL ? std::string(ZelStringCStr(s), ZelStringLength(s)) : "";
}

/* Read under the membership's lock: its threads write them. */
inline int32_t RoomState_(ZelXmppMembership* x)
{
    // The lock covers just the copy, so it is free again between the rounds of a PollUntil that
    // calls this.
    ZelMutexLock(&x->lock);
    const int32_t state = x->roomState;
    ZelMutexUnlock(&x->lock);
    return state;
}

inline bool PingAnswered_(ZelXmppMembership* x)
{
    ZelMutexLock(&x->lock);
    const bool answered = x->pingAnswered != 0;
    ZelMutexUnlock(&x->lock);
    return answered;
}

// Owns a ZelString for the length of a scope; calls borrow it as &x.s. Don't copy a Str: the copy
// would be memberwise, and both destructors would then run on the same contents.
struct Str
{
    ZelString s;
    explicit Str(const std::string& text) { ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), A_()); }
    ~Str() { ZelStringDestruct(&s); }
};

/* What the membership told its listener, one line per call. */
struct Events
{
    // Must stay the first member: Of casts the listener pointer the membership hands back straight
    // to Events.
    ZelSignalingMembershipListener head;
    // Guards lines, which callbacks append to while the test thread reads them.
    std::mutex m;
    std::vector<std::string> lines;
    std::atomic<bool> proceed{true}; /* what MessageReceived leaves in the receipt flag */
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
    }
    // Returns a copy, so callers can search or print it without holding the lock.
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m);
        lines.clear();
    }
    // Compares whole lines: "entered 0" is not found in "entered 01", and a message has to be
    // given with all its fields.
    bool Has(const std::string& line)
    {
        std::vector<std::string> all = All();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Succeeds at once if the line is already there. To wait for a repeat of the same line, call
    // Clear first or compare counts.
    bool WaitFor(const std::string& line)
    {
        return e2e::PollUntil([&] { return Has(line); });
    }
    static Events* Of(ZelSignalingMembershipListener* l) { return reinterpret_cast<Events*>(l); }
    // Joins participants with commas and adds "=user" where a user id is known: ourselves as
    // alice@localhost followed by bob without one gives "me=alice@localhost,bob". A null list
    // gives "", the same as an empty one.
    static std::string Ids(const ZelSignalingParticipants_* list)
    {
        std::string text;
        for (const ZelMembershipParticipant* p = list != NULL ? list->begin : NULL; list != NULL && p != list->end; ++p)
            text += (text.empty() ? "" : ",") + std::string(p->isLocal ? "me" : S_(&p->id)) +
                    (p->hasUserId ? "=" + S_(&p->userId) : "");
        return text;
    }
};

// Filled by position, so the entries, nulls included, must keep the order of the fields in
// ZelSignalingMembershipListenerTable. A field added in the middle there shifts everything after
// it here.
const ZelSignalingMembershipListenerTable kEventsTable_ = {
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r)
    { Events::Of(l)->Add("created " + std::to_string(r)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r)
    { Events::Of(l)->Add("entered " + std::to_string(r)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r)
    { Events::Of(l)->Add("exited " + std::to_string(r)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r)
    { Events::Of(l)->Add("removed " + std::to_string(r)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelSignalingParticipants_* added,
       const ZelSignalingParticipants_* updated, const ZelSignalingParticipants_* removed)
    {
        // With the two participants from the example at Ids added and nothing else changed, the
        // line is "participants +me=alice@localhost,bob ~ -".
        Events::Of(l)->Add("participants +" + Events::Ids(added) + " ~" + Events::Ids(updated) + " -" +
                           Events::Ids(removed));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelString* id, int32_t clearance)
    { Events::Of(l)->Add("clearance " + S_(id) + " " + std::to_string(clearance)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const char* subject)
    { Events::Of(l)->Add(std::string("subject ") + subject); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelChatMessage* opaque, ZelBool live,
       ZelBool* proceed)
    {
        // The signaling tables name the message by an opaque type; the accessors declared above
        // take the same pointer as a shared pointer handle.
        const ZelSharedPtr* message = reinterpret_cast<const ZelSharedPtr*>(opaque);
        Events* self = Events::Of(l);
        const int64_t* stamp = ZelChatMessageGetTimestamp(message);
        // The sender type is tested first, so a message of type 1 reads "room" even if it also
        // counts as our own.
        const std::string sender = ZelChatMessageGetSenderType(message) == 1 ? "room"
                                   : ZelChatMessageIsFromSelf(message)                               ? "me"
                                                                           : S_(ZelChatMessageGetSenderId(message));
        // Only delayed messages show their time, since that of a live one would differ from run to
        // run. The stamp is cut to a whole number: 1700000000500000000 gives "at=1700000000", and
        // a missing stamp gives "at=-1".
        self->Add("message " + sender + "=" + S_(ZelChatMessageGetSenderUserId(message)) + " " +
                  std::to_string(ZelChatMessageGetType(message)) + " " + S_(ZelChatMessageGetBody(message)) +
                  (live ? " live" : " delayed") + " id=" + std::to_string(ZelChatMessageGetId(message)) +
                  (live ? "" : " at=" + std::to_string(stamp != NULL ? *stamp / 1000000000 : -1)));
        *proceed = self->proceed ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelMembershipParticipant* p,
       uint64_t id) { Events::Of(l)->Add("acknowledged " + S_(&p->id) + " " + std::to_string(id)); },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelMembershipParticipant* p,
       int32_t state) { Events::Of(l)->Add("state " + S_(&p->id) + " " + std::to_string(state)); },
    NULL,
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) { Events::Of(l)->Add("alive"); },
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
};

/* Every value of the store as "name=type:value", nested stores by their dotted paths. */
inline void PropParts_(ZelProperties* store, const std::string& prefix, std::vector<std::string>* parts)
{
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, A_());
    ZelPropertiesGetNames(store, &names);
    for (const ZelString* n = names.begin; n != names.end; ++n)
    {
        // A name without a value is kept as "name=?" by the switch below instead of being dropped,
        // so the gap shows in the compared text.
        const ZelPropertyValue* v = ZelPropertiesGetValueConst(store, n);
        if (v != NULL && v->type == ZEL_PROPERTYVALUETYPE_Properties)
        {
            // The path grows with each level: an Int 3 named b inside a store named a becomes
            // "a.b=i:3". A nested store that is empty adds no part at all.
            PropParts_(v->payload.propertiesValue, prefix + S_(n) + ".", parts);
            continue;
        }
        std::string text = prefix + S_(n) + "=";
        switch (v != NULL ? v->type : -1)
        {
        case ZEL_PROPERTYVALUETYPE_Bool: text += std::string("b:") + (v->payload.boolValue ? "true" : "false"); break;
        case ZEL_PROPERTYVALUETYPE_Int: text += "i:" + std::to_string(v->payload.intValue); break;
        // std::to_string writes six decimals, so 0.5 reads "d:0.500000".
        case ZEL_PROPERTYVALUETYPE_Float64: text += "d:" + std::to_string(v->payload.float64Value); break;
        case ZEL_PROPERTYVALUETYPE_String: text += "s:" + S_(&v->payload.stringValue); break;
        default: text += "?"; break;
        }
        parts->push_back(text);
    }
    // The vector is constructed by hand, so it is destroyed by hand; the loop has no early return
    // that could skip this.
    ZelVectorDestruct(&names);
}

inline std::string PropText_(ZelProperties* store)
{
    std::vector<std::string> parts;
    PropParts_(store, "", &parts);
    // Sorted so that the text doesn't depend on the order in which the store lists its names.
    std::sort(parts.begin(), parts.end());
    std::string all;
    // Each part gets a leading space, so the result can follow other text directly: a Bool a and
    // an Int b give " a=b:true b=i:3", and an empty store gives "".
    for (const std::string& p : parts)
        all += " " + p;
    return all;
}

/* The membership listener with the media calls written out as well. */
inline const ZelSignalingMembershipListenerTable& MediaEventsTable()
{
    // Built on the first call and kept until the program ends, so head.table can point at it for
    // as long as a listener lives. Starting from a copy of kEventsTable_ keeps the room calls, and
    // setting fields by name makes these entries independent of their order.
    static const ZelSignalingMembershipListenerTable table = [] {
        ZelSignalingMembershipListenerTable t = kEventsTable_;
        t.MediaRouteAcquired = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                  const ZelConferenceInfo* info) {
            // The route arrives under another type name and is read as a ZelMediaRoute. The
            // const_cast below is there because PropText_ takes a mutable store.
            const ZelMediaRoute* route = reinterpret_cast<const ZelMediaRoute*>(info);
            Events::Of(l)->Add("route " + S_(&route->reflector) + " " + S_(&route->confId) +
                               PropText_(const_cast<ZelProperties*>(&route->properties)));
        };
        t.MediaEnabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) {
            Events::Of(l)->Add("enabled");
        };
        t.MediaEnableFailed = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
            Events::Of(l)->Add("enable failed " + std::to_string(r));
        };
        t.MediaDisabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
            Events::Of(l)->Add("disabled " + std::to_string(r));
        };
        t.RemoteDescriptionReceived = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                         const ZelSessionDescription*) { Events::Of(l)->Add("remote description"); };
        t.LocalDescriptionRequested = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) {
            Events::Of(l)->Add("local description");
        };
        t.SelectedParticipantsChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                           const void*, uint32_t count) {
            // Only the number of selected participants is recorded, not who they are.
            Events::Of(l)->Add("selected " + std::to_string(count));
        };
        t.SourcesChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void*, const void*,
                              const void*) { Events::Of(l)->Add("sources"); };
        t.ShowLocalSource = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelString* id,
                               const ZelViewParameters*) { Events::Of(l)->Add("show " + S_(id)); };
        t.HideLocalSource = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelString* id) {
            Events::Of(l)->Add("hide " + S_(id));
        };
        t.SessionNotify = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t, int32_t,
                             const char*) { Events::Of(l)->Add("session notify"); };
        // Does nothing, so it leaves no line among those a test compares.
        t.SessionAlive = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) {};
        t.GetSessionTimeout = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) -> int64_t {
            // The largest value the type can hold, which is the longest timeout that can be
            // answered.
            return INT64_MAX;
        };
        return t;
    }();
    return table;
}

/* The invitation listener of the service. */
struct Invitations
{
    // First member for the same reason as in Events: the callback in kInvitationsTable_ casts this
    // pointer back.
    ZelSignalingInvitationListener head;
    std::mutex m;
    std::vector<std::string> lines;
    // Lets a test poll for an arrival under the lock; reading lines directly needs m held as well.
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
};

const ZelSignalingInvitationListenerTable kInvitationsTable_ = {
    [](ZelSignalingInvitationListener* l, ZelSignalingMembership* membership, const ZelRoomProperties* room,
       const ZelContact* inviter, const char* text) {
        Invitations* self = reinterpret_cast<Invitations*>(l);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(S_(membership->table->GetId(membership)) + " " + S_(&room->name) + " " +
                              S_(&inviter->id) + " " + (text != NULL ? text : "-"));
    }};

// Also carries a presence or a message, whatever Next found. All three fields stay empty when
// nothing was found, and id or to alone is empty when the stanza lacks that attribute.
struct SentIq
{
    std::string id, to, text;
};

class XmppMembershipFixture : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Remembers whether initialization succeeded, because TearDown also runs after a SetUp that
    // failed part way and must only undo what was done.
    bool signaling = false;
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    e2e::XmppConnectionEvents connectionEvents;
    Events events;
    Invitations invitations;
    // TearDown stops and releases each membership in here, so one must not be added twice or
    // released by the test itself.
    std::vector<ZelSignalingMembership*> held;
    std::string mucFeatures; /* more feature elements of the multi-user chat service, set before SetUp */
    std::string boundJid = ME_; /* what the server binds, set before SetUp */

    void SetUp() override
    {
        // Writing to a socket whose other end has closed would otherwise raise SIGPIPE and end the
        // whole test process instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        // Null means success; otherwise it is the text shown with the failure.
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        events.head.table = &kEventsTable_;
        invitations.head.table = &kInvitationsTable_;
        // An ASSERT inside SignIn returns from SignIn alone; the wrapper makes SetUp stop too.
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }

    void TearDown() override
    {
        for (ZelSignalingMembership* m : held)
        {
            m->table->Stop(m);
            ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
        }
        if (service != nullptr)
        {
            ZelXmppServiceStop(service);
            // Other holders may let go a little after Stop, so the last reference is given back
            // only once the count has come down to it.
            EXPECT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
            ZelRefCountedRelease(&service->refs);
        }
        server.reset();
        // Comes after the service is gone, as the service was created on this stack's TLS
        // transport and timer loop.
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
    }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    void SignIn()
    {
        server.reset(new e2e::ScriptedServer());
        ASSERT_TRUE(server->Start());
        e2e::XmppServiceSetup setup = {"alice@localhost", "secret1", server->port, "app"};
        service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NE(nullptr, service);
        // Lets the client authenticate although the stream is not encrypted; it has to be set
        // before Login.
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
        User()->table->SetInvitationListener(User(), &invitations.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        connection->table->SetListener(connection, connectionEvents.Listener());
        // Login must return before the sign-in is complete, because this same thread goes on to
        // play the server that completes it.
        ASSERT_EQ(0, connection->table->Login(connection));
        ASSERT_EQ("", server->AcceptPlainToBind());
        SentIq bind = Next("xmpp-bind");
        // The reply repeats the id of the request, which is how XMPP pairs an iq with its answer.
        server->Send("<iq type='result' id='" + bind.id +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + boundJid +
                     "</jid></bind></iq>");
        /* the server lists one multi-user chat service that names rooms itself */
        SentIq info = Next(INFO_NS_);
        // Discovery goes in steps, each answer prompting the next request: the server's features
        // include item listing, the listing names one service, and that service is then asked for
        // its own features. The script has to answer in this order.
        Answer(info, "<query xmlns='" INFO_NS_ "'><identity category='server' type='im'/><feature var='" ITEMS_NS_
                     "'/></query>");
        SentIq items = Next(ITEMS_NS_);
        Answer(items, "<query xmlns='" ITEMS_NS_ "'><item jid='" MUC_ "'/></query>");
        SentIq muc = Next(INFO_NS_);
        // The third query uses the same namespace as the first, so the address is what shows that
        // it went to the chat service.
        ASSERT_EQ(MUC_, muc.to);
        Answer(muc, "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text'/><feature var="
                    "'http://jabber.org/protocol/muc'/><feature var='http://jabber.org/protocol/muc#unique'/>" +
                        mucFeatures + "</query>");
        Str mucService(MUC_);
        // The answer has only been sent at this point; the wait ends when the client has taken it
        // in, so tests can create rooms at once.
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelXmppServiceHasFeature(service, &mucService.s, 1) != 0; }));
    }


    /* The next stanza of ours holding the needle, whole: iq, presence or message. */
    SentIq Next(const std::string& needle)
    {
        // Goes round again when the needle turned up in a result or error iq, since those are the
        // client's replies and not requests the script has to answer.
        for (;;)
        {
            std::string text = server->Expect(needle);
            SentIq sent;
            size_t at = std::string::npos;
            for (const char* open : {"<iq", "<presence", "<message"})
            {
                // Finds the last opening tag before the needle. In "<presence/><iq ..." the
                // presence starts at 0 and the iq at 11, so the larger position, 11, marks the
                // stanza that holds the needle.
                const size_t found = text.rfind(open);
                if (found != std::string::npos && (at == std::string::npos || found > at))
                    at = found;
            }
            if (text.empty() || at == std::string::npos)
                return sent;
            const std::string name = text.compare(at, 3, "<iq") == 0 ? "iq" : text.compare(at, 9, "<presence") == 0 ? "presence" : "message";
            // The first read stops at the needle, so a second one fetches the rest up to the
            // closing tag.
            sent.text = text.substr(at) + server->Expect("</" + name + ">");
            // Only the opening tag is searched, so an id or type on a child element isn't mistaken
            // for the stanza's own.
            const std::string head = sent.text.substr(0, sent.text.find('>'));
            if (name == "iq" && (head.find("type=\"result\"") != std::string::npos || head.find("type=\"error\"") != std::string::npos))
                continue;
            std::smatch m;
            // The leading space keeps out longer attribute names that merely end in "id".
            if (std::regex_search(head, m, std::regex(" id=\"([^\"]*)\"")))
                sent.id = m[1].str();
            if (std::regex_search(head, m, std::regex(" to=\"([^\"]*)\"")))
                sent.to = m[1].str();
            return sent;
        }
    }

    void Answer(const SentIq& iq, const std::string& inner, const std::string& type = "result")
    {
        // The addresses are turned round: the reply comes from whatever the request was sent to.
        // With type "error", inner carries the error element.
        server->Send("<iq type='" + type + "' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'>" + inner + "</iq>");
    }

    /* The stream read as not yet bound: the connection refuses every stanza it is given to send, while
       what the server sends is still read. */
    void RefuseSends(bool refuse)
    {
        ZelMutexLock(&service->connection.stateLock);
        // Only the state field changes and the socket stays open. Passing false writes CONNECTED
        // whatever the state was before, so use this on a client that is already signed in.
        service->connection.state = refuse ? ZEL_XMPP_CONNECTION_NEGOTIATING : ZEL_XMPP_CONNECTION_CONNECTED;
        ZelMutexUnlock(&service->connection.stateLock);
    }

    ZelSignalingMembership* Hold(ZelSignalingMembership* m)
    {
        // A null is passed through without being stored, so a create call can be wrapped directly
        // and its result still checked.
        if (m != nullptr)
            held.push_back(m);
        return m;
    }

    /* Our own presence in the room as the room reflects it. */
    void Reflect(const std::string& occupant, const std::string& affiliation, const std::string& type = "")
    {
        // Status code 110 is what marks a presence as our own in multi-user chat. The occupant is
        // the full room address with nickname, as EnterExisting returns it; a type of
        // "unavailable" makes it a departure.
        server->Send("<presence from='" + occupant + "' to='" ME_ "'" + (type.empty() ? "" : " type='" + type + "'") +
                     "><x xmlns='" MUC_USER_NS_ "'><item affiliation='" + affiliation +
                     "' role='moderator'/><status code='110'/></x></presence>");
    }

    void Occupant(const std::string& room, const std::string& nick, const std::string& extra = "",
                  const std::string& type = "")
    {
        server->Send("<presence from='" + room + "/" + nick + "' to='" ME_ "'" +
                     (type.empty() ? "" : " type='" + type + "'") + ">" + extra + "<x xmlns='" MUC_USER_NS_
                     "'><item affiliation='none' role='participant' jid='" + nick + "@localhost/x'/></x></presence>");
    }

    /* An existing room, discovered with this disco#info answer, entered: the occupant JID. */
    std::string EnterExisting(ZelSignalingMembership* m, const std::string& discoInner)
    {
        SentIq disco = Next(INFO_NS_);
        EXPECT_EQ("lobby@" MUC_, disco.to);
        Answer(disco, "<query xmlns='" INFO_NS_ "'>" + discoInner + "<feature var='http://jabber.org/protocol/muc'/></query>");
        // Sending the answer doesn't mean the client has handled it, so Enter waits for the
        // discovered state.
        EXPECT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
        EXPECT_TRUE(m->table->Enter(m, &events.head));
        // The closing quote is part of the needle so that longer namespaces such as the one ending
        // in "muc#user" don't match. The join is read but not answered: the caller sends the
        // room's presence, for example with Reflect.
        SentIq join = Next("http://jabber.org/protocol/muc\"");
        return join.to;
    }

    // Returns without waiting for discovery. EnterExisting expects exactly this room address when
    // it answers the query that follows.
    ZelSignalingMembership* Existing()
    {
        return Hold(User()->table->CreateMembership(User(), "lobby@" MUC_));
    }
};

// A room configuration form without its iq, ready to be passed to Answer as inner. The room name
// is blank, persistence is off, and private messages offer "anyone", the current value, or "none".
const char kConfigForm_[] =
    "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'>"
    "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
    "<field var='muc#roomconfig_roomname' type='text-single'><value/></field>"
    "<field var='muc#roomconfig_persistentroom' type='boolean'><value>0</value></field>"
    "<field var='muc#roomconfig_allowpm' type='list-single'><value>anyone</value>"
    "<option><value>anyone</value></option><option><value>none</value></option></field></x></query>";

} // namespace xmppmembership

#endif
