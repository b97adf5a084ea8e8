#ifndef SCHEMAS_ZELMESHPACKAGE_ZELFOCUSINFO_H
#define SCHEMAS_ZELMESHPACKAGE_ZELFOCUSINFO_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/ZelVector.h"

/* One conference of a mesh as a member hears of it: a "foci" entry of a mesh notification. */
typedef struct ZelMeshInfo
{
    ZelString id;
    ZelString displayText;
    ZelString reference; /* the conference id on the mesh's side */
    ZelUri contactUri;   /* empty when the entry gave none or none that parses */
} ZelMeshInfo;

/* From a "foci" element that does not leave; the reference is the entry's conferenceId when it has
   one, else defaultReference. NULL, with nothing left allocated, on failure. */
ZelMeshInfo* ZelMeshInfoConstructFromPackage(ZelMeshInfo* mesh, const ZelSharedPtr* entry,
                                             const ZelString* defaultReference, ZelAllocator* allocator);
ZelMeshInfo* ZelMeshInfoConstructCopy(ZelMeshInfo* mesh, const ZelMeshInfo* other);
ZelMeshInfo* ZelMeshInfoAssign(ZelMeshInfo* mesh, const ZelMeshInfo* other);
void ZelMeshInfoDestruct(ZelMeshInfo* mesh);

template <>
struct ZelElementTraits<ZelMeshInfo>
    : ZelRecordElementTraits<ZelMeshInfo, ZelMeshInfoConstructCopy, ZelMeshInfoAssign, ZelMeshInfoDestruct>
{
};

/* One mesh the conference belongs to: a "meshes" entry, with the conferences that are in it and
   the ids of those that left it. */
typedef struct ZelFocusInfo
{
    ZelString id;
    ZelString gateway;
    uint8_t hasGateway;
    ZelVector<ZelMeshInfo> meshes;
    ZelVector<ZelString> departed;
} ZelFocusInfo;

/* From a "meshes" element: entries that leave give their ids to departed, the others become
   records (see ZelMeshInfoConstructFromPackage); an entry that cannot be built or kept is left out.
   NULL only when the focus itself cannot be built. */
ZelFocusInfo* ZelFocusInfoConstructFromPackage(ZelFocusInfo* focus, const ZelSharedPtr* element,
                                               const ZelString* defaultReference, ZelAllocator* allocator);
ZelFocusInfo* ZelFocusInfoConstructCopy(ZelFocusInfo* focus, const ZelFocusInfo* other);
ZelFocusInfo* ZelFocusInfoAssign(ZelFocusInfo* focus, const ZelFocusInfo* other);
void ZelFocusInfoDestruct(ZelFocusInfo* focus);

template <>
struct ZelElementTraits<ZelFocusInfo> : ZelRecordElementTraits<ZelFocusInfo, ZelFocusInfoConstructCopy,
                                                               ZelFocusInfoAssign, ZelFocusInfoDestruct>
{
};

#endif
