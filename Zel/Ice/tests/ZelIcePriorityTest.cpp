/*
 * Checks candidate and pair priorities in two ways: against fixed values, and against the aioice
 * library, which is asked in one batch of text questions and answers in decimal. The fixed values
 * are compared first, so they count even when the reference gives no answers and the test is
 * skipped. Candidate cases run on a real stream and session, whereas pair cases need only numbers
 * or zeroed candidate records.
 */
#include "Zel/Ice/ZelIcePriority.h"

#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceModule.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"

#include "Zel/Ice/tests/AioiceReference.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct PriorityCase
{
    // The component fills the low byte as 256 - id: component 2 gives 0xFE.
    uint32_t kind, addressIndex, mappingIndex, component;
    ZelBool datagram;
    // Rows with datagram set pass ZEL_ICE_TCP_MODE_NONE. For TCP the local preference is 6 << 12,
    // a direction << 9, and nine low bits: active has direction 5, so 0x6000 + 0xA00 + 0x1FF =
    // 0x6BFF. Passive has 2, simultaneous-open 7, and the unknown mode 9 gets 0.
    uint32_t tcpMode;
    // Added to the type preference: server-reflexive 100 with -10 gives 90, the 0x5A in the top
    // byte.
    int32_t adjustment;
    // With this set the address index lowers the top byte instead of the local preference. Index 0
    // gives 0x7F, and index 200 is capped at 126 steps, which leaves 0x01.
    ZelBool interfaceFirst;
    uint32_t expected; /* 0: compared with the reference only */
};

// A priority is the type preference in the top byte, 16 bits of local preference, then the
// component byte. For datagram rows without interface-first, the local preference starts at 0xFFFF
// and loses 1 per address index, up to 63, and 64 per mapping index, up to 7. Mapping index 1 thus
// gives 0xFFBF; index 9 counts as 7, and 0xFFFF - 448 = 0xFE3F. Address indexes 64 and 1000 both
// end at 0xFFC0.
const PriorityCase kCases[] = {
    /* The documented values. */
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFFFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 0, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x64FFFFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 0, 1, 2, 1, ZEL_ICE_TCP_MODE_NONE, -10, 0, 0x5AFFBFFE},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 1, 0x7FFBFFFF},
    /* Indexes beyond their fields are capped rather than borrowing from the type preference. */
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 64, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFC0FF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 1000, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFC0FF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 0, 9, 1, 1, ZEL_ICE_TCP_MODE_NONE, -10, 0, 0x5AFE3FFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 200, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 1, 0x01FBFFFF},
    /* The component byte is 256 - id, kept in range for id 0 (which would carry into the local
       preference) and ids above 256 (which would wrap). */
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 0, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFFFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 255, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFFF01},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 256, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFFF00},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 300, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0x7EFFFF00},
    /* TCP: other preference 6, direction by mode. */
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 0, ZEL_TRANSPORT_CONNECTION_MODE_ACT, 0, 0, 0x7E6BFFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 0, ZEL_TRANSPORT_CONNECTION_MODE_PASS, 0, 0, 0x7E65FFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 0, ZEL_TRANSPORT_CONNECTION_MODE_SO, 0, 0, 0x7E6FFFFF},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0, 0, 1, 0, 9, 0, 0, 0x7E61FFFF},
    /* Relayed and peer-reflexive, further components and indexes. */
    {ZEL_TRANSPORT_ADDRESS_TYPE_RELAY, 3, 0, 2, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0},
    {ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, 5, 0, 1, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0},
    {ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, 17, 0, 2, 0, ZEL_TRANSPORT_CONNECTION_MODE_ACT, 0, 0, 0},
    {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 63, 0, 2, 1, ZEL_ICE_TCP_MODE_NONE, 0, 0, 0},
    {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 2, 0, 2, 0, ZEL_TRANSPORT_CONNECTION_MODE_PASS, 0, 0, 0},
};

/* A stream of a session whose interface-first setting each case chooses. */
class StreamOfSession
{
  public:
    // Each step runs only if the ones before it succeeded, through ok_, and made_ becomes true
    // only when the stream itself exists. Tests must check made() before calling Compute.
    StreamOfSession()
    {
        ok_ = ZelIceModuleInitialize();
        ZelVectorConstructDefault(&interfaces_, ZelAllocatorGetDefault());
        memset(&transport_, 0, sizeof(transport_));
        memset(&table_, 0, sizeof(table_));
        transport_.plugIn = &table_;
        ZelSocketAddress local;
        ZelSocketAddressConstructFromString(&local, "127.0.0.1:0");
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, &transport_, &local);
        ok_ = ok_ && ZelVector_ZelTransportAddressPushBack(&interfaces_, &address);
        // The local address can go at once, as the vector keeps its own element.
        ZelTransportAddressDestruct(&address);
        ok_ = ok_ && ZelIceMultimediaSessionCreate(&session_, NULL, ZelAllocatorGetDefault()) != NULL;
        made_ = ok_ && ZelIceMediaStreamConstruct(&stream_, 1, &session_, &interfaces_, NULL, NULL, NULL,
                                                  NULL, ZelAllocatorGetDefault()) != NULL;
    }
    ~StreamOfSession()
    {
        // The stream is taken down first, since it was built on the session and the interfaces.
        // The session is tested separately because it can exist even when the stream could not be
        // constructed.
        if (made_)
            ZelIceMediaStreamDestruct(&stream_);
        if (session_.object != NULL)
            ZelSharedPtrDestruct(&session_);
        ZelVectorDestruct(&interfaces_);
        ZelIceModuleUninitialize();
    }
    bool made() const { return made_; }
    uint32_t Compute(const PriorityCase& c)
    {
        // Written on every call, so a result never depends on the case computed before it. The
        // second pass over the cases relies on this.
        static_cast<ZelIceMultimediaSession*>(session_.object)->config.interfaceFirst =
            c.interfaceFirst ? 1 : 0;
        return ComputeCandidatePriority(&stream_, c.kind, c.addressIndex, c.mappingIndex, c.component,
                                        c.datagram, c.tcpMode, c.adjustment);
    }

  private:
    bool ok_ = false, made_ = false;
    // Starts out null, so the destructor can tell whether a session was ever created.
    ZelSharedPtr session_ = {};
    ZelTransport transport_;
    ZelTransportPlugIn table_;
    ZelVector<ZelTransportAddress> interfaces_;
    ZelIceMediaStream stream_;
};

// Gives the type word used in the questions to the reference. Relay is the default branch, the one
// kind in the table without a case of its own.
const char* TypeName(uint32_t kind)
{
    switch (kind)
    {
    case ZEL_TRANSPORT_ADDRESS_TYPE_HOST:
        return "host";
    case ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX:
        return "srflx";
    case ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX:
        return "prflx";
    default:
        return "relay";
    }
}

TEST(ZelIcePriority, CandidatePrioritiesMatchTheTableAndTheReferenceAgent)
{
    StreamOfSession stream;
    ASSERT_TRUE(stream.made());
    auto Compute = [&stream](const PriorityCase& c) { return stream.Compute(c); };
    std::vector<std::string> questions;
    std::vector<const PriorityCase*> asked;
    // Questions and asked grow together, so index i in both, and later in the answers, means the
    // same case.
    for (const PriorityCase& c : kCases)
    {
        uint32_t priority = Compute(c);
        if (c.expected != 0)
        {
            EXPECT_EQ(priority, c.expected) << "kind " << c.kind << " index " << c.addressIndex << " mapping "
                                            << c.mappingIndex << " mode " << c.tcpMode;
        }
        /* The reference knows the standard type preferences and components only. */
        if (c.interfaceFirst || c.adjustment != 0 || c.component == 0 || c.component > 256)
            continue;
        // The local preference is cut out of our own result and handed to the reference, which
        // therefore confirms the type preference, the component byte and how the parts are
        // combined. The local preference itself is checked only by the table. For 0x7E6BFFFF the
        // question is "prio 1 host 27647".
        uint32_t localPreference = (priority >> 8) & 0xFFFF;
        questions.push_back("prio " + std::to_string(c.component) + " " + TypeName(c.kind) + " " +
                            std::to_string(localPreference));
        asked.push_back(&c);
    }
    std::string why;
    std::vector<std::string> answers = AskAioice(questions, &why);
    if (answers.empty())
        GTEST_SKIP() << why;
    // Asserted, because the loop indexes all three lists by the same i.
    ASSERT_EQ(answers.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(answers[i], std::to_string(Compute(*asked[i]))) << questions[i];
}

TEST(ZelIcePriority, PairPrioritiesMatchTheDocumentedValuesAndTheReferenceAgent)
{
    // The result is min(G, D) << 32, plus 2 * max(G, D), plus 1 if G > D, where G belongs to the
    // controlling side. For 100 and 200 that is 0x64 in the upper half and 400 = 0x190 below. When
    // controlling, G is 100 and nothing is added; when controlled, G is 200 and the last bit is
    // set.
    EXPECT_EQ(ZelIcePairPriority(ZEL_TRUE, 100, 200), 0x6400000190ull);
    EXPECT_EQ(ZelIcePairPriority(ZEL_FALSE, 100, 200), 0x6400000191ull);
    /* A remote candidate without priority counts as 0. */
    EXPECT_EQ(ZelIcePairPriority(ZEL_TRUE, 0x7EFFFFFF, 0), 2ull * 0x7EFFFFFF + 1);

    // Every ordered pair is asked in both roles, 8 * 8 * 2 = 128 questions. That includes equal
    // priorities, where G > D is false either way, and neighbours that differ by 1.
    const uint32_t priorities[] = {1, 100, 200, 0x64FFFFFF, 0x7EFFFFFF, 0x7EFFFFFE, 0x7FFFFFFF, 0x00FFFF01};
    std::vector<std::string> questions;
    std::vector<uint64_t> ours;
    for (uint32_t local : priorities)
        for (uint32_t remote : priorities)
            for (int controlling = 0; controlling < 2; ++controlling)
            {
                questions.push_back("pair " + std::to_string(local) + " " + std::to_string(remote) + " " +
                                    std::to_string(controlling));
                ours.push_back(ZelIcePairPriority(controlling ? ZEL_TRUE : ZEL_FALSE, local, remote));
            }
    std::string why;
    std::vector<std::string> answers = AskAioice(questions, &why);
    if (answers.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(answers.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(answers[i], std::to_string(ours[i])) << questions[i];
}

/* From the candidates themselves: the instance's role picks G, and only a priority the remote
   candidate carries counts. */
TEST(ZelIcePriority, PairPriorityOfCandidatesTakesTheInstanceRole)
{
    const struct
    {
        ZelBool controlling;
        uint32_t local, remote;
        // When false, the remote's 200 is still stored in its record but has to be ignored. If it
        // counted, the smaller value would put 200 in the upper 32 bits; instead the result is 2 *
        // 0x7EFFFFFF, plus 1 only when the local side is controlling.
        bool remoteHasPriority;
        uint64_t expected;
    } cases[] = {
        {ZEL_TRUE, 100, 200, true, 0x6400000190ull},
        {ZEL_FALSE, 100, 200, true, 0x6400000191ull},
        {ZEL_TRUE, 0x7EFFFFFF, 200, false, 2ull * 0x7EFFFFFF + 1},
        {ZEL_FALSE, 0x7EFFFFFF, 200, false, 2ull * 0x7EFFFFFF},
    };
    for (const auto& c : cases)
    {
        ZelIceInstanceState instance;
        // Zeroing stands in for construction, as only the role is filled in. The cast to void*
        // keeps compilers from warning about memset on a class type.
        memset((void*)&instance, 0, sizeof(instance));
        instance.controlling = c.controlling ? 1 : 0;
        ZelSharedPtr handle = InstanceHandle_(&instance);
        ZelIceLocalCandidate local;
        ZelIceRemoteCandidate remote;
        memset((void*)&local, 0, sizeof(local));
        memset((void*)&remote, 0, sizeof(remote));
        local.address.priority = c.local;
        local.address.flags = ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        remote.address.priority = c.remote;
        // The flag, not the value, says whether a priority is present.
        remote.address.flags = c.remoteHasPriority ? ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY : 0;
        EXPECT_EQ(ComputePairPriority(NULL, &handle, &local, &remote), c.expected)
            << c.controlling << " " << c.local << " " << c.remote << " " << c.remoteHasPriority;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
