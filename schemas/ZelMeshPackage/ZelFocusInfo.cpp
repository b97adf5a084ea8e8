#include "schemas/ZelMeshPackage/ZelFocusInfo.h"

#include "model/ZelRecordMembers.h"
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"

static const uint32_t kFocusLeave_ = 1;       /* FocusEvent "leave" */
static const uint32_t kContactUriBit_ = 2u;   /* Focus contactUri */
static const uint32_t kConferenceIdBit_ = 4u; /* Focus conferenceId */
static const uint32_t kGatewayBit_ = 1u;      /* Mesh gateway */
static const uint32_t kFociBit_ = 2u;         /* Mesh foci */

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

ZelMeshInfo* ZelMeshInfoConstructFromPackage(ZelMeshInfo* mesh, const ZelSharedPtr* entry,
                                             const ZelString* defaultReference, ZelAllocator* allocator)
{
    const ZelMeshPkgFocusBody* body = BodyOf_<ZelMeshPkgFocusBody>(entry);
    const ZelMeshPkgFocusContentBody* content =
        body != NULL ? BodyOf_<ZelMeshPkgFocusContentBody>(&body->content) : NULL;
    if (content == NULL)
        return NULL;
    const ZelString* reference =
        (content->presence & kConferenceIdBit_) != 0 ? &content->conferenceId : defaultReference;
    if (ZelStringConstructCStr(&mesh->id, ZelStringCStr(&content->id), allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&mesh->displayText, ZelStringCStr(&content->displayText), allocator) == NULL)
    {
        ZelStringDestruct(&mesh->id);
        return NULL;
    }
    if (ZelStringConstructCStr(&mesh->reference, reference != NULL ? ZelStringCStr(reference) : "",
                               allocator) == NULL)
    {
        ZelStringDestruct(&mesh->displayText);
        ZelStringDestruct(&mesh->id);
        return NULL;
    }
    /* A contact that does not parse is treated as absent: the entry still names its conference. */
    const ZelBool hasContact =
        (content->presence & kContactUriBit_) != 0 && ZelVectorSize(&content->contactUri) > 0;
    if ((!hasContact || ZelUriConstructCStr(&mesh->contactUri, ZelStringCStr(content->contactUri.begin),
                                            allocator) == NULL) &&
        ZelUriConstructDefault(&mesh->contactUri, allocator) == NULL)
    {
        ZelStringDestruct(&mesh->reference);
        ZelStringDestruct(&mesh->displayText);
        ZelStringDestruct(&mesh->id);
        return NULL;
    }
    return mesh;
}

typedef ZelRecordMembers<ZelMeshInfo, &ZelMeshInfo::id, &ZelMeshInfo::displayText, &ZelMeshInfo::reference,
                         &ZelMeshInfo::contactUri>
    MeshMembers_;

ZelMeshInfo* ZelMeshInfoConstructCopy(ZelMeshInfo* mesh, const ZelMeshInfo* other)
{
    return MeshMembers_::ConstructCopy(mesh, other);
}

ZelMeshInfo* ZelMeshInfoAssign(ZelMeshInfo* mesh, const ZelMeshInfo* other)
{
    return MeshMembers_::Assign(mesh, other);
}

void ZelMeshInfoDestruct(ZelMeshInfo* mesh)
{
    MeshMembers_::Destruct(mesh);
}

ZelFocusInfo* ZelFocusInfoConstructFromPackage(ZelFocusInfo* focus, const ZelSharedPtr* element,
                                               const ZelString* defaultReference, ZelAllocator* allocator)
{
    const ZelMeshPkgMeshBody* body = BodyOf_<ZelMeshPkgMeshBody>(element);
    const ZelMeshPkgMeshContentBody* content =
        body != NULL ? BodyOf_<ZelMeshPkgMeshContentBody>(&body->content) : NULL;
    if (content == NULL || ZelStringConstructCStr(&focus->id, ZelStringCStr(&content->id), allocator) == NULL)
        return NULL;
    focus->hasGateway = (content->presence & kGatewayBit_) != 0 ? 1 : 0;
    if (ZelStringConstructCStr(&focus->gateway, focus->hasGateway ? ZelStringCStr(&content->gateway) : "",
                               allocator) == NULL)
    {
        ZelStringDestruct(&focus->id);
        return NULL;
    }
    ZelVectorConstructEmpty(&focus->meshes, allocator);
    ZelVectorConstructEmpty(&focus->departed, allocator);
    if ((content->presence & kFociBit_) == 0)
        return focus;
    for (const ZelSharedPtr* entry = content->foci.begin; entry != content->foci.end; ++entry)
    {
        const ZelMeshPkgFocusBody* entryBody = BodyOf_<ZelMeshPkgFocusBody>(entry);
        const ZelMeshPkgFocusContentBody* entryContent =
            entryBody != NULL ? BodyOf_<ZelMeshPkgFocusContentBody>(&entryBody->content) : NULL;
        if (entryContent == NULL)
            continue;
        /* Only a leave takes a mesh away; an entry with any other event is still there. */
        if (entryContent->event == kFocusLeave_)
        {
            ZelVectorPushBack(&focus->departed, &entryContent->id);
            continue;
        }
        ZelMeshInfo mesh;
        if (ZelMeshInfoConstructFromPackage(&mesh, entry, defaultReference, allocator) == NULL)
            continue;
        ZelVectorPushBack(&focus->meshes, &mesh);
        ZelMeshInfoDestruct(&mesh);
    }
    return focus;
}

typedef ZelRecordMembers<ZelFocusInfo, &ZelFocusInfo::id, &ZelFocusInfo::gateway, &ZelFocusInfo::meshes,
                         &ZelFocusInfo::departed, &ZelFocusInfo::hasGateway>
    FocusMembers_;

ZelFocusInfo* ZelFocusInfoConstructCopy(ZelFocusInfo* focus, const ZelFocusInfo* other)
{
    return FocusMembers_::ConstructCopy(focus, other);
}

ZelFocusInfo* ZelFocusInfoAssign(ZelFocusInfo* focus, const ZelFocusInfo* other)
{
    return FocusMembers_::Assign(focus, other);
}

void ZelFocusInfoDestruct(ZelFocusInfo* focus)
{
    FocusMembers_::Destruct(focus);
}
