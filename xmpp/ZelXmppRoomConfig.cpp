/*
 * Translates between a ZelRoomProperties and the fields of an XMPP multi-user chat configuration
 * form. One static table gives each form field a row number, and that number selects the property
 * both when reading and when writing, through a switch, range tests and small tables of member
 * pointers. Reading finds the row by the field's var and stores its values; writing walks the rows
 * in order, collects the values of each and appends a field built from them. A bit vector indexed
 * by row records which fields a form offered and can then limit what is written. The only shared
 * state is a sorted index of the table, built on the first lookup.
 */
#include "xmpp/ZelXmppRoomConfig.h"

#include "model/room/ZelRoomClearances.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

/* The presence bit of a row; the version (row 62) has none. */
#define NO_BIT_ 0xFF

// One form field as it appears on the wire, plus the link to the property that tells whether it is
// worth sending.
typedef struct ZelRoomConfigRow_
{
    // The lookup key. It is compared byte for byte, so case matters, and it has to be unique in
    // the table for the binary search to give one definite row.
    const char* var;
    // The name of the field type, turned into the schema's number by AppendField_ and sent only in
    // a full form.
    const char* type;
    const char* label;
    // Rows filled from one property share a bit: 3 to 7 share bit 3, 25 to 39 share bit 21 and 40
    // to 60 share bit 22. Once that bit is set the whole group passes the presence test in
    // ZelRoomConfigurationFormWrite, and rows of the group that have no value are dropped there
    // afterwards.
    uint8_t bit;
} ZelRoomConfigRow_;

// The position of a row is its identity. The case labels and ranges in
// ZelRoomConfigurationFormRead and RowValues_, the offsets into kListKinds_, kFlags_ and
// kSchedule_, and the bits of the offered fields all count from it. A row inserted in the middle
// shifts every one of these, so a new row belongs at the end unless they are all changed together.
static const ZelRoomConfigRow_ kRows_[ZEL_ROOMCONFIG_FIELD_COUNT] = {
    {"muc#roomconfig_roomname", "text-single", "Natural-Language room name", 0},
    {"muc#roomconfig_roomdesc", "text-single", "Short description of room", 1},
    {"muc#roomconfig_lang", "text-single", "Natural language for room discussions", 2},
    {"muc#roomconfig_roomowners", "jid-multi", "Full list of room owners", 3},
    {"muc#roomconfig_roomadmins", "jid-multi", "Full List of room admins", 3},
    {"muc#roomconfig_roommoderators", "jid-multi", "Full List of room moderators", 3},
    {"muc#roomconfig_memberlist", "jid-multi", "Participants allowed to enter the room", 3},
    {"muc#roomconfig_bannedlist", "jid-multi", "Participants banned from entering the room", 3},
    {"muc#roomconfig_membersonly", "boolean", "Whether only members can enter the room", 4},
    {"muc#roomconfig_allowvisitor", "boolean", "Whether to allow visitor/guest to enter the room", 5},
    {"muc#roomconfig_persistentroom", "boolean", "Whether to make room persistent", 6},
    {"muc#roomconfig_moderatedroom", "boolean", "Whether to make room moderated", 7},
    {"muc#roomconfig_publicroom", "boolean", "Whether to allow public searching for room", 8},
    {"muc#roomconfig_allowpm", "boolean", "Whether to allow sending private messages", 10},
    {"muc#roomconfig_allowinvites", "boolean", "Whether to allow occupants to invite others", 11},
    {"muc#roomconfig_changesubject", "boolean", "Whether to allow occupants to change subject", 12},
    {"muc#roomconfig_enablelogging", "boolean", "Whether to enable public logging of room conversations", 13},
    {"muc#roomconfig_passwordprotectedroom", "boolean", "Whether a password is required to enter", 14},
    {"muc#roomconfig_roomsecret", "text-private", "The room password", 15},
    {"muc#roomconfig_getmemberlist", "list-multi", "Who can retrieve member list", 16},
    {"muc#roomconfig_presencebroadcast", "list-multi", "Roles for which presence is broadcasted", 17},
    {"muc#roomconfig_whois", "text-single", "Affiliations that may discover real JIDs of occupants", 9},
    {"muc#roomconfig_pubsub", "text-single", "XMPP URI of associated publish-subscribe node", 18},
    {"muc#roomconfig_maxusers", "text-single", "Maximum number of room occupants", 19},
    {"muc#maxhistoryfetch", "text-single", "Maximum Number of History Messages Returned by Room", 20},
    {"muc#roomconfig_eventid", "text-single", "Unique ID of the event", 21},
    {"muc#roomconfig_starttime", "text-single", "Start time of room specified in UTC", 21},
    {"muc#roomconfig_endtime", "text-single", "End time of room specified in UTC", 21},
    {"muc#roomconfig_duration", "text-single", "Duration of the room", 21},
    {"muc#roomconfig_frequency", "text-single", "Frequency of occurrence", 21},
    {"muc#roomconfig_interval", "text-single", "Interval of the frequency", 21},
    {"muc#roomconfig_count", "text-single", "Number of times the recurrence is repeated", 21},
    {"muc#roomconfig_until", "text-single", "Time in UTC until which the recurrence happens", 21},
    {"muc#roomconfig_byday", "text-single", "Days on which recurrence happens", 21},
    {"muc#roomconfig_bymonthday", "text-single", "Month days on which recurrence happens", 21},
    {"muc#roomconfig_bymonth", "text-single", "Months on which recurrence happens", 21},
    {"muc#roomconfig_byyearday", "text-single", "Year days on which recurrence happens", 21},
    {"muc#roomconfig_byweeknum", "text-single", "Week numbers on which recurrence happens", 21},
    {"muc#roomconfig_bysetpos", "text-single", "End time of room specified in UTC", 21},
    {"muc#roomconfig_weekstartday", "text-single", "Week start day is Monday or Sunday", 21},
    {"muc#roomconfig_defaultinteractiveaudio", "boolean", "Default enable or disable interactive audio", 22},
    {"muc#roomconfig_defaultnoninteractiveaudio", "boolean", "Default enable or disable non-interactive audio", 22},
    {"muc#roomconfig_defaultinteractivevideo", "boolean", "Default enable or disable interactive video", 22},
    {"muc#roomconfig_defaultnoninteractivevideo", "boolean", "Default enable or disable non-interactive video", 22},
    {"muc#roomconfig_defaultinteractiveother", "boolean", "Default enable or disable interactive other", 22},
    {"muc#roomconfig_defaultnoninteractiveother", "boolean", "Default enable or disable non-interactive other", 22},
    {"muc#roomconfig_enableinteractiveaudio", "list-multi", "Enable interactive audio for participants", 22},
    {"muc#roomconfig_disableinteractiveaudio", "list-multi", "Disable interactive audio for participants", 22},
    {"muc#roomconfig_enablenoninteractiveaudio", "list-multi", "Enable non-interactive audio for participants", 22},
    {"muc#roomconfig_disablenoninteractiveaudio", "list-multi", "Disable non-interactive audio for participants", 22},
    {"muc#roomconfig_enableinteractivevideo", "list-multi", "Enable interactive video for participants", 22},
    {"muc#roomconfig_disableinteractivevideo", "list-multi", "Disable interactive video for participants", 22},
    {"muc#roomconfig_enablenoninteractivevideo", "list-multi", "Enable non-interactive video for participants", 22},
    {"muc#roomconfig_disablenoninteractivevideo", "list-multi", "Disable interactive video for participants", 22},
    {"muc#roomconfig_enableinteractiveother", "list-multi", "Enable interactive other for participants", 22},
    {"muc#roomconfig_disableinteractiveother", "list-multi", "Disable interactive other for participants", 22},
    {"muc#roomconfig_enablenoninteractiveother", "list-multi", "Enable non-interactive other for participants", 22},
    {"muc#roomconfig_disablenoninteractiveother", "list-multi", "Disable non-interactive other for participants", 22},
    {"muc#roomconfig_defaultenablechat", "boolean", "Default enable or disable chat", 22},
    {"muc#roomconfig_enablechat", "jid-multi", "Enable chat for participants", 22},
    {"muc#roomconfig_disablechat", "jid-multi", "Disable chat for participants", 22},
    {"muc#roomconfig_creationtime", "text-single", "Room creation time", 23},
    {"muc#roomconfig_version", "text-single", "Room Properties version", NO_BIT_},
    {"muc#roomconfig_type", "text-single", "Room Properties type", 24},
};

/* Rows 3 to 7. */
static const ZelRoomClearance kListKinds_[5] = {ZEL_ROOMCLEARANCE_OWNER, ZEL_ROOMCLEARANCE_ADMIN,
                                                ZEL_ROOMCLEARANCE_MODERATOR, ZEL_ROOMCLEARANCE_MEMBER,
                                                ZEL_ROOMCLEARANCE_OUTCAST};

/* Rows 8 to 17. */
static uint8_t ZelRoomProperties::* const kFlags_[10] = {
    &ZelRoomProperties::membersOnly,  &ZelRoomProperties::allowVisitors,        &ZelRoomProperties::persistent,
    &ZelRoomProperties::moderated,    &ZelRoomProperties::isPublic,             &ZelRoomProperties::allowPrivateMessages,
    &ZelRoomProperties::allowInvites, &ZelRoomProperties::allowSubjectChange,   &ZelRoomProperties::loggingEnabled,
    &ZelRoomProperties::passwordProtected};

/* Rows 25 to 39. */
static ZelString ZelRoomSchedule::* const kSchedule_[15] = {
    &ZelRoomSchedule::eventId,  &ZelRoomSchedule::startTime,  &ZelRoomSchedule::endTime,   &ZelRoomSchedule::duration,
    &ZelRoomSchedule::frequency, &ZelRoomSchedule::interval,  &ZelRoomSchedule::count,     &ZelRoomSchedule::until,
    &ZelRoomSchedule::byDay,    &ZelRoomSchedule::byMonthDay, &ZelRoomSchedule::byMonth,   &ZelRoomSchedule::byYearDay,
    &ZelRoomSchedule::byWeekNum, &ZelRoomSchedule::bySetPos,  &ZelRoomSchedule::weekStartDay};

/* Rows 0, 1, 2, 18 and 22. */
static ZelString* StringMember_(ZelRoomProperties* p, uint32_t row)
{
    // Only the properties that are a single plain string are listed. NULL for any other row tells
    // RowValues_ to go on to its other cases, so it is not an error.
    switch (row)
    {
    case 0: return &p->name;
    case 1: return &p->description;
    case 2: return &p->language;
    case 18: return &p->password;
    case 22: return &p->pubsubNode;
    default: return NULL;
    }
}

/* The var map is built once; a sorted index serves, and call_once keeps a first use on two
   threads safe. */
static uint8_t gSorted_[ZEL_ROOMCONFIG_FIELD_COUNT];
static std::once_flag gSortedOnce_;

// Fills the index with the row numbers 0, 1, 2 and so on, then orders them by the var each one
// points to. The table itself keeps its order, since its positions carry meaning.
static void BuildIndex_()
{
    for (uint32_t i = 0; i < ZEL_ROOMCONFIG_FIELD_COUNT; ++i)
        gSorted_[i] = (uint8_t)i;
    // The element size is 1 because an entry is a single byte, which also limits the table to 256
    // rows.
    qsort(gSorted_, ZEL_ROOMCONFIG_FIELD_COUNT, 1, [](const void* a, const void* b) {
        return strcmp(kRows_[*(const uint8_t*)a].var, kRows_[*(const uint8_t*)b].var);
    });
}

// Returns the row of a var, or -1 for NULL and for a var that is not in the table. The match is
// exact; there is no prefix or case-insensitive match.
int32_t ZelRoomConfigurationFormFindField(const char* var)
{
    if (var == NULL)
        return -1;
    // This has to come before the first look at gSorted_, which is all zeros until then.
    // Afterwards nothing writes to the index, so the search needs no lock.
    std::call_once(gSortedOnce_, BuildIndex_);
    // The candidates are the half-open range from lo up to but not including hi.
    // "muc#maxhistoryfetch" sorts before every "muc#roomconfig_" name, so with 64 rows mid goes
    // 32, 16, 8, 4, 2, 1, 0, and position 0 of the index holds its row, 24.
    uint32_t lo = 0, hi = ZEL_ROOMCONFIG_FIELD_COUNT;
    while (lo < hi)
    {
        const uint32_t mid = (lo + hi) / 2;
        const int c = strcmp(var, kRows_[gSorted_[mid]].var);
        if (c == 0)
            return gSorted_[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    // The range became empty without an equal entry.
    return -1;
}

// The row may be any number; one past the table gives NULL. The text is static and must not be
// freed by the caller.
const char* ZelRoomConfigurationFormGetVar(uint32_t row)
{
    return row < ZEL_ROOMCONFIG_FIELD_COUNT ? kRows_[row].var : NULL;
}

const char* ZelRoomConfigurationFormGetType(uint32_t row)
{
    return row < ZEL_ROOMCONFIG_FIELD_COUNT ? kRows_[row].type : NULL;
}

/* ---- Reading ---- */

void ZelRoomConfigurationFormRead(ZelRoomProperties* p, const ZelVector<ZelSharedPtr>* fields, ZelAllocator* allocator)
{
    if (p == NULL || fields == NULL)
        return;
    // Schedule and profile values are spread over many fields, so they are gathered in these
    // locals and handed to the properties once, after the loop.
    ZelRoomSchedule schedule;
    ZelRoomProfiles profiles;
    if (ZelRoomScheduleConstruct(&schedule, allocator) == NULL)
        return;
    if (ZelRoomProfilesConstruct(&profiles, allocator) == NULL)
    {
        // The schedule is already built at this point and has to be released by hand. Up to here
        // the properties are untouched.
        ZelRoomScheduleDestruct(&schedule);
        return;
    }
    // These record whether the form mentioned a group at all. Without them a form with no schedule
    // or profile field would replace the room's own with the freshly constructed locals.
    bool scheduleSeen = false, profilesSeen = false;
    for (const ZelSharedPtr* f = fields->begin; f != fields->end; ++f)
    {
        const ZelString* var = ZelXmppDataFieldGetVar(f);
        const ZelVector<ZelString>* values = ZelXmppDataFieldGetValue(f);
        // A field without values is skipped and leaves its property as it was. This also
        // guarantees the first value that is taken below.
        if (var == NULL || values == NULL || ZelVectorSize(values) == 0)
            continue;
        // Unknown fields are passed over rather than failing the form. FORM_TYPE, which data forms
        // commonly carry, has no row and ends here.
        const int32_t row = ZelRoomConfigurationFormFindField(ZelStringCStr(var));
        if (row < 0)
            continue;
        // Rows with a single value use this one and ignore any further values; the list rows walk
        // the whole vector themselves.
        const ZelString* first = &values->begin[0];
        const char* text = ZelStringCStr(first);
        // Only the exact text "1" counts as on, the same text that RowValues_ writes for a set
        // flag.
        const ZelBool on = strcmp(text, "1") == 0 ? ZEL_TRUE : ZEL_FALSE;
        switch (row)
        {
        case 0: ZelRoomPropertiesSetName(p, first); break;
        case 1: ZelRoomPropertiesSetDescription(p, first); break;
        case 2: ZelRoomPropertiesSetLanguage(p, first); break;
        case 18: ZelRoomPropertiesSetPassword(p, first); break;
        case 22: ZelRoomPropertiesSetPubsubNode(p, first); break;
        // The version has no presence bit, so it is assigned directly; the writer judges its
        // presence by whether the string is empty.
        case 62: ZelStringAssign(&p->version, first); break;
        // The row picks the clearance given to every jid in the field: row 7, the banned list,
        // takes kListKinds_[4], which is the outcast.
        case 3: case 4: case 5: case 6: case 7:
            for (const ZelString* jid = values->begin; jid != values->end; ++jid)
                ZelRoomPropertiesSetClearance(p, jid, kListKinds_[row - 3]);
            break;
        case 8: ZelRoomPropertiesSetMembersOnly(p, on); break;
        case 9: ZelRoomPropertiesSetAllowVisitors(p, on); break;
        case 10: ZelRoomPropertiesSetPersistent(p, on); break;
        case 11: ZelRoomPropertiesSetModerated(p, on); break;
        case 12: ZelRoomPropertiesSetPublic(p, on); break;
        case 13: ZelRoomPropertiesSetAllowPrivateMessages(p, on); break;
        case 14: ZelRoomPropertiesSetAllowInvites(p, on); break;
        case 15: ZelRoomPropertiesSetAllowSubjectChange(p, on); break;
        case 16: ZelRoomPropertiesSetLoggingEnabled(p, on); break;
        case 17: ZelRoomPropertiesSetPasswordProtected(p, on); break;
        // Anything other than "anyone" restricts the real JIDs to moderators, so an unknown value
        // falls on the restrictive side.
        case 21: ZelRoomPropertiesSetWhoisModeratorsOnly(p, strcmp(text, "anyone") != 0 ? ZEL_TRUE : ZEL_FALSE); break;
        case 19: case 20:
        {
            // The clearance starts at member and a "moderator" anywhere in the list raises it. The
            // order of values does not matter: "moderator" with "participant" gives moderator,
            // "participant" alone gives member.
            ZelRoomClearance role = ZEL_ROOMCLEARANCE_MEMBER;
            for (const ZelString* v = values->begin; v != values->end; ++v)
                if (ZelStringEqualCStr(v, "moderator"))
                    role = ZEL_ROOMCLEARANCE_MODERATOR;
            if (row == 19)
                ZelRoomPropertiesSetMemberListClearance(p, role);
            else
                ZelRoomPropertiesSetPresenceBroadcastClearance(p, role);
            break;
        }
        case 23: case 24:
        {
            /* a leading number counts, the rest is ignored; text without one reads as 0, and a
               number beyond 32 bits sets nothing rather than wrapping */
            const unsigned long long n = text[0] >= '0' && text[0] <= '9' ? strtoull(text, NULL, 10) : 0;
            // strtoull stops at its largest value on overflow, so even a very long run of digits
            // is caught here. 4294967295 is still accepted and 4294967296 is not. The digit test
            // above also keeps out a minus sign, which strtoull would accept and wrap.
            if (n > UINT32_MAX)
                break;
            if (row == 23)
                ZelRoomPropertiesSetMaxParticipants(p, (uint32_t)n);
            else
                ZelRoomPropertiesSetMaxHistoryFetch(p, (uint32_t)n);
            break;
        }
        case 61:
        {
            // Set only by a successful parse, and read only after one. A malformed date leaves the
            // creation time as it was.
            int64_t time;
            if (ZelXmppDateTimeFromString(&time, text) != NULL)
                ZelRoomPropertiesSetCreationTime(p, time);
            break;
        }
        case 63:
        {
            // As with the date, a type name that is not recognised changes nothing.
            ZelRoomType type;
            if (ZelRoomTypeFromString(text, &type))
                ZelRoomPropertiesSetType(p, type);
            break;
        }
        default:
            // Rows 25 to 60 arrive here and are told apart by range. Row 58 also lies within 46 to
            // 60, so its own test has to come before that range.
            if (row >= 25 && row <= 39)
            {
                ZelStringAssign(&(schedule.*kSchedule_[row - 25]), first);
                scheduleSeen = true;
            }
            else if ((row >= 40 && row <= 45) || row == 58)
            {
                // The source mode numbers are used for chat as well, through a cast. This relies
                // on both enumerations giving AlwaysOn and AlwaysOff the same numbers; RowValues_
                // relies on it too.
                const int32_t mode = on ? ZEL_SOURCECONTROLMODE_AlwaysOn : ZEL_SOURCECONTROLMODE_AlwaysOff;
                if (row == 58)
                    profiles.defaultProfile.chatMode = (ZelChatControlMode)mode;
                else
                    profiles.defaultProfile.sourceModes.modes[row - 40] = (ZelSourceControlMode)mode;
                profilesSeen = true;
            }
            else if (row >= 46 && row <= 60)
            {
                /* 46 to 57 alternate enable and disable; 59 enables chat, 60 disables it */
                const bool enable = row >= 59 ? row == 59 : row % 2 == 0;
                // Each pair of rows shares one source index, in the same order as the defaults in
                // rows 40 to 45. Row 51 is odd and so disables, and (51 - 46) / 2 gives 2, the
                // interactive video that row 42 sets by default.
                for (const ZelString* jid = values->begin; jid != values->end; ++jid)
                {
                    if (row >= 59)
                        ZelRoomProfilesSetParticipantChatMode(&profiles, jid, enable ? ZEL_CHATCONTROLMODE_AlwaysOn
                                                                                     : ZEL_CHATCONTROLMODE_AlwaysOff);
                    else
                        ZelRoomProfilesSetParticipantMode(&profiles, jid, (uint32_t)(row - 46) / 2,
                                                          enable ? ZEL_SOURCECONTROLMODE_AlwaysOn
                                                                 : ZEL_SOURCECONTROLMODE_AlwaysOff);
                }
                profilesSeen = true;
            }
            break;
        }
    }
    // The schedule is assigned straight into the properties, so its presence bit is set by hand,
    // and only if the assignment succeeded. Without the bit a later partial write would leave out
    // rows 25 to 39.
    if (scheduleSeen && ZelRoomScheduleAssign(&p->schedule, &schedule) != NULL)
        ZelBitVectorSet(&p->presentFields, ZEL_ROOMPROPERTIES_SCHEDULE);
    if (profilesSeen)
        ZelRoomPropertiesSetProfiles(p, &profiles);
    // The loop has no return, so every path that built both locals comes through here.
    ZelRoomProfilesDestruct(&profiles);
    ZelRoomScheduleDestruct(&schedule);
}

/* ---- Writing ---- */

static bool PushCStr_(ZelVector<ZelString>* values, const char* text, ZelAllocator* allocator)
{
    // The temporary string is destroyed whether or not the push succeeds; the result reports a
    // failure of either the construction or the push.
    ZelString s;
    if (ZelStringConstructCStrLen(&s, text, (uint32_t)strlen(text), allocator) == NULL)
        return false;
    const bool ok = ZelVectorPushBack(values, &s);
    ZelStringDestruct(&s);
    return ok;
}

/* The values of a row from the properties, whether or not the item is present. */
static bool RowValues_(const ZelRoomProperties* cp, uint32_t row, ZelVector<ZelString>* values, ZelAllocator* allocator)
{
    // The cast is there because StringMember_ takes a non-const pointer; nothing in this method
    // assigns through it. A result of false means failure, while true with an empty vector means
    // the row has nothing to say.
    ZelRoomProperties* p = const_cast<ZelRoomProperties*>(cp);
    char number[48];
    if (const ZelString* s = StringMember_(p, row))
        return ZelStringLength(s) == 0 || ZelVectorPushBack(values, s);
    if (row >= 3 && row <= 7)
        return ZelRoomPropertiesGetUsersByClearance(p, kListKinds_[row - 3], values);
    // Flags are written as "1" or "0", so a flag row has a value even when it is off. Row 9 reads
    // kFlags_[1], which is allowVisitors.
    if (row >= 8 && row <= 17)
        return PushCStr_(values, p->*kFlags_[row - 8] ? "1" : "0", allocator);
    if (row == 19 || row == 20)
    {
        const int32_t role = row == 19 ? p->memberListClearance : p->presenceBroadcastClearance;
        if (role == ZEL_ROOMCLEARANCE_MEMBER)
            return PushCStr_(values, "participant", allocator);
        // A range test, so it depends on the numeric order of the clearances from moderator up to
        // owner. All of them produce the same two values, and reading those back gives moderator.
        if (role >= ZEL_ROOMCLEARANCE_MODERATOR && role <= ZEL_ROOMCLEARANCE_OWNER)
            return PushCStr_(values, "moderator", allocator) && PushCStr_(values, "participant", allocator);
        // Any other clearance yields no values, which still counts as success.
        return true;
    }
    if (row == 21)
        return PushCStr_(values, p->whoisModeratorsOnly ? "moderators" : "anyone", allocator);
    if (row == 23 || row == 24)
    {
        snprintf(number, sizeof number, "%u", row == 23 ? p->maxParticipants : p->maxHistoryFetch);
        return PushCStr_(values, number, allocator);
    }
    if (row >= 25 && row <= 39)
    {
        // Row 25 maps to entry 0, the event id, and row 39 to entry 14, the week start day. An
        // empty member adds no value.
        const ZelString* s = &(p->schedule.*kSchedule_[row - 25]);
        return ZelStringLength(s) == 0 || ZelVectorPushBack(values, s);
    }
    // Row 58 falls inside the 46 to 60 range tested further down, so it has to be caught here
    // first.
    if ((row >= 40 && row <= 45) || row == 58)
    {
        const int32_t mode = row == 58 ? (int32_t)p->profiles.defaultProfile.chatMode
                                       : (int32_t)p->profiles.defaultProfile.sourceModes.modes[row - 40];
        // Only AlwaysOff gives "0"; every other mode gives "1".
        return PushCStr_(values, mode == ZEL_SOURCECONTROLMODE_AlwaysOff ? "0" : "1", allocator);
    }
    if (row >= 46 && row <= 60)
    {
        // The same split as in reading: even rows enable and odd ones disable up to 57, then 59
        // enables chat and 60 disables it. The two places have to change together.
        const bool enable = row >= 59 ? row == 59 : row % 2 == 0;
        if (row >= 59)
            return ZelRoomProfilesGetUsersByChatMode(&p->profiles,
                                                     enable ? ZEL_CHATCONTROLMODE_AlwaysOn : ZEL_CHATCONTROLMODE_AlwaysOff,
                                                     values);
        return ZelRoomProfilesGetUsersByMode(&p->profiles, (row - 46) / 2,
                                             enable ? ZEL_SOURCECONTROLMODE_AlwaysOn : ZEL_SOURCECONTROLMODE_AlwaysOff,
                                             values);
    }
    if (row == 61)
    {
        // An unset creation time is written as time 0. A partial write skips the row while it is
        // unset, so this serves the full form.
        const int64_t time = ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_CREATIONTIME) ? p->creationTime : 0;
        // A length of 0 means the time could not be formatted, and that fails the whole write.
        if (ZelXmppDateTimeToString(time, number, sizeof number) == 0)
            return false;
        return PushCStr_(values, number, allocator);
    }
    if (row == 62)
        return ZelStringLength(&p->version) == 0 || ZelVectorPushBack(values, &p->version);
    if (row == 63)
        return PushCStr_(values, ZelRoomTypeToString(p->type), allocator);
    return true;
}

// Builds one field and appends it. The first step that fails turns ok false and the later ones are
// skipped, so a half-built field is not appended.
static bool AppendField_(ZelVector<ZelSharedPtr>* fields, uint32_t row, bool full, const ZelVector<ZelString>* values,
                         ZelAllocator* allocator)
{
    ZelSharedPtr field;
    if (ZelXmppDataFieldConstruct(&field, allocator) == NULL)
        return false;
    bool ok = ZelXmppDataFieldSetVarCStr(&field, kRows_[row].var) != NULL;
    // The type and label describe a field to someone filling in the form. A partial write carries
    // only the var and its values.
    if (ok && full)
    {
        uint32_t type = 0;
        ok = ZelXmppDataFieldAttrsTypeFromString(kRows_[row].type, &type) && ZelXmppDataFieldSetType(&field, type) != NULL &&
             ZelXmppDataFieldSetLabelCStr(&field, kRows_[row].label) != NULL;
    }
    if (ok && ZelVectorSize(values) != 0)
        ok = ZelXmppDataFieldSetValues(&field, values) != NULL;
    ok = ok && ZelVectorPushBack(fields, &field);
    // The local reference is released on success and failure alike.
    ZelSharedPtrDestruct(&field);
    return ok;
}

// With full set, every row is written, even one without a value, and the filter is ignored.
// Otherwise a row needs to be present, to pass the filter if there is one, and to have at least
// one value. On failure the fields appended so far stay in the vector, so the caller should not
// take its content as a complete form.
ZelBool ZelRoomConfigurationFormWrite(const ZelRoomProperties* p, ZelVector<ZelSharedPtr>* fields, ZelBool full,
                                      const ZelBitVector* filter, ZelAllocator* allocator)
{
    if (p == NULL || fields == NULL)
        return ZEL_FALSE;
    for (uint32_t row = 0; row < ZEL_ROOMCONFIG_FIELD_COUNT; ++row)
    {
        if (!full)
        {
            // The version is the one row without a bit, and NO_BIT_ must not reach
            // ZelRoomPropertiesIsSet as if it were a field number.
            const bool present = kRows_[row].bit == NO_BIT_ ? ZelStringLength(&p->version) != 0
                                                            : ZelRoomPropertiesIsSet(p, kRows_[row].bit) != 0;
            // The filter is indexed by row, not by presence bit, and matches what
            // ZelRoomConfigurationFormGetFields fills in. A NULL filter lets every present row
            // through.
            if (!present || (filter != NULL && !ZelBitVectorIsSet(filter, row)))
                continue;
        }
        // A fresh vector for each row, destroyed before the result is checked so that an early
        // return does not leak it.
        ZelVector<ZelString> values;
        ZelVectorConstructDefault(&values, allocator);
        bool ok = RowValues_(p, row, &values, allocator);
        if (ok && (full || ZelVectorSize(&values) != 0))
            ok = AppendField_(fields, row, full != 0, &values, allocator);
        ZelVectorDestruct(&values);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Marks the row of each field a form contains, whether or not the field has values. Bits already
// set in the vector stay set, so the caller decides whether to start from an empty one.
ZelBool ZelRoomConfigurationFormGetFields(const ZelVector<ZelSharedPtr>* fields, ZelBitVector* offered, ZelAllocator*)
{
    if (fields == NULL || offered == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (const ZelSharedPtr* f = fields->begin; f != fields->end; ++f)
    {
        const ZelString* var = ZelXmppDataFieldGetVar(f);
        const int32_t row = var != NULL ? ZelRoomConfigurationFormFindField(ZelStringCStr(var)) : -1;
        // Fields that have no var or are not in the table are skipped without an error. A bit that
        // cannot be set makes the result false, but the remaining fields are still marked.
        if (row >= 0 && !ZelBitVectorSet(offered, (size_t)row))
            ok = ZEL_FALSE;
    }
    return ok;
}
