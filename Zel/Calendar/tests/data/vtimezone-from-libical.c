/* Writes the VTIMEZONE text the reference library builds from the system's zone data. */
#include <libical/ical.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    icaltimezone* zone = icaltimezone_get_builtin_timezone(argv[1]);
    if (zone == NULL)
        return 1;
    fputs(icalcomponent_as_ical_string(icaltimezone_get_component(zone)), stdout);
    return 0;
}
