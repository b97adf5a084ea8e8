/*
 * Builds, copies, assigns, destroys and visits the statistics records by walking tables, so no
 * record type has hand-written code for its fields. Each table row gives a field's name, kind,
 * byte offset and default, plus the element type and vector operations where needed. The generic
 * walkers read these rows and recurse into records held by value, while vectors go through a small
 * table of function pointers. Macros then wrap the walkers in typed functions for each record. A
 * field that has no row is neither initialised, copied nor released, so a struct and its table
 * must change together.
 */
#include "api/statistics/QuiloStatsTypes.h"
#include "api/QuiloCVector.h"

#include "Zel/Os/ZelString.h"

#include <string.h>

namespace
{

// Turns a record's address and a row's offset into a typed pointer to the field. Nothing checks T
// against f->kind, so the caller must have switched on the kind first. Where only the address
// matters, as for nested records and vectors, the walkers ask for char and let it convert to
// void*.
template <typename T>
T* At_(void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<T*>(static_cast<char*>(record) + f->offset);
}

// The overload for records that are only read. The constness of the record argument selects it, so
// a source field can't be written through by mistake in the copy and assign walkers.
template <typename T>
const T* At_(const void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<const T*>(static_cast<const char*>(record) + f->offset);
}

/* Numbers, booleans and formats: copied as the bytes they are. */
size_t ValueSize_(QuiloStatsFieldKind kind)
{
    // The default of 4 covers UINT32, INT32 and MEDIA_FORMAT. Strings, records and vectors don't
    // get here, because both callers handle them in cases of their own before falling back to
    // memcpy. A new plain kind of another width needs a case here and one in SetDefault_, or 4
    // bytes would be copied for it.
    switch (kind)
    {
    case QUILO_STATS_FIELD_UINT64:
        return 8;
    // Booleans in these records take one byte, unlike ZelBool, which takes 4. Copying 4 would
    // overwrite the three bytes after the field.
    case QUILO_STATS_FIELD_BOOL:
        return 1;
    default:
        return 4;
    }
}

// Writes a row's default in the field's own type. Each default is held as a uint64_t in the table,
// so each case narrows it back to the width of the field, and the widths used here have to agree
// with ValueSize_.
void SetDefault_(void* record, const QuiloStatsField* f)
{
    switch (f->kind)
    {
    case QUILO_STATS_FIELD_UINT64:
        *At_<uint64_t>(record, f) = f->defaultValue;
        break;
    case QUILO_STATS_FIELD_BOOL:
        *At_<uint8_t>(record, f) = (uint8_t)f->defaultValue;
        break;
    // The cast restores the sign: a default of -1 would sit in the table as 18446744073709551615,
    // and its low 32 bits give -1 again.
    case QUILO_STATS_FIELD_INT32:
        *At_<int32_t>(record, f) = (int32_t)f->defaultValue;
        break;
    case QUILO_STATS_FIELD_MEDIA_FORMAT:
        *At_<QuiloMediaFormat>(record, f) = (QuiloMediaFormat)f->defaultValue;
        break;
    // Reached for UINT32. The string, record and vector kinds are taken out by
    // QuiloStatsRecordConstruct before it calls this function, so writing 4 bytes is right for
    // what remains.
    default:
        *At_<uint32_t>(record, f) = (uint32_t)f->defaultValue;
        break;
    }
}

// Adapts the typed vector functions for elements of type R to signatures that use void*, so that a
// table row can refer to them without naming R. The casts are unchecked: v has to point to storage
// laid out as ZelVector<R>, which is why the row macro derives both the element table and this
// instance from the same name.
template <typename R>
struct VectorOps_
{
    static void ConstructDefault(void* v, ZelAllocator* allocator)
    {
        ZelVectorConstructDefault(static_cast<ZelVector<R>*>(v), allocator);
    }
    // Expects raw storage in v, while Assign expects a vector that is already constructed. Both
    // pass on the pointer result of the vector function, but the record walkers below don't look
    // at it.
    static void* ConstructCopy(void* v, const void* source)
    {
        return ZelVectorConstructCopy(static_cast<ZelVector<R>*>(v), static_cast<const ZelVector<R>*>(source));
    }
    static void* Assign(void* v, const void* source)
    {
        return ZelVectorAssign(static_cast<ZelVector<R>*>(v), static_cast<const ZelVector<R>*>(source));
    }
    static void Destruct(void* v) { ZelVectorDestruct(static_cast<ZelVector<R>*>(v)); }
    static ZelBool PushBack(void* v, const void* element)
    {
        return ZelVectorPushBack(static_cast<ZelVector<R>*>(v), static_cast<const R*>(element));
    }
    // The initialisers are matched by position with the members of QuiloStatsVectorOps.
    // ConstructCopy and Assign have the same signature, so swapping them would compile and then
    // assign into raw memory. Being a static constexpr member, the table has one fixed address per
    // R, and the row macro stores that address.
    static constexpr QuiloStatsVectorOps ops = {ConstructDefault, ConstructCopy, Assign, Destruct, PushBack};
};

} // namespace

// Calls the visitor once per row, in table order, with the address of the field inside the record.
// It doesn't descend: a nested record or a vector arrives as one field, and a visitor that wants
// its contents uses the row's type and vector members. The pointer has no type of its own, so the
// visitor must read it according to the row's kind, and it is valid only as long as the record is.
void QuiloStatsVisit(const QuiloStatsType* type, const void* record, QuiloStatsFieldVisitor visitor, void* context)
{
    for (size_t i = 0; i < type->count; ++i)
        visitor(&type->fields[i], At_<char>(record, &type->fields[i]), context);
}

// Turns raw storage into a valid record: empty strings and vectors bound to the allocator, and
// plain fields at their table defaults. It doesn't release what was there, so running it on a live
// record would lose that record's strings and vectors. Padding and fields without a row keep their
// old bytes.
void QuiloStatsRecordConstruct(const QuiloStatsType* type, void* record, ZelAllocator* allocator)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING:
            ZelStringConstructDefault(At_<ZelString>(record, f), allocator);
            break;
        // The nested record lies inside the outer one, so it is built in place with the same
        // allocator. The recursion ends because a struct can't contain itself by value.
        case QUILO_STATS_FIELD_RECORD:
            QuiloStatsRecordConstruct(f->type, At_<char>(record, f), allocator);
            break;
        // Only the empty container is built here. The element type in f->type isn't needed, since
        // there are no elements yet.
        case QUILO_STATS_FIELD_VECTOR:
            f->vector->constructDefault(At_<char>(record, f), allocator);
            break;
        default:
            SetDefault_(record, f);
            break;
        }
    }
}

/* A string or vector that cannot be copied stays empty, bound to the source's allocator. */
void QuiloStatsRecordConstructCopy(const QuiloStatsType* type, void* record, const void* source)
{
    // The destination is raw storage, so every row must leave its field constructed, whether the
    // copy worked or not. That is what lets QuiloStatsRecordDestruct run on the result afterwards.
    // Nothing is returned: a caller can't tell a full copy from one in which some texts or vectors
    // stayed empty.
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING: {
            // Kept in a variable because the fallback needs the source's allocator as well as its
            // text.
            const ZelString* from = At_<ZelString>(source, f);
            // A NULL result means the copy wasn't made, so the field is constructed empty instead.
            // The loop then goes on, and one failed text doesn't cost the record its remaining
            // fields.
            if (ZelStringConstructCopy(At_<ZelString>(record, f), from) == NULL)
                ZelStringConstructDefault(At_<ZelString>(record, f), from->allocator);
            break;
        }
        case QUILO_STATS_FIELD_RECORD:
            QuiloStatsRecordConstructCopy(f->type, At_<char>(record, f), At_<char>(source, f));
            break;
        case QUILO_STATS_FIELD_VECTOR:
            /* A failed vector copy is already empty, without storage, on the source's allocator. */
            f->vector->constructCopy(At_<char>(record, f), At_<char>(source, f));
            break;
        // Plain values are copied bytewise, as many bytes as their kind has: 8 for a UINT64, 1 for
        // a BOOL, 4 otherwise. The source's value is taken as it is, and the table default plays
        // no part.
        default:
            memcpy(At_<char>(record, f), At_<char>(source, f), ValueSize_(f->kind));
            break;
        }
    }
}

// Both records must already be constructed, since strings and vectors are assigned over their
// present contents. The fields are handled one at a time and failures aren't reported, so after a
// failed string the record can hold that field's old text beside new values in the others.
void QuiloStatsRecordAssign(const QuiloStatsType* type, void* record, const void* source)
{
    // Without this test, assigning a record to itself would hand memcpy the same address as source
    // and destination, which it doesn't allow, and would assign each string and vector to itself.
    if (record == source)
        return;
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING:
            /* A failed assignment keeps the old text: the record stays whole. */
            ZelStringAssign(At_<ZelString>(record, f), At_<ZelString>(source, f));
            break;
        case QUILO_STATS_FIELD_RECORD:
            QuiloStatsRecordAssign(f->type, At_<char>(record, f), At_<char>(source, f));
            break;
        // The whole container is assigned through the element type's own table. Its result is
        // dropped, as for the strings above.
        case QUILO_STATS_FIELD_VECTOR:
            f->vector->assign(At_<char>(record, f), At_<char>(source, f));
            break;
        default:
            memcpy(At_<char>(record, f), At_<char>(source, f), ValueSize_(f->kind));
            break;
        }
    }
}

// Releases strings and vectors, descending into records held by value. Plain kinds own nothing, so
// they match no branch and keep their bytes. Afterwards the record is raw storage again and has to
// be constructed before it is used or destructed another time.
void QuiloStatsRecordDestruct(const QuiloStatsType* type, void* record)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        if (f->kind == QUILO_STATS_FIELD_STRING)
            ZelStringDestruct(At_<ZelString>(record, f));
        else if (f->kind == QUILO_STATS_FIELD_RECORD)
            QuiloStatsRecordDestruct(f->type, At_<char>(record, f));
        else if (f->kind == QUILO_STATS_FIELD_VECTOR)
            f->vector->destruct(At_<char>(record, f));
    }
}

/* The tables: records before the records that hold them. */
#define QUILO_STATS_VALUE_FIELD_(R, f, kind, def) {#f, kind, offsetof(R, f), (uint64_t)(def), NULL, NULL}
// For a record held by value. The zero fills the default's place and isn't read for this kind,
// because the nested table supplies the defaults. The address of E's type is taken here, so the
// QUILO_STATS_TYPE_ line for E or a declaration of it must come earlier.
#define QUILO_STATS_RECORD_FIELD_(R, f, E) {#f, QUILO_STATS_FIELD_RECORD, offsetof(R, f), 0, &kQuiloStatsType_##E, NULL}
// For a vector of E records. The type pointer describes one element, while the last pointer holds
// the operations on the container. E is pasted into a name and also used as a template argument,
// so it must be the plain struct name.
#define QUILO_STATS_VECTOR_FIELD_(R, f, E)                                                                 \
    {#f, QUILO_STATS_FIELD_VECTOR, offsetof(R, f), 0, &kQuiloStatsType_##E, &VectorOps_<E>::ops}
// Closes a table with a descriptor: the type's name, its size, the rows and their number. The
// count comes from the array's size, so adding a row needs no second edit. The extern matters: a
// const object at namespace scope is otherwise local to its source file in C++, and the descriptor
// couldn't be reached from elsewhere. The rows must be in an array named k, the type, then
// Fields_.
#define QUILO_STATS_TYPE_(R)                                                                               \
    extern const QuiloStatsType kQuiloStatsType_##R = {#R, sizeof(R), k##R##Fields_,                      \
                                                       sizeof(k##R##Fields_) / sizeof(k##R##Fields_[0])}

// Both frame intervals start at 9223372036854775807, the largest signed 64-bit number, whereas the
// fields of the same names in QuiloLocalVideoSourceStats start at 0. The rows have to stay UINT64:
// with kind UINT32, SetDefault_ would cut the value to 4294967295 and leave the other half of the
// field unset.
const QuiloStatsField kQuiloLocalRendererStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, frameIntervalSet, QUILO_STATS_FIELD_UINT64, 9223372036854775807ull),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, frameIntervalMeasured, QUILO_STATS_FIELD_UINT64, 9223372036854775807ull),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, totalFrames, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, totalPixels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStats, format, QUILO_STATS_FIELD_MEDIA_FORMAT, QUILO_MEDIAFORMAT_NULL),
};
// With the nine rows above, this gives kQuiloStatsType_QuiloLocalRendererStats a count of 9, and
// the walkers run over exactly those.
QUILO_STATS_TYPE_(QuiloLocalRendererStats);

// The element type of localRendererStreams in both the local and the remote video source records,
// so a row added here shows up under both. It is placed ahead of them because their vector rows
// take the address of its descriptor.
const QuiloStatsField kQuiloLocalRendererStreamStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, bufferSize, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalRendererStreamStats, bufferDropped, QUILO_STATS_FIELD_UINT32, 0u),
};
QUILO_STATS_TYPE_(QuiloLocalRendererStreamStats);

// Elements of remoteRendererStreams in the local video source record. All numbers here are 32 bits
// wide except sendNetworkRtt. A row's kind must match the width in the struct: UINT32 on an 8-byte
// field would initialise and copy only half of it.
const QuiloStatsField kQuiloRemoteRendererStreamStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, fps, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, fpsInput, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, fpsSent, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, framesDropped, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, lastWidth, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, lastHeight, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, codecName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, codecIFrames, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, codecFir, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, codecNacks, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, codecLayers, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, sendNetworkBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteRendererStreamStats, sendNetworkRtt, QUILO_STATS_FIELD_UINT64, 0u),
};
QUILO_STATS_TYPE_(QuiloRemoteRendererStreamStats);

// One record type for three lists of the endpoint: cameras, window shares and monitors. A change
// to these rows therefore reaches all three. It owns two vectors besides its strings, so a plain
// memcpy of the struct would leave two records owning the same storage.
const QuiloStatsField kQuiloLocalVideoSourceStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, frameIntervalSet, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, frameIntervalMeasured, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, totalFrames, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalVideoSourceStats, format, QUILO_STATS_FIELD_MEDIA_FORMAT, QUILO_MEDIAFORMAT_NULL),
    QUILO_STATS_VECTOR_FIELD_(QuiloLocalVideoSourceStats, localRendererStreams, QuiloLocalRendererStreamStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloLocalVideoSourceStats, remoteRendererStreams, QuiloRemoteRendererStreamStats),
};
QUILO_STATS_TYPE_(QuiloLocalVideoSourceStats);

// Used for a participant's remote cameras and remote window shares alike. It has only the local
// renderer streams as a vector. showState is a text rather than a number, so it is released with
// the strings, and showPixelRate is the one 64-bit value among the counters.
const QuiloStatsField kQuiloRemoteVideoSourceStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, showState, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, maxStreamWidth, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, maxStreamHeight, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, maxStreamFrameRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, showWidth, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, showHeight, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, showFrameRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, showPixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, fpsDecoderInput, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, fpsDecoded, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, fpsRendered, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, codecName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, codecIFrames, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, codecFir, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, codecNacks, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, codecLayers, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, receiveNetworkPacketsLost, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, receiveNetworkPacketsConcealed, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, receiveNetworkPacketsReordered, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, receiveNetworkBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteVideoSourceStats, receiveNetworkRecoveredWithFec, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloRemoteVideoSourceStats, localRendererStreams, QuiloLocalRendererStreamStats),
};
QUILO_STATS_TYPE_(QuiloRemoteVideoSourceStats);

// Holds no vectors. The streams that feed a speaker are listed under the microphones instead, in
// their localSpeakerStreams.
const QuiloStatsField kQuiloLocalSpeakerStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, sampleRateSet, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, sampleRateMeasured, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, bitsPerSample, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, numberOfChannels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStats, format, QUILO_STATS_FIELD_MEDIA_FORMAT, QUILO_MEDIAFORMAT_NULL),
};
QUILO_STATS_TYPE_(QuiloLocalSpeakerStats);

// Shared by the local and the remote microphone records as the element of localSpeakerStreams.
// lastEnergy is the one signed field in these tables and the reason for the INT32 cases. The
// delay, the thresholds and the played, underrun and overrun values are 64 bits wide.
const QuiloStatsField kQuiloLocalSpeakerStreamStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, sampleRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, bitsPerSample, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, numberOfChannels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, format, QUILO_STATS_FIELD_MEDIA_FORMAT, QUILO_MEDIAFORMAT_NULL),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, delay, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, lowestThreshold, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, lowThreshold, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, highThreshold, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, highestThreshold, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, maxThreshold, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, played, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, underrun, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, overrun, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, lastPlayed, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalSpeakerStreamStats, lastEnergy, QUILO_STATS_FIELD_INT32, 0u),
};
QUILO_STATS_TYPE_(QuiloLocalSpeakerStreamStats);

// Elements of remoteSpeakerStreams, which only the local microphone record has. codecDtx is a
// 32-bit number here, not a BOOL, so 4 bytes of it are copied.
const QuiloStatsField kQuiloRemoteSpeakerStreamStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, sampleRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, bitsPerSample, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, numberOfChannels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, codecName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, codecQualitySetting, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, codecDtx, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, sendNetworkBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteSpeakerStreamStats, sendNetworkRtt, QUILO_STATS_FIELD_UINT64, 0u),
};
QUILO_STATS_TYPE_(QuiloRemoteSpeakerStreamStats);

// The two vectors keep the destinations apart: streams to local speakers and streams to remote
// ones have different element types, and each row brings its own set of vector operations.
const QuiloStatsField kQuiloLocalMicrophoneStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, sampleRateSet, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, sampleRateMeasured, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, bitsPerSample, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, numberOfChannels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, format, QUILO_STATS_FIELD_MEDIA_FORMAT, QUILO_MEDIAFORMAT_NULL),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, aecEchoCoupling, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, agcAverageGain, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloLocalMicrophoneStats, noiseSuppressionSnr, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloLocalMicrophoneStats, localSpeakerStreams, QuiloLocalSpeakerStreamStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloLocalMicrophoneStats, remoteSpeakerStreams, QuiloRemoteSpeakerStreamStats),
};
QUILO_STATS_TYPE_(QuiloLocalMicrophoneStats);

// Unlike the local microphone record, this one carries codec and receive figures and has a single
// vector. receiveNetworkDelay is 64 bits wide, whereas the jitter beside it is 32.
const QuiloStatsField kQuiloRemoteMicrophoneStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, sampleRateSet, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, sampleRateMeasured, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, bitsPerSample, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, numberOfChannels, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, codecName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, codecQualitySetting, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, codecDtx, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, receiveNetworkBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, receiveNetworkJitter, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, receiveNetworkDroppedPackets, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRemoteMicrophoneStats, receiveNetworkDelay, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloRemoteMicrophoneStats, localSpeakerStreams, QuiloLocalSpeakerStreamStats),
};
QUILO_STATS_TYPE_(QuiloRemoteMicrophoneStats);

// The camera and window share rows name the same element type, so they differ only in name and
// offset. Their descriptor and their vector operations are the same objects, and code that needs
// to tell the two lists apart has to go by the field.
const QuiloStatsField kQuiloParticipantStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantStats, userId, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloParticipantStats, remoteCameraStats, QuiloRemoteVideoSourceStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloParticipantStats, remoteMicrophoneStats, QuiloRemoteMicrophoneStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloParticipantStats, remoteWindowShareStats, QuiloRemoteVideoSourceStats),
};
QUILO_STATS_TYPE_(QuiloParticipantStats);

// enabled takes one byte. With kind UINT32 instead, its default and each copy would also write the
// three bytes that follow it.
const QuiloStatsField kQuiloParticipantGenerationStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, cameraName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, cameraId, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, width, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, height, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, frameInterval, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, pixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloParticipantGenerationStats, enabled, QUILO_STATS_FIELD_BOOL, 0u),
};
QUILO_STATS_TYPE_(QuiloParticipantGenerationStats);

// Six 32-bit numbers and nothing owned. Destructing such a record walks the six rows and releases
// nothing, but the room's walkers still recurse into it, so a string added here would be handled
// without changes to them.
const QuiloStatsField kQuiloBandwidthStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, availableBandwidth, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, targetEncoderBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, actualEncoderBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, retransmitBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, totalTransmitBitRate, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloBandwidthStats, leakyBucketDelay, QUILO_STATS_FIELD_UINT32, 0u),
};
QUILO_STATS_TYPE_(QuiloBandwidthStats);

// Also plain numbers only, and like the bandwidth record it is embedded in the room three times by
// value instead of through a vector.
const QuiloStatsField kQuiloRateShaperStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRateShaperStats, delayNormal, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRateShaperStats, packetsNormal, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRateShaperStats, dropNormal, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRateShaperStats, delayRetransmit, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRateShaperStats, packetsRetransmit, QUILO_STATS_FIELD_UINT32, 0u),
};
QUILO_STATS_TYPE_(QuiloRateShaperStats);

// Ten of the eleven rows are strings. When a copy runs short of memory, some of them can be empty
// while the others are filled, so an empty address in a copied record doesn't prove that the
// source had none.
const QuiloStatsField kQuiloTransportInformationStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, connectionId, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, componentType, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, connectionType, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, internalLocalAddr, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, internalRemoteAddr, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, externalLocalAddr, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, externalRemoteAddr, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, interfaceName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, interfaceType, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, addressType, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloTransportInformationStats, transportPlugIn, QUILO_STATS_FIELD_STRING, 0u),
};
QUILO_STATS_TYPE_(QuiloTransportInformationStats);

// The only table with records held by value. Constructing a room, for example, reaches the
// bandwidthAudio row, adds its offset to the room's address and runs the six bandwidth rows from
// there; bandwidthVideo does the same at another offset. The rows needn't follow the struct's
// order, because offsetof gives each position, but QuiloStatsVisit reports fields in the order
// written here.
const QuiloStatsField kQuiloRoomStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, cpuUsage, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, maxEncodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, currentCpuEncodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, currentBandwidthEncodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, maxDecodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, currentCpuDecodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, currentBandwidthDecodePixelRate, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, sendBitRateTotal, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, sendBitRateAvailable, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, receiveBitRateTotal, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, receiveBitRateAvailable, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, maxVideoSources, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, staticSources, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, bandwidthAudio, QuiloBandwidthStats),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, bandwidthVideo, QuiloBandwidthStats),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, bandwidthApp, QuiloBandwidthStats),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, rateShaperAudio, QuiloRateShaperStats),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, rateShaperVideo, QuiloRateShaperStats),
    QUILO_STATS_RECORD_FIELD_(QuiloRoomStats, rateShaperApp, QuiloRateShaperStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloRoomStats, participantStats, QuiloParticipantStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloRoomStats, participantGenerationStats, QuiloParticipantGenerationStats),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, reflectorId, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloRoomStats, conferenceId, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloRoomStats, transportInformation, QuiloTransportInformationStats),
};
QUILO_STATS_TYPE_(QuiloRoomStats);

// Rooms hang under the user through a vector, so constructing a user builds no room: roomStats
// starts empty, and room records come into being only when elements are added.
const QuiloStatsField kQuiloUserStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloUserStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloUserStats, serviceType, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloUserStats, host, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloUserStats, port, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloUserStats, roomStats, QuiloRoomStats),
};
QUILO_STATS_TYPE_(QuiloUserStats);

// isUp is a one-byte BOOL, while QuiloNetworkInterfaceStatsConstructFromValues below receives it
// as a 4-byte ZelBool and has to convert it.
const QuiloStatsField kQuiloNetworkInterfaceStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloNetworkInterfaceStats, name, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloNetworkInterfaceStats, type, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloNetworkInterfaceStats, isUp, QUILO_STATS_FIELD_BOOL, 0u),
};
QUILO_STATS_TYPE_(QuiloNetworkInterfaceStats);

// The root of the tree, and last because its rows point to descriptors defined above. The longest
// path runs endpoint, user, room, participant, remote microphone, local speaker stream.
// localCameraStats, localWindowShareStats and localMonitorStats share one element type. Each step
// down that path is a vector, so destructing the endpoint record relies on every level having its
// own destruct operation.
const QuiloStatsField kQuiloEndpointStatsFields_[] = {
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, id, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, timeStamp, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, applicationTag, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, libraryVersion, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, buildTag, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, osName, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, osVersion, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, processorBrand, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, processorModel, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, processorSpeed, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, processorPhysicalCores, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, processorLogicalCores, QUILO_STATS_FIELD_UINT32, 0u),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, networkInterfaceStats, QuiloNetworkInterfaceStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, userStats, QuiloUserStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localCameraStats, QuiloLocalVideoSourceStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localMicrophoneStats, QuiloLocalMicrophoneStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localSpeakerStats, QuiloLocalSpeakerStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localRendererStats, QuiloLocalRendererStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localWindowShareStats, QuiloLocalVideoSourceStats),
    QUILO_STATS_VECTOR_FIELD_(QuiloEndpointStats, localMonitorStats, QuiloLocalVideoSourceStats),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, bytesSentTcp, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, bytesSentUdp, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, bytesReceivedTcp, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, bytesReceivedUdp, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, connectTime, QUILO_STATS_FIELD_STRING, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, loginTimeConsumedMs, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, roomEnterTimeConsumedMs, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, mediaRouteAcquireTimeConsumedMs, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, mediaEnableTimeConsumedMs, QUILO_STATS_FIELD_UINT64, 0u),
    QUILO_STATS_VALUE_FIELD_(QuiloEndpointStats, maxEncodePixelRateInitial, QUILO_STATS_FIELD_UINT64, 0u),
};
QUILO_STATS_TYPE_(QuiloEndpointStats);

/* A NULL record or source answers NULL and changes nothing; a copy from no source is still left
   destructible, so that a caller's unconditional destruct stays harmless. */
#define QUILO_STATS_RECORD_OPS_(R)                                                                           \
    R* R##Construct(R* record, ZelAllocator* allocator)                                                      \
    {                                                                                                        \
        if (record == NULL)                                                                                  \
            return NULL;                                                                                     \
        QuiloStatsRecordConstruct(&kQuiloStatsType_##R, record, allocator);                                  \
        return record;                                                                                       \
    }                                                                                                        \
    R* R##ConstructCopy(R* record, const R* source)                                                          \
    {                                                                                                        \
        if (record == NULL)                                                                                  \
            return NULL;                                                                                     \
        if (source == NULL)                                                                                  \
        {                                                                                                    \
            QuiloStatsRecordConstruct(&kQuiloStatsType_##R, record, ZelAllocatorGetDefault());               \
            return NULL;                                                                                     \
        }                                                                                                    \
        QuiloStatsRecordConstructCopy(&kQuiloStatsType_##R, record, source);                                 \
        return record;                                                                                       \
    }                                                                                                        \
    R* R##Assign(R* record, const R* source)                                                                 \
    {                                                                                                        \
        if (record == NULL || source == NULL)                                                                \
            return NULL;                                                                                     \
        QuiloStatsRecordAssign(&kQuiloStatsType_##R, record, source);                                        \
        return record;                                                                                       \
    }                                                                                                        \
    void R##Destruct(R* record)                                                                              \
    {                                                                                                        \
        if (record != NULL)                                                                                  \
            QuiloStatsRecordDestruct(&kQuiloStatsType_##R, record);                                          \
    }
// Expands the four typed functions for each record in the list, and each name in it needs a
// descriptor from the tables above. A NULL from ConstructCopy reports a missing argument, not a
// lack of memory: if a string inside couldn't be copied, the record pointer is still returned.
// With a NULL source the record is nevertheless constructed, on the default allocator, whereas
// Assign leaves the record as it was.
QUILO_STATS_RECORD_LIST_(QUILO_STATS_RECORD_OPS_)

QUILO_STATS_ELEMENT_LIST_(QUILO_C_VECTOR_OPS_)

QuiloNetworkInterfaceStats* QuiloNetworkInterfaceStatsConstructFromValues(QuiloNetworkInterfaceStats* record,
                                                                          const char* name, const char* type,
                                                                          ZelBool isUp, ZelAllocator* allocator)
{
    // Construction comes first because the assignments below need live strings, and it also deals
    // with a NULL record by answering NULL. From here on the function has no failing exit: the
    // results of the two text assignments aren't checked, so a returned pointer doesn't prove that
    // both texts were stored. The caller owns the record and releases it with
    // QuiloNetworkInterfaceStatsDestruct.
    if (QuiloNetworkInterfaceStatsConstruct(record, allocator) == NULL)
        return NULL;
    /* As every record operation: a text that cannot be stored stays empty. */
    ZelStringAssignCStr(&record->name, name ? name : "");
    // The conditional keeps a NULL pointer from reaching the assignment, so either text may be
    // omitted by the caller.
    ZelStringAssignCStr(&record->type, type ? type : "");
    // Any nonzero ZelBool becomes 1. Cutting it to one byte instead would turn a value such as 256
    // into 0, and an interface that is up would read as down.
    record->isUp = isUp ? 1 : 0;
    return record;
}
