#ifndef TESTS_SUPPORT_SCHEMATESTSUPPORT_H
#define TESTS_SUPPORT_SCHEMATESTSUPPORT_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

/* Checks shared by the tests of generated schema bindings. */

inline std::string TestText(const ZelString* s)
{
    return s->data ? std::string(s->data, s->size) : std::string();
}

/* What a writer appends to an empty output; "<failed>" when it answers false. */
inline std::string TestWritten(const std::function<ZelBool(ZelString*)>& write,
                               ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    if (ZelStringConstructDefault(&out, allocator) == NULL)
        return "<failed>";
    std::string text = write(&out) ? TestText(&out) : "<failed>";
    ZelStringDestruct(&out);
    return text;
}

/* Runs step with an allocator that fails its n-th allocation, for n = 0, 1, ... until a step
   completes without meeting a failure (step answers true), checking after each that every block
   came back; expects at least minFailures failing runs before that. */
inline void SweepAllocationFailures(const std::function<bool(ZelTestAllocator& allocator)>& step, int minFailures)
{
    int failures = 0;
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        bool done = step(allocator) && allocator.failAfter != 0;
        EXPECT_EQ(0u, allocator.LiveCount()) << "failing allocation " << n;
        if (done)
            break;
        ++failures;
        ASSERT_LT(n, 100000);
    }
    EXPECT_GT(failures, minFailures);
}

/* Writes text to a new temporary file and answers its path ("" on failure); the caller unlinks it. */
inline std::string XmlLintTempFile(const std::string& text, const char* suffix = ".xml")
{
    std::string path = std::string("/tmp/quilo-xmllint-XXXXXX").append(suffix);
    std::string buffer = path;
    int fd = mkstemps(&buffer[0], (int)strlen(suffix));
    if (fd < 0)
        return "";
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!ok)
    {
        unlink(buffer.c_str());
        return "";
    }
    return buffer;
}

/* Expects xmllint to find the document valid against the schema file; shows xmllint's complaint
   otherwise. */
inline void ExpectValidXml(const std::string& document, const std::string& schema)
{
    std::string path = XmlLintTempFile(document);
    ASSERT_FALSE(path.empty());
    std::string command = "xmllint --noout --schema '" + schema + "' '" + path + "' 2>&1";
    std::string complaint;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[512];
    while (fgets(line, sizeof line, pipe) != NULL)
        complaint += line;
    int status = pclose(pipe);
    EXPECT_EQ(0, status) << document << "\n" << complaint;
    unlink(path.c_str());
}

/* A schema that declares element "v" of one named type of an imported schema, for xmllint. */
inline std::string SchemaTestTypeSchema(const std::string& ns, const std::string& location, const std::string& type)
{
    return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"" + ns +
           "\"><xs:import namespace=\"" + ns + "\" schemaLocation=\"" + location +
           "\"/><xs:element name=\"v\" type=\"t:" + type + "\"/></xs:schema>";
}

/* Expects the document to be valid as an element of the given type. */
inline void ExpectValidAsType(const std::string& document, const std::string& ns, const std::string& location,
                              const std::string& type)
{
    std::string schema = XmlLintTempFile(SchemaTestTypeSchema(ns, location, type), ".xsd");
    ASSERT_FALSE(schema.empty());
    ExpectValidXml(document, schema);
    unlink(schema.c_str());
}

/* The writer family of a schema type: the writers under the type's own name, the namespace-pair
   writer, and the content part's writers. */
typedef ZelBool (*SchemaTestWriter)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                                    ZelString*);
typedef ZelBool (*SchemaTestShortWriter)(const ZelSharedPtr*, const char*, const char*, const char*, uint32_t,
                                         ZelString*);
typedef ZelBool (*SchemaTestContentWriter)(const ZelSharedPtr*, const char*, const char*, uint32_t, ZelString*);

struct SchemaTestWriterFamily
{
    const char* type;
    SchemaTestWriter write;
    SchemaTestShortWriter writeShort, serializeNs;
    SchemaTestWriter content;
    SchemaTestShortWriter contentShort;
    SchemaTestContentWriter children;
    const ZelSharedPtr* value;
};

#define SCHEMA_TEST_WRITER_FAMILY(T, v)                                                                      \
    {                                                                                                        \
#T, T##Write, T##Write, T##SerializeNs, T##WriteContent, T##WriteContent, T##WriteContent, v         \
    }

/* How often text declares ns as its default namespace. */
inline size_t SchemaTestDeclarations(const std::string& text, const char* ns)
{
    const std::string declaration = std::string("xmlns=\"") + ns + "\"";
    size_t n = 0;
    for (size_t at = text.find(declaration); at != std::string::npos; at = text.find(declaration, at + 1))
        ++n;
    return n;
}

/* Children compare the namespace the caller put in force, not the one their element declares: written
   declaring ns, each of the value's `children` declares ns again wherever another namespace is in
   force, and none does where ns is. */
inline void ExpectChildrenFollowTheCallersScope(SchemaTestWriter write, const ZelSharedPtr* value,
                                                const char* ns, size_t children)
{
    const struct
    {
        const char* scope;
        size_t declarations; /* the element's own and the children's */
    } cases[] = {{"urn:other", 1 + children}, {"", 1 + children}, {ns, 1}};
    for (const auto& c : cases)
    {
        const std::string written =
            TestWritten([&](ZelString* out) { return write(value, "v", "", ns, c.scope, 0, out); });
        EXPECT_EQ(c.declarations, SchemaTestDeclarations(written, ns)) << c.scope << ": " << written;
    }
}

/* Under another namespace in force and under the schema's own: the short forms put the declared
   namespace in force, the content forms ignore name, prefix and namespace, and the element holds
   what the content writes. */
inline void ExpectWriterFamiliesAgree(const std::vector<SchemaTestWriterFamily>& families, const char* ns)
{
    for (const auto& c : families)
    {
        SCOPED_TRACE(c.type);
        ASSERT_NE(nullptr, c.value);
        /* Every body opens with its content handle. */
        const ZelSharedPtr* content = static_cast<const ZelSharedPtr*>(c.value->object);
        for (const char* scope : {"urn:other", ns})
        {
            SCOPED_TRACE(scope);
            std::string whole =
                TestWritten([&](ZelString* o) { return c.write(c.value, "v", "", scope, scope, 0, o); });
            EXPECT_EQ(whole,
                      TestWritten([&](ZelString* o) { return c.writeShort(c.value, "v", "", scope, 0, o); }));
            EXPECT_EQ(whole, TestWritten([&](ZelString* o)
                                         { return c.serializeNs(c.value, "v", "", scope, 0, o); }));

            std::string children =
                TestWritten([&](ZelString* o) { return c.children(content, "", scope, 0, o); });
            EXPECT_FALSE(children.empty());
            EXPECT_EQ(TestWritten([&](ZelString* o) { return c.write(c.value, "v", "", "", scope, 0, o); }),
                      "<v>" + children + "</v>");
            EXPECT_EQ(children, TestWritten([&](ZelString* o)
                                            { return c.content(content, "w", "p", "urn:x", scope, 0, o); }));
            EXPECT_EQ(children, TestWritten([&](ZelString* o)
                                            { return c.contentShort(content, "w", "p", scope, 0, o); }));
        }
    }
}

/* A member's writer under the type's name and the content part's, or an enumeration's short and
   whole forms: each pair writes the same, under another namespace in force and under the schema's. */
struct SchemaTestMemberWriters
{
    const char* member;
    std::function<ZelBool(const char*, ZelString*)> named, part;
};

#define SCHEMA_TEST_MEMBER_WRITERS(T, M, v)                                                                  \
    {                                                                                                        \
#T #M, [&](const char* s, ZelString* o)                                                              \
        { return T##Write##M(v, "", s, 0, o); }, [&](const char* s, ZelString* o)                            \
        { return T##ContentWrite##M(v, "", s, 0, o); }                                                       \
    }

inline void ExpectMemberWritersAgree(const std::vector<SchemaTestMemberWriters>& members, const char* ns)
{
    for (const auto& m : members)
        for (const char* scope : {"urn:other", ns})
        {
            SCOPED_TRACE(std::string(m.member) + " " + scope);
            std::string part = TestWritten([&](ZelString* o) { return m.part(scope, o); });
            EXPECT_FALSE(part.empty());
            EXPECT_EQ(part, TestWritten([&](ZelString* o) { return m.named(scope, o); }));
        }
}

/* Documents checked against one schema by a single xmllint run, each expected valid: xmllint
   spends longer loading a large schema than validating a document, so a test that validates
   hundreds loads it once. */
class XmlLintBatch
{
  public:
    explicit XmlLintBatch(std::string schema) : schema_(std::move(schema))
    {
        std::string pattern = "/tmp/quilo-xmllint-XXXXXX";
        dir_ = mkdtemp(&pattern[0]) != NULL ? pattern : "";
    }
    ~XmlLintBatch()
    {
        if (!dir_.empty())
            EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
    }
    XmlLintBatch(const XmlLintBatch&) = delete;
    XmlLintBatch& operator=(const XmlLintBatch&) = delete;

    /* label names the document in a failure. */
    void Add(const std::string& label, const std::string& document)
    {
        const std::string path = dir_ + "/" + std::to_string(documents_.size()) + ".xml";
        std::ofstream(path, std::ios::binary) << document;
        documents_.push_back({label, document, path});
    }

    /* Every document added is valid; a failure shows the document and what xmllint said of it. */
    void ExpectAllValid()
    {
        ASSERT_FALSE(dir_.empty());
        if (documents_.empty())
            return;
        std::string command = "xmllint --noout --schema '" + schema_ + "'";
        for (const Document_& d : documents_)
            command += " '" + d.path + "'";
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::vector<std::string> lines;
        char line[4096];
        while (fgets(line, sizeof line, pipe) != NULL)
            lines.push_back(line);
        const int status = pclose(pipe);
        bool allValid = true;
        for (const Document_& d : documents_)
        {
            bool valid = false;
            std::string said;
            for (const std::string& l : lines)
                if (l.compare(0, d.path.size(), d.path) == 0 && l.size() > d.path.size() &&
                    (l[d.path.size()] == ' ' || l[d.path.size()] == ':'))
                {
                    valid = valid || l == d.path + " validates\n";
                    said += l;
                }
            allValid = allValid && valid;
            EXPECT_TRUE(valid) << d.label << "\n" << d.document << "\n" << said;
        }
        if (allValid)
            EXPECT_EQ(0, status);
    }

  private:
    struct Document_
    {
        std::string label, document, path;
    };
    std::string schema_, dir_;
    std::vector<Document_> documents_;
};

/* Reads a file of published examples, one document a line: each parses, what is written is valid
   against the schema, and it reads back and writes the same. Answers the number of lines read. */
inline int ExpectExamplesRoundTrip(const std::string& examples, const std::string& schema,
                                   const std::function<ZelSharedPtr*(const char*)>& parse,
                                   const std::function<std::string(const ZelSharedPtr*)>& write,
                                   const std::function<void(ZelSharedPtr*)>& free)
{
    std::ifstream in(examples);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        ++count;
        SCOPED_TRACE(line);
        ZelSharedPtr* value = parse(line.c_str());
        EXPECT_NE(nullptr, value);
        if (value == nullptr)
            continue;
        const std::string written = write(value);
        ExpectValidXml(written, schema);
        ZelSharedPtr* again = parse(written.c_str());
        EXPECT_NE(nullptr, again);
        if (again != nullptr)
        {
            EXPECT_EQ(written, write(again));
            free(again);
        }
        free(value);
    }
    return count;
}

inline int32_t SchemaTestUseCount(const ZelSharedPtr* handle)
{
    return handle->refCount == NULL ? 0 : handle->refCount->useCount.load();
}

/* Runs a Python helper with the Debian interpreter, which holds python3-zeep and python3-xmlschema
   even where another python3 comes first; answers its exit status and appends what it printed. */
inline int SchemaTestPython(const std::string& arguments, std::string* printed)
{
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = python + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == NULL)
        return -1;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != NULL)
        *printed += line;
    return pclose(pipe);
}

inline std::string SchemaTestReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
