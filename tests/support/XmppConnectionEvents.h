#ifndef TESTS_SUPPORT_XMPPCONNECTIONEVENTS_H
#define TESTS_SUPPORT_XMPPCONNECTIONEVENTS_H

/* An XMPP connection's listener and service handlers for tests, as a list of events: "login R",
 * "logout R" (each after an optional action of the test), "connected", "credentials K", "watchdog"; stanzas are
 * counted, the credentials' user and secret kept apart, and every iq request is answered with
 * feature-not-implemented. */

#include "xmpp/ZelXmppSignalingConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace e2e
{

class XmppConnectionEvents
{
  public:
    ZelSignalingConnectionListener* Listener() { return &listener_.listener; }
    ZelXmppConnectionHandlers* Handlers() { return &handlers_.handlers; }

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(event);
        cv_.notify_all();
    }

    bool WaitFor(const std::string& event)
    {
        return WaitUntil([&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }

    bool WaitForAny()
    {
        return WaitUntil([&] { return !events_.empty(); });
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }

    /* "user secret" of each CredentialsReceived. */
    std::vector<std::string> Credentials()
    {
        std::lock_guard<std::mutex> lock(m_);
        return credentials_;
    }

    int Messages()
    {
        std::lock_guard<std::mutex> lock(m_);
        return messages_;
    }

    int Presences()
    {
        std::lock_guard<std::mutex> lock(m_);
        return presences_;
    }

    bool WaitForStanzas(int messages, int presences)
    {
        return WaitUntil([&] { return messages_ == messages && presences_ == presences; });
    }

    bool WaitForCount(size_t count)
    {
        return WaitUntil([&] { return events_.size() >= count; });
    }

    /* Run inside LoginCompleted and LogoutCompleted, before the event is recorded; set before the login. */
    void OnLogin(std::function<void()> action) { onLogin_ = std::move(action); }
    void OnLogout(std::function<void()> action) { onLogout_ = std::move(action); }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.clear();
        credentials_.clear();
        messages_ = presences_ = 0;
    }

    XmppConnectionEvents()
    {
        static const ZelSignalingConnectionListenerTable kListener = {
            [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t r)
            {
                XmppConnectionEvents* self = Of(l);
                if (self->onLogin_)
                    self->onLogin_();
                self->Add("login " + std::to_string(r));
            },
            [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t r)
            {
                XmppConnectionEvents* self = Of(l);
                if (self->onLogout_)
                    self->onLogout_();
                self->Add("logout " + std::to_string(r));
            },
            [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, const ZelLoginCredentials* c)
            {
                XmppConnectionEvents* self = Of(l);
                {
                    std::lock_guard<std::mutex> lock(self->m_);
                    self->credentials_.push_back(std::string(ZelStringCStr(&c->userName)) + " " +
                                                 ZelStringCStr(&c->secret));
                }
                self->Add("credentials " + std::to_string(c->kind));
            },
            [](ZelSignalingConnectionListener* l, ZelSignalingConnection*) { Of(l)->Add("watchdog"); },
            [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t s)
            { Of(l)->Add("status " + std::to_string(s)); }};
        static const ZelXmppConnectionHandlersTable kHandlers = {
            [](ZelXmppConnectionHandlers* h) { Of(h)->Add("connected"); },
            [](ZelXmppConnectionHandlers* h, const ZelSharedPtr*) { Of(h)->Count(&XmppConnectionEvents::presences_); },
            [](ZelXmppConnectionHandlers* h, const ZelSharedPtr*) { Of(h)->Count(&XmppConnectionEvents::messages_); },
            [](ZelXmppConnectionHandlers*, const ZelSharedPtr*, ZelSharedPtr* response) {
                ZelXmppSignalingStackReplyError(response, 3, 1, ZelAllocatorGetDefault());
            }};
        listener_ = {{&kListener}, this};
        handlers_ = {{&kHandlers}, this};
    }

    XmppConnectionEvents(const XmppConnectionEvents&) = delete;
    XmppConnectionEvents& operator=(const XmppConnectionEvents&) = delete;

  private:
    /* The condition runs under the lock. */
    template <typename F> bool WaitUntil(F condition)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), condition);
    }

    /* Each table's record first, then the way back. */
    struct ListenerHook
    {
        ZelSignalingConnectionListener listener;
        XmppConnectionEvents* self;
    };
    struct HandlersHook
    {
        ZelXmppConnectionHandlers handlers;
        XmppConnectionEvents* self;
    };

    static XmppConnectionEvents* Of(ZelSignalingConnectionListener* l)
    {
        return reinterpret_cast<ListenerHook*>(l)->self;
    }
    static XmppConnectionEvents* Of(ZelXmppConnectionHandlers* h) { return reinterpret_cast<HandlersHook*>(h)->self; }

    void Count(int XmppConnectionEvents::*counter)
    {
        std::lock_guard<std::mutex> lock(m_);
        ++(this->*counter);
        cv_.notify_all();
    }

    ListenerHook listener_;
    HandlersHook handlers_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<std::string> credentials_;
    int messages_ = 0, presences_ = 0;
    std::function<void()> onLogin_, onLogout_;
};

} // namespace e2e

#endif
