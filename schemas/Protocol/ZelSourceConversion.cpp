#include "schemas/Protocol/ZelSourceConversion.h"

#include "schemas/Protocol/ZelSchemaProtocol.h"

namespace
{
template <typename Body>
const Body* Part_(const ZelSharedPtr* handle, bool content)
{
    if (handle == NULL || handle->object == NULL)
        return NULL;
    // Every protocol value body starts with its attributes and content handles.
    const ZelSharedPtr* parts = static_cast<const ZelSharedPtr*>(handle->object);
    return static_cast<const Body*>(parts[content ? 1 : 0].object);
}
} // namespace

ZelVector<ZelSessionProperty>* ZelVector_ZelSessionPropertyAppendProtocolIdentities(
    ZelVector<ZelSessionProperty>* properties, const ZelVector<ZelSharedPtr>* identities)
{
    if (identities == NULL)
        return NULL;
    for (const ZelSharedPtr* id = identities->begin; id != identities->end; ++id)
    {
        const ZelProtocolIdentityContentBody* c = Part_<ZelProtocolIdentityContentBody>(id, true);
        ZelSessionProperty property;
        if (ZelSessionPropertyConstructCStr(&property, c ? ZelStringCStr(&c->name) : "",
                                            c ? ZelStringCStr(&c->version) : "", properties->allocator) == NULL)
            continue;
        ZelVectorPushBack(properties, &property);
        ZelSessionPropertyDestruct(&property);
    }
    return properties;
}

ZelVector<ZelSharedPtr>* ZelVector_ZelProtocolIdentityAppendSessionProperties(
    ZelVector<ZelSharedPtr>* identities, const ZelVector<ZelSessionProperty>* properties)
{
    if (properties == NULL)
        return NULL;
    for (const ZelSessionProperty* p = properties->begin; p != properties->end; ++p)
    {
        ZelSharedPtr identity;
        if (ZelProtocolIdentityConstructCStr(&identity, ZelStringCStr(&p->name), ZelStringCStr(&p->value),
                                             identities->allocator) == NULL)
            continue;
        ZelVectorPushBack(identities, &identity);
        ZelSharedPtrDestruct(&identity);
    }
    return identities;
}

ZelRemoteControl* ZelRemoteControlConstructFromProtocol(ZelRemoteControl* rc, const ZelSharedPtr* handle,
                                                        ZelAllocator* allocator)
{
    const ZelProtocolRemoteControlAttributesBody* a = Part_<ZelProtocolRemoteControlAttributesBody>(handle, false);
    if (a == NULL || ZelRemoteControlConstruct(rc, &a->id, allocator) == NULL)
        return NULL;
    const ZelProtocolRemoteControlContentBody* c = Part_<ZelProtocolRemoteControlContentBody>(handle, true);
    if (c == NULL || !(c->presence & 0x1u))
        return rc;
    for (const ZelSharedPtr* p = c->parameter.begin; p != c->parameter.end; ++p)
    {
        const ZelProtocolRemoteControlParameterAttributesBody* pa =
            Part_<ZelProtocolRemoteControlParameterAttributesBody>(p, false);
        if (pa == NULL)
            continue;
        if ((pa->presence & 0x3u) == 0x3u)
            ZelRemoteControlAddModeRange(rc, &pa->id, &pa->mode, pa->min, pa->max);
        else
            ZelRemoteControlAddMode(rc, &pa->id, &pa->mode);
    }
    return rc;
}

ZelBool ZelVector_ZelProtocolRemoteControlParameterAppendRemoteControl(ZelVector<ZelSharedPtr>* parameters,
                                                                       const ZelMap_ZelRemoteControlParameter* map,
                                                                       ZelAllocator* allocator)
{
    for (auto p = ZelTreeBegin(map); p != ZelTreeEnd(map); p = *ZelTreeNext(&p))
    {
        const ZelMap_ZelRemoteControlMode* modes = &p->element.modes;
        for (auto m = ZelTreeBegin(modes); m != ZelTreeEnd(modes); m = *ZelTreeNext(&m))
        {
            ZelSharedPtr parameter;
            if (ZelProtocolRemoteControlParameterConstruct(&parameter, &p->element.name, &m->element.name,
                                                           allocator) == NULL)
                continue;
            // A range with only one end set would say something the record never said.
            bool whole = !m->element.hasRange ||
                         (ZelProtocolRemoteControlParameterSetMin(&parameter, m->element.min) != NULL &&
                          ZelProtocolRemoteControlParameterSetMax(&parameter, m->element.max) != NULL);
            if (whole)
                ZelVectorPushBack(parameters, &parameter);
            ZelSharedPtrDestruct(&parameter);
        }
    }
    return ZEL_TRUE;
}

ZelSharedPtr* ZelProtocolRemoteControlConstructFromRemoteControl(ZelSharedPtr* handle, const ZelRemoteControl* rc,
                                                                 ZelAllocator* allocator)
{
    if (ZelProtocolRemoteControlConstruct(handle, &rc->id, allocator) == NULL)
        return NULL;
    ZelVector<ZelSharedPtr> parameters;
    ZelVectorConstructDefault(&parameters, allocator);
    ZelVector_ZelProtocolRemoteControlParameterAppendRemoteControl(&parameters, &rc->parameters, allocator);
    ZelVector<ZelSharedPtr>* set = ZelProtocolRemoteControlSetParameter(handle, &parameters);
    ZelVectorDestruct(&parameters);
    if (set == NULL)
    {
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    return handle;
}

ZelStringPair* ZelStringPairConstructFromProtocolProperty(ZelStringPair* pair, const ZelSharedPtr* handle)
{
    const ZelProtocolPropertyContentBody* c = Part_<ZelProtocolPropertyContentBody>(handle, true);
    if (c == NULL)
        return NULL;
    ZelAllocator* allocator = c->name.allocator ? c->name.allocator : c->allocator;
    return ZelStringPairConstructCStr(pair, ZelStringCStr(&c->name), ZelStringCStr(&c->value), allocator);
}

ZelSharedPtr* ZelProtocolSsrcMapConstructFromSourceSsrc(ZelSharedPtr* handle, const ZelSourceSsrcMap* group,
                                                        ZelAllocator* allocator)
{
    ZelVector<uint32_t> ssrc;
    ZelVectorConstructDefault(&ssrc, allocator);
    const uint32_t values[] = {group->ssrc, group->secondarySsrc};
    ZelSharedPtr* result = NULL;
    if (ZelVectorInsertRange(&ssrc, ssrc.end, values, values + 2))
        result = ZelProtocolSsrcMapConstruct(handle, &ssrc, group->connectionId, allocator);
    ZelVectorDestruct(&ssrc);
    return result;
}

// Groups from the received maps: a map with one SSRC gives the primary alone, an empty one none.
static void SsrcGroupsFromMaps_(ZelSource* source, const ZelVector<ZelSharedPtr>* maps, ZelAllocator* allocator)
{
    ZelVector<ZelSourceSsrcMap> groups;
    ZelVectorConstructDefault(&groups, allocator);
    for (const ZelSharedPtr* m = maps->begin; m != maps->end; ++m)
    {
        const ZelProtocolSsrcMapContentBody* c = Part_<ZelProtocolSsrcMapContentBody>(m, true);
        const ZelProtocolSsrcMapAttributesBody* a = Part_<ZelProtocolSsrcMapAttributesBody>(m, false);
        if (c == NULL || ZelVectorSize(&c->ssrc) == 0)
            continue;
        ZelSourceSsrcMap group;
        ZelSourceSsrcMapConstruct(&group, c->ssrc.begin[0]);
        if (ZelVectorSize(&c->ssrc) >= 2)
        {
            group.secondarySsrc = c->ssrc.begin[1];
            group.hasSecondarySsrc = 1;
            group.connectionId = (uint16_t)(a ? a->connId : 0);
            group.hasConnectionId = 1;
        }
        ZelVectorPushBack(&groups, &group);
    }
    if (ZelVectorSize(&groups) != 0)
        ZelVectorSwap(&source->ssrcs, &groups);
    ZelVectorDestruct(&groups);
}

ZelSource* ZelSourceConstructFromProtocol(ZelSource* source, const ZelSharedPtr* handle, ZelAllocator* allocator)
{
    const ZelProtocolSourceAttributesBody* a = Part_<ZelProtocolSourceAttributesBody>(handle, false);
    ZelSourceType type;
    if (a == NULL || !ZelSourceTypeFromShortName(ZelStringCStr(&a->type), &type))
        return NULL;
    ZelString id;
    bool idMade = (a->presence & 0x1u) ? ZelStringConstructCopy(&id, &a->idStr) != NULL
                                        : ZelStringConstructFormatted(&id, allocator, "%u", a->id) != NULL;
    if (!idMade)
        return NULL;
    ZelSource* made = ZelSourceConstruct(source, (int32_t)type, &id, allocator);
    ZelStringDestruct(&id);
    if (made == NULL)
        return NULL;
    // A source without the name or signal it was sent with would be a different source.
    if (((a->presence & 0x4u) && ZelStringAssign(&source->name, &a->name) == NULL) ||
        ((a->presence & 0x8u) && ZelStringAssign(&source->signalType, &a->signal) == NULL))
    {
        ZelSourceDestruct(source);
        return NULL;
    }
    const ZelProtocolSourceContentBody* c = Part_<ZelProtocolSourceContentBody>(handle, true);
    if (c != NULL && (c->presence & 0x4u))
    {
        ZelRemoteControl rc;
        if (ZelRemoteControlConstructFromProtocol(&rc, &c->rc, allocator) != NULL)
        {
            // An exchange cannot stop halfway, as an assignment that runs out of memory can.
            ZelRemoteControlSwap(&source->remoteControl, &rc);
            ZelRemoteControlDestruct(&rc);
        }
    }
    if (c != NULL && (c->presence & 0x1u))
    {
        for (const ZelSharedPtr* p = c->properties.begin; p != c->properties.end; ++p)
        {
            ZelStringPair pair;
            if (ZelStringPairConstructFromProtocolProperty(&pair, p) == NULL)
                continue;
            ZelVectorPushBack(&source->properties, &pair);
            ZelStringPairDestruct(&pair);
        }
    }
    if (c != NULL && (c->presence & 0x2u))
    {
        SsrcGroupsFromMaps_(source, &c->ssrcMap, allocator);
    }
    else
    {
        ZelSourceSetSsrc(source, a->id);
        if ((a->presence & 0x2u) && ZelVectorSize(&source->ssrcs) != 0)
        {
            source->ssrcs.begin[0].secondarySsrc = a->secondaryId;
            source->ssrcs.begin[0].hasSecondarySsrc = 1;
        }
    }
    if (a->presence & 0x10u)
        source->processing = a->dyn;
    return source;
}

ZelSharedPtr* ZelProtocolSourceConstructFromSource(ZelSharedPtr* handle, const ZelSource* source,
                                                   ZelAllocator* allocator)
{
    // The model keeps a primary entry; an emptied list is still read no further than its end.
    const ZelSourceSsrcMap* first = ZelVectorSize(&source->ssrcs) != 0 ? source->ssrcs.begin : NULL;
    if (ZelProtocolSourceConstructCStr(handle, first ? first->ssrc : 0,
                                       ZelSourceTypeGetShortName((ZelSourceType)source->type), allocator) == NULL)
        return NULL;
    bool ok = ZelProtocolSourceSetIdStrCStr(handle, ZelStringCStr(&source->id)) != NULL;
    if (ok && ZelStringLength(&source->name) != 0)
        ok = ZelProtocolSourceSetName(handle, &source->name) != NULL;
    if (ok && ZelStringLength(&source->signalType) != 0)
        ok = ZelProtocolSourceSetSignal(handle, &source->signalType) != NULL;
    if (ok && first && first->hasSecondarySsrc)
        ok = ZelProtocolSourceSetSecondaryId(handle, first->secondarySsrc) != NULL;
    if (ok && ZelStringLength(&source->remoteControl.id) != 0)
    {
        ZelSharedPtr rc;
        if (ZelProtocolRemoteControlConstructFromRemoteControl(&rc, &source->remoteControl, allocator) != NULL)
        {
            ok = ZelProtocolSourceSetRc(handle, &rc) != NULL;
            ZelSharedPtrDestruct(&rc);
        }
    }
    ZelVector<ZelSharedPtr> children;
    ZelVectorConstructDefault(&children, allocator);
    for (const ZelStringPair* p = source->properties.begin; ok && p != source->properties.end; ++p)
    {
        ZelSharedPtr property;
        if (ZelProtocolPropertyConstructCStr(&property, ZelStringCStr(&p->first), ZelStringCStr(&p->second),
                                             allocator) == NULL)
            continue;
        ZelVectorPushBack(&children, &property);
        ZelSharedPtrDestruct(&property);
    }
    ok = ok && ZelProtocolSourceSetProperties(handle, &children) != NULL;
    ZelVectorClear(&children);
    for (const ZelSourceSsrcMap* g = source->ssrcs.begin; ok && g != source->ssrcs.end; ++g)
    {
        ZelSharedPtr map;
        if (ZelProtocolSsrcMapConstructFromSourceSsrc(&map, g, allocator) == NULL)
            continue;
        ZelVectorPushBack(&children, &map);
        ZelSharedPtrDestruct(&map);
    }
    ok = ok && ZelProtocolSourceSetSsrcMap(handle, &children) != NULL;
    ZelVectorDestruct(&children);
    if (ok && !source->processing)
        ok = ZelProtocolSourceSetDyn(handle, 0) != NULL;
    if (!ok)
    {
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    return handle;
}
