#ifndef API_SCRIPT_QUILOCLIENTELECTRONBINDING_H
#define API_SCRIPT_QUILOCLIENTELECTRONBINDING_H

/* What the request and event families of the script binding build on: the registry of objects the
   script may name, the event queue, replies, and the rows that describe requests, events and
   acknowledgements as data. A family adds a table of rows (QuiloClientElectronFamily) and one line
   to the registration list; conversions and reply shapes are written once, here and in the
   binding's sources. */

#include "Zel/Os/ZelUri.h"
#include "api/script/QuiloEnumNames.h"
#include "web/ZelJson.h"

#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

/* The public object kinds the binding names; the code travels with every registry entry. */
typedef enum QuiloClientElectronObjectType
{
    QUILO_OBJTYPE_CalendarManager = 0,
    QUILO_OBJTYPE_CalendarManagerFeedback = 1,
    QUILO_OBJTYPE_Calendar = 2,
    QUILO_OBJTYPE_CalendarFeedback = 3,
    QUILO_OBJTYPE_Connector = 4,
    QUILO_OBJTYPE_Gateway = 5,
    QUILO_OBJTYPE_AudioFrame = 6,
    QUILO_OBJTYPE_Device = 7,
    QUILO_OBJTYPE_LocalCamera = 8,
    QUILO_OBJTYPE_LocalMicrophone = 9,
    QUILO_OBJTYPE_LocalMonitor = 10,
    QUILO_OBJTYPE_LocalRenderer = 11,
    QUILO_OBJTYPE_LocalSpeaker = 12,
    QUILO_OBJTYPE_LocalWindowShare = 13,
    QUILO_OBJTYPE_RemoteCamera = 14,
    QUILO_OBJTYPE_RemoteMicrophone = 15,
    QUILO_OBJTYPE_RemoteRenderer = 16,
    QUILO_OBJTYPE_RemoteSpeaker = 17,
    QUILO_OBJTYPE_RemoteWindowShare = 18,
    QUILO_OBJTYPE_VideoFrame = 19,
    QUILO_OBJTYPE_VirtualDeviceManager = 20,
    QUILO_OBJTYPE_VirtualShareManager = 21,
    QUILO_OBJTYPE_Call = 22,
    QUILO_OBJTYPE_Endpoint = 23,
    QUILO_OBJTYPE_Participant = 24,
    QUILO_OBJTYPE_Room = 25,
    QUILO_OBJTYPE_User = 26,
    QUILO_OBJTYPE_Meeting = 27,
    QUILO_OBJTYPE_MeetingFeedback = 28,
    QUILO_OBJTYPE_NetworkInterface = 29,
    QUILO_OBJTYPE_COUNT = 30
} QuiloClientElectronObjectType;

/* Storage for any public handle: every kind is a shared handle but the room, whose references are
   tracked one by one. */
typedef union QuiloClientElectronHandleStorage
{
    ZelSharedPtr shared;
    void* words[6];
} QuiloClientElectronHandleStorage;

/* The objId of a live handle of that kind: the address of its implementation record. */
uint64_t QuiloClientElectronObjId_(const void* handle, uint32_t type);
/* "QuiloRoom" and the like; NULL for the two managers, which travel only into requests. */
const char* QuiloClientElectronTypeName_(uint32_t type);
/* Another reference into the storage: false when it cannot be made (rooms can run out of memory). */
ZelBool QuiloClientElectronHandleCopy_(void* storage, const void* handle, uint32_t type);
void QuiloClientElectronHandleRelease_(void* handle, uint32_t type);

/* ---- the binding ---- */

typedef struct QuiloClientElectronBinding QuiloClientElectronBinding;

/* Another reference to the started binding; NULL when none is started. */
ZelSharedPtr* QuiloClientElectronBindingGetStarted_(ZelSharedPtr* binding);
ZelAllocator* QuiloClientElectronBindingGetAllocator_(const ZelSharedPtr* binding);
/* What a handler stores as an object's user data: a value naming this binding, which listeners
   compare with the started binding's before they report to it. */
void* QuiloClientElectronBindingGetWeakSelf_(const ZelSharedPtr* binding);
/* Appends {"result":"ok"} or {"result":"fail"}, with "data" when a value is given. */
ZelBool QuiloClientElectronBindingReplyOk_(const ZelSharedPtr* binding, const ZelJson* data, ZelString* reply);
ZelBool QuiloClientElectronBindingReplyFail_(const ZelSharedPtr* binding, const ZelJson* data, ZelString* reply);
unsigned long QuiloClientElectronStrToUlong_(const char* text, char** end, int base);

/* A request handler writes one reply and returns true. */
typedef ZelBool (*QuiloClientElectronHandler)(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply);
ZelBool QuiloClientElectronBindingRegisterHandler_(ZelSharedPtr* binding, const char* name,
                                                   QuiloClientElectronHandler handler);
QuiloClientElectronHandler QuiloClientElectronBindingFindHandler_(const ZelSharedPtr* binding,
                                                                  const char* name);
/* Names registered, and the buckets they hash into (for checks of the table). */
uint32_t QuiloClientElectronBindingHandlerCount_(const ZelSharedPtr* binding, uint32_t* buckets);

/* ---- registry ---- */

ZelBool QuiloClientElectronBindingAddObject_(ZelSharedPtr* binding, uint64_t objId, const void* handle, uint32_t type);
/* The request's own reference to the registered handle, in storage it releases with
   QuiloClientElectronHandleRelease_; false when nothing of that kind is registered there. */
ZelBool QuiloClientElectronBindingGetObject_(ZelSharedPtr* binding, uint64_t objId, uint32_t type, void* storage);
/* True when this release removed the entry. */
ZelBool QuiloClientElectronBindingReleaseObject_(ZelSharedPtr* binding, uint64_t objId, uint32_t type);
/* Entries and their total count of references (for tests and checks). */
uint32_t QuiloClientElectronBindingObjectCount_(ZelSharedPtr* binding, uint64_t* references);
/* The references held for one objId under that kind, 0 when none. */
uint32_t QuiloClientElectronBindingObjectReferences_(ZelSharedPtr* binding, uint64_t objId, uint32_t type);
/* Stores the pointer as the object's user data (nothing for a code outside the table). */
void QuiloClientElectronHandleSetUserData_(const void* handle, uint32_t type, void* userData);
void* QuiloClientElectronObjectGetUserData_(const void* handle, uint32_t type);

/* ---- JSON of objects and events ---- */

/* Takes the record; true when it was queued. */
ZelBool QuiloClientElectronBindingQueueEvent_(ZelSharedPtr* binding, ZelJson* record);
size_t QuiloClientElectronBindingQueuedEvents_(ZelSharedPtr* binding);
ZelBool QuiloClientElectronBindingSetCallback_(const char* eventName, ZelJson* record);
ZelBool QuiloClientElectronBindingSetObject_(ZelSharedPtr* binding, uint64_t objId, const char* typeName,
                                             ZelJson* target);
ZelBool QuiloClientElectronBindingSetNamedObject_(ZelSharedPtr* binding, uint64_t objId, const char* typeName,
                                                  const char* memberName, ZelJson* target);
ZelBool QuiloClientElectronBindingSetObjId_(uint64_t objId, ZelJson* target);
ZelBool QuiloClientElectronBindingSetObjType_(const char* typeName, ZelJson* target);
/* The descriptive members of a kind that has a JSON form, into the object; false for other kinds. */
ZelBool QuiloClientElectronWriteForm_(const void* handle, uint32_t type, ZelJson* object);
/* Described form: the kind's members plus "objId" and "objType" under the member named; a kind
   without a form travels as its reference. */
ZelBool QuiloClientElectronBindingSetForm_(const void* handle, uint32_t type, const char* memberName, ZelJson* target);

/* ---- rows ---- */

/* How a query parameter's text becomes an argument. */
typedef enum QuiloClientElectronKind
{
    QUILO_KIND_OBJECT,         /* a registered object of kind `arg`: the request fails when there is none */
    QUILO_KIND_OBJECT_OR_NONE, /* the same, passing NULL when there is none */
    QUILO_KIND_IDENTITY,       /* the objId itself (destruct and acknowledgement requests) */
    QUILO_KIND_UNSIGNED,
    QUILO_KIND_SIGNED,
    QUILO_KIND_SIGNED64,
    QUILO_KIND_BYTE,
    QUILO_KIND_REAL,
    QUILO_KIND_REAL32,
    QUILO_KIND_CHARACTER,
    QUILO_KIND_BOOLEAN,
    QUILO_KIND_ENUMERATOR, /* table `arg`, `fallback` for an unknown name */
    QUILO_KIND_TEXT,
    QUILO_KIND_VIEW_ID,   /* the text, NULL when empty */
    QUILO_KIND_TEXT_LIST, /* {"<name>":["a","b"]} */
    QUILO_KIND_ENUM_LIST, /* {"<name>":["QUILO_..."]}: table `arg`, `fallback` for an unknown name */
    QUILO_KIND_JSON_RECORD /* the parsed object; an empty object when the text is no JSON object */
} QuiloClientElectronKind;

typedef struct QuiloClientElectronParam
{
    const char* name; /* NULL ends the list */
    uint8_t kind;
    uint8_t arg;
    int32_t fallback;
} QuiloClientElectronParam;

typedef struct QuiloClientElectronArg
{
    union
    {
        void* handle; /* object kinds: the request's own reference, or NULL */
        uint64_t id;
        uint32_t u;
        int32_t i;
        int64_t i64;
        double real;
        float real32;
        char c;
        ZelBool flag;
        int32_t enumValue;
        const char* viewId;
        ZelVector<ZelString>* texts;
        ZelVector<uint32_t>* enums;
        ZelJson* record;
    };
    ZelString text;          /* QUILO_KIND_TEXT; empty when absent */
    const char* textOrNone;  /* QUILO_KIND_TEXT: NULL when the parameter is absent */
    QuiloClientElectronHandleStorage storage;
} QuiloClientElectronArg;

#define QUILO_CLIENTELECTRON_MAX_PARAMS 16

/* What a row's call sees and fills. */
typedef struct QuiloClientElectronCall
{
    ZelSharedPtr* binding;
    ZelAllocator* allocator;
    QuiloClientElectronArg args[QUILO_CLIENTELECTRON_MAX_PARAMS];
    union
    {
        ZelBool flag;
        uint64_t u;
        int64_t i;
        double real;
        const ZelString* text;
        const void* object;
        int32_t enumValue;
    } result;
    ZelJson data;        /* the reply's "data": members a call adds beside "retValue" */
    uint8_t fail;        /* QUILO_REPLY_CUSTOM: reply "fail" */
    uint8_t notHandled;  /* QUILO_REPLY_CUSTOM: the request reports false */
    uint8_t withData;    /* QUILO_REPLY_CUSTOM: the reply carries "data" */
} QuiloClientElectronCall;

template <typename H>
inline H* QuiloClientElectronArgHandle(QuiloClientElectronCall* c, int index)
{
    return static_cast<H*>(c->args[index].handle);
}

/* A view assignment's reply: the device's form (no registry entry) under `member`, then "retValue";
   the device is argument 2, the view argument 1, the two flags arguments 3 and 4. */
template <typename O, typename H, ZelBool (*Assign)(O*, const void*, const H*, ZelBool, ZelBool),
          ZelJson* (*Form)(const H*, ZelJson*)>
void QuiloClientElectronAssignView_(QuiloClientElectronCall* c, const char* member)
{
    const H* device = QuiloClientElectronArgHandle<H>(c, 2);
    ZelBool result = Assign(QuiloClientElectronArgHandle<O>(c, 0), c->args[1].viewId, device, c->args[3].flag,
                            c->args[4].flag);
    ZelJson form;
    if (device != NULL && ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        Form(device, &form);
        ZelJsonObjectSet(&c->data, member, &form);
        ZelJsonDestruct(&form);
    }
    ZelJsonObjectSetBool(&c->data, "retValue", result);
    c->withData = 1;
}

/* The reply's shape, from the call's result. */
typedef enum QuiloClientElectronShape
{
    QUILO_REPLY_NONE,     /* {"result":"ok"} */
    QUILO_REPLY_BOOL,     /* result.flag */
    QUILO_REPLY_TEXT,     /* result.text; NULL fails with {"retValue":null} */
    QUILO_REPLY_OBJECT,   /* result.object, a handle of kind `shapeArg`; NULL fails */
    QUILO_REPLY_ENUM,     /* result.enumValue named by table `shapeArg`; no name: empty data */
    QUILO_REPLY_UNSIGNED, /* result.u */
    QUILO_REPLY_SIGNED,   /* result.i */
    QUILO_REPLY_REAL,     /* result.real */
    QUILO_REPLY_CUSTOM    /* the call fills data and the flags itself */
} QuiloClientElectronShape;

typedef struct QuiloClientElectronRequestRow
{
    const char* name;
    QuiloClientElectronParam params[QUILO_CLIENTELECTRON_MAX_PARAMS];
    uint8_t shape;
    uint8_t shapeArg;
    void (*call)(QuiloClientElectronCall* c);
} QuiloClientElectronRequestRow;

/* "<event>Complete": releases one reference per named objId, in order, under each kind. */
typedef struct QuiloClientElectronAckRow
{
    const char* event;
    struct
    {
        const char* name; /* NULL ends the list */
        uint8_t type;
    } refs[6];
} QuiloClientElectronAckRow;

/* How an event argument reaches its record. */
typedef enum QuiloClientElectronEventKind
{
    QUILO_EVENT_OBJECT, /* reference under its type's name (or `member`), one registry reference */
    QUILO_EVENT_FORM,   /* described form under its type's name (or `member`), one registry reference */
    QUILO_EVENT_UNSIGNED,
    QUILO_EVENT_SIGNED,
    QUILO_EVENT_SIGNED64,
    QUILO_EVENT_UNSIGNED64,
    QUILO_EVENT_BOOLEAN,
    QUILO_EVENT_ENUM, /* table `arg`; no member for a value outside it */
    QUILO_EVENT_CSTR,
    QUILO_EVENT_STRING, /* const ZelString* */
    QUILO_EVENT_REAL,
    QUILO_EVENT_SKIP,
    QUILO_EVENT_RECORD,   /* a record's JSON form under `member`: `arg` is a QuiloClientElectronRecordKind */
    QUILO_EVENT_FORM_LIST, /* const ZelVector_<kind>* of handles of kind `arg`: their forms, no identities */
    QUILO_EVENT_RECORD_LIST /* const ZelVector_<record>*: one JSON form per element; `arg` is a record kind */
} QuiloClientElectronEventKind;

/* The records that events carry by value. */
typedef enum QuiloClientElectronRecordKind
{
    QUILO_RECORD_CHATMESSAGE,
    QUILO_RECORD_LOGRECORD,
    QUILO_RECORD_CONTACT,
    QUILO_RECORD_ROOMINFO,
    QUILO_RECORD_USERSEARCHCONTACT, /* elements are QuiloContact, written in the search contact's form */
    QUILO_RECORD_ROOMPROPERTIES
} QuiloClientElectronRecordKind;

enum
{
    QUILO_EVENT_INTRODUCES = 1, /* the script's own reference and the link, before the event's */
    QUILO_EVENT_REMOVES = 2     /* gives the script's own reference back after writing */
};

typedef struct QuiloClientElectronEventArgRow
{
    const char* member; /* NULL: the type's name */
    uint8_t kind;
    uint8_t arg;   /* type code or enumeration table */
    uint8_t flags; /* QUILO_EVENT_INTRODUCES, QUILO_EVENT_REMOVES */
} QuiloClientElectronEventArgRow;

typedef struct QuiloClientElectronEventRow
{
    const char* name;
    uint8_t source; /* the argument whose user data leads to the binding: an object argument */
    uint8_t count;
    QuiloClientElectronEventArgRow args[8];
} QuiloClientElectronEventRow;

typedef union QuiloClientElectronEventValue
{
    const void* pointer;
    int64_t integer;
    double real;
} QuiloClientElectronEventValue;

/* The listener shape: drops the event unless the source object carries the binding's anchor and is
   registered; otherwise builds, references and queues the record. */
void QuiloClientElectronBindingRaise_(const QuiloClientElectronEventRow* event, const QuiloClientElectronEventValue* values);

inline QuiloClientElectronEventValue QuiloClientElectronEventValueOf_(const void* pointer)
{
    QuiloClientElectronEventValue v;
    v.pointer = pointer;
    return v;
}
inline QuiloClientElectronEventValue QuiloClientElectronEventValueOf_(double real)
{
    QuiloClientElectronEventValue v;
    v.real = real;
    return v;
}
template <typename T>
inline QuiloClientElectronEventValue QuiloClientElectronEventValueOf_(T integer)
    requires(std::is_enum_v<T> || std::is_integral_v<T>)
{
    QuiloClientElectronEventValue v;
    v.integer = (int64_t)integer;
    return v;
}

/* One listener per event row: a callback of any signature whose arguments the row describes. */
template <const QuiloClientElectronEventRow& Event, typename... Args>
void QuiloClientElectronListener(Args... args)
{
    const QuiloClientElectronEventValue values[] = {QuiloClientElectronEventValueOf_(args)...};
    QuiloClientElectronBindingRaise_(&Event, values);
}

/* One family's rows. */
typedef struct QuiloClientElectronFamily
{
    const QuiloClientElectronRequestRow* requests;
    size_t requestCount;
    const QuiloClientElectronAckRow* acks;
    size_t ackCount;
    const QuiloClientElectronHandler* requestHandlers; /* one per request row, in order */
    const QuiloClientElectronHandler* ackHandlers;     /* one per acknowledgement row, in order */
} QuiloClientElectronFamily;

/* The families registered at start, in order. */
extern const QuiloClientElectronFamily kQuiloClientElectronLifetimeFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronConnectorFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronEndpointFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronUserFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronCallFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronRoomFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronDevicesFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronRemoteDevicesFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronParticipantFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronMonitorsFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronGenericDeviceFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronGatewayFamily;
extern const QuiloClientElectronFamily kQuiloClientElectronCalendarFamily;

/* A construct request's new object: linked to the binding, its reference moved into the registry,
   and named in the reply's data. */
void QuiloClientElectronBindingRegisterNew_(QuiloClientElectronCall* c, ZelSharedPtr* handle, uint32_t type);

/* What every row's handler runs: converts, calls, replies; or releases the acknowledged references. */
ZelBool QuiloClientElectronBindingRunRow_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply,
                                          const QuiloClientElectronRequestRow* row);
ZelBool QuiloClientElectronBindingAcknowledge_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply,
                                               const QuiloClientElectronAckRow* ack);

/* The handler of row I of a table (or of a single row): each row is a handler of its own. */
template <const auto& Rows, size_t I = 0>
ZelBool QuiloClientElectronRowHandler_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply)
{
    const auto* row = []
    {
        if constexpr (std::is_array_v<std::remove_cvref_t<decltype(Rows)>>)
            return &Rows[I];
        else
            return &Rows;
    }();
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*row)>, QuiloClientElectronAckRow>)
        return QuiloClientElectronBindingAcknowledge_(binding, uri, reply, row);
    else
        return QuiloClientElectronBindingRunRow_(binding, uri, reply, row);
}

template <const auto& Rows, size_t... I>
constexpr std::array<QuiloClientElectronHandler, sizeof...(I)>
QuiloClientElectronRowHandlersOf_(std::index_sequence<I...>)
{
    return {{&QuiloClientElectronRowHandler_<Rows, I>...}};
}

/* One handler per row of a table, in the table's order. */
template <const auto& Rows>
inline constexpr auto kQuiloClientElectronRowHandlers_ =
    QuiloClientElectronRowHandlersOf_<Rows>(std::make_index_sequence<std::size(Rows)>());

/* A family of request rows and acknowledgement rows, with their handlers. */
#define QUILO_CLIENTELECTRON_FAMILY_(rows, acks)                                                             \
    {                                                                                                        \
        rows, std::size(rows), acks, std::size(acks), kQuiloClientElectronRowHandlers_<rows>.data(),         \
            kQuiloClientElectronRowHandlers_<acks>.data()                                                    \
    }
/* A family of request rows alone. */
#define QUILO_CLIENTELECTRON_REQUEST_FAMILY_(rows)                                                           \
    {                                                                                                        \
        rows, std::size(rows), NULL, 0, kQuiloClientElectronRowHandlers_<rows>.data(), NULL                  \
    }

#endif
