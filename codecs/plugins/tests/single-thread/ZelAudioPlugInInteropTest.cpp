/* Our streams in GStreamer's depayloaders and decoders, and GStreamer's streams in our decoders:
   RTP packets go through RFC 4571 stream files (rtpstreampay and rtpstreamdepay), which carry the
   same packets a socket would, without a receiver that has to guess when the stream has ended. */
#include "Zel/Client/ZelCodecTable.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "codecs/plugins/ZelRedPlugIn.h"
#include "codecs/plugins/ZelSpeexPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"
#include "codecs/plugins/tests/RtpStreamFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

/* Each payload as the sender would send it: sequence + 1, timestamp + increment, the marker. */
std::vector<RtpPacket> Wrap(const std::vector<Packet>& payloads, uint8_t payloadType)
{
    std::vector<RtpPacket> packets;
    // Both counters start close to their top so that a long stream runs through the wrap: from
    // 65000 there are 536 numbers left, and packet 537 carries sequence 0.
    uint16_t sequence = 65000;
    uint32_t timestamp = 4294000000u;
    for (const Packet& p : payloads)
    {
        // The increment is added before the packet is stored, so the first packet already carries
        // 4294000000 plus its own increment, and unsigned arithmetic wraps past 4294967295 to 0.
        timestamp += p.info.timestampIncrement;
        packets.push_back({sequence++, timestamp, p.info.marker != 0, payloadType, p.bytes});
    }
    return packets;
}

// Joins the decoded frames into one 16-bit stream, whichever form a decoder delivered. Frames with
// in16 data are copied as they are. For the others the floats are scaled by 32768, clamped and
// then rounded: 1.0 gives 32768 and is held at 32767, where an unclamped cast would flip it to
// -32768. A frame with neither form adds nothing.
std::vector<int16_t> Samples(const std::vector<Frame>& frames)
{
    std::vector<int16_t> out;
    for (const Frame& f : frames)
        if (!f.in16.empty())
            out.insert(out.end(), f.in16.begin(), f.in16.end());
        else
            for (float s : f.samples)
                out.push_back((int16_t)std::lrintf(std::fmin(32767.0f, std::fmax(-32768.0f, s * 32768.0f))));
    return out;
}

// Compares only the part both streams have, so a short or empty stream can still yield 0. Callers
// therefore check the two lengths as well. The subtraction is done in int, so even 32767 against
// -32768 gives 65535 without overflow.
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Mean square of the samples in [from, from + count). The sum stops at the end of the data but is
// still divided by the full count, so a range that runs over the end comes out lower. A count of 0
// gives NaN, which fails any greater-than check made on it.
double Energy(const std::vector<int16_t>& s, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        sum += (double)s[i] * s[i];
    return sum / count;
}

/* Whether something listens on the loopback UDP port (from /proc/net/udp). */
bool Listening(uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char wanted[16];
    // The table prints ports as four upper-case hex digits: port 5004 is looked for as ":138C ".
    // The colon and the trailing space keep the digits from matching inside a longer field.
    snprintf(wanted, sizeof wanted, ":%04X ", port);
    // The local address comes first on a line, with its port's colon at about column 15, and the
    // remote one follows near column 29. The limit of 20 accepts the local port only. If the table
    // can't be opened, no line is read and the answer is false.
    while (std::getline(in, line))
        if (line.find(wanted) != std::string::npos && line.find(wanted) < 20)
            return true;
    return false;
}

// Polls the condition every 10 ms for up to 60 seconds. It is tested before the clock is looked
// at, so a condition that already holds returns at once and is evaluated at least one time even on
// a slow machine.
template <typename Condition>
bool Await(Condition condition)
{
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(10000);
    }
    return true;
}

// Writes the RTP header by hand in front of each payload, because a datagram needs no RFC 4571
// length prefix as the stream files do.
void SendOverLoopback(uint16_t port, const std::vector<RtpPacket>& packets)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (const RtpPacket& p : packets)
    {
        std::string datagram(12, '\0');
        // Version 2, with no padding, no header extension and no contributing sources, so the
        // header is exactly 12 bytes and the payload starts right behind it.
        datagram[0] = (char)0x80;
        // The marker is the top bit above the 7-bit payload type: type 111 (0x6F) with the marker
        // becomes 0xEF.
        datagram[1] = (char)((p.marker ? 0x80 : 0) | p.payloadType);
        // Network byte order, high byte first: 65000 is 0xFDE8 and goes out as FD, E8. The
        // timestamp below is split the same way, from bit 24 downwards.
        datagram[2] = (char)(p.sequence >> 8);
        datagram[3] = (char)p.sequence;
        for (int i = 0; i < 4; ++i)
            datagram[4 + i] = (char)(p.timestamp >> (24 - 8 * i));
        // The source identifier is 0x12000000 in every packet, its other three bytes staying zero
        // from the string's construction. A constant value lets the receiver see one single
        // source.
        datagram[8] = 0x12;
        datagram += p.payload;
        sendto(s, datagram.data(), datagram.size(), 0, (sockaddr*)&to, sizeof to);
    }
    close(s);
}

struct AudioPlugInInterop : ::testing::Test
{
    // Declared first and so destroyed last: the table and the codec objects of the tests take
    // their memory from it.
    ZelTestAllocator allocator;
    Workspace work;
    ZelCodecTable table;
    ZelRedPlugInContext context = {};
    // Speech samples by sample rate, filled on demand by Speech().
    std::map<uint32_t, std::vector<int16_t>> speech;

    void SetUp() override
    {
        ASSERT_TRUE(ZelOpusPlugInInitialize());
        ASSERT_TRUE(ZelSpeexPlugInInitialize());
        ASSERT_TRUE(ZelRedPlugInInitialize());
        ZelCodecTableConstruct(&table, allocator.get());
        // Only the formats that the RED cases carry inside are registered here. The tests reach
        // the outer codecs through their ops directly.
        ZelCodecTableSetEncoder(&table, "PCMU", ZelPcmuEncoderPlugInGetOps(), nullptr);
        ZelCodecTableSetDecoder(&table, "PCMU", ZelPcmuDecoderPlugInGetOps(), nullptr);
        ZelCodecTableSetEncoder(&table, "OPUS", ZelOpusEncoderPlugInGetOps(), nullptr);
        ZelCodecTableSetDecoder(&table, "OPUS", ZelOpusDecoderPlugInGetOps(), nullptr);
        context.codecTable = &table;
        std::string command =
            "espeak-ng -w " + work.Path("speech.wav") +
            " 'Quick brown foxes jump over lazy dogs, and the call goes on.' >/dev/null 2>&1";
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng";
    }
    void TearDown() override
    {
        // The table goes first, while the plug-ins whose ops it refers to are still initialized;
        // those are then shut down in the reverse order of SetUp.
        ZelCodecTableDestruct(&table);
        ZelRedPlugInUninitialize();
        ZelSpeexPlugInUninitialize();
        ZelOpusPlugInUninitialize();
    }
    // The head of a pipeline without a sink: callers append " ! " and their own elements. It
    // resamples the spoken sentence to mono 16-bit at the wanted rate, so every codec starts from
    // the same recording.
    std::string Raw(uint32_t rate) const
    {
        return "filesrc location=" + work.Path("speech.wav") +
               " ! wavparse ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
               std::to_string(rate);
    }
    // Converts the recording on the first request for a rate and answers later ones from the map.
    // The returned reference stays valid when other rates are added, because std::map doesn't move
    // its elements.
    const std::vector<int16_t>& Speech(uint32_t rate)
    {
        if (speech.count(rate) == 0)
        {
            std::string file = work.Path("speech" + std::to_string(rate) + ".raw");
            EXPECT_TRUE(work.Gst(Raw(rate) + " ! filesink location=" + file)) << work.Log();
            speech[rate] = ReadRaw(file);
        }
        return speech[rate];
    }
    // A stream file holds only lengths and packets, so the format has to be told to rtpstreamdepay
    // by these caps: the clock rate, the encoding name and the payload type the depayloader is to
    // expect.
    std::string Caps(const char* name, uint32_t rate, uint32_t payloadType) const
    {
        return "\"application/x-rtp-stream,media=audio,clock-rate=" + std::to_string(rate) +
               ",encoding-name=" + name + ",payload=" + std::to_string(payloadType) + "\"";
    }
    /* GStreamer's decode of an RTP stream file. */
    std::vector<int16_t> GstDecode(const std::string& rtps, const std::string& caps, const std::string& chain)
    {
        // The output name is derived from the input name, so decoding the same stream file a
        // second time replaces the first result.
        std::string out = rtps + ".raw";
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and can't
        // be used in a function that returns one. The test goes on with whatever was written, and
        // its size checks then fail too.
        EXPECT_TRUE(work.Gst("filesrc location=" + rtps + " ! " + caps + " ! rtpstreamdepay ! " + chain +
                             " ! audio/x-raw,format=S16LE,channels=1 ! filesink location=" + out))
            << work.Log();
        return ReadRaw(out);
    }
    // Runs the packets through a fresh decoder, so no state passes from one call to the next. The
    // optional count tells how many frames came out, which the loss tests compare with the number
    // of packets before the loss. If the decoder can't be created, the result is empty and the
    // count is left untouched.
    std::vector<int16_t> OurDecode(const ZelMediaDecoderOps* ops, const ZelSharedPtr* medium,
                                   const std::vector<RtpPacket>& packets, size_t* frames = nullptr)
    {
        Decoder decoder(ops, medium, &context, allocator.get());
        EXPECT_NE(decoder.object, nullptr);
        if (decoder.object == nullptr)
            return {};
        for (const RtpPacket& p : packets)
            decoder.Decode(p.payload, p.sequence, p.timestamp, p.marker, p.payloadType);
        if (frames != nullptr)
            *frames = decoder.sink.frames.size();
        return Samples(decoder.sink.frames);
    }
};

// One packet list goes to both sides: it is written to a stream file for GStreamer and fed to our
// decoder, so a difference in the samples comes from decoding and not from encoding.
TEST_F(AudioPlugInInterop, OurStreamsDecodeInGStreamerAsInOurDecoders)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        uint32_t intervalMs;
        const char* inner; /* RED's binding, twice */
        uint8_t payloadType;
        const char* chain;
        // Largest permitted difference per sample, in 16-bit steps. 0 asks for identical samples;
        // Opus gets 1.
        int tolerance;
    } cases[] = {
        {"OPUS", 48000, 20, nullptr, 111, "rtpopusdepay ! opusdec", 1},
        {"SPEEX", 16000, 20, nullptr, 97, "rtpspeexdepay ! speexdec", 0},
        {"SPEEX", 8000, 20, nullptr, 97, "rtpspeexdepay ! speexdec", 0},
        {"PCMU", 8000, 20, nullptr, 0, "rtppcmudepay ! mulawdec", 0},
        {"RED", 8000, 40, "PCMU", 100, "rtpreddec pt=100 ! rtppcmudepay ! mulawdec", 0},
        {"RED", 48000, 40, "OPUS", 100, "rtpreddec pt=100 ! rtpopusdepay ! opusdec", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate));
        const std::vector<int16_t>& voice = Speech(c.rate);
        // More than one second of speech, which also stops the case here if the conversion in
        // Speech() produced nothing.
        ASSERT_GT(voice.size(), c.rate);
        ZelSharedPtr medium = Medium(c.inner != nullptr ? "red" : c.name, c.rate, 1, allocator.get());
        // PCMU is the default; the branches below replace both ops for the other formats.
        const ZelMediaEncoderOps* encoderOps = ZelPcmuEncoderPlugInGetOps();
        const ZelMediaDecoderOps* decoderOps = ZelPcmuDecoderPlugInGetOps();
        const char* wireName = c.name;
        if (c.inner != nullptr)
        {
            for (int i = 0; i < 2; ++i)
            {
                ZelSharedPtr binding = Medium(c.inner, c.rate, 1, allocator.get());
                ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&medium)->associatedFormats, &binding);
                ZelSharedPtrDestruct(&binding);
            }
            // Both entries name the same type because both bindings are the same format. The
            // context is shared by all cases of the test, so the OPUS case has to overwrite what
            // the PCMU case left.
            context.payloadTypes[0] = context.payloadTypes[1] = strcmp(c.inner, "PCMU") == 0 ? 0 : 111;
            encoderOps = ZelRedEncoderPlugInGetOps();
            decoderOps = ZelRedDecoderPlugInGetOps();
            // The caps name the inner encoding, since that is what the depayloader behind
            // rtpreddec handles; RED itself is recognized by pt=100.
            wireName = c.inner;
        }
        else if (strcmp(c.name, "OPUS") == 0)
        {
            encoderOps = ZelOpusEncoderPlugInGetOps();
            decoderOps = ZelOpusDecoderPlugInGetOps();
        }
        else if (strcmp(c.name, "SPEEX") == 0)
        {
            encoderOps = ZelSpeexEncoderPlugInGetOps();
            decoderOps = ZelSpeexDecoderPlugInGetOps();
        }
        std::vector<RtpPacket> packets;
        {
            Encoder encoder(encoderOps, &medium, &context, allocator.get());
            ASSERT_NE(encoder.object, nullptr);
            // The entry is optional in the ops, so a codec without it keeps its own interval.
            if (encoder.ops->SetPacketInterval != nullptr)
                encoder.ops->SetPacketInterval(encoder.object, c.intervalMs);
            encoder.Send(voice, c.rate, 1, 20, allocator.get());
            packets = Wrap(encoder.sink.packets, c.payloadType);
        }
        ASSERT_GT(packets.size(), 10u);
        // The rate is part of the name because SPEEX and RED each appear twice with different
        // rates.
        std::string rtps = work.Path(std::string("ours-") + c.name + std::to_string(c.rate) + ".rtps");
        WriteRtps(rtps, packets);
        std::vector<int16_t> theirs = GstDecode(rtps, Caps(wireName, c.rate, c.payloadType), c.chain);
        std::vector<int16_t> ours = OurDecode(decoderOps, &medium, packets);
        EXPECT_EQ(theirs.size(), ours.size());
        EXPECT_LE(MaxDifference(theirs, ours), c.tolerance);
        // Two silent decodes would agree perfectly, so the result must also carry sound: a mean
        // square of 1000 is an RMS level of about 32.
        EXPECT_GT(Energy(ours, 0, ours.size()), 1000.0);
        ZelSharedPtrDestruct(&medium);
    }
}

TEST_F(AudioPlugInInterop, OurStreamsDecodeInFfmpegFromAnSdpFileOverLoopback)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        // Serves two purposes: it is the text of the SDP attribute, and its leading number is the
        // payload type. Opus is announced with two channels, as its RTP format demands, even
        // though the stream is mono.
        const char* rtpmap;
        const char* decoder;
        int tolerance;
    } cases[] = {
        {"OPUS", 48000, "111 opus/48000/2", "libopus", 1},
        {"SPEEX", 16000, "97 speex/16000", "libspeex", 0},
        {"PCMU", 8000, "0 PCMU/8000", "pcm_mulaw", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr medium = Medium(c.name, c.rate, 1, allocator.get());
        const ZelMediaEncoderOps* encoderOps = strcmp(c.name, "OPUS") == 0    ? ZelOpusEncoderPlugInGetOps()
                                               : strcmp(c.name, "SPEEX") == 0 ? ZelSpeexEncoderPlugInGetOps()
                                                                              : ZelPcmuEncoderPlugInGetOps();
        const ZelMediaDecoderOps* decoderOps = strcmp(c.name, "OPUS") == 0    ? ZelOpusDecoderPlugInGetOps()
                                               : strcmp(c.name, "SPEEX") == 0 ? ZelSpeexDecoderPlugInGetOps()
                                                                              : ZelPcmuDecoderPlugInGetOps();
        // atoi stops at the space, so "111 opus/48000/2" gives 111.
        uint8_t payloadType = (uint8_t)atoi(c.rtpmap);
        std::vector<RtpPacket> packets;
        {
            Encoder encoder(encoderOps, &medium, nullptr, allocator.get());
            ASSERT_NE(encoder.object, nullptr);
            if (encoder.ops->SetPacketInterval != nullptr)
                encoder.ops->SetPacketInterval(encoder.object, 20);
            encoder.Send(Speech(c.rate), c.rate, 1, 20, allocator.get());
            packets = Wrap(encoder.sink.packets, payloadType);
        }
        // Decoded before ffmpeg is started, because the length of this result tells later when
        // ffmpeg's output is complete.
        std::vector<int16_t> ours = OurDecode(decoderOps, &medium, packets);
        ZelSharedPtrDestruct(&medium);

        uint16_t port = e2e::FreePortPair();
        ASSERT_NE(port, 0);
        std::string sdp = work.Path(std::string(c.name) + ".sdp");
        // The stream is a temporary, flushed and closed at the end of this statement, so the
        // description is whole on disk before ffmpeg opens it. The payload type is cast to int
        // because a uint8_t would be printed as a character.
        std::ofstream(sdp)
            << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=plug-in\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << port << " RTP/AVP " << (int)payloadType << "\r\na=rtpmap:" << c.rtpmap << "\r\n";
        std::string out = work.Path(std::string(c.name) + "-ffmpeg.raw");
        std::string rate = std::to_string(c.rate);
        // The whitelist is needed since a description read from a file leads on to udp and rtp.
        // The tiny probe size and zero analysis time keep ffmpeg from holding back the start of
        // the stream, the decoder is forced by standing before -i, and flushing each packet lets
        // the test watch the output file grow.
        std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-protocol_whitelist",
                                         "file,udp,rtp",
                                         "-probesize",
                                         "32",
                                         "-analyzeduration",
                                         "0",
                                         "-c:a",
                                         c.decoder,
                                         "-i",
                                         sdp,
                                         "-flush_packets",
                                         "1",
                                         "-f",
                                         "s16le",
                                         "-ac",
                                         "1",
                                         "-ar",
                                         rate,
                                         "-y",
                                         out};
        // These pointers refer to the strings in args, which must stay alive and unchanged until
        // the process is spawned. The list ends with a null pointer, as posix_spawnp requires.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = work.Path(std::string(c.name) + "-ffmpeg.log");
        // Sends ffmpeg's error output to a file, which is shown if the sample counts differ.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // UDP keeps nothing for a receiver that isn't there yet, so packets sent before ffmpeg has
        // bound its port would be lost.
        bool listening = Await([&] { return Listening(port); });
        if (listening)
            SendOverLoopback(port, packets);
        /* ffmpeg has written every sample once the file is as long as our decode. */
        bool complete = listening && Await(
                                         [&]
                                         {
                                             std::error_code error;
                                             uintmax_t size = std::filesystem::file_size(out, error);
                                             // The error is tested first: while the file doesn't
                                             // exist, file_size returns the largest uintmax_t,
                                             // which would pass as long enough. Each sample takes
                                             // two bytes, so 48000 samples need 96000.
                                             return !error && size >= ours.size() * 2;
                                         });
        /* Every sample is on disk (each packet is flushed): nothing is lost by not waiting for its exit. */
        kill(pid, SIGKILL);
        int status = 0;
        // Collects the killed process before any check can leave the test, so no child or zombie
        // remains after a failure, and the output file has no writer left when it is read.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(listening);
        EXPECT_TRUE(complete);
        std::vector<int16_t> theirs = ReadRaw(out);
        std::ifstream logged(log);
        std::string text((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
        EXPECT_EQ(theirs.size(), ours.size()) << text;
        EXPECT_LE(MaxDifference(theirs, ours), c.tolerance);
    }
}

// The reverse direction: GStreamer encodes and packetizes, and both sides decode the stream file
// it wrote.
TEST_F(AudioPlugInInterop, GStreamersStreamsDecodeHereAsInGStreamer)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        const char* encode;
        const char* decode;
        int tolerance;
    } cases[] = {
        {"OPUS", 48000, "opusenc ! rtpopuspay pt=111", "rtpopusdepay ! opusdec", 1},
        {"SPEEX", 16000, "speexenc ! rtpspeexpay pt=97", "rtpspeexdepay ! speexdec", 0},
        {"PCMU", 8000, "mulawenc ! rtppcmupay pt=0", "rtppcmudepay ! mulawdec", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string rtps = work.Path(std::string("theirs-") + c.name + ".rtps");
        ASSERT_TRUE(work.Gst(Raw(c.rate) + " ! " + c.encode + " ! rtpstreampay ! filesink location=" + rtps))
            << work.Log();
        std::vector<RtpPacket> packets = ReadRtps(rtps);
        ASSERT_GT(packets.size(), 10u);
        // The payload type is taken from the stream itself; the size check above guarantees that
        // there is a first packet.
        std::vector<int16_t> theirs = GstDecode(rtps, Caps(c.name, c.rate, packets[0].payloadType), c.decode);
        ZelSharedPtr medium = Medium(c.name, c.rate, 1, allocator.get());
        const ZelMediaDecoderOps* ops = strcmp(c.name, "OPUS") == 0    ? ZelOpusDecoderPlugInGetOps()
                                        : strcmp(c.name, "SPEEX") == 0 ? ZelSpeexDecoderPlugInGetOps()
                                                                       : ZelPcmuDecoderPlugInGetOps();
        std::vector<int16_t> ours = OurDecode(ops, &medium, packets);
        EXPECT_EQ(theirs.size(), ours.size());
        EXPECT_LE(MaxDifference(theirs, ours), c.tolerance);
        ZelSharedPtrDestruct(&medium);
    }
}

TEST_F(AudioPlugInInterop, ALostOpusPacketIsConcealedFromTheNextOnesForwardErrorCorrection)
{
    std::string rtps = work.Path("fec.rtps");
    // The expected loss has to be set together with inband-fec, as the Opus encoder spends bits on
    // redundancy only when it is told to expect losses.
    ASSERT_TRUE(work.Gst(Raw(48000) +
                         " ! opusenc inband-fec=true packet-loss-percentage=20 ! rtpopuspay pt=111" +
                         " ! rtpstreampay ! filesink location=" + rtps))
        << work.Log();
    std::vector<RtpPacket> packets = ReadRtps(rtps);
    ASSERT_GT(packets.size(), 40u);
    // Decoded from the undamaged stream. At 48000 Hz a 20 ms packet is 960 samples, so packet i
    // covers samples 960 * i up to 960 * (i + 1); packet 3 starts at 2880.
    std::vector<int16_t> reference = GstDecode(rtps, Caps("OPUS", 48000, 111), "rtpopusdepay ! opusdec");
    /* The loudest packet goes missing. */
    size_t lost = 1;
    // The first and the last packet are left out: a gap shows only between two received packets,
    // and the last one has no successor that could carry its redundancy. A loud packet is chosen
    // so that concealment with silence would fail the error limit below.
    for (size_t i = 1; i + 1 < packets.size(); ++i)
        if (Energy(reference, 960 * i, 960) > Energy(reference, 960 * lost, 960))
            lost = i;
    std::vector<RtpPacket> damaged = packets;
    damaged.erase(damaged.begin() + (long)lost);
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    size_t frames = 0;
    std::vector<int16_t> ours = OurDecode(ZelOpusDecoderPlugInGetOps(), &medium, damaged, &frames);
    // One packet fewer went in, yet as many frames must come out: the decoder has to fill the gap
    // it sees in the sequence numbers.
    EXPECT_EQ(frames, packets.size());
    // Fatal, because the loop below indexes both streams over the same range.
    ASSERT_EQ(ours.size(), reference.size());
    /* The rebuilt 20 ms follow the lost speech closely; the packets around it come out unharmed. */
    double error = 0;
    for (size_t i = 960 * lost; i < 960 * (lost + 1); ++i)
        error += std::pow(ours[i] - reference[i], 2.0);
    // The mean squared error must stay under a quarter of the lost speech's energy: with an energy
    // of 4000000 it must be below 1000000. Silence would give an error equal to the energy itself.
    EXPECT_LT(error / 960, Energy(reference, 960 * lost, 960) / 4);
    EXPECT_LE(MaxDifference(std::vector<int16_t>(ours.begin(), ours.begin() + 960 * (long)lost),
                            std::vector<int16_t>(reference.begin(), reference.begin() + 960 * (long)lost)),
              1);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(AudioPlugInInterop, ALostPacketComesBackWholeFromTheRedundantBlockOfTheNext)
{
    std::string rtps = work.Path("red.rtps");
    // With distance=1 each packet repeats the payload of the one before it, so a single lost
    // packet can be recovered from its successor.
    ASSERT_TRUE(work.Gst(Raw(8000) + " ! mulawenc ! rtppcmupay pt=0 ! rtpredenc pt=100 distance=1" +
                         " ! rtpstreampay ! filesink location=" + rtps))
        << work.Log();
    std::vector<RtpPacket> packets = ReadRtps(rtps);
    ASSERT_GT(packets.size(), 20u);
    std::vector<int16_t> reference =
        GstDecode(rtps, Caps("PCMU", 8000, 100), "rtpreddec pt=100 ! rtppcmudepay ! mulawdec");
    std::vector<RtpPacket> damaged = packets;
    // Packet 10 is removed and has to come from the redundant block in packet 11; the check for
    // more than 20 packets ensures that both exist.
    damaged.erase(damaged.begin() + 10);
    ZelSharedPtr red = Medium("red", 8000, 1, allocator.get());
    ZelSharedPtr binding = Medium("PCMU", 8000, 1, allocator.get());
    ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&red)->associatedFormats, &binding);
    ZelSharedPtrDestruct(&binding);
    // The single binding is PCMU, whose static payload type is 0, the same number the pipeline
    // above gives to rtppcmupay.
    context.payloadTypes[0] = 0;
    size_t frames = 0;
    std::vector<int16_t> ours = OurDecode(ZelRedDecoderPlugInGetOps(), &red, damaged, &frames);
    EXPECT_EQ(frames, packets.size());
    // Exact equality, unlike the Opus test: the redundant block holds the lost mu-law bytes
    // themselves, so the recovered frame is no estimate.
    EXPECT_EQ(ours, reference);
    ZelSharedPtrDestruct(&red);
}

} // namespace QUILO_UNITY_ID
} // namespace
