/*
 * Plays the signaling side of the client core in memory, with a log of the calls made and answers
 * the test chooses. User is the entry point: its table hands out connection, contacts and search
 * records, creates Membership objects and passes on sessions and members that the test supplies.
 * Each fake pairs a C function table, whose entries find the fake again through the interface
 * record, with methods that raise listener events. User and Session events are posted to an
 * EventThread, and Sync waits for them; Membership and Member events run on the thread that raises
 * them. A listener has to be attached through the table before Membership events are raised, while
 * Session and Member skip events without one.
 */
#ifndef TESTS_SUPPORT_SCRIPTEDSIGNALING_H
#define TESTS_SUPPORT_SCRIPTEDSIGNALING_H

/* A signaling user and room memberships played by the test: every operation the client core calls
   is recorded by name and answers what the test set; every event the core listens to is raised by
   the test, the user's on a thread of its own as a real signaling stack would. Both are counted
   objects: the owner word of their interface record points at their reference count. */

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "model/room/ZelMediaRoute.h"
#include "model/session/ZelParticipant.h"
#include "model/session/ZelSessionDescription.h"
#include "model/session/ZelSessionProperty.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignalingInterfaces.h"

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted
{

/* A handle dropped by the test may still be held for a moment by an upcall in flight on another
   thread, whose release then drops the references it owns: reads the count once it has settled
   at `want`, or after ten seconds. */
template <class T>
int SettledRefCount(T* t, int want)
{
    // A steady clock keeps the ten seconds right even if the wall clock is set while the test
    // waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t->RefCount() != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads the count afresh, so after a timeout the caller gets the real value. With want 1 and a
    // count stuck at 2 this returns 2, and a comparison in the test shows both numbers.
    return t->RefCount();
}

/* Runs posted work in order on one thread. */
class EventThread
{
public:
    // The thread starts running Run at once, inside the constructor, so the state it touches must
    // already be constructed; see the order of the fields below.
    EventThread() : thread_([this] { Run(); }) {}
    // Work already queued still runs: stop_ is set, but Run leaves only when the queue is empty
    // too. Must not run on the event thread itself, since a thread cannot join itself.
    ~EventThread()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // May be called from any thread, also from work running on this one, because Run gives up m_
    // while work executes. Such nested work goes to the back of the queue.
    void Post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            queue_.push_back(std::move(work));
        }
        cv_.notify_all();
    }
    /* Returns once everything posted before has run. */
    bool Sync()
    {
        // The marker posted below runs after everything queued earlier, since the queue is first
        // in, first out. Calling Sync from the event thread cannot succeed: the marker would wait
        // for the very work that is waiting for it.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        // The notify happens with m held, so the waiter cannot wake, return and destroy cv while
        // it is still being signalled.
        Post([&] {
            std::lock_guard<std::mutex> hold(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        // False means the marker had not run within thirty seconds, which points to work that is
        // blocked on the event thread.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    // Lets code find out whether it is already running inside an event; Session::StopDelivery
    // depends on that.
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;)
        {
            // Woken by new work or by the destructor. The predicate also covers a post made before
            // the thread first got here, whose notify nobody heard.
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // Past the wait, an empty queue can only mean stop_ is set, so this is the one way out
            // and it comes after the backlog is done.
            if (queue_.empty())
                return;
            // The work is moved out and popped before the lock is dropped, so the queue is
            // consistent for anyone posting meanwhile.
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            // Running the work unlocked lets it call Post without deadlocking on m_, which is not
            // recursive.
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    // Declared last on purpose: members are constructed in declaration order, so mutex, condition,
    // queue and stop flag exist before the thread starts using them.
    std::thread thread_;
};

/* The call log and the scripted answers shared by both fakes. */
class Recorder
{
public:
    // Logs the call even when the scripted answer is false. The log entry carries the argument, as
    // in "Kick(bob,spam)", or the bare name when the argument is empty, but the answer is looked
    // up by the name alone, so one SetResult covers a call whatever its argument.
    ZelBool Call(const std::string& name, const std::string& argument = "")
    {
        std::lock_guard<std::mutex> hold(m_);
        calls_.push_back(argument.empty() ? name : name + "(" + argument + ")");
        auto it = results_.find(name);
        // A name nobody scripted answers true, so a test sets only the refusals it wants.
        return it == results_.end() || it->second ? ZEL_TRUE : ZEL_FALSE;
    }
    // Stays in force until set again: the answer is not used up by a call, and Clear leaves it
    // alone.
    void SetResult(const std::string& name, bool result)
    {
        std::lock_guard<std::mutex> hold(m_);
        results_[name] = result;
    }
    // Returns a copy, so the test can walk it while other threads go on recording.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m_);
        return calls_;
    }
    int Count(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_);
        int n = 0;
        // Counts the bare name or the name followed by an opening bracket. Count("GetContact")
        // therefore takes "GetContact" and "GetContact(bob)" but not "GetContactFromServer(bob)",
        // which merely shares the prefix.
        for (const std::string& c : calls_)
            n += c == name || c.rfind(name + "(", 0) == 0;
        return n;
    }
    // Empties the log and keeps the scripted answers, so a test can look at one phase at a time
    // without setting its refusals again.
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_);
        calls_.clear();
    }

private:
    std::mutex m_;
    std::vector<std::string> calls_;
    std::map<std::string, bool> results_;
};

// Turns a null string, or one without text, into "", so the tables can log arguments without
// checking them first.
inline std::string Text(const ZelString* s)
{
    return s != NULL && ZelStringCStr(s) != NULL ? ZelStringCStr(s) : "";
}

/* ---- membership ---- */

/* Membership events as the client core reads the neutral table: slot 4 lists members (those that
   left by id only), slot 10 an array of ZelString ids, slot 18 two ZelParticipantInfo lists and a
   ZelString id list. */
struct Membership
{
    // The release callback in Create casts the count's address back to Membership, which holds
    // only while this is the first field.
    ZelRefCounted refs; /* first: the interface record's owner word points here */
    ZelSignalingMembership iface;
    Recorder recorder;
    // Set by Attach or Enter and read when an event is raised, possibly on different threads,
    // hence atomic. The fake does not own the listener.
    std::atomic<ZelSignalingMembershipListener*> listener{NULL};
    std::atomic<int>* destroyed = NULL; /* counted up when the last reference goes */
    std::string id = "room@conference.test";
    std::vector<std::pair<std::string, std::string>> remoteProperties;
    // Guards the recorded lists, the slot 15 and 18 counters with their last values,
    // remoteProperties as the table reads it, and the pending queue. The recorder has a lock of
    // its own.
    std::mutex m;
    std::vector<uint32_t> maxAudio;
    std::vector<std::string> displayNames;
    int localDescriptions = 0;       /* slot 18 */
    int enableDescriptions = 0;      /* slot 15 */
    void* lastEnableProperties = NULL; /* valid during the call only */
    /* Sees every local description sent (slots 15 and 18), outside the fake's lock. */
    std::function<void(const ZelSessionDescription*)> onDescription;
    /* Runs inside slot 14 (asking for a media route), outside the fake's lock. */
    std::function<void()> onAcquireMediaRoute;
    /* Runs inside slot 17 (the session's remote properties), outside the fake's lock. */
    std::function<void()> onRemoteProperties;
    std::string lastEnableReflector;  /* of the media properties given with slot 15, "" for none */
    // Number of sources in the last description given with slot 15 or 18, whichever came later; -1
    // as long as neither has been called, so that is distinct from a description with 0 sources.
    int lastSentSources = -1;

    /* Asynchronous requests whose result the test has not given yet, oldest first. */
    struct Pending
    {
        ZelSignalingMembershipCallback callback;
        void* data;
    };
    // Filled by Pend and emptied from the front by Answer, so results go out in the order the
    // requests were made.
    std::deque<Pending> pending;

    // Relies on Create having stored the Membership's address in the owner word.
    static Membership* Of(ZelSignalingMembership* m) { return static_cast<Membership*>(m->owner); }
    // Puts ids on one line for the log: "a" and "b" become "a|b", and a null list gives "". Not to
    // be confused with the other Join below, which raises an event.
    static std::string Join(const ZelVector<ZelString>* ids)
    {
        std::string text;
        for (const ZelString* s = ids != NULL ? ids->begin : NULL; ids != NULL && s != ids->end; ++s)
            text += (text.empty() ? "" : "|") + Text(s);
        return text;
    }
    /* Kept only when the scripted answer is true: a refused request gets no result. */
    ZelBool Pend(const std::string& name, const std::string& argument, ZelSignalingMembershipCallback callback,
                 void* data)
    {
        // The call is logged before it is queued, so a test that sees the name in the log may be a
        // moment ahead of the pending entry when the request comes from another thread.
        ZelBool accepted = recorder.Call(name, argument);
        if (accepted)
        {
            std::lock_guard<std::mutex> hold(m);
            pending.push_back({callback, data});
        }
        return accepted;
    }
    /* Answers the oldest pending request with that result record; false when none is pending. */
    bool Answer(void* result)
    {
        // Taken off the queue under the lock but called after it is dropped, so the callback may
        // itself make a new request, which locks m again in Pend.
        Pending p;
        {
            std::lock_guard<std::mutex> hold(m);
            if (pending.empty())
                return false;
            p = pending.front();
            pending.pop_front();
        }
        // The result record is passed through as it is, without looking inside; it stays the
        // test's, which must keep it alive for the call and match it to the kind of request that
        // is oldest.
        p.callback(&iface, result, p.data);
        return true;
    }

    /* One reference for the caller. */
    static Membership* Create(std::atomic<int>* destroyed = NULL)
    {
        // The starting reference belongs to whoever asked: the test, or the client core when the
        // user's table creates the membership.
        Membership* m = new Membership;
        ZelRefCountedConstruct(&m->refs, [](ZelRefCounted* r) {
            Membership* self = reinterpret_cast<Membership*>(r);
            // Counted just before the delete, so the counter must outlive the membership. A test
            // reads it to see that the last reference was really dropped.
            if (self->destroyed != NULL)
                ++*self->destroyed;
            delete self;
        });
        m->destroyed = destroyed;
        m->iface.owner = m;
        m->iface.table = Table();
        return m;
    }
    void Release() { ZelRefCountedRelease(&refs); }
    // A momentary value: other threads may hold references of their own. SettledRefCount waits for
    // it to reach an expected number.
    int RefCount() { return refs.count.load(); }

    // Null until the client core has called Attach or Enter. The event methods below go through
    // T(), which follows this pointer unchecked, so raise them only after that.
    ZelSignalingMembershipListener* L() { return listener.load(); }
    const ZelSignalingMembershipListenerTable* T() { return L()->table; }

    /* ---- events ---- */
    void Created(int32_t code) { T()->RoomCreated(L(), &iface, code); }
    void Entered(int32_t code) { T()->RoomEntered(L(), &iface, code); }
    // Two exits exist, through different listener slots: this one raises RoomExited with 0, while
    // Exited raises RoomExitedWithReason with the test's reason.
    void Left() { T()->RoomExited(L(), &iface, 0); }
    void Exited(int32_t reason) { T()->RoomExitedWithReason(L(), &iface, reason); }
    void MembershipAlive() { T()->MembershipAlive(L(), &iface); }
    void SessionAlive() { T()->SessionAlive(L(), &iface); }
    // No route record comes with the event: the listener gets NULL for it and has to cope with
    // that.
    void RouteAcquired() { T()->MediaRouteAcquired(L(), &iface, NULL); }
    void MediaEnabled() { T()->MediaEnabled(L(), &iface); }
    void MediaEnableFailed(int32_t code) { T()->MediaEnableFailed(L(), &iface, code); }
    void MediaDisabled(int32_t code) { T()->MediaDisabled(L(), &iface, code); }
    void LocalDescriptionNeeded() { T()->LocalDescriptionRequested(L(), &iface); }
    void RemoteDescription(const ZelSessionDescription* d) { T()->RemoteDescriptionReceived(L(), &iface, d); }

    // Returned by value and owned by the caller, who must destruct it, as Join, Update and Leave
    // do once the listener has returned. The local flag goes on every entry of the list.
    static ZelVector_ZelMembershipParticipant Members(const std::vector<std::string>& ids, bool local = false)
    {
        ZelVector_ZelMembershipParticipant v;
        ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
        for (const std::string& id : ids)
        {
            ZelMembershipParticipant p;
            ZelMembershipParticipantConstruct(&p, id.c_str(), ZelAllocatorGetDefault());
            p.isLocal = local;
            ZelVectorPushBack(&v, &p);
            ZelMembershipParticipantDestruct(&p);
        }
        return v;
    }
    void Join(const std::vector<std::string>& ids, bool local = false)
    {
        ZelVector_ZelMembershipParticipant v = Members(ids, local);
        // The three lists are joined, updated and left, in that order. Join, Update and Leave each
        // fill one and pass NULL for the others, so listeners see null lists here and not empty
        // ones.
        T()->ParticipantsChanged(L(), &iface, &v, NULL, NULL);
        ZelVectorDestruct(&v);
    }
    void Update(const std::vector<std::string>& ids)
    {
        ZelVector_ZelMembershipParticipant v = Members(ids);
        T()->ParticipantsChanged(L(), &iface, NULL, &v, NULL);
        ZelVectorDestruct(&v);
    }
    void Leave(const std::vector<std::string>& ids)
    {
        // Builds full participant records out of the ids alone, as those who left carry nothing
        // more.
        ZelVector_ZelMembershipParticipant v = Members(ids);
        T()->ParticipantsChanged(L(), &iface, NULL, NULL, &v);
        ZelVectorDestruct(&v);
    }
    void Clearance(const std::string& id, int32_t clearance)
    {
        // The text lives for the length of the listener call only; a listener that wants the id
        // later has to copy it.
        ZelString text;
        ZelStringConstructCStr(&text, id.c_str(), ZelAllocatorGetDefault());
        T()->ParticipantClearanceChanged(L(), &iface, &text, clearance);
        ZelStringDestruct(&text);
    }
    // Passes a plain array and a count, unlike the vector events above. No ids means a count of 0,
    // which tells the listener that nobody is selected.
    void Selected(const std::vector<std::string>& ids)
    {
        std::vector<ZelString> list(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ZelStringConstructCStrLen(&list[i], ids[i].c_str(), static_cast<uint32_t>(ids[i].size()),
                                      ZelAllocatorGetDefault());
        // The array and its strings are destructed right after this returns, so the listener may
        // use them only during the call.
        T()->SelectedParticipantsChanged(L(), &iface, list.data(), static_cast<uint32_t>(list.size()));
        for (ZelString& s : list)
            ZelStringDestruct(&s);
    }
    /* Conference information: kind 0 added, 1 updated; each source "id:ssrc". */
    struct Info
    {
        std::string id;
        // Pairs of source id and primary SSRC; an entry {"cam", 1001} becomes a source named "cam"
        // with SSRC 1001.
        std::vector<std::pair<std::string, uint32_t>> sources;
        bool recording = false;
        bool hidden = false;
        // Defaults to true, unlike the other flags, so an Info given as just an id and sources
        // describes an ordinary, visible, selectable remote participant.
        bool selectable = true;
        bool local = false; /* the entry describes this end itself */
    };
    // Also used by the conference-control Member further down, so both fakes describe participants
    // to the client core in the same way. The caller destructs the result.
    static ZelVector_ZelParticipantInfo Infos(const std::vector<Info>& infos);
    void Conference(const std::vector<Info>& added, const std::vector<Info>& updated,
                    const std::vector<std::string>& removed)
    {
        // All three lists are always passed, empty where the test gave nothing, whereas
        // ParticipantsChanged gets NULL for the lists it leaves out.
        ZelVector_ZelParticipantInfo a = Infos(added), u = Infos(updated);
        ZelVector<ZelString> r;
        ZelVectorConstructDefault(&r, ZelAllocatorGetDefault());
        for (const std::string& id : removed)
            ZelVectorAppendCStr(&r, id.c_str(), ZEL_FALSE);
        // Those removed travel as bare id strings; only the added and updated lists hold full
        // records.
        T()->SourcesChanged(L(), &iface, &a, &u, &r);
        ZelVectorDestruct(&r);
        ZelVectorDestruct(&u);
        ZelVectorDestruct(&a);
    }

    static const ZelSignalingMembershipInterface* Table();
};

/* A source of that id and primary SSRC. */
inline ZelSource* BuildSource(ZelSource* source, const std::string& id, uint32_t ssrc, int32_t type = 0)
{
    // Returns NULL when the id text or the source cannot be made, and source then holds nothing to
    // destruct. Otherwise the caller owns it and must call ZelSourceDestruct.
    ZelString text;
    if (ZelStringConstructCStrLen(&text, id.c_str(), static_cast<uint32_t>(id.size()), ZelAllocatorGetDefault()) == NULL)
        return NULL;
    ZelSource* made = ZelSourceConstruct(source, type, &text, ZelAllocatorGetDefault());
    // Needed whether or not the source was made, which is why the result is checked only
    // afterwards.
    ZelStringDestruct(&text);
    if (made != NULL)
        ZelSourceSetSsrc(source, ssrc);
    return made;
}

// Defined after BuildSource, which it needs. Entries keep the order of the input, and an empty
// input gives an empty vector that still has to be destructed.
inline ZelVector_ZelParticipantInfo Membership::Infos(const std::vector<Info>& infos)
{
    ZelVector_ZelParticipantInfo v;
    ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
    for (const Info& i : infos)
    {
        ZelParticipantInfo info;
        ZelParticipantInfoConstruct(&info, i.id.c_str(), ZelAllocatorGetDefault());
        info.recording = i.recording;
        info.hidden = i.hidden;
        info.selectable = i.selectable;
        info.isLocal = i.local;
        for (const auto& s : i.sources)
        {
            ZelSource source;
            // A source that cannot be built is left out and the participant is still listed with
            // the rest.
            if (BuildSource(&source, s.first, s.second) != NULL)
            {
                ZelVectorPushBack(&info.sources, &source);
                ZelSourceDestruct(&source);
            }
        }
        ZelVectorPushBack(&v, &info);
        ZelParticipantInfoDestruct(&info);
    }
    return v;
}

inline const ZelSignalingMembershipInterface* Membership::Table()
{
    typedef ZelSignalingMembership M;
    // The initializers are matched to the table by position, counted from 0: Attach is slot 0,
    // AcquireMediaRoute 14, EnableMedia 15, UpdateLocalCapabilities 18. An entry added or moved
    // here shifts all that follow, and where signatures agree the compiler will not notice.
    static const ZelSignalingMembershipInterface table = {
        [](M* m, ZelSignalingMembershipListener* l)
        {
            // The listener is kept before the answer is looked up, so it is set even when the test
            // scripted Attach to fail.
            Of(m)->listener = l;
            return Of(m)->recorder.Call("Attach");
        },
        [](M* m, ZelSignalingMembershipListener* l)
        {
            // Replaces whatever Attach had set: from here on events go to the listener given to
            // Enter.
            Of(m)->listener = l;
            return Of(m)->recorder.Call("Enter");
        },
        [](M* m) { return Of(m)->recorder.Call("Leave"); },
        [](M* m) { return Of(m)->recorder.Call("Stop"); },
        [](M* m) -> const ZelString*
        {
            Of(m)->recorder.Call("GetId");
            /* One text per thread, given back when the thread ends (rooms may ask on the event thread). */
            struct Text
            {
                ZelString s;
                // Remembers whether construction worked, so the destructor does not take down a
                // string that was never made.
                bool made = ZelStringConstructCStrLen(&s, "", 0, ZelAllocatorGetDefault()) != NULL;
                ~Text()
                {
                    if (made)
                        ZelStringDestruct(&s);
                }
            };
            // Shared by all memberships on a thread: asking a second room for its id overwrites
            // the text returned for the first. Copy the id before asking again; two threads do not
            // disturb each other.
            static thread_local Text id;
            ZelStringAssignCStr(&id.s, Of(m)->id.c_str());
            return &id.s;
        },
        [](M* m) -> const char*
        {
            // The same name for every room, whatever its id, so a test cannot tell rooms apart by
            // it.
            Of(m)->recorder.Call("GetName");
            return "room";
        },
        [](M* m, const ZelString* user, const char* message)
        { return Of(m)->recorder.Call("Invite", Text(user) + "," + (message != NULL ? message : "")); },
        [](M* m, const ZelVector<ZelString>* users, const char* message)
        { return Of(m)->recorder.Call("InviteN", Join(users) + "," + (message != NULL ? message : "")); },
        [](M* m) { return Of(m)->recorder.Call("RejectInvitation"); },
        [](M* m, const ZelContactPresence*) { return Of(m)->recorder.Call("SetPresence"); },
        [](M* m, const char* s) { return Of(m)->recorder.Call("SetSubject", s); },
        [](M* m, const char* s) { return Of(m)->recorder.Call("SendMessage", s); },
        [](M* m, uint64_t id) { return Of(m)->recorder.Call("SendMessageAcknowledged", std::to_string(id)); },
        [](M* m, int32_t state) { return Of(m)->recorder.Call("SendChatState", std::to_string(state)); },
        [](M* m, const ZelNetworkInterfaces*, const ZelLocation* location)
        {
            // Runs before the call is logged and before it returns, so a test can raise events or
            // drop handles in the middle of the request. The log does not yet show
            // AcquireMediaRoute at that point.
            if (Of(m)->onAcquireMediaRoute)
                Of(m)->onAcquireMediaRoute();
            /* every digit a double holds, so that a rounded location shows */
            char where[64] = "";
            // Seventeen significant digits tell any two doubles apart: 0.1 is written
            // 0.10000000000000001. The longest number takes 24 characters, so two and a comma need
            // 49 and fit the buffer. Without a location the text stays empty and the log shows the
            // bare name.
            if (location != NULL)
                snprintf(where, sizeof where, "%.17g,%.17g", location->latitude, location->longitude);
            return Of(m)->recorder.Call("AcquireMediaRoute", where);
        },
        [](M* m, const ZelSessionDescription* d, void* properties)
        {
            {
                std::lock_guard<std::mutex> hold(Of(m)->m);
                Of(m)->enableDescriptions++;
                // Only the address is kept, for comparing or a null check; what it points to
                // belongs to the caller and may be gone once the call returns.
                Of(m)->lastEnableProperties = properties;
                // The reflector is copied as text now because the record is readable only during
                // the call. The opaque properties pointer is taken to be a ZelMediaRoute here.
                Of(m)->lastEnableReflector =
                    properties != NULL ? Text(&static_cast<const ZelMediaRoute*>(properties)->reflector) : "";
                Of(m)->lastSentSources = static_cast<int>(ZelVectorSize(&d->sources));
            }
            // The hook gets the caller's own description, so it may look at it in place but must
            // copy what it wants to keep. It runs whatever answer is scripted for EnableMedia.
            if (Of(m)->onDescription)
                Of(m)->onDescription(d);
            return Of(m)->recorder.Call("EnableMedia");
        },
        [](M* m) { return Of(m)->recorder.Call("DisableMedia"); },
        [](M* m, ZelVector<ZelSessionProperty>* out)
        {
            // A copy is taken first, so if the hook changes remoteProperties, this call still
            // reports the old list and the next one reports the new.
            std::vector<std::pair<std::string, std::string>> properties;
            {
                std::lock_guard<std::mutex> hold(Of(m)->m);
                properties = Of(m)->remoteProperties;
            }
            if (Of(m)->onRemoteProperties)
                Of(m)->onRemoteProperties();
            // The list is filled in even when the scripted answer is false; a caller that honours
            // the answer ignores it.
            for (const auto& p : properties)
            {
                ZelSessionProperty property;
                ZelSessionPropertyConstructCStr(&property, p.first.c_str(), p.second.c_str(), ZelAllocatorGetDefault());
                ZelVectorPushBack(out, &property);
                ZelSessionPropertyDestruct(&property);
            }
            return Of(m)->recorder.Call("GetRemoteSessionProperties");
        },
        [](M* m, const ZelSessionDescription* d)
        {
            {
                std::lock_guard<std::mutex> hold(Of(m)->m);
                // Counted apart from enableDescriptions, so a test can tell a description sent to
                // enable media from a later change.
                Of(m)->localDescriptions++;
                Of(m)->lastSentSources = static_cast<int>(ZelVectorSize(&d->sources));
            }
            if (Of(m)->onDescription)
                Of(m)->onDescription(d);
            // This slot returns nothing, so a result scripted for its name is logged but has no
            // effect on the caller.
            Of(m)->recorder.Call("UpdateLocalCapabilities");
        },
        [](M* m, const ZelString* id, const ZelViewParameters*)
        { return Of(m)->recorder.Call("SetSourceOn", Text(id)); },
        [](M* m, const ZelString* id) { return Of(m)->recorder.Call("SetSourceOff", Text(id)); },
        [](M* m, const ZelString* id) { return Of(m)->recorder.Call("SetSourceAuto", Text(id)); },
        [](M* m, uint32_t count)
        {
            {
                // Keeps the numbers themselves in call order, next to the log's text, so a test
                // can compare values without parsing.
                std::lock_guard<std::mutex> hold(Of(m)->m);
                Of(m)->maxAudio.push_back(count);
            }
            return Of(m)->recorder.Call("SetMaxAudioSources", std::to_string(count));
        },
        [](M* m, const void*, uint32_t slotCount, const void*, uint32_t dataSize, uint32_t first,
           uint32_t second)
        {
            // Logs the four numbers and not the slot data: 2 slots with 16 bytes of data, then 0
            // and 1, come out as "SetViewSlots(2,16,0,1)".
            return Of(m)->recorder.Call("SetViewSlots", std::to_string(slotCount) + "," + std::to_string(dataSize) + "," +
                                                            std::to_string(first) + "," + std::to_string(second));
        },
        [](M* m, int32_t policy)
        { return Of(m)->recorder.Call("SetSelfViewPolicy", std::to_string(policy)); },
        [](M* m, ZelBool flag) { return Of(m)->recorder.Call("SetDynamicViewPolicy", std::to_string(flag)); },
        [](M* m, int32_t value) { return Of(m)->recorder.Call("SetMemberOption", std::to_string(value)); },
        [](M* m, const ZelVector<ZelString>* add, const ZelVector<ZelString>* remove)
        { return Of(m)->recorder.Call("SetStaticSources", Join(add) + "/" + Join(remove)); },
        [](M* m, const ZelString* participant, const ZelString* camera, const ZelSharedPtr*)
        { return Of(m)->recorder.Call("ControlCamera", Text(participant) + "," + Text(camera)); },
        [](M* m, const char* name)
        {
            {
                // The name must not be null, since it is turned into a std::string here and again
                // for the log.
                std::lock_guard<std::mutex> hold(Of(m)->m);
                Of(m)->displayNames.push_back(name);
            }
            return Of(m)->recorder.Call("SetDisplayName", name);
        },
        [](M* m, const ZelVector<ZelSessionProperty>* properties)
        {
            // Logs the property names alone, joined with ";", so "a" and "b" give
            // "SetSessionProperties(a;b)". Values are not recorded, and an empty list logs the
            // bare name.
            std::string list;
            for (const ZelSessionProperty* p = properties->begin; p != properties->end; ++p)
                list += std::string(list.empty() ? "" : ";") + ZelSessionPropertyGetNameCStr(p);
            return Of(m)->recorder.Call("SetSessionProperties", list);
        },
        [](M* m, const ZelMediaState* state)
        {
            // Written out byte by byte in memory order, for example "1,0,1,0,0,0", so the test
            // sees each flag without naming it. The loop depends on the record being at least six
            // bytes long.
            const uint8_t* b = reinterpret_cast<const uint8_t*>(state); /* six bytes */
            std::string text;
            for (int i = 0; i < 6; ++i)
                text += (i != 0 ? "," : "") + std::to_string(b[i]);
            return Of(m)->recorder.Call("SetMediaState", text);
        },
        [](M* m, const ZelRoomProperties*, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("SetRoomProperties", "", callback, data); },
        [](M* m, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("GetRoomProperties", "", callback, data); },
        [](M* m, const void*, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("SetClearances", "", callback, data); },
        [](M* m, int32_t clearance, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("GetUsersByClearance", std::to_string(clearance), callback, data); },
        [](M* m, const char* nickname, const char* reason)
        { return Of(m)->recorder.Call("Kick", std::string(nickname) + "," + reason); },
        [](M* m, const void*, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("GetHistory", "", callback, data); },
        [](M* m, const ZelString* value, ZelSignalingMembershipCallback callback, void* data)
        { return Of(m)->Pend("GetMessageCursor", Text(value), callback, data); },
        [](M* m) { return Of(m)->recorder.Call("IsHistorySupported"); },
        [](M* m) { return Of(m)->recorder.Call("IsReceiptSupported"); },
        [](M* m) { return Of(m)->recorder.Call("IsMessageCursorSupported"); },
        [](M* m, ZelBool flag) { return Of(m)->recorder.Call("MarkFavourite", flag ? "1" : "0"); },
        [](M* m) { return Of(m)->recorder.Call("DeleteRoom"); },
    };
    // One constant table serves every membership; what differs between them is reached through Of.
    return &table;
}

/* ---- call sessions ---- */

/* One side of a call played by the test: what one side sets as its local description is the
   other's remote description, accepting answers the caller, terminating ends both, a show or hide
   request reaches the other side. Every listener call runs on the pair's thread, as a real
   signaling stack would. Counted: the interface record's first word points at the count. */
struct Session
{
    // Both Of and the release callback cast this address back to Session, so it has to stay the
    // first field.
    ZelRefCounted refs; /* first */
    ZelSignalingSession iface;
    Recorder recorder;
    std::atomic<ZelSignalingSessionListener*> listener{NULL};
    // A plain pointer without a reference. SessionPair sets it on both sides and holds a reference
    // to each, so it is good for as long as the pair exists.
    Session* far = NULL;
    // Belongs to the pair and is shared by both sides, so events for caller and callee run one
    // after the other in the order they were posted.
    EventThread* events = NULL;
    std::atomic<int>* destroyed = NULL;
    std::string id, name;   /* this side's user, as the far side sees it */
    ZelContact contact{};   /* the far end's, for GetContact */
    bool hasContact = false;
    // Guards local. The far side locks it too, when it reads this side's description in Remote.
    std::mutex m;
    // Apart from m, so that a listener may set or read descriptions while one of its calls is
    // running. Taking it means waiting for the call under way to end.
    std::mutex delivering; /* held around each listener call */
    // Shared so that a reader on the far side can hold on to the description it picked up while
    // this side sets a newer one.
    std::shared_ptr<ZelSessionDescription> local; /* the last one set */
    /* Called with each local description before it is taken, outside the fake's lock. */
    std::function<void(const ZelSessionDescription*)> beforeLocal;
    int32_t terminateCode = 7; /* what the far side hears when this side terminates */
    // Initiate sets it on the calling side and Accept on the called side. Only when both are true
    // does a new local description raise an event at the far end.
    std::atomic<bool> accepted{false};
    /* Overrides the remote description the session reports, when set. */
    std::function<bool(ZelSessionDescription*)> remoteOverride;

    // The interface record is not at the start of Session, so the way back goes through its refs
    // word, which Make points at the count.
    static Session* Of(ZelSignalingSession* s) { return reinterpret_cast<Session*>(static_cast<char*>(s->refs)); }
    void Release() { ZelRefCountedRelease(&refs); }
    int RefCount() { return refs.count.load(); }
    // Adds a reference for the receiver and returns the interface, which suits User::sessions,
    // whose result is expected to carry one.
    ZelSignalingSession* Acquire()
    {
        ZelRefCountedAcquire(&refs);
        return &iface;
    }

    /* Raised on the pair's thread when a listener is set. */
    template <typename F>
    void Raise(F f)
    {
        // Captures the session without a reference. That is enough because SessionPair's
        // destructor waits for posted events before it lets its references go.
        events->Post([this, f] {
            std::lock_guard<std::mutex> hold(delivering);
            // Read when the event is delivered and not when it is posted: an event queued before
            // StopDelivery is dropped, and one queued before a listener was set still reaches it.
            ZelSignalingSessionListener* l = listener;
            if (l != NULL)
                f(l, l->table);
        });
    }
    /* As the real session does: once it returns, no listener call is under way, unless it is asked
       from inside one. */
    void StopDelivery()
    {
        // On the pair's thread the caller may be inside a listener call that already holds
        // delivering; locking it again would deadlock. Clearing the listener is enough there, as
        // no other event can run at the same time on this thread.
        if (std::this_thread::get_id() == events->Id())
        {
            listener = NULL;
            return;
        }
        // From any other thread this waits for a listener call in progress, and later events find
        // no listener. After it returns the client core may destroy its listener.
        std::lock_guard<std::mutex> hold(delivering);
        listener = NULL;
    }
    // Raised at this session's own listener; Terminate calls it on the far side, and a test can
    // call it directly to play a call ended from outside.
    void Terminated(int32_t code)
    {
        Raise([this, code](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) {
            t->SessionTerminated(l, &iface, code);
        });
    }
    void Stopped()
    {
        Raise([this](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) { t->SessionStopped(l, &iface); });
    }
    // An offer arrives as RemoteUpdated, any other change as SessionDescription. The event carries
    // no description; the listener fetches it with GetRemoteDescription.
    void DescriptionChanged(bool offer)
    {
        Raise([this, offer](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) {
            if (offer)
                t->RemoteUpdated(l, &iface, ZEL_TRUE);
            else
                t->SessionDescription(l, &iface, ZEL_TRUE);
        });
    }
    void Alive()
    {
        Raise([this](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) { t->SessionAlive(l, &iface); });
    }
    bool Remote(ZelSessionDescription* out)
    {
        // The override decides alone, also when it returns false, so a test can play a remote end
        // whose description cannot be read.
        if (remoteOverride)
            return remoteOverride(out);
        // The pointer is copied under the far side's lock and the description assigned after it,
        // so the two sides never hold both their locks here.
        std::shared_ptr<ZelSessionDescription> d;
        {
            std::lock_guard<std::mutex> hold(far->m);
            d = far->local;
        }
        // False until the far side has set a local description, which is the state of a call
        // before its offer is made.
        return d != NULL && ZelSessionDescriptionAssign(out, d.get()) != NULL;
    }
    static const ZelSignalingSessionInterface* Table();
};

/* The two sessions of one call: `caller` initiates, `callee` is offered. The pair keeps one
   reference of each. */
struct SessionPair
{
    // Both sessions point at this thread and at the counter below, so the pair must outlive any
    // reference handed out with Acquire.
    EventThread events;
    std::atomic<int> destroyed{0};
    Session* caller;
    Session* callee;

    SessionPair(const std::string& callerId, const std::string& calleeId)
    {
        // Both sessions must exist before they can be linked, and the contacts are crossed: the
        // caller's contact carries the callee's id and the other way round.
        caller = Make(callerId);
        callee = Make(calleeId);
        caller->far = callee;
        callee->far = caller;
        Contact(caller, calleeId);
        Contact(callee, callerId);
    }
    ~SessionPair()
    {
        // Queued events use the sessions through plain pointers, so they have to finish before the
        // releases below may free them.
        events.Sync();
        caller->Release();
        callee->Release();
    }
    bool Sync() { return events.Sync(); }

private:
    Session* Make(const std::string& id)
    {
        Session* s = new Session;
        ZelRefCountedConstruct(&s->refs, [](ZelRefCounted* r) {
            Session* self = reinterpret_cast<Session*>(r);
            if (self->destroyed != NULL)
                ++*self->destroyed;
            // Destructed only if Contact managed to construct it; the zeroed record of a failed
            // attempt is left alone.
            if (self->hasContact)
                ZelContactDestruct(&self->contact);
            delete self;
        });
        s->iface.refs = &s->refs;
        s->iface.table = Session::Table();
        s->events = &events;
        s->destroyed = &destroyed;
        s->id = id;
        // Gives each side a name that differs from its id: "alice" is shown to the far end as
        // "alice name", so a test notices if the two are mixed up.
        s->name = id + " name";
        return s;
    }
    static void Contact(Session* s, const std::string& farId)
    {
        ZelString text;
        ZelStringConstructCStr(&text, farId.c_str(), ZelAllocatorGetDefault());
        // On failure the session simply has no contact and GetContact answers NULL.
        s->hasContact = ZelContactConstruct(&s->contact, &text, ZelAllocatorGetDefault()) != NULL;
        ZelStringDestruct(&text);
    }
};

inline const ZelSignalingSessionInterface* Session::Table()
{
    typedef ZelSignalingSession S;
    // Filled by position, like the membership table, so the order of the entries has to follow the
    // interface's declaration.
    static const ZelSignalingSessionInterface table = {
        [](S* s, ZelString* id, ZelBool) { return ZelStringAssignCStr(id, Of(s)->id.c_str()) != NULL ? Of(s)->recorder.Call("GetId") : ZEL_FALSE; },
        [](S* s, const ZelSessionDescription* d) {
            Session* self = Of(s);
            // Runs before the new description is stored, so during the hook the far side still
            // reads the previous one.
            if (self->beforeLocal)
                self->beforeLocal(d);
            // The deleter pairs ZelSessionDescriptionDestruct with delete, so whichever side lets
            // go last frees both the contents and the record.
            auto copy = std::shared_ptr<ZelSessionDescription>(new ZelSessionDescription, [](ZelSessionDescription* p) {
                ZelSessionDescriptionDestruct(p);
                delete p;
            });
            if (ZelSessionDescriptionConstructCopy(copy.get(), d) == NULL)
                return ZEL_FALSE;
            {
                std::lock_guard<std::mutex> hold(self->m);
                self->local = copy;
            }
            /* Once both sides took the call, a change reaches the far side as an update. */
            if (self->accepted && self->far->accepted)
                self->far->DescriptionChanged(false);
            // The answer is looked up last: the description has already been stored, and the far
            // side told, even when the test scripted a refusal.
            return self->recorder.Call("SetLocalCapabilities");
        },
        [](S* s, const char* name) { return Of(s)->recorder.Call("SetName", name); },
        [](S* s, const ZelVector<ZelSessionProperty>*) { return Of(s)->recorder.Call("SetProperties"); },
        [](S* s) -> const ZelContact* {
            Of(s)->recorder.Call("GetContact");
            return Of(s)->hasContact ? &Of(s)->contact : NULL;
        },
        [](S* s, ZelString* peer) -> ZelBool {
            // A scripted refusal comes first and leaves the caller's string untouched; otherwise
            // it receives the id of the far side.
            return Of(s)->recorder.Call("GetPeer") && ZelStringAssignCStr(peer, Of(s)->far->id.c_str()) != NULL;
        },
        [](S* s, ZelUri*) { return Of(s)->recorder.Call("GetRemoteUri"); },
        [](S* s, ZelSessionDescription* d) {
            // Succeeds only when the script allows it and the far side has a description to give,
            // or the override supplies one.
            return Of(s)->recorder.Call("GetRemoteDescription") && Of(s)->Remote(d) ? ZEL_TRUE : ZEL_FALSE;
        },
        [](S* s, ZelString* name) -> ZelBool {
            return Of(s)->recorder.Call("GetRemoteName") && ZelStringAssignCStr(name, Of(s)->far->name.c_str()) != NULL;
        },
        [](S* s, ZelVector<ZelSessionProperty>*) { return Of(s)->recorder.Call("GetRemoteProperties"); },
        [](S* s, const char*, ZelString*) { return Of(s)->recorder.Call("GetRemoteProperty"); },
        [](S* s, ZelSignalingSessionListener* l) {
            // The caller counts as having accepted from here on. Nothing is raised at the callee:
            // the test offers that session itself, for instance with User::Offer.
            Of(s)->listener = l;
            Of(s)->accepted = true;
            return Of(s)->recorder.Call("Initiate");
        },
        [](S* s, ZelSignalingSessionListener* l) {
            Of(s)->listener = l;
            return Of(s)->recorder.Call("SetListener");
        },
        [](S* s) {
            Session* self = Of(s);
            // A refused Accept changes nothing: the session stays unaccepted and the caller hears
            // no SessionAccepted.
            if (!self->recorder.Call("Accept"))
                return ZEL_FALSE;
            self->accepted = true;
            // The caller's listener is told on the pair's thread, and by then accepted is set on
            // this side, so a description it sets in reply is passed on as a change.
            self->far->Raise([far = self->far](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) {
                t->SessionAccepted(l, &far->iface);
            });
            return ZEL_TRUE;
        },
        [](S* s) {
            Session* self = Of(s);
            if (!self->recorder.Call("Terminate"))
                return ZEL_FALSE;
            // Both events go to one queue, so this side's SessionStopped runs before the far
            // side's SessionTerminated, which carries terminateCode, 7 unless the test changes it.
            self->Stopped();
            self->far->Terminated(self->terminateCode);
            return ZEL_TRUE;
        },
        [](S* s) {
            // Delivery ends whatever answer is scripted, and before the call shows in the log:
            // once a test sees "Stop" there, the listener is already detached.
            Of(s)->StopDelivery();
            return Of(s)->recorder.Call("Stop");
        },
        [](S* s, ZelBool accept) { return Of(s)->recorder.Call("AnswerUpdate", std::to_string(accept)); },
        [](S* s, const ZelString* id, const ZelViewParameters*) {
            Session* self = Of(s);
            // Copied because the event runs later on another thread, when the caller's string may
            // be gone; the event builds its own ZelString from the copy.
            std::string source = Text(id);
            // Raised before the answer is looked up, so a scripted refusal of Show does not stop
            // the request from reaching the far side. The view parameters are not carried over:
            // the listener gets NULL.
            self->far->Raise([far = self->far, source](ZelSignalingSessionListener* l,
                                                       const ZelSignalingSessionListenerTable* t) {
                ZelString text;
                ZelStringConstructCStr(&text, source.c_str(), ZelAllocatorGetDefault());
                t->ShowSourceRequested(l, &far->iface, &text, NULL);
                ZelStringDestruct(&text);
            });
            return self->recorder.Call("Show", source);
        },
        [](S* s, const ZelString* id) {
            Session* self = Of(s);
            std::string source = Text(id);
            // Works like Show, with the request reaching the far listener as HideSourceRequested.
            self->far->Raise([far = self->far, source](ZelSignalingSessionListener* l,
                                                       const ZelSignalingSessionListenerTable* t) {
                ZelString text;
                ZelStringConstructCStr(&text, source.c_str(), ZelAllocatorGetDefault());
                t->HideSourceRequested(l, &far->iface, &text);
                ZelStringDestruct(&text);
            });
            return self->recorder.Call("Hide", source);
        },
        /* A named message: first is the name, second its two int32 values; it reaches the far side. */
        [](S* s, void* first, void* second) {
            Session* self = Of(s);
            // Name and values are read now, during the call, since the pointers need not last
            // until the event runs. Missing ones become "" and 0, so second must point at two
            // int32 values or be null.
            std::string name = first != NULL ? static_cast<const char*>(first) : "";
            int32_t v0 = second != NULL ? static_cast<const int32_t*>(second)[0] : 0;
            int32_t v1 = second != NULL ? static_cast<const int32_t*>(second)[1] : 0;
            // Unlike Show and Hide, a scripted refusal is checked first and keeps the message from
            // being sent.
            if (!self->recorder.Call("SendCommand", name))
                return ZEL_FALSE;
            self->far->Raise([far = self->far, name, v0, v1](ZelSignalingSessionListener* l,
                                                              const ZelSignalingSessionListenerTable* t) {
                t->SessionNotify(l, &far->iface, v0, v1, name.c_str(), "");
            });
            return ZEL_TRUE;
        },
        [](S* s, void*, void*, void*, ZelSignalingSessionCommandCallback, void*) {
            // Only logged: nothing reaches the far side and the callback is not run, so a caller
            // gets no response from this fake.
            return Of(s)->recorder.Call("SendCommandWithResponse");
        },
        [](S* s) -> ZelSignalingUser* {
            Of(s)->recorder.Call("GetUser");
            return NULL;
        },
    };
    return &table;
}

/* ---- signaling user ---- */

struct User;

/* The calls of one listener, kept as a real connection keeps them: setting another listener returns
   once the calls that may still use the old one have left. */
struct ListenerCalls
{
    ZelCallbackGuard guard;
    ZelMutex lock;
    ListenerCalls()
    {
        // The lock is constructed before the guard and destructed after it.
        ZelMutexConstruct(&lock);
        ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault());
    }
    ~ListenerCalls()
    {
        ZelCallbackGuardDestruct(&guard);
        ZelMutexDestruct(&lock);
    }
    // Not copyable, because the guard and the mutex are used by address and threads may be waiting
    // on them.
    ListenerCalls(const ListenerCalls&) = delete;
    ListenerCalls& operator=(const ListenerCalls&) = delete;
    /* Threads waiting in a setter for calls to leave. */
    int32_t Waiting() { return ZelCallbackGuardGetWaiterCount(&guard); }
};

// The interface handed to the client core is the first member, so its address is also the
// record's. The connection table casts it back to find the user; the contacts and search records
// work the same way.
struct ConnectionRecord
{
    ZelSignalingConnection c; /* first */
    User* user;
};
struct ContactsRecord
{
    ZelSignalingContacts c; /* first */
    User* user;
};
struct SearchRecord
{
    ZelSearchManagement s; /* first */
    User* user;
};

struct User
{
    ZelRefCounted refs; /* first */
    ZelSignalingUser iface;
    ConnectionRecord connection;
    ContactsRecord contacts;
    SearchRecord search;
    Recorder recorder;
    ListenerCalls connectionCalls; /* before the events, whose last calls still enter it */
    EventThread events; /* every listener call runs here */
    // What Login returns at once; the outcome of the login is a separate event, LoginCompleted,
    // which the test raises with its own result.
    std::atomic<int32_t> loginResult{0};
    std::atomic<int32_t> logoutResult{0};
    std::atomic<bool> secure{true};
    ZelSignalingConnectionListener* connectionListener = NULL; /* under connectionCalls.lock */
    std::atomic<ZelSignalingContactsListener*> contactsListener{NULL};
    std::atomic<ZelSignalingMessageListener*> messageListener{NULL};
    std::atomic<ZelSignalingFeccListener*> feccListener{NULL};
    std::atomic<ZelSignalingIncomingSessionListener*> sessionListener{NULL};
    std::atomic<ZelSignalingInvitationListener*> invitationListener{NULL};
    // Counts the destroyed memberships among those this user created. They keep a pointer to it,
    // so the user has to outlive them.
    std::atomic<int> membershipsDestroyed{0};
    // Callback and data of the latest GetContactFromServer; a second request replaces the first,
    // so answer one before the next is made.
    ZelSignalingContactCallback contactCallback = NULL;
    void* contactData = NULL;
    /* The session CreateSession (by callee) and FindSession (by id) hand out, with a new reference. */
    std::function<ZelSignalingSession*(const std::string&)> sessions;
    /* The search services GetSearchServices announces, by kind; the last requests sent, which the
       test answers through their callbacks (they live until then). */
    std::function<void(int32_t kind, ZelVector<ZelSearchService>* out)> searchServices;
    // Null until a request is accepted. The pointer is not owned, and it is stale once the test
    // has answered the request.
    std::atomic<const ZelSearchBasicRequest*> lastBasicSearch{NULL};
    std::atomic<const ZelSearchRequest*> lastSearch{NULL};
    /* The conference-control member CreateCmcpServerDialog hands out (by conference id), with a
       reference for the caller, or NULL. */
    std::function<ZelCmcpMember*(ZelSignalingSession*, const std::string&)> dialogs;
    std::atomic<const ZelString*> jid{NULL}; /* what the connection's GetJid answers */

    static User* Of(ZelSignalingUser* u) { return static_cast<User*>(u->owner); }

    static User* Create()
    {
        User* u = new User;
        // Deleting the user also ends its event thread, which finishes its queue and is joined.
        // The last reference must therefore not be dropped on the event thread.
        ZelRefCountedConstruct(&u->refs, [](ZelRefCounted* r) { delete reinterpret_cast<User*>(r); });
        u->iface.owner = u;
        u->iface.table = Table();
        u->connection.c.table = ConnectionTable();
        // Each record gets a plain pointer back without a reference; the records are part of the
        // user and cannot outlive it.
        u->connection.user = u;
        u->contacts.c.table = ContactsTable();
        u->contacts.user = u;
        u->search.s.table = SearchTable();
        u->search.user = u;
        return u;
    }
    void Release() { ZelRefCountedRelease(&refs); }
    int RefCount() { return refs.count.load(); }

    /* ---- events, raised on the event thread; Sync waits for them ---- */
    void LoginCompleted(int32_t result)
    {
        // Returns before the listener has been called; use Sync when the test needs the effect.
        events.Post([this, result] {
            CallConnectionListener([&](ZelSignalingConnectionListener* l)
                                   { l->table->LoginCompleted(l, &connection.c, result); });
        });
    }
    void LoggedOut(int32_t reason)
    {
        events.Post([this, reason] {
            CallConnectionListener([&](ZelSignalingConnectionListener* l)
                                   { l->table->LogoutCompleted(l, &connection.c, reason); });
        });
    }
    template <typename Call>
    void CallConnectionListener(Call call)
    {
        // Goes through the guard and hands over the address of the listener field, so that a
        // change of listener on another thread can wait for this call. Takes connectionCalls.lock,
        // so do not call it with that lock held.
        ZelCallbackGuardCallListener(&connectionCalls.guard, &connectionCalls.lock, &connectionListener, call);
    }
    void ContactCompleted(const ZelContact* contact, int32_t result)
    {
        // The contact is passed by pointer and read when the event runs, so keep it alive until
        // Sync has returned. GetContactFromServer must have been called first, as the stored
        // callback is used unchecked.
        events.Post([this, contact, result] { contactCallback(contact, result, contactData); });
    }
    /* Offers an incoming session to the listener on the event thread; its answer, or -1 without one. */
    int32_t Offer(ZelSignalingSession* session, bool focus = false)
    {
        // Captured by reference by the posted work, which is fine because Sync below waits for it.
        // -1 remains when no listener is set, while a listener's own answer replaces it.
        std::atomic<int32_t> answer{-1};
        events.Post([this, session, focus, &answer] {
            ZelSignalingIncomingSessionListener* l = sessionListener;
            if (l != NULL)
                answer = l->table->SessionOffered(l, session, focus ? ZEL_TRUE : ZEL_FALSE);
        });
        // Makes the offer synchronous for the test. It must be called from another thread than the
        // event thread, or the wait could not end well.
        events.Sync();
        return answer;
    }
    bool Sync() { return events.Sync(); }

    static const ZelSignalingUserInterface* Table();
    static const ZelSignalingConnectionInterface* ConnectionTable();
    static const ZelSignalingContactsInterface* ContactsTable();
    static const ZelSearchManagementInterface* SearchTable();
};

inline const ZelSignalingConnectionInterface* User::ConnectionTable()
{
    typedef ZelSignalingConnection C;
    auto of = [](C* c) { return reinterpret_cast<ConnectionRecord*>(c)->user; };
    (void)of;
    static const ZelSignalingConnectionInterface table = {
        [](C* c, ZelSignalingConnectionListener* l) {
            User* u = reinterpret_cast<ConnectionRecord*>(c)->user;
            // Returns once calls that may still use the old listener have left, and only then is
            // the change logged. Seeing "Connection.ClearListener" therefore means the old
            // listener is out of use.
            ZelCallbackGuardSetListener(&u->connectionCalls.guard, &u->connectionCalls.lock, &u->connectionListener, l);
            u->recorder.Call(l != NULL ? "Connection.SetListener" : "Connection.ClearListener");
        },
        [](C* c) -> int32_t {
            User* u = reinterpret_cast<ConnectionRecord*>(c)->user;
            // Only logged: the value set with SetResult for this name is ignored, and loginResult
            // is what the caller gets.
            u->recorder.Call("Login");
            return u->loginResult;
        },
        [](C* c) -> int32_t {
            User* u = reinterpret_cast<ConnectionRecord*>(c)->user;
            u->recorder.Call("Logout");
            return u->logoutResult;
        },
        [](C* c) -> const ZelString* { return reinterpret_cast<ConnectionRecord*>(c)->user->jid.load(); },
        [](C* c) -> ZelBool { return reinterpret_cast<ConnectionRecord*>(c)->user->secure ? ZEL_TRUE : ZEL_FALSE; },
    };
    return &table;
}

inline const ZelSignalingContactsInterface* User::ContactsTable()
{
    typedef ZelSignalingContacts C;
    static const ZelSignalingContactsInterface table = {
        [](C* c, ZelSignalingContactsListener* l) {
            User* u = reinterpret_cast<ContactsRecord*>(c)->user;
            // A plain atomic store, without the waiting that the connection's listener has.
            u->contactsListener = l;
            u->recorder.Call(l != NULL ? "Contacts.SetListener" : "Contacts.ClearListener");
        },
        [](C* c, const ZelContact*) { return reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("AddContact"); },
        [](C* c, const ZelString* id) {
            return reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("RemoveContact", Text(id));
        },
        [](C* c, const ZelString* id, ZelContact* out) -> ZelContact* {
            // Any id is known: a fresh contact holding just that id is constructed into the
            // caller's record, which the caller then owns.
            reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("GetContact", Text(id));
            return ZelContactConstruct(out, id, ZelAllocatorGetDefault());
        },
        [](C* c, const ZelString* id, ZelSignalingContactCallback callback, void* data) {
            User* u = reinterpret_cast<ContactsRecord*>(c)->user;
            // Stored before the answer is looked up, so it is in place by the time the log shows
            // the call, and also when the request is refused.
            u->contactCallback = callback;
            u->contactData = data;
            return u->recorder.Call("GetContactFromServer", Text(id));
        },
        [](C* c, const ZelContactPresence*) {
            return reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("UpdatePresence");
        },
        [](C* c, const ZelString* id) {
            reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("AllowSubscriber", Text(id));
        },
        [](C* c, const ZelString* id) {
            reinterpret_cast<ContactsRecord*>(c)->user->recorder.Call("BlockSubscriber", Text(id));
        },
    };
    return &table;
}

inline const ZelSearchManagementInterface* User::SearchTable()
{
    typedef ZelSearchManagement S;
    static const ZelSearchManagementInterface table = {
        [](S* s, const ZelString*, ZelSearchFieldsCallback, void*) {
            return reinterpret_cast<SearchRecord*>(s)->user->recorder.Call("GetFields");
        },
        [](S* s, const ZelSearchBasicRequest* request, uint32_t, uint32_t) {
            User* u = reinterpret_cast<SearchRecord*>(s)->user;
            ZelBool sent = u->recorder.Call("SendRequest");
            // A refused request is not remembered, because a caller that was told no may free it
            // at once.
            if (sent)
                u->lastBasicSearch = request;
            return sent;
        },
        [](S* s, const ZelString*, int32_t, ZelSearchFieldsAdvancedCallback, void*) {
            return reinterpret_cast<SearchRecord*>(s)->user->recorder.Call("GetFieldsAdvanced");
        },
        [](S* s, const ZelSearchRequest* request, uint32_t, uint32_t) {
            // The advanced search keeps its request in a field of its own, so one search of each
            // kind can be open at the same time.
            User* u = reinterpret_cast<SearchRecord*>(s)->user;
            ZelBool sent = u->recorder.Call("SendRequestAdvanced");
            if (sent)
                u->lastSearch = request;
            return sent;
        },
    };
    return &table;
}

inline const ZelSignalingUserInterface* User::Table()
{
    typedef ZelSignalingUser U;
    // Filled by position as the other tables are. The entries towards the end that take a listener
    // or callback and do nothing are not logged either, so a test cannot see those calls.
    static const ZelSignalingUserInterface table = {
        [](U* u) { return &Of(u)->connection.c; },
        [](U* u) { return &Of(u)->contacts.c; },
        [](U* u) { return &Of(u)->search.s; },
        [](U* u, const ZelString* to, uint64_t, const char*) { return Of(u)->recorder.Call("SendChatMessage", Text(to)); },
        [](U* u, const char* peer) -> ZelSignalingSession* {
            // The test's function decides by the callee's name which session to return, and NULL
            // stands for a session that could not be made. A result scripted for CreateSession has
            // no effect.
            Of(u)->recorder.Call("CreateSession", peer);
            return Of(u)->sessions ? Of(u)->sessions(peer) : NULL;
        },
        [](U* u, const ZelString* id) -> ZelSignalingSession* {
            // Uses the same function as CreateSession but passes a session id, so a test that uses
            // both has to recognise either kind of key.
            Of(u)->recorder.Call("FindSession", Text(id));
            return Of(u)->sessions ? Of(u)->sessions(Text(id)) : NULL;
        },
        [](U* u, ZelSignalingSession* session, const char*, void*, const char* conference, const char*) -> void* {
            std::string id = conference != NULL ? conference : "";
            Of(u)->recorder.Call("CreateCmcpServerDialog", id);
            // Without a dialogs function the caller gets NULL, as if the dialog could not be set
            // up.
            return Of(u)->dialogs ? Of(u)->dialogs(session, id) : NULL;
        },
        [](U* u, const char* room, const ZelRoomProperties*, const char*) -> ZelSignalingMembership* {
            // Scripting this name to false makes creation fail with NULL, and the attempt is still
            // in the log.
            if (!Of(u)->recorder.Call("CreateRoomMembership", room))
                return NULL;
            // The caller receives the only reference. The fake keeps no list, so a test that needs
            // the object gets it from the interface through Membership::Of.
            Membership* m = Membership::Create(&Of(u)->membershipsDestroyed);
            m->id = room;
            return &m->iface;
        },
        [](U* u, const char* room) -> ZelSignalingMembership* {
            if (!Of(u)->recorder.Call("CreateMembership", room))
                return NULL;
            Membership* m = Membership::Create(&Of(u)->membershipsDestroyed);
            // Same as for CreateRoomMembership; the two differ in the name logged, which tells a
            // test whether the core created a room or joined one.
            m->id = room;
            return &m->iface;
        },
        [](U* u, const char*, const char*, const ZelVector<ZelString>*, void*) -> void* {
            Of(u)->recorder.Call("CreateCmcpSubscriber");
            return NULL;
        },
        [](U* u, const ZelString*, void*) -> void* {
            Of(u)->recorder.Call("CreateCmcpDialog");
            return NULL;
        },
        [](U* u, ZelSignalingMessageListener* l) {
            // Setting and clearing are logged under different names, so a test can check that the
            // listener was taken off again. The three setters after this one do likewise.
            Of(u)->messageListener = l;
            Of(u)->recorder.Call(l != NULL ? "SetMessageListener" : "ClearMessageListener");
        },
        [](U* u, ZelSignalingFeccListener* l) {
            Of(u)->feccListener = l;
            Of(u)->recorder.Call(l != NULL ? "SetFeccListener" : "ClearFeccListener");
        },
        [](U* u, ZelSignalingIncomingSessionListener* l) {
            Of(u)->sessionListener = l;
            Of(u)->recorder.Call(l != NULL ? "SetSessionListener" : "ClearSessionListener");
        },
        [](U* u, ZelSignalingInvitationListener* l) {
            Of(u)->invitationListener = l;
            Of(u)->recorder.Call(l != NULL ? "SetInvitationListener" : "ClearInvitationListener");
        },
        [](U*, void*) {},
        [](U*, void*) {},
        [](U*, void*) {},
        [](U*, void*) {},
        [](U*, const ZelSharedPtr*) {},
        [](U*, ZelSignalingHelloListener*) {},
        [](U*) -> void* { return NULL; },
        [](U*, ZelSignalingServicesCallback, void*) -> ZelBool { return ZEL_FALSE; },
        [](U*, ZelSignalingServicesCallback, void*) {},
        [](U*, uint32_t, ZelVector<ZelXmppDiscoveredService>*) {},
        [](U* u, int32_t kind, ZelVector<ZelSearchService>* out) {
            // The test appends to the caller's vector itself; without a function the vector is
            // left as it was, which means no services.
            if (Of(u)->searchServices)
                Of(u)->searchServices(kind, out);
        },
        [](U*) -> ZelBool { return ZEL_TRUE; },
        [](U*) {},
    };
    return &table;
}

/* ---- conference-control member ---- */

/* A conference-control member played by the test: operations are recorded by name; events are
   raised by the test on the calling thread, one at a time as the member contract says, and never
   after terminate. Counted: the interface's first word points at the count. */
struct Member
{
    // Of and the release callback both cast this address to Member, so it must come first.
    ZelRefCounted refs; /* first */
    ZelCmcpMember iface;
    Recorder recorder;
    // Recursive because a listener may call join or terminate from inside an event, on the thread
    // that already holds it.
    std::recursive_mutex m; /* held while an event runs, and by terminate */
    ZelCmcpMemberListener* listener = NULL;
    // Set once by terminate and never reset, so a member that was terminated stays silent even if
    // it is joined again.
    bool terminated = false;
    std::atomic<int>* destroyed = NULL;

    // The interface's refCount word points at refs, the first field, and so at the Member itself.
    static Member* Of(ZelCmcpMember* m) { return reinterpret_cast<Member*>(m->refCount); }
    static Member* Create(std::atomic<int>* destroyed = NULL)
    {
        Member* m = new Member;
        ZelRefCountedConstruct(&m->refs, [](ZelRefCounted* r) {
            Member* self = reinterpret_cast<Member*>(r);
            if (self->destroyed != NULL)
                ++*self->destroyed;
            delete self;
        });
        m->iface.refCount = &m->refs;
        m->iface.ops = Table();
        m->destroyed = destroyed;
        return m;
    }
    // For handing the member out through User::dialogs, whose receiver expects a reference of its
    // own.
    ZelCmcpMember* Acquire()
    {
        ZelRefCountedAcquire(&refs);
        return &iface;
    }
    void Release() { ZelRefCountedRelease(&refs); }
    int RefCount() { return refs.count.load(); }

    /* Runs f(listener) unless terminated or never joined; false when it did not run. */
    template <typename F>
    bool Raise(F f)
    {
        // Held for the whole listener call. A terminate from another thread waits for the event to
        // end, and once it returns no further event can start.
        std::lock_guard<std::recursive_mutex> hold(m);
        if (terminated || listener == NULL)
            return false;
        f(listener, listener->ops);
        return true;
    }
    // The events below return whether the listener was called, so a test can check that nothing
    // gets through after terminate by expecting false.
    bool JoinResult(int32_t r) { return Raise([&](auto* l, auto* o) { o->joinResult(l, &iface, r); }); }
    bool Left(bool clean) { return Raise([&](auto* l, auto* o) { o->left(l, &iface, clean); }); }
    bool Removed(int32_t reason) { return Raise([&](auto* l, auto* o) { o->removed(l, &iface, reason); }); }
    // The full list of participants; RosterChange further down carries only the differences. The
    // vector is destructed after the call whether or not it ran.
    bool Roster(const std::vector<Membership::Info>& infos)
    {
        ZelVector_ZelParticipantInfo v = Membership::Infos(infos);
        bool ran = Raise([&](auto* l, auto* o) { o->roster(l, &iface, &v); });
        ZelVectorDestruct(&v);
        return ran;
    }
    bool RosterChange(const std::vector<Membership::Info>& joined, const std::vector<Membership::Info>& updated,
                      const std::vector<std::string>& left)
    {
        ZelVector_ZelParticipantInfo j = Membership::Infos(joined), u = Membership::Infos(updated);
        std::vector<Membership::Info> gone;
        // Those who left are described by full records with only the id filled in, unlike
        // Membership::Conference, which passes plain id strings.
        for (const std::string& id : left)
            gone.push_back({id, {}});
        ZelVector_ZelParticipantInfo g = Membership::Infos(gone);
        // The order is joined, updated, left. All three lists are passed, empty where nothing
        // changed.
        bool ran = Raise([&](auto* l, auto* o) { o->rosterChange(l, &iface, &j, &u, &g); });
        ZelVectorDestruct(&g);
        ZelVectorDestruct(&u);
        ZelVectorDestruct(&j);
        return ran;
    }
    bool Selection(const std::vector<std::string>& ids)
    {
        // Array and strings last for the event alone and are destructed even when Raise refused to
        // run it.
        std::vector<ZelString> list(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ZelStringConstructCStr(&list[i], ids[i].c_str(), ZelAllocatorGetDefault());
        bool ran = Raise([&](auto* l, auto* o) { o->selection(l, &iface, list.data(), static_cast<uint32_t>(list.size())); });
        for (ZelString& s : list)
            ZelStringDestruct(&s);
        return ran;
    }
    bool GenericData(const std::string& protocol, const std::string& content)
    {
        ZelString p, c;
        ZelStringConstructCStr(&p, protocol.c_str(), ZelAllocatorGetDefault());
        ZelStringConstructCStr(&c, content.c_str(), ZelAllocatorGetDefault());
        // Source and destination are passed as NULL, so the listener sees data without an
        // addressed sender or receiver; protocol and content are always set.
        bool ran = Raise([&](auto* l, auto* o) { o->genericData(l, &iface, NULL, NULL, &p, &c); });
        ZelStringDestruct(&c);
        ZelStringDestruct(&p);
        return ran;
    }

    static const ZelCmcpMemberOps* Table()
    {
        typedef ZelCmcpMember M;
        static const ZelCmcpMemberOps table = {
            [](M* m, ZelCmcpMemberListener* l) {
                {
                    std::lock_guard<std::recursive_mutex> hold(Of(m)->m);
                    // Kept even when join is scripted to fail, so events can still be raised
                    // afterwards. The lock makes the change wait for an event running on another
                    // thread.
                    Of(m)->listener = l;
                }
                return Of(m)->recorder.Call("join");
            },
            [](M* m) { return Of(m)->recorder.Call("leave"); },
            [](M* m) {
                std::lock_guard<std::recursive_mutex> hold(Of(m)->m);
                // Set under the same lock that Raise holds. When called from inside an event, the
                // running call finishes and the next Raise returns false.
                Of(m)->terminated = true;
                Of(m)->recorder.Call("terminate");
            },
            [](M* m, const ZelString* id, const ZelShowParameters*) { return Of(m)->recorder.Call("show", Text(id)); },
            [](M* m, const ZelString* id) { return Of(m)->recorder.Call("showAuto", Text(id)); },
            [](M* m, const ZelString* id) { return Of(m)->recorder.Call("showOff", Text(id)); },
            [](M* m, uint32_t n) { return Of(m)->recorder.Call("selectLoudest", std::to_string(n)); },
            [](M* m, const uint32_t*, const uint8_t*, uint8_t, const ZelShowParameters*, uint32_t count, ZelBool) {
                // Only the number of entries is logged, not the ids or parameters.
                return Of(m)->recorder.Call("select", std::to_string(count));
            },
            [](M* m, int32_t policy) { return Of(m)->recorder.Call("setSelfView", std::to_string(policy)); },
            [](M* m, ZelBool flag) { return Of(m)->recorder.Call("setDynamicView", std::to_string(flag)); },
            [](M* m, const ZelVector<ZelString>* shown, const ZelVector<ZelString>* hidden) {
                // Shown and hidden ids are split by "/": showing "a" and "b" and hiding "c" logs
                // "setVisibility(a|b/c)".
                return Of(m)->recorder.Call("setVisibility", Membership::Join(shown) + "/" + Membership::Join(hidden));
            },
            [](M* m, const char* source, const char* destination, const char* protocol, const char* content) {
                // A missing source or destination is written as "-" so it can be told from an
                // empty one: protocol "p" with content "x" and no addresses logs
                // "sendGenericData(-,-,p,x)". A missing protocol or content is written as empty.
                return Of(m)->recorder.Call("sendGenericData", std::string(source != NULL ? source : "-") + "," +
                                                                   (destination != NULL ? destination : "-") + "," +
                                                                   (protocol != NULL ? protocol : "") + "," +
                                                                   (content != NULL ? content : ""));
            },
            [](M* m, const char* text) { return Of(m)->recorder.Call("setDisplayText", text != NULL ? text : ""); },
            [](M* m, uint32_t mode) { return Of(m)->recorder.Call("setGhostMode", std::to_string(mode)); },
            [](M* m, const ZelMemberFlags* flags) {
                // The flags are logged byte by byte, in the same form as SetMediaState of the
                // membership fake.
                const uint8_t* b = reinterpret_cast<const uint8_t*>(flags);
                std::string text;
                for (int i = 0; i < 6; ++i)
                    text += (i != 0 ? "," : "") + std::to_string(b[i]);
                return Of(m)->recorder.Call("update", text);
            },
            [](M* m, const char* id) { return Of(m)->recorder.Call("setLocalConferenceId", id != NULL ? id : ""); },
            [](M*) -> ZelRefCounted* { return NULL; },
        };
        return &table;
    }
};

} // namespace scripted

#endif
