/*
 * Reads and writes a frame's metadata as named values in the property set of its media record.
 * Setters of frame-wide values pack them into an array that is stored all or none; getters look
 * names up and either report a missing value or turn it into 0. Per-layer values live in a vector
 * under "layers": writers change a copy and store it back under the store's lock, while readers
 * reach an element through a path such as "layers[1].fps". Names are plain strings, so a setter
 * and its getter must spell them alike.
 */
#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include "Zel/Os/ZelProperties.h"

#include <stdio.h>

namespace
{

// NULL for a NULL frame or one without a record, which makes setters fail and getters treat the
// value as missing.
ZelProperties* Store_(const ZelVideoFrame* frame)
{
    ZelVideoFrameImpl* impl = frame != NULL ? ZelVideoFrameGetImpl(frame) : NULL;
    return impl != NULL ? &impl->media.properties : NULL;
}

/* One named value of a property set; the setters of several values run over an array of these. */
struct Named_
{
    const char* name;
    enum
    {
        kSizeT,
        kUint,
        kBool,
        kInt
    } type;
    // Carries each of the types in 64 bits, and SetOne_ narrows it back: a quality of -1 travels
    // as 4294967295 and becomes -1 again as int32_t.
    uint64_t value;
};

ZelBool SetOne_(ZelProperties* store, const Named_& n)
{
    switch (n.type)
    {
    case Named_::kSizeT:
        return ZelPropertiesSetSizeTCStr(store, n.name, size_t(n.value), ZEL_TRUE);
    case Named_::kUint:
        return ZelPropertiesSetUintCStr(store, n.name, uint32_t(n.value), ZEL_TRUE);
    case Named_::kBool:
        return ZelPropertiesSetBoolCStr(store, n.name, n.value != 0 ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE);
    case Named_::kInt:
        return ZelPropertiesSetIntCStr(store, n.name, int32_t(n.value), ZEL_TRUE);
    }
    return ZEL_FALSE;
}

/* All or none: what this call set is removed again when a later value fails. */
template <size_t N>
ZelBool SetAll_(ZelVideoFrame* frame, const Named_ (&values)[N])
{
    ZelProperties* store = Store_(frame);
    if (store == NULL)
        return ZEL_FALSE;
    for (size_t i = 0; i < N; ++i)
        if (!SetOne_(store, values[i]))
        {
            // Starts below the value that failed: a failure at index 2 removes 1, then 0, and a
            // failure at 0 removes nothing.
            while (i-- > 0)
                ZelPropertiesRemoveValueCStr(store, values[i].name);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

// get is a typed lookup that returns a pointer, NULL when it has no value to give. out is written
// only on success and may be NULL, which just tests for presence.
template <typename T, typename Get>
ZelBool GetOne_(const ZelVideoFrame* frame, const char* name, Get get, T* out)
{
    ZelProperties* store = Store_(frame);
    const auto* value = store != NULL ? get(store, name) : NULL;
    if (value == NULL)
        return ZEL_FALSE;
    if (out != NULL)
        *out = T(*value);
    return ZEL_TRUE;
}

// A missing value and a stored 0 look the same here; a caller that must tell them apart needs
// GetOne_ or GetBool_. T cannot be deduced from the arguments and has to be named in the call.
template <typename T, typename Get>
T GetOr0_(const ZelVideoFrame* frame, const char* name, Get get)
{
    T value = 0;
    return GetOne_(frame, name, get, &value) ? value : T(0);
}

/* Edits a copy of element index of "layers" and stores the whole vector back, so that a failed
   edit leaves the frame as it was; the lock keeps another writer from slipping in between. */
template <typename Edit>
ZelBool EditLayer_(ZelVideoFrame* frame, size_t index, Edit edit)
{
    ZelProperties* store = Store_(frame);
    // For SIZE_MAX the index + 1 below would wrap to 0.
    if (store == NULL || index == SIZE_MAX)
        return ZEL_FALSE;
    ZelAllocator* allocator = ZelPropertiesGetAllocator(store);
    // Held from the lookup until the vector is stored, so each return after this line has to
    // unlock first.
    ZelMutexLock(&store->lock);
    const ZelVector<ZelPropertyValue>* existing = ZelPropertiesGetVectorCStr(store, "layers");
    ZelVector<ZelPropertyValue> layers;
    /* A "layers" of another type is someone else's value: not replaced. */
    const ZelBool foreign = existing == NULL && ZelPropertiesGetValueConstCStr(store, "layers") != NULL;
    if (foreign || (existing != NULL ? ZelVectorConstructCopy(&layers, existing) == NULL
                                     : ZelVectorConstructDefault(&layers, allocator) == NULL))
    {
        ZelMutexUnlock(&store->lock);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    // Fills the gap with empty property sets: with one layer present, index 3 grows the vector to
    // four and elements 1 to 3 start empty.
    if (ZelVectorSize(&layers) <= index)
    {
        ZelProperties empty;
        ZelPropertyValue emptyValue;
        ok = ZEL_FALSE;
        if (ZelPropertiesConstruct(&empty, allocator) != NULL)
        {
            if (ZelPropertyValueConstructProperties(&emptyValue, &empty, ZEL_TRUE) != NULL)
            {
                ok = ZelVectorResize(&layers, index + 1, &emptyValue);
                ZelPropertyValueDestruct(&emptyValue);
            }
            ZelPropertiesDestruct(&empty);
        }
    }
    // Points into the local copy, so it must not be used once layers is destructed below.
    ZelProperties* layer = ok ? ZelPropertyValueGetProperties(&layers.begin[index]) : NULL;
    // The order matters: edit runs only on an element that yields a property set, and the vector
    // is stored only after the whole edit succeeded.
    ok = layer != NULL && edit(layer) && ZelPropertiesSetVectorCStr(store, "layers", &layers, ZEL_TRUE);
    ZelVectorDestruct(&layers);
    ZelMutexUnlock(&store->lock);
    return ok;
}

// Builds the lookup path of one layer value, such as "layers[2].width". The longest one used here,
// a 20-digit index with "concealed", takes 38 characters and fits; snprintf would cut a path that
// does not. As a temporary in a call, the text lives until the full expression ends, which covers
// the lookup.
struct LayerPath_
{
    char text[64];
    LayerPath_(size_t index, const char* name) { snprintf(text, sizeof text, "layers[%zu].%s", index, name); }
};

// Reads into a byte and normalises it, so the caller gets exactly ZEL_TRUE or ZEL_FALSE.
ZelBool GetBool_(const ZelVideoFrame* frame, const char* name, ZelBool* out)
{
    uint8_t value = 0;
    if (!GetOne_(frame, name, ZelPropertiesGetBoolCStr, &value))
        return ZEL_FALSE;
    if (out != NULL)
        *out = value != 0 ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}

} // namespace

ZelBool ZelVideoFrameSetProperties(ZelVideoFrame* frame, size_t pixelWidth, size_t pixelHeight, uint32_t rotation,
                                   ZelBool mirrored, int32_t quality, ZelBool interpolated)
{
    const Named_ values[] = {{"pixelWidth", Named_::kSizeT, pixelWidth},
                             {"pixelHeight", Named_::kSizeT, pixelHeight},
                             {"rotation", Named_::kUint, rotation},
                             {"mirrored", Named_::kBool, uint64_t(mirrored != 0)},
                             {"quality", Named_::kInt, uint64_t(uint32_t(quality))},
                             {"interpolated", Named_::kBool, uint64_t(interpolated != 0)}};
    return SetAll_(frame, values);
}

// Writes the same "rotation" value as ZelVideoFrameSetProperties and leaves the others alone; the
// angle is stored as given, without a range check.
ZelBool ZelVideoFrameSetRotation(ZelVideoFrame* frame, uint32_t degrees)
{
    const Named_ values[] = {{"rotation", Named_::kUint, degrees}};
    return SetAll_(frame, values);
}

ZelBool ZelVideoFrameSetRotationRelativeToApp(ZelVideoFrame* frame, uint32_t degrees)
{
    const Named_ values[] = {{"rotationRelativeToApp", Named_::kUint, degrees}};
    return SetAll_(frame, values);
}

ZelBool ZelVideoFrameSetConcealed(ZelVideoFrame* frame, ZelBool concealed)
{
    const Named_ values[] = {{"concealed", Named_::kBool, uint64_t(concealed != 0)}};
    return SetAll_(frame, values);
}

ZelBool ZelVideoFrameSetGeneration(ZelVideoFrame* frame, uint32_t round, uint32_t rank, uint32_t size)
{
    const Named_ values[] = {{"generationRound", Named_::kUint, round},
                             {"generationRank", Named_::kUint, rank},
                             {"generationSize", Named_::kUint, size}};
    return SetAll_(frame, values);
}

// These values belong to the frame itself and are separate from the "layers" vector of the
// per-layer calls.
ZelBool ZelVideoFrameSetLayerInfo(ZelVideoFrame* frame, size_t activeSpatialLayers, size_t maxSpatialLayers,
                                  size_t temporalLayer)
{
    const Named_ values[] = {{"activeSpatialLayers", Named_::kSizeT, activeSpatialLayers},
                             {"maxSpatialLayers", Named_::kSizeT, maxSpatialLayers},
                             {"temporalLayer", Named_::kSizeT, temporalLayer}};
    return SetAll_(frame, values);
}

// Both values must be present. The width is read first, so it may already be written when a
// missing height makes the call return false.
ZelBool ZelVideoFrameGetPixelAspectRatio(const ZelVideoFrame* frame, size_t* pixelWidth, size_t* pixelHeight)
{
    return GetOne_(frame, "pixelWidth", ZelPropertiesGetSizeTCStr, pixelWidth) &&
           GetOne_(frame, "pixelHeight", ZelPropertiesGetSizeTCStr, pixelHeight);
}

uint32_t ZelVideoFrameGetRotation(const ZelVideoFrame* frame)
{
    return GetOr0_<uint32_t>(frame, "rotation", ZelPropertiesGetUintCStr);
}

uint32_t ZelVideoFrameGetRotationRelativeToApp(const ZelVideoFrame* frame)
{
    return GetOr0_<uint32_t>(frame, "rotationRelativeToApp", ZelPropertiesGetUintCStr);
}

ZelBool ZelVideoFrameGetMirrored(const ZelVideoFrame* frame)
{
    return GetOr0_<uint8_t>(frame, "mirrored", ZelPropertiesGetBoolCStr) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

int32_t ZelVideoFrameGetQuality(const ZelVideoFrame* frame)
{
    return GetOr0_<int32_t>(frame, "quality", ZelPropertiesGetIntCStr);
}

ZelBool ZelVideoFrameGetInterpolated(const ZelVideoFrame* frame)
{
    return GetOr0_<uint8_t>(frame, "interpolated", ZelPropertiesGetBoolCStr) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

// The result tells whether the value exists, and the value itself goes to concealed; the mirrored
// and interpolated getters merge the two and return false for a missing value.
ZelBool ZelVideoFrameGetConcealed(const ZelVideoFrame* frame, ZelBool* concealed)
{
    return GetBool_(frame, "concealed", concealed);
}

ZelBool ZelVideoFrameGetGeneration(const ZelVideoFrame* frame, uint32_t* round, uint32_t* rank, uint32_t* size)
{
    return GetOne_(frame, "generationRound", ZelPropertiesGetUintCStr, round) &&
           GetOne_(frame, "generationRank", ZelPropertiesGetUintCStr, rank) &&
           GetOne_(frame, "generationSize", ZelPropertiesGetUintCStr, size);
}

ZelBool ZelVideoFrameGetLayerInfo(const ZelVideoFrame* frame, size_t* activeSpatialLayers, size_t* maxSpatialLayers,
                                  size_t* temporalLayer)
{
    return GetOne_(frame, "activeSpatialLayers", ZelPropertiesGetSizeTCStr, activeSpatialLayers) &&
           GetOne_(frame, "maxSpatialLayers", ZelPropertiesGetSizeTCStr, maxSpatialLayers) &&
           GetOne_(frame, "temporalLayer", ZelPropertiesGetSizeTCStr, temporalLayer);
}

ZelBool ZelVideoFrameSetLayerProperties(ZelVideoFrame* frame, size_t index, size_t width, size_t height,
                                        ZelBool precice, double fps, uint32_t qp)
{
    // The lambda runs before EditLayer_ returns, so the parameters captured by reference are still
    // alive. If one value fails, the half-edited copy is dropped.
    return EditLayer_(frame, index, [&](ZelProperties* layer) {
        return ZelPropertiesSetSizeTCStr(layer, "width", width, ZEL_TRUE) &&
               ZelPropertiesSetSizeTCStr(layer, "height", height, ZEL_TRUE) &&
               ZelPropertiesSetBoolCStr(layer, "precice", precice != 0 ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE) &&
               ZelPropertiesSetFloat64CStr(layer, "fps", fps, ZEL_TRUE) &&
               ZelPropertiesSetUintCStr(layer, "qp", qp, ZEL_TRUE);
    });
}

// Other values of the layer are kept. A layer that did not exist is created with this one value,
// and ZelVideoFrameGetLayerProperties returns false for it until its own values are set.
ZelBool ZelVideoFrameSetLayerConcealed(ZelVideoFrame* frame, size_t index, ZelBool concealed)
{
    return EditLayer_(frame, index, [&](ZelProperties* layer) {
        return ZelPropertiesSetBoolCStr(layer, "concealed", concealed != 0 ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE);
    });
}

ZelBool ZelVideoFrameGetLayerProperties(const ZelVideoFrame* frame, size_t index, size_t* width, size_t* height,
                                        ZelBool* precice, double* fps, uint32_t* qp)
{
    // The names, "precice" included, must match those that ZelVideoFrameSetLayerProperties stores.
    return GetOne_(frame, LayerPath_(index, "width").text, ZelPropertiesGetSizeTCStr, width) &&
           GetOne_(frame, LayerPath_(index, "height").text, ZelPropertiesGetSizeTCStr, height) &&
           GetBool_(frame, LayerPath_(index, "precice").text, precice) &&
           GetOne_(frame, LayerPath_(index, "fps").text, ZelPropertiesGetFloat64CStr, fps) &&
           GetOne_(frame, LayerPath_(index, "qp").text, ZelPropertiesGetUintCStr, qp);
}

ZelBool ZelVideoFrameGetLayerConcealed(const ZelVideoFrame* frame, size_t index, ZelBool* concealed)
{
    return GetBool_(frame, LayerPath_(index, "concealed").text, concealed);
}
