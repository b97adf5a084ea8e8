#ifndef CODECS_PLUGINS_TESTS_FFMPEGRTPPEER_H
#define CODECS_PLUGINS_TESTS_FFMPEGRTPPEER_H

/* ffmpeg as the far end of a video stream on loopback: its RTP muxer sending to a socket of ours, and its
   SDP reader receiving our packets and writing the pictures it decodes. */

#include "codecs/plugins/tests/RtpStreamFiles.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ffmpegpeer
{

/* Reads RTP datagrams until finished is set and nothing more waits. */
inline void ReadDatagrams(int fd, const std::atomic<bool>& finished, std::vector<videotest::RtpPacket>* packets)
{
    for (;;)
    {
        const bool last = finished.load();
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, last ? 0 : 50) > 0)
        {
            uint8_t datagram[2048];
            const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
            if (n < 12)
                continue;
            const size_t header = 12 + 4 * (datagram[0] & 0x0F);
            videotest::RtpPacket r;
            r.marker = (datagram[1] & 0x80) != 0;
            r.sequence = (uint16_t)((datagram[2] << 8) | datagram[3]);
            r.timestamp = ((uint32_t)datagram[4] << 24) | ((uint32_t)datagram[5] << 16) |
                          ((uint32_t)datagram[6] << 8) | datagram[7];
            if ((size_t)n > header)
                r.payload.assign((const char*)datagram + header, (size_t)n - header);
            packets->push_back(r);
        }
        if (last)
            return;
    }
}

/* RTP packets from ffmpeg's RTP muxer (arguments: its input and encoder, and its outputs when they name the
   socket's port as rtp://127.0.0.1:%PORT%), received on a loopback socket until ffmpeg exits; ok tells
   whether ffmpeg succeeded. */
inline std::vector<videotest::RtpPacket> ReceiveFromFfmpeg(const std::string& arguments, bool* ok = nullptr)
{
    std::vector<videotest::RtpPacket> packets;
    if (ok != nullptr)
        *ok = false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return packets;
    int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || getsockname(fd, (sockaddr*)&address, &length) != 0)
    {
        close(fd);
        return packets;
    }
    std::string command = "ffmpeg -nostdin -v error " + arguments;
    const std::string url = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "?pkt_size=1200";
    const size_t at = command.find("%PORT%");
    if (at != std::string::npos)
        command.replace(at, 6, url.substr(10));
    else
        command += " -f rtp -payload_type 96 'rtp://" + url + "'";
    command += " >/dev/null 2>&1";
    std::atomic<bool> finished{false};
    bool succeeded = false;
    std::thread peer(
        [&]
        {
            succeeded = system(command.c_str()) == 0;
            finished = true;
        });
    ReadDatagrams(fd, finished, &packets);
    peer.join();
    close(fd);
    if (ok != nullptr)
        *ok = succeeded;
    return packets;
}

/* Whether a UDP socket of this machine is bound to the port, and the bytes waiting in its receive queue
   (read from the kernel's table, so that looking never takes the port from the program that is about to
   bind it). */
inline bool UdpPortBound(uint16_t port, unsigned long* queued = nullptr)
{
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
        {
            if (queued != nullptr)
                *queued = queues.find(':') == std::string::npos
                              ? 0
                              : strtoul(queues.c_str() + queues.find(':') + 1, nullptr, 16);
            return true;
        }
    }
    return false;
}

/* ffmpeg reading an SDP description of one video stream on a loopback port, decoding every picture into
   raw I420. Start it, send the packets, then take the pictures: ffmpeg ends at the RTCP BYE that follows
   them (or, should the BYE go astray, once the stream has been silent for its read time-out, 10 s). */
struct SdpReceiver
{
    plugintest::Workspace work;
    uint16_t port = 0;
    std::thread peer;
    bool started = false;
    bool succeeded = false;

    /* rtpmap: "H264/90000"; fmtp: the parameters after "a=fmtp:96 ", or empty. */
    SdpReceiver(const std::string& rtpmap, const std::string& fmtp)
    {
        port = e2e::FreePortPair();
        if (port == 0)
            return;
        std::ofstream sdp(work.Path("in.sdp"));
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " << port
            << " RTP/AVP 96\r\na=rtpmap:96 " << rtpmap << "\r\n";
        if (!fmtp.empty())
            sdp << "a=fmtp:96 " << fmtp << "\r\n";
        sdp.close();
        /* one decoding thread and no frame-rate guessing, so that every picture comes out once, as decoded */
        const std::string command = "ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -probesize 32 "
                                    "-analyzeduration 0 -threads 1 -i '" + work.Path("in.sdp") +
                                    "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + work.Path("out.yuv") +
                                    "' >'" + work.Path("ffmpeg.log") + "' 2>&1";
        started = true;
        peer = std::thread([this, command] { succeeded = system(command.c_str()) == 0; });
    }
    ~SdpReceiver()
    {
        if (peer.joinable())
            peer.join();
    }
    /* False when ffmpeg never listened. */
    bool Send(const std::vector<videotest::RtpPacket>& packets)
    {
        if (!started)
            return false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!UdpPortBound(port))
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        bool ok = true;
        for (const videotest::RtpPacket& p : packets)
        {
            std::string datagram(12, '\0');
            datagram[0] = (char)0x80;
            datagram[1] = (char)((p.marker ? 0x80 : 0) | 96);
            datagram[2] = (char)(p.sequence >> 8);
            datagram[3] = (char)p.sequence;
            for (int k = 0; k < 4; ++k)
                datagram[4 + k] = (char)(p.timestamp >> (24 - 8 * k));
            datagram[8] = 0x12;
            datagram[9] = 0x34;
            datagram[10] = 0x56;
            datagram[11] = 0x78;
            datagram += p.payload;
            ok = ok && sendto(fd, datagram.data(), datagram.size(), 0, (sockaddr*)&to, sizeof to) ==
                           (ssize_t)datagram.size();
        }
        /* ffmpeg looks at its RTCP socket before the RTP one, so a BYE that came while packets still queue
           would end the stream without them: it goes once ffmpeg has taken every packet, after an empty
           receiver report (ffmpeg drops RTCP datagrams shorter than an RTP header). */
        unsigned long queued = 1;
        while (ok && UdpPortBound(port, &queued) && queued != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ok && queued == 0)
        {
            const uint8_t bye[16] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78, 0x81, 203, 0, 1, 0x12, 0x34, 0x56, 0x78};
            to.sin_port = htons((uint16_t)(port + 1));
            ok = sendto(fd, bye, sizeof bye, 0, (sockaddr*)&to, sizeof to) == (ssize_t)sizeof bye;
        }
        close(fd);
        return ok;
    }
    /* Waits for ffmpeg; the pictures of width x height it wrote. */
    std::vector<std::string> Pictures(uint32_t width, uint32_t height)
    {
        if (peer.joinable())
            peer.join();
        std::vector<std::string> out;
        std::ifstream in(work.Path("out.yuv"), std::ios::binary);
        std::string frame((size_t)width * height * 3 / 2, '\0');
        while (in.read(&frame[0], (std::streamsize)frame.size()))
            out.push_back(frame);
        return out;
    }
    std::string Log() const
    {
        std::ifstream in(work.Path("ffmpeg.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace ffmpegpeer

#endif
