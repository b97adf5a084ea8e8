#ifndef RENDER_ZELDIRECTXRENDERER_H
#define RENDER_ZELDIRECTXRENDERER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

/* The frame presenter of a renderer window: converts each frame into a BGRA back buffer of the
   client size, blends the window's labels over it and puts it on the window. Back buffers are built
   and destroyed by one process-wide factory thread so that the render thread never stalls on it. */

typedef struct ZelWindow ZelWindow;
typedef struct ZelDirectXDeviceFactory ZelDirectXDeviceFactory;

enum
{
    ZEL_RENDERRESULT_Presented = 1,
    ZEL_RENDERRESULT_Hidden = 2,
    ZEL_RENDERRESULT_NoNewDevice = 4,
    ZEL_RENDERRESULT_Failed = 5,
    ZEL_RENDERRESULT_DeviceLost = 6,
    ZEL_RENDERRESULT_UnknownMethod = 7
};

#define ZEL_DIRECTX_METHOD_BACKBUFFER 1
#define ZEL_DIRECTX_METHOD_SURFACE 2

typedef struct ZelDirectXRendererSurface
{
    void* videoSurface;  /* the frame converted at its own size */
    void* systemSurface; /* unused here: conversion writes the one surface */
    uint32_t width;
    uint32_t height;
} ZelDirectXRendererSurface;

typedef struct ZelDirectXRendererDevice
{
    ZelAllocator* allocator;
    ZelWindow* window;
    unsigned long windowHandle;
    void* direct3d;   /* the device's own server connection */
    void* device;     /* its graphics context */
    void* backBuffer; /* the shared-memory image */
    int32_t adapter;
    uint32_t sourceFormat;
    uint32_t displayFormat;
    uint32_t presentationInterval;
    uint32_t refreshRate;
    uint32_t backBufferWidth;
    uint32_t backBufferHeight;
    uint32_t maxTextureWidth;
    uint32_t maxTextureHeight;
    ZelDirectXRendererSurface imageSurfaces;
    void* labelCache; /* rasterised labels, keyed by the window's labels */
    void* fontCache;
} ZelDirectXRendererDevice;

typedef struct ZelDirectXDeviceRequest
{
    ZelAllocator* allocator;
    std::atomic<uint32_t> state; /* 0 idle, 1 create requested, 2 created, 3 failed, 4 destroy requested, 5 destroyed */
    ZelSemaphore readySignal;
    ZelSemaphore destroyedSignal;
    ZelWindow* window;
    uint32_t width;
    uint32_t height;
    uint32_t frameWidth;
    uint32_t frameHeight;
    ZelDirectXDeviceFactory* factory;
    ZelDirectXRendererDevice device;
} ZelDirectXDeviceRequest;

typedef struct ZelDirectXRenderer
{
    ZelAllocator* allocator;
    ZelMutex lock;
    uint8_t needsDevice;
    uint8_t visible;
    ZelDirectXRendererDevice device;
    uint32_t method;
    ZelTime statisticsStart;
    uint32_t renderCount;
    uint8_t softVsync;
    ZelWindow* window;
    ZelDirectXDeviceRequest deviceRequest;
} ZelDirectXRenderer;

ZelBool ZelDirectXRendererInitialize(void);
void ZelDirectXRendererUninitialize(void);

ZelDirectXRenderer* ZelDirectXRendererConstruct(ZelDirectXRenderer* renderer, ZelWindow* window,
                                                ZelAllocator* allocator);
void ZelDirectXRendererDestruct(ZelDirectXRenderer* renderer);
ZelBool ZelDirectXRendererSetVsync(ZelDirectXRenderer* renderer, ZelBool on);
ZelBool ZelDirectXRendererSetCpuColorConversion(ZelDirectXRenderer* renderer, ZelBool on);
void ZelDirectXRendererSetVisible(ZelDirectXRenderer* renderer, ZelBool visible);
uint32_t ZelDirectXRendererGetRefreshRate(const ZelDirectXRenderer* renderer);
int32_t ZelDirectXGetAdapter(unsigned long windowHandle);
uint32_t ZelDirectXRendererRenderImage(ZelDirectXRenderer* renderer, ZelWindow* window, const ZelRectangle* videoRect,
                                       const ZelVideoFrame* frame);
/* The current back buffer's size; false (and 0 × 0) without a device. */
ZelBool ZelDirectXRendererGetDeviceSize(ZelDirectXRenderer* renderer, uint32_t* width, uint32_t* height);

#endif
