/*
 * Names HTTP status codes and reads the lines of a received response head. The two line parsers
 * cut a writable line in place with a ZelTokenizer and store what they find through the pointers
 * in ZelHttpResponseLineFields. Numbers in both go through ZelHttpReadUnsigned, which reports no
 * error: text without digits reads as 0 and a huge number saturates. ZelHttpSplitAt stands apart
 * and cuts text at a whole separator string.
 */
#include "Zel/Os/ZelHttpLine.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelTokenizer.h"

#include <ctype.h>
#include <string.h>

typedef struct ZelHttpReasonPhrase_
{
    uint16_t code;
    const char* phrase;
} ZelHttpReasonPhrase_;

// The lookup scans from the top and does not depend on the order of the rows; a new row also needs
// the count in the static_assert raised.
static constexpr ZelHttpReasonPhrase_ kReasonPhrases_[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(sizeof(kReasonPhrases_) / sizeof(kReasonPhrases_[0]) == 61);

static const char* const kClassWords_[] = {"Informational", "Success", "Redirection", "Client Error",
                                           "Server Error"};

const char* ZelHttpGetReasonPhrase(uint16_t code)
{
    for (const ZelHttpReasonPhrase_& row : kReasonPhrases_)
        if (row.code == code)
            return row.phrase;
    // A code missing from the table falls back to its class: 299 gives 2 and so "Success" at index
    // 1, while 99 gives 0 and 600 gives 6, which both end in NULL.
    uint16_t hundreds = code / 100;
    if (hundreds >= 1 && hundreds <= 5)
        return kClassWords_[hundreds - 1];
    return NULL;
}

uint32_t ZelHttpReadUnsigned(const char* text)
{
    return ZelHttpReadUnsignedLen(text, strlen(text));
}

uint32_t ZelHttpReadUnsignedLen(const char* text, size_t length)
{
    // Read as unsigned bytes, because isspace is undefined for a negative char value.
    const unsigned char* p = (const unsigned char*)text;
    const unsigned char* end = p + length;
    while (p != end && isspace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // 64 bits are enough for each step: value is at most 4294967295 before a digit is added, so
    // ten times that plus nine cannot wrap before the check below sees it.
    uint64_t value = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (*p - '0');
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu; /* whatever the sign */
    }
    uint32_t result = (uint32_t)value;
    // Unsigned subtraction wraps by definition, so "-5" gives 4294967291.
    return negative ? 0u - result : result;
}

ZelBool ZelHttpResponseParseStatusLine(const ZelHttpResponseLineFields* fields, char* line)
{
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, line);
    char* version = ZelTokenizerNext(&tokenizer, " ", ZEL_FALSE, ZEL_FALSE);
    char* code = version ? ZelTokenizerNext(&tokenizer, " ", ZEL_FALSE, ZEL_FALSE) : NULL;
    char* phrase = code ? ZelTokenizerNext(&tokenizer, " ", ZEL_TRUE, ZEL_FALSE) : NULL;
    ZelTokenizerDestruct(&tokenizer);
    // Each token is asked for only when the one before it was found, so a short line ends here
    // with the old status code untouched.
    if (phrase == NULL)
        return ZEL_FALSE;
    *fields->statusCode = ZelHttpReadUnsigned(code);
    return ZEL_TRUE;
}

ZelBool ZelHttpResponseParseHeaderLine(const ZelHttpResponseLineFields* fields, char* line)
{
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, line);
    char* name = ZelTokenizerNext(&tokenizer, ": ", ZEL_TRUE, ZEL_TRUE);
    /* A name that ends the line has no value: such a line is not a header and is skipped. */
    char* value = name ? ZelTokenizerNext(&tokenizer, "", ZEL_FALSE, ZEL_FALSE) : NULL;
    ZelTokenizerDestruct(&tokenizer);
    if (value == NULL)
        return ZEL_FALSE;
    while (*value == ' ')
        ++value;
    // The special fields are filled before the pair is built, so they can already hold the new
    // value when the call then fails for lack of memory. A repeated header overwrites the earlier
    // value.
    if (ZelCStrCompareNoCase(name, "Content-Type") == 0)
        ZelStringAssignCStr(fields->contentType, value);
    else if (ZelCStrCompareNoCase(name, "Content-Length") == 0)
        *fields->contentLength = ZelHttpReadUnsigned(value);
    ZelStringPair pair;
    if (ZelStringPairConstructCStr(&pair, name, value, fields->allocator) == NULL)
        return ZEL_FALSE;
    ZelVectorPushBack(fields->headers, &pair); /* a header the vector cannot take is dropped */
    ZelStringPairDestruct(&pair);
    return ZEL_TRUE;
}

char* ZelHttpSplitAt(char* text, const char* separator)
{
    // The result points into text itself and allocates nothing. "a=b=c" split at "=" leaves "a"
    // and returns "b=c"; a separator at the very end returns an empty string.
    char* found = strstr(text, separator);
    if (found == NULL)
        return NULL;
    size_t length = strlen(separator);
    *found = 0;
    return found + length;
}
