#ifndef TESTS_SERVICE_TESTREFLECTORMEDIA_H
#define TESTS_SERVICE_TESTREFLECTORMEDIA_H

/* The media legs of the tests' reflector. Each content of an accepted Jingle session becomes one
   leg: a media connection over the session's own ICE session, answering with the offer's payload
   types and extension ids and a key of its own. RTP a leg receives on its selected pair, from an
   SSRC its session announced, goes out unchanged on the legs of the same media of the conference's
   other members, each protected with its own key; anything else is dropped and counted. RTCP
   feedback goes to the leg whose session announced the SSRC it names (each FIR entry to its own
   source's, in a FIR of that leg's entries), sender reports to every
   other member. The conference of a session is its member's, looked up when a packet comes. With a
   drop percentage, that part of the RTP bound for each leg is lost at random on the way, as on a
   lossy downlink, and counted on that leg.

   Bandwidth feedback ends at the reflector, as at a conference relay: each member's uplink has an
   estimator of its own that sees what reaches the reflector from it and tells the member, and what
   goes down to a member carries the reflector's send times and session sequence numbers, not its
   senders' (a receiver would read several senders' clocks and counters as one), so the member's
   feedback on it is the reflector's to take. */
#include "tests/support/E2eSupport.h"
#include "tests/xmpp/JingleSessionListeners.h"

#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "codecs/SrtpPlugIn.h"
#include "model/session/ZelSessionDescription.h"
#include "model/session/ZelSessionProperty.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelTransportManager.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace service
{

struct TestReflectorMedia;
struct TestReflectorCall;

/* One content of a session. Lives until the reflector lets go of its media, so that a callback
   still under way finds it. */
struct TestReflectorLeg
{
    TestReflectorCall* call;
    uint32_t mediaType;
    uint32_t connectionId;
    ZelMediaConnection connection;
    std::atomic<bool> connected{false}; /* its destinations are set */
    std::atomic<uint64_t> received{0};  /* RTP taken from its member */
    std::atomic<uint64_t> forwarded{0}; /* RTP sent to its member */
    std::atomic<uint64_t> dropped{0};   /* RTP refused (unannounced SSRC, off the selected pair) or lost on its way to it */
    std::atomic<uint64_t> reports{0};   /* report blocks received */
    std::atomic<uint64_t> feedback{0};  /* feedback messages handed to their source's owner */
    std::atomic<uint64_t> refused{0};   /* of those dropped, refused as sent */
    std::atomic<uint64_t> estimates{0}; /* bandwidth feedback the reflector sent its member on it */
    std::atomic<uint64_t> repairs{0};   /* of those received, on a source's second SSRC (FEC, RTX) */
    std::atomic<uint64_t> fec{0};       /* of those repairs, FEC packets: a retransmission is not one */
    uint32_t fecPayloadType = 256;      /* the offer's "ulpfec" number; 256 when it has none */
};

/* One accepted session: its listener comes first, as the session hands it back. */
struct TestReflectorCall
{
    ZelSignalingSessionListener head;
    TestReflectorMedia* media;
    ZelSignalingSession* session; /* one reference held */
    std::string jid;
    std::vector<uint32_t> announced;   /* the SSRCs its offer announced */
    std::vector<uint32_t> secondaries; /* of those, the sources' second ones */
    /* Announce_ calls, under the reflector's lock: a description read before another was announced
       is older than it and must not replace it. */
    uint64_t announcements = 0;
    std::vector<std::unique_ptr<TestReflectorLeg>> legs;
    ZelSharedPtr ice;
    ZelSessionDescription answer; /* the legs' descriptions, given again to each re-offer */
    bool answered = false;
    bool live = true;
    bool stopped = false; /* its legs were stopped when its session ended */
    /* Both ends of the member's bandwidth feedback: the receiver side estimates its uplink into the
       reflector, the sender side stamps its downlink and takes its feedback. Fed by every leg. */
    ZelAba aba;
    ZelRateTracker receiveRate; /* what reaches the reflector from the member, all legs */
    bool estimating = false;
    /* For tests, under the reflector's lock: a bottleneck on the member's way in (kbit/s, 0 for none)
       and when its queue is next free. */
    uint32_t uplinkKbit = 0;
    ZelTime queueFree = 0;

    ~TestReflectorCall()
    {
        if (answered)
            ZelSessionDescriptionDestruct(&answer);
        if (estimating)
        {
            ZelAbaDestruct(&aba);
            ZelRateTrackerDestruct(&receiveRate);
        }
    }
};

inline const char* MediaName_(uint32_t type)
{
    return type == ZEL_MEDIA_TYPE_Audio ? "audio" : type == ZEL_MEDIA_TYPE_Video ? "video" : "application";
}

struct TestReflectorMedia
{
    /* The incoming-session listener the reflector installs: it records the offer, answers it with
       legs, accepts it and asks for its sources. */
    ZelSignalingIncomingSessionListener head;
    jingletest::Offers* offers = nullptr;
    /* The conference of the member with that full JID; "" when it has joined none. */
    std::function<std::string(const std::string& jid)> conferenceOf;
    std::mutex lock;
    std::vector<std::unique_ptr<TestReflectorCall>> calls;
    std::atomic<uint64_t> strays{0}; /* RTP of a leg that is gone */
    std::atomic<double> dropPercent{0}; /* of the RTP forwarded to each leg, lost at random */
    ZelTimerManager* timers = nullptr;
    SrtpPlugIn srtp;
    bool started = false;

    TestReflectorMedia() { head.table = &kOffersTable_; }
    ~TestReflectorMedia() { Stop(); }

    bool Start(ZelTimerManager* timerManager)
    {
        if (started)
            return true;
        if (!ZelMediaConnectionInitialize())
            return false;
        if (!ZelIceModuleInitialize())
        {
            ZelMediaConnectionUninitialize();
            return false;
        }
        if (!SrtpPlugInInitialize() || SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault()) == nullptr)
        {
            ZelIceModuleUninitialize();
            ZelMediaConnectionUninitialize();
            return false;
        }
        timers = timerManager;
        started = true;
        return true;
    }

    /* Stops every leg and lets go of the sessions; before the signaling stack goes. */
    void Stop()
    {
        if (!started)
            return;
        std::vector<std::unique_ptr<TestReflectorCall>> all, gone;
        {
            std::unique_lock<std::mutex> hold(lock);
            all.swap(calls);
            for (auto& c : all)
                c->live = false;
            /* A session ending meanwhile has taken its call out and is stopping its legs: it puts
               the call among the ended ones, which must not be let go of before it has. */
            endingDone.wait(hold, [&] { return ending == 0; });
            gone.swap(ended);
        }
        for (auto& c : all)
        {
            for (auto& leg : c->legs)
                printf("%s\n", Line_(c.get(), leg.get()).c_str());
            Drop_(c.get(), true);
        }
        for (auto& c : gone)
            Drop_(c.get(), true);
        all.clear();
        gone.clear();
        SrtpPlugInRelease(&srtp);
        SrtpPlugInUninitialize();
        ZelIceModuleUninitialize();
        ZelMediaConnectionUninitialize();
        started = false;
    }

    /* Answers an offered session with a leg per content and the session property; the caller
       accepts it then. False when a leg cannot be made: the session is then accepted without
       media, as before. */
    bool Answer(ZelSignalingSession* session)
    {
        if (!started)
            return false;
        ZelAllocator* a = ZelAllocatorGetDefault();
        auto call = std::make_unique<TestReflectorCall>();
        ZelSharedPtrConstructDefault(&call->ice);
        call->head.table = &kCallTable_;
        call->media = this;
        call->session = session;
        ZelString peer;
        ZelStringConstructDefault(&peer, a);
        if (session->table->GetPeer(session, &peer))
            call->jid = ZelStringCStr(&peer) != nullptr ? ZelStringCStr(&peer) : "";
        ZelStringDestruct(&peer);
        ZelSessionDescription offer;
        ZelSessionDescriptionConstruct(&offer, a);
        if (!session->table->GetRemoteDescription(session, &offer) || ZelVectorSize(&offer.connections) == 0)
        {
            /* Nothing to relay: accepted without media. */
            ZelSessionDescriptionDestruct(&offer);
            return false;
        }
        bool ok = ZelIceMultimediaSessionCreate(&call->ice, timers, a) != nullptr &&
                  ZelIceMultimediaSessionSetOfferer(&call->ice, ZEL_FALSE) &&
                  StartEstimating_(call.get(), &offer);
        Announce_(call.get(), &offer);
        ZelVector<ZelConnection> answers;
        ZelVectorConstructDefault(&answers, a);
        for (const ZelConnection* c = offer.connections.begin; ok && c != offer.connections.end; ++c)
            ok = AddLeg_(call.get(), c, &answers);
        if (ok)
        {
            ok = call->answered =
                ZelSessionDescriptionConstructWithMedia(&call->answer, nullptr, &answers, 0, ZEL_FALSE, a) != nullptr;
            ok = ok && session->table->SetLocalCapabilities(session, &call->answer);
            ZelVector<ZelSessionProperty> properties;
            ZelVectorConstructDefault(&properties, a);
            ZelSessionProperty technology;
            if (ok && ZelSessionPropertyConstructCStr(&technology, "QuiloTechnology", "2.0", a) != nullptr)
            {
                ZelVectorPushBack(&properties, &technology);
                ZelSessionPropertyDestruct(&technology);
                ok = session->table->SetProperties(session, &properties);
            }
            ZelVectorDestruct(&properties);
        }
        /* The legs take the offer as their remote side at once: checks answer the offerer's. */
        for (auto& leg : call->legs)
            for (const ZelConnection* c = offer.connections.begin; ok && c != offer.connections.end; ++c)
                if (c->id == leg->connectionId)
                {
                    ZelBool inPlace = ZEL_FALSE;
                    ok = ZelMediaConnectionConnect(&leg->connection, c, ZEL_FALSE, nullptr, &inPlace);
                    if (ok)
                        ZelMediaConnectionEnable(&leg->connection);
                    if (inPlace)
                        leg->connected = true;
                }
        ZelVectorDestruct(&answers);
        ZelSessionDescriptionDestruct(&offer);
        if (!ok)
        {
            fprintf(stderr, "reflector: no media legs for %s\n", call->jid.c_str());
            Drop_(call.get(), false);
            return false;
        }
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(session->refs));
        session->table->SetListener(session, &call->head);
        TestReflectorCall* added = call.get();
        uint64_t seen;
        {
            std::lock_guard<std::mutex> hold(lock);
            seen = added->announcements;
            calls.push_back(std::move(call));
        }
        /* A member's update that came while the answer was being built found no listener to tell:
           the description the session holds now has its sources. */
        AnnounceIfNewest_(added, seen);
        return true;
    }

    /* The session's description read again and announced, unless an update announced one meanwhile;
       true when it was, the SSRC then among those announced. */
    bool AnnounceIfNewest_(TestReflectorCall* call, uint64_t seen, uint32_t ssrc = 0)
    {
        bool found = false;
        ZelSessionDescription d;
        ZelSessionDescriptionConstruct(&d, ZelAllocatorGetDefault());
        if (call->session->table->GetRemoteDescription(call->session, &d))
        {
            std::lock_guard<std::mutex> hold(lock);
            if (call->live && call->announcements == seen)
            {
                Announce_(call, &d);
                found = Announces_(call, ssrc);
            }
        }
        ZelSessionDescriptionDestruct(&d);
        return found;
    }

    /* Asks the session's member to send each source its offer announced. */
    void ShowAll(ZelSignalingSession* session)
    {
        ZelSessionDescription offer;
        ZelSessionDescriptionConstruct(&offer, ZelAllocatorGetDefault());
        if (session->table->GetRemoteDescription(session, &offer))
            for (const ZelSource* s = offer.sources.begin; s != offer.sources.end; ++s)
            {
                ZelViewParameters view = {};
                session->table->Show(session, &s->id, &view);
            }
        ZelSessionDescriptionDestruct(&offer);
    }

    /* One line per leg: "leg JID MEDIA received R forwarded F dropped D reports B feedback K connected C". */
    std::vector<std::string> Counts()
    {
        std::vector<std::string> lines;
        std::lock_guard<std::mutex> hold(lock);
        for (auto& c : calls)
            for (auto& leg : c->legs)
                lines.push_back(Line_(c.get(), leg.get()));
        return lines;
    }

    /* The counts of the live legs of the member with that JID and media type, summed. */
    struct Totals
    {
        uint64_t received = 0, forwarded = 0, dropped = 0, reports = 0, feedback = 0;
    };
    Totals Of(const std::string& jid, uint32_t mediaType)
    {
        Totals t;
        std::lock_guard<std::mutex> hold(lock);
        for (auto& c : calls)
            if (c->live && c->jid == jid)
                for (auto& leg : c->legs)
                    if (leg->mediaType == mediaType)
                    {
                        t.received += leg->received;
                        t.forwarded += leg->forwarded;
                        t.dropped += leg->dropped;
                        t.reports += leg->reports;
                        t.feedback += leg->feedback;
                    }
        return t;
    }

    /* Terminates the member's sessions; their legs end when the sessions report it. */
    void EndSessionsOf(const std::string& jid)
    {
        std::vector<ZelSignalingSession*> ending;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (auto& c : calls)
                if (c->live && c->jid == jid)
                {
                    ZelRefCountedAcquire(static_cast<ZelRefCounted*>(c->session->refs));
                    ending.push_back(c->session);
                }
        }
        for (ZelSignalingSession* session : ending)
        {
            session->table->Terminate(session);
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
        }
    }

    /* For tests: the live leg of that media of the first member whose JID starts so; null when none. */
    TestReflectorLeg* Leg(const std::string& jidStart, uint32_t mediaType)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& c : calls)
            if (c->live && c->jid.rfind(jidStart, 0) == 0)
                for (auto& leg : c->legs)
                    if (leg->mediaType == mediaType)
                        return leg.get();
        return nullptr;
    }

    /* For tests: a bottleneck of that rate (kbit/s; 0 takes it off) on the way in of the members whose
       JIDs start so, holding what a link's buffer would: the estimator sees each packet when it would
       leave the queue, and a packet that finds the queue full is lost. */
    void ShapeUplink(const std::string& jidStart, uint32_t kbit)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& c : calls)
            if (c->jid.rfind(jidStart, 0) == 0)
                c->uplinkKbit = kbit;
    }

    /* For tests: the remote address of the leg's selected pair. */
    static bool SelectedRemote(TestReflectorLeg* leg, ZelTransportAddress* out)
    {
        ZelIceMediaStream* stream = leg->connection.impl->session.ice;
        if (stream == nullptr)
            return false;
        ZelIceMultimediaSession* ice = static_cast<ZelIceMultimediaSession*>(stream->session.object);
        ZelMutexHold hold(&ice->lock);
        const ZelTransportAddress* selected = nullptr;
        return ZelIceMediaStreamGetCurrentSelectedRemoteAddress_(stream, 1, &selected) && selected != nullptr &&
               ZelTransportAddressConstructCopy(out, selected) != nullptr;
    }

    /* For tests: what the leg does with RTP and RTCP it received, as its session hands them over. */
    void Relay(TestReflectorLeg* leg, const ZelRtpHeader* header, const ZelDataBuffer* payload,
               const ZelTransportAddress* source)
    {
        Forward_(leg, header, payload, source);
    }
    void Feedback(TestReflectorLeg* leg, const ZelRtcpSubpacket* subpacket) { Report_(leg, subpacket); }

  private:
    /* As the engine counts a packet's size on the wire. */
    static constexpr uint32_t kIpUdpOverhead_ = 28;
    /* A bottleneck's buffer: half a second, as the tests' shaped links hold. */
    static constexpr ZelTime kUplinkQueue_ = 500000000;

    std::string Line_(TestReflectorCall* c, TestReflectorLeg* leg)
    {
        return "leg " + c->jid + " " + MediaName_(leg->mediaType) + " received " +
               std::to_string(leg->received.load()) + " forwarded " + std::to_string(leg->forwarded.load()) +
               " dropped " + std::to_string(leg->dropped.load()) + " reports " +
               std::to_string(leg->reports.load()) + " feedback " + std::to_string(leg->feedback.load()) +
               " connected " + (leg->connected ? "1" : "0") + " estimates " +
               std::to_string(leg->estimates.load()) + " fec " + std::to_string(leg->fec.load());
    }

    /* The member's estimator, before any leg can take its packets; its feedback goes in the form the
       member's offer asks for. */
    static bool StartEstimating_(TestReflectorCall* call, const ZelSessionDescription* offer)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        if (ZelRateTrackerConstruct(&call->receiveRate, 1000000000, a) == nullptr)
            return false;
        if (ZelAbaConstruct(&call->aba, TellMember_, call->jid.c_str(), call, a) == nullptr)
        {
            ZelRateTrackerDestruct(&call->receiveRate);
            return false;
        }
        call->estimating = true;
        for (const ZelConnection* c = offer->connections.begin; c != offer->connections.end; ++c)
            if (c->mediaType == ZEL_MEDIA_TYPE_Video || c == offer->connections.begin)
                ZelAbaSetFeedbackMode(&call->aba,
                                      c->oldFeedback ? 0 : ZelConnectionGetBandwidthFeedbackKind(c));
        return true;
    }

    /* The estimator's feedback, on the member's video leg as the engine sends its own (else its audio
       leg, else any connected one). */
    static void TellMember_(void* context, uint32_t echoedSendTime, uint32_t zero, uint32_t measuredRate,
                            uint32_t lossEventRate, uint32_t receiveRate, int32_t avgDelayDifference,
                            int32_t avgArrivalDifference, uint32_t feedbackMode)
    {
        TestReflectorCall* call = static_cast<TestReflectorCall*>(context);
        TestReflectorLeg* leg = nullptr;
        ZelMediaConnection connection;
        {
            std::lock_guard<std::mutex> hold(call->media->lock);
            if (!call->live)
                return;
            for (uint32_t wanted :
                 {(uint32_t)ZEL_MEDIA_TYPE_Video, (uint32_t)ZEL_MEDIA_TYPE_Audio, UINT32_MAX})
                for (auto& l : call->legs)
                    if (leg == nullptr && l->connected && (wanted == UINT32_MAX || l->mediaType == wanted))
                        leg = l.get();
            if (leg == nullptr)
                return;
            ZelMediaConnectionConstructCopy(&connection, &leg->connection);
        }
        ZelRtcpSession* rtcp = &connection.impl->session.rtcp;
        ZelBool sent = ZEL_FALSE;
        if (feedbackMode == 0)
            sent = ZelRtcpSessionSendOldAbaFeedback(rtcp, echoedSendTime, zero, measuredRate, lossEventRate,
                                                    receiveRate);
        else if (feedbackMode == 1)
            sent = ZelRtcpSessionSendAbaFeedback(rtcp, echoedSendTime, zero, measuredRate, lossEventRate,
                                                 receiveRate, avgDelayDifference,
                                                 (uint32_t)avgArrivalDifference);
        else if (feedbackMode == 2)
            sent = ZelRtcpSessionSendAvailableLinkBitrate(rtcp, receiveRate);
        if (sent)
            ++leg->estimates;
        ZelMediaConnectionRelease(&connection);
    }

    /* Where the element of that id lies in an extension body: its header byte's offset and its data
       length; false when it is not there or the body ends early. */
    static bool FindElement_(const ZelDataBuffer* body, uint8_t id, uint32_t* offset, uint32_t* length)
    {
        const uint32_t n = body->data != nullptr ? body->size : 0;
        for (uint32_t p = 0; p < n;)
        {
            const uint32_t at = body->data[p] >> 4, l = (body->data[p] & 0x0F) + 1u;
            if (at == 0)
            {
                ++p;
                continue;
            }
            if (at == 15 || p + 1 + l > n)
                return false;
            if (at == id)
            {
                *offset = p;
                *length = l;
                return true;
            }
            p += 1 + l;
        }
        return false;
    }

    /* Under the lock: through the member's bottleneck, if it has one; false when its queue is full.
       The arrival becomes the time the packet leaves the queue. */
    static bool Queue_(TestReflectorCall* call, uint32_t bits, ZelTime* arrival)
    {
        if (call->uplinkKbit == 0)
            return true;
        const ZelTime start = std::max(*arrival, call->queueFree);
        const ZelTime leaves = start + (ZelTime)bits * 1000000 / call->uplinkKbit;
        if (leaves - *arrival > kUplinkQueue_)
            return false;
        call->queueFree = leaves;
        *arrival = leaves;
        return true;
    }

    /* The member's packet to its estimator, with the send time and session sequence number it wrote. */
    static void Estimate_(TestReflectorLeg* leg, const ZelRtpHeader* header, uint32_t bits, ZelTime arrival)
    {
        TestReflectorCall* call = leg->call;
        if (!call->estimating)
            return;
        ZelRateTrackerUpdateWithTime(&call->receiveRate, bits, arrival);
        if (!header->extension)
            return;
        ZelRtpExtensionHeaderParser parser;
        ZelRtpExtensionHeaderParserConstruct(&parser);
        ZelMediaConnectionAddHandler_(
            &parser, ZelMediaConnectionGetExtensionId(&leg->connection, ZEL_MEDIACONNECTION_EXT_Tfrc),
            ZelRtpExtensionTfrcParse, 0);
        ZelMediaConnectionAddHandler_(
            &parser, ZelMediaConnectionGetExtensionId(&leg->connection, ZEL_MEDIACONNECTION_EXT_SessionSeq),
            ZelRtpExtensionSessionSeqParse, 0);
        ZelMediaPayload items;
        if (ZelMediaPayloadConstruct(&items, ZelAllocatorGetDefault()) == nullptr)
            return;
        ZelRtpExtensionHeaderParserParseExtension(&parser, &header->extensionData, &items);
        const ZelMediaPayloadItem* tfrcItem = ZelMediaPayloadFind(&items, ZEL_MEDIAPAYLOAD_TFRC);
        const ZelMediaPayloadItem* ssqItem = ZelMediaPayloadFind(&items, ZEL_MEDIAPAYLOAD_SESSION_SEQ);
        if (tfrcItem != nullptr && tfrcItem->buffer.data != nullptr &&
            tfrcItem->buffer.size >= sizeof(ZelRtpExtensionTfrc))
        {
            ZelRtpExtensionTfrc tfrc;
            memcpy(&tfrc, tfrcItem->buffer.data, sizeof tfrc);
            ZelRtpExtensionSessionSeq ssq = {0};
            const bool haveSsq =
                ssqItem != nullptr && ssqItem->buffer.data != nullptr && ssqItem->buffer.size >= sizeof ssq;
            if (haveSsq)
                memcpy(&ssq, ssqItem->buffer.data, sizeof ssq);
            /* A packet held in the test's bottleneck did not wait in the reflector: its socket time is
               not the estimator's to judge. */
            ZelAbaRtpPacketReceived(&call->aba, &tfrc, haveSsq ? &ssq : nullptr, arrival,
                                    ZelRateTrackerGetRateWithTime(&call->receiveRate, arrival),
                                    arrival == header->time ? header : nullptr, leg->connectionId,
                                    leg->mediaType);
        }
        ZelMediaPayloadDestruct(&items);
    }

    /* The packet's send time and session sequence number as the reflector's own towards the leg's
       member, written over the sender's in place: the body keeps its length and layout, so that FEC
       still recovers the payloads of the packets it protects. An element the leg did not negotiate
       becomes padding. False when the header is to go as it came. */
    static bool Restamp_(TestReflectorLeg* from, TestReflectorLeg* to, const ZelRtpHeader* header,
                         ZelRtpHeader* out)
    {
        if (!header->extension || !to->call->estimating)
            return false;
        ZelDataBuffer body;
        if (ZelDataBufferConstructCopy(&body, &header->extensionData) == nullptr)
            return false;
        bool ok = ZelDataBufferMakeExclusive(&body);
        for (uint32_t slot :
             {(uint32_t)ZEL_MEDIACONNECTION_EXT_Tfrc, (uint32_t)ZEL_MEDIACONNECTION_EXT_SessionSeq})
        {
            uint32_t offset = 0, length = 0;
            if (!ok || !FindElement_(&body, ZelMediaConnectionGetExtensionId(&from->connection, slot),
                                     &offset, &length))
                continue;
            const uint8_t id = ZelMediaConnectionGetExtensionId(&to->connection, slot);
            ZelDataBuffer element;
            ZelDataBufferConstruct(&element, 8, ZelAllocatorGetDefault());
            bool written = false;
            if (id >= 1 && id <= ZEL_RTP_EXTENSION_MAX_ID && slot == ZEL_MEDIACONNECTION_EXT_Tfrc)
            {
                const ZelRtpExtensionTfrc tfrc = {ZelAbaGetRoundTripTime(&to->call->aba) & 0xFFFFFFu,
                                                  (uint32_t)(ZelTimeGetCurrentMonotonicTime() / 1000)};
                written = ZelRtpExtensionTfrcAdd(&tfrc, &element, id);
            }
            else if (id >= 1 && id <= ZEL_RTP_EXTENSION_MAX_ID)
            {
                const ZelRtpExtensionSessionSeq ssq = {ZelAbaNextSessionSequence_(&to->call->aba)};
                written = ZelRtpExtensionSessionSeqAdd(&ssq, &element, id);
            }
            if (written && element.size >= 1 + length && (element.data[0] & 0x0F) + 1u == length)
                memcpy(body.data + offset, element.data, 1 + length);
            else
                memset(body.data + offset, 0, 1 + length);
            ZelDataBufferDestruct(&element);
        }
        ok = ok && ZelRtpHeaderSetExtension(out, header->extensionProfile, &body);
        ZelDataBufferDestruct(&body);
        return ok;
    }

    static void Announce_(TestReflectorCall* call, const ZelSessionDescription* offer)
    {
        ++call->announcements;
        call->announced.clear();
        call->secondaries.clear();
        for (const ZelSource* s = offer->sources.begin; s != offer->sources.end; ++s)
            for (const ZelSourceSsrcMap* m = s->ssrcs.begin; m != s->ssrcs.end; ++m)
            {
                call->announced.push_back(m->ssrc);
                if (m->hasSecondarySsrc)
                {
                    call->announced.push_back(m->secondarySsrc);
                    call->secondaries.push_back(m->secondarySsrc);
                }
            }
    }

    /* The leg of one offered content, started; its local description joins the answers. */
    bool AddLeg_(TestReflectorCall* call, const ZelConnection* offered, ZelVector<ZelConnection>* answers)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelTransport* udp = ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "UDP");
        if (udp == nullptr)
            return false;
        ZelConnection local;
        if (ZelConnectionConstruct(&local, offered->id, offered->mediaType, offered->profile, a) == nullptr)
            return false;
        local.transportKind = offered->transportKind;
        local.rtcpMux = offered->rtcpMux;
        ZelVector<ZelConnectionPayloadType> numbers;
        ZelVectorConstructDefault(&numbers, a);
        bool ok = ZelConnectionGetPayloadTypes(offered, &numbers) && ZelConnectionSetPayloadTypes(&local, &numbers);
        uint32_t fecPayloadType = 256;
        for (const ZelConnectionPayloadType* e = numbers.begin; e != numbers.end; ++e)
        {
            const ZelMedia* format = ZelSharedPtr_ZelMediaGet(&e->format);
            if (format != nullptr &&
                ZelCStrCompareNoCase(ZelStringCStr(&format->encodingName), "ulpfec") == 0)
                fecPayloadType = e->number;
        }
        ZelVectorDestruct(&numbers);
        /* The offer's extension ids, in the offer's directions turned round. */
        ok = ok && ZelMediaConnectionAnswerExtensionHeaders(&local, offered) &&
             ZelMediaConnectionAnswerFeedback(&local, offered);
        for (const ZelConnectionComponent* oc = offered->components.begin; ok && oc != offered->components.end; ++oc)
        {
            ZelVector<ZelTransportAddress> candidates;
            ZelVectorConstructDefault(&candidates, a);
            ZelTransportAddress any;
            ok = ZelTransportAddressConstructFromString(&any, udp, "127.0.0.1:0", 11) != nullptr;
            if (ok)
            {
                ok = ZelVectorPushBack(&candidates, &any);
                ZelTransportAddressDestruct(&any);
            }
            ZelConnectionComponent component;
            ok = ok && ZelConnectionComponentConstruct(&component, oc->id, &candidates, a) != nullptr;
            if (ok)
            {
                /* The member's suites: the key is the leg's own, made when it starts. */
                if (oc->authentication != nullptr)
                    ok = ZelConnectionComponentSetAuthentication(
                        &component, ZelStringCStr(&oc->authentication->algorithm),
                        oc->authentication->modePresent ? ZelStringCStr(&oc->authentication->mode) : nullptr,
                        oc->authentication->keyLength, oc->authentication->tagLength);
                if (ok && oc->encryption != nullptr)
                    ok = ZelConnectionComponentSetEncryption(
                        &component, ZelStringCStr(&oc->encryption->algorithm),
                        oc->encryption->modePresent ? ZelStringCStr(&oc->encryption->mode) : nullptr,
                        oc->encryption->keyLength);
                ok = ok && ZelVectorPushBack(&local.components, &component);
                ZelConnectionComponentDestruct(&component);
            }
            ZelVectorDestruct(&candidates);
        }
        auto leg = std::make_unique<TestReflectorLeg>();
        leg->call = call;
        leg->mediaType = offered->mediaType;
        leg->connectionId = offered->id;
        leg->fecPayloadType = fecPayloadType;
        ZelMediaConnectionConstructEmpty(&leg->connection);
        uint32_t ssrc = 0;
        ok = ok && ZelRandomGetBytes(&ssrc, sizeof ssrc);
        ZelRtpSessionCallbacks callbacks = Callbacks_();
        ok = ok && ZelMediaConnectionConstruct(&leg->connection, &callbacks, &local, offered, "reflector@media.localhost",
                                               "reflector", ssrc | 1u, &call->ice, nullptr, leg.get(), a) != nullptr;
        ZelConnectionDestruct(&local);
        ZelBool pending = ZEL_FALSE;
        ok = ok && ZelMediaConnectionStart(&leg->connection, &pending);
        /* Host candidates on loopback gather at once; wait for them to be in the description. */
        ok = ok && (!pending || e2e::PollUntil([&] { return leg->connection.impl->session.started != 0; }));
        ZelConnection described;
        if (ok && (ok = ZelMediaConnectionGetLocalConnection(&leg->connection, &described)))
        {
            ok = ZelVectorPushBack(answers, &described);
            ZelConnectionDestruct(&described);
        }
        call->legs.push_back(std::move(leg));
        return ok;
    }

    ZelRtpSessionCallbacks Callbacks_()
    {
        ZelRtpSessionCallbacks c = {};
        c.rtcpMode = 1;
        c.onDataReceived = [](ZelRtpSession*, const ZelSocketPacketInfo*) {};
        c.onRtpReceived = [](ZelRtpSession* rtp, const ZelRtpHeader* header, const ZelDataBuffer* payload, ZelBool,
                             const ZelTransportAddress* source, const ZelSocketPacketInfo*) {
            TestReflectorLeg* leg = LegOf_(rtp);
            leg->call->media->Forward_(leg, header, payload, source);
        };
        c.onRtcpReceived = [](ZelRtpSession* rtp, const ZelRtcpSubpacket* subpacket) {
            TestReflectorLeg* leg = LegOf_(rtp);
            leg->call->media->Report_(leg, subpacket);
        };
        c.onTransportError = [](ZelRtpSession*, ZelStatusCode, uint32_t, uint32_t) {};
        c.onStartupProgress = [](ZelRtpSession*, void*, ZelBool, ZelBool) {};
        c.onSetDestinationComplete = [](ZelRtpSession* rtp, void*, ZelBool success) {
            if (success)
                LegOf_(rtp)->connected = true;
        };
        c.timerManager = timers;
        c.rtcpRegularInterval = 1000000000;
        c.rtcpReducedSize = ZEL_TRUE;
        c.srtpFactory = &srtp.factory;
        c.allocator = ZelAllocatorGetDefault();
        return c;
    }

    static TestReflectorLeg* LegOf_(ZelRtpSession* rtp)
    {
        return static_cast<TestReflectorLeg*>(static_cast<ZelMediaConnectionImpl*>(rtp->owner)->owner);
    }

    /* Whether the packet came in on the leg's selected pair; when not, the pair's remote address
       into `selectedText`. */
    static bool FromSelectedPair_(TestReflectorLeg* leg, const ZelTransportAddress* source, char* selectedText,
                                  uint32_t size)
    {
        ZelIceMediaStream* stream = leg->connection.impl->session.ice;
        if (stream == nullptr)
            return true; /* plain sockets: the session's own destination */
        if (source == nullptr)
            return false;
        ZelIceMultimediaSession* ice = static_cast<ZelIceMultimediaSession*>(stream->session.object);
        ZelMutexHold hold(&ice->lock);
        const ZelTransportAddress* selected = nullptr;
        if (!ZelIceMediaStreamGetCurrentSelectedRemoteAddress_(stream, 1, &selected) || selected == nullptr)
            return false;
        if (ZelSocketAddressEqual(&selected->socketAddress, &source->socketAddress))
            return true;
        ZelSocketAddressFormatCStr(&selected->socketAddress, selectedText, size);
        return false;
    }

    static bool Announces_(const TestReflectorCall* c, uint32_t ssrc)
    {
        return std::find(c->announced.begin(), c->announced.end(), ssrc) != c->announced.end();
    }

    /* Under the lock: the connected legs of that media of the conference's other members. */
    void Targets_(TestReflectorLeg* from, std::vector<std::pair<TestReflectorLeg*, ZelMediaConnection>>* out)
    {
        const std::string conference = conferenceOf ? conferenceOf(from->call->jid) : "";
        if (conference.empty())
            return;
        for (auto& c : calls)
            if (c.get() != from->call && c->live && c->jid != from->call->jid &&
                (conferenceOf ? conferenceOf(c->jid) : "") == conference)
                for (auto& leg : c->legs)
                    if (leg->mediaType == from->mediaType && leg->connected)
                    {
                        ZelMediaConnection copy;
                        ZelMediaConnectionConstructCopy(&copy, &leg->connection);
                        out->emplace_back(leg.get(), copy);
                    }
    }

    void Forward_(TestReflectorLeg* leg, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                  const ZelTransportAddress* source)
    {
        char selectedText[128] = "none";
        const bool selected = FromSelectedPair_(leg, source, selectedText, sizeof selectedText);
        std::vector<std::pair<TestReflectorLeg*, ZelMediaConnection>> targets;
        bool refusedNow = false, readAgain = false;
        uint64_t seen = 0;
        const uint32_t bits = (ZelRtpHeaderGetSize(header) + payload->size + kIpUdpOverhead_) * 8;
        ZelTime arrival = header->time != ZEL_TIME_INFINITE ? header->time : ZelTimeGetCurrentMonotonicTime();
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!leg->call->live)
            {
                ++strays;
                return;
            }
            if (!selected || !Announces_(leg->call, header->ssrc))
            {
                const uint64_t refused = ++leg->refused;
                if (refused == 1 || refused == 100 || refused == 1000)
                    SayRefused_(leg, refused, selected ? nullptr : selectedText, header->ssrc, source);
                ++leg->dropped;
                refusedNow = true;
                readAgain = selected && refused % 50 == 1;
                seen = leg->call->announcements;
            }
            else if (!Queue_(leg->call, bits, &arrival))
            {
                ++leg->dropped;
                return;
            }
            else
            {
                ++leg->received;
                if (std::find(leg->call->secondaries.begin(), leg->call->secondaries.end(), header->ssrc) !=
                    leg->call->secondaries.end())
                {
                    ++leg->repairs;
                    if (header->payloadType == leg->fecPayloadType)
                        ++leg->fec;
                }
                Targets_(leg, &targets);
            }
        }
        if (!refusedNow)
            Estimate_(leg, header, bits, arrival);
        if (refusedNow)
        {
            /* The sources the session holds as announced now: an update whose notice came before its
               sources were in the description is not missed for the rest of the call. */
            /* Said, as no test should need it: the member's update went by unseen. */
            if (readAgain && AnnounceIfNewest_(leg->call, seen, header->ssrc))
                fprintf(stderr, "reflector: SSRC %u of %s announced only on reading its session again\n",
                        header->ssrc, leg->call->jid.c_str());
            return;
        }
        const double drop = dropPercent;
        for (auto& t : targets)
        {
            /* Stamped before the loss, which the member's counter then shows as a real link's would. */
            ZelRtpHeader out;
            const bool stamped = ZelRtpHeaderConstructCopy(&out, header) != nullptr;
            if (stamped)
                Restamp_(leg, t.first, header, &out);
            if (drop > 0 && Percent_() < drop)
                ++t.first->dropped;
            else if (ZelRtpSessionSendRtp(&t.second.impl->session, stamped ? &out : header, payload->data,
                                          payload->size, INT64_MAX))
                ++t.first->forwarded;
            if (stamped)
                ZelRtpHeaderDestruct(&out);
            ZelMediaConnectionRelease(&t.second);
        }
    }

    /* Why a leg's packets are refused, at its 1st, 100th and 1000th: a member sending off the pair ICE
       selected or an SSRC it did not announce shows only as "dropped" otherwise. Under the lock. */
    static void SayRefused_(TestReflectorLeg* leg, uint64_t refused, const char* selected, uint32_t ssrc,
                            const ZelTransportAddress* source)
    {
        char from[128] = "-";
        if (source != nullptr)
            ZelSocketAddressFormatCStr(&source->socketAddress, from, sizeof from);
        fprintf(stderr, "reflector: %s %s: refused RTP #%llu of SSRC %u from %s:%s%s%s\n", leg->call->jid.c_str(),
                MediaName_(leg->mediaType), (unsigned long long)refused, ssrc, from,
                selected != nullptr ? " off the selected pair, whose remote is " : "", selected != nullptr ? selected : "",
                Announces_(leg->call, ssrc) ? "" : " not announced");
    }

    /* Uniform in [0, 100); legs forward on several threads. */
    static double Percent_()
    {
        thread_local std::mt19937_64 draw{std::random_device{}()};
        return std::uniform_real_distribution<double>(0, 100)(draw);
    }

    /* The SSRC a feedback message is about: the media SSRC, or for a FIR the entry's. */
    static uint32_t FeedbackSsrc_(const ZelRtcpSubpacket* p)
    {
        return p->packetType == ZEL_RTCP_PSFB ? p->psfb.mediaSsrc : p->rtpfb.mediaSsrc;
    }

    /* Under the lock: the leg of the leg's media of the member in the same conference whose session
       announced the SSRC, with a counted copy of its connection; false when none. */
    bool OwnerLeg_(TestReflectorLeg* leg, uint32_t ssrc, TestReflectorLeg** owner, ZelMediaConnection* connection)
    {
        const std::string conference = conferenceOf ? conferenceOf(leg->call->jid) : "";
        if (conference.empty())
            return false;
        for (auto& c : calls)
            if (c->live && c.get() != leg->call && Announces_(c.get(), ssrc) && conferenceOf(c->jid) == conference)
                for (auto& l : c->legs)
                    if (l->mediaType == leg->mediaType && l->connected)
                    {
                        *owner = l.get();
                        ZelMediaConnectionConstructCopy(connection, &l->connection);
                        return true;
                    }
        return false;
    }

    struct FeedbackTarget_
    {
        TestReflectorLeg* leg;
        ZelMediaConnection connection;
        ZelRtcpSubpacket message; /* a FIR's entries for this owner alone; unused otherwise */
        bool own;
    };

    void Report_(TestReflectorLeg* leg, const ZelRtcpSubpacket* subpacket)
    {
        const uint32_t type = subpacket->packetType;
        if (type == ZEL_RTCP_SR || type == ZEL_RTCP_RR)
            leg->reports += ZelVectorSize(type == ZEL_RTCP_SR ? &subpacket->sr.reportBlocks : &subpacket->rr.reportBlocks);
        const bool feedback = type == ZEL_RTCP_RTPFB || type == ZEL_RTCP_PSFB;
        if (!feedback && type != ZEL_RTCP_SR)
            return;
        /* The member's bandwidth feedback is on the reflector's downlink: the reflector's to take. */
        if (type == ZEL_RTCP_PSFB && subpacket->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
            (subpacket->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ABAFB ||
             subpacket->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ALBR))
        {
            if (subpacket->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ABAFB && leg->call->estimating)
                ZelAbaFeedbackReceived(&leg->call->aba, &subpacket->psfb);
            return;
        }
        if (type == ZEL_RTCP_RTPFB && subpacket->rtpfb.fmt == ZEL_RTCP_RTPFB_OLD_ABAFB)
        {
            if (leg->call->estimating)
                ZelAbaOldFeedbackReceived(&leg->call->aba, &subpacket->rtpfb);
            return;
        }
        const bool fir = type == ZEL_RTCP_PSFB && subpacket->psfb.fmt == ZEL_RTCP_PSFB_FIR;
        std::vector<FeedbackTarget_> targets;
        std::vector<std::pair<TestReflectorLeg*, ZelMediaConnection>> members;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!leg->call->live)
                return;
            if (fir)
            {
                /* A receiver asks for all its sources' key frames in one FIR: each entry goes to its own
                   source's owner, as a FIR of that owner's entries, or it never hears of it. */
                for (const ZelRtcpFirEntry* e = subpacket->psfb.fir.entries.begin;
                     e != subpacket->psfb.fir.entries.end; ++e)
                {
                    TestReflectorLeg* owner = nullptr;
                    ZelMediaConnection connection;
                    if (!OwnerLeg_(leg, e->ssrc, &owner, &connection))
                        continue;
                    auto t = std::find_if(targets.begin(), targets.end(),
                                          [&](const FeedbackTarget_& f) { return f.leg == owner; });
                    if (t != targets.end())
                        ZelMediaConnectionRelease(&connection);
                    else
                    {
                        targets.push_back({owner, connection, {}, false});
                        t = targets.end() - 1;
                        t->own = ZelRtcpPsfbListConstructDefault(&t->message.psfb, ZEL_RTCP_PSFB_FIR,
                                                                 subpacket->psfb.senderSsrc, subpacket->psfb.mediaSsrc,
                                                                 ZelAllocatorGetDefault()) != nullptr;
                    }
                    if (t->own)
                        ZelVectorPushBack(&t->message.psfb.fir.entries, e);
                }
            }
            else if (feedback)
            {
                /* To the owner of the named source alone, on the leg of the same media. */
                TestReflectorLeg* owner = nullptr;
                ZelMediaConnection connection;
                if (OwnerLeg_(leg, FeedbackSsrc_(subpacket), &owner, &connection))
                    targets.push_back({owner, connection, {}, false});
            }
            else if (Announces_(leg->call, subpacket->sr.ssrc))
                Targets_(leg, &members);
        }
        for (auto& t : targets)
        {
            if (ZelRtcpSessionSendFeedbackPacket(&t.connection.impl->session.rtcp, t.own ? &t.message : subpacket))
                ++t.leg->feedback;
            if (t.own)
                ZelRtcpSubpacketDestruct(&t.message);
            ZelMediaConnectionRelease(&t.connection);
        }
        for (auto& t : members)
        {
            ZelVector<ZelRtcpPacket> packets;
            ZelVectorConstructDefault(&packets, ZelAllocatorGetDefault());
            ZelRtcpPacket one;
            if (ZelRtcpPacketConstruct(&one, ZelAllocatorGetDefault()) != nullptr)
            {
                if (ZelRtcpPacketAppendSubpacket(&one, subpacket) && ZelVectorPushBack(&packets, &one) &&
                    !ZelRtcpSessionSendPackets(&t.second.impl->session.rtcp, &packets))
                    fprintf(stderr, "reflector: %s: couldn't write the SR of SSRC %u to forward\n",
                            t.first->call->jid.c_str(), subpacket->sr.ssrc);
                ZelRtcpPacketDestruct(&one);
            }
            ZelVectorDestruct(&packets);
            ZelMediaConnectionRelease(&t.second);
        }
    }

    /* Stops the call's legs and lets go of them, outside the lock; with `held`, also of its
       listener and session reference. */
    static void Drop_(TestReflectorCall* call, bool held)
    {
        /* A session takes no new listener once offered: stopping it is what waits for a call to the
           listener already under way and clears it, before the call goes. */
        if (held)
            call->session->table->Stop(call->session);
        for (auto& leg : call->legs)
        {
            if (!call->stopped)
                ZelMediaConnectionStop(&leg->connection);
            ZelMediaConnectionRelease(&leg->connection);
        }
        if (call->ice.object != nullptr)
            ZelSharedPtrDestruct(&call->ice);
        if (held)
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(call->session->refs));
    }

    /* The session ended: its legs stop forwarding at once and stop when nothing else runs them. */
    static void Ended_(ZelSignalingSessionListener* l)
    {
        TestReflectorCall* call = reinterpret_cast<TestReflectorCall*>(l);
        TestReflectorMedia* media = call->media;
        std::unique_ptr<TestReflectorCall> gone;
        {
            std::lock_guard<std::mutex> hold(media->lock);
            for (auto it = media->calls.begin(); it != media->calls.end(); ++it)
                if (it->get() == call)
                {
                    call->live = false;
                    gone = std::move(*it);
                    media->calls.erase(it);
                    ++media->ending;
                    break;
                }
        }
        if (gone)
        {
            gone->session->table->SetListener(gone->session, nullptr);
            for (auto& leg : gone->legs)
                printf("%s\n", media->Line_(gone.get(), leg.get()).c_str());
            /* Stopping waits for the legs' callbacks; the record goes with the reflector. */
            for (auto& leg : gone->legs)
                ZelMediaConnectionStop(&leg->connection);
            gone->stopped = true;
            std::lock_guard<std::mutex> hold(media->lock);
            media->ended.push_back(std::move(gone));
            --media->ending;
            media->endingDone.notify_all();
        }
    }

    static void Updated_(ZelSignalingSessionListener* l, ZelSignalingSession* session, ZelBool offer)
    {
        TestReflectorCall* call = reinterpret_cast<TestReflectorCall*>(l);
        ZelSessionDescription d;
        ZelSessionDescriptionConstruct(&d, ZelAllocatorGetDefault());
        if (session->table->GetRemoteDescription(session, &d))
        {
            std::lock_guard<std::mutex> hold(call->media->lock);
            Announce_(call, &d);
        }
        ZelSessionDescriptionDestruct(&d);
        /* The answer again: it gives the member's new sources their formats. */
        if (offer)
            session->table->AnswerUpdate(session, call->answered && session->table->SetLocalCapabilities(session, &call->answer)
                                                      ? ZEL_TRUE
                                                      : ZEL_FALSE);
        call->media->ShowAll(session);
        if (call->media->changed)
            call->media->changed(call->jid);
    }

    static inline const ZelSignalingSessionListenerTable kCallTable_ = {
        [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
        [](ZelSignalingSessionListener* l, ZelSignalingSession*, int32_t) { Ended_(l); },
        [](ZelSignalingSessionListener* l, ZelSignalingSession*) { Ended_(l); },
        Updated_,
        [](ZelSignalingSessionListener* l, ZelSignalingSession* session, ZelBool)
        { Updated_(l, session, ZEL_FALSE); },
        [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*, const ZelViewParameters*) {},
        [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*) {},
        [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t, const char*,
           const char*) -> ZelBool { return ZEL_FALSE; },
        [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
        [](ZelSignalingSessionListener*, ZelSignalingSession*) -> int64_t { return INT64_MAX; },
    };

    static int32_t Offered_(ZelSignalingIncomingSessionListener* l, ZelSignalingSession* session, ZelBool focus)
    {
        TestReflectorMedia* media = reinterpret_cast<TestReflectorMedia*>(l);
        if (media->offers != nullptr)
            media->offers->Add(session, focus);
        const bool legs = media->Answer(session);
        session->table->Accept(session);
        if (legs)
            media->ShowAll(session);
        return 0;
    }

    static inline const ZelSignalingIncomingSessionListenerTable kOffersTable_ = {Offered_};

  public:
    /* Sessions that ended, kept until the reflector stops: a late callback may still name them. */
    std::vector<std::unique_ptr<TestReflectorCall>> ended;
    /* Calls taken out by an ending session and not yet among the ended ones; under the lock. */
    int ending = 0;
    std::condition_variable endingDone;
    /* Told the JID of a member whose session offered new sources. */
    std::function<void(const std::string& jid)> changed;
};

} // namespace service

#endif
