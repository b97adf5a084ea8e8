#ifndef API_SCRIPT_QUILORECORDJSON_H
#define API_SCRIPT_QUILORECORDJSON_H

/* The JSON forms of the plain records the public interface passes by value. Writers set one member
   per field in the ASCII order of the member names and return the object; readers fill storage the
   caller later destroys with the record's Destruct: texts and vectors are constructed, numbers,
   booleans and enumerators keep what the storage held when their member is absent or names nothing.
   Members of the wrong JSON kind read as absent; an element that cannot be stored is left out. */

#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloChatMessage.h"
#include "api/include/quilo/QuiloContact.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloRoomInfo.h"
#include "api/include/quilo/QuiloRoomProperties.h"
#include "api/include/quilo/QuiloVideoCapability.h"
#include "web/ZelJson.h"

/* A contact's e-mail or telephone entry is the contact typed-value record. */
typedef QuiloContactTypedValue QuiloContactEntry;

#define QUILO_RECORD_JSON_FLAT_(R)                                                                     \
    ZelJson* R##ToJson(const R* record, ZelJson* object);                                             \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator);
#define QUILO_RECORD_JSON_NESTED_(R)                                                                   \
    ZelJson* R##ToJson(const R* record, ZelJson* object, ZelAllocator* allocator);                    \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator);

#define QUILO_RECORD_JSON_LIST_(FLAT, NESTED)                                                          \
    FLAT(QuiloMeetingAttendee)                                                                        \
    FLAT(QuiloChatMessage)                                                                            \
    NESTED(QuiloContact)                                                                              \
    NESTED(QuiloContactEntry)                                                                         \
    NESTED(QuiloUserSearchContact)                                                                    \
    NESTED(QuiloUserSearchContactEntry)                                                               \
    NESTED(QuiloRoomInfo)                                                                             \
    NESTED(QuiloRoomProperties)                                                                       \
    FLAT(QuiloRoomProfile)                                                                            \
    FLAT(QuiloRoomSchedule)                                                                           \
    NESTED(QuiloVideoCapability)                                                                      \
    NESTED(QuiloVideoCapabilityRange)

QUILO_RECORD_JSON_LIST_(QUILO_RECORD_JSON_FLAT_, QUILO_RECORD_JSON_NESTED_)

/* The log record's texts are borrowed: the writer writes a null text as "", the reader sets only
   the category number, time, level and line. */
ZelJson* QuiloLogRecordToJson(const QuiloLogRecord* record, ZelJson* object);
QuiloLogRecord* QuiloLogRecordConstructFromJson(QuiloLogRecord* record, const ZelJson* object);

/* The forms as data, for walkers such as the tests' random records. */
typedef enum QuiloRecordJsonKind
{
    QUILO_RECORD_JSON_U32,
    QUILO_RECORD_JSON_U64,
    QUILO_RECORD_JSON_I32,
    QUILO_RECORD_JSON_I64,
    QUILO_RECORD_JSON_TEXT,
    QUILO_RECORD_JSON_BOOL8,
    QUILO_RECORD_JSON_BOOL, /* a ZelBool */
    QUILO_RECORD_JSON_ENUM,
    QUILO_RECORD_JSON_TEXTS,
    QUILO_RECORD_JSON_FORMATS,
    QUILO_RECORD_JSON_CTEXT,
    QUILO_RECORD_JSON_OBJECT,   /* an embedded record */
    QUILO_RECORD_JSON_ARRAY,    /* a vector of records */
    QUILO_RECORD_JSON_ALLOCATOR /* the record's own allocator: never written, set by the reader */
} QuiloRecordJsonKind;

typedef struct QuiloRecordJsonForm QuiloRecordJsonForm;

typedef struct QuiloRecordJsonField
{
    const char* name;
    uint8_t kind;
    uint8_t table; /* QuiloEnumNames of an enumeration */
    size_t offset;
    const QuiloRecordJsonForm* form; /* embedded record or vector element */
} QuiloRecordJsonField;

struct QuiloRecordJsonForm
{
    const char* name;
    size_t size;
    const QuiloRecordJsonField* fields;
    size_t count;
    void (*destruct)(void* record);
    ZelBool (*pushBack)(void* vector, const void* element); /* into a vector of these records */
};

#define QUILO_RECORD_JSON_FORM_(R) extern const QuiloRecordJsonForm kQuiloRecordJsonForm_##R;
QUILO_RECORD_JSON_LIST_(QUILO_RECORD_JSON_FORM_, QUILO_RECORD_JSON_FORM_)
QUILO_RECORD_JSON_FORM_(QuiloLogRecord)
/* A contact written in the user search contact's form: written only, never read. */
QUILO_RECORD_JSON_FORM_(QuiloContactAsSearchContact)
#undef QUILO_RECORD_JSON_FORM_

ZelJson* QuiloRecordJsonWrite(const QuiloRecordJsonForm* form, const void* record, ZelJson* object,
                              ZelAllocator* allocator);
void* QuiloRecordJsonRead(const QuiloRecordJsonForm* form, void* record, const ZelJson* object, ZelAllocator* allocator);

#endif
