#ifndef AUDIO_ZELAUDIOFILTER_H
#define AUDIO_ZELAUDIOFILTER_H

#include "Zel/Os/ZelAllocator.h"
#include "audio/ZelAudioRFFT.h"

/* y[i] = x[i] - coefficient x[i-1], continued across calls. */
typedef struct ZelAudioPreEmphasis
{
    float state;
    float coefficient;
} ZelAudioPreEmphasis;

ZelAudioPreEmphasis* ZelAudioPreEmphasisConstruct(ZelAudioPreEmphasis* filter, float coefficient);
void ZelAudioPreEmphasisDestruct(ZelAudioPreEmphasis* filter);
void ZelAudioPreEmphasisProcess(ZelAudioPreEmphasis* filter, float* data, uint32_t n);

/* Recursive smoother whose output lags its input by one sample. */
typedef struct ZelAudioOnePoleFilter
{
    float coefficient;
    float state;
} ZelAudioOnePoleFilter;

ZelAudioOnePoleFilter* ZelAudioOnePoleFilterConstruct(ZelAudioOnePoleFilter* filter, float divisor,
                                                      float initialState);
void ZelAudioOnePoleFilterDestruct(ZelAudioOnePoleFilter* filter);
void ZelAudioOnePoleFilterProcess(ZelAudioOnePoleFilter* filter, const float* in, float* out, uint32_t n);
void ZelAudioOnePoleFilterProcessInPlace(ZelAudioOnePoleFilter* filter, float* data, uint32_t n);

/* Second-order sections in direct form II over interleaved channels. */
typedef struct ZelAudioBiquadCascade
{
    uint32_t numberOfSections;
    uint32_t numberOfChannels;
    float* numerator;   /* b0, b1, b2 per section */
    float* denominator; /* g/a0, -a1/a0, -a2/a0 per section */
    float* states;      /* per channel, per section: w1, w2, spare */
    ZelAllocator* allocator;
} ZelAudioBiquadCascade;

ZelAudioBiquadCascade* ZelAudioBiquadCascadeConstruct(ZelAudioBiquadCascade* cascade, uint32_t numberOfSections,
                                                      uint32_t numberOfChannels, ZelAllocator* allocator);
void ZelAudioBiquadCascadeDestruct(ZelAudioBiquadCascade* cascade);
/* Six values per section: b0, b1, b2, a0, a1, a2; the gain is spread evenly over the sections. */
void ZelAudioBiquadCascadeSetCoefficients(ZelAudioBiquadCascade* cascade, float gain, const float* coefficients);
void ZelAudioBiquadCascadeReset(ZelAudioBiquadCascade* cascade);
/* n counts samples of all channels together. */
void ZelAudioBiquadCascadeProcess(ZelAudioBiquadCascade* cascade, float* data, uint32_t n);

#define ZEL_AUDIO_WINDOW_HAMMING 1u
#define ZEL_AUDIO_WINDOW_SINE 2u
#define ZEL_AUDIO_WINDOW_MAX_DEAPPLY_LENGTH 8192u

typedef struct ZelAudioProcessingWindow
{
    uint32_t type;
    uint32_t length;
    float* values;
    ZelAllocator* allocator;
} ZelAudioProcessingWindow;

ZelAudioProcessingWindow* ZelAudioProcessingWindowConstruct(ZelAudioProcessingWindow* window, uint32_t type,
                                                            uint32_t length, ZelAllocator* allocator);
void ZelAudioProcessingWindowDestruct(ZelAudioProcessingWindow* window);
ZelBool ZelAudioProcessingWindowApplyWindow(const ZelAudioProcessingWindow* window, const float* in, float* out,
                                            uint32_t n);
ZelBool ZelAudioProcessingWindowApplyWindowInPlace(const ZelAudioProcessingWindow* window, float* data, uint32_t n);
ZelBool ZelAudioProcessingWindowDeApplyWindowInPlace(const ZelAudioProcessingWindow* window, float* data,
                                                     uint32_t n);

/* Cuts a stream into frames of F samples every H samples (overlapping when F > H, spaced when F < H). */
typedef struct ZelAudioSignalDivider
{
    float* frame;
    uint32_t frameLength;
    uint32_t hop;
    uint32_t inputPosition;
    uint32_t fill;
    uint32_t overlap;
    uint32_t skip;
    ZelBool returnedFrame;
    ZelAllocator* allocator;
} ZelAudioSignalDivider;

ZelAudioSignalDivider* ZelAudioSignalDividerConstruct(ZelAudioSignalDivider* divider, uint32_t frameLength,
                                                      uint32_t hop, ZelAllocator* allocator);
void ZelAudioSignalDividerDestruct(ZelAudioSignalDivider* divider);
void ZelAudioSignalDividerReset(ZelAudioSignalDivider* divider);
/* Call again with the same block until null; the frame stays valid until the next call. */
const float* ZelAudioSignalDividerNext(ZelAudioSignalDivider* divider, const float* input, uint32_t n);

/* Two-band quadrature-mirror filter bank of even length N. */
typedef struct ZelAudioQMF
{
    ZelAllocator* allocator;
    uint32_t length;
    uint32_t halfLength;
    float* analysisLine;
    float* synthesisLineLow;
    float* synthesisLineHigh;
    float* h0;
    float* h1;
    float* g0; /* even coefficients, then odd */
    float* g1;
    float dcGain;
    float inverseDcGain;
    ZelBool analysisPhase;
    ZelBool synthesisPhase;
} ZelAudioQMF;

ZelAudioQMF* ZelAudioQMFConstruct(ZelAudioQMF* qmf, uint32_t length, ZelAllocator* allocator);
void ZelAudioQMFDestruct(ZelAudioQMF* qmf);
void ZelAudioQMFReset(ZelAudioQMF* qmf);
ZelBool ZelAudioQMFSetFilters(ZelAudioQMF* qmf, const float* h0, const float* h1, const float* g0, const float* g1,
                              uint32_t length);
/* Returns the number of samples written to each band (n / 2). */
uint32_t ZelAudioQMFAnalysis(ZelAudioQMF* qmf, const float* in, float* low, float* high, uint32_t n);
/* n band samples give 2 n output samples. */
uint32_t ZelAudioQMFSynthesis(ZelAudioQMF* qmf, const float* low, const float* high, float* out, uint32_t n);

/* Overlap-add convolution of blocks of B samples with an M-tap filter. */
typedef struct ZelAudioFftFilter
{
    ZelAllocator* allocator;
    ZelAudioRFFT rfft;
    uint32_t fftLength;
    uint32_t filterLength;
    uint32_t blockLength;
    float* filter;
    float* filterSpectrum;
    float* input;
    float* inputSpectrum;
    float* overlap;
    float* output;
} ZelAudioFftFilter;

ZelAudioFftFilter* ZelAudioFftFilterConstruct(ZelAudioFftFilter* filter, uint32_t blockLength,
                                              uint32_t filterLength, ZelAllocator* allocator);
void ZelAudioFftFilterDestruct(ZelAudioFftFilter* filter);
ZelBool ZelAudioFftFilterSetFilter(ZelAudioFftFilter* filter, const float* coefficients, uint32_t filterLength);
ZelBool ZelAudioFftFilterProcess(ZelAudioFftFilter* filter, float* data, uint32_t blockLength);

#endif
