#ifndef TESTS_SUPPORT_XMPPSCRIPTEDSERVER_H
#define TESTS_SUPPORT_XMPPSCRIPTEDSERVER_H

/* The server side of an XMPP stream for tests: a plain loopback socket that reads what the client
 * writes and answers with prepared text. */

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace e2e
{

/* One client at a time on a loopback port; what the client wrote is read on a thread of its own. */
class ScriptedServer
{
  public:
    uint16_t port = 0;

    bool Start()
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(listenFd_, (sockaddr*)&sa, sizeof sa) != 0 || listen(listenFd_, 4) != 0 ||
            getsockname(listenFd_, (sockaddr*)&sa, &len) != 0)
            return false;
        port = ntohs(sa.sin_port);
        return true;
    }

    bool Accept()
    {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        fd_ = accept(listenFd_, nullptr, nullptr);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;)
            {
                ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                std::lock_guard<std::mutex> lock(m_);
                if (n <= 0)
                {
                    closed_ = true;
                    cv_.notify_all();
                    return;
                }
                received_.append(buffer, (size_t)n);
                cv_.notify_all();
            }
        });
        return fd_ >= 0;
    }

    /* Waits for the text and answers everything up to its end; "" after 60 s. */
    std::string Expect(const std::string& needle)
    {
        std::unique_lock<std::mutex> lock(m_);
        size_t at = std::string::npos;
        cv_.wait_for(lock, std::chrono::seconds(60),
                     [&] { return (at = received_.find(needle, consumed_)) != std::string::npos || closed_; });
        if (at == std::string::npos)
            return "";
        std::string taken = received_.substr(consumed_, at + needle.size() - consumed_);
        consumed_ = at + needle.size();
        return taken;
    }

    /* Takes the client's connection and leads it up to resource binding: PLAIN offered and taken, the
     * stream restarted, binding offered. Answers "" or the step that failed. */
    std::string AcceptPlainToBind()
    {
        static const std::string header =
            "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>";
        if (!Accept())
            return "accept";
        if (Expect("version=\"1.0\">").empty())
            return "stream";
        Send(header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                      "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
        if (Expect("</auth>").empty())
            return "auth";
        Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        if (Expect("version=\"1.0\">").empty())
            return "restarted stream";
        Send(header + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        return "";
    }

    /* Everything the client wrote so far, consumed or not. */
    std::string All()
    {
        std::lock_guard<std::mutex> lock(m_);
        return received_;
    }

    bool WaitClosed()
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return closed_; });
    }

    void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    void SendByteByByte(const std::string& text)
    {
        for (char c : text)
            ::send(fd_, &c, 1, MSG_NOSIGNAL);
    }

    /* Ready for the client's next connection on the same port. */
    void Reset()
    {
        Drop();
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        std::lock_guard<std::mutex> lock(m_);
        received_.clear();
        consumed_ = 0;
        closed_ = false;
    }

    void Drop()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
    }

    ~ScriptedServer()
    {
        Drop();
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        if (listenFd_ >= 0)
            close(listenFd_);
    }

  private:
    int listenFd_ = -1, fd_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string received_;
    size_t consumed_ = 0;
    bool closed_ = false;
};

} // namespace e2e

#endif
