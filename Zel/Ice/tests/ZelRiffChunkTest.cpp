#include "Zel/Ice/ZelRiffChunk.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

std::string RunCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "<popen failed>";
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    int status = pclose(pipe);
    if (status != 0)
        out += "<exit " + std::to_string(status) + ">";
    return out;
}

/* A chunk: id, then either raw data or, for lists, a list type and children. */
Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes out(id, id + 4);
    uint32_t size = (uint32_t)data.size();
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(size >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    if (size % 2)
        out.push_back(0);
    return out;
}

Bytes List(const char* id, const char* type, const std::vector<Bytes>& children)
{
    Bytes data(type, type + 4);
    for (const Bytes& c : children)
        data.insert(data.end(), c.begin(), c.end());
    return Chunk(id, data);
}

class ZelRiffChunkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zelriff-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { RunCommand("rm -rf '" + dir_ + "'"); }

    std::string Path(const char* name) { return dir_ + "/" + name; }

    std::string Write(const char* name, const Bytes& bytes)
    {
        std::string path = Path(name);
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }

    /* Builds the tree of a file; false when the reader refuses it. */
    bool Read(const std::string& path, ZelRiffChunk* root)
    {
        ZelFile file;
        if (ZelFileConstruct(&file, path.c_str(), ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY, allocator_.get()) == NULL)
            return false;
        bool ok = ZelRiffChunkConstruct(root, &file, allocator_.get()) != nullptr;
        ZelFileDestruct(&file);
        return ok;
    }

    typedef std::map<std::string, std::pair<uint64_t, uint64_t>> Chunks;

    /* Runs a Python script that may print lines of its own, then walks each file with the wave
       module's chunk reader. Python starts slowly here, so one run serves a whole test. */
    std::map<std::string, Chunks> PythonChunks(const std::string& prologue, const std::vector<std::string>& paths,
                                               std::string* prologueOutput)
    {
        std::string script = prologue + "import wave\n"
                                        "for path in [";
        for (const std::string& p : paths)
            script += "'" + p + "',";
        script += "]:\n"
                  "  with open(path, 'rb') as fp:\n"
                  "    root = wave._Chunk(fp, bigendian=0)\n"
                  "    root.read(4)\n"
                  "    while True:\n"
                  "      try: c = wave._Chunk(root, bigendian=0)\n"
                  "      except EOFError: break\n"
                  "      print('chunk', path, c.getname().decode('latin-1'), 8 + c.offset, c.chunksize)\n"
                  "      c.skip()\n";
        std::string out = RunCommand("python3 -c \"" + script + "\"");
        std::map<std::string, Chunks> chunks;
        size_t start = 0;
        while (start < out.size())
        {
            size_t end = out.find('\n', start);
            std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? out.size() : end + 1;
            char path[512], id[8];
            unsigned long long offset, size;
            if (sscanf(line.c_str(), "chunk %511s %4c %llu %llu", path, id, &offset, &size) == 4)
            {
                id[4] = 0;
                chunks[path][id] = {offset, size};
            }
            else if (prologueOutput != nullptr)
                *prologueOutput += line + "\n";
        }
        return chunks;
    }

    ZelTestAllocator allocator_;
    std::string dir_;
};

/* Reads bytes of a file at an offset. */
Bytes ReadAt(const std::string& path, uint64_t offset, size_t n)
{
    Bytes out(n);
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, (long)offset, SEEK_SET);
    out.resize(fread(out.data(), 1, n, f));
    fclose(f);
    return out;
}

uint32_t Le(const Bytes& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

TEST_F(ZelRiffChunkTest, SoxFilesGiveTheChunksThatSoxAndPythonReport)
{
    struct Case
    {
        const char* name;
        const char* options;
    } cases[] = {
        {"mono16.wav", "-r 16000 -c 1 -b 16 -e signed-integer"},
        {"odd8.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer"},
        {"stereo24.wav", "-r 48000 -c 2 -b 24 -e signed-integer"},
        {"float.wav", "-r 44100 -c 2 -b 32 -e floating-point"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
    {
        paths.push_back(Path(c.name));
        ASSERT_EQ(RunCommand(std::string("sox -n ") + c.options + " '" + paths.back() + "' synth 167s sine 440"), "")
            << c.name;
    }
    std::map<std::string, Chunks> walked = PythonChunks("", paths, nullptr);
    for (const Case& c : cases)
    {
        std::string path = Path(c.name);
        ZelRiffChunk root;
        ASSERT_TRUE(Read(path, &root)) << c.name;
        EXPECT_STREQ(root.id, "RIFF");
        EXPECT_STREQ(root.listType, "WAVE");
        ZelRiffChunk* fmt = ZelRiffChunkFindChild(&root, "fmt ");
        ZelRiffChunk* data = ZelRiffChunkFindChild(&root, "data");
        ASSERT_NE(fmt, nullptr) << c.name;
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(ZelRiffChunkFindChild(&root, "FMT "), nullptr);

        /* The format block at the "fmt " offset says what soxi says. */
        Bytes block = ReadAt(path, fmt->dataOffset, 16);
        ASSERT_EQ(block.size(), 16u);
        auto soxi = [&](const char* option) { return (uint32_t)atol(RunCommand(std::string("soxi ") + option + " '" + path + "'").c_str()); };
        uint32_t channels = soxi("-c"), rate = soxi("-r"), bits = soxi("-b"), samples = soxi("-s");
        EXPECT_EQ(Le(block, 2, 2), channels) << c.name;
        EXPECT_EQ(Le(block, 4, 4), rate) << c.name;
        EXPECT_EQ(Le(block, 14, 2), bits) << c.name;
        EXPECT_EQ(data->size, (uint64_t)samples * channels * bits / 8) << c.name;

        Chunks& python = walked[path];
        ASSERT_EQ(python.count("fmt "), 1u) << c.name;
        ASSERT_EQ(python.count("data"), 1u) << c.name;
        EXPECT_EQ(python["fmt "], std::make_pair(fmt->dataOffset, fmt->size)) << c.name;
        EXPECT_EQ(python["data"], std::make_pair(data->dataOffset, data->size)) << c.name;
        EXPECT_EQ(python.size(), ZelVectorSize(&root.children)) << c.name;
        ZelRiffChunkDestruct(&root);
    }
}

TEST_F(ZelRiffChunkTest, PythonWaveFilesGiveTheChunksThatPythonReports)
{
    std::string path = Path("python.wav");
    std::string script = "import wave\n"
                         "w = wave.open('" + path + "', 'wb')\n"
                         "w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)\n"
                         "w.writeframes(bytes(range(256)) * 7)\n"
                         "w.close()\n"
                         "r = wave.open('" + path + "', 'rb')\n"
                         "print(r.getnframes() * r.getnchannels() * r.getsampwidth())\n";
    std::string out;
    Chunks python = PythonChunks(script, {path}, &out)[path];
    uint64_t dataBytes = strtoull(out.c_str(), nullptr, 10);
    ASSERT_EQ(dataBytes, 7u * 256);
    ZelRiffChunk root;
    ASSERT_TRUE(Read(path, &root));
    ZelRiffChunk* fmt = ZelRiffChunkFindChild(&root, "fmt ");
    ZelRiffChunk* data = ZelRiffChunkFindChild(&root, "data");
    ASSERT_NE(fmt, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(python["fmt "], std::make_pair(fmt->dataOffset, fmt->size));
    EXPECT_EQ(python["data"], std::make_pair(data->dataOffset, data->size));
    EXPECT_EQ(data->size, dataBytes);
    ZelRiffChunkDestruct(&root);
}

TEST_F(ZelRiffChunkTest, OddChunksAreFollowedByAPadByteAndListsNest)
{
    Bytes info = List("LIST", "INFO", {Chunk("INAM", {'a', 'b', 'c'}), Chunk("ICMT", {'x', 0})});
    Bytes file = List("RIFF", "WAVE",
                      {Chunk("junk", {1, 2, 3, 4, 5}), Chunk("fmt ", Bytes(16, 1)), info, Chunk("data", {9, 9, 9})});
    std::string path = Write("nested.wav", file);
    ZelRiffChunk root;
    ASSERT_TRUE(Read(path, &root));
    ASSERT_EQ(ZelVectorSize(&root.children), 4u);
    ZelRiffChunk* fmt = ZelRiffChunkFindChild(&root, "fmt ");
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->dataOffset, 12u + 8 + 6 + 8); /* after "junk" and its pad byte */
    ZelRiffChunk* list = ZelRiffChunkFindList(&root, "INFO");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ZelVectorSize(&list->children), 2u);
    EXPECT_NE(ZelRiffChunkFindChild(list, "ICMT"), nullptr);
    EXPECT_EQ(ZelRiffChunkFindChild(&root, "ICMT"), nullptr); /* direct children only */
    EXPECT_EQ(ZelRiffChunkFindList(&root, "info"), nullptr);
    ZelRiffChunk* data = ZelRiffChunkFindChild(&root, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, 3u);
    EXPECT_EQ(data->dataOffset, file.size() - 4);
    EXPECT_EQ(ZelRiffReadUint32(file.data() + 4), file.size() - 8);
    ZelRiffChunkDestruct(&root);

    ZelRiffChunk bare;
    ASSERT_TRUE(Read(Write("bare.wav", List("RIFF", "WAVE", {})), &bare));
    EXPECT_EQ(bare.size, 4u);
    EXPECT_STREQ(bare.listType, "WAVE");
    EXPECT_EQ(ZelVectorSize(&bare.children), 0u);
    ZelRiffChunkDestruct(&bare);
}

TEST_F(ZelRiffChunkTest, TruncatedAndDeepFilesGiveNoTree)
{
    Bytes good = List("RIFF", "WAVE", {Chunk("fmt ", Bytes(16, 1)), List("LIST", "INFO", {Chunk("INAM", {'a'})}),
                                       Chunk("data", {1, 2})});
    /* Every cut inside a header fails the whole tree; a cut inside the last data is only short data. */
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        ZelRiffChunk root;
        bool read = Read(Write("cut.wav", Bytes(good.begin(), good.begin() + cut)), &root);
        EXPECT_EQ(read, cut >= good.size() - 2) << "cut at " << cut;
        if (read)
            ZelRiffChunkDestruct(&root);
    }

    ZelRiffChunk root;
    EXPECT_FALSE(Read(Write("short-list.wav", Chunk("RIFF", {'W', 'A'})), &root));

    auto nested = [](int depth) {
        Bytes b = Chunk("data", {1});
        for (int i = 0; i < depth; ++i)
            b = List("LIST", "deep", {b});
        return List("RIFF", "WAVE", {b});
    };
    ASSERT_TRUE(Read(Write("deep-ok.wav", nested(ZEL_RIFF_MAX_DEPTH - 1)), &root));
    ZelRiffChunkDestruct(&root);
    EXPECT_FALSE(Read(Write("deep.wav", nested(ZEL_RIFF_MAX_DEPTH)), &root));
    EXPECT_FALSE(Read(Write("deeper.wav", nested(1000)), &root));
}

/* Sizes are taken as the headers give them: a child may end past its list, and a list may be shorter
   than its type, without the tree being refused. */
TEST_F(ZelRiffChunkTest, ChunkSizesAreTakenAsTheHeadersGiveThem)
{
    Bytes inner = List("LIST", "INFO", {Chunk("INAM", Bytes(8, 'n'))});
    inner[4] = 8; /* the list claims less than its child needs */
    ZelRiffChunk root;
    ASSERT_TRUE(Read(Write("overlong.wav", List("RIFF", "WAVE", {inner})), &root));
    const ZelRiffChunk* info = ZelRiffChunkFindList(&root, "INFO");
    ASSERT_NE(info, nullptr);
    const ZelRiffChunk* name = ZelRiffChunkFindChild(info, "INAM");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->size, 8u);
    ZelRiffChunkDestruct(&root);

    Bytes empty = List("LIST", "INFO", {});
    empty[4] = 0; /* a list without room for its type */
    ASSERT_TRUE(Read(Write("short-type.wav", List("RIFF", "WAVE", {empty})), &root));
    ASSERT_EQ(ZelVectorSize(&root.children), 1u);
    EXPECT_STREQ(root.children.begin[0]->listType, "INFO");
    EXPECT_EQ(ZelVectorSize(&root.children.begin[0]->children), 0u);
    ZelRiffChunkDestruct(&root);
}

TEST_F(ZelRiffChunkTest, AllocationFailuresLoseNoMemory)
{
    Bytes file = List("RIFF", "WAVE", {Chunk("fmt ", Bytes(16, 1)), Chunk("fact", {1, 2, 3, 4}),
                                       List("LIST", "INFO", {Chunk("INAM", {'a'}), Chunk("IART", {'b'})}),
                                       Chunk("data", {1, 2})});
    std::string path = Write("alloc.wav", file);
    for (int n = 0; n < 16; ++n)
    {
        ZelFile f;
        ASSERT_NE(ZelFileConstruct(&f, path.c_str(), ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY, allocator_.get()), nullptr);
        size_t before = allocator_.LiveCount();
        allocator_.FailAfter(n);
        ZelRiffChunk root;
        bool read = ZelRiffChunkConstruct(&root, &f, allocator_.get()) != nullptr;
        allocator_.Heal();
        if (read)
        {
            EXPECT_LE(ZelVectorSize(&root.children), 4u);
            ZelRiffChunkDestruct(&root);
        }
        EXPECT_EQ(allocator_.LiveCount(), before) << n;
        ZelFileDestruct(&f);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
