#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

/* A transport whose addresses carry a heap copy of a number as plug-in data, and whose
 * sockets are plain heap records. Switches make its operations fail on demand. */
struct FakeTransport
{
    ZelTransport base;
    ZelTransportPlugIn table;
    const char* type;
    bool failCopy = false;
    int socketsLeft = 100; /* CreateSocket fails once this reaches 0 */
    int liveSockets = 0;
    std::string longText;
    std::vector<const ZelTransportAddress*> locals; /* as each CreateSocket was given it */
};

struct FakeSocket
{
    ZelTransportSocket base;
};

FakeTransport* Fake(ZelTransport* transport)
{
    return reinterpret_cast<FakeTransport*>(transport);
}

ZelTransportSocket* FakeCreateSocket(ZelTransport* transport, const ZelTransportAddress* local,
                                     ZelStatusCode* status)
{
    FakeTransport* fake = Fake(transport);
    fake->locals.push_back(local);
    if (fake->socketsLeft-- <= 0)
    {
        *status = ZEL_SOCKET_STATUS_ADDRESS_IN_USE;
        return NULL;
    }
    static ZelTransportSocketPlugIn empty = {};
    FakeSocket* socket = new FakeSocket;
    ZelTransportSocketConstructBase(&socket->base, &empty);
    ++fake->liveSockets;
    *status = ZEL_SOCKET_STATUS_OK;
    return &socket->base;
}

void FakeDestroySocket(ZelTransport* transport, ZelTransportSocket* socket)
{
    ZelTransportSocketDestructBase(socket);
    delete reinterpret_cast<FakeSocket*>(socket);
    --Fake(transport)->liveSockets;
}

ZelBool FakeCopyData(ZelTransport* transport, ZelTransportAddress* destination, const ZelTransportAddress*,
                     const void* data)
{
    if (Fake(transport)->failCopy)
        return ZEL_FALSE;
    return ZelTransportAddressSetPlugInData(destination, new int(*static_cast<const int*>(data)));
}

void FakeDestructData(ZelTransport*, ZelTransportAddress*, void* data)
{
    delete static_cast<int*>(data);
}

uint32_t FakeAddressToString(ZelTransport* transport, const ZelTransportAddress*, char* buffer, uint32_t size)
{
    return ZelCStrCopy(buffer, Fake(transport)->longText.c_str(), size);
}

const char* FakeType(ZelTransport* transport)
{
    return Fake(transport)->type;
}

const char* FakeName(ZelTransport*)
{
    return "FakePlugIn";
}

ZelBool True(ZelTransport*)
{
    return ZEL_TRUE;
}

void MakeFake(FakeTransport* fake, const char* type)
{
    ZelTransportPlugInConstruct(&fake->table, FakeCreateSocket, NULL, FakeDestroySocket, NULL, NULL, NULL,
                                FakeCopyData, FakeDestructData, NULL, FakeType, FakeName, NULL, True, True,
                                NULL);
    fake->base.plugIn = &fake->table;
    fake->type = type;
}

ZelTransportAddress WithData(FakeTransport* fake, int value)
{
    ZelTransportAddress address;
    EXPECT_NE(ZelTransportAddressConstruct(&address, &fake->base), nullptr);
    ZelTransportAddressSetPlugInData(&address, new int(value));
    return address;
}

class ZelTransportTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelTransportInitialize()); }
    static void TearDownTestSuite() { ZelTransportUninitialize(); }
};

TEST_F(ZelTransportTest, ModuleStartIsCountedAndRegistersTheCategories)
{
    ASSERT_TRUE(ZelTransportInitialize());
    const char* const names[] = {"ZelTransport", "ZelSocketEngine", "ZelAsyncSender", "ZelNetworkInterface",
                                 "ZelTransportManager"};
    for (const char* name : names)
        EXPECT_GE(ZelLogFindCategory(name), 0) << name;
    EXPECT_EQ(ZelLogFindCategory("ZelTransport"), ZelTransportGetLogCategory());
    EXPECT_EQ(ZelLogFindCategory("ZelSocketEngine"), ZelSocketEngineGetLogCategory());
    ZelTransportUninitialize();

    /* Still started once: the process-wide manager works. */
    FakeTransport fake;
    MakeFake(&fake, "FAKE-DEFAULT");
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), &fake.base));
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "FAKE-DEFAULT"), &fake.base);
    ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), &fake.base);
}

TEST_F(ZelTransportTest, ManagerKeepsOneTransportPerAddressType)
{
    ZelTransportManager manager;
    ASSERT_NE(ZelTransportManagerConstruct(&manager, ZelAllocatorGetDefault()), nullptr);
    FakeTransport first, second, other;
    MakeFake(&first, "TCP");
    MakeFake(&second, "TCP");
    MakeFake(&other, "tcp");
    {
        ZelLogCapture log(ZelTransportManagerGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        EXPECT_TRUE(ZelTransportManagerRegisterTransport(&manager, &first.base));
        EXPECT_FALSE(ZelTransportManagerRegisterTransport(&manager, &second.base));
        EXPECT_TRUE(ZelTransportManagerRegisterTransport(&manager, &other.base))
            << "names are exact byte strings";
        EXPECT_EQ(ZelTransportManagerGetTransport(&manager, "TCP"), &first.base);

        ZelTransportManagerUnregisterTransport(&manager, &second.base);
        EXPECT_EQ(ZelTransportManagerGetTransport(&manager, "TCP"), &first.base);
        ZelTransportManagerUnregisterTransport(&manager, &first.base);
        EXPECT_EQ(ZelTransportManagerGetTransport(&manager, "TCP"), nullptr);
        ZelTransportManagerUnregisterTransport(&manager, &first.base);
        EXPECT_EQ(ZelTransportManagerGetTransport(&manager, "tcp"), &other.base);

        std::vector<std::string> expected = {
            "Transport TCP already registered.",
            "Unregister failed: Not the transport registered for type TCP",
            "No transport registered for type TCP",
            "Unregister failed: type TCP not registered",
        };
        EXPECT_EQ(log.Messages(), expected);
    }
    EXPECT_TRUE(ZelTransportManagerRegisterTransport(&manager, &second.base));
    ZelTransportManagerDestruct(&manager);
}

TEST_F(ZelTransportTest, SocketPairWithoutTheSlotLeavesNoSocketBehind)
{
    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    ZelTransportSocket *a = NULL, *b = NULL;
    ZelStatusCode s1 = -5, s2 = -5;
    ASSERT_TRUE(ZelTransportCreateSocketPair(&fake.base, NULL, NULL, &a, &b, &s1, &s2));
    EXPECT_EQ(fake.liveSockets, 2);
    ZelTransportDestroySocket(&fake.base, a);
    ZelTransportDestroySocket(&fake.base, b);

    fake.socketsLeft = 1;
    EXPECT_FALSE(ZelTransportCreateSocketPair(&fake.base, NULL, NULL, &a, &b, &s1, &s2));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(s2, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);
    EXPECT_EQ(fake.liveSockets, 0);

    fake.socketsLeft = 0;
    EXPECT_FALSE(ZelTransportCreateSocketPair(&fake.base, NULL, NULL, &a, &b, NULL, &s2));
    EXPECT_EQ(s2, -1);
    EXPECT_EQ(fake.liveSockets, 0);
    EXPECT_EQ(ZelTransportCreateSocket(&fake.base, NULL, NULL), nullptr) << "a NULL status is allowed";

    /* ICE names only the first address of a component pair: the second socket takes it too. */
    fake.socketsLeft = 2;
    fake.locals.clear();
    ZelTransportAddress first;
    ZelTransportAddressConstruct(&first, &fake.base);
    ASSERT_TRUE(ZelTransportCreateSocketPair(&fake.base, &first, NULL, &a, &b, &s1, &s2));
    EXPECT_EQ(fake.locals, (std::vector<const ZelTransportAddress*>{&first, &first}));
    ZelTransportDestroySocket(&fake.base, a);
    ZelTransportDestroySocket(&fake.base, b);
    ZelTransportAddressDestruct(&first);
}

struct AsyncSocket
{
    ZelTransportSocket base;
    int32_t completion;
    int starts = 0;
    std::thread completer;
};

std::atomic<int> startCompleteCalls{0};
ZelStatusCode startCompleteStatus = 0;

void OnStartComplete(ZelTransportReceiver*, ZelTransportSocket*, uint8_t success, ZelStatusCode status)
{
    startCompleteStatus = success ? 0 : status;
    ++startCompleteCalls;
}

ZelBool AsyncStart(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* completion,
                   ZelStatusCode* status)
{
    AsyncSocket* self = reinterpret_cast<AsyncSocket*>(socket);
    ++self->starts;
    *completion = self->completion;
    *status = 0;
    if (self->completion == ZEL_TRANSPORT_START_PENDING)
        self->completer = std::thread(
            [socket, receiver] {
                ZelTransportSocketCompleteStart(socket, receiver, ZEL_FALSE,
                                                ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
            });
    return ZEL_TRUE;
}

ZelBool PlainStart(ZelTransportSocket*, ZelTransportReceiver*, ZelStatusCode* status)
{
    *status = ZEL_SOCKET_STATUS_NETWORK_DOWN;
    return ZEL_FALSE;
}

TEST_F(ZelTransportTest, StartWaitsForAnAsynchronousOutcome)
{
    /* Counted per run: a repeated run starts from nothing. */
    startCompleteCalls = 0;
    startCompleteStatus = 0;
    ZelTransportSocketPlugIn asyncTable = {};
    asyncTable.StartAsync = AsyncStart;
    ZelTransportReceiverPlugIn receiverTable;
    ZelTransportReceiverPlugInConstruct(&receiverTable, NULL, OnStartComplete, NULL, NULL, NULL, NULL, NULL);
    ZelTransportReceiver receiver = {&receiverTable};

    AsyncSocket socket;
    ASSERT_NE(ZelTransportSocketConstructBase(&socket.base, &asyncTable), nullptr);

    /* Completed at once: no wait. */
    socket.completion = ZEL_TRANSPORT_START_COMPLETED;
    ZelStatusCode status = -1;
    EXPECT_TRUE(ZelTransportSocketStart(&socket.base, &receiver, &status));
    EXPECT_EQ(status, 0);

    /* Pending: the outcome of the completing thread comes back to the caller, not the receiver. */
    socket.completion = ZEL_TRANSPORT_START_PENDING;
    EXPECT_FALSE(ZelTransportSocketStart(&socket.base, &receiver, &status));
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
    socket.completer.join();
    EXPECT_EQ(startCompleteCalls.load(), 0);

    /* Nobody waits: the receiver hears it. */
    int32_t completion = -1;
    EXPECT_TRUE(ZelTransportSocketStartAsync(&socket.base, &receiver, &completion, NULL));
    EXPECT_EQ(completion, ZEL_TRANSPORT_START_PENDING);
    socket.completer.join();
    EXPECT_EQ(startCompleteCalls.load(), 1);
    EXPECT_EQ(startCompleteStatus, ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
    ZelTransportSocketDestructBase(&socket.base);

    /* Only Start: StartAsync reports its outcome as the completion. */
    ZelTransportSocketPlugIn plainTable;
    ZelTransportSocketPlugInConstruct(&plainTable, PlainStart, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                      NULL, NULL, NULL, NULL);
    ZelTransportSocket plain;
    ASSERT_NE(ZelTransportSocketConstructBase(&plain, &plainTable), nullptr);
    completion = -1;
    EXPECT_FALSE(ZelTransportSocketStartAsync(&plain, &receiver, &completion, &status));
    EXPECT_EQ(completion, ZEL_TRANSPORT_START_FAILED);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_NETWORK_DOWN);
    EXPECT_FALSE(ZelTransportSocketStart(&plain, &receiver, NULL));
    ZelTransportSocketDestructBase(&plain);
}

TEST_F(ZelTransportTest, EmptySlotsAnswerTheirFallbacks)
{
    ZelTransportConnectionPlugIn connectionTable;
    ZelTransportConnectionPlugInConstruct(&connectionTable, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                          NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ZelTransportConnection connection = {&connectionTable};
    uint8_t flag = 0;
    int32_t value = 0;
    EXPECT_TRUE(ZelTransportConnectionSetFurther(&connection, 0));
    EXPECT_TRUE(ZelTransportConnectionGetFurther(&connection, &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(ZelTransportConnectionSetDscp(&connection, 46));
    EXPECT_FALSE(ZelTransportConnectionGetDscp(&connection, &value));
    EXPECT_FALSE(ZelTransportConnectionGetSecure(&connection, &flag));
    EXPECT_FALSE(ZelTransportConnectionSend(&connection, "x", 1));
    EXPECT_EQ(ZelTransportConnectionGetState(&connection), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    char text[4] = "abc";
    EXPECT_EQ(ZelTransportConnectionGetRemoteAddressStr(&connection, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");

    ZelTransportSocketPlugIn socketTable = {};
    ZelTransportSocket socket;
    socket.plugIn = &socketTable;
    EXPECT_TRUE(ZelTransportSocketAcceptsAddress(&socket, NULL));
    EXPECT_FALSE(ZelTransportSocketSetDscp(&socket, 46));
    EXPECT_FALSE(ZelTransportSocketGetSendBufferSize(&socket, &value));
    int32_t state = 7;
    EXPECT_EQ(ZelTransportSocketCreateConnection(&socket, NULL, NULL, &state, NULL), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);

    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    EXPECT_FALSE(ZelTransportIsStream(&fake.base));
    EXPECT_TRUE(ZelTransportIsDatagram(&fake.base));
    EXPECT_TRUE(ZelTransportPreservesMessageBoundaries(&fake.base));
    EXPECT_FALSE(ZelTransportIsRelayed(&fake.base));
}

TEST_F(ZelTransportTest, AddressesFromTextNeedAWholeSocketAddressWithoutThePlugInsParser)
{
    ZelTransportPlugIn bareTable = {};
    ZelTransport bare = {&bareTable};
    const struct
    {
        const char* text;
        bool ok;
        bool hasSocketAddress;
        const char* printed;
    } cases[] = {
        {"", true, false, ""},
        {"192.0.2.1:3478", true, true, "192.0.2.1:3478"},
        {"[2001:db8::1%2]:443", true, true, "[2001:db8::1]:443"},
        {"192.0.2.1", false, false, ""},
        {"turn.example.com:3478", false, false, ""},
        {"192.0.2.1:3478 ", false, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelTransportAddress address;
        ZelTransportAddress* result =
            ZelTransportAddressConstructFromString(&address, &bare, c.text, strlen(c.text));
        ASSERT_EQ(result != NULL, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ((address.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0, c.hasSocketAddress);
        EXPECT_EQ(address.flags & ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS, ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS);
        EXPECT_EQ(address.minPort, 0);
        EXPECT_EQ(address.maxPort, 65535);
        EXPECT_EQ(address.origin, ZEL_TRANSPORT_ADDRESS_ORIGIN_LOCAL);
        char text[64];
        EXPECT_EQ(ZelTransportAddressGetAddressAsStr(&address, text, sizeof text), strlen(c.printed));
        EXPECT_STREQ(text, c.printed);
        ZelTransportAddressDestruct(&address);
    }
}

TEST_F(ZelTransportTest, CopiesOwnTheirFoundationAndPlugInData)
{
    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    ZelTransportAddress source = WithData(&fake, 42);
    ZelSocketAddress socketAddress, related;
    ZelSocketAddressConstructFromString(&socketAddress, "192.0.2.1:3478");
    ZelSocketAddressConstructFromString(&related, "10.0.0.1:5000");
    ZelTransportAddressSetSocketAddress(&source, &socketAddress);
    ZelTransportAddressSetRelatedAddress(&source, &related);
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&source, "1", ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&source, "foundation-2", ZelAllocatorGetDefault()));
    source.priority = 2130706431u;
    source.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
    source.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_PASS;
    source.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE |
                    ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    source.origin = ZEL_TRANSPORT_ADDRESS_ORIGIN_LEARNED;
    source.minPort = 50000;

    ZelVector<ZelTransportAddress> vector;
    ZelVectorConstructEmpty(&vector, ZelAllocatorGetDefault());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&vector, &source));
    ZelVector<ZelTransportAddress> copy;
    ASSERT_NE(ZelVectorConstructCopy(&copy, &vector), nullptr);
    ZelVectorDestruct(&vector);
    ZelTransportAddressDestruct(&source);

    for (ZelTransportAddress* a = copy.begin; a != copy.end; ++a)
    {
        EXPECT_EQ(*static_cast<int*>(a->plugInData), 42);
        EXPECT_STREQ(ZelStringCStr(&a->foundation), "foundation-2");
        EXPECT_TRUE(ZelSocketAddressEqual(&a->socketAddress, &socketAddress));
        EXPECT_TRUE(ZelSocketAddressEqual(&a->relatedAddress, &related));
        EXPECT_EQ(a->priority, 2130706431u);
        EXPECT_EQ(a->addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
        EXPECT_EQ(a->connectionMode, ZEL_TRANSPORT_CONNECTION_MODE_PASS);
        EXPECT_EQ(a->origin, ZEL_TRANSPORT_ADDRESS_ORIGIN_LEARNED);
        EXPECT_EQ(a->minPort, 50000);
    }
    /* Assigning an address to itself keeps it. */
    EXPECT_EQ(ZelTransportAddressAssign(&copy.begin[0], &copy.begin[0]), &copy.begin[0]);
    EXPECT_EQ(*static_cast<int*>(copy.begin[0].plugInData), 42);
    ZelVectorDestruct(&copy);
}

TEST_F(ZelTransportTest, FailedPlugInCopyLeavesAnEmptyDestinationAndNamesThePlugIn)
{
    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    ZelTransportAddress source = WithData(&fake, 7);
    ZelTransportAddressSetFoundation(&source, "f", ZelAllocatorGetDefault());
    fake.failCopy = true;
    ZelTransportAddress copy;
    {
        ZelLogCapture log(ZelTransportGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(ZelTransportAddressConstructCopy(&copy, &source), nullptr);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                      "Transport plug-in FakePlugIn CopyAddressPlugInData method failed"});
    }
    EXPECT_EQ(copy.flags, 0u);
    ZelTransportAddressDestruct(&copy);

    /* Replacing the data hands the old block back to the transport; the block already attached,
       given again, stays (freed, it would be left stored and read after free). */
    ZelTransportAddressSetPlugInData(&source, new int(8));
    ZelTransportAddressSetPlugInData(&source, source.plugInData);
    EXPECT_EQ(*static_cast<int*>(source.plugInData), 8);
    ZelTransportAddressDestruct(&source);
}

/* Fails exactly its n-th request (counted from 1), every other one served from the heap. */
struct OneFailure
{
    ZelAllocator base;
    int request = 0;
    int failing;
    explicit OneFailure(int n) : failing(n) { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        OneFailure* self = static_cast<OneFailure*>(a->userData);
        return ++self->request == self->failing ? nullptr : malloc(bytes ? bytes : 1);
    }
    static void Deallocate(ZelAllocator*, void* p, size_t) { free(p); }
};

TEST_F(ZelTransportTest, AFoundationThatCannotBeReplacedInPlaceIsGone)
{
    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    ZelTransportAddress address;
    ASSERT_NE(ZelTransportAddressConstruct(&address, &fake.base), nullptr);
    OneFailure allocator(2);
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&address, "H0", &allocator.base));
    /* The longer text needs a block of its own: that request fails, and the old text goes with it. */
    EXPECT_FALSE(ZelTransportAddressSetFoundation(&address, "a foundation that needs more room", &allocator.base));
    EXPECT_EQ(address.flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION, 0u);
    ZelTransportAddressDestruct(&address);
}

TEST_F(ZelTransportTest, LongAddressTextsAreFormattedInFull)
{
    FakeTransport fake;
    MakeFake(&fake, "FAKE");
    fake.table.AddressToString = FakeAddressToString;
    ZelTransportAddress address;
    ASSERT_NE(ZelTransportAddressConstruct(&address, &fake.base), nullptr);
    for (size_t length : {0, 10, 255, 256, 1000})
    {
        fake.longText = std::string(length, 'w');
        ZelString text;
        ASSERT_NE(ZelTransportAddressFormat(&text, &address, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(std::string(ZelStringCStr(&text)), fake.longText);
        EXPECT_EQ(ZelStringLength(&text), length);
        ZelStringDestruct(&text);
    }
    ZelTransportAddressDestruct(&address);
}

TEST(ZelTransportAddressNames, NamesAndParsesCandidateKindsAndModes)
{
    const char* const types[] = {"xxx-invalid-transport-address-type", "host", "srflx", "prflx", "relay",
                                 "xxx-invalid-transport-address-type"};
    const char* const modes[] = {
        "xxx-invalid-transport-connection-mode", "act", "pass", "so", "xxx-invalid-transport-connection-mode",
        "xxx-invalid-transport-connection-mode"};
    const char* const states[] = {
        "xxx-invalid-transport-address-state", "valid", "pending", "invalid", "duplicate",
        "xxx-invalid-transport-address-state"};
    for (int32_t v = 0; v <= 5; ++v)
    {
        EXPECT_STREQ(ZelTransportAddressTypeGetName(v), types[v]);
        EXPECT_STREQ(ZelTransportConnectionModeGetName(v), modes[v]);
        EXPECT_STREQ(ZelTransportAddressStateName(v), states[v]);
    }
    EXPECT_STREQ(ZelTransportAddressTypeGetName(-1), types[0]);

    int32_t value = 0;
    EXPECT_TRUE(ZelTransportAddressTypeFromName("RELAY", &value));
    EXPECT_EQ(value, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY);
    EXPECT_TRUE(ZelTransportAddressTypeFromName("Host", &value));
    EXPECT_EQ(value, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
    EXPECT_TRUE(ZelTransportConnectionModeFromName("So", &value));
    EXPECT_EQ(value, ZEL_TRANSPORT_CONNECTION_MODE_SO);
    value = 9;
    for (const char* bad : {"hosts", "", "rel", "xxx-invalid-transport-address-type"})
        EXPECT_FALSE(ZelTransportAddressTypeFromName(bad, &value)) << bad;
    EXPECT_FALSE(ZelTransportConnectionModeFromName("active", &value));
    EXPECT_EQ(value, 9);
}

} // namespace QUILO_UNITY_ID
} // namespace
