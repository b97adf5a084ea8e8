/*
 * Exercises font lookup, text measurement and the text and image records drawn by the renderers. A
 * fixture builds one shared font handle per test, and the font and extent cases read glyph boxes
 * through the raw pointer taken from it. The text run and label cases follow values through
 * construct, set, copy and destruct, watching which pointers a copy keeps and which it clears. The
 * Direct3D records use no fixture and are filled with junk bytes first, so that the constructors
 * have to set what is checked.
 */
#include "render/ZelDirectXLabel.h"
#include "render/ZelDirectXRenderer.h"
#include "render/ZelFont.h"
#include "render/ZelOpenGlFont.h"
#include "render/ZelRendererLabel.h"
#include "render/tests/RenderTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{
class FontTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        ASSERT_NE(ZelFontConstruct(&handle_, "DejaVu Sans", 0, ZelAllocatorGetDefault()), nullptr);
        font_ = static_cast<const ZelFont*>(handle_.object);
    }
    void TearDown() override { ZelSharedPtrDestruct(&handle_); }
    // Owns the reference; font_ is only a view into its object and is valid until TearDown
    // destructs the handle.
    ZelSharedPtr handle_;
    const ZelFont* font_ = nullptr;
};

TEST_F(FontTest, CoversItsCharacterMapAndFallsBackToTheDefaultGlyph)
{
    EXPECT_STREQ(ZelFontGetName(font_), "DejaVu Sans");
    EXPECT_NE(strstr(ZelFontGetFile(font_), "DejaVuSans"), nullptr);
    EXPECT_TRUE(ZelFontHasGlyph(font_, 'A'));
    EXPECT_TRUE(ZelFontHasGlyphsUtf8(font_, "Ab\xC3\xA9"));
    // 0xC3 opens a two-byte sequence that the terminator cuts short, so the string is refused
    // although 'A' itself is covered.
    EXPECT_FALSE(ZelFontHasGlyphsUtf8(font_, "A\xC3"));
    EXPECT_FALSE(ZelFontHasGlyph(font_, 0x1F600));
    // Find reports a missing glyph as null, while Get substitutes the address of the font's own
    // defaultGlyph, so callers of Get can draw without a check.
    EXPECT_EQ(ZelFontFindGlyph(font_, 0x1F600), nullptr);
    EXPECT_EQ(ZelFontGetGlyph(font_, 0x1F600), &font_->defaultGlyph);
    const int32_t smiley[] = {'A', 0x1F600, 0};
    EXPECT_FALSE(ZelFontHasGlyphsUtf32(font_, smiley));
    /* Boxes are in units of the font height: a capital is well under one. */
    const ZelFontGlyph* a = ZelFontGetGlyph(font_, 'A');
    EXPECT_GT(a->top, 0.5f);
    EXPECT_LT(a->top, 1.0f);
    EXPECT_LT(ZelFontGetDescent(font_), 0.0f);
    // The small slack lets the ascent equal the top of the capital despite rounding.
    EXPECT_GT(ZelFontGetAscent(font_), a->top - 0.0001f);
}

TEST_F(FontTest, ExtentsAccumulateGlyphBoxesAndMerge)
{
    ZelOpenGlTextExtent extent;
    ZelOpenGlTextExtentInit(&extent);
    ZelOpenGlTextExtentAddBytes(&extent, font_, "Ab");
    const ZelFontGlyph* a = ZelFontGetGlyph(font_, 'A');
    const ZelFontGlyph* b = ZelFontGetGlyph(font_, 'b');
    EXPECT_FALSE(extent.empty);
    EXPECT_DOUBLE_EQ(extent.minX, a->left);
    // The pen stands at a's advance when 'b' is added, so b's right edge is offset by that
    // advance; minX above needs no offset because the pen starts at 0.
    EXPECT_DOUBLE_EQ(extent.maxX, (double)a->advance + b->right);
    EXPECT_DOUBLE_EQ(extent.penX, (double)a->advance + b->advance);

    /* An empty extent merged in still counts its all-zero box. */
    ZelOpenGlTextExtent shifted = extent, empty;
    // Moving the minimum to 1 makes the merge visible: the zero box has to pull both values back
    // to 0.
    shifted.minX = shifted.minY = 1;
    ZelOpenGlTextExtentInit(&empty);
    ZelOpenGlTextExtentMerge(&shifted, &empty);
    EXPECT_EQ(shifted.minX, 0);
    EXPECT_EQ(shifted.minY, 0);
    /* Into an empty one, a copy. */
    ZelOpenGlTextExtentMerge(&empty, &extent);
    EXPECT_DOUBLE_EQ(empty.maxX, extent.maxX);
    EXPECT_FALSE(empty.empty);
}

TEST_F(FontTest, MissingFacesAndTheDefaultFontStillBuild)
{
    ZelSharedPtr boldItalic;
    ASSERT_NE(ZelFontConstruct(&boldItalic, "No Such Typeface", ZEL_FONT_BOLD | ZEL_FONT_ITALIC,
                               ZelAllocatorGetDefault()),
              nullptr);
    // An unknown family still yields a usable font that keeps the requested style bits.
    EXPECT_EQ(ZelFontGetFlags(static_cast<const ZelFont*>(boldItalic.object)), 3u);
    EXPECT_TRUE(ZelFontHasGlyph(static_cast<const ZelFont*>(boldItalic.object), 'x'));
    ZelSharedPtrDestruct(&boldItalic);

    ZelSharedPtr first, second, own;
    ASSERT_NE(ZelFontConstruct(&first, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelFontConstruct(&second, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    // Two requests without a name share one font object, whereas ZelFontConstructDefault below
    // builds a separate, unnamed one.
    EXPECT_EQ(first.object, second.object);
    ASSERT_NE(ZelFontConstructDefault(&own, ZelAllocatorGetDefault()), nullptr);
    EXPECT_NE(own.object, first.object);
    EXPECT_EQ(ZelFontGetName(static_cast<const ZelFont*>(own.object)), nullptr);
    ZelSharedPtrDestruct(&own);
    ZelSharedPtrDestruct(&second);
    ZelSharedPtrDestruct(&first);
}

TEST_F(FontTest, TextRunsConvertLazilyBetweenForms)
{
    const uint8_t black[3] = {0, 0, 0};
    ZelTextRun run;
    ASSERT_NE(ZelTextRunConstruct(&run, "", nullptr, black, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelTextRunGetUtf32Length(&run), 0u);
    EXPECT_EQ(ZelTextRunGetUtf32(&run)[0], 0);
    EXPECT_STREQ(ZelTextRunGetUtf8(&run), "");
    EXPECT_NE(run.font.object, nullptr); /* the default font */

    // Four code points before the terminating 0; 0xE9 takes two bytes in UTF-8, which gives the
    // size of 5 checked below.
    const int32_t text[] = {'C', 'a', 'f', 0xE9, 0};
    ASSERT_TRUE(ZelTextRunSetUtf32(&run, text));
    // Setting one form only marks the other stale; the getter rebuilds it on demand and sets the
    // flag again.
    EXPECT_FALSE(run.utf8Valid);
    const char* utf8 = ZelTextRunGetUtf8(&run);
    EXPECT_STREQ(utf8, "Caf\xC3\xA9");
    EXPECT_TRUE(run.utf8Valid);
    EXPECT_EQ(ZelTextRunGetUtf8(&run), utf8); /* converted once */
    EXPECT_EQ(ZelTextRunGetUtf8Size(&run), 5u);

    ASSERT_TRUE(ZelTextRunSetTextFormatted(&run, "%d%s", 42, "\xE2\x82\xAC"));
    EXPECT_EQ(ZelTextRunGetUtf32Length(&run), 3u);
    // The bytes E2 82 AC decode to 0x2000 + 0x80 + 0x2C = 0x20AC, the third code point after '4'
    // and '2'.
    EXPECT_EQ(ZelTextRunGetUtf32(&run)[2], 0x20AC);

    /* Copies carry the forms and the font but never the renderers' links. */
    run.sceneLink = run.direct3dLink = &run;
    ZelTextRun copy;
    ZelTextRunConstructCopy(&copy, &run);
    EXPECT_EQ(copy.sceneLink, nullptr);
    EXPECT_EQ(copy.direct3dLink, nullptr);
    EXPECT_EQ(copy.font.object, run.font.object);
    EXPECT_STREQ(ZelTextRunGetUtf8(&copy), "42\xE2\x82\xAC");
    ZelTextRunSetFont(&copy, &handle_);
    EXPECT_EQ(copy.font.object, handle_.object);
    ZelTextRunDestruct(&copy);
    ZelTextRunDestruct(&run);
}

TEST_F(FontTest, LabelsSharePicturesAndKeepTheirPresenterLink)
{
    ZelRendererLabel label;
    ZelRendererLabelConstruct(&label, 1, 2, 30, 40, ZelAllocatorGetDefault());
    EXPECT_EQ(label.imageAlignment, 2u);
    EXPECT_EQ(label.textAlignment, 1u);
    EXPECT_EQ(label.backgroundAlpha, 0);
    // A null picture is accepted as "no image" and allocates no buffer.
    EXPECT_TRUE(ZelRendererLabelSetImage(&label, nullptr, 0, 0, 7));
    EXPECT_EQ(label.image.buffer.block, nullptr);
    EXPECT_EQ(label.image.pixels, nullptr);

    const uint8_t pixels[2 * 1 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(ZelRendererLabelSetImage(&label, pixels, 2, 1, 9));
    ASSERT_NE(label.image.pixels, nullptr);
    // Byte 5 is the second byte of the second four-byte pixel, so the whole row was stored.
    EXPECT_EQ(label.image.pixels[5], 6);
    EXPECT_TRUE(ZelDataBufferIsExclusive(&label.image.buffer));
    label.direct3dLink = &label;
    label.sceneLink = &label;
    ZelRendererLabel copy;
    ZelRendererLabelConstructCopy(&copy, &label);
    // Copying shares the pixel block instead of duplicating it; exclusivity is lost until the copy
    // is destructed.
    EXPECT_EQ(copy.image.buffer.block, label.image.buffer.block);
    EXPECT_FALSE(ZelDataBufferIsExclusive(&label.image.buffer));
    EXPECT_EQ(copy.image.pixels, label.image.pixels);
    // Unlike a text run, a copied label keeps its direct3dLink and drops only the sceneLink.
    EXPECT_EQ(copy.direct3dLink, &label);
    EXPECT_EQ(copy.sceneLink, nullptr);
    ZelRendererLabelDestruct(&copy);
    EXPECT_TRUE(ZelDataBufferIsExclusive(&label.image.buffer));
    ZelRendererLabelDestruct(&label);
}

TEST(DirectXLabelTest, FreshRecordsHoldNothingAndAskForABuild)
{
    ZelDirectXLabel label;
    // The junk fill makes a field that the constructor leaves alone show up as nonzero.
    memset(&label, 0x5A, sizeof(label));
    EXPECT_TRUE(ZelDirectXLabelConstructDefault(&label, nullptr));
    EXPECT_EQ(label.x + label.y + label.width + label.height + label.textX + label.textY + label.textWidth +
                  label.textHeight,
              0);
    EXPECT_EQ(label.targetRect.right, 0);
    EXPECT_EQ(label.adapter, 0);
    EXPECT_EQ(label.imageTexture, nullptr);
    EXPECT_TRUE(label.rebuild);

    label.width = 20;
    // Cleared so that the flag found set in the copy must come from the copy constructor, which
    // carries the geometry over but asks for a new build.
    label.rebuild = 0;
    label.targetRect = {0, 0, 640, 480};
    ZelDirectXLabel copy;
    EXPECT_TRUE(ZelDirectXLabelConstructCopy(&copy, &label));
    EXPECT_EQ(copy.width, 20);
    EXPECT_EQ(copy.targetRect.bottom, 480);
    EXPECT_TRUE(copy.rebuild);
    ZelDirectXLabelDestruct(&copy);
    ZelDirectXLabelDestruct(&label);

    ZelDirectXText text;
    EXPECT_TRUE(ZelDirectXTextConstructDefault(&text));
    EXPECT_EQ(text.font, nullptr);
    ZelDirectXTextDestruct(&text);

    ZelDirectXRendererSurface surface;
    memset(&surface, 0x5A, sizeof(surface));
    EXPECT_EQ(ZelDirectXRendererSurfaceConstructDefault(&surface), &surface);
    EXPECT_EQ(surface.width, 0u);
    EXPECT_EQ(surface.videoSurface, nullptr);
}
}
}
