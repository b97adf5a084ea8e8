/*
 * Builds and reads conference data messages on top of the schema parser's types, for four kinds of
 * item: cameras, recorders, participants and routers. To build one, a caller constructs a message,
 * fills an item list through the list add functions and hands that list to the add function of the
 * matching table. To read one, it parses the XML, takes the item list out of a table and asks for
 * each item by index. Constant descriptor tables of parser functions let one set of helpers serve
 * all four tables, and another serve both cameras and recorders. A failed call reports through its
 * return value, and the table helpers also log several of their failures.
 */
#include "signaling/cs/ZelCsConfDataMessage.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/CsConfData/ZelSchemaCsConfData.h"

#include <string.h>

// The category is registered on the first call and kept in a function-local static, so later calls
// return the same number. C++ initialises such a static once, even when several threads make the
// first call together.
int ZelCsConfDataGetLogCategory(void)
{
    static const int category = ZelLogRegisterCategory("ZelCsConfData", "Conference Server Conference Data");
    return category;
}

#define CONF_DATA_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCsConfDataGetLogCategory(), __VA_ARGS__)
/* The table helpers serve every kind: their lines carry the public operation that called them. */
#define TABLE_ERROR_(function, ...) \
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelCsConfDataGetLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace
{

// Reads a nested handle from its parent. The result can be NULL or a handle with no object, so
// callers here test for both.
typedef const ZelSharedPtr* (*GetMember_)(const ZelSharedPtr*);

/* What differs between the four tables of a message. */
struct TableKind_
{
    const char* noun;  /* "Camera" */
    const char* lower; /* "camera" */
    // Appears only in the error line for a failed listSet: "SetCameras" for the camera table.
    const char* listSetter;
    GetMember_ getTable;
    // Gives a pointer rather than a value, so that an absent flag (NULL) can be told from a flag
    // of 0.
    const uint8_t* (*getFull)(const ZelSharedPtr*);
    GetMember_ getUpdates;
    const ZelVector<ZelSharedPtr>* (*getItems)(const ZelSharedPtr*);
    ZelSharedPtr* (*listDefault)(ZelSharedPtr*, ZelAllocator*);
    ZelVector<ZelSharedPtr>* (*listSet)(ZelSharedPtr*, const ZelVector<ZelSharedPtr>*);
    ZelSharedPtr* (*tableConstruct)(ZelSharedPtr*, uint8_t, const ZelSharedPtr*, ZelAllocator*);
    ZelSharedPtr* (*messageSet)(ZelSharedPtr*, const ZelSharedPtr*);
};

// Initialises a TableKind_ by position, so the order must follow the struct's fields. A swap of
// noun, lower and the setter name, or of getTable and getUpdates, would still compile because
// their types are the same. With (Camera, camera, Cameras) the first three fields become "Camera",
// "camera" and "SetCameras", and the first getter becomes
// ZelCsConfDataParserMessageGetCameraTable.
#define TABLE_KIND_(Noun, lower, Items)                                                                            \
    {#Noun,                                                                                                        \
     #lower,                                                                                                       \
     "Set" #Items,                                                                                                 \
     ZelCsConfDataParserMessageGet##Noun##Table,                                                                   \
     ZelCsConfDataParser##Noun##TableTypeGetFull,                                                                  \
     ZelCsConfDataParser##Noun##TableTypeGetUpdates,                                                               \
     ZelCsConfDataParser##Noun##ListTypeGet##Items,                                                                \
     ZelCsConfDataParser##Noun##ListTypeConstructDefaultInternal_,                                                 \
     ZelCsConfDataParser##Noun##ListTypeSet##Items,                                                                \
     ZelCsConfDataParser##Noun##TableTypeConstruct,                                                                \
     ZelCsConfDataParserMessageSet##Noun##Table}

const TableKind_ kCamera_ = TABLE_KIND_(Camera, camera, Cameras);
const TableKind_ kRecorder_ = TABLE_KIND_(Recorder, recorder, Recorders);
const TableKind_ kParticipant_ = TABLE_KIND_(Participant, participant, Participants);
const TableKind_ kRouter_ = TABLE_KIND_(Router, router, Routers);

// A handle counts as absent both when the pointer is NULL and when it points to a handle that
// holds no object.
bool HasValue_(const ZelSharedPtr* handle)
{
    return handle != NULL && handle->object != NULL;
}

// Doubles as a silent test for the table's presence: full may be NULL, and nothing is logged when
// the table is absent. On ZEL_FALSE *full keeps its old value. A table without the flag reads as
// not full.
ZelBool GetTableFull_(const TableKind_* kind, const ZelSharedPtr* message, ZelBool* full)
{
    if (!HasValue_(message))
        return ZEL_FALSE;
    const ZelSharedPtr* table = kind->getTable(message);
    if (!HasValue_(table))
        return ZEL_FALSE;
    if (full != NULL)
    {
        const uint8_t* flag = kind->getFull(table);
        *full = flag != NULL && *flag ? ZEL_TRUE : ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// ZEL_TRUE means only that the table exists. If it carries no updates, *items is set to NULL,
// which the list functions below accept as an empty list. On ZEL_FALSE *items is left untouched.
// No copy is made: *items is the pointer that the parser's getter returned.
ZelBool GetTable_(const TableKind_* kind, const ZelSharedPtr* message, const ZelVector<ZelSharedPtr>** items,
                  const char* function)
{
    if (message == NULL || items == NULL)
        return ZEL_FALSE;
    // An empty message handle takes the same path as a message without this table, so the getter
    // is not called on it and both cases log the same line.
    const ZelSharedPtr* table = message->object != NULL ? kind->getTable(message) : NULL;
    if (table == NULL)
    {
        TABLE_ERROR_(function, "ConfDataMessageGet%sTable failed - no %s table in message.", kind->noun, kind->lower);
        return ZEL_FALSE;
    }
    if (table->object == NULL)
    {
        TABLE_ERROR_(function, "ConfDataMessageGet%sTable failed - no update list in message.", kind->noun);
        return ZEL_FALSE;
    }
    const ZelSharedPtr* updates = kind->getUpdates(table);
    *items = HasValue_(updates) ? kind->getItems(updates) : NULL;
    return ZEL_TRUE;
}

// Builds from the inside out: the items go into a list, the list into a table and the table into
// the message. The message is touched only in the last step, so a failure before that leaves it as
// it was. A message that already has a table of this kind is refused without a log line; the
// existing table is neither replaced nor merged.
ZelBool AddTable_(const TableKind_* kind, ZelSharedPtr* message, ZelBool full, const ZelVector<ZelSharedPtr>* items,
                  const char* function)
{
    if (message == NULL || items == NULL || kind->getTable(message) != NULL)
        return ZEL_FALSE;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr list = {}, table = {};
    if (kind->listDefault(&list, allocator) == NULL)
    {
        TABLE_ERROR_(function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListTypeConstructDefaultInternal_ failed.",
                         kind->noun, kind->noun);
        return ZEL_FALSE;
    }
    if (kind->listSet(&list, items) == NULL)
    {
        // From here on the list handle has been constructed, so each way out must release it. The
        // return above comes before that point and has nothing to release.
        ZelSharedPtrDestruct(&list);
        TABLE_ERROR_(function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListType%s failed.", kind->noun,
                         kind->noun, kind->listSetter);
        return ZEL_FALSE;
    }
    // The result is kept in a variable so that the local list handle can be released before the
    // test, once for both outcomes. The same pattern is used for the table handle and messageSet
    // below.
    ZelSharedPtr* built = kind->tableConstruct(&table, full ? 1 : 0, &list, allocator);
    ZelSharedPtrDestruct(&list);
    if (built == NULL)
    {
        TABLE_ERROR_(function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sTableTypeConstruct failed.", kind->noun,
                         kind->noun);
        return ZEL_FALSE;
    }
    ZelSharedPtr* set = kind->messageSet(message, &table);
    ZelSharedPtrDestruct(&table);
    if (set == NULL)
    {
        TABLE_ERROR_(function, "ConfDataMessageAdd%sTable failed - ConfDataParserMessageSet%sTable failed.", kind->noun,
                         kind->noun);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

typedef ZelString* (*SetText_)(ZelSharedPtr*, const ZelString*);
typedef const ZelString* (*GetText_)(const ZelSharedPtr*);

/* Camera and recorder items: the same layout under different element names. The five texts are
   name, type, control, source and status. */
struct DeviceKind_
{
    // Arguments after the handle: item type number, altId, the camera's or recorder's own id, and
    // the allocator.
    ZelSharedPtr* (*construct)(ZelSharedPtr*, uint32_t, const ZelString*, const ZelString*, ZelAllocator*);
    // Slot i here, slot i of get and slot i of the texts arrays in the public functions must all
    // mean the same text. The compiler can't catch a mix-up, since all five have one type.
    SetText_ set[5];
    SetText_ setUri;
    const uint32_t* (*getInfoType)(const ZelSharedPtr*);
    GetText_ getAltId;
    GetText_ getId;
    GetText_ get[5];
    GetText_ getUri;
};

// A lambda without captures converts to the plain function pointer that SetText_ asks for. The
// call inside goes through normal overload resolution and argument conversion, where a bare
// function name would have to match the pointer type exactly.
#define SET_(Noun, Member) [](ZelSharedPtr* h, const ZelString* v) { return ZelCsConfDataParser##Noun##TypeSet##Member(h, v); }
// Positional like TABLE_KIND_: the entries must keep the field order of DeviceKind_. Noun is
// pasted twice into many names, so for Camera the first text setter is
// ZelCsConfDataParserCameraTypeSetCameraName.
#define DEVICE_KIND_(Noun)                                                                                         \
    {[](ZelSharedPtr* h, uint32_t info, const ZelString* altId, const ZelString* id, ZelAllocator* a) {            \
         return ZelCsConfDataParser##Noun##TypeConstruct(h, info, altId, id, a);                                   \
     },                                                                                                            \
     {SET_(Noun, Noun##Name), SET_(Noun, Noun##Type), SET_(Noun, Noun##Control), SET_(Noun, Noun##Source),         \
      SET_(Noun, Noun##Status)},                                                                                   \
     SET_(Noun, ParticipantUri),                                                                                   \
     ZelCsConfDataParser##Noun##TypeGetInfoType,                                                                   \
     ZelCsConfDataParser##Noun##TypeGetAltId,                                                                      \
     ZelCsConfDataParser##Noun##TypeGet##Noun##Id,                                                                 \
     {ZelCsConfDataParser##Noun##TypeGet##Noun##Name, ZelCsConfDataParser##Noun##TypeGet##Noun##Type,             \
      ZelCsConfDataParser##Noun##TypeGet##Noun##Control, ZelCsConfDataParser##Noun##TypeGet##Noun##Source,         \
      ZelCsConfDataParser##Noun##TypeGet##Noun##Status},                                                           \
     ZelCsConfDataParser##Noun##TypeGetParticipantUri}

const DeviceKind_ kCameraItem_ = DEVICE_KIND_(Camera);
const DeviceKind_ kRecorderItem_ = DEVICE_KIND_(Recorder);

/* Appends the built item, or releases it: a failed add leaves the list as it was. */
ZelBool Append_(ZelVector<ZelSharedPtr>* items, ZelSharedPtr* item, bool ok)
{
    // The push is skipped when an earlier step failed, so a half-filled item never reaches the
    // list.
    ok = ok && ZelVector_ZelSharedPtrPushBack(items, item);
    // The local handle is given up after a successful push as well. Callers must treat the item as
    // gone once they have called this.
    ZelSharedPtrDestruct(item);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// A NULL text is left out of the item, but an empty one is still set. The URI differs: both NULL
// and empty leave it out. The first setter that fails ends the work, and the item is then dropped
// whole.
ZelBool DeviceListAdd_(const DeviceKind_* kind, ZelVector<ZelSharedPtr>* items, int32_t type, const ZelString* altId,
                       const ZelString* id, const ZelString* const texts[5], const ZelString* participantUri)
{
    if (items == NULL || altId == NULL || id == NULL)
        return ZEL_FALSE;
    ZelSharedPtr item = {};
    if (kind->construct(&item, (uint32_t)type, altId, id, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i)
        ok = texts[i] == NULL || kind->set[i](&item, texts[i]) != NULL;
    if (ok && participantUri != NULL && ZelStringLength(participantUri) != 0)
        ok = kind->setUri(&item, participantUri) != NULL;
    return Append_(items, &item, ok);
}

// Bounds-checked access that also turns an empty slot into NULL. In a list of 3, index 2 gives the
// last item, while index 3 gives NULL. A caller can't tell a bad index from an empty slot.
const ZelSharedPtr* ItemAt_(const ZelVector<ZelSharedPtr>* items, uint32_t index)
{
    if (items == NULL || index >= ZelVectorSize(items))
        return NULL;
    return HasValue_(&items->begin[index]) ? &items->begin[index] : NULL;
}

// type, altId and id are required; each text and the URI may be NULL if the caller doesn't want
// them. The outputs are filled before the ids are checked, so an item that lacks altId or id
// returns ZEL_FALSE with outputs already written. After an early ZEL_FALSE they are unchanged, so
// test the result before using them.
ZelBool DeviceListGetInfo_(const DeviceKind_* kind, const ZelVector<ZelSharedPtr>* items, uint32_t index,
                           int32_t* type, const ZelString** altId, const ZelString** id, const ZelString** texts[5],
                           const ZelString** participantUri)
{
    const ZelSharedPtr* item = ItemAt_(items, index);
    if (item == NULL || type == NULL || altId == NULL || id == NULL)
        return ZEL_FALSE;
    const uint32_t* info = kind->getInfoType(item);
    *type = info != NULL ? (int32_t)*info : ZEL_CS_CONF_DATA_ITEM_OTHER;
    *altId = kind->getAltId(item);
    *id = kind->getId(item);
    for (int i = 0; i < 5; ++i)
        if (texts[i] != NULL)
            *texts[i] = kind->get[i](item);
    if (participantUri != NULL)
        *participantUri = kind->getUri(item);
    return *altId != NULL && *id != NULL ? ZEL_TRUE : ZEL_FALSE;
}

// The position of a text is its numeric value. Reordering entries changes what is written and
// read, and a new entry also needs a higher count at the calls below and a matching slot in
// kEnumValues_.
const char* const kClientTypeTexts_[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
const char* const kClearanceTexts_[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
const char* const kJobTexts_[] = {"None", "Lecturer"};
// Slot i must hold i, and there must be as many slots as in the longest text table. The values
// have static storage, so a pointer to one stays valid after the reader returns.
const int32_t kEnumValues_[] = {0, 1, 2, 3, 4};

// Values outside 0 to count - 1 give "Unknown". For jobs (count 2), 1 gives "Lecturer", while 2
// and -1 give "Unknown". That text is in none of the tables, so it reads back as None.
const char* EnumToText_(const char* const* texts, int32_t count, int32_t value)
{
    return value >= 0 && value < count ? texts[value] : "Unknown";
}

/* A constant of the value whose text matches exactly, else None. */
const int32_t* EnumFromText_(const char* const* texts, int32_t count, const ZelString* text)
{
    // The search starts at 1 because "None" and unmatched text share the fallback below. With the
    // clearance table, "Admin" matches at i = 2 and returns the address of the constant 2.
    for (int32_t i = 1; i < count; ++i)
        if (ZelStringEqualCStr(text, texts[i]))
            return &kEnumValues_[i];
    return &kEnumValues_[0];
}

} // namespace

static const int32_t* ZelCsConfDataClientTypeFromText_(const ZelString* text)
{
    // The count is passed by hand and must equal the table's length: a larger one would read past
    // its end, and a smaller one would hide its last texts.
    return EnumFromText_(kClientTypeTexts_, 5, text);
}

static const int32_t* ZelCsConfDataClearanceFromText_(const ZelString* text)
{
    return EnumFromText_(kClearanceTexts_, 5, text);
}

static const int32_t* ZelCsConfDataJobFromText_(const ZelString* text)
{
    return EnumFromText_(kJobTexts_, 2, text);
}

const char* ZelCsConfDataClientTypeToText(ZelCsConfDataClientType value)
{
    return EnumToText_(kClientTypeTexts_, 5, value);
}

const char* ZelCsConfDataClearanceToText(ZelCsConfDataClearance value)
{
    return EnumToText_(kClearanceTexts_, 5, value);
}

const char* ZelCsConfDataJobToText(ZelCsConfDataJob value)
{
    return EnumToText_(kJobTexts_, 2, value);
}

// The message is created with the default allocator. NULL or zero-length input returns NULL
// without reaching the parser.
ZelCsConfDataMessage* ZelCsConfDataMessageConstructFromXml(const char* text, uint32_t length)
{
    if (text == NULL || length == 0)
        return NULL;
    return ZelCsConfDataParserMessageCreateFromXml(text, length, ZelAllocatorGetDefault());
}

// Constructs into storage that the caller provides, unlike the XML variant, which creates the
// message itself.
ZelCsConfDataMessage* ZelCsConfDataMessageConstruct(ZelCsConfDataMessage* message, uint32_t messageId,
                                                    int32_t messageType)
{
    if (message == NULL)
        return NULL;
    return ZelCsConfDataParserMessageConstruct(message, "1.0.1.0", messageId, (uint32_t)messageType,
                                               ZelAllocatorGetDefault());
}

// A NULL message, an empty handle and a message without a type all come back as
// ZEL_CS_CONF_DATA_MESSAGE_OTHER, so callers can switch on the result without a separate error
// check.
int32_t ZelCsConfDataMessageGetType(const ZelCsConfDataMessage* message)
{
    if (!HasValue_(message))
        return ZEL_CS_CONF_DATA_MESSAGE_OTHER;
    const uint32_t* type = ZelCsConfDataParserMessageGetMessageType(message);
    return type != NULL ? (int32_t)*type : ZEL_CS_CONF_DATA_MESSAGE_OTHER;
}

// Generates the three public table functions of one kind. __func__ is expanded inside each
// generated function, so the log lines name the public operation, such as
// ZelCsConfDataMessageGetCameraTable, and not the shared helper. The full-flag getter passes no
// name because its helper logs nothing.
#define TABLE_FUNCTIONS_(Noun, kind)                                                                               \
    ZelBool ZelCsConfDataMessageGet##Noun##TableFull(const ZelCsConfDataMessage* message, ZelBool* full)           \
    {                                                                                                              \
        return GetTableFull_(&kind, message, full);                                                                \
    }                                                                                                              \
    ZelBool ZelCsConfDataMessageGet##Noun##Table(const ZelCsConfDataMessage* message,                              \
                                                 const ZelCsConfDataItemList** items)                              \
    {                                                                                                              \
        return GetTable_(&kind, message, items, __func__);                                                                   \
    }                                                                                                              \
    ZelBool ZelCsConfDataMessageAdd##Noun##Table(ZelCsConfDataMessage* message, ZelBool full,                      \
                                                 const ZelCsConfDataItemList* items)                               \
    {                                                                                                              \
        return AddTable_(&kind, message, full, items, __func__);                                                             \
    }

TABLE_FUNCTIONS_(Camera, kCamera_)
TABLE_FUNCTIONS_(Recorder, kRecorder_)
TABLE_FUNCTIONS_(Participant, kParticipant_)
TABLE_FUNCTIONS_(Router, kRouter_)

uint32_t ZelCsConfDataMessageListGetCount(const ZelCsConfDataItemList* items)
{
    // NULL counts as empty. This fits the NULL list that a table without updates yields, so a loop
    // bounded by this count needs no check of its own.
    return items != NULL ? (uint32_t)ZelVectorSize(items) : 0;
}

// Items behind the removed one move down by one place. A loop that removes while it walks forward
// must stay on the same index after a removal, or walk from the end.
ZelBool ZelCsConfDataMessageListRemoveAt(ZelCsConfDataItemList* items, uint32_t index)
{
    if (items == NULL || index >= ZelVectorSize(items))
        return ZEL_FALSE;
    ZelVectorErase(items, items->begin + index);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataMessageCameraListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                          const ZelString* id, const ZelString* name, const ZelString* cameraType,
                                          const ZelString* control, const ZelString* source,
                                          const ZelString* status, const ZelString* participantUri)
{
    // The order must match the set slots of DeviceKind_: name, type, control, source, status. Note
    // that cameraType is the text in the second slot, while type is the item's number and goes to
    // the constructor.
    const ZelString* const texts[5] = {name, cameraType, control, source, status};
    return DeviceListAdd_(&kCameraItem_, items, type, altId, id, texts, participantUri);
}

ZelBool ZelCsConfDataMessageRecorderListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                            const ZelString* id, const ZelString* name, const ZelString* recorderType,
                                            const ZelString* control, const ZelString* source,
                                            const ZelString* status, const ZelString* participantUri)
{
    const ZelString* const texts[5] = {name, recorderType, control, source, status};
    return DeviceListAdd_(&kRecorderItem_, items, type, altId, id, texts, participantUri);
}

ZelBool ZelCsConfDataMessageCameraListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                              const ZelString** altId, const ZelString** id, const ZelString** name,
                                              const ZelString** cameraType, const ZelString** control,
                                              const ZelString** source, const ZelString** status,
                                              const ZelString** participantUri)
{
    // Output addresses in the same slot order as in the add function. A NULL among them means that
    // the caller doesn't want that text.
    const ZelString** texts[5] = {name, cameraType, control, source, status};
    return DeviceListGetInfo_(&kCameraItem_, items, index, type, altId, id, texts, participantUri);
}

ZelBool ZelCsConfDataMessageRecorderListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                                const ZelString** altId, const ZelString** id,
                                                const ZelString** name, const ZelString** recorderType,
                                                const ZelString** control, const ZelString** source,
                                                const ZelString** status, const ZelString** participantUri)
{
    const ZelString** texts[5] = {name, recorderType, control, source, status};
    return DeviceListGetInfo_(&kRecorderItem_, items, index, type, altId, id, texts, participantUri);
}

// Only the list and altId are required. The flags and enum values come by pointer so that NULL
// (leave the element out) differs from a value of 0 or false, which is written. An empty
// endpointId or participantUri is left out as well, but an empty userId is set.
ZelBool ZelCsConfDataMessageParticipantListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                               const ZelString* endpointId, const ZelString* userId,
                                               const ZelCsConfDataClientType* clientType,
                                               const ZelCsConfDataClearance* clearance, const ZelCsConfDataJob* job,
                                               const ZelBool* videoBlocked, const ZelBool* audioBlocked,
                                               const ZelBool* shareBlocked, const ZelString* participantUri)
{
    if (items == NULL || altId == NULL)
        return ZEL_FALSE;
    ZelSharedPtr item = {};
    if (ZelCsConfDataParserParticipantTypeConstruct(&item, (uint32_t)type, altId, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    // Each step below runs only while ok holds, so the first failing setter skips the rest and
    // Append_ discards the item.
    bool ok = true;
    if (endpointId != NULL && ZelStringLength(endpointId) != 0)
        ok = ZelCsConfDataParserParticipantTypeSetEndpointId(&item, endpointId) != NULL;
    if (ok && userId != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetUserId(&item, userId) != NULL;
    // Enum values travel as text: 2 is written as "Recorder". A value outside the table is not
    // rejected but written as "Unknown", which the reader turns into None.
    if (ok && clientType != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetClientType(&item, ZelCsConfDataClientTypeToText(*clientType)) != NULL;
    if (ok && clearance != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetClearance(&item, ZelCsConfDataClearanceToText(*clearance)) != NULL;
    if (ok && job != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetJob(&item, ZelCsConfDataJobToText(*job)) != NULL;
    if (ok && videoBlocked != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetVideoBlocked(&item, *videoBlocked ? 1 : 0) != NULL;
    if (ok && audioBlocked != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetAudioBlocked(&item, *audioBlocked ? 1 : 0) != NULL;
    if (ok && shareBlocked != NULL)
        ok = ZelCsConfDataParserParticipantTypeSetShareBlocked(&item, *shareBlocked ? 1 : 0) != NULL;
    if (ok && participantUri != NULL && ZelStringLength(participantUri) != 0)
        ok = ZelCsConfDataParserParticipantTypeSetParticipantUri(&item, participantUri) != NULL;
    return Append_(items, &item, ok);
}

// clientType, clearance and job must be non-NULL here, unlike the other optional outputs. The
// result is ZEL_FALSE if the item has no altId, though the other outputs have been filled by then.
ZelBool ZelCsConfDataMessageParticipantListGetInfo(
    const ZelCsConfDataItemList* items, uint32_t index, int32_t* type, const ZelString** altId,
    const ZelString** endpointId, const ZelString** userId, const ZelCsConfDataClientType** clientType,
    const ZelCsConfDataClearance** clearance, const ZelCsConfDataJob** job, const uint8_t** videoBlocked,
    const uint8_t** audioBlocked, const uint8_t** shareBlocked, const ZelString** participantUri)
{
    const ZelSharedPtr* item = ItemAt_(items, index);
    if (item == NULL || type == NULL || altId == NULL || clientType == NULL || clearance == NULL || job == NULL)
        return ZEL_FALSE;
    const uint32_t* info = ZelCsConfDataParserParticipantTypeGetInfoType(item);
    *type = info != NULL ? (int32_t)*info : ZEL_CS_CONF_DATA_ITEM_OTHER;
    *altId = ZelCsConfDataParserParticipantTypeGetAltId(item);
    if (endpointId != NULL)
        *endpointId = ZelCsConfDataParserParticipantTypeGetEndpointId(item);
    if (userId != NULL)
        *userId = ZelCsConfDataParserParticipantTypeGetUserId(item);
    const ZelString* text = ZelCsConfDataParserParticipantTypeGetClientType(item);
    *clientType = text != NULL ? ZelCsConfDataClientTypeFromText_(text) : NULL;
    text = ZelCsConfDataParserParticipantTypeGetClearance(item);
    *clearance = text != NULL ? ZelCsConfDataClearanceFromText_(text) : NULL;
    text = ZelCsConfDataParserParticipantTypeGetJob(item);
    *job = text != NULL ? ZelCsConfDataJobFromText_(text) : NULL;
    if (videoBlocked != NULL)
        *videoBlocked = ZelCsConfDataParserParticipantTypeGetVideoBlocked(item);
    if (audioBlocked != NULL)
        *audioBlocked = ZelCsConfDataParserParticipantTypeGetAudioBlocked(item);
    if (shareBlocked != NULL)
        *shareBlocked = ZelCsConfDataParserParticipantTypeGetShareBlocked(item);
    if (participantUri != NULL)
        *participantUri = ZelCsConfDataParserParticipantTypeGetParticipantUri(item);
    return *altId != NULL ? ZEL_TRUE : ZEL_FALSE;
}

namespace
{

typedef ZelSharedPtr* (*SetOnJoin_)(ZelSharedPtr*, const ZelSharedPtr*);
// Slot order: video block, audio block, share block, video off, audio off. The getter table and
// the local arrays of both router functions use the same order, and a mismatch would compile and
// silently swap settings.
const SetOnJoin_ kSetOnJoin_[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {
    ZelCsConfDataParserRouterTypeSetVideoBlockOnJoin, ZelCsConfDataParserRouterTypeSetAudioBlockOnJoin,
    ZelCsConfDataParserRouterTypeSetShareBlockOnJoin, ZelCsConfDataParserRouterTypeSetVideoOffOnJoin,
    ZelCsConfDataParserRouterTypeSetAudioOffOnJoin};
const GetMember_ kGetOnJoin_[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {
    ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin, ZelCsConfDataParserRouterTypeGetAudioBlockOnJoin,
    ZelCsConfDataParserRouterTypeGetShareBlockOnJoin, ZelCsConfDataParserRouterTypeGetVideoOffOnJoin,
    ZelCsConfDataParserRouterTypeGetAudioOffOnJoin};

} // namespace

// Each on-join setting is a pair of value and age, and the value decides whether it is sent. With
// videoBlock NULL and its age 30, nothing is written for video. With audioBlock 1 and its age
// NULL, a request with value 1 and age 0 is written.
ZelBool ZelCsConfDataMessageRouterListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* routerId,
                                          const int32_t* videoBlock, const int64_t* videoBlockAge,
                                          const int32_t* audioBlock, const int64_t* audioBlockAge,
                                          const int32_t* shareBlock, const int64_t* shareBlockAge,
                                          const int32_t* videoOff, const int64_t* videoOffAge,
                                          const int32_t* audioOff, const int64_t* audioOffAge)
{
    if (items == NULL || routerId == NULL)
        return ZEL_FALSE;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr item = {};
    if (ZelCsConfDataParserRouterTypeConstruct(&item, (uint32_t)type, routerId, allocator) == NULL)
        return ZEL_FALSE;
    // These arrays take their length from their initialisers, while the loop runs to
    // ZEL_CS_CONF_DATA_ON_JOIN_KINDS. A new kind needs an entry in both, or the loop reads past
    // their end.
    const int32_t* values[] = {videoBlock, audioBlock, shareBlock, videoOff, audioOff};
    const int64_t* ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    bool ok = true;
    for (int i = 0; i < ZEL_CS_CONF_DATA_ON_JOIN_KINDS && ok; ++i)
    {
        if (values[i] == NULL)
            continue;
        // Starts empty because the release at the end of the turn also runs when the construct
        // call fails.
        ZelSharedPtr request = {};
        ok = ZelCsConfDataParserOnJoinRequestTypeConstruct(&request, (uint32_t)*values[i],
                                                           ages[i] != NULL ? *ages[i] : 0, allocator) != NULL;
        ok = ok && kSetOnJoin_[i](&item, &request) != NULL;
        ZelSharedPtrDestruct(&request);
    }
    return Append_(items, &item, ok);
}

// Each value and age output is optional on its own. A setting that the item doesn't carry gives
// NULL for both, so a caller can tell it from a value of 0. As with the other kinds, an item
// without its id returns ZEL_FALSE after the outputs have been written.
ZelBool ZelCsConfDataMessageRouterListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                              const ZelString** routerId, const uint32_t** videoBlock,
                                              const int64_t** videoBlockAge, const uint32_t** audioBlock,
                                              const int64_t** audioBlockAge, const uint32_t** shareBlock,
                                              const int64_t** shareBlockAge, const uint32_t** videoOff,
                                              const int64_t** videoOffAge, const uint32_t** audioOff,
                                              const int64_t** audioOffAge)
{
    const ZelSharedPtr* item = ItemAt_(items, index);
    if (item == NULL || type == NULL || routerId == NULL)
        return ZEL_FALSE;
    const uint32_t* info = ZelCsConfDataParserRouterTypeGetInfoType(item);
    *type = info != NULL ? (int32_t)*info : ZEL_CS_CONF_DATA_ITEM_OTHER;
    *routerId = ZelCsConfDataParserRouterTypeGetRouterId(item);
    const uint32_t** values[] = {videoBlock, audioBlock, shareBlock, videoOff, audioOff};
    const int64_t** ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    for (int i = 0; i < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++i)
    {
        const ZelSharedPtr* request = kGetOnJoin_[i](item);
        // The value and age getters are called only on a request that holds an object; otherwise
        // the outputs are set to NULL, so no stale pointer from an earlier item remains in them.
        bool present = HasValue_(request);
        if (values[i] != NULL)
            *values[i] = present ? ZelCsConfDataParserOnJoinRequestTypeGetIndication(request) : NULL;
        if (ages[i] != NULL)
            *ages[i] = present ? ZelCsConfDataParserOnJoinRequestTypeGetAge(request) : NULL;
    }
    return *routerId != NULL ? ZEL_TRUE : ZEL_FALSE;
}
