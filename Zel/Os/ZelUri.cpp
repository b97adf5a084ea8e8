#include "Zel/Os/ZelUri.h"

#include "Zel/Os/ZelCStrBuilder.h"
#include "Zel/Os/ZelHex.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Helpers */

static const char* OrEmpty_(const char* text)
{
    return text ? text : "";
}

/* '%' and two characters (neither the end) give the byte of their hex digits as far as they are digits,
   '+' gives a blank, anything else (a '%' near the end included) is copied. */
static ZelBool DecodeInto_(ZelString* out, const char* text)
{
    ZelStringClear(out);
    size_t length = strlen(text);
    if (length == 0)
        return ZEL_TRUE;
    if (length > 0xFFFFFFFEu || !ZelStringReserve(out, (uint32_t)length))
        return ZEL_FALSE;
    char* d = out->data;
    for (const char* p = text; *p != '\0';)
    {
        if (p[0] == '%' && p[1] != '\0' && p[2] != '\0')
        {
            int value = 0;
            for (int i = 1; i <= 2 && ZelHexDigitValue(p[i]) >= 0; ++i)
                value = value * 16 + ZelHexDigitValue(p[i]);
            *d++ = (char)value;
            p += 3;
        }
        else
        {
            *d++ = *p == '+' ? ' ' : *p;
            ++p;
        }
    }
    ZelStringIncreaseSize(out, (uint32_t)(d - out->data));
    return ZEL_TRUE;
}

struct ZelUriEscapeTable_
{
    bool unreserved[256];
};

static constexpr ZelUriEscapeTable_ MakeEscapeTable_()
{
    ZelUriEscapeTable_ t{};
    for (int c = 0; c < 256; ++c)
        t.unreserved[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
    return t;
}

static constexpr ZelUriEscapeTable_ kEscapeTable_ = MakeEscapeTable_();

/* "[...]": nothing in it needs escaping, and escaped brackets would no longer name an address. */
static ZelBool IsIpLiteral_(const ZelString* host)
{
    return host->size >= 2 && host->data[0] == '[' && host->data[host->size - 1] == ']';
}

static ZelBool AppendEscaped_(ZelString* out, const uint8_t* p, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char chunk[192];
    uint32_t used = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (used + 3 > sizeof(chunk))
        {
            if (!ZelStringAppendCStrLen(out, chunk, used))
                return ZEL_FALSE;
            used = 0;
        }
        if (kEscapeTable_.unreserved[p[i]])
            chunk[used++] = (char)p[i];
        else
        {
            chunk[used++] = '%';
            chunk[used++] = kDigits[p[i] >> 4];
            chunk[used++] = kDigits[p[i] & 15];
        }
    }
    return used == 0 || ZelStringAppendCStrLen(out, chunk, used) != NULL;
}

static ZelBool AppendComponent_(ZelString* out, const ZelString* component, ZelBool escape)
{
    if (!escape)
        return ZelStringAppend(out, component) != NULL;
    return AppendEscaped_(out, reinterpret_cast<const uint8_t*>(ZelStringCStr(component)), component->size);
}

static ZelBool AppendChar_(ZelString* out, char c)
{
    return ZelStringAppendChar(out, c) != NULL;
}

/* Each pair as separator, name and, for a non-empty value, '=' and the value; the separator before the
   first pair may differ ('?' then '&'). */
static ZelBool AppendPairs_(ZelString* out, const ZelVector<ZelStringPair>* pairs, char first, char separator,
                            ZelBool escape)
{
    for (const ZelStringPair* p = pairs->begin; p != pairs->end; ++p)
    {
        if (!AppendChar_(out, p == pairs->begin ? first : separator) || !AppendComponent_(out, &p->first, escape))
            return ZEL_FALSE;
        if (p->second.size != 0 && (!AppendChar_(out, '=') || !AppendComponent_(out, &p->second, escape)))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool AppendPathQueryFragment_(const ZelUri* uri, uint32_t firstSegment, ZelString* out, ZelBool escape)
{
    uint32_t count = ZelUriGetNumPathSegments(uri);
    for (uint32_t i = firstSegment; i < count; ++i)
    {
        const ZelUriPathSegment* s = uri->pathSegments.begin + i;
        if ((i != firstSegment && !AppendChar_(out, '/')) || !AppendComponent_(out, &s->name, escape) ||
            !AppendPairs_(out, &s->parameters, ';', ';', escape))
            return ZEL_FALSE;
    }
    if (!AppendPairs_(out, &uri->query, '?', '&', escape))
        return ZEL_FALSE;
    if (uri->fragment.size != 0 && (!AppendChar_(out, '#') || !AppendComponent_(out, &uri->fragment, escape)))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool AppendText_(const ZelUri* uri, ZelString* out, ZelBool escape)
{
    if (uri->scheme.size != 0 && (!AppendComponent_(out, &uri->scheme, escape) || !AppendChar_(out, ':')))
        return ZEL_FALSE;
    if (uri->host.size != 0 && !ZelStringAppendCStrLen(out, "//", 2))
        return ZEL_FALSE;
    if (uri->userInfo.size != 0 && (!AppendComponent_(out, &uri->userInfo, escape) || !AppendChar_(out, '@')))
        return ZEL_FALSE;
    if (!AppendComponent_(out, &uri->host, escape && !IsIpLiteral_(&uri->host)))
        return ZEL_FALSE;
    if (uri->port != 0 && !ZelStringAppendFormatted(out, ":%u", uri->port))
        return ZEL_FALSE;
    if (!AppendPairs_(out, &uri->parameters, ';', ';', escape))
        return ZEL_FALSE;
    if (uri->host.size != 0 && ZelUriGetNumPathSegments(uri) != 0 && !AppendChar_(out, '/'))
        return ZEL_FALSE;
    return AppendPathQueryFragment_(uri, 0, out, escape);
}

/* Builds the text aside, so that a failure keeps the old one. */
static ZelBool RebuildText_(ZelUri* uri)
{
    ZelString text;
    ZelStringConstructDefault(&text, uri->allocator);
    if (!AppendText_(uri, &text, ZEL_FALSE))
    {
        ZelStringDestruct(&text);
        return ZEL_FALSE;
    }
    ZelStringSwap(&uri->text, &text);
    ZelStringDestruct(&text);
    return ZEL_TRUE;
}

/* Splits a writable text in place: separators before a token are skipped, so empty tokens never appear. */
static char* NextToken_(char** cursor, const char* separators)
{
    char* p = *cursor;
    if (p == NULL)
        return NULL;
    p += strspn(p, separators);
    if (*p == '\0')
    {
        *cursor = NULL;
        return NULL;
    }
    char* end = p + strcspn(p, separators);
    if (*end == '\0')
        *cursor = NULL;
    else
    {
        *end = '\0';
        *cursor = end + 1;
    }
    return p;
}

/* A writable copy of a text for cutting in place; NULL data stands for the empty text. */
struct Scratch_
{
    ZelString s;
    char* Text() { return s.size ? s.data : NULL; }
};

static ZelBool PushDecodedPair_(ZelVector<ZelStringPair>* pairs, const char* name, const char* value,
                                ZelAllocator* allocator)
{
    ZelStringPair pair;
    ZelStringConstructDefault(&pair.first, allocator);
    ZelStringConstructDefault(&pair.second, allocator);
    ZelBool ok = DecodeInto_(&pair.first, name) && DecodeInto_(&pair.second, value) && ZelVectorPushBack(pairs, &pair);
    ZelStringPairDestruct(&pair);
    return ok;
}

/* "name=value" tokens (no '=' gives an empty value); split before decoding, so escaped separators stay. */
static ZelBool PushPairsFromText_(ZelVector<ZelStringPair>* pairs, char* text, ZelAllocator* allocator)
{
    char* cursor = text;
    while (char* token = NextToken_(&cursor, "&;"))
    {
        char* equals = strchr(token, '=');
        const char* value = "";
        if (equals)
        {
            *equals = '\0';
            value = equals + 1;
        }
        if (!PushDecodedPair_(pairs, token, value, allocator))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelUriPathSegment* SegmentConstructDefault_(ZelUriPathSegment* segment, ZelAllocator* allocator)
{
    segment->allocator = allocator;
    ZelStringConstructDefault(&segment->name, allocator);
    ZelVectorConstructDefault(&segment->parameters, allocator);
    return segment;
}

/* One segment text: its first token at ';' or '&' is the name, the rest are parameters. A text of
   separators only adds nothing. */
static ZelBool PushSegmentFromText_(ZelVector<ZelUriPathSegment>* segments, char* text, ZelAllocator* allocator)
{
    char* cursor = text;
    char* name = NextToken_(&cursor, ";&");
    if (name == NULL)
        return ZEL_TRUE;
    ZelUriPathSegment segment;
    SegmentConstructDefault_(&segment, allocator);
    ZelBool ok = DecodeInto_(&segment.name, name) && PushPairsFromText_(&segment.parameters, cursor, allocator) &&
                 ZelVectorPushBack(segments, &segment);
    ZelUriPathSegmentDestruct(&segment);
    return ok;
}

static ZelBool PushSegmentsFromText_(ZelVector<ZelUriPathSegment>* segments, char* text, ZelAllocator* allocator)
{
    char* cursor = text;
    while (char* token = NextToken_(&cursor, "/"))
        if (!PushSegmentFromText_(segments, token, allocator))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static const ZelStringPair* FindPair_(const ZelVector<ZelStringPair>* pairs, const char* name)
{
    for (const ZelStringPair* p = pairs->begin; p != pairs->end; ++p)
        if (ZelStringEqualCStr(&p->first, name))
            return p;
    return NULL;
}

static const ZelString* FindValue_(const ZelVector<ZelStringPair>* pairs, const char* name)
{
    const ZelStringPair* p = FindPair_(pairs, name);
    return p ? &p->second : NULL;
}

static const char* FindValueCStr_(const ZelVector<ZelStringPair>* pairs, const char* name)
{
    const ZelString* value = FindValue_(pairs, name);
    return value ? ZelStringCStr(value) : NULL;
}

static uint8_t FoldCase_(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c;
}

/* Bytes with ASCII letters folded, then length: the order under which equal-ignoring-case is equality. */
static int CompareNoCase_(const ZelString* a, const ZelString* b)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ZelStringCStr(a));
    const uint8_t* q = reinterpret_cast<const uint8_t*>(ZelStringCStr(b));
    uint32_t n = a->size < b->size ? a->size : b->size;
    for (uint32_t i = 0; i < n; ++i)
    {
        int d = FoldCase_(p[i]) - FoldCase_(q[i]);
        if (d != 0)
            return d;
    }
    return a->size < b->size ? -1 : a->size > b->size ? 1 : 0;
}

template <typename T>
static int CompareVectors_(const ZelVector<T>* a, const ZelVector<T>* b)
{
    if (ZelVectorLess(a, b))
        return -1;
    return ZelVectorLess(b, a) ? 1 : 0;
}

/* Path segments */

ZelUriPathSegment* ZelUriPathSegmentConstructCopy(ZelUriPathSegment* segment, const ZelUriPathSegment* other)
{
    segment->allocator = other->allocator;
    if (!ZelStringConstructCopy(&segment->name, &other->name))
        return NULL;
    if (!ZelVectorConstructCopy(&segment->parameters, &other->parameters))
    {
        ZelStringDestruct(&segment->name);
        return NULL;
    }
    return segment;
}

ZelUriPathSegment* ZelUriPathSegmentAssign(ZelUriPathSegment* segment, const ZelUriPathSegment* other)
{
    if (!ZelStringAssign(&segment->name, &other->name) || !ZelVectorAssign(&segment->parameters, &other->parameters))
        return NULL;
    return segment;
}

void ZelUriPathSegmentDestruct(ZelUriPathSegment* segment)
{
    ZelVectorDestruct(&segment->parameters);
    ZelStringDestruct(&segment->name);
}

ZelBool ZelUriPathSegmentEqual(const ZelUriPathSegment* a, const ZelUriPathSegment* b)
{
    return ZelStringEqual(&a->name, &b->name) && ZelVectorEqual(&a->parameters, &b->parameters);
}

ZelBool ZelUriPathSegmentLess(const ZelUriPathSegment* a, const ZelUriPathSegment* b)
{
    int32_t order = ZelStringCompare(&a->name, &b->name);
    if (order != 0)
        return order < 0;
    return ZelVectorLess(&a->parameters, &b->parameters);
}

const char* ZelUriPathSegmentGetParameterCStr(const ZelUriPathSegment* segment, const char* name)
{
    return FindValueCStr_(&segment->parameters, name);
}

const ZelString* ZelUriPathSegmentGetParameter(const ZelUriPathSegment* segment, const char* name)
{
    return FindValue_(&segment->parameters, name);
}

ZelBool ZelUriPathSegmentAddParameter(ZelUriPathSegment* segment, const char* name, const char* value)
{
    return PushDecodedPair_(&segment->parameters, OrEmpty_(name), OrEmpty_(value), segment->allocator);
}

/* Construction */

ZelUri* ZelUriConstructDefault(ZelUri* uri, ZelAllocator* allocator)
{
    uri->allocator = allocator;
    ZelStringConstructDefault(&uri->scheme, allocator);
    ZelStringConstructDefault(&uri->userInfo, allocator);
    ZelStringConstructDefault(&uri->host, allocator);
    uri->port = 0;
    ZelStringConstructDefault(&uri->hostPort, allocator);
    uri->hostPortValid = 0;
    ZelVectorConstructDefault(&uri->pathSegments, allocator);
    ZelVectorConstructDefault(&uri->parameters, allocator);
    ZelVectorConstructDefault(&uri->query, allocator);
    ZelStringConstructDefault(&uri->fragment, allocator);
    ZelStringConstructDefault(&uri->text, allocator);
    return uri;
}

void ZelUriDestruct(ZelUri* uri)
{
    ZelStringDestruct(&uri->text);
    ZelStringDestruct(&uri->fragment);
    ZelVectorDestruct(&uri->query);
    ZelVectorDestruct(&uri->parameters);
    ZelVectorDestruct(&uri->pathSegments);
    ZelStringDestruct(&uri->hostPort);
    ZelStringDestruct(&uri->host);
    ZelStringDestruct(&uri->userInfo);
    ZelStringDestruct(&uri->scheme);
}

ZelUri* ZelUriConstruct(ZelUri* uri, const char* scheme, const char* userInfo, const char* host, uint32_t port,
                        const char* parameterText, const char* pathText, const char* queryText,
                        const char* fragmentText, ZelAllocator* allocator)
{
    ZelUriConstructDefault(uri, allocator);
    uri->port = port;
    Scratch_ parameters, path, query;
    ZelStringConstructDefault(&parameters.s, allocator);
    ZelStringConstructDefault(&path.s, allocator);
    ZelStringConstructDefault(&query.s, allocator);
    ZelBool ok = DecodeInto_(&uri->scheme, OrEmpty_(scheme)) && DecodeInto_(&uri->userInfo, OrEmpty_(userInfo)) &&
                 DecodeInto_(&uri->host, OrEmpty_(host)) && DecodeInto_(&uri->fragment, OrEmpty_(fragmentText)) &&
                 ZelStringAssignCStr(&parameters.s, OrEmpty_(parameterText)) &&
                 ZelStringAssignCStr(&path.s, OrEmpty_(pathText)) && ZelStringAssignCStr(&query.s, OrEmpty_(queryText)) &&
                 PushSegmentsFromText_(&uri->pathSegments, path.Text(), allocator) &&
                 PushPairsFromText_(&uri->parameters, parameters.Text(), allocator) &&
                 PushPairsFromText_(&uri->query, query.Text(), allocator) && RebuildText_(uri);
    ZelStringDestruct(&query.s);
    ZelStringDestruct(&path.s);
    ZelStringDestruct(&parameters.s);
    if (!ok)
    {
        ZelUriDestruct(uri);
        return NULL;
    }
    return uri;
}

ZelUri* ZelUriConstructFromComponents(ZelUri* uri, const char* scheme, const char* userInfo, const char* host,
                                      uint32_t port, const char* parameterText, const char* pathText,
                                      const char* queryText, const char* fragmentText, ZelAllocator* allocator)
{
    return ZelUriConstruct(uri, scheme, userInfo, host, port, parameterText, pathText, queryText, fragmentText,
                           allocator);
}

/* Digits as far as they go; too large a number saturates. */
static uint32_t ParsePort_(const char* text)
{
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return (uint32_t)value;
}

/* Cuts at the first occurrence of the separator and returns what follows it, or NULL. */
static char* CutAt_(char* text, const char* separator)
{
    char* p = strstr(text, separator);
    if (p == NULL)
        return NULL;
    *p = '\0';
    return p + strlen(separator);
}

ZelUri* ZelUriConstructCStr(ZelUri* uri, const char* text, ZelAllocator* allocator)
{
    ZelString scratch;
    if (!ZelStringConstructCStr(&scratch, OrEmpty_(text), allocator))
        return NULL;
    /* data may be the shared empty literal: cutting never writes into it, since it holds no separator. */
    char* s = scratch.size ? scratch.data : const_cast<char*>("");
    const char* fragment = OrEmpty_(CutAt_(s, "#"));
    const char* query = OrEmpty_(CutAt_(s, "?"));
    const char* userInfo = "";
    const char* host = "";
    const char* port = "";
    const char* parameters = "";
    const char* path = "";
    char* authority = strstr(s, "://");
    if (authority != NULL && authority[3] != '\0')
    {
        *authority = '\0';
        char* rest = authority + 3;
        path = OrEmpty_(CutAt_(rest, "/"));
        parameters = OrEmpty_(CutAt_(rest, ";"));
        char* at = strchr(rest, '@');
        if (at != NULL && at[1] != '\0')
        {
            *at = '\0';
            userInfo = rest;
            host = at + 1;
        }
        else
            host = rest;
        /* A bracketed IPv6 literal keeps its brackets; its colons don't end the host. */
        char* hostEnd = const_cast<char*>(host);
        if (*hostEnd == '[' && strchr(hostEnd, ']') != NULL)
            hostEnd = strchr(hostEnd, ']');
        port = OrEmpty_(CutAt_(hostEnd, ":"));
        CutAt_(const_cast<char*>(userInfo), ":"); /* the password is dropped */
    }
    else
    {
        if (authority != NULL)
            *authority = '\0';
        path = OrEmpty_(CutAt_(s, ":"));
    }
    ZelUri* result = ZelUriConstruct(uri, s, userInfo, host, ParsePort_(port), parameters, path, query, fragment,
                                     allocator);
    ZelStringDestruct(&scratch);
    return result;
}

ZelUri* ZelUriConstructCopy(ZelUri* uri, const ZelUri* other)
{
    ZelAllocator* allocator = other->allocator;
    ZelUriConstructDefault(uri, allocator);
    uri->port = other->port;
    ZelBool ok = ZelStringAssign(&uri->scheme, &other->scheme) && ZelStringAssign(&uri->userInfo, &other->userInfo) &&
                 ZelStringAssign(&uri->host, &other->host) && ZelVectorAssign(&uri->pathSegments, &other->pathSegments) &&
                 ZelVectorAssign(&uri->parameters, &other->parameters) && ZelVectorAssign(&uri->query, &other->query) &&
                 ZelStringAssign(&uri->fragment, &other->fragment) && ZelStringAssign(&uri->text, &other->text);
    if (ok && other->hostPortValid)
    {
        ok = ZelStringAssign(&uri->hostPort, &other->hostPort) != NULL;
        uri->hostPortValid = 1;
    }
    if (!ok)
    {
        ZelUriDestruct(uri);
        return NULL;
    }
    return uri;
}

ZelUri* ZelUriAssign(ZelUri* uri, const ZelUri* other)
{
    if (uri == other)
        return uri;
    ZelUri copy;
    if (!ZelUriConstructCopy(&copy, other))
        return NULL;
    ZelUriDestruct(uri);
    *uri = copy;
    return uri;
}

/* Comparison */

ZelBool ZelUriEqual(const ZelUri* a, const ZelUri* b)
{
    return CompareNoCase_(&a->scheme, &b->scheme) == 0 && ZelStringEqual(&a->userInfo, &b->userInfo) &&
           CompareNoCase_(&a->host, &b->host) == 0 && a->port == b->port && ZelVectorEqual(&a->query, &b->query) &&
           ZelVectorEqual(&a->parameters, &b->parameters) && ZelVectorEqual(&a->pathSegments, &b->pathSegments) &&
           ZelStringEqual(&a->fragment, &b->fragment);
}

ZelBool ZelUriLess(const ZelUri* a, const ZelUri* b)
{
    int order = CompareNoCase_(&a->scheme, &b->scheme);
    if (order == 0)
        order = ZelStringCompare(&a->userInfo, &b->userInfo);
    if (order == 0)
        order = CompareNoCase_(&a->host, &b->host);
    if (order == 0)
        order = a->port < b->port ? -1 : a->port > b->port ? 1 : 0;
    if (order == 0)
        order = CompareVectors_(&a->query, &b->query);
    if (order == 0)
        order = CompareVectors_(&a->parameters, &b->parameters);
    if (order == 0)
        order = CompareVectors_(&a->pathSegments, &b->pathSegments);
    if (order == 0)
        order = ZelStringCompare(&a->fragment, &b->fragment);
    return order < 0;
}

/* The string hash of the stored text with ASCII letters folded: URIs that differ only in the case of
   scheme or host are equal, so they must hash alike. */
uint32_t ZelUriHash(const ZelUri* uri)
{
    uint32_t h = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ZelStringCStr(&uri->text));
    for (uint32_t i = 0; i < uri->text.size; ++i)
        h = h * 33 + (uint32_t)(int32_t)(int8_t)FoldCase_(p[i]);
    return h;
}

/* Text output */

const ZelString* ZelUriGetString(const ZelUri* uri)
{
    return &uri->text;
}

const char* ZelUriGetCStr(const ZelUri* uri)
{
    return ZelStringCStr(&uri->text);
}

ZelString* ZelUriToString(const ZelUri* uri, ZelString* out, ZelBool useStored)
{
    ZelStringClear(out);
    if (useStored)
        return ZelStringAssign(out, &uri->text);
    return AppendText_(uri, out, ZEL_FALSE) ? out : NULL;
}

ZelBool ZelUriAppendString(const ZelUri* uri, ZelString* out, ZelBool useStored)
{
    if (useStored)
        return ZelStringAppend(out, &uri->text) != NULL;
    return ZelUriToString(uri, out, ZEL_FALSE) != NULL;
}

size_t ZelUriFormatString(const ZelUri* uri, char* buffer, size_t size)
{
    ZelCStrBuilder b = {buffer, (uint32_t)(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), 0};
    if (size != 0)
        buffer[0] = '\0';
    ZelCStrBuilderPrintf(&b, "%s", ZelUriGetCStr(uri));
    return b.length;
}

ZelBool ZelUriAppendPathQueryFragment(const ZelUri* uri, uint32_t firstSegment, ZelString* out, ZelBool escape)
{
    return AppendPathQueryFragment_(uri, firstSegment, out, escape);
}

ZelBool ZelUriWritePathQueryFragment(const ZelUri* uri, uint32_t firstSegment, ZelString* out, ZelBool escape)
{
    return AppendPathQueryFragment_(uri, firstSegment, out, escape);
}

ZelBool ZelUriAppendEscapedCStr(ZelString* out, const char* text)
{
    text = OrEmpty_(text);
    return AppendEscaped_(out, reinterpret_cast<const uint8_t*>(text), strlen(text));
}

uint32_t ZelUriAppendPath(const ZelUri* uri, ZelString* out, ZelBool escape)
{
    uint32_t count = ZelUriGetNumPathSegments(uri);
    for (uint32_t i = 0; i < count; ++i)
        if ((i != 0 && !AppendChar_(out, '/')) || !AppendComponent_(out, &uri->pathSegments.begin[i].name, escape))
            break;
    return count;
}

ZelString* ZelUriGetAuthority(const ZelUri* uri, ZelString* out)
{
    ZelStringClear(out);
    if (uri->userInfo.size != 0 && (!ZelStringAppend(out, &uri->userInfo) || !AppendChar_(out, '@')))
        return NULL;
    if (!ZelStringAppend(out, &uri->host))
        return NULL;
    if (uri->port != 0 && !ZelStringAppendFormatted(out, ":%u", uri->port))
        return NULL;
    return out;
}

size_t ZelUriFormatAuthority(const ZelUri* uri, char* buffer, size_t size)
{
    ZelCStrBuilder b = {buffer, (uint32_t)(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), 0};
    if (size != 0)
        buffer[0] = '\0';
    if (uri->userInfo.size != 0)
        ZelCStrBuilderPrintf(&b, "%s@", ZelStringCStr(&uri->userInfo));
    ZelCStrBuilderPrintf(&b, "%s", ZelStringCStr(&uri->host));
    if (uri->port != 0)
        ZelCStrBuilderPrintf(&b, ":%u", uri->port);
    return b.length;
}

const ZelString* ZelUriGetHostPort(ZelUri* uri)
{
    if (!uri->hostPortValid)
    {
        if (!ZelStringAssign(&uri->hostPort, &uri->host) || !ZelStringAppendFormatted(&uri->hostPort, ":%u", uri->port))
            return NULL;
        uri->hostPortValid = 1;
    }
    return &uri->hostPort;
}

/* Components */

uint32_t ZelUriGetNumPathSegments(const ZelUri* uri)
{
    return (uint32_t)ZelVectorSize(&uri->pathSegments);
}

const ZelString* ZelUriGetPathSegment(const ZelUri* uri, uint32_t index)
{
    return index < ZelUriGetNumPathSegments(uri) ? &uri->pathSegments.begin[index].name : NULL;
}

const char* ZelUriGetPathSegmentCStr(const ZelUri* uri, uint32_t index)
{
    const ZelString* name = ZelUriGetPathSegment(uri, index);
    return name ? ZelStringCStr(name) : NULL;
}

const char* ZelUriGetPathSegmentParameterCStr(const ZelUri* uri, uint32_t index, const char* name)
{
    return index < ZelUriGetNumPathSegments(uri) ? FindValueCStr_(&uri->pathSegments.begin[index].parameters, name)
                                                 : NULL;
}

const ZelString* ZelUriGetPathSegmentParameter(const ZelUri* uri, uint32_t index, const char* name)
{
    return index < ZelUriGetNumPathSegments(uri) ? FindValue_(&uri->pathSegments.begin[index].parameters, name)
                                                 : NULL;
}

uint32_t ZelUriAddPathSegment(ZelUri* uri, const char* segmentText)
{
    ZelString scratch;
    if (!ZelStringConstructCStr(&scratch, OrEmpty_(segmentText), uri->allocator))
        return 0;
    size_t before = ZelVectorSize(&uri->pathSegments);
    ZelBool ok = PushSegmentFromText_(&uri->pathSegments, scratch.size ? scratch.data : NULL, uri->allocator);
    ZelStringDestruct(&scratch);
    if (ok && ZelVectorSize(&uri->pathSegments) != before && !RebuildText_(uri))
    {
        ZelVectorPopBack(&uri->pathSegments);
        ok = ZEL_FALSE;
    }
    return ok ? ZelUriGetNumPathSegments(uri) : 0;
}

/* Appends a decoded pair and rebuilds the text, taking the pair back when the text cannot be rebuilt. */
static ZelBool AddPair_(ZelUri* uri, ZelVector<ZelStringPair>* pairs, const char* name, const char* value)
{
    if (!PushDecodedPair_(pairs, OrEmpty_(name), OrEmpty_(value), uri->allocator))
        return ZEL_FALSE;
    if (!RebuildText_(uri))
    {
        ZelVectorPopBack(pairs);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelUriAddPathSegmentParameter(ZelUri* uri, uint32_t index, const char* name, const char* value)
{
    if (index >= ZelUriGetNumPathSegments(uri))
        return ZEL_FALSE;
    return AddPair_(uri, &uri->pathSegments.begin[index].parameters, name, value);
}

const char* ZelUriGetParameterCStr(const ZelUri* uri, const char* name)
{
    return FindValueCStr_(&uri->parameters, name);
}

const ZelString* ZelUriGetParameter(const ZelUri* uri, const char* name)
{
    return FindValue_(&uri->parameters, name);
}

ZelBool ZelUriAddParameter(ZelUri* uri, const char* name, const char* value)
{
    return AddPair_(uri, &uri->parameters, name, value);
}

uint32_t ZelUriGetNumQueryParameters(const ZelUri* uri)
{
    return (uint32_t)ZelVectorSize(&uri->query);
}

const ZelStringPair* ZelUriGetQueryParameterAt(const ZelUri* uri, uint32_t index)
{
    return index < ZelUriGetNumQueryParameters(uri) ? uri->query.begin + index : NULL;
}

const char* ZelUriGetQueryParameterNameCStr(const ZelUri* uri, uint32_t index)
{
    const ZelStringPair* pair = ZelUriGetQueryParameterAt(uri, index);
    return pair ? ZelStringCStr(&pair->first) : NULL;
}

const char* ZelUriGetQueryParameterCStr(const ZelUri* uri, const char* name)
{
    return FindValueCStr_(&uri->query, name);
}

const ZelString* ZelUriGetQueryParameter(const ZelUri* uri, const char* name)
{
    return FindValue_(&uri->query, name);
}

ZelBool ZelUriAddQueryParameter(ZelUri* uri, const char* name, const char* value)
{
    return AddPair_(uri, &uri->query, name, value);
}
