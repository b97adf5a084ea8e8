/*
 * Converts public records to JSON objects and back by walking tables of field rows, so no record
 * has conversion code of its own. A row ties a member name to a kind and a byte offset; a form
 * joins a record's rows to its size and, where it has them, type-erased destruct and push
 * functions. QuiloRecordJsonWrite and QuiloRecordJsonRead loop over a form's rows and hand each
 * one to WriteField_ or ReadField_, which call back into them for embedded records and arrays of
 * records. Reading constructs texts and vectors in place, so the target must not already own any.
 */
#include "api/script/QuiloRecordJson.h"
#include "api/QuiloCVector.h"
#include "api/script/QuiloEnumNames.h"

#include <stddef.h>
#include <string.h>

namespace
{

/* Room for one array element while it is read. */
const size_t kElementStorage_ = 512;

// The row's offset is all that locates the field, and the compiler cannot check T against it. The
// kind in a row must therefore match the real type of the field: a U64 row over a 32-bit field
// would touch the bytes of its neighbour.
template <typename T>
T* At_(void* record, const QuiloRecordJsonField* f)
{
    return reinterpret_cast<T*>(static_cast<char*>(record) + f->offset);
}

// Chosen when the record is const, so the writer cannot change what it reads.
template <typename T>
const T* At_(const void* record, const QuiloRecordJsonField* f)
{
    return reinterpret_cast<const T*>(static_cast<const char*>(record) + f->offset);
}

/* Every public vector is laid out as the engine's: allocator, begin, end, capacity end. */
struct VectorView_
{
    // The order of these four members is the layout itself; moving one makes the writer walk wrong
    // addresses and the reader construct broken vectors.
    ZelAllocator* allocator;
    // Byte pointers, because the element type is unknown here: the writer casts them for texts and
    // formats, and steps by the form's size for records.
    char* begin;
    char* end;
    char* capacityEnd;
};

// Works for a vector of whatever element type, as an empty one differs only in its allocator. The
// memory is overwritten without a look at its old content, so a vector that already owns storage
// must not be passed.
void VectorConstructEmpty_(void* vector, ZelAllocator* allocator)
{
    VectorView_* v = static_cast<VectorView_*>(vector);
    v->allocator = allocator;
    v->begin = v->end = v->capacityEnd = NULL;
}

// A null object gives a null member. That lets a missing embedded record run through the same
// reading code as a present one, with each of its members absent.
ZelJson* Member_(const ZelJson* object, const char* name)
{
    return object ? ZelJsonObjectGet(const_cast<ZelJson*>(object), name) : NULL;
}

// Null stands both for an absent member and for one that is not a string, so callers handle the
// two alike.
const ZelString* StringOf_(const ZelJson* value)
{
    return value != NULL && ZelJsonIsString(value) ? ZelJsonGetString(value) : NULL;
}

// Serves objects and arrays: with a name the text becomes that member, with a null name it is
// appended. If the JSON string cannot be constructed, the target stays unchanged.
void SetText_(ZelJson* target, const char* name, const ZelString* text, ZelAllocator* allocator)
{
    ZelJson value;
    if (ZelJsonConstructString(&value, text, allocator) == NULL)
        return;
    if (name != NULL)
        ZelJsonObjectSet(target, name, &value);
    else
        ZelJsonArrayAppend(target, &value);
    // The temporary stays owned by this function on both routes.
    ZelJsonDestruct(&value);
}

// Writes at most one member. Kinds without a case here, such as ALLOCATOR, fall to the default and
// write nothing, which is how a row can exist for the reader alone.
void WriteField_(const QuiloRecordJsonField* f, const void* record, ZelJson* object, ZelAllocator* allocator)
{
    switch (f->kind)
    {
    case QUILO_RECORD_JSON_U32:
        ZelJsonObjectSetUint64(object, f->name, *At_<uint32_t>(record, f));
        break;
    case QUILO_RECORD_JSON_U64:
        ZelJsonObjectSetUint64(object, f->name, *At_<uint64_t>(record, f));
        break;
    case QUILO_RECORD_JSON_I32:
        ZelJsonObjectSetInt64(object, f->name, *At_<int32_t>(record, f));
        break;
    case QUILO_RECORD_JSON_I64:
        ZelJsonObjectSetInt64(object, f->name, *At_<int64_t>(record, f));
        break;
    case QUILO_RECORD_JSON_TEXT:
        SetText_(object, f->name, At_<ZelString>(record, f), allocator);
        break;
    case QUILO_RECORD_JSON_BOOL8:
        // Only the exact value 1 is written as true; a byte holding 2 comes out as false.
        ZelJsonObjectSetBool(object, f->name, *At_<uint8_t>(record, f) == 1);
        break;
    case QUILO_RECORD_JSON_BOOL:
        ZelJsonObjectSetBool(object, f->name, *At_<ZelBool>(record, f) == ZEL_TRUE);
        break;
    case QUILO_RECORD_JSON_ENUM: {
        // A value without a name leaves the member out, and on reading back an absent member
        // leaves the field as it was.
        const char* name = QuiloEnumNamesGetName((QuiloEnumNames)f->table, *At_<int32_t>(record, f));
        if (name != NULL)
            ZelJsonObjectSetString(object, f->name, name);
        break;
    }
    case QUILO_RECORD_JSON_CTEXT: {
        // The field holds a pointer to the text, not a ZelString, so it is loaded first; null is
        // written as an empty text.
        const char* text = *At_<const char*>(record, f);
        ZelJsonObjectSetString(object, f->name, text != NULL ? text : "");
        break;
    }
    case QUILO_RECORD_JSON_TEXTS:
    case QUILO_RECORD_JSON_FORMATS:
    case QUILO_RECORD_JSON_ARRAY: {
        ZelJson array;
        // On failure the whole member is left out. On success an empty vector, with begin equal to
        // end, still yields a member holding an empty array.
        if (ZelJsonConstructArray(&array, allocator) == NULL)
            break;
        const VectorView_* v = At_<VectorView_>(record, f);
        if (f->kind == QUILO_RECORD_JSON_TEXTS)
        {
            for (const ZelString* s = (const ZelString*)v->begin; s != (const ZelString*)v->end; ++s)
                SetText_(&array, NULL, s, allocator);
        }
        else if (f->kind == QUILO_RECORD_JSON_FORMATS)
        {
            // Formats without a name are skipped, so the JSON array can be shorter than the
            // vector.
            for (const int32_t* m = (const int32_t*)v->begin; m != (const int32_t*)v->end; ++m)
            {
                const char* name = QuiloEnumNamesGetName(QUILO_ENUM_NAMES_MEDIAFORMAT, *m);
                if (name != NULL)
                    ZelJsonArrayAppendString(&array, name);
            }
        }
        else
        {
            // The step is the form's size, which must equal the size of the vector's real element.
            // With a size of 48, for example, the third element is read at begin + 96.
            for (const char* p = v->begin; p != v->end; p += f->form->size)
            {
                ZelJson element;
                // A failure here drops this one element and goes on with the next.
                if (ZelJsonConstructObject(&element, allocator) == NULL)
                    continue;
                // Recursion handles nesting: a QuiloVideoCapability writes its ranges through
                // here, and each of those writes its "range" through the OBJECT case.
                QuiloRecordJsonWrite(f->form, p, &element, allocator);
                ZelJsonArrayAppend(&array, &element);
                ZelJsonDestruct(&element);
            }
        }
        ZelJsonObjectSet(object, f->name, &array);
        ZelJsonDestruct(&array);
        break;
    }
    case QUILO_RECORD_JSON_OBJECT: {
        ZelJson nested;
        if (ZelJsonConstructObject(&nested, allocator) == NULL)
            break;
        QuiloRecordJsonWrite(f->form, At_<char>(record, f), &nested, allocator);
        ZelJsonObjectSet(object, f->name, &nested);
        ZelJsonDestruct(&nested);
        break;
    }
    default:
        break;
    }
}

/* The elements of a JSON array member, appended in order through push; no array gives none. */
template <typename Push>
void ReadElements_(const ZelJson* member, Push push)
{
    // A member of another type counts as no array. The caller has already constructed its vector
    // empty, so it stays valid and empty.
    if (member == NULL || !ZelJsonIsArray(member))
        return;
    uint32_t size = ZelJsonArrayGetSize(member);
    for (uint32_t i = 0; i < size; ++i)
        push(ZelJsonArrayGetAt(const_cast<ZelJson*>(member), i));
}

// Treats an absent member in two ways. Numbers, booleans and enumerations keep what the record
// held, so a caller wanting defaults sets them beforehand; texts and vectors are constructed
// empty, because their memory is taken as raw and a later destruct needs them valid.
void ReadField_(const QuiloRecordJsonField* f, void* record, const ZelJson* member, ZelAllocator* allocator)
{
    switch (f->kind)
    {
    case QUILO_RECORD_JSON_U32:
        // The cast keeps the low 32 bits: a 64-bit result of 4294967297 is stored as 1, with no
        // range check.
        if (member != NULL)
            *At_<uint32_t>(record, f) = (uint32_t)ZelJsonGetUint64(member);
        break;
    case QUILO_RECORD_JSON_U64:
        if (member != NULL)
            *At_<uint64_t>(record, f) = ZelJsonGetUint64(member);
        break;
    case QUILO_RECORD_JSON_I32:
        // Going through uint32_t keeps the low 32 bits, so -1 stays -1 and 4294967295 becomes -1
        // too.
        if (member != NULL)
            *At_<int32_t>(record, f) = (int32_t)(uint32_t)ZelJsonGetInt64(member);
        break;
    case QUILO_RECORD_JSON_I64:
        // A member that is present but not a number stores 0, unlike an absent one, which leaves
        // the field alone.
        if (member != NULL)
            *At_<int64_t>(record, f) = ZelJsonIsNumber(member) ? ZelJsonGetInt64(member) : 0;
        break;
    case QUILO_RECORD_JSON_BOOL8:
        // Whatever is not the JSON value true, the number 1 included, stores 0.
        if (member != NULL)
            *At_<uint8_t>(record, f) = ZelJsonIsTrue(member) ? 1 : 0;
        break;
    case QUILO_RECORD_JSON_BOOL:
        if (member != NULL)
            *At_<ZelBool>(record, f) = ZelJsonIsTrue(member) ? ZEL_TRUE : ZEL_FALSE;
        break;
    case QUILO_RECORD_JSON_TEXT: {
        ZelString* s = At_<ZelString>(record, f);
        const ZelString* text = StringOf_(member);
        // A failed copy falls back to the empty text, so the field is constructed on either route.
        if (text == NULL || ZelStringConstructCopy(s, text) == NULL)
            ZelStringConstructDefault(s, allocator);
        break;
    }
    case QUILO_RECORD_JSON_ENUM: {
        // An absent member, a non-string or an unknown name leaves the field as it was. The lookup
        // is reached only with a text, and value is used only after the lookup has filled it.
        const ZelString* text = StringOf_(member);
        int32_t value;
        if (text != NULL && QuiloEnumNamesFind((QuiloEnumNames)f->table, ZelStringCStr(text), text->size, &value))
            *At_<int32_t>(record, f) = value;
        break;
    }
    case QUILO_RECORD_JSON_TEXTS: {
        ZelVector<ZelString>* v = At_<ZelVector<ZelString>>(record, f);
        ZelVectorConstructDefault(v, allocator);
        ReadElements_(member,
                      [v](const ZelJson* element)
                      {
                          // Elements that are not strings are passed over, so ["a", 5, "b"] gives
                          // two texts.
                          const ZelString* text = StringOf_(element);
                          if (text != NULL)
                              ZelVectorPushBack(v, text);
                      });
        break;
    }
    case QUILO_RECORD_JSON_FORMATS: {
        ZelVector_QuiloMediaFormat* v = At_<ZelVector_QuiloMediaFormat>(record, f);
        VectorConstructEmpty_(v, allocator);
        /* A name of no media format adds nothing: a script cannot ask for a format by mistake. */
        ReadElements_(member, [v](const ZelJson* element) {
            const ZelString* text = StringOf_(element);
            int32_t value;
            if (text != NULL && QuiloEnumNamesFind(QUILO_ENUM_NAMES_MEDIAFORMAT, ZelStringCStr(text), text->size, &value))
            {
                QuiloMediaFormat format = (QuiloMediaFormat)value;
                ZelVector_QuiloMediaFormatPushBack(v, &format);
            }
        });
        break;
    }
    case QUILO_RECORD_JSON_ARRAY: {
        void* vector = At_<char>(record, f);
        // Constructed before the elements are read, so the vector is valid even when the member is
        // absent.
        VectorConstructEmpty_(vector, allocator);
        const QuiloRecordJsonForm* form = f->form;
        ReadElements_(member,
                      [vector, form, allocator](const ZelJson* element)
                      {
                          // Each element is built here first, since its type is known only through
                          // the form. The alignment of 16 covers every type up to max_align_t,
                          // which the assertion below confirms.
                          alignas(16) char storage[kElementStorage_];
                          static_assert(alignof(max_align_t) <= 16);
                          // Elements that are not objects are skipped without a placeholder, so
                          // later ones move up. The size test stops a form larger than the buffer
                          // before a byte is written.
                          if (element == NULL || !ZelJsonIsObject(element) || form->size > sizeof(storage))
                              return;
                          /* Members the element does not carry are zero. */
                          memset(storage, 0, form->size);
                          // Runs on zeroed memory, so scalars the element lacks end as 0, and its
                          // texts and vectors are constructed whether or not they are present.
                          QuiloRecordJsonRead(form, storage, element, allocator);
                          // The buffer is destructed right after this call, so pushBack must leave
                          // the vector with an element that does not depend on it. A form used for
                          // an ARRAY row needs both functions, as neither is tested for null.
                          form->pushBack(vector, storage);
                          form->destruct(storage);
                      });
        break;
    }
    case QUILO_RECORD_JSON_OBJECT:
        // Called even when the member is absent: the embedded record's texts and vectors still
        // have to be constructed. Its scalars are not zeroed here, unlike those of an array
        // element.
        QuiloRecordJsonRead(f->form, At_<char>(record, f), member, allocator);
        break;
    // The member plays no part: the record simply gets the allocator given to the reader.
    case QUILO_RECORD_JSON_ALLOCATOR:
        *At_<ZelAllocator*>(record, f) = allocator;
        break;
    default: /* borrowed texts stay as the storage held them */
        break;
    }
}

/* Field rows in the ASCII order of their members: the writer sets them, and the reader visits them,
   in table order. */
#define QF_(R, member, kind, field) {member, QUILO_RECORD_JSON_##kind, 0, offsetof(R, field), NULL}
// The table goes into the row as a number and is cast back to QuiloEnumNames on use.
#define QE_(R, member, table, field) {member, QUILO_RECORD_JSON_ENUM, QUILO_ENUM_NAMES_##table, offsetof(R, field), NULL}
// Takes the address of a form, which must be declared above the table that uses it. This fixes the
// order of tables and forms from here on: inner records first, then those that hold them.
#define QN_(R, member, kind, field, form) {member, QUILO_RECORD_JSON_##kind, 0, offsetof(R, field), &kQuiloRecordJsonForm_##form}

// Gives a typed destructor the void* signature a form stores. The destructor is a template
// argument, so each instance is a plain function and needs no state.
template <typename R, void (*Destruct)(R*)>
void Destruct_(void* record)
{
    Destruct(static_cast<R*>(record));
}

// The same adapter for a vector's push function; V and R must be the vector and element types the
// form's rows describe.
template <typename V, typename R, ZelBool (*PushBack)(V*, const R*)>
ZelBool PushBack_(void* vector, const void* element)
{
    return PushBack(static_cast<V*>(vector), static_cast<const R*>(element));
}

/* Every record read as an array element must fit the reader's storage for one. */
#define QUILO_RECORD_FORM_(R, Rows, DestructFn, Element)                                                     \
    static_assert(sizeof(R) <= kElementStorage_, #R " does not fit an array element's storage");             \
    extern const QuiloRecordJsonForm kQuiloRecordJsonForm_##R = {                                            \
        #R,                                                                                                  \
        sizeof(R),                                                                                           \
        Rows,                                                                                                \
        sizeof(Rows) / sizeof(Rows[0]),                                                                      \
        Destruct_<R, DestructFn>,                                                                            \
        PushBack_<ZelVector_##Element, R, ZelVector_##Element##PushBack>};
/* A record that travels only alone or embedded: no vector of it is read. */
#define QUILO_RECORD_FORM_ALONE_(R, Rows, DestructFn)                                                    \
    extern const QuiloRecordJsonForm kQuiloRecordJsonForm_##R = {                                        \
        #R, sizeof(R), Rows, sizeof(Rows) / sizeof(Rows[0]), Destruct_<R, DestructFn>, NULL};

// As an array element, {"name": "Ann"} gives an empty email, and role and status hold 0.
const QuiloRecordJsonField kAttendee_[] = {
    QF_(QuiloMeetingAttendee, "email", TEXT, email),
    QF_(QuiloMeetingAttendee, "name", TEXT, name),
    QE_(QuiloMeetingAttendee, "role", ATTENDEEPARTICIPATIONROLE, role),
    QE_(QuiloMeetingAttendee, "status", ATTENDEEPARTICIPATIONSTATUS, status),
};

// "id" must arrive as a JSON number: the string "7" is stored as 0.
const QuiloRecordJsonField kChatMessage_[] = {
    QF_(QuiloChatMessage, "body", TEXT, body),
    QF_(QuiloChatMessage, "id", I64, id),
    QE_(QuiloChatMessage, "senderType", CHATMESSAGESENDERTYPE, senderType),
    QF_(QuiloChatMessage, "timestamp", U64, timestamp),
    QE_(QuiloChatMessage, "type", CHATMESSAGETYPE, type),
    QF_(QuiloChatMessage, "userId", TEXT, userId),
};

// Member and field names cross here: "categoryName" carries the number in category, while the text
// in categoryName travels as "name". The CTEXT rows are written but not read, so reading leaves
// those pointers as they were.
const QuiloRecordJsonField kLogRecord_[] = {
    QF_(QuiloLogRecord, "categoryName", U32, category),
    QF_(QuiloLogRecord, "eventTime", U64, eventTime),
    QF_(QuiloLogRecord, "file", CTEXT, file),
    QF_(QuiloLogRecord, "functionName", CTEXT, functionName),
    QE_(QuiloLogRecord, "level", LOGLEVEL, level),
    QF_(QuiloLogRecord, "line", I32, line),
    QF_(QuiloLogRecord, "message", CTEXT, message),
    QF_(QuiloLogRecord, "name", CTEXT, categoryName),
    QF_(QuiloLogRecord, "threadName", CTEXT, threadName),
};

const QuiloRecordJsonField kContactEntry_[] = {
    QF_(QuiloContactTypedValue, "types", TEXTS, types),
    QF_(QuiloContactTypedValue, "value", TEXT, value),
};

const QuiloRecordJsonField kSearchContactEntry_[] = {
    QF_(QuiloUserSearchContactEntry, "types", TEXTS, types),
    QF_(QuiloUserSearchContactEntry, "value", TEXT, value),
};

// Both rows are plain numbers, so the record owns nothing and its form has no destructor.
const QuiloRecordJsonField kTimeRange_[] = {
    QF_(QuiloTimeRange, "begin", U64, begin),
    QF_(QuiloTimeRange, "end", U64, end),
};

// Used both for the room's default profile and for the elements of its participant profiles. A
// mode missing from the JSON keeps the record's earlier value in the first and is 0 in the second.
const QuiloRecordJsonField kProfile_[] = {
    QE_(QuiloRoomProfile, "camera", ROOMPROFILECONTROLMODE, camera),
    QE_(QuiloRoomProfile, "chat", ROOMPROFILECONTROLMODE, chat),
    QE_(QuiloRoomProfile, "microphone", ROOMPROFILECONTROLMODE, microphone),
    QF_(QuiloRoomProfile, "userId", TEXT, userId),
    QE_(QuiloRoomProfile, "windowShare", ROOMPROFILECONTROLMODE, windowShare),
};

// Every row is a text, the numeric-looking ones too: {"count": "5"} reads as "5", while {"count":
// 5} is not a string and reads as empty.
const QuiloRecordJsonField kSchedule_[] = {
    QF_(QuiloRoomSchedule, "byDay", TEXT, byDay),
    QF_(QuiloRoomSchedule, "byMonth", TEXT, byMonth),
    QF_(QuiloRoomSchedule, "byMonthDay", TEXT, byMonthDay),
    QF_(QuiloRoomSchedule, "bySetPos", TEXT, bySetPos),
    QF_(QuiloRoomSchedule, "byWeekNum", TEXT, byWeekNum),
    QF_(QuiloRoomSchedule, "byYearDay", TEXT, byYearDay),
    QF_(QuiloRoomSchedule, "count", TEXT, count),
    QF_(QuiloRoomSchedule, "duration", TEXT, duration),
    QF_(QuiloRoomSchedule, "endTime", TEXT, endTime),
    QF_(QuiloRoomSchedule, "eventId", TEXT, eventId),
    QF_(QuiloRoomSchedule, "frequency", TEXT, frequency),
    QF_(QuiloRoomSchedule, "interval", TEXT, interval),
    QF_(QuiloRoomSchedule, "startTime", TEXT, startTime),
    QF_(QuiloRoomSchedule, "until", TEXT, until),
    QF_(QuiloRoomSchedule, "weekStartDay", TEXT, weekStartDay),
};

} // namespace

/* Forms referenced by other forms come first. */
extern const QuiloRecordJsonForm kQuiloRecordJsonForm_QuiloTimeRange_;
// The null functions limit this form to OBJECT rows, which need neither; an ARRAY row would call
// both. The literal 2 is the number of rows in kTimeRange_ and must follow it.
const QuiloRecordJsonForm kQuiloRecordJsonForm_QuiloTimeRange_ = {"QuiloTimeRange", sizeof(QuiloTimeRange), kTimeRange_, 2,
                                                                  NULL, NULL};
// Each use of this macro checks the record against kElementStorage_ while compiling, so a record
// that grows past 512 bytes stops the build instead of having its elements skipped at run time.
QUILO_RECORD_FORM_(QuiloMeetingAttendee, kAttendee_, QuiloMeetingAttendeeDestruct, QuiloMeetingAttendee)
QUILO_RECORD_FORM_(QuiloChatMessage, kChatMessage_, QuiloChatMessageDestruct, QuiloChatMessage)
QUILO_RECORD_FORM_(QuiloContactEntry, kContactEntry_, QuiloContactTypedValueDestruct, QuiloContactTypedValue)
QUILO_RECORD_FORM_(QuiloUserSearchContactEntry, kSearchContactEntry_, QuiloUserSearchContactEntryDestruct,
                   QuiloUserSearchContactEntry)
QUILO_RECORD_FORM_(QuiloRoomProfile, kProfile_, QuiloRoomProfileDestruct, QuiloRoomProfile)
QUILO_RECORD_FORM_ALONE_(QuiloRoomSchedule, kSchedule_, QuiloRoomScheduleDestruct)
const QuiloRecordJsonForm kQuiloRecordJsonForm_QuiloLogRecord = {"QuiloLogRecord", sizeof(QuiloLogRecord), kLogRecord_,
                                                                 sizeof(kLogRecord_) / sizeof(kLogRecord_[0]), NULL,
                                                                 NULL};

namespace
{

// "publicationState" and "subscriptionState" share one table of names. Emails and telephones share
// one entry form as well, so a change to its rows affects both.
const QuiloRecordJsonField kContact_[] = {
    QN_(QuiloContact, "emails", ARRAY, emails, QuiloContactEntry),
    QF_(QuiloContact, "groups", TEXTS, groups),
    QF_(QuiloContact, "handle", TEXT, handle),
    QF_(QuiloContact, "id", TEXT, id),
    QF_(QuiloContact, "name", TEXT, name),
    QF_(QuiloContact, "nickname", TEXT, nickname),
    QF_(QuiloContact, "photo", TEXT, photo),
    QE_(QuiloContact, "presenceState", CONTACTPRESENCESTATE, presenceState),
    QF_(QuiloContact, "presenceStatus", TEXT, presenceStatus),
    QE_(QuiloContact, "publicationState", CONTACTSUBSCRIPTIONSTATE, publicationState),
    QE_(QuiloContact, "subscriptionState", CONTACTSUBSCRIPTIONSTATE, subscriptionState),
    QN_(QuiloContact, "telephones", ARRAY, telephones, QuiloContactEntry),
    QF_(QuiloContact, "timestamp", U64, timestamp),
};

// Holds the same members as the contact apart from presence, publication and subscription, but the
// offsets are those of QuiloUserSearchContact. The two tables cannot stand in for each other.
const QuiloRecordJsonField kSearchContact_[] = {
    QN_(QuiloUserSearchContact, "emails", ARRAY, emails, QuiloUserSearchContactEntry),
    QF_(QuiloUserSearchContact, "groups", TEXTS, groups),
    QF_(QuiloUserSearchContact, "handle", TEXT, handle),
    QF_(QuiloUserSearchContact, "id", TEXT, id),
    QF_(QuiloUserSearchContact, "name", TEXT, name),
    QF_(QuiloUserSearchContact, "nickname", TEXT, nickname),
    QF_(QuiloUserSearchContact, "photo", TEXT, photo),
    QN_(QuiloUserSearchContact, "telephones", ARRAY, telephones, QuiloUserSearchContactEntry),
    QF_(QuiloUserSearchContact, "timestamp", U64, timestamp),
};

/* The engine hands user search results as contacts: they travel in the search contact's form,
   without presence or subscription. */
const QuiloRecordJsonField kContactAsSearchContact_[] = {
    QN_(QuiloContact, "emails", ARRAY, emails, QuiloContactEntry),
    QF_(QuiloContact, "groups", TEXTS, groups),
    QF_(QuiloContact, "handle", TEXT, handle),
    QF_(QuiloContact, "id", TEXT, id),
    QF_(QuiloContact, "name", TEXT, name),
    QF_(QuiloContact, "nickname", TEXT, nickname),
    QF_(QuiloContact, "photo", TEXT, photo),
    QN_(QuiloContact, "telephones", ARRAY, telephones, QuiloContactEntry),
    QF_(QuiloContact, "timestamp", U64, timestamp),
};

// The capitalised names come first because upper-case letters precede lower-case ones in ASCII:
// "IsPublic" sorts before "creationTime".
const QuiloRecordJsonField kRoomInfo_[] = {
    QF_(QuiloRoomInfo, "IsFavorite", BOOL, isFavorite),
    QF_(QuiloRoomInfo, "IsPublic", BOOL, isPublic),
    QF_(QuiloRoomInfo, "creationTime", U64, creationTime),
    QF_(QuiloRoomInfo, "description", TEXT, description),
    QF_(QuiloRoomInfo, "id", TEXT, id),
    QF_(QuiloRoomInfo, "language", TEXT, language),
    QN_(QuiloRoomInfo, "messageList", ARRAY, messageList, QuiloChatMessage),
    QF_(QuiloRoomInfo, "name", TEXT, name),
    QF_(QuiloRoomInfo, "numUsers", I32, numUsers),
    QF_(QuiloRoomInfo, "ownerList", TEXTS, ownerList),
    QE_(QuiloRoomInfo, "type", ROOMTYPE, type),
    QF_(QuiloRoomInfo, "userList", TEXTS, userList),
};

// The flags here are BOOL8, one byte each, while QuiloRoomInfo uses BOOL for its own; the kind
// must follow the field's width. Two records are embedded and one kind is held in an array, so
// reading goes a level deeper for each.
const QuiloRecordJsonField kRoomProperties_[] = {
    QF_(QuiloRoomProperties, "administrators", TEXTS, administrators),
    QF_(QuiloRoomProperties, "creationTime", U64, creationTime),
    QN_(QuiloRoomProperties, "defaultProfile", OBJECT, defaultProfile, QuiloRoomProfile),
    QF_(QuiloRoomProperties, "description", TEXT, description),
    QF_(QuiloRoomProperties, "hasPassword", BOOL8, hasPassword),
    QF_(QuiloRoomProperties, "isLoggingEnabled", BOOL8, isLoggingEnabled),
    QF_(QuiloRoomProperties, "isMembersOnly", BOOL8, isMembersOnly),
    QF_(QuiloRoomProperties, "isModerated", BOOL8, isModerated),
    QF_(QuiloRoomProperties, "isPasswordProtected", BOOL8, isPasswordProtected),
    QF_(QuiloRoomProperties, "isPublic", BOOL8, isPublic),
    QF_(QuiloRoomProperties, "language", TEXT, language),
    QF_(QuiloRoomProperties, "maxParticipants", U32, maxParticipants),
    QF_(QuiloRoomProperties, "members", TEXTS, members),
    QF_(QuiloRoomProperties, "moderators", TEXTS, moderators),
    QF_(QuiloRoomProperties, "name", TEXT, name),
    QF_(QuiloRoomProperties, "outcasts", TEXTS, outcasts),
    QF_(QuiloRoomProperties, "owners", TEXTS, owners),
    QN_(QuiloRoomProperties, "participantProfiles", ARRAY, participantProfiles, QuiloRoomProfile),
    QF_(QuiloRoomProperties, "password", TEXT, password),
    QN_(QuiloRoomProperties, "schedule", OBJECT, schedule, QuiloRoomSchedule),
};

// The empty name sorts first, so the record has its allocator before its other fields are read.
// The writer produces no member for that row.
const QuiloRecordJsonField kCapabilityRange_[] = {
    QF_(QuiloVideoCapabilityRange, "", ALLOCATOR, allocator),
    QF_(QuiloVideoCapabilityRange, "formats", FORMATS, formats),
    {"range", QUILO_RECORD_JSON_OBJECT, 0, offsetof(QuiloVideoCapabilityRange, range), &kQuiloRecordJsonForm_QuiloTimeRange_},
    QF_(QuiloVideoCapabilityRange, "step", U64, step),
};

} // namespace

// These forms follow the entry forms their rows point to.
QUILO_RECORD_FORM_(QuiloContact, kContact_, QuiloContactDestruct, QuiloContact)
QUILO_RECORD_FORM_(QuiloUserSearchContact, kSearchContact_, QuiloUserSearchContactDestruct, QuiloUserSearchContact)
const QuiloRecordJsonForm kQuiloRecordJsonForm_QuiloContactAsSearchContact = {
    "QuiloUserSearchContact",
    sizeof(QuiloContact),
    kContactAsSearchContact_,
    sizeof(kContactAsSearchContact_) / sizeof(kContactAsSearchContact_[0]),
    Destruct_<QuiloContact, QuiloContactDestruct>,
    NULL};
QUILO_RECORD_FORM_(QuiloRoomInfo, kRoomInfo_, QuiloRoomInfoDestruct, QuiloRoomInfo)
QUILO_RECORD_FORM_ALONE_(QuiloRoomProperties, kRoomProperties_, QuiloRoomPropertiesDestruct)
QUILO_RECORD_FORM_(QuiloVideoCapabilityRange, kCapabilityRange_, QuiloVideoCapabilityRangeDestruct,
                   QuiloVideoCapabilityRange)

namespace
{

// The top of the deepest nesting here: a capability holds ranges, and each range holds a time
// range. As above, the allocator row comes first and is only read.
const QuiloRecordJsonField kCapability_[] = {
    QF_(QuiloVideoCapability, "", ALLOCATOR, allocator),
    QF_(QuiloVideoCapability, "height", U32, height),
    QN_(QuiloVideoCapability, "ranges", ARRAY, ranges, QuiloVideoCapabilityRange),
    QF_(QuiloVideoCapability, "width", U32, width),
};

} // namespace

// Comes after the range form, whose address the "ranges" row takes.
QUILO_RECORD_FORM_(QuiloVideoCapability, kCapability_, QuiloVideoCapabilityDestruct, QuiloVideoCapability)

ZelJson* QuiloRecordJsonWrite(const QuiloRecordJsonForm* form, const void* record, ZelJson* object,
                              ZelAllocator* allocator)
{
    // Resolved once at the top, so nested objects, arrays and texts are all made with the same
    // allocator as the outer object.
    if (allocator == NULL)
        allocator = ZelJsonGetAllocator(object);
    for (size_t i = 0; i < form->count; ++i)
        WriteField_(&form->fields[i], record, object, allocator);
    // No failure is reported: a member that could not be built is just missing from the object.
    return object;
}

void* QuiloRecordJsonRead(const QuiloRecordJsonForm* form, void* record, const ZelJson* object, ZelAllocator* allocator)
{
    // A value of another type is treated as absent, so the record is still left with valid texts
    // and vectors.
    if (object != NULL && !ZelJsonIsObject(object))
        object = NULL;
    // The loop follows the form, not the JSON: members without a row are ignored, and rows without
    // a member are still visited so their fields can be constructed.
    for (size_t i = 0; i < form->count; ++i)
    {
        const QuiloRecordJsonField* f = &form->fields[i];
        ReadField_(f, record, Member_(object, f->name), allocator);
    }
    return record;
}

// For records whose writer takes no allocator: the null passed on selects the one of the target
// object. The reader still needs an allocator from its caller, as there is no such fallback when
// reading.
#define QUILO_RECORD_JSON_DEFINE_FLAT_(R)                                                              \
    ZelJson* R##ToJson(const R* record, ZelJson* object)                                              \
    {                                                                                                 \
        return QuiloRecordJsonWrite(&kQuiloRecordJsonForm_##R, record, object, NULL);                 \
    }                                                                                                 \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator)                \
    {                                                                                                 \
        QuiloRecordJsonRead(&kQuiloRecordJsonForm_##R, record, object, allocator);                    \
        return record;                                                                                \
    }
// Differs from the flat form only in the writer, which lets the caller choose the allocator for
// nested values; null falls back to the object's own.
#define QUILO_RECORD_JSON_DEFINE_NESTED_(R)                                                            \
    ZelJson* R##ToJson(const R* record, ZelJson* object, ZelAllocator* allocator)                     \
    {                                                                                                 \
        return QuiloRecordJsonWrite(&kQuiloRecordJsonForm_##R, record, object, allocator);            \
    }                                                                                                 \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator)                \
    {                                                                                                 \
        QuiloRecordJsonRead(&kQuiloRecordJsonForm_##R, record, object, allocator);                    \
        return record;                                                                                \
    }
// Expands to the public functions; each record named in the list needs a form called
// kQuiloRecordJsonForm_ plus its name.
QUILO_RECORD_JSON_LIST_(QUILO_RECORD_JSON_DEFINE_FLAT_, QUILO_RECORD_JSON_DEFINE_NESTED_)

ZelJson* QuiloLogRecordToJson(const QuiloLogRecord* record, ZelJson* object)
{
    return QuiloRecordJsonWrite(&kQuiloRecordJsonForm_QuiloLogRecord, record, object, NULL);
}

QuiloLogRecord* QuiloLogRecordConstructFromJson(QuiloLogRecord* record, const ZelJson* object)
{
    // A null allocator suffices because the log record's rows are numbers, an enumeration and
    // borrowed texts, none of which allocates on reading. Adding a TEXT or array row would require
    // passing a real one.
    QuiloRecordJsonRead(&kQuiloRecordJsonForm_QuiloLogRecord, record, object, NULL);
    return record;
}
