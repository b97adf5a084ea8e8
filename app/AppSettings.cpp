/*
 * Fills one AppSettings record from either a link or dash options, whichever the first argument
 * turns out to be. Both readers look a name up in one table, which gives the field's kind, offset
 * and size, and store through the same function, so a setting behaves alike in both. The defaults
 * are written first and a reader changes just the fields that are named, so a field left out keeps
 * its earlier value. No error is reported: an unknown name or a piece that cannot be decoded is
 * passed over.
 */
#include "app/AppSettings.h"

#include "Zel/Os/ZelHex.h"
#include "Zel/Os/ZelUnicode.h"

#include <string.h>

#include <string>

namespace
{

const char kScheme_[] = "quiloconnector:";
/* The query buffer of the link handling: a longer query is not read at all. */
const size_t kQueryCapacity_ = 2084;

enum class Kind_
{
    Text,
    Flag
};

// The name is the member's own spelling, made by the macros below, so renaming a member of
// AppSettings also renames its option and its link key.
struct Setting_
{
    const char* name;
    Kind_ kind;
    size_t offset;
    size_t size;
};

#define APP_TEXT_SETTING_(member)                                                                            \
    {                                                                                                        \
#member, Kind_::Text, offsetof(AppSettings, member), sizeof AppSettings::member                      \
    }
#define APP_FLAG_SETTING_(member)                                                                            \
    {                                                                                                        \
#member, Kind_::Flag, offsetof(AppSettings, member), sizeof AppSettings::member                      \
    }
const Setting_ kSettings_[] = {
    APP_TEXT_SETTING_(resourceId),     APP_TEXT_SETTING_(token),       APP_TEXT_SETTING_(host),
    APP_TEXT_SETTING_(displayName),    APP_FLAG_SETTING_(hideConfig),  APP_FLAG_SETTING_(autoJoin),
    APP_FLAG_SETTING_(allowReconnect), APP_FLAG_SETTING_(enableDebug), APP_TEXT_SETTING_(experimentalOptions),
};
#undef APP_TEXT_SETTING_
#undef APP_FLAG_SETTING_

// Compares the whole name, case included, so "-Host" sets nothing. Null for an unknown name.
const Setting_* FindSetting_(const char* name)
{
    for (const Setting_& s : kSettings_)
        if (strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

// A flag becomes true for exactly "1"; "true" or "01" turns it off, even allowReconnect, which
// starts out on.
void Apply_(AppSettings* settings, const Setting_* s, const char* value)
{
    char* field = reinterpret_cast<char*>(settings) + s->offset;
    if (s->kind == Kind_::Text)
        AppTextCopy(field, s->size, value);
    else
        *reinterpret_cast<bool*>(field) = strcmp(value, "1") == 0;
}

bool IsWellFormedUtf8_(const std::string& s)
{
    const char* cursor = s.c_str();
    const char* end = cursor + s.size();
    int32_t codePoint;
    while (cursor < end)
        if (!ZelUtf8DecodeCodePoint(&cursor, (uint32_t)(end - cursor), &codePoint))
            return false;
    return true;
}

/* Decodes percent escapes in place; "+" stays and a "%" without two hexadecimal digits stays as
   it is. False when the result is no text: a zero byte or malformed UTF-8. */
bool Unescape_(std::string* s)
{
    // Built apart, so a failed decode leaves the caller's string as it was.
    std::string out;
    out.reserve(s->size());
    for (size_t i = 0; i < s->size(); ++i)
    {
        int hi, lo;
        // Two characters must follow the sign: in "a%4" at i = 1, i + 2 is 3, not below the size
        // 3, so the "%" is copied as it is.
        if ((*s)[i] == '%' && i + 2 < s->size() && (hi = ZelHexDigitValue((*s)[i + 1])) >= 0 &&
            (lo = ZelHexDigitValue((*s)[i + 2])) >= 0)
        {
            // "%41" gives 4 * 16 + 1 = 65, an "A". A zero is refused because the text is later
            // passed on as a C string, which would end there.
            char c = (char)(hi * 16 + lo);
            if (c == '\0')
                return false;
            out.push_back(c);
            i += 2;
        }
        else
            out.push_back((*s)[i]);
    }
    if (!IsWellFormedUtf8_(out))
        return false;
    *s = out;
    return true;
}

void ReadLink_(AppSettings* settings, int argc, char** argv)
{
    /* The shell splits a link at blanks; put them back. */
    std::string link = argv[1];
    // Joined in escaped form, so the blank comes back when the value is decoded:
    // "displayName=Room" and "Two" become "displayName=Room%20Two".
    for (int i = 2; i < argc; ++i)
        link.append("%20").append(argv[i]);

    size_t question = link.find('?');
    if (question == std::string::npos)
        return;
    // Without a "#", find gives npos, and the length is still larger than what is left, so substr
    // takes the rest of the link.
    std::string query = link.substr(question + 1, link.find('#', question) - question - 1);
    if (query.size() > kQueryCapacity_)
        return;

    size_t pos = 0;
    while (pos < query.size())
    {
        size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string piece = query.substr(pos, end - pos);
        pos = end + 1;

        // Leading "=" signs are skipped: "==host=a" still has the key "host".
        size_t keyStart = piece.find_first_not_of('=');
        if (keyStart == std::string::npos)
            continue;
        size_t equals = piece.find('=', keyStart);
        if (equals == std::string::npos)
            continue;
        std::string key = piece.substr(keyStart, equals - keyStart);
        /* Whatever follows a second "=" is not part of the value. */
        size_t valueEnd = piece.find('=', equals + 1);
        // In "host=a=b", equals is 4 and valueEnd is 6, so the value is the one character "a".
        std::string value = piece.substr(equals + 1, valueEnd == std::string::npos ? std::string::npos
                                                                                   : valueEnd - equals - 1);
        // An empty value is no way to clear a field: "host=" keeps the default. Decoding comes
        // after the splitting, so an escaped "%26" or "%3D" stays part of its value.
        if (value.empty() || !Unescape_(&key) || !Unescape_(&value))
            continue;
        if (const Setting_* s = FindSetting_(key.c_str()))
            Apply_(settings, s, value.c_str());
    }
}

void ReadOptions_(AppSettings* settings, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        const Setting_* s = FindSetting_(arg + 1);
        if (s == nullptr)
            continue;
        /* An option without its value ends the parsing. */
        if (i + 1 >= argc)
            return;
        // The next argument is the value whatever it looks like: "-token -host" stores "-host" as
        // the token.
        Apply_(settings, s, argv[++i]);
    }
}

bool IsLink_(const char* arg)
{
    for (size_t i = 0; kScheme_[i] != '\0'; ++i)
    {
        // A shorter argument ends the loop at its terminating zero, which differs from every
        // character of the scheme, so nothing behind it is read.
        char c = arg[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != kScheme_[i])
            return false;
    }
    return true;
}

AppSettings MakeDefault_()
{
    AppSettings settings;
    AppSettingsConstructDefault(&settings);
    return settings;
}

} // namespace

// Filled during static initialization; initializers in other source files must not read it, as
// their order is not fixed.
AppSettings appSettings = MakeDefault_();

void AppSettingsConstructDefault(AppSettings* settings)
{
    // Leaves all texts empty and all flags false. This holds while the record has nothing but
    // plain arrays and bools.
    memset(settings, 0, sizeof *settings);
    AppTextCopy(settings->host, sizeof settings->host, APP_DEFAULT_HOST);
    settings->allowReconnect = true;
}

void AppSettingsReadArguments(AppSettings* settings, int argc, char** argv)
{
    if (argc < 2)
        return;
    if (IsLink_(argv[1]))
        ReadLink_(settings, argc, argv);
    else
        ReadOptions_(settings, argc, argv);
}

bool AppTextCopy(char* to, size_t size, const char* from)
{
    if (size == 0)
        return false;
    size_t length = strlen(from);
    bool fits = length < size;
    if (!fits)
    {
        // With size 5 and "abc" followed by a two-byte character, length starts at 4, on the
        // second byte of that character, and backs up to 3, so "abc" is stored.
        length = size - 1;
        /* Back up over the continuation bytes of a character that does not fit whole. */
        while (length > 0 && ((unsigned char)from[length] & 0xC0) == 0x80)
            --length;
    }
    memcpy(to, from, length);
    to[length] = '\0';
    return fits;
}
