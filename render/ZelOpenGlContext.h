#ifndef RENDER_ZELOPENGLCONTEXT_H
#define RENDER_ZELOPENGLCONTEXT_H

#include "Zel/Os/ZelAllocator.h"

/* An OpenGL context on a caller's window or off screen on a hidden window with a frame buffer. It
   chooses the frame-buffer format, identifies the driver, loads the entry points of OpenGL 1.3 to 3.0
   and offers the shader build and link steps with their logs. Operations that need the context make
   it current and release it before they return. */

typedef struct ZelOpenGlContextAttributes
{
    uint8_t doubleBuffered;
    int32_t depthBits;
    uint32_t stencilBits;
    uint8_t extendedChoice;
} ZelOpenGlContextAttributes;

typedef struct ZelOpenGlVersion
{
    uint32_t major;
    uint32_t minor;
    uint32_t release;
} ZelOpenGlVersion;

/* Loaded by name; each NULL when the version or driver lacks it. Callers cast to the GL signature. */
typedef struct ZelOpenGlEntryPoints
{
    void* glActiveTexture;
    void* glGenBuffers;
    void* glDeleteBuffers;
    void* glBindBuffer;
    void* glBufferData;
    void* glBufferSubData;
    void* glGetBufferParameteriv;
    void* glMapBuffer;
    void* glUnmapBuffer;
    void* glCreateShader;
    void* glDeleteShader;
    void* glShaderSource;
    void* glCompileShader;
    void* glGetShaderiv;
    void* glGetShaderInfoLog;
    void* glGetShaderSource;
    void* glCreateProgram;
    void* glDeleteProgram;
    void* glAttachShader;
    void* glDetachShader;
    void* glLinkProgram;
    void* glUseProgram;
    void* glGetProgramiv;
    void* glGetProgramInfoLog;
    void* glBindAttribLocation;
    void* glVertexAttribPointer;
    void* glEnableVertexAttribArray;
    void* glDisableVertexAttribArray;
    void* glGetUniformLocation;
    void* glUniform1i;
    void* glUniform2i;
    void* glUniform3i;
    void* glUniform4i;
    void* glUniform1f;
    void* glUniform2f;
    void* glUniform3f;
    void* glUniform4f;
    void* glUniform1iv;
    void* glUniform2iv;
    void* glUniform3iv;
    void* glUniform4iv;
    void* glUniform1fv;
    void* glUniform2fv;
    void* glUniform3fv;
    void* glUniform4fv;
    void* glUniformMatrix2fv;
    void* glUniformMatrix3fv;
    void* glUniformMatrix4fv;
    void* glMapBufferRange;
    void* glGenFramebuffers;
    void* glBindFramebuffer;
    void* glGenRenderbuffers;
    void* glBindRenderbuffer;
    void* glFramebufferRenderbuffer;
    void* glRenderbufferStorage;
    void* glCheckFramebufferStatus;
} ZelOpenGlEntryPoints;

typedef struct ZelOpenGlContext
{
    unsigned long windowHandle;
    void* deviceContext;    /* the context's own server connection */
    void* renderingContext; /* the GLX context */
    uint8_t ownsWindow;
    ZelOpenGlVersion version;
    ZelOpenGlVersion shadingLanguageVersion;
    ZelOpenGlEntryPoints entryPoints;
    char* extensions;
    uint32_t samples;
    ZelAllocator* allocator;
    void* frameBufferConfig;
} ZelOpenGlContext;

ZelOpenGlContext* ZelOpenGlContextConstructEx(ZelOpenGlContext* context, unsigned long window,
                                              const ZelOpenGlContextAttributes* attributes,
                                              ZelOpenGlContext* share, ZelAllocator* allocator);
ZelOpenGlContext* ZelOpenGlContextConstruct(ZelOpenGlContext* context, unsigned long window,
                                            ZelAllocator* allocator);
ZelOpenGlContext* ZelOpenGlContextConstructOffscreen(ZelOpenGlContext* context, uint32_t width, uint32_t height,
                                                     const ZelOpenGlContextAttributes* attributes,
                                                     ZelOpenGlContext* share, ZelAllocator* allocator);
void ZelOpenGlContextDestruct(ZelOpenGlContext* context);
ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext* context);
ZelBool ZelOpenGlContextReleaseCurrent(ZelOpenGlContext* context);
ZelBool ZelOpenGlContextSwapBuffers(ZelOpenGlContext* context);
/* Whether the caller's window still exists (a round trip to the server); a hidden window of the
   context's own always does. */
ZelBool ZelOpenGlContextHasWindow(ZelOpenGlContext* context);
ZelBool ZelOpenGlContextResize(ZelOpenGlContext* context);
ZelBool ZelOpenGlContextSetVsync(ZelOpenGlContext* context, ZelBool on);
ZelBool ZelOpenGlContextHasExtension(const ZelOpenGlContext* context, const char* name);
ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext* context, uint32_t* shader, uint32_t type,
                                      const char* const* sources, int32_t count);
ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext* context, uint32_t program);
ZelBool ZelOpenGlContextAttachFrameBuffer(ZelOpenGlContext* context, uint32_t width, uint32_t height,
                                          const ZelOpenGlContextAttributes* attributes);

/* "OpenGL ES " is skipped; then major, minor and release as decimal numbers, a missing part 0. */
ZelOpenGlVersion ZelOpenGlParseVersion(const char* text);
/* Whether a blank-separated list holds the name as a whole word. */
ZelBool ZelOpenGlExtensionListHas(const char* list, const char* name);

/* One candidate format of the extended choice. */
typedef struct ZelOpenGlFormatCandidate
{
    int32_t samples;
    int32_t depthBits;
    int32_t stencilBits;
} ZelOpenGlFormatCandidate;

/* Rank of a sample count: 4 best, then 3, 2, 5, 6, 7, 8, then 1, then 0; other counts 8 − count. */
int32_t ZelOpenGlSampleRank(int32_t samples);
/* The best candidate by (sample rank, depth, stencil), the earliest on ties; -1 for none. */
int32_t ZelOpenGlChooseFormat(const ZelOpenGlFormatCandidate* candidates, uint32_t count, ZelBool multisample);

#endif
