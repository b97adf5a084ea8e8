/* WAV files from arbitrary bytes: construct, read every packet, rewind and read again; whatever the
   header claims, nothing is read or written outside the buffers. */
#include "audio/ZelAudioWaveFileReader.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // This guards both data[0] and size - 1, which would wrap for an empty input. A one-byte input
    // goes on with an empty file.
    if (size < 1)
        return 0;
    int fd = memfd_create("wav", 0);
    if (fd < 0)
        return 0;
    /* The first byte picks the packet interval. */
    uint32_t intervalMs = 1 + data[0] % 40;
    if (write(fd, data + 1, size - 1) != (ssize_t)(size - 1))
    {
        close(fd);
        return 0;
    }
    char path[64];
    // The reader takes a name, not a descriptor. On Linux, opening this path gives a new file
    // description at offset 0, although the write left fd at the end. The memory file has no other
    // name, so fd stays open until the reader is destructed.
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelString name;
    ZelStringConstructCStr(&name, path, allocator);
    ZelAudioWaveFileReader reader;
    if (ZelAudioWaveFileReaderConstruct(&reader, &name, intervalMs, allocator) != NULL)
    {
        uint32_t samples = ZelAudioWaveFileReaderGetSamplesPerPacket(&reader);
        uint32_t bytes = samples * (reader.bytesPerSample);
        ZelAudioFrame frame;
        if (ZelAudioFrameConstruct(&frame, ZelAudioWaveFileReaderGetFormat(&reader), NULL, bytes, samples,
                                   ZelAudioWaveFileReaderGetSampleRate(&reader),
                                   ZelAudioWaveFileReaderGetNumberOfChannels(&reader), NULL, allocator) != NULL)
        {
            ZelBool more = ZEL_TRUE;
            for (int round = 0; round < 2; ++round)
            {
                // A round ends at the first fill that fails or after 64 packets, which bounds the
                // work when the header claims a huge length. The second round reads from the
                // rewound position into the same frame.
                for (int packets = 0; packets < 64 && ZelAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more);
                     ++packets)
                {
                }
                ZelAudioWaveFileReaderRewind(&reader);
            }
            ZelAudioFrameDestruct(&frame);
        }
        ZelAudioWaveFileReaderDestruct(&reader);
    }
    ZelStringDestruct(&name);
    close(fd);
    return 0;
}
