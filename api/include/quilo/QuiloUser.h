/*
 * Lets a C application sign one user in on an endpoint and then work with that user's rooms,
 * calls, contacts and searches. A user is constructed on an endpoint, logged in with one of
 * several kinds of credentials, and passed as the first argument to the requests and callbacks
 * that follow. Requests mostly return at once with a ZelBool that says whether they started, while
 * the outcome comes later through a function pointer given with the request. Unsolicited events,
 * such as invitations and roster changes, go to listeners registered on the user. The advanced
 * searches take their criteria in vectors, whose operations are declared here for each element
 * type.
 */
#ifndef QUILO_QUILOUSER_H
#define QUILO_QUILOUSER_H

/* One sign-in of the application to a conferencing service. Login outcomes arrive through the
   callbacks given with the login, on engine threads. */

#include "QuiloContact.h"
#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloRoomInfo.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The values are written out because compiled callers carry the numbers, not the names.
   Renumbering an entry would change its meaning for programs already built against this header, so
   a new state needs an unused number. The same holds for the other enums here. */
typedef enum QuiloUserState
{
    QUILO_USERSTATE_Idle = 0,
    QUILO_USERSTATE_LoggingIn = 1,
    QUILO_USERSTATE_LoggedIn = 2,
    QUILO_USERSTATE_Reconnecting = 3
} QuiloUserState;

/* Success is 0 here, the opposite of ZelBool, where 0 is failure. A plain truth test on the result
   therefore succeeds for InvalidPassword (7) and fails for OK (0), so compare with the named
   value. */
typedef enum QuiloUserLoginResult
{
    QUILO_USERLOGINRESULT_OK = 0,
    QUILO_USERLOGINRESULT_ConnectionFailed = 1,
    QUILO_USERLOGINRESULT_ConnectionLost = 2,
    QUILO_USERLOGINRESULT_ConnectionTimeout = 3,
    QUILO_USERLOGINRESULT_NoResponse = 4,
    QUILO_USERLOGINRESULT_Terminated = 5,
    QUILO_USERLOGINRESULT_InvalidUser = 6,
    QUILO_USERLOGINRESULT_InvalidPassword = 7,
    QUILO_USERLOGINRESULT_MiscAuthError = 8,
    QUILO_USERLOGINRESULT_Cancelled = 9,
    QUILO_USERLOGINRESULT_MiscError = 10,
    QUILO_USERLOGINRESULT_WebProxyAuthenticationRequired = 11
} QuiloUserLoginResult;

/* Several names also occur in QuiloUserLoginResult, but with other numbers: ConnectionLost is 1
   here and 2 there, Terminated is 4 here and 5 there. A cast between the two enums changes the
   meaning, so map them by name. */
typedef enum QuiloUserLogoutReason
{
    QUILO_USERLOGOUTREASON_LoggedOut = 0,
    QUILO_USERLOGOUTREASON_ConnectionLost = 1,
    QUILO_USERLOGOUTREASON_ConnectionTimeout = 2,
    QUILO_USERLOGOUTREASON_NoResponse = 3,
    QUILO_USERLOGOUTREASON_Terminated = 4,
    QUILO_USERLOGOUTREASON_MiscError = 5
} QuiloUserLogoutReason;

/* Reported while a login is in place, apart from the login result and the logout reason. OK has
   its own value, so a status callback does not by itself mean that something went wrong. */
typedef enum QuiloUserConnectionStatusChangedReason
{
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_OK = 0,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer = 1,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer = 2,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces = 3,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged = 4,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError = 5,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError = 6
} QuiloUserConnectionStatusChangedReason;

/* Tells the token callback's two kinds apart. RefreshToken is 0, so the value cannot be used as a
   "has a token" flag. */
typedef enum QuiloUserTokenType
{
    QUILO_USERTOKENTYPE_RefreshToken = 0,
    QUILO_USERTOKENTYPE_AccessToken = 1
} QuiloUserTokenType;

/* None of these callbacks has a context argument. Application state has to be reached through the
   user, with QuiloUserSetUserData before the login and QuiloUserGetUserData inside the callback.
   Since they run on engine threads, whatever that pointer leads to needs its own locking if other
   threads use it too. */
typedef void (*QuiloUserOnLoginComplete)(QuiloUser* user, QuiloUserLoginResult result, ZelBool secure);
/* Carries a reason instead of a login result: a failed attempt is reported by onLoginComplete, and
   the end of a session by this one. */
typedef void (*QuiloUserOnLoggedOut)(QuiloUser* user, QuiloUserLogoutReason reason);
typedef void (*QuiloUserOnConnectionStatusChanged)(QuiloUser* user, QuiloUserConnectionStatusChangedReason reason);
/* The kind of token decides which login can take it later: QuiloUserLoginWithRefreshToken or
   QuiloUserLoginWithAccessToken. The text is a ZelString, whose data may be NULL when it is empty,
   so check that before passing it to C string functions. */
typedef void (*QuiloUserOnTokenReceived)(QuiloUser* user, const ZelString* token, QuiloUserTokenType tokenType);
/* Returns nothing, so the credentials cannot be handed back as a result.
   QuiloUserSetWebProxyAddressCredentials is the call that supplies them. */
typedef void (*QuiloUserOnWebProxyCredentialsRequest)(QuiloUser* user);

/* Builds the user in storage the caller supplies, bound to one endpoint for which there is no
   setter here: using another endpoint means constructing another user. Test the returned pointer
   before using the storage, as a failed construct gives NULL. */
QuiloUser* QuiloUserConstruct(QuiloUser* user, QuiloEndpoint* endpoint, ZelAllocator* allocator);
/* Counterpart of a successful QuiloUserConstruct. The storage came from the caller and remains the
   caller's to reuse or free. */
void QuiloUserDestruct(QuiloUser* user);
QuiloEndpoint* QuiloUserGetEndpoint(QuiloUser* user);
/* Gives a read-only view of the text. Read it through size, or check data first, because an empty
   ZelString may have NULL there. */
const ZelString* QuiloUserGetId(QuiloUser* user);
/* The pointer is untyped and comes without a cleanup function, so the application keeps ownership
   of what it points to and must keep it alive for as long as callbacks may fetch it. */
void QuiloUserSetUserData(QuiloUser* user, void* userData);
void* QuiloUserGetUserData(QuiloUser* user);
/* NULL leaves an empty text. */
void QuiloUserSetWebProxyAddressCredentials(QuiloUser* user, const char* proxyAddress, const char* username,
                                            const char* password);
/* Each text that is not NULL replaces its part of the trust settings. */
ZelBool QuiloUserSetCA(QuiloUser* user, const char* ca, const char* caFilePath, const char* caDir);

/* True when the login started: its outcome arrives once through onLoginComplete. False: nothing
   started and no callback follows. serviceType is "wss" (NULL or empty too), "ws", "xmpp" or "v",
   in any letter case; port 0 takes the scheme's default. */
ZelBool QuiloUserLogin(QuiloUser* user, const char* userName, const char* password, const char* host, uint32_t port,
                       const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                       QuiloUserOnLoggedOut onLoggedOut, QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                       QuiloUserOnTokenReceived onTokenReceived,
                       QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* Differs from QuiloUserLogin only in the credential: one provision token takes the place of the
   user name and password. Port, service type and the five callbacks have the same types and order,
   so one set of callbacks can serve all the login forms. */
ZelBool QuiloUserLoginWithTenantToken(QuiloUser* user, const char* provisionToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                      QuiloUserOnLoggedOut onLoggedOut,
                                      QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                      QuiloUserOnTokenReceived onTokenReceived,
                                      QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* The token is a plain C string, while onTokenReceived delivers a ZelString. Pass that string's
   data, which is terminated, not the ZelString pointer itself. */
ZelBool QuiloUserLoginWithAccessToken(QuiloUser* user, const char* accessToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                      QuiloUserOnLoggedOut onLoggedOut,
                                      QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                      QuiloUserOnTokenReceived onTokenReceived,
                                      QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* Has the same parameter types as the access token login, so the compiler cannot notice when the
   wrong kind of token is passed. Keep the tokenType from onTokenReceived beside a stored token to
   pick the right call. */
ZelBool QuiloUserLoginWithRefreshToken(QuiloUser* user, const char* refreshToken, const char* host, uint32_t port,
                                       const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                       QuiloUserOnLoggedOut onLoggedOut,
                                       QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                       QuiloUserOnTokenReceived onTokenReceived,
                                       QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* Takes a display name and no secret. The name is text to show, not an account id, so use
   QuiloUserGetId when an id is needed. */
ZelBool QuiloUserLoginAsGuest(QuiloUser* user, const char* displayName, const char* host, uint32_t port,
                              const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                              QuiloUserOnLoggedOut onLoggedOut,
                              QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                              QuiloUserOnTokenReceived onTokenReceived,
                              QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* Queued on the endpoint's worker; false when the worker does not take it. */
ZelBool QuiloUserLogout(QuiloUser* user);

/* ---- rooms ---- */

typedef enum QuiloUserRoomCreateResult
{
    /* Only this value comes with a room, so test for it before touching the room argument. */
    QUILO_USERROOMCREATERESULT_OK = 0,
    QUILO_USERROOMCREATERESULT_NoResponse = 1,
    QUILO_USERROOMCREATERESULT_NotFound = 2,
    QUILO_USERROOMCREATERESULT_Unauthorized = 3,
    QUILO_USERROOMCREATERESULT_MiscLocalError = 4,
    QUILO_USERROOMCREATERESULT_MiscRemoteError = 5,
    /* Numbered after the two Misc errors, so the values are not in order of severity. A range test
       such as "at least MiscLocalError" (4) would also catch this specific error; compare with
       single values instead. */
    QUILO_USERROOMCREATERESULT_DuplicateName = 6
} QuiloUserRoomCreateResult;

/* room is set only for OK; copy the handle to keep the room. */
typedef void (*QuiloUserOnRoomCreated)(QuiloUser* user, QuiloRoom* room, QuiloUserRoomCreateResult result,
                                       const ZelString* createToken);

/* A room the user was invited to, with the inviter and the invitation's text; copy the handle to
   keep the room. */
typedef void (*QuiloUserOnRoomCreatedByInvite)(QuiloUser* user, QuiloRoom* room, const QuiloContact* inviter,
                                               const char* message);
/* Once a registration returns, no callback of the listener it replaced still runs on another thread. */
ZelBool QuiloUserRegisterRoomEventListener(QuiloUser* user, QuiloUserOnRoomCreatedByInvite onRoomCreatedByInvite);
/* Names no callback because the user holds a single room listener, which each registration
   replaces. */
ZelBool QuiloUserUnregisterRoomEventListener(QuiloUser* user);

/* Each request stores onRoomCreated for every later completion of this user, each with its own
   token. A NULL or empty token is replaced by a new one. True when the outcome will arrive through
   onRoomCreated. */
ZelBool QuiloUserCreateRoomWithId(QuiloUser* user, const char* id, const char* createToken,
                                  QuiloUserOnRoomCreated onRoomCreated);
/* createToken: filled when empty. Completes through the callback of the latest request. */
ZelBool QuiloUserCreateRoomFromId(QuiloUser* user, const char* id, ZelString* createToken);
/* The token is a writable ZelString, as in QuiloUserCreateRoomFromId, so it has to be a
   constructed string and not a literal. Match completions by token, not by callback: if request A
   passes f and request B then passes g while A is still pending, A's outcome arrives through g,
   carrying A's token. */
ZelBool QuiloUserCreateTopicRoom(QuiloUser* user, const char* name, const char* description, ZelString* createToken,
                                 QuiloUserOnRoomCreated onRoomCreated);
/* The conversation room of the given users and this user: the earliest one found, else a new one. */
ZelBool QuiloUserGetConversationRoom(QuiloUser* user, const ZelVector_ZelString* userIds, const char* createToken,
                                     QuiloUserOnRoomCreated onRoomCreated);
/* Builds the user's media connection descriptions on the given interfaces (NULL: the endpoint's). */
ZelBool QuiloUserSetMediaConnections(QuiloUser* user, const ZelVector_QuiloNetworkInterface* networkInterfaces);

/* ---- calls ---- */

typedef enum QuiloUserCallCreateResult
{
    /* These numbers do not line up with the room results: 3 is MiscLocalError here but
       Unauthorized there. Code that handles both kinds of creation needs separate mappings. */
    QUILO_USERCALLCREATERESULT_OK = 0,
    QUILO_USERCALLCREATERESULT_NoResponse = 1,
    QUILO_USERCALLCREATERESULT_NotAllowed = 2,
    QUILO_USERCALLCREATERESULT_MiscLocalError = 3,
    QUILO_USERCALLCREATERESULT_MiscRemoteError = 4
} QuiloUserCallCreateResult;

/* The call belongs to the application from here on: it keeps it by copying the handle. */
typedef void (*QuiloUserOnCallCreated)(QuiloUser* user, QuiloCall* call, QuiloUserCallCreateResult result,
                                       const ZelString* createToken);
/* An offered call and its caller; copy the handle to keep the call, then accept or reject it. */
typedef void (*QuiloUserOnCallCreatedByInvite)(QuiloUser* user, QuiloCall* call, const QuiloContact* caller);

/* Calls userId at once; onCallCreated runs before this returns. An empty token is replaced by a
   new one. */
ZelBool QuiloUserCreateCall(QuiloUser* user, const char* userId, const char* createToken,
                            QuiloUserOnCallCreated onCallCreated);
/* Once a registration returns, no callback of the listener it replaced still runs on another thread. */
ZelBool QuiloUserRegisterCallEventListener(QuiloUser* user, QuiloUserOnCallCreatedByInvite onCallCreatedByInvite);
/* Affects invitations only. The callback for calls the user starts is passed with each
   QuiloUserCreateCall and is not part of this listener. */
ZelBool QuiloUserUnregisterCallEventListener(QuiloUser* user);

/* ---- roster and contacts ---- */

typedef enum QuiloUserGetContactResult
{
    /* Zero is success here as well, so a truth test on the result is true for the failures. */
    QUILO_USERGETCONTACTRESULT_OK = 0,
    QUILO_USERGETCONTACTRESULT_NoResponse = 1,
    QUILO_USERGETCONTACTRESULT_Unauthorized = 2,
    QUILO_USERGETCONTACTRESULT_MiscLocalError = 3,
    QUILO_USERGETCONTACTRESULT_MiscRemoteError = 4
} QuiloUserGetContactResult;

/* The user's own contact has a callback apart from the roster's, which matches
   QuiloUserGetCurrentRoster leaving that contact out. A view that shows both has to handle both
   callbacks. */
typedef void (*QuiloUserOnUpdateSelf)(QuiloUser* user, const QuiloContact* contact);
/* Brings the contact itself and not a list of what changed, so a receiver can replace its stored
   entry with the same id. */
typedef void (*QuiloUserOnUpdateRosterContact)(QuiloUser* user, const QuiloContact* contact);
/* Brings just the id, since the contact is leaving the roster. An application that keeps its own
   list needs to be able to find entries by id. */
typedef void (*QuiloUserOnRemoveRosterContact)(QuiloUser* user, const ZelString* contactId);
/* Test result for OK before reading the contact. No request token is passed, so with several
   lookups under way the contact is the only argument that can tell whose answer this is. */
typedef void (*QuiloUserOnGetContactResult)(QuiloUser* user, const QuiloContact* contact,
                                            QuiloUserGetContactResult result);

/* Once a registration returns, no callback of the listener it replaced still runs on another thread. */
ZelBool QuiloUserRegisterContactEventListener(QuiloUser* user, QuiloUserOnUpdateSelf onUpdateSelf,
                                              QuiloUserOnUpdateRosterContact onUpdateRosterContact,
                                              QuiloUserOnRemoveRosterContact onRemoveRosterContact);
/* Drops the three contact callbacks together, as they were registered together. To change just one
   of them, register again with all three; the other two must be repeated. */
ZelBool QuiloUserUnregisterContactEventListener(QuiloUser* user);

/* Requests go out while the user is logged in: false when nothing was sent. Roster changes come back
   through the contact listener. */
ZelBool QuiloUserUpdatePresence(QuiloUser* user, QuiloContactPresenceState state, const char* status);
/* Returns nothing, unlike the requests around it, so the caller does not learn from this call
   whether the new name was sent. */
void QuiloUserSetDisplayName(QuiloUser* user, const char* displayName);
/* True means that the request was sent, not that the contact is on the roster yet. A
   QuiloUserGetCurrentRoster right after it may still give the old list; wait for
   onUpdateRosterContact. */
ZelBool QuiloUserAddRosterContact(QuiloUser* user, const char* userId);
/* The removal is confirmed by onRemoveRosterContact with the contact's id, so keep local data for
   the contact until then. */
ZelBool QuiloUserRemoveRosterContact(QuiloUser* user, const char* userId);
/* Takes the id of the other user, not of this one. Like the roster requests, it reports whether
   something was sent and not how it was received. */
ZelBool QuiloUserAllowSubscriber(QuiloUser* user, const char* userId);
ZelBool QuiloUserBlockSubscriber(QuiloUser* user, const char* userId);
/* Appends a copy of every roster contact but the user's own, in ascending id order. */
ZelBool QuiloUserGetCurrentRoster(QuiloUser* user, ZelVector_QuiloContact* roster);
/* A single lookup whose answer goes to the callback given here, not to the contact listener, so it
   can be used without registering one. */
ZelBool QuiloUserGetContact(QuiloUser* user, const char* userId, QuiloUserOnGetContactResult onGetContactResult);

/* ---- searches ---- */

typedef enum QuiloUserSearchResult
{
    /* OK and NoRecords are separate values. Code that treats everything but OK as an error would
       report a search without matches as a failure. */
    QUILO_USERSEARCHRESULT_OK = 0,
    QUILO_USERSEARCHRESULT_NoRecords = 1,
    /* NoResponse is 2 in this enum but 1 in the room, call and contact results, because NoRecords
       takes 1. Do not share a numeric table between them. */
    QUILO_USERSEARCHRESULT_NoResponse = 2,
    QUILO_USERSEARCHRESULT_MiscLocalError = 3,
    QUILO_USERSEARCHRESULT_MiscRemoteError = 4
} QuiloUserSearchResult;

/* Names what one criterion of QuiloUserAdvancedSearchUsers looks at. UID is 0, so a zero-filled
   element is a valid field and not an "unset" mark. */
typedef enum QuiloUserSearchField
{
    QUILO_USERSEARCHFIELD_UID = 0,
    QUILO_USERSEARCHFIELD_EMAIL = 1,
    QUILO_USERSEARCHFIELD_NAME = 2,
    QUILO_USERSEARCHFIELD_TELNO = 3
} QuiloUserSearchField;

/* Criteria for QuiloUserAdvancedSearchRooms. Their values are passed as strings whatever the
   field, so even Public and NonMembers need a text and not a ZelBool. */
typedef enum QuiloRoomSearchField
{
    QUILO_ROOMSEARCHFIELD_Owner = 0,
    QUILO_ROOMSEARCHFIELD_Admin = 1,
    QUILO_ROOMSEARCHFIELD_Moderator = 2,
    QUILO_ROOMSEARCHFIELD_Member = 3,
    QUILO_ROOMSEARCHFIELD_User = 4,
    QUILO_ROOMSEARCHFIELD_Name = 5,
    QUILO_ROOMSEARCHFIELD_Subject = 6,
    QUILO_ROOMSEARCHFIELD_Type = 7,
    QUILO_ROOMSEARCHFIELD_Public = 8,
    QUILO_ROOMSEARCHFIELD_NonMembers = 9
} QuiloRoomSearchField;

/* OR is 0, so zero-filled relations read as OR. Set AND explicitly wherever a search is meant to
   be narrowed. */
typedef enum QuiloRoomSearchFieldRelation
{
    QUILO_ROOMSEARCHFIELDRELATION_OR = 0,
    QUILO_ROOMSEARCHFIELDRELATION_AND = 1
} QuiloRoomSearchFieldRelation;

/* Follows the engine's vector layout: begin <= end <= capacityEnd, with end one past the last
   element in use. With 3 elements in a block for 4, end - begin is 3, capacityEnd - begin is 4,
   and one more fits without a new block. */
typedef struct ZelVector_QuiloUserSearchField
{
    /* Stored in each vector because a block must go back to the allocator it came from. Replacing
       this pointer while the vector holds a block would break that rule. */
    ZelAllocator* allocator;
    QuiloUserSearchField* begin;
    QuiloUserSearchField* end;
    /* Marks the end of the block, not of the data. The byte count for deallocation has to come
       from capacityEnd - begin, since end moves as elements are added or removed. */
    QuiloUserSearchField* capacityEnd;
} ZelVector_QuiloUserSearchField;
/* Starts with count copies of *value. The vector is raw storage before this call, and a NULL
   result means there is nothing to destruct. */
ZelVector_QuiloUserSearchField* ZelVector_QuiloUserSearchFieldConstructN(ZelVector_QuiloUserSearchField* vector, size_t count, const QuiloUserSearchField* value, ZelAllocator* allocator);
/* Copies the half-open range [first, last), so last points one past the final element: for an
   array f of 3 fields, pass f and f + 3. */
ZelVector_QuiloUserSearchField* ZelVector_QuiloUserSearchFieldConstructRange(ZelVector_QuiloUserSearchField* vector, const QuiloUserSearchField* first, const QuiloUserSearchField* last, ZelAllocator* allocator);
/* Has no allocator parameter, unlike the two constructors above. Use ConstructRange with the
   source's begin and end when the copy must live on a chosen allocator. */
ZelVector_QuiloUserSearchField* ZelVector_QuiloUserSearchFieldConstructCopy(ZelVector_QuiloUserSearchField* vector, const ZelVector_QuiloUserSearchField* source);
void ZelVector_QuiloUserSearchFieldDestruct(ZelVector_QuiloUserSearchField* vector);
/* Needs a target that is already constructed, because its old contents are replaced. For raw
   storage use ConstructCopy, as Assign would read uninitialised pointers. */
ZelVector_QuiloUserSearchField* ZelVector_QuiloUserSearchFieldAssign(ZelVector_QuiloUserSearchField* vector, const ZelVector_QuiloUserSearchField* source);
/* Returns a ZelBool, so the exchange can fail and the result needs a check. Each vector carries
   its own allocator, and swapping must not leave a block with an allocator it did not come from. */
ZelBool ZelVector_QuiloUserSearchFieldSwap(ZelVector_QuiloUserSearchField* a, ZelVector_QuiloUserSearchField* b);
/* Changes capacity and not the number of elements. Growing may move the block, so pointers into
   the vector taken before the call must be fetched again. */
ZelBool ZelVector_QuiloUserSearchFieldReserve(ZelVector_QuiloUserSearchField* vector, size_t count);
/* This family has no PushBack: to append, pass the vector's end as position. Continue with the
   returned pointer, since growth can move the elements and leave position pointing into the old
   block. */
QuiloUserSearchField* ZelVector_QuiloUserSearchFieldInsert(ZelVector_QuiloUserSearchField* vector, QuiloUserSearchField* position, const QuiloUserSearchField* value);
/* Returns only success, not a place. Save position - begin before the call and add it to the new
   begin afterwards to find the inserted elements. */
ZelBool ZelVector_QuiloUserSearchFieldInsertN(ZelVector_QuiloUserSearchField* vector, QuiloUserSearchField* position, size_t count, const QuiloUserSearchField* value);
ZelBool ZelVector_QuiloUserSearchFieldInsertRange(ZelVector_QuiloUserSearchField* vector, QuiloUserSearchField* position, const QuiloUserSearchField* first, const QuiloUserSearchField* last);
/* The elements behind the erased one move down. When erasing index 1 of 4, the former element 2 is
   then at index 1, so a loop must not advance past it after an erase. */
QuiloUserSearchField* ZelVector_QuiloUserSearchFieldErase(ZelVector_QuiloUserSearchField* vector, QuiloUserSearchField* position);
QuiloUserSearchField* ZelVector_QuiloUserSearchFieldEraseRange(ZelVector_QuiloUserSearchField* vector, QuiloUserSearchField* first, QuiloUserSearchField* last);
void ZelVector_QuiloUserSearchFieldClear(ZelVector_QuiloUserSearchField* vector);
/* The value is used to fill when the vector grows: from 2 elements to 5, three copies of *value
   are added. When it shrinks, no fill is needed. */
ZelBool ZelVector_QuiloUserSearchFieldResize(ZelVector_QuiloUserSearchField* vector, size_t count, const QuiloUserSearchField* value);
ZelBool ZelVector_QuiloUserSearchFieldEmpty(const ZelVector_QuiloUserSearchField* vector);

/* C has no templates, so each element type gets its own struct and set of functions with the same
   shapes. A change to one family's layout or signatures has to be repeated in the others. */
typedef struct ZelVector_QuiloRoomSearchField
{
    ZelAllocator* allocator;
    QuiloRoomSearchField* begin;
    QuiloRoomSearchField* end;
    QuiloRoomSearchField* capacityEnd;
} ZelVector_QuiloRoomSearchField;
ZelVector_QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldConstructN(ZelVector_QuiloRoomSearchField* vector, size_t count, const QuiloRoomSearchField* value, ZelAllocator* allocator);
ZelVector_QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldConstructRange(ZelVector_QuiloRoomSearchField* vector, const QuiloRoomSearchField* first, const QuiloRoomSearchField* last, ZelAllocator* allocator);
ZelVector_QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldConstructCopy(ZelVector_QuiloRoomSearchField* vector, const ZelVector_QuiloRoomSearchField* source);
void ZelVector_QuiloRoomSearchFieldDestruct(ZelVector_QuiloRoomSearchField* vector);
ZelVector_QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldAssign(ZelVector_QuiloRoomSearchField* vector, const ZelVector_QuiloRoomSearchField* source);
ZelBool ZelVector_QuiloRoomSearchFieldSwap(ZelVector_QuiloRoomSearchField* a, ZelVector_QuiloRoomSearchField* b);
ZelBool ZelVector_QuiloRoomSearchFieldReserve(ZelVector_QuiloRoomSearchField* vector, size_t count);
QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldInsert(ZelVector_QuiloRoomSearchField* vector, QuiloRoomSearchField* position, const QuiloRoomSearchField* value);
ZelBool ZelVector_QuiloRoomSearchFieldInsertN(ZelVector_QuiloRoomSearchField* vector, QuiloRoomSearchField* position, size_t count, const QuiloRoomSearchField* value);
/* Range here means a pair of pointers, [first, last), and has nothing to do with the values of the
   fields. */
ZelBool ZelVector_QuiloRoomSearchFieldInsertRange(ZelVector_QuiloRoomSearchField* vector, QuiloRoomSearchField* position, const QuiloRoomSearchField* first, const QuiloRoomSearchField* last);
QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldErase(ZelVector_QuiloRoomSearchField* vector, QuiloRoomSearchField* position);
QuiloRoomSearchField* ZelVector_QuiloRoomSearchFieldEraseRange(ZelVector_QuiloRoomSearchField* vector, QuiloRoomSearchField* first, QuiloRoomSearchField* last);
void ZelVector_QuiloRoomSearchFieldClear(ZelVector_QuiloRoomSearchField* vector);
ZelBool ZelVector_QuiloRoomSearchFieldResize(ZelVector_QuiloRoomSearchField* vector, size_t count, const QuiloRoomSearchField* value);
ZelBool ZelVector_QuiloRoomSearchFieldEmpty(const ZelVector_QuiloRoomSearchField* vector);

/* A type of its own although it holds small enums like the field vectors. The distinct struct lets
   the compiler notice when fields and relations are passed in the wrong order to
   QuiloUserAdvancedSearchRooms. */
typedef struct ZelVector_QuiloRoomSearchFieldRelation
{
    ZelAllocator* allocator;
    QuiloRoomSearchFieldRelation* begin;
    QuiloRoomSearchFieldRelation* end;
    QuiloRoomSearchFieldRelation* capacityEnd;
} ZelVector_QuiloRoomSearchFieldRelation;
ZelVector_QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationConstructN(ZelVector_QuiloRoomSearchFieldRelation* vector, size_t count, const QuiloRoomSearchFieldRelation* value, ZelAllocator* allocator);
ZelVector_QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationConstructRange(ZelVector_QuiloRoomSearchFieldRelation* vector, const QuiloRoomSearchFieldRelation* first, const QuiloRoomSearchFieldRelation* last, ZelAllocator* allocator);
ZelVector_QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationConstructCopy(ZelVector_QuiloRoomSearchFieldRelation* vector, const ZelVector_QuiloRoomSearchFieldRelation* source);
void ZelVector_QuiloRoomSearchFieldRelationDestruct(ZelVector_QuiloRoomSearchFieldRelation* vector);
ZelVector_QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationAssign(ZelVector_QuiloRoomSearchFieldRelation* vector, const ZelVector_QuiloRoomSearchFieldRelation* source);
ZelBool ZelVector_QuiloRoomSearchFieldRelationSwap(ZelVector_QuiloRoomSearchFieldRelation* a, ZelVector_QuiloRoomSearchFieldRelation* b);
ZelBool ZelVector_QuiloRoomSearchFieldRelationReserve(ZelVector_QuiloRoomSearchFieldRelation* vector, size_t count);
QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationInsert(ZelVector_QuiloRoomSearchFieldRelation* vector, QuiloRoomSearchFieldRelation* position, const QuiloRoomSearchFieldRelation* value);
ZelBool ZelVector_QuiloRoomSearchFieldRelationInsertN(ZelVector_QuiloRoomSearchFieldRelation* vector, QuiloRoomSearchFieldRelation* position, size_t count, const QuiloRoomSearchFieldRelation* value);
ZelBool ZelVector_QuiloRoomSearchFieldRelationInsertRange(ZelVector_QuiloRoomSearchFieldRelation* vector, QuiloRoomSearchFieldRelation* position, const QuiloRoomSearchFieldRelation* first, const QuiloRoomSearchFieldRelation* last);
QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationErase(ZelVector_QuiloRoomSearchFieldRelation* vector, QuiloRoomSearchFieldRelation* position);
QuiloRoomSearchFieldRelation* ZelVector_QuiloRoomSearchFieldRelationEraseRange(ZelVector_QuiloRoomSearchFieldRelation* vector, QuiloRoomSearchFieldRelation* first, QuiloRoomSearchFieldRelation* last);
void ZelVector_QuiloRoomSearchFieldRelationClear(ZelVector_QuiloRoomSearchFieldRelation* vector);
ZelBool ZelVector_QuiloRoomSearchFieldRelationResize(ZelVector_QuiloRoomSearchFieldRelation* vector, size_t count, const QuiloRoomSearchFieldRelation* value);
ZelBool ZelVector_QuiloRoomSearchFieldRelationEmpty(const ZelVector_QuiloRoomSearchFieldRelation* vector);

/* Take the number of contacts in hand from contacts->end - contacts->begin when walking the
   vector. numRecords is a separate argument and must not be used as the bound of that loop. */
typedef void (*QuiloUserOnUserSearchResults)(QuiloUser* user, const ZelString* searchText,
                                             QuiloUserSearchResult searchResult, const ZelVector_QuiloContact* contacts,
                                             size_t numRecords);
typedef void (*QuiloUserOnRoomSearchResults)(QuiloUser* user, const ZelString* searchText,
                                             QuiloUserSearchResult searchResult, const ZelVector_QuiloRoomInfo* roomInfo,
                                             size_t numRecords);
/* Unlike the search callbacks it gets neither a search text nor a record count. If two pages are
   requested at once, the arguments do not tell which page has arrived, so request them one after
   the other. */
typedef void (*QuiloUserOnRecentRoomResults)(QuiloUser* user, QuiloUserSearchResult searchResult,
                                             const ZelVector_QuiloRoomInfo* roomInfo);
typedef void (*QuiloUserOnFavoriteRoomResults)(QuiloUser* user, QuiloUserSearchResult searchResult,
                                               const ZelVector_QuiloRoomInfo* roomInfo);

/* True when the request went out: its result comes once through the callback. */
ZelBool QuiloUserSearchUsers(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                             QuiloUserOnUserSearchResults onUserSearchResults);
/* Fields and values come in two vectors, and nothing but position ties a value to its field. Fill
   them together: with EMAIL at index 0 and NAME at index 1, the address goes at index 0 of
   fieldValues and the name at index 1. */
ZelBool QuiloUserAdvancedSearchUsers(QuiloUser* user, const ZelVector_QuiloUserSearchField* fieldSet,
                                     const ZelVector_ZelString* fieldValues, const char* searchToken, uint32_t index,
                                     uint32_t pageSize, QuiloUserOnUserSearchResults onUserSearchResults);
/* The room searches share one callback type, and its arguments do not say which of them was
   called. Use separate callbacks when the same text is searched in more than one way. */
ZelBool QuiloUserSearchRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                             QuiloUserOnRoomSearchResults onRoomSearchResults);
ZelBool QuiloUserSearchConversationRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                         QuiloUserOnRoomSearchResults onRoomSearchResults);
ZelBool QuiloUserSearchTopicRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                  QuiloUserOnRoomSearchResults onRoomSearchResults);
ZelBool QuiloUserSearchRoomsWithName(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                     QuiloUserOnRoomSearchResults onRoomSearchResults);
ZelBool QuiloUserSearchRoomsWithSubject(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                        QuiloUserOnRoomSearchResults onRoomSearchResults);
ZelBool QuiloUserSearchRoomsWithOwner(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                      QuiloUserOnRoomSearchResults onRoomSearchResults);
/* Adds a third vector, for the OR and AND relations, to the fields and their values. Each vector
   has its own begin and end, so removing a criterion means updating them together. */
ZelBool QuiloUserAdvancedSearchRooms(QuiloUser* user, const ZelVector_QuiloRoomSearchField* fieldSet,
                                     const ZelVector_QuiloRoomSearchFieldRelation* fieldRelations,
                                     const ZelVector_ZelString* fieldValues, const char* searchToken, uint32_t index,
                                     uint32_t pageSize, QuiloUserOnRoomSearchResults onRoomSearchResults);
/* Takes no text, just a page of the user's list. Its callback is not interchangeable with the one
   for favorites by name, though both have the same parameter types, so handlers are easily mixed
   up. */
ZelBool QuiloUserGetRecentRooms(QuiloUser* user, uint32_t index, uint32_t pageSize,
                                QuiloUserOnRecentRoomResults onRecentRoomResults);
ZelBool QuiloUserGetFavoriteRooms(QuiloUser* user, uint32_t index, uint32_t pageSize,
                                  QuiloUserOnFavoriteRoomResults onFavoriteRoomResults);

#ifdef __cplusplus
}
#endif

#endif
