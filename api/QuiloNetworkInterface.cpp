/*
 * Holds the description of one network interface behind a shared-pointer handle. Both factory
 * functions end in QuiloNetworkInterfaceConstruct, which allocates the implementation, hands it to
 * the handle and then copies the texts into it. The accessors reach the object through Impl_ and
 * fall back to a neutral value when the handle is empty. No lock is taken here, so threads that
 * change and read the same object have to be ordered by the caller.
 */
#include "api/QuiloNetworkInterface.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "transport/ZelNetworkInterface.h"
#include "transport/ZelSocketAddress.h"

// Treats a null handle and an emptied one alike, so callers need just one null check on the
// result.
static QuiloNetworkInterfaceImpl* Impl_(const QuiloNetworkInterface* networkInterface)
{
    return networkInterface ? static_cast<QuiloNetworkInterfaceImpl*>(networkInterface->object) : NULL;
}

// Runs for half-built objects too: the destructor skips the texts when construction did not
// finish, while the memory is released in either case.
static void QuiloNetworkInterfaceDelete_(void* object, ZelAllocator* allocator)
{
    QuiloNetworkInterfaceImpl* impl = static_cast<QuiloNetworkInterfaceImpl*>(object);
    QuiloNetworkInterfaceImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

// Expects the caller to have cleared the constructed flag. On failure it leaves that flag alone,
// keeps no text allocated and returns NULL, and the memory of impl stays with the caller.
QuiloNetworkInterfaceImpl* QuiloNetworkInterfaceImplConstruct(QuiloNetworkInterfaceImpl* impl,
                                                              QuiloNetworkInterface* networkInterface,
                                                              const ZelString* name, QuiloNetworkInterfaceType type,
                                                              const ZelString* address,
                                                              QuiloNetworkInterfaceState state,
                                                              QuiloNetworkInterfaceFamily family,
                                                              ZelAllocator* allocator)
{
    (void)networkInterface; /* a value object keeps no self */
    // Kept beyond construction because QuiloNetworkInterfaceIsAny builds its comparison object
    // with it.
    impl->allocator = allocator;
    impl->userData = NULL;
    /* A missing text cannot be copied, so it fails as a failed copy does. */
    if (name == NULL || address == NULL)
        return NULL;
    if (!ZelStringConstructCStrLen(&impl->name, ZelStringCStr(name), ZelStringLength(name), allocator))
        return NULL;
    if (!ZelStringConstructCStrLen(&impl->address, ZelStringCStr(address), ZelStringLength(address), allocator))
    {
        // The flag is not set yet, so the destructor would skip this name; it has to be released
        // here or it leaks.
        ZelStringDestruct(&impl->name);
        return NULL;
    }
    impl->type = type;
    impl->state = state;
    impl->family = family;
    // Set last, once both texts exist, since the destructor takes it as leave to destruct them.
    impl->constructed = 1;
    return impl;
}

void QuiloNetworkInterfaceImplDestruct(QuiloNetworkInterfaceImpl* impl)
{
    // Guards texts that were never built, and makes a second call do nothing because the flag is
    // cleared at the end.
    if (!impl->constructed)
        return;
    ZelStringDestruct(&impl->address);
    ZelStringDestruct(&impl->name);
    impl->constructed = 0;
}

QuiloNetworkInterface* QuiloNetworkInterfaceConstruct(QuiloNetworkInterface* networkInterface, const ZelString* name,
                                                      QuiloNetworkInterfaceType type, const ZelString* address,
                                                      QuiloNetworkInterfaceState state,
                                                      QuiloNetworkInterfaceFamily family, ZelAllocator* allocator)
{
    if (networkInterface == NULL || allocator == NULL)
        return NULL;
    QuiloNetworkInterfaceImpl* impl = ZelAllocatorNew_<QuiloNetworkInterfaceImpl>(allocator);
    if (!impl)
        return NULL;
    // Has to come before the handle receives the deleter, which reads this flag even if the
    // construction below fails.
    impl->constructed = 0;
    if (!ZelSharedPtrConstruct(networkInterface, impl, QuiloNetworkInterfaceDelete_, allocator))
    {
        // No text has been built at this point, so the bare memory is all there is to give back.
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    if (!QuiloNetworkInterfaceImplConstruct(impl, networkInterface, name, type, address, state, family, allocator))
    {
        // Dropping the handle runs the deleter, which frees impl; a further deallocation here
        // would free it twice.
        ZelSharedPtrDestruct(networkInterface);
        return NULL;
    }
    return networkInterface;
}

// Builds the wildcard entry that QuiloNetworkInterfaceIsAny compares against, so a change to its
// name, type or family changes what that function recognises.
QuiloNetworkInterface* QuiloNetworkInterfaceConstructAny(QuiloNetworkInterface* networkInterface,
                                                         ZelAllocator* allocator)
{
    if (networkInterface == NULL || allocator == NULL)
        return NULL;
    ZelString name, address;
    if (!ZelStringConstructCStr(&name, "any", allocator))
        return NULL;
    if (!ZelStringConstructCStr(&address, "0.0.0.0", allocator))
    {
        ZelStringDestruct(&name);
        return NULL;
    }
    QuiloNetworkInterface* result =
        QuiloNetworkInterfaceConstruct(networkInterface, &name, QUILO_NETWORKINTERFACETYPE_NotApplicable, &address,
                                       QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_Unspecified,
                                       allocator);
    // The new object holds its own copies, so the temporaries go whether or not construction
    // worked.
    ZelStringDestruct(&address);
    ZelStringDestruct(&name);
    return result;
}

// Translates a host record into the public form, turning its socket address into text on the way.
// Returns NULL for a null record or when any step fails.
QuiloNetworkInterface* QuiloNetworkInterfaceConstructFromZelNetworkInterface(QuiloNetworkInterface* networkInterface,
                                                                             const ZelNetworkInterface* record,
                                                                             ZelAllocator* allocator)
{
    if (record == NULL)
        return NULL;
    /* The host's types carry the same seven values; anything else is unsettled, so Other. */
    QuiloNetworkInterfaceType type = (record->type >= 0 && record->type <= QUILO_NETWORKINTERFACETYPE_NotApplicable)
                                         ? (QuiloNetworkInterfaceType)record->type
                                         : QUILO_NETWORKINTERFACETYPE_Other;
    // Stays Unspecified for a record whose address is neither IPv4 nor IPv6.
    QuiloNetworkInterfaceFamily family = QUILO_NETWORKINTERFACEFAMILY_Unspecified;
    if (record->address.family == ZEL_AF_INET)
        family = QUILO_NETWORKINTERFACEFAMILY_IPV4;
    else if (record->address.family == ZEL_AF_INET6)
        family = QUILO_NETWORKINTERFACEFAMILY_IPV6;
    // Just the lowest bit counts: 1 and 3 give Up, 0 and 2 give Down. Unknown is not produced
    // here.
    QuiloNetworkInterfaceState state =
        (record->up & 1) ? QUILO_NETWORKINTERFACESTATE_Up : QUILO_NETWORKINTERFACESTATE_Down;
    ZelString address;
    if (!ZelStringConstructDefault(&address, allocator))
        return NULL;
    // Remains NULL if the address cannot be written as text, and the temporary string is still
    // released below.
    QuiloNetworkInterface* result = NULL;
    if (ZelSocketAddressAppendToString(&record->address, &address))
        result = QuiloNetworkInterfaceConstruct(networkInterface, &record->name, type, &address, state, family,
                                                allocator);
    ZelStringDestruct(&address);
    return result;
}

void QuiloNetworkInterfaceDestruct(QuiloNetworkInterface* networkInterface)
{
    /* Emptied, so that a call through the destructed handle finds no object. */
    ZelSharedPtrClear(networkInterface);
}

// Hands out the object's own string, not a copy, so the pointer must not be used after the object
// is gone.
const ZelString* QuiloNetworkInterfaceGetName(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? &impl->name : NULL;
}

// An empty handle reads as Other, which is also a real type, so the result alone does not tell the
// two apart.
QuiloNetworkInterfaceType QuiloNetworkInterfaceGetType(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? impl->type : QUILO_NETWORKINTERFACETYPE_Other;
}

// Points into the object as the name does, and a later QuiloNetworkInterfaceSetAddress changes the
// string behind it.
const ZelString* QuiloNetworkInterfaceGetAddress(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? &impl->address : NULL;
}

QuiloNetworkInterfaceState QuiloNetworkInterfaceGetState(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? impl->state : QUILO_NETWORKINTERFACESTATE_Unknown;
}

QuiloNetworkInterfaceFamily QuiloNetworkInterfaceGetFamily(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? impl->family : QUILO_NETWORKINTERFACEFAMILY_Unspecified;
}

// NULL means either an empty handle or that nothing has been set, as construction starts with
// NULL.
void* QuiloNetworkInterfaceGetUserData(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    return impl ? impl->userData : NULL;
}

// Stores the bare pointer; destruction does not free it, so what it points to stays the caller's
// to manage.
void QuiloNetworkInterfaceSetUserData(QuiloNetworkInterface* networkInterface, void* userData)
{
    if (QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface))
        impl->userData = userData;
}

// Changing the state does not affect QuiloNetworkInterfaceEqual, which ignores it.
void QuiloNetworkInterfaceSetState(QuiloNetworkInterface* networkInterface, QuiloNetworkInterfaceState state)
{
    if (QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface))
        impl->state = state;
}

// False covers an empty handle, a null address and a failed assignment alike.
ZelBool QuiloNetworkInterfaceSetAddress(QuiloNetworkInterface* networkInterface, const ZelString* address)
{
    QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    if (impl == NULL || address == NULL)
        return ZEL_FALSE;
    return ZelStringAssign(&impl->address, address) != NULL;
}

// Compares identity rather than condition: address and state are left out, so two entries with the
// same name, type and family are equal even if one is Up and the other Down. An empty handle
// equals nothing, not even another empty one.
ZelBool QuiloNetworkInterfaceEqual(const QuiloNetworkInterface* networkInterface, const QuiloNetworkInterface* other)
{
    const QuiloNetworkInterfaceImpl* a = Impl_(networkInterface);
    const QuiloNetworkInterfaceImpl* b = Impl_(other);
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return ZelStringEqual(&a->name, &b->name) && a->type == b->type && a->family == b->family;
}

// True when name, type and family match the wildcard entry; the address plays no part. Each call
// builds and destroys a temporary object, and if that construction fails the answer is false.
ZelBool QuiloNetworkInterfaceIsAny(const QuiloNetworkInterface* networkInterface)
{
    const QuiloNetworkInterfaceImpl* impl = Impl_(networkInterface);
    if (impl == NULL)
        return 0;
    QuiloNetworkInterface any;
    if (!QuiloNetworkInterfaceConstructAny(&any, impl->allocator))
        return 0;
    ZelBool result = QuiloNetworkInterfaceEqual(networkInterface, &any);
    QuiloNetworkInterfaceDestruct(&any);
    return result;
}

// The texts are indexed by the type's value, so their order must follow the enumeration: 2 gives
// "WIFI", while 7 and above give an empty string rather than NULL.
const char* QuiloNetworkInterfaceTypeText(uint32_t type)
{
    static const char* const kTexts[] = {"OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A"};
    return type < ZEL_ARRAY_SIZE(kTexts) ? kTexts[type] : "";
}
