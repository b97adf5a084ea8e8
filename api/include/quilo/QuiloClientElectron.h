#ifndef QUILO_QUILOCLIENTELECTRON_H
#define QUILO_QUILOCLIENTELECTRON_H

/* The script binding: a script host drives the public interface by name. A request is a text of the
   form "prefix/Name?param=value&..." naming a public function, an event acknowledgement
   ("<Event>Complete"), "GetCallbacks" or "GetVersion"; the reply is JSON,
   {"result":"ok"|"fail","data":...}. Engine events wait as JSON records until "GetCallbacks" collects
   them. One binding per process; start, requests and stop come from one thread at a time. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Starts the engine and the binding; a second start changes nothing. */
    ZelBool QuiloClientElectronInitialize(void);
    /* Appends the reply; false, with the reply untouched, when the text names no request or no
       binding is started. */
    ZelBool QuiloClientElectronRequest(const ZelString* request, ZelString* reply);
    /* The binding goes once no event in flight holds it; then the engine stops. */
    void QuiloClientElectronUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
