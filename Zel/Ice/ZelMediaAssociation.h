#ifndef ZEL_ICE_ZELMEDIAASSOCIATION_H
#define ZEL_ICE_ZELMEDIAASSOCIATION_H

#include "Zel/Ice/ZelMedia.h"

/* Associations between payload formats ("rtx" naming the format it repeats, "red" the formats it
   carries) as signaling translations read them from a peer. */

typedef enum ZelMediaAssociationResult
{
    ZEL_MEDIA_ASSOCIATION_ADDED = 0,
    /* The format is the media itself or leads back to it: an association that would hold a shared
       reference to itself, which nothing frees (and comparing it would never end). */
    ZEL_MEDIA_ASSOCIATION_LOOP = 1,
    ZEL_MEDIA_ASSOCIATION_NO_MEMORY = 2
} ZelMediaAssociationResult;

/* Appends a shared copy of the format to the media's associated formats unless that closes a loop. */
ZelMediaAssociationResult ZelMediaAddAssociatedFormat(ZelMedia* media, const ZelSharedPtr* format);

#endif
