/*
 * Sets up two logged-in local participants and a scripted signaling session pair, so that tests
 * can run whole calls without a real signaling service. Participant callbacks become text lines in
 * a log, with audio samples and source handles kept beside it, and tests compare or wait for those
 * lines. Signaling events reach the participants through the scripted users and the pair, and a
 * Sync is needed before their effects are checked. Teardown depends on order: calls end first,
 * then handles, participants and users go, and the session pair last.
 */
#ifndef ZEL_CLIENT_TESTS_ZELLOCALPARTICIPANTFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELLOCALPARTICIPANTFIXTURE_H

#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Client/ZelClientConference.h"
#include "Zel/Client/ZelLocalParticipant.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelLog.h"
#include "tests/support/TestCodecPlugIn.h"

/* One local participant with a scripted signaling user, and every callback it made as a line. */
struct Participant
{
    ZelLocalParticipant p;
    /* Set once p has been constructed; TearDown hangs up and destructs only participants that have
       it, so a SetUp that failed halfway can still be cleaned up. */
    bool built = false;
    UpcallLog log;
    scripted::User* signaling = nullptr;
    /* Guards samples and sources, which callbacks fill while the test may be reading them; cv is
       notified when samples grow. */
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> samples;           /* audio PeerMediaReceived carried */
    std::vector<ZelRemoteSource> sources;   /* SourceAdded handles */
    /* Runs inside the IncomingCall callback, while info is at hand, so a test can answer there.
       Set it before the call is offered. */
    std::function<void(const ZelLocalParticipantCallInfo*)> onIncoming;
    std::atomic<int> callEnded{0};
    std::function<void()> onEnded;

    /* The user data of each callback is the Participant itself, as SetUp passes it when
       constructing p. */
    static Participant* Of(void* d) { return static_cast<Participant*>(d); }
    static std::string Id(const ZelRemoteParticipant* r) { return ZelRemoteParticipantGetIdCStr(r); }

    void Install()
    {
        /* The table starts zeroed, so a callback not set below stays null; a test that needs
           another one copies the table and adds it. The lambdas capture nothing, since they must
           convert to plain function pointers, and reach their state through d. */
        ZelLocalParticipantCallbacks c{};
        c.LoginCompleted = [](ZelLocalParticipant*, int32_t r, void* d) { Of(d)->log.Note("Login:" + std::to_string(r)); };
        c.LoggedOut = [](ZelLocalParticipant*, int32_t r, void* d) { Of(d)->log.Note("LoggedOut:" + std::to_string(r)); };
        c.IncomingCall = [](ZelLocalParticipant*, const ZelLocalParticipantCallInfo* info, uint8_t conference, void* d) {
            Of(d)->log.Note("Incoming:" + std::string(ZelStringCStr(&info->callerName)) + "," + std::to_string(conference));
            if (Of(d)->onIncoming)
                Of(d)->onIncoming(info);
        };
        c.CallConnected = [](ZelLocalParticipant*, uint8_t conference, void* d) {
            Of(d)->log.Note("Connected:" + std::to_string(conference));
        };
        c.CallEnded = [](ZelLocalParticipant*, int32_t, int32_t reason, void* d) {
            /* Counted before the line is noted and the hook runs, so both can rely on the new
               count. */
            ++Of(d)->callEnded;
            Of(d)->log.Note("Ended:" + std::to_string(reason));
            if (Of(d)->onEnded)
                Of(d)->onEnded();
        };
        c.ConferenceJoined = [](ZelLocalParticipant*, void* d) { Of(d)->log.Note("ConferenceJoined"); };
        c.ParticipantAdded = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, void* d) {
            Of(d)->log.Note("ParticipantAdded:" + Id(r));
        };
        c.ParticipantRemoved = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, void* d) {
            Of(d)->log.Note("ParticipantRemoved:" + Id(r));
        };
        c.ParticipantUpdated = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, void* d) {
            Of(d)->log.Note("ParticipantUpdated:" + Id(r));
        };
        c.SourceAdded = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, const ZelRemoteSource* s, void* d) {
            {
                /* The handle is stored under the lock and the line noted after the lock is
                   released. A test that has waited for the SourceAdded line therefore finds the
                   handle in sources. */
                std::lock_guard<std::mutex> hold(Of(d)->m);
                Of(d)->sources.emplace_back();
                /* The copy holds its own reference, which keeps the source usable after the
                   callback; DropSources gives it back. */
                ZelSharedPtrConstructCopy(&Of(d)->sources.back(), s);
            }
            Of(d)->log.Note("SourceAdded:" + Id(r) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        c.SourceRemoved = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, const ZelRemoteSource* s, void* d) {
            Of(d)->log.Note("SourceRemoved:" + Id(r) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        c.LocalSourceShowRequested = [](ZelLocalParticipant*, const ZelLocalSource* s, const ZelShowParameters*,
                                        void* d) -> ZelBool {
            Of(d)->log.Note(std::string("Show:") + ZelLocalSourceGetIdCStr(s));
            /* Agrees to the request; the line above is how a test sees that it came. */
            return ZEL_TRUE;
        };
        c.LocalSourceHideRequested = [](ZelLocalParticipant*, const ZelLocalSource* s, void* d) {
            Of(d)->log.Note(std::string("Hide:") + ZelLocalSourceGetIdCStr(s));
        };
        c.SelectionChanged = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, const int32_t* o, const int32_t* n,
                                uint32_t count, uint32_t selected, void* d) {
            /* One line for the whole change: the selected count, then id, old and new value for
               each participant. One entry going from 0 to 1 with one selected reads "Selection:1
               bob@test,0,1". */
            std::string line = "Selection:" + std::to_string(selected);
            for (uint32_t i = 0; i < count; ++i)
                line += " " + Id(&r[i]) + "," + std::to_string(o[i]) + "," + std::to_string(n[i]);
            Of(d)->log.Note(line);
        };
        c.ConferenceEvent = [](ZelLocalParticipant*, const ZelString*, const ZelString*, const ZelString* protocol,
                               const ZelString* content, void* d) {
            Of(d)->log.Note("Event:" + scripted::Text(protocol) + "," + scripted::Text(content));
        };
        c.PeerMediaReceived = [](ZelLocalParticipant*, const ZelRemoteSource*, const ZelSharedPtr* frame, void* d) {
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            const int16_t* s = static_cast<const int16_t*>(impl->data);
            std::lock_guard<std::mutex> hold(Of(d)->m);
            /* The size is in bytes and a sample takes two, so a frame of 320 bytes adds 160
               samples. */
            Of(d)->samples.insert(Of(d)->samples.end(), s, s + impl->size / 2);
            Of(d)->cv.notify_all();
        };
        ZelLocalParticipantSetCallbacks(&p, &c);
    }
    std::vector<std::string> Lines() { return log.Lines(); }
    int32_t State() { return ZelLocalParticipantGetCallState(&p); }
    /* Must run before the participant is destructed, as TearDown does, so that no copied handle
       outlives it. Calling it with no sources is harmless. */
    void DropSources()
    {
        std::lock_guard<std::mutex> hold(m);
        for (ZelRemoteSource& s : sources)
            ZelSharedPtrDestruct(&s);
        sources.clear();
    }
};

/* Every "state = X" line of the client category, in order. */
struct StateLog
{
    ZelLogListener listener;
    std::mutex m;
    std::vector<std::string> states;
    static void Capture(ZelLogListener* l, const ZelLogRecord* r)
    {
        std::string text = r->message;
        /* Matches the prefix at position 0 only, and also the function name, so that a similar
           message logged elsewhere isn't taken for a change of call state. */
        if (text.rfind("state = ", 0) != 0 || strcmp(r->function, "ZelLocalParticipantSetCallState") != 0)
            return;
        StateLog* s = static_cast<StateLog*>(l->userData);
        std::lock_guard<std::mutex> hold(s->m);
        /* The prefix "state = " is 8 characters long, so "state = X" is stored as "X". */
        s->states.push_back(text.substr(8));
    }
    void Start()
    {
        ZelLogListenerConstruct(&listener, Capture, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_INFO, ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                                       ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    void Stop()
    {
        /* The listener is taken off the log before it is destructed, so that no record is sent to
           a dead one. */
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<std::string> out;
        /* Swapping empties states, so the next Take returns just the changes made since this one. */
        out.swap(states);
        return out;
    }
};

/* Two local participants, alice and bob, each logged in through its scripted user, and the two
   sessions of one call between them; alice's user hands out the caller session. */
class LocalParticipantTest : public ClientUserTest
{
protected:
    testcodec::TestCodecConfig codec;
    Participant a, b;
    std::unique_ptr<scripted::SessionPair> pair;
    StateLog states;
    /* Read while SetUp constructs the participants, so it has to be set earlier, for instance in
       the constructor of a derived fixture. */
    bool useIce = false; /* both participants check their media paths with ICE */

    void SetUp() override
    {
        ClientUserTest::SetUp();
        /* A failed ASSERT in the base SetUp returns from that function alone; without this check
           the code below would run on a half-built fixture. */
        if (HasFatalFailure())
            return;
        DeliverToHosts(&codec);
        pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
        for (Participant* e : {&a, &b})
        {
            /* Starts at a value other than success, so the check for 0 proves that the constructor
               wrote it. */
            int32_t error = -1;
            ASSERT_NE(ZelLocalParticipantConstruct(&e->p, e == &a ? "Alice" : "Bob", useIce, nullptr, Timers(),
                                                   nullptr, e, ZelAllocatorGetDefault(), &error),
                      nullptr);
            ASSERT_EQ(error, 0);
            /* Set before the remaining steps, any of which may fail and leave SetUp early with p
               still to be destructed. */
            e->built = true;
            e->Install();
            ZelCodecTableSetEncoder(&e->p.codecTable, "L16", &testcodec::kAudioEncoderOps, &codec);
            ZelCodecTableSetDecoder(&e->p.codecTable, "L16", &testcodec::kAudioDecoderOps, &codec);
            ConnectionList local;
            local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
            /* ZelLocalParticipantSetMediaConnections accepts kind 2 here and refuses a list of
               kind 1 with result 2. */
            local.v.begin[0].transportKind = 2;
            ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
            ASSERT_EQ(ZelLocalParticipantSetMediaConnections(&e->p, &local.v), 0);
            e->signaling = scripted::User::Create();
            ASSERT_EQ(ZelLocalParticipantLogin(&e->p, &e->signaling->iface), 0);
            /* Login only starts the process; the scripted user reports its success, and Sync lets
               that report take effect before the state is read. */
            e->signaling->LoginCompleted(0);
            e->signaling->Sync();
            ASSERT_EQ(ZelLocalParticipantGetLoginState(&e->p), 2);
            /* Drops the lines of the login, so that a test's log starts with its own events. */
            e->log.Clear();
        }
        /* Each outgoing call of alice takes a counted reference to the current pair's caller
           session. Pair is looked up at call time, so a test may put a new pair in place between
           calls. */
        a.signaling->sessions = [this](const std::string&) { return pair->caller->Acquire(); };
        states.Start();
    }
    void TearDown() override
    {
        /* Stopped first, so the state changes caused by teardown aren't recorded. */
        states.Stop();
        /* Calls end before either side goes: the far side's events must not meet a destroyed one. */
        for (Participant* e : {&a, &b})
            if (e->built)
                ZelLocalParticipantHangUp(&e->p);
        /* Both sides have been told to hang up before either is waited for, since the end of one
           call sends events to the other side. */
        for (Participant* e : {&a, &b})
            if (e->built && pair)
                EXPECT_TRUE(WaitForState(e, ZEL_LOCALPARTICIPANT_IDLE));
        if (pair)
            pair->Sync();
        for (Participant* e : {&a, &b})
        {
            /* The handles go before the participant they came from. */
            e->DropSources();
            if (e->built)
                ZelLocalParticipantDestruct(&e->p);
            if (e->signaling != nullptr)
            {
                e->signaling->Sync();
                /* With the participant destructed, the fixture's own reference must be the last
                   one; a higher count means that one was leaked. */
                EXPECT_EQ(e->signaling->RefCount(), 1);
                e->signaling->Release();
            }
        }
        if (pair)
        {
            pair->Sync();
            /* The pair's own reference should remain. SettledRefCount is used because a last
               release may still be on its way. */
            EXPECT_EQ(scripted::SettledRefCount(pair->caller, 1), 1);
            EXPECT_EQ(scripted::SettledRefCount(pair->callee, 1), 1);
            pair.reset();
        }
        ClientUserTest::TearDown();
    }

    /* The callee's side as its description, as a far end that answers would have set it. */
    void CalleeDescribes(uint8_t focus, uint8_t addressByte = 1, std::vector<std::string> names = {})
    {
        /* The deleter destructs the description before freeing its memory, since delete alone
           would not release what ZelSessionDescriptionConstruct set up. */
        auto d = std::shared_ptr<ZelSessionDescription>(new ZelSessionDescription, [](ZelSessionDescription* p) {
            ZelSessionDescriptionDestruct(p);
            delete p;
        });
        ZelSessionDescriptionConstruct(d.get(), ZelAllocatorGetDefault());
        d->isFocus = focus;
        d->showOnRequest = 1;
        d->iceRestartSupported = addressByte;
        for (const std::string& n : names)
            ZelVectorAppendCStr(&d->info, n.c_str(), ZEL_FALSE);
        /* An empty list of names is described as absent, not as present with no entries. */
        d->hasInfo = !names.empty();
        std::lock_guard<std::mutex> hold(pair->callee->m);
        /* What the callee holds as local is what alice's participant sees as the remote
           description, so this must be called before the call is answered or an update is raised. */
        pair->callee->local = d;
    }
    /* The far end answers alice's outgoing call. */
    void Answered()
    {
        /* Raises the accept event at the caller's listener, as signaling would; Sync then waits
           until it has been handled. */
        pair->caller->Raise([this](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) {
            t->SessionAccepted(l, &pair->caller->iface);
        });
        pair->Sync();
    }
    /* Alice calls and the far side (played by the test) answers. */
    void Connected(uint8_t focus = 0, const char* conference = nullptr)
    {
        /* The description has to be in place first, because alice reads it when the answer
           arrives. */
        CalleeDescribes(focus);
        ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", conference), 0);
        ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTING);
        Answered();
        ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    }
    /* Alice calls bob and bob answers in his incoming-call callback. */
    void TwoConnected()
    {
        /* Set before the offer, as bob answers from within the callback that the offer triggers. */
        b.onIncoming = [this](const ZelLocalParticipantCallInfo* info) { EXPECT_TRUE(ZelLocalParticipantAnswer(&b.p, info)); };
        ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
        /* Alice's call alone doesn't reach bob here: the test hands the callee's session to his
           user as the incoming offer. */
        ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
        pair->Sync();
        ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
        ASSERT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    }
    bool WaitForState(Participant* e, int32_t state)
    {
        /* A generous limit, reached only on failure. Each round syncs the pair, so pair must not
           be null here. */
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (e->State() != state)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pair->Sync();
        }
        return true;
    }
};

#endif
