#include "xml/ZelXmlParser.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <emmintrin.h>
#include <string.h>

static std::atomic<int> gZelXmlParserCategory_{-1};

/* Byte classes of the state machine. */
enum : uint8_t
{
    kAmp_,
    kSlash_,
    kSemicolon_,
    kBang_,
    kDash_,
    kEquals_,
    kQuestion_,
    kHash_,
    kColon_,
    kDot_,
    kApostrophe_,
    kQuote_,
    kLt_,
    kGt_,
    kLBracket_,
    kRBracket_,
    kSpace_,
    kDigit_,
    kLetter_,
    kOther_,
    kClassCount_
};

enum : uint8_t
{
    kContent_,
    kReferenceStart_,
    kEntityName_,
    kCharacterReference_,
    kTagOpen_,
    kProcessingInstruction_,
    kProcessingInstructionQuestion_,
    kMarkupDeclaration_,
    kCdataKeyword_,
    kCdata_,
    kCdataBracket_,
    kCdataBrackets_,
    kCommentStart_,
    kComment_,
    kCommentDash_,
    kCommentDashes_,
    kEndTagOpen_,
    kEndTagName_,
    kAfterEndTagName_,
    kStartTagName_,
    kEmptyElementClose_,
    kInStartTag_,
    kAttributeName_,
    kBeforeEquals_,
    kBeforeValue_,
    kAttributeValue_,
    kValueReferenceStart_,
    kValueEntityName_,
    kValueCharacterReference_,
    kStateCount_
};

enum : uint8_t
{
    kSyntaxError_,
    kNone_,
    kTextAdd_,
    kTextDeliver_,
    kReferenceAdd_,
    kEntityToText_,
    kCharacterReferenceToText_,
    kNameSet_,
    kNameAdd_,
    kPiAdd_,
    kPiEnd_,
    kPiAddQuestion_,
    kPiAddQuestionByte_,
    kCdataKeywordEnd_,
    kCdataAddBracketByte_,
    kCdataAddBracket_,
    kCdataAddBracketsByte_,
    kCommentAdd_,
    kCommentAddDashByte_,
    kCommentDrop_,
    kCommentAddDash_,
    kCommentAddDashesByte_,
    kCloseTag_,
    kOpenElement_,
    kOpenElementEnd_,
    kOpenElementEmpty_,
    kEndStartTag_,
    kEndStartTagEmpty_,
    kQuoteSet_,
    kAttributeValueByte_,
    kEntityToValue_,
    kCharacterReferenceToValue_,
};

struct ZelXmlTables_
{
    uint8_t byteClass[256];
    uint8_t action[kStateCount_][kClassCount_];
    uint8_t next[kStateCount_][kClassCount_];
};

static constexpr ZelXmlTables_ MakeTables_()
{
    ZelXmlTables_ t{};
    for (int b = 0; b < 256; ++b)
    {
        uint8_t c = kOther_;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_')
            c = kLetter_;
        else if (b >= '0' && b <= '9')
            c = kDigit_;
        else if (b == 9 || b == 10 || b == 13 || b == 32)
            c = kSpace_;
        else
        {
            switch (b)
            {
            case '&': c = kAmp_; break;
            case '/': c = kSlash_; break;
            case ';': c = kSemicolon_; break;
            case '!': c = kBang_; break;
            case '-': c = kDash_; break;
            case '=': c = kEquals_; break;
            case '?': c = kQuestion_; break;
            case '#': c = kHash_; break;
            case ':': c = kColon_; break;
            case '.': c = kDot_; break;
            case '\'': c = kApostrophe_; break;
            case '"': c = kQuote_; break;
            case '<': c = kLt_; break;
            case '>': c = kGt_; break;
            case '[': c = kLBracket_; break;
            case ']': c = kRBracket_; break;
            default: break;
            }
        }
        t.byteClass[b] = c;
    }
    for (int s = 0; s < kStateCount_; ++s)
        for (int c = 0; c < kClassCount_; ++c)
        {
            t.action[s][c] = kSyntaxError_;
            t.next[s][c] = ZEL_XML_STATE_DONE;
        }
    auto set = [&t](int s, int c, uint8_t action, uint8_t next) {
        t.action[s][c] = action;
        t.next[s][c] = next;
    };
    auto setAll = [&t](int s, uint8_t action, uint8_t next) {
        for (int c = 0; c < kClassCount_; ++c)
        {
            t.action[s][c] = action;
            t.next[s][c] = next;
        }
    };
    const int nameClasses[] = {kLetter_, kDigit_, kDash_, kColon_, kDot_};

    setAll(kContent_, kTextAdd_, kContent_);
    set(kContent_, kAmp_, kTextDeliver_, kReferenceStart_);
    set(kContent_, kLt_, kTextDeliver_, kTagOpen_);

    set(kReferenceStart_, kHash_, kNone_, kCharacterReference_);
    set(kReferenceStart_, kLetter_, kReferenceAdd_, kEntityName_);
    set(kEntityName_, kLetter_, kReferenceAdd_, kEntityName_);
    set(kEntityName_, kDigit_, kReferenceAdd_, kEntityName_);
    set(kEntityName_, kSemicolon_, kEntityToText_, kContent_);
    set(kCharacterReference_, kLetter_, kReferenceAdd_, kCharacterReference_);
    set(kCharacterReference_, kDigit_, kReferenceAdd_, kCharacterReference_);
    set(kCharacterReference_, kSemicolon_, kCharacterReferenceToText_, kContent_);

    set(kTagOpen_, kSpace_, kNone_, kTagOpen_);
    set(kTagOpen_, kSlash_, kNone_, kEndTagOpen_);
    set(kTagOpen_, kBang_, kNone_, kMarkupDeclaration_);
    set(kTagOpen_, kQuestion_, kNone_, kProcessingInstruction_);
    set(kTagOpen_, kLetter_, kNameSet_, kStartTagName_);

    setAll(kProcessingInstruction_, kPiAdd_, kProcessingInstruction_);
    set(kProcessingInstruction_, kQuestion_, kNone_, kProcessingInstructionQuestion_);
    setAll(kProcessingInstructionQuestion_, kPiAddQuestionByte_, kProcessingInstruction_);
    set(kProcessingInstructionQuestion_, kGt_, kPiEnd_, kContent_);
    set(kProcessingInstructionQuestion_, kQuestion_, kPiAddQuestion_, kProcessingInstructionQuestion_);

    set(kMarkupDeclaration_, kSpace_, kNone_, kMarkupDeclaration_);
    set(kMarkupDeclaration_, kDash_, kNone_, kCommentStart_);
    set(kMarkupDeclaration_, kLBracket_, kNone_, kCdataKeyword_);
    set(kCdataKeyword_, kLetter_, kNameAdd_, kCdataKeyword_);
    set(kCdataKeyword_, kLBracket_, kCdataKeywordEnd_, kCdata_);
    setAll(kCdata_, kTextAdd_, kCdata_);
    set(kCdata_, kRBracket_, kNone_, kCdataBracket_);
    setAll(kCdataBracket_, kCdataAddBracketByte_, kCdata_);
    set(kCdataBracket_, kRBracket_, kNone_, kCdataBrackets_);
    setAll(kCdataBrackets_, kCdataAddBracketsByte_, kCdata_);
    set(kCdataBrackets_, kGt_, kTextDeliver_, kContent_);
    set(kCdataBrackets_, kRBracket_, kCdataAddBracket_, kCdataBrackets_);

    set(kCommentStart_, kDash_, kNone_, kComment_);
    setAll(kComment_, kCommentAdd_, kComment_);
    set(kComment_, kDash_, kNone_, kCommentDash_);
    setAll(kCommentDash_, kCommentAddDashByte_, kComment_);
    set(kCommentDash_, kDash_, kNone_, kCommentDashes_);
    setAll(kCommentDashes_, kCommentAddDashesByte_, kComment_);
    set(kCommentDashes_, kGt_, kCommentDrop_, kContent_);
    set(kCommentDashes_, kDash_, kCommentAddDash_, kCommentDashes_);

    set(kEndTagOpen_, kSpace_, kNone_, kEndTagOpen_);
    set(kEndTagOpen_, kLetter_, kNameAdd_, kEndTagName_);
    for (int c : nameClasses)
        set(kEndTagName_, c, kNameAdd_, kEndTagName_);
    set(kEndTagName_, kSpace_, kNone_, kAfterEndTagName_);
    set(kEndTagName_, kGt_, kCloseTag_, kContent_);
    set(kAfterEndTagName_, kSpace_, kNone_, kAfterEndTagName_);
    set(kAfterEndTagName_, kGt_, kCloseTag_, kContent_);

    for (int c : nameClasses)
        set(kStartTagName_, c, kNameAdd_, kStartTagName_);
    set(kStartTagName_, kSpace_, kOpenElement_, kInStartTag_);
    set(kStartTagName_, kGt_, kOpenElementEnd_, kContent_);
    set(kStartTagName_, kSlash_, kOpenElementEmpty_, kEmptyElementClose_);
    set(kEmptyElementClose_, kSpace_, kNone_, kEmptyElementClose_);
    set(kEmptyElementClose_, kGt_, kNone_, kContent_);

    set(kInStartTag_, kSpace_, kNone_, kInStartTag_);
    set(kInStartTag_, kLetter_, kNameAdd_, kAttributeName_);
    set(kInStartTag_, kGt_, kEndStartTag_, kContent_);
    set(kInStartTag_, kSlash_, kEndStartTagEmpty_, kEmptyElementClose_);
    for (int c : nameClasses)
        set(kAttributeName_, c, kNameAdd_, kAttributeName_);
    set(kAttributeName_, kSpace_, kNone_, kBeforeEquals_);
    set(kAttributeName_, kEquals_, kNone_, kBeforeValue_);
    set(kBeforeEquals_, kSpace_, kNone_, kBeforeEquals_);
    set(kBeforeEquals_, kEquals_, kNone_, kBeforeValue_);
    set(kBeforeValue_, kSpace_, kNone_, kBeforeValue_);
    set(kBeforeValue_, kApostrophe_, kQuoteSet_, kAttributeValue_);
    set(kBeforeValue_, kQuote_, kQuoteSet_, kAttributeValue_);
    setAll(kAttributeValue_, kAttributeValueByte_, kAttributeValue_);
    set(kAttributeValue_, kAmp_, kNone_, kValueReferenceStart_);
    set(kValueReferenceStart_, kHash_, kNone_, kValueCharacterReference_);
    set(kValueReferenceStart_, kLetter_, kReferenceAdd_, kValueEntityName_);
    set(kValueEntityName_, kLetter_, kReferenceAdd_, kValueEntityName_);
    set(kValueEntityName_, kDigit_, kReferenceAdd_, kValueEntityName_);
    set(kValueEntityName_, kSemicolon_, kEntityToValue_, kAttributeValue_);
    set(kValueCharacterReference_, kLetter_, kReferenceAdd_, kValueCharacterReference_);
    set(kValueCharacterReference_, kDigit_, kReferenceAdd_, kValueCharacterReference_);
    set(kValueCharacterReference_, kSemicolon_, kCharacterReferenceToValue_, kAttributeValue_);
    return t;
}

static constexpr ZelXmlTables_ kTables_ = MakeTables_();

/* ---- Strings: the buffers are reserved up front, so appends almost never leave this inline path. */

static inline ZelBool AppendByte_(ZelString* s, uint8_t c)
{
    if (s->size < s->capacity)
    {
        s->data[s->size++] = (char)c;
        s->data[s->size] = 0;
        return ZEL_TRUE;
    }
    return ZelStringAppendChar(s, (char)c) != NULL;
}


static inline ZelBool AppendBytes_(ZelString* s, const uint8_t* bytes, uint32_t n)
{
    if (n <= s->capacity - s->size)
    {
        ZelXmlCopyBytes(s->data + s->size, bytes, n);
        s->size += n;
        s->data[s->size] = 0;
        return ZEL_TRUE;
    }
    return ZelStringAppendCStrLen(s, (const char*)bytes, n) != NULL;
}

/* A run of at most 16 bytes with 16 bytes of input from its start moves in one store when the
   string has room for 16: what lands past the run is covered by the terminator or later bytes. */
static inline ZelBool AppendRun_(ZelString* s, const uint8_t* bytes, uint32_t n, const uint8_t* limit)
{
    if (n <= 16 && limit - bytes >= 16 && s->capacity - s->size >= 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s->data + s->size),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        s->size += n;
        s->data[s->size] = 0;
        return ZEL_TRUE;
    }
    return AppendBytes_(s, bytes, n);
}

static inline void Empty_(ZelString* s)
{
    s->size = 0;
    if (s->capacity != 0)
        s->data[0] = 0;
}

/* ---- Characters: text and attribute values must be UTF-8 of XML characters, as XML asks of
   every document on every road. A NUL would cut a value wherever it is read as C text (the
   translation hands source parameters and names on that way), and broken sequences or control
   bytes would reach what this client shows and writes back (a nickname, a subject, a quoted
   message), where the server ends the stream that carries them. The document fails at the first
   such byte instead, as RFC 6120 asks of a stream. */

static constexpr uint8_t kUtf8Broken_ = 255;

/* One byte into u: no control byte but tab, line feed and carriage return, no overlong form,
   surrogate or code point past U+10FFFF. */
static void Utf8Byte_(ZelXmlUtf8State* u, uint8_t b)
{
    if (u->need == kUtf8Broken_)
        return;
    if (u->need != 0)
    {
        if (b < u->low || b > u->high)
        {
            u->need = kUtf8Broken_;
            return;
        }
        u->low = 0x80;
        u->high = 0xBF;
        --u->need;
        u->have = u->need != 0 ? (uint8_t)(u->have + 1) : 0;
        return;
    }
    if (b < 0x80)
    {
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r')
            u->need = kUtf8Broken_;
        return;
    }
    if (b < 0xC2 || b > 0xF4)
    {
        u->need = kUtf8Broken_;
        return;
    }
    u->have = 1;
    u->low = 0x80;
    u->high = 0xBF;
    if (b < 0xE0)
        u->need = 1;
    else if (b < 0xF0)
    {
        u->need = 2;
        u->low = b == 0xE0 ? 0xA0 : 0x80;
        u->high = b == 0xED ? 0x9F : 0xBF;
    }
    else
    {
        u->need = 3;
        u->low = b == 0xF0 ? 0x90 : 0x80;
        u->high = b == 0xF4 ? 0x8F : 0xBF;
    }
}

/* Mostly the byte is printable ASCII with nothing owed. */
static inline void CheckByte_(ZelXmlUtf8State* u, uint8_t b)
{
    if (u->need != 0 || (uint8_t)(b - 0x20) >= 0x60)
        Utf8Byte_(u, b);
}

/* The bytes among 16 (those in within) that are not printable ASCII, tab, line feed or carriage
   return. Controls and bytes from 0x80 are all below 0x20 as signed bytes, so one compare mostly
   settles it. */
static inline unsigned OddBytes_(__m128i x, unsigned within)
{
    const unsigned low = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20))) & within;
    if (low == 0)
        return 0;
    const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
    return low & ~(unsigned)_mm_movemask_epi8(allowed);
}

/* Copies n bytes and checks them into u on the way, 16 at a time while they are plain. */
static __attribute__((noinline)) void CopyChecked_(char* to, const uint8_t* from, uint32_t n, ZelXmlUtf8State* u)
{
    uint32_t i = 0;
    while (i < n)
    {
        if (u->need == kUtf8Broken_)
        {
            memcpy(to + i, from + i, n - i);
            return;
        }
        if (u->need == 0 && n - i >= 16)
        {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
            const unsigned odd = OddBytes_(x, 0xFFFF);
            const uint32_t block = i + 16;
            for (i += odd != 0 ? (uint32_t)__builtin_ctz(odd) : 16; i < block; ++i)
                Utf8Byte_(u, from[i]);
            continue;
        }
        to[i] = (char)from[i];
        Utf8Byte_(u, from[i]);
        ++i;
    }
}

/* AppendRun_ of text or a value, checked into u. A plain run moves in one store, as AppendRun_'s. */
static inline ZelBool AppendChecked_(ZelString* s, const uint8_t* bytes, uint32_t n, const uint8_t* limit,
                                     ZelXmlUtf8State* u)
{
    if (n <= 16 && limit - bytes >= 16 && s->capacity - s->size >= 16 && u->need == 0)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        if (OddBytes_(x, (1u << n) - 1) == 0)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s->data + s->size), x);
            s->size += n;
            s->data[s->size] = 0;
            return ZEL_TRUE;
        }
    }
    if (n > s->capacity - s->size && !ZelStringReserve(s, s->size + n))
        return ZEL_FALSE;
    CopyChecked_(s->data + s->size, bytes, n, u);
    s->size += n;
    s->data[s->size] = 0;
    return ZEL_TRUE;
}

/* ---- Failures. */

static uint8_t Fail_(ZelXmlParser* parser, const char* message)
{
    ZelStringAssignCStr(&parser->error, "XML: ");
    ZelStringAppendCStr(&parser->error, message);
    return ZEL_XML_STATE_DONE;
}

static uint8_t FailWithName_(ZelXmlParser* parser, const char* message, const ZelString* name)
{
    ZelStringAssignCStr(&parser->error, "XML: ");
    ZelStringAppendCStr(&parser->error, message);
    ZelStringAppend(&parser->error, name);
    return ZEL_XML_STATE_DONE;
}

/* The first failure's text stays: a handler that fails after an earlier error does not hide it. */
static uint8_t Semantic_(ZelXmlParser* parser)
{
    if (parser->error.size == 0)
        Fail_(parser, "Semantic error");
    return ZEL_XML_STATE_DONE;
}

/* A value cut at its cap may end inside a sequence: that tail goes with the rest that was cut. */
static __attribute__((noinline)) ZelBool ValueOwed_(ZelXmlParser* parser)
{
    ZelXmlUtf8State* u = &parser->valueUtf8;
    ZelString* v = &parser->attributeValue;
    if (u->need == kUtf8Broken_ || v->size < ZEL_XML_ATTRIBUTE_VALUE_MAX)
        return ZEL_FALSE;
    v->size -= u->have;
    v->data[v->size] = 0;
    u->need = 0;
    return ZEL_TRUE;
}

static inline __attribute__((always_inline)) ZelBool CheckValue_(ZelXmlParser* parser)
{
    return parser->valueUtf8.need == 0 || ValueOwed_(parser);
}

static inline void EmptyValue_(ZelXmlParser* parser)
{
    Empty_(&parser->attributeValue);
    parser->valueUtf8.need = 0;
}

/* A complete attribute goes to the handler; the name and value start afresh for the next. Inline in
   the run of whole attributes, where most attributes go. */
static inline __attribute__((always_inline)) uint8_t DeliverAttribute_(ZelXmlParser* parser)
{
    if (++parser->attributeCount > ZEL_XML_ATTRIBUTE_COUNT_MAX)
        return Fail_(parser, "Maximum attribute count exceeded");
    if (!CheckValue_(parser))
        return Fail_(parser, "Invalid character");
    const ZelBool ok = parser->attributeHandler == NULL ||
                       parser->attributeHandler(parser, &parser->name, &parser->attributeValue);
    Empty_(&parser->name);
    EmptyValue_(parser);
    if (!ok)
        return Semantic_(parser);
    return kInStartTag_;
}

/* DeliverAttribute_ for the byte-by-byte steps. */
static __attribute__((noinline)) uint8_t DeliverAttributeApart_(ZelXmlParser* parser)
{
    return DeliverAttribute_(parser);
}

/* ---- Shared steps; each returns ZEL_FALSE after storing its error. */

/* Text whose last sequence is owed goes on only into a next piece; broken text fails. */
static __attribute__((noinline)) ZelBool TextOwed_(ZelXmlParser* parser, ZelBool more)
{
    if (more && parser->textUtf8.need != kUtf8Broken_)
        return ZEL_TRUE;
    parser->textUtf8.need = 0;
    Fail_(parser, "Invalid character");
    return ZEL_FALSE;
}

/* more: a full piece, whose last sequence may go on in the next. Inline at every tag, which
   delivers the text before it. */
static inline __attribute__((always_inline)) ZelBool DeliverText_(ZelXmlParser* parser, ZelBool more = ZEL_FALSE)
{
    if (parser->textUtf8.need != 0 && !TextOwed_(parser, more))
        return ZEL_FALSE;
    /* Mostly none; the terminator of an empty text is there. */
    if (parser->text.size == 0 && parser->skipEmptyText)
        return ZEL_TRUE;
    ZelBool ok = parser->characterDataHandler ? parser->characterDataHandler(parser, &parser->text) : ZEL_TRUE;
    Empty_(&parser->text);
    if (!ok)
        Semantic_(parser);
    return ok;
}

static ZelBool AddText_(ZelXmlParser* parser, uint8_t c)
{
    ZelBool delivered = ZEL_TRUE;
    if (parser->text.size >= ZEL_XML_TEXT_MAX)
        delivered = DeliverText_(parser, ZEL_TRUE);
    if (!AppendByte_(&parser->text, c))
    {
        Fail_(parser, "Unable to add content possibly due to memory exhaustion");
        return ZEL_FALSE;
    }
    CheckByte_(&parser->textUtf8, c);
    return delivered;
}

/* u: the check of the string's UTF-8, if it has one. */
static inline ZelBool AddCapped_(ZelXmlParser* parser, ZelString* s, uint32_t cap, uint8_t c, const char* message,
                                 ZelXmlUtf8State* u = NULL)
{
    if (s->size >= cap)
        return ZEL_TRUE;
    if (AppendByte_(s, c))
    {
        if (u != NULL)
            CheckByte_(u, c);
        return ZEL_TRUE;
    }
    Fail_(parser, message);
    return ZEL_FALSE;
}

static ZelBool AddName_(ZelXmlParser* parser, uint8_t c)
{
    return AddCapped_(parser, &parser->name, ZEL_XML_NAME_MAX, c, "Maximum name length exceeded");
}

static ZelBool AddComment_(ZelXmlParser* parser, uint8_t c)
{
    return AddCapped_(parser, &parser->comment, ZEL_XML_COMMENT_MAX, c, "Maximum comment length exceeded");
}

static ZelBool AddPi_(ZelXmlParser* parser, uint8_t c)
{
    return AddCapped_(parser, &parser->processingInstruction, ZEL_XML_PROCESSING_INSTRUCTION_MAX, c,
                      "Maximum processing instruction length exceeded");
}

static ZelBool AddValue_(ZelXmlParser* parser, uint8_t c, const char* message)
{
    return AddCapped_(parser, &parser->attributeValue, ZEL_XML_ATTRIBUTE_VALUE_MAX, c, message, &parser->valueUtf8);
}

enum OpenResult_
{
    kOpened_,
    kNotOpened_, /* nothing was pushed and no handler ran */
    kRefused_    /* pushed, but the start-element handler failed */
};

/* Twice the slots for open elements; false with the error stored. Rare, so kept out of line. */
static __attribute__((noinline)) ZelBool GrowOpenElements_(ZelXmlParser* parser)
{
    uint32_t capacity = parser->openCapacity * 2;
    ZelString* slots =
        static_cast<ZelString*>(ZelAllocatorAllocate(parser->allocator, capacity * sizeof(ZelString)));
    if (slots == NULL)
    {
        Fail_(parser, "Maximum stack depth exceeded");
        return ZEL_FALSE;
    }
    /* The records move as they are: their blocks stay with the same allocator. */
    memcpy(slots, parser->openElements, parser->openCapacity * sizeof(ZelString));
    for (uint32_t i = parser->openCapacity; i < capacity; ++i)
        ZelStringConstructDefault(&slots[i], parser->allocator);
    ZelAllocatorDeallocate(parser->allocator, parser->openElements, parser->openCapacity * sizeof(ZelString));
    parser->openElements = slots;
    parser->openCapacity = capacity;
    return ZEL_TRUE;
}

/* Inline at the steps that open elements, which run once per element. */
static inline __attribute__((always_inline)) OpenResult_ OpenElement_(ZelXmlParser* parser)
{
    if (parser->openCount >= ZEL_XML_DEPTH_MAX)
    {
        Fail_(parser, "Maximum stack depth exceeded");
        return kNotOpened_;
    }
    if (parser->openCount == parser->openCapacity && !GrowOpenElements_(parser))
        return kNotOpened_;
    ZelString* slot = &parser->openElements[parser->openCount];
    /* A slot takes room for the longest name once, so that every later element at its depth reuses it
       and its handlers may read a whole vector of its name. */
    if (slot->capacity < ZEL_XML_NAME_MAX && parser->name.size != 0 && parser->name.size <= ZEL_XML_NAME_MAX)
        ZelStringReserve(slot, ZEL_XML_NAME_MAX);
    if (parser->name.size != 0 && parser->name.size <= slot->capacity)
    {
        /* A slot with capacity owns its block: reuse it without a call. */
        ZelXmlCopyBytes(slot->data, parser->name.data, parser->name.size);
        slot->size = parser->name.size;
        slot->data[slot->size] = 0;
    }
    else if (!ZelStringAssign(slot, &parser->name))
    {
        Fail_(parser, "Maximum stack depth exceeded");
        return kNotOpened_;
    }
    ++parser->openCount;
    parser->attributeCount = 0;
    if (parser->startElementHandler && !parser->startElementHandler(parser, &parser->name))
    {
        Semantic_(parser);
        return kRefused_;
    }
    return kOpened_;
}

/* A handler may have reset the tokenizer under us; popping nothing is then harmless. */
static inline void Pop_(ZelXmlParser* parser)
{
    if (parser->openCount > 0)
        --parser->openCount;
}

static inline const ZelString* Innermost_(ZelXmlParser* parser)
{
    static const ZelString kEmpty_ = {NULL, NULL, 0, 0};
    return parser->openCount > 0 ? &parser->openElements[parser->openCount - 1] : &kEmpty_;
}

static ZelBool CallEndOfStart_(ZelXmlParser* parser, const ZelString* name)
{
    if (parser->endOfStartElementHandler && !parser->endOfStartElementHandler(parser, name))
    {
        Semantic_(parser);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool CallEnd_(ZelXmlParser* parser, const ZelString* name)
{
    if (parser->endElementHandler && !parser->endElementHandler(parser, name))
    {
        Semantic_(parser);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Whether n bytes are equal (see ZelXmlSameBytes). */
static inline bool SameBytes_(const char* a, const char* b, uint32_t n)
{
    return ZelXmlSameBytes(a, b, n);
}

static ZelBool CloseTag_(ZelXmlParser* parser)
{
    ZelBool ok = ZEL_FALSE;
    if (parser->openCount == 0)
        FailWithName_(parser, "No End-Tag expected, but found End-Tag ", &parser->name);
    else
    {
        const ZelString* open = Innermost_(parser);
        if (open->size != parser->name.size || !SameBytes_(open->data, parser->name.data, open->size))
        {
            ZelStringAssignCStr(&parser->error, "XML: Expecting End-Tag ");
            ZelStringAppend(&parser->error, open);
            ZelStringAppendCStr(&parser->error, ", but found End-Tag ");
            ZelStringAppend(&parser->error, &parser->name);
        }
        else
            ok = CallEnd_(parser, &parser->name);
        Pop_(parser);
    }
    Empty_(&parser->name);
    return ok;
}

/* The five predefined entities; 0 for any other name. */
static inline uint8_t EntityByteOf_(const char* n, uint32_t size)
{
    switch (size)
    {
    case 2:
        if (n[1] == 't')
            return n[0] == 'l' ? '<' : n[0] == 'g' ? '>' : 0;
        return 0;
    case 3:
        return memcmp(n, "amp", 3) == 0 ? '&' : 0;
    case 4:
        return memcmp(n, "apos", 4) == 0 ? '\'' : memcmp(n, "quot", 4) == 0 ? '"' : 0;
    default:
        return 0;
    }
}

static uint8_t EntityByte_(const ZelString* name)
{
    return EntityByteOf_(name->data, name->size);
}

static ZelBool ResolveEntity_(ZelXmlParser* parser, uint8_t* out)
{
    uint8_t b = EntityByte_(&parser->referenceName);
    if (b == 0)
    {
        FailWithName_(parser, "Unknown entity reference ", &parser->referenceName);
        return ZEL_FALSE;
    }
    Empty_(&parser->referenceName);
    *out = b;
    return ZEL_TRUE;
}

static inline int HexValue_(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Reads the reference name (with its ';' appended under the cap) as a code point and encodes it as
   UTF-8 into out; returns the byte count, or -1 for an invalid reference. */
static int CharacterReference_(ZelXmlParser* parser, uint8_t out[4])
{
    ZelString* r = &parser->referenceName;
    if (r->size < ZEL_XML_REFERENCE_NAME_MAX && !AppendByte_(r, ';'))
        return -1;
    const uint8_t* p = (const uint8_t*)ZelStringCStr(r);
    const uint8_t* end = p + r->size;
    uint32_t base = 10;
    if (p < end && *p == 'x')
    {
        base = 16;
        ++p;
    }
    uint32_t value = 0;
    for (; p < end; ++p)
    {
        int d = base == 16 ? HexValue_(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0)
            break;
        value = value * base + (uint32_t)d;
        if (value > 0x10FFFF)
            return -1;
    }
    if (p + 1 != end || *p != ';')
        return -1;
    Empty_(r);
    if (value == 0)
        return 0;
    if (value < 0x80)
    {
        out[0] = (uint8_t)value;
        return 1;
    }
    if (value < 0x800)
    {
        out[0] = (uint8_t)(0xC0 | (value >> 6));
        out[1] = (uint8_t)(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000)
    {
        out[0] = (uint8_t)(0xE0 | (value >> 12));
        out[1] = (uint8_t)(0x80 | ((value >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (value >> 18));
    out[1] = (uint8_t)(0x80 | ((value >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((value >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (value & 0x3F));
    return 4;
}

/* The XML declaration and every other instruction are dropped once they are known to be well formed. */
static ZelBool PiEnd_(ZelXmlParser* parser)
{
    const ZelString* pi = &parser->processingInstruction;
    ZelBool split = ZEL_FALSE;
    for (uint32_t i = 0; i < pi->size && !split; ++i)
        split = pi->data[i] == ' ' || pi->data[i] == '\t' || pi->data[i] == '\n';
    if (!split)
    {
        Fail_(parser, "Invalid Processing Instruction");
        return ZEL_FALSE;
    }
    Empty_(&parser->processingInstruction);
    return ZEL_TRUE;
}

/* ---- One byte through the state machine; returns the next state or ZEL_XML_STATE_DONE. Inline
   where the state and byte class are known at the call, so that the tables fold away and only
   the one action is left. */

static inline __attribute__((always_inline)) uint8_t StepAt_(ZelXmlParser* parser, uint8_t state, uint8_t c)
{
    uint8_t cls = kTables_.byteClass[c];
    uint8_t next = kTables_.next[state][cls];
    ZelBool ok = ZEL_TRUE;
    switch (kTables_.action[state][cls])
    {
    case kSyntaxError_:
        return Fail_(parser, "Syntax error");
    case kNone_:
        break;
    case kTextAdd_:
        ok = AddText_(parser, c);
        break;
    case kTextDeliver_:
        ok = DeliverText_(parser);
        break;
    case kReferenceAdd_:
        ok = AddCapped_(parser, &parser->referenceName, ZEL_XML_REFERENCE_NAME_MAX, c,
                        "Maximum reference name length exceeded");
        break;
    case kEntityToText_:
    {
        uint8_t b;
        ok = ResolveEntity_(parser, &b) && AddText_(parser, b);
        break;
    }
    case kCharacterReferenceToText_:
    {
        uint8_t bytes[4];
        int n = CharacterReference_(parser, bytes);
        if (n < 0)
            return Fail_(parser, "Invalid Character Reference");
        for (int i = 0; ok && i < n; ++i)
            ok = AddText_(parser, bytes[i]);
        break;
    }
    case kNameSet_:
        Empty_(&parser->name);
        ok = AddName_(parser, c);
        break;
    case kNameAdd_:
        ok = AddName_(parser, c);
        break;
    case kPiAdd_:
        ok = AddPi_(parser, c);
        break;
    case kPiEnd_:
        ok = PiEnd_(parser);
        break;
    case kPiAddQuestion_:
        ok = AddPi_(parser, '?');
        break;
    case kPiAddQuestionByte_:
        ok = AddPi_(parser, '?') && AddPi_(parser, c);
        break;
    case kCdataKeywordEnd_:
        if (!ZelStringEqualCStrLen(&parser->name, "CDATA", 5))
            return Fail_(parser, "Syntax Error");
        Empty_(&parser->name);
        break;
    case kCdataAddBracketByte_:
        ok = AddText_(parser, ']') && AddText_(parser, c);
        break;
    case kCdataAddBracket_:
        ok = AddText_(parser, ']');
        break;
    case kCdataAddBracketsByte_:
        ok = AddText_(parser, ']') && AddText_(parser, ']') && AddText_(parser, c);
        break;
    case kCommentAdd_:
        ok = AddComment_(parser, c);
        break;
    case kCommentAddDashByte_:
        ok = AddComment_(parser, '-') && AddComment_(parser, c);
        break;
    case kCommentDrop_:
        Empty_(&parser->comment);
        break;
    case kCommentAddDash_:
        ok = AddComment_(parser, '-');
        break;
    case kCommentAddDashesByte_:
        ok = AddComment_(parser, '-') && AddComment_(parser, '-') && AddComment_(parser, c);
        break;
    case kCloseTag_:
        ok = CloseTag_(parser);
        break;
    case kOpenElement_:
        ok = OpenElement_(parser) == kOpened_;
        Empty_(&parser->name);
        break;
    case kOpenElementEnd_:
        ok = OpenElement_(parser) == kOpened_ && CallEndOfStart_(parser, &parser->name);
        Empty_(&parser->name);
        break;
    case kOpenElementEmpty_:
    {
        OpenResult_ opened = OpenElement_(parser);
        if (opened == kNotOpened_)
            return ZEL_XML_STATE_DONE;
        ok = opened == kOpened_ && CallEndOfStart_(parser, &parser->name) && CallEnd_(parser, &parser->name);
        Pop_(parser);
        Empty_(&parser->name);
        break;
    }
    case kEndStartTag_:
        ok = CallEndOfStart_(parser, Innermost_(parser));
        break;
    case kEndStartTagEmpty_:
    {
        const ZelString* open = Innermost_(parser);
        ok = CallEndOfStart_(parser, open) && CallEnd_(parser, Innermost_(parser));
        Pop_(parser);
        break;
    }
    case kQuoteSet_:
        parser->quote = c;
        break;
    case kAttributeValueByte_:
        if (c == parser->quote)
        {
            return DeliverAttributeApart_(parser);
        }
        ok = AddValue_(parser, c, "Maximum attribute value length exceeded");
        break;
    case kEntityToValue_:
    {
        uint8_t b;
        ok = ResolveEntity_(parser, &b) && AddValue_(parser, b, "Maximum attribute length exceeded");
        break;
    }
    case kCharacterReferenceToValue_:
    {
        uint8_t bytes[4];
        int n = CharacterReference_(parser, bytes);
        if (n < 0)
            return Fail_(parser, "Invalid Character Reference");
        for (int i = 0; ok && i < n; ++i)
            ok = AddValue_(parser, bytes[i], "Maximum attribute value length exceeded");
        break;
    }
    }
    return ok ? next : ZEL_XML_STATE_DONE;
}

static uint8_t Step_(ZelXmlParser* parser, uint8_t state, uint8_t c)
{
    return StepAt_(parser, state, c);
}

/* ---- Position. */

static inline void Advance_(ZelXmlParser* parser, uint8_t c)
{
    if (c == '\n')
    {
        ++parser->line;
        parser->column = 1;
    }
    else
        parser->column += c == '\t' ? parser->tabWidth : 1;
}

/* ---- Bulk paths over memory. Each consumes a run of bytes that the state machine would handle one
   by one without leaving its state, with the same effects. */

/* First of a, b or c in [p, end), or end. */
static inline const uint8_t* ScanUntil_(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c)
{
    const __m128i va = _mm_set1_epi8((char)a);
    const __m128i vb = _mm_set1_epi8((char)b);
    const __m128i vc = _mm_set1_epi8((char)c);
    while (end - p >= 16)
    {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz((unsigned)mask);
        p += 16;
    }
    while (p < end && *p != a && *p != b && *p != c)
        ++p;
    return p;
}

/* Newlines and tabs among the 16 bytes at p, one bit a byte. */
static inline unsigned LineBytes_(const uint8_t* p)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return (unsigned)_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))));
}

/* The same position as advancing byte by byte over [p, end). */
static void AdvanceRun_(ZelXmlParser* parser, const uint8_t* p, const uint8_t* end)
{
    /* Blocks of 16 without a newline or tab are only columns, and so is a tail seen through the
       last 16 bytes; the rest goes byte by byte, where one compare sets apart the bytes that are
       neither. */
    const uint8_t* q = p;
    while (end - q >= 16)
    {
        if (LineBytes_(q) != 0)
            break;
        q += 16;
    }
    if (q != end && end - q < 16 && end - p >= 16 && (LineBytes_(end - 16) >> (16 - (end - q))) == 0)
        q = end;
    const uint8_t* lineStart = p;
    uint32_t tabs = 0;
    for (; q < end; ++q)
    {
        if (*q > '\n')
            continue;
        if (*q == '\n')
        {
            ++parser->line;
            parser->column = 1;
            lineStart = q + 1;
            tabs = 0;
        }
        else if (*q == '\t')
            ++tabs;
    }
    parser->column += (uint32_t)(end - lineStart) + tabs * (parser->tabWidth - 1);
}

/* AdvanceRun_ for a run of at most 16 bytes that the input holds 16 bytes from: one look at them
   mostly shows columns alone. */
static inline void AdvanceWithin_(ZelXmlParser* parser, const uint8_t* p, const uint8_t* end,
                                  const uint8_t* limit)
{
    const size_t n = (size_t)(end - p);
    if (n <= 16 && limit - p >= 16 && (LineBytes_(p) & ((1u << n) - 1)) == 0)
    {
        parser->column += (uint32_t)n;
        return;
    }
    AdvanceRun_(parser, p, end);
}

struct ZelXmlNameBytes_
{
    bool v[256];
};

static constexpr ZelXmlNameBytes_ MakeNameBytes_()
{
    ZelXmlNameBytes_ t{};
    for (int b = 0; b < 256; ++b)
    {
        uint8_t k = kTables_.byteClass[b];
        t.v[b] = k == kLetter_ || k == kDigit_ || k == kDash_ || k == kColon_ || k == kDot_;
    }
    return t;
}

static constexpr ZelXmlNameBytes_ kNameBytes_ = MakeNameBytes_();

/* Names are short: four bytes a step without a bound check each leave their end in few instructions. */
static inline const uint8_t* ScanName_(const uint8_t* p, const uint8_t* end)
{
    const bool* v = kNameBytes_.v;
    while (end - p >= 4)
    {
        if (!v[p[0]])
            return p;
        if (!v[p[1]])
            return p + 1;
        if (!v[p[2]])
            return p + 2;
        if (!v[p[3]])
            return p + 3;
        p += 4;
    }
    while (p < end && v[*p])
        ++p;
    return p;
}

static inline const uint8_t* SkipSpaces_(const uint8_t* p, const uint8_t* end)
{
    while (p < end && kTables_.byteClass[*p] == kSpace_)
        ++p;
    return p;
}

/* Text, handed on in pieces of ZEL_XML_TEXT_MAX: the byte that finds the text full delivers it. */
static ZelBool TextRun_(ZelXmlParser* parser, const uint8_t** cursor, const uint8_t* end,
                        const uint8_t* limit)
{
    const uint8_t* p = *cursor;
    const uint8_t* advanced = p;
    ZelString* text = &parser->text;
    /* Mostly the whole run fits beside what the text holds, and no byte of it delivers. */
    if ((size_t)(end - p) <= ZEL_XML_TEXT_MAX - text->size &&
        AppendChecked_(text, p, (uint32_t)(end - p), limit, &parser->textUtf8))
    {
        AdvanceWithin_(parser, p, end, limit);
        *cursor = end;
        return ZEL_TRUE;
    }
    while (p < end)
    {
        if (text->size >= ZEL_XML_TEXT_MAX)
        {
            /* The handler sees the position past the byte that triggered it. */
            AdvanceRun_(parser, advanced, p + 1);
            advanced = p + 1;
            *cursor = p + 1;
            if (!AddText_(parser, *p))
                return ZEL_FALSE;
            ++p;
            continue;
        }
        uint32_t n = ZEL_XML_TEXT_MAX - text->size;
        if ((size_t)(end - p) < n)
            n = (uint32_t)(end - p);
        if (!AppendChecked_(text, p, n, limit, &parser->textUtf8))
        {
            AdvanceRun_(parser, advanced, p + 1);
            *cursor = p + 1;
            Fail_(parser, "Unable to add content possibly due to memory exhaustion");
            return ZEL_FALSE;
        }
        p += n;
    }
    AdvanceWithin_(parser, advanced, end, limit);
    *cursor = end;
    return ZEL_TRUE;
}

/* A capped buffer takes what fits and drops the rest, its UTF-8 checked into u if it has a check.
   False when the append fails: the caller then goes byte by byte, which fails at the right byte with
   the buffer's message. */
static inline ZelBool CappedRun_(ZelString* s, uint32_t cap, const uint8_t* p, const uint8_t* end,
                                 const uint8_t* limit, ZelXmlUtf8State* u = NULL)
{
    if (s->size >= cap)
        return ZEL_TRUE;
    uint32_t room = cap - s->size;
    uint32_t n = (size_t)(end - p) < room ? (uint32_t)(end - p) : room;
    return u != NULL ? AppendChecked_(s, p, n, limit, u) : AppendRun_(s, p, n, limit);
}

/* A tag's name whole, from its first letter up to the byte after it, when both are in the input:
   the effects of the state machine's letter step and name run in one. Names hold no newline or tab,
   so the position moves by columns alone. */
static inline __attribute__((always_inline)) ZelBool NameRun_(ZelXmlParser* parser, const uint8_t** cursor,
                                                              const uint8_t* end)
{
    const uint8_t* p = *cursor;
    if (p == end || kTables_.byteClass[*p] != kLetter_)
        return ZEL_FALSE;
    const uint8_t* nameEnd = ScanName_(p + 1, end);
    if (nameEnd == end || !CappedRun_(&parser->name, ZEL_XML_NAME_MAX, p, nameEnd, end))
        return ZEL_FALSE;
    parser->column += (uint32_t)(nameEnd - p);
    *cursor = nameEnd;
    return ZEL_TRUE;
}

/* An end tag whole in the input that closes the innermost element, "name>" after its "</": compared
   where it lies, as only a mismatch's message needs the name copied. The open name holds name bytes
   only, first a letter, so a match followed by '>' is the name the steps would read. 0 when not taken
   (nothing consumed: the state machine's steps then give the same effects and errors), 1 when
   closed, -1 when the handler refused. */
static inline __attribute__((always_inline)) int CloseTagRun_(ZelXmlParser* parser, const uint8_t** cursor,
                                                              const uint8_t* end)
{
    const uint8_t* p = *cursor;
    if (parser->openCount == 0 || parser->name.size != 0)
        return 0;
    const ZelString* open = Innermost_(parser);
    const uint32_t n = open->size;
    if (n == 0 || (size_t)(end - p) <= n || p[n] != '>' ||
        !SameBytes_(open->data, reinterpret_cast<const char*>(p), n))
        return 0;
    parser->column += n + 1;
    *cursor = p + n + 1;
    const ZelBool ok = CallEnd_(parser, open);
    Pop_(parser);
    return ok ? 1 : -1;
}

/* A start tag's name whole in the input with the byte after it ('>', '/' or a space), from its first
   letter: the name goes straight into the slot of the element it opens, which keeps it, and the
   handlers are given the slot; the tokenizer's name stays empty. The same effects as the letter step,
   the name run and the byte after it otherwise. 0 when not taken (nothing consumed), -1 when a handler
   refused, else *state is the state after that byte and the result 1 for content, 2 for the rest of
   the start tag, 3 for the close of an empty element. */
static inline __attribute__((always_inline)) int OpenTagRun_(ZelXmlParser* parser, const uint8_t** cursor,
                                                             const uint8_t* end, uint8_t* state)
{
    const uint8_t* p = *cursor;
    const uint8_t* nameEnd = ScanName_(p + 1, end);
    if (nameEnd == end)
        return 0;
    const uint8_t c = *nameEnd;
    const uint8_t next = c == '>'                           ? kContent_
                         : c == '/'                         ? kEmptyElementClose_
                         : kTables_.byteClass[c] == kSpace_ ? kInStartTag_
                                                            : ZEL_XML_STATE_DONE;
    const uint32_t n = (uint32_t)(nameEnd - p);
    /* Past the depth limit, a slot yet to be made or a name to be cut, the steps go as they do. */
    if (next == ZEL_XML_STATE_DONE || n > ZEL_XML_NAME_MAX || parser->openCount >= ZEL_XML_DEPTH_MAX ||
        parser->openCount >= parser->openCapacity)
        return 0;
    ZelString* slot = &parser->openElements[parser->openCount];
    if (slot->capacity < ZEL_XML_NAME_MAX)
        return 0;
    if (n <= 16 && end - p >= 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot->data),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else
        ZelXmlCopyBytes(slot->data, p, n);
    slot->size = n;
    slot->data[n] = 0;
    if (parser->name.size != 0)
        Empty_(&parser->name);
    parser->column += n;
    Advance_(parser, c);
    *cursor = nameEnd + 1;
    ++parser->openCount;
    parser->attributeCount = 0;
    *state = next;
    if (parser->startElementHandler && !parser->startElementHandler(parser, slot))
    {
        Semantic_(parser);
        if (next == kEmptyElementClose_)
            Pop_(parser);
        return -1;
    }
    if (next == kInStartTag_)
        return 2;
    /* A handler that reset the tokenizer emptied its name, which the handlers after it then see. */
    if (!CallEndOfStart_(parser, parser->openCount != 0 ? slot : &parser->name))
    {
        if (next == kEmptyElementClose_)
            Pop_(parser);
        return -1;
    }
    if (next == kContent_)
        return 1;
    const ZelBool ok = CallEnd_(parser, parser->openCount != 0 ? slot : &parser->name);
    Pop_(parser);
    return ok ? 3 : -1;
}

/* The end of an attribute value from p: its quote or a '&', else end. *plain tells whether only
   printable ASCII comes before it: the caller then moves the position by columns alone and has no
   UTF-8 to check. Newlines, tabs, controls and bytes from 0x80 are all below 0x20 as signed bytes. */
static inline const uint8_t* ScanValue_(const uint8_t* p, const uint8_t* end, uint8_t quote, bool* plain)
{
    const __m128i vq = _mm_set1_epi8((char)quote);
    const __m128i va = _mm_set1_epi8('&');
    const __m128i space = _mm_set1_epi8(0x20);
    unsigned seen = 0;
    while (end - p >= 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned hit =
            (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, vq), _mm_cmpeq_epi8(x, va)));
        const unsigned low = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, space));
        if (hit != 0)
        {
            *plain = (seen | (low & ((hit & (0u - hit)) - 1))) == 0;
            return p + __builtin_ctz(hit);
        }
        seen |= low;
        p += 16;
    }
    for (; p < end && *p != quote && *p != '&'; ++p)
        seen |= (int8_t)*p < 0x20;
    *plain = seen == 0;
    return p;
}

/* CappedRun_ into a string that is empty or whose content may go: what fits of [p, end) replaces it,
   in one store when 16 bytes of input and of room allow; checked into u (which starts afresh) for
   bytes that are not all printable ASCII. False as CappedRun_. */
static inline __attribute__((always_inline)) ZelBool SetRun_(ZelString* s, uint32_t cap, const uint8_t* p,
                                                             const uint8_t* end, const uint8_t* limit,
                                                             ZelXmlUtf8State* u = NULL)
{
    const uint32_t n = (size_t)(end - p) < cap ? (uint32_t)(end - p) : cap;
    if (u != NULL)
    {
        Empty_(s);
        u->need = 0;
        return AppendChecked_(s, p, n, limit, u);
    }
    if (n <= 16 && limit - p >= 16 && s->capacity >= 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s->data),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else if (n <= s->capacity && s->capacity != 0)
        ZelXmlCopyBytes(s->data, p, n);
    else
    {
        Empty_(s);
        return AppendBytes_(s, p, n);
    }
    s->size = n;
    s->data[n] = 0;
    return ZEL_TRUE;
}

/* Whole attributes, name = "value", while the start tag holds them complete and plain: the same
   effects as the state machine's byte by byte, handler call and position included. Stops before
   anything else (a reference, a byte out of place, the end of the input) with *cursor at the first
   byte not consumed and the state still kInStartTag_, so that the state machine takes over there.
   Returns ZEL_XML_STATE_DONE after a failure, else kInStartTag_. */
static uint8_t AttributeRun_(ZelXmlParser* parser, const uint8_t** cursor, const uint8_t* end)
{
    const uint8_t* p = *cursor;
    /* The name and value are empty between attributes for the state machine; here each attribute
       replaces the one before, and they are emptied once on the way out. */
    uint8_t result = kInStartTag_;
    for (;;)
    {
        const uint8_t* name = SkipSpaces_(p, end);
        if (name == end || kTables_.byteClass[*name] != kLetter_)
            break;
        const uint8_t* nameEnd = ScanName_(name + 1, end);
        /* Mostly written without spaces around the '='. */
        const uint8_t* q = nameEnd != end && *nameEnd == '=' ? nameEnd : SkipSpaces_(nameEnd, end);
        if (q == end || *q != '=')
            break;
        ++q;
        if (q != end && *q != '"' && *q != '\'')
            q = SkipSpaces_(q, end);
        if (q == end || (*q != '"' && *q != '\''))
            break;
        const uint8_t quote = *q;
        const uint8_t* value = q + 1;
        bool plain;
        const uint8_t* close = ScanValue_(value, end, quote, &plain);
        if (close == end || *close != quote)
            break;
        /* On a failed append the state machine redoes this attribute byte by byte and fails at the
           right byte. */
        if (!SetRun_(&parser->name, ZEL_XML_NAME_MAX, name, nameEnd, end) ||
            !SetRun_(&parser->attributeValue, ZEL_XML_ATTRIBUTE_VALUE_MAX, value, close, end,
                     plain ? NULL : &parser->valueUtf8))
            break;
        /* Names hold no newline or tab; mostly one space leads and the '=' stands alone. */
        if (plain && (name == p || (name == p + 1 && *p == ' ')) && q == nameEnd + 1)
            parser->column += (uint32_t)(close + 1 - p);
        else
            AdvanceRun_(parser, p, close + 1);
        p = close + 1;
        *cursor = p;
        parser->quote = quote;
        if (++parser->attributeCount > ZEL_XML_ATTRIBUTE_COUNT_MAX)
            return Fail_(parser, "Maximum attribute count exceeded");
        if (!CheckValue_(parser))
            return Fail_(parser, "Invalid character");
        if (parser->attributeHandler != NULL &&
            !parser->attributeHandler(parser, &parser->name, &parser->attributeValue))
        {
            result = Semantic_(parser);
            break;
        }
    }
    Empty_(&parser->name);
    EmptyValue_(parser);
    return result;
}

static ZelBool EndOfInput_(ZelXmlParser* parser)
{
    parser->state = ZEL_XML_STATE_DONE;
    if (parser->openCount > 0)
    {
        Fail_(parser, "Missing end-tag(s)");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Reference names: the letters and digits that the reference states add one by one. */
struct ZelXmlReferenceBytes_
{
    bool v[256];
};

static constexpr ZelXmlReferenceBytes_ MakeReferenceBytes_()
{
    ZelXmlReferenceBytes_ t{};
    for (int b = 0; b < 256; ++b)
        t.v[b] = kTables_.byteClass[b] == kLetter_ || kTables_.byteClass[b] == kDigit_;
    return t;
}

static constexpr ZelXmlReferenceBytes_ kReferenceBytes_ = MakeReferenceBytes_();

static inline const uint8_t* ScanReference_(const uint8_t* p, const uint8_t* end)
{
    while (p < end && kReferenceBytes_.v[*p])
        ++p;
    return p;
}

static ZelBool ParseMemory_(ZelXmlParser* parser, ZelXmlMemorySource* memory)
{
    const uint8_t* data = memory->data;
    const uint8_t* p = data + memory->position;
    const uint8_t* end = data + memory->length;
    uint8_t state = parser->state;
    while (p < end)
    {
        const uint8_t* run = p;
        ZelString* capped = NULL;
        uint32_t cap = 0;
        ZelXmlUtf8State* check = NULL;
        switch (state)
        {
        case kContent_:
        case kCdata_:
        content:
            /* Mostly a tag follows a tag straight away. */
            if (state == kContent_)
                run = *p == '<' ? p : ScanUntil_(p, end, '<', '&', '<');
            else
                run = ScanUntil_(p, end, ']', ']', ']');
            if (run != p && !TextRun_(parser, &p, run, end))
                goto failed;
            /* Text in content ends at a tag or a reference: neither byte moves the line. */
            if (state == kContent_ && p != end)
            {
                const uint8_t c = *p++;
                ++parser->column;
                if (c == '<')
                {
                    state = StepAt_(parser, kContent_, '<');
                    if (state == ZEL_XML_STATE_DONE)
                        goto failed;
                    /* Straight on to the tag, as the loop would go. */
                    if (p != end)
                        goto tagOpen;
                    continue;
                }
                state = StepAt_(parser, kContent_, '&');
                if (state == ZEL_XML_STATE_DONE)
                    goto failed;
                /* A predefined entity whole in the input: the steps of its letters and its ';' in
                   one. The text was just handed on, so adding the byte delivers nothing. */
                const uint8_t* nameEnd = ScanReference_(p, end);
                const uint32_t n = (uint32_t)(nameEnd - p);
                if (nameEnd != end && *nameEnd == ';' && n >= 2 && n <= 4 &&
                    kTables_.byteClass[*p] == kLetter_ && parser->referenceName.size == 0)
                {
                    const uint8_t b = EntityByteOf_(reinterpret_cast<const char*>(p), n);
                    if (b != 0)
                    {
                        if (!AddText_(parser, b))
                        {
                            /* Where the byte-by-byte path fails: at the ';'. */
                            parser->column += n + 1;
                            p = nameEnd + 1;
                            goto failed;
                        }
                        parser->column += n + 1;
                        p = nameEnd + 1;
                        state = kContent_;
                        if (p != end)
                            goto content;
                    }
                }
                continue;
            }
            break;
        case kReferenceStart_:
        case kValueReferenceStart_:
            /* A name's first letter adds as the ones after it do. */
            if (kTables_.byteClass[*p] == kLetter_)
            {
                state = state == kReferenceStart_ ? kEntityName_ : kValueEntityName_;
                run = ScanReference_(p, end);
                capped = &parser->referenceName;
                cap = ZEL_XML_REFERENCE_NAME_MAX;
            }
            break;
        case kEntityName_:
        case kCharacterReference_:
        case kValueEntityName_:
        case kValueCharacterReference_:
            run = ScanReference_(p, end);
            capped = &parser->referenceName;
            cap = ZEL_XML_REFERENCE_NAME_MAX;
            break;
        case kStartTagName_:
        case kEndTagName_:
        case kAttributeName_:
            run = ScanName_(p, end);
            capped = &parser->name;
            cap = ZEL_XML_NAME_MAX;
            break;
        case kTagOpen_:
        tagOpen:
            if (*p == '/')
            {
                /* "</": the slash only moves the state on. */
                ++p;
                ++parser->column;
                state = kEndTagOpen_;
                if (const int closed = CloseTagRun_(parser, &p, end))
                {
                    if (closed < 0)
                        goto failed;
                    state = kContent_;
                    if (p != end)
                        goto content;
                    continue;
                }
                if (NameRun_(parser, &p, end))
                    state = kEndTagName_;
            }
            else if (kTables_.byteClass[*p] == kLetter_)
            {
                if (const int opened = OpenTagRun_(parser, &p, end, &state))
                {
                    if (opened < 0)
                        goto failed;
                    if (p == end)
                        continue;
                    if (opened == 1)
                        goto content;
                    if (opened == 2)
                        goto inStartTag;
                    continue;
                }
                /* The name of an element starts afresh, as the letter step does. */
                Empty_(&parser->name);
                if (NameRun_(parser, &p, end))
                    state = kStartTagName_;
            }
            if (p == end)
                continue;
            /* The byte after a whole name opens or closes the element. */
            if (state == kStartTagName_)
            {
                const uint8_t c = *p;
                if (c == '>')
                {
                    ++p;
                    ++parser->column;
                    state = StepAt_(parser, kStartTagName_, '>');
                }
                else if (kTables_.byteClass[c] == kSpace_)
                {
                    ++p;
                    Advance_(parser, c);
                    state = StepAt_(parser, kStartTagName_, ' ');
                }
                else if (c == '/')
                {
                    ++p;
                    ++parser->column;
                    state = StepAt_(parser, kStartTagName_, '/');
                }
                else
                    break;
                if (state == ZEL_XML_STATE_DONE)
                    goto failed;
                if (p == end)
                    continue;
                if (state == kContent_)
                    goto content;
                if (state == kInStartTag_)
                    goto inStartTag;
                continue;
            }
            if (state == kEndTagName_ && *p == '>')
            {
                ++p;
                ++parser->column;
                state = StepAt_(parser, kEndTagName_, '>');
                if (state == ZEL_XML_STATE_DONE)
                    goto failed;
                if (state == kContent_ && p != end)
                    goto content;
                continue;
            }
            break;
        case kInStartTag_:
        inStartTag:
            if (AttributeRun_(parser, &p, end) == ZEL_XML_STATE_DONE)
                goto failed;
            /* The byte after the last whole attribute mostly ends the start tag. */
            if (p != end && (*p == '>' || *p == '/'))
            {
                const uint8_t c = *p++;
                ++parser->column;
                state = c == '>' ? StepAt_(parser, kInStartTag_, '>') : StepAt_(parser, kInStartTag_, '/');
                if (state == ZEL_XML_STATE_DONE)
                    goto failed;
                if (state == kContent_ && p != end)
                    goto content;
                continue;
            }
            break;
        case kEmptyElementClose_:
            if (*p == '>')
            {
                ++p;
                ++parser->column;
                state = StepAt_(parser, kEmptyElementClose_, '>');
                continue;
            }
            break;
        case kAttributeValue_:
            run = ScanUntil_(p, end, '&', '"', '\'');
            capped = &parser->attributeValue;
            cap = ZEL_XML_ATTRIBUTE_VALUE_MAX;
            check = &parser->valueUtf8;
            break;
        case kComment_:
            run = ScanUntil_(p, end, '-', '-', '-');
            capped = &parser->comment;
            cap = ZEL_XML_COMMENT_MAX;
            break;
        case kProcessingInstruction_:
            run = ScanUntil_(p, end, '?', '?', '?');
            capped = &parser->processingInstruction;
            cap = ZEL_XML_PROCESSING_INSTRUCTION_MAX;
            break;
        default:
            break;
        }
        if (capped != NULL && run != p && CappedRun_(capped, cap, p, run, end, check))
        {
            AdvanceWithin_(parser, p, run, end);
            p = run;
        }
        if (p == end)
            break;
        uint8_t c = *p++;
        Advance_(parser, c);
        state = Step_(parser, state, c);
        if (state == ZEL_XML_STATE_DONE)
            goto failed;
    }
    memory->position = memory->length;
    if (memory->pauseAtEnd)
    {
        parser->state = state;
        return ZEL_TRUE;
    }
    return EndOfInput_(parser);
failed:
    memory->position = (size_t)(p - data);
    parser->state = ZEL_XML_STATE_DONE;
    return ZEL_FALSE;
}

/* ---- Interface. */

ZelXmlParser* ZelXmlParserConstruct(ZelXmlParser* parser, uint32_t tabWidth, void* userContext,
                                    ZelAllocator* allocator)
{
    struct
    {
        ZelString* string;
        uint32_t reserve;
    } strings[] = {
        {&parser->error, 80},         {&parser->referenceName, 16}, {&parser->name, ZEL_XML_NAME_MAX},
        {&parser->text, ZEL_XML_TEXT_MAX}, {&parser->attributeValue, 64}, {&parser->comment, 0},
        {&parser->processingInstruction, 0},
    };
    parser->tabWidth = tabWidth;
    parser->line = 1;
    parser->column = 1;
    parser->state = kContent_;
    parser->quote = 0;
    parser->userContext = userContext;
    parser->startElementHandler = NULL;
    parser->endOfStartElementHandler = NULL;
    parser->endElementHandler = NULL;
    parser->attributeHandler = NULL;
    parser->characterDataHandler = NULL;
    parser->allocator = allocator;
    parser->attributeCount = 0;
    parser->skipEmptyText = 0;
    parser->textUtf8.need = 0;
    parser->valueUtf8.need = 0;
    size_t built = 0;
    for (; built < ZEL_ARRAY_SIZE(strings); ++built)
    {
        ZelString* s = strings[built].string;
        if (!ZelStringConstructDefault(s, allocator))
            break;
        if (strings[built].reserve != 0 && !ZelStringReserve(s, strings[built].reserve))
        {
            ZelStringDestruct(s);
            break;
        }
    }
    const uint32_t openReserve = 32;
    parser->openCount = 0;
    parser->openCapacity = openReserve;
    parser->openElements = NULL;
    if (built == ZEL_ARRAY_SIZE(strings))
        parser->openElements =
            static_cast<ZelString*>(ZelAllocatorAllocate(allocator, openReserve * sizeof(ZelString)));
    if (parser->openElements == NULL)
    {
        while (built > 0)
            ZelStringDestruct(strings[--built].string);
        return NULL;
    }
    for (uint32_t i = 0; i < openReserve; ++i)
        ZelStringConstructDefault(&parser->openElements[i], allocator);
    return parser;
}

void ZelXmlParserDestruct(ZelXmlParser* parser)
{
    for (uint32_t i = parser->openCapacity; i > 0; --i)
        ZelStringDestruct(&parser->openElements[i - 1]);
    ZelAllocatorDeallocate(parser->allocator, parser->openElements, parser->openCapacity * sizeof(ZelString));
    parser->openElements = NULL;
    parser->openCount = 0;
    parser->openCapacity = 0;
    ZelStringDestruct(&parser->processingInstruction);
    ZelStringDestruct(&parser->comment);
    ZelStringDestruct(&parser->attributeValue);
    ZelStringDestruct(&parser->text);
    ZelStringDestruct(&parser->name);
    ZelStringDestruct(&parser->referenceName);
    ZelStringDestruct(&parser->error);
}

ZelXmlStartElementHandler ZelXmlParserSetStartElementHandler(ZelXmlParser* parser, ZelXmlStartElementHandler handler)
{
    ZelXmlStartElementHandler old = parser->startElementHandler;
    parser->startElementHandler = handler;
    return old;
}

ZelXmlEndOfStartElementHandler ZelXmlParserSetEndOfStartElementHandler(ZelXmlParser* parser,
                                                                       ZelXmlEndOfStartElementHandler handler)
{
    ZelXmlEndOfStartElementHandler old = parser->endOfStartElementHandler;
    parser->endOfStartElementHandler = handler;
    return old;
}

ZelXmlEndElementHandler ZelXmlParserSetEndElementHandler(ZelXmlParser* parser, ZelXmlEndElementHandler handler)
{
    ZelXmlEndElementHandler old = parser->endElementHandler;
    parser->endElementHandler = handler;
    return old;
}

ZelXmlAttributeHandler ZelXmlParserSetAttributeHandler(ZelXmlParser* parser, ZelXmlAttributeHandler handler)
{
    ZelXmlAttributeHandler old = parser->attributeHandler;
    parser->attributeHandler = handler;
    return old;
}

ZelXmlCharacterDataHandler ZelXmlParserSetCharacterDataHandler(ZelXmlParser* parser,
                                                               ZelXmlCharacterDataHandler handler)
{
    ZelXmlCharacterDataHandler old = parser->characterDataHandler;
    parser->characterDataHandler = handler;
    return old;
}

ZelBool ZelXmlParserParse(ZelXmlParser* parser, ZelXmlByteSource* source)
{
    if (parser->state == ZEL_XML_STATE_DONE)
        ZelXmlParserReset(parser);
    if (source->next == ZelXmlMemorySourceNext)
        return ParseMemory_(parser, static_cast<ZelXmlMemorySource*>(source->context));
    uint8_t state = parser->state;
    for (;;)
    {
        uint8_t c = 0;
        int status = source->next(source, &c);
        if (status == ZEL_XML_BYTE_SOURCE_PAUSE)
        {
            parser->state = state;
            return ZEL_TRUE;
        }
        if (status != ZEL_XML_BYTE_SOURCE_BYTE)
            return EndOfInput_(parser);
        Advance_(parser, c);
        state = Step_(parser, state, c);
        if (state == ZEL_XML_STATE_DONE)
        {
            parser->state = ZEL_XML_STATE_DONE;
            return ZEL_FALSE;
        }
    }
}

void ZelXmlParserReset(ZelXmlParser* parser)
{
    parser->line = 1;
    parser->column = 1;
    parser->state = kContent_;
    Empty_(&parser->referenceName);
    Empty_(&parser->name);
    Empty_(&parser->text);
    parser->textUtf8.need = 0;
    EmptyValue_(parser);
    Empty_(&parser->comment);
    Empty_(&parser->processingInstruction);
    parser->openCount = 0;
}

const ZelString* ZelXmlParserGetError(const ZelXmlParser* parser)
{
    return &parser->error;
}

ZelBool ZelXmlParserInitialize(void)
{
    gZelXmlParserCategory_ = ZelLogRegisterCategory("ZelXmlParser", "XML Parser");
    return gZelXmlParserCategory_ != -1;
}

void ZelXmlParserUninitialize(void)
{
}
