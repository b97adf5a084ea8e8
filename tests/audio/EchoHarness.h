#ifndef TESTS_AUDIO_ECHOHARNESS_H
#define TESTS_AUDIO_ECHOHARNESS_H

/* Echo and noise scenes from synthetic speech, and the reference processors they are measured
   against (speexdsp, webrtc APM). Shared by the echo-canceller and suppressor end-to-end tests. */

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

/* Mono float speech at rate from espeak-ng, converted by sox; empty on failure. options are more
   espeak-ng options (speed, pitch). */
std::vector<float> EchoHarnessSpeech(const std::string& dir, const std::string& name, const std::string& text,
                                     const std::string& voice, uint32_t rate, const std::string& options = "");
/* sox synth noise ("whitenoise", "pinknoise") of the given length and amplitude. */
std::vector<float> EchoHarnessNoise(const std::string& dir, const std::string& kind, uint32_t rate, double seconds,
                                    double amplitude);

struct EchoScene
{
    uint32_t rate = 0;
    std::vector<float> far;  /* played */
    std::vector<float> near; /* captured: echo + noise + the second voice in the double-talk stretch */
    std::vector<float> echo; /* the echo part of near */
    size_t doubleTalkStart = 0, doubleTalkEnd = 0;
    uint32_t delayMs = 120;
};

/* Far end: speech. Echo: far delayed 120 ms through a fixed-seed 12 ms exponentially decaying response
   at -6 dB, plus white noise at -65 dBFS. Double talk: a second voice from 9 s to 12 s. */
bool EchoHarnessMakeScene(const std::string& dir, uint32_t rate, EchoScene* scene);

/* 10*log10 of the mean power of x[from, to). */
double EchoHarnessLevel(const std::vector<float>& x, size_t from, size_t to);

/* The references, fed 10 ms frames; outputs have the input's length (an unprocessed tail is copied). */
std::vector<float> EchoHarnessSpeexAec(const EchoScene& scene);  /* 256 ms tail, residual echo suppression */
std::vector<float> EchoHarnessWebrtcAec(const EchoScene& scene); /* delay-agnostic, extended filter */
std::vector<float> EchoHarnessSpeexDenoise(const std::vector<float>& in, uint32_t rate);
std::vector<float> EchoHarnessWebrtcNs(const std::vector<float>& in, uint32_t rate); /* high */
/* The voice decision of each 10 ms frame, at the default likelihood. */
std::vector<uint8_t> EchoHarnessWebrtcVad(const std::vector<float>& in, uint32_t rate);

#endif
