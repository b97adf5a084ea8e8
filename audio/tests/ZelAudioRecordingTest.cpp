#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioRecording.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Recordings land in the working directory: each test runs in a fresh one. */
class ZelAudioRecordingTest : public ZelAudioTest
{
protected:
    ZelAudioTempDir dir;
    char previous[4096] = {0};

    void SetUp() override
    {
        ZelAudioTest::SetUp();
        ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
        ASSERT_EQ(0, chdir(dir.path.c_str()));
        ASSERT_TRUE(ZelAudioRecordingSetUniqueIDCStr(""));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, chdir(previous));
        ZelAudioTest::TearDown();
    }

    static std::vector<uint8_t> Bytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= (uint32_t)b[at + i] << (8 * i);
        return v;
    }
};

TEST_F(ZelAudioRecordingTest, HeaderDescribesTheSamples)
{
    ZelMediaFormat fl32 = ZelAudioTestFormat("fl32");
    ZelAudioRecording recording;
    ASSERT_NE(nullptr, ZelAudioRecordingConstruct(&recording, "capture", "mic", 48000, 1, &fl32, ZelAllocatorGetDefault()));
    EXPECT_STREQ("capture_mic", ZelAudioRecordingGetNameCStr(&recording));
    std::vector<float> samples(480, 0.25f);
    EXPECT_TRUE(ZelAudioRecordingInsertData(&recording, samples.data(), 480));
    ZelAudioRecordingDestruct(&recording);

    std::vector<uint8_t> b = Bytes("capture_mic.wav");
    ASSERT_EQ(44u + 1920u, b.size());
    EXPECT_EQ(0, memcmp(b.data(), "RIFF", 4));
    EXPECT_EQ(1956u, Le(b, 4, 4));
    EXPECT_EQ(0, memcmp(b.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, Le(b, 16, 4));
    EXPECT_EQ(3u, Le(b, 20, 2));
    EXPECT_EQ(1u, Le(b, 22, 2));
    EXPECT_EQ(48000u, Le(b, 24, 4));
    EXPECT_EQ(192000u, Le(b, 28, 4));
    EXPECT_EQ(4u, Le(b, 32, 2));
    EXPECT_EQ(32u, Le(b, 34, 2));
    EXPECT_EQ(0, memcmp(b.data() + 36, "data", 4));
    EXPECT_EQ(1920u, Le(b, 40, 4));
}

/* Our files as sox and Python's wave module read them: header values and every sample. */
TEST_F(ZelAudioRecordingTest, SoxAndPythonReadOurFiles)
{
    struct Case
    {
        const char* format;
        uint32_t channels;
        bool threaded;
    } cases[] = {{"in16", 1, true}, {"in16", 2, false}, {"fl32", 1, false}, {"fl32", 2, true}};
    const uint32_t rate = 16000, frames = 1000;
    for (const Case& c : cases)
    {
        ZelMediaFormat format = ZelAudioTestFormat(c.format);
        std::string suffix = std::string(c.format) + "x" + std::to_string(c.channels);
        bool in16 = strcmp(c.format, "in16") == 0;
        uint32_t count = frames * c.channels;
        std::vector<int16_t> ints(count);
        std::vector<float> floats(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            ints[i] = (int16_t)((int32_t)(i * 977 % 65536) - 32768);
            floats[i] = (float)sin(0.01 * i) * 0.9f;
        }
        ZelAudioRecording recording;
        ZelAudioRecording* made =
            c.threaded ? ZelAudioRecordingConstruct(&recording, "rec", suffix.c_str(), rate, c.channels, &format,
                                                    ZelAllocatorGetDefault())
                       : ZelAudioRecordingConstructSingleThreaded(&recording, "rec", suffix.c_str(), rate, c.channels,
                                                                  &format, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, made) << suffix;
        /* In two inserts, the second through a frame. */
        const void* data = in16 ? (const void*)ints.data() : (const void*)floats.data();
        uint32_t firstPart = 100 * c.channels, bytes = in16 ? 2 : 4;
        ASSERT_TRUE(ZelAudioRecordingInsertData(&recording, data, firstPart));
        ZelAudioFrame frame;
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &format, (const uint8_t*)data + firstPart * bytes,
                                                  (count - firstPart) * bytes, count - firstPart, rate, c.channels,
                                                  nullptr, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioRecordingInsertAudioFrame(&recording, &frame));
        ZelAudioFrameDestruct(&frame);
        ZelAudioRecordingDestruct(&recording);

        std::string file = "rec_" + suffix + ".wav";
        std::string info = ZelAudioRun("for o in r c b s e; do soxi -$o " + file + "; done 2>/dev/null | tr '\\n' ' '");
        EXPECT_EQ("16000 " + std::to_string(c.channels) + (in16 ? " 16 " : " 32 ") + std::to_string(frames) +
                      (in16 ? " Signed Integer PCM " : " Floating Point PCM "),
                  info)
            << suffix;
        std::string raw = ZelAudioRun("sox " + file + " -t raw - 2>/dev/null");
        ASSERT_EQ((size_t)count * bytes, raw.size()) << suffix;
        if (in16)
            EXPECT_EQ(0, memcmp(raw.data(), data, raw.size())) << suffix;
        else
        {
            /* sox carries samples as 32-bit integers: floats come back within its step. */
            std::vector<float> back(count);
            memcpy(back.data(), raw.data(), raw.size());
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_NEAR(floats[i], back[i], 1e-7f) << suffix << " sample " << i;
        }

        if (in16)
        {
            std::string py = ZelAudioRun(
                "python3 -c \"import wave,sys,hashlib; w=wave.open('" + file +
                "'); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                "hashlib.sha256(w.readframes(w.getnframes())).hexdigest() == hashlib.sha256(open('" +
                file + "','rb').read()[44:]).hexdigest())\"");
            EXPECT_EQ(std::to_string(c.channels) + " 2 16000 1000 True\n", py) << suffix;
        }
        else
        {
            /* The wave module reads PCM only; its chunk parser still has to accept the float file. */
            std::string py = ZelAudioRun("python3 -c \"import wave; wave.open('" + file + "')\" 2>&1 | tail -1");
            EXPECT_NE(std::string::npos, py.find("unknown format: 3")) << py;
        }
    }
}

TEST_F(ZelAudioRecordingTest, RefusesFramesOfAnotherShape)
{
    ZelMediaFormat in16 = ZelAudioTestFormat("in16"), fl32 = ZelAudioTestFormat("fl32");
    ZelAudioRecording recording;
    ASSERT_NE(nullptr, ZelAudioRecordingConstructSingleThreaded(&recording, "shape", nullptr, 48000, 1, &in16,
                                                                ZelAllocatorGetDefault()));
    struct Case
    {
        ZelMediaFormat* format;
        uint32_t rate, channels;
    } cases[] = {{&in16, 16000, 1}, {&in16, 48000, 2}, {&fl32, 48000, 1}};
    for (const Case& c : cases)
    {
        ZelAudioFrame frame;
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, c.format, nullptr, 1920, 480, c.rate, c.channels, nullptr,
                                                  ZelAllocatorGetDefault()));
        EXPECT_FALSE(ZelAudioRecordingInsertAudioFrame(&recording, &frame));
        ZelAudioFrameDestruct(&frame);
    }
    ZelAudioRecordingDestruct(&recording);
    EXPECT_EQ(44u, Bytes("shape.wav").size());
    EXPECT_EQ(0u, Le(Bytes("shape.wav"), 40, 4));

    ZelMediaFormat i420 = ZelAudioTestFormat("I420");
    EXPECT_EQ(nullptr, ZelAudioRecordingConstruct(&recording, "x", nullptr, 48000, 1, &i420, ZelAllocatorGetDefault()));
}

/* The name comes back whole when it fits: holding back four more characters than the buffer
   needs would cut "capture_mic" to "capture". */
TEST_F(ZelAudioRecordingTest, GetNameCopiesAsMuchOfTheNameAsTheBufferHolds)
{
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ZelAudioRecording recording;
    ASSERT_NE(nullptr, ZelAudioRecordingConstructSingleThreaded(&recording, "capture", "mic", 16000, 1, &in16,
                                                                ZelAllocatorGetDefault()));
    struct Case
    {
        size_t size;
        const char* name;
        bool truncated;
    } cases[] = {{64, "capture_mic", false}, {12, "capture_mic", false}, {11, "capture_mi", true},
                 {8, "capture", true},       {1, "", true}};
    for (const Case& c : cases)
    {
        char buffer[64];
        memset(buffer, 'x', sizeof(buffer));
        ZelBool truncated = !c.truncated;
        EXPECT_EQ(buffer, ZelAudioRecordingGetName(&recording, buffer, c.size, &truncated));
        EXPECT_STREQ(c.name, buffer) << c.size;
        EXPECT_EQ(c.truncated, truncated != ZEL_FALSE) << c.size;
    }
    ZelAudioRecordingDestruct(&recording);
}

TEST_F(ZelAudioRecordingTest, NamesCarryTheThreadIdentifierAndThePrefixsFolder)
{
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ASSERT_TRUE(ZelAudioRecordingSetUniqueIDCStr("abc"));
    EXPECT_STREQ("abc", ZelAudioRecordingGetUniqueIDCStr());
    EXPECT_FALSE(ZelAudioRecordingSetUniqueIDCStr(nullptr));
    /* The capturer's recordings go to its debug folder through the prefix. */
    ASSERT_EQ(0, mkdir("debug", 0700));
    struct Case
    {
        const char* prefix;
        const char* suffix;
        const char* file;
    } cases[] = {
        {"prefix", "suffix", "prefix_abc_suffix.wav"},
        {"", "suffix", "abc_suffix.wav"},
        {"debug/QUILO_audio", "mic", "debug/QUILO_audio_abc_mic.wav"},
    };
    for (const Case& c : cases)
    {
        ZelAudioRecording recording;
        ASSERT_NE(nullptr, ZelAudioRecordingConstructSingleThreaded(&recording, c.prefix, c.suffix, 8000, 1, &in16,
                                                                    ZelAllocatorGetDefault()));
        ZelAudioRecordingDestruct(&recording);
        struct stat info;
        EXPECT_EQ(0, stat(c.file, &info)) << c.file;
    }
    EXPECT_EQ(3, atoi(ZelAudioRun("ls | wc -l").c_str()));
    ZelAudioRecording missing;
    EXPECT_EQ(nullptr, ZelAudioRecordingConstruct(&missing, "absent/rec", nullptr, 8000, 1, &in16,
                                                  ZelAllocatorGetDefault()));

    /* The identifier belongs to the thread that set it. */
    std::string other;
    std::thread([&] { other = ZelAudioRecordingGetUniqueIDCStr(); }).join();
    EXPECT_EQ("", other);

    ASSERT_TRUE(ZelAudioRecordingSetUniqueID());
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelAudioRecordingGetUniqueID(&id));
    EXPECT_EQ(13u, ZelStringLength(&id));
    EXPECT_EQ('_', ZelStringCStr(&id)[6]);
    ZelStringDestruct(&id);

    /* A name that cannot be opened as a file fails without leaving anything behind. */
    ASSERT_TRUE(ZelAudioRecordingSetUniqueIDCStr(""));
    ASSERT_EQ(0, mkdir("taken.wav", 0700));
    ZelTestAllocator allocator;
    ZelAudioRecording recording;
    EXPECT_EQ(nullptr, ZelAudioRecordingConstruct(&recording, "taken", nullptr, 8000, 1, &in16, allocator.get()));
}

/* The default allocator refuses, on one thread only, blocks of the size of an identifier map node. */
struct RefuseMapNodes_
{
    static thread_local bool armed;
    static ZelAllocatorAllocateFunc original;
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        if (armed && bytes == sizeof(ZelHashMapNode<uint32_t, ZelString>))
            return nullptr;
        return original(a, bytes);
    }
    RefuseMapNodes_()
    {
        original = ZelAllocatorGetDefault()->allocate;
        ZelAllocatorGetDefault()->allocate = Allocate;
    }
    ~RefuseMapNodes_() { ZelAllocatorGetDefault()->allocate = original; }
};
thread_local bool RefuseMapNodes_::armed = false;
ZelAllocatorAllocateFunc RefuseMapNodes_::original = nullptr;

TEST_F(ZelAudioRecordingTest, AnIdentifierThatCannotBeStoredIsReportedAsAFailure)
{
    ZelBool stored = ZEL_TRUE;
    std::string afterwards = "unset";
    {
        RefuseMapNodes_ refuse;
        std::thread([&] {
            RefuseMapNodes_::armed = true;
            stored = ZelAudioRecordingSetUniqueIDCStr("lost");
            RefuseMapNodes_::armed = false;
            afterwards = ZelAudioRecordingGetUniqueIDCStr();
        }).join();
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ("", afterwards);
}

TEST_F(ZelAudioRecordingTest, DestructWritesOutEverythingBuffered)
{
    /* Three seconds handed over at once fit the four-second buffer; none may be lost at the close. */
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ZelAudioRecording recording;
    ASSERT_NE(nullptr, ZelAudioRecordingConstruct(&recording, "tail", nullptr, 8000, 2, &in16, ZelAllocatorGetDefault()));
    std::vector<int16_t> samples(3 * 8000 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int16_t)(i * 7);
    ASSERT_TRUE(ZelAudioRecordingInsertData(&recording, samples.data(), (uint32_t)samples.size()));
    ZelAudioRecordingDestruct(&recording);
    std::vector<uint8_t> b = Bytes("tail.wav");
    ASSERT_EQ(44 + samples.size() * 2, b.size());
    EXPECT_EQ(samples.size() * 2, Le(b, 40, 4));
    EXPECT_EQ(0, memcmp(b.data() + 44, samples.data(), samples.size() * 2));
}

TEST_F(ZelAudioRecordingTest, OverflowDropsWholeFramesAndTheHeaderCountsWhatIsOnFile)
{
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    ZelAudioRecording recording;
    /* 1000 Hz stereo: a buffer of 16000 bytes, one short of the odd remainder. */
    ASSERT_NE(nullptr, ZelAudioRecordingConstruct(&recording, "over", nullptr, 1000, 2, &in16, ZelAllocatorGetDefault()));
    std::vector<int16_t> samples(20000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int16_t)i;
    ASSERT_TRUE(ZelAudioRecordingInsertData(&recording, samples.data(), (uint32_t)samples.size()));
    ZelAudioRecordingDestruct(&recording);
    std::vector<uint8_t> b = Bytes("over.wav");
    uint32_t dataBytes = Le(b, 40, 4);
    EXPECT_EQ(b.size(), 44u + dataBytes);
    EXPECT_EQ(0u, dataBytes % 4);
    EXPECT_GT(dataBytes, 15000u);
    EXPECT_LT(dataBytes, 16000u);
    EXPECT_EQ(dataBytes + 36, Le(b, 4, 4));
    EXPECT_EQ(0, memcmp(b.data() + 44, samples.data(), dataBytes));
}

/* A file size limit makes the disk refuse the samples, as a full disk would. */
TEST_F(ZelAudioRecordingTest, ShortWritesAreReportedPerMode)
{
    struct Case
    {
        bool threaded;
        const char* line;
    } cases[] = {{false, "problem writing data into file."}, {true, "problem writing everything into file."}};
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");
    std::vector<int16_t> samples(16000, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        ZelLogCapture log(gZelAudioRecordingLogCategory, {ZEL_LOGLEVEL_WARNING});
        ZelAudioRecording recording;
        ASSERT_NE(nullptr, c.threaded ? ZelAudioRecordingConstruct(&recording, "full", nullptr, 8000, 1, &in16,
                                                                   ZelAllocatorGetDefault())
                                      : ZelAudioRecordingConstructSingleThreaded(&recording, "full", nullptr, 8000, 1,
                                                                                 &in16, ZelAllocatorGetDefault()));
        struct rlimit previous;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
        struct rlimit small = previous;
        small.rlim_cur = 4096;
        void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        ASSERT_TRUE(ZelAudioRecordingInsertData(&recording, samples.data(), (uint32_t)samples.size()));
        ZelAudioRecordingDestruct(&recording);
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &previous));
        signal(SIGXFSZ, handler);
        std::vector<std::string> lines = log.Messages();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), std::string(c.line)));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
