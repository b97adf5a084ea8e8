#include "api/QuiloClientLog.h"
#include "api/QuiloCVector.h"
#include "api/QuiloCodec.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloTransport.h"
#include "api/QuiloUser.h"
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "transport/ZelNetworkInterface.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

/* The media connection descriptions the user offers: video as connection 1, audio as connection 2,
   each with an RTP and an RTCP component over the same local addresses. */

namespace
{

typedef ZelVector<ZelSharedPtr> Handles_;
typedef ZelVector<ZelTransportAddress> Addresses_;

QuiloUserImpl* Impl_(const QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}

/* Up and wired, then up and Wi-Fi, then up and WWAN, each in list order; every other after them. */
void OrderInterfaces_(const Handles_* given, Handles_* ordered, ZelAllocator* allocator)
{
    static const ZelNetworkInterfaceType kPreference[] = {QUILO_NETWORKINTERFACETYPE_Wired,
                                                          QUILO_NETWORKINTERFACETYPE_WiFi,
                                                          QUILO_NETWORKINTERFACETYPE_Wwan};
    ZelVector_ZelNetworkInterfaceType preferred;
    if (ZelVector_ZelNetworkInterfaceTypeConstructRange(&preferred, kPreference, kPreference + 3, allocator) == NULL)
        ZelVector_ZelNetworkInterfaceTypeConstructN(&preferred, 0, NULL, allocator);
    auto up = [](const ZelSharedPtr* i) {
        return QuiloNetworkInterfaceGetState(i) == QUILO_NETWORKINTERFACESTATE_Up;
    };
    auto isPreferred = [&preferred](ZelNetworkInterfaceType type) {
        for (const ZelNetworkInterfaceType* t = preferred.begin; t != preferred.end; ++t)
            if (*t == type)
                return true;
        return false;
    };
    for (const ZelNetworkInterfaceType* type = preferred.begin; type != preferred.end; ++type)
        for (const ZelSharedPtr* i = given->begin; i != given->end; ++i)
            if (up(i) && QuiloNetworkInterfaceGetType(i) == *type)
                ZelVectorPushBack(ordered, i);
    for (const ZelSharedPtr* i = given->begin; i != given->end; ++i)
        if (!up(i) || !isPreferred(QuiloNetworkInterfaceGetType(i)))
            ZelVectorPushBack(ordered, i);
    ZelVector_ZelNetworkInterfaceTypeDestruct(&preferred);
}

void Keep_(Addresses_* addresses, ZelTransportAddress* address)
{
    ZelVectorPushBack(addresses, address);
    ZelTransportAddressDestruct(address);
}

/* One address per interface on the plug-in, in interface order. */
void AddressesOn_(const Handles_* interfaces, ZelTransport* plugIn, Addresses_* out)
{
    if (plugIn == NULL)
        return;
    for (const ZelSharedPtr* i = interfaces->begin; i != interfaces->end; ++i)
    {
        const ZelString* text = QuiloNetworkInterfaceGetAddress(i);
        ZelSocketAddress ip;
        memset(&ip, 0, sizeof ip);
        const char* end = NULL;
        if (text == NULL || !ZelSocketAddressParseIp_(&ip, ZelStringCStr(text), ZelStringLength(text), &end))
            continue;
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, plugIn, &ip) != NULL)
            Keep_(out, &address);
    }
}

/* An address on a transport of the route, when the plug-in accepts one. */
void AddressOnRoute_(ZelTransport* plugIn, Addresses_* out)
{
    ZelTransportAddress address;
    if (plugIn != NULL && ZelTransportAddressConstruct(&address, plugIn) != NULL)
        Keep_(out, &address);
}

bool AddComponents_(ZelConnection* connection, const Addresses_* addresses, bool secure)
{
    for (uint32_t id = 0; id < 2; ++id)
    {
        ZelConnectionComponent component;
        if (ZelConnectionComponentConstruct(&component, id, addresses, connection->allocator) == NULL)
            return false;
        bool ok = !secure || (ZelConnectionComponentSetEncryption(&component, "AES", "CM", 256) &&
                              ZelConnectionComponentSetAuthentication(&component, "SHA-1", "HMAC", 160, 80));
        ok = ok && ZelVectorPushBack(&connection->components, &component);
        ZelConnectionComponentDestruct(&component);
        if (!ok)
            return false;
    }
    return true;
}

void Push_(Handles_* media, ZelSharedPtr* handle)
{
    ZelVectorPushBack(media, handle);
    ZelSharedPtrDestruct(handle);
}

bool AudioFormat_(ZelClientUser* clientUser, const QuiloAudioCodecImpl* codec, ZelSharedPtr* handle,
                  ZelAllocator* allocator)
{
    const char* name = ZelStringCStr(&codec->codecName);
    ZelCodecTableSetEncoder(&clientUser->codecTable, name, codec->encoderOps, codec->encoderContext);
    ZelCodecTableSetDecoder(&clientUser->codecTable, name, codec->decoderOps, codec->decoderContext);
    if (ZelSharedPtr_ZelMediaConstruct(handle, 0, name, allocator) == NULL)
        return false;
    ZelMedia* format = ZelSharedPtr_ZelMediaGet(handle);
    format->clockRate = codec->sampleRate;
    format->channels = codec->channels;
    return true;
}

} // namespace

QUILO_SCALAR_VECTOR_OPS_(ZelNetworkInterfaceType)

void QuiloUserAddVideoMedia_(ZelClientUser* clientUser, const ZelVector<ZelSharedPtr>* codecs,
                             ZelVector<ZelSharedPtr>* media, ZelAllocator* allocator)
{
    for (const ZelSharedPtr* c = codecs->begin; c != codecs->end; ++c)
    {
        const QuiloVideoCodecImpl* codec = static_cast<const QuiloVideoCodecImpl*>(c->object);
        const char* name = ZelStringCStr(&codec->codecName);
        ZelCodecTableSetEncoder(&clientUser->codecTable, name, codec->encoderOps, codec->encoderContext);
        ZelCodecTableSetDecoder(&clientUser->codecTable, name, codec->decoderOps, codec->decoderContext);
        ZelSharedPtr handle;
        if (ZelSharedPtr_ZelMediaConstruct(&handle, 1, name, allocator) == NULL)
            continue;
        ZelMedia* format = ZelSharedPtr_ZelMediaGet(&handle);
        format->clockRate = codec->clockRate;
        ZelVectorAssign(&format->parameters, &codec->parameters);
        Push_(media, &handle);
    }
    ZelSharedPtr fec;
    if (ZelSharedPtr_ZelMediaConstructUlpfec(&fec, 1, 90000, allocator) != NULL)
        Push_(media, &fec);
}

void QuiloUserAddAudioMedia_(ZelClientUser* clientUser, const ZelVector<ZelSharedPtr>* codecs,
                             ZelVector<ZelSharedPtr>* media, ZelAllocator* allocator)
{
    for (const ZelSharedPtr* c = codecs->begin; c != codecs->end; ++c)
    {
        const QuiloAudioCodecImpl* codec = static_cast<const QuiloAudioCodecImpl*>(c->object);
        ZelSharedPtr primary;
        if (!AudioFormat_(clientUser, codec, &primary, allocator))
            continue;
        if (!codec->hasRedundancy || codec->redundancy.object == NULL)
        {
            Push_(media, &primary);
            continue;
        }
        /* The redundancy wrapper carries the primary twice: the current frame and one earlier. */
        ZelSharedPtr secondary;
        if (AudioFormat_(clientUser, static_cast<const QuiloAudioCodecImpl*>(codec->redundancy.object), &secondary,
                         allocator))
        {
            ZelMedia* red = ZelSharedPtr_ZelMediaGet(&secondary);
            ZelVectorPushBack(&red->associatedFormats, &primary);
            ZelVectorPushBack(&red->associatedFormats, &primary);
            Push_(media, &secondary);
        }
        ZelSharedPtrDestruct(&primary);
    }
}

namespace
{

/* Both descriptions over the interfaces (NULL: the endpoint's); for a room with its route's
   addresses and the header extensions. */
bool BuildConnections_(QuiloUser* user, const ZelVector_QuiloNetworkInterface* networkInterfaces, QuiloRoom* room,
                       ZelVector<ZelConnection>* out, const char* logName)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelAllocator* allocator = impl->allocator;
    Handles_ given, interfaces;
    ZelVectorConstructDefault(&given, allocator);
    ZelVectorConstructDefault(&interfaces, allocator);
    if (networkInterfaces != NULL)
        ZelVectorAssign(&given, reinterpret_cast<const Handles_*>(networkInterfaces));
    else if (!QuiloEndpointGetMediaNetworkInterfaces(&impl->endpoint,
                                                     reinterpret_cast<ZelVector_QuiloNetworkInterface*>(&given)))
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p Failed to get default network interfaces", logName,
                         static_cast<void*>(impl));
    OrderInterfaces_(&given, &interfaces, allocator);
    Addresses_ addresses;
    ZelVectorConstructDefault(&addresses, allocator);
    AddressesOn_(&interfaces, QuiloTransportGetUdpTransport(&impl->transport), &addresses);
    AddressesOn_(&interfaces, QuiloTransportGetTcpTransport(&impl->transport), &addresses);
    if (room != NULL)
    {
        AddressOnRoute_(QuiloRoomGetWebProxyTransport_(room), &addresses);
        const ZelVector<ZelString>* turn = QuiloRoomGetTurnServers_(room);
        for (const ZelString* uri = turn->begin; uri != turn->end; ++uri)
            AddressOnRoute_(QuiloTransportGetTurnTransport(&impl->transport, ZelStringCStr(uri)), &addresses);
    }
    ZelVector_QuiloVideoCodec videoCodecs;
    ZelVector_QuiloAudioCodec audioCodecs;
    ZelVector_QuiloVideoCodecConstructN(&videoCodecs, 0, NULL, allocator);
    ZelVector_QuiloAudioCodecConstructN(&audioCodecs, 0, NULL, allocator);
    QuiloEndpointGetAudioVideoCodecPreference(&impl->endpoint, &videoCodecs, &audioCodecs);
    const bool secure = impl->secure.load() != 0;
    ZelClientUser* clientUser = &impl->clientUser;
    for (uint32_t id = 1; id <= 2; ++id)
    {
        ZelConnection connection;
        if (ZelConnectionConstruct(&connection, id, id == 1 ? 1 : 0, 2, allocator) == NULL)
            continue;
        connection.transportKind = 2;
        /* Mode 2: the receivers ask for key frames over RTCP themselves. Nothing else carries a room's or
           call's key frame request, and a receiver that starts after a sender's first key frame would
           show nothing until the sender's next one. */
        connection.mode = 2;
        Handles_ media;
        ZelVectorConstructDefault(&media, allocator);
        if (id == 1)
            QuiloUserAddVideoMedia_(clientUser, reinterpret_cast<const Handles_*>(&videoCodecs), &media, allocator);
        else
            QuiloUserAddAudioMedia_(clientUser, reinterpret_cast<const Handles_*>(&audioCodecs), &media, allocator);
        bool ok = AddComponents_(&connection, &addresses, secure) && ZelConnectionSetPayloadFormats(&connection, &media);
        if (ok && room != NULL)
            ok = ZelConnectionAddOwnExtensionHeaders(&connection, allocator);
        if (ok)
            ZelVectorPushBack(out, &connection);
        ZelVectorDestruct(&media);
        ZelConnectionDestruct(&connection);
    }
    ZelVector_QuiloAudioCodecDestruct(&audioCodecs);
    ZelVector_QuiloVideoCodecDestruct(&videoCodecs);
    ZelVectorDestruct(&addresses);
    ZelVectorDestruct(&interfaces);
    ZelVectorDestruct(&given);
    return true;
}

} // namespace

ZelBool QuiloUserSetMediaConnections(QuiloUser* user, const ZelVector_QuiloNetworkInterface* networkInterfaces)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, impl->allocator);
    BuildConnections_(user, networkInterfaces, NULL, &connections, "QuiloUserSetMediaConnections");
    for (const ZelConnection* c = connections.begin; c != connections.end; ++c)
        ZelClientUserAddMediaConnection(&impl->clientUser, c);
    ZelVectorDestruct(&connections);
    return ZEL_TRUE;
}

ZelBool QuiloUserCreateRoomMediaConnections(QuiloUser* user, const ZelVector_QuiloNetworkInterface* networkInterfaces,
                                            QuiloRoom* room, ZelVector<ZelConnection>* connections)
{
    BuildConnections_(user, networkInterfaces, room, connections, "QuiloUserCreateRoomMediaConnections");
    return ZEL_TRUE;
}
