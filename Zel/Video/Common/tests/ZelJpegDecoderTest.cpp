/*
 * Checks the JPEG to I420 decoder against libjpeg, which serves as both encoder and reference.
 * Encode_ writes a stream from a computed picture, helpers may then edit its bytes, and Planes_
 * decodes it into buffers with guard bytes. ReferenceI420_ decodes a stream with libjpeg, and
 * ExpectReferencePlanes_ compares the two results by PSNR. Refused streams are recognised by the
 * error text they log. The tests that decode a stream first hold a Started_, which keeps the video
 * library initialised until the test ends.
 */
#include "Zel/Video/Common/ZelJpegDecoder.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <jpeglib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes_;

/* How the reference encoder writes a test picture. */
struct Encoding_
{
    // The case tables fill these fields by position, so their order matters: {2, 1, 1, 1, 3} means
    // luma 2x1, Cb 1x1 and a restart marker every 3 MCUs. Cr has no field and stays 1x1.
    int lumaH = 2, lumaV = 2;
    int cbH = 1, cbV = 1;
    unsigned restart = 0;
    bool progressive = false, arithmetic = false, gray = false, swapTables = false, crossTables = false;
};

/* A deterministic picture with edges and gradients, so that every coefficient position is used. */
Bytes_ Picture_(int width, int height)
{
    Bytes_ rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            // Stays within 28 to 228, so the cast cannot wrap; the next channel wraps on purpose,
            // and each jump from 255 to 0 is a sharp edge.
            p[0] = uint8_t(128 + 100 * sin(x * 0.21 + y * 0.05));
            p[1] = uint8_t((x * 7 + y * 3) & 0xFF);
            p[2] = uint8_t(((x / 5 + y / 3) & 1) ? 220 : 30);
        }
    return rgb;
}

Bytes_ Encode_(int width, int height, const Encoding_& e)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard error manager exits the process on a fatal error, so settings libjpeg rejects
    // end the whole test run instead of failing one case.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = NULL;
    unsigned long size = 0;
    // With a NULL buffer libjpeg allocates the output itself and grows it as needed; it then
    // belongs to the caller, hence the free below.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width), c.image_height = JDIMENSION(height);
    c.input_components = e.gray ? 1 : 3;
    c.in_color_space = e.gray ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its values from the input colour space, which must be set first, and overwrites
    // sampling factors and table numbers, so the overrides have to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (!e.gray)
    {
        c.comp_info[0].h_samp_factor = e.lumaH, c.comp_info[0].v_samp_factor = e.lumaV;
        c.comp_info[1].h_samp_factor = e.cbH, c.comp_info[1].v_samp_factor = e.cbV;
        c.comp_info[2].h_samp_factor = 1, c.comp_info[2].v_samp_factor = 1;
        // Luma uses tables 1 and chroma tables 0, the reverse of libjpeg's defaults.
        if (e.swapTables)
            for (int i = 0; i < 3; ++i)
                c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = i == 0 ? 1 : 0;
        // Luma gets DC table 0 with AC table 1, chroma DC table 1 with AC table 0.
        if (e.crossTables)
            for (int i = 0; i < 3; ++i)
                c.comp_info[i].dc_tbl_no = i == 0 ? 0 : 1, c.comp_info[i].ac_tbl_no = i == 0 ? 1 : 0;
    }
    c.restart_interval = e.restart;
    c.arith_code = e.arithmetic ? TRUE : FALSE;
    if (e.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    const Bytes_ rgb = Picture_(width, height);
    Bytes_ row;
    while (c.next_scanline < c.image_height)
    {
        row.assign(rgb.begin() + ptrdiff_t(c.next_scanline) * width * 3,
                   rgb.begin() + ptrdiff_t(c.next_scanline + 1) * width * 3);
        // Packs the green channel to the front of the same row. Each read is ahead of its write (x
        // = 2 reads byte 7 and writes byte 2), so no value is lost before it is used.
        if (e.gray)
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = row[size_t(x) * 3 + 1];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The buffer pointer and size are final only after jpeg_finish_compress.
    Bytes_ jpeg(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return jpeg;
}

/* The reference decode as YCbCr with chroma replicated, then decimated as the decoder does. */
void ReferenceI420_(const Bytes_& jpeg, int width, int height, Bytes_* planes)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // These settings must come after jpeg_read_header, which resets them to defaults, and before
    // jpeg_start_decompress, which acts on them. YCbCr output avoids the rounding of a trip
    // through RGB.
    d.out_color_space = JCS_YCbCr;
    // Smooth upsampling would blend neighbouring chroma samples; with replication, picking one
    // pixel gives back a sample as it was coded.
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    Bytes_ ycc(size_t(width) * height * 3);
    while (d.output_scanline < d.output_height)
    {
        JSAMPROW rows[1] = {&ycc[size_t(d.output_scanline) * width * 3]};
        jpeg_read_scanlines(&d, rows, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // Rounds down: a picture 17 wide has 8 chroma columns.
    const int cw = width / 2, ch = height / 2;
    planes[0].resize(size_t(width) * height), planes[1].resize(size_t(cw) * ch), planes[2].resize(size_t(cw) * ch);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* p = &ycc[(size_t(y) * width + x) * 3];
            planes[0][size_t(y) * width + x] = p[0];
            // Takes the top left pixel of each 2x2 square without averaging. For a width of 17, x
            // = 16 would be chroma column 8 and is dropped.
            if (x % 2 == 0 && y % 2 == 0 && x / 2 < cw && y / 2 < ch)
                planes[1][size_t(y / 2) * cw + x / 2] = p[1], planes[2][size_t(y / 2) * cw + x / 2] = p[2];
        }
}

double Psnr_(const uint8_t* a, int32_t aStride, const Bytes_& b, int width, int height)
{
    double se = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const double d = double(a[y * aStride + x]) - b[size_t(y) * width + x];
            se += d * d;
        }
    // Identical planes would divide by zero, so they score a fixed 99.
    return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * width * height / se);
}

/* Drops every DHT segment, as MJPG cameras send their frames. */
Bytes_ WithoutDht_(const Bytes_& jpeg)
{
    // The start marker has no length field, so its two bytes are copied apart from the loop.
    Bytes_ out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    // Stops at the scan header, because the entropy-coded data after it is not made of segments
    // with lengths.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
    {
        // The big-endian length counts its own two bytes but not the two of the marker: a length
        // field of 31 means 33 bytes in all.
        const size_t segment = 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] != 0xC4)
            out.insert(out.end(), jpeg.begin() + ptrdiff_t(i), jpeg.begin() + ptrdiff_t(i + segment));
        i += segment;
    }
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(i), jpeg.end());
    return out;
}

/* The DHT segment whose table is `from` repeated just before the scan, its class and number byte set to
   `to`. The reference encoder writes one table per segment. */
Bytes_ WithRepeatedDht_(const Bytes_& jpeg, uint8_t from, uint8_t to)
{
    Bytes_ segment;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
    {
        const size_t length = 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        // Byte 4, after marker and length, holds the table class in its high half and the table
        // number in its low half.
        if (jpeg[i + 1] == 0xC4 && jpeg[i + 4] == from)
            segment.assign(jpeg.begin() + ptrdiff_t(i), jpeg.begin() + ptrdiff_t(i + length));
        i += length;
    }
    // An empty result tells the caller that the stream has no such table.
    if (segment.empty())
        return {};
    segment[4] = to;
    Bytes_ out = jpeg;
    // Here i is at the scan header, so the copy is read after the stream's own tables.
    out.insert(out.begin() + ptrdiff_t(i), segment.begin(), segment.end());
    return out;
}

size_t FindMarker_(const Bytes_& jpeg, uint8_t marker)
{
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return i;
    // The size of the stream stands for a marker that was not found.
    return jpeg.size();
}

/* Planes with guard bytes around the picture, so that writes outside it show. */
struct Planes_
{
    static constexpr uint8_t kGuard = 0xA5;
    int width, height;
    int32_t yStride, cStride;
    Bytes_ y, u, v;
    // Luma rows are rounded up to whole 16-pixel blocks plus 16 guard bytes, so 17 wide gives a
    // stride of 48; chroma rows have 8 spare bytes. The strides differ from the widths, so a
    // decoder that mixes them up shows.
    Planes_(int w, int h) : width(w), height(h), yStride((w + 15) / 16 * 16 + 16), cStride(w / 2 + 8)
    {
        // The extra row in each plane catches writes below the picture.
        y.assign(size_t(yStride) * (h + 1), kGuard);
        u.assign(size_t(cStride) * (h / 2 + 1), kGuard);
        v.assign(size_t(cStride) * (h / 2 + 1), kGuard);
    }
    ZelBool Decode(const Bytes_& jpeg)
    {
        return ZelJpegToI420_(jpeg.data(), uint32_t(jpeg.size()), y.data(), yStride, u.data(), cStride, v.data(),
                              cStride, uint32_t(width), uint32_t(height));
    }
    static bool GuardsKept(const Bytes_& plane, int32_t stride, int w, int h)
    {
        // The index is split into column and row; a byte right of the picture or below it must
        // still hold the guard value.
        for (size_t i = 0; i < plane.size(); ++i)
            if ((int(i % size_t(stride)) >= w || int(i / size_t(stride)) >= h) && plane[i] != kGuard)
                return false;
        return true;
    }
    bool GuardsKept() const
    {
        return GuardsKept(y, yStride, width, height) && GuardsKept(u, cStride, width / 2, height / 2) &&
               GuardsKept(v, cStride, width / 2, height / 2);
    }
};

/* Decoded planes close to libjpeg's, and nothing written outside the picture. */
void ExpectReferencePlanes_(const Planes_& planes, const Bytes_& jpeg)
{
    const int w = planes.width, h = planes.height;
    Bytes_ reference[3];
    ReferenceI420_(jpeg, w, h, reference);
    EXPECT_TRUE(planes.GuardsKept());
    // 45 dB allows a mean squared error of about 2, enough for different rounding in the two
    // transforms but not for a misplaced block.
    EXPECT_GT(Psnr_(planes.y.data(), planes.yStride, reference[0], w, h), 45.0);
    EXPECT_GT(Psnr_(planes.u.data(), planes.cStride, reference[1], w / 2, h / 2), 45.0);
    EXPECT_GT(Psnr_(planes.v.data(), planes.cStride, reference[2], w / 2, h / 2), 45.0);
}

// Uninitialises only after a successful start, also when a failed ASSERT leaves the test early.
struct Started_
{
    ZelBool ok = ZelVideoCommonInitialize();
    ~Started_()
    {
        if (ok)
            ZelVideoCommonUninitialize();
    }
};

TEST(ZelJpegDecoder, TransformExamplesOnEveryForm)
{
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    std::vector<std::pair<const char*, ZelJpegIdctKernel*>> forms = {
        {"C", ZelJpegDequantizeAndInverseTransform_Forms.portable}};
    // A variant is run only if the processor has every feature bit it asks for; the portable form
    // is always tested.
    for (uint32_t i = 0; i < ZelJpegDequantizeAndInverseTransform_Forms.variantCount; ++i)
        if ((ZelJpegDequantizeAndInverseTransform_Forms.variants[i].features & features) ==
            ZelJpegDequantizeAndInverseTransform_Forms.variants[i].features)
            forms.emplace_back(ZelJpegDequantizeAndInverseTransform_Forms.variants[i].form,
                               ZelJpegDequantizeAndInverseTransform_Forms.variants[i].function);
    // A quantiser of ones passes the coefficients through unscaled.
    int16_t ones[64];
    for (int16_t& q : ones)
        q = 1;
    // A block with nothing but a DC coefficient comes out flat, near 128 + DC / 8: for -1000 that
    // is close to the bottom of the range. The exact byte is fixed, so the forms must also agree
    // in their rounding.
    const struct
    {
        int16_t dc;
        uint8_t sample;
    } cases[] = {{64, 135}, {8, 128}, {-1000, 2}};
    for (const auto& [form, kernel] : forms)
        for (const auto& c : cases)
        {
            int16_t coefficients[64] = {c.dc};
            uint8_t out[64];
            kernel(out, coefficients, ones);
            for (uint8_t s : out)
                ASSERT_EQ(c.sample, s) << form << " DC " << c.dc;
        }

}

TEST(ZelJpegDecoder, DecodesWhatTheReferenceEncoderWrites)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    // The odd sizes leave partly filled MCUs at the right and bottom edges: 17x17 in 4:2:0 takes
    // 2x2 MCUs for one pixel more each way. The large 4:2:0 case has 80x45 = 3600 MCUs and a
    // restart every 40, so the eight restart marker numbers wrap around many times.
    const struct
    {
        const char* name;
        int width, height;
        Encoding_ encoding;
        bool stripDht;
    } cases[] = {
        {"4:2:0 16x16", 16, 16, {}, false},
        {"4:2:0 17x17", 17, 17, {}, false},
        {"4:2:0 33x9 no DHT", 33, 9, {}, true},
        {"4:2:2 17x17", 17, 17, {2, 1}, false},
        {"4:2:2 33x9 restarts", 33, 9, {2, 1, 1, 1, 1}, false},
        {"4:4:4 33x9", 33, 9, {1, 1}, false},
        {"4:4:4 17x17 restarts no DHT", 17, 17, {1, 1, 1, 1, 3}, true},
        {"4:2:0 1280x720 restarts", 1280, 720, {2, 2, 1, 1, 40}, false},
        {"4:2:2 1280x720 no DHT", 1280, 720, {2, 1}, true},
        {"4:4:4 1280x720", 1280, 720, {1, 1}, false},
        /* Luma coded with the second tables: each scan entry's own selectors are what count. */
        {"4:2:0 swapped tables", 33, 9, {2, 2, 1, 1, 0, false, false, false, true}, false},
        /* Luma's DC table with chroma's AC table and the other way round: the AC table is the scan's
           AC selector, not the DC one's partner. */
        {"4:2:0 crossed tables", 33, 9, {2, 2, 1, 1, 0, false, false, false, false, true}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes_ jpeg = Encode_(c.width, c.height, c.encoding);
        if (c.stripDht)
        {
            // Works because Encode_ keeps the standard Huffman tables, which both decoders must
            // then supply themselves; the reference gets the same stripped stream.
            jpeg = WithoutDht_(jpeg);
            ASSERT_EQ(jpeg.size(), FindMarker_(jpeg, 0xC4));
        }
        Planes_ planes(c.width, c.height);
        ASSERT_TRUE(planes.Decode(jpeg));
        ExpectReferencePlanes_(planes, jpeg);
    }
}

TEST(ZelJpegDecoder, RefusesWhatItDoesNotDecode)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    const Bytes_ plain = Encode_(16, 16, {});
    // From the marker, the frame header has the sample precision at byte 4, the height at 5 and 6,
    // and the width at 7 and 8.
    const size_t sof = FindMarker_(plain, 0xC0);
    Bytes_ twelveBit = plain, wide = plain, acSelector = plain, truncated(plain.begin(), plain.end() - 40);
    twelveBit[sof + 4] = 12;
    wide[sof + 7] = 0x23, wide[sof + 8] = 0x28; /* 9000 */
    const size_t sos = FindMarker_(plain, 0xDA);
    // Byte 4 of the scan header is the component count, followed by an id and a selector byte for
    // each component, which puts Cb's selectors at byte 8.
    acSelector[sos + 8] = 0x02; /* Cb: DC 0, AC 2 */
    // In 4:4:4 a 16x16 picture has four MCUs, so a restart interval of 2 gives exactly one marker,
    // number 0. Removing its two bytes makes the entropy data run on where a marker is due.
    Bytes_ missingRst = Encode_(16, 16, {1, 1, 1, 1, 2});
    const size_t rst = FindMarker_(missingRst, 0xD0);
    ASSERT_LT(rst, missingRst.size());
    missingRst.erase(missingRst.begin() + ptrdiff_t(rst), missingRst.begin() + ptrdiff_t(rst + 2));
    // Every other field keeps its default, so each stream departs from a decodable one in a single
    // respect.
    Encoding_ progressive, arithmetic, gray, chroma2x1, luma1x2{1, 2};
    progressive.progressive = true, arithmetic.arithmetic = true, gray.gray = true;
    chroma2x1.cbH = 2;
    const struct
    {
        const char* name;
        Bytes_ jpeg;
        const char* error;
    } cases[] = {
        {"no SOI", Bytes_{0x00, 0xFF, 0xD9}, "Missing start of image marker"},
        {"progressive", Encode_(16, 16, progressive), "Unsupported frame type"},
        {"arithmetic", Encode_(16, 16, arithmetic), "Unsupported frame type"},
        {"grayscale", Encode_(16, 16, gray), "Unsupported number of frame components"},
        {"12-bit", twelveBit, "Unsupported component sample precision"},
        {"chroma 2x1", Encode_(16, 16, chroma2x1), "Unsupported chroma sampling factors"},
        {"luma 1x2", Encode_(16, 16, luma1x2), "Unsupported luma sampling factors"},
        {"9000 wide", wide, "Invalid header data"},
        {"AC selector 2", acSelector, "Invalid header data"},
        {"missing RST", missingRst, "Invalid marker in entropy data"},
        {"truncated", truncated, "Unexpected end of stream"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so that exactly one line is expected for each refusal.
        ZelLogCapture log(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        Planes_ planes(16, 16);
        EXPECT_FALSE(planes.Decode(c.jpeg));
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(std::string("Error decoding JPEG image: ") + c.error, lines[0]);
    }

    /* Luma 1x2 passes the headers; only the I420 conversion refuses it. */
    const Bytes_ tall = Encode_(16, 16, luma1x2);
    ZelJpegDecoder decoder;
    ZelJpegDecoderConstruct(&decoder, tall.data(), uint32_t(tall.size()));
    EXPECT_TRUE(ZelJpegDecoderReadHeaders(&decoder));
    EXPECT_EQ(3u, decoder.samplingMode);
    EXPECT_EQ(16u, ZelJpegDecoderGetWidth(&decoder));
    ZelJpegDecoderDestruct(&decoder);

    /* A size other than the picture's is refused as header data. */
    ZelLogCapture log(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    // Half the height of the 16x16 stream; the caller's size has to match the header.
    Planes_ other(16, 8);
    EXPECT_FALSE(other.Decode(plain));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Error decoding JPEG image: Invalid header data", log.Messages()[0]);
    EXPECT_EQ(12u, ZelJpegDecoderGetError(NULL));
    // A code without a name of its own gets the fallback text, not NULL.
    EXPECT_STREQ("Unknown error", ZelJpegErrorName(13));
}

/* Damaged entropy data: an MCU is reported decoded exactly when no error arose, whatever byte is
   damaged (codes, values, stuffing and restart markers alike). */
TEST(ZelJpegDecoder, DamagedEntropyDataFailsTheMcuItIsIn)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    // In 4:2:2 an MCU covers 16x8 pixels, so there are 3x2 = 6 of them, with a restart marker
    // between each pair.
    const Bytes_ plain = Encode_(48, 16, {2, 1, 1, 1, 1});
    const size_t sos = FindMarker_(plain, 0xDA);
    // Skips the marker and the scan header's length to reach the first entropy-coded byte.
    const size_t entropy = sos + 2 + (size_t(plain[sos + 2]) << 8 | plain[sos + 3]);
    ASSERT_LT(entropy, plain.size());
    size_t failed = 0;
    // The bound leaves out the two bytes of the end marker.
    for (size_t p = entropy; p + 2 < plain.size(); ++p)
        for (uint8_t damage : {0x00, 0xFF, 0x5A})
        {
            Bytes_ jpeg = plain;
            // A byte that already has the damage value is inverted instead, so every run really
            // changes the stream.
            jpeg[p] = jpeg[p] == damage ? uint8_t(~damage) : damage;
            ZelJpegDecoder decoder;
            ZelJpegDecoderConstruct(&decoder, jpeg.data(), uint32_t(jpeg.size()));
            ASSERT_TRUE(ZelJpegDecoderReadHeaders(&decoder));
            // Room for the largest MCU, 4:2:0 with four luma and two chroma blocks; this stream
            // fills four.
            uint8_t blocks[6 * 64];
            for (uint32_t m = 0; m < decoder.mcusPerRow * decoder.mcuRows; ++m)
            {
                const ZelBool decoded = ZelJpegDecoderDecodeMcu(&decoder, blocks);
                // Damage may go unnoticed, since a flipped value bit can still be a valid
                // coefficient. What must hold is that the return value and the stored error agree.
                ASSERT_EQ(bool(decoded), ZelJpegDecoderGetError(&decoder) == ZEL_JPEG_ERROR_OK)
                    << "byte " << p << " set to " << int(jpeg[p]) << ", MCU " << m;
                if (!decoded)
                {
                    // The remaining MCUs are not tried after a failure; the next run starts with a
                    // new decoder.
                    ++failed;
                    break;
                }
            }
        }
    // Keeps the test from passing with no damage ever detected.
    EXPECT_GT(failed, 0u);
}

TEST(ZelJpegDecoder, HuffmanTablesBeyondTheSecondOfAClassAreRefused)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    const Bytes_ plain = Encode_(16, 16, {});
    // The high half of each byte is the class, 0 for DC and 1 for AC, and the low half the number:
    // 0x13 is AC table 3, 0xF1 is class 15, number 1.
    const struct
    {
        const char* name;
        uint8_t from, to;
        bool decodes;
    } cases[] = {
        {"DC 0", 0x00, 0x00, true},  {"DC 1", 0x01, 0x01, true},  {"AC 0", 0x10, 0x10, true},
        {"AC 1", 0x11, 0x11, true},  {"DC 2", 0x00, 0x02, false}, {"DC 3", 0x01, 0x03, false},
        {"AC 2", 0x10, 0x12, false}, {"AC 3", 0x11, 0x13, false}, {"class 2", 0x00, 0x20, false},
        {"class 15", 0x11, 0xF1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes_ jpeg = WithRepeatedDht_(plain, c.from, c.to);
        ASSERT_FALSE(jpeg.empty());
        // Two captures on one category, split by level: a refused table logs a warning that names
        // it, and the failed decode then logs the error.
        ZelLogCapture errors(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelLogCapture warnings(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        Planes_ planes(16, 16);
        ASSERT_EQ(c.decodes, bool(planes.Decode(jpeg)));
        if (c.decodes)
        {
            /* The repeated table is the one already there: the picture is unchanged. */
            EXPECT_TRUE(errors.Messages().empty());
            EXPECT_TRUE(warnings.Messages().empty());
            // The reference is made from the unedited stream, which shows that the repeated table
            // changed nothing.
            ExpectReferencePlanes_(planes, plain);
            continue;
        }
        char refused[64];
        // Splits the byte as the decoder does: 0x20 reads as class 2, number 0.
        snprintf(refused, sizeof(refused), "JPEG Huffman table of class %u, number %u refused", unsigned(c.to >> 4),
                 unsigned(c.to & 0x0F));
        EXPECT_EQ(std::vector<std::string>{refused}, warnings.Messages());
        EXPECT_EQ(std::vector<std::string>{"Error decoding JPEG image: Invalid header data"}, errors.Messages());
        // The planes are checked after a refusal too: nothing may be written outside the picture
        // even then.
        EXPECT_TRUE(planes.GuardsKept());
    }
}

/* The corpus pictures (written by another encoder) decode as libjpeg does, or fail with the reason:
   that encoder writes 4:2:2 and 4:4:4 with chroma sampled 1x2, which the decoder does not take. */
TEST(ZelJpegDecoder, CorpusPicturesDecodeOrSayWhy)
{
    Started_ started;
    ASSERT_TRUE(started.ok);
    const struct
    {
        const char* name;
        int width, height;
        const char* error; /* NULL: decodes */
    } cases[] = {
        {"yuvj420p-16x16.jpg", 16, 16, NULL},
        {"yuvj420p-24x24.jpg", 24, 24, NULL},
        {"yuvj422p-33x9.jpg", 33, 9, "Unsupported chroma sampling factors"},
        {"yuvj444p-17x17.jpg", 17, 17, "Unsupported chroma sampling factors"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ifstream in(std::string(QUILO_TEST_DATA_DIR "/jpeg-corpus/") + c.name, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened gives an empty vector, which the next line catches.
        const Bytes_ jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(jpeg.empty());
        ZelLogCapture log(ZelVideoCommonGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        Planes_ planes(c.width, c.height);
        // Success is expected exactly when the case names no error.
        EXPECT_EQ(c.error == NULL, bool(planes.Decode(jpeg)));
        if (c.error != NULL)
        {
            EXPECT_EQ(std::vector<std::string>{std::string("Error decoding JPEG image: ") + c.error},
                      log.Messages());
            continue;
        }
        EXPECT_TRUE(log.Messages().empty());
        ExpectReferencePlanes_(planes, jpeg);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
