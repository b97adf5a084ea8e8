#include "PortalSoapTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
namespace QUILO_UNITY_ID {

const uint32_t kLogIn = 54, kLogInResponse = 152;

/* Runs one operation with an allocator that fails its n-th request, for n = 0, 1, ... until the
   operation meets no failure. run builds what it needs with the allocator healed, calls
   FailAfter(n), runs the operation, heals, checks and releases everything; it answers whether the
   operation completed without meeting a failure. Every block must be back after each run. */
void Sweep(const std::function<bool(ZelTestAllocator&, int)>& run)
{
    int failures = 0;
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        bool done = run(allocator, n);
        EXPECT_EQ(0u, allocator.LiveCount()) << "failing allocation " << n;
        if (done)
            break;
        ++failures;
        ASSERT_LT(n, 1000);
    }
    EXPECT_GT(failures, 0);
}

/* A value of the alternative, from the default allocator, so that the sweep counts only the
   envelope's records. */
struct Value
{
    ZelSharedPtr handle;
    explicit Value(uint32_t tag)
    {
        EXPECT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(tag), &handle, ZelAllocatorGetDefault()));
    }
    ~Value() { ZelSharedPtrDestruct(&handle); }
};

/* A constructor into a handle, with the value it shares. */
using HandleBuilder = std::function<ZelSharedPtr*(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*)>;
/* A creator of a bare record, and how to give it back. */
using RecordBuilder = std::function<void*(const ZelSharedPtr*, ZelAllocator*)>;

TEST(PortalSoapFailures, HandleConstructorsGiveNullAndLeaveNothing)
{
    const struct
    {
        const char* name;
        bool fault; /* shares a Fault rather than a LogInRequest value */
        HandleBuilder build;
    } cases[] = {
        {"ContentConstructLogInRequest", false, ZelPortalSoapBodyTypeContentConstructLogInRequest},
        {"ContentConstructFault", true, ZelPortalSoapBodyTypeContentConstructFault},
        {"ConstructLogInRequest", false, ZelPortalSoapBodyTypeConstructLogInRequest},
        {"ConstructFault", true, ZelPortalSoapBodyTypeConstructFault},
        {"content ConstructDefault", false,
         [](ZelSharedPtr* h, const ZelSharedPtr*, ZelAllocator* a) {
             return ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(h, a);
         }},
        {"body ConstructDefault", false,
         [](ZelSharedPtr* h, const ZelSharedPtr*, ZelAllocator* a) {
             return ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(h, a);
         }},
        {"Fault ConstructCStr", false,
         [](ZelSharedPtr* h, const ZelSharedPtr*, ZelAllocator* a) {
             return ZelPortalSoapFaultTypeConstructCStr(h, "soap:Client", "a text long enough to need a block", a);
         }},
        {"Fault content ConstructCStr", false,
         [](ZelSharedPtr* h, const ZelSharedPtr*, ZelAllocator* a) {
             return ZelPortalSoapFaultTypeContentConstructCStr(h, "soap:Client", "a text long enough to need a block",
                                                               a);
         }},
        {"EnvelopeConstruct", false,
         [](ZelSharedPtr* h, const ZelSharedPtr* v, ZelAllocator* a) -> ZelSharedPtr* {
             ZelSharedPtr body;
             if (ZelPortalSoapBodyTypeConstructLogInRequest(&body, v, a) == NULL)
                 return NULL;
             ZelSharedPtr* built = ZelPortalSoapEnvelopeConstruct(h, &body, a);
             ZelSharedPtrDestruct(&body);
             return built;
         }},
        {"Fault Construct from strings", false,
         [](ZelSharedPtr* h, const ZelSharedPtr*, ZelAllocator* a) {
             ZelString code = {}, text = {};
             return ZelPortalSoapFaultTypeConstruct(h, &code, &text, a);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value logIn(kLogIn);
        ZelSharedPtr fault;
        ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault, "c", "s", ZelAllocatorGetDefault()));
        const ZelSharedPtr* value = c.fault ? &fault : &logIn.handle;
        Sweep([&](ZelTestAllocator& allocator, int n) {
            allocator.FailAfter(n);
            ZelSharedPtr built;
            ZelSharedPtr* result = c.build(&built, value, allocator.get());
            bool failed = allocator.failAfter == 0;
            allocator.Heal();
            if (result == NULL)
                EXPECT_TRUE(failed);
            else
                ZelSharedPtrDestruct(&built);
            EXPECT_EQ(1, PortalSoapUseCount(value));
            return result != NULL && !failed;
        });
        ZelSharedPtrDestruct(&fault);
    }
}

TEST(PortalSoapFailures, RecordCreatorsGiveNullAndLeaveNothing)
{
    const struct
    {
        const char* name;
        RecordBuilder build;
        std::function<void(void*, ZelAllocator*)> release;
    } cases[] = {
        {"ContentCreateLogInRequest",
         [](const ZelSharedPtr* v, ZelAllocator* a) -> void* {
             return ZelPortalSoapBodyTypeContentCreateLogInRequest(v, a);
         },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapBodyTypeContentDestruct(static_cast<ZelPortalSoapBodyTypeContentBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapBodyTypeContentBody));
         }},
        {"BodyCreateLogInRequest",
         [](const ZelSharedPtr* v, ZelAllocator* a) -> void* {
             return ZelPortalSoapBodyTypeBodyCreateLogInRequest(v, a);
         },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapBodyTypeBodyDestruct(static_cast<ZelPortalSoapBodyTypeBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapBodyTypeBody));
         }},
        {"BodyCreateDefault",
         [](const ZelSharedPtr*, ZelAllocator* a) -> void* { return ZelPortalSoapBodyTypeBodyCreateDefault(a); },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapBodyTypeBodyDestruct(static_cast<ZelPortalSoapBodyTypeBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapBodyTypeBody));
         }},
        {"Fault BodyCreateCStr",
         [](const ZelSharedPtr*, ZelAllocator* a) -> void* {
             return ZelPortalSoapFaultTypeBodyCreateCStr("soap:Server", "a text long enough to need a block", a);
         },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapFaultTypeBodyDestruct(static_cast<ZelPortalSoapFaultTypeBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapFaultTypeBody));
         }},
        {"Fault BodyCreateDefault",
         [](const ZelSharedPtr*, ZelAllocator* a) -> void* { return ZelPortalSoapFaultTypeBodyCreateDefault(a); },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapFaultTypeBodyDestruct(static_cast<ZelPortalSoapFaultTypeBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapFaultTypeBody));
         }},
        {"Fault ContentCreateCStr",
         [](const ZelSharedPtr*, ZelAllocator* a) -> void* {
             return ZelPortalSoapFaultTypeContentCreateCStr("soap:Server", "a text long enough to need a block", a);
         },
         [](void* r, ZelAllocator* a) {
             ZelPortalSoapFaultTypeContentDestruct(static_cast<ZelPortalSoapFaultTypeContentBody*>(r));
             ZelAllocatorDeallocate(a, r, sizeof(ZelPortalSoapFaultTypeContentBody));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value logIn(kLogIn);
        Sweep([&](ZelTestAllocator& allocator, int n) {
            allocator.FailAfter(n);
            void* record = c.build(&logIn.handle, allocator.get());
            bool failed = allocator.failAfter == 0;
            allocator.Heal();
            /* Every block a creator asks for stays in what it built: one asked for only to be given
               back could fail a creation that needs nothing more. */
            if (record != NULL)
                EXPECT_EQ((size_t)allocator.allocations, allocator.LiveCount());
            if (record != NULL)
                c.release(record, allocator.get());
            EXPECT_EQ(1, PortalSoapUseCount(&logIn.handle));
            return record != NULL && !failed;
        });
    }
}

/* The setters copy a shared record first; when that fails nothing changes. */
TEST(PortalSoapFailures, SettersOnSharedRecordsGiveNullAndChangeNothing)
{
    const struct
    {
        const char* name;
        bool storesResponse;
        std::function<void*(ZelSharedPtr* body, const ZelSharedPtr* response, const ZelSharedPtr* fault)> set;
    } cases[] = {
        {"SetLogInResponse", true,
         [](ZelSharedPtr* b, const ZelSharedPtr* r, const ZelSharedPtr*) -> void* {
             return ZelPortalSoapBodyTypeSetLogInResponse(b, r);
         }},
        {"SetFault", false,
         [](ZelSharedPtr* b, const ZelSharedPtr*, const ZelSharedPtr* f) -> void* {
             return ZelPortalSoapBodyTypeSetFault(b, f);
         }},
        {"GetLogInRequest", false,
         [](ZelSharedPtr* b, const ZelSharedPtr*, const ZelSharedPtr*) -> void* {
             return ZelPortalSoapBodyTypeGetLogInRequest(b);
         }},
        /* Called with the sibling, whose body record is its own and whose content is shared. */
        {"content SetLogInResponse", true,
         [](ZelSharedPtr* b, const ZelSharedPtr* r, const ZelSharedPtr*) -> void* {
             ZelSharedPtr* content = &static_cast<ZelPortalSoapBodyTypeBody*>(b->object)->content;
             return ZelPortalSoapBodyTypeContentSetLogInResponse(content, r);
         }},
        {"SetChoice", false,
         [](ZelSharedPtr* b, const ZelSharedPtr*, const ZelSharedPtr*) -> void* {
             ZelSharedPtr empty;
             if (ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&empty, ZelAllocatorGetDefault()) == NULL)
                 return NULL;
             void* result = ZelPortalSoapBodyTypeSetChoice(b, &empty);
             ZelSharedPtrDestruct(&empty);
             return result;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value logIn(kLogIn), response(kLogInResponse);
        ZelSharedPtr fault;
        ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault, "c", "s", ZelAllocatorGetDefault()));
        Sweep([&](ZelTestAllocator& allocator, int n) {
            ZelSharedPtr body, copy, sibling;
            EXPECT_NE(nullptr, ZelPortalSoapBodyTypeConstructLogInRequest(&body, &logIn.handle, allocator.get()));
            EXPECT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&sibling, allocator.get()));
            EXPECT_NE(nullptr, ZelPortalSoapBodyTypeSetChoice(
                                   &sibling, &static_cast<ZelPortalSoapBodyTypeBody*>(body.object)->content));
            ZelSharedPtrConstructCopy(&copy, &body);
            allocator.FailAfter(n);
            bool onSibling = std::string(c.name) == "content SetLogInResponse";
            void* result = c.set(onSibling ? &sibling : &body, &response.handle, &fault);
            bool failed = allocator.failAfter == 0;
            allocator.Heal();
            if (result == NULL)
            {
                EXPECT_TRUE(failed);
                EXPECT_EQ((int32_t)kLogIn, PortalSoapBodyTag(onSibling ? &sibling : &body));
            }
            EXPECT_EQ((int32_t)kLogIn, PortalSoapBodyTag(&copy));
            EXPECT_EQ((int32_t)kLogIn, PortalSoapBodyTag(onSibling ? &body : &sibling));
            EXPECT_EQ(result != NULL && c.storesResponse ? 2 : 1, PortalSoapUseCount(&response.handle));
            ZelSharedPtrDestruct(&copy);
            ZelSharedPtrDestruct(&sibling);
            ZelSharedPtrDestruct(&body);
            EXPECT_EQ(1, PortalSoapUseCount(&response.handle));
            EXPECT_EQ(1, PortalSoapUseCount(&logIn.handle));
            EXPECT_EQ(1, PortalSoapUseCount(&fault));
            return result != NULL && !failed;
        });
        ZelSharedPtrDestruct(&fault);
    }
}

TEST(PortalSoapFailures, FaultSettersOnASharedFaultChangeNothing)
{
    Sweep([&](ZelTestAllocator& allocator, int n) {
        ZelSharedPtr fault, copy, detail;
        EXPECT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault, "code", "text", allocator.get()));
        EXPECT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&detail, allocator.get()));
        ZelSharedPtrConstructCopy(&copy, &fault);
        allocator.FailAfter(n);
        bool ok = ZelPortalSoapFaultTypeSetFaultactorCStr(&fault, "an actor long enough to need a block") != NULL &&
                  ZelPortalSoapFaultTypeSetDetail(&fault, &detail) != NULL &&
                  ZelPortalSoapFaultTypeSetFaultstringCStr(&fault, "another text long enough to need a block") != NULL;
        bool failed = allocator.failAfter == 0;
        allocator.Heal();
        if (!ok)
            EXPECT_TRUE(failed);
        auto* shared = static_cast<const ZelPortalSoapFaultTypeContentBody*>(
            static_cast<const ZelPortalSoapFaultTypeBody*>(copy.object)->content.object);
        EXPECT_EQ(0u, shared->presence);
        EXPECT_EQ("text", TestText(&shared->faultstring));
        ZelSharedPtrDestruct(&copy);
        ZelSharedPtrDestruct(&fault);
        EXPECT_EQ(1, PortalSoapUseCount(&detail));
        ZelSharedPtrDestruct(&detail);
        return ok;
    });
}

TEST(PortalSoapFailures, EnvelopeDeepCopyGivesNullOrATreeOfItsOwnThatWritesTheSame)
{
    Sweep([&](ZelTestAllocator& allocator, int n) {
        ZelSharedPtr response, body, envelope, copy;
        EXPECT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(kLogInResponse), &response, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalUserProtocolLogInResponseSetPakCStr(&response, "a pak long enough to need a block"));
        EXPECT_NE(nullptr, ZelPortalSoapBodyTypeConstructLogInResponse(&body, &response, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalSoapEnvelopeConstruct(&envelope, &body, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetHeaderCStr(&envelope, "a header long enough to need a block"));
        EXPECT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetUnparsedCStr(&envelope, "a='unparsed text of some length'"));
        ZelVector<ZelString> more;
        ZelVectorConstructDefault(&more, allocator.get());
        EXPECT_TRUE(ZelVectorAppendCStr(&more, "<first xmlns=\"urn:a\">a further element</first>", ZEL_FALSE));
        EXPECT_TRUE(ZelVectorAppendCStr(&more, "<second/>", ZEL_FALSE));
        EXPECT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetAny(&envelope, &more));
        ZelVectorDestruct(&more);
        allocator.FailAfter(n);
        ZelSharedPtr* result = ZelSharedPtr_ZelPortalSoapEnvelopeTypeConstructDeepCopy(&copy, &envelope);
        bool failed = allocator.failAfter == 0;
        allocator.Heal();
        if (result == NULL)
            EXPECT_TRUE(failed);
        else
        {
            auto write = [](const ZelSharedPtr* e) {
                return TestWritten([&](ZelString* out) { return ZelPortalSoapEnvelopeSerialize(e, 0, out); });
            };
            EXPECT_EQ(write(&envelope), write(&copy));
            EXPECT_NE(envelope.refCount, copy.refCount);
            EXPECT_EQ(1, PortalSoapUseCount(&static_cast<ZelPortalSoapEnvelopeTypeBody*>(copy.object)->content));
            ZelSharedPtrDestruct(&copy);
        }
        EXPECT_EQ(1, PortalSoapUseCount(&envelope));
        EXPECT_EQ(2, PortalSoapUseCount(&body));
        EXPECT_EQ(2, PortalSoapUseCount(&response));
        for (ZelSharedPtr* h : {&envelope, &body, &response})
            ZelSharedPtrDestruct(h);
        return result != NULL && !failed;
    });
}

TEST(PortalSoapFailures, DeepCopiesGiveNullAndLeaveTheSourceAsItWas)
{
    Sweep([&](ZelTestAllocator& allocator, int n) {
        ZelSharedPtr response, content, fault, faultContent, detail, copy, faultCopy;
        EXPECT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(kLogInResponse), &response, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalUserProtocolLogInResponseSetPakCStr(&response, "a pak long enough to need a block"));
        EXPECT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructLogInResponse(&content, &response, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault, "code", "text", allocator.get()));
        EXPECT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&detail, allocator.get()));
        EXPECT_NE(nullptr, ZelPortalSoapFaultTypeSetDetail(&fault, &detail));
        EXPECT_NE(nullptr, ZelPortalSoapBodyTypeContentConstructFault(&faultContent, &fault, allocator.get()));
        allocator.FailAfter(n);
        ZelSharedPtr* a = ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDeepCopy(&copy, &content);
        ZelSharedPtr* b = a ? ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDeepCopy(&faultCopy, &faultContent) : NULL;
        bool failed = allocator.failAfter == 0;
        allocator.Heal();
        if (a == NULL || b == NULL)
            EXPECT_TRUE(failed);
        EXPECT_EQ(2, PortalSoapUseCount(&response));
        EXPECT_EQ(1, PortalSoapUseCount(&content));
        EXPECT_EQ(2, PortalSoapUseCount(&fault));
        EXPECT_EQ(2, PortalSoapUseCount(&detail));
        if (a)
            ZelSharedPtrDestruct(&copy);
        if (b)
            ZelSharedPtrDestruct(&faultCopy);
        for (ZelSharedPtr* h : {&response, &content, &fault, &faultContent, &detail})
            ZelSharedPtrDestruct(h);
        return a != NULL && b != NULL && !failed;
    });
}

} // namespace QUILO_UNITY_ID
} // namespace
