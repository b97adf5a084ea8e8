/*
 * Cuts an address into node, domain and resource by byte position, then prepares each part: ASCII
 * takes a bytewise path, other text goes through code points and two Unicode maps. Split drives
 * the three Prepare functions, Normalize rebuilds the address from Split's parts, and ToBare drops
 * the resource and then lower-cases or normalizes what is left. No state is shared; scratch
 * strings use the allocator of the string at hand. Outputs must be constructed strings, and their
 * old contents are replaced.
 */
#include "xmpp/ZelXmppJid.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelUtf32String.h"
#include "xmpp/ZelPrecis.h"

// MapUnicode_ passes the same string as out and in, so a function used as a map has to work in
// place.
typedef ZelBool (*ZelXmppJidMap_)(ZelUtf32String* out, const ZelUtf32String* in);

namespace
{
struct Parts_
{
    uint32_t nodeEnd;     /* node is [0, nodeEnd) */
    uint32_t domainStart; /* domain is [domainStart, domainEnd) */
    uint32_t domainEnd;
    uint32_t resourceStart; /* resource runs to the end; empty without "/" */
};
} // namespace

/* The first "@" anywhere ends the node; the first "/" after it ends the domain: a/b@c has node a/b,
   a@b/c@d has resource c@d. */
static Parts_ Cut_(const ZelString* jid)
{
    const char* text = ZelStringCStr(jid);
    uint32_t length = ZelStringLength(jid);
    // Without any separator the whole text is the domain, and node and resource are empty.
    Parts_ p = {0, 0, length, length};
    uint32_t at = ZelStringFindFirstOfChar(jid, 0, '@');
    if (at < length)
    {
        p.nodeEnd = at;
        p.domainStart = at + 1;
    }
    // For "a@b/c" (length 5) the "@" is at 1, so the node is [0, 1); the "/" at 3 makes the domain
    // [2, 3) and starts the resource at 4.
    for (uint32_t i = p.domainStart; i < length; ++i)
        if (text[i] == '/')
        {
            p.domainEnd = i;
            p.resourceStart = i + 1;
            break;
        }
    return p;
}

static uint32_t Clamp_(const ZelString* jid, uint32_t start, uint32_t count)
{
    uint32_t length = ZelStringLength(jid);
    if (start >= length)
        return 0;
    // Compared with length - start rather than by adding, so a count of UINT32_MAX cannot
    // overflow: length 5, start 2 and that count give 3.
    return count > length - start ? length - start : count;
}

ZelBool ZelXmppJidIsAscii(const ZelString* jid, uint32_t start, uint32_t count)
{
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass the
    // test. An empty range counts as ASCII.
    const unsigned char* text = (const unsigned char*)ZelStringCStr(jid);
    count = Clamp_(jid, start, count);
    for (uint32_t i = start; i < start + count; ++i)
        if (text[i] >= 0x80)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool AssignLower_(ZelString* out, const char* bytes, uint32_t count)
{
    if (ZelStringAssignCStrLen(out, bytes, count) == NULL)
        return ZEL_FALSE;
    for (uint32_t i = 0; i < count; ++i)
        out->data[i] = ZelCharToLower(out->data[i]);
    return ZEL_TRUE;
}

/* Text beyond ASCII goes through code points: the two maps in order, then back to UTF-8. */
static ZelBool MapUnicode_(ZelString* out, const char* bytes, uint32_t count, ZelXmppJidMap_ first,
                           ZelXmppJidMap_ second)
{
    ZelUtf32String cps;
    if (ZelUtf32StringConstructUtf8Len(&cps, bytes, count, out->allocator) == NULL)
        return ZEL_FALSE;
    // Each map writes over its own input, and the chain stops at the first failure; the code
    // points are destroyed either way.
    ZelBool ok = first(&cps, &cps) && second(&cps, &cps) && ZelStringAssignUtf32(out, ZelUtf32StringCStr(&cps)) != NULL;
    ZelUtf32StringDestruct(&cps);
    return ok;
}

/* Node and domain: ASCII lower-cased as it stands, other text through the two maps in the given order. */
static ZelBool PrepareFolded_(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count, ZelXmppJidMap_ first,
                              ZelXmppJidMap_ second)
{
    count = Clamp_(jid, start, count);
    const char* bytes = ZelStringCStr(jid) + start;
    if (ZelXmppJidIsAscii(jid, start, count))
        return AssignLower_(out, bytes, count);
    return MapUnicode_(out, bytes, count, first, second);
}

ZelBool ZelXmppJidPrepareNode(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count)
{
    // The node is case-mapped before NFC, the domain after it; the two orders are deliberate
    // arguments, not interchangeable.
    return PrepareFolded_(out, jid, start, count, ZelUnicodeCaseMap, ZelUnicodeNormalizeNfc);
}

ZelBool ZelXmppJidPrepareDomain(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count)
{
    return PrepareFolded_(out, jid, start, count, ZelUnicodeNormalizeNfc, ZelUnicodeCaseMap);
}

ZelBool ZelXmppJidPrepareResource(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count)
{
    count = Clamp_(jid, start, count);
    const char* bytes = ZelStringCStr(jid) + start;
    ZelBool ok = ZelXmppJidIsAscii(jid, start, count)
                     ? ZelStringAssignCStrLen(out, bytes, count) != NULL
                     : MapUnicode_(out, bytes, count, ZelPrecisMapSpaces, ZelUnicodeNormalizeNfc);
    // An empty resource is accepted as it is, while one made of blanks only fails: "a@b/" passes,
    // "a@b/ " does not.
    if (!ok || ZelStringLength(out) == 0)
        return ok;
    uint32_t first = ZelStringFindFirstNotOfChar(out, 0, ' ');
    if (first >= ZelStringLength(out))
        return ZEL_FALSE;
    uint32_t last = ZelStringFindLastNotOfChar(out, ZelStringLength(out) - 1, ' ');
    // The tail goes first, because erasing the front would shift the position in last. For " ab "
    // first is 1 and last is 2: one character goes from 3, then one from 0.
    ZelStringErase(out, last + 1, ZelStringLength(out) - last - 1);
    ZelStringErase(out, 0, first);
    return ZEL_TRUE;
}

ZelBool ZelXmppJidSplit(const ZelString* jid, ZelString* bare, ZelString* node, ZelString* domain,
                        ZelString* resource)
{
    Parts_ p = Cut_(jid);
    if (node != NULL && !ZelXmppJidPrepareNode(node, jid, 0, p.nodeEnd))
        return ZEL_FALSE;
    if (domain != NULL && !ZelXmppJidPrepareDomain(domain, jid, p.domainStart, p.domainEnd - p.domainStart))
        return ZEL_FALSE;
    if (bare != NULL)
    {
        // In pure ASCII the bare JID is the text up to the domain's end, lower-cased with its "@"
        // in place: "Foo@Bar/x" has domainEnd 7 and gives "foo@bar".
        if (ZelXmppJidIsAscii(jid, 0, p.domainEnd))
        {
            if (!AssignLower_(bare, ZelStringCStr(jid), p.domainEnd))
                return ZEL_FALSE;
        }
        else
        {
            ZelString ownNode, ownDomain;
            ZelStringConstructDefault(&ownNode, jid->allocator);
            ZelStringConstructDefault(&ownDomain, jid->allocator);
            // Parts already prepared for the caller are used again; only a part the caller did not
            // ask for is prepared into a string of our own.
            const ZelString* n = node;
            const ZelString* d = domain;
            ZelBool ok = ZEL_TRUE;
            if (n == NULL)
            {
                ok = ZelXmppJidPrepareNode(&ownNode, jid, 0, p.nodeEnd);
                n = &ownNode;
            }
            if (ok && d == NULL)
            {
                ok = ZelXmppJidPrepareDomain(&ownDomain, jid, p.domainStart, p.domainEnd - p.domainStart);
                d = &ownDomain;
            }
            // Cleared only once both parts are ready, so a part that cannot be prepared leaves
            // bare as it was.
            if (ok)
                ZelStringClear(bare);
            if (ok && ZelStringLength(n) != 0)
                ok = ZelStringAppend(bare, n) != NULL && ZelStringAppendChar(bare, '@') != NULL;
            ok = ok && ZelStringAppend(bare, d) != NULL;
            ZelStringDestruct(&ownNode);
            ZelStringDestruct(&ownDomain);
            if (!ok)
                return ZEL_FALSE;
        }
    }
    if (resource != NULL &&
        !ZelXmppJidPrepareResource(resource, jid, p.resourceStart, ZelStringLength(jid) - p.resourceStart))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelXmppJidNormalize(ZelString* jid)
{
    ZelString node, domain, resource, built;
    ZelStringConstructDefault(&node, jid->allocator);
    ZelStringConstructDefault(&domain, jid->allocator);
    ZelStringConstructDefault(&resource, jid->allocator);
    ZelStringConstructDefault(&built, jid->allocator);
    ZelBool ok = ZelXmppJidSplit(jid, NULL, &node, &domain, &resource);
    // A separator is written only beside a part that is not empty, so "@b/" becomes "b".
    if (ok && ZelStringLength(&node) != 0)
        ok = ZelStringAppend(&built, &node) != NULL && ZelStringAppendChar(&built, '@') != NULL;
    ok = ok && ZelStringAppend(&built, &domain) != NULL;
    if (ok && ZelStringLength(&resource) != 0)
        ok = ZelStringAppendChar(&built, '/') != NULL && ZelStringAppend(&built, &resource) != NULL;
    /* Built aside so that a failure leaves the JID as it was. */
    if (ok)
        ZelStringSwap(jid, &built);
    ZelStringDestruct(&built);
    ZelStringDestruct(&resource);
    ZelStringDestruct(&domain);
    ZelStringDestruct(&node);
    return ok;
}

ZelString* ZelXmppJidConstructNormalized(ZelString* out, const ZelString* jid)
{
    if (ZelStringConstructCopy(out, jid) == NULL)
        return NULL;
    if (!ZelXmppJidNormalize(out))
    {
        ZelStringDestruct(out);
        return NULL;
    }
    return out;
}

ZelBool ZelXmppJidToBare(ZelString* jid)
{
    uint32_t slash = ZelStringFindFirstOfChar(jid, 0, '/');
    if (slash < ZelStringLength(jid))
        ZelStringErase(jid, slash, ZelStringLength(jid) - slash);
    // ASCII is lower-cased in place without any allocation, so this path cannot fail; other text
    // goes through the full normalization, which can.
    if (ZelXmppJidIsAscii(jid, 0, UINT32_MAX))
    {
        for (uint32_t i = 0; i < ZelStringLength(jid); ++i)
            jid->data[i] = ZelCharToLower(jid->data[i]);
        return ZEL_TRUE;
    }
    return ZelXmppJidNormalize(jid);
}
