#ifndef TESTS_SUPPORT_SCHEMAROUNDTRIPS_H
#define TESTS_SUPPORT_SCHEMAROUNDTRIPS_H

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXsdDescriptor.h"

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

/* Round trips of a vocabulary's global elements through documents that second implementations
   write: xsd_instances.py (xmlschema's XSD 1.1 encoder) and a zeep helper. An entry is any record
   with element, parse(data, length, flags, allocator), serialize(value, flags, output) and free. */

/* A temporary folder for one test suite's documents; it goes with the object. */
class SchemaTestFolder
{
  public:
    explicit SchemaTestFolder(const char* stem)
    {
        std::string pattern = std::string("/tmp/").append(stem).append("-XXXXXX");
        path_ = mkdtemp(&pattern[0]) ? pattern : "";
    }
    ~SchemaTestFolder()
    {
        if (!path_.empty())
            EXPECT_EQ(0, system(("rm -rf '" + path_ + "'").c_str()));
    }
    SchemaTestFolder(const SchemaTestFolder&) = delete;
    SchemaTestFolder& operator=(const SchemaTestFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

template <typename Entry>
std::string SchemaTestEntryWritten(const Entry& e, const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return e.serialize(value, 0, out); });
}

/* The document as the entry reads and writes it; "<null>" when it does not parse. */
template <typename Entry>
std::string SchemaTestEntryRoundTrip(const Entry& e, const std::string& text, uint32_t flags = 0)
{
    ZelSharedPtr* value = e.parse(text.data(), text.size(), flags, ZelAllocatorGetDefault());
    if (value == NULL)
        return "<null>";
    std::string written = SchemaTestEntryWritten(e, value);
    e.free(value);
    return written;
}

/* A root table's one particle: the element alone, once, qualified in the namespace. */
inline void ExpectRootParticle(const ZelXsdParticleDescriptor* root, const char* element, const char* ns)
{
    EXPECT_EQ(ZEL_XSD_PARTICLE_ELEMENT, (int)root->kind);
    EXPECT_EQ(1u, root->minOccurs);
    EXPECT_EQ(1u, root->maxOccurs);
    EXPECT_STREQ(element, root->element->localName);
    EXPECT_STREQ(ns, root->element->ns);
    EXPECT_EQ(1, root->element->qualified);
}

/* Every parse form of an entry that has them (parseCStrWithFlags, parseStringWithFlags, parseBuffer,
   parseCStr): a missing text or allocator gives null, a string without data and an empty text give
   null, and each form reads the document to what `expected` writes. */
template <typename Entry>
void ExpectEveryParseForm(const Entry& e, const std::string& doc, const std::string& expected)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    EXPECT_EQ(nullptr, e.parse(NULL, 4, 0, allocator));
    EXPECT_EQ(nullptr, e.parse(doc.data(), doc.size(), 0, NULL));
    EXPECT_EQ(nullptr, e.parseCStrWithFlags(NULL, 0, allocator));
    EXPECT_EQ(nullptr, e.parseCStrWithFlags(doc.c_str(), 0, NULL));
    EXPECT_EQ(nullptr, e.parseStringWithFlags(NULL, 0, allocator));
    EXPECT_EQ(nullptr, e.parseStringWithFlags(&text, 0, allocator));
    EXPECT_EQ(nullptr, e.parseBuffer(NULL, 4, allocator));
    EXPECT_EQ(nullptr, e.parseBuffer(doc.data(), doc.size(), NULL));
    EXPECT_EQ(nullptr, e.parseCStr(NULL, allocator));
    EXPECT_EQ(nullptr, e.parseCStr(doc.c_str(), NULL));
    EXPECT_EQ(nullptr, e.parseCStr("", allocator));
    e.free(NULL);
    ZelStringAssignCStr(&text, doc.c_str());
    ZelSharedPtr* forms[] = {
        e.parseCStrWithFlags(doc.c_str(), 0, allocator), e.parseStringWithFlags(&text, 0, allocator),
        e.parseBuffer(doc.data(), doc.size(), allocator), e.parseCStr(doc.c_str(), allocator)};
    for (ZelSharedPtr* value : forms)
    {
        EXPECT_NE(nullptr, value);
        if (value == NULL)
            continue;
        EXPECT_EQ(expected, SchemaTestEntryWritten(e, value));
        e.free(value);
    }
    ZelStringDestruct(&text);
}

/* A full and a minimal instance of each entry's element, written once by xsd_instances.py. */
class SchemaTestInstances
{
  public:
    SchemaTestInstances(const char* stem, std::string script, std::string schema)
        : folder_(stem), script_(std::move(script)), schema_(std::move(schema))
    {
    }
    template <typename Entry, size_t N>
    bool Write(const Entry (&entries)[N])
    {
        std::string roots;
        for (const Entry& e : entries)
            roots += std::string(" ") + e.element;
        std::string printed;
        const bool written = Run_("write", roots, &printed) == 0;
        if (!written)
            fprintf(stderr, "%s\n", printed.c_str());
        return written;
    }
    std::string Read(const std::string& element, const char* kind) const
    {
        return SchemaTestReadFile(folder_.File(element + "." + kind + ".xml"));
    }
    /* Every instance parses through its entry; what we write is valid for xmllint and xmlschema
       and canonically equal to the instance; a second round trip changes nothing. */
    template <typename Entry, size_t N>
    void ExpectEveryInstanceWritesBack(const Entry (&entries)[N])
    {
        std::string files;
        XmlLintBatch lint(schema_);
        for (const Entry& e : entries)
            for (const char* kind : {"full", "minimal"})
            {
                SCOPED_TRACE(std::string(e.element) + "." + kind);
                const std::string theirs = Read(e.element, kind);
                ASSERT_FALSE(theirs.empty());
                const std::string ours = SchemaTestEntryRoundTrip(e, theirs);
                ASSERT_NE("<null>", ours) << theirs;
                EXPECT_EQ(ours, SchemaTestEntryRoundTrip(e, ours));
                lint.Add(std::string(e.element) + "." + kind, ours);
                std::ofstream(folder_.File(std::string(e.element) + "." + kind + ".ours.xml"),
                              std::ios::binary)
                    << ours;
                files += std::string(" ") + e.element + "." + kind;
            }
        lint.ExpectAllValid();
        std::string printed;
        EXPECT_EQ(0, Run_("check", files, &printed)) << printed;
    }

  private:
    int Run_(const char* mode, const std::string& names, std::string* printed) const
    {
        return SchemaTestPython(
            "'" + script_ + "' " + mode + " '" + schema_ + "' '" + folder_.path() + "'" + names, printed);
    }
    SchemaTestFolder folder_;
    std::string script_, schema_;
};

/* zeep renders every element from values that fill each field; we read its documents and write
   them back valid, with the namespace declared once, on the root; zeep finds the same tree in ours
   and reads ours back to the same values. */
template <typename Entry, size_t N>
void ExpectZeepAndUsReadEachOthersDocuments(const Entry (&entries)[N], const std::string& script,
                                            const std::string& schema, const std::string& declaration)
{
    SchemaTestFolder folder("quilo-zeep");
    ASSERT_FALSE(folder.path().empty());
    auto zeep = [&](const char* mode, std::string* printed)
    {
        return SchemaTestPython("'" + script + "' " + mode + " '" + schema + "' '" + folder.path() + "'",
                                printed);
    };
    std::string printed;
    ASSERT_EQ(0, zeep("render", &printed)) << printed;
    XmlLintBatch lint(schema);
    for (const Entry& e : entries)
    {
        SCOPED_TRACE(e.element);
        const std::string theirs = SchemaTestReadFile(folder.File(std::string(e.element) + ".zeep.xml"));
        ASSERT_FALSE(theirs.empty());
        ZelSharedPtr* value = e.parse(theirs.data(), theirs.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value) << theirs;
        const std::string ours = SchemaTestEntryWritten(e, value);
        e.free(value);
        EXPECT_EQ(0u, ours.find(std::string("<") + e.element + declaration + ">")) << ours;
        EXPECT_EQ(std::string::npos, ours.find("xmlns=", 1 + ours.find("xmlns="))) << ours;
        lint.Add(e.element, ours);
        std::ofstream(folder.File(std::string(e.element) + ".ours.xml"), std::ios::binary) << ours;
    }
    lint.ExpectAllValid();
    printed.clear();
    EXPECT_EQ(0, zeep("check", &printed)) << printed;
}

/* A text field's value: its name and characters that need escaping, so that a field written in
   another's place or left unescaped shows. */
inline std::string SchemaTestFieldText(const std::string& field)
{
    return field + " a&b<c\"d>e'f";
}

/* A request our binding writes and the values from which zeep renders the same element: the texts
   named in `texts` take SchemaTestFieldText(name); `other` holds further JSON members. */
struct SchemaTestZeepRequest
{
    const char* element;
    std::vector<const char*> texts;
    std::string other;
    std::function<std::string()> write; /* our document, "<failed>" when it cannot be built */
};

/* zeep renders each request from the values our binding builds it from; ours is the canonical form
   of zeep's, equal after exclusive C14N, and valid against the schema. */
inline void ExpectZeepRendersOurRequests(const std::vector<SchemaTestZeepRequest>& requests,
                                         const std::string& script, const std::string& schema)
{
    SchemaTestFolder folder("quilo-zeep-requests");
    ASSERT_FALSE(folder.path().empty());
    XmlLintBatch lint(schema);
    for (const SchemaTestZeepRequest& r : requests)
    {
        SCOPED_TRACE(r.element);
        const std::string ours = r.write();
        ASSERT_NE("<failed>", ours);
        lint.Add(r.element, ours);
        std::string values = "{";
        for (const char* field : r.texts)
            values += (values.size() > 1 ? ", " : "") + e2e::JsonString(field) + ": " +
                      e2e::JsonString(SchemaTestFieldText(field));
        if (!r.other.empty())
            values += (values.size() > 1 ? ", " : "") + r.other;
        std::ofstream(folder.File(std::string(r.element) + ".values.json"), std::ios::binary)
            << values << "}";
        std::ofstream(folder.File(std::string(r.element) + ".ours.xml"), std::ios::binary) << ours;
    }
    lint.ExpectAllValid();
    std::string printed;
    EXPECT_EQ(0,
              SchemaTestPython("'" + script + "' values '" + schema + "' '" + folder.path() + "'", &printed))
        << printed;
    EXPECT_NE(std::string::npos, printed.find(std::to_string(requests.size()) + " requests, 0 differences"))
        << printed;
}

/* A fixture whose suite shares one set of instances of every entry's element. Traits name the
   folder's stem (kStem), the instance script (Script()), the schema (Schema()) and the entries (kEntries). */
template <typename Traits>
class SchemaTestInstancesFixture : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        instances_ = new SchemaTestInstances(Traits::kStem, Traits::Script(), Traits::Schema());
        written_ = instances_->Write(Traits::kEntries);
    }
    static void TearDownTestSuite()
    {
        delete instances_;
        instances_ = NULL;
    }
    void SetUp() override { ASSERT_TRUE(written_); }
    template <typename Entry>
    static std::string Instance(const Entry& e, const char* kind)
    {
        return instances_->Read(e.element, kind);
    }
    static SchemaTestInstances* instances_;
    static bool written_;
};
template <typename Traits>
SchemaTestInstances* SchemaTestInstancesFixture<Traits>::instances_ = NULL;
template <typename Traits>
bool SchemaTestInstancesFixture<Traits>::written_ = false;

#endif
