#ifndef ZEL_OS_ZELCSTR_H
#define ZEL_OS_ZELCSTR_H

#include "Zel/Os/ZelTypes.h"

#include <stdarg.h>

/* Bounded text helpers. Every "room" is the output's length in units, terminator included;
   room 0 means nothing may be written. None of them allocates or logs. */

int ZelMemCompare(const void* a, const void* b, size_t n);
const void* ZelMemFind(const void* haystack, size_t haystackLength, const void* needle, size_t needleLength);

int ZelCStrCompareNoCase(const char* a, const char* b);
uint32_t ZelCStrCopy(char* destination, const char* source, uint32_t room);
uint32_t ZelCStrConcat(char* destination, const char* source, uint32_t room);
void ZelCStrCopyFromWide(char* destination, const uint16_t* source, uint32_t room);
char* ZelCStrToUpper(char* text);
char* ZelCStrToLower(char* text);
char ZelCharToUpper(char c);
char ZelCharToLower(char c);
float ZelCStrToFloat32(const char* text, char** end, ZelBool* rangeError);
double ZelCStrToFloat64(const char* text, char** end, ZelBool* rangeError);

/* Always leaves a terminated prefix when room > 0 and returns the full length, as vsnprintf does. */
int ZelCStrPrintf(char* buffer, uint32_t room, const char* format, ...) __attribute__((format(printf, 3, 4)));
int ZelCStrVPrintf(char* buffer, uint32_t room, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

/* Store while below room, count always: lets a formatter learn the length it would need. */
void ZelCStrPutChar_(char* buffer, uint32_t room, uint32_t* position, char c);
void ZelUtf16PutUnit_(uint16_t* buffer, uint32_t room, uint32_t* position, uint16_t unit);

uint32_t ZelUtf32CStrLength(const int32_t* text);
uint32_t ZelUtf32CStrCopy(int32_t* destination, const int32_t* source, uint32_t room);
uint32_t ZelUtf32CStrConcat(int32_t* destination, const int32_t* source, uint32_t room);
int ZelUtf32CStrCompare(const int32_t* a, const int32_t* b);

#endif
