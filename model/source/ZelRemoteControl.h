#ifndef MODEL_SOURCE_ZELREMOTECONTROL_H
#define MODEL_SOURCE_ZELREMOTECONTROL_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTreeMap.h"

/* How a media source can be steered from afar: its parameters ("pan", "tilt", "zoom") and the
   modes each can be driven in, some with a value range. An empty id offers no control.
   The records hold ordered tables and must not move in memory once built. Allocators are
   never compared. */

typedef struct ZelRemoteControlMode
{
    ZelString name;
    uint8_t hasRange;
    double min; /* meaningful only with hasRange */
    double max;
} ZelRemoteControlMode;

ZelRemoteControlMode* ZelRemoteControlModeConstruct(ZelRemoteControlMode* mode, const ZelString* name);
ZelRemoteControlMode* ZelRemoteControlModeConstructCStr(ZelRemoteControlMode* mode, const char* name,
                                                        ZelAllocator* alloc);
ZelRemoteControlMode* ZelRemoteControlModeConstructRange(ZelRemoteControlMode* mode, const ZelString* name,
                                                         double min, double max);
ZelRemoteControlMode* ZelRemoteControlModeConstructRangeCStr(ZelRemoteControlMode* mode, const char* name,
                                                             double min, double max, ZelAllocator* alloc);
ZelRemoteControlMode* ZelRemoteControlModeConstructCopy(ZelRemoteControlMode* mode,
                                                        const ZelRemoteControlMode* other);
ZelRemoteControlMode* ZelRemoteControlModeAssign(ZelRemoteControlMode* mode,
                                                 const ZelRemoteControlMode* other);
void ZelRemoteControlModeDestruct(ZelRemoteControlMode* mode);
ZelBool ZelRemoteControlModeEqual(const ZelRemoteControlMode* a, const ZelRemoteControlMode* b);

template <>
struct ZelElementTraits<ZelRemoteControlMode>
    : ZelRecordElementTraits<ZelRemoteControlMode, ZelRemoteControlModeConstructCopy,
                             ZelRemoteControlModeAssign, ZelRemoteControlModeDestruct>
{
    static ZelBool Equal(const ZelRemoteControlMode* a, const ZelRemoteControlMode* b)
    {
        return ZelRemoteControlModeEqual(a, b);
    }
};

/* Ordered tables of records keyed by their name (ZelStringCompare order). */
template <typename T>
struct ZelNamedRecordKind
{
    typedef T Element;
    typedef ZelString Key;
    static const ZelString* KeyOf(const T* element) { return &element->name; }
    static constexpr bool kMulti = false;
};

typedef ZelTree<ZelNamedRecordKind<ZelRemoteControlMode>> ZelMap_ZelRemoteControlMode;

typedef struct ZelRemoteControlParameter
{
    ZelString name;
    ZelMap_ZelRemoteControlMode modes;
    ZelAllocator* alloc;
} ZelRemoteControlParameter;

ZelRemoteControlParameter* ZelRemoteControlParameterConstruct(ZelRemoteControlParameter* parameter,
                                                              const ZelString* name, ZelAllocator* alloc);
ZelRemoteControlParameter* ZelRemoteControlParameterConstructCStr(ZelRemoteControlParameter* parameter,
                                                                  const char* name, ZelAllocator* alloc);
ZelRemoteControlParameter* ZelRemoteControlParameterConstructCopy(ZelRemoteControlParameter* parameter,
                                                                  const ZelRemoteControlParameter* other);
/* Name and modes; the allocator is kept. */
ZelRemoteControlParameter* ZelRemoteControlParameterAssign(ZelRemoteControlParameter* parameter,
                                                           const ZelRemoteControlParameter* other);
void ZelRemoteControlParameterDestruct(ZelRemoteControlParameter* parameter);
ZelBool ZelRemoteControlParameterEqual(const ZelRemoteControlParameter* a,
                                       const ZelRemoteControlParameter* b);
ZelRemoteControlMode* ZelRemoteControlParameterFindMode(ZelRemoteControlParameter* parameter,
                                                        const ZelString* name);
ZelRemoteControlMode* ZelRemoteControlParameterFindModeCStr(ZelRemoteControlParameter* parameter,
                                                            const char* name);

template <>
struct ZelElementTraits<ZelRemoteControlParameter>
    : ZelRecordElementTraits<ZelRemoteControlParameter, ZelRemoteControlParameterConstructCopy,
                             ZelRemoteControlParameterAssign, ZelRemoteControlParameterDestruct>
{
    static ZelBool Equal(const ZelRemoteControlParameter* a, const ZelRemoteControlParameter* b)
    {
        return ZelRemoteControlParameterEqual(a, b);
    }
};

typedef ZelTree<ZelNamedRecordKind<ZelRemoteControlParameter>> ZelMap_ZelRemoteControlParameter;

typedef struct ZelRemoteControl
{
    ZelString id;
    ZelMap_ZelRemoteControlParameter parameters;
    ZelAllocator* alloc; /* for the add operations' temporaries and new parameters' tables */
} ZelRemoteControl;

ZelRemoteControl* ZelRemoteControlConstruct(ZelRemoteControl* rc, const ZelString* id, ZelAllocator* alloc);
ZelRemoteControl* ZelRemoteControlConstructCStr(ZelRemoteControl* rc, const char* id, ZelAllocator* alloc);
ZelRemoteControl* ZelRemoteControlConstructDefault(ZelRemoteControl* rc, ZelAllocator* alloc);
ZelRemoteControl* ZelRemoteControlConstructCopy(ZelRemoteControl* rc, const ZelRemoteControl* other);
/* A failure leaves the table as it was. Takes over the other's allocator reference. */
ZelRemoteControl* ZelRemoteControlAssign(ZelRemoteControl* rc, const ZelRemoteControl* other);
void ZelRemoteControlDestruct(ZelRemoteControl* rc);
/* Exchanges id and parameters, not the allocator references; false (nothing exchanged) when
   tables of two allocators cannot be copied. */
ZelBool ZelRemoteControlSwap(ZelRemoteControl* a, ZelRemoteControl* b);
ZelBool ZelRemoteControlEqual(const ZelRemoteControl* a, const ZelRemoteControl* b);

/* True when the mode was newly stored. A mode already stored keeps its range. */
ZelBool ZelRemoteControlAddMode(ZelRemoteControl* rc, const ZelString* parameter, const ZelString* mode);
ZelBool ZelRemoteControlAddModeCStr(ZelRemoteControl* rc, const char* parameter, const char* mode);
ZelBool ZelRemoteControlAddModeRange(ZelRemoteControl* rc, const ZelString* parameter, const ZelString* mode,
                                     double min, double max);
ZelBool ZelRemoteControlAddModeRangeCStr(ZelRemoteControl* rc, const char* parameter, const char* mode,
                                         double min, double max);
ZelBool ZelRemoteControlInsert(ZelRemoteControl* rc, const ZelRemoteControlParameter* parameter,
                               const ZelRemoteControlMode* mode);
ZelRemoteControlParameter* ZelRemoteControlFindParameter(ZelRemoteControl* rc, const ZelString* name);
ZelRemoteControlParameter* ZelRemoteControlFindParameterCStr(ZelRemoteControl* rc, const char* name);

#endif
