#ifndef XMPP_ZELPRECIS_H
#define XMPP_ZELPRECIS_H

#include "Zel/Os/ZelUtf32String.h"

template <typename T>
struct ZelVector;
typedef ZelVector<uint64_t> ZelBitVector;

/* The Unicode machinery behind XMPP address preparation: width mapping with case folding,
   canonical decomposition and composition (NFD, NFC), the non-ASCII space map, and the PRECIS
   IdentifierClass and FreeformClass with their contextual rules (RFC 8264, RFC 5892 Appendix A).
   Every lookup is one or two reads of static tables; a code point beyond a table's bound, or
   negative, reads as that table's default. */

/* ZelPrecisGetProperty */
#define ZEL_PRECIS_DISALLOWED 0u /* also unassigned */
#define ZEL_PRECIS_PVALID 1u
#define ZEL_PRECIS_FREE_PVAL 2u
#define ZEL_PRECIS_CONTEXTUAL 3u /* CONTEXTJ or CONTEXTO */

/* ZelUnicodeGetNfcQuickCheck and ZelUnicodeNfcQuickCheck */
#define ZEL_UNICODE_NFC_YES 0u
#define ZEL_UNICODE_NFC_MAYBE 1u
#define ZEL_UNICODE_NFC_NO 2u

/* ZelUnicodeGetScript: the scripts the contextual rules ask about (0 is Unknown). */
#define ZEL_UNICODE_SCRIPT_GREEK 3u
#define ZEL_UNICODE_SCRIPT_HEBREW 6u
#define ZEL_UNICODE_SCRIPT_HIRAGANA 33u
#define ZEL_UNICODE_SCRIPT_KATAKANA 34u
#define ZEL_UNICODE_SCRIPT_HAN 36u

/* ZelUnicodeGetJoiningType */
#define ZEL_UNICODE_JOINING_U 0u
#define ZEL_UNICODE_JOINING_C 1u
#define ZEL_UNICODE_JOINING_D 2u
#define ZEL_UNICODE_JOINING_L 3u
#define ZEL_UNICODE_JOINING_R 4u
#define ZEL_UNICODE_JOINING_T 5u

/* ZelUnicodeGetHangulSyllableType */
#define ZEL_UNICODE_HANGUL_NONE 0u
#define ZEL_UNICODE_HANGUL_LV 4u
#define ZEL_UNICODE_HANGUL_LVT 5u

/* The mapping operations read `in` and write `out` (both constructed; they may be one string)
   and return ZEL_FALSE only when memory runs out, leaving `out` empty. */
ZelBool ZelUnicodeCaseMap(ZelUtf32String* out, const ZelUtf32String* in);
ZelBool ZelUnicodeNormalizeNfc(ZelUtf32String* out, const ZelUtf32String* in);
ZelBool ZelUnicodeDecomposeCanonical(ZelUtf32String* out, const ZelUtf32String* in);
ZelBool ZelPrecisMapSpaces(ZelUtf32String* out, const ZelUtf32String* in);

uint32_t ZelUnicodeNfcQuickCheck(const ZelUtf32String* s);

/* True when every code point is allowed in the class; a position whose bit is set in `refused`
   (may be NULL) fails. */
ZelBool ZelPrecisCheckIdentifierClass(const ZelUtf32String* s, const ZelBitVector* refused);
ZelBool ZelPrecisCheckFreeformClass(const ZelUtf32String* s, const ZelBitVector* refused);

/* Zero-terminated sequences, or NULL when the code point has none. */
const int32_t* ZelUnicodeGetCaseMapping(int32_t codePoint);
const int32_t* ZelUnicodeGetCanonicalDecomposition(int32_t codePoint);

uint32_t ZelUnicodeGetCombiningClass(int32_t codePoint);
uint32_t ZelUnicodeGetNfcQuickCheck(int32_t codePoint);
/* Positive k: first of a composite pair, row k; negative n: second, column -n - 1; 0 neither. */
int32_t ZelUnicodeGetCompositionIndex(int32_t codePoint);
/* The primary composite of the pair, or 0; Hangul is ZelUnicodeComposeHangul's. */
int32_t ZelUnicodeComposePair(int32_t first, int32_t second);
uint32_t ZelUnicodeGetHangulSyllableType(int32_t codePoint);
/* Writes L, V and T when present and a terminating 0 into output[4]; returns the count, 0 when
   the code point is no syllable. */
uint32_t ZelUnicodeDecomposeHangul(int32_t syllable, int32_t* output);
int32_t ZelUnicodeComposeHangul(int32_t first, int32_t second);
ZelBool ZelPrecisIsSpace(int32_t codePoint);
uint32_t ZelPrecisGetProperty(int32_t codePoint);
uint32_t ZelUnicodeGetScript(int32_t codePoint);
uint32_t ZelUnicodeGetJoiningType(int32_t codePoint);

/* The Unicode version the tables were generated from, as "15.0.0". */
const char* ZelUnicodeGetVersion(void);

#endif
