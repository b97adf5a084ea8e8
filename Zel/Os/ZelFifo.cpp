#include "Zel/Os/ZelFifo.h"

void ZelFifoLog_(const char* typeName, const char* verb, const char* file, int line, const char* format, ...)
{
    /* LOGHOOK: until the logger lands */
    (void)typeName;
    (void)verb;
    (void)file;
    (void)line;
    (void)format;
}
