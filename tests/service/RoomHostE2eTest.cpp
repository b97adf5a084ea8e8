/* The test service's room host on ejabberd: slixmpp occupants and our own clients in rooms of
 * media.localhost, its discovery, owner and admin queries, unique names, media starts, component
 * refusals and searches. */

#include "tests/service/TestRoomHost.h"
#include "tests/support/EjabberdServer.h"
#include "tests/xmpp/XmppEngineClient.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "signaling/ZelCmcpServerMember.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

using xmppmembership::Client;
using xmppmembership::Str;

// Runs a room host as a component of a real ejabberd and checks it from both ends: what a scripted
// slixmpp occupant and our own clients see, and what the host's handler recorded. One server lasts
// for the whole suite, while each test gets a new host, TLS stack and set of clients. The tests
// are driven by text: commands go to the occupant's input, and its output file and the clients'
// recorded events are polled for expected lines. Handler state is shared with the running host, so
// the tests lock its mutex before touching its fields directly.
#define SECRET_ "m3dia"
#define HOST_ "media.localhost"
#define ROOM_ "room1@" HOST_

/* One line per membership answer: the code and what it carried. */
struct Answers
{
    xmpptest::Heard heard;
    // The result carries untyped pointers: values[0] is the vector of messages and values[1] the
    // 64-bit total. The total may exceed the messages listed, as in "history 0 total 4 1:hello
    // alice 2:no receipt 3:mine".
    static void History(ZelSignalingMembership*, void* result, void* userData)
    {
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelVector<ZelSharedPtr>* messages = static_cast<const ZelVector<ZelSharedPtr>*>(r->values[0]);
        std::string line = "history " + std::to_string(r->code) + " total " +
                           std::to_string(*static_cast<const int64_t*>(r->values[1]));
        for (const ZelSharedPtr* m = messages->begin; m != messages->end; ++m)
            line += " " + std::to_string(ZelChatMessageGetId(m)) + ":" + xmppmembership::S_(ZelChatMessageGetBody(m));
        static_cast<Answers*>(userData)->heard.Add(line);
    }
    // Two parallel vectors come back, the JIDs in values[0] and their message ids in values[1],
    // written as "cursors 0 alice@localhost=2 bob@localhost=3".
    static void Cursors(ZelSignalingMembership*, void* result, void* userData)
    {
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelVector<ZelString>* who = static_cast<const ZelVector<ZelString>*>(r->values[0]);
        const ZelVector<int64_t>* at = static_cast<const ZelVector<int64_t>*>(r->values[1]);
        std::string line = "cursors " + std::to_string(r->code);
        // Stops at the shorter vector, so an answer with uneven lengths shows up as a missing pair
        // in the line.
        for (size_t i = 0; i < ZelVectorSize(who) && i < ZelVectorSize(at); ++i)
            line += " " + xmppmembership::S_(&who->begin[i]) + "=" + std::to_string(at->begin[i]);
        static_cast<Answers*>(userData)->heard.Add(line);
    }
};

/* What the search management answered, one line per callback. */
struct Searches
{
    xmpptest::Heard heard;
    // Each field is written as name, type and number of options, so "public:3:2" is a field of
    // type 3 with two options.
    static void Fields(const ZelString*, const ZelVector<ZelSearchFormField>* fields, int32_t status, void* userData)
    {
        std::string line = "fields " + std::to_string(status);
        for (const ZelSearchFormField* f = fields->begin; f != fields->end; ++f)
            line += " " + xmppmembership::S_(&f->var) + ":" + std::to_string(f->type) + ":" +
                    std::to_string(ZelVectorSize(&f->options));
        static_cast<Searches*>(userData)->heard.Add(line);
    }
    // Unlike the basic form, this line starts with the search kind and status, leaves out the
    // option counts and ends with the number of return fields, as in "r=1".
    static void AdvancedFields(const ZelString*, int32_t kind, const ZelSearchFieldsResponse* r, void* userData)
    {
        std::string line = "afields " + std::to_string(kind) + " " + std::to_string(r->status);
        for (const ZelSearchFormField* f = r->fields.begin; f != r->fields.end; ++f)
            line += " " + xmppmembership::S_(&f->var) + ":" + std::to_string(f->type);
        line += " r=" + std::to_string(ZelVectorSize(&r->returnFields));
        static_cast<Searches*>(userData)->heard.Add(line);
    }
    // Shared by both kinds of search. The total and the records returned are separate numbers, so
    // a partial answer reads "total=3 records=1".
    static std::string Found(const ZelSearchResult* result)
    {
        return "found " + std::to_string(result->status) + " total=" + std::to_string(result->total) +
               " records=" + std::to_string(ZelVectorSize(&result->records));
    }
    // The prefix keeps basic and advanced answers apart, as both land in the same list of lines.
    static void Basic(const ZelSearchBasicRequest*, const ZelSearchResult* result, void* userData)
    {
        static_cast<Searches*>(userData)->heard.Add("basic " + Found(result));
    }
    static void Advanced(const ZelSearchRequest*, const ZelSearchResult* result, void* userData)
    {
        static_cast<Searches*>(userData)->heard.Add("advanced " + Found(result));
    }
};

/* The membership listener with each conference-information call written out: "sources" then per
   list +, ~ or - and its records as id:label:ssrc/ssrc, the removed ones by id. */
inline std::string Ids_(const void* list)
{
    // A null list gives an empty text, the same as an empty vector, so the caller's line keeps its
    // shape: "sources + ~ -x" when only x was removed.
    const ZelVector<ZelString>* ids = static_cast<const ZelVector<ZelString>*>(list);
    std::string text;
    for (const ZelString* id = ids != nullptr ? ids->begin : nullptr; ids != nullptr && id != ids->end; ++id)
        text += (text.empty() ? "" : ",") + xmppmembership::S_(id);
    return text;
}

// Turns a list of participants into comma-separated records; null gives an empty text. A
// participant whose id and label are both "al", with sources 2222 and 1111, becomes
// "al:al:1111/2222".
inline std::string Infos_(const void* list)
{
    const ZelVector<ZelParticipantInfo>* infos = static_cast<const ZelVector<ZelParticipantInfo>*>(list);
    std::string text;
    for (const ZelParticipantInfo* p = infos != nullptr ? infos->begin : nullptr; infos != nullptr && p != infos->end;
         ++p)
    {
        text += (text.empty() ? "" : ",") + xmppmembership::S_(&p->id) + ":" + xmppmembership::S_(&p->label) + ":";
        std::vector<uint32_t> ssrcs; /* the order of sources is the receiver's */
        // Takes the first ssrc of each source and nothing else, so a source must have at least
        // one.
        for (const ZelSource* s = p->sources.begin; s != p->sources.end; ++s)
            ssrcs.push_back(s->ssrcs.begin[0].ssrc);
        // Sorted as numbers before they become text, so 900 comes before 1111.
        std::sort(ssrcs.begin(), ssrcs.end());
        for (size_t i = 0; i < ssrcs.size(); ++i)
            text += (i == 0 ? "" : "/") + std::to_string(ssrcs[i]);
    }
    return text;
}

// The media listener table with two entries replaced. It is a function-local static, built on
// first use and alive until the program ends, so listeners can keep a pointer to it.
inline const ZelSignalingMembershipListenerTable& RosterEventsTable_()
{
    static const ZelSignalingMembershipListenerTable table = [] {
        // A copy by value: the replacements below must not reach listeners that use the shared
        // media table.
        ZelSignalingMembershipListenerTable t = xmppmembership::MediaEventsTable();
        t.SourcesChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void* added,
                              const void* updated, const void* removed) {
            // The lambdas capture nothing, as they have to convert to plain function pointers; the
            // recorder is found again from the listener itself.
            xmppmembership::Events::Of(l)->Add("sources +" + Infos_(added) + " ~" + Infos_(updated) + " -" +
                                               Ids_(removed));
        };
        t.SelectedParticipantsChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                           const void* list, uint32_t count) {
            // Here the list is a plain array with a separate count, not a vector as in the call
            // above. An empty selection is still recorded, as "selected " with the trailing space.
            const ZelString* ids = static_cast<const ZelString*>(list);
            std::string text;
            for (uint32_t i = 0; i < count; ++i)
                text += (i == 0 ? "" : ",") + xmppmembership::S_(&ids[i]);
            xmppmembership::Events::Of(l)->Add("selected " + text);
        };
        return t;
    }();
    return table;
}

// The inherited stack supplies the socket loop and TLS transport that the host and the clients all
// run on. Build and Destroy therefore enclose the life of both.
class RoomHostE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Stays null when the suite does not run as root; SetUp then skips before it looks at the
    // pointer.
    static e2e::EjabberdServer* server;
    static std::string dir;
    // Remembers that signaling was initialized, since TearDown also runs after a skipped or failed
    // SetUp and must undo only what was done.
    bool signaling = false;
    std::unique_ptr<service::TestRoomHost> host;
    std::vector<std::unique_ptr<Client>> clients;
    e2e::Process occupant;
    // The file that receives the current occupant's output. StartOccupant sets it and Said reads
    // it, so no line can be awaited before an occupant is started.
    std::string output;

    static void SetUpTestSuite()
    {
        // Returning here leaves server null and dir empty, the two conditions TearDownTestSuite
        // copes with.
        if (getuid() != 0)
            return;
        dir = e2e::MakeTempDir("roomhost");
        e2e::EjabberdOptions options;
        options.directTls = false;
        // The rooms under test come from the component named below, not from the server's own room
        // service.
        options.muc = false;
        options.componentName = HOST_;
        options.componentSecret = SECRET_;
        options.extraDomains = {HOST_};
        server = new e2e::EjabberdServer();
        // A failure here does not stop the suite; the tests then fail one by one at SetUp's check
        // of server->running.
        if (!server->Start(dir, options))
            ADD_FAILURE() << server->failure;
        else
            for (const char* user : {"bob", "carol"})
                if (!server->Register(user, "secret2"))
                    ADD_FAILURE() << user << " not registered";
    }

    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds for a run without root. The
        // server goes before the directory it was started in.
        delete server;
        server = nullptr;
        if (!dir.empty())
            e2e::RemoveTempDir(dir);
    }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        // Skipping returns from SetUp, but TearDown still follows, with no host, no clients and no
        // stack built.
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        // The assignment inside the assertion is intended: it keeps the result for TearDown as
        // well as checking it.
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        // Gives null on success and otherwise a text that goes into the failure message.
        const char* failed = Build(ZelAllocatorGetDefault());
        ASSERT_EQ(failed, nullptr) << failed;
        host.reset(new service::TestRoomHost());
        std::string why;
        // Starts the host as the component the server was configured for, so the name and the
        // secret must equal those in SetUpTestSuite.
        ASSERT_TRUE(host->Start(HOST_, SECRET_, server->componentPort, dir + "/ca.crt", &tls.base,
                                ZelSocketTimerLoopGetTimerManager(&loop), &why))
            << why;
    }

    void TearDown() override
    {
        // Users of the stack go first: the occupant, then the clients, then the host. Only after
        // them are the loop and TLS transport destroyed, and signaling last.
        occupant.Stop();
        // All clients are stopped before the first one is destroyed.
        for (auto& c : clients)
            c->Stop();
        clients.clear();
        host.reset();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
    }

    // The client belongs to the clients vector and lives until TearDown; the pointer stays valid
    // when more clients sign in, because the vector holds unique_ptrs. A sign-in that failed shows
    // as a null service, so callers check that before going on.
    Client* SignIn(const char* user, const char* secret)
    {
        clients.emplace_back(new Client());
        clients.back()->SignIn(user, secret, server->starttlsPort, dir + "/ca.crt", &tls.base,
                               ZelSocketTimerLoopGetTimerManager(&loop), HOST_);
        return clients.back().get();
    }

    // The password is the one SetUpTestSuite registers for bob and carol, so user must be one of
    // these. The assertions only leave this method, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void StartOccupant(const char* user, const char* nick)
    {
        output = dir + "/" + nick + ".out";
        ASSERT_TRUE(occupant.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py", user,
                                    "secret2", nick, dir + "/ca.crt", std::to_string(server->starttlsPort)},
                                   "", output));
        ASSERT_TRUE(Said("ready")) << e2e::ReadFile(output);
    }

    /* A line of the occupant that starts so. */
    bool Said(const std::string& start)
    {
        // The added newline lets the first line of the file match like the others, and ties the
        // match to a line start. The whole file is read again on each try, so a line from earlier
        // in the test matches at once: this cannot show that something was said a second time.
        return occupant.WaitUntil(
            [&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    }

    // The newline makes the match cover the whole line: "receipt x 1" is not satisfied by "receipt
    // x 12".
    bool SaidLine(const std::string& line) { return Said(line + "\n"); }

    void Tell(const std::string& command) { ASSERT_TRUE(occupant.Send(command + "\n")); }
};

e2e::EjabberdServer* RoomHostE2eTest::server = nullptr;
std::string RoomHostE2eTest::dir;

TEST_F(RoomHostE2eTest, SlixmppOccupantJoinsChatsAndSetsTheSubject)
{
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join " ROOM_);
    ASSERT_TRUE(Said("in " ROOM_)) << e2e::ReadFile(output);
    // In the multi-user chat protocol 110 marks the occupant's own presence, 210 a nickname
    // assigned by the service and 100 a room that shows real JIDs.
    EXPECT_TRUE(SaidLine("self " ROOM_ " 100 110 210")) << "real JIDs are disclosed";
    EXPECT_EQ(std::vector<std::string>{"bob"}, host->handler.Nicks(ROOM_));

    Tell("say " ROOM_ " 11 hello room");
    EXPECT_TRUE(Said("message bob hello room")) << e2e::ReadFile(output);
    Tell("subject " ROOM_ " Weekly sync");
    EXPECT_TRUE(Said("subject bob Weekly sync")) << e2e::ReadFile(output);
    {
        // The host changes its rooms while the test runs, so the reference to the room is used
        // only inside this block, under the lock.
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        const service::TestRoom& room = host->handler.byJid[ROOM_];
        // One entry, although a subject was set as well: the subject change is kept apart from the
        // history.
        ASSERT_EQ(1u, room.history.size());
        EXPECT_EQ("hello room", room.history[0].body);
        EXPECT_EQ("Weekly sync", room.subject);
    }

    /* a room that withholds real JIDs says so by leaving out 100 */
    {
        // Listed before the join is sent, because the codes are part of the answer to that join.
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        host->handler.anonymous.push_back("anon@" HOST_);
    }
    Tell("join anon@" HOST_);
    // Matched as a whole line, so an extra 100 in front would fail it.
    EXPECT_TRUE(SaidLine("self anon@" HOST_ " 110 210")) << e2e::ReadFile(output);

    /* a client's services become ready only with these identities */
    Tell("disco " HOST_);
    ASSERT_TRUE(Said("identities " HOST_ " ")) << e2e::ReadFile(output);
    // Read only after the identities line was seen, so both checks below look at one finished copy
    // of the output.
    const std::string all = e2e::ReadFile(output);
    EXPECT_NE(std::string::npos, all.find(" conference/multimedia")) << all;
    EXPECT_NE(std::string::npos, all.find(" quilo/muc")) << all;
}

TEST_F(RoomHostE2eTest, SlixmppOwnerConfiguresListsAndLeaves)
{
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join " ROOM_);
    ASSERT_TRUE(SaidLine("self " ROOM_ " 100 110 210")) << e2e::ReadFile(output);

    Tell("config " ROOM_);
    EXPECT_TRUE(SaidLine("form Room Configuration 64")) << e2e::ReadFile(output);
    EXPECT_TRUE(SaidLine("configured " ROOM_)) << e2e::ReadFile(output);
    // The change is checked at both ends: the occupant got its answer, and the handler received
    // the new room name.
    EXPECT_TRUE(host->handler.Heard("configured " ROOM_ " Configured"));

    Tell("affiliate " ROOM_ " carol@localhost member");
    // Waited for before the member list is requested, as the list below must already contain
    // carol.
    ASSERT_TRUE(SaidLine("affiliated carol@localhost member")) << e2e::ReadFile(output);
    Tell("admin " ROOM_ " member");
    EXPECT_TRUE(SaidLine("list member carol@localhost")) << e2e::ReadFile(output);
    // The member query reaches the handler as mask 12, which has two bits set, 8 and 4. The owner
    // and outcast queries below have a single bit each, 32 and 1.
    EXPECT_TRUE(host->handler.Heard("members " ROOM_ " mask 12"));
    Tell("admin " ROOM_ " owner");
    EXPECT_TRUE(SaidLine("list owner bob@localhost")) << e2e::ReadFile(output);
    EXPECT_TRUE(host->handler.Heard("members " ROOM_ " mask 32"));
    Tell("admin " ROOM_ " outcast");
    // The space before the line end matters: nothing follows it, which shows that the list was
    // answered and is empty.
    EXPECT_TRUE(SaidLine("list outcast ")) << e2e::ReadFile(output);
    EXPECT_TRUE(host->handler.Heard("members " ROOM_ " mask 1"));

    Tell("unique " HOST_);
    EXPECT_TRUE(SaidLine("unique unique1")) << "the local part" << e2e::ReadFile(output);

    /* a decline from an occupant reaches the handler */
    Tell("decline " ROOM_ " carol@localhost");
    EXPECT_TRUE(host->handler.Heard("declined " ROOM_ " bob@localhost carol@localhost"));

    /* only components may send these; the refusals differ by kind */
    Tell("component " HOST_ " request load how much");
    // A request is refused with type cancel, the notification below with type modify; the
    // condition is bad-request both times.
    EXPECT_TRUE(SaidLine("iq error cancel bad-request")) << e2e::ReadFile(output);
    Tell("component " HOST_ " notify load how much");
    EXPECT_TRUE(SaidLine("iq error modify bad-request")) << e2e::ReadFile(output);

    Tell("leave " ROOM_);
    EXPECT_TRUE(SaidLine("out " ROOM_ " 110")) << e2e::ReadFile(output);
    // The occupant can report its departure before the handler has dropped it, so the handler is
    // polled rather than read once.
    EXPECT_TRUE(e2e::PollUntil([&] { return host->handler.Nicks(ROOM_).empty(); }));
}

TEST_F(RoomHostE2eTest, OurClientInAHostedRoomWithASlixmppOccupant)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    {
        ZelVector<ZelXmppDiscoveredService> found;
        ZelVectorConstructDefault(&found, xmppmembership::A_());
        // The client finds the host by its identity, so this also shows that service discovery
        // through ejabberd has finished.
        alice->User()->table->GetServicesWithIdentity(alice->User(), ZEL_XMPP_IDENTITY_MUC, &found);
        ASSERT_EQ(1u, ZelVectorSize(&found));
        EXPECT_EQ(HOST_, xmppmembership::S_(&found.begin[0].address));
        ZelVectorDestruct(&found);
    }
    ZelSignalingMembership* m = alice->MakeRoom("hosted", HOST_);
    ASSERT_NE(nullptr, m);
    // The client's nickname is not fixed by the test, so it is read from the membership and put
    // into the expected lines.
    const std::string nick = Client::Nick(m);
    const std::string room = "hosted@" HOST_;
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join " + room);
    ASSERT_TRUE(Said("in " + room)) << e2e::ReadFile(output);
    // Only the start of the line is compared, up to the affiliation and the space after it.
    EXPECT_TRUE(Said("occupant " + room + " " + nick + " owner ")) << e2e::ReadFile(output);
    // The signs separate those added, updated and removed: here bob was added and the other two
    // lists are empty.
    ASSERT_TRUE(alice->room.WaitFor("participants +bob=bob@localhost ~ -")) << ::testing::PrintToString(alice->room.All());

    /* Our automatic receipt goes through the room to the author. */
    Tell("say " + room + " 11 hello alice");
    // The id at the end is the one the room gave the message; it counts up from 1 through this
    // test and the receipts refer to it.
    EXPECT_TRUE(alice->room.WaitFor("message bob=bob@localhost 0 hello alice live id=1"));
    EXPECT_TRUE(SaidLine("receipt " + nick + " 1")) << e2e::ReadFile(output);
    EXPECT_TRUE(host->handler.Heard("receipt " + room + " alice@localhost 1"));

    /* None when the listener clears the flag, nor for our own message's echo. */
    alice->room.proceed = false;
    Tell("say " + room + " 12 no receipt");
    ASSERT_TRUE(alice->room.WaitFor("message bob=bob@localhost 0 no receipt live id=2"));
    alice->room.proceed = true;
    // Our own message takes id 3 and comes back through the room marked "me", so the echo can be
    // told from bob's messages.
    ASSERT_TRUE(m->table->SendMessage(m, "mine"));
    ASSERT_TRUE(alice->room.WaitFor("message me=alice@localhost 0 mine live id=3"));
    EXPECT_TRUE(Said("message " + nick + " mine")) << e2e::ReadFile(output);
    Tell("say " + room + " 13 again");
    // This receipt is awaited first because it would be sent after those for 2 and 3. Once it has
    // arrived, their absence below means they were not sent, rather than not yet.
    ASSERT_TRUE(SaidLine("receipt " + nick + " 4")) << e2e::ReadFile(output);
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        for (const char* id : {" 2", " 3"})
            EXPECT_EQ(host->handler.heard.end(), std::find(host->handler.heard.begin(), host->handler.heard.end(),
                                                           "receipt " + room + " alice@localhost" + id));
    }
    // An explicit acknowledgement still sends the receipt that the cleared flag held back for
    // message 2.
    ASSERT_TRUE(m->table->SendMessageAcknowledged(m, 2));
    EXPECT_TRUE(SaidLine("receipt " + nick + " 2")) << e2e::ReadFile(output);

    /* The occupant's receipt of our message, its chat state and our subject. */
    Tell("receipt " + room + " 3");
    EXPECT_TRUE(alice->room.WaitFor("acknowledged bob 3"));
    Tell("state " + room + " paused");
    // The occupant says "paused" and the client reports that state as the number 4.
    EXPECT_TRUE(alice->room.WaitFor("state bob 4"));
    ASSERT_TRUE(m->table->SetSubject(m, "Plans"));
    EXPECT_TRUE(Said("subject " + nick + " Plans")) << e2e::ReadFile(output);
    EXPECT_TRUE(alice->room.WaitFor("subject Plans"));

    /* Message cursors as the room keeps them. */
    Answers answers;
    Str bobJid("bob@localhost");
    ASSERT_TRUE(m->table->GetMessageCursor(m, &bobJid.s, Answers::Cursors, &answers));
    // Alice's receipts went out for 1, 4 and then 2, and her cursor reads 2: the room keeps the
    // latest receipt, not the highest. Bob's only receipt was for 3.
    EXPECT_TRUE(answers.heard.WaitFor("cursors 0 alice@localhost=2 bob@localhost=3"))
        << ::testing::PrintToString(answers.heard.Lines());

    /* A later occupant gets the history with its time and real senders, and asks for more. */
    Client* carol = SignIn("carol@localhost", "secret2");
    ASSERT_NE(nullptr, carol->service);
    ZelSignalingMembership* later = carol->EnterExisting(room);
    ASSERT_NE(nullptr, later);
    // The time itself cannot be predicted, so the line is compared up to "at=" and only the value
    // -1 is ruled out.
    EXPECT_TRUE(e2e::PollUntil([&] {
        for (const std::string& line : carol->room.All())
            if (line.rfind("message bob=bob@localhost 0 hello alice delayed id=1 at=", 0) == 0 &&
                line != "message bob=bob@localhost 0 hello alice delayed id=1 at=-1")
                return true;
        return false;
    })) << ::testing::PrintToString(carol->room.All());
    EXPECT_TRUE(carol->room.WaitFor("subject Plans"));
    ZelXmppHistoryRange range = {0, 2, 1, 1};
    ASSERT_TRUE(later->table->GetHistory(later, &range, Answers::History, &answers));
    // The total counts all four messages of the room, while the range asked for brings back the
    // first three.
    EXPECT_TRUE(answers.heard.WaitFor("history 0 total 4 1:hello alice 2:no receipt 3:mine"))
        << ::testing::PrintToString(answers.heard.Lines());

    /* A media start answered with the conference, then with its failure. */
    Tell("start " + room);
    EXPECT_TRUE(SaidLine("started " + room)) << e2e::ReadFile(output);
    EXPECT_TRUE(Said("conf " HOST_ " hosted ")) << e2e::ReadFile(output);
    const std::string conf = e2e::ReadFile(output);
    // The value is compared here, while the next check only wants a boolean entry to be present,
    // whatever it says.
    EXPECT_NE(std::string::npos, conf.find("media.streams=uint:2")) << conf;
    EXPECT_NE(std::string::npos, conf.find("media.video=bool:")) << conf;
    {
        // The flag is set under the handler's lock and only after the first start was answered, so
        // that start succeeds and the next one fails.
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        host->handler.failConference = true;
    }
    Tell("start " + room);
    EXPECT_TRUE(SaidLine("media conference_failed")) << e2e::ReadFile(output);

    /* Our owner removes the occupant; its own departure carries 307 alone. */
    ASSERT_TRUE(m->table->Kick(m, "bob", "enough"));
    // 307 is the protocol's code for an occupant who was kicked.
    EXPECT_TRUE(SaidLine("gone " + room + " bob 307")) << e2e::ReadFile(output);
    EXPECT_TRUE(alice->room.WaitFor("participants + ~ -bob=bob@localhost")) << ::testing::PrintToString(alice->room.All());

    /* An invitation the room relays, declined back through it. */
    Tell("join bobs@" HOST_);
    ASSERT_TRUE(Said("in bobs@" HOST_)) << e2e::ReadFile(output);
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    // The invitation goes to the JID of alice's live connection, and the decline is expected back
    // from the same address.
    const std::string aliceJid = xmppmembership::S_(c->table->GetJid(c));
    Tell("invite bobs@" HOST_ " " + aliceJid);
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->invitations.Count() == 1; })) << e2e::ReadFile(output);
    Str bobs("bobs@" HOST_);
    // The client did not create this membership itself: the invitation did, so it is looked up by
    // the room's address.
    ZelXmppMembership* x = ZelXmppServiceFindMembership(alice->service, &bobs.s);
    ASSERT_NE(nullptr, x);
    alice->held.push_back(&x->iface);
    ASSERT_TRUE(x->iface.table->RejectInvitation(&x->iface));
    // The decline is followed along its way, first to the room's handler and then to bob, who sent
    // the invitation.
    EXPECT_TRUE(host->handler.Heard("declined bobs@" HOST_ " alice@localhost bob@localhost"));
    EXPECT_TRUE(Said("declined " + aliceJid)) << e2e::ReadFile(output);
}

/* Conference media in a hosted room: the route from the room host, the Jingle session to the
   component as reflector, the member's join over iq through ejabberd, and how it ends. */
TEST_F(RoomHostE2eTest, OurClientsEnableMediaWithTheComponentAsReflector)
{
    // Both clients are given the same route, so the expected line is built once. The reflector
    // address is the component itself.
    const std::string route = "route " HOST_ " media media.streams=i:2 media.video=b:true reflector.address=s:" HOST_;
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    // The listener table is replaced before the room is made, so that no media event is reported
    // through the earlier table.
    alice->room.head.table = &xmppmembership::MediaEventsTable();
    ZelSignalingMembership* m = alice->MakeRoom("media", HOST_);
    ASSERT_NE(nullptr, m);
    // The order is fixed: acquire the route, wait for it to be reported, then enable media. Both
    // calls only start the work, and the result comes as an event.
    ASSERT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
    ASSERT_TRUE(alice->room.WaitFor(route)) << ::testing::PrintToString(alice->room.All());
    ASSERT_TRUE(m->table->EnableMedia(m, NULL, NULL));
    ASSERT_TRUE(alice->room.WaitFor("enabled")) << ::testing::PrintToString(alice->room.All());
    ASSERT_EQ(1u, host->reflector.Joined());
    {
        // The reflector records joins while the test runs, so the list is read under its lock,
        // held just for this comparison.
        std::lock_guard<std::mutex> hold(host->reflector.joins.lock);
        EXPECT_EQ(std::vector<std::string>{"media"}, host->reflector.joins.conferences) << "the room's local part";
    }
    EXPECT_EQ(1u, host->reflector.sessions.Count());

    /* A second client asks before it is in the room: the start goes out once it has entered. */
    Client* bob = SignIn("bob@localhost", "secret2");
    ASSERT_NE(nullptr, bob->service);
    bob->room.head.table = &xmppmembership::MediaEventsTable();
    // Creates the membership without entering the room, which the steps below need: discovery
    // first, then the route request, then Enter.
    ZelSignalingMembership* b = bob->User()->table->CreateMembership(bob->User(), "media@" HOST_);
    ASSERT_NE(nullptr, b);
    bob->held.push_back(b);
    // The request below is made from this exact state: the room is known to exist, but bob is not
    // in it yet.
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return xmppmembership::RoomState_(ZelXmppMembershipFromInterface(b)) == ZEL_XMPP_ROOM_DISCOVERED; }));
    {
        /* the client room that asks this early listens already */
        ZelXmppMembership* x = ZelXmppMembershipFromInterface(b);
        // The listener is normally handed over by Enter, which comes later here, so it is set
        // directly under the membership's own lock.
        ZelMutexLock(&x->lock);
        x->listener = &bob->room.head;
        ZelMutexUnlock(&x->lock);
    }
    ASSERT_TRUE(b->table->AcquireMediaRoute(b, NULL, NULL));
    ASSERT_TRUE(b->table->Enter(b, &bob->room.head));
    // The entry is reported before the route, which shows that the early request waited for it.
    ASSERT_TRUE(bob->room.WaitFor("entered 0")) << ::testing::PrintToString(bob->room.All());
    ASSERT_TRUE(bob->room.WaitFor(route)) << ::testing::PrintToString(bob->room.All());
    ASSERT_TRUE(b->table->EnableMedia(b, NULL, NULL));
    ASSERT_TRUE(bob->room.WaitFor("enabled")) << ::testing::PrintToString(bob->room.All());
    ASSERT_EQ(2u, host->reflector.Joined());

    /* Our own disable leaves the conference; the reflector ending it gives its reason. */
    const size_t calls = host->reflector.members.All().size();
    ASSERT_TRUE(m->table->DisableMedia(m));
    EXPECT_TRUE(alice->room.WaitFor("disabled 0")) << ::testing::PrintToString(alice->room.All());
    // Only lines added after the disable count: the recorded list is searched from the position
    // saved in calls, so a similar line from earlier cannot satisfy the check.
    EXPECT_TRUE(e2e::PollUntil([&] {
        const std::vector<std::string> all = host->reflector.members.All();
        return std::find(all.begin() + calls, all.end(), "terminated 3") != all.end();
    })) << "the peer left: " << ::testing::PrintToString(host->reflector.members.All());
    // Members are numbered from 0 in the order they joined, so 1 is bob.
    ZelCmcpServerMemberInterface* member = host->reflector.joins.WaitMember(1);
    ASSERT_NE(nullptr, member);
    // Now the reflector ends the session, with reason 1, and bob sees "disabled 5", whereas
    // alice's own disable above gave "disabled 0".
    ASSERT_TRUE(member->ops->leave(member, 1));
    EXPECT_TRUE(bob->room.WaitFor("disabled 5")) << ::testing::PrintToString(bob->room.All());

    /* A conference the room cannot give fails the route. */
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        host->handler.failConference = true;
    }
    ASSERT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
    // The failure arrives on the route request alone; EnableMedia is not called this time.
    EXPECT_TRUE(alice->room.WaitFor("enable failed 1")) << ::testing::PrintToString(alice->room.All());
}

/* The reflector's rosters: each member hears the others by occupant nickname with display name and
   the sources its offer announced, and who leaves; a join from outside the conference's room is
   refused. */
TEST_F(RoomHostE2eTest, ReflectorRostersNameOccupantsWithTheirOfferedSources)
{
        // Unlike the media test above, these clients use the roster table, which writes out source
        // and selection changes as lines to wait for.
        Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    alice->room.head.table = &RosterEventsTable_();
    ZelSignalingMembership* a = alice->MakeRoom("roster", HOST_);
    ASSERT_NE(nullptr, a);
    const std::string aliceNick = Client::Nick(a);
    ASSERT_TRUE(a->table->AcquireMediaRoute(a, NULL, NULL));
    ASSERT_TRUE(alice->room.WaitFor("route " HOST_ " roster media.streams=i:2 media.video=b:true reflector.address=s:" HOST_))
        << ::testing::PrintToString(alice->room.All());
    {
        ZelSessionDescription offer;
        // One audio source with ssrc 1111 and one video source with 2222; bob's offer uses 3333
        // and 4444, so a number in a roster line tells whose source it is.
        ASSERT_NE(nullptr, jingletest::Capabilities(&offer, {{"a1", ZEL_SOURCETYPE_InteractiveAudio, 1111},
                                                              {"v1", ZEL_SOURCETYPE_InteractiveVideo, 2222}}));
        ASSERT_TRUE(a->table->EnableMedia(a, &offer, NULL));
        ZelSessionDescriptionDestruct(&offer);
    }
    ASSERT_TRUE(alice->room.WaitFor("enabled")) << ::testing::PrintToString(alice->room.All());
    /* alone, alice's full roster names her own sources */
    EXPECT_TRUE(alice->room.WaitFor("sources +" + aliceNick + ":" + aliceNick + ":1111/2222 ~ -"))
        << ::testing::PrintToString(alice->room.All());

    Client* bob = SignIn("bob@localhost", "secret2");
    ASSERT_NE(nullptr, bob->service);
    bob->room.head.table = &RosterEventsTable_();
    ZelSignalingMembership* b = bob->User()->table->CreateMembership(bob->User(), "roster@" HOST_);
    ASSERT_NE(nullptr, b);
    bob->held.push_back(b);
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return xmppmembership::RoomState_(ZelXmppMembershipFromInterface(b)) == ZEL_XMPP_ROOM_DISCOVERED; }));
    ASSERT_TRUE(b->table->Enter(b, &bob->room.head));
    ASSERT_TRUE(bob->room.WaitFor("entered 0")) << ::testing::PrintToString(bob->room.All());
    const std::string bobNick = Client::Nick(b);
    ASSERT_TRUE(b->table->AcquireMediaRoute(b, NULL, NULL));
    ASSERT_TRUE(bob->room.WaitFor("route " HOST_ " roster media.streams=i:2 media.video=b:true reflector.address=s:" HOST_))
        << ::testing::PrintToString(bob->room.All());
    {
        ZelSessionDescription offer;
        ASSERT_NE(nullptr, jingletest::Capabilities(&offer, {{"a2", ZEL_SOURCETYPE_InteractiveAudio, 3333},
                                                              {"v2", ZEL_SOURCETYPE_InteractiveVideo, 4444}}));
        ASSERT_TRUE(b->table->EnableMedia(b, &offer, NULL));
        ZelSessionDescriptionDestruct(&offer);
    }
    ASSERT_TRUE(bob->room.WaitFor("enabled")) << ::testing::PrintToString(bob->room.All());
    // The id and the label are both the nickname in this test, which is why it appears twice in a
    // record.
    const std::string aliceRecord = aliceNick + ":" + aliceNick + ":1111/2222";
    const std::string bobRecord = bobNick + ":" + bobNick + ":3333/4444";
    /* bob's full roster in join order; alice hears him join */
    EXPECT_TRUE(bob->room.WaitFor("sources +" + aliceRecord + "," + bobRecord + " ~ -"))
        << ::testing::PrintToString(bob->room.All());
    // Alice already has her own record, so she is sent only the new one, while bob, who has just
    // joined, gets both in a single call.
    EXPECT_TRUE(alice->room.WaitFor("sources +" + bobRecord + " ~ -")) << ::testing::PrintToString(alice->room.All());
    /* the selection names the others, and changes as they come and go */
    EXPECT_TRUE(alice->room.WaitFor("selected " + bobNick)) << ::testing::PrintToString(alice->room.All());
    EXPECT_TRUE(bob->room.WaitFor("selected " + aliceNick)) << ::testing::PrintToString(bob->room.All());

    /* bob leaves the conference: alice hears it */
    ASSERT_TRUE(b->table->DisableMedia(b));
    EXPECT_TRUE(bob->room.WaitFor("disabled 0")) << ::testing::PrintToString(bob->room.All());
    /* the record leaves, named by its id */
    EXPECT_TRUE(alice->room.WaitFor("sources + ~ -" + bobNick)) << ::testing::PrintToString(alice->room.All());
    /* and leaves alice's selection, which held on to him */
    EXPECT_TRUE(e2e::PollUntil([&] {
        // Searched from the end, since earlier selections naming bob remain in the list: what
        // counts is that the newest one is empty.
        const std::vector<std::string> all = alice->room.All();
        auto last = std::find_if(all.rbegin(), all.rend(),
                                 [](const std::string& line) { return line.rfind("selected", 0) == 0; });
        return last != all.rend() && *last == "selected ";
    })) << ::testing::PrintToString(alice->room.All());

    /* carol, in another room whose start names this conference, is refused */
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        // From now on a media start names this conference whichever room asks, so carol's room
        // "elsewhere" is given the route to "roster".
        host->handler.conferenceId = "roster";
    }
    Client* carol = SignIn("carol@localhost", "secret2");
    ASSERT_NE(nullptr, carol->service);
    carol->room.head.table = &RosterEventsTable_();
    ZelSignalingMembership* c = carol->MakeRoom("elsewhere", HOST_);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->table->AcquireMediaRoute(c, NULL, NULL));
    ASSERT_TRUE(carol->room.WaitFor("route " HOST_ " roster media.streams=i:2 media.video=b:true reflector.address=s:" HOST_))
        << ::testing::PrintToString(carol->room.All());
    const size_t joins = host->reflector.Joined();
    ASSERT_TRUE(c->table->EnableMedia(c, NULL, NULL));
    // The refusal is awaited on the reflector first and then on carol's side, so the join count
    // below is read after the attempt has been handled.
    EXPECT_TRUE(e2e::PollUntil([&] { return host->reflector.Refused() == 1; }));
    EXPECT_TRUE(e2e::PollUntil([&] {
        for (const std::string& line : carol->room.All())
            if (line.rfind("enable failed ", 0) == 0)
                return true;
        return false;
    })) << ::testing::PrintToString(carol->room.All());
    // A refused attempt is counted by Joined as well, so the number grows by one although carol
    // did not get in.
    EXPECT_EQ(joins + 1, host->reflector.Joined());
    {
        std::lock_guard<std::mutex> hold(host->reflector.lock);
        ASSERT_EQ(1u, host->reflector.refused.size());
        // rfind with position 0 tests for a prefix. The reflector recorded carol's full JID, and
        // the part after the slash is not known to the test.
        EXPECT_EQ(0u, host->reflector.refused[0].rfind("carol@localhost/", 0)) << host->reflector.refused[0];
    }
}

TEST_F(RoomHostE2eTest, OurClientSearchesTheHostsRoomsAndMessages)
{
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        // The rooms are put straight into the handler, so nobody has to join them. Three names
        // contain "search" and one does not, which gives the totals of 3 below.
        for (const char* room : {"search1@" HOST_, "search2@" HOST_, "search3@" HOST_, "other@" HOST_})
            host->handler.byJid[room].jid = room;
        // Two messages, of which only the first contains "hello"; the message search at the end
        // must find exactly that one.
        host->handler.byJid["search2@" HOST_].history.push_back({1, 0, "bob", "bob@localhost/r", "hello there"});
        host->handler.byJid["search2@" HOST_].history.push_back({2, 0, "bob", "bob@localhost/r", "bye"});
    }
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSearchManagement* search = alice->User()->table->GetSearchManagement(alice->User());
    Searches heard;
    Str service(HOST_);

    /* The basic form: the address travels as "jid", only the boolean is typed and keeps its options. */
    ASSERT_TRUE(search->table->GetFields(search, &service.s, Searches::Fields, &heard));
    // Basic and typed forms differ: occupants has type 0 here, while the advanced form below
    // reports it as 2.
    EXPECT_TRUE(heard.heard.WaitFor("fields 0 jid:0:0 name:0:0 occupants:0:0 public:3:2 created:0:0 kind:0:2"))
        << ::testing::PrintToString(heard.heard.Lines());

    ZelVector<ZelSearchFieldValue> terms;
    ZelVectorConstructDefault(&terms, xmppmembership::A_());
    ZelSearchFieldValue term;
    ZelSearchFieldValueConstructCStr(&term, "name", "search", xmppmembership::A_());
    ZelVectorPushBack(&terms, &term);
    ZelSearchFieldValueDestruct(&term);
    ZelSearchBasicRequest basic;
    ZelSearchBasicRequestConstructService(&basic, &service.s, &terms, ZEL_SEARCH_TYPE_ROOM, Searches::Basic, &heard);
    ASSERT_TRUE(search->table->SendRequest(search, &basic, 0, 100));
    EXPECT_TRUE(heard.heard.WaitFor("basic found 0 total=3 records=3")) << ::testing::PrintToString(heard.heard.Lines());
    // The same request with 1, 1 in place of 0, 100 returns one record, and the total still counts
    // all three matches.
    ASSERT_TRUE(search->table->SendRequest(search, &basic, 1, 1));
    EXPECT_TRUE(heard.heard.WaitFor("basic found 0 total=3 records=1")) << ::testing::PrintToString(heard.heard.Lines());

    /* A room-service code comes back as a failed search. */
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        host->handler.searchCode = 4;
    }
    ASSERT_TRUE(search->table->SendRequest(search, &basic, 0, 100));
    // The handler's code 4 reaches the client as status 3, with no total and no records.
    EXPECT_TRUE(heard.heard.WaitFor("basic found 3 total=0 records=0")) << ::testing::PrintToString(heard.heard.Lines());
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        // Cleared again, or the advanced searches below would fail as well.
        host->handler.searchCode = 0;
    }
    // The one request was sent three times, so it is released only after the third answer has been
    // seen.
    ZelSearchBasicRequestDestruct(&basic);
    ZelVectorDestruct(&terms);

    /* Advanced: the typed fields (the address again as "jid"), then rooms and one room's messages. */
    ASSERT_TRUE(search->table->GetFieldsAdvanced(search, &service.s, ZEL_SEARCH_TYPE_ROOM, Searches::AdvancedFields,
                                                 &heard));
    EXPECT_TRUE(heard.heard.WaitFor("afields 1 0 jid:0 name:1 occupants:2 public:3 created:4 kind:5 r=1"))
        << ::testing::PrintToString(heard.heard.Lines());
    const struct
    {
        const char* service;
        const char* field;
        const char* value;
        int32_t kind;
        // The expected lines differ in their totals, 3 and 1, so the second case cannot be
        // satisfied by the answer to the first.
        const char* expected;
    } cases[] = {{HOST_, "name", "search", ZEL_SEARCH_TYPE_ROOM, "advanced found 0 total=3 records=3"},
                 {"search2@" HOST_, "body", "hello", ZEL_SEARCH_TYPE_MESSAGE, "advanced found 0 total=1 records=1"}};
    for (const auto& c : cases)
    {
        // The address sets the scope: the host itself for rooms, a single room's address for the
        // messages in it.
        Str where(c.service);
        ZelSharedPtr field, find;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructCStr(&field, c.field, c.value, xmppmembership::A_()));
        // The condition is wrapped step by step: a shared field, a find node allocated around it,
        // and a shared pointer to that node, which the request takes.
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstruct(
                               &find, ZelSearchFindAllocateField(&field, xmppmembership::A_()), xmppmembership::A_()));
        ZelSearchRequest request;
        ASSERT_NE(nullptr, ZelSearchRequestConstructService(&request, &where.s, &find, NULL, NULL, c.kind,
                                                            Searches::Advanced, &heard, xmppmembership::A_()));
        ASSERT_TRUE(search->table->SendRequestAdvanced(search, &request, 0, 100));
        EXPECT_TRUE(heard.heard.WaitFor(c.expected)) << c.service << ::testing::PrintToString(heard.heard.Lines());
        // Released only after the answer was awaited, in the reverse order of construction.
        ZelSearchRequestDestruct(&request);
        ZelSharedPtrDestruct(&find);
        ZelSharedPtrDestruct(&field);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
