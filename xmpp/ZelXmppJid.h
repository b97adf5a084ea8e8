#ifndef XMPP_ZELXMPPJID_H
#define XMPP_ZELXMPPJID_H

#include "Zel/Os/ZelString.h"

/* XMPP addresses node@domain/resource in their canonical form: node and domain lower-cased (case
   folded and NFC for text beyond ASCII), the resource with its spaces mapped, NFC, trimmed of blanks.
   The resource starts at the first "/", the node ends at the first "@" before it. Every operation
   answers ZEL_FALSE on failure, leaving its outputs destructible. */

/* True when every byte of [start, min(start + count, length)) is below 0x80; count UINT32_MAX
   reaches the end. */
ZelBool ZelXmppJidIsAscii(const ZelString* jid, uint32_t start, uint32_t count);

/* Each output may be NULL, else a constructed string that receives the prepared part. Fails when
   the resource is made of blanks only; separators inside parts are taken as they come. */
ZelBool ZelXmppJidSplit(const ZelString* jid, ZelString* bare, ZelString* node, ZelString* domain,
                        ZelString* resource);
ZelBool ZelXmppJidNormalize(ZelString* jid);
/* Copy-constructs out from jid and normalizes it; NULL, with out destroyed, on failure. */
ZelString* ZelXmppJidConstructNormalized(ZelString* out, const ZelString* jid);
ZelBool ZelXmppJidToBare(ZelString* jid);

/* Prepare [start, start + count) of jid into out (constructed; replaced). */
ZelBool ZelXmppJidPrepareNode(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count);
ZelBool ZelXmppJidPrepareDomain(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count);
ZelBool ZelXmppJidPrepareResource(ZelString* out, const ZelString* jid, uint32_t start, uint32_t count);

#endif
