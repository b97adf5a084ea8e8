/*
 * Reads a WAV file as a run of equally long audio packets, one per frame handed in by the caller.
 * Construction parses the RIFF chunks, accepts 16-bit integer or 32-bit float samples, sizes the
 * packet from the interval and leaves the file at the first sample. Each fill then continues from
 * the current file position, so that position and samplesRead have to advance together. Once the
 * last sample is delivered, fills are refused until a rewind. Sample counts run across all
 * channels, not per channel.
 */
#include "audio/ZelAudioWaveFileReader.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudio.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioWaveFileReaderLogCategory, __VA_ARGS__)

// Returns NULL with the RIFF structure already released, so the caller destructs the record only
// after success. The file is used but not closed here.
ZelAudioWavFile* ZelAudioWavFileConstruct(ZelAudioWavFile* wav, ZelFile* file, ZelAllocator* allocator)
{
    if (!ZelFileSetPosition(file, 0) || ZelRiffChunkConstruct(&wav->riff, file, allocator) == NULL)
        return NULL;
    // Both chunks are looked up in the RIFF structure and are not released on their own; they are
    // usable only until riff is destructed.
    wav->fmt = ZelRiffChunkFindChild(&wav->riff, "fmt ");
    wav->data = ZelRiffChunkFindChild(&wav->riff, "data");
    uint8_t fields[16];
    // The order matters: the pointers and the chunk size are tested before the seek and the read
    // that depend on them. A longer fmt chunk is accepted, but only its first 16 bytes are used.
    if (strcmp(wav->riff.id, "RIFF") != 0 || strcmp(wav->riff.listType, "WAVE") != 0 || wav->fmt == NULL ||
        wav->data == NULL || wav->fmt->size < sizeof(fields) ||
        !ZelFileSetPosition(file, (int64_t)wav->fmt->dataOffset) ||
        ZelFileRead(file, fields, sizeof(fields)) != sizeof(fields))
    {
        ZelRiffChunkDestruct(&wav->riff);
        return NULL;
    }
    // WAV fields are little-endian: the bytes 0x10 0x00 give 16.
    wav->formatTag = (uint16_t)(fields[0] | fields[1] << 8);
    wav->channels = (uint16_t)(fields[2] | fields[3] << 8);
    wav->sampleRate = ZelRiffReadUint32(fields + 4);
    wav->byteRate = ZelRiffReadUint32(fields + 8);
    wav->blockAlign = (uint16_t)(fields[12] | fields[13] << 8);
    wav->bitsPerSample = (uint16_t)(fields[14] | fields[15] << 8);
    return wav;
}

void ZelAudioWavFileDestruct(ZelAudioWavFile* wav)
{
    ZelRiffChunkDestruct(&wav->riff);
}


/* Steps 4 on of construction, with the file and the RIFF structure in place. */
static ZelBool Setup_(ZelAudioWaveFileReader* reader, uint32_t intervalMs)
{
    const ZelAudioWavFile* wav = &reader->wavFile;
    // Tag and sample width have to match as a pair, so 24-bit integer samples are refused although
    // their tag is 1.
    if (wav->formatTag == 1 && wav->bitsPerSample == 16)
        ZelMediaFormatConstructCStr(&reader->format, "in16");
    else if (wav->formatTag == 3 && wav->bitsPerSample == 32)
        ZelMediaFormatConstructCStr(&reader->format, "fl32");
    else
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "unacceptable wav file format: %u", (unsigned)wav->formatTag);
        return ZEL_FALSE;
    }
    reader->bytesPerSample = wav->bitsPerSample / 8;
    uint8_t size[4];
    // In a RIFF file the four bytes before a chunk's payload hold its size.
    if (!ZelFileSetPosition(&reader->file, (int64_t)wav->data->dataOffset - 4))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't set position to the beginning of data.");
        return ZEL_FALSE;
    }
    if (ZelFileRead(&reader->file, size, 4) != 4)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't read total number of bytes in the data chunk.");
        return ZEL_FALSE;
    }
    // Counts single samples of all channels: 384000 bytes of 16-bit stereo give 192000 samples,
    // which is 96000 per channel.
    reader->totalSamples = ZelRiffReadUint32(size) / reader->bytesPerSample;
    /* Whole sample frames per packet, so that packets never split the channels of a frame. */
    uint64_t samplesPerPacket = (uint64_t)wav->channels * ((uint64_t)wav->sampleRate * intervalMs / 1000);
    // At 48000 Hz, stereo, 16 bits and 20 ms: 48000 * 20 / 1000 = 960 per channel, 1920 samples,
    // 3840 bytes. Dividing last keeps precision: 44100 Hz at 10 ms gives 441, not 440.
    uint64_t packetBytes = samplesPerPacket * reader->bytesPerSample;
    // A packet of zero samples would never advance samplesRead. The upper limit is tested in 64
    // bits, before the values are narrowed below.
    if (samplesPerPacket == 0 || packetBytes > ZEL_AUDIO_WAVE_MAX_PACKET_BYTES)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "packet of %llu samples does not fit.", (unsigned long long)samplesPerPacket);
        return ZEL_FALSE;
    }
    reader->samplesPerPacket = (uint32_t)samplesPerPacket;
    reader->packetBytes = (uint32_t)packetBytes;
    reader->packetBuffer = static_cast<uint8_t*>(ZelAllocatorAllocate(reader->allocator, reader->packetBytes));
    if (reader->packetBuffer == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to allocate buffer for %u samples", 2 * reader->samplesPerPacket);
        return ZEL_FALSE;
    }
    if (!ZelAudioWaveFileReaderRewind(reader))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't rewind wave file.\n");
        // The buffer has to be freed here, because the constructor's failure path releases only
        // the WAV record and the file.
        ZelAllocatorDeallocate(reader->allocator, reader->packetBuffer, reader->packetBytes);
        return ZEL_FALSE;
    }
    reader->elapsedTime = 0;
    // Nanoseconds: 20 ms become 20000000.
    reader->packetDuration = (uint64_t)intervalMs * 1000000u;
    return ZEL_TRUE;
}

ZelAudioWaveFileReader* ZelAudioWaveFileReaderConstruct(ZelAudioWaveFileReader* reader, const ZelString* fileName,
                                                        uint32_t intervalMs, ZelAllocator* allocator)
{
    // Zeroing gives samplesRead, endReached and packetBuffer their starting values.
    memset(reader, 0, sizeof(*reader));
    reader->allocator = allocator;
    if (intervalMs == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packetization should be greater than 0.");
        return NULL;
    }
    if (ZelFileConstruct(&reader->file, ZelStringCStr(fileName), ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY,
                         allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to open file %s for reading", ZelStringCStr(fileName));
        return NULL;
    }
    if (ZelAudioWavFileConstruct(&reader->wavFile, &reader->file, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct Zel Wav File.");
        ZelFileDestruct(&reader->file);
        return NULL;
    }
    // From here on a failure undoes the two earlier steps in reverse order; after a NULL return
    // there is nothing left to destruct.
    if (!Setup_(reader, intervalMs))
    {
        ZelAudioWavFileDestruct(&reader->wavFile);
        ZelFileDestruct(&reader->file);
        return NULL;
    }
    return reader;
}

void ZelAudioWaveFileReaderDestruct(ZelAudioWaveFileReader* reader)
{
    // Deallocation needs the size used for allocation, so packetBytes must not change during the
    // reader's life.
    if (reader->packetBuffer != NULL)
        ZelAllocatorDeallocate(reader->allocator, reader->packetBuffer, reader->packetBytes);
    reader->packetBuffer = NULL;
    ZelFileDestruct(&reader->file);
    ZelAudioWavFileDestruct(&reader->wavFile);
}

// Delivers the next packet and sets more to whether another one follows; more is written only on
// success. With 2000 samples and packets of 1920, the first call reports more, the second delivers
// 80 samples plus zeros and reports none, and a third returns false.
ZelBool ZelAudioWaveFileReaderFillAudioFrame(ZelAudioWaveFileReader* reader, ZelAudioFrame* frame, ZelBool* more)
{
    if (reader->endReached)
        return ZEL_FALSE;
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(frame);
    if (!ZelMediaFormatEqual(format, &reader->format))
    {
        char expected[5], got[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "wrong audio frame format expected %s got %s.",
             ZelMediaFormatGetCStr(&reader->format, expected), ZelMediaFormatGetCStr(format, got));
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetNumberOfChannels(frame) != reader->wavFile.channels)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "wrong number of channels in the audio frame.");
        return ZEL_FALSE;
    }
    if (ZelAudioFrameGetSampleRate(frame) != reader->wavFile.sampleRate)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "wrong sampling rate in the audio frame.");
        return ZEL_FALSE;
    }
    /* Checked before reading, so that a refused frame leaves the file where it was. */
    if (ZelAudioFrameGetDataSize(frame) < reader->packetBytes)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "audio frame of %u bytes can't hold a packet of %u bytes.",
             ZelAudioFrameGetDataSize(frame), reader->packetBytes);
        return ZEL_FALSE;
    }
    // The last packet may fill only part of the buffer; without clearing, its tail would repeat
    // samples of the previous packet.
    memset(reader->packetBuffer, 0, reader->packetBytes);
    uint32_t left = reader->totalSamples - reader->samplesRead;
    uint32_t n = reader->samplesPerPacket < left ? reader->samplesPerPacket : left;
    size_t bytes = (size_t)n * reader->bytesPerSample;
    if (ZelFileRead(&reader->file, reader->packetBuffer, bytes) != bytes)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "incorrect number of samples read.\n");
        return ZEL_FALSE;
    }
    reader->samplesRead += n;
    reader->endReached = reader->samplesRead == reader->totalSamples ? ZEL_TRUE : ZEL_FALSE;
    *more = reader->endReached ? ZEL_FALSE : ZEL_TRUE;
    // Copied only after a complete read, so a failed read leaves the frame's samples untouched.
    // The whole packet is copied, padding included.
    memcpy(ZelAudioFrameGetBuffer(frame), reader->packetBuffer, reader->packetBytes);
    // The elapsed time is that of the packet's start: the first frame gets 0, and the duration is
    // added afterwards.
    ZelMediaFrameSetElapsedTimeAndTimestamp(frame, (ZelTime)reader->elapsedTime, ZelTimeGetCurrentMonotonicTime());
    reader->elapsedTime += reader->packetDuration;
    return ZEL_TRUE;
}

// Also run during construction to set the starting state. It leaves elapsedTime alone, so frames
// read after a rewind continue the earlier timeline.
ZelBool ZelAudioWaveFileReaderRewind(ZelAudioWaveFileReader* reader)
{
    if (!ZelFileSetPosition(&reader->file, (int64_t)reader->wavFile.data->dataOffset))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't set file position to data offset.\n");
        return ZEL_FALSE;
    }
    reader->samplesRead = 0;
    reader->endReached = ZEL_FALSE;
    return ZEL_TRUE;
}

uint32_t ZelAudioWaveFileReaderGetSampleRate(const ZelAudioWaveFileReader* reader)
{
    return reader->wavFile.sampleRate;
}

uint32_t ZelAudioWaveFileReaderGetNumberOfChannels(const ZelAudioWaveFileReader* reader)
{
    return reader->wavFile.channels;
}

// Points into the reader, so it must not be used after the reader is gone.
const ZelMediaFormat* ZelAudioWaveFileReaderGetFormat(const ZelAudioWaveFileReader* reader)
{
    return &reader->format;
}

// Covers all channels; divide by the number of channels for the length in sample frames.
uint32_t ZelAudioWaveFileReaderGetTotalNumberOfSamples(const ZelAudioWaveFileReader* reader)
{
    return reader->totalSamples;
}

uint64_t ZelAudioWaveFileReaderGetPacketDuration(const ZelAudioWaveFileReader* reader)
{
    return reader->packetDuration;
}

// Also covers all channels, and is the same for a short last packet, which is padded.
uint32_t ZelAudioWaveFileReaderGetSamplesPerPacket(const ZelAudioWaveFileReader* reader)
{
    return reader->samplesPerPacket;
}
