#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "schemas/ZelCmcp/tests/CmcpCommandBodyRead.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_CMCP_NAMESPACE
#define XMLNS_ " xmlns=\"" NS_ "\""

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* The command framing declares these elements; the tests declare them globally, under the names of
   each rendering, so that xmllint can check what the element writers give. */
struct Declared_
{
    const char* name;
    const char* type;
    const char* shortName;
};
const Declared_ kDeclared[] = {
    {"conferenceCreate", "ConferenceCreate", "cCreate"}, {"conferenceModify", "ConferenceModify", "cModify"},
    {"conferenceDestroy", "ConferenceDestroy", "cDestroy"}, {"mesh", "Mesh", "me"}, {"unmesh", "Unmesh", "ume"},
    {"addUsers", "AddUsers", "addUsers"}, {"joined", "Joined", "joined"}, {"left", "Left", "left"},
    {"conferenceJoin", "ConferenceJoin", "cJoin"}, {"conferenceAccept", "ConferenceAccept", "cAcc"},
    {"conferenceReject", "ConferenceReject", "cRej"}, {"conferenceLeave", "ConferenceLeave", "cLeave"},
    {"conferenceUpdate", "ConferenceUpdate", "cUpd"}, {"conferenceShow", "ConferenceShow", "cShow"},
    {"profile", "Profile", "profile"}, {"Participant", "Participant", "Participant"}, {"user", "User", "user"},
    {"sourceRestrictions", "SourceRestrictions", "sourceRestrictions"}, {"generation", "Generation", "gen"},
    {"block", "ParticipantBlock", "block"},
};

/* A schema file that includes the vocabulary and declares the elements above; unlinked at exit. */
class DeclaringSchema_
{
public:
    explicit DeclaringSchema_(bool shortNames)
    {
        std::string text = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:c=\"" NS_
                           "\" targetNamespace=\"" NS_ "\" elementFormDefault=\"qualified\">"
                           "<xs:include schemaLocation=\"";
        text += shortNames ? QUILO_GENERATED_DIR "/schemas/ZelCmcp/ZelCmcp.short.xsd" : QUILO_SCHEMA_DIR "/ZelCmcp.xsd";
        text += "\"/>";
        for (const Declared_& d : kDeclared)
            text += std::string("<xs:element name=\"") + (shortNames ? d.shortName : d.name) + "\" type=\"c:" + d.type +
                    "\"/>";
        text += "</xs:schema>";
        path_ = XmlLintTempFile(text, ".xsd");
    }
    ~DeclaringSchema_() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& SchemaFor_(bool shortNames)
{
    static const DeclaringSchema_ longForm(false), shortForm(true);
    return shortNames ? shortForm.path() : longForm.path();
}

/* Owns the handles a case builds. */
struct Values_
{
    std::vector<ZelSharedPtr*> handles;
    std::vector<ZelVector<ZelSharedPtr>*> vectors;
    ZelSharedPtr* Handle()
    {
        handles.push_back(new ZelSharedPtr());
        return handles.back();
    }
    ZelVector<ZelSharedPtr>* Vector(std::initializer_list<const ZelSharedPtr*> entries)
    {
        auto* v = new ZelVector<ZelSharedPtr>();
        ZelVectorConstructDefault(v, Default_());
        for (const ZelSharedPtr* e : entries)
            EXPECT_TRUE(ZelVectorPushBack(v, e));
        vectors.push_back(v);
        return v;
    }
    ~Values_()
    {
        for (ZelSharedPtr* h : handles)
        {
            ZelSharedPtrDestruct(h);
            delete h;
        }
        for (ZelVector<ZelSharedPtr>* v : vectors)
        {
            ZelVectorDestruct(v);
            delete v;
        }
    }
};

ZelSharedPtr* User_(Values_& v, const char* conf, const char* resource, const char* id)
{
    ZelSharedPtr* user = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpUserConstruct(user, conf, resource, id, Default_()));
    return user;
}

ZelSharedPtr* Profile_(Values_& v)
{
    ZelSharedPtr *defaults = v.Handle(), *own = v.Handle(), *participant = v.Handle(), *profile = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsConstructDefault(defaults, Default_()));
    EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetInteractiveVideo(defaults, ZEL_FALSE));
    EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsConstructDefault(own, Default_()));
    EXPECT_NE(nullptr, ZelCmcpParticipantConstruct(participant, "p<1>", own, Default_()));
    EXPECT_NE(nullptr, ZelCmcpProfileConstruct(profile, defaults, Default_()));
    EXPECT_NE(nullptr, ZelCmcpProfileSetParticipant(profile, v.Vector({participant})));
    return profile;
}

ZelSharedPtr* Create_(Values_& v)
{
    ZelSharedPtr* create = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpConferenceCreateConstruct(create, "Weekly", Default_()));
    EXPECT_NE(nullptr, ZelCmcpConferenceCreateSetId(create, "c-1"));
    EXPECT_NE(nullptr, ZelCmcpConferenceCreateSetProfile(create, Profile_(v)));
    EXPECT_NE(nullptr, ZelCmcpConferenceCreateSetUser(create, v.Vector({User_(v, "c-1", "r1", "ann"),
                                                                        User_(v, "c-1", "r2", "bob")})));
    return create;
}

ZelSharedPtr* Mesh_(Values_& v, bool unmesh = false)
{
    ZelSharedPtr *source = v.Handle(), *dest = v.Handle(), *mesh = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpMeshInfoConstructCStr(source, "conf-a", "node-a", Default_()));
    EXPECT_NE(nullptr, ZelCmcpMeshInfoConstructCStr(dest, "conf-b", "node-b", Default_()));
    if (unmesh)
    {
        EXPECT_NE(nullptr, ZelCmcpUnmeshConstruct(mesh, source, dest, "m-9", Default_()));
    }
    else
    {
        EXPECT_NE(nullptr, ZelCmcpMeshConstructCStr(mesh, source, dest, "m-9", Default_()));
    }
    return mesh;
}

ZelSharedPtr* AddUsers_(Values_& v)
{
    ZelSharedPtr* add = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpAddUsersConstructDefault(add, Default_()));
    EXPECT_NE(nullptr, ZelCmcpAddUsersSetUser(add, v.Vector({User_(v, "c", "r1", "ann"), User_(v, "c", "r2", "bob")})));
    return add;
}

ZelSharedPtr* FullJoin_(Values_& v)
{
    ZelSharedPtr *source = v.Handle(), *other = v.Handle(), *join = v.Handle();
    EXPECT_NE(nullptr, ZelProtocolSourceConstructCStr(source, 7, "video", Default_()));
    EXPECT_NE(nullptr, ZelProtocolSourceConstructCStr(other, 8, "audio", Default_()));
    // As the parser presets it, so that what is read back writes the same.
    EXPECT_NE(nullptr, ZelProtocolSourceSetDyn(source, ZEL_TRUE));
    EXPECT_NE(nullptr, ZelProtocolSourceSetDyn(other, ZEL_TRUE));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinConstruct(join, "room<7>", Default_()));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetMeshId(join, "m"));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetSource(join, v.Vector({source, other})));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetLocalConferenceId(join, "l"));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetPassword(join, "pw"));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetSession(join, "s"));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetDisplayText(join, "A & B"));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetGm(join, 2));
    EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetRecording(join, ZEL_TRUE));
    return join;
}

ZelSharedPtr* Leave_(Values_& v)
{
    ZelSharedPtr* leave = v.Handle();
    EXPECT_NE(nullptr, ZelCmcpConferenceLeaveConstructFromValues(leave, "room-7", Default_()));
    EXPECT_NE(nullptr, ZelCmcpConferenceLeaveSetReason(leave, 903));
    return leave;
}

ZelSharedPtr* Show_(Values_& v, uint32_t state)
{
    ZelSharedPtr *params = v.Handle(), *show = v.Handle();
    EXPECT_NE(nullptr, ZelProtocolShowParametersConstruct(params, Default_()));
    EXPECT_NE(nullptr, ZelProtocolShowParametersSetFramesPerSec(params, 30));
    EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceShowConstructFromValues(show, "cam-1", state, Default_()));
    EXPECT_NE(nullptr, ZelCmcpConferenceShowSetParams(show, params));
    return show;
}

using Writer_ = std::function<ZelBool(const ZelSharedPtr*, uint32_t, ZelString*)>;

/* An element written where no namespace is in scope, under the name that its writer picks. */
template <ZelBool (*Write)(const ZelSharedPtr*, const char*, const char*, uint32_t, ZelString*)>
Writer_ Element_()
{
    return [](const ZelSharedPtr* value, uint32_t flags, ZelString* out) { return Write(value, "", "", flags, out); };
}

/* A record written under a name of the caller's. */
template <ZelBool (*Write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*)>
Writer_ Named_(const char* name)
{
    return [name](const ZelSharedPtr* value, uint32_t flags, ZelString* out) {
        return Write(value, name, "", NS_, "", flags, out);
    };
}

struct OutputCase_
{
    const char* what;
    ZelSharedPtr* (*build)(Values_&);
    Writer_ write;
    uint32_t flags;
    const char* expected;
    bool valid; // a code outside an enumeration is written empty, which the schema refuses
};

TEST(ZelCmcp, WritesEveryTypeAsTheDocumentsOfTheProtocolHaveIt)
{
    const OutputCase_ cases[] = {
        {"default profile",
         [](Values_& v) {
             ZelSharedPtr* p = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpProfileConstructDefault(p, Default_()));
             return p;
         },
         Named_<ZelCmcpProfileWrite>("profile"), 1, "<profile" XMLNS_ "><ParticipantDefault></ParticipantDefault></profile>",
         true},
        {"default participant",
         [](Values_& v) {
             ZelSharedPtr* p = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpParticipantConstructDefault(p, Default_()));
             return p;
         },
         Named_<ZelCmcpParticipantWrite>("Participant"), 0,
         "<Participant" XMLNS_ "><id></id><sourceRestrictions></sourceRestrictions></Participant>", true},
        {"profile with a participant",
         [](Values_& v) { return Profile_(v); }, Named_<ZelCmcpProfileSerialize>("profile"), 1,
         "<profile" XMLNS_ "><ParticipantDefault interactiveVideo=\"false\"></ParticipantDefault><Participant>"
         "<id>p&lt;1></id><sourceRestrictions></sourceRestrictions></Participant></profile>",
         true},
        {"default user",
         [](Values_& v) {
             ZelSharedPtr* u = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpUserConstructDefault(u, Default_()));
             return u;
         },
         Named_<ZelCmcpUserWrite>("user"), 0, "<user" XMLNS_ " conf=\"\" resource=\"\" id=\"\"></user>", true},
        {"user with markup and kept attribute text",
         [](Values_& v) {
             ZelSharedPtr* u = User_(v, "a\"b&c<d>", "r", "i");
             EXPECT_NE(nullptr, ZelCmcpUserSetUnparsed(u, "x=\"1\""));
             return u;
         },
         Named_<ZelCmcpUserWrite>("user"), 0,
         "<user" XMLNS_ " conf=\"a&quot;b&amp;c&lt;d>\" resource=\"r\" id=\"i\" unparsed=\"x=&quot;1&quot;\"></user>", false},
        {"six flags in their order",
         [](Values_& v) {
             ZelSharedPtr* s = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsConstructDefault(s, Default_()));
             // Set in reverse: the order written is the schema's.
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetNoninteractiveOther(s, ZEL_TRUE));
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetInteractiveOther(s, ZEL_FALSE));
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetNoninteractiveVideo(s, ZEL_TRUE));
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetInteractiveVideo(s, ZEL_FALSE));
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetNoninteractiveAudio(s, ZEL_TRUE));
             EXPECT_NE(nullptr, ZelCmcpSourceRestrictionsSetInteractiveAudio(s, 7)); // any non-zero is true
             return s;
         },
         Named_<ZelCmcpSourceRestrictionsWrite>("sourceRestrictions"), 0,
         "<sourceRestrictions" XMLNS_ " interactiveAudio=\"true\" noninteractiveAudio=\"true\" interactiveVideo=\"false\""
         " noninteractiveVideo=\"true\" interactiveOther=\"false\" noninteractiveOther=\"true\"></sourceRestrictions>",
         true},
        {"default create", [](Values_& v) {
             ZelSharedPtr* c = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceCreateConstructDefault(c, Default_()));
             return c;
         },
         Element_<ZelCmcpConferenceCreateElementWrite>(), 0, "<conferenceCreate" XMLNS_ "><name></name></conferenceCreate>",
         true},
        {"create with every child, short names", Create_, Element_<ZelCmcpConferenceCreateElementWrite>(), 1,
         "<cCreate" XMLNS_ "><name>Weekly</name><id>c-1</id><profile><ParticipantDefault interactiveVideo=\"false\">"
         "</ParticipantDefault><Participant><id>p&lt;1></id><sourceRestrictions></sourceRestrictions></Participant>"
         "</profile><user conf=\"c-1\" resource=\"r1\" id=\"ann\"></user><user conf=\"c-1\" resource=\"r2\" id=\"bob\">"
         "</user></cCreate>",
         true},
        {"modify writes id before name",
         [](Values_& v) {
             ZelSharedPtr* m = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpConferenceModifyConstruct(m, "c-1", "Weekly", Default_()));
             return m;
         },
         Element_<ZelCmcpConferenceModifyElementWrite>(), 1, "<cModify" XMLNS_ "><id>c-1</id><name>Weekly</name></cModify>",
         true},
        {"destroy",
         [](Values_& v) {
             ZelSharedPtr* d = v.Handle();
             ZelString none;
             ZelStringConstructDefault(&none, Default_()); // no data: the empty text
             EXPECT_NE(nullptr, ZelCmcpConferenceDestroyConstructStr(d, &none, Default_()));
             ZelStringDestruct(&none);
             return d;
         },
         Element_<ZelCmcpConferenceDestroyElementWrite>(), 0,
         "<conferenceDestroy" XMLNS_ "><id></id></conferenceDestroy>", true},
        {"mesh", [](Values_& v) { return Mesh_(v); }, Element_<ZelCmcpMeshElementWrite>(), 0,
         "<mesh" XMLNS_ "><source><conf>conf-a</conf><node>node-a</node></source><dest><conf>conf-b</conf>"
         "<node>node-b</node></dest><meshId>m-9</meshId></mesh>",
         true},
        {"mesh, short names", [](Values_& v) { return Mesh_(v); }, Element_<ZelCmcpMeshElementWrite>(), 1,
         "<me" XMLNS_ "><source><conf>conf-a</conf><node>node-a</node></source><dest><conf>conf-b</conf>"
         "<node>node-b</node></dest><meshId>m-9</meshId></me>",
         true},
        {"unmesh, short names", [](Values_& v) { return Mesh_(v, true); }, Element_<ZelCmcpUnmeshElementWrite>(), 1,
         "<ume" XMLNS_ "><source><conf>conf-a</conf><node>node-a</node></source><dest><conf>conf-b</conf>"
         "<node>node-b</node></dest><meshId>m-9</meshId></ume>",
         true},
        {"addUsers keeps its name", AddUsers_, Element_<ZelCmcpAddUsersElementWrite>(), 1,
         "<addUsers" XMLNS_ "><user conf=\"c\" resource=\"r1\" id=\"ann\"></user><user conf=\"c\" resource=\"r2\" "
         "id=\"bob\"></user></addUsers>",
         true},
        {"addUsers with an empty list",
         [](Values_& v) {
             ZelSharedPtr* a = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpAddUsersConstruct(a, Default_()));
             EXPECT_NE(nullptr, ZelCmcpAddUsersSetUser(a, v.Vector({})));
             return a;
         },
         Element_<ZelCmcpAddUsersElementWrite>(), 0, "<addUsers" XMLNS_ "></addUsers>", true},
        {"joined",
         [](Values_& v) {
             ZelSharedPtr* j = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpJoinedConstruct(j, "", "", Default_()));
             return j;
         },
         Element_<ZelCmcpJoinedElementWrite>(), 1, "<joined" XMLNS_ " conf=\"\" resource=\"\"></joined>", true},
        {"join with every child", FullJoin_, Element_<ZelCmcpConferenceJoinElementWrite>(), 0,
         "<conferenceJoin" XMLNS_ " gm=\"gen\" recording=\"true\"><conference>room&lt;7></conference><meshId>m</meshId>"
         "<source id=\"7\" type=\"video\" dyn=\"true\"></source><source id=\"8\" type=\"audio\" dyn=\"true\">"
         "</source><localConferenceId>l"
         "</localConferenceId><password>pw</password><session>s</session><displayText>A &amp; B</displayText>"
         "</conferenceJoin>",
         true},
        {"join with every child, short names", FullJoin_, Element_<ZelCmcpConferenceJoinElementWrite>(), 1,
         "<cJoin" XMLNS_ " gm=\"gen\" recording=\"true\"><c>room&lt;7></c><mid>m</mid><src id=\"7\" type=\"video\" dyn=\"true\">"
         "</src><src id=\"8\" type=\"audio\" dyn=\"true\"></src><localConferenceId>l</localConferenceId><password>pw</password>"
         "<session>s</session><dt>A &amp; B</dt></cJoin>",
         true},
        {"ghost mode 3 is written empty",
         [](Values_& v) {
             ZelSharedPtr* j = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpConferenceJoinConstruct(j, "r", Default_()));
             EXPECT_NE(nullptr, ZelCmcpConferenceJoinSetGm(j, 3));
             return j;
         },
         Element_<ZelCmcpConferenceJoinElementWrite>(), 1, "<cJoin" XMLNS_ " gm=\"\"><c>r</c></cJoin>", false},
        {"accept", [](Values_& v) {
             ZelSharedPtr* a = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceAcceptConstructDefault(a, Default_()));
             return a;
         },
         Element_<ZelCmcpConferenceAcceptElementWrite>(), 1, "<cAcc" XMLNS_ "></cAcc>", true},
        {"reject", [](Values_& v) {
             ZelSharedPtr* r = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceRejectConstructFromValues(r, Default_()));
             return r;
         },
         Element_<ZelCmcpConferenceRejectElementWrite>(), 0, "<conferenceReject" XMLNS_ "></conferenceReject>", true},
        {"leave", Leave_, Element_<ZelCmcpConferenceLeaveElementWrite>(), 0,
         "<conferenceLeave" XMLNS_ "><conference>room-7</conference><reason>903</reason></conferenceLeave>", true},
        {"leave, short names", Leave_, Element_<ZelCmcpConferenceLeaveElementWrite>(), 1, "<cLeave" XMLNS_ "><c>room-7</c><rsn>903</rsn></cLeave>", true},
        {"update",
         [](Values_& v) {
             ZelSharedPtr* u = v.Handle();
             EXPECT_NE(nullptr, ZelCmcpConferenceUpdateConstructDefault(u, Default_()));
             EXPECT_NE(nullptr, ZelCmcpConferenceUpdateSetSelectable(u, ZEL_FALSE));
             EXPECT_NE(nullptr, ZelCmcpConferenceUpdateSetRecording(u, ZEL_TRUE));
             return u;
         },
         Element_<ZelCmcpConferenceUpdateElementWrite>(), 1, "<cUpd" XMLNS_ " recording=\"true\" selectable=\"false\"></cUpd>",
         true},
        {"show with state 2", [](Values_& v) { return Show_(v, 2); }, Element_<ZelCmcpConferenceShowElementWrite>(), 1,
         "<cShow" XMLNS_ "><sid>cam-1</sid><state>auto</state><p><fps xmlns=\"" ZEL_PROTOCOL_NAMESPACE
         "\">30</fps></p></cShow>",
         true},
        {"show with state 3", [](Values_& v) { return Show_(v, 3); }, Element_<ZelCmcpConferenceShowElementWrite>(), 0,
         "<conferenceShow" XMLNS_ "><sourceId>cam-1</sourceId><state></state><params><framesPerSec xmlns=\""
         ZEL_PROTOCOL_NAMESPACE "\">30</framesPerSec></params></conferenceShow>",
         false},
        {"generation 95 off",
         [](Values_& v) {
             ZelSharedPtr* g = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpGenerationConstructFromValues(g, 95, 1, Default_()));
             return g;
         },
         Named_<ZelCmcpGenerationWrite>("gen"), 1, "<gen" XMLNS_ " id=\"95\" state=\"off\"></gen>", true},
        {"generation params are par",
         [](Values_& v) {
             ZelSharedPtr *g = v.Handle(), *params = v.Handle();
             EXPECT_NE(nullptr, ZelProtocolShowParametersConstruct(params, Default_()));
             EXPECT_NE(nullptr, ZelCmcpGenerationConstruct(g, 0, 0, Default_()));
             EXPECT_NE(nullptr, ZelCmcpGenerationSetParams(g, params));
             return g;
         },
         Named_<ZelCmcpGenerationWrite>("gen"), 1, "<gen" XMLNS_ " id=\"0\" state=\"on\"><par></par></gen>", true},
        {"block id holding &",
         [](Values_& v) {
             ZelSharedPtr* b = v.Handle();
             EXPECT_NE(nullptr, ZelSharedPtr_ZelCmcpParticipantBlockConstructFromValues(b, "a&b", ZEL_FALSE, Default_()));
             return b;
         },
         Named_<ZelCmcpParticipantBlockWrite>("block"), 1, "<block" XMLNS_ " id=\"a&amp;b\" on=\"false\"></block>", true},
    };
    for (const OutputCase_& c : cases)
    {
        SCOPED_TRACE(c.what);
        Values_ values;
        ZelSharedPtr* value = c.build(values);
        const std::string written =
            TestWritten([&](ZelString* out) { return c.write(value, c.flags, out); });
        EXPECT_EQ(c.expected, written);
        if (c.valid)
            ExpectValidXml(written, SchemaFor_(c.flags != 0));
    }
}

TEST(ZelCmcp, ElementWritersDeclareTheNamespaceOnlyWhereItStarts)
{
    Values_ v;
    ZelSharedPtr* leave = v.Handle();
    ASSERT_NE(nullptr, ZelCmcpConferenceLeaveConstruct(leave, "r", Default_()));
    for (const char* scope : {"", "urn:other"})
        EXPECT_EQ("<cLeave" XMLNS_ "><c>r</c></cLeave>", TestWritten([&](ZelString* out) {
                      return ZelCmcpConferenceLeaveElementWrite(leave, scope, 1, out);
                  }));
    EXPECT_EQ("<conferenceLeave><conference>r</conference></conferenceLeave>", TestWritten([&](ZelString* out) {
                  return ZelCmcpConferenceLeaveElementWrite(leave, "ignored", NS_, 0, out);
              }));
    // Under an empty name only the children are written: no attributes, no tags.
    ZelSharedPtr* join = FullJoin_(v);
    EXPECT_EQ(0u, TestWritten([&](ZelString* out) {
                      return ZelCmcpConferenceJoinWrite(join, "", "", "", NS_, 1, out);
                  }).find("<c>room&lt;7></c><mid>")) ;
    // Kept children come back last and raw.
    ZelVector<ZelString> kept;
    ZelVectorConstructDefault(&kept, Default_());
    ZelString raw;
    ZelStringConstructCStr(&raw, "<o:x xmlns:o=\"urn:o\">&amp;</o:x>", Default_());
    ASSERT_TRUE(ZelVectorPushBack(&kept, &raw));
    ASSERT_NE(nullptr, ZelCmcpConferenceLeaveSetAny(leave, &kept));
    EXPECT_EQ("<cLeave" XMLNS_ "><c>r</c><o:x xmlns:o=\"urn:o\">&amp;</o:x></cLeave>",
              TestWritten([&](ZelString* out) { return ZelCmcpConferenceLeaveElementWrite(leave, "", 1, out); }));
    ZelStringDestruct(&raw);
    ZelVectorDestruct(&kept);
}

TEST(ZelCmcp, BareBodiesFromValuesAreWhatAHandleTakesOver)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    // The values constructor's body, wrapped afterwards, writes as the constructor's value does.
    ZelCmcpUserBody* body = ZelCmcpUserNew("c", "r&", "i", a);
    ASSERT_NE(nullptr, body);
    ZelSharedPtr user = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpUserConstruct(&user, body, a));
    EXPECT_EQ("<user conf=\"c\" resource=\"r&amp;\" id=\"i\"></user>", TestWritten([&](ZelString* out) {
                  return ZelCmcpUserWrite(&user, "user", "", "", NS_, 0, out);
              }));
    EXPECT_EQ(" conf=\"c\" resource=\"r&amp;\" id=\"i\"", TestWritten([&](ZelString* out) {
                  return ZelCmcpUserAttrsWriteMembers(&static_cast<const ZelCmcpUserBody*>(user.object)->attrs, "x", "y",
                                                      1, out);
              }));
    ZelSharedPtrDestruct(&user);

    // A default content body has its required member empty and no optional one.
    ZelCmcpConferenceJoinContentBody* content = ZelCmcpConferenceJoinContentNewDefault(a);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(0u, content->conference.size);
    EXPECT_EQ(0u, content->presence);
    ZelCmcpConferenceJoinContentDestructMembers(content);
    ZelAllocatorDeallocate(a, content, sizeof *content);
    ZelCmcpConferenceJoinContentBody* join = ZelCmcpConferenceJoinContentNew("room", a);
    ASSERT_NE(nullptr, join);
    ZelSharedPtr handle = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceJoinContentConstruct(&handle, join, a));
    EXPECT_EQ("<c>room</c>", TestWritten([&](ZelString* out) {
                  return ZelCmcpConferenceJoinContentWriteMembers(&handle, "", NS_, 1, out);
              }));
    ZelSharedPtrDestruct(&handle);

    // Attribute bodies from Alloc need nothing more; forgetting their flags leaves nothing to write.
    ZelCmcpConferenceJoinAttrsBody* attrs = ZelCmcpConferenceJoinAttrsAlloc(a);
    ASSERT_NE(nullptr, attrs);
    EXPECT_EQ(0u, attrs->presence);
    EXPECT_EQ(a, attrs->allocator);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceJoinAttrsConstruct(&handle, attrs, a));
    ASSERT_NE(nullptr, ZelCmcpConferenceJoinAttrsSetGm(&handle, 1));
    ASSERT_NE(nullptr, ZelCmcpConferenceJoinAttrsSetHidden(&handle, ZEL_TRUE));
    EXPECT_EQ(" gm=\"noGen\" hidden=\"true\"", TestWritten([&](ZelString* out) {
                  return ZelCmcpConferenceJoinAttrsWrite(&handle, out);
              }));
    EXPECT_EQ(attrs, ZelCmcpConferenceJoinAttrsClearPresence(attrs));
    EXPECT_EQ("", TestWritten([&](ZelString* out) { return ZelCmcpConferenceJoinAttrsWrite(&handle, out); }));
    ZelSharedPtrDestruct(&handle);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* A choice record made from one alternative holds a share of it (or the number itself), writes
   that alternative alone, and gives its share back when its members go; a packet writes its items
   in order, an item with nothing chosen writing nothing. */
TEST(ZelCmcp, ChoiceRecordsFromAnAlternativeAndThePacketsItems)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    ZelSharedPtr join = {};
    ASSERT_NE(nullptr, ZelCmcpConferenceJoinConstructCStr(&join, "room", a));
    const int32_t before = SchemaTestUseCount(&join);
    ZelCmcpCommandContentBody* command = ZelCmcpCommandContentNewConferenceJoin(&join, a);
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(before + 1, SchemaTestUseCount(&join));
    ZelSharedPtr content = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpCommandContentConstruct(&content, command, a));
    EXPECT_EQ("<conferenceJoin><conference>room</conference></conferenceJoin>",
              TestWritten([&](ZelString* out)
                          { return ZelCmcpCommandContentWriteMembers(&content, "", NS_, 0, out); }));
    ZelSharedPtrDestruct(&content);
    EXPECT_EQ(before, SchemaTestUseCount(&join));
    command = ZelCmcpCommandContentNewConferenceJoin(&join, a);
    ASSERT_NE(nullptr, command);
    ZelCmcpCommandContentDestructMembers(command);
    ZelAllocatorDeallocate(a, command, sizeof *command);
    EXPECT_EQ(before, SchemaTestUseCount(&join));
    ZelSharedPtrDestruct(&join);

    ZelCmcpPacketBody* packet = ZelCmcpPacketNew("src", "dst", 2, a);
    ASSERT_NE(nullptr, packet);
    /* A new packet has no item list: the caller filling the body builds one. */
    ASSERT_EQ(0u, packet->presence & 1u);
    ZelVectorConstructDefault(&packet->items, a);
    packet->presence |= 1u;
    ZelCmcpPacketContentChoiceBody* ack = ZelCmcpPacketContentChoiceNewAck(7, a);
    ASSERT_NE(nullptr, ack);
    EXPECT_EQ(3, ack->kind);
    EXPECT_EQ(7u, ack->value.ack);
    ZelCmcpPacketContentChoiceBody* nothing = ZelCmcpPacketContentChoiceAlloc(a);
    ASSERT_NE(nullptr, nothing);
    EXPECT_EQ(0, nothing->kind);
    ZelCmcpPacketContentChoiceBody* raw = ZelCmcpPacketContentChoiceNewUnparsed("<x xmlns=\"urn:x\"/>", a);
    ASSERT_NE(nullptr, raw);
    for (ZelCmcpPacketContentChoiceBody* item : {nothing, ack, raw})
    {
        ZelSharedPtr handle = {};
        ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpPacketContentChoiceConstruct(&handle, item, a));
        ASSERT_TRUE(ZelVectorPushBack(&packet->items, &handle));
        ZelSharedPtrDestruct(&handle);
    }
    EXPECT_EQ(
        "<ack>7</ack><x xmlns=\"urn:x\"/>",
        TestWritten([&](ZelString* out) { return ZelCmcpPacketWriteMembers(packet, "", NS_, 0, out); }));
    ZelCmcpPacketDestructMembers(packet);
    ZelAllocatorDeallocate(a, packet, sizeof *packet);

    /* The base's children alone, without its element. */
    ZelSharedPtr header = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelProtocolHeaderInfoConstructDefault(&header, a));
    const std::string base =
        TestWritten([&](ZelString* out) { return ZelCmcpCommandBaseWriteMembers(&header, "", NS_, 0, out); });
    EXPECT_EQ(0u, base.find("<dialogId")) << base;
    EXPECT_EQ(std::string::npos, base.find("headerInfo")) << base;

    /* The two types over the header take it first and share it, as their constructs do. */
    const int32_t shared = SchemaTestUseCount(&header);
    ZelCmcpReplyBody* reply = ZelCmcpReplyNew(&header, 403, a);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(header.object, reply->headerInfo.object);
    EXPECT_EQ(403u, static_cast<const ZelCmcpReplyAttrsBody*>(reply->attrs.object)->result);
    EXPECT_EQ(shared + 1, SchemaTestUseCount(&header));
    ZelCmcpReplyDestructMembers(reply);
    ZelAllocatorDeallocate(a, reply, sizeof *reply);
    ZelSharedPtr leave = {}, body = {};
    ASSERT_NE(nullptr, ZelCmcpConferenceLeaveConstruct(&leave, "room", a));
    ASSERT_NE(nullptr, ZelCmcpCommandContentConstructConferenceLeave(&body, &leave, a));
    ZelCmcpCommandBody* typed = ZelCmcpCommandNew(&header, &body, a);
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(header.object, typed->headerInfo.object);
    EXPECT_EQ(body.object, typed->content.object);
    ZelSharedPtr wrapped = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpCommandConstruct(&wrapped, typed, a));
    EXPECT_NE(std::string::npos, TestWritten([&](ZelString* out) {
                                     return ZelCmcpCommandSerialize(&wrapped, "command", "", "", NS_, 0, out);
                                 }).find("<conferenceLeave"));
    ZelSharedPtrDestruct(&wrapped);
    ZelSharedPtrDestruct(&body);
    ZelSharedPtrDestruct(&leave);
    EXPECT_EQ(shared, SchemaTestUseCount(&header));
    ZelSharedPtrDestruct(&header);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* The kept alternative of each choice that has one, built from C text under the plain name and from a
   ZelString under the Str name: the same record either way. */
TEST(ZelCmcp, AKeptAlternativeIsBuiltFromEitherTextForm)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    const char* raw = "<x xmlns=\"urn:x\">a&amp;b</x>";
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, raw, a));
    struct Case_
    {
        const char* what;
        ZelSharedPtr* (*fromCStr)(ZelSharedPtr*, const char*, ZelAllocator*);
        ZelSharedPtr* (*fromStr)(ZelSharedPtr*, const ZelString*, ZelAllocator*);
        int32_t (*kind)(const ZelSharedPtr*);
        int32_t unparsed;
        ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                         ZelString*);
    };
    const Case_ cases[] = {
        {"command", ZelCmcpCommandContentConstructUnparsed, ZelCmcpCommandContentConstructUnparsedStr,
         ZelCmcpCommandContentGetKind, 20, ZelCmcpCommandContentWrite},
        {"reply", ZelCmcpReplyContentChoiceConstructUnparsed, ZelCmcpReplyContentChoiceConstructUnparsedStr,
         ZelCmcpReplyContentChoiceGetKind, 3, ZelCmcpReplyContentChoiceWrite},
        {"packet", ZelCmcpPacketContentChoiceConstructUnparsed,
         ZelCmcpPacketContentChoiceConstructUnparsedStr, ZelCmcpPacketContentChoiceGetKind, 4,
         ZelCmcpPacketContentChoiceWrite},
    };
    for (const Case_& c : cases)
    {
        ZelSharedPtr fromCStr = {}, fromStr = {};
        ASSERT_NE(nullptr, c.fromCStr(&fromCStr, raw, a)) << c.what;
        ASSERT_NE(nullptr, c.fromStr(&fromStr, &text, a)) << c.what;
        EXPECT_EQ(c.unparsed, c.kind(&fromCStr)) << c.what;
        EXPECT_EQ(c.unparsed, c.kind(&fromStr)) << c.what;
        for (const ZelSharedPtr* h : {&fromCStr, &fromStr})
            EXPECT_EQ(raw, TestWritten([&](ZelString* out) { return c.write(h, "", "", "", NS_, 0, out); }))
                << c.what;
        ZelSharedPtrDestruct(&fromStr);
        ZelSharedPtrDestruct(&fromCStr);
    }
    ZelStringDestruct(&text);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* Every body reachable from a handle: the value's own, its parts' and those of every nested value. */
void Bodies_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle, std::vector<const void*>& out)
{
    if (handle->object == NULL)
        return;
    out.push_back(handle->object);
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember& m = unit->members[i];
        const void* member = ZelXsdHandleGetMember(unit, handle, i);
        if (m.storage != ZEL_XSD_STORE_HANDLE || member == NULL)
            continue;
        if (!m.repeated)
        {
            Bodies_(m.unit, static_cast<const ZelSharedPtr*>(member), out);
            continue;
        }
        const auto* v = static_cast<const ZelVector<ZelSharedPtr>*>(member);
        for (const ZelSharedPtr* e = v->begin; e != v->end; ++e)
            Bodies_(m.unit, e, out);
    }
}

std::set<const void*> BodySet_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle)
{
    std::vector<const void*> all;
    Bodies_(unit, handle, all);
    return std::set<const void*>(all.begin(), all.end());
}

size_t Shared_(const std::set<const void*>& a, const std::set<const void*>& b)
{
    size_t n = 0;
    for (const void* p : a)
        n += b.count(p);
    return n;
}

/* Sets a value's kept children to an empty list: a change of its content part alone. */
template <ZelVector<ZelString>* (*SetAny)(ZelSharedPtr*, const ZelVector<ZelString>*)>
bool SetNoChildren_(ZelSharedPtr* handle)
{
    ZelVector<ZelString> none;
    ZelVectorConstructDefault(&none, Default_());
    bool ok = SetAny(handle, &none) != NULL;
    ZelVectorDestruct(&none);
    return ok;
}

struct SharingCase_
{
    const char* what;
    const ZelXsdBindingUnit* unit;
    ZelSharedPtr* (*build)(Values_&);
    bool (*change)(ZelSharedPtr*); // one member of the content part
    Writer_ write;
};

TEST(ZelCmcp, CopiesOnWriteOnlyAlongThePathAndClonesShareNothing)
{
    const SharingCase_ cases[] = {
        {"profile", &kZelCmcpProfileUnit, Profile_, SetNoChildren_<ZelCmcpProfileSetAny>,
         Named_<ZelCmcpProfileWrite>("profile")},
        {"create", &kZelCmcpConferenceCreateUnit, Create_,
         [](ZelSharedPtr* h) { return ZelCmcpConferenceCreateSetId(h, "other") != NULL; },
         Element_<ZelCmcpConferenceCreateElementWrite>()},
        {"mesh", &kZelCmcpMeshUnit, [](Values_& v) { return Mesh_(v); },
         [](ZelSharedPtr* h) { return ZelCmcpMeshSetMeshId(h, "other") != NULL; }, Element_<ZelCmcpMeshElementWrite>()},
        {"addUsers", &kZelCmcpAddUsersUnit, AddUsers_,
         SetNoChildren_<ZelCmcpAddUsersSetAny>,
         Element_<ZelCmcpAddUsersElementWrite>()},
        {"join", &kZelCmcpConferenceJoinUnit, FullJoin_,
         [](ZelSharedPtr* h) {
             ZelString none;
             ZelStringConstructDefault(&none, Default_());
             bool ok = ZelCmcpConferenceJoinSetSessionStr(h, &none) != NULL;
             ZelStringDestruct(&none);
             return ok;
         },
         Element_<ZelCmcpConferenceJoinElementWrite>()},
        {"show", &kZelCmcpConferenceShowUnit, [](Values_& v) { return Show_(v, 0); },
         [](ZelSharedPtr* h) { return ZelCmcpConferenceShowSetState(h, 1) != NULL; },
         Element_<ZelCmcpConferenceShowElementWrite>()},
    };
    for (const SharingCase_& c : cases)
    {
        SCOPED_TRACE(c.what);
        Values_ values;
        ZelSharedPtr* original = c.build(values);
        const std::set<const void*> before = BodySet_(c.unit, original);
        ASSERT_GE(before.size(), 4u); // the value, its two parts and something nested
        const std::string written = TestWritten([&](ZelString* out) { return c.write(original, 0, out); });

        // A handle copy shares everything; making it exclusive copies the outer record alone.
        ZelSharedPtr copy = {};
        ZelSharedPtrConstructCopy(&copy, original);
        ASSERT_TRUE(ZelXsdHandleMakeExclusive(c.unit, &copy));
        EXPECT_NE(original->object, copy.object);
        EXPECT_EQ(before.size() - 1, Shared_(before, BodySet_(c.unit, &copy)));

        // A change copies the content part too, and nothing below it.
        ASSERT_TRUE(c.change(&copy));
        const std::set<const void*> changed = BodySet_(c.unit, &copy);
        EXPECT_EQ(before.size(), changed.size());
        EXPECT_EQ(before.size() - 2, Shared_(before, changed));
        EXPECT_EQ(before, BodySet_(c.unit, original));
        EXPECT_EQ(written, TestWritten([&](ZelString* out) { return c.write(original, 0, out); }));

        // A clone writes the same and shares no body at any depth.
        ZelSharedPtr clone = {};
        ASSERT_NE(nullptr, ZelXsdHandleConstructDeepCopy(c.unit, &clone, original));
        const std::set<const void*> cloned = BodySet_(c.unit, &clone);
        EXPECT_EQ(before.size(), cloned.size());
        EXPECT_EQ(0u, Shared_(before, cloned));
        EXPECT_EQ(written, TestWritten([&](ZelString* out) { return c.write(&clone, 0, out); }));
        ZelSharedPtrDestruct(&clone);
        ZelSharedPtrDestruct(&copy);
    }
}

/* A list names its sender twice, as the from attribute and as the from element: each part keeps its own
   member under that name, and setting one leaves the other alone. */
TEST(ZelCmcp, TheFromAttributeAndTheFromElementOfACommandsListAreApart)
{
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, Default_());
    ZelSharedPtr commands = {};
    ASSERT_NE(nullptr, ZelCmcpCommandsConstruct(&commands, "alice", &none, 5, Default_()));
    ASSERT_NE(nullptr, ZelCmcpCommandsSetAttrsFrom(&commands, "a@x"));
    ZelCmcpCommandsBody* body = static_cast<ZelCmcpCommandsBody*>(commands.object);
    const ZelCmcpCommandsAttrsBody* attrs = static_cast<const ZelCmcpCommandsAttrsBody*>(body->attrs.object);
    const ZelCmcpCommandsContentBody* content =
        static_cast<const ZelCmcpCommandsContentBody*>(body->content.object);
    EXPECT_NE(0u, attrs->presence & 2u);
    EXPECT_EQ("a@x", TestText(&attrs->from));
    EXPECT_EQ("alice", TestText(&content->from));

    ASSERT_NE(nullptr, ZelCmcpCommandsSetFrom(&commands, "bob"));
    body = static_cast<ZelCmcpCommandsBody*>(commands.object);
    attrs = static_cast<const ZelCmcpCommandsAttrsBody*>(body->attrs.object);
    content = static_cast<const ZelCmcpCommandsContentBody*>(body->content.object);
    EXPECT_EQ("a@x", TestText(&attrs->from));
    EXPECT_EQ("bob", TestText(&content->from));

    ASSERT_NE(nullptr, ZelCmcpCommandsAttrsSetFrom(&body->attrs, "c@y"));
    EXPECT_EQ("c@y", TestText(&attrs->from));
    EXPECT_EQ("bob", TestText(&content->from));

    /* "atomic" comes first and writes the literal of its code; a code outside the list, nothing. */
    const struct
    {
        uint32_t code;
        const char* text;
    } atomics[] = {{0, "0"}, {3, "3"}, {7, ""}};
    for (const auto& a : atomics)
    {
        SCOPED_TRACE(a.code);
        ASSERT_NE(nullptr, ZelCmcpCommandsSetAtomic(&commands, a.code));
        const std::string written =
            TestWritten([&](ZelString* out) { return ZelCmcpCommandsWriteDocument(&commands, 0, out); });
        EXPECT_EQ(0u, written.find(std::string("<commands xmlns=\"") + NS_ + "\" atomic=\"" + a.text +
                                   "\" version=\"5\" from=\"c@y\">"))
            << written;
    }
    ZelSharedPtrDestruct(&commands);
    ZelVectorDestruct(&none);
}

/* The parser asks for holders without the parts and required records that documents give, and fills
   in what a document left out before anyone sees the value: filled, a holder holds what a default
   one does, a record of its own in each place. */
TEST(ZelCmcp, AHolderMadeWithoutItsRecordsFillsThemAsItsDefault)
{
    const struct
    {
        const ZelXsdBindingUnit* unit;
        bool leftOut; // the holder has records to be made without
    } cases[] = {
        {&kZelCmcpMeshUnit, true}, {&kZelCmcpMeshContentUnit, true}, {&kZelCmcpMeshAttrsUnit, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit->typeName);
        const ZelXsdBindingUnit* reported = NULL;
        ZelXsdBindingReportPartsLeftOut(&reported);
        auto* holder = static_cast<ZelSharedPtr*>(ZelXsdHolderCreate(c.unit, Default_()));
        ZelXsdBindingReportPartsLeftOut(NULL);
        ASSERT_NE(nullptr, holder);
        EXPECT_EQ(c.leftOut ? c.unit : nullptr, reported);
        EXPECT_EQ(1u, BodySet_(c.unit, holder).size()) << "the holder's own body alone";
        ZelSharedPtr made = {};
        ASSERT_NE(nullptr, ZelXsdHandleConstructDefault(c.unit, &made, Default_()));
        if (reported != NULL)
            ASSERT_TRUE(ZelXsdHolderFillParts(reported, holder));
        const std::set<const void*> filled = BodySet_(c.unit, holder);
        EXPECT_EQ(BodySet_(c.unit, &made).size(), filled.size());
        EXPECT_EQ(0u, Shared_(filled, BodySet_(c.unit, &made)));
        const auto written = [&](const ZelSharedPtr* h, uint32_t flags)
        {
            return TestWritten(
                [&](ZelString* out)
                {
                    return c.unit->kind == ZEL_XSD_UNIT_TYPE
                               ? ZelXsdWriteType(c.unit, h, "", "", NS_, NS_, flags, out)
                               : ZelXsdWritePart(c.unit, h, "", "", NS_, NS_, flags, out);
                });
        };
        for (uint32_t flags : {0u, 1u})
            EXPECT_EQ(written(&made, flags), written(holder, flags));
        ZelSharedPtrDestruct(&made);
        ZelXsdHolderDestroy(holder, Default_());
    }
}

/* A parsed record shares no body with another, and a change to a copy leaves the parse as it was. */
TEST(ZelCmcp, ParsedRecordsCopyOnWriteOnlyAlongThePath)
{
    Values_ v;
    const std::string document =
        TestWritten([&](ZelString* out) { return ZelCmcpMeshElementWrite(Mesh_(v), "", "", 0, out); });
    const CmcpCommandBodyRead read(CmcpCommandDocument(document));
    const ZelSharedPtr* parsed = read.body();
    ASSERT_NE(nullptr, parsed) << document;
    const std::set<const void*> bodies = BodySet_(&kZelCmcpMeshUnit, parsed);
    EXPECT_EQ(BodySet_(&kZelCmcpMeshUnit, Mesh_(v)).size(), bodies.size());
    ZelSharedPtr copy = {};
    ZelSharedPtrConstructCopy(&copy, parsed);
    ASSERT_NE(nullptr, ZelCmcpMeshSetMeshId(&copy, "other"));
    EXPECT_EQ(bodies.size() - 2, Shared_(bodies, BodySet_(&kZelCmcpMeshUnit, &copy)));
    EXPECT_EQ(document,
              TestWritten([&](ZelString* out) { return ZelCmcpMeshElementWrite(parsed, "", "", 0, out); }));
    ZelSharedPtrDestruct(&copy);
}

static uint32_t MemberHint_(const ZelXsdBindingMember* m)
{
    if (m->role == ZEL_XSD_ROLE_ATTRIBUTE || m->role == ZEL_XSD_ROLE_UNPARSED)
        return static_cast<const ZelXsdAttributeUseDescriptor*>(m->descriptor)->memberHint;
    return static_cast<const ZelXsdParticleDescriptor*>(m->descriptor)->memberHint;
}

/* Each generated descriptor names the member that stores it, and the setter stores into the
   descriptor's own member whatever index it is given: a descriptor bound in two units names its
   member in one of them alone. */
TEST(ZelCmcp, TheSetterStoresIntoTheDescriptorsMemberWhateverIndexItIsGiven)
{
    for (const ZelXsdBindingUnit* unit : {&kZelCmcpMeshUnit, &kZelCmcpMeshAttrsUnit, &kZelCmcpMeshContentUnit,
                                          &kZelCmcpConferenceJoinContentUnit})
        for (uint32_t i = 0; i < unit->memberCount; ++i)
            if (unit->members[i].descriptor != NULL)
            {
                EXPECT_EQ(i, MemberHint_(&unit->members[i])) << unit->typeName << " member " << i;
            }

    const ZelXsdBindingUnit* unit = &kZelCmcpMeshContentUnit;
    uint32_t meshId = 0;
    while (meshId < unit->memberCount && strcmp(unit->members[meshId].name, "meshId") != 0)
        ++meshId;
    ASSERT_LT(meshId, unit->memberCount);
    // The other indices name the mesh's source and dest records.
    for (uint32_t hint : {meshId, 0u, 1u, unit->memberCount, (uint32_t)ZEL_XSD_NO_MEMBER})
    {
        SCOPED_TRACE(hint);
        auto* holder = static_cast<ZelSharedPtr*>(ZelXsdHolderCreate(unit, Default_()));
        ASSERT_NE(nullptr, holder);
        const auto* body = static_cast<const ZelCmcpMeshContentBody*>(holder->object);
        const ZelSharedPtr source = body->source, dest = body->dest;
        ZelString id;
        ASSERT_NE(nullptr, ZelStringConstructCStrLen(&id, "mesh-7", 6, Default_()));
        EXPECT_TRUE(ZelXsdUnitSetAt(unit, holder, &id, unit->members[meshId].descriptor, hint));
        body = static_cast<const ZelCmcpMeshContentBody*>(holder->object);
        EXPECT_STREQ("mesh-7", ZelStringCStr(&body->meshId));
        EXPECT_EQ(source.refCount, body->source.refCount);
        EXPECT_EQ(dest.refCount, body->dest.refCount);
        ZelStringDestruct(&id);
        ZelXsdHolderDestroy(holder, Default_());
    }
}

TEST(ZelCmcp, ASetterThatCannotCopyASharedValueChangesNothing)
{
    ZelTestAllocator allocator;
    ZelSharedPtr join = {}, copy = {};
    ASSERT_NE(nullptr, ZelCmcpConferenceJoinConstruct(&join, "r", allocator.get()));
    ZelSharedPtrConstructCopy(&copy, &join);
    allocator.FailNow();
    EXPECT_EQ(nullptr, ZelCmcpConferenceJoinSetSession(&copy, "s"));
    EXPECT_EQ(nullptr, ZelCmcpConferenceJoinSetGm(&copy, 1));
    allocator.Heal();
    EXPECT_TRUE(ZelSharedPtr_ZelCmcpConferenceJoinEqual(&join, &copy));
    EXPECT_EQ(0u, ZelCmcpConferenceJoinContentGetPresence(
                      &static_cast<const ZelCmcpConferenceJoinBody*>(join.object)->content));
    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, ZelCmcpConferenceJoinSetSession(&empty, "s"));
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&join);
    EXPECT_EQ(0u, allocator.LiveCount());
}

struct EnumCase_
{
    const char* name;
    uint32_t* (*fromString)(uint32_t*, const ZelString*);
    uint32_t* (*constructDefault)(uint32_t*, ZelAllocator*);
    const char* (*getName)(uint32_t);
    ZelString* (*appendName)(uint32_t, ZelString*);
    std::vector<const char*> literals;
    std::vector<const char*> misses;
};

TEST(ZelCmcp, EnumerationsMatchExactlyAndNameWhatTheyDoNotKnowError)
{
    const EnumCase_ cases[] = {
        {"ghost mode",
         ZelCmcpGhostModeConvXml2C,
         ZelCmcpGhostModeConstructDefault,
         ZelCmcpGhostModeGetName,
         ZelCmcpGhostModeAppendName,
         {"noSel", "noGen", "gen"},
         {"NOSEL", "nosel", "", "gen ", "off"}},
        {"stream state",
         ZelCmcpStreamStateFromString,
         ZelCmcpStreamStateConstructDefault,
         ZelCmcpStreamStateGetName,
         ZelCmcpStreamStateAppendName,
         {"on", "off", "auto"},
         {"On", "", "noGen"}},
        {"generation state",
         ZelCmcpGenerationStateFromString,
         ZelCmcpGenerationStateConstructDefault,
         ZelCmcpGenerationStateGetName,
         ZelCmcpGenerationStateAppendName,
         {"on", "off"},
         {"OFF", "auto", ""}},
        /* "Show Self" must not stop at the longer text that begins with it. */
        {"self-view policy",
         ZelCmcpSelfViewPolicyFromString,
         ZelCmcpSelfViewPolicyConstructDefault,
         ZelCmcpSelfViewPolicyGetName,
         ZelCmcpSelfViewPolicyAppendName,
         {"Hide Self", "Show Self", "Show Self If No Other"},
         {"show self", "Show Self ", "Show", "HideSelf"}},
        {"dynamic view policy",
         ZelCmcpDynamicViewPolicyFromString,
         ZelCmcpDynamicViewPolicyConstructDefault,
         ZelCmcpDynamicViewPolicyGetName,
         ZelCmcpDynamicViewPolicyAppendName,
         {"Show If Not Statically Viewed", "Show Even If Statically Viewed"},
         {"show if not statically viewed", "Show Even If Statically Viewed "}},
        {"audio stream selection policy",
         ZelCmcpDynamicAudioStreamSelectionPolicyFromString,
         ZelCmcpDynamicAudioStreamSelectionPolicyConstructDefault,
         ZelCmcpDynamicAudioStreamSelectionPolicyGetName,
         ZelCmcpDynamicAudioStreamSelectionPolicyAppendName,
         {"loudestSpeaker"},
         {"LoudestSpeaker", "loudestSpeaker "}},
    };
    for (const EnumCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelString text, out;
        ZelStringConstructDefault(&text, Default_());
        ZelStringConstructDefault(&out, Default_());
        for (uint32_t code = 0; code < c.literals.size(); ++code)
        {
            uint32_t value = 77;
            ASSERT_TRUE(ZelStringAssignCStr(&text, c.literals[code]));
            EXPECT_EQ(&value, c.fromString(&value, &text));
            EXPECT_EQ(code, value);
            EXPECT_STREQ(c.literals[code], c.getName(code));
        }
        for (const char* miss : c.misses)
        {
            uint32_t value = 77;
            ASSERT_TRUE(ZelStringAssignCStr(&text, miss));
            EXPECT_EQ(nullptr, c.fromString(&value, &text)) << miss;
            EXPECT_EQ(77u, value) << miss;
        }
        ZelString none;
        ZelStringConstructDefault(&none, Default_()); // no data: the empty text
        uint32_t value = 5;
        EXPECT_EQ(nullptr, c.fromString(&value, &none));
        EXPECT_EQ(5u, value);
        /* A default value is left for FromString or Assign to give. */
        EXPECT_EQ(&value, c.constructDefault(&value, Default_()));
        EXPECT_EQ(5u, value);
        const uint32_t outside = static_cast<uint32_t>(c.literals.size());
        EXPECT_STREQ("ERROR!", c.getName(outside));
        EXPECT_STREQ("ERROR!", c.getName(0xFFFFFFFFu));
        EXPECT_EQ(nullptr, c.appendName(outside, &out));
        EXPECT_EQ(&out, c.appendName(0, &out));
        EXPECT_EQ(c.literals[0], TestText(&out));
        ZelStringDestruct(&none);
        ZelStringDestruct(&text);
        ZelStringDestruct(&out);
    }
    EXPECT_TRUE(ZelCmcpGhostModeValidate("anything") && ZelCmcpGhostModeValidateAlt(""));
}

TEST(ZelCmcp, ParsesWhatItWritesUnderEitherName)
{
    Values_ v;
    for (uint32_t flags : {0u, 1u})
    {
        const std::string written = TestWritten([&](ZelString* out) {
            return ZelCmcpConferenceJoinElementWrite(FullJoin_(v), "", "", flags, out);
        });
        const CmcpCommandBodyRead read(CmcpCommandDocument(written));
        ASSERT_NE(nullptr, read.body()) << written;
        EXPECT_EQ(written, TestWritten(
                               [&](ZelString* out) {
                                   return ZelCmcpConferenceJoinElementWrite(read.body(), "", "", flags, out);
                               }));
    }
}

/* A seed of the fuzz target: its first byte picks the document's kind, the rest is the document. */
std::string Seed_(const char* file)
{
    std::ifstream in(std::string(QUILO_SCHEMA_DIR "/tests/corpus/") + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().substr(1);
}

TEST(ZelCmcp, AReceivedCommandDropsUndeclaredAttributesAndKeepsUndeclaredChildren)
{
    /* Peers write a boolean as a word or as a digit; it is written back as a word. */
    std::string digits = Seed_("create.xml");
    const std::string word = "interactiveAudio=\"true\"";
    ASSERT_NE(std::string::npos, digits.find(word));
    digits.replace(digits.find(word), word.size(), "interactiveAudio=\"1\"");
    for (const std::string& document : {Seed_("create.xml"), digits})
    {
        const CmcpCommandBodyRead read(document);
        ASSERT_EQ(1, read.kind()) << document; /* conferenceCreate */
        const std::string written = TestWritten(
            [&](ZelString* out) { return ZelCmcpConferenceCreateElementWrite(read.body(), "", "", 1, out); });
        EXPECT_EQ("<cCreate" XMLNS_ "><name>W</name><id>c</id><profile><ParticipantDefault interactiveAudio=\"true\" "
                  "noninteractiveVideo=\"false\"></ParticipantDefault><Participant><id>p</id><sourceRestrictions "
                  "interactiveOther=\"false\"><o:x xmlns:o=\"urn:o\"></o:x></sourceRestrictions></Participant></profile>"
                  "<user conf=\"c\" resource=\"r\" id=\"a&amp;b\"></user><o:y xmlns:o=\"urn:o\">t</o:y></cCreate>",
                  written)
            << document;
        ExpectValidXml(written, SchemaFor_(true));
    }
}

TEST(ZelCmcp, LeavesNothingBehindWhenAnAllocationFails)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelAllocator* a = allocator.get();
            ZelSharedPtr source = {}, dest = {}, mesh = {}, clone = {}, user = {}, create = {};
            bool ok = ZelCmcpMeshInfoConstruct(&source, "c", "n", a) != NULL &&
                      ZelCmcpMeshInfoConstruct(&dest, "c", "n", a) != NULL &&
                      ZelCmcpMeshConstruct(&mesh, &source, &dest, "m", a) != NULL &&
                      ZelCmcpMeshClone(&clone, &mesh) != NULL && ZelCmcpUserConstruct(&user, "c", "r", "i", a) != NULL &&
                      ZelCmcpConferenceCreateConstruct(&create, "n", a) != NULL;
            if (ok)
            {
                ZelVector<ZelSharedPtr> users;
                ZelVectorConstructDefault(&users, a);
                ok = ZelVectorPushBack(&users, &user) && ZelCmcpConferenceCreateSetUser(&create, &users) != NULL &&
                     TestWritten([&](ZelString* out) {
                         return ZelCmcpConferenceCreateElementWrite(&create, "", "", 1, out);
                     }, a) != "<failed>";
                ZelVectorDestruct(&users);
            }
            for (ZelSharedPtr* h : {&source, &dest, &mesh, &clone, &user, &create})
                ZelSharedPtrDestruct(h);
            return ok;
        },
        10);
}

/* Commands of derived types, each body in the command's choice, and repeated records: every step
   of the parse may meet a failed allocation, and none may leave a block behind or a value cut short. */
TEST(ZelCmcp, AParseThatRunsOutOfMemoryLeavesNothingBehind)
{
    std::string text =
        "<packet" XMLNS_ " srcUri=\"sip:a@example.com\" version=\"2\"><request transactionId=\"1\">"
        "<commands version=\"5\"><from>sip:a@example.com</from>";
    for (const char* body :
         {"<conferenceJoin "
          "gm=\"noGen\"><conference>room</conference><displayText>M</displayText></conferenceJoin>",
          "<conferenceShowSelected><video policy=\"Show Self\"><generation id=\"0\" "
          "state=\"on\"></generation>"
          "<generation id=\"1\" state=\"off\"></generation><block id=\"p\" on=\"true\"></block></video>"
          "</conferenceShowSelected>",
          "<conferenceLeave><conference>room</conference><reason>903</reason></conferenceLeave>"})
        text += std::string(
                    "<command><dialogId xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\"><local>7</local>"
                    "</dialogId>") +
                body + "</command>";
    text += "</commands></request></packet>";
    ZelSharedPtr* whole = ZelCmcpPacketParseDefault(text.data(), text.size(), Default_());
    ASSERT_NE(nullptr, whole);
    const std::string expected =
        TestWritten([&](ZelString* out) { return ZelCmcpPacketWriteDocument(whole, 0, out); });
    ZelCmcpPacketFree(whole);
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            ZelSharedPtr* packet = ZelCmcpPacketParseDefault(text.data(), text.size(), allocator.get());
            if (packet == NULL)
                return false;
            const bool same = TestWritten([&](ZelString* out)
                                          { return ZelCmcpPacketWriteDocument(packet, 0, out); }) == expected;
            ZelCmcpPacketFree(packet);
            return same;
        },
        20);
}

/* The lists of a dynamic video, built and released as the parser and the senders do, through the
   names of their own vectors: a copy shares the holders, an assignment takes the source's, a clear keeps
   the storage, and nothing outlives the destructs. */
TEST(ZelCmcp, GenerationAndBlockListsThroughTheirOwnVectorNames)
{
    struct Family_
    {
        const char* name;
        ZelSharedPtr* (*make)(ZelSharedPtr*, uint32_t, ZelAllocator*);
        ZelBool (*reserve)(ZelVector<ZelSharedPtr>*, size_t);
        ZelVector<ZelSharedPtr>* (*copy)(ZelVector<ZelSharedPtr>*, const ZelVector<ZelSharedPtr>*);
        ZelVector<ZelSharedPtr>* (*assign)(ZelVector<ZelSharedPtr>*, const ZelVector<ZelSharedPtr>*);
        void (*clear)(ZelVector<ZelSharedPtr>*);
        void (*destruct)(ZelVector<ZelSharedPtr>*);
    } const families[] = {
        {"generation",
         [](ZelSharedPtr* h, uint32_t n, ZelAllocator* a) {
             return ZelSharedPtr_ZelCmcpGenerationConstructFromValues(h, n, 0, a);
         },
         ZelVector_ZelCmcpGenerationReserve, ZelVector_ZelCmcpGenerationConstructCopy,
         ZelVector_ZelCmcpGenerationAssign, ZelVector_ZelCmcpGenerationClear, ZelVector_ZelCmcpGenerationDestruct},
        {"participant block",
         [](ZelSharedPtr* h, uint32_t n, ZelAllocator* a) {
             return ZelSharedPtr_ZelCmcpParticipantBlockConstructFromValues(h, n % 2 ? "odd" : "even", 1, a);
         },
         ZelVector_ZelCmcpParticipantBlockReserve, ZelVector_ZelCmcpParticipantBlockConstructCopy,
         ZelVector_ZelCmcpParticipantBlockAssign, ZelVector_ZelCmcpParticipantBlockClear,
         ZelVector_ZelCmcpParticipantBlockDestruct},
    };
    auto uses = [](const ZelSharedPtr* h) { return h->refCount != NULL ? h->refCount->useCount.load() : 0; };
    for (const Family_& f : families)
    {
        SCOPED_TRACE(f.name);
        ZelTestAllocator allocator;
        ZelVector<ZelSharedPtr> list, copy, other;
        ZelVectorConstructDefault(&list, allocator.get());
        ZelVectorConstructDefault(&other, allocator.get());
        ASSERT_TRUE(f.reserve(&list, 3));
        EXPECT_EQ(3u, ZelVectorCapacity(&list));
        ZelSharedPtr held[3] = {};
        for (uint32_t n = 0; n < 3; ++n)
        {
            ASSERT_NE(nullptr, f.make(&held[n], n, allocator.get()));
            ASSERT_TRUE(ZelVectorPushBack(&list, &held[n]));
        }
        EXPECT_EQ(3u, ZelVectorCapacity(&list)) << "the reserved storage took them";
        ASSERT_EQ(&copy, f.copy(&copy, &list));
        EXPECT_EQ(3, uses(&held[0]));
        ASSERT_TRUE(ZelVectorPushBack(&other, &held[2]));
        ASSERT_EQ(&other, f.assign(&other, &list));
        ASSERT_EQ(3u, ZelVectorSize(&other));
        EXPECT_EQ(held[1].object, other.begin[1].object);
        EXPECT_EQ(4, uses(&held[2]));
        f.clear(&list);
        EXPECT_EQ(0u, ZelVectorSize(&list));
        EXPECT_EQ(3u, ZelVectorCapacity(&list));
        EXPECT_EQ(3, uses(&held[0]));
        for (ZelVector<ZelSharedPtr>* v : {&list, &copy, &other})
            f.destruct(v);
        for (ZelSharedPtr& h : held)
        {
            EXPECT_EQ(1, uses(&h));
            ZelSharedPtrDestruct(&h);
        }
    }
}

/* New takes a record's required values; only a record without any builds from the allocator alone.
   A reply, like a command, is made only with its header first. */
template <typename A>
concept ReplyNewWithoutHeader_ = requires(A allocator)
{
    ZelCmcpReplyNew(1u, allocator);
};
template <typename A>
concept CommandNewFromAllocator_ = requires(A allocator)
{
    ZelCmcpCommandNew(allocator);
};
template <typename A>
concept JoinNewFromAllocator_ = requires(A allocator)
{
    ZelCmcpConferenceJoinNew(allocator);
};
template <typename A>
concept JoinContentNewFromAllocator_ = requires(A allocator)
{
    ZelCmcpConferenceJoinContentNew(allocator);
};
template <typename A>
concept JoinAttrsNewFromAllocator_ = requires(A allocator)
{
    ZelCmcpConferenceJoinAttrsNew(allocator);
};
static_assert(!ReplyNewWithoutHeader_<ZelAllocator*> && !CommandNewFromAllocator_<ZelAllocator*>,
              "an extending type's New takes the header first");
static_assert(!JoinNewFromAllocator_<ZelAllocator*> && !JoinContentNewFromAllocator_<ZelAllocator*>,
              "a record with required values has no New of the allocator alone");
static_assert(JoinAttrsNewFromAllocator_<ZelAllocator*>, "a record without required values has one");

TEST(ZelCmcp, TheGeneratorNamesEveryFunctionCallersUse)
{
    const std::string root = QUILO_SCHEMA_DIR "/../..";
    char dir[] = "/tmp/quilo-cmcp-names-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string command = "python3 '" + root + "/tools/schemagen/generate.py' --schema '" QUILO_SCHEMA_DIR
                                "/ZelCmcp.xsd' --annotations '" QUILO_SCHEMA_DIR "/ZelCmcp.annotations.json' "
                                "--vocabulary ZelCmcp --names --out '" + std::string(dir) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> emitted;
    char line[256];
    while (fgets(line, sizeof line, pipe) != NULL)
        emitted.insert(std::string(line, strcspn(line, "\n")));
    EXPECT_EQ(0, pclose(pipe));
    EXPECT_EQ(0, system(("rm -rf '" + std::string(dir) + "'").c_str()));
    std::ifstream wanted(QUILO_SCHEMA_DIR "/tests/ZelCmcp.names");
    std::string name;
    size_t count = 0;
    while (std::getline(wanted, name))
    {
        ++count;
        EXPECT_EQ(1u, emitted.count(name)) << name;
    }
    EXPECT_GT(count, 300u);
    /* Only the three documents are read whole, under the reading names alone; a command body is read
       inside its command. */
    const std::vector<std::string> reads = {
        "GetRootDescriptor", "Parse", "ParseCStr", "ParseString", "ParseDefault", "ParseCStrDefault", "Free"};
    const std::vector<std::string> otherNames = {"GetParseTable", "ParseBuffer", "ParseBufferCStr"};
    std::set<std::string> reading, expected;
    for (const char* kind : {"Commands", "Packet", "Replies"})
        for (const std::string& verb : reads)
            expected.insert(std::string("ZelCmcp") + kind + verb);
    for (const std::string& e : emitted)
        for (const std::vector<std::string>* verbs : {&reads, &otherNames})
            for (const std::string& verb : *verbs)
                if (e.size() > verb.size() && e.compare(e.size() - verb.size(), verb.size(), verb) == 0)
                    reading.insert(e);
    EXPECT_EQ(expected, reading);

    /* A choice record is built only by its alternative constructors or as kind 0 by Alloc, a
       content without optional members has no presence word to clear, and a packet's items are
       written by the packet record itself. */
    for (const char* absent :
         {"ZelCmcpCommandContentNew", "ZelCmcpCommandContentNewDefault", "ZelCmcpPacketContentChoiceNew",
          "ZelCmcpPacketContentChoiceNewDefault", "ZelCmcpRepliesContentChoiceNew",
          "ZelCmcpRepliesContentChoiceNewDefault", "ZelCmcpReplyContentChoiceNew",
          "ZelCmcpReplyContentChoiceNewDefault", "ZelCmcpCommandsContentClearPresence",
          "ZelCmcpRepliesContentClearPresence", "ZelCmcpPacketContentChoiceWriteMembers"})
        EXPECT_EQ(0u, emitted.count(absent)) << absent;
}

} // namespace QUILO_UNITY_ID
} // namespace
