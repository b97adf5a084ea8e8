#ifndef SIGNALING_ZELSIGNALINGINTERFACES_H
#define SIGNALING_ZELSIGNALINGINTERFACES_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* The operation and listener tables between the client core and a signaling road (XMPP or the
   conference-server stack). Every table is a record of function pointers in slot order; an
   object that implements one starts with a pointer to its table, and every call passes that
   object's interface record first. Nothing here knows a wire vocabulary. */

typedef struct ZelLoginCredentials ZelLoginCredentials;
typedef struct ZelContact ZelContact;
typedef struct ZelContactPresence ZelContactPresence;
typedef struct ZelChatMessage ZelChatMessage;
typedef struct ZelMembershipParticipant ZelMembershipParticipant;
typedef struct ZelRoomProperties ZelRoomProperties;
typedef struct ZelSessionDescription ZelSessionDescription;
typedef struct ZelSessionProperty ZelSessionProperty;
typedef struct ZelSearchBasicRequest ZelSearchBasicRequest;
typedef struct ZelSearchRequest ZelSearchRequest;
typedef struct ZelSearchFormField ZelSearchFormField;
typedef struct ZelSearchFieldsResponse ZelSearchFieldsResponse;
typedef struct ZelSearchService ZelSearchService;
typedef struct ZelXmppDiscoveredService ZelXmppDiscoveredService;
typedef struct ZelConferenceInfo ZelConferenceInfo;
typedef struct ZelViewParameters ZelViewParameters;
typedef struct ZelMediaState ZelMediaState;
typedef struct ZelNetworkInterfaces ZelNetworkInterfaces;
typedef struct ZelLocation ZelLocation;
typedef struct ZelUri ZelUri;

typedef struct ZelSignalingConnectionInterface ZelSignalingConnectionInterface;
typedef struct ZelSignalingConnectionListener ZelSignalingConnectionListener;
typedef struct ZelSignalingContactsInterface ZelSignalingContactsInterface;
typedef struct ZelSignalingContactsListener ZelSignalingContactsListener;
typedef struct ZelSearchManagementInterface ZelSearchManagementInterface;
typedef struct ZelSignalingSessionInterface ZelSignalingSessionInterface;
typedef struct ZelSignalingSessionListener ZelSignalingSessionListener;
typedef struct ZelSignalingMembershipInterface ZelSignalingMembershipInterface;
typedef struct ZelSignalingMembershipListener ZelSignalingMembershipListener;
typedef struct ZelSignalingUserInterface ZelSignalingUserInterface;
typedef struct ZelSignalingUser ZelSignalingUser;

/* ---- Connection ---- */

/* The handle the client layer holds: a member of the connection object; every operation gets it back. */
typedef struct ZelSignalingConnection
{
    const ZelSignalingConnectionInterface* table;
} ZelSignalingConnection;

/* Login results (0 success, 1 connection failed, 2 connection lost, 3 connection timeout, 4 no response,
   5 terminated, 6 invalid user, 7 invalid password, 8 other authentication error, 9 cancelled,
   10 other error) and logout reasons (0 logged out, 1 connection lost, 2 connection timeout, 3 no response,
   4 terminated, 5 other error) map one to one to the public user's. */
enum
{
    ZEL_SIGNALING_LOGIN_SUCCESS = 0,
    ZEL_SIGNALING_LOGIN_CONNECTION_FAILED = 1,
    ZEL_SIGNALING_LOGIN_CONNECTION_LOST = 2,
    ZEL_SIGNALING_LOGIN_CONNECTION_TIMEOUT = 3,
    ZEL_SIGNALING_LOGIN_NO_RESPONSE = 4,
    ZEL_SIGNALING_LOGIN_TERMINATED = 5,
    ZEL_SIGNALING_LOGIN_INVALID_USER = 6,
    ZEL_SIGNALING_LOGIN_INVALID_PASSWORD = 7,
    ZEL_SIGNALING_LOGIN_AUTHENTICATION_ERROR = 8,
    ZEL_SIGNALING_LOGIN_CANCELLED = 9,
    ZEL_SIGNALING_LOGIN_OTHER_ERROR = 10
};
enum
{
    ZEL_SIGNALING_LOGOUT_LOGGED_OUT = 0,
    ZEL_SIGNALING_LOGOUT_CONNECTION_LOST = 1,
    ZEL_SIGNALING_LOGOUT_CONNECTION_TIMEOUT = 2,
    ZEL_SIGNALING_LOGOUT_NO_RESPONSE = 3,
    ZEL_SIGNALING_LOGOUT_TERMINATED = 4,
    ZEL_SIGNALING_LOGOUT_OTHER_ERROR = 5
};

/* Connection status reasons, number for number the public user's. */
enum
{
    ZEL_SIGNALING_CONNECTION_STATUS_OK = 0,
    ZEL_SIGNALING_CONNECTION_STATUS_LOST_CONTACT = 1,
    ZEL_SIGNALING_CONNECTION_STATUS_NO_COMMUNICATION = 2,
    ZEL_SIGNALING_CONNECTION_STATUS_NO_VALID_INTERFACES = 3,
    ZEL_SIGNALING_CONNECTION_STATUS_INTERFACE_CHANGED = 4,
    ZEL_SIGNALING_CONNECTION_STATUS_MISC_NETWORK_ERROR = 5,
    ZEL_SIGNALING_CONNECTION_STATUS_CONNECTION_ERROR = 6
};

struct ZelSignalingConnectionInterface
{
    void (*SetListener)(ZelSignalingConnection* connection, ZelSignalingConnectionListener* listener);
    /* 0 started, 1 busy, 4 could not start. */
    int32_t (*Login)(ZelSignalingConnection* connection);
    /* 0 closing a bound stream, 1 closing one still negotiating, 2 nothing to close. */
    int32_t (*Logout)(ZelSignalingConnection* connection);
    /* The bound address while connected, else NULL. */
    const ZelString* (*GetJid)(ZelSignalingConnection* connection);
    ZelBool (*IsSecure)(ZelSignalingConnection* connection);
};

/* The listener object starts with a pointer to this table; calls come one at a time. */
typedef struct ZelSignalingConnectionListenerTable
{
    void (*LoginCompleted)(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection, int32_t result);
    void (*LogoutCompleted)(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection, int32_t reason);
    /* The credentials live only during the call. */
    void (*CredentialsReceived)(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection,
                                const ZelLoginCredentials* credentials);
    void (*WatchdogExpired)(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection);
    /* The link to the server went quiet or came back (ZEL_SIGNALING_CONNECTION_STATUS_*); may be NULL. */
    void (*ConnectionStatusChanged)(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection,
                                    int32_t status);
} ZelSignalingConnectionListenerTable;

struct ZelSignalingConnectionListener
{
    const ZelSignalingConnectionListenerTable* table;
};

/* ---- Contacts ---- */

typedef struct ZelSignalingContacts
{
    const ZelSignalingContactsInterface* table;
} ZelSignalingContacts;

/* callback(contact or NULL, result: 0 found, 1 no response, 4 no card, user data). */
typedef void (*ZelSignalingContactCallback)(const ZelContact* contact, int32_t result, void* userData);

struct ZelSignalingContactsInterface
{
    void (*SetListener)(ZelSignalingContacts* manager, ZelSignalingContactsListener* listener);
    ZelBool (*AddContact)(ZelSignalingContacts* manager, const ZelContact* contact);
    ZelBool (*RemoveContact)(ZelSignalingContacts* manager, const ZelString* jid);
    ZelContact* (*GetContact)(ZelSignalingContacts* manager, const ZelString* jid, ZelContact* contact);
    ZelBool (*GetContactFromServer)(ZelSignalingContacts* manager, const ZelString* jid, ZelSignalingContactCallback callback,
                                    void* userData);
    ZelBool (*UpdatePresence)(ZelSignalingContacts* manager, const ZelContactPresence* presence);
    void (*AllowSubscriber)(ZelSignalingContacts* manager, const ZelString* jid);
    void (*BlockSubscriber)(ZelSignalingContacts* manager, const ZelString* jid);
};

typedef struct ZelSignalingContactsListenerTable
{
    /* Either vector may be NULL. */
    void (*RosterReceived)(ZelSignalingContactsListener* listener, ZelSignalingContacts* manager,
                           const ZelVector<ZelContact>* contacts, const ZelVector<ZelString>* removed);
    void (*ContactUpdated)(ZelSignalingContactsListener* listener, ZelSignalingContacts* manager, const ZelContact* contact);
    void (*ContactRemoved)(ZelSignalingContactsListener* listener, ZelSignalingContacts* manager, const ZelString* jid);
    void (*AddContactCompleted)(ZelSignalingContactsListener* listener, ZelSignalingContacts* manager, const ZelContact* contact,
                                ZelBool failed);
    void (*RemoveContactCompleted)(ZelSignalingContactsListener* listener, ZelSignalingContacts* manager, const ZelString* jid,
                                   ZelBool failed);
} ZelSignalingContactsListenerTable;

struct ZelSignalingContactsListener
{
    const ZelSignalingContactsListenerTable* table;
};

/* ---- Search ---- */

typedef void (*ZelSearchFieldsCallback)(const ZelString* service, const ZelVector<ZelSearchFormField>* fields,
                                        int32_t status, void* userData);
typedef void (*ZelSearchFieldsAdvancedCallback)(const ZelString* service, int32_t kind,
                                                const ZelSearchFieldsResponse* fields, void* userData);

typedef struct ZelSearchManagement
{
    const ZelSearchManagementInterface* table;
} ZelSearchManagement;

/* Each true when the request was handed to the connection and recorded. */
struct ZelSearchManagementInterface
{
    ZelBool (*GetFields)(ZelSearchManagement* module, const ZelString* service, ZelSearchFieldsCallback callback, void* userData);
    ZelBool (*SendRequest)(ZelSearchManagement* module, const ZelSearchBasicRequest* request, uint32_t index, uint32_t max);
    ZelBool (*GetFieldsAdvanced)(ZelSearchManagement* module, const ZelString* service, int32_t kind,
                                 ZelSearchFieldsAdvancedCallback callback, void* userData);
    ZelBool (*SendRequestAdvanced)(ZelSearchManagement* module, const ZelSearchRequest* request, uint32_t offset, uint32_t max);
};

/* ---- Session ---- */

/* The record the client holds: {reference count of the implementation, table}. */
typedef struct ZelSignalingSession
{
    void* refs;
    const ZelSignalingSessionInterface* table;
} ZelSignalingSession;

typedef void (*ZelSignalingSessionCommandCallback)(ZelSignalingSession* session, void* context,
                                                   ZelBool success);

struct ZelSignalingSessionInterface
{
    /* The local or the peer's id of the session (one id for both ends on the XMPP road). */
    ZelBool (*GetId)(ZelSignalingSession* session, ZelString* id, ZelBool local);
    ZelBool (*SetLocalCapabilities)(ZelSignalingSession* session, const ZelSessionDescription* description);
    ZelBool (*SetName)(ZelSignalingSession* session, const char* name);
    ZelBool (*SetProperties)(ZelSignalingSession* session, const ZelVector<ZelSessionProperty>* properties);
    const ZelContact* (*GetContact)(ZelSignalingSession* session);
    ZelBool (*GetPeer)(ZelSignalingSession* session, ZelString* peer);
    ZelBool (*GetRemoteUri)(ZelSignalingSession* session, ZelUri* uri);
    ZelBool (*GetRemoteDescription)(ZelSignalingSession* session, ZelSessionDescription* description);
    ZelBool (*GetRemoteName)(ZelSignalingSession* session, ZelString* name);
    ZelBool (*GetRemoteProperties)(ZelSignalingSession* session, ZelVector<ZelSessionProperty>* properties);
    /* SCIP: whether the first remote property of that name has the value *value (left unchanged).
       XMPP: the property's value into *value. */
    ZelBool (*GetRemoteProperty)(ZelSignalingSession* session, const char* name, ZelString* value);
    ZelBool (*Initiate)(ZelSignalingSession* session, ZelSignalingSessionListener* listener);
    ZelBool (*SetListener)(ZelSignalingSession* session, ZelSignalingSessionListener* listener);
    ZelBool (*Accept)(ZelSignalingSession* session);
    ZelBool (*Terminate)(ZelSignalingSession* session);
    ZelBool (*Stop)(ZelSignalingSession* session);
    ZelBool (*AnswerUpdate)(ZelSignalingSession* session, ZelBool accept);
    ZelBool (*Show)(ZelSignalingSession* session, const ZelString* sourceId, const ZelViewParameters* parameters);
    ZelBool (*Hide)(ZelSignalingSession* session, const ZelString* sourceId);
    ZelBool (*SendCommand)(ZelSignalingSession* session, void* first, void* second);
    /* The third argument is reserved: no road reads it. */
    ZelBool (*SendCommandWithResponse)(ZelSignalingSession* session, void* first, void* second, void* unused,
                                       ZelSignalingSessionCommandCallback callback, void* context);
    ZelSignalingUser* (*GetUser)(ZelSignalingSession* session);
};

typedef struct ZelSignalingSessionListenerTable
{
    void (*SessionAccepted)(ZelSignalingSessionListener* listener, ZelSignalingSession* session);
    void (*SessionTerminated)(ZelSignalingSessionListener* listener, ZelSignalingSession* session, int32_t reason);
    void (*SessionStopped)(ZelSignalingSessionListener* listener, ZelSignalingSession* session);
    void (*RemoteUpdated)(ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool offer);
    void (*SessionDescription)(ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool accepted);
    void (*ShowSourceRequested)(ZelSignalingSessionListener* listener, ZelSignalingSession* session,
                                const ZelString* sourceId, const ZelViewParameters* parameters);
    void (*HideSourceRequested)(ZelSignalingSessionListener* listener, ZelSignalingSession* session,
                                const ZelString* sourceId);
    /* SCIP: a generic command of a protocol other than CMCP, as (content length, 0, content, protocol).
       A named message is (two values, name). True when the listener took it. */
    ZelBool (*SessionNotify)(ZelSignalingSessionListener* listener, ZelSignalingSession* session,
                             int32_t first, int32_t second, const char* third, const char* protocol);
    void (*SessionAlive)(ZelSignalingSessionListener* listener, ZelSignalingSession* session);
    int64_t (*GetSessionTimeout)(ZelSignalingSessionListener* listener, ZelSignalingSession* session);
} ZelSignalingSessionListenerTable;
/* The session's own name for the table its user fills. */
typedef ZelSignalingSessionListenerTable ZelSignalingSessionEvents;

struct ZelSignalingSessionListener
{
    const ZelSignalingSessionListenerTable* table;
};

/* Fills the 22 slots in slot order; checks nothing. */
ZelSignalingSessionInterface* ZelSignalingSessionInterfaceConstruct(
    ZelSignalingSessionInterface* table, ZelBool (*getId)(ZelSignalingSession*, ZelString*, ZelBool),
    ZelBool (*setLocalCapabilities)(ZelSignalingSession*, const ZelSessionDescription*),
    ZelBool (*setName)(ZelSignalingSession*, const char*),
    ZelBool (*setProperties)(ZelSignalingSession*, const ZelVector<ZelSessionProperty>*),
    const ZelContact* (*getContact)(ZelSignalingSession*),
    ZelBool (*getPeer)(ZelSignalingSession*, ZelString*),
    ZelBool (*getRemoteUri)(ZelSignalingSession*, ZelUri*),
    ZelBool (*getRemoteDescription)(ZelSignalingSession*, ZelSessionDescription*),
    ZelBool (*getRemoteName)(ZelSignalingSession*, ZelString*),
    ZelBool (*getRemoteProperties)(ZelSignalingSession*, ZelVector<ZelSessionProperty>*),
    ZelBool (*getRemoteProperty)(ZelSignalingSession*, const char*, ZelString*),
    ZelBool (*initiate)(ZelSignalingSession*, ZelSignalingSessionListener*),
    ZelBool (*setListener)(ZelSignalingSession*, ZelSignalingSessionListener*),
    ZelBool (*accept)(ZelSignalingSession*), ZelBool (*terminate)(ZelSignalingSession*),
    ZelBool (*stop)(ZelSignalingSession*), ZelBool (*answerUpdate)(ZelSignalingSession*, ZelBool),
    ZelBool (*show)(ZelSignalingSession*, const ZelString*, const ZelViewParameters*),
    ZelBool (*hide)(ZelSignalingSession*, const ZelString*),
    ZelBool (*sendCommand)(ZelSignalingSession*, void*, void*),
    ZelBool (*sendCommandWithResponse)(ZelSignalingSession*, void*, void*, void*,
                                       ZelSignalingSessionCommandCallback, void*),
    ZelSignalingUser* (*getUser)(ZelSignalingSession*));

/* ---- Membership ---- */

/* The record the client room holds: {the membership, table}. */
typedef struct ZelSignalingMembership
{
    void* owner;
    const ZelSignalingMembershipInterface* table;
} ZelSignalingMembership;

typedef void (*ZelSignalingMembershipCallback)(ZelSignalingMembership* membership, void* result, void* userData);

struct ZelSignalingMembershipInterface
{
    ZelBool (*Attach)(ZelSignalingMembership* m, ZelSignalingMembershipListener* listener);
    ZelBool (*Enter)(ZelSignalingMembership* m, ZelSignalingMembershipListener* listener);
    ZelBool (*Leave)(ZelSignalingMembership* m);
    ZelBool (*Stop)(ZelSignalingMembership* m);
    const ZelString* (*GetId)(ZelSignalingMembership* m);
    const char* (*GetName)(ZelSignalingMembership* m);
    ZelBool (*Invite)(ZelSignalingMembership* m, const ZelString* userId, const char* message);
    ZelBool (*InviteN)(ZelSignalingMembership* m, const ZelVector<ZelString>* userIds, const char* message);
    ZelBool (*RejectInvitation)(ZelSignalingMembership* m);
    ZelBool (*SetPresence)(ZelSignalingMembership* m, const ZelContactPresence* presence);
    ZelBool (*SetSubject)(ZelSignalingMembership* m, const char* subject);
    ZelBool (*SendMessage)(ZelSignalingMembership* m, const char* text);
    ZelBool (*SendMessageAcknowledged)(ZelSignalingMembership* m, uint64_t messageId);
    ZelBool (*SendChatState)(ZelSignalingMembership* m, int32_t chatState);
    ZelBool (*AcquireMediaRoute)(ZelSignalingMembership* m, const ZelNetworkInterfaces* interfaces,
                                 const ZelLocation* location);
    ZelBool (*EnableMedia)(ZelSignalingMembership* m, const ZelSessionDescription* capabilities, void* unused);
    ZelBool (*DisableMedia)(ZelSignalingMembership* m);
    ZelBool (*GetRemoteSessionProperties)(ZelSignalingMembership* m, ZelVector<ZelSessionProperty>* properties);
    void (*UpdateLocalCapabilities)(ZelSignalingMembership* m, const ZelSessionDescription* capabilities);
    ZelBool (*SetSourceOn)(ZelSignalingMembership* m, const ZelString* sourceId, const ZelViewParameters* parameters);
    ZelBool (*SetSourceOff)(ZelSignalingMembership* m, const ZelString* sourceId);
    ZelBool (*SetSourceAuto)(ZelSignalingMembership* m, const ZelString* sourceId);
    ZelBool (*SetMaxAudioSources)(ZelSignalingMembership* m, uint32_t count);
    ZelBool (*SetViewSlots)(ZelSignalingMembership* m, const void* slots, uint32_t slotCount, const void* data,
                            uint32_t dataSize, uint32_t first, uint32_t second);
    ZelBool (*SetSelfViewPolicy)(ZelSignalingMembership* m, int32_t policy);
    ZelBool (*SetDynamicViewPolicy)(ZelSignalingMembership* m, ZelBool flag);
    ZelBool (*SetMemberOption)(ZelSignalingMembership* m, int32_t value);
    ZelBool (*SetStaticSources)(ZelSignalingMembership* m, const ZelVector<ZelString>* first,
                                const ZelVector<ZelString>* second);
    ZelBool (*ControlCamera)(ZelSignalingMembership* m, const ZelString* participant, const ZelString* camera,
                             const ZelSharedPtr* commands);
    ZelBool (*SetDisplayName)(ZelSignalingMembership* m, const char* name);
    ZelBool (*SetSessionProperties)(ZelSignalingMembership* m, const ZelVector<ZelSessionProperty>* properties);
    ZelBool (*SetMediaState)(ZelSignalingMembership* m, const ZelMediaState* state);
    ZelBool (*SetRoomProperties)(ZelSignalingMembership* m, const ZelRoomProperties* properties,
                                 ZelSignalingMembershipCallback callback, void* userData);
    ZelBool (*GetRoomProperties)(ZelSignalingMembership* m, ZelSignalingMembershipCallback callback, void* userData);
    ZelBool (*SetClearances)(ZelSignalingMembership* m, const void* clearances, ZelSignalingMembershipCallback callback,
                             void* userData);
    ZelBool (*GetUsersByClearance)(ZelSignalingMembership* m, int32_t clearance,
                                   ZelSignalingMembershipCallback callback, void* userData);
    ZelBool (*Kick)(ZelSignalingMembership* m, const char* nickname, const char* reason);
    ZelBool (*GetHistory)(ZelSignalingMembership* m, const void* range, ZelSignalingMembershipCallback callback,
                          void* userData);
    ZelBool (*GetMessageCursor)(ZelSignalingMembership* m, const ZelString* participant,
                                ZelSignalingMembershipCallback callback, void* userData);
    ZelBool (*IsHistorySupported)(ZelSignalingMembership* m);
    ZelBool (*IsReceiptSupported)(ZelSignalingMembership* m);
    ZelBool (*IsMessageCursorSupported)(ZelSignalingMembership* m);
    ZelBool (*MarkFavourite)(ZelSignalingMembership* m, ZelBool flag);
    ZelBool (*DeleteRoom)(ZelSignalingMembership* m);
};

typedef ZelVector<ZelMembershipParticipant> ZelSignalingParticipants_;

typedef struct ZelSignalingMembershipListenerTable
{
    void (*RoomCreated)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t result);
    void (*RoomEntered)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t result);
    void (*RoomExited)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t value);
    void (*RoomExitedWithReason)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t reason);
    void (*ParticipantsChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                                const ZelSignalingParticipants_* added, const ZelSignalingParticipants_* updated,
                                const ZelSignalingParticipants_* removed);
    /* A participant's clearance (ZEL_ROOMCLEARANCE_*) changed. */
    void (*ParticipantClearanceChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                                        const ZelString* participantId, int32_t clearance);
    void (*SubjectChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, const char* subject);
    void (*MessageReceived)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                            const ZelChatMessage* message, ZelBool live, ZelBool* proceed);
    void (*MessageAcknowledged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                                const ZelMembershipParticipant* participant, uint64_t messageId);
    void (*ChatStateChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                             const ZelMembershipParticipant* participant, int32_t chatState);
    void (*SelectedParticipantsChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                                        const void* list, uint32_t count);
    void (*MembershipAlive)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m);
    void (*LocalDescriptionRequested)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m);
    void (*RemoteDescriptionReceived)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                                      const ZelSessionDescription* description);
    void (*MediaRouteAcquired)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                               const ZelConferenceInfo* conference);
    void (*MediaEnabled)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m);
    void (*MediaEnableFailed)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t reason);
    void (*MediaDisabled)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t reason);
    void (*SourcesChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, const void* added,
                           const void* updated, const void* removed);
    void (*ShowLocalSource)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, const ZelString* sourceId,
                            const ZelViewParameters* parameters);
    void (*HideLocalSource)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, const ZelString* sourceId);
    void (*SessionNotify)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t first,
                          int32_t second, const char* third);
    void (*SessionAlive)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m);
    int64_t (*GetSessionTimeout)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m);
    /* The answer to MarkFavourite: the flag asked for and a signaling result (0 done). */
    void (*FavoriteResult)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, ZelBool flag,
                           int32_t result);
    /* The room was deleted: a signaling result (0 done). */
    void (*RoomDeleted)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t result);
    /* The room's properties changed, here or at the server (a moderator's mute, for one). */
    void (*PropertiesChanged)(ZelSignalingMembershipListener* l, ZelSignalingMembership* m,
                              const ZelRoomProperties* properties);
} ZelSignalingMembershipListenerTable;
/* Memberships of every road fill the same 27 slots in this order. */
static_assert(sizeof(ZelSignalingMembershipListenerTable) == 27 * sizeof(void (*)()),
              "the membership listener table has 27 slots");

struct ZelSignalingMembershipListener
{
    const ZelSignalingMembershipListenerTable* table;
};

/* ---- The signed-in user of one road ---- */

/* The record the client layer holds: {the service, table}. */
typedef struct ZelSignalingUser
{
    void* owner;
    const ZelSignalingUserInterface* table;
} ZelSignalingUser;

/* Listeners the service calls, each an object starting with a pointer to its table. */
typedef struct ZelSignalingMessageListener ZelSignalingMessageListener;
typedef struct ZelSignalingMessageListenerTable
{
    /* The listener may clear *sendReceipt (preset to true). */
    void (*ChatMessageReceived)(ZelSignalingMessageListener* listener, const ZelChatMessage* message,
                                ZelBool* sendReceipt);
    void (*MessageDelivered)(ZelSignalingMessageListener* listener, const ZelString* sender, uint64_t messageId);
} ZelSignalingMessageListenerTable;
struct ZelSignalingMessageListener
{
    const ZelSignalingMessageListenerTable* table;
};

typedef struct ZelSignalingFeccListener ZelSignalingFeccListener;
typedef struct ZelSignalingFeccListenerTable
{
    void (*FeccReceived)(ZelSignalingFeccListener* listener, const ZelSharedPtr* message);
} ZelSignalingFeccListenerTable;
struct ZelSignalingFeccListener
{
    const ZelSignalingFeccListenerTable* table;
};

typedef struct ZelSignalingIncomingSessionListener ZelSignalingIncomingSessionListener;
typedef struct ZelSignalingIncomingSessionListenerTable
{
    /* 0 accepted for ringing; any other code refuses. */
    int32_t (*SessionOffered)(ZelSignalingIncomingSessionListener* listener, ZelSignalingSession* session,
                              ZelBool focus);
} ZelSignalingIncomingSessionListenerTable;
struct ZelSignalingIncomingSessionListener
{
    const ZelSignalingIncomingSessionListenerTable* table;
};

typedef struct ZelSignalingInvitationListener ZelSignalingInvitationListener;
typedef struct ZelSignalingInvitationListenerTable
{
    void (*Invited)(ZelSignalingInvitationListener* listener, ZelSignalingMembership* membership,
                    const ZelRoomProperties* room, const ZelContact* inviter, const char* text);
} ZelSignalingInvitationListenerTable;
struct ZelSignalingInvitationListener
{
    const ZelSignalingInvitationListenerTable* table;
};

typedef struct ZelSignalingHelloListener ZelSignalingHelloListener;
typedef struct ZelSignalingHelloListenerTable
{
    void (*HelloReceived)(ZelSignalingHelloListener* listener, const ZelString* sender, const ZelSharedPtr* hello);
} ZelSignalingHelloListenerTable;
struct ZelSignalingHelloListener
{
    const ZelSignalingHelloListenerTable* table;
};

/* callback(user, added or NULL, removed or NULL, discovery in progress, user data). */
typedef void (*ZelSignalingServicesCallback)(ZelSignalingUser* user, const ZelVector<ZelXmppDiscoveredService>* added,
                                             const ZelVector<ZelXmppDiscoveredService>* removed,
                                             ZelBool discovering, void* userData);

struct ZelSignalingUserInterface
{
    ZelSignalingConnection* (*GetConnection)(ZelSignalingUser* user);
    ZelSignalingContacts* (*GetContactManagement)(ZelSignalingUser* user);
    ZelSearchManagement* (*GetSearchManagement)(ZelSignalingUser* user);
    ZelBool (*SendChatMessage)(ZelSignalingUser* user, const ZelString* recipient, uint64_t messageId,
                               const char* body);
    /* A new outgoing session with one reference for the caller, or NULL. */
    ZelSignalingSession* (*CreateSession)(ZelSignalingUser* user, const char* peer);
    /* The live session of that id with a new reference, or NULL. (Slot 5 repeated CreateSession; nothing
       could find a session by its id.) */
    ZelSignalingSession* (*FindSession)(ZelSignalingUser* user, const ZelString* sessionId);
    void* (*CreateCmcpServerDialog)(ZelSignalingUser* user, ZelSignalingSession* session, const char* peer,
                                    void* ignored, const char* conferenceId, const char* further);
    ZelSignalingMembership* (*CreateRoomMembership)(ZelSignalingUser* user, const char* roomName,
                                                    const ZelRoomProperties* properties, const char* mucService);
    ZelSignalingMembership* (*CreateMembership)(ZelSignalingUser* user, const char* room);
    void* (*CreateCmcpSubscriber)(ZelSignalingUser* user, const char* peer, const char* name,
                                  const ZelVector<ZelString>* texts, void* context);
    void* (*CreateCmcpDialog)(ZelSignalingUser* user, const ZelString* peer, void* context);
    void (*SetMessageListener)(ZelSignalingUser* user, ZelSignalingMessageListener* listener);
    void (*SetFeccListener)(ZelSignalingUser* user, ZelSignalingFeccListener* listener);
    void (*SetSessionListener)(ZelSignalingUser* user, ZelSignalingIncomingSessionListener* listener);
    void (*SetInvitationListener)(ZelSignalingUser* user, ZelSignalingInvitationListener* listener);
    void (*SetCmcpJoinListener)(ZelSignalingUser* user, void* listener);
    void (*SetRoomServiceListener)(ZelSignalingUser* user, void* listener);
    void (*SetCmcpManagerListener)(ZelSignalingUser* user, void* listener);
    void (*SetCmcpRequestListener)(ZelSignalingUser* user, void* listener);
    void (*SetComponentProperties)(ZelSignalingUser* user, const ZelSharedPtr* properties);
    void (*SetHelloListener)(ZelSignalingUser* user, ZelSignalingHelloListener* listener);
    void* (*GetComponentManagement)(ZelSignalingUser* user);
    ZelBool (*AddServicesListener)(ZelSignalingUser* user, ZelSignalingServicesCallback callback, void* userData);
    void (*RemoveServicesListener)(ZelSignalingUser* user, ZelSignalingServicesCallback callback, void* userData);
    void (*GetServicesWithIdentity)(ZelSignalingUser* user, uint32_t identityBit,
                                    ZelVector<ZelXmppDiscoveredService>* services);
    void (*GetSearchServices)(ZelSignalingUser* user, int32_t kind, ZelVector<ZelSearchService>* services);
    ZelBool (*Start)(ZelSignalingUser* user);
    void (*Stop)(ZelSignalingUser* user);
};

#endif
