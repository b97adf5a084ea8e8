#ifndef TESTS_SUPPORT_XMPPSCRIPTEDSERVER_H
#define TESTS_SUPPORT_XMPPSCRIPTEDSERVER_H

/* The server side of an XMPP stream for tests: a loopback socket that reads what the client writes
 * and answers with prepared text; with a certificate it can take STARTTLS and go on over TLS. */

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

    /* The certificate and key (PEM files) that StartTls presents, in place of any earlier ones. */
    bool UseCertificate(const std::string& certificateFile, const std::string& keyFile)
    {
        if (context_ != nullptr)
            SSL_CTX_free(context_);
        context_ = SSL_CTX_new(TLS_server_method());
        return context_ != nullptr && SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    }

    /* After the client's <starttls/>: proceeds and takes the client's handshake. True once the stream
     * is TLS; false when the handshake failed (the client refused the certificate) or took 60 s.
     * Text in the clear after the proceed goes in the same segment, as a path that injects it would. */
    bool StartTls(const std::string& clearAfterProceed = "")
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (context_ == nullptr || tls_ != TLS_NONE_)
                return false;
            tls_ = TLS_ASKED_; /* before the proceed: the client's hello goes to the handshake */
        }
        Send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + clearAfterProceed);
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return tls_ == TLS_ON_ || tls_ == TLS_FAILED_; });
        return tls_ == TLS_ON_;
    }

    /* What the handshake's failure said, when it failed. */
    std::string TlsError()
    {
        std::lock_guard<std::mutex> lock(m_);
        return tlsError_;
    }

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
        reader_ = std::thread([this] { Read_(); });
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

    void Send(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(sslLock_);
        if (ssl_ == nullptr)
        {
            ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            return;
        }
        for (size_t sent = 0; sent < text.size();)
        {
            const int n = SSL_write(ssl_, text.data() + sent, (int)(text.size() - sent));
            if (n > 0)
                sent += (size_t)n;
            else if (!Wait_(SSL_get_error(ssl_, n)))
                return;
        }
    }

    void SendByteByByte(const std::string& text)
    {
        for (char c : text)
            Send(std::string(1, c));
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
        FreeSsl_();
        std::lock_guard<std::mutex> lock(m_);
        received_.clear();
        consumed_ = 0;
        closed_ = false;
        tls_ = TLS_NONE_;
        tlsError_.clear();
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
        FreeSsl_();
        if (context_ != nullptr)
            SSL_CTX_free(context_);
    }

  private:
    enum Tls_
    {
        TLS_NONE_,
        TLS_ASKED_,
        TLS_ON_,
        TLS_FAILED_
    };

    /* Until the client's end: plain bytes, then after StartTls the handshake and the TLS records. */
    void Read_()
    {
        char buffer[4096];
        for (;;)
        {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR)
                break;
            Tls_ tls;
            {
                std::lock_guard<std::mutex> lock(m_);
                tls = tls_;
            }
            if (tls == TLS_ASKED_)
            {
                if (!Handshake_())
                    break;
                continue;
            }
            bool ended = false;
            std::string got;
            if (tls == TLS_ON_)
            {
                std::lock_guard<std::mutex> hold(sslLock_);
                /* Every record already here, as poll does not see what the TLS layer holds. */
                for (;;)
                {
                    const int n = SSL_read(ssl_, buffer, sizeof buffer);
                    if (n > 0)
                        got.append(buffer, (size_t)n);
                    else
                    {
                        const int error = SSL_get_error(ssl_, n);
                        ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
                        break;
                    }
                }
            }
            else
            {
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n > 0)
                    got.assign(buffer, (size_t)n);
                ended = n <= 0;
            }
            std::lock_guard<std::mutex> lock(m_);
            received_ += got;
            closed_ = ended;
            cv_.notify_all();
            if (ended)
                return;
        }
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

    /* On the reader's thread, blocking; the socket reads without blocking afterwards. */
    bool Handshake_()
    {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd_);
        const int accepted = SSL_accept(ssl);
        std::string error;
        if (accepted != 1)
        {
            char text[256] = "";
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            error = text;
            SSL_free(ssl);
            ssl = nullptr;
        }
        else
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        {
            std::lock_guard<std::mutex> hold(sslLock_);
            ssl_ = ssl;
        }
        std::lock_guard<std::mutex> lock(m_);
        tls_ = ssl != nullptr ? TLS_ON_ : TLS_FAILED_;
        tlsError_ = error;
        closed_ = ssl == nullptr;
        cv_.notify_all();
        return ssl != nullptr;
    }

    /* Under sslLock_: until the socket can go on, for at most 60 s. */
    bool Wait_(int error)
    {
        pollfd p{fd_, (short)(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        return (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && poll(&p, 1, 60000) == 1;
    }

    void FreeSsl_()
    {
        std::lock_guard<std::mutex> hold(sslLock_);
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        ssl_ = nullptr;
    }

    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::mutex sslLock_; /* SSL_read and SSL_write never at once */
    Tls_ tls_ = TLS_NONE_;
    std::string tlsError_;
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
