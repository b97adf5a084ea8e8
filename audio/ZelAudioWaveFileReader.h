#ifndef AUDIO_ZELAUDIOWAVEFILEREADER_H
#define AUDIO_ZELAUDIOWAVEFILEREADER_H

#include "Zel/Ice/ZelRiffChunk.h"
#include "audio/ZelAudioFrame.h"

/* A packet larger than this is refused: the file decides the rate and channels. */
#define ZEL_AUDIO_WAVE_MAX_PACKET_BYTES (16u << 20)

/* The parsed RIFF structure of a WAV file and its format fields. */
typedef struct ZelAudioWavFile
{
    ZelRiffChunk riff;
    ZelRiffChunk* fmt;
    ZelRiffChunk* data;
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
} ZelAudioWavFile;

ZelAudioWavFile* ZelAudioWavFileConstruct(ZelAudioWavFile* wav, ZelFile* file, ZelAllocator* allocator);
void ZelAudioWavFileDestruct(ZelAudioWavFile* wav);

/* Plays a 16-bit PCM or 32-bit float WAV file as packets of a fixed interval. */
typedef struct ZelAudioWaveFileReader
{
    ZelFile file;
    ZelAllocator* allocator;
    ZelAudioWavFile wavFile;
    ZelMediaFormat format;
    uint8_t* packetBuffer;
    uint32_t packetBytes;
    uint32_t samplesPerPacket; /* all channels */
    uint32_t bytesPerSample;
    uint32_t totalSamples;
    uint32_t samplesRead;
    ZelBool endReached;
    uint64_t packetDuration; /* ns */
    uint64_t elapsedTime;    /* ns, of the next packet */
} ZelAudioWaveFileReader;

/* NULL for a file that cannot be read, another format, or a packet above the limit. */
ZelAudioWaveFileReader* ZelAudioWaveFileReaderConstruct(ZelAudioWaveFileReader* reader, const ZelString* fileName,
                                                        uint32_t intervalMs, ZelAllocator* allocator);
void ZelAudioWaveFileReaderDestruct(ZelAudioWaveFileReader* reader);
/* One packet into the frame (zero-padded at the end of the file); more is false with the last
   packet. False after the end, and for a frame of another shape or too small for a packet. */
ZelBool ZelAudioWaveFileReaderFillAudioFrame(ZelAudioWaveFileReader* reader, ZelAudioFrame* frame, ZelBool* more);
/* Back to the first sample; the elapsed time keeps running. */
ZelBool ZelAudioWaveFileReaderRewind(ZelAudioWaveFileReader* reader);
uint32_t ZelAudioWaveFileReaderGetSampleRate(const ZelAudioWaveFileReader* reader);
uint32_t ZelAudioWaveFileReaderGetNumberOfChannels(const ZelAudioWaveFileReader* reader);
const ZelMediaFormat* ZelAudioWaveFileReaderGetFormat(const ZelAudioWaveFileReader* reader);
uint32_t ZelAudioWaveFileReaderGetTotalNumberOfSamples(const ZelAudioWaveFileReader* reader);
uint64_t ZelAudioWaveFileReaderGetPacketDuration(const ZelAudioWaveFileReader* reader);
uint32_t ZelAudioWaveFileReaderGetSamplesPerPacket(const ZelAudioWaveFileReader* reader);

#endif
