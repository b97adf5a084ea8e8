/*
 * Drives a search service value through its life: built from an address, given a basic and an
 * advanced form, copied, assigned, kept in vectors and destroyed. A fixture builds the two
 * responses; the service copies their form fields but shares the description bodies, which the
 * tests follow through use counts. Bits in the service record which form has been stored, and a
 * refused response must leave them alone. The plain structures need an explicit destruct call, so
 * each test ends by releasing what it built, and the last one does so under failing allocations.
 */
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchService.h"
#include "model/search/tests/ZelSearchTestSupport.h"
#include "model/tests/ZelModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelTestHeld Held;
typedef ZelTestHandles Handles;

/* A basic form (legacy nick and email fields) and an advanced one (a boolean field with options,
   one returnable and one sortable description). */
struct Forms
{
    // These handles count as one use each. They outlive both responses, because members are
    // destroyed after the destructor body has run.
    Held returned, sorted;
    ZelSearchFieldsResponse basic, advanced;
    // Checks here are EXPECT, not ASSERT, because a fatal gtest assertion returns from its
    // function and cannot be used in a constructor.
    explicit Forms(ZelAllocator* a)
    {
        EXPECT_NE(nullptr, ZelSearchFieldsResponseConstruct(&basic, a));
        // One variable serves each form field in turn. The vector keeps its own copy, so the field
        // is destructed after each push and before it is constructed again; skipping that would
        // leak its strings.
        ZelSearchFormField field;
        EXPECT_NE(nullptr, ZelSearchFormFieldConstructCStr(&field, "nick", "Nick Name", 0, a));
        EXPECT_TRUE(ZelVectorPushBack(&basic.fields, &field));
        ZelSearchFormFieldDestruct(&field);
        EXPECT_NE(nullptr, ZelSearchFormFieldConstructCStr(&field, "email", "Email Id", 0, a));
        EXPECT_TRUE(ZelVectorPushBack(&basic.fields, &field));
        ZelSearchFormFieldDestruct(&field);

        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&returned, "owner", "Owner", 0, a));
        EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&sorted, "created", "Created", 0, a));
        ZelVector<ZelSearchFormField> fields;
        ZelVector<ZelSharedPtr> returns, sorts;
        ZelVectorConstructDefault(&fields, a);
        ZelVectorConstructDefault(&returns, a);
        ZelVectorConstructDefault(&sorts, a);
        EXPECT_NE(nullptr, ZelSearchFormFieldConstructCStr(&field, "public", "Public", 3, a));
        EXPECT_TRUE(ZelVectorAppendCStr(&field.options, "true", ZEL_FALSE));
        EXPECT_TRUE(ZelVectorPushBack(&fields, &field));
        ZelSearchFormFieldDestruct(&field);
        EXPECT_TRUE(ZelVectorPushBack(&returns, &returned.h));
        EXPECT_TRUE(ZelVectorPushBack(&sorts, &sorted.h));
        // The response copies the three vectors, so the local ones can go at once. For the
        // returned description that means three uses while the local vector lives, then two: the
        // fixture and the response.
        EXPECT_NE(nullptr, ZelSearchFieldsResponseConstructFull(&advanced, &fields, &returns, &sorts, 0, a));
        ZelVectorDestruct(&sorts);
        ZelVectorDestruct(&returns);
        ZelVectorDestruct(&fields);
    }
    ~Forms()
    {
        ZelSearchFieldsResponseDestruct(&advanced);
        ZelSearchFieldsResponseDestruct(&basic);
    }
};

bool Known_(const ZelSearchService* s, size_t bit)
{
    return ZelBitVectorIsSet(&s->known, bit);
}

TEST(ZelSearchServiceTest, FormsBecomeKnownOneAtATime)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Forms forms(a);
    ZelTestString address("search.example.org", a);
    ZelSearchService service;
    ASSERT_NE(nullptr, ZelSearchServiceConstruct(&service, address.get(), a));
    // A new service knows neither form, yet its vectors already carry the allocator, so storing a
    // form later needs no allocator argument.
    EXPECT_FALSE(Known_(&service, ZEL_SEARCH_SERVICE_BASIC_KNOWN));
    EXPECT_FALSE(Known_(&service, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN));
    EXPECT_EQ(a, service.basicFields.allocator);
    EXPECT_EQ(a, service.known.allocator);

    ASSERT_TRUE(ZelSearchServiceSetBasicForm(&service, &forms.basic));
    EXPECT_TRUE(Known_(&service, ZEL_SEARCH_SERVICE_BASIC_KNOWN));
    EXPECT_FALSE(Known_(&service, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN));
    ASSERT_EQ(2u, ZelVectorSize(&service.basicFields));
    EXPECT_EQ("Email Id", ZelTestText(&service.basicFields.begin[1].label));

    ASSERT_TRUE(ZelSearchServiceSetAdvancedForm(&service, &forms.advanced));
    EXPECT_TRUE(Known_(&service, ZEL_SEARCH_SERVICE_BASIC_KNOWN));
    EXPECT_TRUE(Known_(&service, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN));
    // Storing the advanced form must not disturb the basic one: its two fields and its bit are
    // checked again after the second call.
    EXPECT_EQ(2u, ZelVectorSize(&service.basicFields));
    ASSERT_EQ(1u, ZelVectorSize(&service.advancedFields));
    EXPECT_EQ(3, service.advancedFields.begin->type);
    EXPECT_EQ(1u, ZelVectorSize(&service.advancedFields.begin->options));
    EXPECT_EQ(3, forms.returned.uses()); /* the fixture, its response, the service */

    /* An unanswered, unreadable or refused query changes nothing. */
    for (int32_t status : {ZEL_SEARCH_FIELDS_UNREADABLE, ZEL_SEARCH_FIELDS_ERROR, ZEL_SEARCH_FIELDS_NO_ANSWER})
    {
        // Two services are needed per status. The fresh one shows that a refusal does not set a
        // bit or store fields, and the filled one shows that a refusal does not clear what was
        // known before.
        ZelSearchService fresh;
        ASSERT_NE(nullptr, ZelSearchServiceConstruct(&fresh, address.get(), a));
        ZelSearchFieldsResponse failed;
        // The failed response is a full copy of a form that was accepted above, with nothing but
        // its status changed, so the refusal can come from the status alone.
        ASSERT_NE(nullptr, ZelSearchFieldsResponseConstructCopy(&failed, &forms.advanced));
        failed.status = status;
        EXPECT_FALSE(ZelSearchServiceSetBasicForm(&fresh, &failed)) << status;
        EXPECT_FALSE(ZelSearchServiceSetAdvancedForm(&service, &failed)) << status;
        EXPECT_FALSE(Known_(&fresh, ZEL_SEARCH_SERVICE_BASIC_KNOWN)) << status;
        EXPECT_EQ(0u, ZelVectorSize(&fresh.basicFields)) << status;
        EXPECT_TRUE(Known_(&service, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN)) << status;
        EXPECT_EQ(2u, ZelVectorSize(&service.basicFields)) << status;
        ZelSearchFieldsResponseDestruct(&failed);
        ZelSearchServiceDestruct(&fresh);
    }
    ZelSearchServiceDestruct(&service);
}

TEST(ZelSearchServiceTest, CopiesShareDescriptionsOnly)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Forms forms(a);
    ZelTestString address("search.example.org", a);
    ZelSearchService service, copy, assigned;
    ASSERT_NE(nullptr, ZelSearchServiceConstruct(&service, address.get(), a));
    ASSERT_TRUE(ZelSearchServiceSetBasicForm(&service, &forms.basic));
    // This route takes the three vectors instead of a response and still marks the advanced form
    // as known, which the copy's bit confirms below.
    ASSERT_TRUE(ZelSearchServiceSetAdvancedFields(&service, &forms.advanced.fields, &forms.advanced.returnFields,
                                                  &forms.advanced.orderbyFields));
    ASSERT_NE(nullptr, ZelSearchServiceConstructCopy(&copy, &service));
    EXPECT_EQ(4, forms.returned.uses()); /* the fixture, its response, the service, the copy */
    EXPECT_EQ(4, forms.sorted.uses());
    EXPECT_EQ(forms.returned.h.object, copy.returnFields.begin->object);
    // Different data pointers show that the address, the field vector and the strings inside it
    // were duplicated, while the description above is the same object in both services.
    EXPECT_NE(service.address.data, copy.address.data);
    EXPECT_NE(service.basicFields.begin, copy.basicFields.begin);
    EXPECT_NE(service.basicFields.begin->var.data, copy.basicFields.begin->var.data);
    EXPECT_EQ("nick", ZelTestText(&copy.basicFields.begin->var));
    EXPECT_TRUE(Known_(&copy, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN));

    ZelTestString other("other.example.org", a);
    ASSERT_NE(nullptr, ZelSearchServiceConstruct(&assigned, other.get(), a));
    // The target already owns another address, so assignment has to replace a value and not just
    // fill an empty one. It adds one use of each description, taking the count from four to five.
    ASSERT_EQ(&assigned, ZelSearchServiceAssign(&assigned, &copy));
    EXPECT_EQ("search.example.org", ZelTestText(&assigned.address));
    EXPECT_EQ(5, forms.returned.uses());
    EXPECT_TRUE(Known_(&assigned, ZEL_SEARCH_SERVICE_BASIC_KNOWN));

    /* A vector of services copies each one. */
    ZelVector<ZelSearchService> services, copies;
    ZelVectorConstructDefault(&services, a);
    ASSERT_TRUE(ZelVector_ZelSearchServicePushBack(&services, &service));
    ASSERT_TRUE(ZelVector_ZelSearchServicePushBack(&services, &copy));
    // Two pushed services raise the count from five to seven, and copying the vector adds two more
    // for nine. Erasing one element gives one back, for eight.
    ASSERT_NE(nullptr, ZelVectorConstructCopy(&copies, &services));
    EXPECT_EQ(9, forms.returned.uses());
    ZelVectorErase(&copies, copies.begin);
    EXPECT_EQ(1u, ZelVectorSize(&copies));
    EXPECT_EQ(8, forms.returned.uses());
    ZelVector_ZelSearchServiceDestruct(&copies);
    ZelVector_ZelSearchServiceDestruct(&services);

    ZelSearchServiceDestruct(&assigned);
    ZelSearchServiceDestruct(&copy);
    ZelSearchServiceDestruct(&service);
    // The vectors return three uses and the three services another three, so eight falls to two:
    // the fixture and its response.
    EXPECT_EQ(2, forms.returned.uses());
}

TEST(ZelSearchServiceTest, FormFieldsAndResponses)
{
    ZelTestAllocator allocator, other;
    ZelAllocator* a = allocator.get();
    // The two strings come from different allocators so that the checks can tell a string's own
    // allocator from the one passed to the constructor.
    ZelTestString var("first", other.get()), label("First Name", a);
    ZelSearchFormField field, defaults;
    ASSERT_NE(nullptr, ZelSearchFormFieldConstruct(&field, var.get(), label.get(), 0, a));
    EXPECT_EQ(other.get(), field.var.allocator); /* each string keeps its source's allocator */
    EXPECT_EQ(a, field.options.allocator);
    ASSERT_NE(nullptr, ZelSearchFormFieldConstructDefault(&defaults, a));
    EXPECT_EQ("", ZelTestText(&defaults.var));
    EXPECT_EQ(0, defaults.type);
    ZelSearchFormFieldDestruct(&defaults);

    /* Null description vectors give empty ones on the given allocator. */
    ZelVector<ZelSearchFormField> fields;
    ZelVectorConstructDefault(&fields, a);
    ASSERT_TRUE(ZelVectorPushBack(&fields, &field));
    ZelSearchFieldsResponse response, assigned;
    ASSERT_NE(nullptr, ZelSearchFieldsResponseConstructFull(&response, &fields, nullptr, nullptr, 0, other.get()));
    EXPECT_EQ(other.get(), response.returnFields.allocator);
    EXPECT_EQ(other.get(), response.orderbyFields.allocator);
    EXPECT_EQ(0u, ZelVectorSize(&response.returnFields));
    ASSERT_NE(nullptr, ZelSearchFieldsResponseConstruct(&assigned, a));
    // An error status is set by hand to show that assignment carries the status along with the
    // fields, and does not treat a failed response as empty.
    response.status = ZEL_SEARCH_FIELDS_ERROR;
    ASSERT_EQ(&assigned, ZelSearchFieldsResponseAssign(&assigned, &response));
    EXPECT_EQ(ZEL_SEARCH_FIELDS_ERROR, assigned.status);
    ASSERT_EQ(1u, ZelVectorSize(&assigned.fields));
    EXPECT_EQ("First Name", ZelTestText(&assigned.fields.begin->label));
    ZelSearchFieldsResponseDestruct(&assigned);
    ZelSearchFieldsResponseDestruct(&response);
    ZelVectorDestruct(&fields);
    ZelSearchFormFieldDestruct(&field);
}

TEST(ZelSearchServiceTest, AllocationFailureSweep)
{
    ZelSweepAllocations([&](ZelSweepRound& round) {
        ZelAllocator* a = round.get();
        // Everything up to the fail call is built while allocation works. EXPECT is used because
        // the lambda returns a bool, which a fatal assertion cannot do.
        Forms forms(a);
        ZelTestString address("search.example.org", a);
        ZelSearchService source, built, copy, assigned;
        EXPECT_NE(nullptr, ZelSearchServiceConstruct(&source, address.get(), a));
        EXPECT_TRUE(ZelSearchServiceSetBasicForm(&source, &forms.basic));
        EXPECT_TRUE(ZelSearchServiceSetAdvancedForm(&source, &forms.advanced));
        EXPECT_NE(nullptr, ZelSearchServiceConstruct(&assigned, address.get(), a));
        ZelSearchFieldsResponse response;
        round.fail();
        // Each step runs only if the one before it succeeded, so each flag says whether its value
        // exists. If the copy fails, for example, made is true and copied and all later flags are
        // false, and the cleanup then releases built but not copy, response, field or texts.
        bool made = ZelSearchServiceConstruct(&built, address.get(), a) != nullptr;
        bool copied = made && ZelSearchServiceConstructCopy(&copy, &source) != nullptr;
        bool responded = copied && ZelSearchFieldsResponseConstructCopy(&response, &forms.advanced) != nullptr;
        bool stored = responded && ZelSearchServiceSetAdvancedForm(&assigned, &response);
        bool done = stored && ZelSearchServiceAssign(&assigned, &source) != nullptr;
        ZelSearchFormField field, texts;
        bool fielded = done && ZelSearchFormFieldConstruct(&field, &address.s, &address.s, 0, a) != nullptr;
        bool texted = fielded && ZelSearchFormFieldConstructCStr(&texts, "nick", "Nick Name", 0, a) != nullptr;
        // The response already holds the advanced form here. Whether or not this assignment
        // succeeds it must stay destructible, so its release depends on responded and not on
        // answered.
        bool answered = texted && ZelSearchFieldsResponseAssign(&response, &forms.basic) != nullptr;
        round.heal();
        if (texted)
            ZelSearchFormFieldDestruct(&texts);
        if (fielded)
            ZelSearchFormFieldDestruct(&field);
        // The target started without an advanced form, so a store that failed part way must not
        // have set the bit.
        if (responded && !stored)
        {
            EXPECT_FALSE(Known_(&assigned, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN));
        }
        if (responded)
            ZelSearchFieldsResponseDestruct(&response);
        if (copied)
            ZelSearchServiceDestruct(&copy);
        if (made)
            ZelSearchServiceDestruct(&built);
        // These two were built before failures began, so they are released whatever the flags say.
        ZelSearchServiceDestruct(&assigned);
        ZelSearchServiceDestruct(&source);
        // The last link of the chain is true only when the whole sequence succeeded, which is what
        // the sweep needs to know about the round.
        return answered;
    });
}
} // namespace QUILO_UNITY_ID
} // namespace
