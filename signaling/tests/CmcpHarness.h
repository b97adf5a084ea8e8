#ifndef SIGNALING_TESTS_CMCPHARNESS_H
#define SIGNALING_TESTS_CMCPHARNESS_H

/* Two conference-control managers, "alice" (A) and "bob" (B), joined by test peer transports that
   carry every commands and replies element as short-name text, parsed again on a worker thread of
   the sending side. A transport can also drop a request, let it time out, refuse to send, or answer
   from a script. A third end, "carol", reaches A only. Every text carried is checked against the
   short-name schema when the harness ends. */

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpModule.h"
#include "tests/support/SchemaTestSupport.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cmcptest
{

#define CMCP_NS_ " xmlns=\"" ZEL_CMCP_NAMESPACE "\""
#define CMCP_PNS_ " xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\""

inline constexpr auto kPatience = std::chrono::seconds(60);

/* Runs jobs one after another on a thread of its own. */
class Worker
{
  public:
    Worker() : thread_([this] { Run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    /* True once nothing is queued or running. */
    bool WaitIdle()
    {
        std::unique_lock<std::mutex> hold(lock_);
        return idle_.wait_for(hold, kPatience, [this] { return jobs_.empty() && !busy_; });
    }

  private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;)
        {
            wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            hold.unlock();
            job();
            hold.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

/* Every text the transports carried. */
struct Journal
{
    std::mutex lock;
    std::vector<std::string> texts;
    void Add(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(text);
    }
};

inline std::string WriteCommands(const ZelSharedPtr* commands)
{
    return TestWritten([&](ZelString* out) { return ZelCmcpCommandsWriteDocument(commands, 1u, out); });
}

inline std::string WriteReplies(const ZelSharedPtr* replies)
{
    return TestWritten([&](ZelString* out) { return ZelCmcpRepliesWriteDocument(replies, 1u, out); });
}

struct TestPeer;
/* The transport record and the end it belongs to. */
struct PeerCell
{
    ZelCmcpPeerTransport iface;
    TestPeer* self;
};

/* A document as a transport writes it: short names throughout. */
inline std::string ShortCommands(const std::string& text)
{
    ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    EXPECT_NE(nullptr, commands) << text;
    if (commands == nullptr)
        return text;
    std::string written = WriteCommands(commands);
    ZelCmcpCommandsFree(commands);
    return written;
}

inline std::string ShortReplies(const std::string& text)
{
    ZelSharedPtr* replies = ZelCmcpRepliesParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    EXPECT_NE(nullptr, replies) << text;
    if (replies == nullptr)
        return text;
    std::string written = WriteReplies(replies);
    ZelCmcpRepliesFree(replies);
    return written;
}

/* One end's view of one peer. */
struct TestPeer
{
    enum class Mode
    {
        Deliver, /* to the target manager */
        Drop,    /* completes without replies */
        TimeOut, /* completes without replies, timed out */
        Script,  /* the script's replies text; none when it answers "" */
        Refuse,  /* the send fails at once */
    };

    ZelRefCounted count;
    PeerCell cell;
    ZelCmcpPeerTransport& iface = cell.iface;
    ZelString localName, peerName;
    ZelCmcpManager* target = nullptr;
    TestPeer* reverse = nullptr; /* how the target sees this end */
    Journal* journal = nullptr;
    std::atomic<Mode> mode{Mode::Deliver};
    std::function<std::string(const std::string& commands)> script; /* runs on the worker */
    std::mutex sentLock;
    std::vector<std::string> sent; /* commands texts handed over */
    std::atomic<uintptr_t> requests{0};
    Worker worker;

    TestPeer(const char* local, const char* peer, Journal* j) : journal(j)
    {
        static const ZelCmcpPeerTransportOps ops = {
            [](ZelCmcpPeerTransport* t) -> const ZelString* { return &Of(t)->localName; },
            [](ZelCmcpPeerTransport* t) -> const ZelString* { return &Of(t)->peerName; },
            [](ZelCmcpPeerTransport*) -> const ZelString* { return nullptr; },
            [](ZelCmcpPeerTransport* t, const ZelSharedPtr* commands,
               ZelCmcpPeerTransportCompletion completion, void* userData)
            { return Of(t)->Send(commands, completion, userData); },
        };
        ZelRefCountedConstruct(&count, [](ZelRefCounted*) {});
        cell = {{&count, &ops}, this};
        ZelStringConstructCStr(&localName, local, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&peerName, peer, ZelAllocatorGetDefault());
    }
    ~TestPeer()
    {
        ZelStringDestruct(&localName);
        ZelStringDestruct(&peerName);
    }
    static TestPeer* Of(ZelCmcpPeerTransport* t) { return reinterpret_cast<PeerCell*>(t)->self; }
    /* References held beside the harness's own. */
    int32_t References() { return count.count.load() - 1; }
    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> hold(sentLock);
        return sent;
    }

    /* Parses a replies text (none for "") and hands it to the completion. */
    void Complete(const std::string& answer, ZelCmcpPeerTransportCompletion completion, void* request,
                  void* userData)
    {
        if (answer.empty())
        {
            completion(&iface, nullptr, request, ZEL_FALSE, userData);
            return;
        }
        const std::string text = ShortReplies(answer);
        journal->Add(text);
        ZelSharedPtr* replies = ZelCmcpRepliesParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, replies) << text;
        completion(&iface, replies, request, ZEL_FALSE, userData);
        if (replies != nullptr)
            ZelCmcpRepliesFree(replies);
    }

    /* The target's answer to a commands text, as the target writes it; "" when it gives none. */
    std::string Answer(const std::string& text)
    {
        ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, commands) << text;
        if (commands == nullptr)
            return "";
        ZelSharedPtr replies;
        std::string answer;
        if (ZelCmcpManagerProcessCommands(target, &reverse->iface, commands, &replies))
        {
            answer = WriteReplies(&replies);
            ZelSharedPtrDestruct(&replies);
        }
        ZelCmcpCommandsFree(commands);
        return answer;
    }

    void* Send(const ZelSharedPtr* commands, ZelCmcpPeerTransportCompletion completion, void* userData)
    {
        const Mode how = mode.load();
        if (how == Mode::Refuse)
            return nullptr;
        const std::string text = WriteCommands(commands);
        journal->Add(text);
        {
            std::lock_guard<std::mutex> hold(sentLock);
            sent.push_back(text);
        }
        void* request = reinterpret_cast<void*>(++requests);
        ZelRefCountedAcquire(&count);
        worker.Post(
            [=, this]
            {
                switch (how)
                {
                case Mode::Drop:
                    completion(&iface, nullptr, request, ZEL_FALSE, userData);
                    break;
                case Mode::TimeOut:
                    completion(&iface, nullptr, request, ZEL_TRUE, userData);
                    break;
                case Mode::Script:
                    Complete(script(text), completion, request, userData);
                    break;
                default:
                    Complete(Answer(text), completion, request, userData);
                    break;
                }
                ZelRefCountedRelease(&count);
            });
        return request;
    }

    /* Sends a commands text from this end and waits for the target's answer ("" for none). */
    std::string Deliver(const std::string& document)
    {
        const std::string text = ShortCommands(document);
        journal->Add(text);
        std::promise<std::string> answered;
        worker.Post(
            [&]
            {
                std::string answer = Answer(text);
                if (!answer.empty())
                    journal->Add(answer);
                answered.set_value(answer);
            });
        std::future<std::string> answer = answered.get_future();
        if (answer.wait_for(kPatience) != std::future_status::ready)
        {
            ADD_FAILURE() << "no answer";
            return "";
        }
        return answer.get();
    }
};

/* Checks every text in one run of xmllint. */
inline void ExpectAllValid(const std::vector<std::string>& texts)
{
    if (texts.empty())
        return;
    std::vector<std::string> paths;
    std::string command =
        "xmllint --noout --schema '" QUILO_GENERATED_DIR "/schemas/ZelCmcp/ZelCmcp.short.xsd'";
    for (const std::string& text : texts)
    {
        paths.push_back(XmlLintTempFile(text));
        ASSERT_FALSE(paths.back().empty());
        command += " '" + paths.back() + "'";
    }
    command += " 2>&1";
    std::string complaint;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[512];
    while (fgets(line, sizeof line, pipe) != NULL)
        if (strstr(line, " validates") == NULL)
            complaint += line;
    EXPECT_EQ(0, pclose(pipe)) << complaint;
    for (const std::string& path : paths)
        unlink(path.c_str());
}

struct TestDialog;
/* The counted record with the dialog in it. */
struct DialogCell
{
    ZelRefCounted count;
    ZelCmcpDialog dialog;
    TestDialog* self;
};

/* A dialog of the tests' own kind: answers each command with the code the test gives for its kind. */
struct TestDialog
{
    DialogCell cell;
    ZelRefCounted& count = cell.count;
    ZelCmcpDialog& dialog = cell.dialog;
    std::function<uint32_t(int32_t kind)> codeFor;
    std::atomic<int> processed{0};
    std::atomic<int>* alive;

    static void Process(ZelCmcpDialog* d, const ZelSharedPtr* command, ZelSharedPtr* reply)
    {
        TestDialog* self =
            reinterpret_cast<DialogCell*>(reinterpret_cast<char*>(d) - offsetof(DialogCell, dialog))->self;
        ++self->processed;
        uint32_t code = self->codeFor ? self->codeFor(ZelCmcpCommandGetKind(command)) : 200;
        if (code != 200)
            ZelCmcpReplySetResult(reply, code);
    }
};

inline void ReleaseTestDialog(TestDialog* d)
{
    ZelRefCountedRelease(&d->count);
}

/* Registers a new test dialog; the caller holds one reference. */
inline TestDialog* AddTestDialog(ZelCmcpManager* manager, TestPeer* peer, std::atomic<int>* alive,
                                 const char* name = nullptr)
{
    static const ZelCmcpDialogProcessTable table = {TestDialog::Process};
    TestDialog* d = new TestDialog;
    d->cell.self = d;
    d->alive = alive;
    ++*alive;
    ZelRefCountedConstruct(&d->count,
                           [](ZelRefCounted* c)
                           {
                               TestDialog* self = reinterpret_cast<DialogCell*>(c)->self;
                               ZelCmcpDialogDestruct(&self->dialog);
                               --*self->alive;
                               delete self;
                           });
    EXPECT_TRUE(ZelCmcpDialogConstruct(&d->dialog, name, ZelCmcpManagerNextDialogNumber(manager), &d->count,
                                       &peer->iface, manager, &table));
    EXPECT_TRUE(ZelCmcpManagerAddDialog(manager, &d->dialog));
    return d;
}

/* The module, two managers and their transports. */
struct Harness
{
    ZelTestAllocator allocator;
    bool started = ZelCmcpInitialize() != ZEL_FALSE;
    ZelCmcpManager a, b;
    Journal journal;
    std::atomic<int> dialogsAlive{0};
    std::unique_ptr<TestPeer> ab, ba, ac, ca; /* ab: A's view of bob */

    Harness()
    {
        EXPECT_TRUE(started);
        EXPECT_NE(nullptr, ZelCmcpManagerConstruct(&a, allocator.get()));
        EXPECT_NE(nullptr, ZelCmcpManagerConstruct(&b, allocator.get()));
        ab.reset(new TestPeer("alice", "bob", &journal));
        ba.reset(new TestPeer("bob", "alice", &journal));
        ac.reset(new TestPeer("alice", "carol", &journal));
        ca.reset(new TestPeer("carol", "alice", &journal));
        Join(ab.get(), &b, ba.get());
        Join(ba.get(), &a, ab.get());
        Join(ca.get(), &a, ac.get());
        Join(ac.get(), nullptr, ca.get());
    }
    static void Join(TestPeer* from, ZelCmcpManager* target, TestPeer* reverse)
    {
        from->target = target;
        from->reverse = reverse;
    }
    bool Settle()
    {
        bool idle = true;
        for (int round = 0; round < 3; ++round) /* a completion may send again */
            for (TestPeer* p : {ab.get(), ba.get(), ac.get(), ca.get()})
                idle = p->worker.WaitIdle() && idle;
        return idle;
    }
    ~Harness()
    {
        EXPECT_TRUE(Settle());
        ZelCmcpManagerDestruct(&a);
        ZelCmcpManagerDestruct(&b);
        ab.reset();
        ba.reset();
        ac.reset();
        ca.reset();
        EXPECT_EQ(0, dialogsAlive.load());
        {
            std::lock_guard<std::mutex> hold(journal.lock);
            ExpectAllValid(journal.texts);
        }
        if (started)
            ZelCmcpUninitialize();
    }
};

/* A commands document from a sender, with the given attributes, holding the commands. */
inline std::string Commands(const std::string& attributes, const std::vector<std::string>& commands,
                            const char* from = "bob")
{
    std::string text = std::string("<commands" CMCP_NS_) + attributes + "><from>" + from + "</from>";
    for (const std::string& c : commands)
        text += c;
    return text + "</commands>";
}

/* One command: the sender's number, the receiver's when not 0, and the body. */
inline std::string Command(uint32_t local, uint32_t remote, const std::string& body)
{
    std::string id = "<dialogId" CMCP_PNS_ "><local>" + std::to_string(local) + "</local>";
    if (remote != 0)
        id += "<remote>" + std::to_string(remote) + "</remote>";
    return "<command>" + id + "</dialogId>" + body + "</command>";
}

inline const std::string kLeave = "<conferenceLeave><conference>room</conference></conferenceLeave>";
inline const std::string kJoin = "<conferenceJoin><conference>room</conference></conferenceJoin>";
inline const std::string kUpdate = "<conferenceUpdate/>";

/* What a replies text says: the result codes in order with each reply's numbers, or the mismatch. */
struct ReadReplies
{
    bool parsed = false;
    std::string from;
    std::vector<uint32_t> codes, locals, remotes; /* remote 0: absent */
    std::string mismatchId;
    uint32_t mismatchVersion = 0;

    explicit ReadReplies(const std::string& text)
    {
        ZelSharedPtr* replies = ZelCmcpRepliesParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        if (replies == nullptr)
            return;
        parsed = true;
        auto* body = static_cast<const ZelCmcpRepliesBody*>(replies->object);
        auto* content = static_cast<const ZelCmcpRepliesContentBody*>(body->content.object);
        from = TestText(&content->from);
        auto* choice = static_cast<const ZelCmcpRepliesContentChoiceBody*>(content->choice.object);
        if (choice->kind == 1)
            for (const ZelSharedPtr* r = choice->value.reply.begin; r != choice->value.reply.end; ++r)
            {
                codes.push_back(ZelCmcpReplyGetResult(r));
                remotes.push_back(ZelCmcpReplyGetRemoteNumber(r));
                auto* header = static_cast<const ZelProtocolHeaderInfoBody*>(
                    static_cast<const ZelCmcpReplyBody*>(r->object)->headerInfo.object);
                auto* hc = static_cast<const ZelProtocolHeaderInfoContentBody*>(header->content.object);
                auto* id = static_cast<const ZelProtocolDialogIdBody*>(hc->dialogId.object);
                locals.push_back(
                    static_cast<const ZelProtocolDialogIdContentBody*>(id->content.object)->local);
            }
        else if (choice->kind == 2)
        {
            auto* vm =
                static_cast<const ZelProtocolVersionMismatchBody*>(choice->value.versionMismatch.object);
            auto* attrs = static_cast<const ZelProtocolVersionMismatchAttributesBody*>(vm->attributes.object);
            mismatchId = TestText(&attrs->id);
            mismatchVersion = attrs->currentVersion;
        }
        ZelCmcpRepliesFree(replies);
    }
};

/* A replies text from bob answering one command with the code and numbers given. */
inline std::string Replies(uint32_t code, uint32_t local, uint32_t remote)
{
    std::string id = "<dialogId" CMCP_PNS_ "><local>" + std::to_string(local) + "</local>";
    if (remote != 0)
        id += "<remote>" + std::to_string(remote) + "</remote>";
    return "<replies" CMCP_NS_ " version=\"5\"><from>bob</from><reply result=\"" + std::to_string(code) +
           "\">" + id + "</dialogId></reply></replies>";
}

inline const std::string kMismatchReplies =
    "<replies" CMCP_NS_ " version=\"5\"><from>bob</from><versionMismatch" CMCP_PNS_
    " id=\"CMCP\" currentVersion=\"6\"/></replies>";

/* The three ways a record loses a reference: its registration, its creator's handle, and the
   completion of a request in flight. */
enum class Step
{
    Unregister,
    DropHandle,
    Complete,
};

/* Runs the body once for every order of the three steps. */
inline void ForEachOrder(const std::function<void(const std::vector<Step>&)>& body)
{
    std::vector<Step> order = {Step::Unregister, Step::DropHandle, Step::Complete};
    do
    {
        SCOPED_TRACE(testing::Message() << (int)order[0] << (int)order[1] << (int)order[2]);
        body(order);
    } while (std::next_permutation(order.begin(), order.end()));
}

/* Holds whoever waits on it until the test opens it. */
class Gate
{
  public:
    void Open() { promise_.set_value(); }
    void Wait() const { future_.wait(); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

/* The peer answers every request with the replies text, each once the gate is open. */
inline void AnswerAfter(TestPeer* peer, const Gate& gate, const std::string& replies)
{
    peer->mode = TestPeer::Mode::Script;
    peer->script = [&gate, replies](const std::string&)
    {
        gate.Wait();
        return replies;
    };
}

} // namespace cmcptest

#endif
