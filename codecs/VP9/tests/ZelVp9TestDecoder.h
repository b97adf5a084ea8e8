/*
 * Wraps a ZelVp9Decoder so that a test can hand it one coded frame per call. The constructor
 * starts logging, fills a configuration and builds the decoder, and the destructor undoes this in
 * reverse. Decode does not look at the constructed flag, so a test must check it first.
 */
#ifndef CODECS_VP9_TESTS_ZELVP9TESTDECODER_H
#define CODECS_VP9_TESTS_ZELVP9TESTDECODER_H

/* A decoder on the default allocator for tests that feed it coded frames one at a time. */

#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9Decoder.h"

#include <stdint.h>
#include <vector>

namespace vp9test
{

struct TestDecoder
{
    ZelVp9Decoder decoder;
    bool constructed = false;
    explicit TestDecoder(uint32_t maxSLyrs = 8, uint32_t speedMode = 0)
    {
        ZelLogInitialize();
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        cfg.speedMode = speedMode;
        cfg.maxSLyrs = maxSLyrs;
        constructed = ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()) != NULL;
    }
    ~TestDecoder()
    {
        if (constructed)
            ZelVp9DecoderDestruct(&decoder);
        ZelLogUninitialize();
    }
    // A copy would hold the same decoder state and destroy it a second time.
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;
    ZelVp9CodecResult Decode(const std::vector<uint8_t>& frame, uint32_t timestamp, uint32_t spatialId = 0,
                             uint32_t temporalId = 0)
    {
        // The buffer points at the vector's own bytes, so the frame must stay alive and unchanged
        // during the call.
        ZelDataBuffer data = {};
        data.data = const_cast<uint8_t*>(frame.data());
        data.size = static_cast<uint32_t>(frame.size());
        uint32_t layers = 0;
        return ZelVp9DecoderDecode(&decoder, &data, timestamp, temporalId, spatialId, 0, &layers);
    }
};

} // namespace vp9test

#endif
