/*
 * Manages the pool of pictures and decides which serve as references. Short-term pictures are kept
 * oldest first, long-term ones by index, and a picture marked both as a normal and as a base
 * reference has two entries. A decoder takes a free picture, prepares the reference lists for its
 * slices and then applies the stream's marking. An encoder takes a picture together with the
 * marking commands written for it, prepares lists along with the commands that reproduce them, and
 * then runs those marking commands through the same code the decoder uses.
 */
#include "codecs/H264/ZelH264Dpb.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "codecs/H264/ZelH264CodecError.h"

#include <algorithm>
#include <string.h>

namespace
{

constexpr uint16_t kLumaPadding_ = 32;
constexpr uint16_t kChromaPadding_ = 16;
constexpr uint32_t kUnlimited_ = 0xFFFFFFFFu;

ZelAllocator* Allocator_(const ZelH264Dpb* dpb)
{
    return &dpb->allocator->allocator;
}

// The held slots protect pictures from being released by marking, independently of the reference
// lists.
bool IsHeld_(const ZelH264Dpb* dpb, const ZelPaddedImage* picture)
{
    return picture != NULL && (picture == dpb->held[0] || picture == dpb->held[1]);
}

// Resets a picture so that it can be reused, unless a held slot still names it;
// ZelH264DpbReleaseHeld deals with those later. NULL is accepted.
void Release_(ZelH264Dpb* dpb, ZelPaddedImage* picture)
{
    if (picture != NULL && !IsHeld_(dpb, picture))
        ZelPaddedImageResetPadding(picture);
}

// A picture carries two independent marks, for its normal and its base result. The marking
// functions take base to choose the one they work on.
uint8_t* Mark_(ZelPaddedImage* picture, ZelBool base)
{
    return base ? &picture->baseRefMark : &picture->refMark;
}

bool HasMark_(const ZelPaddedImage* picture)
{
    return picture->refMark || picture->baseRefMark;
}

/* Whether a picture may enter a list built with or without use_ref_base_pic_flag. */
bool Qualifies_(const ZelPaddedImage* picture, ZelBool base)
{
    // For base lists a normally marked picture also qualifies if it has no base result of its own,
    // since its normal result is then the one to predict from.
    return base ? (picture->baseRefMark || (picture->refMark && picture->ownBase == NULL))
                : picture->refMark != 0;
}

/* Appends to a 17-entry list; false when it is full. */
bool Append_(ZelPaddedImage** list, uint32_t* count, ZelPaddedImage* picture)
{
    if (*count >= ZEL_H264_DPB_LIST_SIZE)
        return false;
    list[(*count)++] = picture;
    return true;
}

bool Contains_(ZelPaddedImage* const* list, uint32_t count, const ZelPaddedImage* picture)
{
    return std::find(list, list + count, picture) != list + count;
}

void RemoveAt_(ZelPaddedImage** list, uint32_t* count, uint32_t index)
{
    // Closes the gap without changing the order, which the sliding window depends on, and keeps
    // the unused tail NULL. The index must be below *count.
    memmove(list + index, list + index + 1, (*count - index - 1) * sizeof(*list));
    list[--*count] = NULL;
}

void RemoveAll_(ZelPaddedImage** list, uint32_t* count, const ZelPaddedImage* picture)
{
    // Runs from the end so that a removal does not shift entries still to be checked.
    for (uint32_t i = *count; i-- > 0;)
        if (list[i] == picture)
            RemoveAt_(list, count, i);
}

/* Drops one mark of a listed picture: the entry leaves the list, and the picture is released when
   it keeps no other mark. */
void DropMark_(ZelH264Dpb* dpb, ZelPaddedImage** list, uint32_t* count, uint32_t index, ZelBool base)
{
    ZelPaddedImage* picture = list[index];
    *Mark_(picture, base) = 0;
    RemoveAt_(list, count, index);
    // With the other mark still set, the picture's second entry stays listed and the picture stays
    // in use. With no mark left, any remaining entry goes as well, so the list cannot point at a
    // released picture.
    if (!HasMark_(picture))
    {
        RemoveAll_(list, count, picture);
        Release_(dpb, picture);
    }
}

uint32_t WrapPicNum_(const ZelH264Dpb* dpb, int64_t picNumX)
{
    // Brings a picture number into 0 to maxFrameNum - 1, also when it is negative: with 16 frame
    // numbers, -3 becomes (-3 + 16) % 16 = 13. The remainder of a negative number is negative in
    // C++, hence the second step. An unset maxFrameNum counts as 1 and gives 0.
    const int64_t max = dpb->maxFrameNum != 0 ? dpb->maxFrameNum : 1;
    return static_cast<uint32_t>(((picNumX % max) + max) % max);
}

bool AppendShort_(ZelH264Dpb* dpb, ZelPaddedImage* picture, ZelBool base)
{
    // Appending makes the picture the newest. Marking the same picture again for the other result
    // adds a second entry right behind the first. When the list is full, the picture is left
    // unmarked.
    if (!Append_(dpb->shortTerm, &dpb->shortTermCount, picture))
        return false;
    picture->inUse = 1;
    picture->longTerm = 0;
    *Mark_(picture, base) = 1;
    return true;
}

ZelPaddedImage* NewPicture_(ZelH264Dpb* dpb, uint32_t width, uint32_t height, uint8_t isReference)
{
    ZelPaddedImage* picture = ZelAllocatorNew_<ZelPaddedImage>(Allocator_(dpb));
    if (picture == NULL)
        return NULL;
    if (ZelPaddedImageConstruct(picture, width, height, kLumaPadding_, kChromaPadding_, dpb->sideDataCount,
                                ZEL_FALSE, isReference, dpb->allocator) == NULL)
    {
        ZelAllocatorDeallocate(Allocator_(dpb), picture, sizeof(*picture));
        return NULL;
    }
    // The id is used up only after construction has succeeded.
    picture->pictureId = dpb->nextPictureId++;
    return picture;
}

void DeleteChain_(ZelPaddedImage* picture)
{
    while (picture != NULL)
    {
        // Read before the deletion, which ends the life of the link.
        ZelPaddedImage* next = picture->next;
        ZelPaddedImageDelete(picture);
        picture = next;
    }
}

/* The marking of dec_ref_pic_marking() after a picture, shared by the decoder and the encoder. */
uint32_t ApplyMarking_(ZelH264Dpb* dpb, const ZelH264RefPicMarking* marking, ZelPaddedImage* current,
                       ZelBool base, ZelBool* mmco5)
{
    // With adaptive marking, the stream's commands alone decide what leaves the lists, and the
    // sliding window does not run. The list ends at operation 0 or after ZEL_H264_MAX_MMCO
    // commands. Commands already carried out stay in effect when a later one fails.
    if (marking->adaptive_ref_pic_marking_mode_flag)
    {
        bool markedLong = false;
        for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO && marking->memory_management_control_operation[i] != 0;
             ++i)
        {
            // The distance is counted back from the current picture: frame number 5 with a coded
            // value of 1 names picture 3. The signed 64-bit result may be negative, as for frame
            // number 1 and a value of 2, which gives -2; WrapPicNum_ turns that into 14 when there
            // are 16 frame numbers.
            const int64_t picNumX =
                int64_t(current->frameNum) - marking->difference_of_pic_nums_minus1[i] - 1;
            switch (marking->memory_management_control_operation[i])
            {
            case 1:
                ZelH264DpbUnmarkShortTerm(dpb, static_cast<int32_t>(picNumX), base);
                break;
            case 2:
                ZelH264DpbUnmarkLongTerm(dpb, marking->long_term_pic_num[i], base);
                break;
            case 3:
                if (uint32_t r = ZelH264DpbShortToLong(dpb, static_cast<int32_t>(picNumX),
                                                       marking->long_term_frame_idx[i]))
                    return r;
                break;
            case 4:
                // The coded value is one above the largest index, so 0 becomes -1 and means no
                // long-term pictures at all.
                ZelH264DpbSetMaxLongTermIdx(dpb, int32_t(marking->max_long_term_frame_idx_plus1[i]) - 1);
                break;
            case 5:
                // The flag is only ever set here, so the caller has to start it at false.
                ZelH264DpbUnmarkAll(dpb);
                *mmco5 = ZEL_TRUE;
                break;
            case 6:
                if (uint32_t r =
                        ZelH264DpbMarkCurrentLong(dpb, current, base, marking->long_term_frame_idx[i]))
                    return r;
                markedLong = true;
                break;
            default:
                break;
            }
        }
        // Without operation 6 the current picture becomes a short-term reference; with it, the
        // picture is already in the long-term list and must not be entered in both.
        if (!markedLong && !AppendShort_(dpb, current, base))
            return ZEL_H264_ERR_MISSING_REFERENCE;
        return ZEL_H264_OK;
    }
    if (marking->long_term_reference_flag)
    {
        // The current picture becomes the one long-term reference, and everything older is
        // flushed. A picture with its own base result may already have entered the list in the
        // base pass, so no flush is done for it.
        if (dpb->shortTermCount + dpb->longTermCount != 0 && current->ownBase == NULL)
            ZelH264DpbFlush(dpb, 0, current);
        if (uint32_t r = ZelH264DpbMarkCurrentLong(dpb, current, base, 0))
            return r;
        dpb->maxLongTermFrameIdx = 0;
    }
    else if (!AppendShort_(dpb, current, base))
        return ZEL_H264_ERR_MISSING_REFERENCE;
    // Runs after the current picture was added, so that picture counts towards the limit.
    ZelH264DpbSlidingWindow(dpb);
    return ZEL_H264_OK;
}

/* The first picture of the pool a new reference may go into; the spare stays for non-references. */
ZelPaddedImage* FreeForEncoder_(ZelH264Dpb* dpb)
{
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        if (!dpb->pictures[i]->inUse && dpb->pictures[i] != dpb->spare)
            return dpb->pictures[i];
    return NULL;
}

void SetSingleReference_(ZelH264Dpb* dpb, ZelPaddedImage* picture)
{
    // A missing picture leaves the list as it was; callers that look at listSize[0] afterwards can
    // then fall back on another source.
    if (picture == NULL)
        return;
    dpb->list[0][0] = picture;
    dpb->listSize[0] = 1;
}

/* Newest first; a picture with two entries is visited once. */
template <typename Visit>
void ForShortTermNewestFirst_(ZelH264Dpb* dpb, Visit visit)
{
    for (uint32_t i = dpb->shortTermCount; i-- > 0;)
    {
        ZelPaddedImage* picture = dpb->shortTerm[i];
        // The two entries of a picture are neighbours, so comparing with the next older entry is
        // enough; the visit happens at the older of the two. The visitor returns false to stop
        // early.
        if (i > 0 && dpb->shortTerm[i - 1] == picture)
            continue;
        if (!visit(picture))
            return;
    }
}

int32_t ClassOf_(uint32_t mode, const ZelPaddedImage* picture)
{
    // Mode 2 alternates classes 0 and 1. Mode 3 repeats 0, 2, 1, 2 over four positions, so the
    // picture in the middle of the cycle is more important than its neighbours. Mode 4 takes the
    // class stored when the picture was handed out.
    if (mode == 2)
        return picture->cyclePosition & 1;
    if (mode == 3)
    {
        const uint32_t p = picture->cyclePosition % 4;
        return p == 0 ? 0 : p == 2 ? 1 : 2;
    }
    if (mode == 4)
        return picture->temporalClass;
    return 0;
}

} // namespace

ZelH264Dpb* ZelH264DpbConstruct(ZelH264Dpb* dpb, uint32_t maxNumRefFrames, uint32_t width, uint32_t height,
                                uint32_t sideDataCount, ZelBool encoder, uint32_t longTermSlots,
                                ZelAlignedAllocator* allocator)
{
    if (dpb == NULL || allocator == NULL || maxNumRefFrames > ZEL_H264_MAX_REF_FRAMES)
        return NULL;
    // maxFrameNum is the one field that survives the wipe, so it must hold a meaningful value
    // before this call.
    const uint32_t maxFrameNum = dpb->maxFrameNum;
    memset(dpb, 0, sizeof(*dpb));
    dpb->maxFrameNum = maxFrameNum;
    dpb->allocator = allocator;
    dpb->sideDataCount = sideDataCount;
    dpb->encoder = encoder ? 1 : 0;
    dpb->maxNumRefFrames = maxNumRefFrames;
    dpb->longTermSlots = longTermSlots;
    dpb->maxLongTermFrameIdx = encoder ? int32_t(longTermSlots) - 1 : 0;
    // One before frame number 0, so that a stream starting at 0 shows no gap. lastLongTermIdx of
    // -1 likewise makes the first long-term index 0.
    dpb->prevRefFrameNum = maxFrameNum - 1;
    dpb->lastLongTermIdx = -1;
    // Three pictures beyond the references. The last one is the spare, which an encoder uses for
    // pictures that will not be referenced.
    const uint32_t count = maxNumRefFrames + 3;
    dpb->pictures =
        static_cast<ZelPaddedImage**>(ZelAllocatorAllocate(Allocator_(dpb), count * sizeof(ZelPaddedImage*)));
    if (dpb->pictures == NULL)
        return NULL;
    // pictureCount itself is the loop variable, so when a picture cannot be created it is exactly
    // the number of pictures to delete again.
    for (; dpb->pictureCount < count; ++dpb->pictureCount)
    {
        const bool last = dpb->pictureCount + 1 == count;
        ZelPaddedImage* picture = NewPicture_(dpb, width, height, last ? 0 : dpb->encoder);
        if (picture == NULL)
        {
            while (dpb->pictureCount > 0)
                ZelPaddedImageDelete(dpb->pictures[--dpb->pictureCount]);
            ZelAllocatorDeallocate(Allocator_(dpb), dpb->pictures, count * sizeof(ZelPaddedImage*));
            dpb->pictures = NULL;
            return NULL;
        }
        dpb->pictures[dpb->pictureCount] = picture;
    }
    dpb->spare = dpb->pictures[count - 1];
    return dpb;
}

void ZelH264DpbDestruct(ZelH264Dpb* dpb)
{
    if (dpb == NULL || dpb->pictures == NULL)
        return;
    // The chain of smaller images behind a picture goes first and is unlinked, so that deleting
    // the picture finds nothing behind it.
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
    {
        DeleteChain_(dpb->pictures[i]->next);
        dpb->pictures[i]->next = NULL;
        ZelPaddedImageDelete(dpb->pictures[i]);
    }
    // The size passed back is computed from pictureCount, so the count may be cleared only
    // afterwards. With pictures at NULL, a second call does nothing.
    ZelAllocatorDeallocate(Allocator_(dpb), dpb->pictures, dpb->pictureCount * sizeof(ZelPaddedImage*));
    dpb->pictures = NULL;
    dpb->pictureCount = 0;
}

void ZelH264DpbFlush(ZelH264Dpb* dpb, uint32_t mode, ZelPaddedImage* keep)
{
    // Lists are emptied before pictures are released, so no entry refers to a released one. keep
    // is left out of the release, though it loses its list entry as well; the marking that asks
    // for the flush enters it again. NULL keeps none.
    memset(dpb->shortTerm, 0, sizeof(dpb->shortTerm));
    memset(dpb->longTerm, 0, sizeof(dpb->longTerm));
    memset(dpb->list, 0, sizeof(dpb->list));
    dpb->shortTermCount = dpb->longTermCount = 0;
    dpb->listSize[0] = dpb->listSize[1] = 0;
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        if (dpb->pictures[i] != keep)
            Release_(dpb, dpb->pictures[i]);
    dpb->held[0] = dpb->held[1] = NULL;
    dpb->savedFirstRef = NULL;
    // Modes from 2 up restart their cycle: the next picture is at position 0, and the next
    // long-term index is (-1 + 1) = 0.
    if (mode >= 2)
    {
        dpb->maxLongTermFrameIdx = 1;
        dpb->cycleCounter = 0;
        dpb->lastLongTermIdx = -1;
    }
}

ZelPaddedImage* ZelH264DpbGetFreePicture(ZelH264Dpb* dpb, uint32_t frameNum, uint8_t isReference,
                                         ZelBool keepsOwnBase, uint8_t output, const ZelPaddedImage* avoid)
{
    // Looks for the first picture that is neither in use nor the one to avoid. With unheldFrame,
    // nobody else may be holding its frame either, so that it can be written without disturbing a
    // consumer.
    auto find = [&](bool unheldFrame) -> int64_t
    {
        for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        {
            const ZelPaddedImage* p = dpb->pictures[i];
            if (!p->inUse && p != avoid && (!unheldFrame || ZelPaddedImageIsExclusive(p)))
                return i;
        }
        return -1;
    };
    int64_t index = find(true);
    if (index < 0)
    {
        // Growing reports success even when the pool is already at its maximum and nothing was
        // added, so the search has to be repeated and may still come up empty.
        if (ZelH264DpbGrow(dpb, 1) != ZEL_H264_OK)
            return NULL;
        index = find(true);
    }
    /* The last resort: a consumer still holds the frame, and the caller must not write into it
       before making it exclusive. */
    if (index < 0)
        index = find(false);
    if (index < 0)
        return NULL;
    ZelPaddedImage* picture = dpb->pictures[index];
    dpb->lastTaken = static_cast<uint32_t>(index);
    ZelPaddedImageResetPadding(picture);
    picture->isReference = isReference;
    picture->frameNum = frameNum;
    picture->cyclePosition = 0;
    // Pointing at itself records that the picture has its own base result; Qualifies_ and the
    // marking test this pointer for NULL.
    picture->ownBase = keepsOwnBase ? picture : NULL;
    picture->output = output;
    // inUse is left for the marking to set. Until then a second request could find the same
    // picture, which is what the avoid argument is for.
    return picture;
}

uint32_t ZelH264DpbFillFrameNumGap(ZelH264Dpb* dpb, ZelPaddedImage* current, ZelBool base)
{
    if (dpb->maxFrameNum == 0)
        return ZEL_H264_OK;
    // Number of frame numbers skipped between the last reference and this picture. Adding twice
    // the modulus keeps the unsigned sum from going below zero. With 16 frame numbers, a previous
    // 14 and a current 1, (1 + 32 - 14 - 1) % 16 = 2: frames 15 and 0 are missing.
    const uint32_t gap =
        (current->frameNum + 2 * dpb->maxFrameNum - dpb->prevRefFrameNum - 1) % dpb->maxFrameNum;
    if (gap == 0)
        return ZEL_H264_OK;
    // So many missing frames would push each real short-term picture out of the window anyway.
    // They are released directly, and counting resumes at the current picture.
    if (gap >= dpb->maxNumRefFrames)
    {
        for (uint32_t i = 0; i < dpb->shortTermCount; ++i)
            Release_(dpb, dpb->shortTerm[i]);
        memset(dpb->shortTerm, 0, sizeof(dpb->shortTerm));
        dpb->shortTermCount = 0;
        dpb->prevRefFrameNum = current->frameNum;
        return ZEL_H264_OK;
    }
    uint32_t frameNum = dpb->prevRefFrameNum;
    for (uint32_t k = 0; k < gap; ++k)
    {
        ZelPaddedImage* picture = NULL;
        // current is excluded because it may not be marked as in use yet although it is about to
        // receive the new picture.
        for (uint32_t i = 0; i < dpb->pictureCount && picture == NULL; ++i)
            if (!dpb->pictures[i]->inUse && dpb->pictures[i] != current && !IsHeld_(dpb, dpb->pictures[i]))
                picture = dpb->pictures[i];
        if (picture == NULL)
            return ZEL_H264_ERR_MISSING_REFERENCE;
        frameNum = (dpb->prevRefFrameNum + k + 1) % dpb->maxFrameNum;
        ZelPaddedImageResetPadding(picture);
        // The filler takes the place of a lost frame so that the window and the picture numbers
        // move on as they did for the sender. ZelH264DpbModifyLists reports an error if one ends
        // up as the first reference.
        picture->nonExisting = 1;
        picture->isReference = 1;
        picture->frameNum = frameNum;
        if (!AppendShort_(dpb, picture, base))
            return ZEL_H264_ERR_MISSING_REFERENCE;
        ZelH264DpbSlidingWindow(dpb);
    }
    // Updated after the loop, because each step computes its number from the old value. In the
    // example above it ends at 0, which makes the current 1 the direct successor.
    dpb->prevRefFrameNum = frameNum;
    return ZEL_H264_OK;
}

uint32_t ZelH264DpbMarkDecoded(ZelH264Dpb* dpb, const ZelH264RefPicMarking* marking,
                               const ZelH264RefBasePicMarking* baseMarking, ZelPaddedImage* current,
                               ZelBool isReference, ZelBool base, ZelBool* mmco5)
{
    ZelBool sawMmco5 = ZEL_FALSE;
    if (base)
    {
        // The base pass makes room before the current picture is added: by its own commands, which
        // drop base marks and nothing else, or by the sliding window.
        if (baseMarking != NULL && baseMarking->adaptive_ref_base_pic_marking_mode_flag)
        {
            for (uint32_t i = 0;
                 i < ZEL_H264_MAX_MMCO && baseMarking->memory_management_base_control_operation[i]; ++i)
            {
                const uint8_t op = baseMarking->memory_management_base_control_operation[i];
                if (op == 1)
                    ZelH264DpbUnmarkShortTerm(
                        dpb,
                        static_cast<int32_t>(int64_t(current->frameNum) -
                                             baseMarking->difference_of_base_pic_nums_minus1[i] - 1),
                        ZEL_TRUE);
                else if (op == 2)
                    ZelH264DpbUnmarkLongTerm(dpb, baseMarking->long_term_base_pic_num[i], ZEL_TRUE);
            }
        }
        else
            ZelH264DpbSlidingWindow(dpb);
    }
    uint32_t result = ApplyMarking_(dpb, marking, current, base, &sawMmco5);
    // Reported before the result is checked, so the caller learns of operation 5 even if a later
    // command failed.
    if (mmco5 != NULL)
        *mmco5 = sawMmco5;
    if (result != ZEL_H264_OK)
        return result;
    if (isReference)
    {
        // After operation 5 the picture counts as frame number 0, so the next reference is
        // expected to be 1.
        if (sawMmco5)
            current->frameNum = 0;
        dpb->prevRefFrameNum = current->frameNum;
    }
    // Adaptive commands may have freed too little, since no window runs after them; that shows up
    // here as more entries than the stream allows. A picture with both marks counts twice.
    return dpb->shortTermCount + dpb->longTermCount > dpb->maxNumRefFrames ? ZEL_H264_ERR_MISSING_REFERENCE
                                                                           : ZEL_H264_OK;
}

uint32_t ZelH264DpbGrow(ZelH264Dpb* dpb, uint32_t)
{
    // A full pool or one that was never built is not an error: nothing is added, and the caller
    // finds out by searching again.
    if (dpb->pictureCount >= ZEL_H264_DPB_MAX_PICTURES || dpb->pictureCount == 0)
        return ZEL_H264_OK;
    const ZelPaddedImage* first = dpb->pictures[0];
    const uint32_t count = dpb->pictureCount + 1;
    // Both allocations are made before the pool is changed, so a failure leaves it as it was.
    ZelPaddedImage** pictures =
        static_cast<ZelPaddedImage**>(ZelAllocatorAllocate(Allocator_(dpb), count * sizeof(ZelPaddedImage*)));
    if (pictures == NULL)
        return ZEL_H264_ERR_MEMORY;
    const uint8_t id = dpb->nextPictureId;
    ZelPaddedImage* picture = NewPicture_(dpb, first->width, first->height, dpb->encoder);
    if (picture == NULL)
    {
        dpb->nextPictureId = id;
        ZelAllocatorDeallocate(Allocator_(dpb), pictures, count * sizeof(ZelPaddedImage*));
        return ZEL_H264_ERR_MEMORY;
    }
    // The new picture takes over the active area set earlier for the rest of the pool.
    if (first->cropWidth != first->width || first->cropHeight != first->height || first->cropX != 0 ||
        first->cropY != 0)
        ZelPaddedImageSetCrop(picture, first->cropWidth, first->cropHeight, first->cropX, first->cropY);
    // Just the array of pointers moves. The pictures stay where they are, so list entries, held
    // slots and the spare remain valid; the spare is then no longer the last entry.
    memcpy(pictures, dpb->pictures, dpb->pictureCount * sizeof(ZelPaddedImage*));
    pictures[dpb->pictureCount] = picture;
    ZelAllocatorDeallocate(Allocator_(dpb), dpb->pictures, dpb->pictureCount * sizeof(ZelPaddedImage*));
    dpb->pictures = pictures;
    dpb->pictureCount = count;
    return ZEL_H264_OK;
}

uint32_t ZelH264DpbTakeHeldReference(ZelH264Dpb* dpb)
{
    // The first held slot serves as the only reference of the next list, provided its picture is
    // still in use.
    if (dpb->held[0] == NULL || !dpb->held[0]->inUse)
        return ZEL_H264_ERR_GENERAL;
    dpb->list[0][0] = dpb->held[0];
    dpb->listSize[0] = 1;
    return ZEL_H264_OK;
}

void ZelH264DpbReleaseHeld(ZelH264Dpb* dpb)
{
    for (ZelPaddedImage*& held : dpb->held)
    {
        // The slot is emptied first, because Release_ leaves a held picture alone. If both slots
        // name the same picture, the first round still finds it held and the second one releases
        // it.
        ZelPaddedImage* picture = held;
        held = NULL;
        if (picture != NULL && !ZelH264DpbIsReference(dpb, picture))
            Release_(dpb, picture);
    }
    // Puts back the first reference that was saved while a held picture stood in its place, and
    // makes sure the list is long enough to contain it.
    if (dpb->savedFirstRef != NULL)
    {
        dpb->list[0][0] = dpb->savedFirstRef;
        if (dpb->listSize[0] == 0)
            dpb->listSize[0] = 1;
    }
}

void ZelH264DpbSetActiveArea(ZelH264Dpb* dpb, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    // Applies to the whole pool, free pictures included, because any of them may receive the next
    // picture.
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        ZelPaddedImageSetCropMargins(dpb->pictures[i], top, bottom, left, right);
}

ZelBool ZelH264DpbIsReference(const ZelH264Dpb* dpb, const ZelPaddedImage* picture)
{
    // Goes by list membership, not by the marks or inUse.
    return Contains_(dpb->shortTerm, dpb->shortTermCount, picture) ||
           Contains_(dpb->longTerm, dpb->longTermCount, picture);
}

void ZelH264DpbUnmarkShortTerm(ZelH264Dpb* dpb, int32_t picNumX, ZelBool base)
{
    // Finds the first entry with this frame number that carries the requested mark, drops that
    // mark and stops. Without a match nothing happens and nothing is reported.
    const uint32_t frameNum = WrapPicNum_(dpb, picNumX);
    for (uint32_t i = 0; i < dpb->shortTermCount; ++i)
    {
        ZelPaddedImage* picture = dpb->shortTerm[i];
        if (picture->frameNum != frameNum || !*Mark_(picture, base))
            continue;
        DropMark_(dpb, dpb->shortTerm, &dpb->shortTermCount, i, base);
        // Another picture with the same frame number loses its link to a base result as well. With
        // ownBase at NULL, Qualifies_ lets its normal mark admit it to base lists.
        if (base)
            for (uint32_t k = 0; k < dpb->shortTermCount; ++k)
                if (dpb->shortTerm[k] != picture && dpb->shortTerm[k]->frameNum == frameNum)
                    dpb->shortTerm[k]->ownBase = NULL;
        return;
    }
}

void ZelH264DpbUnmarkLongTerm(ZelH264Dpb* dpb, uint32_t longTermPicNum, ZelBool base)
{
    // For whole frames the long-term picture number equals the long-term index, so the two are
    // compared directly. The rest works as for short-term pictures.
    for (uint32_t i = 0; i < dpb->longTermCount; ++i)
    {
        ZelPaddedImage* picture = dpb->longTerm[i];
        if (picture->longTermFrameIdx != longTermPicNum || !*Mark_(picture, base))
            continue;
        DropMark_(dpb, dpb->longTerm, &dpb->longTermCount, i, base);
        if (base)
            for (uint32_t k = 0; k < dpb->longTermCount; ++k)
                if (dpb->longTerm[k] != picture && dpb->longTerm[k]->longTermFrameIdx == longTermPicNum)
                    dpb->longTerm[k]->ownBase = NULL;
        return;
    }
}

uint32_t ZelH264DpbShortToLong(ZelH264Dpb* dpb, int32_t picNumX, uint32_t longTermFrameIdx)
{
    const uint32_t frameNum = WrapPicNum_(dpb, picNumX);
    ZelPaddedImage* picture = NULL;
    for (uint32_t i = 0; i < dpb->shortTermCount && picture == NULL; ++i)
        if (dpb->shortTerm[i]->frameNum == frameNum)
            picture = dpb->shortTerm[i];
    if (picture == NULL)
        return ZEL_H264_ERR_MISSING_REFERENCE;
    // The index is freed separately for each mark the picture carries: a previous owner loses the
    // same kind of mark and is released if that was its last. This comes before the picture is
    // added, so that no two pictures hold the same index with the same mark.
    for (ZelBool base : {ZEL_FALSE, ZEL_TRUE})
    {
        if (!*Mark_(picture, base))
            continue;
        for (uint32_t i = dpb->longTermCount; i-- > 0;)
        {
            ZelPaddedImage* old = dpb->longTerm[i];
            if (old != picture && old->longTermFrameIdx == longTermFrameIdx && *Mark_(old, base))
                DropMark_(dpb, dpb->longTerm, &dpb->longTermCount, i, base);
        }
    }
    // Both short-term entries leave together, then one long-term entry is added per mark, so the
    // picture keeps the rule of one entry for each mark.
    RemoveAll_(dpb->shortTerm, &dpb->shortTermCount, picture);
    for (ZelBool base : {ZEL_FALSE, ZEL_TRUE})
        if (*Mark_(picture, base) && !Append_(dpb->longTerm, &dpb->longTermCount, picture))
            return ZEL_H264_ERR_MISSING_REFERENCE;
    picture->longTerm = 1;
    picture->longTermFrameIdx = longTermFrameIdx;
    return ZEL_H264_OK;
}

void ZelH264DpbSetMaxLongTermIdx(ZelH264Dpb* dpb, int32_t maxLongTermFrameIdx)
{
    dpb->maxLongTermFrameIdx = maxLongTermFrameIdx;
    for (uint32_t i = dpb->longTermCount; i-- > 0;)
    {
        ZelPaddedImage* picture = dpb->longTerm[i];
        // Drops what lies above the new limit: with a limit of 1, indices 2 and up go. The
        // negative case is tested first, since -1 converted to unsigned would be the largest
        // possible limit.
        if (maxLongTermFrameIdx < 0 || picture->longTermFrameIdx > uint32_t(maxLongTermFrameIdx))
        {
            RemoveAt_(dpb->longTerm, &dpb->longTermCount, i);
            Release_(dpb, picture);
        }
    }
}

void ZelH264DpbUnmarkAll(ZelH264Dpb* dpb)
{
    // Unlike ZelH264DpbFlush, this leaves the built reference lists, the held slots and the cycle
    // state alone.
    for (uint32_t i = 0; i < dpb->longTermCount; ++i)
        Release_(dpb, dpb->longTerm[i]);
    for (uint32_t i = 0; i < dpb->shortTermCount; ++i)
        Release_(dpb, dpb->shortTerm[i]);
    memset(dpb->shortTerm, 0, sizeof(dpb->shortTerm));
    memset(dpb->longTerm, 0, sizeof(dpb->longTerm));
    dpb->shortTermCount = dpb->longTermCount = 0;
}

uint32_t ZelH264DpbMarkCurrentLong(ZelH264Dpb* dpb, ZelPaddedImage* current, ZelBool base,
                                   uint32_t longTermFrameIdx)
{
    // Takes the index away from a previous owner first. The current picture is skipped, because
    // its base result may have been entered under the same index just before.
    for (uint32_t i = dpb->longTermCount; i-- > 0;)
    {
        ZelPaddedImage* old = dpb->longTerm[i];
        if (old != current && old->longTermFrameIdx == longTermFrameIdx && *Mark_(old, base))
            DropMark_(dpb, dpb->longTerm, &dpb->longTermCount, i, base);
    }
    if (!Append_(dpb->longTerm, &dpb->longTermCount, current))
        return ZEL_H264_ERR_MISSING_REFERENCE;
    current->longTermFrameIdx = longTermFrameIdx;
    current->longTerm = 1;
    current->inUse = 1;
    *Mark_(current, base) = 1;
    return ZEL_H264_OK;
}

void ZelH264DpbSlidingWindow(ZelH264Dpb* dpb)
{
    // Long-term pictures above the permitted index go first, as they may already bring the total
    // under the limit.
    for (uint32_t i = dpb->longTermCount; i-- > 0;)
    {
        ZelPaddedImage* picture = dpb->longTerm[i];
        if (picture->longTermFrameIdx > uint32_t(dpb->maxLongTermFrameIdx))
        {
            RemoveAt_(dpb->longTerm, &dpb->longTermCount, i);
            Release_(dpb, picture);
        }
    }
    // Each round removes one entry, so the loop ends. Short-term pictures go oldest first, and
    // long-term ones are touched only when no short-term entry is left.
    while (dpb->shortTermCount + dpb->longTermCount > dpb->maxNumRefFrames)
    {
        if (dpb->shortTermCount != 0)
        {
            ZelPaddedImage* oldest = dpb->shortTerm[0];
            // An oldest picture with two entries loses its base mark and one entry but remains a
            // normal reference. With a limit of 2 and entries A, A, B, one A goes and A, B remain.
            const bool twice = dpb->shortTermCount > 1 && dpb->shortTerm[1] == oldest;
            RemoveAt_(dpb->shortTerm, &dpb->shortTermCount, 0);
            if (twice)
                oldest->baseRefMark = 0;
            else
                Release_(dpb, oldest);
        }
        else
        {
            ZelPaddedImage* first = dpb->longTerm[0];
            RemoveAt_(dpb->longTerm, &dpb->longTermCount, 0);
            Release_(dpb, first);
        }
    }
}

void ZelH264DpbInitLists(ZelH264Dpb* dpb, ZelBool base, ZelBool isB, int32_t poc)
{
    // Builds the default lists before any reordering. The scratch arrays hold the qualifying
    // pictures without duplicates, so a picture with both marks appears once.
    memset(dpb->list, 0, sizeof(dpb->list));
    dpb->listSize[0] = dpb->listSize[1] = 0;
    /* Long-term pictures by ascending LongTermFrameIdx. */
    ZelPaddedImage** longTerm = dpb->scratch[1];
    uint32_t longCount = 0;
    for (uint32_t i = 0; i < dpb->longTermCount; ++i)
        if (Qualifies_(dpb->longTerm[i], base) && !Contains_(longTerm, longCount, dpb->longTerm[i]))
            longTerm[longCount++] = dpb->longTerm[i];
    std::stable_sort(longTerm, longTerm + longCount,
                     [](const ZelPaddedImage* a, const ZelPaddedImage* b)
                     { return a->longTermFrameIdx < b->longTermFrameIdx; });
    ZelPaddedImage** shortTerm = dpb->scratch[0];
    uint32_t shortCount = 0;
    for (uint32_t i = dpb->shortTermCount; i-- > 0;)
        if (Qualifies_(dpb->shortTerm[i], base) && !Contains_(shortTerm, shortCount, dpb->shortTerm[i]))
            shortTerm[shortCount++] = dpb->shortTerm[i];
    if (!isB)
    {
        // P slices take short-term pictures from newest to oldest in marking order; the long-term
        // ones follow below.
        for (uint32_t i = 0; i < shortCount; ++i)
            Append_(dpb->list[0], &dpb->listSize[0], shortTerm[i]);
    }
    else
    {
        // B slices order by display position. With pictures at 0, 4, 8 and 12 and the current one
        // at 6, list 0 becomes 4, 0, 8, 12 and list 1 becomes 8, 12, 4, 0: nearest first, past
        // side first in list 0 and future side first in list 1.
        std::stable_sort(shortTerm, shortTerm + shortCount,
                         [](const ZelPaddedImage* a, const ZelPaddedImage* b) { return a->poc < b->poc; });
        const uint32_t split =
            static_cast<uint32_t>(std::find_if(shortTerm, shortTerm + shortCount,
                                               [poc](const ZelPaddedImage* p) { return p->poc >= poc; }) -
                                  shortTerm);
        for (uint32_t i = split; i-- > 0;)
            Append_(dpb->list[0], &dpb->listSize[0], shortTerm[i]);
        for (uint32_t i = split; i < shortCount; ++i)
        {
            Append_(dpb->list[0], &dpb->listSize[0], shortTerm[i]);
            Append_(dpb->list[1], &dpb->listSize[1], shortTerm[i]);
        }
        for (uint32_t i = split; i-- > 0;)
            Append_(dpb->list[1], &dpb->listSize[1], shortTerm[i]);
        for (uint32_t i = 0; i < longCount; ++i)
            Append_(dpb->list[1], &dpb->listSize[1], longTerm[i]);
    }
    for (uint32_t i = 0; i < longCount; ++i)
        Append_(dpb->list[0], &dpb->listSize[0], longTerm[i]);
    // Two identical lists would give a B slice no second choice at index 0, so the first two
    // entries of list 1 are exchanged, as the standard requires.
    if (isB && dpb->listSize[1] > 1 && dpb->listSize[0] == dpb->listSize[1] &&
        std::equal(dpb->list[0], dpb->list[0] + dpb->listSize[0], dpb->list[1]))
        std::swap(dpb->list[1][0], dpb->list[1][1]);
}

uint32_t ZelH264DpbModifyLists(ZelH264Dpb* dpb, const ZelH264RefPicListMod* mod, uint32_t currPicNum,
                               ZelBool isB, ZelBool base)
{
    if (dpb->listSize[0] == 0 && dpb->listSize[1] == 0)
        return ZEL_H264_ERR_MISSING_REFERENCE;
    uint32_t result = ZEL_H264_OK;
    for (uint32_t x = 0; x < (isB ? 2u : 1u); ++x)
    {
        ZelPaddedImage** list = dpb->list[x];
        const uint32_t active = mod->num_ref_idx_active_minus1[x] + 1u;
        // The limit is ZEL_H264_MAX_REF_FRAMES, one below the size of the arrays, so the insertion
        // below may use list[length] as an overflow entry.
        const uint32_t length =
            std::min<uint32_t>(std::max(active, dpb->listSize[x]), ZEL_H264_MAX_REF_FRAMES);
        if (mod->ref_pic_list_modification_flag[x])
        {
            uint32_t picNumPred = currPicNum % std::max<uint32_t>(dpb->maxFrameNum, 1);
            /* A header holds 16 commands, whatever the active count claims. */
            const uint32_t commands = std::min<uint32_t>(active, ZEL_H264_MAX_MMCO);
            for (uint32_t i = 0; i < commands; ++i)
            {
                const uint8_t idc = mod->modification_of_pic_nums_idc[x][i];
                if (idc == 3 || idc > 3)
                    break;
                ZelPaddedImage* picture = NULL;
                if (idc < 2)
                {
                    // Commands 0 and 1 step down or up from the previous number, not from the
                    // current picture each time. Starting at 5, a coded 1 leads to 3, and a
                    // following coded 0 with command 0 leads to 2. The number moves on even if no
                    // picture matches.
                    const int64_t step = int64_t(mod->abs_diff_pic_num_minus1[x][i]) + 1;
                    picNumPred =
                        WrapPicNum_(dpb, idc == 0 ? int64_t(picNumPred) - step : int64_t(picNumPred) + step);
                    for (uint32_t k = 0; k < dpb->shortTermCount && picture == NULL; ++k)
                        if (dpb->shortTerm[k]->frameNum == picNumPred && Qualifies_(dpb->shortTerm[k], base))
                            picture = dpb->shortTerm[k];
                }
                else
                {
                    for (uint32_t k = 0; k < dpb->longTermCount && picture == NULL; ++k)
                        if (dpb->longTerm[k]->longTermFrameIdx == mod->long_term_pic_num[x][i] &&
                            Qualifies_(dpb->longTerm[k], base))
                            picture = dpb->longTerm[k];
                }
                // A missing picture is reported at the end, but the loop goes on. For short-term
                // commands the oldest short-term picture fills the entry, so that index i is not
                // left without a picture.
                if (picture == NULL)
                {
                    result = ZEL_H264_ERR_MISSING_REFERENCE;
                    if (idc < 2 && dpb->shortTermCount != 0)
                    {
                        list[i] = dpb->shortTerm[0];
                        dpb->listSize[x] = dpb->shortTermCount;
                    }
                    continue;
                }
                /* Insert at i over a list one longer than its length, then drop later copies. */
                for (uint32_t c = length; c > i; --c)
                    list[c] = list[c - 1];
                list[i] = picture;
                uint32_t n = i + 1;
                for (uint32_t c = i + 1; c <= length; ++c)
                    if (list[c] != picture)
                        list[n++] = list[c];
                for (; n <= length; ++n)
                    list[n] = NULL;
            }
        }
        // The usable list ends at the first NULL, even if pictures follow. An empty list or a
        // filler in first place is an error, although the list itself stays set.
        uint32_t size = 0;
        while (size < length && list[size] != NULL)
            ++size;
        for (uint32_t c = length; c < ZEL_H264_DPB_LIST_SIZE; ++c)
            list[c] = NULL;
        dpb->listSize[x] = size;
        if (size == 0 || list[0]->nonExisting)
            result = ZEL_H264_ERR_MISSING_REFERENCE;
    }
    return result;
}

void ZelH264RefPicListModFromSlice(ZelH264RefPicListMod* mod, const ZelH264SliceFields* slice,
                                   const ZelH264RefPicMarking* marking)
{
    // Only list 0 is copied from the slice. List 1 keeps the zeros: no reordering and one active
    // entry.
    memset(mod, 0, sizeof(*mod));
    mod->num_ref_idx_active_minus1[0] = slice->num_ref_idx_l0_active_minus1;
    mod->ref_pic_list_modification_flag[0] = marking->ref_pic_list_modification_flag_l0;
    memcpy(mod->modification_of_pic_nums_idc[0], marking->modification_of_pic_nums_idc,
           sizeof(mod->modification_of_pic_nums_idc[0]));
    memcpy(mod->abs_diff_pic_num_minus1[0], marking->abs_diff_pic_num_minus1,
           sizeof(mod->abs_diff_pic_num_minus1[0]));
    memcpy(mod->long_term_pic_num[0], marking->modification_long_term_pic_num,
           sizeof(mod->long_term_pic_num[0]));
}

uint32_t ZelH264DpbPrepareLists(ZelH264Dpb* dpb, uint32_t mode, ZelH264RefPicListMod* mod,
                                ZelPaddedImage* current, uint32_t frameNum, ZelBool isB,
                                uint32_t cyclePosition, ZelBool gapTolerance, ZelBool gapsAllowed,
                                ZelBool referenceNeeded, ZelBool base, uint32_t maxListSize)
{
    // Two ways to a list. Outside modes 2 to 4 it follows the standard: fill gaps, build the
    // defaults, apply the commands in mod. In modes 2 to 4 the list is chosen by temporal class,
    // and mod is an output that receives the commands describing that choice.
    const uint32_t s = maxListSize;
    if (mode < 2 || mode > 4)
    {
        uint32_t result = ZEL_H264_OK;
        if (!(gapTolerance && gapsAllowed))
            result = ZelH264DpbFillFrameNumGap(dpb, current, base);
        if (result == ZEL_H264_OK)
        {
            ZelH264DpbInitLists(dpb, base, isB, current->poc);
            result = ZelH264DpbModifyLists(dpb, mod, frameNum, isB, base);
        }
        if (result != ZEL_H264_OK)
        {
            // The current picture goes back to the pool, so the caller must not use it after an
            // error.
            Release_(dpb, current);
            return result;
        }
        dpb->listSize[0] = std::min(dpb->listSize[0], s);
        dpb->listSize[1] = std::min(dpb->listSize[1], s);
        return ZEL_H264_OK;
    }
    memset(dpb->list, 0, sizeof(dpb->list));
    dpb->listSize[0] = dpb->listSize[1] = 0;
    // Starts with no reordering and an end mark in first place, so the commands are complete even
    // if nothing is written below.
    mod->ref_pic_list_modification_flag[0] = 0;
    mod->modification_of_pic_nums_idc[0][0] = 3;
    // Both values are shared by the calls below: each call continues the numbering and the command
    // list where the previous one stopped.
    uint32_t picNumPred = frameNum;
    uint32_t command = 0;
    auto shortTerm = [&](int32_t temporalClass, uint32_t count)
    { ZelH264DpbWriteShortTermModifications(dpb, mod, temporalClass, count, s, &picNumPred, &command); };
    if (mode == 2)
    {
        // With room for one reference, the latest class 0 picture is taken directly and no command
        // is written.
        if (s == 1)
            SetSingleReference_(dpb, dpb->latest[0]);
        else
            shortTerm(0, kUnlimited_);
        return ZEL_H264_OK;
    }
    if (mode == 3)
    {
        // Classes run 0, 2, 1, 2 over the cycle. Position 3 prefers the class 1 picture from
        // position 2 and adds class 0 if there is room; the other positions refer to class 0.
        const uint32_t p = cyclePosition % 4;
        if (p == 3)
        {
            if (s < 2)
                SetSingleReference_(dpb, dpb->latest[1]);
            else
                shortTerm(1, kUnlimited_);
        }
        if ((p == 1 && s == 1) || (p == 2 && s == 1 && !referenceNeeded))
            SetSingleReference_(dpb, dpb->latest[0]);
        // Skipped only if the single permitted entry is already filled. If the picture wanted
        // above did not exist, the list is still empty and class 0 is used after all.
        if (!(dpb->listSize[0] != 0 && s < 2))
            shortTerm(0, kUnlimited_);
        return ZEL_H264_OK;
    }
    // In this mode the position runs on past 4. Position 0 is class 0, later multiples of 4 are
    // class 1, the positions halfway between are class 2 and odd ones class 3. Position 7, for
    // example, takes the class 2 picture of position 6 first, then the class 1 pictures.
    const uint32_t p = cyclePosition;
    if (p > 4 && p % 4 == 3)
    {
        if (s == 1)
            SetSingleReference_(dpb, dpb->latest[2]);
        else
        {
            shortTerm(2, 1);
            shortTerm(1, kUnlimited_);
        }
    }
    else if (p > 4)
    {
        if (s == 1)
            SetSingleReference_(dpb, dpb->latest[1]);
        else
            shortTerm(1, kUnlimited_);
    }
    else if (p == 3)
    {
        if (s < 2)
            SetSingleReference_(dpb, dpb->latest[2]);
        else
            shortTerm(2, 1);
    }
    // Long-term pictures come after the short-term ones. Up to position 4 there is no earlier
    // class 1 picture to use, so apart from position 3 they are the whole list.
    if (!(p <= 4 && dpb->listSize[0] != 0 && s < 2))
        ZelH264DpbWriteLongTermModifications(dpb, mod, kUnlimited_, s, &command);
    return ZEL_H264_OK;
}

uint32_t ZelH264DpbWriteShortTermModifications(ZelH264Dpb* dpb, ZelH264RefPicListMod* mod,
                                               int32_t temporalClass, uint32_t maxCount, uint32_t maxListSize,
                                               uint32_t* picNumPred, uint32_t* command)
{
    uint32_t written = 0;
    if (dpb->listSize[0] >= maxListSize)
        return 0;
    ForShortTermNewestFirst_(dpb,
                             [&](ZelPaddedImage* picture)
                             {
                                 // One command place stays free for the closing 3 written after
                                 // the loop.
                                 if (written >= maxCount || dpb->listSize[0] >= maxListSize ||
                                     *command + 1 >= ZEL_H264_MAX_MMCO)
                                     return false;
                                 if (picture->temporalClass != temporalClass || !picture->refMark)
                                     return true;
                                 if (!Append_(dpb->list[0], &dpb->listSize[0], picture))
                                     return false;
                                 const uint32_t frameNum = picture->frameNum;
                                 // The inverse of the step in ZelH264DpbModifyLists. From 5 to 3
                                 // the coded value is 1. From 1 back to 14 with 16 frame numbers
                                 // it is 1 - 14 - 1 + 16 = 2, and the reader gets 1 - 3 = -2,
                                 // which wraps to 14.
                                 uint32_t diff = *picNumPred - frameNum - 1;
                                 if (*picNumPred < frameNum)
                                     diff += dpb->maxFrameNum;
                                 mod->modification_of_pic_nums_idc[0][*command] = 0;
                                 mod->abs_diff_pic_num_minus1[0][*command] = static_cast<uint16_t>(diff);
                                 ++*command;
                                 *picNumPred = frameNum;
                                 ++written;
                                 return true;
                             });
    // List and commands grow together, so a receiver that runs the commands arrives at the same
    // order. The closing 3 sits at *command without advancing it, so a further call overwrites it.
    mod->ref_pic_list_modification_flag[0] = 1;
    mod->modification_of_pic_nums_idc[0][*command] = 3;
    return written;
}

uint32_t ZelH264DpbWriteLongTermModifications(ZelH264Dpb* dpb, ZelH264RefPicListMod* mod, uint32_t maxCount,
                                              uint32_t maxListSize, uint32_t* command)
{
    uint32_t written = 0;
    if (dpb->longTermCount == 0 || dpb->longTermSlots == 0)
        return 0;
    const int32_t slots = static_cast<int32_t>(dpb->longTermSlots);
    for (int32_t j = 0; j < slots && written < maxCount; ++j)
    {
        if (dpb->listSize[0] >= maxListSize || *command + 1 >= ZEL_H264_MAX_MMCO)
            break;
        if (dpb->listSize[0] >= dpb->maxNumRefFrames)
            continue;
        // Walks the slots backwards from the one used last: with 3 slots and last index 0 the
        // order is 0, 2, 1. The extra addition keeps the remainder from being negative.
        const uint32_t idx = static_cast<uint32_t>(((dpb->lastLongTermIdx - j) % slots + slots) % slots);
        ZelPaddedImage* picture = NULL;
        for (uint32_t k = 0; k < dpb->longTermCount && picture == NULL; ++k)
            if (dpb->longTerm[k]->longTermFrameIdx == idx && dpb->longTerm[k]->refMark)
                picture = dpb->longTerm[k];
        // Empty slots and pictures already in the list are passed over without using up a command.
        if (picture == NULL || Contains_(dpb->list[0], dpb->listSize[0], picture))
            continue;
        if (!Append_(dpb->list[0], &dpb->listSize[0], picture))
            break;
        mod->modification_of_pic_nums_idc[0][*command] = 2;
        mod->long_term_pic_num[0][*command] = static_cast<uint8_t>(idx);
        ++*command;
        ++written;
    }
    // Left alone when nothing was written, since short-term commands from an earlier call may have
    // set the flag already.
    if (written != 0)
        mod->ref_pic_list_modification_flag[0] = 1;
    mod->modification_of_pic_nums_idc[0][*command] = 3;
    return written;
}

uint32_t ZelH264DpbWriteUnmarkClass(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                    ZelH264RefBasePicMarking* baseMarking, int32_t temporalClass,
                                    uint32_t frameNum, uint32_t maxCount, uint32_t* operation,
                                    uint32_t* baseOperation)
{
    uint32_t written = 0;
    ForShortTermNewestFirst_(
        dpb,
        [&](ZelPaddedImage* picture)
        {
            /* Room for the closing 0 in both lists. */
            if (written >= maxCount || *operation + 1 >= ZEL_H264_MAX_MMCO ||
                *baseOperation + 1 >= ZEL_H264_MAX_MMCO)
                return false;
            // A negative class stands for each class other than 0.
            const bool match =
                temporalClass < 0 ? picture->temporalClass != 0 : picture->temporalClass == temporalClass;
            if (!match)
                return true;
            // Same distance as in the marking code, which undoes it: frame number 1 and a picture
            // at 14 of 16 give 2, and 1 - 2 - 1 = -2 wraps back to 14.
            uint32_t diff = frameNum - picture->frameNum - 1;
            if (frameNum < picture->frameNum)
                diff += dpb->maxFrameNum;
            marking->adaptive_ref_pic_marking_mode_flag = 1;
            baseMarking->adaptive_ref_base_pic_marking_mode_flag = 1;
            marking->memory_management_control_operation[*operation] = 1;
            marking->difference_of_pic_nums_minus1[*operation] = static_cast<uint8_t>(diff);
            ++*operation;
            // The same command goes into the base marking, so both marks of the picture are
            // dropped at the receiver.
            baseMarking->memory_management_base_control_operation[*baseOperation] = 1;
            baseMarking->difference_of_base_pic_nums_minus1[*baseOperation] = static_cast<uint8_t>(diff);
            ++*baseOperation;
            ++written;
            return true;
        });
    // The closing 0 does not advance the counters, so later commands replace it and the list
    // continues.
    marking->memory_management_control_operation[*operation] = 0;
    baseMarking->memory_management_base_control_operation[*baseOperation] = 0;
    return written;
}

uint32_t ZelH264DpbWriteUnmarkHigherClasses(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                            ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                            uint32_t maxCount, uint32_t* operation, uint32_t* baseOperation)
{
    return ZelH264DpbWriteUnmarkClass(dpb, marking, baseMarking, -1, frameNum, maxCount, operation,
                                      baseOperation);
}

uint32_t ZelH264DpbWriteUnmarkAll(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                  ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                  uint32_t* operation, uint32_t* baseOperation)
{
    // Writing commands does not change the lists, so the two calls must cover separate classes;
    // first those other than 0, then 0, so no picture gets two commands.
    const uint32_t higher = ZelH264DpbWriteUnmarkHigherClasses(dpb, marking, baseMarking, frameNum,
                                                               kUnlimited_, operation, baseOperation);
    return higher + ZelH264DpbWriteUnmarkClass(dpb, marking, baseMarking, 0, frameNum, kUnlimited_, operation,
                                               baseOperation);
}

ZelPaddedImage* ZelH264DpbGetEncodePicture(ZelH264Dpb* dpb, uint32_t mode, ZelH264RefPicMarking* marking,
                                           ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                           ZelBool referenceMode1, uint32_t frameType, ZelBool reference,
                                           ZelBool replace, ZelBool refresh, ZelBool unmarkAll)
{
    memset(marking, 0, sizeof(*marking));
    memset(baseMarking, 0, sizeof(*baseMarking));
    // Frame types 1 and 3 start a new cycle in modes 2 to 4; mode 4 does so below for any type
    // other than 0.
    if (mode >= 2 && mode <= 4 && (frameType == 1 || frameType == 3))
        dpb->cycleCounter = 0;
    const uint32_t counter = dpb->cycleCounter;
    bool isReference = true;
    int32_t temporalClass = 0;
    if (mode == 2)
    {
        // Odd positions are the least important class and are not kept as references unless the
        // caller asks for it. The same rule holds in modes 3 and 4.
        isReference = !(counter & 1) || reference;
        temporalClass = counter & 1;
    }
    else if (mode == 3)
    {
        const uint32_t p = counter % 4;
        isReference = !(p & 1) || reference;
        temporalClass = p == 0 ? 0 : p == 2 ? 1 : 2;
    }
    else if (mode == 4)
    {
        if (frameType != 0)
            dpb->cycleCounter = 0;
        const uint32_t c = dpb->cycleCounter;
        isReference = !(c & 1) || reference;
        // Positions 0 to 8 give classes 0, 3, 2, 3, 1, 3, 2, 3, 1. Class 0 appears only at the
        // start of a cycle.
        temporalClass = c == 0 ? 0 : c % 4 == 0 ? 1 : c % 4 == 2 ? 2 : 3;
    }
    else
        isReference = referenceMode1 != 0;
    // A picture that will not be referenced goes into the spare, so it never takes a place needed
    // for a reference. On NULL the counter has not been advanced.
    ZelPaddedImage* picture = isReference ? FreeForEncoder_(dpb) : dpb->spare;
    if (picture == NULL)
        return NULL;
    ZelPaddedImageResetPadding(picture);
    picture->isReference = isReference ? 1 : 0;
    picture->frameNum = frameNum;
    picture->temporalClass = temporalClass;
    picture->cyclePosition = mode == 2   ? counter & 1
                             : mode == 3 ? counter % 4
                             : mode == 4 ? dpb->cycleCounter
                                         : 0;
    uint32_t op = 0;
    uint32_t baseOp = 0;
    // A new cycle no longer needs the higher classes, so commands are written to drop them.
    // Adaptive marking switches the sliding window off, so any excess of class 0 must be dropped
    // by command too.
    if (mode == 3 && counter % 4 == 0 && frameType != 3)
    {
        const uint32_t unmarked = ZelH264DpbWriteUnmarkHigherClasses(dpb, marking, baseMarking, frameNum,
                                                                     kUnlimited_, &op, &baseOp);
        uint32_t pictures = 0;
        ForShortTermNewestFirst_(dpb,
                                 [&](ZelPaddedImage*)
                                 {
                                     ++pictures;
                                     return true;
                                 });
        // One place is needed for the current picture. With 3 pictures, 1 of them unmarked and a
        // limit of 2, 2 + 1 exceeds the limit by one, so one more command follows.
        const uint32_t left = pictures - unmarked;
        if (left + 1 > dpb->maxNumRefFrames)
            ZelH264DpbWriteUnmarkClass(dpb, marking, baseMarking, 0, frameNum,
                                       left + 1 - dpb->maxNumRefFrames, &op, &baseOp);
    }
    if (mode == 4 && frameType != 0 && dpb->longTermSlots != 0)
    {
        if (frameType == 3 && !refresh)
        {
            // This flag makes ApplyMarking_ flush the older pictures and store this one under
            // index 0, so no commands are needed.
            marking->long_term_reference_flag = 1;
            picture->longTermFrameIdx = 0;
        }
        else
        {
            const uint32_t slots = dpb->longTermSlots;
            // Slots are used in rotation: with 3 slots, index 2 is followed by 0. Marking takes
            // the index from its previous owner.
            const uint32_t idx = uint32_t((dpb->lastLongTermIdx + 1) % int32_t(slots));
            marking->adaptive_ref_pic_marking_mode_flag = 1;
            // The range of indices is set first, so that the index assigned by operation 6 lies
            // within it. In between, replace frees the slot used last.
            marking->memory_management_control_operation[op] = 4;
            marking->max_long_term_frame_idx_plus1[op++] = static_cast<uint8_t>(slots);
            if (replace && dpb->lastLongTermIdx >= 0)
            {
                marking->memory_management_control_operation[op] = 2;
                marking->long_term_pic_num[op++] = static_cast<uint8_t>(dpb->lastLongTermIdx);
            }
            marking->memory_management_control_operation[op] = 6;
            marking->long_term_frame_idx[op++] = static_cast<uint8_t>(idx);
            // Remembered in the picture because ZelH264DpbMarkEncoded copies it into
            // lastLongTermIdx, from which the next index is derived.
            picture->longTermFrameIdx = idx;
            if (unmarkAll)
                ZelH264DpbWriteUnmarkAll(dpb, marking, baseMarking, frameNum, &op, &baseOp);
        }
    }
    // Mode 3 wraps after four pictures. Modes 2 and 4 count on until a frame type resets them;
    // mode 4 needs this to tell the first positions from the later ones.
    if (mode == 3)
        dpb->cycleCounter = (counter + 1) % 4;
    else if (mode == 2 || mode == 4)
        ++dpb->cycleCounter;
    return picture;
}

uint32_t ZelH264DpbMarkEncoded(ZelH264Dpb* dpb, uint32_t mode, const ZelH264RefPicMarking* marking,
                               ZelPaddedImage* picture)
{
    if (!picture->isReference)
        return ZEL_H264_OK;
    // Records the newest picture of each class, which ZelH264DpbPrepareLists uses when only one
    // reference is allowed. Pictures that are not references returned above and never appear
    // there.
    const int32_t temporalClass = ClassOf_(mode, picture);
    if (temporalClass >= 0 && temporalClass < 4)
        dpb->latest[temporalClass] = picture;
    if (mode == 4 && temporalClass == 0)
        dpb->lastLongTermIdx = static_cast<int32_t>(picture->longTermFrameIdx);
    picture->inUse = 1;
    ZelBool mmco5 = ZEL_FALSE;
    // Runs the commands that ZelH264DpbGetEncodePicture wrote, so the encoder's lists change the
    // way the receiver's will.
    ApplyMarking_(dpb, marking, picture, ZEL_FALSE, &mmco5);
    dpb->prevRefFrameNum = picture->frameNum;
    return ZEL_H264_OK;
}

uint32_t ZelH264DpbRefFramesForMode(uint32_t mode, uint32_t references, ZelBool longTerm)
{
    // Size of the reference store for a mode. Mode 3 needs one more than mode 2 for its middle
    // picture. In mode 4, one reference with long-term pictures gives 3 + 2 = 5.
    const uint32_t l = longTerm ? 1 : 0;
    switch (mode)
    {
    case 1:
        return references;
    case 2:
        return references + l;
    case 3:
        return references + l + 1;
    case 4:
        return (longTerm ? 3 : 1) + (references == 1 ? 2 : references);
    default:
        return 2;
    }
}

uint32_t ZelH264DpbCreateQuarterImages(ZelH264Dpb* dpb, ZelAlignedAllocator* allocator)
{
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
    {
        ZelPaddedImage* picture = dpb->pictures[i];
        // Pictures that already have a smaller image are skipped, so the call can be repeated
        // after the pool has grown and fills in just the new ones.
        if (picture->next != NULL)
            continue;
        picture->next = ZelPaddedImageCreateQuarterSize(picture->width, picture->height, picture->lumaPadding,
                                                        picture->chromaPadding, allocator);
        if (picture->next == NULL)
        {
            // A failure removes the smaller images of the whole pool, including those from earlier
            // calls, so the pool never ends up with some pictures that have one and some that do
            // not.
            ZelH264DpbDeleteQuarterImages(dpb, allocator);
            return ZEL_H264_ERR_MEMORY;
        }
    }
    return ZEL_H264_OK;
}

void ZelH264DpbDeleteQuarterImages(ZelH264Dpb* dpb, ZelAlignedAllocator*)
{
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
    {
        // Deletes whole chains and clears the links, so the pool can be destroyed or given new
        // images afterwards.
        DeleteChain_(dpb->pictures[i]->next);
        dpb->pictures[i]->next = NULL;
    }
}
