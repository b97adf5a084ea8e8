#ifndef API_DEVICES_TESTS_QUILOREMOTESPEAKERFIXTURE_H
#define API_DEVICES_TESTS_QUILOREMOTESPEAKERFIXTURE_H

#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"

#include <gtest/gtest.h>

/* A remote speaker "speaker" of no room or call, and on asking one stream of it. */
struct QuiloRemoteSpeakerOfNoRoom
{
    QuiloRemoteSpeaker speaker{};
    QuiloRemoteSpeakerStream stream{};
    const bool withStream;

    explicit QuiloRemoteSpeakerOfNoRoom(bool withStream = false) : withStream(withStream)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        QuiloRemoteSpeakerImpl* impl =
            QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(&speaker, a);
        ZelWeakPtrConstructDefault(&impl->call);
        impl->hasRoom = ZEL_FALSE;
        impl->releaseRoom = NULL;
        ZelWeakPtrConstructDefault(&impl->roomPlain);
        ZelWeakPtrConstructDefault(&impl->clientRoom);
        ZelString id;
        ZelStringConstructCStr(&id, "speaker", a);
        EXPECT_TRUE(QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, &speaker, &id, a));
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
