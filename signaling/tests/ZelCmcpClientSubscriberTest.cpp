/* The client subscriber over alice's manager: how each subscribe outcome ends, unsubscribing in
   every state, notifies and their answers, and what a terminated subscription still hears. */
#include "signaling/tests/CmcpHarness.h"

#include "signaling/ZelCmcpClientSubscriber.h"

#include <algorithm>

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

/* Records every listener call; a notify can be held until the test lets it return. */
struct Listener_
{
    // Stands first so that a pointer to the base is also a pointer to the whole listener. Of()
    // casts on that ground, and the assertion after the struct keeps it true.
    ZelCmcpClientSubscriberListener base;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    // What the notify callback returns to the subscriber. It is read after the gate and after any
    // terminate, so a test sets it before the notify is delivered.
    int notifyResult = 0;
    std::shared_future<void> notifyGate; /* when valid, a notify waits for it */
    bool terminateOnNotify = false;

    // The table is static and shared by all listeners. Its lambdas capture nothing, as they must
    // to become plain function pointers, so each finds its own object through Of().
    Listener_()
    {
        static const ZelCmcpClientSubscriberListenerOps ops = {
            [](ZelCmcpClientSubscriberListener* l, ZelCmcpClientSubscriberInterface* s,
               const ZelString* resource, const ZelString* event)
            {
                Listener_* self = Of(l);
                // The call is recorded before the wait, so one recorded event means the listener
                // is already inside its notify. Add() has released the lock by then, which lets
                // the test read the events while the callback is held.
                self->Add("notify " + TestText(resource) + " " + TestText(event));
                if (self->notifyGate.valid())
                    self->notifyGate.wait();
                if (self->terminateOnNotify)
                    s->ops->terminate(s);
                return self->notifyResult;
            },
            [](ZelCmcpClientSubscriberListener* l, ZelCmcpClientSubscriberInterface*, ZelBool replied)
            { Of(l)->Add(std::string("unsubscribed ") + (replied ? "1" : "0")); },
            [](ZelCmcpClientSubscriberListener* l, ZelCmcpClientSubscriberInterface*, int32_t reason)
            { Of(l)->Add("terminated " + std::to_string(reason)); },
        };
        base.ops = &ops;
    }
    static Listener_* Of(ZelCmcpClientSubscriberListener* l) { return reinterpret_cast<Listener_*>(l); }
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        changed.notify_all();
    }
    // Returns a copy, so a test can compare it while other threads go on adding events.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    // The count is a lower bound: more events also satisfy it. False means that kPatience ran out
    // first.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return events.size() >= count; });
    }
};
static_assert(offsetof(Listener_, base) == 0);

/* Alice's subscriber to bob's "participant" package for two resources. */
struct Subscription_
{
    // The harness is only referenced and must outlive the subscription, whose destructor still
    // settles it.
    Harness& h;
    Listener_ listener;
    ZelCmcpClientSubscriberInterface* s = nullptr;

    explicit Subscription_(Harness& harness) : h(harness)
    {
        ZelVector<ZelString> resources;
        ZelVectorConstructEmpty(&resources, ZelAllocatorGetDefault());
        ZelVectorAppendCStr(&resources, "room@example", ZEL_FALSE);
        ZelVectorAppendCStr(&resources, "hall@example", ZEL_FALSE);
        s = ZelCmcpManagerCreateClientSubscriber(&h.a, "alice@example", "participant", &resources,
                                                 &listener.base, &h.ab->iface);
        // The list belongs to this constructor, which destructs it whether or not the create
        // succeeded.
        ZelVectorDestruct(&resources);
        EXPECT_NE(nullptr, s);
    }
    ~Subscription_()
    {
        // Settling comes first because pending work may still call the listener, which is a member
        // and dies with this object. The handle is released only if the test has not already done
        // so and set it to null.
        EXPECT_TRUE(h.Settle());
        if (s != nullptr)
            ZelCmcpClientSubscriberRelease(s);
    }
    // Steps back from the interface to the record that embeds it, to reach fields the interface
    // does not show. The handle must not be null and the record must still be alive.
    ZelCmcpClientSubscriber* Record()
    {
        return reinterpret_cast<ZelCmcpClientSubscriber*>(reinterpret_cast<char*>(s) -
                                                          offsetof(ZelCmcpClientSubscriber, iface));
    }
    // Looks for number 1, the number the subscriber gets as the first dialog of alice's fresh
    // manager. A successful find hands over a reference on the dialog's owner, which has to be
    // given back or the record would never be freed.
    bool Registered()
    {
        ZelCmcpDialog* d = ZelCmcpManagerFindDialog(&h.a, 1);
        if (d != nullptr)
            ZelRefCountedRelease(d->owner);
        return d != nullptr;
    }
    /* Bob's notify for the subscription, answered with this code. */
    std::vector<uint32_t> Notify(const char* eTag = "e1")
    {
        // Bob delivers under his own number 9, the one the scripted replies announce, and
        // addresses alice's dialog 1. Deliver returns the answer text directly, so the codes can
        // be checked without settling.
        return ReadReplies(
                   h.ba->Deliver(Commands(
                       " version=\"5\"",
                       {Command(9, 1,
                                std::string("<notify><resource>room@example</resource><package>participant"
                                            "</package><event><p xmlns=\"urn:p\">in</p></event><eTag>") +
                                    eTag + "</eTag></notify>")})))
            .codes;
    }
};

/* A scripted answer to the subscribe: the code and bob's number (0: none). */
std::function<std::string(const std::string&)> Answer_(uint32_t code, uint32_t remote)
{
    // The text of the subscribe is ignored. The middle number is alice's dialog, so Answer_(200,
    // 9) says that dialog 1 succeeded and bob's side is number 9.
    return [=](const std::string&) { return Replies(code, 1, remote); };
}

struct OutcomeCase_
{
    const char* name;
    TestPeer::Mode mode;
    // Left empty for the modes that never ask a script for an answer.
    std::function<std::string(const std::string&)> script;
    int32_t reason; /* 0: subscribed */
};

// Each case runs in a fresh harness, because the expected dialog number 1 and the single sent
// message hold only for a manager's first subscription.
TEST(ZelCmcpClientSubscriber, EverySubscribeOutcomeEndsInOneCallWithItsReason)
{
    const OutcomeCase_ cases[] = {
        {"OK with bob's number", TestPeer::Mode::Script, Answer_(200, 9), 0},
        {"no answer in time", TestPeer::Mode::TimeOut, {}, 1},
        {"the transport failed", TestPeer::Mode::Drop, {}, 2},
        {"OK without bob's number", TestPeer::Mode::Script, Answer_(200, 0), 2},
        {"a version mismatch", TestPeer::Mode::Script, [](const std::string&) { return kMismatchReplies; },
         2},
        {"403", TestPeer::Mode::Script, Answer_(403, 0), 3},
        {"470", TestPeer::Mode::Script, Answer_(470, 0), 4},
        {"472", TestPeer::Mode::Script, Answer_(472, 0), 5},
        {"400", TestPeer::Mode::Script, Answer_(400, 0), 7},
        {"bob has no member in the conference: 472", TestPeer::Mode::Deliver, {}, 5},
        {"500", TestPeer::Mode::Script, Answer_(500, 0), 8},
        {"302", TestPeer::Mode::Script, Answer_(302, 0), 8},
    };
    for (const OutcomeCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        h.ab->mode = c.mode;
        h.ab->script = c.script;
        Subscription_ sub(h);
        EXPECT_TRUE(sub.s->ops->subscribe(sub.s));
        // The second call is refused whatever becomes of the first, so the check needs no settling
        // in between.
        EXPECT_FALSE(sub.s->ops->subscribe(sub.s)) << "only once";
        ASSERT_TRUE(h.Settle());
        const std::vector<std::string> sent = h.ab->Sent();
        ASSERT_EQ(1u, sent.size());
        for (const char* part :
             {">room@example<", ">hall@example<", ">participant<", ">3600<", "from=\"alice@example\""})
            EXPECT_NE(std::string::npos, sent[0].find(part)) << part << " in " << sent[0];
        // Success is silent: the listener hears nothing, and only bob's number in the record and
        // the standing registration show it.
        if (c.reason == 0)
        {
            EXPECT_TRUE(sub.listener.Events().empty());
            EXPECT_EQ(9u, sub.Record()->dialog.remoteNumber.load());
            EXPECT_TRUE(sub.Registered());
            // A standing subscription stays registered until it is ended. Ending it here lets the
            // check after the branches hold for success and failure alike.
            sub.s->ops->terminate(sub.s);
        }
        else
            EXPECT_EQ(std::vector<std::string>{"terminated " + std::to_string(c.reason)},
                      sub.listener.Events());
        EXPECT_FALSE(sub.Registered());
    }
}

/* Unsubscribing: when it is asked, what answers the subscribe and then the unsubscribe. */
struct UnsubscribeCase_
{
    const char* name;
    // Chooses the side of the gate: true asks while the subscribe reply is still held back, false
    // only after the reply has been taken in.
    bool beforeSubscribeReply;
    uint32_t subscribeCode; /* 200 comes with bob's number */
    TestPeer::Mode unsubscribeMode;
    bool accepted; /* what Unsubscribe answers */
    std::vector<std::string> events;
    // Counted from what the peer recorded as sent, so an unsubscribe that the transport refuses
    // counts as 0.
    size_t unsubscribesSent;
};

// A request made before the reply is accepted at once and carried out later, so its failure can
// only come as "unsubscribed 0". A request made afterwards fails in its return value instead, and
// the listener hears nothing.
TEST(ZelCmcpClientSubscriber, UnsubscribeIsSentOnceTheSubscriptionStandsAndReportedOnce)
{
    const UnsubscribeCase_ cases[] = {
        {"after the subscription, answered", false, 200, TestPeer::Mode::Script, true, {"unsubscribed 1"}, 1},
        {"after the subscription, no answer in time",
         false,
         200,
         TestPeer::Mode::TimeOut,
         true,
         {"unsubscribed 0"},
         1},
        {"after the subscription, not sent", false, 200, TestPeer::Mode::Refuse, false, {}, 0},
        {"before the subscribe reply, which is OK",
         true,
         200,
         TestPeer::Mode::Script,
         true,
         {"unsubscribed 1"},
         1},
        {"before the subscribe reply, which refuses",
         true,
         403,
         TestPeer::Mode::Script,
         true,
         {"unsubscribed 0"},
         0},
        {"before the subscribe reply, then not sent",
         true,
         200,
         TestPeer::Mode::Refuse,
         true,
         {"unsubscribed 0"},
         0},
    };
    for (const UnsubscribeCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        Gate gate;
        std::atomic<TestPeer::Mode> after{c.unsubscribeMode};
        h.ab->mode = TestPeer::Mode::Script;
        h.ab->script = [&](const std::string& text)
        {
            // One script answers both messages. The unsubscribe is recognised by its text and
            // answered at once, while the subscribe waits for the gate.
            if (text.find("unsub") != std::string::npos)
                return Replies(200, 1, 9);
            gate.Wait();
            // The mode changes between the two messages, inside the script. When the unsubscribe
            // was asked early, the reply itself sets it off, and the test has no later moment to
            // switch the mode.
            h.ab->mode = after.load(); /* the unsubscribe goes the case's way */
            return Replies(c.subscribeCode, 1, c.subscribeCode == 200 ? 9 : 0);
        };
        Subscription_ sub(h);
        EXPECT_FALSE(sub.s->ops->unsubscribe(sub.s)) << "nothing to end before subscribing";
        ASSERT_TRUE(sub.s->ops->subscribe(sub.s));
        if (c.beforeSubscribeReply)
        {
            EXPECT_TRUE(sub.s->ops->unsubscribe(sub.s));
            gate.Open();
        }
        else
        {
            gate.Open();
            ASSERT_TRUE(h.Settle());
            h.ab->mode = c.unsubscribeMode;
            EXPECT_EQ(c.accepted, sub.s->ops->unsubscribe(sub.s) != ZEL_FALSE);
        }
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(c.events, sub.listener.Events());
        const std::vector<std::string> sent = h.ab->Sent();
        // The 1 is the subscribe itself. With 403 after an early unsubscribe the total stays 1,
        // since there is no subscription for bob to end.
        EXPECT_EQ(1 + c.unsubscribesSent, sent.size());
        EXPECT_FALSE(sub.Registered());
        EXPECT_FALSE(sub.s->ops->unsubscribe(sub.s)) << "nothing left to end";
    }
}

TEST(ZelCmcpClientSubscriber, AfterTerminateALateSubscribeReplyReachesNobody)
{
    // Without the terminate, 200 would leave a standing subscription and 472 would be reported as
    // reason 5. Both must come to nothing here.
    for (uint32_t code : {200u, 472u})
    {
        SCOPED_TRACE(code);
        Harness h;
        Gate gate;
        AnswerAfter(h.ab.get(), gate, Replies(code, 1, code == 200 ? 9 : 0));
        Subscription_ sub(h);
        ASSERT_TRUE(sub.s->ops->subscribe(sub.s));
        sub.s->ops->terminate(sub.s);
        // The entry goes during the terminate call, while the reply is still held at the gate.
        EXPECT_FALSE(sub.Registered());
        gate.Open();
        ASSERT_TRUE(h.Settle());
        EXPECT_TRUE(sub.listener.Events().empty());
        EXPECT_EQ(1u, h.ab->Sent().size()) << "no unsubscribe follows";
    }
}

TEST(ZelCmcpClientSubscriber, NotifiesReachTheListenerAndItsAnswerIsTheReply)
{
    // Listener results and the reply codes they become: 0 gives 200, 1 gives 470, 2 gives 471 and
    // 3 gives 500. The 7 stands for a value outside these and is answered like 0.
    const std::pair<int, uint32_t> results[] = {{0, 200}, {1, 470}, {2, 471}, {3, 500}, {7, 200}};
    for (auto [result, code] : results)
    {
        SCOPED_TRACE(result);
        Harness h;
        h.ab->mode = TestPeer::Mode::Script;
        h.ab->script = Answer_(200, 9);
        Subscription_ sub(h);
        sub.listener.notifyResult = result;
        ASSERT_TRUE(sub.s->ops->subscribe(sub.s));
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(std::vector<uint32_t>{code}, sub.Notify("tag-1"));
        EXPECT_EQ(std::vector<std::string>{"notify room@example <p xmlns=\"urn:p\">in</p>"},
                  sub.listener.Events());
        // The tag is kept for every result in the table, including those answered with an error
        // code.
        EXPECT_EQ("tag-1", TestText(&sub.Record()->lastETag));
        EXPECT_TRUE(sub.Registered()) << "a refused event leaves the subscription";
        sub.s->ops->terminate(sub.s);
    }
}

TEST(ZelCmcpClientSubscriber, OnlyNotifiesOfALiveSubscriptionAreHandedOn)
{
    Harness h;
    Gate gate;
    AnswerAfter(h.ab.get(), gate, Replies(200, 1, 9));
    Subscription_ sub(h);
    // The answer is 200 and not 404 because the dialog is registered from its creation, before any
    // subscribe.
    EXPECT_EQ(std::vector<uint32_t>{200}, sub.Notify()) << "before subscribing: acknowledged, not handed on";
    EXPECT_TRUE(sub.listener.Events().empty());
    ASSERT_TRUE(sub.s->ops->subscribe(sub.s));
    EXPECT_EQ(std::vector<uint32_t>{200}, sub.Notify()) << "while subscribing";
    EXPECT_EQ(1u, sub.listener.Events().size());
    /* Anything but a notify is a protocol violation for a subscriber. */
    EXPECT_EQ(std::vector<uint32_t>{402},
              ReadReplies(h.ba->Deliver(Commands(" version=\"5\"", {Command(9, 1, kLeave)}))).codes);
    gate.Open();
    ASSERT_TRUE(h.Settle());
    // Set only now, so that the earlier notify did not end the subscription. The callback's own
    // answer still becomes the reply, hence 200 for the notify that ends it.
    sub.listener.terminateOnNotify = true; /* a listener may end the subscription from its call */
    EXPECT_EQ(std::vector<uint32_t>{200}, sub.Notify());
    EXPECT_FALSE(sub.Registered());
    EXPECT_EQ(std::vector<uint32_t>{404}, sub.Notify()) << "ended: the dialog is gone";
    // Two in all: the notify taken while subscribing and the one that terminated. The 404 adds
    // none, and neither does the listener's own terminate.
    EXPECT_EQ(2u, sub.listener.Events().size());
}

TEST(ZelCmcpClientSubscriber, ASubscribeFailingDuringANotifyIsReportedAfterTheListenerReturns)
{
    Harness h;
    Gate subscribeGate;
    std::promise<void> notifyGate;
    AnswerAfter(h.ab.get(), subscribeGate, Replies(472, 1, 0));
    Subscription_ sub(h);
    sub.listener.notifyGate = notifyGate.get_future().share();
    ASSERT_TRUE(sub.s->ops->subscribe(sub.s));
    // Deliver does not return while the listener is held, so bob needs a thread of his own.
    std::thread bob([&] { EXPECT_EQ(std::vector<uint32_t>{200}, sub.Notify()); });
    ASSERT_TRUE(sub.listener.WaitFor(1)); /* the listener is inside its notify */
    subscribeGate.Open();
    ASSERT_TRUE(h.ab->worker.WaitIdle()); /* the failure has been taken in */
    // Still only the notify: the failure is known, but its report waits until the listener is
    // free. The registration is already gone by then.
    EXPECT_EQ(1u, sub.listener.Events().size());
    EXPECT_FALSE(sub.Registered());
    // Must come before the join, which would otherwise wait forever for a notify that nobody lets
    // go.
    notifyGate.set_value();
    bob.join();
    const std::vector<std::string> events = sub.listener.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("terminated 5", events[1]);
}

TEST(ZelCmcpClientSubscriber, TheRecordOutlivesItsEntryItsHandleAndItsPendingSubscribeInAnyOrder)
{
    ForEachOrder(
        [](const std::vector<Step>& order)
        {
            Harness h;
            Gate gate;
            AnswerAfter(h.ab.get(), gate, Replies(200, 1, 9));
            // Counted before the subscriber exists, so any higher count later is memory the
            // subscription still holds.
            const size_t before = h.allocator.LiveCount();
            auto sub = std::make_unique<Subscription_>(h);
            // Kept apart because the holder's own pointer is set to null once the handle is
            // dropped. Using this copy afterwards is valid only while the entry or the pending
            // subscribe keeps the record alive.
            ZelCmcpClientSubscriberInterface* s = sub->s;
            ASSERT_TRUE(s->ops->subscribe(s));
            for (Step step : order)
            {
                // Checked before each step: with at least one of the three holders left, the
                // record must still be there.
                EXPECT_GT(h.allocator.LiveCount(), before);
                if (step == Step::Unregister) /* ending it unregisters it */
                    s->ops->terminate(s);
                else if (step == Step::DropHandle)
                {
                    ZelCmcpClientSubscriberRelease(s);
                    // Keeps the holder's destructor from releasing the same handle a second time.
                    sub->s = nullptr;
                }
                else
                {
                    gate.Open();
                    ASSERT_TRUE(h.Settle());
                }
            }
            EXPECT_EQ(before, h.allocator.LiveCount());
            // Empty in every order: a 200 that comes before the terminate is a silent success, and
            // one that comes after it is dropped.
            EXPECT_TRUE(sub->listener.Events().empty());
            sub.reset();
        });
}

} // namespace QUILO_UNITY_ID
} // namespace
