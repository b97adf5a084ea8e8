/*
 * Runs the endpoint's side of the exchange with one manager contact. A notification goes through
 * SendNotification_, which finds or creates the contact, draws an id and registers a request; the
 * acknowledgement, error or timeout for that id then ends in an Ack handler. A received command
 * goes through ProcessMsg and ProcessCommand to its handler, which answers through SendOn_. The
 * client lock guards the address, TLS data, contact, verification result and id counter, and is
 * released before a handler is called. DisconnectQm drops the contact, so the next send builds a
 * new one from the stored address.
 */
#include "signaling/cs/ZelCsEmcpClient.h"

#include "Zel/Os/ZelLog.h"
#include "web/ZelCsTlsCert.h"

#include <string.h>

// Reads a variable named client from the calling scope. The format is joined to a literal prefix,
// so it must be a string literal too, and it begins with a space or colon because the endpoint id
// is printed right before it.
#define LOG_(level, format, ...)                                                                                     \
    ZEL_LOG(level, ZelCsEmcpGetLogCategory(), "EmcpClient %s" format, Id_(client), ##__VA_ARGS__)

// Given to every request that SendNotification_ sends; if it runs out first, the timeout callback
// reports the missing acknowledgement. The value does not fit in 32 bits, hence the 64-bit type.
static const int64_t kRequestTimeout_ = 8000000000LL;
// Used only for contacts that the client connects itself; one built from an incoming connection is
// not given a delay.
static const int64_t kReconnectDelay_ = 5000000000LL;

// The endpoint id is written only by construct and destruct, so log lines may read it with or
// without the client lock.
static const char* Id_(const ZelCsEmcpClient* client)
{
    return client->epId.data != NULL ? client->epId.data : "";
}

static const char* Text_(const ZelString* text)
{
    // A %s must not get a null pointer, so a missing string and a string without data both print
    // as the word NULL.
    return text != NULL && text->data != NULL ? text->data : "NULL";
}

// Kinds count from 1, so the table is read at kind - 1: 3 gives Heartbeat, while 0 and 7 give
// UNKNOWN. The kind can come straight from a received message, so the range check is what keeps
// the read inside the table.
const char* ZelCsEmcpClientNotificationGetName(uint32_t kind)
{
    static const char* const names[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck"};
    return kind >= 1 && kind <= 6 ? names[kind - 1] : "UNKNOWN";
}

const char* ZelCsEmcpClientCommandGetName(uint32_t kind)
{
    // The order follows the command numbers: 1 gives Connect and 11 gives Reset, at index 10. A
    // new command needs its name at the end and a higher upper bound in the check below.
    static const char* const names[] = {"Connect",    "StartUpdates",   "JoinConf", "LeaveConf",
                                        "StartRing",  "StopRing",       "StartAlert", "StopAlert",
                                        "EndpointStatus", "AppMsg", "Reset"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "UNKNOWN";
}

/* ---- optional strings ---- */

static void Drop_(ZelString* storage, ZelString** pointer)
{
    // The pointer doubles as the "is built" flag of its storage: non-NULL means that there is a
    // string to destruct. Clearing it afterwards makes a second call do nothing.
    if (*pointer != NULL)
        ZelStringDestruct(storage);
    *pointer = NULL;
}

static ZelBool Keep_(ZelString* storage, ZelString** pointer, const ZelString* value)
{
    // The storage holds one string at a time, so the old one goes before the new copy is built
    // over it. If the copy then fails, the pointer is still NULL and no later Drop_ touches the
    // unbuilt storage.
    Drop_(storage, pointer);
    // A NULL value is a valid setting, "not given", and counts as success. An empty string is
    // different: it is copied and the pointer is set.
    if (value == NULL)
        return ZEL_TRUE;
    if (ZelStringConstructCopy(storage, value) == NULL)
        return ZEL_FALSE;
    *pointer = storage;
    return ZEL_TRUE;
}

// Puts the client back to having no TLS data. The address functions call it with the lock held;
// destruct calls it once the contact manager is gone. Running it twice is harmless because Drop_
// skips what is already absent.
static void DropSecurity_(ZelCsEmcpClient* client)
{
    Drop_(&client->caList, &client->caListPtr);
    Drop_(&client->certificate, &client->certificatePtr);
    Drop_(&client->privateKey, &client->privateKeyPtr);
    Drop_(&client->keyPassword, &client->keyPasswordPtr);
    client->tls12Only = ZEL_FALSE;
}

/* ---- life ---- */

static void ZelCsEmcpClientContactMsgReceived(ZelCsContactMgrContact* contact, void* user,
                                              ZelCsConnMgrConn* connection, const uint8_t* data, uint32_t length);
// Declared ahead because construct stores the address of each callback, while the bodies stand
// after the processing functions they call.
static void ZelCsEmcpClientContactRequestTimeout(ZelCsContactMgrContact* contact, void* user, uint32_t requestNum,
                                                 int32_t requestType, void* requestData);
static ZelBool ZelCsEmcpClientMsgReceived(ZelCsContactMgr* manager, void* user, ZelCsConnMgrConn* connection,
                                          const uint8_t* data, uint32_t length);

// Builds the members in a fixed order and, when a step fails, takes the finished ones down in
// reverse, so after NULL the caller has nothing to destruct. No contact is made here: that happens
// on the first send or on an incoming Connect.
ZelCsEmcpClient* ZelCsEmcpClientConstruct(ZelCsEmcpClient* client, const ZelString* sysVersion,
                                          const ZelString* epId, ZelTimerManager* timerManager,
                                          uint32_t socketEngineCount, int32_t threadPriority,
                                          const ZelCsConnMgrProxyInfo* proxyInfo, int32_t precedence,
                                          ZelBool enableTls, const ZelCsEmcpClientCallbacks* handlers,
                                          void* handlerData)
{
    if (client == NULL || epId == NULL || epId->size == 0 || timerManager == NULL || socketEngineCount == 0 ||
        handlers == NULL)
        return NULL;
    // Views the handler struct as an array so that one loop can refuse a missing handler; the rest
    // of the code calls handlers without testing them. The 17 are 6 acknowledgement and 11 command
    // handlers. Adding one stops the build at the assert until the count there and the array size
    // are both raised.
    typedef void (*Slot_)(void);
    static_assert(sizeof(ZelCsEmcpClientCallbacks) == 17 * sizeof(Slot_), "17 handlers");
    Slot_ slots[17];
    memcpy(slots, handlers, sizeof slots);
    for (Slot_ slot : slots)
        if (slot == NULL)
            return NULL;
    // Makes each optional string pointer and the contact NULL and the secure and verified flags
    // false, which the code reads as "absent". It has to come before the first member is built, or
    // it would wipe that member.
    memset((void*)client, 0, sizeof *client);
    // Chosen once, here: with no sysVersion given the version current at this moment is used, and
    // SendJoin keeps sending it even if the compatibility mode changes later.
    if (ZelStringConstructCopy(&client->sysVersion, sysVersion != NULL ? sysVersion : ZelCsEmcpGetVersion()) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsEmcpGetLogCategory(),
                "EmcpClient construct failed - StringConstructCopy of sysVersion failed.");
        return NULL;
    }
    if (ZelStringConstructCopy(&client->epId, epId) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsEmcpGetLogCategory(),
                "EmcpClient construct failed - StringConstructCopy of epId failed.");
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    if (ZelMutexConstruct(&client->lock) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsEmcpGetLogCategory(), "EmcpClient construct failed - MutexConstruct failed.");
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    if (ZelStringConstructDefault(&client->qmHostName, ZelMallocAllocatorGetDefault()) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsEmcpGetLogCategory(), "EmcpClient construct failed - StringConstructDefault failed.");
        ZelMutexDestruct(&client->lock);
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    // Static, so the table stays valid after construct returns should the contact manager keep the
    // pointer.
    static const ZelCsContactMgrCallbacks contactCallbacks = {ZelCsEmcpClientContactMsgReceived,
                                                              ZelCsEmcpClientContactRequestTimeout};
    // The last step that can fail. The final argument is the user pointer that
    // ZelCsEmcpClientMsgReceived casts back to the client; contacts get theirs separately in
    // ZelCsContactMgrNewContact.
    if (ZelCsContactMgrConstruct(&client->contactMgr, timerManager, socketEngineCount, threadPriority, proxyInfo,
                                 precedence, enableTls ? 1 : 0, &contactCallbacks, ZelCsEmcpClientMsgReceived,
                                 client) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsEmcpGetLogCategory(),
                "EmcpClient construct failed - ContactMgrConstruct failed.");
        ZelStringDestruct(&client->qmHostName);
        ZelMutexDestruct(&client->lock);
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    // The handler table is copied, so the caller's struct may go away after construct. handlerData
    // is kept as a bare pointer and must stay valid for as long as handlers can be called.
    client->handlers = *handlers;
    client->handlerData = handlerData;
    client->nextMessageId = 0;
    LOG_(ZEL_LOGLEVEL_INFO, " constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).",
         Text_(&client->sysVersion), (unsigned long)socketEngineCount, enableTls ? "TRUE" : "FALSE");
    return client;
}

void ZelCsEmcpClientDestruct(ZelCsEmcpClient* client)
{
    if (client == NULL)
        return;
    // Goes from the outside in. Without a current contact a late request timeout calls no handler,
    // and stopping comes before anything is torn down. The contact manager may be stopped a second
    // time here if the caller already used ZelCsEmcpClientStop.
    ZelCsEmcpClientDisconnectQm(client);
    ZelCsContactMgrStop(&client->contactMgr);
    LOG_(ZEL_LOGLEVEL_INFO, " destructed .");
    // Comes before the strings and the lock, since the manager's callbacks use them. The log line
    // above likewise needs the endpoint id, which goes near the end.
    ZelCsContactMgrDestruct(&client->contactMgr);
    DropSecurity_(client);
    Drop_(&client->qmId, &client->qmIdPtr);
    Drop_(&client->qmAddress, &client->qmAddressPtr);
    ZelStringDestruct(&client->qmHostName);
    ZelMutexDestruct(&client->lock);
    ZelStringDestruct(&client->epId);
    ZelStringDestruct(&client->sysVersion);
}

void ZelCsEmcpClientStart(ZelCsEmcpClient* client)
{
    if (client != NULL)
        ZelCsContactMgrStart(&client->contactMgr);
}

void ZelCsEmcpClientStop(ZelCsEmcpClient* client)
{
    if (client == NULL)
        return;
    // Clearing the contact first means that a timeout arriving during the stop finds its contact
    // no longer current and is ignored. The address and TLS data stay set.
    ZelCsEmcpClientDisconnectQm(client);
    ZelCsContactMgrStop(&client->contactMgr);
}

const ZelString* ZelCsEmcpClientGetEpId(ZelCsEmcpClient* client)
{
    // Points into the client, so it is good only until destruct.
    return client != NULL ? &client->epId : NULL;
}

/* ---- the manager's address ---- */

/* Lock held. */
static ZelBool ZelCsEmcpClientSetQmAddress(ZelCsEmcpClient* client, const ZelString* qmId, const ZelString* qmAddress)
{
    // The old pair goes first, so a failure below leaves the client with no address at all and not
    // with the previous one. Id and address are set or absent together; GetSendContact tests only
    // the address and then uses both.
    Drop_(&client->qmId, &client->qmIdPtr);
    Drop_(&client->qmAddress, &client->qmAddressPtr);
    // No address is a valid setting: it succeeds, ignores qmId and leaves the client passive,
    // waiting for the manager to connect.
    if (qmAddress == NULL || qmAddress->size == 0)
        return ZEL_TRUE;
    // Both callers test Allowed_ first, so an address without an id gets here only in mode 204,
    // and only then is the default name used.
    if (qmId != NULL)
    {
        if (ZelStringConstructCopy(&client->qmId, qmId) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, ": SetQmAddress failed - StringConstructCopy of qmId failed.");
            return ZEL_FALSE;
        }
    }
    else if (ZelStringConstructCStr(&client->qmId, "QuiloManager", ZelMallocAllocatorGetDefault()) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetQmAddress failed - StringConstructCStr of qmId failed.");
        return ZEL_FALSE;
    }
    // Set only after one of the two constructs has succeeded, since a non-NULL pointer tells Drop_
    // that there is a string to destruct.
    client->qmIdPtr = &client->qmId;
    if (ZelStringConstructCopy(&client->qmAddress, qmAddress) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetQmAddress failed - StringConstructCopy of qmAddress failed.");
        // Keeps the rule that an id never stays without its address.
        Drop_(&client->qmId, &client->qmIdPtr);
        return ZEL_FALSE;
    }
    client->qmAddressPtr = &client->qmAddress;
    return ZEL_TRUE;
}

static ZelBool Allowed_(const ZelString* qmId, const ZelString* qmAddress)
{
    // False in one case only: an address is given, the id is missing and the mode is not 204. With
    // mode 0 and a NULL id, a non-empty address is refused, while a NULL or empty address passes
    // because it merely clears the setting.
    return !(qmAddress != NULL && qmAddress->size > 0 && qmId == NULL && ZelCsEmcpGetCompatibilityMode() != 204);
}

// Sets an address to be reached without TLS. A contact that already exists is not touched: sends
// keep using it, and the new address counts only when GetSendContact has to make a contact, for
// instance after ZelCsEmcpClientDisconnectQm.
ZelBool ZelCsEmcpClientChangeQmAddress(ZelCsEmcpClient* client, const ZelString* qmId, const ZelString* qmAddress)
{
    if (client == NULL || !Allowed_(qmId, qmAddress))
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    LOG_(ZEL_LOGLEVEL_INFO, ": ChangeQmAddress for QM %s to %s.", Text_(qmId), Text_(qmAddress));
    ZelBool ok = ZelCsEmcpClientSetQmAddress(client, qmId, qmAddress);
    // Done even if setting the address failed, so the TLS data and host name of the former manager
    // never meet the next address.
    DropSecurity_(client);
    client->secure = ZEL_FALSE;
    ZelStringClear(&client->qmHostName);
    ZelMutexUnlock(&client->lock);
    return ok;
}

/* Lock held. */
static ZelBool ZelCsEmcpClientSetSecurityInfo(ZelCsEmcpClient* client, const ZelString* caList,
                                              const ZelString* certificate, const ZelString* privateKey,
                                              const ZelString* keyPassword, ZelBool tls12Only)
{
    DropSecurity_(client);
    // Must follow DropSecurity_, which sets this flag back to false.
    client->tls12Only = tls12Only;
    // A failed copy does not end the function, so each string that fails gets its own log line.
    // The set may then be partly filled; the caller drops all of it on a false result.
    ZelBool ok = ZEL_TRUE;
    if (!Keep_(&client->caList, &client->caListPtr, caList))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetSecurityInfo failed - StringConstructCopy of caList failed.");
        ok = ZEL_FALSE;
    }
    if (!Keep_(&client->certificate, &client->certificatePtr, certificate))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetSecurityInfo failed - StringConstructCopy of cert failed.");
        ok = ZEL_FALSE;
    }
    if (!Keep_(&client->privateKey, &client->privateKeyPtr, privateKey))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetSecurityInfo failed - StringConstructCopy of privateKey failed.");
        ok = ZEL_FALSE;
    }
    if (!Keep_(&client->keyPassword, &client->keyPasswordPtr, keyPassword))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetSecurityInfo failed - StringConstructCopy of keyPassword failed.");
        return ZEL_FALSE;
    }
    return ok;
}

// Keeps the host part of an address without its port, for VerifyQm to match against the manager's
// certificate. It takes no lock itself; ZelCsEmcpClientChangeQmAddressSecure calls it with the
// lock held. A NULL address gives an empty name.
ZelBool ZelCsEmcpClientSetQmHostName(ZelCsEmcpClient* client, const ZelString* address)
{
    const char* text = address != NULL && address->data != NULL ? address->data : "";
    uint32_t size = address != NULL ? address->size : 0;
    uint32_t from = 0;
    // Colons inside brackets belong to the host, so the search for the port starts behind the
    // closing bracket. In "[a:b]:1" the bracket is at 4, the search starts at 5 and finds the
    // colon there, and "[a:b]" is kept, brackets included. "qm:1" has no bracket and gives "qm".
    const char* bracket = (const char*)memchr(text, ']', size);
    if (bracket != NULL)
        from = (uint32_t)(bracket - text) + 1;
    // With nothing after the bracket, as in "[a:b]", from equals size; the test skips the search
    // and the whole text is kept.
    const char* colon = from < size ? (const char*)memchr(text + from, ':', size - from) : NULL;
    uint32_t length = colon != NULL ? (uint32_t)(colon - text) : size;
    if (ZelStringAssignCStrLen(&client->qmHostName, text, length) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": SetQmHostName failed - StringAssign of host name failed.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Sets an address together with the TLS data for reaching it, as one unit: either all of it is
// stored or none. As with ZelCsEmcpClientChangeQmAddress, an existing contact stays in use.
ZelBool ZelCsEmcpClientChangeQmAddressSecure(ZelCsEmcpClient* client, const ZelString* qmId,
                                             const ZelString* qmAddress, const ZelString* caList,
                                             const ZelString* certificate, const ZelString* privateKey,
                                             const ZelString* keyPassword, ZelBool tls12Only)
{
    if (client == NULL || !Allowed_(qmId, qmAddress))
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    /* Keys and passwords are never logged. */
    LOG_(ZEL_LOGLEVEL_INFO, ": ChangeQmAddressSecure for QM %s to %s.", Text_(qmId), Text_(qmAddress));
    ZelBool ok = ZelCsEmcpClientSetQmAddress(client, qmId, qmAddress);
    if (qmAddress != NULL && qmAddress->size > 0)
    {
        // Each step runs only if the ones before it succeeded, so ok is true only when address,
        // TLS strings and host name are all stored.
        ok = ok && ZelCsEmcpClientSetSecurityInfo(client, caList, certificate, privateKey, keyPassword, tls12Only) &&
             ZelCsEmcpClientSetQmHostName(client, qmAddress);
        client->secure = ok;
        if (!ok)
        {
            // A half-stored setting must not remain: with the address kept but secure false, the
            // next send would connect without TLS to a manager that was meant to be reached with
            // it.
            Drop_(&client->qmId, &client->qmIdPtr);
            Drop_(&client->qmAddress, &client->qmAddressPtr);
            DropSecurity_(client);
            ZelStringClear(&client->qmHostName);
        }
    }
    else
    {
        // Clearing the address clears the TLS data too. From then on secure follows the connection
        // on which the manager comes in, set in ConnectFromNew_.
        DropSecurity_(client);
        ZelStringClear(&client->qmHostName);
        client->secure = ZEL_FALSE;
    }
    ZelMutexUnlock(&client->lock);
    return ok;
}

/* ---- the manager contact ---- */

static ZelCsContactMgrContact* ZelCsEmcpClientGetSendContact(ZelCsEmcpClient* client)
{
    // Answers the current contact or makes one, always with a reference that the caller must
    // release. The lock is held through creating and connecting, so two threads that send at once
    // cannot each make a contact.
    ZelMutexLock(&client->lock);
    if (client->qmContact != NULL)
    {
        ZelCsContactMgrContact* contact = ZelCsContactMgrContactAddRef(client->qmContact);
        ZelMutexUnlock(&client->lock);
        return contact;
    }
    // Neither contact nor address: the client is passive and no manager has connected yet, so the
    // send fails.
    if (client->qmAddressPtr == NULL)
    {
        ZelMutexUnlock(&client->lock);
        return NULL;
    }
    // The last argument comes back as the user pointer in the contact's callbacks, which cast it
    // to the client.
    ZelCsContactMgrContact* contact =
        ZelCsContactMgrNewContact(&client->contactMgr, client->qmIdPtr, client->secure ? 1 : 0, client);
    if (contact == NULL)
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, ": GetSendContact failed - ContactMgrNewContact failed.");
        return NULL;
    }
    if (!ZelCsContactMgrConnectContact(&client->contactMgr, contact, client->qmAddressPtr, kReconnectDelay_, 1, 10, 1,
                                       client->caListPtr, client->certificatePtr, client->privateKeyPtr,
                                       client->keyPasswordPtr, client->tls12Only ? 1 : 0))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, ": GetSendContact failed - ConnectToContact failed.");
        // qmContact has not been set yet, so no other sender can have picked this contact up, and
        // the next send starts again with a fresh one.
        ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
        ZelCsContactMgrContactRelease(contact);
        return NULL;
    }
    // The client keeps the reference it got from NewContact; the extra one taken next is for the
    // caller.
    client->qmContact = contact;
    ZelCsContactMgrContactAddRef(contact);
    ZelMutexUnlock(&client->lock);
    return contact;
}

// Forgets the contact but keeps the address, so the next notification connects again. Requests
// still open on the old contact no longer reach an Ack handler by timeout, because the timeout
// callback ignores a contact that is not current.
void ZelCsEmcpClientDisconnectQm(ZelCsEmcpClient* client)
{
    if (client == NULL)
        return;
    ZelMutexLock(&client->lock);
    // Taken out of the client under the lock, so of two calls at the same time only one gets the
    // contact and its reference is released once.
    ZelCsContactMgrContact* contact = client->qmContact;
    client->qmContact = NULL;
    if (contact != NULL)
        LOG_(ZEL_LOGLEVEL_INFO, " DisconnectQm .");
    ZelMutexUnlock(&client->lock);
    if (contact == NULL)
        return;
    ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
    ZelCsContactMgrContactRelease(contact);
}

/* ---- notifications ---- */

/* Draws the next message id; the build gets it with the endpoint id as sender. */
template <typename Build>
static ZelBool SendNotification_(ZelCsEmcpClient* client, uint32_t kind, void* context, Build build)
{
    // The shared path of all notifications. False means that no Ack handler should be awaited for
    // a text that was never built or a contact that was not there; otherwise context comes back
    // through the Ack handler for this kind.
    if (client == NULL)
        return ZEL_FALSE;
    ZelCsContactMgrContact* contact = ZelCsEmcpClientGetSendContact(client);
    if (contact == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    // Counted under the lock so that threads sending together draw different ids: 0, then 1, and
    // back to 0 after 4294967295. An id is spent even if the build then fails.
    uint32_t id = client->nextMessageId++;
    ZelMutexUnlock(&client->lock);
    ZelString text;
    // A failed builder leaves text unbuilt, so only the contact reference is given back here and
    // text is not destructed.
    if (build(&text, id) == NULL)
    {
        ZelCsContactMgrContactRelease(contact);
        return ZEL_FALSE;
    }
    // The request is filed under the id with its kind and context.
    // ZelCsContactMgrContactRequestComplete hands both back when the answer arrives, and the
    // timeout callback gets them when none does.
    ZelBool sent = ZelCsContactMgrContactSendRequest(contact, id, (int32_t)kind, context, kRequestTimeout_, text.data,
                                                     text.size);
    ZelStringDestruct(&text);
    ZelCsContactMgrContactRelease(contact);
    return sent;
}

ZelBool ZelCsEmcpClientSendConnCheck(ZelCsEmcpClient* client, void* context)
{
    // Mode 204 has no such notification here: the build answers NULL and the call returns false.
    // The contact has been fetched, or even newly connected, by then.
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_CONN_CHECK, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpGetCompatibilityMode() == 204 ? NULL
                                                       : ZelCsEmcpConnCheckNotificationConstruct(out, id, &client->epId);
    });
}

ZelBool ZelCsEmcpClientSendExit(ZelCsEmcpClient* client, void* context)
{
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_EXIT, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpExitNotificationConstruct(out, id, &client->epId);
    });
}

ZelBool ZelCsEmcpClientSendHeartbeat(ZelCsEmcpClient* client, void* context)
{
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_HEARTBEAT, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpHeartbeatNotificationConstruct(out, id, &client->epId);
    });
}

ZelBool ZelCsEmcpClientSendJoin(ZelCsEmcpClient* client, void* context, const ZelString* localAddress,
                                const ZelString* sessionId, const ZelString* endpointName,
                                const ZelString* locationTag, const ZelString* externalAddress,
                                uint32_t heartbeatTimeout)
{
    // Passes the version stored at construct, not the one current now.
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_JOIN, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpJoinNotificationConstruct(out, id, &client->epId, &client->sysVersion, localAddress, sessionId,
                                                  endpointName, locationTag, externalAddress, heartbeatTimeout);
    });
}

ZelBool ZelCsEmcpClientSendEndpointChanged(ZelCsEmcpClient* client, void* context, const ZelString* conferenceId,
                                           const ZelString* routerId, ZelBool ringing, uint32_t lastRing,
                                           ZelBool alerting, uint32_t lastAlert)
{
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_ENDPOINT_CHANGED, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpEndpointChangedNotificationConstruct(out, id, &client->epId, conferenceId, routerId, ringing,
                                                             lastRing, alerting, lastAlert);
    });
}

ZelBool ZelCsEmcpClientSendAppEvent(ZelCsEmcpClient* client, void* context, const ZelDataBuffer* eventData)
{
    return SendNotification_(client, ZEL_CS_EMCP_REQUEST_APP_EVENT, context, [&](ZelString* out, uint32_t id) {
        return ZelCsEmcpAppEventNotificationConstruct(out, id, &client->epId, eventData);
    });
}

/* ---- responses ---- */

/* A command handle may outlive its connection: the answer goes only to a connection the manager
   still lists, held by a reference of its own while it is sent. */
static ZelCsConnMgrConn* Listed_(ZelCsEmcpClient* client, ZelCsConnMgrConn* connection)
{
    // Looks for the connection by address alone and does not read through the pointer until it is
    // found, because a handler may answer long after the connection has closed.
    ZelCsConnMgr* manager = &client->contactMgr.connMgr;
    ZelCsConnMgrConn* found = NULL;
    ZelMutexLock(&manager->lock);
    for (ZelPointerListNode* node = ZelListBegin(&manager->connections); node != ZelListEnd(&manager->connections);
         node = node->next)
    {
        if (node->element == connection)
        {
            // Taken while the list is still locked; after the unlock the manager could drop the
            // connection before the reference exists.
            found = ZelCsConnMgrConnAddRef(connection);
            break;
        }
    }
    ZelMutexUnlock(&manager->lock);
    return found;
}

template <typename Build>
static ZelBool SendOn_(ZelCsEmcpClient* client, ZelCsConnMgrConn* connection, Build build)
{
    // The shared path of responses and errors: find the connection, build the text, send it. It
    // does not take the client lock, which ConnectFromNew_ relies on when it answers with that
    // lock held. It does take the connection manager's lock, so the order is client lock first,
    // manager lock second.
    if (client == NULL || connection == NULL)
        return ZEL_FALSE;
    ZelCsConnMgrConn* held = Listed_(client, connection);
    if (held == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": answer not sent - connection %p is gone.", (void*)connection);
        return ZEL_FALSE;
    }
    ZelString text;
    ZelBool sent = ZEL_FALSE;
    // The text is destructed only if the builder made it; the held connection is released either
    // way.
    if (build(&text) != NULL)
    {
        sent = ZelCsConnMgrConnSendMsg(held, text.data, text.size);
        ZelStringDestruct(&text);
    }
    ZelCsConnMgrConnRelease(held);
    return sent;
}

// Makes one public send function for each command whose response is just a result code: reject
// true sends 1, false sends 0. The answer carries the command's message id, so the manager can
// match it.
#define RESPONSE_(Name, Builder)                                                                                    \
    ZelBool ZelCsEmcpClientSend##Name##Response(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,     \
                                               ZelBool reject)                                                     \
    {                                                                                                               \
        if (command == NULL)                                                                                        \
            return ZEL_FALSE;                                                                                       \
        return SendOn_(client, command->connection, [&](ZelString* out) {                                           \
            return Builder(out, command->messageId, &client->epId, reject ? 1u : 0u);                               \
        });                                                                                                         \
    }

RESPONSE_(StartUpdates, ZelCsEmcpStartUpdatesResponseConstruct)
RESPONSE_(JoinConf, ZelCsEmcpJoinConfResponseConstruct)
RESPONSE_(LeaveConf, ZelCsEmcpLeaveConfResponseConstruct)
RESPONSE_(StartRing, ZelCsEmcpStartRingResponseConstruct)
RESPONSE_(StopRing, ZelCsEmcpStopRingResponseConstruct)
RESPONSE_(StartAlert, ZelCsEmcpStartAlertResponseConstruct)
RESPONSE_(StopAlert, ZelCsEmcpStopAlertResponseConstruct)
RESPONSE_(Reset, ZelCsEmcpResetResponseConstruct)

ZelBool ZelCsEmcpClientSendConnectResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                           ZelBool connectOk)
{
    // The flag has the opposite sense to reject in the functions above: true accepts the
    // connection.
    if (command == NULL)
        return ZEL_FALSE;
    return SendOn_(client, command->connection, [&](ZelString* out) {
        return ZelCsEmcpConnectResponseConstruct(out, command->messageId, &client->epId, connectOk);
    });
}

ZelBool ZelCsEmcpClientSendEndpointStatusResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                                  const ZelString* conferenceId, const ZelString* routerId,
                                                  ZelBool ringing, uint32_t lastRing, ZelBool alerting,
                                                  uint32_t lastAlert)
{
    if (command == NULL)
        return ZEL_FALSE;
    return SendOn_(client, command->connection, [&](ZelString* out) {
        return ZelCsEmcpEndpointStatusResponseConstruct(out, command->messageId, &client->epId, conferenceId, routerId,
                                                        ringing, lastRing, alerting, lastAlert);
    });
}

ZelBool ZelCsEmcpClientSendAppMsgResponse(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                          ZelBool reject, const ZelDataBuffer* resultData)
{
    if (command == NULL)
        return ZEL_FALSE;
    return SendOn_(client, command->connection, [&](ZelString* out) {
        // An empty buffer is passed on as NULL, so the builder sees a single form of "no data".
        return ZelCsEmcpAppMsgResponseConstruct(out, command->messageId, &client->epId, reject ? 1u : 0u,
                                                resultData != NULL && resultData->size > 0 ? resultData : NULL);
    });
}

ZelBool ZelCsEmcpClientSendError(ZelCsEmcpClient* client, uint32_t messageId, ZelCsConnMgrConn* connection,
                                 uint32_t error)
{
    // Takes the id and connection directly, with no command handle, because a message may be
    // refused before a handle exists, for example for its version.
    return SendOn_(client, connection,
                   [&](ZelString* out) { return ZelCsEmcpErrorConstruct(out, messageId, &client->epId, error); });
}

/* ---- checking the manager ---- */

ZelBool ZelCsEmcpClientVerifyQm(ZelCsEmcpClient* client, ZelCsConnMgrConn* connection)
{
    // Decides whether messages on this connection may be acted on. ProcessMsg asks before each
    // command and ProcessAck before each matching acknowledgement, so the result is remembered per
    // connection.
    if (client == NULL || connection == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    /* Without a CA list the TLS link itself checked the chain against the system's authorities. */
    if (!connection->isSecure || client->caListPtr == NULL)
    {
        ZelMutexUnlock(&client->lock);
        return ZEL_TRUE;
    }
    // A good result counts only for the connection it was made on. After connection 7 was
    // verified, more messages on 7 skip the check, while one on 8 clears the flag and is checked
    // in full.
    if (connection->id != client->verifiedConnectionId)
        client->qmVerified = ZEL_FALSE;
    if (client->qmVerified)
    {
        ZelMutexUnlock(&client->lock);
        return ZEL_TRUE;
    }
    // Starts at a value other than 0, since 0 is what counts as a valid chain below.
    long verifyResult = -1;
    X509* certificate = ZelCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    ZelBool ok = ZEL_FALSE;
    // The order matters: without a certificate there is nothing to judge, and the host name is
    // compared only once the chain is known to be valid. A failure is not remembered, so the next
    // message on the connection is checked again.
    if (certificate == NULL)
        LOG_(ZEL_LOGLEVEL_WARNING, ": VerifyQm failed - QuiloManager provided no certificate.");
    else if (verifyResult != 0)
        LOG_(ZEL_LOGLEVEL_WARNING, ": VerifyQm failed - QuiloManager provided an invalid certificate (verifyResult=%ld).",
             verifyResult);
    else if (!ZelCsTlsCertVerifyHostName(certificate, &client->qmHostName))
        LOG_(ZEL_LOGLEVEL_WARNING, ": VerifyQm failed - QuiloManager host name did not verify against certificate.");
    else
    {
        client->verifiedConnectionId = connection->id;
        client->qmVerified = ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_INFO, ": VerifyQm - QuiloManager certificate verified.");
        ok = ZEL_TRUE;
    }
    // Reached by every outcome of the checks above, so the certificate fetched from the connection
    // is not leaked.
    ZelCsTlsCertFree(certificate);
    ZelMutexUnlock(&client->lock);
    return ok;
}

/* ---- receiving ---- */

static void ZelCsEmcpClientSignalNoAck_(ZelCsEmcpClient* client, uint32_t kind, void* context)
{
    // Tells the handler for this kind that its notification got no usable answer: the flag is
    // false, codes are 0 and strings NULL, and only context says which send it was. Timeouts,
    // error messages, mismatched kinds and unreadable acknowledgements all end here.
    const ZelCsEmcpClientCallbacks* h = &client->handlers;
    void* data = client->handlerData;
    switch (kind)
    {
    case ZEL_CS_EMCP_REQUEST_JOIN:
        h->JoinAck(client, data, context, ZEL_FALSE, 0, NULL, NULL, NULL);
        break;
    case ZEL_CS_EMCP_REQUEST_EXIT:
        h->ExitAck(client, data, context, ZEL_FALSE);
        break;
    case ZEL_CS_EMCP_REQUEST_HEARTBEAT:
        h->HeartbeatAck(client, data, context, ZEL_FALSE, 0);
        break;
    case ZEL_CS_EMCP_REQUEST_ENDPOINT_CHANGED:
        h->EndpointChangedAck(client, data, context, ZEL_FALSE, 0);
        break;
    case ZEL_CS_EMCP_REQUEST_APP_EVENT:
        h->AppEventAck(client, data, context, ZEL_FALSE, 0);
        break;
    case ZEL_CS_EMCP_REQUEST_CONN_CHECK:
        h->ConnCheckAck(client, data, context, ZEL_FALSE, NULL, NULL);
        break;
    default:
        break;
    }
}

static void ZelCsEmcpClientProcessAck(ZelCsEmcpClient* client, uint32_t kind, void* context,
                                      const ZelCsEmcpMessage* message, const ZelString* senderId,
                                      ZelCsConnMgrConn* connection)
{
    // kind is what the client sent and subKind what the manager answered. If a Heartbeat is
    // answered with an Exit acknowledgement, HeartbeatAck is called with false, because that is
    // the request the caller is waiting on.
    if (message->subKind != kind)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
             ZelCsEmcpClientNotificationGetName(kind), ZelCsEmcpClientNotificationGetName(message->subKind));
        ZelCsEmcpClientSignalNoAck_(client, kind, context);
        return;
    }
    // The request is already completed at this point, so a failed check must still signal NoAck;
    // no timeout will follow to do it.
    if (!ZelCsEmcpClientVerifyQm(client, connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": Security check of QuiloManager failed, signaling NoAck.");
        ZelCsEmcpClientSignalNoAck_(client, kind, context);
        return;
    }
    const ZelCsEmcpClientCallbacks* h = &client->handlers;
    void* data = client->handlerData;
    // Set by each case to whether the fields could be read. A handler is called in the switch only
    // when it is true, and the block after the switch covers false, so a known kind gets exactly
    // one call.
    ZelBool ok = ZEL_FALSE;
    uint32_t code = 0;
    switch (kind)
    {
    case ZEL_CS_EMCP_REQUEST_JOIN:
    {
        const ZelString *version = NULL, *sessionId = NULL, *participantId = NULL;
        ok = ZelCsEmcpMessageGetAcknowledgementJoin(message, &code, &version, &sessionId, &participantId);
        // The strings lead into the message, which ProcessMsg destructs after the handler returns;
        // a handler that needs them later must copy them.
        if (ok)
            h->JoinAck(client, data, context, ZEL_TRUE, code, version, sessionId, participantId);
        break;
    }
    case ZEL_CS_EMCP_REQUEST_EXIT:
        ok = ZelCsEmcpMessageGetAcknowledgementExit(message);
        if (ok)
            h->ExitAck(client, data, context, ZEL_TRUE);
        break;
    case ZEL_CS_EMCP_REQUEST_HEARTBEAT:
        ok = ZelCsEmcpMessageGetAcknowledgementHeartbeat(message, &code);
        if (ok)
            h->HeartbeatAck(client, data, context, ZEL_TRUE, code);
        break;
    case ZEL_CS_EMCP_REQUEST_ENDPOINT_CHANGED:
        ok = ZelCsEmcpMessageGetAcknowledgementEndpointChanged(message, &code);
        if (ok)
            h->EndpointChangedAck(client, data, context, ZEL_TRUE, code);
        break;
    case ZEL_CS_EMCP_REQUEST_APP_EVENT:
        ok = ZelCsEmcpMessageGetAcknowledgementAppEvent(message, &code);
        if (ok)
            h->AppEventAck(client, data, context, ZEL_TRUE, code);
        break;
    case ZEL_CS_EMCP_REQUEST_CONN_CHECK:
    {
        ZelString local;
        // The address is asked for only if the acknowledgement was readable, and ok is true only
        // if both worked, so local is destructed exactly when it was built.
        ok = ZelCsEmcpMessageGetAcknowledgementConnCheck(message) &&
             ZelCsConnMgrConnGetLocalAddressStr(connection, &local) != NULL;
        if (ok)
        {
            h->ConnCheckAck(client, data, context, ZEL_TRUE, senderId, &local);
            ZelStringDestruct(&local);
        }
        break;
    }
    default:
        LOG_(ZEL_LOGLEVEL_ERROR, ": Unknown Acknowledgement (%d) received from %s.", (int)kind, Text_(senderId));
        break;
    }
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": %s Acknowledgement from %s could not be processed, signaling NoAck.",
             ZelCsEmcpClientNotificationGetName(kind), Text_(senderId));
        ZelCsEmcpClientSignalNoAck_(client, kind, context);
    }
}

static ZelBool ZelCsEmcpClientCommandConstruct(ZelCsEmcpClientCommand* command, ZelCsConnMgrConn* connection,
                                               uint32_t messageId)
{
    // Keeps the bare connection pointer and takes no reference. That is why answers go through
    // Listed_, which finds out whether the connection is still there.
    command->connection = connection;
    command->messageId = messageId;
    return ZEL_TRUE;
}

/* The incoming Connect on a connection no contact has taken (passive mode). */
static void ConnectFromNew_(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command, const ZelString* senderId,
                            const ZelString* endpointId, ZelBool ok)
{
    ZelCsConnMgrConn* connection = command->connection;
    // Held from the checks until the answer is sent, so that two managers connecting at once
    // cannot both find the place free.
    ZelMutexLock(&client->lock);
    // UINT32_MAX stands for "not refused"; anything else is the error code to send.
    uint32_t refuse = UINT32_MAX;
    ZelString local;
    ZelBool haveLocal = ZEL_FALSE;
    // A configured address means that the client connects by itself, so an incoming manager is
    // turned away. The next test allows only one manager at a time. The local address is fetched
    // last, so haveLocal stays false on the first two refusals.
    if (client->qmAddressPtr != NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": incoming connection from %s not allowed, responding with BadConnection.",
             Text_(senderId));
        refuse = ZEL_CS_EMCP_ERROR_BAD_CONNECTION;
    }
    else if (client->qmContact != NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": incoming connection from %s when one already exists to %s, responding with "
                                   "BadSenderId.",
             Text_(senderId), Text_(&client->qmContact->id));
        refuse = ZEL_CS_EMCP_ERROR_BAD_SENDER_ID;
    }
    else if (!(haveLocal = ZelCsConnMgrConnGetLocalAddressStr(connection, &local) != NULL))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": GetConnLocalAddressStr failed on incoming connection from %s, responding with "
                                   "SysError.",
             Text_(senderId));
        refuse = ZEL_CS_EMCP_ERROR_SYS_ERROR;
    }
    ZelCsContactMgrContact* contact = NULL;
    // With ok false the Connect named another endpoint. That is no refusal by error: no contact is
    // made, and the code below sends a Connect response saying no and still tells the handler.
    if (refuse == UINT32_MAX && ok)
    {
        client->secure = connection->isSecure;
        contact = ZelCsContactMgrNewContact(&client->contactMgr, senderId, connection->isSecure, client);
        if (contact == NULL)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, ": ContactMgrNewContact failed on incoming connection from %s, responding with "
                                       "SysError.",
                 Text_(senderId));
            refuse = ZEL_CS_EMCP_ERROR_SYS_ERROR;
        }
        else if (!ZelCsContactMgrContactUseConn(contact, &client->contactMgr.connMgr, connection))
        {
            // The contact exists but has no connection, so it is removed again; setting it to NULL
            // keeps the later code from releasing it twice.
            ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
            ZelCsContactMgrContactRelease(contact);
            contact = NULL;
            LOG_(ZEL_LOGLEVEL_WARNING,
                 ": UseConnection failed on incoming connection from %s, responding with SysError.", Text_(senderId));
            refuse = ZEL_CS_EMCP_ERROR_SYS_ERROR;
        }
        else
            client->qmContact = contact;
    }
    if (refuse != UINT32_MAX)
    {
        // local exists here only if the third test was reached and passed, hence the flag. The
        // lock is no longer needed to send the error.
        ZelMutexUnlock(&client->lock);
        if (haveLocal)
            ZelStringDestruct(&local);
        ZelCsEmcpClientSendError(client, command->messageId, connection, refuse);
        return;
    }
    // Sent before the handler runs, so the manager sees the answer ahead of anything the handler
    // sends. From here on local is always built, and both ways out destruct it.
    if (!ZelCsEmcpClientSendConnectResponse(client, command, ok))
    {
        // Undoes the registration, which lets the manager try again on a new connection and not
        // meet BadSenderId. With ok false there was no contact, and NULL is what the field already
        // held.
        client->qmContact = NULL;
        ZelMutexUnlock(&client->lock);
        if (contact != NULL)
        {
            ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
            ZelCsContactMgrContactRelease(contact);
        }
        LOG_(ZEL_LOGLEVEL_WARNING, ": ConnectResponse failed on incoming connection from %s, ignoring request.",
             Text_(senderId));
        ZelStringDestruct(&local);
        return;
    }
    ZelMutexUnlock(&client->lock);
    // Runs after the unlock, so the handler may call functions of the client that take the lock,
    // such as the notification senders.
    client->handlers.Connect(client, client->handlerData, endpointId, senderId, &local, ok);
    ZelStringDestruct(&local);
}

static void ZelCsEmcpClientProcessCommand(ZelCsEmcpClient* client, const ZelCsEmcpClientCommand* command,
                                          const ZelCsEmcpMessage* message, const ZelString* senderId,
                                          ZelCsContactMgrContact* contact)
{
    // Sorts commands by their contact before looking at the content: a contact that is no longer
    // current gets Disconnecting, and a connection without a contact may only send Connect. The
    // rest go to the handler for their kind.
    ZelMutexLock(&client->lock);
    ZelBool current = contact != NULL && contact == client->qmContact;
    ZelMutexUnlock(&client->lock);
    if (contact != NULL && !current)
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": Command received on old contact (%s), responding with Disconnecting.",
             Text_(&contact->id));
        ZelCsEmcpClientSendError(client, command->messageId, command->connection, ZEL_CS_EMCP_ERROR_DISCONNECTING);
        return;
    }
    if (contact == NULL && message->subKind != ZEL_CS_EMCP_COMMAND_CONNECT)
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": Did not receive Connect message from new contact (%s), responding with "
                                "ConnectExpected.",
             Text_(senderId));
        ZelCsEmcpClientSendError(client, command->messageId, command->connection, ZEL_CS_EMCP_ERROR_CONNECT_EXPECTED);
        return;
    }
    // Each handler has to send the response itself, at once or later. The command it gets lives on
    // the stack of ProcessMsg, so a handler that answers later must copy the struct.
    const ZelCsEmcpClientCallbacks* h = &client->handlers;
    void* data = client->handlerData;
    ZelBool ok = ZEL_FALSE;
    switch (message->subKind)
    {
    case ZEL_CS_EMCP_COMMAND_CONNECT:
    {
        const ZelString* endpointId = NULL;
        if (!ZelCsEmcpMessageGetCommandConnect(message, &endpointId))
            break;
        // Only a Connect that cannot be read gets BadMessage. From here on this case sends its own
        // answers, including the one for a wrong endpoint id.
        ok = ZEL_TRUE;
        ZelBool named = ZelStringEqual(endpointId, &client->epId);
        if (contact == NULL)
        {
            ConnectFromNew_(client, command, senderId, endpointId, named);
            break;
        }
        // A Connect from the known manager, for instance after it switched to a new connection.
        // With the right endpoint id it is just answered, and the Connect handler is not called;
        // with a wrong id the handler is told, with false.
        ZelCsEmcpClientSendConnectResponse(client, command, named);
        if (!named)
        {
            ZelString local;
            // The address is only extra information here, so the handler gets NULL if it cannot be
            // had.
            ZelBool haveLocal = ZelCsConnMgrConnGetLocalAddressStr(command->connection, &local) != NULL;
            h->Connect(client, data, endpointId, senderId, haveLocal ? &local : NULL, ZEL_FALSE);
            if (haveLocal)
                ZelStringDestruct(&local);
        }
        break;
    }
    case ZEL_CS_EMCP_COMMAND_START_UPDATES:
        // The assignment inside the condition is meant: ok both guards the handler call and tells
        // the code after the switch whether to answer BadMessage. The cases below do the same.
        if ((ok = ZelCsEmcpMessageGetCommandStartUpdates(message)))
            h->StartUpdates(client, data, command);
        break;
    case ZEL_CS_EMCP_COMMAND_JOIN_CONF:
    {
        const ZelString *conferenceId = NULL, *displayName = NULL, *routerId = NULL, *routerAddress = NULL,
                        *routerInfo = NULL;
        const ZelDataBuffer* appInfo = NULL;
        ZelBool resume = ZEL_FALSE;
        if ((ok = ZelCsEmcpMessageGetCommandJoinConf(message, &conferenceId, &displayName, &resume, &routerId,
                                                     &routerAddress, &routerInfo, &appInfo)))
            h->JoinConf(client, data, command, conferenceId, displayName, resume, routerId, routerAddress, routerInfo,
                        appInfo);
        break;
    }
    case ZEL_CS_EMCP_COMMAND_LEAVE_CONF:
        if ((ok = ZelCsEmcpMessageGetCommandLeaveConf(message)))
            h->LeaveConf(client, data, command);
        break;
    case ZEL_CS_EMCP_COMMAND_START_RING:
    {
        const ZelString* source = NULL;
        uint32_t duration = 0;
        const ZelDataBuffer* ringInfo = NULL;
        if ((ok = ZelCsEmcpMessageGetCommandStartRing(message, &source, &duration, &ringInfo)))
            h->StartRing(client, data, command, source, duration, ringInfo);
        break;
    }
    case ZEL_CS_EMCP_COMMAND_STOP_RING:
        if ((ok = ZelCsEmcpMessageGetCommandStopRing(message)))
            h->StopRing(client, data, command);
        break;
    case ZEL_CS_EMCP_COMMAND_START_ALERT:
    {
        const ZelString* target = NULL;
        const ZelDataBuffer* alertInfo = NULL;
        if ((ok = ZelCsEmcpMessageGetCommandStartAlert(message, &target, &alertInfo)))
            h->StartAlert(client, data, command, target, alertInfo);
        break;
    }
    case ZEL_CS_EMCP_COMMAND_STOP_ALERT:
    {
        uint32_t reason = 0;
        if ((ok = ZelCsEmcpMessageGetCommandStopAlert(message, &reason)))
            h->StopAlert(client, data, command, reason);
        break;
    }
    case ZEL_CS_EMCP_COMMAND_ENDPOINT_STATUS:
        if ((ok = ZelCsEmcpMessageGetCommandEndpointStatus(message)))
            h->EndpointStatus(client, data, command);
        break;
    case ZEL_CS_EMCP_COMMAND_APP_MSG:
    {
        const ZelDataBuffer* appMsg = NULL;
        if ((ok = ZelCsEmcpMessageGetCommandAppMsg(message, &appMsg)))
            h->AppMsg(client, data, command, appMsg);
        break;
    }
    case ZEL_CS_EMCP_COMMAND_RESET:
    {
        uint32_t resetType = 0;
        if ((ok = ZelCsEmcpMessageGetCommandReset(message, &resetType)))
            h->Reset(client, data, command, resetType);
        break;
    }
    default:
        // ok is still false, so an unknown kind is answered with BadMessage as well.
        LOG_(ZEL_LOGLEVEL_ERROR, ": Unknown Command (%d) received from %s.", (int)message->subKind, Text_(senderId));
        break;
    }
    // Also covers a known kind whose fields could not be read; no handler has run in either case,
    // so the manager gets one answer.
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, ": Command from %s could not be processed, responding with BadMessage.",
             Text_(senderId));
        ZelCsEmcpClientSendError(client, command->messageId, command->connection, ZEL_CS_EMCP_ERROR_BAD_MESSAGE);
    }
}

// The single entry for received text, with contact NULL when the connection belongs to no contact.
// It reads and checks the envelope, then sorts by message type. Once the message is constructed,
// each way out must destruct it.
void ZelCsEmcpClientProcessMsg(ZelCsEmcpClient* client, ZelCsContactMgrContact* contact,
                               ZelCsConnMgrConn* connection, const char* text, uint32_t length)
{
    // Used for log lines only. Without a contact, the sender id replaces it once it has been read.
    const char* from = contact != NULL ? Text_(&contact->id) : "NULL";
    ZelCsEmcpMessage message;
    if (ZelCsEmcpMessageConstruct(&message, text, length) == NULL)
    {
        // No answer is possible here, because the message id it would have to carry is unknown.
        LOG_(ZEL_LOGLEVEL_WARNING, ": parsing error on message from %s.", from);
        return;
    }
    const ZelString *version = NULL, *senderId = NULL;
    uint32_t messageId = 0, messageType = 0;
    if (!ZelCsEmcpMessageGetBaseInfo(&message, &version, &senderId, &messageId, &messageType))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": message info error in message from %s.", from);
        ZelCsEmcpMessageDestruct(&message);
        return;
    }
    if (contact == NULL)
        from = Text_(senderId);
    // Major and minor number must match the current version: with "1.6.2" current, "1.6.9" passes
    // and "1.5.2" does not. Only a command gets an error back, since it is the type whose sender
    // waits for an answer.
    if (!ZelCsEmcpVersionIsCompatible(version))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, ": recived message with an incompatible version (%s) from %s.", Text_(version), from);
        if (messageType == ZEL_CS_EMCP_MESSAGE_COMMAND)
            ZelCsEmcpClientSendError(client, messageId, connection, ZEL_CS_EMCP_ERROR_BAD_VERSION);
        ZelCsEmcpMessageDestruct(&message);
        return;
    }
    // A differing sender id is only noted; the message is still handled, under the contact it came
    // in on.
    if (contact != NULL && !ZelStringEqual(&contact->id, senderId) && ZelCsEmcpGetCompatibilityMode() != 204)
        LOG_(ZEL_LOGLEVEL_DEBUG, ": message from %s had a bad sender id (%s).", from, Text_(senderId));
    switch (messageType)
    {
    case ZEL_CS_EMCP_MESSAGE_COMMAND:
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": %s Command received from %s.", ZelCsEmcpClientCommandGetName(message.subKind), from);
        // Comes before the command handle is made and before any contact is looked up or switched,
        // so a manager that fails the check changes nothing in the client.
        if (!ZelCsEmcpClientVerifyQm(client, connection))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 ": Security check of QuiloManager failed on command from %s, responding with BadConnection.", from);
            ZelCsEmcpClientSendError(client, messageId, connection, ZEL_CS_EMCP_ERROR_BAD_CONNECTION);
            break;
        }
        ZelCsEmcpClientCommand command;
        ZelCsEmcpClientCommandConstruct(&command, connection, messageId);
        if (contact != NULL)
        {
            ZelCsEmcpClientProcessCommand(client, &command, &message, senderId, contact);
            break;
        }
        // The connection is new, but the sender may be a manager that is already known and has
        // connected again. If so, its contact moves to this connection and the command counts as
        // coming from that contact; if not, only a Connect will be accepted.
        ZelCsContactMgrContact* known = ZelCsContactMgrGetContactById(&client->contactMgr, senderId);
        if (known == NULL)
        {
            ZelCsEmcpClientProcessCommand(client, &command, &message, senderId, NULL);
            break;
        }
        LOG_(ZEL_LOGLEVEL_INFO, ": Notification from %s on a new connection. Switching.", from);
        if (ZelCsContactMgrContactUseConn(known, &client->contactMgr.connMgr, connection))
            ZelCsEmcpClientProcessCommand(client, &command, &message, senderId, known);
        else
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 ": Could not switch %s to new connection, UseConnection failed, responding with BadConnection.", from);
            ZelCsEmcpClientSendError(client, messageId, connection, ZEL_CS_EMCP_ERROR_BAD_CONNECTION);
        }
        // Gives back the reference from the lookup. It is held until the command is processed,
        // because ProcessCommand reads the contact.
        ZelCsContactMgrContactRelease(known);
        break;
    }
    case ZEL_CS_EMCP_MESSAGE_RESPONSE:
        LOG_(ZEL_LOGLEVEL_ERROR, ": recived a Response from %s. This is not allowed.", from);
        break;
    case ZEL_CS_EMCP_MESSAGE_NOTIFICATION:
        LOG_(ZEL_LOGLEVEL_ERROR, ": recived a Notification from %s. This is not allowed.", from);
        ZelCsEmcpClientSendError(client, messageId, connection, ZEL_CS_EMCP_ERROR_NOTIFICATION_UNEXPECTED);
        break;
    case ZEL_CS_EMCP_MESSAGE_ACKNOWLEDGEMENT:
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": %s Acknowledgement received from %s.",
             ZelCsEmcpClientNotificationGetName(message.subKind), from);
        // Requests are kept per contact, so without one there is nothing to match the
        // acknowledgement to.
        if (contact == NULL)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, ": acknowledgement received from unknown contact %s.", from);
            break;
        }
        int32_t kind = 0;
        void* context = NULL;
        // Finds the open request with this id and returns the kind and context it was sent with.
        // If there is none, as for an id never sent, the acknowledgement is dropped and no handler
        // is called.
        if (!ZelCsContactMgrContactRequestComplete(contact, messageId, &kind, &context))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, ": spurious acknowledgement received from %s.", from);
            break;
        }
        // kind comes from the request and not from the message, which lets ProcessAck notice an
        // answer of the wrong kind.
        ZelCsEmcpClientProcessAck(client, (uint32_t)kind, context, &message, senderId, connection);
        break;
    }
    case ZEL_CS_EMCP_MESSAGE_ERROR:
    {
        // The id of an error refers to a notification sent on a contact, so an error from an
        // unassociated connection has nothing to end.
        if (contact == NULL)
            break;
        int32_t kind = 0;
        void* context = NULL;
        if (!ZelCsContactMgrContactRequestComplete(contact, messageId, &kind, &context))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, ": spurious error (%d) received from %s.", (int)message.subKind, from);
            break;
        }
        LOG_(ZEL_LOGLEVEL_ERROR, ": %s Acknowledgement from %s is an error (%d), signaling NoAck.",
             ZelCsEmcpClientNotificationGetName((uint32_t)kind), from, (int)message.subKind);
        // The error code goes to the log only; the handler sees the same call as for a timeout.
        ZelCsEmcpClientSignalNoAck_(client, (uint32_t)kind, context);
        break;
    }
    default:
        LOG_(ZEL_LOGLEVEL_ERROR, ": unknown message type received from %s.", from);
        break;
    }
    // The cases leave the switch with break and never return, so that each of them passes here.
    ZelCsEmcpMessageDestruct(&message);
}

static void ZelCsEmcpClientContactMsgReceived(ZelCsContactMgrContact* contact, void* user,
                                              ZelCsConnMgrConn* connection, const uint8_t* data, uint32_t length)
{
    // user is the client given to ZelCsContactMgrNewContact, both for contacts it connects and for
    // those made in ConnectFromNew_.
    ZelCsEmcpClient* client = static_cast<ZelCsEmcpClient*>(user);
    LOG_(ZEL_LOGLEVEL_INFO, ": message received from %s.", Text_(&contact->id));
    ZelCsEmcpClientProcessMsg(client, contact, connection, (const char*)data, length);
}

static ZelBool ZelCsEmcpClientMsgReceived(ZelCsContactMgr*, void* user, ZelCsConnMgrConn* connection,
                                          const uint8_t* data, uint32_t length)
{
    ZelCsEmcpClient* client = static_cast<ZelCsEmcpClient*>(user);
    LOG_(ZEL_LOGLEVEL_INFO, ": message received on unassociated connection %p.", (void*)connection);
    // The NULL contact sends a command down the path that looks the sender up by id or expects a
    // Connect.
    ZelCsEmcpClientProcessMsg(client, NULL, connection, (const char*)data, length);
    // Answers true whatever became of the message, even if it could not be parsed.
    return ZEL_TRUE;
}

static void ZelCsEmcpClientContactRequestTimeout(ZelCsContactMgrContact* contact, void* user, uint32_t,
                                                 int32_t requestType, void* requestData)
{
    ZelCsEmcpClient* client = static_cast<ZelCsEmcpClient*>(user);
    // The lock covers only the comparison and is free again when the handler is called. A timeout
    // from a contact that DisconnectQm has dropped is ignored, so after disconnecting no handler
    // hears of the requests left open on it.
    ZelMutexLock(&client->lock);
    ZelBool current = contact == client->qmContact;
    ZelMutexUnlock(&client->lock);
    if (!current)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, ": no %s acknowledgement received from %s.",
         ZelCsEmcpClientNotificationGetName((uint32_t)requestType), Text_(&contact->id));
    // requestData is the context the sender passed in, so the handler can tell which notification
    // went unanswered.
    ZelCsEmcpClientSignalNoAck_(client, (uint32_t)requestType, requestData);
}
