#ifndef TESTS_SUPPORT_SYNTHETICMEDIA_H
#define TESTS_SUPPORT_SYNTHETICMEDIA_H

/* A synthetic camera and microphone whose output can be checked after a lossy codec.

   The picture (I420) carries two rows of 32 black or white blocks across its top eighth-height
   bands: the frame number, then the sender's monotonic clock in milliseconds, each as 24 bits and a
   CRC-8 of them, over colour bars that move with the frame number. Block edges are fractions of the
   picture's size, so a picture decoded at another size still reads; a picture that was never drawn
   here fails the checks instead of giving a number.

   The sound is a sine at a given frequency; the analysis finds the dominant frequency of a stretch
   of samples (the engine's real FFT for the coarse peak, then Goertzel filters around it) and its
   RMS level. */
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudioRFFT.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace synthetic
{

constexpr uint32_t kMarkBlocks = 32;  /* per row: 24 bits of value, 8 of check */
constexpr uint32_t kMarkBands = 8;    /* each mark row is one band of this many down the picture */
constexpr uint32_t kMinWidth = 128, kMinHeight = 64; /* blocks of 4x8 pixels at least */
constexpr uint32_t kMarkMask = 0xFFFFFF;

/* CRC-8 (polynomial 0x07) of the value's three bytes, started off zero so that a black band (a
   value and check of zeros) does not read. */
inline uint8_t MarkCheck_(uint32_t value)
{
    uint8_t crc = 0xA5;
    for (int shift = 16; shift >= 0; shift -= 8)
    {
        crc ^= (uint8_t)(value >> shift);
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint8_t)((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint32_t MarkWord_(uint32_t value)
{
    value &= kMarkMask;
    return value << 8 | MarkCheck_(value);
}

/* The low 24 bits of the monotonic clock in milliseconds, the same for every process of a machine. */
inline uint32_t ClockMs()
{
    return (uint32_t)(ZelTimeGetCurrentMonotonicTime() / 1000000) & kMarkMask;
}

/* Milliseconds from a clock reading to a later one, across the 24-bit wrap. */
inline uint32_t ClockSince(uint32_t earlier, uint32_t later)
{
    return (later - earlier) & kMarkMask;
}

/* Draws frame `number` sent at `clockMs` into I420 planes of the given pitches. */
inline void DrawPicture(uint8_t* y, uint32_t yPitch, uint8_t* u, uint8_t* v, uint32_t uvPitch, uint32_t width,
                        uint32_t height, uint32_t number, uint32_t clockMs)
{
    /* 75% bars: white, yellow, cyan, green, magenta, red, blue, black (BT.601). */
    static const uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                        {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    const uint32_t shift = (number * 4) % width;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            y[(size_t)r * yPitch + c] = kBars[((c + shift) % width) * 8 / width][0];
    for (uint32_t r = 0; r < height / 2; ++r)
        for (uint32_t c = 0; c < width / 2; ++c)
        {
            const uint32_t bar = ((c * 2 + shift) % width) * 8 / width;
            u[(size_t)r * uvPitch + c] = kBars[bar][1];
            v[(size_t)r * uvPitch + c] = kBars[bar][2];
        }
    const uint32_t words[2] = {MarkWord_(number), MarkWord_(clockMs)};
    for (uint32_t row = 0; row < 2; ++row)
        for (uint32_t r = row * height / kMarkBands; r < (row + 1) * height / kMarkBands; ++r)
            for (uint32_t block = 0; block < kMarkBlocks; ++block)
            {
                const bool one = (words[row] >> (kMarkBlocks - 1 - block) & 1) != 0;
                const uint32_t x0 = block * width / kMarkBlocks, x1 = (block + 1) * width / kMarkBlocks;
                memset(y + (size_t)r * yPitch + x0, one ? 235 : 16, x1 - x0);
                if (r % 2 == 0)
                {
                    memset(u + (size_t)(r / 2) * uvPitch + x0 / 2, 128, x1 / 2 - x0 / 2);
                    memset(v + (size_t)(r / 2) * uvPitch + x0 / 2, 128, x1 / 2 - x0 / 2);
                }
            }
}

/* The same as tight I420 bytes. */
inline std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t number, uint32_t clockMs)
{
    std::vector<uint8_t> bytes((size_t)width * height * 3 / 2);
    uint8_t* u = bytes.data() + (size_t)width * height;
    DrawPicture(bytes.data(), width, u, u + (size_t)width * height / 4, width / 2, width, height, number, clockMs);
    return bytes;
}

/* Frame number and clock from a picture's luma; false when a block is neither clearly black nor
   clearly white, or a check does not match. */
inline bool ReadPicture(const uint8_t* y, uint32_t pitch, uint32_t width, uint32_t height, uint32_t* number,
                        uint32_t* clockMs)
{
    if (y == nullptr || width < kMarkBlocks * 2 || height < kMarkBands * 2)
        return false;
    uint32_t words[2] = {0, 0};
    for (uint32_t row = 0; row < 2; ++row)
    {
        const uint32_t r0 = row * height / kMarkBands, r1 = (row + 1) * height / kMarkBands;
        const uint32_t rInset = (r1 - r0) / 4;
        for (uint32_t block = 0; block < kMarkBlocks; ++block)
        {
            /* The block's middle: its edges blur through the codec. */
            const uint32_t x0 = block * width / kMarkBlocks, x1 = (block + 1) * width / kMarkBlocks;
            const uint32_t xInset = (x1 - x0) / 4;
            uint32_t sum = 0, count = 0;
            for (uint32_t r = r0 + rInset; r < r1 - rInset; ++r)
                for (uint32_t c = x0 + xInset; c < x1 - xInset; ++c, ++count)
                    sum += y[(size_t)r * pitch + c];
            const uint32_t mean = count != 0 ? sum / count : 128;
            if (mean > 80 && mean < 170)
                return false;
            words[row] = words[row] << 1 | (mean >= 170 ? 1u : 0u);
        }
        if ((words[row] & 0xFF) != MarkCheck_(words[row] >> 8))
            return false;
    }
    *number = words[0] >> 8;
    *clockMs = words[1] >> 8;
    return true;
}

/* A sine of the given frequency at a quarter of full scale, continuous across calls. */
struct Tone
{
    double hz = 440;
    uint32_t rate = 48000;
    double amplitude = 0.25;
    double phase = 0; /* in turns */

    void Fill(float* out, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            out[i] = (float)(amplitude * sin(2 * M_PI * phase));
            phase += hz / rate;
            phase -= floor(phase);
        }
    }
};

struct ToneReading
{
    double hz = 0;       /* 0: too few samples to say */
    double dbfs = -120;  /* RMS against full scale 1.0; -120 for silence */
};

/* Power of the samples at one frequency (Goertzel). */
inline double GoertzelPower_(const float* samples, size_t count, double hz, uint32_t rate)
{
    const double k = 2 * cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

/* The frequency of highest power between low and high in steps. */
inline double GoertzelPeak_(const float* samples, size_t count, uint32_t rate, double low, double high, double step)
{
    double best = low, bestPower = -1;
    for (double f = low; f <= high; f += step)
        if (const double p = GoertzelPower_(samples, count, f, rate); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    return best;
}

/* Dominant frequency and level of mono samples in full scale 1.0. */
inline ToneReading AnalyseTone(const float* samples, size_t count, uint32_t rate)
{
    ToneReading reading;
    double energy = 0;
    for (size_t i = 0; i < count; ++i)
        energy += (double)samples[i] * samples[i];
    if (count != 0 && energy > 0)
        reading.dbfs = fmax(-120.0, 10 * log10(energy / (double)count));
    constexpr uint32_t kLength = 4096;
    if (count < kLength || rate == 0)
        return reading;
    /* Coarse: the strongest bin of the Hann-windowed power spectra of whole blocks. */
    ZelAudioRFFT fft;
    if (ZelAudioRFFTConstruct(&fft, kLength, ZelAllocatorGetDefault()) == nullptr)
        return reading;
    std::vector<float> block(kLength), spectrum(kLength);
    std::vector<double> power(kLength / 2, 0.0);
    for (size_t at = 0; at + kLength <= count; at += kLength)
    {
        for (uint32_t i = 0; i < kLength; ++i)
            block[i] = samples[at + i] * (float)(0.5 - 0.5 * cos(2 * M_PI * i / kLength));
        if (!ZelAudioRFFTForwardTransform(&fft, block.data(), kLength, spectrum.data()))
            break;
        for (uint32_t bin = 1; bin < kLength / 2; ++bin)
            power[bin] += (double)spectrum[2 * bin - 1] * spectrum[2 * bin - 1] +
                          (double)spectrum[2 * bin] * spectrum[2 * bin];
    }
    ZelAudioRFFTDestruct(&fft);
    uint32_t peak = 2;
    for (uint32_t bin = 2; bin < kLength / 2; ++bin)
        if (power[bin] > power[peak])
            peak = bin;
    /* Fine: Goertzel over all the samples around that bin, to a twentieth of a hertz. */
    const double width = (double)rate / kLength;
    const double coarse = GoertzelPeak_(samples, count, rate, fmax(1.0, (peak - 1.5) * width), (peak + 1.5) * width, 1.0);
    reading.hz = GoertzelPeak_(samples, count, rate, coarse - 1.0, coarse + 1.0, 0.05);
    return reading;
}

} // namespace synthetic

#endif
