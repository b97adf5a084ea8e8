/*
 * Builds test audio by running espeak-ng and sox through the shell, mixes it into an echo scene,
 * and runs signals through speexdsp and webrtc processors. The tools leave 16-bit mono files that
 * ReadRaw_ turns into floats; an empty vector reports failure, and the scene builder turns it into
 * false. Each processor call takes its signal in 10 ms frames, in time order, through one state
 * object kept for the whole call, because adaptation carries over from frame to frame.
 */
#include "EchoHarness.h"

#include <math.h>
#include <random>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

// Divides by 32768, so -32768 becomes -1.0 and 16384 becomes 0.5. A file that can't be opened
// gives an empty vector, the same as an empty file.
static std::vector<float> ReadRaw_(const std::string& path)
{
    std::vector<float> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return out;
    int16_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(int16_t), 4096, f)) > 0)
        for (size_t i = 0; i < n; ++i)
            out.push_back((float)buffer[i] / 32768.0f);
    fclose(f);
    return out;
}

std::vector<float> EchoHarnessSpeech(const std::string& dir, const std::string& name, const std::string& text,
                                     const std::string& voice, uint32_t rate, const std::string& options)
{
    std::string wav = dir + "/" + name + ".wav", raw = dir + "/" + name + ".raw";
    // The && starts sox only when espeak-ng succeeded, so one status covers both programs. Both
    // files are named after name, so a second call with the same name and dir overwrites them.
    std::string command = "espeak-ng -v '" + voice + "' " + options + " -w '" + wav + "' '" + text +
                          "' >/dev/null 2>&1 && sox '" + wav + "' -r " + std::to_string(rate) +
                          " -c 1 -b 16 -e signed-integer -t raw '" + raw + "' >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        return {};
    return ReadRaw_(raw);
}

std::vector<float> EchoHarnessNoise(const std::string& dir, const std::string& kind, uint32_t rate, double seconds,
                                    double amplitude)
{
    std::string raw = dir + "/" + kind + ".raw";
    // -R keeps sox's random generator on a fixed seed, so the noise repeats between runs.
    // std::to_string writes six decimals: an amplitude of 0.0003 is passed as 0.000300.
    std::string command = "sox -R -n -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw '" + raw +
                          "' synth " + std::to_string(seconds) + " " + kind + " vol " + std::to_string(amplitude) +
                          " >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        return {};
    return ReadRaw_(raw);
}

static void Normalise_(std::vector<float>* x, float peak)
{
    float top = 0.0f;
    for (float v : *x)
        top = fabsf(v) > top ? fabsf(v) : top;
    // An all-zero signal has no peak to divide by and stays as it is. Otherwise a top of 0.8 with
    // a peak of 0.5 scales each sample by 0.625.
    if (top > 0.0f)
        for (float& v : *x)
            v *= peak / top;
}

bool EchoHarnessMakeScene(const std::string& dir, uint32_t rate, EchoScene* scene)
{
    std::vector<float> far = EchoHarnessSpeech(
        dir, "far" + std::to_string(rate),
        "Good morning everyone. Thank you for joining the weekly planning call. Today we will review the "
        "release schedule, the open defects and the budget for the next quarter. Please keep your "
        "microphones muted while others are speaking, and raise your hand if you have a question.",
        "en", rate);
    std::vector<float> second = EchoHarnessSpeech(
        dir, "second" + std::to_string(rate),
        "Sorry to interrupt, but I think the numbers on the second slide are wrong.", "en+f3", rate);
    // The double-talk loop below reads 3 s of second, from 9 s to 12 s, without a bounds check of
    // its own. Failed synthesis gives empty vectors and is caught here too, before scene is
    // changed.
    if (far.size() < (size_t)rate * 13 || second.size() < (size_t)rate * 3)
        return false;
    Normalise_(&far, 0.5f);
    Normalise_(&second, 0.3f);
    far.resize((size_t)rate * 13);
    scene->rate = rate;
    scene->far = far;
    /* 12 ms decaying response of fixed seed, scaled so the echo sits 6 dB below the far end. */
    std::mt19937 random(1234);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    size_t taps = rate * 12 / 1000;
    std::vector<float> response(taps);
    double energy = 0.0;
    for (size_t i = 0; i < taps; ++i)
    {
        // The envelope falls from 1 at the first tap to about 0.02 at the last, over 192 taps at
        // 16000 Hz or 576 at 48000 Hz.
        response[i] = normal(random) * expf(-4.0f * (float)i / (float)taps);
        energy += (double)response[i] * response[i];
    }
    float scale = (float)sqrt(pow(10.0, -6.0 / 10.0) / energy);
    for (float& r : response)
        r *= scale;
    size_t delay = (size_t)rate * scene->delayMs / 1000;
    scene->echo.assign(far.size(), 0.0f);
    // Samples before the delay stay zero: 1920 of them at 16000 Hz and 120 ms. Starting at delay
    // also keeps the unsigned n - delay from wrapping, and the bound on i keeps the index into far
    // from passing its start.
    for (size_t n = delay; n < far.size(); ++n)
    {
        double sum = 0.0;
        for (size_t i = 0; i < taps && i <= n - delay; ++i)
            sum += (double)response[i] * far[n - delay - i];
        scene->echo[n] = (float)sum;
    }
    float noiseRms = powf(10.0f, -65.0f / 20.0f);
    // Copied before noise and the second voice are added, so echo keeps the echo alone. The noise
    // continues the generator that drew the response, so the order of the draws is part of the
    // fixed scene.
    scene->near = scene->echo;
    for (float& v : scene->near)
        v += noiseRms * normal(random);
    scene->doubleTalkStart = (size_t)rate * 9;
    scene->doubleTalkEnd = (size_t)rate * 12;
    for (size_t n = scene->doubleTalkStart; n < scene->doubleTalkEnd; ++n)
        scene->near[n] += second[n - scene->doubleTalkStart];
    return true;
}

double EchoHarnessLevel(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to && n < x.size(); ++n)
        sum += (double)x[n] * x[n];
    // Divides by the whole requested span, so samples past the end of x count as silence. The
    // 1e-20 keeps log10 off zero: silence reads -200 dB. to must be greater than from.
    return 10.0 * log10(sum / (double)(to - from) + 1e-20);
}

static int16_t ToInt16_(float v)
{
    // 1.0 scales to 32768, one past the int16_t range, and casting an out-of-range float is
    // undefined, hence the clamp before the cast.
    float s = v * 32768.0f;
    return (int16_t)(s > 32767.0f ? 32767.0f : (s < -32768.0f ? -32768.0f : s));
}

std::vector<float> EchoHarnessSpeexAec(const EchoScene& scene)
{
    int frame = (int)scene.rate / 100;
    SpeexEchoState* echo = speex_echo_state_init(frame, (int)scene.rate * 256 / 1000);
    int rate = (int)scene.rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, rate);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &off);
    std::vector<float> out = scene.near;
    std::vector<int16_t> rec(frame), play(frame), result(frame);
    // far is indexed over near's range, so it must be at least as long; the scene builder makes
    // the two equal.
    for (size_t start = 0; start + frame <= scene.near.size(); start += frame)
    {
        for (int i = 0; i < frame; ++i)
        {
            rec[i] = ToInt16_(scene.near[start + i]);
            play[i] = ToInt16_(scene.far[start + i]);
        }
        // The captured frame comes first and the played one second; both are int16_t pointers, so
        // a swap would still compile.
        speex_echo_cancellation(echo, rec.data(), play.data(), result.data());
        speex_preprocess_run(pre, result.data());
        for (int i = 0; i < frame; ++i)
            out[start + i] = (float)result[i] / 32768.0f;
    }
    // pre was given a pointer to echo, so it is destroyed while echo still exists.
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    return out;
}

std::vector<float> EchoHarnessWebrtcAec(const EchoScene& scene)
{
    webrtc::Config config;
    // Config takes ownership of the objects passed to Set, so they are not deleted here.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    apm->echo_cancellation()->Enable(true);
    webrtc::StreamConfig stream((int)scene.rate, 1);
    size_t frame = scene.rate / 100;
    std::vector<float> out = scene.near;
    std::vector<float> far(frame), farOut(frame), near(frame), result(frame);
    for (size_t start = 0; start + frame <= scene.near.size(); start += frame)
    {
        std::copy(scene.far.begin() + start, scene.far.begin() + start + frame, far.begin());
        std::copy(scene.near.begin() + start, scene.near.begin() + start + frame, near.begin());
        const float* farIn = far.data();
        float* farDest = farOut.data();
        // The played frame goes in before the captured frame of the same time, so the canceller
        // has the far end when it processes near.
        apm->ProcessReverseStream(&farIn, stream, stream, &farDest);
        // Reports no delay although the scene's echo lags by delayMs; finding the lag is left to
        // the delay-agnostic mode set above.
        apm->set_stream_delay_ms(0);
        const float* nearIn = near.data();
        float* dest = result.data();
        apm->ProcessStream(&nearIn, stream, stream, &dest);
        std::copy(result.begin(), result.end(), out.begin() + start);
    }
    delete apm;
    return out;
}

std::vector<float> EchoHarnessSpeexDenoise(const std::vector<float>& in, uint32_t rate)
{
    int frame = (int)rate / 100;
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, (int)rate);
    int on = 1;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<float> out = in;
    std::vector<int16_t> buffer(frame);
    for (size_t start = 0; start + frame <= in.size(); start += frame)
    {
        for (int i = 0; i < frame; ++i)
            buffer[i] = ToInt16_(in[start + i]);
        // Works in place: buffer holds the input frame before the call and the output after it.
        speex_preprocess_run(pre, buffer.data());
        for (int i = 0; i < frame; ++i)
            out[start + i] = (float)buffer[i] / 32768.0f;
    }
    speex_preprocess_state_destroy(pre);
    return out;
}

std::vector<float> EchoHarnessWebrtcNs(const std::vector<float>& in, uint32_t rate)
{
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    apm->noise_suppression()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    webrtc::StreamConfig stream((int)rate, 1);
    size_t frame = rate / 100;
    std::vector<float> out = in, buffer(frame), result(frame);
    for (size_t start = 0; start + frame <= in.size(); start += frame)
    {
        std::copy(in.begin() + start, in.begin() + start + frame, buffer.begin());
        const float* src = buffer.data();
        float* dest = result.data();
        // The float interface takes an array of channel pointers, so a mono stream passes the
        // address of one pointer. Samples stay in the -1 to 1 range and need no int16_t step.
        apm->ProcessStream(&src, stream, stream, &dest);
        std::copy(result.begin(), result.end(), out.begin() + start);
    }
    delete apm;
    return out;
}

std::vector<uint8_t> EchoHarnessWebrtcVad(const std::vector<float>& in, uint32_t rate)
{
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    apm->voice_detection()->Enable(true);
    webrtc::StreamConfig stream((int)rate, 1);
    size_t frame = rate / 100;
    std::vector<float> buffer(frame), result(frame);
    std::vector<uint8_t> voice;
    for (size_t start = 0; start + frame <= in.size(); start += frame)
    {
        std::copy(in.begin() + start, in.begin() + start + frame, buffer.begin());
        const float* src = buffer.data();
        float* dest = result.data();
        apm->ProcessStream(&src, stream, stream, &dest);
        // The decision belongs to the latest ProcessStream call, so it is read before the next
        // frame goes in. The audio in result is not used, and a partial last frame gets no entry.
        voice.push_back(apm->voice_detection()->stream_has_voice() ? 1 : 0);
    }
    delete apm;
    return voice;
}
