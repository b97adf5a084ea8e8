#ifndef API_DEVICES_TESTS_QUILOREMOTEDEVICEFIXTURE_H
#define API_DEVICES_TESTS_QUILOREMOTEDEVICEFIXTURE_H

/* Remote sources of the client core whose owner is a recording host, and a recording participant:
   what the remote devices tell the conference, as lines in call order. */

#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Os/ZelStringPair.h"
#include "model/source/ZelFeccCommand.h"

#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

/* Everything the conference heard, from the sources' owner and from the participant. */
struct QuiloRemoteDeviceJournal
{
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

inline QuiloRemoteDeviceJournal& QuiloRemoteDeviceJournal_()
{
    static QuiloRemoteDeviceJournal journal;
    return journal;
}

/* The owner of the sources: its table comes first, as the client core expects. */
struct QuiloRemoteDeviceOwner
{
    const ZelRemoteSourceHost* table;
};

inline const ZelRemoteSourceHost* QuiloRemoteDeviceHost()
{
    static const ZelRemoteSourceHost host = {
        [](const ZelRemoteSourceHost* const*, const ZelRemoteSource*, const ZelSourceShowParameters* parameters) -> ZelBool
        {
            QuiloRemoteDeviceJournal_().Add(parameters == nullptr ? "show" : "show with parameters");
            return ZEL_TRUE;
        },
        [](const ZelRemoteSourceHost* const*, const ZelRemoteSource*) -> ZelBool
        {
            QuiloRemoteDeviceJournal_().Add("show auto");
            return ZEL_TRUE;
        },
        [](const ZelRemoteSourceHost* const*, const ZelRemoteSource*) -> ZelBool
        {
            QuiloRemoteDeviceJournal_().Add("hide");
            return ZEL_TRUE;
        },
        [](const ZelRemoteSourceHost* const*, const ZelRemoteSource*, const void* command) -> ZelBool
        {
            const ZelVector_ZelFeccCommand* commands = static_cast<const ZelVector_ZelFeccCommand*>(command);
            std::string line = "control";
            for (const ZelFeccCommand* c = commands->begin; c != commands->end; ++c)
                line.append(" ")
                    .append(ZelStringCStr(&c->nudge.param))
                    .append(":")
                    .append(std::to_string(c->nudge.nudges));
            QuiloRemoteDeviceJournal_().Add(line);
            return ZEL_TRUE;
        },
        nullptr,
    };
    return &host;
}

/* One participant of the fake conference and sources of its own, built without a media session. */
class QuiloRemoteDeviceWorld
{
public:
    QuiloRemoteDeviceWorld()
    {
        owner_.table = QuiloRemoteDeviceHost();
        ZelRemoteOwnerLinkConstruct(&link_, nullptr, &owner_.table, ZelAllocatorGetDefault());
        ZelString id, name;
        ZelStringConstructCStr(&id, "alice@example", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&name, "Alice", ZelAllocatorGetDefault());
        ZelRemoteParticipantConstruct(&participant_, &id, &name, nullptr, nullptr, ZEL_FALSE, nullptr, &link_,
                                      ZelAllocatorGetDefault());
        ZelStringDestruct(&name);
        ZelStringDestruct(&id);
    }
    ~QuiloRemoteDeviceWorld()
    {
        ZelSharedPtrDestruct(&participant_);
        ZelRemoteOwnerLinkDetach(&link_);
        ZelSharedPtrDestruct(&link_);
    }
    /* type: 1 audio, 2 video, 3 application. */
    ZelRemoteSource* MakeSource(ZelRemoteSource* out, int32_t type, const char* id, const char* name,
                                const std::vector<std::pair<std::string, std::string>>& properties = {},
                                const char* signalType = nullptr)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelRemoteSourceImpl* impl = new (ZelAllocatorAllocate(a, sizeof(ZelRemoteSourceImpl))) ZelRemoteSourceImpl;
        ZelMutexConstruct(&impl->lock);
        ZelString text;
        ZelStringConstructCStr(&text, id, a);
        ZelSourceConstruct(&impl->description, type, &text, a);
        ZelStringDestruct(&text);
        ZelStringAssignCStr(&impl->description.name, name);
        if (signalType != nullptr)
            ZelStringAssignCStr(&impl->description.signalType, signalType);
        for (const auto& [key, value] : properties)
        {
            ZelStringPair pair;
            ZelStringPairConstructCStr(&pair, key.c_str(), value.c_str(), a);
            ZelSourceSetProperty(&impl->description, &pair);
            ZelStringPairDestruct(&pair);
        }
        ZelSharedPtrConstructCopy(&impl->participant, &participant_);
        ZelSharedPtrConstructCopy(&impl->ownerLink, &link_);
        ZelRemoteTokenSlotConstruct_(&impl->token);
        impl->userData = nullptr;
        impl->allocator = a;
        return ZelSharedPtrConstruct(out, impl, DeleteSource_, a);
    }

private:
    static void DeleteSource_(void* object, ZelAllocator* a)
    {
        ZelRemoteSourceImpl* impl = static_cast<ZelRemoteSourceImpl*>(object);
        ZelRemoteTokenSlotDestruct_(&impl->token);
        ZelSharedPtrDestruct(&impl->ownerLink);
        ZelSharedPtrDestruct(&impl->participant);
        ZelSourceDestruct(&impl->description);
        ZelMutexDestruct(&impl->lock);
        impl->~ZelRemoteSourceImpl();
        ZelAllocatorDeallocate(a, impl, sizeof(ZelRemoteSourceImpl));
    }

    QuiloRemoteDeviceOwner owner_;
    ZelSharedPtr link_;
    ZelRemoteParticipant participant_;
};

#endif
