/*
 * Hides lost mono frames: a good frame is kept as history, a lost one is filled with that history
 * reversed, and the first good frame after a loss is blended with one more reversed copy.
 * Construction must succeed before processing, since the history and the fade table are allocated
 * there. The concealed flag carries state from one call to the next, so frames must come in stream
 * order.
 */
#include "audio/ZelAudioPacketLossConcealment.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <algorithm>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioUtilsLogCategory, __VA_ARGS__)

static void FreeMemory_(ZelAudioPacketLossConcealment* plc)
{
    if (plc->history != NULL)
        ZelAllocatorDeallocate(plc->allocator, plc->history, (size_t)plc->frameLength * sizeof(int16_t));
    if (plc->fade != NULL)
        ZelAllocatorDeallocate(plc->allocator, plc->fade, (size_t)plc->frameLength * sizeof(float));
    plc->history = NULL;
    plc->fade = NULL;
}

ZelBool ZelAudioPacketLossConcealmentAllocateMemory(ZelAudioPacketLossConcealment* plc)
{
    plc->history =
        static_cast<int16_t*>(ZelAllocatorAllocate(plc->allocator, (size_t)plc->frameLength * sizeof(int16_t)));
    plc->fade = static_cast<float*>(ZelAllocatorAllocate(plc->allocator, (size_t)plc->frameLength * sizeof(float)));
    if (plc->history == NULL || plc->fade == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem allocating memory.");
        FreeMemory_(plc);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Returns NULL for more than one channel, a frame of zero samples or a failed allocation; 16000 Hz
// and 20 ms give a frame of 320 samples.
ZelAudioPacketLossConcealment* ZelAudioPacketLossConcealmentConstruct(ZelAudioPacketLossConcealment* plc,
                                                                      uint32_t sampleRate, uint32_t frameMs,
                                                                      uint32_t channels, ZelAllocator* allocator)
{
    memset(static_cast<void*>(plc), 0, sizeof(*plc));
    if (channels > 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet loss concealment works with single channel audio.");
        return NULL;
    }
    plc->allocator = allocator;
    plc->frameLength = (uint32_t)((uint64_t)sampleRate * frameMs / 1000);
    if (plc->frameLength == 0 || !ZelAudioPacketLossConcealmentAllocateMemory(plc))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Problem allocating memory for PLC.");
        return NULL;
    }
    ZelAudioPacketLossConcealmentReset(plc);
    /* The angle is accumulated in float, step by step, as the fade has always been computed. */
    float angle = 0.0f;
    // The table rises as a quarter sine from 0 to just below 1; read from its end it serves as the
    // fade-out of the old frame.
    const float step = 1.5707964f / (float)plc->frameLength;
    for (uint32_t i = 0; i < plc->frameLength; ++i)
    {
        plc->fade[i] = sinf(angle);
        angle += step;
    }
    return plc;
}

void ZelAudioPacketLossConcealmentDestruct(ZelAudioPacketLossConcealment* plc)
{
    FreeMemory_(plc);
}

void ZelAudioPacketLossConcealmentReset(ZelAudioPacketLossConcealment* plc)
{
    memset(plc->history, 0, (size_t)plc->frameLength * sizeof(int16_t));
    plc->concealed = ZEL_FALSE;
}

ZelBool ZelAudioPacketLossConcealmentProcessAudio(ZelAudioPacketLossConcealment* plc, int16_t* samples, ZelBool lost)
{
    const uint32_t n = plc->frameLength;
    if (lost)
    {
        // Reversing in place starts the output at the sample just heard last; a second loss in a
        // row reverses again and so plays the frame forwards.
        std::reverse(plc->history, plc->history + n);
        memcpy(samples, plc->history, (size_t)n * sizeof(int16_t));
        plc->concealed = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (plc->concealed)
    {
        // One more reversal gives the frame that a further loss would have played, so the blend
        // starts without a jump.
        std::reverse(plc->history, plc->history + n);
        for (uint32_t i = 0; i < n; ++i)
        {
            /* Two near-full-scale products can pass the 16-bit range: saturate the sum. */
            int32_t out = (int32_t)(int16_t)(plc->history[i] * plc->fade[n - 1 - i]) +
                          (int32_t)(int16_t)(samples[i] * plc->fade[i]);
            // The unblended sample goes into the history; storing the mix would carry concealed
            // audio into the next loss.
            int16_t good = samples[i];
            samples[i] = (int16_t)std::clamp(out, -32768, 32767);
            plc->history[i] = good;
        }
    }
    else
        memcpy(plc->history, samples, (size_t)n * sizeof(int16_t));
    plc->concealed = ZEL_FALSE;
    return ZEL_TRUE;
}
