/*
 * Exercises remote participants and their sources with Google Test, from construction through
 * updates to teardown, and checks what a listener hears on the way. The fixture adds an owner link
 * to a media session, with a host table that counts shows and destroyed sources, and numbers the
 * objects through their user data. The enter and leave functions turn these serials into keys, and
 * Listener records the calls and any break of their order. Tokens reach the listener through a
 * holder with a weak pointer, so a test can drop the listener while tokens remain. A test has to
 * call BuildSession before it makes a participant.
 */
#include "Zel/Client/ZelListenerToken.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/tests/ZelReceiveFixture.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/E2eSupport.h"

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace receivefixture;

/* The owner's host table: it counts the destroyed sources. */
struct FakeOwner
{
    const ZelRemoteSourceHost* table; /* first: the functions get its address */
    std::atomic<int> destroyed{0};
    std::atomic<int> shows{0};
};

// The functions get the address of FakeOwner's table member, not of the struct. As table is the
// first member both addresses are the same, so the cast leads back to the counters. The null slots
// are calls this owner does not offer; the first test relies on that for hide.
const ZelRemoteSourceHost kHost = {
    [](const ZelRemoteSourceHost* const* host, const ZelRemoteSource*, const ZelSourceShowParameters*) -> ZelBool
    {
        ++reinterpret_cast<FakeOwner*>(const_cast<const ZelRemoteSourceHost**>(host))->shows;
        return ZEL_TRUE;
    },
    nullptr,
    nullptr,
    nullptr,
    [](const ZelRemoteSourceHost* const* host, const ZelRemoteParticipant*, void*)
    { ++reinterpret_cast<FakeOwner*>(const_cast<const ZelRemoteSourceHost**>(host))->destroyed; },
};

/* What the listener heard, keyed by the serial each participant and source carries as user data.
   It outlives its handle, so that a call after the handle went is seen. */
struct Listener
{
    std::mutex m;
    std::map<std::string, int> entered, left;
    std::map<uintptr_t, int> openChildren; /* per participant serial: sources and media interval open */
    std::vector<std::string> order;
    std::vector<std::string> errors;
    std::atomic<bool> gone{false};

    // Records one call under a key such as source:2 and checks it against the calls before. A
    // parent of 0 stands for "no parent", which works because the fixture's serials start at 1.
    // Errors are collected as text for the test to look at later, since calls can come from worker
    // threads.
    void Note(const char* what, bool enter, uintptr_t serial, uintptr_t parent)
    {
        std::lock_guard<std::mutex> hold(m);
        std::string key = std::string(what) + ":" + std::to_string(serial);
        if (gone)
            errors.push_back("called after the listener went: " + key);
        order.push_back(std::string(enter ? "enter " : "leave ") + key);
        if (enter)
        {
            // A leave does not take this count down, so a second enter of the same key is an error
            // even after the first one was closed.
            if (entered[key]++ != 0)
                errors.push_back("entered twice: " + key);
            if (parent != 0)
                ++openChildren[parent];
            return;
        }
        if (left[key]++ != 0)
            errors.push_back("left twice: " + key);
        if (entered[key] == 0)
            errors.push_back("left without entering: " + key);
        // Sources and media count down the participant they belong to. A participant comes with
        // parent 0 and goes to the second branch, where its own count must be back at 0: with
        // media:1 and source:2 open it is 2, and participant:1 leaving then is an error.
        if (parent != 0)
            --openChildren[parent];
        else if (std::string(what) == "participant" && openChildren[serial] != 0)
            errors.push_back("participant left before its children: " + key);
    }
};

uintptr_t SerialOfParticipant(const ZelSharedPtr* p)
{
    return (uintptr_t)ZelRemoteParticipantGetUserData(p);
}

uintptr_t SerialOfSource(const ZelSharedPtr* s)
{
    return (uintptr_t)ZelRemoteSourceGetUserData(s);
}

void EnterParticipant(const ZelSharedPtr* p, void* l)
{
    static_cast<Listener*>(l)->Note("participant", true, SerialOfParticipant(p), 0);
}
void LeaveParticipant(const ZelSharedPtr* p, void* l)
{
    static_cast<Listener*>(l)->Note("participant", false, SerialOfParticipant(p), 0);
}
void EnterMedia(const ZelSharedPtr* p, void* l)
{
    // A media interval has no serial of its own. It uses the participant's both as key and as
    // parent, and the prefix keeps media:1 apart from participant:1.
    static_cast<Listener*>(l)->Note("media", true, SerialOfParticipant(p), SerialOfParticipant(p));
}
void LeaveMedia(const ZelSharedPtr* p, void* l)
{
    static_cast<Listener*>(l)->Note("media", false, SerialOfParticipant(p), SerialOfParticipant(p));
}
void EnterSource(const ZelSharedPtr* s, void* l)
{
    static_cast<Listener*>(l)->Note("source", true, SerialOfSource(s),
                                    SerialOfParticipant(ZelRemoteSourceGetParticipant(s)));
}
void LeaveSource(const ZelSharedPtr* s, void* l)
{
    static_cast<Listener*>(l)->Note("source", false, SerialOfSource(s),
                                    SerialOfParticipant(ZelRemoteSourceGetParticipant(s)));
}

/* The listener's last reference marks it gone; it stays readable for the checks. */
void MarkGone(void* object, ZelAllocator*)
{
    static_cast<Listener*>(object)->gone = true;
}

/* The listener's handle and the holder tokens reach it through. */
struct ListenerHandles
{
    ZelSharedPtr listener;
    ZelSharedPtr holder;
    // Builds one shared pointer to the caller's Listener and one to a holder record with only a
    // weak pointer to it. Tokens given the holder therefore do not keep the listener alive. The
    // listener pointer has to be built first, because the weak one is made from it.
    explicit ListenerHandles(Listener* l)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelSharedPtrConstruct(&listener, l, MarkGone, a);
        void* memory = ZelAllocatorAllocate(a, sizeof(ZelListenerHolder));
        ZelListenerHolder* record = new (memory) ZelListenerHolder;
        ZelWeakPtrConstructFromSharedPtr(&record->listener, &listener);
        ZelSharedPtrConstruct(&holder, record,
                              [](void* o, ZelAllocator* a)
                              {
                                  ZelListenerHolder* h = static_cast<ZelListenerHolder*>(o);
                                  ZelWeakPtrDestruct(&h->listener);
                                  ZelAllocatorDeallocate(a, h, sizeof(ZelListenerHolder));
                              },
                              a);
    }
    void DropListener()
    {
        ZelSharedPtrDestruct(&listener);
        // The destructor destructs this member again, so an empty pointer must take the old one's
        // place.
        ZelSharedPtrConstructDefault(&listener);
    }
    ~ListenerHandles()
    {
        ZelSharedPtrDestruct(&holder);
        ZelSharedPtrDestruct(&listener);
    }
};

class RemoteParticipantTest : public ReceiveTest
{
public:
    FakeOwner host;
    ZelSharedPtr link;
    ZelTestAllocator failing;
    // Participants and sources draw from the same counter, so no two objects share a number. It is
    // atomic because worker threads draw from it too.
    std::atomic<uintptr_t> serials{1};

    void SetUp() override
    {
        ReceiveTest::SetUp();
        host.table = &kHost;
        owner.freeIndex = true;
        ASSERT_NE(ZelRemoteOwnerLinkConstruct(&link, &session, Host(), ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        DetachOwner();
        ReceiveTest::TearDown();
    }
    /* What the room or call does before its session goes. */
    void DetachOwner()
    {
        ZelRemoteOwnerLinkDetach(&link);
        ZelSharedPtrDestruct(&link);
        ZelSharedPtrConstructDefault(&link);
    }
    const ZelRemoteSourceHost* const* Host() { return &host.table; }

    // Builds one description of type 0 for each id and SSRC pair, in the given order; an empty
    // list gives an empty vector. The caller must destruct the vector that comes back.
    ZelVector<ZelSource> Descriptions(const std::vector<std::pair<std::string, uint32_t>>& ids)
    {
        ZelVector<ZelSource> v;
        ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
        for (const auto& [id, ssrc] : ids)
        {
            ZelSource s;
            MakeSource(&s, 0, id.c_str(), ssrc);
            ZelVectorPushBack(&v, &s);
            ZelSourceDestruct(&s);
        }
        return v;
    }
    // Constructs the participant in the caller's storage and gives it the next serial. On failure
    // it returns null, uses up no serial and leaves nothing for the caller to destruct. The id and
    // name strings are needed only during the call.
    ZelRemoteParticipant* Make(ZelRemoteParticipant* p, const char* id, const char* name,
                               const ZelVector<ZelSource>* sources = nullptr, const ZelContact* contact = nullptr)
    {
        ZelString i, n;
        ZelStringConstructCStr(&i, id, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&n, name, ZelAllocatorGetDefault());
        ZelRemoteParticipant* made = ZelRemoteParticipantConstruct(p, &i, &n, nullptr, contact, ZEL_FALSE, sources,
                                                                   &link, ZelAllocatorGetDefault());
        ZelStringDestruct(&n);
        ZelStringDestruct(&i);
        if (made != nullptr)
            ZelRemoteParticipantSetUserData(p, (void*)serials++);
        return made;
    }
    bool HasReceiver(const char* id)
    {
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelClientReceiver* r = ZelClientMediaSessionFindReceiver_(&session, &text);
        ZelStringDestruct(&text);
        if (r != nullptr)
            ZelClientReceiverRelease(r);
        return r != nullptr;
    }
    /* Removes and unregisters the sources, then drops the participant. */
    static void Dispose(ZelRemoteParticipant* p)
    {
        // The sources move to a local vector so that their tokens can be released first. The media
        // token and the participant's own token follow, which lets a listener hear the children
        // leave before their participant. The last call drops the caller's reference, after which
        // the tests use the same storage for a new participant.
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
        ZelRemoteParticipantRemoveAllSources(p, &sources);
        for (ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
            ZelRemoteSourceReleaseToken(s);
        ZelVectorDestruct(&sources);
        ZelRemoteParticipantReleaseMediaToken(p);
        ZelRemoteParticipantReleaseToken(p);
        ZelSharedPtrDestruct(p);
    }
};

// With an empty name the participant takes its contact's name, here Bob, and without a contact its
// id. An empty id is refused even when a name is given.
TEST_F(RemoteParticipantTest, ConstructionNeedsAnIdAndNamesTheParticipantAsBestItCan)
{
    BuildSession();
    ZelRemoteParticipant p;
    EXPECT_EQ(Make(&p, "", "Alice"), nullptr);
    ASSERT_NE(Make(&p, "alice@example", ""), nullptr);
    EXPECT_STREQ(ZelRemoteParticipantGetNameCStr(&p), "alice@example");
    EXPECT_EQ(ZelRemoteParticipantGetUserId(&p), nullptr);
    EXPECT_EQ(ZelRemoteParticipantGetContact(&p), nullptr);
    EXPECT_EQ(ZelRemoteParticipantGetSelectedGeneration(&p), ZEL_REMOTE_PARTICIPANT_NOT_SELECTED);
    EXPECT_TRUE(ZelRemoteParticipantIsSelectable(&p));
    EXPECT_FALSE(ZelRemoteParticipantSetFlags(&p, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE)) << "the current values";
    EXPECT_TRUE(ZelRemoteParticipantSetFlags(&p, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE));
    EXPECT_TRUE(ZelRemoteParticipantIsRecording(&p));
    Dispose(&p);

    ZelContact contact;
    ZelString id;
    ZelStringConstructCStr(&id, "bob@example", ZelAllocatorGetDefault());
    ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&contact.name, "Bob");
    ZelVector<ZelSource> two = Descriptions({{"cam", 10}, {"mic", 20}});
    ASSERT_NE(Make(&p, "bob@example", "", &two, &contact), nullptr);
    EXPECT_STREQ(ZelRemoteParticipantGetNameCStr(&p), "Bob");
    EXPECT_TRUE(HasReceiver("cam") && HasReceiver("mic"));
    {
        ZelClientReceiver* r = ZelClientMediaSessionFindReceiverBySsrc_(&session, 10);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(ZelStringCStr(&r->name), "Bob");
        ZelClientReceiverRelease(r);
    }
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&p, &sources);
    ASSERT_EQ(ZelVectorSize(&sources), 2u);
    EXPECT_TRUE(ZelRemoteSourceShow(&sources.begin[0], nullptr));
    EXPECT_FALSE(ZelRemoteSourceHide(&sources.begin[0])) << "the owner has no hide";
    EXPECT_EQ(host.shows.load(), 1);
    ZelVectorDestruct(&sources);

    /* A description that cannot be registered (its SSRC is taken) fails the whole participant; the
       owner hears of every source that went, the refused one too. */
    ZelVector<ZelSource> clash = Descriptions({{"other", 30}, {"dup", 10}});
    ZelRemoteParticipant q;
    EXPECT_EQ(Make(&q, "carol@example", "Carol", &clash), nullptr);
    EXPECT_FALSE(HasReceiver("other")) << "the sources made first are unregistered";
    // The sources other and dup make 2. Disposing of p then adds cam and mic, which makes 4.
    EXPECT_EQ(host.destroyed.load(), 2);
    Dispose(&p);
    EXPECT_EQ(host.destroyed.load(), 4);
    ZelVectorDestruct(&clash);
    ZelVectorDestruct(&two);
    ZelContactDestruct(&contact);
    ZelStringDestruct(&id);
}

// The cases run one after another on the same participant, so each starts from what the last one
// left: a and b, then b and c, then nothing. Reordering them would change the expected counts.
TEST_F(RemoteParticipantTest, UpdatingSourcesKeepsKnownIdsAndUnregistersTheRest)
{
    BuildSession();
    ZelVector<ZelSource> first = Descriptions({{"a", 1}, {"b", 2}});
    ZelRemoteParticipant p;
    ASSERT_NE(Make(&p, "p", "P", &first), nullptr);
    // These references keep the first source objects alive, so an equal address later means the
    // same object and not a new one at a reused address.
    ZelVector_ZelRemoteSource before;
    ZelVectorConstructDefault(&before, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&p, &before);

    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> next;
        size_t added, removed, updated;
        std::vector<const char*> registered, unregistered;
    };
    const Case cases[] = {
        {"same ids", {{"a", 1}, {"b", 2}}, 0, 0, 2, {"a", "b"}, {}},
        {"one kept, one new", {{"b", 2}, {"c", 3}}, 1, 1, 1, {"b", "c"}, {"a"}},
        {"empty", {}, 0, 2, 0, {}, {"b", "c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelVector<ZelSource> next = Descriptions(c.next);
        ZelVector_ZelRemoteSource added, removed, updated;
        for (auto* v : {&added, &removed, &updated})
            ZelVectorConstructDefault(v, ZelAllocatorGetDefault());
        // Going from a, b to b, c puts c in added, a in removed and b in updated. The receivers of
        // removed sources must be gone when the call returns, as the test does nothing itself to
        // unregister them.
        ZelRemoteParticipantUpdateSources(&p, &next, &added, &removed, &updated);
        EXPECT_EQ(ZelVectorSize(&added), c.added);
        EXPECT_EQ(ZelVectorSize(&removed), c.removed);
        EXPECT_EQ(ZelVectorSize(&updated), c.updated);
        for (const char* id : c.registered)
            EXPECT_TRUE(HasReceiver(id)) << id;
        for (const char* id : c.unregistered)
            EXPECT_FALSE(HasReceiver(id)) << id;
        if (std::string(c.what) == "same ids")
        {
            EXPECT_EQ(updated.begin[0].object, before.begin[0].object) << "the same source objects";
            EXPECT_EQ(updated.begin[1].object, before.begin[1].object);
        }
        for (auto* v : {&added, &removed, &updated})
            ZelVectorDestruct(v);
        ZelVectorDestruct(&next);
    }
    ZelVectorDestruct(&before);

    /* A known id is not added twice. */
    ZelVector<ZelSource> one = Descriptions({{"x", 9}});
    // A call that returns null leaves again unconstructed, so it can serve twice and is not
    // destructed at the end. The pointers source and taken each hold a reference and are.
    ZelRemoteSource source, again;
    ASSERT_NE(ZelRemoteParticipantAddSourceIfNew(&p, &one.begin[0], &source), nullptr);
    EXPECT_EQ(ZelRemoteParticipantAddSourceIfNew(&p, &one.begin[0], &again), nullptr);
    ZelRemoteSource taken;
    ZelString x;
    ZelStringConstructCStr(&x, "x", ZelAllocatorGetDefault());
    ASSERT_NE(ZelRemoteParticipantRemoveSourceById(&p, &x, &taken), nullptr);
    EXPECT_EQ(taken.object, source.object);
    EXPECT_EQ(ZelRemoteParticipantRemoveSourceById(&p, &x, &again), nullptr);
    ZelVector_ZelRemoteSource gone;
    ZelVectorConstructDefault(&gone, ZelAllocatorGetDefault());
    ZelVectorPushBack(&gone, &taken);
    ZelRemoteSourcesUnregister(&gone);
    EXPECT_FALSE(HasReceiver("x"));
    ZelVectorDestruct(&gone);
    ZelStringDestruct(&x);
    ZelSharedPtrDestruct(&taken);
    ZelSharedPtrDestruct(&source);
    ZelVectorDestruct(&one);
    Dispose(&p);
    ZelVectorDestruct(&first);
}

/* A decoding thread reads a source's type, first number and control flag while the room refreshes
   its description from the conference: it sees each before or after, never a torn record (the
   thread checker's stage sees the two meet). */
TEST_F(RemoteParticipantTest, TheTypeIsReadWhileTheDescriptionIsRefreshed)
{
    BuildSession();
    ZelVector<ZelSource> first = Descriptions({{"cam", 10}});
    ZelRemoteParticipant p;
    ASSERT_NE(Make(&p, "p", "P", &first), nullptr);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&p, &sources);
    ASSERT_EQ(1u, ZelVectorSize(&sources));
    // Both keep the id cam and SSRC 10 and differ only in type. The thread must therefore read 10
    // throughout, while the type may also be the 0 from Descriptions until the first refresh.
    ZelSource descriptions[2];
    MakeSource(&descriptions[0], 2, "cam", 10);
    MakeSource(&descriptions[1], 3, "cam", 10);
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        while (!done.load())
        {
            const int32_t type = ZelRemoteSourceGetType(&sources.begin[0]);
            EXPECT_TRUE(type == 0 || type == 2 || type == 3) << type;
            EXPECT_EQ(ZelRemoteSourceGetFirstNumber(&sources.begin[0]), 10u);
            EXPECT_FALSE(ZelRemoteSourceIsControllable(&sources.begin[0]));
            std::this_thread::yield();
        }
    });
    for (int k = 0; k < 200; ++k)
        ASSERT_TRUE(ZelRemoteSourceSetDescription(&sources.begin[0], &descriptions[k % 2]));
    done = true;
    decoder.join();
    // The last pass has k = 199, which is odd, so descriptions[1] with type 3 was set last.
    EXPECT_EQ(3, ZelRemoteSourceGetType(&sources.begin[0]));
    for (ZelSource& d : descriptions)
        ZelSourceDestruct(&d);
    ZelVectorDestruct(&sources);
    Dispose(&p);
    ZelVectorDestruct(&first);
}

/* An API thread reads a source's description while the room refreshes it: what it gets is one
   description or the other, whole (name, property and SSRC entry belong together). The refresh
   gives the SSRC entries new storage every time, and the thread checker sees the two meet. */
TEST_F(RemoteParticipantTest, TheDescriptionIsReadWhileItIsRefreshed)
{
    BuildSession();
    ZelVector<ZelSource> first = Descriptions({{"cam", 10}});
    ZelRemoteParticipant p;
    ASSERT_NE(Make(&p, "p", "P", &first), nullptr);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&p, &sources);
    ASSERT_EQ(1u, ZelVectorSize(&sources));
    // The names have 5 and 300 characters, and each goes with one value of paused: short with
    // false, long with true. A reader that got parts of both descriptions would see a pair that
    // does not match.
    const std::string names[2] = {"short", std::string(300, 'n')};
    ZelSource descriptions[2];
    for (int k = 0; k < 2; ++k)
    {
        MakeSource(&descriptions[k], 2, "cam", 10);
        ZelStringAssignCStr(&descriptions[k].name, names[k].c_str());
        ZelStringPair paused;
        ZelStringPairConstructCStr(&paused, "paused", k ? "true" : "false", ZelAllocatorGetDefault());
        ZelSourceSetProperty(&descriptions[k], &paused);
        ZelStringPairDestruct(&paused);
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                ZelSource copy;
                ASSERT_NE(ZelRemoteSourceGetSource(&sources.begin[0], &copy), nullptr);
                const std::string name = ZelStringCStr(&copy.name);
                // No properties means the description from construction, before any refresh, and
                // its name is empty. This variable hides the outer vector of the same name.
                const bool first = ZelVectorSize(&copy.properties) == 0;
                const bool longName = name == names[1];
                EXPECT_TRUE(first ? name == "" : longName || name == names[0]) << name.size();
                if (!first)
                {
                    EXPECT_EQ(ZelStringEqualCStr(&copy.properties.begin->second, "true") != 0, longName);
                }
                EXPECT_EQ(copy.ssrcs.begin->ssrc, 10u);
                ZelSourceDestruct(&copy);
                ++reads;
                std::this_thread::yield();
            }
        });
    // Runs at least 200 refreshes, and more until the reader has done 20 reads, so the two overlap
    // even when the thread starts late. The cap of 1000000 ends the loop if the reader makes no
    // progress.
    for (int k = 0; k < 200 || (reads.load() < 20 && k < 1000000); ++k)
        ASSERT_TRUE(ZelRemoteSourceSetDescription(&sources.begin[0], &descriptions[k % 2]));
    done = true;
    reader.join();
    ZelSource last;
    ASSERT_NE(ZelRemoteSourceGetSource(&sources.begin[0], &last), nullptr);
    // The number of passes depends on the reader, so either description can be the last: 200
    // passes end with k = 199 on descriptions[1], 201 passes on descriptions[0].
    EXPECT_TRUE(ZelSourceEqual(&last, &descriptions[1]) || ZelSourceEqual(&last, &descriptions[0]));
    ZelSourceDestruct(&last);
    for (ZelSource& d : descriptions)
        ZelSourceDestruct(&d);
    ZelVectorDestruct(&sources);
    Dispose(&p);
    ZelVectorDestruct(&first);
}

TEST_F(RemoteParticipantTest, TokensAreOneShotAndChildrenLeaveBeforeTheirParticipant)
{
    BuildSession();
    // Declared before the handles, so it is destroyed after them and MarkGone still has an object
    // to write to.
    Listener listener;
    ListenerHandles handles(&listener);
    ZelVector<ZelSource> one = Descriptions({{"cam", 5}});
    ZelRemoteParticipant p;
    ASSERT_NE(Make(&p, "p", "P", &one), nullptr);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&p, &sources);
    ZelRemoteSourceSetUserData(&sources.begin[0], (void*)serials++);
    const ZelAllocator* a = ZelAllocatorGetDefault();

    ZelRemoteParticipantCreateToken(&p, &handles.holder, EnterParticipant, LeaveParticipant, (ZelAllocator*)a);
    ZelRemoteParticipantCreateToken(&p, &handles.holder, EnterParticipant, LeaveParticipant, (ZelAllocator*)a);
    ZelSharedPtr token, media;
    ASSERT_NE(ZelRemoteParticipantGetToken(&p, &token), nullptr);
    ZelSharedPtr interval;
    ZelSharedPtrConstructDefault(&interval);
    ZelRemoteParticipantCreateMediaToken(&p, &token, &interval, EnterMedia, LeaveMedia, ZEL_TRUE, ZEL_TRUE, ZEL_FALSE,
                                         (ZelAllocator*)a);
    EXPECT_TRUE(ZelRemoteParticipantIsHidden(&p));
    ZelRemoteParticipantCreateMediaToken(&p, &token, &interval, EnterMedia, LeaveMedia, ZEL_FALSE, ZEL_FALSE,
                                         ZEL_TRUE, (ZelAllocator*)a);
    EXPECT_TRUE(ZelRemoteParticipantIsHidden(&p)) << "flags are set only with a new media token";
    ASSERT_NE(ZelRemoteParticipantGetMediaToken(&p, &media), nullptr);
    // The source's token hangs on both the participant's token and the media token. Once the other
    // references are released, it alone keeps those two alive.
    ZelRemoteSourceCreateToken(&sources.begin[0], &token, &media, EnterSource, LeaveSource, (ZelAllocator*)a);
    ZelSharedPtrDestruct(&media);

    /* The participant goes first, but its token lives on in its children. */
    ZelRemoteParticipantReleaseToken(&p);
    ZelSharedPtrDestruct(&token);
    EXPECT_EQ(ZelRemoteParticipantGetToken(&p, &token), nullptr);
    ZelRemoteParticipantReleaseMediaToken(&p);
    // Nothing has left yet, although both the participant's and the media token were released.
    EXPECT_EQ(listener.left.size(), 0u);
    // Releasing this token sets off the whole chain: source, media, participant. The second call
    // finds no token and must report nothing more. In the expected keys Make drew 1 for the
    // participant, and the test drew 2 for the source.
    ZelRemoteSourceReleaseToken(&sources.begin[0]);
    ZelRemoteSourceReleaseToken(&sources.begin[0]);
    std::vector<std::string> expected = {"enter participant:1", "enter media:1",      "enter source:2",
                                         "leave source:2",      "leave media:1",      "leave participant:1"};
    EXPECT_EQ(listener.order, expected);
    EXPECT_TRUE(listener.errors.empty());
    ZelVectorDestruct(&sources);
    ZelSharedPtrDestruct(&interval);
    Dispose(&p);
    ZelVectorDestruct(&one);
}

// Lets the add fail with n rising from 0 until a call succeeds. A failed try must leave no trace
// of cam: the next pass adds the same id, and a known id would be turned down, so built would stay
// 0 and the test would fail.
TEST_F(RemoteParticipantTest, AFailedRegistrationGivesTheHandleCopyBackExactlyOnce)
{
    BuildSession({{"L16", 8000}}, failing.get());
    ZelRemoteParticipant p;
    ASSERT_NE(Make(&p, "p", "P"), nullptr);
    ZelVector<ZelSource> one = Descriptions({{"cam", 5}});
    int built = 0;
    int reportedBack = 0;
    for (int n = 0; n < 200 && built == 0; ++n)
    {
        SCOPED_TRACE(n);
        size_t events = owner.events.size();
        failing.FailAfter(n);
        ZelRemoteSource source;
        ZelRemoteSource* made = ZelRemoteParticipantAddSourceIfNew(&p, &one.begin[0], &source);
        failing.Heal();
        if (made != nullptr)
        {
            // Holds the n of the first success, with 0 for none yet. A success at n = 0 would also
            // end the loop, but it fails the check below because no failure came before it.
            built = n;
            ZelSharedPtrDestruct(&source);
            break;
        }
        EXPECT_FALSE(HasReceiver("cam"));
        /* A receiver that was built reported the copy back; the owner freed it. */
        EXPECT_LE(owner.events.size(), events + 1);
        reportedBack += (int)(owner.events.size() - events);
    }
    EXPECT_GT(built, 0);
    EXPECT_GT(reportedBack, 0) << "no failure came after the receiver was built";
    Dispose(&p);
    ZelVectorDestruct(&one);
}

// Four threads pick slots at random and make, update or drop the participant there. A slot's mutex
// is held for a whole step, so two threads never work on one participant, while they share the
// session, the holder and the listener.
TEST_F(RemoteParticipantTest, ThreadsCreatingUpdatingAndReleasingSeeEveryLeaveOnceAndInOrder)
{
    BuildSession();
    Listener listener;
    ListenerHandles handles(&listener);
    constexpr int kSlots = 6;
    constexpr int kThreads = 4;
    struct Slot
    {
        std::mutex m;
        bool used = false;
        ZelRemoteParticipant p;
    };
    Slot slots[kSlots];
    std::atomic<int> done{0};
    auto Release = [](ZelVector_ZelRemoteSource* v)
    {
        for (ZelRemoteSource* s = v->begin; s != v->end; ++s)
            ZelRemoteSourceReleaseToken(s);
    };
    auto Work = [&](unsigned seed)
    {
        std::mt19937 random(seed);
        ZelAllocator* a = ZelAllocatorGetDefault();
        for (int i = 0; i < 150; ++i)
        {
            int index = (int)(random() % kSlots);
            Slot& slot = slots[index];
            std::lock_guard<std::mutex> hold(slot.m);
            // On a used slot 0 disposes of the participant, 1 creates or releases the media token,
            // and 2 and 3 both change the sources, so about half the draws do that. An empty slot
            // gets a new participant whatever was drawn.
            unsigned op = random() % 4;
            if (!slot.used)
            {
                std::string id = "p" + std::to_string(index);
                if (Make(&slot.p, id.c_str(), id.c_str()) == nullptr)
                    continue;
                slot.used = true;
                ZelRemoteParticipantCreateToken(&slot.p, &handles.holder, EnterParticipant, LeaveParticipant, a);
                continue;
            }
            if (op == 0)
            {
                Dispose(&slot.p);
                slot.used = false;
                continue;
            }
            ZelSharedPtr token;
            if (ZelRemoteParticipantGetToken(&slot.p, &token) == nullptr)
                continue;
            if (op == 1)
            {
                ZelSharedPtr interval;
                ZelSharedPtrConstructDefault(&interval);
                if (random() % 2)
                    ZelRemoteParticipantCreateMediaToken(&slot.p, &token, &interval, EnterMedia, LeaveMedia, 0, 0,
                                                         1, a);
                else
                    ZelRemoteParticipantReleaseMediaToken(&slot.p);
                ZelSharedPtrDestruct(&interval);
            }
            else
            {
                // Each of four possible sources is in or out by a coin toss, so ids come and go
                // between steps. Slot 2 with k = 3 gives p2s3 and SSRC 2 * 16 + 3 + 1 = 36. Slots
                // are 16 apart and use 4 numbers each, so no two share an SSRC.
                std::vector<std::pair<std::string, uint32_t>> ids;
                for (uint32_t k = 0; k < 4; ++k)
                    if (random() % 2)
                        ids.push_back({"p" + std::to_string(index) + "s" + std::to_string(k),
                                       (uint32_t)index * 16 + k + 1});
                ZelVector<ZelSource> next = Descriptions(ids);
                ZelVector_ZelRemoteSource added, removed, updated;
                for (auto* v : {&added, &removed, &updated})
                    ZelVectorConstructDefault(v, a);
                ZelRemoteParticipantUpdateSources(&slot.p, &next, &added, &removed, &updated);
                ZelSharedPtr media;
                // There may be no media token at this point. The new sources then hang on the
                // participant's token alone, and media is neither used nor destructed.
                ZelBool haveMedia = ZelRemoteParticipantGetMediaToken(&slot.p, &media) != nullptr;
                for (ZelRemoteSource* s = added.begin; s != added.end; ++s)
                {
                    ZelRemoteSourceSetUserData(s, (void*)serials++);
                    ZelRemoteSourceCreateToken(s, &token, haveMedia ? &media : nullptr, EnterSource, LeaveSource, a);
                }
                if (haveMedia)
                    ZelSharedPtrDestruct(&media);
                // The update took these sources out of the participant, but releasing their tokens
                // is left to the caller. Without it they would keep the participant's token alive.
                Release(&removed);
                for (auto* v : {&added, &removed, &updated})
                    ZelVectorDestruct(v);
                ZelVectorDestruct(&next);
            }
            ZelSharedPtrDestruct(&token);
        }
        ++done;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(Work, 1234u + (unsigned)t);
    /* The listener goes while the threads still work. */
    e2e::PollUntil([&] { return done.load() >= 1; });
    // The wait is for the first thread to finish its 150 steps, so the listener has heard calls by
    // then while other threads may still be in the middle of one.
    handles.DropListener();
    for (std::thread& t : threads)
        t.join();
    // All threads have joined, so the slots need no lock. The listener is gone by now and must
    // hear nothing of these disposals; Note would record a call as an error.
    for (Slot& slot : slots)
        if (slot.used)
            Dispose(&slot.p);
    std::lock_guard<std::mutex> hold(listener.m);
    EXPECT_TRUE(listener.errors.empty()) << listener.errors.front();
    EXPECT_GT(listener.entered.size(), 0u);
    // Goes through left and not entered, because whatever was open when the listener was dropped
    // has entered without a leave.
    for (const auto& [key, count] : listener.left)
        EXPECT_EQ(count, 1) << key;
    EXPECT_TRUE(listener.gone.load());
}

} // namespace QUILO_UNITY_ID
} // namespace
