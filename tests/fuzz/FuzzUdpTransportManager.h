#ifndef TESTS_FUZZ_FUZZUDPTRANSPORTMANAGER_H
#define TESTS_FUZZ_FUZZUDPTRANSPORTMANAGER_H

/* A transport manager with one transport that only names itself "UDP": all the session translations
   ask of a transport when they read candidates. Built once; a failure ends the target. */
#include "FuzzSchemaRoundTrip.h"
#include "transport/ZelTransportManager.h"

inline const char* FuzzUdpTransportType_(ZelTransport*)
{
    return "UDP";
}

inline ZelTransportManager* FuzzUdpTransportManager(const char* target, const char* what)
{
    static ZelTransportPlugIn table;
    static ZelTransport udp;
    static ZelTransportManager manager;
    static bool built = []
    {
        ZelTransportPlugInConstruct(&table, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                    FuzzUdpTransportType_, NULL, NULL, NULL, NULL, NULL);
        udp.plugIn = &table;
        return ZelTransportManagerConstruct(&manager, ZelAllocatorGetDefault()) != NULL &&
               ZelTransportManagerRegisterTransport(&manager, &udp);
    }();
    FuzzSchemaCheck(built, target, what, "the transport manager did not start");
    return &manager;
}

#endif
