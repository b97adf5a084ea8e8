/*
 * Covers the choice of a pixel format, the parsing of version and extension strings, and real
 * OpenGL contexts made offscreen, on a window and under an old version. The first two groups are
 * pure functions and need no display; the fixture for the others requires one. Context tests
 * construct, make current, issue GL calls, release and destruct in that order, because GL calls
 * act on whichever context is current. The last test draws glyphs and measures the pixels, tying
 * the font's boxes to what appears on screen.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "render/ZelOpenGlContext.h"
#include "render/ZelOpenGlFont.h"
#include "render/tests/RenderTestSupport.h"

// Has to come before the GL headers, which declare functions such as glCreateProgram for direct
// calls only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{
struct RankCase
{
    std::vector<ZelOpenGlFormatCandidate> candidates;
    // Index into candidates, or -1 when there are none to choose from.
    int32_t chosen;
};

TEST(OpenGlFormatTest, CandidatesRankBySamplesThenDepthThenStencil)
{
    // Candidates read as samples, depth, stencil. More samples are not simply better: 4 wins over
    // both 0 and 8, and 8 over 16, yet 3 wins over 2. With equal samples the deeper depth buffer
    // decides, then the stencil.
    const RankCase cases[] = {
        {{{0, 24, 8}, {4, 24, 8}, {8, 24, 8}}, 1},
        {{{8, 24, 8}, {16, 24, 8}}, 0},
        {{{1, 24, 8}, {0, 24, 8}}, 0},
        {{{4, 16, 0}, {4, 24, 0}, {4, 24, 8}}, 2},
        {{{2, 24, 8}, {3, 24, 8}}, 1},
        {{{4, 24, 8}, {4, 24, 8}}, 0}, /* a tie keeps the earlier */
        {{}, -1},
    };
    for (const RankCase& c : cases)
        EXPECT_EQ(ZelOpenGlChooseFormat(c.candidates.data(), (uint32_t)c.candidates.size(), ZEL_TRUE), c.chosen);
    /* Without multisampling only depth and stencil count. */
    const ZelOpenGlFormatCandidate plain[] = {{4, 16, 0}, {0, 24, 0}};
    // The 24-bit depth wins although the other candidate has 4 samples.
    EXPECT_EQ(ZelOpenGlChooseFormat(plain, 2, ZEL_FALSE), 1);
}

TEST(OpenGlFormatTest, VersionsAndExtensionsParse)
{
    struct VersionCase
    {
        const char* text;
        uint32_t major, minor, release;
    };
    // The parser must skip a leading "OpenGL ES ", stop before the driver's own numbers, and give
    // 0 for parts that are absent, down to all zeros for an empty string.
    const VersionCase versions[] = {{"OpenGL ES 3.0", 3, 0, 0},
                                    {"2.1.2 NVIDIA 310.19", 2, 1, 2},
                                    {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, 0},
                                    {"1.1.0", 1, 1, 0},
                                    {"", 0, 0, 0}};
    for (const VersionCase& v : versions)
    {
        ZelOpenGlVersion parsed = ZelOpenGlParseVersion(v.text);
        EXPECT_EQ(parsed.major, v.major) << v.text;
        EXPECT_EQ(parsed.minor, v.minor) << v.text;
        EXPECT_EQ(parsed.release, v.release) << v.text;
    }
    // The longer name comes first, so a search that meets it must reject the partial match and
    // carry on to the exact name at the end.
    const char* list = "GL_ARB_framebuffer_objectX GL_EXT_a GL_ARB_framebuffer_object";
    EXPECT_TRUE(ZelOpenGlExtensionListHas(list, "GL_ARB_framebuffer_object"));
    EXPECT_TRUE(ZelOpenGlExtensionListHas(list, "GL_EXT_a"));
    EXPECT_FALSE(ZelOpenGlExtensionListHas("GL_ARB_framebuffer_objectX GL_EXT_a", "GL_ARB_framebuffer_object"));
    // A match must also begin at a word boundary: the name sits inside "XGL_EXT_a" but is not an
    // entry of its own.
    EXPECT_FALSE(ZelOpenGlExtensionListHas("XGL_EXT_a", "GL_EXT_a"));
}

// Builds failure text from captured log messages, dropping those that begin with "Pixel format "
// or "GL_"; rfind with position 0 can match only at the start.
std::string Errors(const std::vector<std::string>& messages)
{
    std::string text;
    for (const std::string& m : messages)
        if (m.rfind("Pixel format ", 0) != 0 && m.rfind("GL_", 0) != 0)
            text += m + "\n";
    return text;
}

class OpenGlContextTest : public ::testing::Test
{
  protected:
    // A fatal failure here keeps the test body from running without a display.
    void SetUp() override { ASSERT_NE(RenderTestDisplay(), nullptr); }
};

TEST_F(OpenGlContextTest, OffscreenContextGetsItsBuffersEntryPointsAndVsync)
{
    // Capture has to start before the context is built, since the creation and vsync messages are
    // looked for at the end.
    ZelLogCapture log(ZelLogFindCategory("ZelUi"), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ZelOpenGlContext context;
    const ZelOpenGlContextAttributes attributes = {1, 24, 8, 1};
    ASSERT_NE(ZelOpenGlContextConstructOffscreen(&context, 64, 32, &attributes, nullptr, ZelAllocatorGetDefault()),
              nullptr)
        << Errors(log.Messages());
    EXPECT_GE(context.version.major, 3u);
    EXPECT_GE(context.shadingLanguageVersion.major, 1u);
    EXPECT_EQ(context.samples, 1u);
    EXPECT_NE(context.entryPoints.glCreateShader, nullptr);
    EXPECT_NE(context.entryPoints.glCheckFramebufferStatus, nullptr);
    EXPECT_TRUE(ZelOpenGlContextHasExtension(&context, "GL_ARB_framebuffer_object"));

    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&context));
    GLint depth = 0, stencil = 0;
    // These attachment names are valid for a framebuffer object, not for the default framebuffer,
    // so the query relies on MakeCurrent leaving the context's own framebuffer bound.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE,
                                          &depth);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil);
    /* 16 bits where the driver takes separate buffers, else the packed buffer's 24. */
    EXPECT_TRUE(depth == 16 || depth == 24) << depth;
    EXPECT_EQ(stencil, 8);
    EXPECT_TRUE(ZelOpenGlContextReleaseCurrent(&context));

    /* Compile and link failures log the driver's text. */
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&context));
    uint32_t shader = 0;
    const char* broken[] = {"void main() { gl_FragColor = nonsense; }"};
    EXPECT_FALSE(ZelOpenGlContextBuildShaderEx(&context, &shader, GL_FRAGMENT_SHADER, broken, 1));
    const char* vertex[] = {"void main() { gl_Position = undefinedPosition(); }"};
    uint32_t program = glCreateProgram();
    uint32_t vertexShader = 0;
    ZelOpenGlContextBuildShaderEx(&context, &vertexShader, GL_VERTEX_SHADER, vertex, 1);
    glAttachShader(program, vertexShader);
    // The attached vertex shader calls an undefined function and does not compile, so the link has
    // to fail too and leave its message in the log.
    EXPECT_FALSE(ZelOpenGlContextLinkProgramAndCheck(&context, program));
    glDeleteProgram(program);
    glDeleteShader(vertexShader);
    // GL ignores a shader name of 0, so this holds whether or not the failed build left an object
    // behind.
    glDeleteShader(shader);
    ZelOpenGlContextReleaseCurrent(&context);

    bool vsync = false, shaderLog = false, linkLog = false, created = false;
    for (const std::string& m : log.Messages())
    {
        // Vsync and creation are matched as whole messages; the two error messages only by their
        // beginning, because the driver's text varies.
        vsync = vsync || m == "Turning On Vsync";
        shaderLog = shaderLog || m.rfind("Error loading shader: ", 0) == 0;
        linkLog = linkLog || m.rfind("Error linking program", 0) == 0;
        created = created || m == "Created OpenGL context:";
    }
    /* Vsync is turned on only where the server lists swap control (Xvfb's does not). */
    Display* x = RenderTestDisplay();
    bool swapControl = ZelOpenGlExtensionListHas(glXQueryExtensionsString(x, DefaultScreen(x)), "GLX_EXT_swap_control");
    EXPECT_EQ(vsync, swapControl) << Errors(log.Messages());
    EXPECT_TRUE(shaderLog);
    EXPECT_TRUE(linkLog);
    EXPECT_TRUE(created);
    ZelOpenGlContextDestruct(&context);
}

TEST_F(OpenGlContextTest, WindowContextTakesTheBestMultisampleFormatOfItsVisual)
{
    ZelWindow window;
    ASSERT_NE(ZelWindowConstruct(&window, "GL", 64, 64, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelOpenGlContext context;
    const ZelOpenGlContextAttributes attributes = {1, 0, 0, 1};
    ASSERT_NE(ZelOpenGlContextConstructEx(&context, window.windowHandle, &attributes, nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    // The window's visual limits the choice, so the test fixes only a lower bound for the sample
    // count.
    EXPECT_GE(context.samples, 1u);
    EXPECT_TRUE(ZelOpenGlContextMakeCurrent(&context));
    EXPECT_TRUE(ZelOpenGlContextReleaseCurrent(&context));
    /* A second context shares the first one's objects. */
    ZelOpenGlContext shared;
    ASSERT_NE(ZelOpenGlContextConstructEx(&shared, window.windowHandle, &attributes, &context,
                                          ZelAllocatorGetDefault()),
              nullptr);
    // The sharing context goes first, then the one it was built from, and the window that both
    // draw to last.
    ZelOpenGlContextDestruct(&shared);
    ZelOpenGlContextDestruct(&context);
    ZelWindowDestruct(&window);
}

/* The driver reads its version override once per process: the check runs in a fresh one. */
TEST_F(OpenGlContextTest, OldVersionsLoadOnlyWhatTheyHave)
{
    // Without the override this is the parent: it runs the same test in a child process with
    // version 1.4 set, expects exit code 0 and returns. The child finds the variable and goes on
    // to the checks below.
    if (getenv("MESA_GL_VERSION_OVERRIDE") == nullptr)
    {
        std::vector<std::string> output;
        EXPECT_EQ(RunCaseInChildren("OpenGlContextTest.OldVersionsLoadOnlyWhatTheyHave",
                                    {"MESA_GL_VERSION_OVERRIDE=1.4"}, &output),
                  std::vector<int>{0})
            << output[0];
        return;
    }
    ZelOpenGlContext context;
    const ZelOpenGlContextAttributes attributes = {1, 0, 0, 0};
    ASSERT_NE(ZelOpenGlContextConstructEx(&context, 0, &attributes, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(context.version.major, 1u);
    EXPECT_EQ(context.version.minor, 4u);
    EXPECT_EQ(context.shadingLanguageVersion.major, 0u);
    // Multitexturing is core since 1.3, so it loads under 1.4; buffer objects (1.5), shaders (2.0)
    // and framebuffer objects (3.0) are newer and their pointers must stay null.
    EXPECT_NE(context.entryPoints.glActiveTexture, nullptr);
    EXPECT_EQ(context.entryPoints.glGenBuffers, nullptr);
    EXPECT_EQ(context.entryPoints.glCreateShader, nullptr);
    EXPECT_EQ(context.entryPoints.glGenFramebuffers, nullptr);
    ZelOpenGlContextDestruct(&context);
}

TEST_F(OpenGlContextTest, GlyphDisplayListCoversItsBoxWithinAPixel)
{
    ZelOpenGlContext context;
    const ZelOpenGlContextAttributes attributes = {0, 0, 0, 0};
    ASSERT_NE(ZelOpenGlContextConstructOffscreen(&context, 256, 256, &attributes, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelSharedPtr face;
    ASSERT_NE(ZelFontConstruct(&face, "DejaVu Sans", 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&context));
    ZelOpenGlFont font;
    ASSERT_NE(ZelOpenGlFontConstruct(&font, &context, &face, ZelAllocatorGetDefault()), nullptr);
    // Here a character missing from the face gives null, not the default glyph that
    // ZelFontGetGlyph returns.
    EXPECT_EQ(ZelOpenGlFontGetGlyph(&font, 0x1F600), nullptr);
    // One font height becomes 200 pixels, and the origin leaves room to the left and for
    // descenders: a box top of 0.7 lands at 40 + 0.7 * 200 = 180, inside the 256-pixel target.
    const double scale = 200, originX = 20, originY = 40;
    for (uint32_t codePoint : {(uint32_t)'A', (uint32_t)'o', (uint32_t)'g'})
    {
        SCOPED_TRACE(codePoint);
        ZelOpenGlGlyph* glyph = ZelOpenGlFontGetGlyph(&font, codePoint);
        ASSERT_NE(glyph, nullptr);
        // A second request returns the same object, so a glyph is built once per font.
        EXPECT_EQ(ZelOpenGlFontGetGlyph(&font, codePoint), glyph);
        glViewport(0, 0, 256, 256);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit equals one pixel from here on, which lets the box be compared with pixel
        // positions directly.
        glOrtho(0, 256, 0, 256, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1, 1, 1);
        // Translation comes before scaling; the other way round the origin would be scaled too,
        // and 20 would become 4000.
        glTranslated(originX, originY, 0);
        glScaled(scale, scale, 1);
        ZelOpenGlFontDrawGlyph(&font, glyph);
        std::vector<uint8_t> pixels(256 * 256 * 4);
        glReadPixels(0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // The limits start inverted, so a glyph that draws nothing leaves 256 and -1 and fails the
        // checks.
        int minX = 256, minY = 256, maxX = -1, maxY = -1;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (pixels[((size_t)y * 256 + (size_t)x) * 4] > 127)
                {
                    minX = std::min(minX, x);
                    // The right and top limits are exclusive, so a single lit pixel at x = 5 spans
                    // 5 to 6, matching how the box edges are measured.
                    maxX = std::max(maxX, x + 1);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y + 1);
                }
        const ZelFontGlyph* box = glyph->glyph;
        EXPECT_NEAR(minX, originX + box->left * scale, 1);
        EXPECT_NEAR(maxX, originX + box->right * scale, 1);
        EXPECT_NEAR(minY, originY + box->bottom * scale, 1);
        EXPECT_NEAR(maxY, originY + box->top * scale, 1);
    }
    // Releasing GL objects needs their context current, so the font goes before the context is
    // released; the face and the context it was built from follow.
    ZelOpenGlFontDestruct(&font);
    ZelOpenGlContextReleaseCurrent(&context);
    ZelSharedPtrDestruct(&face);
    ZelOpenGlContextDestruct(&context);
}
}
}
