/*
 * Connects script requests and events for a user to the engine's QuiloUser calls. A request is
 * matched to a row of kRows_, whose lambda reads the typed arguments by position, calls the engine
 * and writes the reply into the call. Results that come later travel through listeners built from
 * the constexpr event rows and handed to the engine with the request or at registration. kAcks_
 * names, for each of those events, the objects it concerns. The positions in a row's argument
 * list, the indexes its lambda uses and the order of a listener's parameter types must be changed
 * together.
 */
#include "api/script/QuiloClientElectronBinding.h"
#include "api/QuiloUser.h"
#include "api/include/quilo/QuiloCall.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloUser.h"
#include "api/script/QuiloRecordJson.h"
#include "api/script/QuiloStatsJson.h"

#include <string.h>

/* The user's requests and events: logins, contacts, searches, and the rooms and calls it creates or
   is invited to, which its events introduce to the script. */

namespace
{

typedef QuiloClientElectronCall Call_;
typedef QuiloClientElectronEventRow Event_;

// Relies on every row declaring its user as the first argument, whatever name the script gives it
// ("u", "user" or "r").
QuiloUser* U_(Call_* c)
{
    return QuiloClientElectronArgHandle<QuiloUser>(c, 0);
}

// Borrows the argument's own characters without copying them, so the pointer is good only while
// the call holds its arguments. The row must declare TEXT at this index.
const char* Text_(Call_* c, int index)
{
    return ZelStringCStr(&c->args[index].text);
}

/* ---- events ---- */

#define QUE_USER_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_User, 0}
// Pasting builds the table's identifier: USERLOGINRESULT becomes QUILO_ENUM_NAMES_USERLOGINRESULT,
// so a misspelt table fails to compile.
#define QUE_ENUM_(member, table) {member, QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_##table, 0}
// The member is called by the type's name, "QuiloContact", in every event that carries a single
// contact.
#define QUE_CONTACT_ {"QuiloContact", QUILO_EVENT_RECORD, QUILO_RECORD_CONTACT, 0}
// The member name is singular though it holds a list.
#define QUE_ROOMS_ {"roomInfo", QUILO_EVENT_RECORD_LIST, QUILO_RECORD_ROOMINFO, 0}
// A room is introduced as a form, while a call below is introduced as an object; the flag marks
// both as new to the script.
#define QUE_NEW_ROOM_ {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_Room, QUILO_EVENT_INTRODUCES}
#define QUE_NEW_CALL_ {NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Call, QUILO_EVENT_INTRODUCES}

// The 4 counts the entries that follow, and their order is that of the callback's parameters:
// user, call, result, token. Adding an entry means changing the count and the listener's types
// too.
constexpr Event_ kOnCallCreated_ = {"QuiloUserOnCallCreated", 0, 4,
                                    {QUE_USER_, QUE_NEW_CALL_, QUE_ENUM_("result", USERCALLCREATERESULT),
                                     {"createToken", QUILO_EVENT_STRING, 0, 0}}};
// An invitation answers no request of the script, so a contact stands where the result and token
// would be.
constexpr Event_ kOnCallCreatedByInvite_ = {"QuiloUserOnCallCreatedByInvite", 0, 3, {QUE_USER_, QUE_NEW_CALL_, QUE_CONTACT_}};
constexpr Event_ kOnConnectionStatusChanged_ = {"QuiloUserOnConnectionStatusChanged", 0, 2,
                                                {QUE_USER_, QUE_ENUM_("reason", USERCONNECTIONSTATUSCHANGEDREASON)}};
// Lists fetched by page carry neither a search text nor a record count, unlike the search results
// below.
constexpr Event_ kOnFavoriteRoomResults_ = {"QuiloUserOnFavoriteRoomResults", 0, 3,
                                            {QUE_USER_, QUE_ENUM_("searchResult", USERSEARCHRESULT), QUE_ROOMS_}};
// The contact comes before the result here, the reverse of most result events, because the
// listener's types are in that order.
constexpr Event_ kOnGetContactResult_ = {"QuiloUserOnGetContactResult", 0, 3,
                                         {QUE_USER_, QUE_CONTACT_, QUE_ENUM_("result", USERGETCONTACTRESULT)}};
constexpr Event_ kOnLoggedOut_ = {"QuiloUserOnLoggedOut", 0, 2, {QUE_USER_, QUE_ENUM_("reason", USERLOGOUTREASON)}};
constexpr Event_ kOnLoginComplete_ = {"QuiloUserOnLoginComplete", 0, 3,
                                      {QUE_USER_, QUE_ENUM_("result", USERLOGINRESULT), {"secure", QUILO_EVENT_BOOLEAN, 0, 0}}};
// Same shape as the favourites row, but kept apart because the row is what gives an event its
// name.
constexpr Event_ kOnRecentRoomResults_ = {"QuiloUserOnRecentRoomResults", 0, 3,
                                          {QUE_USER_, QUE_ENUM_("searchResult", USERSEARCHRESULT), QUE_ROOMS_}};
// A removal carries only the contact's URI, not a contact record.
constexpr Event_ kOnRemoveRosterContact_ = {"QuiloUserOnRemoveRosterContact", 0, 2,
                                            {QUE_USER_, {"uri", QUILO_EVENT_STRING, 0, 0}}};
// Shared by the three creation requests that pass a room listener; createToken is what ties the
// event to one of them.
constexpr Event_ kOnRoomCreated_ = {"QuiloUserOnRoomCreated", 0, 4,
                                    {QUE_USER_, QUE_NEW_ROOM_, QUE_ENUM_("result", USERROOMCREATERESULT),
                                     {"createToken", QUILO_EVENT_STRING, 0, 0}}};
// The message is a CSTR because this callback receives a const char*, where the other texts arrive
// as ZelString pointers.
constexpr Event_ kOnRoomCreatedByInvite_ = {"QuiloUserOnRoomCreatedByInvite", 0, 4,
                                            {QUE_USER_, QUE_NEW_ROOM_, QUE_CONTACT_, {"message", QUILO_EVENT_CSTR, 0, 0}}};
constexpr Event_ kOnRoomSearchResults_ = {"QuiloUserOnRoomSearchResults", 0, 5,
                                          {QUE_USER_, {"searchText", QUILO_EVENT_STRING, 0, 0},
                                           QUE_ENUM_("searchResult", USERSEARCHRESULT), QUE_ROOMS_,
                                           {"numRecords", QUILO_EVENT_UNSIGNED, 0, 0}}};
constexpr Event_ kOnTokenReceived_ = {"QuiloUserOnTokenReceived", 0, 3,
                                      {QUE_USER_, {"token", QUILO_EVENT_STRING, 0, 0}, QUE_ENUM_("tokenType", USERTOKENTYPE)}};
// Differs from the row for the user's own contact only in its name, so the name alone tells the
// script whose record changed.
constexpr Event_ kOnUpdateRosterContact_ = {"QuiloUserOnUpdateRosterContact", 0, 2, {QUE_USER_, QUE_CONTACT_}};
constexpr Event_ kOnUpdateSelf_ = {"QuiloUserOnUpdateSelf", 0, 2, {QUE_USER_, QUE_CONTACT_}};
// The list arrives as contacts but is written with the USERSEARCHCONTACT record, not the CONTACT
// record that single contacts use.
constexpr Event_ kOnUserSearchResults_ = {"QuiloUserOnUserSearchResults", 0, 5,
                                          {QUE_USER_, {"searchText", QUILO_EVENT_STRING, 0, 0},
                                           QUE_ENUM_("searchResult", USERSEARCHRESULT),
                                           {"contacts", QUILO_EVENT_RECORD_LIST, QUILO_RECORD_USERSEARCHCONTACT, 0},
                                           {"numRecords", QUILO_EVENT_UNSIGNED, 0, 0}}};
constexpr Event_ kOnWebProxyCredentialsRequest_ = {"QuiloUserOnWebProxyCredentialsRequest", 0, 1, {QUE_USER_}};

// The event row is itself a template argument, so each event gets its own instantiation with its
// description built in. The user is always the first parameter. The ## before __VA_ARGS__ drops
// the comma when no types follow, as for WebProxyCredentialsRequest.
#define QUE_LISTENER_(E, ...) QuiloClientElectronListener<kOn##E##_, QuiloUser*, ##__VA_ARGS__>
#define QUE_ROOM_CREATED_ QUE_LISTENER_(RoomCreated, QuiloRoom*, QuiloUserRoomCreateResult, const ZelString*)
// Used by the six simple room searches and the advanced one, so all seven answer with the same
// event.
#define QUE_ROOM_RESULTS_                                                                                       \
    QUE_LISTENER_(RoomSearchResults, const ZelString*, QuiloUserSearchResult, const ZelVector_QuiloRoomInfo*, size_t)
#define QUE_USER_RESULTS_                                                                                       \
    QUE_LISTENER_(UserSearchResults, const ZelString*, QuiloUserSearchResult, const ZelVector_QuiloContact*, size_t)
/* What every login hands the engine after its own arguments. */
#define QUE_LOGIN_LISTENERS_                                                                                    \
    QUE_LISTENER_(LoginComplete, QuiloUserLoginResult, ZelBool), QUE_LISTENER_(LoggedOut, QuiloUserLogoutReason),   \
        QUE_LISTENER_(ConnectionStatusChanged, QuiloUserConnectionStatusChangedReason),                         \
        QUE_LISTENER_(TokenReceived, const ZelString*, QuiloUserTokenType), QUE_LISTENER_(WebProxyCredentialsRequest)

/* ---- acknowledgements ---- */

#define QUA_U_ {"u", QUILO_OBJTYPE_User}
// Adjacent literals join, so QUA_("OnLoggedOut") yields "QuiloUserOnLoggedOut", which must equal
// the name in the event row.
#define QUA_(event) {"QuiloUser" event, {QUA_U_}}

// Holds one row for each event above. The four events that introduce a call or a room name that
// object as well as the user; the rest name the user alone. A new event needs a row here too.
const QuiloClientElectronAckRow kAcks_[] = {
    {"QuiloUserOnCallCreated", {QUA_U_, {"call", QUILO_OBJTYPE_Call}}},
    {"QuiloUserOnCallCreatedByInvite", {QUA_U_, {"call", QUILO_OBJTYPE_Call}}},
    {"QuiloUserOnRoomCreated", {QUA_U_, {"room", QUILO_OBJTYPE_Room}}},
    {"QuiloUserOnRoomCreatedByInvite", {QUA_U_, {"room", QUILO_OBJTYPE_Room}}},
    QUA_("OnConnectionStatusChanged"),
    QUA_("OnFavoriteRoomResults"),
    QUA_("OnGetContactResult"),
    QUA_("OnLoggedOut"),
    QUA_("OnLoginComplete"),
    QUA_("OnRecentRoomResults"),
    QUA_("OnRemoveRosterContact"),
    QUA_("OnRoomSearchResults"),
    QUA_("OnTokenReceived"),
    QUA_("OnUpdateRosterContact"),
    QUA_("OnUpdateSelf"),
    QUA_("OnUserSearchResults"),
    QUA_("OnWebProxyCredentialsRequest"),
};

/* ---- requests ---- */

#define QUP_U_ {"u", QUILO_KIND_OBJECT, QUILO_OBJTYPE_User, 0}
// Leaves the last two fields zero, so arguments that need an object type or a names table are
// written out in full instead.
#define QUP_(name, kind) {name, QUILO_KIND_##kind, 0, 0}
/* An unknown name takes the enumeration's first value, so the field, relation and value lists stay
   parallel. */
#define QUP_ENUMS_(name, table) {name, QUILO_KIND_ENUM_LIST, QUILO_ENUM_NAMES_##table, 0}
// Fills three positions, so what follows the host shifts with the number of arguments before it.
#define QUP_ENDPOINT_ QUP_("host", TEXT), QUP_("port", UNSIGNED), QUP_("serviceType", TEXT)

// One Name makes both the script's request name and the engine function, so the two cannot drift
// apart. The arguments fall at 1 for the credential, 2 for the host, 3 for the port and 4 for the
// service type. The flag is only the immediate return; the login's result comes through the
// LoginComplete listener.
#define QUR_LOGIN_(Name, first)                                                                                 \
    {"QuiloUser" #Name, {QUP_U_, QUP_(first, TEXT), QUP_ENDPOINT_}, QUILO_REPLY_BOOL, 0,                        \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloUser##Name(U_(c), Text_(c, 1), Text_(c, 2), c->args[3].u, Text_(c, 4), QUE_LOGIN_LISTENERS_); \
     }}
// Passes no listener, so the returned flag is all the request itself answers.
#define QUR_ID_BOOL_(Name)                                                                                      \
    {"QuiloUser" #Name, {QUP_U_, QUP_("userId", TEXT)}, QUILO_REPLY_BOOL, 0,                                    \
     [](Call_* c) { c->result.flag = QuiloUser##Name(U_(c), Text_(c, 1)); }}
// The index and page size are arguments 2 and 3, after the text; results is the whole listener
// expression.
#define QUR_SEARCH_(Name, results)                                                                              \
    {"QuiloUser" #Name, {QUP_U_, QUP_("searchText", TEXT), QUP_("index", UNSIGNED), QUP_("pageSize", UNSIGNED)},  \
     QUILO_REPLY_BOOL, 0,                                                                                        \
     [](Call_* c) { c->result.flag = QuiloUser##Name(U_(c), Text_(c, 1), c->args[2].u, c->args[3].u, results); }}
// E chooses which event answers, since both room lists share the same callback types and differ
// only in the row.
#define QUR_ROOM_LIST_(Name, E)                                                                                 \
    {"QuiloUser" #Name, {QUP_U_, QUP_("index", UNSIGNED), QUP_("pageSize", UNSIGNED)}, QUILO_REPLY_BOOL, 0,      \
     [](Call_* c) {                                                                                              \
         c->result.flag = QuiloUser##Name(U_(c), c->args[1].u, c->args[2].u,                                     \
                                          QUE_LISTENER_(E, QuiloUserSearchResult, const ZelVector_QuiloRoomInfo*)); \
     }}
#define QUR_BOOL_(Name) {"QuiloUser" #Name, {QUP_U_}, QUILO_REPLY_BOOL, 0, [](Call_* c) { c->result.flag = QuiloUser##Name(U_(c)); }}

/* A text the engine fills or keeps, copied for the call. */
struct OwnedText_
{
    ZelString text;
    // When the copy cannot be made, a default string is constructed in its place, so the engine
    // call and the destructor still get a constructed string and the request goes on.
    OwnedText_(const char* from, ZelAllocator* allocator)
    {
        ZelStringConstructCStr(&text, from, allocator) || ZelStringConstructDefault(&text, allocator);
    }
    ~OwnedText_() { ZelStringDestruct(&text); }
};

// Makes a round trip: the script's record is turned into stats, the engine updates it, and the
// whole is written back as JSON. As a custom reply it fills c->data and not c->result.
void GetStats_(Call_* c)
{
    /* Read into a record of its own before the engine fills it: nothing of it is left unset. */
    QuiloUserStats stats;
    memset(&stats, 0, sizeof(stats));
    // The null test comes first so that the conversion gets a real record. On either failure stats
    // was never constructed, so the early return does not destruct it.
    if (c->args[1].record == NULL || QuiloUserStatsConstructFromJson(&stats, c->args[1].record, c->allocator) == NULL)
    {
        // Both flags are set before leaving, and the engine is not called.
        c->fail = 1;
        c->notHandled = 1;
        return;
    }
    // The statistics are sent back even when this is false, so the script has to look at retValue
    // before using them.
    ZelBool result = QuiloUserGetStats(U_(c), &stats);
    ZelJson form;
    // If the form cannot be made, the reply still goes out with retValue but without "stats".
    if (ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloUserStatsToJson(&stats, &form, c->allocator);
        ZelJsonObjectSet(&c->data, "stats", &form);
        ZelJsonDestruct(&form);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    // Comes last because the JSON form is written from this record.
    QuiloUserStatsDestruct(&stats);
}

// Reads the script's roster into a vector, lets the engine work on that vector, then writes back
// whatever it holds afterwards, together with the engine's return value.
void GetCurrentRoster_(Call_* c)
{
    ZelVector_QuiloContact roster;
    // Starts empty on the call's allocator. A failure here returns before there is a vector to
    // destruct.
    if (ZelVector_QuiloContactConstructN(&roster, 0, NULL, c->allocator) == NULL)
    {
        c->fail = 1;
        c->notHandled = 1;
        return;
    }
    // The array lies one level down: the argument is an object and its "roster" member is the
    // list.
    ZelJson* list = c->args[1].record != NULL ? ZelJsonObjectGet(c->args[1].record, "roster") : NULL;
    // A missing record or a member that is not an array counts as zero elements, so the engine
    // gets an empty roster; GetStats_, by contrast, fails on a missing record.
    uint32_t n = list != NULL && ZelJsonIsArray(list) ? ZelJsonArrayGetSize(list) : 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        const ZelJson* element = ZelJsonArrayGetAt(list, k);
        /* Members the element leaves out read as zero, not as whatever the stack held. */
        QuiloContact contact;
        memset(&contact, 0, sizeof(contact));
        // An unusable element is skipped without failing the request: of three elements with a
        // number in the middle, the first and third are kept in order.
        if (element == NULL || !ZelJsonIsObject(element) ||
            QuiloContactConstructFromJson(&contact, element, c->allocator) == NULL)
            continue;
        ZelVector_QuiloContactPushBack(&roster, &contact);
        // Reached only for a contact that was constructed; the skipped ones have nothing to
        // release.
        QuiloContactDestruct(&contact);
    }
    ZelBool result = QuiloUserGetCurrentRoster(U_(c), &roster);
    ZelJson array;
    // Without the array the reply has retValue only, so "roster" can be absent. An empty roster
    // gives an empty array instead.
    if (ZelJsonConstructArray(&array, c->allocator) != NULL)
    {
        for (const QuiloContact* e = roster.begin; e != roster.end; ++e)
        {
            ZelJson form;
            // One contact is lost from the reply if its form cannot be made, and the rest still go
            // out.
            if (ZelJsonConstructObject(&form, c->allocator) == NULL)
                continue;
            QuiloContactToJson(e, &form, c->allocator);
            ZelJsonArrayAppend(&array, &form);
            ZelJsonDestruct(&form);
        }
        ZelJsonObjectSet(&c->data, "roster", &array);
        ZelJsonDestruct(&array);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
    // Must follow the loop, whose pointer walks the vector's own elements.
    ZelVector_QuiloContactDestruct(&roster);
}

// The cast is unchecked: the row must declare TEXT_LIST at this index.
const ZelVector_ZelString* Texts_(Call_* c, int index)
{
    return reinterpret_cast<const ZelVector_ZelString*>(c->args[index].texts);
}

// The reply kind must agree with what the function fills: BOOL with result.flag, TEXT with
// result.text, OBJECT with result.object, CUSTOM with data of its own, and NONE with nothing.
const QuiloClientElectronRequestRow kRows_[] = {
    QUR_LOGIN_(LoginAsGuest, "displayName"),
    QUR_LOGIN_(LoginWithAccessToken, "accessToken"),
    QUR_LOGIN_(LoginWithRefreshToken, "refreshToken"),
    QUR_LOGIN_(LoginWithTenantToken, "provisionToken"),
    /* The login proper takes a password between the name and the host. */
    {"QuiloUserLogin", {QUP_U_, QUP_("username", TEXT), QUP_("password", TEXT), QUP_ENDPOINT_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The password moves the endpoint along by one compared with the other logins: host 3,
         // port 4, service type 5.
         c->result.flag = QuiloUserLogin(U_(c), Text_(c, 1), Text_(c, 2), Text_(c, 3), c->args[4].u, Text_(c, 5),
                                         QUE_LOGIN_LISTENERS_);
     }},
    /* Its user is "user". */
    {"QuiloUserLogout", {{"user", QUILO_KIND_OBJECT, QUILO_OBJTYPE_User, 0}}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloUserLogout(U_(c)); }},
    {"QuiloUserSetCA", {QUP_U_, QUP_("ca", TEXT), QUP_("caFilePath", TEXT), QUP_("caDir", TEXT)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloUserSetCA(U_(c), Text_(c, 1), Text_(c, 2), Text_(c, 3)); }},
    {"QuiloUserSetDisplayName", {QUP_U_, QUP_("displayName", TEXT)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloUserSetDisplayName(U_(c), Text_(c, 1)); }},
    {"QuiloUserSetWebProxyAddressCredentials",
     {QUP_U_, QUP_("proxyAddress", TEXT), QUP_("username", TEXT), QUP_("password", TEXT)}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloUserSetWebProxyAddressCredentials(U_(c), Text_(c, 1), Text_(c, 2), Text_(c, 3)); }},
    {"QuiloUserUpdatePresence",
     {QUP_U_, {"state", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_CONTACTPRESENCESTATE, 0}, QUP_("status", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // enumValue is a plain number, so the cast relies on the names table holding the engine's
         // own values; there, Away is 3.
         c->result.flag = QuiloUserUpdatePresence(U_(c), (QuiloContactPresenceState)c->args[1].enumValue, Text_(c, 2));
     }},
    {"QuiloUserGetId", {QUP_U_}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloUserGetId(U_(c)); }},
    {"QuiloUserGetEndpoint", {QUP_U_}, QUILO_REPLY_OBJECT, QUILO_OBJTYPE_Endpoint,
     [](Call_* c) { c->result.object = QuiloUserGetEndpoint(U_(c)); }},
    /* Its user is "r", as for the room's statistics. */
    {"QuiloUserGetStats", {{"r", QUILO_KIND_OBJECT, QUILO_OBJTYPE_User, 0}, QUP_("stats", JSON_RECORD)},
     QUILO_REPLY_CUSTOM, 0, GetStats_},
    QUR_ID_BOOL_(AddRosterContact),
    QUR_ID_BOOL_(RemoveRosterContact),
    QUR_ID_BOOL_(AllowSubscriber),
    QUR_ID_BOOL_(BlockSubscriber),
    {"QuiloUserGetContact", {QUP_U_, QUP_("userId", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloUserGetContact(U_(c), Text_(c, 1),
                                              QUE_LISTENER_(GetContactResult, const QuiloContact*, QuiloUserGetContactResult));
     }},
    {"QuiloUserGetCurrentRoster", {QUP_U_, QUP_("roster", JSON_RECORD)}, QUILO_REPLY_CUSTOM, 0, GetCurrentRoster_},
    {"QuiloUserCreateCall", {QUP_U_, QUP_("userId", TEXT), QUP_("createToken", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The token goes in as plain text and comes back in the CallCreated event as a ZelString.
         c->result.flag = QuiloUserCreateCall(U_(c), Text_(c, 1), Text_(c, 2),
                                              QUE_LISTENER_(CallCreated, QuiloCall*, QuiloUserCallCreateResult, const ZelString*));
     }},
    {"QuiloUserCreateRoomFromId", {QUP_U_, QUP_("id", TEXT), QUP_("createToken", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         /* This form completes through the callback of the user's latest creation request. */
         OwnedText_ token(Text_(c, 2), c->allocator);
         // No listener is passed here. The copied token lives until the lambda ends, which is
         // after the engine call has returned.
         c->result.flag = QuiloUserCreateRoomFromId(U_(c), Text_(c, 1), &token.text);
     }},
    {"QuiloUserCreateRoomWithId", {QUP_U_, QUP_("id", TEXT), QUP_("createToken", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloUserCreateRoomWithId(U_(c), Text_(c, 1), Text_(c, 2), QUE_ROOM_CREATED_); }},
    {"QuiloUserCreateTopicRoom", {QUP_U_, QUP_("name", TEXT), QUP_("description", TEXT), QUP_("createToken", TEXT)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         OwnedText_ token(Text_(c, 3), c->allocator);
         // This call takes the token as a ZelString, hence the copy, while CreateRoomWithId takes
         // the argument's characters directly.
         c->result.flag = QuiloUserCreateTopicRoom(U_(c), Text_(c, 1), Text_(c, 2), &token.text, QUE_ROOM_CREATED_);
     }},
    {"QuiloUserGetConversationRoom", {QUP_U_, QUP_("userIds", TEXT_LIST), QUP_("createToken", TEXT)}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloUserGetConversationRoom(U_(c), Texts_(c, 1), Text_(c, 2), QUE_ROOM_CREATED_);
     }},
    QUR_SEARCH_(SearchRooms, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchRoomsWithName, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchRoomsWithOwner, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchRoomsWithSubject, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchTopicRooms, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchConversationRooms, QUE_ROOM_RESULTS_),
    QUR_SEARCH_(SearchUsers, QUE_USER_RESULTS_),
    QUR_ROOM_LIST_(GetFavoriteRooms, FavoriteRoomResults),
    QUR_ROOM_LIST_(GetRecentRooms, RecentRoomResults),
    {"QuiloUserAdvancedSearchRooms",
     {QUP_U_, QUP_ENUMS_("fieldSet", ROOMSEARCHFIELD), QUP_ENUMS_("fieldRelations", ROOMSEARCHFIELDRELATION),
      QUP_("fieldValues", TEXT_LIST), QUP_("searchToken", TEXT), QUP_("index", UNSIGNED), QUP_("pageSize", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // Entry k of the fields, relations and values belongs together, so none of the three
         // lists may be filtered alone. The enum casts need the stored lists to have the layout of
         // the engine's vectors.
         c->result.flag = QuiloUserAdvancedSearchRooms(
             U_(c), reinterpret_cast<const ZelVector_QuiloRoomSearchField*>(c->args[1].enums),
             reinterpret_cast<const ZelVector_QuiloRoomSearchFieldRelation*>(c->args[2].enums), Texts_(c, 3), Text_(c, 4),
             c->args[5].u, c->args[6].u, QUE_ROOM_RESULTS_);
     }},
    {"QuiloUserAdvancedSearchUsers",
     {QUP_U_, QUP_ENUMS_("fieldSet", USERSEARCHFIELD), QUP_("fieldValues", TEXT_LIST), QUP_("searchToken", TEXT),
      QUP_("index", UNSIGNED), QUP_("pageSize", UNSIGNED)},
     QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // With no relations list, each later argument sits one place lower than in the room
         // search: values 2, token 3, index 4, page size 5.
         c->result.flag = QuiloUserAdvancedSearchUsers(U_(c), reinterpret_cast<const ZelVector_QuiloUserSearchField*>(c->args[1].enums),
                                                       Texts_(c, 2), Text_(c, 3), c->args[4].u, c->args[5].u, QUE_USER_RESULTS_);
     }},
    {"QuiloUserRegisterCallEventListener", {QUP_U_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The listener stays with the engine beyond this request, which is why an Unregister
         // request exists beside it.
         c->result.flag = QuiloUserRegisterCallEventListener(U_(c), QUE_LISTENER_(CallCreatedByInvite, QuiloCall*, const QuiloContact*));
     }},
    QUR_BOOL_(UnregisterCallEventListener),
    {"QuiloUserRegisterContactEventListener", {QUP_U_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         // The listeners are matched by position. The first two take the same parameter types, so
         // their order deserves care: swapped, each change would be reported under the other's
         // name.
         c->result.flag = QuiloUserRegisterContactEventListener(U_(c), QUE_LISTENER_(UpdateSelf, const QuiloContact*),
                                                                QUE_LISTENER_(UpdateRosterContact, const QuiloContact*),
                                                                QUE_LISTENER_(RemoveRosterContact, const ZelString*));
     }},
    QUR_BOOL_(UnregisterContactEventListener),
    {"QuiloUserRegisterRoomEventListener", {QUP_U_}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) {
         c->result.flag = QuiloUserRegisterRoomEventListener(
             U_(c), QUE_LISTENER_(RoomCreatedByInvite, QuiloRoom*, const QuiloContact*, const char*));
     }},
    QUR_BOOL_(UnregisterRoomEventListener),
};

} // namespace

// Gathers both tables into the one object this code defines outside the unnamed namespace.
const QuiloClientElectronFamily kQuiloClientElectronUserFamily = QUILO_CLIENTELECTRON_FAMILY_(kRows_, kAcks_);
