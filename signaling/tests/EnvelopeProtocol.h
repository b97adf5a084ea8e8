/*
 * Supplies the callbacks through which a ZelQuiloProtocol writes, parses, dispatches and redacts
 * the envelope XML. Going out, BuildEnvelope makes the text around the messages and Message::Write
 * makes each message. Coming in, the table from Handler parses a packet, and ProcessMessage passes
 * its items one by one to the ZelRemoteEntity. Message puts the library's base struct first, so
 * that its plug-in table can cast back to the whole object.
 */
#ifndef SIGNALING_TESTS_ENVELOPEPROTOCOL_H
#define SIGNALING_TESTS_ENVELOPEPROTOCOL_H

/* The framed protocol over the tests' envelope vocabulary: packets <packet srcUri dstUri> with
   <request id>, <response id> and <ack> elements, and messages whose body is plain text. The
   redaction masks whatever follows "secret=" up to the next '<'. */

#include "schemas/Envelope/ZelSchemaEnvelope.h"
#include "signaling/ZelQuiloProtocol.h"
#include "signaling/ZelRemoteEntity.h"
#include "xml/ZelXsdSimpleType.h"

#include <string.h>

#include <string>

namespace envelope
{

struct Message
{
    // Must stay the first member, since Of() casts a pointer to it straight to Message.
    ZelTransactionMessage base;
    uint32_t id = 0;
    bool request = true;
    std::string body;

    static Message* Of(ZelTransactionMessage* m) { return reinterpret_cast<Message*>(m); }

    static ZelBool Write(ZelTransactionMessage* m, ZelString* output)
    {
        Message* self = Of(m);
        const char* name = self->request ? "request" : "response";
        ZelString id;
        ZelStringConstructFormatted(&id, output->allocator, "%u", self->id);
        // The chain stops at the first failed write, leaving output partly written, and the
        // temporary id string is still destroyed below. A request with id 7 and body a<b becomes
        // <request id="7">a&lt;b</request>.
        ZelBool ok = ZelXsdWriteStartTagOpen(name, "", "", output) && ZelXsdWriteAttribute("id", &id, output) &&
                     ZelStringAppendCStr(output, ">") != NULL &&
                     ZelXsdEscapeTextLen(output, self->body.data(), (uint32_t)self->body.size()) &&
                     ZelXsdWriteEndTag(name, "", output);
        ZelStringDestruct(&id);
        return ok;
    }

    static const ZelTransactionMessagePlugIn* Table()
    {
        static const ZelTransactionMessagePlugIn table = {
            Write, [](ZelTransactionMessage* m, uint32_t n) { Of(m)->id = n; },
            [](ZelTransactionMessage* m) { return Of(m)->id; }};
        return &table;
    }

    explicit Message(bool isRequest = true, std::string text = "") : request(isRequest), body(std::move(text))
    {
        base.plugIn = Table();
    }
};

// Gives NULL when the packet has no body or no attributes, so callers test the result before
// reading presence bits.
inline const ZelEnvPacketAttributesBody* Attributes(void* packet)
{
    auto* body = static_cast<const ZelEnvPacketBody*>(static_cast<ZelSharedPtr*>(packet)->object);
    return body != NULL ? static_cast<const ZelEnvPacketAttributesBody*>(body->attributes.object) : NULL;
}

// The prefix gets the opening tag and the suffix the closing one, so the messages belong between
// them. The sender's own address goes out as srcUri and the peer's as dstUri.
inline ZelBool BuildEnvelope(ZelQuiloProtocol*, const ZelString* local, const ZelString* remote, ZelString* prefix,
                             ZelString* suffix)
{
    return ZelXsdWriteStartTagOpen("packet", "", ZEL_ENV_NAMESPACE, prefix) &&
           ZelXsdWriteAttribute("srcUri", local, prefix) && ZelXsdWriteAttribute("dstUri", remote, prefix) &&
           ZelStringAppendCStr(prefix, ">") != NULL && ZelXsdWriteEndTag("packet", "", suffix);
}

inline void ProcessMessage(ZelQuiloProtocol*, ZelRemoteEntity* remote, void* packet)
{
    auto* body = static_cast<const ZelEnvPacketBody*>(static_cast<ZelSharedPtr*>(packet)->object);
    const ZelEnvPacketAttributesBody* attributes = Attributes(packet);
    // Bit 2 of presence marks dstUri as present. The address the peer wrote to becomes this end's
    // source address, and this happens even if the packet has no content.
    if (attributes != NULL && (attributes->presence & 2))
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&attributes->dstUri));
    auto* content = static_cast<const ZelEnvPacketContentBody*>(body->content.object);
    if (content == NULL)
        return;
    for (size_t i = 0; i < ZelVectorSize(&content->items); ++i)
    {
        auto* item = static_cast<const ZelEnvPacketItemBody*>(content->items.begin[i].object);
        if (item->kind == 3)
        {
            // An ack carries its value directly instead of a handle to a message, so it is dealt
            // with before the handle is chosen.
            ZelRemoteEntityProcessResponseAck(remote, item->value.ack);
            continue;
        }
        const ZelSharedPtr* handle = item->kind == 1 ? &item->value.request : &item->value.response;
        auto* m = static_cast<const ZelEnvMessageBody*>(handle->object);
        auto* a = m != NULL ? static_cast<const ZelEnvMessageAttributesBody*>(m->attributes.object) : NULL;
        // This message lives for one pass of the loop, so a receiver must copy whatever it needs
        // after the call.
        Message message(item->kind == 1, ZelStringCStr(&m->text));
        message.id = a != NULL ? a->id : 0;
        if (item->kind == 1)
            ZelRemoteEntityProcessRequest(remote, &message.base);
        else
            ZelRemoteEntityProcessResponse(remote, &message.base);
    }
}

inline ZelBool Redact(ZelQuiloProtocol*, const char* text, size_t length, ZelString* output)
{
    std::string s(text, length);
    // Skips the seven characters of "secret=" and replaces the rest up to the tag. In
    // secret=ab</x> the match is at 0 and the '<' at 9, so 9 - 0 - 7 = 2 characters become ***. An
    // empty value also gets ***, and with no '<' the mask runs to the end of the text.
    for (size_t at = s.find("secret="); at != std::string::npos; at = s.find("secret=", at + 1))
    {
        size_t end = s.find('<', at);
        s.replace(at + 7, (end == std::string::npos ? s.size() : end) - at - 7, "***");
    }
    return ZelStringAssignCStrLen(output, s.data(), (uint32_t)s.size()) != NULL;
}

inline const ZelQuiloProtocolHandler* Handler(bool redacting)
{
    static const ZelQuiloProtocolHandler plain = {
        BuildEnvelope,
        [](ZelQuiloProtocol*) { return ZelEnvPacketGetRootCell(); },
        [](ZelQuiloProtocol* p, const char* text, size_t length) -> void* {
            return ZelEnvPacketParse(text, length, 0, p->allocator);
        },
        [](ZelQuiloProtocol*, void* packet) -> const char* {
            const ZelEnvPacketAttributesBody* a = Attributes(packet);
            // Bit 1 marks srcUri as present. The returned pointer refers to the packet's own
            // string, so it must not be used after the packet is deleted.
            return a != NULL && (a->presence & 1) ? ZelStringCStr(&a->srcUri) : NULL;
        },
        ProcessMessage,
        [](ZelQuiloProtocol*, void* packet) { ZelEnvPacketDelete(static_cast<ZelSharedPtr*>(packet)); },
        NULL};
    // Copies plain and changes only Redact, so both tables behave alike otherwise. It has to be
    // declared after plain, which must be filled in before the copy.
    static const ZelQuiloProtocolHandler masked = [] {
        ZelQuiloProtocolHandler h = plain;
        h.Redact = Redact;
        return h;
    }();
    return redacting ? &masked : &plain;
}

} // namespace envelope

#endif
