/*
 * Checks a WAV reader against real and hand-made files. The first test turns generated samples
 * into WAV files with the sox tool, reads them back in 20 ms packets and compares the bytes with
 * sox's own decoding. The other two expect opening to fail, for sample formats the reader doesn't
 * take and for headers whose fields make no usable packet. The fixture writes its files into one
 * temporary directory, and a reader is destructed only after it has opened.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioWaveFileReader.h"

#include <fstream>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioWaveFileReaderTest : public ZelAudioTest
{
protected:
    ZelAudioTempDir dir;

    /* Opens a reader on the file; NULL when refused. */
    ZelAudioWaveFileReader* Open(ZelAudioWaveFileReader* reader, const std::string& path, uint32_t intervalMs,
                                 ZelAllocator* allocator)
    {
        // The name lives only for the construct call, while the tests go on using the reader after
        // it is destructed, so a reader must not depend on the caller's string once it is open.
        ZelString name;
        ZelStringConstructCStr(&name, path.c_str(), ZelAllocatorGetDefault());
        ZelAudioWaveFileReader* result = ZelAudioWaveFileReaderConstruct(reader, &name, intervalMs, allocator);
        ZelStringDestruct(&name);
        return result;
    }

    /* A WAV file from sox out of raw samples of the given encoding. */
    std::string Sox(const std::string& name, const std::vector<uint8_t>& raw, const std::string& encoding,
                    uint32_t rate, uint32_t channels, const std::string& output = "")
    {
        std::string in = dir.File(name + ".raw"), out = dir.File(name + ".wav");
        // The stream is a temporary, closed at the end of this statement, so the raw bytes are on
        // disk before sox starts.
        std::ofstream(in, std::ios::binary).write((const char*)raw.data(), (std::streamsize)raw.size());
        int status = -1;
        ZelAudioRun("sox -t raw -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + encoding + " " +
                        in + " " + output + " " + out + " 2>&1",
                    &status);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a failure the path is still returned and the caller's own checks
        // fail next.
        EXPECT_EQ(0, status) << name;
        return out;
    }
};

// A ramp that wraps through the 16-bit range: 53 * 613 = 32489 still fits, while sample 54 (33102)
// becomes -32434. Neighbours differ by a large step, so a shifted, swapped or repeated sample
// shows up in the byte comparison.
static std::vector<uint8_t> Int16Ramp_(size_t count)
{
    std::vector<uint8_t> raw(count * 2);
    for (size_t i = 0; i < count; ++i)
    {
        int16_t v = (int16_t)(i * 613);
        memcpy(&raw[2 * i], &v, 2);
    }
    return raw;
}

TEST_F(ZelAudioWaveFileReaderTest, ReadsEverySampleOfSoxFilesInPackets)
{
    struct Case
    {
        const char* name;
        const char* encoding;
        const char* format;
        uint32_t rate, channels, bytes;
    } cases[] = {
        {"pcm16", "-e signed-integer -b 16", "in16", 48000, 2, 2},
        {"float32", "-e floating-point -b 32", "fl32", 16000, 1, 4}, /* 18-byte "fmt " and a "fact" chunk */
        /* 220.5 sample frames in 20 ms: whole frames only, or a packet would end inside a frame and
           no stereo audio frame could hold its 441 samples. */
        {"pcm16-11025", "-e signed-integer -b 16", "in16", 11025, 2, 2},
    };
    for (const Case& c : cases)
    {
        /* 2.5 packets of 20 ms. */
        size_t perPacket = c.rate / 50 * c.channels, count = perPacket * 5 / 2;
        std::vector<uint8_t> raw(count * c.bytes);
        if (c.bytes == 2)
            raw = Int16Ramp_(count);
        else
            for (size_t i = 0; i < count; ++i)
            {
                // Multiples of 1/128 between -100/128 and 99/128 are exact in a float and stay
                // inside full scale, so neither rounding nor clipping can disturb the comparison.
                float v = (float)((int)(i % 200) - 100) / 128.0f;
                memcpy(&raw[4 * i], &v, 4);
            }
        std::string file = Sox(c.name, raw, c.encoding, c.rate, c.channels);
        std::string expected = ZelAudioRun("sox " + file + " -t raw - 2>/dev/null");
        ASSERT_EQ(raw.size(), expected.size());

        ZelTestAllocator allocator;
        ZelAudioWaveFileReader reader;
        ASSERT_NE(nullptr, Open(&reader, file, 20, allocator.get())) << c.name;
        EXPECT_EQ(perPacket, ZelAudioWaveFileReaderGetSamplesPerPacket(&reader)) << c.name;
        EXPECT_EQ(count, ZelAudioWaveFileReaderGetTotalNumberOfSamples(&reader));
        EXPECT_EQ(c.rate, ZelAudioWaveFileReaderGetSampleRate(&reader));
        EXPECT_EQ(c.channels, ZelAudioWaveFileReaderGetNumberOfChannels(&reader));
        // The duration stays the nominal 20 ms in nanoseconds even at 11025 Hz, where the 220
        // frames of a packet last slightly less.
        EXPECT_EQ(20000000u, ZelAudioWaveFileReaderGetPacketDuration(&reader));
        ZelMediaFormat format = ZelAudioTestFormat(c.format);
        EXPECT_TRUE(ZelMediaFormatEqual(&format, ZelAudioWaveFileReaderGetFormat(&reader)));

        uint32_t packetBytes = (uint32_t)perPacket * c.bytes;
        ZelAudioFrame frame, small, otherRate;
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &format, nullptr, packetBytes, (uint32_t)perPacket, c.rate,
                                                  c.channels, nullptr, allocator.get()));
        // One sample per channel short of a packet, with every other property matching, so the
        // size alone must cause the refusal.
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&small, &format, nullptr, packetBytes - c.bytes,
                                                  (uint32_t)perPacket - c.channels, c.rate, c.channels, nullptr,
                                                  allocator.get()));
        // Full size but half the rate, so here only the rate can be the reason.
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&otherRate, &format, nullptr, packetBytes, (uint32_t)perPacket,
                                                  c.rate / 2, c.channels, nullptr, allocator.get()));
        ZelBool more = ZEL_FALSE;
        /* Refused frames leave the file where it was. */
        EXPECT_FALSE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &small, &more));
        EXPECT_FALSE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &otherRate, &more));

        std::string got;
        for (int packet = 0; packet < 3; ++packet)
        {
            ASSERT_TRUE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more)) << packet;
            // The flag tells whether another packet follows, apart from the call's own success:
            // the third packet is delivered with the flag already false.
            EXPECT_EQ(packet < 2, (bool)more) << packet;
            EXPECT_EQ((ZelTime)packet * 20000000, ZelMediaFrameGetElapsedTime(&frame));
            got.append((const char*)ZelAudioFrameGetBuffer(&frame), packetBytes);
        }
        EXPECT_EQ(expected, got.substr(0, expected.size()));
        // The file holds 2.5 packets and three are read, so half a packet of zeros must follow the
        // samples. At 11025 Hz that is 2640 bytes read, 2200 of them from the file and 440 of
        // padding.
        EXPECT_EQ(std::string(packetBytes / 2, '\0'), got.substr(expected.size())); /* the padding */
        EXPECT_FALSE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));

        /* Rewound, the samples start over and the elapsed time goes on. */
        ASSERT_TRUE(ZelAudioWaveFileReaderRewind(&reader));
        ASSERT_TRUE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
        // Three packets of 20 ms were delivered before the rewind, and the refused fourth call
        // added no time.
        EXPECT_EQ(60000000, ZelMediaFrameGetElapsedTime(&frame));
        EXPECT_EQ(0, memcmp(expected.data(), ZelAudioFrameGetBuffer(&frame), packetBytes));

        for (ZelAudioFrame* f : {&frame, &small, &otherRate})
            ZelAudioFrameDestruct(f);
        ZelAudioWaveFileReaderDestruct(&reader);
    }
}

TEST_F(ZelAudioWaveFileReaderTest, RefusesOtherSampleFormats)
{
    struct Case
    {
        const char* name;
        const char* encoding;
        uint32_t channels;
        const char* output;
        unsigned tag;
    } cases[] = {
        {"u8", "-e unsigned-integer -b 8", 1, "-t wavpcm", 1},
        {"s24", "-e signed-integer -b 24", 1, "-t wavpcm", 1},
        {"f64", "-e floating-point -b 64", 1, "-t wavpcm", 3},
        {"s24ext", "-e signed-integer -b 24", 1, "", 65534},
        {"three", "-e signed-integer -b 16", 3, "", 65534},
    };
    for (const Case& c : cases)
    {
        // 3840 bytes per channel divide evenly into samples of 1, 2, 3 and 8 bytes, so no file
        // ends in a partial sample.
        std::vector<uint8_t> raw(480 * 8 * c.channels, 0x11);
        std::string file = Sox(c.name, raw, c.encoding, 8000, c.channels, c.output);
        // The capture has to exist before the reader is opened, and the refusal must be the first
        // error logged.
        ZelLogCapture log(gZelAudioWaveFileReaderLogCategory, {ZEL_LOGLEVEL_ERROR});
        ZelTestAllocator allocator;
        ZelAudioWaveFileReader reader;
        EXPECT_EQ(nullptr, Open(&reader, file, 20, allocator.get())) << c.name;
        std::vector<std::string> lines = log.Messages();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ("unacceptable wav file format: " + std::to_string(c.tag), lines[0]) << c.name;
    }
}

/* Headers that a hostile file can carry. */
TEST_F(ZelAudioWaveFileReaderTest, RefusesInconsistentHeaders)
{
    struct Case
    {
        const char* name;
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t blockAlign, bits;
        uint32_t interval;
    } cases[] = {
        {"nochannels", 1, 0, 8000, 0, 16, 20},
        {"norate", 1, 1, 0, 2, 16, 20},
        {"huge", 3, 16383, 4000000000u, 65532, 32, 20}, /* a packet beyond 32 bits */
        {"tinypacket", 1, 1, 10, 2, 16, 20}, /* no whole sample in a packet: would never advance */
        {"zerointerval", 1, 1, 8000, 2, 16, 0},
        {"good", 1, 1, 8000, 2, 16, 20},
        {"good-odd-align", 1, 2, 8000, 2, 16, 20}, /* block align is not read: the format fields decide */
    };
    for (const Case& c : cases)
    {
        // A 44-byte header with 4 bytes of data, hence a RIFF size of 48 - 8 = 40. Bytes 28 to 31,
        // the byte rate, stay zero in every case, so the good ones also show that the reader
        // doesn't insist on that field.
        uint8_t header[44 + 4] = {0};
        memcpy(header, "RIFF", 4);
        uint32_t riffSize = 40, fmtSize = 16, dataSize = 4;
        memcpy(header + 4, &riffSize, 4);
        memcpy(header + 8, "WAVEfmt ", 8);
        memcpy(header + 16, &fmtSize, 4);
        memcpy(header + 20, &c.tag, 2);
        memcpy(header + 22, &c.channels, 2);
        memcpy(header + 24, &c.rate, 4);
        memcpy(header + 32, &c.blockAlign, 2);
        memcpy(header + 34, &c.bits, 2);
        memcpy(header + 36, "data", 4);
        memcpy(header + 40, &dataSize, 4);
        std::string file = dir.File(std::string(c.name) + ".wav");
        std::ofstream(file, std::ios::binary).write((const char*)header, sizeof(header));
        ZelTestAllocator allocator;
        ZelAudioWaveFileReader reader;
        bool opened = Open(&reader, file, c.interval, allocator.get()) != nullptr;
        // The name decides the expected result: a case that should open must begin with "good".
        EXPECT_EQ(strncmp(c.name, "good", 4) == 0, opened) << c.name;
        if (opened)
            ZelAudioWaveFileReaderDestruct(&reader);
    }
    ZelAudioWaveFileReader reader;
    EXPECT_EQ(nullptr, Open(&reader, dir.File("missing.wav"), 20, ZelAllocatorGetDefault()));
}

} // namespace QUILO_UNITY_ID
} // namespace
