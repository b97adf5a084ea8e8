#ifndef TESTS_XMPP_XMPPSERVICELISTENERS_H
#define TESTS_XMPP_XMPPSERVICELISTENERS_H

/* Listeners of an XMPP service for tests: every call becomes one line of text. */

#include "model/source/ZelFeccCommand.h"
#include "xmpp/ZelXmppService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

/* The data model's message accessors, declared as the model does: its header cannot sit beside the
   signaling tables, which name the chat message by an opaque record. */
const ZelString* ZelChatMessageGetSenderId(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetSenderUserId(const ZelSharedPtr* handle);
uint32_t ZelChatMessageGetSenderType(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetBody(const ZelSharedPtr* handle);
int32_t ZelChatMessageGetType(const ZelSharedPtr* handle);
const ZelString* ZelFeccMessageGetSenderId(const ZelSharedPtr* handle);
const ZelString* ZelFeccMessageGetCameraId(const ZelSharedPtr* handle);
const ZelVector<ZelFeccCommand>* ZelFeccMessageGetCommands(const ZelSharedPtr* handle);
const ZelContact* ZelChatMessageGetSenderContact(const ZelSharedPtr* handle);
const ZelContact* ZelFeccMessageGetSenderContact(const ZelSharedPtr* handle);

namespace xmpptest
{

inline std::string Str_(const ZelString* s)
{
    return s != NULL ? std::string(ZelStringCStr(s), s->size) : std::string("<null>");
}

/* Everything the service tells its listeners, one line each. */
class Heard
{
  public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back(line);
        cv_.notify_all();
    }
    bool WaitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_);
        return (size_t)std::count(lines_.begin(), lines_.end(), line);
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

/* "services <first address or -> <count> <discovering>" per services callback. */
inline void ServicesHeard_(ZelSignalingUser*, const ZelVector<ZelXmppDiscoveredService>* added,
                    const ZelVector<ZelXmppDiscoveredService>* removed, ZelBool discovering, void* userData)
{
    std::string line = "services ";
    line += added != NULL && ZelVectorSize(added) > 0 ? Str_(&added->begin[0].address) : "-";
    line += " " + std::to_string(added != NULL ? ZelVectorSize(added) : 0) + (discovering ? " busy" : " done");
    if (removed != NULL)
        line += " removed";
    static_cast<Heard*>(userData)->Add(line);
}

/* "roster <count>", "updated <id> in=<incoming><not-approved> out=<outgoing> <resource count>",
   "removed <jid>", "added <id> <failed>", "unlisted <jid> <failed>"; the last contact updated is kept. */
struct ContactsListener
{
    ZelSignalingContactsListener head;
    Heard* heard;
    std::mutex m;
    std::vector<std::string> roster;
    ZelContact last;
    bool hasLast = false;

    ~ContactsListener()
    {
        if (hasLast)
            ZelContactDestruct(&last);
    }
    static ContactsListener* From(ZelSignalingContactsListener* l) { return reinterpret_cast<ContactsListener*>(l); }
    static std::string Line(const ZelContact* c)
    {
        size_t resources = 0;
        for (const auto* n = ZelListBegin(&c->resources); n != ZelListEnd(&c->resources); n = n->next)
            ++resources;
        return "updated " + Str_(&c->id) + " in=" + std::to_string(c->publicationState) +
               std::to_string(c->publicationStateTentative) + " out=" + std::to_string(c->subscriptionState) + " " +
               std::to_string(resources);
    }
    static void Roster(ZelSignalingContactsListener* l, ZelSignalingContacts*,
                       const ZelVector<ZelContact>* contacts, const ZelVector<ZelString>*)
    {
        ContactsListener* self = From(l);
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->roster.clear();
            for (size_t i = 0; i < ZelVectorSize(contacts); ++i)
                self->roster.push_back(Line(&contacts->begin[i]).substr(8));
        }
        self->heard->Add("roster " + std::to_string(ZelVectorSize(contacts)));
    }
    static void Updated(ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelContact* contact)
    {
        ContactsListener* self = From(l);
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->hasLast)
                ZelContactDestruct(&self->last);
            self->hasLast = ZelContactConstructCopy(&self->last, contact) != NULL;
        }
        self->heard->Add(Line(contact));
    }
    static void Removed(ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelString* jid)
    {
        From(l)->heard->Add("removed " + Str_(jid));
    }
    static void Added(ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelContact* contact, ZelBool failed)
    {
        From(l)->heard->Add("added " + Str_(&contact->id) + " " + std::to_string(failed));
    }
    static void Unlisted(ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelString* jid, ZelBool failed)
    {
        From(l)->heard->Add("unlisted " + Str_(jid) + " " + std::to_string(failed));
    }
};

inline const ZelSignalingContactsListenerTable kContactsTable_ = {ContactsListener::Roster, ContactsListener::Updated,
                                                                  ContactsListener::Removed, ContactsListener::Added,
                                                                  ContactsListener::Unlisted};

struct MessageListener
{
    ZelSignalingMessageListener head;
    ZelSignalingFeccListener fecc;
    Heard* heard;
    bool keepReceipts = true;
};

inline MessageListener* Of_(ZelSignalingMessageListener* l)
{
    return reinterpret_cast<MessageListener*>(l);
}

inline MessageListener* OfFecc_(ZelSignalingFeccListener* l)
{
    return reinterpret_cast<MessageListener*>(reinterpret_cast<char*>(l) - offsetof(MessageListener, fecc));
}

/* " contact=<id>" for a message attributed to a contact, else nothing. */
inline std::string ContactOf_(const ZelContact* contact)
{
    return contact != NULL ? " contact=" + Str_(&contact->id) : "";
}

const ZelSignalingMessageListenerTable kMessageTable_ = {
    [](ZelSignalingMessageListener* l, const ZelChatMessage* message, ZelBool* sendReceipt) {
        const ZelSharedPtr* chat = reinterpret_cast<const ZelSharedPtr*>(message);
        Of_(l)->heard->Add("chat " + Str_(ZelChatMessageGetSenderId(chat)) + " " +
                           Str_(ZelChatMessageGetSenderUserId(chat)) + " " +
                           std::to_string(ZelChatMessageGetSenderType(chat)) + " " + Str_(ZelChatMessageGetBody(chat)) +
                           " " + std::to_string(ZelChatMessageGetType(chat)) +
                           ContactOf_(ZelChatMessageGetSenderContact(chat)));
        *sendReceipt = Of_(l)->keepReceipts;
    },
    [](ZelSignalingMessageListener* l, const ZelString* sender, uint64_t id) {
        Of_(l)->heard->Add("delivered " + Str_(sender) + " " + std::to_string(id));
    },
};

const ZelSignalingFeccListenerTable kFeccTable_ = {
    [](ZelSignalingFeccListener* l, const ZelSharedPtr* message) {
        std::string line = "fecc " + Str_(ZelFeccMessageGetSenderId(message)) + " " +
                           Str_(ZelFeccMessageGetCameraId(message)) + ContactOf_(ZelFeccMessageGetSenderContact(message));
        const ZelVector<ZelFeccCommand>* commands = ZelFeccMessageGetCommands(message);
        for (size_t i = 0; i < ZelVectorSize(commands); ++i)
        {
            const ZelFeccCommand* c = &commands->begin[i];
            switch (c->kind)
            {
            case ZEL_FECC_GO: line += " go:" + Str_(&c->go.param) + ":" + std::to_string(c->go.vel); break;
            case ZEL_FECC_STOP: line += " stop:" + Str_(&c->stop.param); break;
            case ZEL_FECC_NUDGE: line += " nudge:" + Str_(&c->nudge.param) + ":" + std::to_string(c->nudge.nudges); break;
            case ZEL_FECC_SET: line += " set:" + Str_(&c->set.param) + ":" + std::to_string(c->set.val); break;
            }
        }
        OfFecc_(l)->heard->Add(line);
    },
};

/* The component management's listener: slots 0 to 6. */
struct ComponentListener
{
    ZelComponentRegistryListener head;
    Heard* heard;
    std::atomic<bool> refuse{false}; /* requests and notifies are heard, then refused */
};

inline ComponentListener* OfComponent_(ZelComponentRegistryListener* l)
{
    return reinterpret_cast<ComponentListener*>(l);
}

const ZelXmppComponentManagementListenerTable kComponentTable_ = {
    {
        [](ZelComponentRegistryListener* l, const ZelSharedPtr* c) {
            OfComponent_(l)->heard->Add("component " + Str_(ZelComponentDescriptionGetAddress(c)));
        },
        [](ZelComponentRegistryListener* l, const ZelString* address) {
            OfComponent_(l)->heard->Add("removed " + Str_(address));
        },
        [](ZelComponentRegistryListener* l, const ZelSharedPtr* c, ZelBool unavailable) {
            OfComponent_(l)->heard->Add(std::string(unavailable ? "unavailable " : "available ") +
                                        Str_(ZelComponentDescriptionGetAddress(c)));
        },
    },
    [](ZelComponentRegistryListener* l, const ZelString* sender, const ZelString* topic, const ZelString* message,
       ZelString* reply) -> ZelBool {
        OfComponent_(l)->heard->Add("request " + Str_(sender) + " " + Str_(topic) + " " + Str_(message));
        ZelStringAssignCStr(reply, "pong");
        return OfComponent_(l)->refuse ? ZEL_FALSE : ZEL_TRUE;
    },
    [](ZelComponentRegistryListener* l, const ZelString* sender, const ZelString* topic,
       const ZelString* message) -> ZelBool {
        OfComponent_(l)->heard->Add("notify " + Str_(sender) + " " + Str_(topic) + " " + Str_(message));
        return OfComponent_(l)->refuse ? ZEL_FALSE : ZEL_TRUE;
    },
    [](ZelComponentRegistryListener* l, const ZelString* target, const ZelString* topic, ZelBool success,
       const ZelString* reply, void*) {
        OfComponent_(l)->heard->Add("requested " + Str_(target) + " " + Str_(topic) + " " +
                                    (success ? "ok " : "failed ") + (reply != NULL ? Str_(reply) : "-"));
    },
    [](ZelComponentRegistryListener* l, const ZelString* target, const ZelString* topic, ZelBool success, void*) {
        OfComponent_(l)->heard->Add("notified " + Str_(target) + " " + Str_(topic) + (success ? " ok" : " failed"));
    },
};

} // namespace xmpptest

#endif
