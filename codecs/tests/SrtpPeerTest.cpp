// Other SRTP peers on loopback: ffmpeg (its own SRTP code) for the 128-bit suites, GStreamer's
// elements for the 256-bit ones; each protects L16 that we decode, and decodes what we protect.
#include "codecs/SrtpPlugIn.h"

#include "Zel/Os/ZelBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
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

void Describe(ZelComponentEncryption* cipher, ZelComponentAuthentication* auth, uint32_t cipherBits,
              uint32_t tagBits)
{
    ZelComponentEncryptionConstruct(cipher, "AES", ZelAllocatorGetDefault());
    ZelStringAssignCStr(&cipher->mode, "CM");
    cipher->modePresent = 1;
    cipher->keyLength = cipherBits;
    ZelComponentAuthenticationConstruct(auth, "SHA-1", ZelAllocatorGetDefault());
    ZelStringAssignCStr(&auth->mode, "HMAC");
    auth->keyLength = 160;
    auth->tagLength = tagBits;
}

struct PeerSuite
{
    uint32_t cipherBits, tagBits;
};

class SrtpPeerTest : public ::testing::TestWithParam<PeerSuite>
{
protected:
    void SetUp() override
    {
        if (!HavePeer())
            GTEST_SKIP() << "the peer is not installed";
        ASSERT_TRUE(SrtpPlugInInitialize());
        started_ = true;
        SrtpPlugInConstruct(&plugIn_, ZelAllocatorGetDefault());
        session_ = plugIn_.factory.plugIn->Create(&plugIn_.factory);
        ASSERT_NE(nullptr, session_);
        uint32_t keyBytes = GetParam().cipherBits / 8;
        for (uint32_t i = 0; i < keyBytes + 14; i++)
            material_.push_back((uint8_t)(i * 29 + 7));
        ZelMasterKeyListConstruct(&keys_, ZelAllocatorGetDefault());
        ZelMasterKey key;
        ZelMasterKeyConstruct(&key, material_.data() + keyBytes, 14, material_.data(), keyBytes,
                              ZelAllocatorGetDefault());
        ZelMasterKeyListPushBack(&keys_, &key);
        ZelMasterKeyDestruct(&key);
        Describe(&cipher_, &auth_, GetParam().cipherBits, GetParam().tagBits);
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
    bool Gstreamer() const { return GetParam().cipherBits == 256; }
    bool HavePeer() const
    {
        return system(Gstreamer() ? "gst-inspect-1.0 srtpenc >/dev/null 2>&1"
                                  : "ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
    }
    std::string SuiteName() const
    {
        return GetParam().tagBits == 80 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32";
    }
    /* The suite in the caps the receiving element reads. */
    std::string GstSuite() const
    {
        std::string auth = GetParam().tagBits == 80 ? "hmac-sha1-80" : "hmac-sha1-32";
        return "srtp-cipher=(string)aes-256-icm,srtp-auth=(string)" + auth +
               ",srtcp-cipher=(string)aes-256-icm,srtcp-auth=(string)" + auth;
    }
    /* The master key and salt as the elements take them. */
    std::string Hex() const
    {
        std::string h;
        char b[3];
        for (uint8_t c : material_)
        {
            snprintf(b, sizeof(b), "%02x", c);
            h += b;
        }
        return h;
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

TEST_P(SrtpPeerTest, WeDecodeThePeersStream)
{
    ASSERT_TRUE(session_->plugIn->SetRemoteCryptoData(session_, &keys_, &cipher_, &auth_, &cipher_, &auth_));
    int rtp = -1, rtcp = -1;
    ASSERT_TRUE(BindPair(&rtp, &rtcp));
    Bytes samples = Samples();
    std::string input = fixture_.dir + "/in.raw";
    std::ofstream(input, std::ios::binary).write((const char*)samples.data(), (std::streamsize)samples.size());
    std::string command;
    if (Gstreamer())
    {
        std::string auth = GetParam().tagBits == 80 ? "hmac-sha1-80" : "hmac-sha1-32";
        command = "gst-launch-1.0 -q filesrc location=" + input +
                  " ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16be sample-rate=8000 num-channels=1"
                  " ! rtpL16pay ! srtpenc key=" + Hex() + " rtp-cipher=aes-256-icm rtcp-cipher=aes-256-icm rtp-auth=" +
                  auth + " rtcp-auth=" + auth + " ! udpsink host=127.0.0.1 port=" + std::to_string(PortOf(rtp)) +
                  " >/dev/null";
    }
    else
        command = "ffmpeg -nostdin -hide_banner -loglevel error -f s16be -ar 8000 -ac 1 -i " + input +
                          " -c:a pcm_s16be -f rtp -srtp_out_suite " + SuiteName() + " -srtp_out_params " +
                          Base64(material_) + " srtp://127.0.0.1:" + std::to_string(PortOf(rtp)) +
                          "?pkt_size=400 >/dev/null";
    ASSERT_EQ(0, system(command.c_str())) << command;

    ZelDataBuffer in, out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    auto decrypt = [&](const Bytes& p, bool isRtcp) {
        ZelDataBufferConstruct(&in, (uint32_t)p.size(), ZelAllocatorGetDefault());
        memcpy(in.data, p.data(), p.size());
        ZelDataBufferSetSize(&in, (uint32_t)p.size());
        ZelBool ok = isRtcp ? session_->plugIn->DecryptRtcp(session_, &in, &out, ZelAllocatorGetDefault())
                            : session_->plugIn->DecryptRtp(session_, &in, &out, ZelAllocatorGetDefault());
        ZelDataBufferDestruct(&in);
        return ok && out.size >= (isRtcp ? 8u : 12u);
    };
    Bytes received;
    for (const Bytes& p : Drain(rtp))
    {
        ASSERT_TRUE(decrypt(p, false));
        received.insert(received.end(), out.data + 12, out.data + out.size);
    }
    int reports = Gstreamer() ? 1 : 0; /* the element sends RTP only */
    for (const Bytes& p : Drain(rtcp))
    {
        ASSERT_TRUE(decrypt(p, true));
        reports += out.data[1] == 200;
    }
    ZelDataBufferDestruct(&out);
    close(rtp);
    close(rtcp);
    EXPECT_TRUE(received == samples) << received.size() << " bytes of " << samples.size();
    EXPECT_GT(reports, 0);
}

/* True once some socket is bound to the UDP port on this machine. */
bool UdpPortBound(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    char needle[8];
    snprintf(needle, sizeof(needle), ":%04X ", port);
    while (std::getline(table, line))
        if (line.find(needle) != std::string::npos && line.find(needle) < 20)
            return true;
    return false;
}

/* Waits for the child, ending it when it has not finished in the limit; its exit status or -1. */
int WaitChild(pid_t pid, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(SrtpPeerTest, ThePeerDecodesOurStream)
{
    ASSERT_TRUE(session_->plugIn->SetLocalCryptoData(session_, &keys_, &cipher_, &auth_, &cipher_, &auth_));
    int rtp = -1, rtcp = -1;
    ASSERT_TRUE(BindPair(&rtp, &rtcp));
    uint16_t port = PortOf(rtp);
    close(rtp);
    close(rtcp);
    std::string sdp = fixture_.dir + "/in.sdp", output = fixture_.dir + "/out.raw";
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " << port
                       << " RTP/SAVP 96\r\na=rtpmap:96 L16/8000/1\r\na=crypto:1 " << SuiteName() << " inline:"
                       << Base64(material_) << "\r\n";
    std::string command = "exec ffmpeg -nostdin -hide_banner -loglevel fatal -protocol_whitelist file,udp,rtp -listen_timeout 3 -i " +
                          sdp + " -f s16be -y " + output;
    if (Gstreamer())
        command = "exec gst-launch-1.0 -q udpsrc address=127.0.0.1 port=" + std::to_string(port) +
                  " caps='application/x-srtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)L16,"
                  "channels=(int)1,payload=(int)96,ssrc=(uint)1364349780,srtp-key=(buffer)" + Hex() + "," +
                  GstSuite() + "' ! srtpdec ! rtpL16depay ! filesink buffer-mode=unbuffered location=" + output +
                  " >/dev/null";
    /* The elements bind only the RTP port. */
    uint16_t rtcpPort = Gstreamer() ? port : (uint16_t)(port + 1);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)NULL);
        _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(UdpPortBound(port) && UdpPortBound(rtcpPort)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes samples = Samples();
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ZelAllocatorGetDefault());
    const uint32_t ssrc = 0x51525354;
    for (uint32_t at = 0, seq = 100; at < samples.size(); at += 320, seq++)
    {
        uint32_t ts = at / 2;
        uint8_t header[12] = {0x80, 96, (uint8_t)(seq >> 8), (uint8_t)seq, (uint8_t)(ts >> 24), (uint8_t)(ts >> 16),
                              (uint8_t)(ts >> 8), (uint8_t)ts, 0x51, 0x52, 0x53, 0x54};
        ZelTransportBuffer pieces[2] = {{header, 12}, {samples.data() + at, 320}};
        ASSERT_TRUE(session_->plugIn->EncryptRtp(session_, pieces, 2, &wire, ZelAllocatorGetDefault()));
        to.sin_port = htons(port);
        sendto(out, wire.data, wire.size, 0, (sockaddr*)&to, sizeof(to));
    }
    /* ffmpeg ends its input on a quiet socket, not on a goodbye; the goodbye checks only that SRTCP
       is taken. */
    uint8_t bye[8] = {0x81, 203, 0, 1, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8),
                      (uint8_t)ssrc};
    ASSERT_TRUE(session_->plugIn->EncryptRtcp(session_, bye, sizeof(bye), &wire, ZelAllocatorGetDefault()));
    if (!Gstreamer())
    {
        to.sin_port = htons(rtcpPort);
        sendto(out, wire.data, wire.size, 0, (sockaddr*)&to, sizeof(to));
    }
    ZelDataBufferDestruct(&wire);
    close(out);
    if (Gstreamer())
    {
        /* The pipeline runs until stopped: stop it once all samples are out, or at the limit. */
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::ifstream(output, std::ios::binary | std::ios::ate).tellg() < (std::streamoff)samples.size() &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    else
        EXPECT_EQ(0, WaitChild(pid, std::chrono::seconds(60)));
    std::ifstream decoded(output, std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == samples) << got.size() << " bytes of " << samples.size();
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpPeerTest,
                         ::testing::Values(PeerSuite{128, 80}, PeerSuite{128, 32}, PeerSuite{256, 80},
                                           PeerSuite{256, 32}));

} // namespace QUILO_UNITY_ID
} // namespace
