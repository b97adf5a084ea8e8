/* The JavaScript engine for proxy auto-configuration scripts, built from the system's engine sources with
   an execution-time check so that a script that never ends can be stopped. */
/* As the engine sees its configuration when it compiles itself. */
#define DUK_COMPILING_DUKTAPE
#include "/usr/share/duktape/duk_config.h"

extern int ZelPacScriptTimeoutCheck_(void* udata);

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) ZelPacScriptTimeoutCheck_(udata)

#include "/usr/share/duktape/duktape.c"
