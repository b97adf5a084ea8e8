#ifndef APP_APPSETTINGS_H
#define APP_APPSETTINGS_H

/* The application's settings, read from its command line or from a "quiloconnector:" link. */

#include <stddef.h>

/* Used when neither the command line nor the link names a host. */
#define APP_DEFAULT_HOST "localhost"

struct AppSettings
{
    /* UTF-8, zero-terminated, cut on a character boundary to fit. */
    char host[257];
    char token[1025];
    char displayName[257];
    char resourceId[257];
    char experimentalOptions[513];
    bool hideConfig;
    bool autoJoin;
    bool allowReconnect;
    bool enableDebug;
};

/* The process's settings. */
extern AppSettings appSettings;

void AppSettingsConstructDefault(AppSettings* settings);

/* Reads options ("-host h") or, when the first argument after the program's name begins with
   "quiloconnector:" in any case, a link whose query keys are the option names. argv[0] is the
   program. Unknown options and keys are ignored. */
void AppSettingsReadArguments(AppSettings* settings, int argc, char** argv);

/* Copies `from` into `to` of `size` bytes; an over-long text is cut after its last whole
   character that fits. False when it was cut. */
bool AppTextCopy(char* to, size_t size, const char* from);

#endif
