/* Our stream elements against ejabberd on loopback, over the engine's TCP and TLS transports on a
 * socket timer loop: STARTTLS negotiated on a plain stream, then on a stream with TLS from the first
 * byte (the transports do not turn a plain connection into TLS) SASL PLAIN, bind, roster, discovery,
 * vCard, ping, a room join and a message to our own address. Everything the server sends is read
 * through the primed root; every stanza we send is written by our writers and answered without an
 * error. */

#include "schemas/XmppBind/ZelSchemaXmppBind.h"
#include "schemas/XmppMuc/ZelSchemaXmppMuc.h"
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/TlsClientStack.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelThread.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A macro and not a constant, because SendHeader pastes it between string literals and the hook
// table uses it as a literal.
#define STREAM_NS_ "http://etherx.jabber.org/streams"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* Bytes as the loop's thread delivers them. */
struct Received
{
    // Must stay the first member: Of casts the receiver pointer handed to the callbacks straight
    // back to the enclosing Received, which holds only while head sits at offset zero.
    ZelTransportReceiver head;
    // The head points at this table inside the same object, so a Received has to stay where it was
    // built for as long as a socket may call it.
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    // Written on the loop's thread and read by the test's, under m. None of them clears itself: a
    // second connection on the same Received needs them reset first.
    bool connected = false, failed = false, closed = false;
    std::string bytes;

    static Received* Of(ZelTransportReceiver* r) { return reinterpret_cast<Received*>(r); }

    Received()
    {
        // Three slots are filled: the outcome of connecting, the close, and incoming data. Each
        // callback changes the state under the lock and then wakes the waiters, so a wait never
        // sees half a change.
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode) {
                Received* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                (success ? e->connected : e->failed) = true;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode) {
                Received* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->closed = true;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length, uint8_t,
               const ZelSocketPacketInfo*) {
                Received* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                // Appends because several deliveries can arrive before the test takes any; a
                // delivery may end in the middle of a tag, which Feed and the incremental parser
                // cope with.
                e->bytes.append((const char*)data, length);
                e->cv.notify_all();
            },
            NULL);
        head.plugIn = &table;
    }

    /* Waits for bytes (or the end) and takes them. */
    std::string Take(int seconds)
    {
        std::unique_lock<std::mutex> lock(m);
        // An empty result means that the time ran out or the connection ended with nothing left.
        // Bytes that came before a close are still handed over, since the swap below happens
        // whichever condition ended the wait.
        cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return !bytes.empty() || closed || failed; });
        std::string taken;
        taken.swap(bytes);
        return taken;
    }
};

/* One element the root parser handed to a hook, written back by our writers. */
struct Seen
{
    std::string name;
    std::string ns;
    std::string written;
    // Holds the id attribute for an iq but the sender's address for a message or presence, so that
    // each can be awaited by what identifies it. It stays empty for other elements.
    std::string id;
    // Number of the stanza's type, with -1 for an absent attribute, because 0 is a real type.
    int32_t type = -1;
    // Kind of the payload of an iq, 0 if it has none. For a presence it is either 6 or 0, as
    // OnElement_ looks for that one kind only.
    int32_t payloadKind = 0;
};

// Runs a writer into a temporary string and copies the result out. A writer that fails gives the
// text "<failed>", which Send refuses, so a broken stanza stops at our side and is not sent to the
// server.
std::string Text_(const std::function<ZelBool(ZelString*)>& write)
{
    ZelString out;
    ZelStringConstructDefault(&out, A_());
    std::string text = write(&out) ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : "<failed>";
    ZelStringDestruct(&out);
    return text;
}

/* The incoming direction of one stream, read as the protocol stream reads it: the primed root, lenient
 * attributes, each element taken by a hook as it completes. A stream restart starts a new document. */
class Reader
{
  public:
    // Only ever grows, across restarts too. Indexes from Await therefore stay valid, while
    // references into it last only until the next element is added.
    std::vector<Seen> seen;
    size_t streamStart = 0; /* the first element of the current stream */
    // Stays set once a parse fails, even over Restart, so the check at the end of the test covers
    // both streams of a reader.
    bool failed = false;

    Reader() { Start(); }
    ~Reader() { ZelXsdParserDestruct(&parser_); }

    void Restart()
    {
        // Elements of the old stream stay in seen but drop out of Await's view. The unparsed tail
        // goes as well, as it belongs to the old document, and the old parser is destroyed before
        // Start constructs a new one in the same storage.
        streamStart = seen.size();
        pending_.clear();
        ZelXsdParserDestruct(&parser_);
        Start();
    }

    void Feed(const std::string& bytes)
    {
        /* A declaration opens each of the server's streams; inside our one document it has no place.
           One cut by the end of a read waits for the rest. */
        pending_ += bytes;
        // Cuts out every complete declaration: "<?xml version='1.0'?><a>" becomes "<a>", the 2
        // covering the closing "?>". An unfinished one ends the loop and stays in pending_ for the
        // next call.
        for (size_t at; (at = pending_.find("<?xml")) != std::string::npos;)
        {
            size_t end = pending_.find("?>", at);
            if (end == std::string::npos)
                break;
            pending_.erase(at, end + 2 - at);
        }
        // Decides how much may be parsed now. If an unfinished declaration is left, everything
        // before it goes to the parser and the rest waits.
        size_t keep = pending_.find("<?xml");
        // Also holds back a tail that could be the start of a declaration, trying the longest
        // first. With "<a/><?x" the last four characters do not match "<?xm", the last three match
        // "<?x", so keep is 4 and only "<a/>" is parsed. A lone "<" at the end waits in the same
        // way.
        for (size_t n = 4; keep == std::string::npos && n > 0; --n)
            if (pending_.size() >= n && pending_.compare(pending_.size() - n, n, "<?xml", n) == 0)
                keep = pending_.size() - n;
        if (keep == std::string::npos)
            keep = pending_.size();
        ZelXmlMemorySourceSetData(&source_, pending_.data(), keep);
        if (!ZelXsdParserParseMore(&parser_, &source_.source))
            failed = true;
        // Comes after the parse because the source was given a pointer into pending_; erasing
        // earlier would shift the bytes under the parser.
        pending_.erase(0, keep);
    }

  private:
    ZelXsdParser parser_;
    ZelXmlMemorySource source_;
    std::string pending_;

    void Start()
    {
        ZelXsdParserConstruct(&parser_, ZelXmppRootGetSchema(), 0, A_());
        ZelXsdParserSetLenient(&parser_, 1);
        // The hook is a static function, so the reader travels as user data. The parser keeps this
        // address, hence a Reader must not be moved or copied.
        ZelXsdParserSetUserData(&parser_, this);
        // Pairs of local name and namespace. The "error" entry is for stream errors only; an error
        // answer to a stanza arrives as that stanza with its error type.
        const char* hooks[][2] = {{"features", STREAM_NS_},
                                  {"error", STREAM_NS_},
                                  {"proceed", "urn:ietf:params:xml:ns:xmpp-tls"},
                                  {"success", "urn:ietf:params:xml:ns:xmpp-sasl"},
                                  {"failure", "urn:ietf:params:xml:ns:xmpp-sasl"},
                                  {"message", "jabber:client"},
                                  {"presence", "jabber:client"},
                                  {"iq", "jabber:client"}};
        for (const auto& h : hooks)
            ZelXsdParserSetElementHook(&parser_, h[0], h[1], OnElement_);
        ZelXmlMemorySourceConstruct(&source_, NULL, 0, ZEL_TRUE);
        // Opens a root element that is never closed, so that whatever the server sends, its own
        // stream tag included, is content of one document. It goes through Feed, which needs
        // pending_ to be empty here.
        Feed("<root xmlns='" ZEL_XMPP_ROOT_NS "'>");
    }

    static void OnElement_(ZelXsdParser*, const char* localName, const char* ns, const char*, void* value,
                           ZelBool* store, void* user)
    {
        Reader* self = static_cast<Reader*>(user);
        Seen s;
        s.name = localName;
        s.ns = ns != NULL ? ns : "";
        // The value is a handle that this hook only borrows: it reads and writes it out but does
        // not destroy it. What the test needs later is copied into Seen.
        const ZelSharedPtr* handle = static_cast<const ZelSharedPtr*>(value);
        if (s.name == "iq")
        {
            s.written = Text_([&](ZelString* out) { return ZelXmppClientIqWrite(handle, 0, out); });
            s.id = ZelStringCStr(ZelXmppIqGetId(handle));
            s.type = (int32_t)*ZelXmppIqGetType(handle);
            const ZelSharedPtr* payload = ZelXmppIqGetPayload(handle);
            s.payloadKind = payload != NULL ? ZelXsdGetValueKind(payload) : 0;
        }
        else if (s.name == "message")
        {
            s.written = Text_([&](ZelString* out) { return ZelXmppClientMessageWrite(handle, 0, out); });
            s.type = ZelXmppMessageGetType(handle) != NULL ? (int32_t)*ZelXmppMessageGetType(handle) : -1;
            s.id = ZelXmppMessageGetFrom(handle) != NULL ? ZelStringCStr(ZelXmppMessageGetFrom(handle)) : "";
        }
        else if (s.name == "presence")
        {
            s.written = Text_([&](ZelString* out) { return ZelXmppClientPresenceWrite(handle, 0, out); });
            s.type = ZelXmppPresenceGetType(handle) != NULL ? (int32_t)*ZelXmppPresenceGetType(handle) : -1;
            s.id = ZelXmppPresenceGetFrom(handle) != NULL ? ZelStringCStr(ZelXmppPresenceGetFrom(handle)) : "";
            const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(handle);
            // A presence can carry several payloads in any order, so the whole list is searched
            // for the kind that the room join is checked for.
            for (uint32_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
                if (ZelXsdGetValueKind(&payloads->begin[i]) == 6)
                    s.payloadKind = 6;
        }
        else if (s.name == "features")
            s.written = Text_([&](ZelString* out) { return ZelXmppStreamsFeaturesWrite(handle, 0, out); });
        self->seen.push_back(s);
        /* The reader has it; the stream value need not grow with every stanza. */
        *store = ZEL_FALSE;
    }
};

class XmppE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Remembers that the XML module was initialized, so that TearDown undoes it only then.
    // TearDown also runs when SetUp skips or fails partway.
    bool xml = false;
    std::string dir;
    e2e::EjabberdServer server;
    Received received;

    void SetUp() override
    {
        // Writing to a connection that the peer has closed would otherwise raise SIGPIPE and end
        // the whole test process; ignored, it turns into a failed write.
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(xml = ZelXmlInitialize());
        // Null means success; otherwise it is the text to report.
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        dir = e2e::MakeTempDir("zelxmppe2e");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(server.Start(dir)) << server.failure;
    }

    void TearDown() override
    {
        // The socket goes first, while the receiver and the transports it uses still exist. The
        // directory goes last, since the server was started on it.
        DropSocket();
        server.Stop();
        Destroy();
        if (xml)
            ZelXmlUninitialize();
        e2e::RemoveTempDir(dir);
    }

    /* A client connection over TCP, or over TLS that trusts the test's authority and checks the name. */
    void Connect(bool overTls, uint16_t port)
    {
        transport = overTls ? &tls.base : ZelTcpTransportGetTransport(&tcp);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, transport), nullptr);
        if (overTls)
        {
            ZelString ca;
            ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), A_());
            EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
            ZelStringDestruct(&ca);
        }
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(transport, &local, &status);
        // Destroyed before the check, because a failing assertion returns from Connect and would
        // skip it. The remote address below is handled the same way.
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &received.head, &status));
        // Over TLS the server is addressed by name, since the certificate is checked against that
        // name; the plain connection uses the loopback address.
        std::string text = std::string(overTls ? "localhost:" : "127.0.0.1:") + std::to_string(port);
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, transport, text.c_str(), text.size()), nullptr);
        int32_t state = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        // Connecting finishes on the loop's thread. Waiting for either flag lets a refused
        // connection fail at once and not after the full wait.
        ASSERT_TRUE(e2e::WaitFor(received.m, received.cv, [&] { return received.connected || received.failed; }));
        ASSERT_TRUE(received.connected);
    }

    void Send(const std::string& text)
    {
        ASSERT_NE("<failed>", text);
        ASSERT_TRUE(ZelTransportConnectionSend(connection, text.data(), text.size()));
    }

    void SendHeader()
    {
        // Written by hand because it is a start tag without its end: the stream element stays open
        // for the whole session. Version 1.0 is what makes the server follow its own header with
        // the features that the test awaits.
        Send("<stream:stream xmlns='jabber:client' xmlns:stream='" STREAM_NS_ "' to='localhost' version='1.0'>");
    }

    /* Reads until an element of the current stream satisfies the condition; answers its index, or -1
       after 60 s. */
    template <typename F> int Await(Reader& reader, F condition)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Starts from the beginning of the current stream, not from the last match, so elements
        // that arrived earlier are found too. If the answer to ping1 comes before that to vcard1,
        // awaiting vcard1 first loses nothing. Repeating a condition returns the same index.
        for (size_t checked = reader.streamStart;;)
        {
            for (; checked < reader.seen.size(); ++checked)
                if (condition(reader.seen[checked]))
                    return (int)checked;
            // Tested only after the elements already parsed, so one that completed ahead of
            // malformed input is still found.
            if (reader.failed || std::chrono::steady_clock::now() >= limit)
                return -1;
            // Waits in steps of one second so that the limit is looked at even when the server is
            // silent.
            reader.Feed(received.Take(1));
        }
    }
};

TEST_F(XmppE2eTest, SessionWithEjabberd)
{
    /* STARTTLS on a plain stream: the offer, our request, the go-ahead. */
    {
        Reader reader;
        ASSERT_NO_FATAL_FAILURE(Connect(false, server.starttlsPort));
        SendHeader();
        int features = Await(reader, [](const Seen& s) { return s.name == "features"; });
        ASSERT_GE(features, 0) << "no features";
        EXPECT_NE(std::string::npos, reader.seen[features].written.find("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\">"));
        ZelSharedPtr starttls;
        ASSERT_NE(nullptr, ZelXmppTlsStarttlsConstruct(&starttls, A_()));
        Send(Text_([&](ZelString* out) { return ZelXmppTlsStarttlsWrite(&starttls, 0, out); }));
        ZelSharedPtrDestruct(&starttls);
        EXPECT_GE(Await(reader, [](const Seen& s) { return s.name == "proceed"; }), 0);
        EXPECT_FALSE(reader.failed);
        DropSocket();
        std::lock_guard<std::mutex> lock(received.m);
        // A leftover connected flag would end the next Connect's wait at once, a leftover closed
        // flag would keep Take from waiting, and old bytes would reach the next reader. The failed
        // flag needs no reset, as Connect has just succeeded.
        received.connected = received.closed = false;
        received.bytes.clear();
    }

    Reader reader;
    ASSERT_NO_FATAL_FAILURE(Connect(true, server.tlsPort));
    SendHeader();
    int features = Await(reader, [](const Seen& s) { return s.name == "features"; });
    ASSERT_GE(features, 0);
    EXPECT_NE(std::string::npos, reader.seen[features].written.find("<mechanism>PLAIN</mechanism>"));

    /* SASL PLAIN: authorization identity empty, then user and password, each after a zero byte. */
    static const char kPlain[] = "\0alice\0secret1";
    ZelString response;
    ZelStringConstructDefault(&response, A_());
    // The length comes from sizeof because the text begins with a zero byte and strlen would give
    // 0. Less the literal's own terminator it is 1 + 5 + 1 + 7 = 14 bytes.
    ASSERT_TRUE(ZelBase64EncodeAppend(kPlain, sizeof kPlain - 1, &response, ZEL_FALSE));
    ZelSharedPtr auth;
    ASSERT_NE(nullptr, ZelXmppSaslAuthConstruct(&auth, ZelStringCStr(&response), "PLAIN", A_()));
    ZelStringDestruct(&response);
    Send(Text_([&](ZelString* out) { return ZelXmppSaslAuthWrite(&auth, 0, out); }));
    ZelSharedPtrDestruct(&auth);
    // Waits for either answer, so that rejected credentials show up as a wrong name in the next
    // check and not as a timeout.
    ASSERT_GE(Await(reader, [](const Seen& s) { return s.name == "success" || s.name == "failure"; }), 0);
    ASSERT_EQ("success", reader.seen.back().name);

    /* The authenticated stream: bind a resource. */
    reader.Restart();
    SendHeader();
    // Without the restart this would match the features sent before authentication, which offer
    // mechanisms and not bind.
    features = Await(reader, [](const Seen& s) { return s.name == "features"; });
    ASSERT_GE(features, 0);
    EXPECT_NE(std::string::npos, reader.seen[features].written.find("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">"));
    // The server marks the session step as optional, which is why the test goes on after bind
    // without requesting one. Our writer puts out empty elements as a start and an end tag, so the
    // text is compared in that form.
    EXPECT_NE(std::string::npos, reader.seen[features].written.find("<optional></optional></session>"));
    {
        ZelSharedPtr bind, choice, payload, iq;
        ASSERT_NE(nullptr, ZelXmppBindMessageConstruct(&bind, A_()));
        ASSERT_NE(nullptr, ZelXmppBindChoiceConstructResourceCStr(&choice, "e2e", A_()));
        ASSERT_NE(nullptr, ZelXmppBindMessageSetChoice(&bind, &choice));
        ASSERT_NE(nullptr, ZelXmppIqPayloadConstructBind(&payload, &bind, A_()));
        // Types are passed as numbers: 3 for this set request and 1 for the ping's get. The checks
        // expect 2, a result, in the answers.
        ASSERT_NE(nullptr, ZelXmppIqConstruct(&iq, "bind1", 3u, A_()));
        ASSERT_NE(nullptr, ZelXmppIqSetPayload(&iq, &payload));
        Send(Text_([&](ZelString* out) { return ZelXmppClientIqWrite(&iq, 0, out); }));
        // The handles put into other elements are still ours to destroy, so each one constructed
        // here is destructed here, the outermost first.
        for (ZelSharedPtr* p : {&iq, &payload, &choice, &bind})
            ZelSharedPtrDestruct(p);
    }
    int bound = Await(reader, [](const Seen& s) { return s.name == "iq" && s.id == "bind1"; });
    ASSERT_GE(bound, 0);
    ASSERT_EQ(2, reader.seen[bound].type) << reader.seen[bound].written;
    const std::string& bindResult = reader.seen[bound].written;
    // The 5 is the length of "<jid>", so the cut starts right after the tag and runs up to
    // "</jid>".
    const size_t jidAt = bindResult.find("<jid>") + 5;
    // A copy, needed for the rest of the test: bindResult refers into reader.seen, and later
    // elements can make that vector reallocate.
    const std::string fullJid = bindResult.substr(jidAt, bindResult.find("</jid>") - jidAt);
    EXPECT_EQ("alice@localhost/e2e", fullJid);

    /* Requests built from their text by our parser and sent by our writer; a ping built by its constructor. */
    const char* requests[] = {
        "<iq xmlns='jabber:client' id='roster1' type='get'><query xmlns='jabber:iq:roster'/></iq>",
        "<iq xmlns='jabber:client' id='info1' to='localhost' type='get'><query "
        "xmlns='http://jabber.org/protocol/disco#info'/></iq>",
        "<iq xmlns='jabber:client' id='items1' to='localhost' type='get'><query "
        "xmlns='http://jabber.org/protocol/disco#items'/></iq>",
        "<iq xmlns='jabber:client' id='vcard1' type='get'><vCard xmlns='vcard-temp'/></iq>",
    };
    for (const char* text : requests)
    {
        ZelSharedPtr* iq = ZelXmppClientIqParseCStr(text, 0, A_());
        ASSERT_NE(nullptr, iq) << text;
        // The requests go out one after another without waiting; the answers are matched by id
        // further down, in whatever order they come.
        Send(Text_([&](ZelString* out) { return ZelXmppClientIqWrite(iq, 0, out); }));
        // The parse call returns a pointer to a handle, released with Delete, whereas handles
        // constructed in local variables are released with ZelSharedPtrDestruct.
        ZelXmppClientIqDelete(iq);
    }
    {
        const uint32_t empty = 0;
        ZelSharedPtr payload, iq;
        ASSERT_NE(nullptr, ZelXmppIqPayloadConstructPing(&payload, &empty, A_()));
        ASSERT_NE(nullptr, ZelXmppIqConstruct(&iq, "ping1", 1u, A_()));
        ASSERT_NE(nullptr, ZelXmppIqSetTo(&iq, "localhost"));
        ASSERT_NE(nullptr, ZelXmppIqSetPayload(&iq, &payload));
        Send(Text_([&](ZelString* out) { return ZelXmppClientIqWrite(&iq, 0, out); }));
        ZelSharedPtrDestruct(&iq);
        ZelSharedPtrDestruct(&payload);
    }
    for (const char* id : {"roster1", "info1", "items1", "vcard1", "ping1"})
    {
        int at = Await(reader, [&](const Seen& s) { return s.name == "iq" && s.id == id; });
        ASSERT_GE(at, 0) << id;
        EXPECT_EQ(2, reader.seen[at].type) << reader.seen[at].written;
    }
    // These indexes cannot be -1, as the loop above has found each answer. The kind shows that the
    // payload was recognized as its own type, where 0 would mean a result without one.
    EXPECT_EQ(25, reader.seen[Await(reader, [](const Seen& s) { return s.id == "roster1"; })].payloadKind);
    EXPECT_EQ(8, reader.seen[Await(reader, [](const Seen& s) { return s.id == "info1"; })].payloadKind);
    EXPECT_EQ(9, reader.seen[Await(reader, [](const Seen& s) { return s.id == "items1"; })].payloadKind);
    EXPECT_EQ(30, reader.seen[Await(reader, [](const Seen& s) { return s.id == "vcard1"; })].payloadKind);

    /* Into a room, then a message to ourselves. */
    {
        ZelSharedPtr muc, payload, presence;
        ASSERT_NE(nullptr, ZelXmppMucElementConstruct(&muc, A_()));
        ASSERT_NE(nullptr, ZelXmppPresencePayloadConstructMuc(&payload, &muc, A_()));
        ZelVector<ZelSharedPtr> payloads;
        ZelVectorConstructDefault(&payloads, A_());
        ZelVectorPushBack(&payloads, &payload);
        ASSERT_NE(nullptr, ZelXmppPresenceConstruct(&presence, A_()));
        // A room is joined by sending presence to its address with the wanted nickname as the
        // resource.
        ASSERT_NE(nullptr, ZelXmppPresenceSetTo(&presence, "room@conference.localhost/alice"));
        ASSERT_NE(nullptr, ZelXmppPresenceSetPayloads(&presence, &payloads));
        Send(Text_([&](ZelString* out) { return ZelXmppClientPresenceWrite(&presence, 0, out); }));
        ZelVectorDestruct(&payloads);
        for (ZelSharedPtr* p : {&presence, &payload, &muc})
            ZelSharedPtrDestruct(p);
    }
    // The room reports each occupant from the room address plus nickname, so this sender means our
    // own entry.
    int joined = Await(reader, [](const Seen& s)
                       { return s.name == "presence" && s.id == "room@conference.localhost/alice"; });
    ASSERT_GE(joined, 0);
    EXPECT_EQ(6, reader.seen[joined].payloadKind) << reader.seen[joined].written;
    // No type attribute means available; a refusal would carry the error type, 0.
    EXPECT_EQ(-1, reader.seen[joined].type);
    {
        ZelSharedPtr body, payload, message;
        ASSERT_NE(nullptr, ZelXmppBodyConstruct(&body, "to myself & back", A_()));
        ASSERT_NE(nullptr, ZelXmppMessagePayloadConstructBody(&payload, &body, A_()));
        ZelVector<ZelSharedPtr> payloads;
        ZelVectorConstructDefault(&payloads, A_());
        ZelVectorPushBack(&payloads, &payload);
        ASSERT_NE(nullptr, ZelXmppMessageConstruct(&message, A_()));
        // The full address, resource included, directs the message to this very session. We set no
        // sender: the address awaited below is the one that the server adds.
        ASSERT_NE(nullptr, ZelXmppMessageSetTo(&message, fullJid.c_str()));
        ASSERT_NE(nullptr, ZelXmppMessageSetType(&message, 0u));
        ASSERT_NE(nullptr, ZelXmppMessageSetPayloads(&message, &payloads));
        Send(Text_([&](ZelString* out) { return ZelXmppClientMessageWrite(&message, 0, out); }));
        ZelVectorDestruct(&payloads);
        for (ZelSharedPtr* p : {&message, &payload, &body})
            ZelSharedPtrDestruct(p);
    }
    int echoed = Await(reader, [&](const Seen& s) { return s.name == "message" && s.id == fullJid; });
    ASSERT_GE(echoed, 0);
    // The ampersand passes through escaping in our writer, parsing by the server and by our
    // reader, and escaping again. The match begins at ">" so that attributes on the body do not
    // matter.
    EXPECT_NE(std::string::npos, reader.seen[echoed].written.find(">to myself &amp; back</body>"));

    /* Nothing failed to parse, nothing we sent drew an error. */
    EXPECT_FALSE(reader.failed);
    // Covers the stream before authentication as well, since Restart keeps the earlier elements.
    for (const Seen& s : reader.seen)
    {
        EXPECT_NE("error", s.name) << "stream error";
        EXPECT_FALSE(s.name == "iq" && s.type == 0) << s.written;
        // The number for an error differs by stanza: 1 for a message, but 0 for an iq or a
        // presence.
        EXPECT_FALSE(s.name == "message" && s.type == 1) << s.written;
        EXPECT_FALSE(s.name == "presence" && s.type == 0) << s.written;
    }
    // Closes the element that SendHeader left open. The server's own closing tag is not awaited;
    // TearDown drops the connection.
    Send("</stream:stream>");
}

} // namespace QUILO_UNITY_ID
} // namespace
