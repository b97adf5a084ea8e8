/*
 * Checks the scene's text node: how it fits, aligns and masks text, places its caret, wraps lines,
 * formats runs and blends caret colours, and what it finally draws. Most tests set runs, a rect
 * and options on one node, ask for its layout and compare the numbers with glyph metrics from the
 * same font. The last test renders the node with each OpenGL implementation and compares the
 * pixels read back with the box the layout promised.
 */
#include "render/ZelFont.h"
#include "render/scene/ZelSceneText.h"
#include "render/tests/RenderTestSupport.h"

#include "render/scene/ZelScene.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{
// The node outlives each SetText call, but the run built there does not. Tests go on reading
// text.runs afterwards, so the node must not depend on the local run.
class SceneTextTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        ASSERT_NE(ZelFontConstruct(&font, "DejaVu Sans", 0, ZelAllocatorGetDefault()), nullptr);
        ZelSceneTextConstruct(&text, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // The text goes before the font its runs were made with, the reverse of SetUp.
        ZelSceneTextDestruct(&text);
        ZelSharedPtrDestruct(&font);
    }
    void SetText(const char* value)
    {
        const uint8_t white[3] = {255, 255, 255};
        ZelTextRun run;
        ZelTextRunConstruct(&run, value, &font, white, ZelAllocatorGetDefault());
        run.alpha = 255;
        ZelSceneTextSetRuns(&text, &run, 1);
        ZelTextRunDestruct(&run);
    }
    ZelSceneTextLayout Layout()
    {
        ZelSceneTextLayout layout;
        // A missing layout fails the test here, so a test that expects none has to call
        // ZelSceneTextLayout_ itself.
        EXPECT_TRUE(ZelSceneTextLayout_(&text, &layout));
        return layout;
    }
    const ZelFont* Font() const { return static_cast<const ZelFont*>(font.object); }
    ZelSharedPtr font;
    ZelSceneText text;
};

TEST_F(SceneTextTest, WideTextFillsTheInnerWidthAndRightAlignmentEndsAtTheEdge)
{
    ZelSceneTextLayout none;
    // A node with neither runs nor a rect has nothing to lay out.
    EXPECT_FALSE(ZelSceneTextLayout_(&text, &none));
    SetText("A fairly wide label");
    ZelSceneTextSetRect(&text, 0, 0, 2, 1, 0);
    ZelSceneTextLayout wide = Layout();
    /* Margin 0.1: the text is 1.8 wide and centred vertically. */
    EXPECT_NEAR(wide.box[2] - wide.box[0], 2.0, 1e-9);
    EXPECT_NEAR(wide.box[0], 0, 1e-9);
    // The gap below the box equals the gap above it, whatever height the font gives the text.
    EXPECT_NEAR(wide.box[1] - 0, 1 - wide.box[3], 1e-9);

    // A single narrow letter in a 10 by 1 rect is limited by height, not width. That leaves free
    // space beside it, without which the alignments could not be told apart.
    SetText("i");
    ZelSceneTextSetAlignment(&text, 2);
    ZelSceneTextSetRect(&text, 0, 0, 10, 1, 0);
    ZelSceneTextLayout right = Layout();
    EXPECT_NEAR(right.box[2], 10, 1e-9);
    EXPECT_NEAR(right.box[3] - right.box[1], 1, 1e-9);
    ZelSceneTextSetAlignment(&text, 1);
    EXPECT_NEAR(Layout().box[0], 0, 1e-9);
}

TEST_F(SceneTextTest, CaretMaskAndLineFeeds)
{
    SetText("ab");
    ZelSceneTextSetCaretStyle(&text, 2);
    // Index 2 is the length of "ab", so the caret stands past the last character.
    ZelSceneTextSetCaretIndex(&text, 2);
    ZelSceneTextLayout layout = Layout();
    ASSERT_TRUE(layout.hasCaret);
    const ZelFontGlyph* a = ZelFontGetGlyph(Font(), 'a');
    const ZelFontGlyph* b = ZelFontGetGlyph(Font(), 'b');
    const ZelFontGlyph* underscore = ZelFontGetGlyph(Font(), '_');
    /* After the last character the caret is a '_' wide, at the pen. */
    EXPECT_NEAR(layout.caret[0], a->advance + b->advance, 1e-6);
    EXPECT_NEAR(layout.caret[2] - layout.caret[0], underscore->advance, 1e-6);

    /* Masked text measures as stars: the same layout as "**". */
    ZelSceneTextSetCaretStyle(&text, 0);
    // W and i differ in width, so the boxes can only match if the stars replace the text before it
    // is measured.
    SetText("Wi");
    ZelSceneTextSetMask(&text, ZEL_TRUE);
    ZelSceneTextLayout masked = Layout();
    ZelSceneTextSetMask(&text, ZEL_FALSE);
    SetText("**");
    ZelSceneTextLayout stars = Layout();
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(masked.box[i], stars.box[i]);

    /* A line feed is a glyph unless the node is multi-line, where it adds a line. */
    SetText("ab\nab");
    ZelSceneTextSetRect(&text, 0, 0, 100, 100, 0);
    // Read before the switch to multi-line, so both scales come from the same text and rect.
    double single = Layout().scale;
    ZelSceneTextSetMultiLine(&text, 1);
    ZelSceneTextLayout multi = Layout();
    EXPECT_LT(multi.scale, single);
    EXPECT_DOUBLE_EQ(multi.lineHeight, -multi.lineStep);
}

/* A hyphen sits right of and above the origin. A blank line after text, which is all origin, widens
   the box to it; before any text there is nothing yet to widen. */
TEST_F(SceneTextTest, ABlankLineAfterTextReachesBackToTheOrigin)
{
    const ZelFontGlyph* hyphen = ZelFontGetGlyph(Font(), '-');
    // With a left or bottom of 0 the cases below would expect the same numbers, and the test would
    // prove nothing.
    ASSERT_GT(hyphen->left, 0);
    ASSERT_GT(hyphen->bottom, 0);
    ZelSceneTextSetMultiLine(&text, 1);
    ZelSceneTextSetTightVertical(&text, 1);
    ZelSceneTextSetCaretIndex(&text, 100); /* no caret glyph in the measure */
    ZelSceneTextSetRect(&text, 0, 0, 10, 1, 0);
    const double m = 0.1;
    struct Case
    {
        const char* text;
        // The lowest left and bottom the measured box should reach, in unscaled font units.
        double minX, minY;
    };
    const Case cases[] = {{"-", hyphen->left, hyphen->bottom},
                          {"-\n", 0, 0},
                          {"-\n\n-", 0, 0},
                          {"\n-", hyphen->left, hyphen->bottom}};
    for (const Case& c : cases)
    {
        SetText(c.text);
        ZelSceneTextLayout layout = Layout();
        // The step is the box's tight height plus 0.2: top - bottom + 0.2 for "-", but top + 0.2
        // for "-\n", whose box reaches down to 0.
        EXPECT_NEAR(layout.lineStep, hyphen->top - c.minY + 0.2, 1e-9) << c.text;
        // The box's left edge lands on the margin. With minX 0 the origin is at 0.1 itself; with
        // the hyphen's own left it lies further left by scale * left.
        EXPECT_NEAR(layout.originX, m - layout.scale * c.minX, 1e-9) << c.text;
    }
}

/* Statistics overlays print long lines: the last run takes the whole formatted text, however long. */
TEST_F(SceneTextTest, PrintfReplacesTheLastRunsWholeText)
{
    // With no last run to replace, the call must leave the list empty rather than add one.
    ZelSceneTextPrintf(&text, "%s", "no runs yet");
    EXPECT_EQ(ZelVectorSize(&text.runs), 0u);
    SetText("first");
    const std::string line(3000, 'x');
    ZelSceneTextPrintf(&text, "%d %s", 42, line.c_str());
    ASSERT_EQ(ZelVectorSize(&text.runs), 1u);
    EXPECT_EQ(std::string(ZelStringCStr(&text.runs.begin->text)), "42 " + line);
    // The code points must follow the new text as well as the string does. They end in a zero: 3
    // for "42 " and 3000 for the x's make 3003.
    const int32_t* codePoints = ZelTextRunGetUtf32(text.runs.begin);
    size_t count = 0;
    while (codePoints[count] != 0)
        ++count;
    EXPECT_EQ(count, line.size() + 3);
}

TEST_F(SceneTextTest, CaretBlinksBetweenItsColours)
{
    const uint8_t one[3] = {200, 100, 0}, two[3] = {0, 100, 200};
    ZelSceneTextSetCaretColors(&text, one, 255, two, 55);
    struct Case
    {
        uint32_t ms;
        uint8_t rgba[4];
    };
    // At 375 ms the colours mix half and half: red (200 + 0) / 2 = 100, alpha (255 + 55) / 2 =
    // 155. At 0 and 750 ms the second colour shows alone.
    const Case cases[] = {{0, {0, 100, 200, 55}}, {375, {100, 100, 100, 155}}, {750, {0, 100, 200, 55}}};
    for (const Case& c : cases)
    {
        uint8_t rgba[4];
        ZelSceneTextCaretColor_(&text, c.ms, rgba);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rgba[i], c.rgba[i]) << c.ms << " ms, channel " << i;
    }
    // A zero period stops the blinking: 375 ms now gives the first colour unmixed.
    ZelSceneTextSetCaretPeriod(&text, 0);
    uint8_t steady[4];
    ZelSceneTextCaretColor_(&text, 375, steady);
    EXPECT_EQ(steady[0], 200);
    EXPECT_EQ(steady[3], 255);
}
struct Capture
{
    std::vector<uint8_t> pixels;
    // Keeps a copy of the latest frame, since assign replaces the one before. It reads plane 0 as
    // 4 bytes a pixel with no padding between rows.
    static void Frame(ZelScene*, const ZelVideoFrame* frame, uint32_t, void* data)
    {
        const uint8_t* p = ZelVideoFrameGetPlaneData(frame, 0);
        static_cast<Capture*>(data)->pixels.assign(
            p, p + (size_t)ZelVideoFrameGetWidth(frame) * ZelVideoFrameGetHeight(frame) * 4);
    }
};

/* Both implementations draw the glyphs, smoothed by the jittered passes, inside the laid-out box. */
TEST_F(SceneTextTest, GlyphsAreDrawnInsideTheBoxByBothImplementations)
{
    for (uint8_t gl20 : {0, 1})
    {
        SCOPED_TRACE(gl20 ? "OpenGL 2.0" : "OpenGL 1.1");
        Capture capture;
        ZelScene scene;
        const ZelSceneOptions options = {1, gl20, 0, 1, 60};
        ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 200, 100, &options, nullptr, &capture, ZelAllocatorGetDefault()),
                  nullptr);
        ZelSharedPtr handle;
        ZelSceneViewportConstruct(&handle, nullptr, ZelAllocatorGetDefault());
        ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handle.object);
        ZelSceneViewportSetRect(viewport, 0, 0, 200, 100);
        // 200 by 100 units over as many pixels makes one unit one pixel, with the origin in the
        // middle.
        ZelSceneViewportSetOrthographic(viewport, 200, 100, -1, 1, ZEL_TRUE);
        ZelSceneAddViewport(&scene, &handle);
        SetText("Hello");
        ZelSceneTextSetRect(&text, -100, -50, 100, 50, 0);
        ZelSceneTextSetAlignment(&text, 0);
        ASSERT_TRUE(ZelSceneGroupAddChild(&viewport->root, &text.base));
        ZelSceneSetFrameCallback(&scene, Capture::Frame);
        // The pixels are read right after this returns, so the frame callback must have run by
        // then.
        ZelSceneRender(&scene);
        ZelSceneTextLayout layout = Layout();
        int lit = 0, partial = 0, outside = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
            {
                // The text is white on black, so one channel tells how far a pixel is covered.
                uint8_t v = capture.pixels[((size_t)y * 200 + (size_t)x) * 4];
                if (v == 0)
                    continue;
                lit += 1;
                partial += v < 250;
                // Pixel centres in scene units: column 0 is at -99.5 and row 0 at -49.5, the low
                // end of y.
                const double sx = x + 0.5 - 100, sy = y + 0.5 - 50;
                outside += sx < layout.box[0] || sx > layout.box[2] || sy < layout.box[1] || sy > layout.box[3];
            }
        EXPECT_GT(lit, 400);
        EXPECT_GT(partial, 50); /* edges blend the quarter-alpha passes */
        EXPECT_EQ(outside, 0);
        // The node belongs to the fixture and joins a new viewport on the next pass, so it must
        // leave this one before the scene and viewport go.
        ZelSceneGroupRemoveChild(&viewport->root, &text.base);
        ZelSceneDestruct(&scene);
        ZelSharedPtrDestruct(&handle);
    }
}
}
}
