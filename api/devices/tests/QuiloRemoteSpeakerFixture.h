#ifndef API_DEVICES_TESTS_QUILOREMOTESPEAKERFIXTURE_H
#define API_DEVICES_TESTS_QUILOREMOTESPEAKERFIXTURE_H

#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"

#include <gtest/gtest.h>

/* A remote speaker of a call that has gone, and on asking one stream "speaker" of it (which then has
   no local source). */
struct QuiloRemoteSpeakerOfNoRoom
{
    QuiloRemoteSpeaker speaker{};
    QuiloRemoteSpeakerStream stream{};
    const bool withStream;

    static void DeleteCall_(void* object, ZelAllocator* allocator)
    {
        ZelAllocatorDeallocate(allocator, object, 1);
    }

    explicit QuiloRemoteSpeakerOfNoRoom(bool withStream = false) : withStream(withStream)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        QuiloRemoteSpeakerImpl* impl =
            QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(&speaker, a);
        ZelSharedPtr call;
        EXPECT_NE(ZelSharedPtrConstruct(&call, ZelAllocatorAllocate(a, 1), DeleteCall_, a), nullptr);
        EXPECT_NE(QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, &speaker, &call, NULL, a), nullptr);
        ZelSharedPtrDestruct(&call);
        ZelString id;
        ZelStringConstructCStr(&id, "speaker", a);
        if (withStream)
            EXPECT_NE(QuiloRemoteSpeakerStreamConstruct(&stream, &speaker, &id, NULL, a), nullptr);
        ZelStringDestruct(&id);
    }
    ~QuiloRemoteSpeakerOfNoRoom()
    {
        if (withStream)
            ZelSharedPtrDestruct(&stream);
        ZelSharedPtrDestruct(&speaker);
    }
};

#endif
