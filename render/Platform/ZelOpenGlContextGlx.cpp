#include "render/ZelOpenGlContext.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "devices/Platform/ZelX11.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

static Display* Display_(const ZelOpenGlContext* context)
{
    return static_cast<Display*>(context->deviceContext);
}

/* Pure helpers. */

ZelOpenGlVersion ZelOpenGlParseVersion(const char* text)
{
    ZelOpenGlVersion version = {0, 0, 0};
    if (text == NULL)
        return version;
    if (strncmp(text, "OpenGL ES ", 10) == 0)
        text += 10;
    uint32_t* parts[3] = {&version.major, &version.minor, &version.release};
    for (uint32_t i = 0; i < 3; ++i)
    {
        if (*text < '0' || *text > '9')
            break;
        char* end = NULL;
        unsigned long value = strtoul(text, &end, 10);
        *parts[i] = (uint32_t)value;
        text = end;
        if (*text == 0 || i == 2)
            break;
        ++text; /* the separator */
    }
    return version;
}

ZelBool ZelOpenGlExtensionListHas(const char* list, const char* name)
{
    if (list == NULL || name == NULL || name[0] == 0)
        return ZEL_FALSE;
    size_t length = strlen(name);
    for (const char* at = strstr(list, name); at != NULL; at = strstr(at + length, name))
    {
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == ' ' || at[length] == 0;
        if (starts && ends)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

int32_t ZelOpenGlSampleRank(int32_t samples)
{
    static const int32_t kRanks[9] = {0, 1, 6, 7, 8, 5, 4, 3, 2};
    return samples >= 0 && samples <= 8 ? kRanks[samples] : 8 - samples;
}

int32_t ZelOpenGlChooseFormat(const ZelOpenGlFormatCandidate* candidates, uint32_t count, ZelBool multisample)
{
    int32_t chosen = -1;
    int32_t best[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t key[3] = {multisample ? ZelOpenGlSampleRank(candidates[i].samples) : 1, candidates[i].depthBits,
                          candidates[i].stencilBits};
        bool better = chosen < 0 || key[0] > best[0] || (key[0] == best[0] && key[1] > best[1]) ||
                      (key[0] == best[0] && key[1] == best[1] && key[2] > best[2]);
        if (better)
        {
            chosen = (int32_t)i;
            memcpy(best, key, sizeof(best));
        }
    }
    return chosen;
}

/* Format choice. */

/* The extended choice: accelerated RGBA window configurations ranked by samples, depth and stencil. A
   caller's window takes only configurations of its own visual. */
static GLXFBConfig ChoosePixelFormatWithExtensions(Display* display, VisualID visual,
                                                   const ZelOpenGlContextAttributes* attributes, uint32_t* samples)
{
    int screen = DefaultScreen(display);
    int total = 0;
    GLXFBConfig* all = glXGetFBConfigs(display, screen, &total);
    if (all != NULL)
        XFree(all);
    LOG_(DEBUG, "Pixel formats found: %d", total);
    int wanted[16];
    int n = 0;
    wanted[n++] = GLX_DRAWABLE_TYPE;
    wanted[n++] = GLX_WINDOW_BIT;
    wanted[n++] = GLX_RENDER_TYPE;
    wanted[n++] = GLX_RGBA_BIT;
    wanted[n++] = GLX_X_RENDERABLE;
    wanted[n++] = True;
    if (attributes->doubleBuffered)
    {
        wanted[n++] = GLX_DOUBLEBUFFER;
        wanted[n++] = True;
    }
    if (attributes->depthBits != 0)
    {
        wanted[n++] = GLX_DEPTH_SIZE;
        wanted[n++] = attributes->depthBits;
    }
    if (attributes->stencilBits != 0)
    {
        wanted[n++] = GLX_STENCIL_SIZE;
        wanted[n++] = (int)attributes->stencilBits;
    }
    wanted[n++] = None;
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    LOG_(DEBUG, "Matching pixel formats: %d", count);
    const char* extensions = glXQueryExtensionsString(display, screen);
    bool multisample = ZelOpenGlExtensionListHas(extensions, "GLX_ARB_multisample");
    std::vector<ZelOpenGlFormatCandidate> candidates;
    std::vector<int> indexes;
    std::vector<int32_t> sampleCounts;
    for (int i = 0; i < count; ++i)
    {
        int caveat = GLX_NONE, depth = 0, stencil = 0, sampleCount = 1, visualId = 0;
        glXGetFBConfigAttrib(display, configs[i], GLX_CONFIG_CAVEAT, &caveat);
        glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &visualId);
        /* A slow configuration is not accelerated. */
        if (caveat == GLX_SLOW_CONFIG || (visual != 0 && (VisualID)visualId != visual))
            continue;
        if (glXGetFBConfigAttrib(display, configs[i], GLX_DEPTH_SIZE, &depth) != Success ||
            glXGetFBConfigAttrib(display, configs[i], GLX_STENCIL_SIZE, &stencil) != Success ||
            (multisample && glXGetFBConfigAttrib(display, configs[i], GLX_SAMPLES, &sampleCount) != Success))
        {
            candidates.clear();
            break;
        }
        if (multisample)
            LOG_(DEBUG, "Pixel format %d: Samples = %d. Depth bits = %d. Stencil bits = %d.", i, sampleCount, depth,
                 stencil);
        else
        {
            LOG_(DEBUG, "Pixel format %d: Depth bits = %d. Stencil bits = %d.", i, depth, stencil);
            sampleCount = 1;
        }
        candidates.push_back({sampleCount, depth, stencil});
        indexes.push_back(i);
        sampleCounts.push_back(sampleCount);
    }
    GLXFBConfig chosen = NULL;
    int32_t best = ZelOpenGlChooseFormat(candidates.data(), (uint32_t)candidates.size(), multisample);
    if (best >= 0)
    {
        chosen = configs[indexes[(size_t)best]];
        *samples = (uint32_t)(sampleCounts[(size_t)best] > 0 ? sampleCounts[(size_t)best] : 1);
        LOG_(DEBUG, "Selected pixel format %d.", indexes[(size_t)best]);
    }
    if (configs != NULL)
        XFree(configs);
    return chosen;
}

/* The classic choice: a visual by its attributes, then the configuration behind it. */
static GLXFBConfig ChooseClassic_(Display* display, VisualID visual, const ZelOpenGlContextAttributes* attributes)
{
    int screen = DefaultScreen(display);
    VisualID wantedVisual = visual;
    if (wantedVisual == 0)
    {
        int wanted[16];
        int n = 0;
        wanted[n++] = GLX_RGBA;
        if (attributes->doubleBuffered)
            wanted[n++] = GLX_DOUBLEBUFFER;
        wanted[n++] = GLX_RED_SIZE;
        wanted[n++] = 8;
        wanted[n++] = GLX_GREEN_SIZE;
        wanted[n++] = 8;
        wanted[n++] = GLX_BLUE_SIZE;
        wanted[n++] = 8;
        wanted[n++] = GLX_DEPTH_SIZE;
        wanted[n++] = attributes->depthBits;
        wanted[n++] = GLX_STENCIL_SIZE;
        wanted[n++] = (int)attributes->stencilBits;
        wanted[n++] = None;
        XVisualInfo* info = glXChooseVisual(display, screen, wanted);
        if (info == NULL)
            return NULL;
        wantedVisual = info->visualid;
        XFree(info);
    }
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
    GLXFBConfig chosen = NULL;
    for (int i = 0; i < count && chosen == NULL; ++i)
    {
        int id = 0, doubleBuffer = 0, renderType = 0;
        glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id);
        glXGetFBConfigAttrib(display, configs[i], GLX_DOUBLEBUFFER, &doubleBuffer);
        glXGetFBConfigAttrib(display, configs[i], GLX_RENDER_TYPE, &renderType);
        if ((VisualID)id == wantedVisual && (renderType & GLX_RGBA_BIT) &&
            (doubleBuffer != 0) == (attributes->doubleBuffered != 0))
            chosen = configs[i];
    }
    for (int i = 0; i < count && chosen == NULL; ++i)
    {
        int id = 0;
        glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id);
        if ((VisualID)id == wantedVisual)
            chosen = configs[i];
    }
    if (configs != NULL)
        XFree(configs);
    return chosen;
}

/* Identification and entry points. */

static void ZelOpenGlContextIdentify_(ZelOpenGlContext* context)
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    context->version = ZelOpenGlParseVersion(version);
    const char* shading = NULL;
    if (context->version.major >= 2)
        shading = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    context->shadingLanguageVersion = shading != NULL ? ZelOpenGlParseVersion(shading) : ZelOpenGlVersion{0, 0, 0};
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    context->extensions = strdup(extensions != NULL ? extensions : "");
    int category = ZelLogCategoryCacheGet(&gUiCategory_);
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category))
        return;
    LOG_(INFO, "Created OpenGL context:");
    LOG_(INFO, "Vendor: %s", (const char*)glGetString(GL_VENDOR));
    LOG_(INFO, "Renderer: %s", (const char*)glGetString(GL_RENDERER));
    LOG_(INFO, "Version: %s", version != NULL ? version : "");
    if (shading != NULL)
        LOG_(INFO, "Shading Language Version: %s", shading);
    LOG_(INFO, "Extensions:");
    LOG_(INFO, "%s", context->extensions);
    GLboolean doubleBuffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    LOG_(INFO, "%s buffered", doubleBuffered ? "Double" : "Single");
    GLint red = 0, green = 0, blue = 0, depth = 0, stencil = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    LOG_(INFO, "Color bits: Red = %d, Green = %d, Blue = %d", red, green, blue);
    LOG_(INFO, "Depth bits = %d, Stencil bits = %d", depth, stencil);
    if (context->version.major > 1 || (context->version.major == 1 && context->version.minor > 2))
        LOG_(INFO, "Samples = %u", context->samples);
}

static bool AtLeast_(const ZelOpenGlVersion& v, uint32_t major, uint32_t minor)
{
    return v.major > major || (v.major == major && v.minor >= minor);
}

#define LOAD_(name) context->entryPoints.name = reinterpret_cast<void*>(glXGetProcAddressARB((const GLubyte*)#name))

static void LoadEntryPoints_(ZelOpenGlContext* context)
{
    memset(&context->entryPoints, 0, sizeof(context->entryPoints));
    const ZelOpenGlVersion& v = context->version;
    if (!AtLeast_(v, 1, 3))
        return;
    LOAD_(glActiveTexture);
    if (AtLeast_(v, 1, 5))
    {
        LOAD_(glGenBuffers);
        LOAD_(glDeleteBuffers);
        LOAD_(glBindBuffer);
        LOAD_(glBufferData);
        LOAD_(glBufferSubData);
        LOAD_(glGetBufferParameteriv);
        LOAD_(glMapBuffer);
        LOAD_(glUnmapBuffer);
    }
    if (AtLeast_(v, 2, 0))
    {
        LOAD_(glCreateShader);
        LOAD_(glDeleteShader);
        LOAD_(glShaderSource);
        LOAD_(glCompileShader);
        LOAD_(glGetShaderiv);
        LOAD_(glGetShaderInfoLog);
        LOAD_(glGetShaderSource);
        LOAD_(glCreateProgram);
        LOAD_(glDeleteProgram);
        LOAD_(glAttachShader);
        LOAD_(glDetachShader);
        LOAD_(glLinkProgram);
        LOAD_(glUseProgram);
        LOAD_(glGetProgramiv);
        LOAD_(glGetProgramInfoLog);
        LOAD_(glBindAttribLocation);
        LOAD_(glVertexAttribPointer);
        LOAD_(glEnableVertexAttribArray);
        LOAD_(glDisableVertexAttribArray);
        LOAD_(glGetUniformLocation);
        LOAD_(glUniform1i);
        LOAD_(glUniform2i);
        LOAD_(glUniform3i);
        LOAD_(glUniform4i);
        LOAD_(glUniform1f);
        LOAD_(glUniform2f);
        LOAD_(glUniform3f);
        LOAD_(glUniform4f);
        LOAD_(glUniform1iv);
        LOAD_(glUniform2iv);
        LOAD_(glUniform3iv);
        LOAD_(glUniform4iv);
        LOAD_(glUniform1fv);
        LOAD_(glUniform2fv);
        LOAD_(glUniform3fv);
        LOAD_(glUniform4fv);
        LOAD_(glUniformMatrix2fv);
        LOAD_(glUniformMatrix3fv);
        LOAD_(glUniformMatrix4fv);
    }
    if (AtLeast_(v, 3, 0))
    {
        LOAD_(glMapBufferRange);
        LOAD_(glGenFramebuffers);
        LOAD_(glBindFramebuffer);
        LOAD_(glGenRenderbuffers);
        LOAD_(glBindRenderbuffer);
        LOAD_(glFramebufferRenderbuffer);
        LOAD_(glRenderbufferStorage);
        LOAD_(glCheckFramebufferStatus);
    }
}

/* Construction. */

static void Release_(ZelOpenGlContext* context)
{
    Display* display = Display_(context);
    if (display == NULL)
        return;
    if (context->renderingContext != NULL)
        glXDestroyContext(display, static_cast<GLXContext>(context->renderingContext));
    context->renderingContext = NULL;
    /* A hidden window made here goes with the context, also when the construction failed. */
    if (context->ownsWindow && context->windowHandle != 0)
        XDestroyWindow(display, context->windowHandle);
    context->windowHandle = 0;
    free(context->extensions);
    context->extensions = NULL;
    ZelX11Close(display);
    context->deviceContext = NULL;
}

ZelOpenGlContext* ZelOpenGlContextConstructEx(ZelOpenGlContext* context, unsigned long window,
                                              const ZelOpenGlContextAttributes* attributes,
                                              ZelOpenGlContext* share, ZelAllocator* allocator)
{
    memset(context, 0, sizeof(*context));
    context->allocator = allocator;
    context->ownsWindow = window == 0;
    context->samples = 1;
    Display* display = ZelX11Open();
    if (display == NULL)
        return NULL;
    context->deviceContext = display;
    VisualID visual = 0;
    if (window != 0)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, window, &a))
        {
            LOG_(ERROR, "ChoosePixelFormat: error %d", BadWindow);
            Release_(context);
            return NULL;
        }
        visual = XVisualIDFromVisual(a.visual);
    }
    GLXFBConfig config = NULL;
    uint32_t samples = 1;
    if (attributes->extendedChoice)
        config = ChoosePixelFormatWithExtensions(display, visual, attributes, &samples);
    if (config == NULL)
    {
        config = ChooseClassic_(display, visual, attributes);
        samples = 1;
    }
    if (config == NULL)
    {
        LOG_(ERROR, "ChoosePixelFormat: error %d", BadMatch);
        Release_(context);
        return NULL;
    }
    context->samples = samples;
    context->frameBufferConfig = config;
    if (window == 0)
    {
        /* Off screen: an unmapped 1×1 window of the chosen visual carries the context. */
        XVisualInfo* info = glXGetVisualFromFBConfig(display, config);
        if (info == NULL)
        {
            LOG_(ERROR, "ChoosePixelFormat: error %d", BadMatch);
            Release_(context);
            return NULL;
        }
        XSetWindowAttributes wa;
        memset(&wa, 0, sizeof(wa));
        wa.colormap = XCreateColormap(display, DefaultRootWindow(display), info->visual, AllocNone);
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, info->depth, InputOutput,
                               info->visual, CWColormap, &wa);
        XFree(info);
    }
    context->windowHandle = window;
    uint64_t mark = ZelX11ErrorMark(display);
    GLXContext rendering =
        glXCreateNewContext(display, config, GLX_RGBA_TYPE,
                            share != NULL ? static_cast<GLXContext>(share->renderingContext) : NULL, True);
    if (rendering == NULL || ZelX11ErrorsSince(display, mark))
    {
        LOG_(ERROR, share != NULL ? "wglShareLists: error %d" : "wglCreateContext: error %d", BadMatch);
        if (rendering != NULL)
            glXDestroyContext(display, rendering);
        Release_(context);
        return NULL;
    }
    context->renderingContext = rendering;
    if (!ZelOpenGlContextMakeCurrent(context))
    {
        LOG_(ERROR, "wglCreateContext: error %d", BadMatch);
        Release_(context);
        return NULL;
    }
    ZelOpenGlContextIdentify_(context);
    LoadEntryPoints_(context);
    ZelOpenGlContextReleaseCurrent(context);
    ZelOpenGlContextSetVsync(context, ZEL_TRUE);
    return context;
}

ZelOpenGlContext* ZelOpenGlContextConstruct(ZelOpenGlContext* context, unsigned long window,
                                            ZelAllocator* allocator)
{
    const ZelOpenGlContextAttributes attributes = {1, 0, 0, 0};
    return ZelOpenGlContextConstructEx(context, window, &attributes, NULL, allocator);
}

ZelOpenGlContext* ZelOpenGlContextConstructOffscreen(ZelOpenGlContext* context, uint32_t width, uint32_t height,
                                                     const ZelOpenGlContextAttributes* attributes,
                                                     ZelOpenGlContext* share, ZelAllocator* allocator)
{
    if (ZelOpenGlContextConstructEx(context, 0, attributes, share, allocator) == NULL)
        return NULL;
    if (!ZelOpenGlContextAttachFrameBuffer(context, width, height, attributes))
    {
        ZelOpenGlContextDestruct(context);
        return NULL;
    }
    context->samples = 1;
    return context;
}

void ZelOpenGlContextDestruct(ZelOpenGlContext* context)
{
    Release_(context);
}

ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext* context)
{
    return glXMakeCurrent(Display_(context), context->windowHandle,
                          static_cast<GLXContext>(context->renderingContext)) == True;
}

ZelBool ZelOpenGlContextReleaseCurrent(ZelOpenGlContext* context)
{
    return glXMakeCurrent(Display_(context), None, NULL) == True;
}

ZelBool ZelOpenGlContextSwapBuffers(ZelOpenGlContext* context)
{
    /* A window destroyed under us (with its parent, say) fails here first, long before its owner
       hears of it; any other error leaves the window drawn. */
    Display* display = Display_(context);
    uint64_t mark = ZelX11ErrorMark(display);
    glXSwapBuffers(display, context->windowHandle);
    if (!ZelX11ErrorsSince(display, mark))
        return ZEL_TRUE;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, context->windowHandle, &attributes) != 0;
}

ZelBool ZelOpenGlContextHasWindow(ZelOpenGlContext* context)
{
    if (context->ownsWindow)
        return ZEL_TRUE;
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    return XGetGeometry(Display_(context), context->windowHandle, &root, &x, &y, &width, &height, &border,
                        &depth) != 0;
}

ZelBool ZelOpenGlContextResize(ZelOpenGlContext*)
{
    return ZEL_TRUE;
}

ZelBool ZelOpenGlContextSetVsync(ZelOpenGlContext* context, ZelBool on)
{
    Display* display = Display_(context);
    if (!ZelOpenGlContextMakeCurrent(context))
        return ZEL_FALSE;
    /* Only the usable list counts: the client library may offer an entry point the driver lacks. */
    bool listed = ZelOpenGlExtensionListHas(glXQueryExtensionsString(display, DefaultScreen(display)),
                                            "GLX_EXT_swap_control");
    PFNGLXSWAPINTERVALEXTPROC swapInterval =
        reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalEXT"));
    if (on && listed && swapInterval != NULL)
    {
        swapInterval(display, context->windowHandle, 1);
        unsigned int interval = 0;
        glXQueryDrawable(display, context->windowHandle, GLX_SWAP_INTERVAL_EXT, &interval);
        if (interval == 1)
            LOG_(DEBUG, "Turning On Vsync");
        else
            LOG_(WARNING, "Unable to turn On Vsync");
    }
    ZelOpenGlContextReleaseCurrent(context);
    return ZEL_TRUE;
}

ZelBool ZelOpenGlContextHasExtension(const ZelOpenGlContext* context, const char* name)
{
    return ZelOpenGlExtensionListHas(context->extensions, name);
}

ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext* context, uint32_t* shader, uint32_t type,
                                      const char* const* sources, int32_t count)
{
    const ZelOpenGlEntryPoints& gl = context->entryPoints;
    if (gl.glCreateShader == NULL)
        return ZEL_FALSE;
    GLuint made = reinterpret_cast<PFNGLCREATESHADERPROC>(gl.glCreateShader)(type);
    *shader = made;
    reinterpret_cast<PFNGLSHADERSOURCEPROC>(gl.glShaderSource)(made, count, sources, NULL);
    reinterpret_cast<PFNGLCOMPILESHADERPROC>(gl.glCompileShader)(made);
    GLint status = GL_FALSE;
    reinterpret_cast<PFNGLGETSHADERIVPROC>(gl.glGetShaderiv)(made, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return ZEL_TRUE;
    GLint length = 0;
    reinterpret_cast<PFNGLGETSHADERIVPROC>(gl.glGetShaderiv)(made, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text((size_t)(length > 0 ? length : 1), 0);
    reinterpret_cast<PFNGLGETSHADERINFOLOGPROC>(gl.glGetShaderInfoLog)(made, (GLsizei)text.size(), NULL, text.data());
    LOG_(ERROR, "Error loading shader: %s", text.data());
    return ZEL_FALSE;
}

ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext* context, uint32_t program)
{
    const ZelOpenGlEntryPoints& gl = context->entryPoints;
    if (gl.glLinkProgram == NULL)
        return ZEL_FALSE;
    reinterpret_cast<PFNGLLINKPROGRAMPROC>(gl.glLinkProgram)(program);
    GLint status = GL_FALSE;
    reinterpret_cast<PFNGLGETPROGRAMIVPROC>(gl.glGetProgramiv)(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return ZEL_TRUE;
    GLint length = 0;
    reinterpret_cast<PFNGLGETPROGRAMIVPROC>(gl.glGetProgramiv)(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 0)
    {
        std::vector<char> text((size_t)length, 0);
        reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(gl.glGetProgramInfoLog)(program, length, NULL, text.data());
        LOG_(ERROR, "Error linking program: %s", text.data());
    }
    else
        LOG_(ERROR, "Error linking program. No log available");
    return ZEL_FALSE;
}

ZelBool ZelOpenGlContextAttachFrameBuffer(ZelOpenGlContext* context, uint32_t width, uint32_t height,
                                          const ZelOpenGlContextAttributes* attributes)
{
    if (context->version.major < 3 && !ZelOpenGlContextHasExtension(context, "GL_ARB_framebuffer_object"))
    {
        LOG_(ERROR, "Frame buffer not available: Version %u.%u", context->version.major, context->version.minor);
        return ZEL_FALSE;
    }
    if (!ZelOpenGlContextMakeCurrent(context))
    {
        LOG_(ERROR, "Failed to make complete framebuffer object: %s", "context not current");
        return ZEL_FALSE;
    }
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers =
        reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glXGetProcAddressARB((const GLubyte*)"glGenFramebuffers"));
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer =
        reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glXGetProcAddressARB((const GLubyte*)"glBindFramebuffer"));
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers =
        reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(glXGetProcAddressARB((const GLubyte*)"glGenRenderbuffers"));
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer =
        reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(glXGetProcAddressARB((const GLubyte*)"glBindRenderbuffer"));
    PFNGLFRAMEBUFFERRENDERBUFFERPROC attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(
        glXGetProcAddressARB((const GLubyte*)"glFramebufferRenderbuffer"));
    PFNGLRENDERBUFFERSTORAGEPROC storage =
        reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(glXGetProcAddressARB((const GLubyte*)"glRenderbufferStorage"));
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
        glXGetProcAddressARB((const GLubyte*)"glCheckFramebufferStatus"));
    GLuint frameBuffer = 0, colour = 0;
    genFramebuffers(1, &frameBuffer);
    bindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    genRenderbuffers(1, &colour);
    bindRenderbuffer(GL_RENDERBUFFER, colour);
    storage(GL_RENDERBUFFER, GL_RGBA8, (GLsizei)width, (GLsizei)height);
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    GLuint depth = 0, stencil = 0;
    if (attributes->depthBits != 0)
    {
        genRenderbuffers(1, &depth);
        bindRenderbuffer(GL_RENDERBUFFER, depth);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, (GLsizei)width, (GLsizei)height);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    if (attributes->stencilBits != 0)
    {
        genRenderbuffers(1, &stencil);
        bindRenderbuffer(GL_RENDERBUFFER, stencil);
        storage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, (GLsizei)width, (GLsizei)height);
        attach(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
    }
    /* Drivers that refuse separate depth and stencil buffers take one packed buffer for both. */
    if (depth != 0 && stencil != 0 && check(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_UNSUPPORTED)
    {
        bindRenderbuffer(GL_RENDERBUFFER, depth);
        storage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, (GLsizei)width, (GLsizei)height);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        attach(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        glDeleteRenderbuffers(1, &stencil);
    }
    GLenum status = check(GL_FRAMEBUFFER);
    ZelBool complete = status == GL_FRAMEBUFFER_COMPLETE;
    if (!complete)
    {
        const char* reason = status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT           ? "bad attachment"
                             : status == GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT ? "no attachments"
                             : status == GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT     ? "dimension mismatch"
                             : status == GL_FRAMEBUFFER_UNSUPPORTED ? "unsupported combination of formats"
                                                                    : "unknown error";
        LOG_(ERROR, "Failed to make complete framebuffer object: %s", reason);
    }
    ZelOpenGlContextReleaseCurrent(context);
    return complete;
}
