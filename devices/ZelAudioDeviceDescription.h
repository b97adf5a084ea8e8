#ifndef DEVICES_ZELAUDIODEVICEDESCRIPTION_H
#define DEVICES_ZELAUDIODEVICEDESCRIPTION_H

#include "Zel/Os/ZelString.h"

/* What the platform reports of one audio endpoint; devices copy it at construction. */
typedef struct ZelAudioDeviceDescription
{
    ZelString name;
    ZelString manufacturer;
    ZelString identifier;
    uint32_t deviceType;
} ZelAudioDeviceDescription;

ZelAudioDeviceDescription* ZelAudioDeviceDescriptionConstruct(ZelAudioDeviceDescription* description,
                                                              const char* name, const char* manufacturer,
                                                              const char* identifier, uint32_t deviceType,
                                                              ZelAllocator* allocator);
ZelAudioDeviceDescription* ZelAudioDeviceDescriptionConstructCopy(ZelAudioDeviceDescription* description,
                                                                  const ZelAudioDeviceDescription* other);
ZelAudioDeviceDescription* ZelAudioDeviceDescriptionAssign(ZelAudioDeviceDescription* description,
                                                           const ZelAudioDeviceDescription* other);
void ZelAudioDeviceDescriptionDestruct(ZelAudioDeviceDescription* description);

template <>
struct ZelElementTraits<ZelAudioDeviceDescription>
    : ZelRecordElementTraits<ZelAudioDeviceDescription, ZelAudioDeviceDescriptionConstructCopy,
                             ZelAudioDeviceDescriptionAssign, ZelAudioDeviceDescriptionDestruct>
{
};

#endif
