#include "devices/ZelAudioDeviceDescription.h"

#include <string.h>

ZelAudioDeviceDescription* ZelAudioDeviceDescriptionConstruct(ZelAudioDeviceDescription* description,
                                                              const char* name, const char* manufacturer,
                                                              const char* identifier, uint32_t deviceType,
                                                              ZelAllocator* allocator)
{
    if (name == NULL || manufacturer == NULL || identifier == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&description->name, name, (uint32_t)strlen(name), allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&description->manufacturer, manufacturer, (uint32_t)strlen(manufacturer), allocator) == NULL)
    {
        ZelStringDestruct(&description->name);
        return NULL;
    }
    if (ZelStringConstructCStrLen(&description->identifier, identifier, (uint32_t)strlen(identifier), allocator) == NULL)
    {
        ZelStringDestruct(&description->manufacturer);
        ZelStringDestruct(&description->name);
        return NULL;
    }
    description->deviceType = deviceType;
    return description;
}

ZelAudioDeviceDescription* ZelAudioDeviceDescriptionConstructCopy(ZelAudioDeviceDescription* description,
                                                                  const ZelAudioDeviceDescription* other)
{
    if (ZelStringConstructCopy(&description->name, &other->name) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&description->manufacturer, &other->manufacturer) == NULL)
    {
        ZelStringDestruct(&description->name);
        return NULL;
    }
    if (ZelStringConstructCopy(&description->identifier, &other->identifier) == NULL)
    {
        ZelStringDestruct(&description->manufacturer);
        ZelStringDestruct(&description->name);
        return NULL;
    }
    description->deviceType = other->deviceType;
    return description;
}

ZelAudioDeviceDescription* ZelAudioDeviceDescriptionAssign(ZelAudioDeviceDescription* description,
                                                           const ZelAudioDeviceDescription* other)
{
    if (ZelStringAssign(&description->name, &other->name) == NULL ||
        ZelStringAssign(&description->manufacturer, &other->manufacturer) == NULL ||
        ZelStringAssign(&description->identifier, &other->identifier) == NULL)
        return NULL;
    description->deviceType = other->deviceType;
    return description;
}

void ZelAudioDeviceDescriptionDestruct(ZelAudioDeviceDescription* description)
{
    ZelStringDestruct(&description->identifier);
    ZelStringDestruct(&description->manufacturer);
    ZelStringDestruct(&description->name);
    description->deviceType = 0;
}
