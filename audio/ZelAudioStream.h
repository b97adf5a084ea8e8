#ifndef AUDIO_ZELAUDIOSTREAM_H
#define AUDIO_ZELAUDIOSTREAM_H

#include "Zel/Os/ZelMutex.h"
#include "audio/ZelAudioBuffer.h"
#include "audio/ZelAudioRecording.h"

/* One input of the mixer: a producer inserts decoded frames, the mixer pulls one per interval
   through the stream's jitter buffer. A shared handle over a ZelAudioStreamImpl. */
typedef ZelSharedPtr ZelAudioStream;
typedef ZelVector<ZelAudioStream> ZelVector_ZelAudioStream;

typedef struct ZelAudioStreamImpl
{
    ZelAllocator* allocator;
    ZelMutex lock;
    ZelString name;
    ZelAudioFrame current; /* the last frame handed to the mixer */
    ZelAudioBuffer buffer;
    ZelAudioFrameFactory factory;
    ZelBool dejitter;
    ZelBool started;
    ZelBool active; /* the mixer's view */
    ZelAudioBufferStatistics statistics;
    ZelWeakPtr mixer; /* over the mixer's implementation */
    ZelBool debugFiles;
    ZelFile inputFile;
    uint32_t inputCount;
    ZelFile outputFile;
    ZelAudioGenericFile outputWriter;
    ZelBool outputWriterRunning;
    uint32_t outputCount;
} ZelAudioStreamImpl;

/* mixer may be NULL or empty: the stream then never asks to be activated. */
ZelAudioStream* ZelAudioStreamConstruct(ZelAudioStream* stream, const ZelSharedPtr* mixer, ZelBool dejitter,
                                        const char* name, ZelAllocator* allocator);
ZelAudioStream* ZelAudioStreamConstructCopy(ZelAudioStream* stream, const ZelAudioStream* other);
ZelAudioStream* ZelAudioStreamAssign(ZelAudioStream* stream, const ZelAudioStream* other);
/* The last release stops the stream. */
void ZelAudioStreamDestruct(ZelAudioStream* stream);
ZelBool ZelAudioStreamEqual(const ZelAudioStream* a, const ZelAudioStream* b);

/* duration in ns, a multiple of 10 ms. */
ZelBool ZelAudioStreamStart(ZelAudioStream* stream, uint32_t sampleRate, uint32_t numberOfChannels,
                            const ZelMediaFormat* format, ZelBool spatial, ZelTime duration);
void ZelAudioStreamStop(ZelAudioStream* stream);
ZelBool ZelAudioStreamInsertAudioFrame(ZelAudioStream* stream, const ZelAudioFrame* frame);
/* The stream's current frame, valid until the next pull; NULL when nothing is ready. */
ZelAudioFrame* ZelAudioStreamGetAudioFrame(ZelAudioStream* stream);
ZelBool ZelAudioStreamIsActive(const ZelAudioStream* stream);
void ZelAudioStreamSetActive(ZelAudioStream* stream, ZelBool active);
/* Refused while started. Files are the stream's name with "_input.zel" and "_output.zel" in the
   working folder. */
ZelBool ZelAudioStreamSetDebugFiles(ZelAudioStream* stream, ZelBool on);
/* NULL when not started; valid until the next call from any thread. */
const ZelAudioBufferStatistics* ZelAudioStreamGetStatistics(ZelAudioStream* stream);
/* Appends a copy taken under the stream's lock, for readers on several threads; false when not
   started or the copy fails. */
ZelBool ZelAudioStreamAppendStatistics(ZelAudioStream* stream, ZelVector_ZelAudioBufferStatistics* statistics);
ZelTime ZelAudioStreamGetBufferedDuration(ZelAudioStream* stream);
ZelTime ZelAudioStreamGetTargetDuration(ZelAudioStream* stream);

#endif
