/* The parse callbacks of "props": what each child stores, under which bit, through the
   descriptors the parser calls. */
#include "schemas/Props/ZelSchemaProps.h"
#include "schemas/Props/ZelSchemaPropsRoutines.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Has to be a string literal, as the test documents join it with their own text by literal
// concatenation.
#define PROPS_ ZEL_PROPS_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/Props.xsd";

// Follows two handles, from the properties to their body and from there to the content's body.
// Neither is checked for null, so the properties must already have a content. The pointer is
// borrowed: it is valid while the properties live and no set has replaced the object.
const ZelComponentPropertiesContentBody* Content_(const ZelSharedPtr* props)
{
    const auto* body = static_cast<const ZelComponentPropertiesBody*>(props->object);
    return static_cast<const ZelComponentPropertiesContentBody*>(body->content.object);
}

// Gets the model group from the type's descriptor, so the tests call the same callbacks that are
// registered there.
const ZelXsdModelGroupDescriptor* Sequence_()
{
    return *kZelComponentPropertiesType.content->modelGroup;
}

/* The sequence's particle for a child element, or the wildcard for "". */
const ZelXsdParticleDescriptor* Particle_(const char* name)
{
    // Returns the first match, or NULL if there is none. An empty name compares the kind alone.
    // For other names the element pointer is checked first, since a particle such as the wildcard
    // need not have one.
    const ZelXsdModelGroupDescriptor* group = Sequence_();
    for (uint32_t i = 0; i < group->particleCount; ++i)
    {
        const ZelXsdParticleDescriptor* p = group->particles[i];
        if (name[0] == '\0' ? p->kind == ZEL_XSD_PARTICLE_ANY
                            : p->element != NULL && std::string(p->element->localName) == name)
            return p;
    }
    return NULL;
}

// Brings the XML module up before each test and down after it. If initialising fails, the ASSERT
// keeps the test body from running.
class ZelComponentPropertiesParseTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelComponentPropertiesParseTest, ParsedDocumentsFillTheirBitsAndWriteBackValid)
{
    // In the presence mask name is 0x01 and the wildcard 0x40, so the last document gives 0x41
    // although it has three foreign elements: repetitions share one bit. pool and instance
    // together give 0x14.
    const struct
    {
        const char* document;
        uint32_t presence;
        // The expected text is what the parser hands up, not a copy of the input: the empty
        // element o:b arrives with separate start and end tags.
        std::vector<std::string> any;
    } cases[] = {
        {"<props xmlns=\"" PROPS_ "\"/>", 0u, {}},
        {"<props xmlns=\"" PROPS_ "\"><pool>p</pool><instance>i</instance></props>", 0x14u, {}},
        {"<props xmlns=\"" PROPS_ "\"><name>n</name><o:a xmlns:o=\"urn:o\">1</o:a><o:b xmlns:o=\"urn:o\"/>"
         "<o:c xmlns:o=\"urn:o\">3</o:c></props>",
         0x41u,
         {"<o:a xmlns:o=\"urn:o\">1</o:a>", "<o:b xmlns:o=\"urn:o\"></o:b>", "<o:c xmlns:o=\"urn:o\">3</o:c>"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.document);
        ZelSharedPtr* parsed = ZelPropsParseCStr(c.document, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        const ZelComponentPropertiesContentBody* content = Content_(parsed);
        EXPECT_EQ(c.presence, content->presence);
        if (!c.any.empty())
        {
            // Compared only where foreign elements are expected. In the other cases the mask,
            // without 0x40, already says that there are none.
            std::vector<std::string> any;
            for (const ZelString* s = content->any.begin; s != content->any.end; ++s)
                any.push_back(TestText(s));
            EXPECT_EQ(c.any, any);
        }
        // Writes the parsed value back and validates the result against the schema, so a child
        // stored under the wrong member or bit can show up here too.
        std::string written = TestWritten([&](ZelString* out) { return ZelPropsSerialize(parsed, 0, out); });
        ExpectValidXml(written, kSchema);
        ZelPropsDelete(parsed);
    }
}

TEST_F(ZelComponentPropertiesParseTest, SequenceSetReplacesRepeatsGrowsWildcardsAndRefusesForeignChildren)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const ZelXsdModelGroupDescriptor* group = Sequence_();
    ASSERT_EQ(7u, group->particleCount);
    // create returns an untyped pointer to a shared handle. It has to go back through the destroy
    // of the same group with the same allocator, as at the end of this test.
    auto* content = static_cast<ZelSharedPtr*>(group->create(a));
    ASSERT_NE(nullptr, content);
    // Reads the object anew at each call. A set on a shared content replaces the object behind the
    // handle, so a body pointer kept from earlier could be out of date.
    auto body = [&] { return static_cast<const ZelComponentPropertiesContentBody*>(content->object); };
    EXPECT_EQ(0u, body()->presence);

    ZelString first, second;
    ZelStringConstructCStr(&first, "first", a);
    ZelStringConstructCStr(&second, "second", a);
    // The same particle is set twice: the bit stays 0x01 and the later text wins.
    ASSERT_TRUE(group->set(content, &first, Particle_("name")));
    ASSERT_TRUE(group->set(content, &second, Particle_("name")));
    EXPECT_EQ(0x01u, body()->presence);
    EXPECT_EQ("second", TestText(&body()->name));

    /* The wildcard collects its repetitions in a vector that doubles from 2. */
    const ZelXsdParticleDescriptor* wildcard = Particle_("");
    ASSERT_NE(nullptr, wildcard);
    // The wildcard has callbacks of its own, which collect into a separate vector. The content
    // sees nothing of it until the vector is set as a whole.
    void* any = wildcard->create(a);
    std::vector<size_t> capacities;
    for (const char* raw : {"<x:a xmlns:x=\"urn:x\"/>", "<x:b xmlns:x=\"urn:x\"/>", "<x:c xmlns:x=\"urn:x\"/>"})
    {
        ZelString s;
        ZelStringConstructCStr(&s, raw, a);
        ASSERT_TRUE(wildcard->set(any, &s));
        ZelStringDestruct(&s);
        capacities.push_back(ZelVectorCapacity(static_cast<ZelVector<ZelString>*>(any)));
    }
    // The first append allocates room for 2, the second fits, and the third doubles the room to 4.
    EXPECT_EQ((std::vector<size_t>{2, 2, 4}), capacities);
    ASSERT_TRUE(group->set(content, any, wildcard));
    // The vector is destroyed before the content is examined, so the three elements found below
    // must be held by the content itself.
    wildcard->destroy(any, a);
    ASSERT_EQ(3u, ZelVectorSize(&body()->any));
    EXPECT_EQ("<x:c xmlns:x=\"urn:x\"/>", TestText(&body()->any.begin[2]));
    EXPECT_EQ(0x41u, body()->presence);
    /* A second vector replaces the first. */
    {
        void* again = wildcard->create(a);
        ZelString s;
        ZelStringConstructCStr(&s, "<x:d xmlns:x=\"urn:x\"/>", a);
        ASSERT_TRUE(wildcard->set(again, &s));
        ZelStringDestruct(&s);
        ASSERT_TRUE(group->set(content, again, wildcard));
        wildcard->destroy(again, a);
        // One element and not four: the second vector was not appended to the first.
        ASSERT_EQ(1u, ZelVectorSize(&body()->any));
        EXPECT_EQ("<x:d xmlns:x=\"urn:x\"/>", TestText(&body()->any.begin[0]));
    }

    /* A child under a particle of another type: refused, nothing changes. */
    const ZelXsdParticleDescriptor* foreign = (*kZelGeoCoordsType.content->modelGroup)->particles[0];
    // Set picks the member by the particle it is given. The first child of another type's sequence
    // matches none of them.
    EXPECT_FALSE(group->set(content, &first, foreign));
    // The type's own content particle is refused as well, because it belongs to the level above
    // the sequence.
    EXPECT_FALSE(group->set(content, &first, kZelComponentPropertiesType.content));
    EXPECT_EQ(0x41u, body()->presence);
    EXPECT_EQ("second", TestText(&body()->name));

    /* A shared content is copied before a set: the other holder keeps its value. */
    ZelSharedPtr other;
    // Now two handles share one object, which is the condition for the copy.
    ZelSharedPtrConstructCopy(&other, content);
    ASSERT_TRUE(group->set(content, &first, Particle_("name")));
    EXPECT_EQ("second", TestText(&static_cast<const ZelComponentPropertiesContentBody*>(other.object)->name));
    // Seen through body(), which follows the handle to the new object, while other still points to
    // the old one.
    EXPECT_EQ("first", TestText(&body()->name));
    ZelSharedPtrDestruct(&other);

    ZelStringDestruct(&first);
    ZelStringDestruct(&second);
    group->destroy(content, a);
}

/* The five levels' callbacks by the names their callers use, in the order the parser runs them: the
   values handed up stay alive under the properties once the levels below are destroyed. */
TEST_F(ZelComponentPropertiesParseTest, NamedCallbacksBuildThePropertiesLevelByLevel)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // Compares addresses: the name and the path through the descriptors must lead to one and the
    // same object, not to equal copies.
    EXPECT_EQ(&kZelComponentPropertiesType, &ZelComponentPropertiesType);
    EXPECT_EQ(Sequence_(), &ZelComponentPropertiesSequence);
    EXPECT_EQ(Particle_(""), &ZelComponentPropertiesAny);
    EXPECT_STREQ("props", ZelComponentPropertiesProps.element->localName);

    // Created from the outside in, then filled from the inside out: the wildcard goes into the
    // sequence, the sequence into the content, the content into the type and the type into the
    // properties.
    void* props = ZelComponentPropertiesPropsCreate(a);
    void* type = ZelComponentPropertiesTypeCreate(a);
    void* content = ZelComponentPropertiesContentCreate(a);
    void* sequence = ZelComponentPropertiesSequenceCreate(a);
    void* any = ZelComponentPropertiesAnyCreate(a);
    ASSERT_TRUE(props && type && content && sequence && any);
    for (const char* raw : {"<x:a xmlns:x=\"urn:x\"/>", "<x:b xmlns:x=\"urn:x\"/>", "<x:c xmlns:x=\"urn:x\"/>"})
    {
        ZelString s;
        ZelStringConstructCStr(&s, raw, a);
        // The particle is NULL here and for the content and the properties below. The sequence and
        // the type are the levels that tell children apart by it.
        ASSERT_TRUE(ZelComponentPropertiesAnySet(any, &s, NULL));
        ZelStringDestruct(&s);
    }
    EXPECT_EQ(4u, ZelVectorCapacity(static_cast<ZelVector<ZelString>*>(any)));
    ZelString name;
    ZelStringConstructCStr(&name, "mixer", a);
    ASSERT_TRUE(ZelComponentPropertiesSequenceSet(sequence, &name, Particle_("name")));
    // Refused just after the name was accepted, with the same value: the particle decides, not the
    // value.
    EXPECT_FALSE(ZelComponentPropertiesSequenceSet(sequence, &name, kZelComponentPropertiesType.content));
    ASSERT_TRUE(ZelComponentPropertiesSequenceSet(sequence, any, &ZelComponentPropertiesAny));
    ZelStringDestruct(&name);
    ASSERT_TRUE(ZelComponentPropertiesContentSet(content, sequence, NULL));
    /* The type takes its content through the content particle alone. */
    EXPECT_FALSE(ZelComponentPropertiesTypeSet(type, content, Particle_("name")));
    ASSERT_TRUE(ZelComponentPropertiesTypeSet(type, content, kZelComponentPropertiesType.content));
    ASSERT_TRUE(ZelComponentPropertiesPropsSet(props, type, NULL));
    // The four inner levels go first. What is read below has to be held through props alone.
    ZelComponentPropertiesAnyDestroy(any, a);
    ZelComponentPropertiesSequenceDestroy(sequence, a);
    ZelComponentPropertiesContentDestroy(content, a);
    ZelComponentPropertiesTypeDestroy(type, a);

    const ZelComponentPropertiesContentBody* body = Content_(static_cast<ZelSharedPtr*>(props));
    EXPECT_EQ(0x41u, body->presence);
    EXPECT_EQ("mixer", TestText(&body->name));
    ASSERT_EQ(3u, ZelVectorSize(&body->any));
    EXPECT_EQ("<x:b xmlns:x=\"urn:x\"/>", TestText(&body->any.begin[1]));
    ZelComponentPropertiesPropsDestroy(props, a);
}

/* A set that fails on any allocation leaves a content that still destroys cleanly, without the
   member it could not build. */
TEST_F(ZelComponentPropertiesParseTest, AFailedSetLeavesADestroyableContent)
{
    // The content and its inputs are built anew for each run of the sweep, so that a failure can
    // strike only within the two sets.
    const ZelXsdModelGroupDescriptor* group = Sequence_();
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelAllocator* a = allocator.get();
            // Keeps the planned point of failure and switches it off while the inputs are built;
            // otherwise the setup would use it up. It is armed again just before the sets.
            int failAfter = allocator.failAfter;
            allocator.Heal();
            auto* content = static_cast<ZelSharedPtr*>(group->create(a));
            EXPECT_NE(nullptr, content);
            ZelString text;
            // Long enough that copying it needs an allocation, which gives the set something to
            // fail on.
            ZelStringConstructCStr(&text, "a name long enough to need a block", a);
            auto* any = static_cast<ZelVector<ZelString>*>(Particle_("")->create(a));
            EXPECT_TRUE(Particle_("")->set(any, &text));
            allocator.FailAfter(failAfter);
            // Stops at the first set that fails, so the wildcard is not tried after a failed name.
            bool ok = group->set(content, &text, Particle_("name")) && group->set(content, any, Particle_(""));
            // Failures are off again before the checks and the clean-up.
            allocator.Heal();
            // Read after the sets, because they may have replaced the object.
            const auto* body = static_cast<const ZelComponentPropertiesContentBody*>(content->object);
            // Success must show both bits, 0x01 and 0x40. After a failure at least one is missing:
            // a name that was stored before the wildcard failed leaves 0x01. EXPECT is used
            // because a fatal assertion cannot stand in a lambda that returns a value.
            if (ok)
                EXPECT_EQ(0x41u, body->presence);
            else
                EXPECT_NE(0x41u, body->presence);
            // The clean-up is the same after success and failure, which is the point of the test.
            Particle_("")->destroy(any, a);
            ZelStringDestruct(&text);
            group->destroy(content, a);
            return ok;
        },
        1);
}

TEST_F(ZelComponentPropertiesParseTest, ParsingUnderFailingAllocationsLeaksNothing)
{
    // Holds a nested object as well as a text and two foreign elements, so allocations can fail at
    // several depths of the parse.
    const char* document = "<props xmlns=\"" PROPS_ "\"><name>n</name><loc><lat>1</lat><lon>2</lon></loc>"
                           "<o:a xmlns:o=\"urn:o\">1</o:a><o:b xmlns:o=\"urn:o\">2</o:b></props>";
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr* parsed = ZelPropsParseCStr(document, 0, allocator.get());
            // With no result there is nothing for the caller to delete, so whatever the parser had
            // built by then must already have been released.
            if (parsed == NULL)
                return false;
            // 0x43 is name 0x01, loc 0x02 and the wildcard 0x40, the two foreign elements counting
            // once.
            EXPECT_EQ(0x43u, Content_(parsed)->presence);
            ZelPropsDelete(parsed);
            return true;
        },
        5);
}
} // namespace QUILO_UNITY_ID
} // namespace
