/*
 * Exercises the form tables that map records to JSON, both writing and reading. One test fills
 * records of the listed forms with seeded random values, writes them, sends the text through
 * python3 and reads it back, then compares what the read records write with the first text. The
 * other runs a table of small cases, in which a helper builds a record or reads a text and returns
 * a summary string to be searched for parts. Storage is set to known bytes before a read, because
 * the reader can leave plain members as they were when the JSON lacks them.
 */
#include "api/script/QuiloEnumNames.h"
#include "api/script/QuiloRecordJson.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Serialize_(const ZelJson* value)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelJsonSerialize(value, &out));
    // The length comes from the string's size, not from a search for the terminator.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

// Owns one ZelJson and destructs it at the end of the scope. Given a text it holds the parsed
// value; given nothing it is an empty object to write into. Pass get() around, not copies: a
// copied Json_ would destruct the same value a second time.
struct Json_
{
    ZelJson value;
    explicit Json_(const std::string& text)
    {
        EXPECT_NE(ZelJsonConstructCStrLen(&value, text.data(), text.size(), ZelAllocatorGetDefault()), nullptr) << text;
    }
    Json_() { ZelJsonConstructObject(&value, ZelAllocatorGetDefault()); }
    ~Json_() { ZelJsonDestruct(&value); }
    ZelJson* get() { return &value; }
};

// Writes into a fresh empty object, so the text holds nothing but what the form put there.
std::string Write_(const QuiloRecordJsonForm* form, const void* record)
{
    Json_ json;
    QuiloRecordJsonWrite(form, record, json.get(), ZelAllocatorGetDefault());
    return Serialize_(json.get());
}

// The caller owns the returned string and has to destruct it.
ZelString Str_(const char* text)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
    return s;
}

/* ---- random records, filled through the forms ---- */

const char* const kFragments_[] = {"", "a", "Zoë", "\"q\"", "back\\slash", "tab\tnew\nline", "\x01", "日本", "😀", " "};

// Joins up to three fragments, so an empty text comes up when n is 0 or when the empty fragment is
// drawn. The others bring quotes, a backslash, control characters and multi-byte UTF-8, which must
// survive escaping and parsing.
std::string RandomText_(std::mt19937_64& random)
{
    std::string text;
    for (int n = (int)(random() % 4); n > 0; --n)
        text += kFragments_[random() % (sizeof(kFragments_) / sizeof(kFragments_[0]))];
    return text;
}

// Declared ahead because FillField_ and FillRandom_ call each other for nested objects and arrays.
void FillRandom_(const QuiloRecordJsonForm* form, void* record, std::mt19937_64& random, ZelAllocator* allocator,
                 int depth);

// Stores one random value at the field's address; the kind tells which type lies there. Texts and
// vectors are constructed in place, so the storage must not already hold live ones: their memory
// would be lost. depth bounds how far arrays nest.
void FillField_(const QuiloRecordJsonField* f, char* at, std::mt19937_64& random, ZelAllocator* allocator, int depth)
{
    switch (f->kind)
    {
    case QUILO_RECORD_JSON_U32:
        *(uint32_t*)at = (uint32_t)random();
        break;
    case QUILO_RECORD_JSON_U64:
    // The right shift by 0 to 63 bits spreads the draws over all lengths, small numbers included.
    // Read as I64, a draw is negative only if the shift is 0 and the top bit is set.
    case QUILO_RECORD_JSON_I64:
        *(uint64_t*)at = random() >> (random() % 64);
        break;
    case QUILO_RECORD_JSON_I32:
        *(int32_t*)at = (int32_t)random();
        break;
    // Draws only 0 and 1; BooleansWritten_ covers a byte of 2.
    case QUILO_RECORD_JSON_BOOL8:
        *(uint8_t*)at = random() % 2;
        break;
    case QUILO_RECORD_JSON_BOOL:
        *(ZelBool*)at = random() % 2;
        break;
    case QUILO_RECORD_JSON_ENUM: {
        // The value is picked from the table's rows, so it has a name to be written under. Values
        // without a name, such as presence 6, are left to the edge cases.
        const QuiloEnumNameTable* t = QuiloEnumNamesGetTable((QuiloEnumNames)f->table);
        *(int32_t*)at = t->rows[random() % t->count].value;
        break;
    }
    case QUILO_RECORD_JSON_TEXT: {
        std::string text = RandomText_(random);
        ZelStringConstructCStrLen((ZelString*)at, text.data(), text.size(), allocator);
        break;
    }
    case QUILO_RECORD_JSON_TEXTS: {
        ZelVector<ZelString>* v = (ZelVector<ZelString>*)at;
        ZelVectorConstructDefault(v, allocator);
        for (int n = (int)(random() % 4); n > 0; --n)
        {
            std::string text = RandomText_(random);
            ZelString s;
            ZelStringConstructCStrLen(&s, text.data(), text.size(), allocator);
            ZelVectorPushBack(v, &s);
            // The vector keeps an element of its own, so the local text is destructed on each
            // turn.
            ZelStringDestruct(&s);
        }
        break;
    }
    case QUILO_RECORD_JSON_FORMATS: {
        ZelVector_QuiloMediaFormat* v = (ZelVector_QuiloMediaFormat*)at;
        ZelVector_QuiloMediaFormatConstructN(v, 0, NULL, allocator);
        for (int n = (int)(random() % 5); n > 0; --n)
        {
            /* Values outside the list too: they are not written, so the read vector is shorter. */
            QuiloMediaFormat format = (QuiloMediaFormat)(random() % 40);
            ZelVector_QuiloMediaFormatPushBack(v, &format);
        }
        break;
    }
    // A borrowed pointer to static text, or null about one time in three. The record does not own
    // it, so there is nothing to release.
    case QUILO_RECORD_JSON_CTEXT:
        *(const char**)at = random() % 3 == 0 ? nullptr : kFragments_[random() % (sizeof(kFragments_) / sizeof(kFragments_[0]))];
        break;
    case QUILO_RECORD_JSON_OBJECT:
        // A nested object lies inside the record at this very address and does not use up depth;
        // only arrays do.
        FillRandom_(f->form, at, random, allocator, depth);
        break;
    case QUILO_RECORD_JSON_ARRAY: {
        ZelVector<char>* v = (ZelVector<char>*)at; /* only its four words are set here */
        ZelVectorConstructDefault(v, allocator);
        // At depth 0 the array stays empty, which ends the recursion. Starting from 2, an array
        // can hold elements whose own arrays hold elements, and the arrays within those are empty.
        for (int n = depth > 0 ? (int)(random() % 3) : 0; n > 0; --n)
        {
            // The element's type is known only to its form, so it is filled in raw aligned
            // storage, pushed through the form's own function and then destructed here. A form
            // used for array elements must fit in these 512 bytes.
            alignas(16) char element[512];
            memset(element, 0, sizeof(element));
            FillRandom_(f->form, element, random, allocator, depth - 1);
            f->form->pushBack(at, element);
            f->form->destruct(element);
        }
        break;
    }
    // The record's own allocator field gets the same allocator its texts and vectors were
    // constructed on.
    case QUILO_RECORD_JSON_ALLOCATOR:
        *(ZelAllocator**)at = allocator;
        break;
    }
}

// Fills the fields in table order, and the random numbers are drawn in that order too. Adding or
// moving a field therefore changes all records drawn after it for the same seed.
void FillRandom_(const QuiloRecordJsonForm* form, void* record, std::mt19937_64& random, ZelAllocator* allocator,
                 int depth)
{
    for (size_t i = 0; i < form->count; ++i)
        FillField_(&form->fields[i], (char*)record + form->fields[i].offset, random, allocator, depth);
}

// The round trip tries just the forms listed here, so a new form has to be added to be covered.
// Apart from the QuiloLogRecord form, each needs a destruct function, since the reading loop calls
// it without a null check.
const QuiloRecordJsonForm* const kForms_[] = {
    &kQuiloRecordJsonForm_QuiloMeetingAttendee,   &kQuiloRecordJsonForm_QuiloChatMessage,
    &kQuiloRecordJsonForm_QuiloLogRecord,         &kQuiloRecordJsonForm_QuiloContact,
    &kQuiloRecordJsonForm_QuiloContactEntry,      &kQuiloRecordJsonForm_QuiloUserSearchContact,
    &kQuiloRecordJsonForm_QuiloUserSearchContactEntry, &kQuiloRecordJsonForm_QuiloRoomInfo,
    &kQuiloRecordJsonForm_QuiloRoomProperties,    &kQuiloRecordJsonForm_QuiloRoomProfile,
    &kQuiloRecordJsonForm_QuiloRoomSchedule,      &kQuiloRecordJsonForm_QuiloVideoCapability,
    &kQuiloRecordJsonForm_QuiloVideoCapabilityRange,
};

/* Random records of every form go out as text, through python3's json and back through the reader:
   written again they give the same text. Leaks and double frees show under the sanitizers and the counting allocator. */
TEST(QuiloRecordJsonTest, RandomRecordsRoundTripThroughPython)
{
    char dir[] = "/tmp/quilo-record-json-XXXXXX";
    // mkdtemp replaces the X characters in dir itself, so the paths below must be built after this
    // call.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.jsonl", back = std::string(dir) + "/back.jsonl";
    std::vector<std::string> written;
    std::vector<const QuiloRecordJsonForm*> forms;
    ZelTestAllocator allocator;
    // For a fixed seed mt19937_64 gives the same sequence on each run, so a record that fails
    // comes up again.
    std::mt19937_64 random(162);
    for (int round = 0; round < 20; ++round)
        for (const QuiloRecordJsonForm* form : kForms_)
        {
            std::vector<char> record(form->size);
            FillRandom_(form, record.data(), random, allocator.get(), 2);
            // written and forms grow together: entry i of one belongs to entry i of the other.
            // With 20 rounds over 13 forms both end at 260 entries, and the reading loop finds a
            // line's form by its index.
            written.push_back(Write_(form, record.data()));
            forms.push_back(form);
            if (form->destruct)
                form->destruct(record.data());
        }
    {
        // The enclosing block closes the file, and so flushes it, before python3 opens it. One
        // record per line works because JSON escapes a newline inside a text.
        std::ofstream file(out, std::ios::binary);
        for (const std::string& line : written)
            file << line << "\n";
    }
    const std::string command =
        "/usr/bin/python3 -c '\n"
        "import json, sys\n"
        "with open(sys.argv[2], \"w\", encoding=\"utf-8\") as out:\n"
        "    for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "        out.write(json.dumps(json.loads(line), ensure_ascii=False) + \"\\n\")\n"
        "' " + out + " " + back;
    ASSERT_EQ(system(command.c_str()), 0) << command;

    std::ifstream in(back, std::ios::binary);
    std::string line;
    size_t index = 0;
    while (std::getline(in, line))
    {
        ASSERT_LT(index, written.size());
        const QuiloRecordJsonForm* form = forms[index];
        SCOPED_TRACE(form->name);
        Json_ parsed(line);
        // Zeroed so that whatever the reader leaves alone has a known value: the log record's
        // borrowed texts are then null when it is written again.
        std::vector<char> record(form->size, 0);
        QuiloRecordJsonRead(form, record.data(), parsed.get(), allocator.get());
        if (form == &kQuiloRecordJsonForm_QuiloLogRecord)
        {
            /* The reader leaves the borrowed texts: compare the numbers only. */
            Json_ first(written[index]), again;
            // first holds the members as they were written, again those of the record just read.
            // "categoryName" belongs among the numbers, since the form puts the category's number
            // under that name.
            QuiloRecordJsonWrite(form, record.data(), again.get(), allocator.get());
            for (const char* name : {"categoryName", "eventTime", "level", "line"})
                EXPECT_EQ(Serialize_(ZelJsonObjectGet(again.get(), name)), Serialize_(ZelJsonObjectGet(first.get(), name)))
                    << name;
        }
        else
        {
            /* Formats outside the list were never written, so the text is the same. */
            EXPECT_EQ(Write_(form, record.data()), written[index]);
            // Releases the texts and vectors the reader constructed. The log record's branch has
            // no such call, as its texts were never read.
            form->destruct(record.data());
        }
        ++index;
    }
    // Catches a file that came back with too few lines, which the loop alone would accept; the
    // ASSERT_LT above catches one with too many.
    EXPECT_EQ(index, written.size());
    // Both files go first, because rmdir removes only an empty directory.
    unlink(out.c_str());
    unlink(back.c_str());
    rmdir(dir);
}

/* ---- the edge cases, each a record written or a text read, with what must come out ---- */

std::string RoomInfoRead_(const char* text)
{
    // A result of isPublic=7 shows that the reader did not touch the member, while 1 shows that it
    // stored the text's true. isFavorite starts at 0, so for it an absent member and a false one
    // look alike.
    QuiloRoomInfo info;
    memset(&info, 0, sizeof(info));
    info.isPublic = 7; /* what the storage held */
    Json_ json(text);
    QuiloRoomInfoConstructFromJson(&info, json.get(), ZelAllocatorGetDefault());
    std::string out = "isPublic=" + std::to_string(info.isPublic) + " isFavorite=" + std::to_string(info.isFavorite);
    QuiloRoomInfoDestruct(&info);
    return out;
}

// presence is a plain number so that a case can store one without a name, such as 6, and see that
// the member is left out.
std::string ContactWritten_(int32_t presence)
{
    ZelString id = Str_("zoe@example.com");
    QuiloContact contact;
    QuiloContactConstruct(&contact, &id, ZelAllocatorGetDefault());
    contact.presenceState = (QuiloContactPresenceState)presence;
    std::string text = Write_(&kQuiloRecordJsonForm_QuiloContact, &contact);
    QuiloContactDestruct(&contact);
    ZelStringDestruct(&id);
    return text;
}

// Writes a constructed message, reads that text into a second record and appends the two numbers
// read. One result thus shows both directions: id -1 must stand in the text as -1, not as a large
// unsigned number, and must come back as -1.
std::string ChatMessageRoundTrip_(int64_t id, int64_t timestamp, int32_t type)
{
    ZelString body = Str_("hi");
    QuiloChatMessage message;
    QuiloChatMessageConstruct(&message, NULL, QUILO_CHATMESSAGESENDERTYPE_User, id, &body,
                              (QuiloChatMessageType)type, timestamp, ZelAllocatorGetDefault());
    std::string text = Write_(&kQuiloRecordJsonForm_QuiloChatMessage, &message);
    QuiloChatMessageDestruct(&message);
    ZelStringDestruct(&body);
    QuiloChatMessage back;
    memset(&back, 0, sizeof(back));
    Json_ json(text);
    QuiloChatMessageConstructFromJson(&back, json.get(), ZelAllocatorGetDefault());
    text += " -> id=" + std::to_string(back.id) + " timestamp=" + std::to_string(back.timestamp);
    QuiloChatMessageDestruct(&back);
    return text;
}

// The record only borrows string literals, so it is not destructed. Category 3 comes out as
// "categoryName":3 and the text "Zel" as "name":"Zel"; the two null texts come out empty.
std::string LogRecordWritten_()
{
    QuiloLogRecord record = {};
    record.level = 4;
    record.category = 3;
    record.categoryName = "Zel";
    record.file = "ZelFile.cpp";
    record.line = -2;
    record.functionName = NULL;
    record.message = NULL;
    record.eventTime = 1700000000123456789LL;
    record.threadName = "Main";
    return Write_(&kQuiloRecordJsonForm_QuiloLogRecord, &record);
}

std::string CapabilityRangeWritten_()
{
    QuiloMediaFormat formats[] = {QUILO_MEDIAFORMAT_I420, QUILO_MEDIAFORMAT_I420, QUILO_MEDIAFORMAT_NV12};
    ZelVector_QuiloMediaFormat v;
    ZelVector_QuiloMediaFormatConstructRange(&v, formats, formats + 3, ZelAllocatorGetDefault());
    QuiloVideoCapabilityRange range;
    // The constructor's first two numbers come out as "begin" and "end" of "range", the third as
    // "step".
    QuiloVideoCapabilityRangeConstruct(&range, 33333333, 100000000, 1, &v, ZelAllocatorGetDefault());
    /* 99 lies outside the enumeration's range: stored as the number it is, never copied. */
    const int32_t outside = 99;
    // Overwrites the second I420 in place, so the list written goes straight from I420 to NV12.
    // memcpy stores the bare number without forming an enumerator from it.
    memcpy(&range.formats.begin[1], &outside, sizeof(outside));
    std::string text = Write_(&kQuiloRecordJsonForm_QuiloVideoCapabilityRange, &range);
    QuiloVideoCapabilityRangeDestruct(&range);
    ZelVector_QuiloMediaFormatDestruct(&v);
    return text;
}

std::string RoomPropertiesRead_(const char* text)
{
    QuiloRoomProperties properties;
    memset(&properties, 0, sizeof(properties));
    // Marks for what an absent member does: with only a name in the text, isPublic is still 1 and
    // camera still 2 afterwards.
    properties.isPublic = 1;
    properties.defaultProfile.camera = QUILO_ROOMPROFILECONTROLMODE_Default;
    Json_ json(text);
    QuiloRoomPropertiesConstructFromJson(&properties, json.get(), ZelAllocatorGetDefault());
    std::string schedule;
    // Steps through the schedule's texts as an array, which relies on fifteen ZelString members
    // lying side by side with eventId first. Each size is added as one digit, so the texts must
    // stay shorter than ten bytes: "byDay":"MO" turns the ninth digit into 2 and leaves the others
    // 0.
    const ZelString* texts = &properties.schedule.eventId;
    for (int i = 0; i < 15; ++i)
        schedule += std::to_string(texts[i].size);
    std::string out = "schedule=" + schedule +
                      " owners=" + std::to_string(properties.owners.end - properties.owners.begin) +
                      " isPublic=" + std::to_string(properties.isPublic) +
                      " camera=" + std::to_string(properties.defaultProfile.camera) +
                      " name=" + ZelStringCStr(&properties.name) +
                      " profileUser=" + ZelStringCStr(&properties.defaultProfile.userId);
    QuiloRoomPropertiesDestruct(&properties);
    return out;
}

std::string AttendeeRead_(const char* text)
{
    QuiloMeetingAttendee attendee;
    memset(&attendee, 0, sizeof(attendee));
    // Starts at 1 so that a role the reader does not accept shows as role=1. The bare "Optional"
    // and the number 2 both end that way, while the full enumerator name gives 2 even in small
    // letters.
    attendee.role = (QuiloAttendeeParticipationRole)1;
    Json_ json(text);
    QuiloMeetingAttendeeConstructFromJson(&attendee, json.get(), ZelAllocatorGetDefault());
    std::string out = "role=" + std::to_string(attendee.role) + " email=" + ZelStringCStr(&attendee.email);
    QuiloMeetingAttendeeDestruct(&attendee);
    return out;
}

// Reports how many groups and emails were read, then each email as its value, a slash and its
// number of types. An entry "b" without types appears as b/0.
std::string ContactGroupsRead_(const char* text)
{
    QuiloContact contact;
    memset(&contact, 0, sizeof(contact));
    Json_ json(text);
    QuiloContactConstructFromJson(&contact, json.get(), ZelAllocatorGetDefault());
    std::string out = "groups=" + std::to_string(contact.groups.end - contact.groups.begin) +
                      " emails=" + std::to_string(contact.emails.end - contact.emails.begin);
    for (const QuiloContactAddress* a = contact.emails.begin; a != contact.emails.end; ++a)
        out += std::string(" ") + ZelStringCStr(&a->value) + "/" + std::to_string(a->types.end - a->types.begin);
    QuiloContactDestruct(&contact);
    return out;
}

/* Only the engine's true (1) is written as true. */
std::string BooleansWritten_(uint8_t isPublic, ZelBool isFavorite)
{
    // Reading an empty object constructs the texts and vectors of both records, so they can be
    // written and destructed; only the booleans are then set by hand.
    Json_ empty;
    QuiloRoomProperties properties;
    memset(&properties, 0, sizeof(properties));
    QuiloRoomPropertiesConstructFromJson(&properties, empty.get(), ZelAllocatorGetDefault());
    properties.isPublic = isPublic;
    // Stays 1 in both cases, so a true is seen next to the false that a byte of 2 gives.
    properties.hasPassword = 1;
    QuiloRoomInfo info;
    memset(&info, 0, sizeof(info));
    QuiloRoomInfoConstructFromJson(&info, empty.get(), ZelAllocatorGetDefault());
    info.isFavorite = isFavorite;
    // The forms spell the member differently, "isPublic" in the properties and "IsPublic" in the
    // info, so the searched part can match only the properties.
    std::string text = Write_(&kQuiloRecordJsonForm_QuiloRoomProperties, &properties) + " " +
                       Write_(&kQuiloRecordJsonForm_QuiloRoomInfo, &info);
    QuiloRoomPropertiesDestruct(&properties);
    QuiloRoomInfoDestruct(&info);
    return text;
}

/* A text read is a copy of the JSON string on the JSON value's allocator; what the reader
   constructs itself (absent texts, vectors) is on the allocator it was given. */
std::string TextAllocatorsRead_()
{
    // Two allocators make it visible where each piece came from. Both must outlive info, which
    // still holds memory of both when it is destructed.
    ZelTestAllocator jsonAllocator, readAllocator;
    QuiloRoomInfo info;
    memset(&info, 0, sizeof(info));
    std::string out;
    {
        ZelJson json;
        const char text[] = R"({"name":"n","ownerList":["o"]})";
        EXPECT_NE(ZelJsonConstructCStrLen(&json, text, sizeof(text) - 1, jsonAllocator.get()), nullptr);
        QuiloRoomInfoConstructFromJson(&info, &json, readAllocator.get());
        // The JSON value is gone before info is looked at, so the owner's text shown below has to
        // be a copy.
        ZelJsonDestruct(&json);
    }
    auto which = [&](ZelAllocator* a) {
        return a == jsonAllocator.get() ? "json" : a == readAllocator.get() ? "read" : "other";
    };
    out = std::string("name=") + which(info.name.allocator) + " id=" + which(info.id.allocator) +
          " ownerList=" + which(info.ownerList.allocator);
    // Guards the access to the first element. If the list has another length, the owner part is
    // missing from the result and the case fails.
    if (info.ownerList.end - info.ownerList.begin == 1)
        out += std::string(" owner=") + which(info.ownerList.begin[0].allocator) + ":" +
               ZelStringCStr(&info.ownerList.begin[0]);
    QuiloRoomInfoDestruct(&info);
    return out;
}

bool Contains_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(QuiloRecordJsonTest, EdgeCases)
{
    // run returns the summary; each part in present must occur in it and no part in absent may.
    // Parts are plain substrings, so their quotes matter: presenceState with its closing quote
    // does not match inside "presenceStatus".
    struct Case
    {
        const char* what;
        std::function<std::string()> run;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"room info names its booleans with a capital I",
         [] { return RoomInfoRead_(R"({"IsPublic":true,"IsFavorite":true})"); },
         {"isPublic=1 isFavorite=1"},
         {}},
        {"a room info's isPublic in small letters is no member",
         [] { return RoomInfoRead_(R"({"isPublic":false})"); },
         {"isPublic=7"},
         {}},
        {"presence 6 leaves presenceState out and the rest in",
         [] { return ContactWritten_(6); },
         {R"("presenceStatus":"")", R"("publicationState":"QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable")",
          R"("emails":[])", R"("timestamp":0)"},
         {"presenceState\""}},
        {"presence 4 is named",
         [] { return ContactWritten_(4); },
         {R"("presenceState":"QUILO_CONTACTPRESENCESTATE_Available")"},
         {}},
        {"id -1 and a timestamp above 2^32",
         [] { return ChatMessageRoundTrip_(-1, 5000000000LL, 0); },
         {R"("id":-1)", R"("timestamp":5000000000)", "-> id=-1 timestamp=5000000000",
          R"("type":"QUILO_CHATMESSAGETYPE_Chat")", R"("userId":"")"},
         {}},
        {"message type 3 is left out",
         [] { return ChatMessageRoundTrip_(1, 0, 3); },
         {R"("body":"hi")"},
         {"\"type\""}},
        {"a null function name is empty; the category is a number and its name a text",
         LogRecordWritten_,
         {R"("categoryName":3)", R"("functionName":"")", R"("message":"")", R"("name":"Zel")", R"("line":-2)",
          R"("eventTime":1700000000123456789)", R"("file":"ZelFile.cpp")", R"("threadName":"Main")",
          "\"level\":\"QUILO_LOGLEVEL_"},
         {"threadId"}},
        {"a format outside the list adds no element",
         CapabilityRangeWritten_,
         {R"("formats":["QUILO_MEDIAFORMAT_I420","QUILO_MEDIAFORMAT_NV12"])",
          R"("range":{"begin":33333333,"end":100000000})", R"("step":1)"},
         {}},
        {"absent schedule, owners and isPublic",
         [] { return RoomPropertiesRead_(R"({"name":"r"})"); },
         {"schedule=000000000000000 owners=0 isPublic=1 camera=2 name=r profileUser="},
         {}},
        {"a schedule and profile given",
         []
         {
             // The camera mode is given in small letters and is still recognised, as camera=1.
             return RoomPropertiesRead_(
                 R"({"schedule":{"byDay":"MO"},"defaultProfile":{"camera":"quilo_roomprofilecontrolmode_alwaysoff","userId":"u"},"isPublic":false,"owners":["a","b"]})");
         },
         {"schedule=000000002000000 owners=2 isPublic=0 camera=1", "profileUser=u"},
         {}},
        {"an enumerator name in small letters",
         [] { return AttendeeRead_(R"({"role":"quilo_attendeeparticipationrole_optional","email":"e"})"); },
         {"role=2 email=e"},
         {}},
        {"a bare enumerator is no name",
         [] { return AttendeeRead_(R"({"role":"Optional"})"); },
         {"role=1 email="},
         {}},
        {"members of the wrong kind read as absent",
         [] { return AttendeeRead_(R"({"role":2,"email":{"x":1}})"); },
         {"role=1 email="},
         {}},
        {"groups empty", [] { return ContactGroupsRead_(R"({"groups":[]})"); }, {"groups=0"}, {}},
        {"groups an object", [] { return ContactGroupsRead_(R"({"groups":{"a":"b"}})"); }, {"groups=0"}, {}},
        {"entries keep their order; elements of the wrong kind are left out",
         []
         {
             // The number 1 is dropped from groups, which leaves two. "junk" is dropped from
             // emails and the 2 from the types of "a", which gives a/1, and "b" follows in its
             // place.
             return ContactGroupsRead_(
                 R"({"groups":["x",1,"y"],"emails":[{"value":"a","types":["home",2]},"junk",{"value":"b"}]})");
         },
         {"groups=2 emails=2 a/1 b/0"},
         {}},
        {"a boolean byte other than 1 is false",
         [] { return BooleansWritten_(2, 2); },
         {R"("isPublic":false)", R"("hasPassword":true)", R"("IsFavorite":false)"},
         {}},
        {"a boolean byte of 1 is true",
         [] { return BooleansWritten_(1, ZEL_TRUE); },
         {R"("isPublic":true)", R"("IsFavorite":true)"},
         {}},
        {"texts read keep the JSON value's allocator",
         TextAllocatorsRead_,
         {"name=json id=read ownerList=read owner=json:o"},
         {}},
    };
    for (const Case& c : cases)
    {
        // Names the case in each failure message. The checks are expectations, so a failing case
        // does not stop the ones after it.
        SCOPED_TRACE(c.what);
        std::string text = c.run();
        for (const std::string& part : c.present)
            EXPECT_TRUE(Contains_(text, part)) << part << "\n in " << text;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Contains_(text, part)) << part << "\n in " << text;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
