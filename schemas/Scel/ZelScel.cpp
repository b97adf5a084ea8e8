/*
 * Starts and stops the SCEL schema library by handing one table of start and stop functions, with
 * one counter, to the module-table routines, and adds construct and serialize functions that
 * mostly forward to others. The MKI and extension constructors do more: they build a default
 * object, store the caller's value in it and destruct it again when the storing fails, so a NULL
 * result leaves nothing to release. The log category number is set while the table starts and read
 * later through its getter.
 */
#include "schemas/Scel/ZelSchemaScel.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "xml/ZelXmlModule.h"

#include <atomic>

// Holds -1 until a registration succeeds. Being atomic, it can be read by one thread while another
// is storing the number.
static std::atomic<int> gZelScelCategory_{-1};

// Fits the registration to the form a table entry needs: a category of -1 becomes ZEL_FALSE, which
// reports the start as failed.
static ZelBool ZelScelRegisterLogCategory_(void)
{
    gZelScelCategory_ = ZelLogRegisterCategory("ZelScel", "Session Configuration Exchange Language (SCEL)");
    return gZelScelCategory_ != -1 ? ZEL_TRUE : ZEL_FALSE;
}

// The log category entry comes after the utility, OS and XML modules. It has no stop function, so
// the number stays in gZelScelCategory_ after ZelScelUninitialize.
static const ZelModuleTableEntry kZelScelTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelScelRegisterLogCategory_, NULL},
};

// Start count of this table. Initialize and Uninitialize must pass the same counter, or a stop
// could not be matched with its start.
static int32_t gZelScelStarts_ = 0;

const ZelModuleTableEntry* ZelScelGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kZelScelTable_);
    return kZelScelTable_;
}

ZelBool ZelScelInitialize(void)
{
    return ZelModuleTableInitialize(kZelScelTable_, ZEL_ARRAY_SIZE(kZelScelTable_), &gZelScelStarts_);
}

void ZelScelUninitialize(void)
{
    ZelModuleTableUninitialize(kZelScelTable_, ZEL_ARRAY_SIZE(kZelScelTable_), &gZelScelStarts_);
}

int ZelScelGetLogCategory(void)
{
    return gZelScelCategory_;
}

ZelBool ZelScelCapabilitiesSerializeElement(const ZelSharedPtr* value, uint32_t options, ZelString* output)
{
    return ZelScelCapabilitiesSerialize(value, options, output);
}

ZelBool ZelScelCapabilitiesSerializeChildElement(const ZelSharedPtr* value, const char* ns, const char* nsInScope,
                                                 uint32_t options, ZelString* output)
{
    (void)ns;
    // The caller's ns plays no part: the element is named "capabilities" and the declaration is
    // worked out from the SCEL namespace and the one in scope.
    const char* declare = ZelXsdNamespaceToDeclare(nsInScope, ZEL_SCEL_NAMESPACE);
    return ZelScelCapabilitiesSerialize(value, "capabilities", "", declare, nsInScope, options, output);
}

ZelBool ZelScelCapabilitiesContentSerializeMembers(const ZelSharedPtr* value, const char* ns, const char* nsInScope,
                                                   uint32_t options, ZelString* output)
{
    return ZelScelCapabilitiesContentSerializeBody(value, ns, nsInScope, options, output);
}

ZelSharedPtr* ZelScelAddressAttrsConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelScelAddressAttrsConstructDefault(handle, allocator);
}

ZelSharedPtr* ZelScelComponentContentConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelScelComponentContentConstructDefault(handle, allocator);
}

ZelSharedPtr* ZelScelConnectionContentConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelScelConnectionContentConstructDefault(handle, allocator);
}

ZelSharedPtr* ZelScelMediaContentConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelScelMediaContentConstructDefault(handle, allocator);
}

ZelSharedPtr* ZelScelRtpExtensionHeaderAttrsConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelScelRtpExtensionHeaderAttrsConstructDefault(handle, allocator);
}

/* Takes back the new group when its text could not be stored. */
static ZelSharedPtr* ZelScelMkiFinish_(ZelSharedPtr* handle, bool stored, uint32_t length)
{
    // The default group already exists here, so a failed text must destruct it before NULL is
    // returned. The length is set only on a group that keeps its text.
    if (!stored)
    {
        ZelSharedPtr_ZelScelMasterKeyMkiDestruct(handle);
        return NULL;
    }
    ZelScelMasterKeyMkiSetLength(handle, length);
    return handle;
}

ZelSharedPtr* ZelScelMasterKeyMkiConstruct(ZelSharedPtr* handle, const ZelString* mki, uint32_t length,
                                           ZelAllocator* allocator)
{
    if (ZelSharedPtr_ZelScelMasterKeyMkiConstructDefault(handle, allocator) == NULL)
        return NULL;
    // The setter runs first, as an argument, and its NULL result becomes stored == false.
    return ZelScelMkiFinish_(handle, ZelScelMasterKeyMkiSetMki(handle, mki) != NULL, length);
}

ZelSharedPtr* ZelScelMasterKeyMkiConstructCStr(ZelSharedPtr* handle, const char* mki, uint32_t length,
                                               ZelAllocator* allocator)
{
    if (ZelSharedPtr_ZelScelMasterKeyMkiConstructDefault(handle, allocator) == NULL)
        return NULL;
    return ZelScelMkiFinish_(handle, ZelScelMasterKeyMkiSetMkiCStr(handle, mki) != NULL, length);
}

ZelSharedPtr* ZelScelMasterKeyMkiGroupConstruct(ZelSharedPtr* handle, const ZelString* mki, uint32_t length,
                                                ZelAllocator* allocator)
{
    return ZelScelMasterKeyMkiConstruct(handle, mki, length, allocator);
}

ZelSharedPtr* ZelScelMasterKeyMkiGroupConstructCStr(ZelSharedPtr* handle, const char* mki, uint32_t length,
                                                    ZelAllocator* allocator)
{
    return ZelScelMasterKeyMkiConstructCStr(handle, mki, length, allocator);
}

ZelScelReceiveSourceBody* ZelScelReceiveSourceConstructDefault(ZelAllocator* allocator)
{
    // Returns a bare record, not a handle; the caller wraps it with the matching ZelSharedPtr_
    // construct function.
    return ZelScelReceiveSourceCreate(allocator);
}

ZelScelRtpExtensionHeaderBody* ZelScelRtpExtensionHeaderConstructDefault(ZelAllocator* allocator)
{
    return ZelScelRtpExtensionHeaderCreate(allocator);
}

ZelSharedPtr* ZelScelExtensionConstruct(ZelSharedPtr* handle, const ZelVector<ZelSharedPtr>* items,
                                        ZelAllocator* allocator)
{
    // A NULL list is refused before the handle is touched. The two-argument call picks the other
    // overload, which builds an empty extension, so this is no recursion.
    if (items == NULL || ZelScelExtensionConstruct(handle, allocator) == NULL)
        return NULL;
    if (ZelScelExtensionSetContent(handle, items) == NULL)
    {
        ZelSharedPtr_ZelScelExtensionDestruct(handle);
        return NULL;
    }
    return handle;
}
