/*
 * Synthesises telephone key tones as pairs of sine waves, keeping requested tones in a growable
 * ring that playback drains in order. Requests are appended at writePosition under the lock, while
 * GetSamples works on the tone at readPosition through currentTone and removes it once its samples
 * run out. Phases persist between calls, so a tone that spans several buffers continues without a
 * jump. The active flag follows whether tones are queued and is atomic, so it can be polled
 * without the lock.
 */
#include "audio/ZelAudioToneGenerator.h"

#include <string.h>

#define FIRST_QUEUE_CAPACITY_ 32

ZelAudioToneGenerator* ZelAudioToneGeneratorConstruct(ZelAudioToneGenerator* generator, ZelAllocator* allocator)
{
    generator->active.store(false);
    generator->currentTone = NULL;
    generator->allocator = allocator;
    // The ring is allocated by the first Enqueue_, so the mutex is the one thing that can fail
    // here.
    generator->queue = NULL;
    generator->queueCapacity = 0;
    generator->readPosition = generator->writePosition = generator->queued = 0;
    generator->lowPhase = generator->lowIncrement = generator->highPhase = generator->highIncrement = 0;
    if (ZelMutexConstruct(&generator->lock) == NULL)
        return NULL;
    return generator;
}

void ZelAudioToneGeneratorDestruct(ZelAudioToneGenerator* generator)
{
    // Takes no lock, so other threads must have finished with the generator. The size passed back
    // has to match the allocation, hence the capacity rather than the queued count.
    if (generator->queue != NULL)
        ZelAllocatorDeallocate(generator->allocator, generator->queue,
                               (size_t)generator->queueCapacity * sizeof(ZelAudioTone));
    generator->queue = NULL;
    ZelMutexDestruct(&generator->lock);
}

/* Called with the lock held. Growing keeps the queued tones in order from the start of the new ring. */
static ZelBool Enqueue_(ZelAudioToneGenerator* generator, const ZelAudioTone* tone)
{
    ZelMutexAssertHeld(&generator->lock);
    // A full ring doubles: 32, 64, 128. With capacity 32 and readPosition 5, old slots 5 to 31
    // move to 0 to 26 and slots 0 to 4 to 27 to 31, leaving writePosition at 32. If the allocation
    // fails, nothing has changed yet and the queued tones still play.
    if (generator->queued == generator->queueCapacity)
    {
        uint32_t capacity = generator->queueCapacity ? 2 * generator->queueCapacity : FIRST_QUEUE_CAPACITY_;
        ZelAudioTone* grown =
            static_cast<ZelAudioTone*>(ZelAllocatorAllocate(generator->allocator, (size_t)capacity * sizeof(ZelAudioTone)));
        if (grown == NULL)
            return ZEL_FALSE;
        for (uint32_t i = 0; i < generator->queued; ++i)
            grown[i] = generator->queue[(generator->readPosition + i) % generator->queueCapacity];
        // currentTone points into the block freed below, so it has to be moved first.
        if (generator->currentTone != NULL)
            generator->currentTone = grown; /* the current tone is always the oldest */
        if (generator->queue != NULL)
            ZelAllocatorDeallocate(generator->allocator, generator->queue,
                                   (size_t)generator->queueCapacity * sizeof(ZelAudioTone));
        generator->queue = grown;
        generator->queueCapacity = capacity;
        generator->readPosition = 0;
        generator->writePosition = generator->queued;
    }
    generator->queue[generator->writePosition] = *tone;
    generator->writePosition = (generator->writePosition + 1) % generator->queueCapacity;
    ++generator->queued;
    generator->active.store(true);
    return ZEL_TRUE;
}

ZelBool ZelAudioToneGeneratorPlayTone(ZelAudioToneGenerator* generator, char digit, uint32_t milliseconds,
                                      uint32_t rate)
{
    // The division is an integer one: at 44100 Hz, 100 ms gives 100 * 44 = 4400 samples. The
    // product is formed in 64 bits and capped just below the endless marker instead of wrapping to
    // a short tone.
    uint64_t samples = (uint64_t)milliseconds * (rate / 1000);
    ZelAudioTone tone = {(uint8_t)digit, samples >= ZEL_AUDIO_TONE_ENDLESS ? ZEL_AUDIO_TONE_ENDLESS - 1 : (uint32_t)samples,
                         0, 0};
    ZelMutexLock(&generator->lock);
    ZelBool ok = Enqueue_(generator, &tone);
    ZelMutexUnlock(&generator->lock);
    return ok;
}

ZelBool ZelAudioToneGeneratorStartTone(ZelAudioToneGenerator* generator, char digit)
{
    // The last field makes GetSamples refill the count when it reaches zero, so this tone holds
    // the head of the ring until Stop and tones queued behind it do not get a turn.
    ZelAudioTone tone = {(uint8_t)digit, ZEL_AUDIO_TONE_ENDLESS, 0, 1};
    ZelMutexLock(&generator->lock);
    ZelBool ok = Enqueue_(generator, &tone);
    ZelMutexUnlock(&generator->lock);
    return ok;
}

void ZelAudioToneGeneratorStop(ZelAudioToneGenerator* generator)
{
    // Drops the playing tone and those waiting, but keeps the ring's memory for later tones.
    ZelMutexLock(&generator->lock);
    generator->active.store(false);
    generator->currentTone = NULL;
    generator->readPosition = generator->writePosition = generator->queued = 0;
    ZelMutexUnlock(&generator->lock);
}

ZelBool ZelAudioToneGeneratorIsActive(const ZelAudioToneGenerator* generator)
{
    return generator->active.load() ? ZEL_TRUE : ZEL_FALSE;
}

int16_t ZelAudioToneSin16_(int16_t x)
{
    // x is a signed phase where 65536 is a full turn. The sign is taken off and restored at the
    // end; the mask folds -32768 (half a turn) to 0. For x = 16384, b to e are 0, f is 16384 and g
    // reaches 32768, which the wrap check below turns into 32767.
    int32_t a = (x < 0 ? -(int32_t)x : (int32_t)x) & 0x7FFF;
    // At a = 0 the formula would give -32768, whose scaled square, 32768, does not fit in 16 bits.
    int16_t b = a == 0 ? (int16_t)-32767 : (int16_t)(2 * a - 32768);
    int16_t c = (int16_t)(((int32_t)b * b + 16384) >> 15);
    int16_t d = (int16_t)(((int32_t)c * b + 16384) >> 15);
    int16_t e = (int16_t)(((int32_t)d * c + 16384) >> 15);
    int16_t f = (int16_t)(((18198 * (int32_t)b + 56 * (int32_t)e - 1870 * (int32_t)d + 16384) >> 15) + 16384);
    int16_t g = (int16_t)(((32768 - (int32_t)f) * f + 4096) >> 13);
    int16_t result = g < 0 ? (int16_t)32767 : g; /* the peak wraps to -32768 in 16 bits */
    return x < 0 ? (int16_t)-result : result;
}

/* Low and high group frequencies of the sixteen keys; 0 for any other character. */
static void Frequencies_(uint8_t digit, uint32_t* low, uint32_t* high)
{
    static const char kKeys[] = "0123456789ABCD*#";
    static const uint16_t kLow[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 697, 770, 852, 941, 941, 941};
    static const uint16_t kHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                       1336, 1477, 1633, 1633, 1633, 1633, 1209, 1477};
    uint8_t key = digit >= 'a' && digit <= 'd' ? (uint8_t)(digit - 'a' + 'A') : digit;
    // strchr also matches the terminator, which would index one past the sixteen entries, so key 0
    // is excluded. '5' is found at index 5 and gives 770 and 1336 Hz.
    const char* at = key != 0 ? strchr(kKeys, key) : NULL;
    *low = at != NULL ? kLow[at - kKeys] : 0;
    *high = at != NULL ? kHigh[at - kKeys] : 0;
}

ZelBool ZelAudioToneGeneratorGetSamples(ZelAudioToneGenerator* generator, float* buffer, uint32_t frames,
                                        uint32_t rate, uint32_t channels)
{
    ZelMutexLock(&generator->lock);
    if (generator->currentTone == NULL && generator->queued != 0)
    {
        // The tone is played in place and still counts as queued. Zero phases make it start at a
        // zero crossing.
        generator->currentTone = &generator->queue[generator->readPosition];
        generator->lowPhase = generator->highPhase = 0;
    }
    ZelAudioTone* tone = generator->currentTone;
    if (tone == NULL)
    {
        // The buffer is left unwritten in this case.
        ZelMutexUnlock(&generator->lock);
        return ZEL_FALSE;
    }
    uint32_t low, high;
    Frequencies_(tone->digit, &low, &high);
    if (low == 0 || rate == 0)
        generator->lowPhase = generator->highPhase = generator->lowIncrement = generator->highIncrement = 0;
    else
    {
        // A full turn is 2^32, so the phase wraps by itself: 697 Hz at 8000 Hz steps by 374199025
        // per sample.
        generator->lowIncrement = (uint32_t)(((uint64_t)low << 32) / rate);
        generator->highIncrement = (uint32_t)(((uint64_t)high << 32) / rate);
    }
    uint32_t n = frames < tone->remainingSamples ? frames : tone->remainingSamples;
    tone->remainingSamples -= n;
    for (uint32_t i = 0; i < n; ++i)
    {
        int32_t s = 0;
        if (low != 0)
        {
            // The weights sum to 14533 of 32768, so the mix cannot overflow 16 bits; the high
            // group is about 2 dB louder.
            s = ((ZelAudioToneSin16_((int16_t)(generator->highPhase >> 16)) * 8099) >> 15) +
                ((ZelAudioToneSin16_((int16_t)(generator->lowPhase >> 16)) * 6434) >> 15);
            generator->highPhase += generator->highIncrement;
            generator->lowPhase += generator->lowIncrement;
        }
        float sample = (float)(int16_t)s * (1.0f / 32768.0f);
        for (uint32_t c = 0; c < channels; ++c)
            buffer[(size_t)i * channels + c] = sample;
    }
    // A tone that ends inside the buffer is followed by silence; the next one starts with the next
    // call.
    memset(buffer + (size_t)n * channels, 0, (size_t)(frames - n) * channels * sizeof(float));
    tone->samplesPlayed += n;
    if (tone->remainingSamples == 0)
    {
        if (tone->continuous)
            tone->remainingSamples = ZEL_AUDIO_TONE_ENDLESS;
        else
        {
            generator->readPosition = (generator->readPosition + 1) % generator->queueCapacity;
            --generator->queued;
            generator->currentTone = NULL;
        }
    }
    if (generator->queued == 0)
        generator->active.store(false);
    ZelMutexUnlock(&generator->lock);
    return ZEL_TRUE;
}
