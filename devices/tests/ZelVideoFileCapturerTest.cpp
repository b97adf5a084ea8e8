/*
 * Plays files of raw video records through a file capturer and compares what its callback receives
 * with what was written, then gives header lines straight to the parser. A record is one text line
 * of key=value fields followed by as many payload bytes as its size field states. The fixture
 * supplies a temporary directory and a capturer. A playback test writes a file, starts the
 * capturer with a Delivered_ as callback data, polls until enough has arrived and stops it before
 * reading the results. Making the test pictures needs ffmpeg.
 */
#include "devices/ZelVideoFileCapturer.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "audio/tests/ZelAudioTestSupport.h"
#include "devices/tests/ZelDeviceManagersTestSupport.h"
#include "devices/tests/ZelDevicesTestSupport.h"
#include "tests/support/E2eSupport.h"

#include <fstream>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kWidth_ = 64;
const uint32_t kHeight_ = 48;
// I420 has a full-size luma plane and two chroma planes of a quarter each: 64 * 48 * 3 / 2 = 4608
// bytes, the size used in the header cases below.
const size_t kFrameBytes_ = kWidth_ * kHeight_ * 3 / 2;

// Filled by the capturer's callback while the test polls Count, hence the lock. Payload and
// elapsed time are added under one hold, so the same index in both lists is the same frame. The
// object has to live until the capturer is stopped.
struct Delivered_
{
    std::mutex lock;
    std::vector<std::string> payloads;
    std::vector<ZelTime> elapsed;
    static void Callback(ZelVideoFileCapturer*, ZelVideoFrame* frame, void* data)
    {
        Delivered_* self = static_cast<Delivered_*>(data);
        const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
        // The planes are joined in order, which gives the layout of a record's payload and allows
        // a direct comparison. This happens before the lock is taken, so polling is not held up by
        // the copying.
        std::string bytes;
        for (uint32_t i = 0; i < impl->planeCount; ++i)
            bytes.append(reinterpret_cast<const char*>(impl->planes[i].data), impl->planes[i].size);
        std::lock_guard<std::mutex> hold(self->lock);
        self->payloads.push_back(bytes);
        self->elapsed.push_back(ZelMediaFrameGetElapsedTime(frame));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return payloads.size();
    }
};

class VideoFileCapturerTest : public ZelDeviceManagersTest
{
  protected:
    void SetUp() override
    {
        ZelDeviceManagersTest::SetUp();
        dir = e2e::MakeTempDir("zelvideofile-");
        ASSERT_FALSE(dir.empty());
        ASSERT_NE(nullptr, ZelVideoFileCapturerConstruct(&capturer, ZelAllocatorGetDefault()));
    }
    void TearDown() override
    {
        // The capturer goes first, so it no longer reads from the directory when that is removed.
        ZelVideoFileCapturerDestruct(&capturer);
        e2e::RemoveTempDir(dir);
        ZelDeviceManagersTest::TearDown();
    }
    /* Three pictures of the test pattern, one string each. */
    std::vector<std::string> TestPictures()
    {
        const std::string raw = dir + "/testsrc.yuv";
        int status = -1;
        ZelAudioRun("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 3 -pix_fmt yuv420p -f "
                    "rawvideo " +
                        raw,
                    &status);
        // If ffmpeg wrote nothing, this reads an empty string and the list stays empty, which the
        // caller's check for three pictures reports.
        std::ifstream in(raw, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> pictures;
        // Takes whole pictures only: 13824 bytes give offsets 0, 4608 and 9216, and a shorter rest
        // is dropped.
        for (size_t at = 0; at + kFrameBytes_ <= all.size(); at += kFrameBytes_)
            pictures.push_back(all.substr(at, kFrameBytes_));
        return pictures;
    }
    // Each call replaces the same file, so a capturer still playing it has to be stopped first.
    // The stream is a temporary, closed at the end of its statement, so the content is written out
    // before the path is returned.
    std::string Write(const std::string& content)
    {
        const std::string path = dir + "/frames.raw";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The timing text goes in as it is, so a test can give a rate, an interval or both. The size
    // is stated apart from the payload, which lets a test promise more bytes than it writes.
    static std::string Header(const std::string& timing, size_t size, const char* version = "1")
    {
        return std::string("version=") + version + ",format=I420,width=64,height=48," + timing +
               ",size=" + std::to_string(size) + "\n";
    }
    std::string dir;
    ZelVideoFileCapturer capturer;
};

TEST_F(VideoFileCapturerTest, RecordsPlayByteForByteInALoopWithGrowingElapsedTime)
{
    const std::vector<std::string> pictures = TestPictures();
    ASSERT_EQ(3u, pictures.size()) << "ffmpeg made the test pictures";
    // With equal pictures, a record played out of turn could go unnoticed.
    ASSERT_NE(pictures[0], pictures[1]);
    // Three different intervals, so that a step in elapsed time can be matched to its record.
    const int64_t intervals[] = {4000000, 6000000, 5000000};
    std::string file;
    file += Header("interval=4000000", kFrameBytes_) + pictures[0];
    // A rate of 30 would mean 33333333 ns, but the steps after this record are checked against 6
    // ms: the interval takes precedence.
    file += Header("rate=30,interval=6000000", kFrameBytes_) + pictures[1];
    file += Header("interval=5000000", kFrameBytes_) + pictures[2];
    Delivered_ seen;
    /* Written once: rewriting the file the running capturer reads could cut a record short under it. */
    const std::string path = Write(file);
    ASSERT_TRUE(ZelVideoFileCapturerStart(&capturer, path.c_str(), NULL, Delivered_::Callback, &seen));
    EXPECT_FALSE(ZelVideoFileCapturerStart(&capturer, path.c_str(), NULL, Delivered_::Callback, &seen));
    // Seven frames are two full rounds of three and one more, so playback has rewound twice.
    ASSERT_TRUE(e2e::PollUntil([&] { return seen.Count() >= 7; }));
    ZelVideoFileCapturerStop(&capturer);
    // A second Stop has to be harmless.
    ZelVideoFileCapturerStop(&capturer);
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(0, seen.elapsed[0]);
    for (size_t i = 0; i < seen.payloads.size(); ++i)
    {
        EXPECT_TRUE(seen.payloads[i] == pictures[i % 3])
            << "frame " << i << " is record " << i % 3 << " byte for byte";
        if (i == 0)
            continue;
        /* A late turn drops whole intervals from the schedule, never a part of one. */
        const int64_t step = seen.elapsed[i] - seen.elapsed[i - 1];
        // The step up to frame i is set by the record before it. After record 0, with 4 ms, steps
        // of 4000000 or 8000000 pass and 5000000 does not.
        const int64_t interval = intervals[(i - 1) % 3];
        EXPECT_TRUE(step >= interval && step % interval == 0)
            << "step " << step << " after record " << (i - 1) % 3;
    }
}

TEST_F(VideoFileCapturerTest, AShortLastPayloadRewindsAndABadVersionEndsPlaybackWithAnError)
{
    const std::string picture(kFrameBytes_, '\x42');
    Delivered_ seen;
    // The second header promises 4608 bytes but only 100 follow. The file holds a single complete
    // record, so a count of three is reached only by going back to the start.
    ASSERT_TRUE(
        ZelVideoFileCapturerStart(&capturer,
                                  Write(Header("interval=2000000", kFrameBytes_) + picture +
                                        Header("interval=2000000", kFrameBytes_) + picture.substr(0, 100))
                                      .c_str(),
                                  NULL, Delivered_::Callback, &seen));
    ASSERT_TRUE(e2e::PollUntil([&] { return seen.Count() >= 3; })) << "the first record again and again";
    ZelVideoFileCapturerStop(&capturer);

    // Created after the first playback has stopped, so that it gathers only the messages of the
    // second.
    ZelDevicesLogCapture log;
    Delivered_ none;
    // Start succeeds because the header is read later, during playback. The second record is well
    // formed, so receiving no frame at all shows that a bad version ends playback and is not
    // skipped over.
    ASSERT_TRUE(ZelVideoFileCapturerStart(
        &capturer,
        Write(Header("rate=30", kFrameBytes_, "2") + picture + Header("rate=30", kFrameBytes_) + picture)
            .c_str(),
        NULL, Delivered_::Callback, &none));
    ASSERT_TRUE(e2e::PollUntil([&] { return log.Count("Error reading file") == 1; }));
    ZelVideoFileCapturerStop(&capturer);
    EXPECT_EQ(0u, none.Count());
    EXPECT_FALSE(
        ZelVideoFileCapturerStart(&capturer, (dir + "/missing").c_str(), NULL, Delivered_::Callback, &none));
}

TEST(VideoFileRecordHeaderTest, HeadersAreReadAsTheFileAsksOrRefused)
{
    struct Case
    {
        const char* line;
        bool valid;
        // In the refused rows this value is not compared.
        int64_t interval;
    };
    // A rate becomes the nearest whole interval: 1e9 / 7 gives 142857143. Field order is free,
    // empty fields and a doubled equals sign are tolerated, and an unknown key is ignored. 4607 is
    // one byte short of the picture. The 16385 row states more bytes than such a picture needs, so
    // a short payload is not what refuses it. The largest signed 64-bit interval is accepted,
    // while the size of nineteen nines is beyond that type and is refused.
    const Case cases[] = {
        {"version=1,format=I420,width=64,height=48,rate=30,size=4608", true, 33333333},
        {"version=1,format=I420,width=64,height=48,rate=7,size=4608", true, 142857143},
        {"size=4608,rate=7,height=48,width=64,format=I420,version=1,interval=10", true, 10},
        {"version=1,,format==I420,width=64,height=48,rate=30,size=4608,", true, 33333333},
        {"version=1,format=I420,width=64,height=48,size=4608,flavour=sweet,rate=25", true, 40000000},
        {"version=2,format=I420,width=64,height=48,rate=30,size=4608", false, -1},
        {"version=1,format=I420,width=64,height=48,rate=0,size=4608", false, -1},
        {"version=1,format=I420,width=64,height=48,rate=,size=4608", false, -1},
        {"version=1,format=I420,width=64,height=48,size=4608", false, -1},
        {"version=1,format=I420,width=16385,height=2,rate=30,size=50000", false, -1},
        {"version=1,format=I420,width=64,height=48,rate=30,size=4607", false, -1},
        {"version=1,format=MJPG,width=4096,height=4096,rate=30,size=268435457", false, -1},
        {"version=1,format=ZZZZ,width=64,height=48,rate=30,size=4608", false, -1},
        {"version=1,format=I420,width=-64,height=48,rate=30,size=4608", false, -1},
        {"version=1,format=I420,width=64,height=48,interval=-5,size=4608", false, -1},
        {"version=1,format=I420,width=64,height=48,rate=30,size=9999999999999999999", false, -1},
        {"version=1,format=I420,width=64,height=48,size=4608,interval=9223372036854775807", true,
         9223372036854775807},
        {"", false, -1},
    };
    for (const Case& k : cases)
    {
        ZelVideoFileRecordHeader header;
        // The line is passed with its length and without the newline that ends it in a file.
        EXPECT_EQ(k.valid, ZelVideoFileRecordHeaderParse(&header, k.line, strlen(k.line)) != 0) << k.line;
        if (k.valid)
            EXPECT_EQ(k.interval, header.interval) << k.line;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
