/*
 * Appends one payload format to another's association list, after walking what the new format
 * leads to and refusing when the receiving media turns up there. The walk uses an explicit stack,
 * so a long chain costs allocator memory and not call depth.
 */
#include "Zel/Ice/ZelMediaAssociation.h"

/* Whether `from` is `target` or leads to it through its associations. Each format is visited once,
   so shared associations cost no more than the formats there are. */
static ZelMediaAssociationResult Reaches_(const ZelSharedPtr* from, const ZelMedia* target, ZelAllocator* allocator)
{
    ZelVector<const ZelSharedPtr*> pending, seen;
    ZelVectorConstructDefault(&pending, allocator);
    ZelVectorConstructDefault(&seen, allocator);
    ZelMediaAssociationResult reach =
        ZelVectorPushBack(&pending, &from) ? ZEL_MEDIA_ASSOCIATION_ADDED : ZEL_MEDIA_ASSOCIATION_NO_MEMORY;
    while (reach == ZEL_MEDIA_ASSOCIATION_ADDED && ZelVectorSize(&pending) > 0)
    {
        const ZelSharedPtr* format = *ZelVectorBack(&pending);
        ZelVectorPopBack(&pending);
        const ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
        if (media == target)
        {
            reach = ZEL_MEDIA_ASSOCIATION_LOOP;
            break;
        }
        // Identity decides here, not equality: two equal formats in separate objects can have
        // different associations.
        bool visited = false;
        for (const ZelSharedPtr* const* s = seen.begin; !visited && s != seen.end; ++s)
            visited = (*s)->object == format->object;
        if (visited)
            continue;
        if (!ZelVectorPushBack(&seen, &format))
            reach = ZEL_MEDIA_ASSOCIATION_NO_MEMORY;
        for (const ZelSharedPtr* a = media->associatedFormats.begin;
             reach == ZEL_MEDIA_ASSOCIATION_ADDED && a != media->associatedFormats.end; ++a)
            if (!ZelVectorPushBack(&pending, &a))
                reach = ZEL_MEDIA_ASSOCIATION_NO_MEMORY;
    }
    ZelVectorDestruct(&pending);
    ZelVectorDestruct(&seen);
    return reach;
}

ZelMediaAssociationResult ZelMediaAddAssociatedFormat(ZelMedia* media, const ZelSharedPtr* format)
{
    // If rtx already names H264, adding rtx to H264 walks from rtx to H264 and reports a loop,
    // with the list unchanged. Adding one format twice closes no loop and is accepted.
    ZelMediaAssociationResult result = Reaches_(format, media, media->allocator);
    if (result == ZEL_MEDIA_ASSOCIATION_ADDED && !ZelVectorPushBack(&media->associatedFormats, format))
        result = ZEL_MEDIA_ASSOCIATION_NO_MEMORY;
    return result;
}
