#ifndef TESTS_FAKES_QUILORENDERERSTREAMFAKES_H
#define TESTS_FAKES_QUILORENDERERSTREAMFAKES_H

/* Recording fakes of what the local devices use: renderers and their streams, generic device
   handles, and the endpoint (its asynchronous jobs run when the test says, its device events are
   recorded). */

#include "api/devices/QuiloRendererStreams.h"
#include "api/include/quilo/QuiloEndpoint.h"

#include <functional>
#include <string>
#include <vector>

struct QuiloFakeFrame
{
    uint32_t width, height, format;
    std::vector<uint8_t> bytes; /* the planes, row by row without padding */
};

struct QuiloFakeStream
{
    std::string renderer;
    bool remote = false;
    std::string sourceName;
    uint32_t sourceKind = 0;
    bool enabled = false;
    int32_t maxBitRate = -1;
    std::string remoteControlId;
    int remoteControlOffers = 0; /* far-end control advertisements made on the stream */
    std::string label;
    uint32_t width = 0, height = 0;
    int64_t frameInterval = 0;
    std::vector<QuiloFakeFrame> frames;
    std::vector<uint32_t> constraintMaxHeights; /* each constraints record given, by effective max height */
    /* Each record's first capability and its intervals, "<w>x<h> <longest>-<shortest>", or "none". */
    std::vector<std::string> constraintCapabilities;
    /* Each record's count of capabilities, or -1 when it leaves the sizes to the resource manager. */
    std::vector<int> constraintCapabilityCounts;
    bool stopped = false;
    uint32_t mode = 0; /* a local stream's: 1 static, 2 automatic */
    bool hasParticipant = false;
    bool cameraControl = false;
    int64_t delayMin = 0, delayMax = 0;
    uint32_t energy = 0;
};

/* A renderer handle (remote or local: both are plain handles here) named name. A local renderer
   makes a scene stream for each stream it takes unless told otherwise. */
ZelSharedPtr* QuiloFakeRendererConstruct(ZelSharedPtr* renderer, const char* name);
void QuiloFakeRendererSetRefusesStreams(const ZelSharedPtr* renderer, bool refuses);
/* Its local streams answer false for their statistics. */
void QuiloFakeRendererSetStreamsWithoutStats(const ZelSharedPtr* renderer, bool without);
void QuiloFakeRendererSetStreamSize(const ZelSharedPtr* renderer, uint32_t width, uint32_t height,
                                    int64_t frameInterval);
/* Every stream built so far (also those released), in building order. */
std::vector<QuiloFakeStream> QuiloFakeStreams(void);
void QuiloFakeStreamsClear(void);
/* Runs before each frame a remote stream of that renderer records; lets a test hold a sender back. */
void QuiloFakeRendererSetOnSend(const ZelSharedPtr* renderer, std::function<void()> onSend);
/* Runs inside QuiloLocalRendererSetStreamPosition, after the size is taken, as the real renderer's
   change callback does. */
void QuiloFakeRendererSetOnPosition(const ZelSharedPtr* renderer,
                                    std::function<void(QuiloLocalRendererStream*)> onPosition);
/* Runs the change callback of the renderer's local stream, as a renderer does when its layout changes. */
void QuiloFakeRendererChangeStream(const ZelSharedPtr* renderer);
/* Sets the mode of the renderer's local streams (then call QuiloFakeRendererChangeStream). */
void QuiloFakeRendererSetStreamMode(const ZelSharedPtr* renderer, uint32_t mode);
/* Runs the camera-control callback of the renderer's local stream with these commands' nudges. */
void QuiloFakeRendererWorkCameraControl(const ZelSharedPtr* renderer, const char* parameter, int32_t nudges);
/* The name a generic device handle reports, from the typed handle it wraps and its kind. */
void QuiloFakeDeviceSetNameOf(std::function<std::string(const ZelSharedPtr* derived, uint32_t kind)> nameOf);

/* The endpoint: a handle whose jobs are queued until QuiloFakeEndpointRunJobs. */
QuiloEndpoint* QuiloFakeEndpointConstruct(QuiloEndpoint* endpoint, QuiloEndpointTradeOffProfile profile);
/* Runs queued jobs (and those they queue) in order; returns how many ran. */
size_t QuiloFakeEndpointRunJobs(QuiloEndpoint* endpoint);
size_t QuiloFakeEndpointPendingJobs(QuiloEndpoint* endpoint);
/* "<kind> <state> <device name>" per event. */
std::vector<std::string> QuiloFakeEndpointEvents(QuiloEndpoint* endpoint);
/* The device name of an event is read through this, so each test names its device getter. */
void QuiloFakeEndpointSetNameOf(QuiloEndpoint* endpoint, std::function<std::string(const ZelSharedPtr*)> nameOf);
ZelTimerManager* QuiloFakeEndpointTimers(QuiloEndpoint* endpoint);

#endif
