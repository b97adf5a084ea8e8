#include "PortalSoapTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
namespace QUILO_UNITY_ID {

const uint32_t kLogIn = 54, kLogOut = 55, kLogInResponse = 152;

/* A value of the alternative with this tag, built from the default allocator. */
struct Value
{
    ZelSharedPtr handle;
    explicit Value(uint32_t tag)
    {
        EXPECT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(tag), &handle, ZelAllocatorGetDefault()));
    }
    ~Value() { ZelSharedPtrDestruct(&handle); }
    int32_t uses() const { return PortalSoapUseCount(&handle); }
};

struct Handle
{
    ZelSharedPtr h = {};
    ~Handle() { ZelSharedPtrDestruct(&h); }
};

const ZelSharedPtr* BodyContent(const ZelSharedPtr* body)
{
    return &static_cast<const ZelPortalSoapBodyTypeBody*>(body->object)->content;
}

TEST(PortalSoapBodyContent, ConstructorsShareTheValueAndReleaseItWithTheContent)
{
    Value logIn(kLogIn);
    {
        Handle content;
        ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructLogInRequest(&content.h, &logIn.handle,
                                                                               ZelAllocatorGetDefault()));
        EXPECT_EQ((int32_t)kLogIn, ZelPortalSoapBodyTypeContentGetTag(&content.h));
        EXPECT_EQ(2, logIn.uses());
        auto* record = static_cast<ZelPortalSoapBodyTypeContentBody*>(content.h.object);
        EXPECT_EQ(logIn.handle.object, record->value.logInRequest.object);
        EXPECT_EQ(ZelAllocatorGetDefault(), ZelPortalSoapBodyTypeContentGetAllocator(&content.h));
    }
    EXPECT_EQ(1, logIn.uses());

    Handle empty;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&empty.h, ZelAllocatorGetDefault()));
    EXPECT_EQ(0, ZelPortalSoapBodyTypeContentGetTag(&empty.h));
    EXPECT_EQ("", TestWritten([&](ZelString* out) {
                  return ZelPortalSoapBodyTypeContentSerialize(&empty.h, "", "", "", ZEL_PORTAL_SOAP_NS, 0, out);
              }));
}

TEST(PortalSoapBodyContent, SettersReplaceShareAndCopyOnWrite)
{
    Value logIn(kLogIn), logOut(kLogOut);
    Handle content;
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructLogOutRequest(&content.h, &logOut.handle,
                                                                            ZelAllocatorGetDefault()));
    ASSERT_EQ(2, logOut.uses());

    /* A second handle shares the record: the setter works on a copy of its own. */
    Handle other;
    ZelSharedPtrConstructCopy(&other.h, &content.h);
    ZelSharedPtr* stored = ZelPortalSoapBodyTypeContentSetLogInRequest(&content.h, &logIn.handle);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(logIn.handle.object, stored->object);
    EXPECT_EQ((int32_t)kLogIn, ZelPortalSoapBodyTypeContentGetTag(&content.h));
    EXPECT_EQ((int32_t)kLogOut, ZelPortalSoapBodyTypeContentGetTag(&other.h));
    EXPECT_EQ(2, logIn.uses());
    EXPECT_EQ(2, logOut.uses()); /* still held by the other handle's record */

    ZelSharedPtrDestruct(&other.h);
    other.h = {};
    EXPECT_EQ(1, logOut.uses());

    /* The same value twice, then the value the content already holds (the getter's address). */
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentSetLogInRequest(&content.h, &logIn.handle));
    EXPECT_EQ(2, logIn.uses());
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentSetLogInRequest(&content.h, stored));
    EXPECT_EQ(2, logIn.uses());

    /* Replaced by the other alternative: the old value loses its share. */
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentSetLogOutRequest(&content.h, &logOut.handle));
    EXPECT_EQ(1, logIn.uses());
    EXPECT_EQ(2, logOut.uses());
    EXPECT_EQ((int32_t)kLogOut, ZelPortalSoapBodyTypeContentGetTag(&content.h));

    Handle fault;
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault.h, "soap:Server", "boom", ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentSetFault(&content.h, &fault.h));
    EXPECT_EQ(PS_FAULT_TAG_, ZelPortalSoapBodyTypeContentGetTag(&content.h));
    EXPECT_EQ(1, logOut.uses());
    EXPECT_EQ(2, PortalSoapUseCount(&fault.h));

    /* A handle with no record: nothing to set. */
    ZelSharedPtr none = {};
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeContentSetLogInRequest(&none, &logIn.handle));
    EXPECT_EQ(1, logIn.uses());
}

TEST(PortalSoapBody, SetChoiceSharesTheContentAndTheCallersLaterChangesStayHis)
{
    Value logIn(kLogIn), logOut(kLogOut);
    Handle body, content;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&body.h, ZelAllocatorGetDefault()));
    EXPECT_EQ(0, PortalSoapBodyTag(&body.h));
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructLogInRequest(&content.h, &logIn.handle,
                                                                           ZelAllocatorGetDefault()));
    ZelSharedPtr* held = ZelPortalSoapBodyTypeSetChoice(&body.h, &content.h);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(BodyContent(&body.h), held);
    EXPECT_EQ(2, PortalSoapUseCount(&content.h));

    /* The content the body already holds, and the handle inside the body itself: no count moves. */
    EXPECT_EQ(held, ZelPortalSoapBodyTypeSetChoice(&body.h, &content.h));
    EXPECT_EQ(held, ZelPortalSoapBodyTypeSetChoice(&body.h, held));
    EXPECT_EQ(2, PortalSoapUseCount(&content.h));
    EXPECT_EQ(2, logIn.uses());

    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentSetLogOutRequest(&content.h, &logOut.handle));
    EXPECT_EQ((int32_t)kLogIn, PortalSoapBodyTag(&body.h));
    EXPECT_EQ((int32_t)kLogOut, ZelPortalSoapBodyTypeContentGetTag(&content.h));
}

TEST(PortalSoapBody, GettersAnswerOnlyTheHeldAlternative)
{
    Value logIn(kLogIn);
    Handle body;
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeConstructLogInRequest(&body.h, &logIn.handle, ZelAllocatorGetDefault()));
    EXPECT_EQ(1, PortalSoapUseCount(&body.h));
    EXPECT_EQ(1, body.h.refCount->weakCount.load());
    EXPECT_EQ(2, logIn.uses());
    const ZelSharedPtr* got = ZelPortalSoapBodyTypeGetLogInRequestConst(&body.h);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(logIn.handle.object, got->object);
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogInResponseConst(&body.h));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogOutRequestConst(&body.h));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetFaultConst(&body.h));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetZelPortalGuestProtocolRaiseHandRequestConst(&body.h));
    /* Every other place answers null too. */
    int answered = 0;
    for (uint32_t i = 0; i < PortalSoapContentUnit()->memberCount; ++i)
        answered += ZelXsdHandleGetPartMember(&kZelPortalSoapBodyTypeUnit, &body.h, 0, i) != NULL;
    EXPECT_EQ(1, answered);

    Handle empty;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&empty.h, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogInRequestConst(&empty.h));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogInRequest(&empty.h));
    ZelSharedPtr none = {};
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogInRequestConst(&none));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeGetLogInRequest(&none));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeSetLogInRequest(&none, &logIn.handle));
    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeSetFault(&none, &logIn.handle));
}

TEST(PortalSoapBody, TheChangingGetterDetachesTheBodyFromItsCopies)
{
    Value logIn(kLogIn), other(kLogIn);
    Handle body, copy;
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeConstructLogInRequest(&body.h, &logIn.handle, ZelAllocatorGetDefault()));
    ZelSharedPtrConstructCopy(&copy.h, &body.h);
    ZelSharedPtr* slot = ZelPortalSoapBodyTypeGetLogInRequest(&body.h);
    ASSERT_NE(nullptr, slot);
    ZelSharedPtrAssign(slot, &other.handle);
    EXPECT_EQ(other.handle.object, ZelPortalSoapBodyTypeGetLogInRequestConst(&body.h)->object);
    EXPECT_EQ(logIn.handle.object, ZelPortalSoapBodyTypeGetLogInRequestConst(&copy.h)->object);
}

TEST(PortalSoapBody, BodySettersTable)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const struct
    {
        const char* name;
        uint32_t before; /* 0: an empty body */
        bool copyBody;   /* a second handle shares the body record */
        bool copyContent; /* a second body shares the content record */
        bool fault;      /* store the Fault rather than LogOutRequest */
    } cases[] = {
        {"empty body", 0, false, false, false},
        {"logIn replaced", kLogIn, false, false, false},
        {"logOut twice", kLogOut, false, false, false},
        {"shared body", kLogIn, true, false, false},
        {"shared content", kLogIn, false, true, false},
        {"fault over a response", kLogInResponse, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value old(c.before ? c.before : kLogIn), logOut(kLogOut);
        Handle fault, body, copy, sibling;
        ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault.h, "c", "s", a));
        if (c.before == 0)
            ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&body.h, a));
        else
        {
            /* Named arrays: GCC refuses the address of a compound literal array. */
            const uint32_t codes[] = {0x10000u | (PortalSoapIndexOfTag(c.before) + 1)};
            const void* const values[] = {&old.handle};
            ASSERT_NE(nullptr, ZelXsdConstructWith(&kZelPortalSoapBodyTypeUnit, &body.h, a, 1, codes, values, 0));
        }
        if (c.copyBody)
            ZelSharedPtrConstructCopy(&copy.h, &body.h);
        if (c.copyContent)
        {
            ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&sibling.h, a));
            ASSERT_NE(nullptr, ZelPortalSoapBodyTypeSetChoice(&sibling.h, BodyContent(&body.h)));
        }
        int32_t oldUses = old.uses();
        ZelSharedPtr* stored = c.fault ? ZelPortalSoapBodyTypeSetFault(&body.h, &fault.h)
                                       : ZelPortalSoapBodyTypeSetLogOutRequest(&body.h, &logOut.handle);
        ASSERT_NE(nullptr, stored);
        EXPECT_EQ(c.fault ? fault.h.object : logOut.handle.object, stored->object);
        EXPECT_EQ(c.fault ? PS_FAULT_TAG_ : (int32_t)kLogOut, PortalSoapBodyTag(&body.h));
        bool kept = c.copyBody || c.copyContent;
        if (c.before != 0 && c.before != kLogOut)
            EXPECT_EQ(kept ? oldUses : oldUses - 1, old.uses());
        if (c.copyBody)
            EXPECT_EQ((int32_t)c.before, PortalSoapBodyTag(&copy.h));
        if (c.copyContent)
            EXPECT_EQ((int32_t)c.before, PortalSoapBodyTag(&sibling.h));
        EXPECT_EQ(c.fault ? 1 : 2, logOut.uses());

        /* Storing what the getter gave back: the share is taken before the old one goes. */
        ZelSharedPtr* held = c.fault ? ZelPortalSoapBodyTypeGetFault(&body.h)
                                     : ZelPortalSoapBodyTypeGetLogOutRequest(&body.h);
        ASSERT_NE(nullptr, held);
        int32_t uses = PortalSoapUseCount(held);
        ASSERT_NE(nullptr, c.fault ? ZelPortalSoapBodyTypeSetFault(&body.h, held)
                                   : ZelPortalSoapBodyTypeSetLogOutRequest(&body.h, held));
        EXPECT_EQ(uses, c.fault ? PortalSoapUseCount(&fault.h) : logOut.uses());
    }
}

TEST(PortalSoapBody, RecordCreatorsAndDestructors)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Value response(kLogInResponse);
    ZelPortalSoapBodyTypeBody* record = ZelPortalSoapBodyTypeBodyCreateLogInResponse(&response.handle, a);
    ASSERT_NE(nullptr, record);
    auto* content = static_cast<ZelPortalSoapBodyTypeContentBody*>(record->content.object);
    EXPECT_EQ((int32_t)kLogInResponse, content->kind);
    EXPECT_EQ(response.handle.refCount, content->value.logInResponse.refCount);
    EXPECT_EQ(1, PortalSoapUseCount(&record->content));
    EXPECT_EQ(2, response.uses());

    /* The body record copy shares the content. */
    ZelPortalSoapBodyTypeBody copy;
    ASSERT_EQ(&copy, ZelPortalSoapBodyTypeBodyConstructCopy(&copy, record));
    EXPECT_EQ(2, PortalSoapUseCount(&record->content));
    ZelPortalSoapBodyTypeBodyDestruct(&copy);
    EXPECT_EQ(1, PortalSoapUseCount(&record->content));
    ZelPortalSoapBodyTypeBodyDestruct(record);
    EXPECT_EQ(1, response.uses());
    ZelAllocatorDeallocate(a, record, sizeof *record);

    ZelPortalSoapBodyTypeContentBody* bare = ZelPortalSoapBodyTypeContentCreateLogInResponse(&response.handle, a);
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(2, response.uses());
    ZelPortalSoapBodyTypeContentBody same;
    ASSERT_EQ(&same, ZelPortalSoapBodyTypeContentConstructCopy(&same, bare));
    EXPECT_EQ(3, response.uses());
    ZelPortalSoapBodyTypeContentDestruct(&same);
    ZelPortalSoapBodyTypeContentDestruct(bare);
    EXPECT_EQ(1, response.uses());

    /* Tag 0 and a tag past the Fault hold nothing to release. */
    bare->kind = 0;
    ZelPortalSoapBodyTypeContentDestruct(bare);
    bare->kind = 198;
    ZelPortalSoapBodyTypeContentDestruct(bare);
    ZelAllocatorDeallocate(a, bare, sizeof *bare);

    ZelPortalSoapBodyTypeBody* empty = ZelPortalSoapBodyTypeBodyCreateDefault(a);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, ZelPortalSoapBodyTypeContentGetTag(&empty->content));
    ZelPortalSoapBodyTypeBodyDestruct(empty);
    ZelAllocatorDeallocate(a, empty, sizeof *empty);
}

/* Every record of the copy, down to the value, is new and from the source's allocator. */
TEST(PortalSoapBodyContent, DeepCopiesShareNothingAndUseTheSourcesAllocator)
{
    ZelTestAllocator source;
    Handle response, content;
    ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(kLogInResponse), &response.h, source.get()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLogInResponseSetPakCStr(&response.h, "pak-1"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLogInResponseSetVmaddressCStr(&response.h, "vm"));
    ASSERT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructLogInResponse(&content.h, &response.h, source.get()));
    size_t before = source.LiveCount();
    {
        Handle copy;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDeepCopy(&copy.h, &content.h));
        EXPECT_EQ((int32_t)kLogInResponse, ZelPortalSoapBodyTypeContentGetTag(&copy.h));
        EXPECT_NE(content.h.refCount, copy.h.refCount);
        EXPECT_EQ(source.get(), ZelPortalSoapBodyTypeContentGetAllocator(&copy.h));
        auto* value = &static_cast<ZelPortalSoapBodyTypeContentBody*>(copy.h.object)->value.logInResponse;
        EXPECT_NE(response.h.refCount, value->refCount);
        EXPECT_EQ(1, PortalSoapUseCount(value));
        /* Everything the copy holds came from the source's allocator: as many blocks again. */
        EXPECT_EQ(2 * before, source.LiveCount());
        ASSERT_NE(nullptr, ZelPortalUserProtocolLogInResponseSetPakCStr(value, "changed"));
        EXPECT_EQ(2, PortalSoapUseCount(&response.h));
    }
    EXPECT_EQ(before, source.LiveCount());
    EXPECT_EQ("pak-1", TestText(ZelPortalUserProtocolLogInResponseGetPak(&response.h)));

    /* Tag 0 copies nothing but the record. */
    Handle empty, emptyCopy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&empty.h, source.get()));
    size_t emptyBefore = source.LiveCount();
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDeepCopy(&emptyCopy.h, &empty.h));
    EXPECT_EQ(0, ZelPortalSoapBodyTypeContentGetTag(&emptyCopy.h));
    EXPECT_EQ(emptyBefore + 2, source.LiveCount()); /* the record and its count block */
}

TEST(PortalSoapFault, DeepCopyWithDetailSharesNoCountBlock)
{
    ZelTestAllocator source;
    Handle fault, detail, general;
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault.h, "soap:Server", "no such room", source.get()));
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeSetFaultactorCStr(&fault.h, "portal"));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&detail.h, source.get()));
    ASSERT_NE(nullptr, ZelXsdHandleConstructDefault(kZelPortalUserProtocolErrorMessageDetailContentUnit.members[0].unit, &general.h,
                                                    source.get()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolErrorMessageDetailSetGeneralFault(&detail.h, &general.h));
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeSetDetail(&fault.h, &detail.h));
    size_t before = source.LiveCount();
    Handle copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapFaultTypeConstructDeepCopy(&copy.h, &fault.h));
    EXPECT_EQ(2 * before, source.LiveCount()); /* the test's handles share the tree's records */
    auto content = [](const ZelSharedPtr* f) {
        return static_cast<const ZelPortalSoapFaultTypeContentBody*>(
            static_cast<const ZelPortalSoapFaultTypeBody*>(f->object)->content.object);
    };
    EXPECT_NE(fault.h.refCount, copy.h.refCount);
    EXPECT_NE(static_cast<const ZelPortalSoapFaultTypeBody*>(fault.h.object)->content.refCount,
              static_cast<const ZelPortalSoapFaultTypeBody*>(copy.h.object)->content.refCount);
    EXPECT_NE(content(&fault.h)->detail.refCount, content(&copy.h)->detail.refCount);
    EXPECT_EQ(1, PortalSoapUseCount(&content(&copy.h)->detail));
    EXPECT_EQ("soap:Server", TestText(&content(&copy.h)->faultcode));
    EXPECT_EQ("no such room", TestText(&content(&copy.h)->faultstring));
    EXPECT_EQ("portal", TestText(&content(&copy.h)->faultactor));
    EXPECT_EQ(3u, content(&copy.h)->presence);
    EXPECT_EQ(source.get(), ZelPortalSoapFaultTypeGetAllocator(&copy.h));
    EXPECT_EQ(source.get(), content(&copy.h)->allocator);
}

} // namespace QUILO_UNITY_ID
} // namespace
