/*
 * Tells whether standard error is a terminal that reports its window size.
 */
#include "Zel/Os/Platform/ZelPlatformConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

ZelBool ZelPlatformStderrIsConsole(void)
{
    struct winsize size;
    return isatty(STDERR_FILENO) && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
}
