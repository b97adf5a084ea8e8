#ifndef API_QUILOCLIENT_H
#define API_QUILOCLIENT_H

#include "Zel/Os/ZelTypes.h"
#include "api/include/quilo/QuiloClient.h"
#include "api/include/quilo/QuiloTransport.h"

typedef struct ZelJson ZelJson;

ZelBool QuiloClientComInitialize(void);
void QuiloClientComUninitialize(void);
ZelBool QuiloClientModuleInitialize(void);
void QuiloClientModuleUninitialize(void);
/* The user module: the conference core beneath users, rooms and calls. */
ZelBool QuiloUserModuleInitialize(void);
void QuiloUserModuleUninitialize(void);

/* The number of started QuiloClientInitialize calls not yet balanced. */
int32_t QuiloClientGetStartCount(void);
/* The process-wide transport stack; NULL while the client module is stopped. */
QuiloTransport* QuiloClientGetTransport(void);

/* Readers take a copy: another thread may replace the options meanwhile. The copy is constructed
   (an empty value when none are set) unless memory runs out. */
ZelJson* QuiloClientGetAdvancedOptions(ZelJson* copy, ZelAllocator* allocator);
/* True when the options hold the key as the JSON literal true. */
ZelBool QuiloClientGetAdvancedOptionBool(const char* key);
/* True when the options hold the key, whatever its value; isBool and value say what it holds. */
ZelBool QuiloClientFindAdvancedOption(const char* key, ZelBool* isBool, ZelBool* value);
/* URL form decoding: "%XY" becomes that byte, "+" a blank; a "%" without two characters behind it
   or without two hex digits is copied as it stands. */
ZelBool QuiloClientDecodeAdvancedOptions_(const char* text, ZelString* out);

void CrashHandler_(const char* text);

/* Hex digits of this machine's id, keyed by the engine's own id so the machine's id itself never
   leaves the machine. */
ZelBool QuiloClientGetEndpointId(ZelString* id);

#endif
