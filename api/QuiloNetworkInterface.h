/*
 * Declares the implementation record of a network interface as the host reports it, with two ways
 * in: from separate values, or from one record of the host's list.
 * QuiloNetworkInterfaceImplDestruct is the counterpart of QuiloNetworkInterfaceImplConstruct, and
 * a text function names the interface type for logs and statistics.
 */
#ifndef API_QUILONETWORKINTERFACE_H
#define API_QUILONETWORKINTERFACE_H

#include "api/include/quilo/QuiloNetworkInterface.h"
#include "Zel/Os/ZelString.h"

/* Declared without its members, which is enough here because the record is passed by pointer only. */
typedef struct ZelNetworkInterface ZelNetworkInterface;

typedef struct QuiloNetworkInterfaceImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    void* userData;
    ZelString name;
    QuiloNetworkInterfaceType type;
    ZelString address;
    QuiloNetworkInterfaceState state;
    QuiloNetworkInterfaceFamily family;
} QuiloNetworkInterfaceImpl;

/* The caller supplies the memory for impl. There is no argument for userData, so it is not part of
   what the caller sets here. */
QuiloNetworkInterfaceImpl* QuiloNetworkInterfaceImplConstruct(QuiloNetworkInterfaceImpl* impl,
                                                              QuiloNetworkInterface* networkInterface,
                                                              const ZelString* name, QuiloNetworkInterfaceType type,
                                                              const ZelString* address,
                                                              QuiloNetworkInterfaceState state,
                                                              QuiloNetworkInterfaceFamily family,
                                                              ZelAllocator* allocator);
void QuiloNetworkInterfaceImplDestruct(QuiloNetworkInterfaceImpl* impl);

/* From one record of the host's interface list. */
QuiloNetworkInterface* QuiloNetworkInterfaceConstructFromZelNetworkInterface(QuiloNetworkInterface* networkInterface,
                                                                             const ZelNetworkInterface* record,
                                                                             ZelAllocator* allocator);

/* The interface type as the logs and the statistics name it: "OTHER" … "N/A" for types 0 to 6, else "". */
const char* QuiloNetworkInterfaceTypeText(uint32_t type);

#endif
