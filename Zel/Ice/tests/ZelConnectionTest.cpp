/*
 * Checks connection records and the format, feedback and extension header helpers around them by
 * building small inputs and comparing the results. A counting allocator backs each test, so failed
 * allocations can be forced and leftovers counted. The tested types are constructed and destructed
 * by explicit calls; two small wrappers here tie those calls to scope for format handles and
 * connections. Payload tests follow one path: handles go into a connection, which keeps an ordered
 * list plus a map in each direction between number and format. Formats are shared through
 * reference-counted handles, while keys, components and feedback belong to each connection.
 */
#include "Zel/Ice/ZelConnection.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Owns format handles built from (name, rate, channels). */
struct Formats
{
    ZelAllocator* allocator;
    ZelVector<ZelSharedPtr> handles;

    /* Room for every format a test makes, so that returned pointers stay valid. */
    explicit Formats(ZelAllocator* a) : allocator(a)
    {
        ZelVectorConstructEmpty(&handles, a);
        EXPECT_TRUE(ZelVectorReserve(&handles, 32));
    }
    ~Formats() { ZelVectorDestruct(&handles); }

    // Returns a pointer into the vector's storage, not a new reference, so it must not be
    // destructed by the caller and ends with this object. The reserve of 32 is the limit: a 33rd
    // format could move the storage and leave earlier pointers dangling.
    ZelSharedPtr* Add(const char* name, uint32_t rate, uint32_t channels, uint32_t type = ZEL_MEDIA_TYPE_Audio)
    {
        ZelSharedPtr h;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a pointer.
        EXPECT_NE(ZelSharedPtr_ZelMediaConstruct(&h, type, name, allocator), nullptr);
        ZelSharedPtr_ZelMediaGet(&h)->clockRate = rate;
        ZelSharedPtr_ZelMediaGet(&h)->channels = channels;
        EXPECT_TRUE(ZelVectorPushBack(&handles, &h));
        // The vector holds its own reference by now; without this release the local one would keep
        // the format alive after the vector is gone.
        ZelSharedPtrDestruct(&h);
        return handles.end - 1;
    }
};

// Ties a connection to a scope. Declare it after the allocator, since locals are destroyed in
// reverse order and the destructor still needs the allocator.
struct Connection
{
    ZelConnection c;
    explicit Connection(ZelAllocator* a, uint32_t id = 3) { EXPECT_NE(ZelConnectionConstruct(&c, id, 1, 2, a), nullptr); }
    ~Connection() { ZelConnectionDestruct(&c); }
};

// Renders each list entry as "number:name", for example "96:VP8", so that one comparison checks
// numbers, names, order and length together.
std::vector<std::string> Names(const ZelConnection* c)
{
    std::vector<std::string> out;
    for (const ZelConnectionPayloadType* p = c->payloadTypes.begin; p != c->payloadTypes.end; ++p)
        out.push_back(std::to_string(p->number) + ":" + ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&p->format)->encodingName));
    return out;
}

// Appends to the messages already present, so repeated calls build up one list. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void AddFeedback(ZelConnection* c, std::initializer_list<const char*> types)
{
    for (const char* t : types)
    {
        ZelFeedbackMessage m;
        ASSERT_NE(ZelFeedbackMessageConstruct(&m, t, c->allocator), nullptr);
        ASSERT_TRUE(ZelVectorPushBack(&c->feedbackMessages, &m));
        ZelFeedbackMessageDestruct(&m);
    }
    // The messages are pushed straight into the vector, so the flag has to be set by hand. The
    // bandwidth lookup depends on it: with the flag at 0, even a listed "albr" is passed over.
    c->feedbackPresent = 1;
}

TEST(ZelConnection, FreshConnectionHasOnlyMuxAndOwnExtensionFlags)
{
    ZelTestAllocator a;
    Connection conn(a.get());
    const ZelConnection& c = conn.c;
    EXPECT_EQ(c.id, 3u);
    EXPECT_EQ(c.rtcpMux, 1);
    EXPECT_EQ(c.ownExtensionHeadersWanted, 1);
    // Adding the flags up checks nine of them at once; a failure shows the total but not which
    // flag was set.
    EXPECT_EQ(c.optional + c.extensionHeadersPresent + c.feedbackPresent + c.payloadTypesSet + c.ufragPresent +
                  c.passwordPresent + c.rtcpMuxRequired + c.iceFlags + c.oldFeedback,
              0);
    EXPECT_EQ(c.transportKind, 0u);
    EXPECT_EQ(c.mode, 0u);
    EXPECT_EQ(c.masterKeys, nullptr);
    EXPECT_EQ(ZelVectorSize(&c.payloadTypes), 0u);
    // With no headers set the getter answers null, not an empty list, so callers have to test the
    // pointer before they take a size.
    EXPECT_EQ(ZelConnectionGetExtensionHeaders(&conn.c), nullptr);
    EXPECT_EQ(ZelConnectionFindFeedbackMessage(&conn.c, "nack"), nullptr);
}

TEST(ZelConnection, PayloadFormatsAreNumberedInOrderAndDuplicatesRefused)
{
    ZelTestAllocator a;
    Formats f(a.get());
    f.Add("PCMU", 8000, 1);
    f.Add("opus", 48000, 2);
    f.Add("red", 48000, 1);
    Connection conn(a.get());
    ASSERT_TRUE(ZelConnectionSetPayloadFormats(&conn.c, &f.handles));
    EXPECT_EQ(Names(&conn.c), (std::vector<std::string>{"1:PCMU", "2:opus", "3:red"}));
    EXPECT_EQ(conn.c.payloadTypesSet, 1);
    // Numbers start at 1 while the vector starts at 0, hence n - 1: number 2 belongs to
    // handles.begin[1], "opus".
    for (uint32_t n = 1; n <= 3; ++n)
    {
        ZelSharedPtr* byNumber = ZelMap_ZelMediaFind(&conn.c.numberToFormat, n);
        ASSERT_NE(byNumber, nullptr);
        // Comparing object pointers shows that the connection refers to the very same format, not
        // to an equal copy.
        EXPECT_EQ(byNumber->object, f.handles.begin[n - 1].object);
        uint32_t* number = ZelHashMap_ZelMediaIntFind(&conn.c.formatToNumber, &f.handles.begin[n - 1]);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(*number, n);
    }
    EXPECT_TRUE(ZelConnectionPayloadFormatsEqual(&conn.c, &f.handles));

    /* "OPUS" equals "opus": the second is refused and nothing stays. */
    f.Add("OPUS", 48000, 2);
    // A refused call does not fall back to the earlier three formats: list, both maps and the flag
    // are all cleared. A caller who wants the old set after a failure has to set it again.
    ASSERT_FALSE(ZelConnectionSetPayloadFormats(&conn.c, &f.handles));
    EXPECT_EQ(ZelVectorSize(&conn.c.payloadTypes), 0u);
    EXPECT_EQ(ZelHashMapSize(&conn.c.numberToFormat), 0u);
    EXPECT_EQ(ZelHashMapSize(&conn.c.formatToNumber), 0u);
    EXPECT_EQ(conn.c.payloadTypesSet, 0);
}

TEST(ZelConnection, PayloadTypePairsKeepTheFirstOfEachNumberAndFormat)
{
    ZelTestAllocator a;
    Formats f(a.get());
    ZelSharedPtr* p = f.Add("VP8", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ZelSharedPtr* q = f.Add("rtx", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ZelSharedPtr* r = f.Add("H264", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVectorConstructEmpty(&pairs, a.get());
    // The pairs clash in both directions: 96 is claimed by P and then Q, and P appears under 96
    // and then 97. Only 98 with R is free of conflict.
    ZelConnectionPayloadType entries[] = {{96, *p}, {96, *q}, {97, *p}, {98, *r}};
    for (const ZelConnectionPayloadType& e : entries)
        ASSERT_TRUE(ZelVectorPushBack(&pairs, &e));
    Connection conn(a.get());
    ASSERT_TRUE(ZelConnectionSetPayloadTypes(&conn.c, &pairs));
    // The list keeps all four pairs, clashes included. The first-wins rule applies to the two maps
    // alone.
    EXPECT_EQ(Names(&conn.c), (std::vector<std::string>{"96:VP8", "96:rtx", "97:VP8", "98:H264"}));
    EXPECT_EQ(ZelMap_ZelMediaFind(&conn.c.numberToFormat, 96)->object, p->object);
    EXPECT_EQ(ZelMap_ZelMediaFind(&conn.c.numberToFormat, 97)->object, p->object);
    // P is known under 96 and 97, but the reverse map holds one number for a format, the one that
    // came first.
    EXPECT_EQ(*ZelHashMap_ZelMediaIntFind(&conn.c.formatToNumber, p), 96u);
    /* Q lost its number to P, so it never reached the format map. */
    EXPECT_EQ(ZelHashMap_ZelMediaIntFind(&conn.c.formatToNumber, q), nullptr);
    EXPECT_EQ(ZelMap_ZelMediaFindPayloadType(&conn.c.numberToFormat, r), 98u);
    // This lookup goes from format to number through the number map. A format that is not there
    // yields a reserved value, as 0 or another plain number could be mistaken for a result.
    EXPECT_EQ(ZelMap_ZelMediaFindPayloadType(&conn.c.numberToFormat, q), ZEL_CONNECTION_NO_PAYLOAD_TYPE);
    EXPECT_EQ(ZelMap_ZelMediaFind(&conn.c.numberToFormat, 99), nullptr);

    /* Renumbering from a map: the list takes the numbers its formats have there. */
    ZelMap_ZelMedia map;
    ASSERT_NE(ZelHashMapConstruct(&map, ZelHashMapHashUint, 0, a.get(), a.get()), nullptr);
    ZelKeyValue<uint32_t, ZelSharedPtr> m1 = {100, *p}, m2 = {101, *q}, m3 = {102, *r};
    ZelHashMapInsert(&map, &m1);
    ZelHashMapInsert(&map, &m2);
    ZelHashMapInsert(&map, &m3);
    ASSERT_TRUE(ZelConnectionSetPayloadTypeMap(&conn.c, &map));
    // Order and length stay as they were; just the numbers change. Both VP8 entries, formerly 96
    // and 97, now carry 100, and rtx, which had lost 96, gets 101 of its own.
    EXPECT_EQ(Names(&conn.c), (std::vector<std::string>{"100:VP8", "101:rtx", "100:VP8", "102:H264"}));
    /* Two numbers holding equal formats are refused. */
    ZelKeyValue<uint32_t, ZelSharedPtr> m4 = {103, *p};
    ZelHashMapInsert(&map, &m4);
    // VP8 now sits under both 100 and 103, so there is no single number to give its list entries.
    EXPECT_FALSE(ZelConnectionSetPayloadTypeMap(&conn.c, &map));
    ZelHashMapDestruct(&map);
    ZelVectorDestruct(&pairs);
}

TEST(ZelConnection, FormatEqualityAndHashIgnoreNameCaseOnly)
{
    ZelTestAllocator a;
    Formats f(a.get());
    // Each row is held against "OPUS", 48000, 2. The unequal rows differ in one field each;
    // "opus2" and "OPU" are one character longer and shorter, which catches a comparison that
    // stops at the shorter name.
    struct Case
    {
        const char* name;
        uint32_t rate, channels;
        bool equal;
    } cases[] = {
        {"opus", 48000, 2, true},  {"Opus", 48000, 2, true},  {"opus", 48000, 1, false},
        {"opus", 16000, 2, false}, {"opus2", 48000, 2, false}, {"OPU", 48000, 2, false},
    };
    ZelSharedPtr* reference = f.Add("OPUS", 48000, 2);
    for (const Case& c : cases)
    {
        ZelSharedPtr* other = f.Add(c.name, c.rate, c.channels);
        EXPECT_EQ(ZelSharedPtr_ZelMediaEqual(reference, other), c.equal) << c.name << "/" << c.channels;
        // Hashes are compared for equal formats only. Unequal formats may collide, but equal ones
        // with different hashes could not be found in formatToNumber.
        if (c.equal)
        {
            EXPECT_EQ(ZelSharedPtr_ZelMediaHash(reference), ZelSharedPtr_ZelMediaHash(other)) << c.name;
        }
    }
    /* Parameters and feedback do not take part; the media type and associated formats do. */
    ZelSharedPtr* video = f.Add("OPUS", 48000, 2, ZEL_MEDIA_TYPE_Video);
    EXPECT_FALSE(ZelSharedPtr_ZelMediaEqual(reference, video));
    ZelSharedPtr* withRtx = f.Add("OPUS", 48000, 2);
    // The associated format is the video one made above, not an rtx entry. What matters is that
    // this list is now the sole difference from the reference.
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(withRtx)->associatedFormats, video));
    EXPECT_FALSE(ZelSharedPtr_ZelMediaEqual(reference, withRtx));
    ZelStringPair param;
    ZelStringPairConstructCStr(&param, "useinbandfec", "1", a.get());
    // begin + 1 is the "opus" of the first table row, since the reference took index 0. It was
    // equal to the reference before, so the check below isolates the effect of the parameter.
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(f.handles.begin + 1)->parameters, &param));
    ZelStringPairDestruct(&param);
    EXPECT_TRUE(ZelSharedPtr_ZelMediaEqual(reference, f.handles.begin + 1));
    /* h = h * 33 + folded byte. */
    ZelString s;
    ZelStringConstructCStr(&s, "Ab", a.get());
    // Starting from 0, 'A' folds to 'a' and gives 97; then 97 * 33 + 98 = 3299.
    EXPECT_EQ(ZelStringHashNoCase(&s), 'a' * 33u + 'b');
    ZelStringDestruct(&s);
}

TEST(ZelConnection, FormatVectorsFindRtxUlpfecAndDropDuplicates)
{
    ZelTestAllocator a;
    Formats f(a.get());
    ZelSharedPtr* vp8 = f.Add("VP8", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ZelSharedPtr* h264 = f.Add("H264", 90000, 1, ZEL_MEDIA_TYPE_Video);
    // The retransmission format for H264 is added before the one for VP8, so a search that takes
    // the first "rtx" without looking at its associated format would return the wrong one.
    ZelSharedPtr* rtxH264 = f.Add("rtx", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(rtxH264)->associatedFormats, h264));
    // Written in capitals to show that the search for rtx ignores case.
    ZelSharedPtr* rtxVp8 = f.Add("RTX", 90000, 1, ZEL_MEDIA_TYPE_Video);
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(rtxVp8)->associatedFormats, vp8));
    f.Add("ulpfec", 90000, 1, ZEL_MEDIA_TYPE_Video);
    f.Add("vp8", 90000, 1, ZEL_MEDIA_TYPE_Video);

    ZelSharedPtr found;
    // The handle must be constructed before the searches write to it. It is used for two results
    // in a row and released once at the end.
    ZelSharedPtrConstructDefault(&found);
    ASSERT_TRUE(ZelVector_ZelMediaFindRtx(&f.handles, vp8, &found));
    EXPECT_EQ(found.object, rtxVp8->object);
    ASSERT_TRUE(ZelVector_ZelMediaFindUlpfec(&f.handles, &found));
    EXPECT_STREQ(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&found)->encodingName), "ulpfec");
    ZelSharedPtrDestruct(&found);

    ZelVector<ZelSharedPtr> copy;
    // The removals below work in place. Running them on a copy keeps f.handles, and with it the
    // vp8 pointer used later, untouched.
    ASSERT_NE(ZelVectorConstructCopy(&copy, &f.handles), nullptr);
    ASSERT_TRUE(ZelVector_ZelMediaRemoveDuplicates(&copy));
    EXPECT_EQ(ZelVectorSize(&copy), 5u); /* the trailing "vp8" equals VP8 */
    ASSERT_TRUE(ZelVector_ZelMediaRemoveRtx(&copy));
    // Of the five left, both rtx spellings go, which leaves VP8, H264 and ulpfec.
    EXPECT_EQ(ZelVectorSize(&copy), 3u);
    EXPECT_FALSE(ZelVector_ZelMediaFindRtx(&copy, vp8, nullptr));
    ZelVectorDestruct(&copy);
}

TEST(ZelConnection, CopiesShareFormatsAndOwnTheRest)
{
    ZelTestAllocator a;
    Formats f(a.get());
    f.Add("opus", 48000, 2);
    Connection source(a.get());
    ASSERT_TRUE(ZelConnectionSetPayloadFormats(&source.c, &f.handles));
    ZelConnectionComponent component;
    ASSERT_NE(ZelConnectionComponentConstruct(&component, ZEL_CONNECTION_COMPONENT_RTP, nullptr, a.get()), nullptr);
    ASSERT_TRUE(ZelConnectionComponentSetEncryption(&component, "AES", "CM", 128));
    ASSERT_TRUE(ZelConnectionComponentSetAuthentication(&component, "SHA-1", "HMAC", 160, 80));
    ASSERT_TRUE(ZelVectorPushBack(&source.c.components, &component));
    // The source connection keeps its own component, so the local one is released right after the
    // push. The key, the key list and the feedback messages follow the same pattern.
    ZelConnectionComponentDestruct(&component);
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, a.get());
    ZelMasterKey key;
    // The key begins with a zero byte and would be empty if read as a C string, so both sizes are
    // passed along with the data.
    const uint8_t salt[14] = {1, 2, 3}, bytes[16] = {0, 9, 8};
    ASSERT_NE(ZelMasterKeyConstruct(&key, salt, sizeof(salt), bytes, sizeof(bytes), a.get()), nullptr);
    ASSERT_TRUE(ZelMasterKeyListPushBack(&keys, &key));
    ZelMasterKeyDestruct(&key);
    ASSERT_TRUE(ZelConnectionSetMasterKeys(&source.c, &keys));
    ZelMasterKeyListDestruct(&keys);
    AddFeedback(&source.c, {"nack"});
    source.c.iceFlags = 5;
    source.c.mode = 2;

    ZelConnection copy;
    ASSERT_NE(ZelConnectionConstructCopy(&copy, &source.c), nullptr);
    EXPECT_EQ(copy.iceFlags, 5);
    EXPECT_EQ(copy.mode, 2u);
    ASSERT_NE(copy.masterKeys, nullptr);
    // A different list address with equal key bytes shows a deep copy. Were the list shared,
    // destructing both connections would free it twice.
    EXPECT_NE(copy.masterKeys, source.c.masterKeys);
    EXPECT_TRUE(ZelStringEqual(&copy.masterKeys->keys.begin->key, &source.c.masterKeys->keys.begin->key));
    EXPECT_EQ(ZelConnectionComponentGetEncryptionKeyLength(ZelConnectionGetComponent(&copy, 0)), 128u);
    EXPECT_EQ(ZelConnectionGetComponent(&copy, 1), nullptr);
    EXPECT_NE(ZelConnectionFindFeedbackMessage(&copy, "nack"), nullptr);
    // This lookup minds case, unlike the comparison of format names and the intersection of
    // feedback lists.
    EXPECT_EQ(ZelConnectionFindFeedbackMessage(&copy, "NACK"), nullptr);

    /* A change to a format through the copy shows through the source. */
    ZelFeedbackMessage fir;
    ZelFeedbackMessageConstruct(&fir, "ccm fir", a.get());
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&copy.payloadTypes.begin->format)->feedbackMessages, &fir));
    ZelFeedbackMessageDestruct(&fir);
    EXPECT_EQ(ZelVectorSize(&ZelSharedPtr_ZelMediaGet(&source.c.payloadTypes.begin->format)->feedbackMessages), 1u);
    // The copy has its own map, yet the original handle finds its number there, because formats
    // are matched by content. The feedback just added does not disturb the lookup.
    EXPECT_EQ(*ZelHashMap_ZelMediaIntFind(&copy.formatToNumber, f.handles.begin), 1u);

    /* Assign frees the keys and suites that the source lacks. */
    Connection plain(a.get());
    ASSERT_NE(ZelConnectionAssign(&copy, &plain.c), nullptr);
    EXPECT_EQ(copy.masterKeys, nullptr);
    EXPECT_EQ(ZelVectorSize(&copy.payloadTypes), 0u);
    EXPECT_EQ(ZelMap_ZelMediaFind(&copy.numberToFormat, 1), nullptr);
    // Assigning back onto the emptied record checks the other direction too: the key list has to
    // be created anew where the pointer was null.
    ASSERT_NE(ZelConnectionAssign(&copy, &source.c), nullptr);
    EXPECT_NE(copy.masterKeys, nullptr);
    ZelConnectionDestruct(&copy);
}

/* Every allocation of a deep copy fails once in turn: no partial record, nothing leaked. */
TEST(ZelConnection, CopyFailureAtAnyAllocationLeavesNothing)
{
    ZelTestAllocator a;
    Formats f(a.get());
    f.Add("opus", 48000, 2);
    f.Add("PCMU", 8000, 1);
    Connection source(a.get());
    ASSERT_TRUE(ZelConnectionSetPayloadFormats(&source.c, &f.handles));
    // Component, keys, feedback and ufrag are all filled in, so that the copy has many separate
    // allocations at which it can fail.
    ZelConnectionComponent component;
    ZelConnectionComponentConstruct(&component, 0, nullptr, a.get());
    ZelConnectionComponentSetAuthentication(&component, "SHA-1", nullptr, 160, 32);
    ZelVectorPushBack(&source.c.components, &component);
    ZelConnectionComponentDestruct(&component);
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, a.get());
    ZelMasterKey key;
    const uint8_t bytes[16] = {7};
    ZelMasterKeyConstruct(&key, bytes, 14, bytes, 16, a.get());
    ZelMasterKeyListPushBack(&keys, &key);
    ZelMasterKeyDestruct(&key);
    ZelConnectionSetMasterKeys(&source.c, &keys);
    ZelMasterKeyListDestruct(&keys);
    AddFeedback(&source.c, {"nack", "abafb"});
    ZelStringAssignCStr(&source.c.iceUfrag, "ufrag");

    // Taken once the source is complete, so any surplus counted later comes from the copy.
    size_t before = a.LiveCount();
    bool succeeded = false;
    // Each round lets the copy get a little further before memory runs out, and the first full
    // success ends the loop. The limit of 200 stops a copy that never succeeds, and the check
    // after the loop reports it.
    for (int n = 0; n < 200 && !succeeded; ++n)
    {
        a.FailAfter(n);
        ZelConnection copy;
        succeeded = ZelConnectionConstructCopy(&copy, &source.c) != nullptr;
        a.Heal();
        // A failed construction has already released what it had taken, so there is no record to
        // destruct; only a successful copy is.
        if (succeeded)
            ZelConnectionDestruct(&copy);
        EXPECT_EQ(a.LiveCount(), before) << "after failing allocation " << n;
    }
    EXPECT_TRUE(succeeded);
}

TEST(ZelConnection, ExtensionAnswerKeepsSupportedAndSwapsOneWayDirections)
{
    ZelTestAllocator a;
    ZelVector<ZelExtensionHeaderDescription> offer, supported;
    ZelVectorConstructEmpty(&offer, a.get());
    ZelVectorConstructEmpty(&supported, a.get());
    struct
    {
        const char* uri;
        uint32_t direction;
    } offered[] = {{"urn:x", 2}, {"urn:y", 3}, {"urn:z", 1}, {"urn:w", 0}};
    for (auto& o : offered)
    {
        ZelExtensionHeaderDescription d;
        ZelExtensionHeaderDescriptionConstruct(&d, o.uri, 6, a.get());
        // A new description starts with direction 1, so the offered value has to be set
        // afterwards.
        EXPECT_EQ(ZelExtensionHeaderDescriptionGetDirection(&d), 1u);
        ZelExtensionHeaderDescriptionSetDirection(&d, o.direction);
        ZelVectorPushBack(&offer, &d);
        ZelExtensionHeaderDescriptionDestruct(&d);
    }
    // "urn:y" is left out on purpose, and "URN:X" is in capitals to show that URIs match
    // regardless of case.
    for (const char* uri : {"URN:X", "urn:z", "urn:w"})
    {
        ZelExtensionHeaderDescription d;
        ZelExtensionHeaderDescriptionConstruct(&d, uri, 1, a.get());
        ZelVectorPushBack(&supported, &d);
        ZelExtensionHeaderDescriptionDestruct(&d);
    }
    ASSERT_TRUE(ZelVector_ZelExtensionHeaderDescriptionAnswer(&offer, &supported));
    std::vector<std::string> got;
    for (auto* d = offer.begin; d != offer.end; ++d)
        got.push_back(std::string(ZelStringCStr(&d->uri)) + "/" + std::to_string(d->direction));
    // The answer replaces the offer in place and keeps its order and spelling. Direction 2 of
    // "urn:x" turns into 3, "urn:y" is dropped as unsupported, and 1 and 0 stay as they are.
    EXPECT_EQ(got, (std::vector<std::string>{"urn:x/3", "urn:z/1", "urn:w/0"}));

    Connection conn(a.get());
    ASSERT_TRUE(ZelConnectionSetExtensionHeaders(&conn.c, &offer));
    ASSERT_NE(ZelConnectionGetExtensionHeaders(&conn.c), nullptr);
    EXPECT_EQ(ZelVectorSize(ZelConnectionGetExtensionHeaders(&conn.c)), 3u);
    ZelVectorDestruct(&supported);
    ZelVectorDestruct(&offer);
}

TEST(ZelConnection, BandwidthFeedbackKindFollowsTheFirstNamedForm)
{
    // "albr" gives 2 and "abafb" gives 1, whichever is listed first; other types are skipped, so
    // "nack" before "albr" still gives 2. With neither, with "ALBR" in capitals or with the flag
    // off, the result is 1.
    struct Case
    {
        std::vector<const char*> types;
        bool present;
        uint32_t kind;
    } cases[] = {
        {{"albr", "abafb"}, true, 2}, {{"abafb", "albr"}, true, 1}, {{"nack", "ccm fir"}, true, 1},
        {{"nack", "albr"}, true, 2},  {{"ALBR"}, true, 1},          {{"albr"}, false, 1},
        {{}, true, 1},
    };
    for (const Case& c : cases)
    {
        ZelTestAllocator a;
        Connection conn(a.get());
        for (const char* t : c.types)
            AddFeedback(&conn.c, {t});
        // Has to follow the loop, since AddFeedback sets the flag to 1 on each call and would undo
        // a false from the table.
        conn.c.feedbackPresent = c.present;
        EXPECT_EQ(ZelConnectionGetBandwidthFeedbackKind(&conn.c), c.kind) << (c.types.empty() ? "" : c.types[0]);
    }
    // 2 is kept as it is, while 7 falls back to 1.
    EXPECT_EQ(ZelConnectionProfileNormalize(2), 2);
    EXPECT_EQ(ZelConnectionProfileNormalize(7), 1);
}

TEST(ZelConnection, FeedbackIntersectKeepsListedTypesInOrder)
{
    ZelTestAllocator a;
    Connection offer(a.get()), reference(a.get());
    AddFeedback(&offer.c, {"nack", "ccm fir", "albr", "goog-remb"});
    AddFeedback(&reference.c, {"ALBR", "nack"});
    // Filters the first list in place: "ccm fir" and "goog-remb" go, while "nack" and "albr" keep
    // their order and spelling although the reference lists them the other way round and writes
    // "ALBR".
    ASSERT_TRUE(ZelVector_ZelFeedbackMessageIntersect(&offer.c.feedbackMessages, &reference.c.feedbackMessages));
    // Fatal, because the lines below index two elements.
    ASSERT_EQ(ZelVectorSize(&offer.c.feedbackMessages), 2u);
    EXPECT_STREQ(ZelStringCStr(&offer.c.feedbackMessages.begin[0].type), "nack");
    EXPECT_STREQ(ZelStringCStr(&offer.c.feedbackMessages.begin[1].type), "albr");
}

} // namespace QUILO_UNITY_ID
} // namespace
