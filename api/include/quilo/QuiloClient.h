#ifndef QUILO_QUILOCLIENT_H
#define QUILO_QUILOCLIENT_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Starts the engine's modules on the first call; later calls only count. Each true result is
       balanced by one QuiloClientUninitialize, the last of which stops the modules. */
    ZelBool QuiloClientInitialize(void);
    void QuiloClientUninitialize(void);

    /* Process-wide options: a JSON object, possibly percent-encoded as form data. False, with the
       previous options kept, when the text is not JSON or the engine is not started. */
    ZelBool QuiloClientSetAdvancedOptions(const char* options);

    /* Valid while the engine runs. */
    const ZelString* GetVersion(void);
    const ZelString* QuiloClientGetBuildTag(void);
    const ZelString* QuiloClientGetVersionText(void);

    /* The directory for temporary files: $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp. False when it does
       not fit in the buffer. */
    ZelBool QuiloClientGetTempPath(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
