/*
 * Puts a TLS layer on top of another transport by filling the plug-in tables through which callers
 * create addresses and sockets, and handing the actual transport work to the base transport. An
 * address wraps a base address and carries the TLS settings. Creating a socket turns those
 * settings into an SSL_CTX and opens a base socket beneath it, so the settings must be on the
 * address before the socket is made. The transport also holds a list of accepted connections under
 * its own lock; with a timer manager, a cleanup timer watches it and destruction empties it.
 */
#include "web/ZelCsTlsTransport.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsConnection.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string.h>

// ZelCsTlsTransportConstruct gives every plug-in name this start: a base named "Udp" yields
// "ZelCsTls/Udp", and a base without a name yields just "ZelCsTls/".
// ZelCsTlsTransportAddressGetData recognises addresses by it, so this text, its length of nine and
// the format used there must change together.
#define PLUGIN_PREFIX_ "ZelCsTls/"
#define PLUGIN_PREFIX_LENGTH_ 9
#define CLEANUP_PERIOD_ 5000000000LL
// The newline belongs to the marker, so a piece cut after these 26 characters ends with its whole
// last line and the next piece starts on a fresh one.
#define CERTIFICATE_END_ "-----END CERTIFICATE-----\n"
#define ERROR_TEXT_SIZE_ 256

#define LOG_(level, ...) ZEL_LOG(level, ZelCsTlsGetLogCategory(), __VA_ARGS__)

// Slot number for SSL ex data, -1 until ZelCsTlsTransportOpenSslInitialize has run. It is one
// value for the whole process, shared by all transports.
static int exDataIndex_ = -1;

// The cast holds only while the ZelTransport base is the first member of ZelCsTlsTransport, so
// nothing may be placed before it.
static ZelCsTlsTransport* FromBase_(ZelTransport* transport)
{
    return reinterpret_cast<ZelCsTlsTransport*>(transport);
}

// Relies on the same layout rule as FromBase_: the socket's base must stay at offset zero.
static ZelCsTlsTransportSocket* SocketFromBase_(ZelTransportSocket* socket)
{
    return reinterpret_cast<ZelCsTlsTransportSocket*>(socket);
}

/* The last queued OpenSSL error as text; the queue is left empty. */
void ZelCsTlsTransportOpenSslErrorText(char* buffer, size_t size)
{
    // ERR_get_error takes the oldest entry off the calling thread's queue, so the loop ends with
    // the newest one. Emptying the queue keeps an old error from being reported for a later
    // OpenSSL call.
    unsigned long last = 0;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
        last = e;
    // The buffer needs room for at least the terminator, since this write happens whatever the
    // size. With no error queued the caller gets an empty string.
    buffer[0] = 0;
    if (last != 0)
        ERR_error_string_n(last, buffer, size);
}

// Returns the slot number, or a negative value when OpenSSL could not give one, in which case
// ZelCsTlsTransportConstruct gives up.
int ZelCsTlsTransportOpenSslInitialize(void)
{
    // A function-local static is initialised once even when several threads arrive together, so
    // repeated construction of transports uses up one slot and not one each. A failed first call
    // is remembered too and is not tried again.
    static const int index = SSL_get_ex_new_index(0, (void*)"ConnPtr index", NULL, NULL, NULL);
    exDataIndex_ = index;
    return index;
}

int ZelCsTlsTransportGetExDataIndex_(void)
{
    return exDataIndex_;
}

/* ---- addresses ---- */

ZelCsTlsTransportAddressData* ZelCsTlsTransportAddressGetData(const ZelTransportAddress* address)
{
    // The flag is checked as well as the pointer. Callers rely on NULL being accepted here and
    // test only the result.
    if (address == NULL || address->transport == NULL ||
        !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) || address->plugInData == NULL)
        return NULL;
    // The name test accepts addresses of any TLS transport, not of one particular instance. Code
    // that needs its own transport compares address->transport as well, as SocketAcceptsAddress_
    // and ZelCsTlsTransportCreateSocket do.
    const char* name = ZelTransportGetPlugInName(address->transport);
    if (name == NULL || strncmp(name, PLUGIN_PREFIX_, PLUGIN_PREFIX_LENGTH_) != 0)
        return NULL;
    return static_cast<ZelCsTlsTransportAddressData*>(address->plugInData);
}

// Expects a complete record, with each string, the key buffer and the base address constructed.
// ZelCsTlsTransportAddressCreate therefore undoes a half-built record by hand and calls this only
// once everything stands. A new field that owns memory must be released here and also copied in
// CopyAddressPlugInData_.
static void AddressDataFree_(ZelCsTlsTransportAddressData* data)
{
    ZelStringDestruct(&data->certificate);
    ZelStringDestruct(&data->privateKey);
    ZelStringDestruct(&data->privateKeyPassword);
    ZelStringDestruct(&data->caText);
    ZelStringDestruct(&data->caFile);
    ZelStringDestruct(&data->remoteHostName);
    ZelStringDestruct(&data->cipherList);
    ZelDataBufferDestruct(&data->preSharedKey);
    ZelStringDestruct(&data->pskIdentity);
    ZelStringDestruct(&data->pskHint);
    ZelTransportAddressDestruct(&data->baseAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
}

// Attaches a fresh settings record to address and returns address, or NULL with nothing left
// allocated. A given base address is copied, so the caller keeps its own and must still destruct
// it; without one, an address is constructed on the transport's base transport.
ZelTransportAddress* ZelCsTlsTransportAddressCreate(ZelTransportAddress* address, ZelCsTlsTransport* transport,
                                                    const ZelTransportAddress* baseAddress,
                                                    ZelAllocator* allocator)
{
    ZelCsTlsTransportAddressData* data = ZelAllocatorNew_<ZelCsTlsTransportAddressData>(allocator);
    if (data == NULL)
        return NULL;
    // Zeroing turns requireClientCertificate, tls12Only and clearStart off; the two verify flags
    // are switched on further down.
    memset((void*)data, 0, sizeof *data);
    data->allocator = allocator;
    if ((baseAddress != NULL ? ZelTransportAddressConstructCopy(&data->baseAddress, baseAddress)
                             : ZelTransportAddressConstruct(&data->baseAddress, transport->baseTransport)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return NULL;
    }
    /* In order, each with the line its failure gives; what was built before it is undone. */
    const struct
    {
        // The address of the string to build, paired below with its log line. A NULL line, as for
        // remoteHostName, means that the failure is undone and returned like the others but not
        // logged.
        ZelString* s;
        const char* failure;
    } strings[] = {
        {&data->certificate, "TlsTransportAddressCreate: Could not construct the cert string."},
        {&data->privateKey, "TlsTransportAddressCreate: Could not construct the private key string."},
        {&data->privateKeyPassword, "TlsTransportAddressCreate: Could not construct the password string."},
        {&data->caText, "TlsTransportAddressCreate: Could not construct the authority list string."},
        {&data->caFile, "TlsTransportAddressCreate: Could not construct the authority list string."},
        {&data->remoteHostName, NULL},
        {&data->cipherList, "TlsTransportAddressCreate: Could not construct the cipher list string."},
        {&data->pskIdentity, "TlsTransportAddressCreate: Could not construct the pre-shared key identity string."},
        {&data->pskHint, "TlsTransportAddressCreate: Could not construct the pre-shared key hint string."},
    };
    // Built before the loop so that the undo path in the loop can destruct it whichever string
    // fails.
    ZelDataBufferConstruct(&data->preSharedKey, 0, allocator);
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(strings); ++i)
    {
        if (ZelStringConstructDefault(strings[i].s, allocator) != NULL)
            continue;
        if (strings[i].failure != NULL)
            LOG_(ZEL_LOGLEVEL_ERROR, "%s", strings[i].failure);
        // Undoes in reverse just the strings already built. If index 3 fails, the loop visits 2, 1
        // and 0 and leaves the failed one alone. The index wraps below zero on the last test,
        // which does not matter because the function returns.
        while (i-- > 0)
            ZelStringDestruct(strings[i].s);
        ZelDataBufferDestruct(&data->preSharedKey);
        ZelTransportAddressDestruct(&data->baseAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return NULL;
    }
    // Checking is the default: a caller has to ask explicitly for a peer certificate or host name
    // not to be verified.
    data->verifyServerCertificate = 1;
    data->verifyHostName = 1;
    // From here on the record belongs to the address and is released through
    // DestructAddressPlugInData_. If attaching fails it is still ours and has to be freed.
    if (!ZelTransportAddressSetPlugInData(address, data))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressCreate: TransportAddressSetPlugInData failed.");
        AddressDataFree_(data);
        return NULL;
    }
    return address;
}

// NULL means "unset" and cannot fail; an allocation failure while copying is the one case that
// returns false.
static ZelBool AssignOrClear_(ZelString* target, const ZelString* value)
{
    if (value == NULL)
    {
        ZelStringClear(target);
        return ZEL_TRUE;
    }
    return ZelStringAssign(target, value) != NULL;
}

// Replaces the whole set of certificate settings at once, so anything passed as NULL or empty is
// cleared and not kept from an earlier call. The steps are applied one after another: on a false
// return, the settings handled before the failing step have already changed, while the two flags
// at the end have not.
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress* address, const ZelString* certificate,
                                           const ZelString* privateKey, const ZelString* password,
                                           const ZelString* caFile, const ZelString* caText,
                                           ZelBool requireClientCertificate, ZelBool verifyServerCertificate)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    // The address is not one of a TLS transport, so there is nowhere to store the settings.
    if (data == NULL)
        return ZEL_FALSE;
    if (certificate != NULL && certificate->size > 0)
    {
        if (ZelStringAssign(&data->certificate, certificate) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
            return ZEL_FALSE;
        }
        // A certificate is of no use for a handshake without its key, so the pair is demanded here
        // instead of failing later when the socket is created.
        if (privateKey == NULL || privateKey->size == 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
            return ZEL_FALSE;
        }
        if (ZelStringAssign(&data->privateKey, privateKey) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
            return ZEL_FALSE;
        }
        // The password is optional. Passing NULL wipes an old one, so it can't be applied to a new
        // key.
        if (!AssignOrClear_(&data->privateKeyPassword, password))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
            return ZEL_FALSE;
        }
    }
    else
    {
        // Certificate, key and password go together; leaving one behind would mix old and new
        // credentials.
        ZelStringClear(&data->certificate);
        ZelStringClear(&data->privateKey);
        ZelStringClear(&data->privateKeyPassword);
    }
    if (caFile == NULL || caFile->size == 0)
    {
        /* A client falls back on the system's authorities; a server has none to judge its
         * clients by. */
        if (requireClientCertificate)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "TlsTransportAddressSetTlsInfo: Failed - authority list required when remote certificate required.");
            return ZEL_FALSE;
        }
        ZelStringClear(&data->caFile);
    }
    else if (ZelStringAssign(&data->caFile, caFile) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
        return ZEL_FALSE;
    }
    if (!AssignOrClear_(&data->caText, caText))
        return ZEL_FALSE;
    // Stored last, so that requireClientCertificate is set by this function only after an
    // authority file has been accepted.
    data->requireClientCertificate = requireClientCertificate ? 1 : 0;
    data->verifyServerCertificate = verifyServerCertificate ? 1 : 0;
    return ZEL_TRUE;
}

// The list is stored unchecked and handed on to the socket as a string; NULL clears it. Returns
// false for an address of another kind of transport or when the copy fails.
ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress* address, const ZelString* cipherList)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    return data != NULL && AssignOrClear_(&data->cipherList, cipherList);
}

// Takes the key as Base64 text and stores the decoded bytes. A NULL key removes key, identity and
// hint; an empty key removes just the key while identity and hint take the values passed in.
ZelBool ZelCsTlsTransportAddressSetTlsPreSharedKey(ZelTransportAddress* address, const ZelString* key,
                                                   const ZelString* identity, const ZelString* hint)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    const char* type = data != NULL ? ZelTransportGetAddressType(address->transport) : NULL;
    // The comparison is with the address type and not the plug-in name, so a transport constructed
    // with an addressType other than "TLS" refuses pre-shared keys.
    if (type == NULL || strcmp(type, "TLS") != 0)
        return ZEL_FALSE;
    if (key == NULL)
    {
        ZelDataBufferSetSize(&data->preSharedKey, 0);
        ZelStringClear(&data->pskHint);
        ZelStringClear(&data->pskIdentity);
        return ZEL_TRUE;
    }
    if (!AssignOrClear_(&data->pskIdentity, identity))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskIdentity.");
        return ZEL_FALSE;
    }
    if (!AssignOrClear_(&data->pskHint, hint))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskHint.");
        return ZEL_FALSE;
    }
    // The old key is dropped before the new one is decoded. If allocation or decoding fails below,
    // the address is left with no key and not with the previous key under a new identity.
    ZelDataBufferSetSize(&data->preSharedKey, 0);
    if (key->size == 0)
        return ZEL_TRUE;
    // Every four Base64 characters carry at most three bytes. A padded key of 24 characters
    // reserves 6 * 3 + 1 = 19 bytes, of which 16 are used when the text ends in two padding signs.
    if (!ZelDataBufferEnsureExclusiveCapacityDiscard(&data->preSharedKey, (key->size / 4) * 3 + 1, data->allocator))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TlsTransportAddressSetTlsPreSharedKey: EnsureExclusiveCapacity failed for preSharedKey.");
        return ZEL_FALSE;
    }
    uint32_t count = 0;
    if (!ZelBase64Decode(key->data, data->preSharedKey.data, &count))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportAddressSetTlsPreSharedKey: ZelBase64Decode failed for preSharedKey.");
        return ZEL_FALSE;
    }
    // The size follows the decoder's count and not the reserved capacity, so the spare bytes never
    // become part of the key.
    ZelDataBufferSetSize(&data->preSharedKey, count);
    return ZEL_TRUE;
}

// Can only switch the check on. Switching it off goes through
// ZelCsTlsTransportAddressSetRemoteHostName with verifyHostName false.
void ZelCsTlsTransportAddressSetVerifyHostName(ZelTransportAddress* address)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    if (data != NULL)
        data->verifyHostName = 1;
}

// The settings record is taken straight from plugInData, without the flag and name tests of
// ZelCsTlsTransportAddressGetData, so the caller must pass an address that belongs to a TLS
// transport. Empty or NULL text clears the name but still applies verifyHostName.
ZelBool ZelCsTlsTransportAddressSetRemoteHostName(ZelTransportAddress* address, const char* text,
                                                  size_t length, ZelBool verifyHostName)
{
    ZelCsTlsTransportAddressData* data =
        address != NULL ? static_cast<ZelCsTlsTransportAddressData*>(address->plugInData) : NULL;
    if (data == NULL)
        return ZEL_FALSE;
    if (text == NULL || length == 0)
        ZelStringClear(&data->remoteHostName);
    else if (ZelStringAssignCStrLen(&data->remoteHostName, text, (uint32_t)length) == NULL)
        return ZEL_FALSE;
    data->verifyHostName = verifyHostName ? 1 : 0;
    return ZEL_TRUE;
}

// With this set, a connection to the address begins with plain bytes and starts its handshake on
// SetSecure(1). Addresses of other transports are ignored silently.
void ZelCsTlsTransportAddressSetClearStart(ZelTransportAddress* address, ZelBool clearStart)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    if (data != NULL)
        data->clearStart = clearStart ? 1 : 0;
}

// Caps the protocol version of sockets created from this address. A socket that already exists
// keeps its context and is not affected.
void ZelCsTlsTransportAddressSetTls12Only(ZelTransportAddress* address, ZelBool tls12Only)
{
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    if (data != NULL)
        data->tls12Only = tls12Only ? 1 : 0;
}

/* ---- transport table ---- */

static ZelTransportAddress* ConstructAddress_(ZelTransport* transport, ZelTransportAddress* address)
{
    ZelCsTlsTransport* tls = FromBase_(transport);
    return ZelCsTlsTransportAddressCreate(address, tls, NULL, tls->allocator);
}

// Takes over base: it is destructed here on success and on failure alike, which works because the
// create call makes its own copy. Callers must not use or destruct it afterwards.
static ZelTransportAddress* WrapBase_(ZelCsTlsTransport* tls, ZelTransportAddress* address,
                                      ZelTransportAddress* base)
{
    ZelTransportAddress* result = ZelCsTlsTransportAddressCreate(address, tls, base, tls->allocator);
    ZelTransportAddressDestruct(base);
    return result;
}

static ZelTransportAddress* ConstructAddressFromSocketAddress_(ZelTransport* transport, ZelTransportAddress* address,
                                                               const ZelSocketAddress* socketAddress)
{
    ZelCsTlsTransport* tls = FromBase_(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromSocketAddress(&base, tls->baseTransport, socketAddress) == NULL)
        return NULL;
    return WrapBase_(tls, address, &base);
}

/* The host part of "name:port", "[v6]:port" (brackets kept) or a bare name. */
static size_t HostPartLength_(const char* text, size_t length)
{
    // The search for a colon starts after a closing bracket, so the colons inside a bracketed IPv6
    // address are not mistaken for the port separator. "[::1]:443" gives 5, which is "[::1]";
    // "host:443" gives 4; "host" has no colon and gives its full length.
    const char* from = text;
    const char* bracket = (const char*)memchr(text, ']', length);
    if (bracket != NULL)
        from = bracket + 1;
    const char* colon = (const char*)memchr(from, ':', length - (size_t)(from - text));
    return colon != NULL ? (size_t)(colon - text) : length;
}

// The base transport parses the text, port included; the host part is then kept separately for the
// certificate check.
static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* transport, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    ZelCsTlsTransport* tls = FromBase_(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromString(&base, tls->baseTransport, text, length) == NULL)
        return NULL;
    if (WrapBase_(tls, address, &base) == NULL)
        return NULL;
    /* An address named by text is checked against that name. */
    size_t hostLength = text != NULL ? HostPartLength_(text, length) : 0;
    // NULL text gives length 0, which leaves the name empty with verification still switched on.
    if (!ZelCsTlsTransportAddressSetRemoteHostName(address, text, hostLength, ZEL_TRUE))
    {
        // The record is already attached at this point. After freeing it, both the pointer and the
        // flag must be reset, or destructing the address would free it a second time.
        AddressDataFree_(static_cast<ZelCsTlsTransportAddressData*>(address->plugInData));
        address->plugInData = NULL;
        address->flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
        return NULL;
    }
    return address;
}

// Gives destination its own full record, so the two addresses can be changed and destructed
// independently. Each setting has to be listed here by hand; a field that is left out would
// silently fall back to its default in every copy.
static ZelBool CopyAddressPlugInData_(ZelTransport* transport, ZelTransportAddress* destination,
                                      const ZelTransportAddress* source, const void* plugInData)
{
    (void)source;
    ZelCsTlsTransport* tls = FromBase_(transport);
    const ZelCsTlsTransportAddressData* from = static_cast<const ZelCsTlsTransportAddressData*>(plugInData);
    if (ZelCsTlsTransportAddressCreate(destination, tls, &from->baseAddress, tls->allocator) == NULL)
        return ZEL_FALSE;
    ZelCsTlsTransportAddressData* to = static_cast<ZelCsTlsTransportAddressData*>(destination->plugInData);
    // The chain stops at the first failure, and strings not reached stay empty but constructed, so
    // the clean-up below can free the record as a whole.
    ZelBool ok = ZelStringAssign(&to->certificate, &from->certificate) != NULL &&
                 ZelStringAssign(&to->privateKey, &from->privateKey) != NULL &&
                 ZelStringAssign(&to->privateKeyPassword, &from->privateKeyPassword) != NULL &&
                 ZelStringAssign(&to->caFile, &from->caFile) != NULL &&
                 ZelStringAssign(&to->caText, &from->caText) != NULL &&
                 ZelStringAssign(&to->cipherList, &from->cipherList) != NULL &&
                 ZelStringAssign(&to->remoteHostName, &from->remoteHostName) != NULL &&
                 ZelStringAssign(&to->pskIdentity, &from->pskIdentity) != NULL &&
                 ZelStringAssign(&to->pskHint, &from->pskHint) != NULL &&
                 ZelDataBufferAssign(&to->preSharedKey, &from->preSharedKey) != NULL &&
                 ZelDataBufferMakeExclusive(&to->preSharedKey);
    to->requireClientCertificate = from->requireClientCertificate;
    to->verifyServerCertificate = from->verifyServerCertificate;
    to->verifyHostName = from->verifyHostName;
    to->tls12Only = from->tls12Only;
    to->clearStart = from->clearStart;
    if (!ok)
    {
        // Detaches as well as frees, so that a failed copy leaves no dangling record on
        // destination.
        AddressDataFree_(to);
        destination->plugInData = NULL;
        destination->flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
    }
    return ok;
}

static void DestructAddressPlugInData_(ZelTransport* transport, ZelTransportAddress* address, void* data)
{
    (void)transport;
    (void)address;
    // An address whose construction failed may arrive without a record.
    if (data != NULL)
        AddressDataFree_(static_cast<ZelCsTlsTransportAddressData*>(data));
}

// Prints the base address, since TLS adds nothing to how an address is written. The base
// transport's own formatter comes first, then the plain socket address; if neither applies, the
// result is an empty string and 0.
static uint32_t AddressToString_(ZelTransport* transport, const ZelTransportAddress* address, char* buffer,
                                 uint32_t size)
{
    ZelCsTlsTransport* tls = FromBase_(transport);
    const ZelCsTlsTransportAddressData* data =
        (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA)
            ? static_cast<const ZelCsTlsTransportAddressData*>(address->plugInData)
            : NULL;
    if (data != NULL)
    {
        const ZelTransportAddress* base = &data->baseAddress;
        if (tls->baseTransport->plugIn->AddressToString != NULL)
            return tls->baseTransport->plugIn->AddressToString(tls->baseTransport, base, buffer, size);
        if (base->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
            return ZelSocketAddressFormatCStr(&base->socketAddress, buffer, size);
    }
    // A buffer of size zero must not be touched, not even for the terminator.
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

// The pointer refers to the transport's own string and is valid until the transport is destructed.
static const char* GetAddressType_(ZelTransport* transport)
{
    return FromBase_(transport)->addressType.data;
}

static const char* GetPlugInName_(ZelTransport* transport)
{
    return FromBase_(transport)->plugInName.data;
}

// The TLS layer relays nothing itself, so the base transport decides; a base without this function
// counts as not relayed.
static ZelBool IsRelayed_(ZelTransport* transport)
{
    ZelTransport* base = FromBase_(transport)->baseTransport;
    return base->plugIn->IsRelayed != NULL && base->plugIn->IsRelayed(base);
}

/* ---- sockets ---- */

static ZelBool SocketStart_(ZelTransportSocket* socket, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    ZelCsTlsTransportSocket* tls = SocketFromBase_(socket);
    // Set before the base socket starts, because base events can come in as soon as it runs and
    // need the receiver to be in place.
    tls->receiver = receiver;
    // The base socket reports to the socket's own receiver record and not to the caller's
    // receiver, which puts the TLS layer between the two.
    return ZelTransportSocketStart(tls->baseSocket, &tls->receiverRecord.receiver, status);
}

static void SocketStop_(ZelTransportSocket* socket)
{
    ZelCsTlsTransportSocket* tls = SocketFromBase_(socket);
    // The base socket stops first; clearing the receiver earlier would take it away from events
    // that are still being delivered.
    ZelTransportSocketStop(tls->baseSocket);
    tls->receiver = NULL;
}

static ZelBool SocketGetLocalAddress_(ZelTransportSocket* socket, ZelTransportAddress* address)
{
    ZelCsTlsTransportSocket* tls = SocketFromBase_(socket);
    // The address is filled in by hand because it arrives uninitialised. It is valid as an address
    // without plug-in data even when the base socket can't report its own.
    memset((void*)address, 0, sizeof *address);
    address->transport = &tls->transport->base;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->maxPort = 65535;
    address->origin = ZEL_TRANSPORT_ADDRESS_ORIGIN_LOCAL;
    ZelTransportAddress base;
    if (!ZelTransportSocketGetLocalAddress(tls->baseSocket, &base))
        return ZEL_FALSE;
    return WrapBase_(tls->transport, address, &base) != NULL;
}

static ZelBool SocketGetDscp_(ZelTransportSocket* socket, int32_t* dscp)
{
    return ZelTransportSocketGetDscp(SocketFromBase_(socket)->baseSocket, dscp);
}

static ZelBool SocketSetDscp_(ZelTransportSocket* socket, int32_t dscp)
{
    return ZelTransportSocketSetDscp(SocketFromBase_(socket)->baseSocket, dscp);
}

static ZelBool SocketAcceptsAddress_(ZelTransportSocket* socket, const ZelTransportAddress* address)
{
    ZelCsTlsTransportSocket* tls = SocketFromBase_(socket);
    // Tells transport instances apart, which the name test in ZelCsTlsTransportAddressGetData does
    // not do. The base socket then judges the inner address, since the outer one means nothing to
    // it.
    if (address->transport != &tls->transport->base)
        return ZEL_FALSE;
    const ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    if (data == NULL)
        return ZEL_FALSE;
    return ZelTransportSocketAcceptsAddress(tls->baseSocket, &data->baseAddress);
}

// Adds every certificate in a PEM bundle to the context's store. The bundle is cut after each end
// marker and the pieces are parsed separately, so one unreadable certificate makes the result
// false without stopping those after it. Text without a marker adds nothing and returns true.
ZelBool ZelCsTlsTransportAddCertificateStringToCtx(const ZelString* pem, SSL_CTX* context)
{
    ZelBool result = ZEL_TRUE;
    // strstr needs a terminated string, so missing data is treated as empty text.
    const char* text = pem->data != NULL ? pem->data : "";
    size_t markerLength = strlen(CERTIFICATE_END_);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const char* end = strstr(text, CERTIFICATE_END_); end != NULL; end = strstr(text, CERTIFICATE_END_))
    {
        size_t pieceLength = (size_t)(end - text) + markerLength;
        // The BIO reads directly from the caller's text without copying it, so pem must stay
        // unchanged until the BIO is freed.
        BIO* bio = BIO_new_mem_buf(text, (int)pieceLength);
        // Moves on before the NULL check, because the continue below would otherwise find the same
        // marker again and never end.
        text += pieceLength;
        if (bio == NULL)
        {
            result = ZEL_FALSE;
            continue;
        }
        X509* certificate = PEM_read_bio_X509(bio, NULL, NULL, NULL);
        if (certificate != NULL)
        {
            int added = X509_STORE_add_cert(store, certificate);
            // A certificate that parses but can't be added is only logged; the result stays true
            // and the rest of the bundle is still loaded.
            if (added < 1)
            {
                char subject[256];
                X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
                LOG_(ZEL_LOGLEVEL_WARNING, "TLS X509_STORE_add_cert() failed (return value:%d, CA:%s)", added, subject);
                ERR_clear_error();
            }
            // The store holds its own reference, so ours is released whether or not adding worked.
            X509_free(certificate);
        }
        else
        {
            result = ZEL_FALSE;
            ERR_clear_error();
        }
        BIO_free(bio);
    }
    return result;
}

// Called by OpenSSL when a private key file is encrypted. It must return the number of characters
// written; 0 means that no password is available. userData is the address's password string, or
// NULL.
int ZelCsTlsTransportOpenSslPasswordCallback(char* buffer, int size, int readWrite, void* userData)
{
    (void)readWrite;
    if (buffer == NULL || size <= 0)
        return 0;
    const ZelString* password = static_cast<const ZelString*>(userData);
    if (password == NULL || password->data == NULL)
    {
        buffer[0] = 0;
        return 0;
    }
    // With a buffer of 8 and a password of 10 characters, seven characters and the terminator fit,
    // and the return below is 7.
    uint32_t length = ZelCStrCopy(buffer, password->data, (uint32_t)size);
    /* A password longer than the buffer was cut; report what is there, not what was wanted. */
    return length < (uint32_t)size ? (int)length : size - 1;
}

// Releases the TLS half of a socket: settings and context, but neither the base socket nor the
// socket's memory. It serves normal destruction and the failure path of
// ZelCsTlsTransportOpenSslSocketCreate, so all four settings must be constructed before it runs.
static void ZelCsTlsTransportOpenSslSocketDestroy(ZelCsTlsTransportSocket* socket)
{
    ZelStringDestruct(&socket->cipherList);
    ZelDataBufferDestruct(&socket->preSharedKey);
    ZelStringDestruct(&socket->pskIdentity);
    ZelStringDestruct(&socket->pskHint);
    SSL_CTX_free(socket->sslContext);
    socket->sslContext = NULL;
}

// Builds the socket's SSL_CTX and copies the settings that connections need later, so the address
// may go away afterwards. On failure it sets *status and has released everything itself, so the
// caller must not call the destroy function again.
static ZelBool ZelCsTlsTransportOpenSslSocketCreate(ZelCsTlsTransportSocket* socket, const ZelCsTlsTransportAddressData* data,
                                    ZelStatusCode* status)
{
    char err[ERROR_TEXT_SIZE_];
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    if (context == NULL)
    {
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", (void*)socket,
             (void*)socket->baseSocket, err);
        *status = ZEL_CS_TLS_STATUS_CTX_NEW_FAILED;
        return ZEL_FALSE;
    }
    // With this option off, a client refuses servers that don't support secure renegotiation.
    SSL_CTX_clear_options(context, SSL_OP_LEGACY_SERVER_CONNECT);
    // The server's cipher order wins over the client's, a renegotiation runs a full handshake
    // instead of resuming a session, and TLS compression, which can leak plaintext through record
    // sizes, stays off.
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    /* Nothing older than TLS 1.2 is ever offered or accepted. */
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Together with the minimum above, this leaves TLS 1.2 as the one version allowed.
    if (data->tls12Only)
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);

    // Stored before any step that can jump to the failure labels, because the clean-up there frees
    // the context through the socket.
    socket->sslContext = context;
    socket->requireClientCertificate = data->requireClientCertificate;
    socket->verifyServerCertificate = data->verifyServerCertificate;
    socket->verifyHostName = data->verifyHostName;
    ZelAllocator* allocator = socket->transport->allocator;
    // These three are constructed before the first possible jump, so the clean-up never destructs
    // an unconstructed member. Their values are assigned further down.
    ZelStringConstructDefault(&socket->pskIdentity, allocator);
    ZelStringConstructDefault(&socket->pskHint, allocator);
    ZelDataBufferConstruct(&socket->preSharedKey, 0, allocator);
    if (ZelStringConstructCopy(&socket->cipherList, &data->cipherList) == NULL)
    {
        // The failed copy is replaced by an empty string for the same reason: the clean-up will
        // destruct it.
        ZelStringConstructDefault(&socket->cipherList, allocator);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not construct cipher list string", (void*)socket,
             (void*)socket->baseSocket);
        goto outOfMemory;
    }
    if (ZelDataBufferAssign(&socket->preSharedKey, &data->preSharedKey) == NULL ||
        !ZelDataBufferMakeExclusive(&socket->preSharedKey))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Socket %p (base %p) could not construct preSharedKey buffer because ZelDataBufferMakeExclusive "
             "failed",
             (void*)socket, (void*)socket->baseSocket);
        goto outOfMemory;
    }
    if (ZelStringAssign(&socket->pskIdentity, &data->pskIdentity) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not construct pskIdentity string", (void*)socket,
             (void*)socket->baseSocket);
        goto outOfMemory;
    }
    if (ZelStringAssign(&socket->pskHint, &data->pskHint) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not construct pskHint string", (void*)socket,
             (void*)socket->baseSocket);
        goto outOfMemory;
    }

    // Picks one source of authorities, in this order: file, text, system. If both file and text
    // are set, the text is not read. Requiring a client certificate with neither is an error,
    // since the system's list is not used to judge clients. When the server's certificate is not
    // verified either, no authorities are loaded.
    if (data->caFile.size > 0)
    {
        if (SSL_CTX_load_verify_locations(context, data->caFile.data, NULL) != 1)
        {
            ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
                 (void*)socket, (void*)socket->baseSocket, data->caFile.data, err);
            *status = ZEL_CS_TLS_STATUS_CA_LOAD_FAILED;
            goto fail;
        }
    }
    else if (data->caText.size > 0)
    {
        if (!ZelCsTlsTransportAddCertificateStringToCtx(&data->caText, context))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not load certificate authority string: %s",
                 (void*)socket, (void*)socket->baseSocket, data->caText.data);
            *status = ZEL_CS_TLS_STATUS_CA_LOAD_FAILED;
            goto fail;
        }
    }
    else if (data->requireClientCertificate)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "TLS Socket %p (base %p) requires certificate authority list when remote certificate required",
             (void*)socket, (void*)socket->baseSocket);
        *status = ZEL_CS_TLS_STATUS_CA_REQUIRED;
        goto fail;
    }
    else if (data->verifyServerCertificate && SSL_CTX_set_default_verify_paths(context) != 1)
    {
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not load the system's certificate authorities (err:%s)",
             (void*)socket, (void*)socket->baseSocket, err);
        *status = ZEL_CS_TLS_STATUS_CA_LOAD_FAILED;
        goto fail;
    }

    // A socket without a certificate of its own is valid, for example for a client that is not
    // asked for one.
    if (data->certificate.size == 0)
        return ZEL_TRUE;
    // The file holds the socket's own certificate first, followed by any intermediates. It is
    // loaded before the key because OpenSSL then compares the two, and a key that doesn't match is
    // rejected when it is loaded below.
    if (SSL_CTX_use_certificate_chain_file(context, data->certificate.data) != 1)
    {
        ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
        LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)",
             (void*)socket, (void*)socket->baseSocket, data->certificate.data, err);
        *status = ZEL_CS_TLS_STATUS_CERTIFICATE_LOAD_FAILED;
        goto fail;
    }
    {
        // Without a callback, OpenSSL would ask for an encrypted key's password on the terminal
        // and block there.
        SSL_CTX_set_default_passwd_cb(context, ZelCsTlsTransportOpenSslPasswordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(context, (void*)&data->privateKeyPassword);
        int loaded = SSL_CTX_use_PrivateKey_file(context, data->privateKey.data, SSL_FILETYPE_PEM);
        /* The password lives in the address; the context must not keep a pointer to it. */
        SSL_CTX_set_default_passwd_cb_userdata(context, NULL);
        if (loaded != 1)
        {
            ZelCsTlsTransportOpenSslErrorText(err, sizeof err);
            LOG_(ZEL_LOGLEVEL_ERROR, "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
                 (void*)socket, (void*)socket->baseSocket, data->privateKey.data, err);
            *status = ZEL_CS_TLS_STATUS_PRIVATE_KEY_LOAD_FAILED;
            goto fail;
        }
    }
    return ZEL_TRUE;

outOfMemory:
    *status = ZEL_CS_TLS_STATUS_OUT_OF_MEMORY;
fail:
    // Frees the context and the copied settings in one place for every failure after the context
    // was stored.
    ZelCsTlsTransportOpenSslSocketDestroy(socket);
    return ZEL_FALSE;
}

// Creates the socket in layers: base record, TLS context, then the base transport's socket. Each
// failure undoes the earlier layers in reverse. status may be NULL; otherwise it receives 0, one
// of this layer's codes, or what the base transport reported.
ZelTransportSocket* ZelCsTlsTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* address,
                                                  ZelStatusCode* status)
{
    // Stands in for a missing status so that the code below can write to it without checking.
    ZelStatusCode ignored;
    if (status == NULL)
        status = &ignored;
    ZelCsTlsTransport* tls = FromBase_(transport);
    // Can be called before the NULL test on address because it accepts NULL itself.
    const ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(address);
    if (address == NULL || address->transport != transport || data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportCreateSocket: Address not created by this transport.");
        *status = ZEL_CS_TLS_STATUS_WRONG_TRANSPORT;
        return NULL;
    }
    ZelCsTlsTransportSocket* socket = ZelAllocatorNew_<ZelCsTlsTransportSocket>(tls->allocator);
    if (socket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportCreateSocket: ZelAllocatorAllocate failed.");
        *status = ZEL_CS_TLS_STATUS_ALLOCATION_FAILED;
        return NULL;
    }
    memset((void*)socket, 0, sizeof *socket);
    // Together with the socket pointer on the next line, this lets an event from the base socket
    // find its way back to this TLS socket. SocketStart_ hands the record to the base socket.
    socket->receiverRecord.receiver.plugIn = &tls->receiverTable;
    socket->receiverRecord.socket = socket;
    socket->transport = tls;
    if (ZelTransportSocketConstructBase(&socket->base, &tls->socketTable) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportCreateSocket: SocketConstructBase failed.");
        *status = ZEL_CS_TLS_STATUS_SEMAPHORE_FAILED;
        ZelAllocatorDeallocate(tls->allocator, socket, sizeof *socket);
        return NULL;
    }
    // The TLS part has already cleaned up after itself, so just the base record and the memory
    // remain to be undone.
    if (!ZelCsTlsTransportOpenSslSocketCreate(socket, data, status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportCreateSocket: OpenSslSocketCreate failed (statusCode=%d).", *status);
        ZelTransportSocketDestructBase(&socket->base);
        ZelAllocatorDeallocate(tls->allocator, socket, sizeof *socket);
        return NULL;
    }
    // Opened last, so a bad certificate or authority list is found before the base transport has
    // created anything.
    socket->baseSocket = ZelTransportCreateSocket(tls->baseTransport, &data->baseAddress, status);
    if (socket->baseSocket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).", *status);
        ZelCsTlsTransportOpenSslSocketDestroy(socket);
        ZelTransportSocketDestructBase(&socket->base);
        ZelAllocatorDeallocate(tls->allocator, socket, sizeof *socket);
        return NULL;
    }
    *status = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "TLS Socket %p (base %p) created", (void*)socket, (void*)socket->baseSocket);
    return &socket->base;
}

void ZelCsTlsTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* base)
{
    ZelCsTlsTransport* tls = FromBase_(transport);
    // The table's address identifies the owner: a socket made by another transport, even another
    // TLS one, is left untouched.
    if (base == NULL || base->plugIn != &tls->socketTable)
        return;
    ZelCsTlsTransportSocket* socket = SocketFromBase_(base);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying TLS socket %p (base %p)", (void*)socket, (void*)socket->baseSocket);
    // Accepted connections with an unfinished handshake go first, while the base socket they run
    // on still exists. Connections past their handshake are not covered by this call. The base
    // socket follows, so that no base events can arrive once the context and settings are
    // released.
    ZelCsTlsTransportAcceptListDestroySocketConnections(tls, socket);
    ZelTransportDestroySocket(tls->baseTransport, socket->baseSocket);
    ZelCsTlsTransportOpenSslSocketDestroy(socket);
    ZelTransportSocketDestructBase(&socket->base);
    ZelAllocatorDeallocate(tls->allocator, socket, sizeof *socket);
}

/* ---- the transport ---- */

/* The 4096-bit safe prime, big-endian, that the finite-field suites use with generator 5. */
static const unsigned char kDhPrime4096_[512] = {
    0xec, 0x2b, 0xc1, 0x19, 0x18, 0xd3, 0xeb, 0x4c, 0x88, 0xc1, 0x40, 0x36, 0x43, 0x54, 0xf7, 0xd4, 0xa4,
    0x9d, 0x79, 0x2d, 0xb9, 0x19, 0x6b, 0x47, 0x34, 0xf2, 0x07, 0x04, 0xb3, 0x9a, 0x63, 0x3c, 0xb8, 0x69,
    0x53, 0x7c, 0xb9, 0x62, 0xac, 0x45, 0xb6, 0xa9, 0x98, 0x73, 0xc4, 0x5c, 0x7b, 0x14, 0xaf, 0xde, 0x3b,
    0x12, 0xcb, 0x8a, 0x25, 0x3c, 0xf7, 0x9c, 0xec, 0x92, 0xbb, 0x46, 0x05, 0x34, 0xdb, 0x3c, 0x17, 0x78,
    0x24, 0x73, 0xce, 0x4e, 0x9c, 0xba, 0x29, 0xd0, 0x47, 0x21, 0xcc, 0x89, 0x5a, 0x1c, 0xe8, 0x0e, 0x9c,
    0xda, 0x85, 0xff, 0xee, 0x7b, 0x10, 0xf5, 0xa7, 0x67, 0x73, 0x17, 0x83, 0xe6, 0x62, 0x92, 0x9a, 0xc3,
    0x1a, 0xe2, 0x58, 0x6a, 0xb4, 0x25, 0x7e, 0x27, 0x19, 0x94, 0x44, 0x35, 0x9e, 0x73, 0x6d, 0xf3, 0xcd,
    0xc4, 0x8e, 0xa1, 0x9b, 0xd0, 0xa8, 0x35, 0x5d, 0x91, 0x30, 0xba, 0xaa, 0xb0, 0x47, 0xad, 0x88, 0xe5,
    0x40, 0x9e, 0xba, 0xff, 0x77, 0x38, 0xf3, 0x4b, 0xe9, 0x83, 0x2b, 0x27, 0xf6, 0xb0, 0x9a, 0x14, 0xe3,
    0xa8, 0x99, 0xc8, 0xdb, 0x2a, 0xf8, 0x93, 0xaa, 0x8d, 0x0e, 0x32, 0xf8, 0x84, 0xff, 0x8b, 0xa8, 0x4e,
    0xdb, 0x0b, 0x84, 0xcc, 0x47, 0x04, 0x35, 0x5b, 0xfb, 0x90, 0x1e, 0xde, 0xcd, 0x04, 0x80, 0x81, 0xf2,
    0x39, 0x8b, 0xc0, 0x93, 0x83, 0x7d, 0x25, 0x68, 0x8a, 0x12, 0xa5, 0x05, 0xab, 0x62, 0xee, 0x25, 0xee,
    0x80, 0x74, 0xdf, 0x3c, 0x74, 0xa0, 0x7c, 0x4f, 0xd5, 0xe7, 0x76, 0x0a, 0xf8, 0x86, 0x03, 0xf0, 0x16,
    0x4c, 0x7f, 0x91, 0x39, 0x85, 0xb4, 0x85, 0xda, 0x76, 0xe2, 0x7c, 0x2d, 0x59, 0x4e, 0x7e, 0x84, 0x47,
    0xf3, 0x1e, 0x66, 0x09, 0xcf, 0x49, 0x5a, 0x70, 0xd9, 0x2d, 0xf8, 0x77, 0xc6, 0x40, 0x81, 0x6b, 0xf1,
    0x33, 0x22, 0x2d, 0xb4, 0x40, 0x8f, 0x03, 0x72, 0x02, 0x0a, 0xfa, 0x94, 0xad, 0xbf, 0x34, 0x5f, 0x02,
    0x5c, 0x0e, 0x70, 0xc4, 0x4e, 0x48, 0x44, 0x60, 0xb7, 0xa3, 0x5c, 0x60, 0x8e, 0xca, 0xfe, 0xb3, 0x4e,
    0x60, 0x7f, 0xef, 0x11, 0xbe, 0x98, 0x40, 0x35, 0x01, 0x94, 0xc0, 0x95, 0xec, 0x5b, 0xd6, 0x67, 0xf6,
    0xf5, 0x21, 0x5f, 0xc7, 0x3f, 0xea, 0x60, 0x29, 0xa2, 0x87, 0x08, 0xe9, 0xba, 0xea, 0xdf, 0x7a, 0x47,
    0x50, 0x3b, 0x0a, 0x44, 0xdb, 0x72, 0xa4, 0x7d, 0x35, 0xba, 0xa2, 0x89, 0xdf, 0x74, 0xcb, 0xd2, 0xaf,
    0x0a, 0x63, 0x11, 0x1b, 0x47, 0x1c, 0xd9, 0xee, 0x15, 0xcd, 0x01, 0x67, 0x2c, 0x44, 0xcc, 0x06, 0xd2,
    0x14, 0xd4, 0xb8, 0x1f, 0x45, 0x3a, 0x28, 0x92, 0x9f, 0xdc, 0xb7, 0x75, 0xf3, 0x8b, 0x28, 0x57, 0x0f,
    0x75, 0xf6, 0xdf, 0xb5, 0x9a, 0x89, 0x8c, 0x14, 0xfb, 0x31, 0x00, 0x61, 0xd7, 0xf1, 0x7d, 0x0f, 0x6c,
    0x20, 0xb1, 0xc1, 0x97, 0x59, 0x6c, 0xe8, 0x06, 0xcb, 0xa5, 0x11, 0x5c, 0xb3, 0xe4, 0x56, 0x90, 0xba,
    0x4f, 0x79, 0x8c, 0x27, 0x55, 0xd9, 0x6a, 0x17, 0x4e, 0xf3, 0xa3, 0xdf, 0x06, 0x2c, 0x8f, 0x99, 0xb5,
    0x1b, 0x5a, 0xdf, 0xd4, 0xf1, 0x0c, 0x9d, 0x60, 0x05, 0x71, 0x4e, 0x8a, 0xe0, 0xfc, 0x30, 0x48, 0x71,
    0xd6, 0x39, 0x92, 0x05, 0xc4, 0x4d, 0x28, 0x16, 0xfb, 0xdd, 0xaa, 0x83, 0xcf, 0x27, 0x1c, 0x44, 0xeb,
    0x2e, 0x97, 0x36, 0x55, 0xe6, 0xdf, 0x3b, 0x85, 0x76, 0x3b, 0x3f, 0x6b, 0xcf, 0xda, 0x47, 0x61, 0x4f,
    0xa8, 0xd8, 0xd7, 0xaf, 0xc0, 0xd1, 0x7a, 0x80, 0x5d, 0xfd, 0xe1, 0xce, 0xaf, 0x3d, 0x88, 0x76, 0xd3,
    0x42, 0x9b, 0x0d, 0xec, 0x12, 0x74, 0xe0, 0x63, 0x75, 0xa1, 0xeb, 0x85, 0xce, 0x2b, 0x86, 0xe4, 0xc2,
    0xab, 0x77,
};

// Builds a key object holding just the prime and the generator, with no key pair in it. Returns
// NULL on failure, leaving OpenSSL's error queue for the caller to clear.
static EVP_PKEY* ZelCsTlsTransportOpenSslDhCreate(void)
{
    const unsigned char generator = 5;
    // Reads the table as a big-endian number; its 512 bytes give the 4096 bits.
    BIGNUM* p = BN_bin2bn(kDhPrime4096_, sizeof kDhPrime4096_, NULL);
    BIGNUM* g = BN_bin2bn(&generator, 1, NULL);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = NULL;
    EVP_PKEY_CTX* context = NULL;
    EVP_PKEY* key = NULL;
    // The builder keeps pointers to p and g until OSSL_PARAM_BLD_to_param has run, so neither may
    // be freed before then. Any step that fails leaves params NULL, and the following steps are
    // skipped.
    if (p != NULL && g != NULL && builder != NULL &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_FFC_G, g) == 1)
        params = OSSL_PARAM_BLD_to_param(builder);
    if (params != NULL)
        context = EVP_PKEY_CTX_new_from_name(NULL, "DH", NULL);
    if (context != NULL && (EVP_PKEY_fromdata_init(context) != 1 ||
                            EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEY_PARAMETERS, params) != 1))
        key = NULL;
    // These functions all accept NULL, so one clean-up serves success and every partial failure.
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(g);
    BN_free(p);
    return key;
}

// Initialises a transport in memory supplied by the caller and returns it, or NULL with everything
// undone. The base transport, timer manager and allocator are borrowed: they are not released on
// destruction and must outlive the transport. A NULL addressType becomes "TLS"; a NULL
// timerManager means that no cleanup timer runs.
ZelCsTlsTransport* ZelCsTlsTransportConstruct(ZelCsTlsTransport* transport, const char* addressType,
                                              ZelTransport* baseTransport, ZelTimerManager* timerManager,
                                              ZelAllocator* allocator)
{
    if (transport == NULL || baseTransport == NULL || allocator == NULL)
        return NULL;
    memset((void*)transport, 0, sizeof *transport);
    if (ZelCsTlsTransportOpenSslInitialize() < 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConstruct: OpenSslInitialize failed.");
        return NULL;
    }
    if (ZelStringConstructCStr(&transport->addressType, addressType != NULL ? addressType : "TLS", allocator) ==
        NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConstruct: StringConstructCStr of addressType failed.");
        return NULL;
    }
    const char* baseName = ZelTransportGetPlugInName(baseTransport);
    // The part before the slash has to match PLUGIN_PREFIX_, or the setters would no longer
    // recognise this transport's addresses.
    if (ZelStringConstructFormatted(&transport->plugInName, allocator, "%s/%s", "ZelCsTls",
                                    baseName != NULL ? baseName : "") == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConstruct: StringConstructCStr of plugInName failed.");
        ZelStringDestruct(&transport->addressType);
        return NULL;
    }
    // The tables are filled one after another, and the first failure ends the chain and sets the
    // message. The tables need no undoing, so all four cases share the clean-up below.
    const char* tableFailure = NULL;
    if (ZelTransportPlugInConstruct(&transport->transportTable, ZelCsTlsTransportCreateSocket, NULL,
                                    ZelCsTlsTransportDestroySocket, ConstructAddress_,
                                    ConstructAddressFromSocketAddress_, ConstructAddressFromString_,
                                    CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_,
                                    GetAddressType_, GetPlugInName_, ZelTransportAnswerTrue, ZelTransportAnswerFalse,
                                    ZelTransportAnswerFalse, IsRelayed_) == NULL)
        tableFailure = "TlsTransportConstruct: TransportPlugInConstruct failed.";
    else if (ZelTransportSocketPlugInConstruct(&transport->socketTable, SocketStart_, NULL, SocketStop_,
                                               ZelCsTlsTransportSocketCreateConnection,
                                               ZelCsTlsTransportSocketDestroyConnection, SocketGetLocalAddress_, NULL,
                                               NULL, NULL, NULL, SocketGetDscp_, SocketSetDscp_,
                                               SocketAcceptsAddress_) == NULL)
        tableFailure = "TlsTransportConstruct: TransportSocketPlugInConstruct failed.";
    else if (ZelCsTlsTransportConnectionPlugInFill_(&transport->connectionTable) == NULL)
        tableFailure = "TlsTransportConstruct: TransportConnectionPlugInConstruct failed.";
    else if (ZelCsTlsTransportReceiverPlugInFill_(&transport->receiverTable) == NULL)
        tableFailure = "TlsTransportConstruct: TransportReceiverPlugInConstruct failed.";
    if (tableFailure != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", tableFailure);
        ZelStringDestruct(&transport->plugInName);
        ZelStringDestruct(&transport->addressType);
        return NULL;
    }
    // Callers reach every function through this pointer, so it is set only once all four tables
    // are filled.
    transport->base.plugIn = &transport->transportTable;

    transport->dhParameters = ZelCsTlsTransportOpenSslDhCreate();
    if (transport->dhParameters == NULL)
    {
        ERR_clear_error();
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConstruct: OpenSslDhCreate failed.");
        ZelStringDestruct(&transport->plugInName);
        ZelStringDestruct(&transport->addressType);
        return NULL;
    }
    ZelPointerListConstruct(&transport->acceptList, allocator);
    ZelMutexConstruct(&transport->acceptListLock);
    // The timer is constructed but not started here, because its callback receives the transport
    // and the fields below are not set yet.
    if (timerManager != NULL &&
        ZelTimerConstruct(&transport->cleanupTimer, ZelCsTlsTransportAcceptListCheck, transport, timerManager) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "TlsTransportConstruct: ZelTimerConstruct failed.");
        ZelMutexDestruct(&transport->acceptListLock);
        EVP_PKEY_free(transport->dhParameters);
        ZelStringDestruct(&transport->plugInName);
        ZelStringDestruct(&transport->addressType);
        return NULL;
    }
    transport->baseTransport = baseTransport;
    transport->allocator = allocator;
    transport->timerManager = timerManager;
    transport->stopping = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "TLS Transport %p constructed (addressType:%s, cleanupTimer:%s)", (void*)transport,
         transport->addressType.data, timerManager != NULL ? "Y" : "N");
    // Started as the very last step, when every field that the callback could read has its value.
    if (timerManager != NULL)
        ZelTimerStart(&transport->cleanupTimer, CLEANUP_PERIOD_);
    return transport;
}

// Shuts down in stages: mark as stopping, stop the timer, destroy the connections on the accept
// list, then release what is left. The transport's own memory stays with the caller, as does the
// base transport.
void ZelCsTlsTransportDestruct(ZelCsTlsTransport* transport)
{
    if (transport == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "Destructing TLS Transport %p", (void*)transport);
    // The flag is set under the list's lock, so code that checks it while holding that lock sees
    // either the state before the shutdown or the stop, and nothing in between.
    ZelMutexLock(&transport->acceptListLock);
    transport->stopping = 1;
    ZelMutexUnlock(&transport->acceptListLock);
    if (transport->timerManager != NULL)
    {
        // The lock must be free here: if stopping waits for a running callback that needs the
        // lock, holding it would block both for good.
        ZelMutexAssertNotHeld(&transport->acceptListLock);
        ZelTimerStop(&transport->cleanupTimer);
        // Takes one connection per round and starts again from the front each time, because the
        // list may change while the lock is released, so an iterator kept across rounds could
        // point at an erased node.
        for (;;)
        {
            ZelMutexLock(&transport->acceptListLock);
            ZelPointerListNode* node = ZelListBegin(&transport->acceptList);
            if (node == ZelListEnd(&transport->acceptList))
            {
                ZelMutexUnlock(&transport->acceptListLock);
                break;
            }
            ZelCsTlsTransportConnection* connection = static_cast<ZelCsTlsTransportConnection*>(node->element);
            ZelPointerListErase(&transport->acceptList, node);
            // The node is gone after the erase, so the connection must not keep pointing at it
            // when it is destroyed below.
            connection->acceptListNode = NULL;
            ZelMutexUnlock(&transport->acceptListLock);
            // Runs without the lock, since destroying a connection can wait for an event in
            // progress on another thread.
            ZelCsTlsTransportConnectionDestroy(connection);
        }
        ZelMutexAssertNotHeld(&transport->acceptListLock);
        ZelTimerDestruct(&transport->cleanupTimer);
    }
    ZelMutexDestruct(&transport->acceptListLock);
    ZelPointerListClear(&transport->acceptList);
    // Drops the reference taken at construction, once the accept list has been dealt with.
    EVP_PKEY_free(transport->dhParameters);
    ZelStringDestruct(&transport->plugInName);
    ZelStringDestruct(&transport->addressType);
}
