#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

/* Chosen only where the binding declares no function of that name: a fault detail is a choice, so it
   has no builder of defaults or of field values, and no type-level constructor without a fault
   element; an empty detail is the storage unit's default. */
struct PortalUserNoDetailBuilder_
{
};
template <typename... A>
PortalUserNoDetailBuilder_ ZelPortalUserProtocolErrorMessageDetailContentCreateDefault(A&&...);
template <typename... A>
PortalUserNoDetailBuilder_ ZelPortalUserProtocolErrorMessageDetailContentCreateWithFieldsCStr(A&&...);
template <typename... A>
PortalUserNoDetailBuilder_ ZelPortalUserProtocolErrorMessageDetailCreateWithFieldsCStr(A&&...);
template <typename... A>
PortalUserNoDetailBuilder_ ZelPortalUserProtocolErrorMessageDetailConstruct(A&&...);
template <typename... A>
PortalUserNoDetailBuilder_
ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructWithFieldsCStr(A&&...);

namespace
{
namespace QUILO_UNITY_ID
{

#define SOAP11_NS_ "http://schemas.xmlsoap.org/soap/envelope/"
#define PU_(verb) ZelPortalUserProtocol##verb

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* A fault parameter, with its error text when one is given. */
struct Param_
{
    explicit Param_(const char* message = nullptr)
    {
        ZelSharedPtrConstructDefault(&h);
        EXPECT_NE(nullptr, PU_(ErrorMessageParamConstruct)(&h, A_()));
        if (message != nullptr)
            EXPECT_NE(nullptr, PU_(ErrorMessageParamSetErrorMessage)(&h, message));
    }
    ~Param_() { ZelSharedPtrDestruct(&h); }
    ZelSharedPtr h;
};

struct Handle_
{
    Handle_() { ZelSharedPtrConstructDefault(&h); }
    ~Handle_() { ZelSharedPtrDestruct(&h); }
    ZelSharedPtr h;
};

typedef ZelSharedPtr* (*Construct_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);
typedef ZelSharedPtr* (*Set_)(ZelSharedPtr*, const ZelSharedPtr*);
typedef ZelBool (*Element_)(const ZelSharedPtr*, const char*, const char*, uint32_t, ZelString*);

#define PU_FAULT_(Fault, name)                                                                                 \
    {                                                                                                          \
        ZEL_PORTALUSERPROTOCOL_FAULT_##Fault, #Fault, name, PU_(ErrorMessageDetailConstruct##Fault),         \
            PU_(ErrorMessageDetailContentConstruct##Fault), PU_(ErrorMessageDetailSet##Fault),               \
            PU_(ErrorMessageDetailContentSet##Fault), PU_(Fault##SerializeElement)                           \
    }

const struct Fault_
{
    ZelPortalUserProtocolErrorMessageDetailKind kind;
    const char* element;
    const char* name;
    Construct_ construct;
    Construct_ contentConstruct;
    Set_ set;
    Set_ contentSet;
    Element_ write;
} kFaults_[] = {
    PU_FAULT_(GeneralFault, "generalFault"),
    PU_FAULT_(InvalidArgumentFault, "invalidArgumentFault"),
    PU_FAULT_(WrongPINFault, "wrongPINFault"),
    PU_FAULT_(ConferenceLockedFault, "conferenceLockedFault"),
    PU_FAULT_(ResourceNotAvailableFault, "resourceNotAvailableFault"),
    PU_FAULT_(AccessRestrictedFault, "accessRestrictedFault"),
    PU_FAULT_(InvalidModeratorPINFormatFault, "invalidModeratorPINFormatFault"),
    PU_FAULT_(ControlMeetingFault, "controlMeetingFault"),
    PU_FAULT_(ScheduledRoomCreationFault, "scheduledRoomCreationFault"),
    PU_FAULT_(EndpointNotBoundFault, "endpointNotBoundFault"),
    PU_FAULT_(InPointToPointCallFault, "inPointToPointCallFault"),
    PU_FAULT_(PrefixNotConfiguredException, "prefixNotConfiguredException"),
    PU_FAULT_(FeatureNotAvailableFault, "featureNotAvailableFault"),
    PU_FAULT_(QuiloReplayNotAvailableFault, "quiloReplayNotAvailableFault"),
    PU_FAULT_(PrefixNotConfiguredFault, "prefixNotConfiguredFault"),
};

int32_t KindOf_(const ZelSharedPtr* detail)
{
    return PU_(ErrorMessageDetailContentGetKind)(PU_(ErrorMessageDetailGetContent)(detail));
}

std::string Detail_(const ZelSharedPtr* detail, const char* nsInScope)
{
    return TestWritten([&](ZelString* o) { return PU_(ErrorMessageDetailSerialize)(detail, "detail", "", "", nsInScope, 0, o); });
}

std::string Tag_(const char* name, const std::string& text, bool declare = false)
{
    return std::string("<") + name + (declare ? PU_DECLARE_ : "") + ">" + text + "</" + name + ">";
}

/* FaultResponse for faultcode c, faultstring s and a GeneralFault with ErrorMessage m is the listed
   sequence, byte for byte, whichever writer of the element the caller takes. */
TEST(ZelSchemaPortalUserFaults, FaultResponseIsTheListedSequence)
{
    Param_ m("m<&\"");
    Handle_ detail, fault;
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailConstructGeneralFault)(&detail.h, &m.h, A_()));
    ASSERT_NE(nullptr, PU_(FaultResponseConstructCStr)(&fault.h, "c", "s", &detail.h, A_()));
    const std::string expected = "<FaultResponse" PU_DECLARE_ "><faultcode>c</faultcode><faultstring>s</faultstring>"
                                 "<detail><GeneralFault><ErrorMessage>m&lt;&amp;&quot;</ErrorMessage></GeneralFault>"
                                 "</detail></FaultResponse>";
    for (uint32_t flag : {0u, 1u})
    {
        EXPECT_EQ(expected, TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeElement)(&fault.h, flag, o); }));
        EXPECT_EQ(expected, TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeRoot)(&fault.h, flag, o); }));
        EXPECT_EQ(expected, TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeElement)(&fault.h, "", SOAP11_NS_, flag, o); }));
    }
    /* Inside a document of the service's namespace nothing is declared again. */
    EXPECT_EQ(expected.substr(0, 14) + expected.substr(14 + strlen(PU_DECLARE_)),
              TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeElement)(&fault.h, "", PU_NS_, 0, o); }));

    /* The envelope writes the detail in its own namespace: the fault element declares the service's. */
    EXPECT_EQ("<detail><GeneralFault" PU_DECLARE_ "><ErrorMessage>m&lt;&amp;&quot;</ErrorMessage></GeneralFault></detail>",
              Detail_(&detail.h, SOAP11_NS_));
    EXPECT_EQ("<detail><GeneralFault><ErrorMessage>m&lt;&amp;&quot;</ErrorMessage></GeneralFault></detail>",
              Detail_(&detail.h, PU_NS_));
    EXPECT_EQ("<GeneralFault" PU_DECLARE_ "><ErrorMessage>m&lt;&amp;&quot;</ErrorMessage></GeneralFault>",
              TestWritten([&](ZelString* o) { return PU_(ErrorMessageDetailContentSerializeChildren)(PU_(ErrorMessageDetailGetContent)(&detail.h), "", "", 0, o); }));

    /* An empty faultcode, an escaped faultstring and an empty detail: start and end tags each. */
    Handle_ empty, bare;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&empty.h, A_()));
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_None, KindOf_(&empty.h));
    EXPECT_EQ("<detail></detail>", Detail_(&empty.h, SOAP11_NS_));
    ASSERT_NE(nullptr, PU_(FaultResponseConstructCStr)(&bare.h, "", "<&\">'", &empty.h, A_()));
    EXPECT_EQ("<FaultResponse" PU_DECLARE_ "><faultcode></faultcode><faultstring>&lt;&amp;&quot;>'</faultstring>"
              "<detail></detail></FaultResponse>",
              TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeElement)(&bare.h, 0, o); }));

    /* The default answer: empty texts and a detail with nothing chosen. */
    Handle_ fresh;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDefault(&fresh.h, A_()));
    EXPECT_EQ(Tag_("FaultResponse", "<faultcode></faultcode><faultstring></faultstring><detail></detail>", true),
              TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeRoot)(&fresh.h, 0, o); }));
}

/* Every kind: its name, its element under each way of building it, a parameter without text
   written as start and end tags and never as an empty-element tag. */
TEST(ZelSchemaPortalUserFaults, EachKindNamesItsOwnElement)
{
    /* The service's fault numbers, in schema order: 3 and 6 are not used. */
    const int kinds[] = {1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(sizeof kinds / sizeof kinds[0], sizeof kFaults_ / sizeof kFaults_[0]);
    for (size_t i = 0; i < sizeof kFaults_ / sizeof kFaults_[0]; ++i)
    {
        const Fault_& f = kFaults_[i];
        SCOPED_TRACE(f.element);
        EXPECT_EQ(kinds[i], (int)f.kind);
        EXPECT_STREQ(f.name, PU_(ErrorMessageDetailKindToString)(f.kind));
        EXPECT_STREQ(f.element, PU_(ErrorMessageDetailContentKindToString)(f.kind));

        Param_ text("why"), none;
        Handle_ built, content, set, body;
        ASSERT_NE(nullptr, f.construct(&built.h, &text.h, A_()));
        ASSERT_NE(nullptr, f.contentConstruct(&content.h, &none.h, A_()));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&set.h, A_()));
        ASSERT_NE(nullptr, f.set(&set.h, &text.h));
        EXPECT_EQ(f.kind, KindOf_(&built.h));
        EXPECT_EQ(f.kind, PU_(ErrorMessageDetailContentGetKind)(&content.h));
        EXPECT_EQ(f.kind, KindOf_(&set.h));

        const std::string withText = Tag_(f.element, "<ErrorMessage>why</ErrorMessage>");
        EXPECT_EQ(Tag_("detail", withText), Detail_(&built.h, PU_NS_));
        EXPECT_EQ(Tag_("detail", withText), Detail_(&set.h, PU_NS_));
        EXPECT_EQ(Tag_(f.element, "", true), TestWritten([&](ZelString* o) { return PU_(ErrorMessageDetailContentSerialize)(&content.h, "", "", "", "", 0, o); }));
        /* The element writer declares the namespace unless it is the one in scope, the empty one included. */
        EXPECT_EQ(withText, TestWritten([&](ZelString* o) { return f.write(&text.h, "", PU_NS_, 0, o); }));
        for (const char* other : {"", SOAP11_NS_})
            EXPECT_EQ(Tag_(f.element, "", true), TestWritten([&](ZelString* o) { return f.write(&none.h, PU_NS_, other, 0, o); }));

        /* A detail built as a bare body holds the same fault. */
        ZelPortalUserProtocolErrorMessageDetailBody* raw = nullptr;
        switch (f.kind)
        {
        case ZEL_PORTALUSERPROTOCOL_FAULT_GeneralFault:
            raw = PU_(ErrorMessageDetailCreateWithGeneralFault)(&text.h, A_());
            break;
        case ZEL_PORTALUSERPROTOCOL_FAULT_PrefixNotConfiguredFault:
            raw = PU_(ErrorMessageDetailCreateWithPrefixNotConfiguredFault)(&text.h, A_());
            break;
        default:
            continue;
        }
        ASSERT_NE(nullptr, raw);
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstruct(&body.h, raw, A_()));
        EXPECT_EQ(Tag_("detail", withText), Detail_(&body.h, PU_NS_));
    }
    for (int32_t outside : {0, 3, 6, 18, -1, 1000})
    {
        EXPECT_STREQ("Unknown enum", PU_(ErrorMessageDetailKindToString)((ZelPortalUserProtocolErrorMessageDetailKind)outside));
        EXPECT_STREQ("Unknown enum", PU_(ErrorMessageDetailContentKindToString)(outside));
    }
}

/* A set replaces the held fault, releasing it first; copies share the parameter, deep copies do not. */
TEST(ZelSchemaPortalUserFaults, TheDetailIsBuiltEmptyOrWithOneFaultOnly)
{
    static_assert(std::is_same_v<decltype(ZelPortalUserProtocolErrorMessageDetailContentCreateDefault(A_())),
                                 PortalUserNoDetailBuilder_>);
    static_assert(std::is_same_v<decltype(ZelPortalUserProtocolErrorMessageDetailContentCreateWithFieldsCStr(A_())),
                                 PortalUserNoDetailBuilder_>);
    static_assert(std::is_same_v<decltype(ZelPortalUserProtocolErrorMessageDetailCreateWithFieldsCStr(A_())),
                                 PortalUserNoDetailBuilder_>);
    static_assert(std::is_same_v<decltype(ZelPortalUserProtocolErrorMessageDetailConstruct(
                                     std::declval<ZelSharedPtr*>(), A_())),
                                 PortalUserNoDetailBuilder_>);
    static_assert(
        std::is_same_v<decltype(ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructWithFieldsCStr(
                           std::declval<ZelSharedPtr*>(), A_())),
                       PortalUserNoDetailBuilder_>);
    /* The session keeps the kind it reads as the enumeration, without a cast. */
    static_assert(
        std::is_same_v<decltype(PU_(ErrorMessageDetailContentGetKind)(std::declval<const ZelSharedPtr*>())),
                       ZelPortalUserProtocolErrorMessageDetailKind>);
    static_assert(std::is_same_v<decltype(ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailContentGetKind(
                                     std::declval<const ZelSharedPtr*>())),
                                 ZelPortalUserProtocolErrorMessageDetailKind>);
    ZelPortalUserProtocolErrorMessageDetailContentBody* body = PU_(ErrorMessageDetailContentCreate)(A_());
    ASSERT_NE(nullptr, body);
    Handle_ content, detail;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailContentConstruct(&content.h, body, A_()));
    ZelPortalUserProtocolErrorMessageDetailKind kind = PU_(ErrorMessageDetailContentGetKind)(&content.h);
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_None, kind);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&detail.h, A_()));
    kind = ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailContentGetKind(
        PU_(ErrorMessageDetailGetContent)(&detail.h));
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_None, kind);
}

TEST(ZelSchemaPortalUserFaults, SettingCopyingAndDeepCopyingTheDetail)
{
    Param_ first("first"), second("second");
    Handle_ detail;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&detail.h, A_()));
    const int32_t before = PortalUserUseCount(&first.h);
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailSetGeneralFault)(&detail.h, &first.h));
    EXPECT_EQ(before + 1, PortalUserUseCount(&first.h));
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailSetWrongPINFault)(&detail.h, &second.h));
    EXPECT_EQ(before, PortalUserUseCount(&first.h));
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_WrongPINFault, KindOf_(&detail.h));
    EXPECT_EQ("<detail><WrongPINFault><ErrorMessage>second</ErrorMessage></WrongPINFault></detail>", Detail_(&detail.h, PU_NS_));
    /* Setting the fault already held, from the caller's handle, keeps it alive. */
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailSetWrongPINFault)(&detail.h, &second.h));
    EXPECT_EQ(2, PortalUserUseCount(&second.h));
    EXPECT_EQ("<detail><WrongPINFault><ErrorMessage>second</ErrorMessage></WrongPINFault></detail>", Detail_(&detail.h, PU_NS_));

    /* The two prefix kinds stay two kinds and two elements. */
    Handle_ exception, fault;
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailConstructPrefixNotConfiguredException)(&exception.h, &first.h, A_()));
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailConstructPrefixNotConfiguredFault)(&fault.h, &first.h, A_()));
    EXPECT_NE(KindOf_(&exception.h), KindOf_(&fault.h));
    EXPECT_EQ("<detail><PrefixNotConfiguredException><ErrorMessage>first</ErrorMessage></PrefixNotConfiguredException></detail>",
              Detail_(&exception.h, PU_NS_));
    EXPECT_EQ("<detail><PrefixNotConfiguredFault><ErrorMessage>first</ErrorMessage></PrefixNotConfiguredFault></detail>",
              Detail_(&fault.h, PU_NS_));

    /* A content copy shares the parameter, a deep copy holds its own with the same text. */
    const int32_t held = PortalUserUseCount(&second.h);
    const ZelSharedPtr* content = PU_(ErrorMessageDetailGetContent)(&detail.h);
    PU_(ErrorMessageDetailContentBody) copy;
    PU_(ErrorMessageDetailContentConstructCopy)(&copy, static_cast<const PU_(ErrorMessageDetailContentBody)*>(content->object));
    EXPECT_EQ(held + 1, PortalUserUseCount(&second.h));
    PU_(ErrorMessageDetailContentDestruct)(&copy);
    EXPECT_EQ(held, PortalUserUseCount(&second.h));
    Handle_ deep, shared;
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailConstructDeepCopy)(&deep.h, &detail.h));
    EXPECT_EQ(held, PortalUserUseCount(&second.h));
    EXPECT_EQ(Detail_(&detail.h, PU_NS_), Detail_(&deep.h, PU_NS_));
    /* A setter on a shared detail changes only the handle it was called on. */
    ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructCopy(&shared.h, &detail.h);
    ASSERT_NE(nullptr, PU_(ErrorMessageDetailSetControlMeetingFault)(&shared.h, &first.h));
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_WrongPINFault, KindOf_(&detail.h));
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_ControlMeetingFault, KindOf_(&shared.h));
    /* A type-level set on an empty handle changes nothing. */
    Handle_ nothing;
    EXPECT_EQ(nullptr, PU_(ErrorMessageDetailSetGeneralFault)(&nothing.h, &first.h));
    EXPECT_EQ(nullptr, nothing.h.object);
}

/* The fault answer, read through its cell and written by its document writer. */
struct Root_
{
    const char* element;
    ZelXsdRootCell* cell;
    ZelBool (*write)(const ZelSharedPtr*, uint32_t, ZelString*);
};

#define PU_ROOT_(Type) {#Type, &kZelPortalUserProtocol##Type##RootCell, PU_(Type##Serialize)}

const Root_ kFaultResponse_ = PU_ROOT_(FaultResponse);

/* The document as the cell reads it and the writer writes it; "<null>" when it does not parse. */
std::string RoundTrip_(const Root_& root, const std::string& text, int32_t* kind = nullptr)
{
    ZelSharedPtr* value = ZelXsdBindingParse(root.cell, text.data(), text.size(), 0, A_());
    if (value == NULL)
        return "<null>";
    if (kind != nullptr)
        *kind = PU_(ErrorMessageDetailContentGetKind)(PU_(ErrorMessageDetailGetContent)(PU_(FaultResponseGetDetail)(value)));
    const std::string written = TestWritten([&](ZelString* o) { return root.write(value, 0, o); });
    ZelXsdBindingDelete(value);
    return written;
}

int Python_(const std::string& script, const std::string& arguments, std::string* printed)
{
    return PortalUserPython("'" QUILO_SCHEMA_DIR "/" + script + "' " + arguments, printed);
}

/* xmlschema builds a fault answer of every kind, with and without its text, from data (the elements
   themselves are read and written against its instances with the other entries); each reads with
   its kind, writes back valid for xmllint and xmlschema and canonically equal, and a second round
   trip changes nothing. */
TEST(ZelSchemaPortalUserGroupThree, EveryFaultKindOfASecondImplementationReadsAndWritesBack)
{
    char dirTemplate[] = "/tmp/quilo-portal-user-three-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    std::string printed;
    ASSERT_EQ(0, Python_("tests/fault_instances.py", "'" + std::string(PortalUserSchema()) + "' '" + dir + "'", &printed)) << printed;

    std::string files;
    XmlLintBatch lint(PortalUserSchema());
    auto check = [&](const Root_& root, const std::string& file, int32_t expectedKind)
    {
        SCOPED_TRACE(file);
        const std::string theirs = PortalUserReadFile(dir + "/" + file + ".xml");
        ASSERT_FALSE(theirs.empty());
        int32_t kind = -1;
        const std::string ours = RoundTrip_(root, theirs, expectedKind >= 0 ? &kind : nullptr);
        ASSERT_NE("<null>", ours) << theirs;
        EXPECT_EQ(ours, RoundTrip_(root, ours));
        if (expectedKind >= 0)
            EXPECT_EQ(expectedKind, kind);
        lint.Add(file, ours);
        std::ofstream(dir + "/" + file + ".ours.xml", std::ios::binary) << ours;
        files += " " + file;
    };
    /* fault_instances.py names the fault elements in the schema's order: kinds 1 to 17 without 3
       and 6. */
    int32_t kind = 0;
    for (size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1)
    {
        const std::string fault = printed.substr(at, end - at);
        kind += kind == 2 || kind == 5 ? 2 : 1;
        EXPECT_STREQ(fault.c_str(), PU_(ErrorMessageDetailContentKindToString)(kind));
        check(kFaultResponse_, "FaultResponse." + fault, kind);
        check(kFaultResponse_, "FaultResponse." + fault + ".bare", kind);
    }
    EXPECT_EQ(17, kind);
    lint.ExpectAllValid();
    printed.clear();
    EXPECT_EQ(0, Python_("../../tests/support/xsd_instances.py", "check '" + std::string(PortalUserSchema()) + "' '" + dir + "'" + files, &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find("30 documents, 0 differences")) << printed;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(cleanup.c_str()));
}

/* Every failing allocation while building, changing, copying and writing a fault leaves nothing
   behind, and a detail is never half built. */
TEST(ZelSchemaPortalUserFaults, EveryAllocationFailureLeaksNothing)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelAllocator* a = allocator.get();
            ZelSharedPtr param, detail, fault, copy, deep;
            for (ZelSharedPtr* h : {&param, &detail, &fault, &copy, &deep})
                ZelSharedPtrConstructDefault(h);
            bool done = false;
            if (PU_(ErrorMessageParamConstruct)(&param, a) &&
                PU_(ErrorMessageParamSetErrorMessage)(&param, "an error text long enough to be stored apart") &&
                PU_(ErrorMessageDetailConstructGeneralFault)(&detail, &param, a))
            {
                EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_FAULT_GeneralFault, KindOf_(&detail));
                if (PU_(FaultResponseConstructCStr)(&fault, "soap:Server", "a fault string of some length", &detail, a))
                {
                    ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructCopy(&copy, &fault);
                    if (PU_(FaultResponseSetFaultstring)(&copy, "another fault string of some length") == NULL)
                        EXPECT_EQ("a fault string of some length", PortalUserText(PU_(FaultResponseGetFaultstring)(&copy)));
                    else if (PU_(ErrorMessageDetailSetQuiloReplayNotAvailableFault)(&detail, &param) &&
                             ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDeepCopy(&deep, &fault))
                        done = TestWritten([&](ZelString* o) { return PU_(FaultResponseSerializeElement)(&deep, 0, o); }, a) != "<failed>";
                }
            }
            for (ZelSharedPtr* h : {&param, &detail, &fault, &copy, &deep})
                ZelSharedPtrDestruct(h);
            return done;
        },
        8);
}

} // namespace QUILO_UNITY_ID
} // namespace
