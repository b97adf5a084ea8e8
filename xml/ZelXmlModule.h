#ifndef XML_ZELXMLMODULE_H
#define XML_ZELXMLMODULE_H

#include "Zel/Os/ZelTypes.h"

/* The XML module: the foundation, the tokenizer and the binding parser, counted; the module starts
   of generated bindings run it among their dependencies. */
ZelBool ZelXmlInitialize(void);
void ZelXmlUninitialize(void);

#endif
