/*
 * Supplies the inputs for RTP session tests and records what a session reports back. Descriptions,
 * address lists and headers wrap the C structures, constructing them on entry to a scope and
 * destructing them at its end. The observer constructs the session with itself as owner, and its
 * static callbacks use that owner pointer to find it again. They run on other threads, store plain
 * copies under one mutex and signal a condition variable, on which the test thread waits with a
 * predicate of its own.
 */
#ifndef ZEL_ICE_TESTS_RTPSESSIONTESTSUPPORT_H
#define ZEL_ICE_TESTS_RTPSESSIONTESTSUPPORT_H

#include "Zel/Ice/ZelRtpSession.h"
#include "transport/ZelTransportAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* A connection description of L16 formats, for one side of a session. */
struct RtpDescription
{
    ZelConnection c;
    /* The default is one format, payload type 96 at 8000 Hz. Passing {{96, 8000}, {97, 16000}}
       gives two L16 formats that differ in clock rate. The two mux flags are set independently of
       each other. */
    explicit RtpDescription(bool mux = false, bool muxRequired = false,
                            const std::vector<std::pair<uint32_t, uint32_t>>& formats = {{96, 8000}})
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelConnectionConstruct(&c, 1, ZEL_MEDIA_TYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, allocator);
        c.rtcpMux = mux;
        c.rtcpMuxRequired = muxRequired;
        ZelVector<ZelConnectionPayloadType> pairs;
        ZelVectorConstructDefault(&pairs, allocator);
        for (const auto& f : formats)
        {
            ZelConnectionPayloadType entry;
            entry.number = f.first;
            ZelSharedPtr_ZelMediaConstruct(&entry.format, ZEL_MEDIA_TYPE_Audio, "L16", allocator);
            ZelSharedPtr_ZelMediaGet(&entry.format)->clockRate = f.second;
            ZelVectorPushBack(&pairs, &entry);
            /* The entry ends with each pass and `pairs` right after ZelConnectionSetPayloadTypes,
               so the push and the set call must each keep what they need. */
            ZelConnectionPayloadTypeDestruct(&entry);
        }
        ZelConnectionSetPayloadTypes(&c, &pairs);
        ZelVectorDestruct(&pairs);
    }
    ~RtpDescription() { ZelConnectionDestruct(&c); }
    /* Not copyable, because a copy would destruct the same connection a second time. */
    RtpDescription(const RtpDescription&) = delete;
    RtpDescription& operator=(const RtpDescription&) = delete;
};

/* A vector of transport addresses that lives for a scope. */
struct AddressList
{
    ZelVector<ZelTransportAddress> v;
    AddressList() { ZelVectorConstructDefault(&v, ZelAllocatorGetDefault()); }
    ~AddressList() { ZelVectorDestruct(&v); }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    void Add(ZelTransport* transport, const char* text)
    {
        /* `text` has to be a valid address, as the result of parsing it is not examined. The two
           temporaries serve only to build the vector's element. */
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstructFromString(&socketAddress, text);
        ZelTransportAddress a;
        ZelTransportAddressConstructFromSocketAddress(&a, transport, &socketAddress);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
    }
    void Add(const ZelTransportAddress* a) { ZelVector_ZelTransportAddressPushBack(&v, a); }
};

/* What one session's owner saw; callbacks run on transport and timer threads. */
struct RtpObserver
{
    /* Values taken out of the header and payload during the callback, so that a test can inspect
       them after it has returned. */
    struct Rtp
    {
        uint16_t seq;
        uint32_t ssrc;
        uint32_t timestamp;
        uint8_t payloadType;
        uint32_t csrcCount;
        uint32_t extensionSize;
        std::string payload;
    };
    /* Guards the records below, apart from `deliveries`, which is atomic, and `onRtp`, which is
       read without it and so has to be set before packets arrive. */
    std::mutex m;
    std::condition_variable cv;
    std::vector<Rtp> rtp;
    std::vector<std::pair<uint32_t, uint32_t>> rtcp; /* packet type and FMT (or own kind for PSFB AFB) */
    std::vector<uint16_t> nackPids;                  /* every sequence number named, bitmask included */
    int compounds = 0;
    int byes = 0;                          /* BYE packets in received compounds */
    std::map<uint32_t, uint32_t> highestReported; /* the last report block's highest sequence, by SSRC */
    std::vector<uint32_t> transportErrors; /* components */
    int errorsUnlocked = 0;                /* of those, told without the session's lock */
    std::vector<std::pair<bool, bool>> startups;
    std::vector<bool> destinations;
    int destinationsLocked = 0; /* of those, told with the session's lock held */
    std::vector<uint32_t> abandoned;
    std::function<void(ZelRtpSession*, const ZelRtpHeader*)> onRtp;
    std::atomic<int> deliveries{0}; /* onDataReceived calls, when installed */

    template <typename F>
    bool Wait(F done, int seconds = 60)
    {
        /* `done` runs with `m` held, so it may read the records and call Count but must not lock
           `m` itself. False means that the condition still did not hold when the time ran out. */
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds), done);
    }
    size_t Count(uint32_t type, uint32_t fmt)
    {
        /* Takes no lock, so that it can be used inside a Wait predicate, where `m` is already
           held. Elsewhere the caller has to hold `m` if callbacks may still run. */
        size_t n = 0;
        for (const auto& p : rtcp)
            n += p.first == type && p.second == fmt;
        return n;
    }

    static RtpObserver* Of(ZelRtpSession* s) { return static_cast<RtpObserver*>(s->owner); }
    /* Takes no lock and wakes nobody, so a Wait on `deliveries` alone is not notified by this
       callback. */
    static void OnData(ZelRtpSession* s, const ZelSocketPacketInfo*) { ++Of(s)->deliveries; }
    static void OnRtp(ZelRtpSession* s, const ZelRtpHeader* h, const ZelDataBuffer* payload, ZelBool,
                      const ZelTransportAddress*, const ZelSocketPacketInfo*)
    {
        RtpObserver* o = Of(s);
        /* Runs before `m` is taken, so the hook may lock it. Once Wait sees the packet in `rtp`,
           the hook has finished for that packet. */
        if (o->onRtp)
            o->onRtp(s, h);
        std::lock_guard<std::mutex> hold(o->m);
        o->rtp.push_back({h->sequenceNumber, h->ssrc, h->timestamp, h->payloadType, h->csrcCount,
                          h->extension ? h->extensionData.size : 0,
                          std::string((const char*)payload->data, payload->size)});
        o->cv.notify_all();
    }
    static void OnRtcp(ZelRtpSession* s, const ZelRtcpSubpacket* sub)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        /* Stays 0 for packet types other than the two feedback types, so a sender report is found
           with Count(ZEL_RTCP_SR, 0). */
        uint32_t fmt = 0;
        if (sub->packetType == ZEL_RTCP_PSFB)
            fmt = sub->psfb.fmt == ZEL_RTCP_PSFB_AFB ? 100 + sub->psfb.afb.kind : sub->psfb.fmt;
        else if (sub->packetType == ZEL_RTCP_RTPFB)
        {
            fmt = sub->rtpfb.fmt;
            if (fmt == 1)
            {
                o->nackPids.push_back(sub->rtpfb.nack.pid);
                /* Bit n of the mask names the packet n + 1 after the PID. PID 100 with mask 0x0005
                   yields 100, 101 and 103. The cast wraps at 16 bits, so bit 0 after PID 65535
                   names 0. */
                for (uint16_t bit = 0; bit < 16; ++bit)
                    if (sub->rtpfb.nack.blp & (1u << bit))
                        o->nackPids.push_back((uint16_t)(sub->rtpfb.nack.pid + bit + 1));
            }
        }
        o->rtcp.emplace_back(sub->packetType, fmt);
        o->cv.notify_all();
    }
    static void OnCompound(ZelRtpSession* s, const ZelRtcpPacket* packet, const ZelTransportAddress*,
                           const ZelSocketPacketInfo*)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        o->compounds++;
        for (const ZelRtcpSubpacket* sub = packet->begin; sub != packet->end; ++sub)
        {
            o->byes += sub->packetType == ZEL_RTCP_BYE;
            /* Sender and receiver reports both carry report blocks; the null pointer skips the
               other types. A later block for the same SSRC replaces the earlier value. */
            const ZelVector<ZelRtcpReportBlock>* blocks =
                sub->packetType == ZEL_RTCP_SR   ? &sub->sr.reportBlocks
                : sub->packetType == ZEL_RTCP_RR ? &sub->rr.reportBlocks
                                                 : nullptr;
            if (blocks != nullptr)
                for (const ZelRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
                    o->highestReported[b->ssrc] = b->highestSequence;
        }
        o->cv.notify_all();
    }
    static void OnError(ZelRtpSession* s, ZelStatusCode, uint32_t component, uint32_t)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        o->transportErrors.push_back(component);
        /* Has to be asked here, on the thread that makes the callback, because the test thread
           could not tell afterwards. The count stays 0 if the errors were told with the lock held. */
        o->errorsUnlocked += !ZelMutexIsHeldByCurrentThread(&s->lock);
        o->cv.notify_all();
    }
    static void OnStartup(ZelRtpSession* s, void*, ZelBool complete, ZelBool success)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        /* Calls that do not report completion are stored too, so a test can check the order of
           progress and result. */
        o->startups.emplace_back(complete != 0, success != 0);
        o->cv.notify_all();
    }
    static void OnDestination(ZelRtpSession* s, void*, ZelBool success)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        o->destinations.push_back(success != 0);
        /* Equals the size of `destinations` when each result was told with the lock held. */
        o->destinationsLocked += ZelMutexIsHeldByCurrentThread(&s->lock);
        o->cv.notify_all();
    }
    static void OnAbandoned(ZelRtpSession* s, uint32_t ssrc)
    {
        RtpObserver* o = Of(s);
        std::lock_guard<std::mutex> hold(o->m);
        o->abandoned.push_back(ssrc);
        o->cv.notify_all();
    }

    /* Constructs the session with this observer as owner and every callback installed. */
    ZelRtpSession* Construct(ZelRtpSession* s, const RtpDescription& local, const AddressList& rtp,
                             const AddressList* rtcp, ZelTimerManager* timers, ZelTime interval,
                             ZelSrtpFactory* srtp = nullptr, ZelRateTracker* tracker = nullptr,
                             ZelBool reducedSize = ZEL_TRUE, const ZelSharedPtr* iceSession = nullptr,
                             bool countDeliveries = false)
    {
        /* Without `countDeliveries` no data callback is installed and `deliveries` stays 0. A null
           `rtcp` passes no separate RTCP addresses. The session keeps this observer as its owner,
           so the observer must outlive it. */
        if (ZelRtpSessionConstructFull(s, 2, 1, countDeliveries ? OnData : nullptr, OnRtp, OnRtcp, OnError, OnStartup, OnDestination,
                                       timers, interval, reducedSize, srtp, 256000, &rtp.v,
                                       rtcp ? &rtcp->v : nullptr, iceSession, &local.c, nullptr, tracker, this,
                                       ZelAllocatorGetDefault()) == nullptr)
            return nullptr;
        /* These two are not among the constructor's arguments and are installed before the session
           is handed to the test. */
        ZelRtpSessionSetCompoundReceivedCallback(s, OnCompound);
        ZelRtpSessionSetFeedbackAbandonedCallback(s, OnAbandoned);
        return s;
    }
};

/* An RTP header that lives for a scope. */
struct RtpHeader
{
    ZelRtpHeader h;
    RtpHeader(uint32_t ssrc, uint16_t seq, uint8_t payloadType = 96)
    {
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.ssrc = ssrc;
        h.sequenceNumber = seq;
        /* Advances 160 ticks per packet, which is 20 ms at the default 8000 Hz; sequence number 10
           gives 1600. It follows the 16-bit number, so it falls back to 0 when that wraps. */
        h.timestamp = 160u * seq;
        h.payloadType = payloadType;
    }
    ~RtpHeader() { ZelRtpHeaderDestruct(&h); }
    RtpHeader(const RtpHeader&) = delete;
    RtpHeader& operator=(const RtpHeader&) = delete;
};

#endif
