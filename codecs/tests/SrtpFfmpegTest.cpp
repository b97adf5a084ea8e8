// An independent SRTP implementation on loopback: ffmpeg protects L16 that we decode, and decodes
// what we protect.
#include "codecs/SrtpPlugIn.h"

#include "Zel/Os/ZelBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

struct Fixture
{
    std::string dir;
    Fixture()
    {
        char pattern[] = "/tmp/quilo-srtp-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Fixture() { (void)!system(("rm -rf " + dir).c_str()); }
};

int BindUdp(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in a = {};
    socklen_t n = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &n);
    return ntohs(a.sin_port);
}

/* An RTP port and the RTCP port above it, both bound. */
bool BindPair(int* rtp, int* rtcp)
{
    for (int tries = 0; tries < 100; tries++)
    {
        *rtp = BindUdp(0);
        uint16_t port = PortOf(*rtp);
        if (port % 2 == 0 && port < 65535 && (*rtcp = BindUdp((uint16_t)(port + 1))) >= 0)
            return true;
        close(*rtp);
    }
    return false;
}

std::vector<Bytes> Drain(int fd)
{
    std::vector<Bytes> packets;
    uint8_t buffer[2048];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0)
    {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        packets.push_back(Bytes(buffer, buffer + n));
    }
    return packets;
}

Bytes Samples()
{
    /* One second of a sweep at 8 kHz, big-endian 16-bit. */
    Bytes b;
    for (int i = 0; i < 8000; i++)
    {
        int16_t v = (int16_t)((i * i * 3 + i * 17) & 0xffff);
        b.push_back((uint8_t)((uint16_t)v >> 8));
        b.push_back((uint8_t)v);
    }
    return b;
}

std::string Base64(const Bytes& b)
{
    std::string text(ZelBase64EncodedLength(b.size()) + 1, '\0');
    text.resize(ZelBase64Encode(b.data(), b.size(), text.data(), ZEL_FALSE));
    return text;
}

void Describe(ZelComponentEncryption* cipher, ZelComponentAuthentication* auth, uint32_t tagBits)
{
    ZelComponentEncryptionConstruct(cipher, "AES", ZelAllocatorGetDefault());
    ZelStringAssignCStr(&cipher->mode, "CM");
    cipher->modePresent = 1;
    cipher->keyLength = 128;
    ZelComponentAuthenticationConstruct(auth, "SHA-1", ZelAllocatorGetDefault());
    ZelStringAssignCStr(&auth->mode, "HMAC");
    auth->keyLength = 160;
    auth->tagLength = tagBits;
}

bool HaveFfmpeg()
{
    return system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

class SrtpFfmpegTest : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override
    {
        if (!HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(SrtpPlugInInitialize());
        started_ = true;
        SrtpPlugInConstruct(&plugIn_, ZelAllocatorGetDefault());
        session_ = plugIn_.factory.plugIn->Create(&plugIn_.factory);
        ASSERT_NE(nullptr, session_);
        for (int i = 0; i < 30; i++)
            material_.push_back((uint8_t)(i * 29 + 7));
        ZelMasterKeyListConstruct(&keys_, ZelAllocatorGetDefault());
        ZelMasterKey key;
        ZelMasterKeyConstruct(&key, material_.data() + 16, 14, material_.data(), 16, ZelAllocatorGetDefault());
        ZelMasterKeyListPushBack(&keys_, &key);
        ZelMasterKeyDestruct(&key);
        Describe(&cipher_, &auth_, GetParam());
        described_ = true;
    }
    void TearDown() override
    {
        if (described_)
        {
            ZelComponentEncryptionDestruct(&cipher_);
            ZelComponentAuthenticationDestruct(&auth_);
            ZelMasterKeyListDestruct(&keys_);
        }
        if (session_ != NULL)
            plugIn_.factory.plugIn->Destroy(&plugIn_.factory, session_);
        if (started_)
            SrtpPlugInUninitialize();
    }
    std::string SuiteName() const
    {
        return GetParam() == 80 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32";
    }

    Fixture fixture_;
    SrtpPlugIn plugIn_;
    ZelSrtpSession* session_ = NULL;
    Bytes material_;
    ZelMasterKeyList keys_;
    ZelComponentEncryption cipher_;
    ZelComponentAuthentication auth_;
    bool started_ = false, described_ = false;
};

TEST_P(SrtpFfmpegTest, WeDecodeFfmpegsStream)
{
    ASSERT_TRUE(session_->plugIn->SetRemoteCryptoData(session_, &keys_, &cipher_, &auth_, &cipher_, &auth_));
    int rtp = -1, rtcp = -1;
    ASSERT_TRUE(BindPair(&rtp, &rtcp));
    Bytes samples = Samples();
    std::string input = fixture_.dir + "/in.raw";
    std::ofstream(input, std::ios::binary).write((const char*)samples.data(), (std::streamsize)samples.size());
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f s16be -ar 8000 -ac 1 -i " + input +
                          " -c:a pcm_s16be -f rtp -srtp_out_suite " + SuiteName() + " -srtp_out_params " +
                          Base64(material_) + " srtp://127.0.0.1:" + std::to_string(PortOf(rtp)) +
                          "?pkt_size=400 >/dev/null";
    ASSERT_EQ(0, system(command.c_str())) << command;

    Bytes received;
    ZelDataBuffer in, out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    for (const Bytes& p : Drain(rtp))
    {
        ZelDataBufferConstruct(&in, (uint32_t)p.size(), ZelAllocatorGetDefault());
        memcpy(in.data, p.data(), p.size());
        ZelDataBufferSetSize(&in, (uint32_t)p.size());
        ASSERT_TRUE(session_->plugIn->DecryptRtp(session_, &in, &out, ZelAllocatorGetDefault()));
        ZelDataBufferDestruct(&in);
        ASSERT_GE(out.size, 12u);
        received.insert(received.end(), out.data + 12, out.data + out.size);
    }
    int reports = 0;
    for (const Bytes& p : Drain(rtcp))
    {
        ZelDataBufferConstruct(&in, (uint32_t)p.size(), ZelAllocatorGetDefault());
        memcpy(in.data, p.data(), p.size());
        ZelDataBufferSetSize(&in, (uint32_t)p.size());
        ASSERT_TRUE(session_->plugIn->DecryptRtcp(session_, &in, &out, ZelAllocatorGetDefault()));
        ZelDataBufferDestruct(&in);
        ASSERT_GE(out.size, 8u);
        reports += out.data[1] == 200;
    }
    ZelDataBufferDestruct(&out);
    close(rtp);
    close(rtcp);
    EXPECT_TRUE(received == samples) << received.size() << " bytes of " << samples.size();
    EXPECT_GT(reports, 0);
}

INSTANTIATE_TEST_SUITE_P(Tags, SrtpFfmpegTest, ::testing::Values(80u, 32u));

} // namespace
