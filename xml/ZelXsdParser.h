#ifndef XML_ZELXSDPARSER_H
#define XML_ZELXSDPARSER_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "xml/ZelXmlParser.h"
#include "xml/ZelXsdDescriptor.h"

#include <atomic>

/* Turns XML into values of generated schema types by walking the descriptor graph with a stack of
   frames, one per descriptor being filled. Schema errors are logged and recovered from at the
   nearest hook root (a top-level stanza of a stream); without one the parser enters its error
   state and the next tokenizer event fails. */

/* Options. */
#define ZEL_XSD_OPTION_SEQUENCE_AS_ALL 2u /* sequences accept their members in any order */
#define ZEL_XSD_OPTION_VALIDATE 4u        /* simple values and attributes are validated before conversion */
#define ZEL_XSD_OPTION_STRICT 8u          /* a failed validation fails the element */
/* A required member that a sequence passes over or closes without fails the document, which
   otherwise reads the member as its default. */
#define ZEL_XSD_OPTION_REQUIRED 16u
/* An element without a namespace never matches a declaration of one (otherwise matched by name). */
#define ZEL_XSD_OPTION_QUALIFIED 32u
/* The same options under the names the conference-control readers use. */
#define ZEL_XSD_PARSER_FLAG_UNORDERED ZEL_XSD_OPTION_SEQUENCE_AS_ALL
#define ZEL_XSD_PARSER_FLAG_VALIDATE ZEL_XSD_OPTION_VALIDATE
#define ZEL_XSD_PARSER_FLAG_STRICT ZEL_XSD_OPTION_STRICT

enum
{
    ZEL_XSD_STATE_PARSING = 0,
    ZEL_XSD_STATE_ERROR = 1,
    ZEL_XSD_STATE_RESET_PENDING = 2,
    ZEL_XSD_STATE_RECOVERING = 3
};

/* Frames a document can demand; one element can take several. Deeper documents fail to start
   the element that would pass it, like any other start failure. */
#define ZEL_XSD_FRAMES_MAX 200
/* Outside input grows these; past them the parser goes into its error state, and a stream stops
   until it is reset. */
#define ZEL_XSD_ATTRIBUTES_MAX 256         /* attributes and namespace declarations of one start tag */
#define ZEL_XSD_VALUE_TEXT_MAX (1u << 20)  /* text of one simple value, captured element or mixed content */
/* Declarations open at once inside raw text being captured that the parser follows; past them it no
   longer declares there the prefixes that elements outside bound. */
#define ZEL_XSD_CAPTURE_PREFIXES_MAX 16

typedef struct ZelXsdParser ZelXsdParser;
typedef struct ZelXsdStackFrame ZelXsdStackFrame;

#define ZEL_XSD_CALLBACK_SLOTS 16
typedef struct ZelXsdCallbackSlot
{
    const void* descriptor; /* NULL: empty */
    void* callback;         /* NULL: none registered */
    uint32_t generation;
} ZelXsdCallbackSlot;

typedef struct ZelXsdAttribute
{
    ZelString name; /* as written, prefix included */
    ZelString value;
    uint32_t nameHash;
} ZelXsdAttribute;

template <>
struct ZelElementTraits<ZelXsdAttribute>;

/* One start tag. */
typedef struct ZelXsdElementInfo
{
    ZelString name; /* as written */
    ZelString localName;
    uint32_t localNameHash;
    uint8_t hasPrefix;
    ZelString prefix;
    ZelXsdAttribute* attributes; /* document order */
    uint32_t attributeCount;
    uint32_t attributeCapacity;
    uint8_t hasDefaultNamespace;
    ZelString defaultNamespace;
    uint8_t namespaceResolved;
    ZelString ns;
    uint8_t hasPrefixMap; /* the map is built at the first prefix declaration */
    ZelHashMap<ZelString, ZelString> prefixMap;
    uint8_t matchNamespaceKnown; /* the namespace matching looked up, kept for the other particles */
    const char* matchNamespace;
    const char* equalNamespace; /* a declared namespace literal found equal to matchNamespace */
    ZelString matchNamespaceKept; /* matchNamespace copied, once the record it was found in may go */
    ZelXsdParser* parser;
    ZelAllocator* allocator;
    struct ZelXsdElementInfo* nextFree;
} ZelXsdElementInfo;

#define ZEL_XSD_MATCHED_MEMBERS 8
typedef struct ZelXsdMatchedMember
{
    uint64_t start; /* 0: empty */
    const void* group;
    uint32_t index;
} ZelXsdMatchedMember;

/* The store flag starts true; a hook that clears it keeps the value out of its parent. */
typedef void (*ZelXsdElementHook)(ZelXsdParser* parser, const char* localName, const char* ns, const char* typeName,
                                  void* value, ZelBool* store, void* userContext);
/* Called once the attributes of an element of complex type are stored, before its content. */
typedef void (*ZelXsdElementHandler)(ZelXsdParser* parser, const char* localName, const char* typeName, void* value,
                                     void* userContext);
/* The value stays the frame's and is destroyed after the callback. */
typedef void (*ZelXsdRootCallback)(ZelXsdParser* parser, void* value, void* userContext);

struct ZelXsdParser
{
    int32_t state;
    ZelXsdStackFrame* frames[ZEL_XSD_FRAMES_MAX]; /* bottom first */
    uint32_t depth;
    ZelXmlParser tokenizer;
    int32_t lenient;
    ZelAllocator* allocator;
    void* result;
    ZelXsdRootCallback rootCallback;
    ZelXsdRootCell* rootCell;
    void* userContext;
    ZelHashMap<ZelString, void*> hookMap;    /* "namespace#local" -> ZelXsdElementHook */
    ZelHashMap<ZelString, void*> handlerMap; /* local name -> ZelXsdElementHandler */
    uint32_t options;
    ZelMutex lock; /* guards both maps */
    ZelXsdElementInfo* currentElement;
    /* Lock-free checks that spare the common element a map lookup. */
    std::atomic<uint32_t> hookCount;
    std::atomic<uint32_t> handlerCount;
    uint8_t currentKept;
    ZelString scratch; /* hook keys and the stack dump */
    ZelXsdElementInfo* freeElements; /* records kept for reuse, with their strings' storage */
    uint32_t freeElementCount;
    ZelXsdStackFrame* freeFrames; /* frames kept for reuse, at most the array's worth */
    uint32_t freeFrameCount;
    ZelXsdCellCache cells; /* lent to the thread while a parse call runs */
    /* The answers of the two maps for the descriptors met lately, valid while the maps are at the
       generation they were found at: a hooked or handled element then takes neither the lock nor a
       key built for it. Only the parsing thread reads and writes them. */
    std::atomic<uint32_t> mapGeneration;
    ZelXsdCallbackSlot hookSlots[ZEL_XSD_CALLBACK_SLOTS];
    ZelXsdCallbackSlot handlerSlots[ZEL_XSD_CALLBACK_SLOTS];
    /* The member of each group that the element being started matched, as found while a frame
       below asked whether the group takes it: the group's own frame then starts that member
       without asking its members again. Valid for the start numbered matchStart. */
    uint64_t matchStart;
    ZelXsdMatchedMember matchedMembers[ZEL_XSD_MATCHED_MEMBERS];
    /* Lent to the thread while a parse call runs, when values come from ZelXsdArenaAllocator. */
    ZelXsdArena arena;
    /* The prefixes the raw text being captured binds for the elements still open in it: nesting
       level, offset and length of the prefix in the text. Past the array, prefixes bound outside are
       no longer declared in the text (see CaptureStartTag_). */
    uint32_t captureBound[ZEL_XSD_CAPTURE_PREFIXES_MAX][3];
    uint32_t captureBoundCount;
    uint8_t captureBoundFull;
    /* The default namespace an unprefixed element of the raw text declares when nothing in the text
       does (captureDefaultNeeded; NULL for none), and the outermost level still open in the text
       that declares a default (0 when none is). */
    const ZelString* captureDefault;
    uint32_t captureDefaultLevel;
    uint8_t captureDefaultNeeded;
};

/* Over the default allocator, a vocabulary of generated bindings or one whose document element's type
   keeps its allocator (values freed with the allocator they keep) gets its values and the parser's
   own records from ZelXsdArenaAllocator. */
ZelXsdParser* ZelXsdParserConstruct(ZelXsdParser* parser, ZelXsdRootCell* rootCell, uint32_t options,
                                    ZelAllocator* allocator);
/* A result nobody took (a caller takes it by clearing `result`) is destroyed with the root particle:
   the parser is its only holder, so left there it would leak. */
void ZelXsdParserDestruct(ZelXsdParser* parser);

/* One document; the caller owns the value (NULL when the document failed or held no root). Text
   without any '<' is read as an escaped document. */
void* ZelXsdParserParse(ZelXsdParser* parser, const void* data, size_t length);
void* ZelXsdParseBuffer(const void* data, size_t length, ZelXsdRootCell* rootCell, ZelAllocator* allocator);
void* ZelXsdParseCStr(const char* text, ZelXsdRootCell* rootCell, ZelAllocator* allocator);

/* A stream: feeds what the source has; a pause keeps everything for the next call. */
ZelBool ZelXsdParserParseMore(ZelXsdParser* parser, ZelXmlByteSource* source);
void ZelXsdParserReset(ZelXsdParser* parser);

void ZelXsdParserSetLenient(ZelXsdParser* parser, int32_t lenient);
void ZelXsdParserSetUserData(ZelXsdParser* parser, void* userContext);
void ZelXsdParserSetRootCallback(ZelXsdParser* parser, ZelXsdRootCallback callback, void* unused);
ZelBool ZelXsdParserSetElementHandler(ZelXsdParser* parser, const char* localName, ZelXsdElementHandler handler);
ZelBool ZelXsdParserSetElementHook(ZelXsdParser* parser, const char* localName, const char* ns,
                                   ZelXsdElementHook hook);
/* The URI an open element declared for the prefix, innermost first; NULL (logged) when none did. */
const char* ZelXsdParserGetNsPrefixMapping(ZelXsdParser* parser, const char* prefix);

/* Registers the "ZelXsdParser" category once. */
ZelBool ZelXsdParserInitialize(void);
void ZelXsdParserUninitialize(void);
int ZelXsdParserGetLogCategory(void);

#endif
