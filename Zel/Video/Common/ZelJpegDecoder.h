#ifndef ZEL_VIDEO_COMMON_ZELJPEGDECODER_H
#define ZEL_VIDEO_COMMON_ZELJPEGDECODER_H

/* A baseline JPEG decoder for the subset cameras produce: Huffman-coded 8-bit three-component
   pictures, luma 1x1, 2x1 or 2x2 over unsampled chroma, optional restart intervals. The standard
   tables are preloaded so that MJPG frames without DHT segments decode. No allocation. */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#define ZEL_JPEG_ERROR_OK 0u
#define ZEL_JPEG_ERROR_END_OF_STREAM 1u
#define ZEL_JPEG_ERROR_TERMINATED_SCAN 2u
#define ZEL_JPEG_ERROR_MISSING_SOI 3u
#define ZEL_JPEG_ERROR_FRAME_TYPE 4u
#define ZEL_JPEG_ERROR_PRECISION 5u
#define ZEL_JPEG_ERROR_COMPONENTS 6u
#define ZEL_JPEG_ERROR_LUMA_SAMPLING 7u
#define ZEL_JPEG_ERROR_CHROMA_SAMPLING 8u
#define ZEL_JPEG_ERROR_HEADER 9u
#define ZEL_JPEG_ERROR_MARKER 10u
#define ZEL_JPEG_ERROR_ENTROPY 11u
#define ZEL_JPEG_ERROR_DECODER 12u

/* Pictures larger than this per side are refused before any layout. */
#define ZEL_JPEG_MAX_SIDE 8192u

typedef struct ZelJpegHuffmanTable
{
    uint8_t values[256];
    uint32_t count;
    /* Per code length 1..16: index of its first value, smallest and largest code (-1: no codes). */
    int32_t valueIndex[17];
    int32_t minCode[17];
    int32_t maxCode[17];
    /* By the next 9 bits: code length << 8 | value when a code of up to 9 bits matches, else 0. */
    uint16_t fast[512];
    /* By the next 10 bits, for AC codes: 0 when no code of up to 10 bits matches; a code whose value
       bits fit in the 10 as well gives their joint length | run/size << 8 | extended value << 16;
       any other gives its code length | 0x80 | run/size << 8. */
    uint32_t fastAc[1024];
} ZelJpegHuffmanTable;

typedef struct ZelJpegFrameComponent
{
    uint8_t identifier;
    uint8_t horizontal;
    uint8_t vertical;
    uint8_t quantTable;
    uint32_t width;
    uint32_t height;
} ZelJpegFrameComponent;

typedef struct ZelJpegScanComponent
{
    uint8_t identifier;
    uint8_t dcTable;
    uint8_t acTable;
} ZelJpegScanComponent;

typedef struct ZelJpegDecoder
{
    const uint8_t* data;
    uint32_t length;
    uint32_t position;
    ZelJpegHuffmanTable huffmanTables[4]; /* 0, 1: DC; 2, 3: AC */
    uint32_t error;
    uint32_t samplingMode; /* 1: luma 1x1, 2: 2x1, 3: 1x2, 4: 2x2 */
    uint32_t mcuWidth;
    uint32_t mcuHeight;
    uint32_t mcusPerRow;
    uint32_t mcuRows;
    uint32_t height;
    uint32_t width;
    uint32_t numComponents;
    ZelJpegFrameComponent components[3];
    uint32_t scanComponentCount;
    ZelJpegScanComponent scanComponents[3];
    uint8_t spectralStart;
    uint8_t spectralEnd;
    uint8_t approximation;
    int16_t quantTables[4][64]; /* natural order */
    int16_t dcPredictors[3];
    uint32_t restartInterval;
    uint32_t numberOfLines;
    uint32_t mcusSinceRestart;
    uint64_t bitBuffer; /* entropy bytes read ahead; its low bitsLeft bits are not yet used */
    uint32_t bitsLeft;
} ZelJpegDecoder;

ZelJpegDecoder* ZelJpegDecoderConstruct(ZelJpegDecoder* decoder, const uint8_t* data, uint32_t length);
void ZelJpegDecoderDestruct(ZelJpegDecoder* decoder);
/* From the start of image up to and including the scan header; false with `error` set on failure. */
ZelBool ZelJpegDecoderReadHeaders(ZelJpegDecoder* decoder);
uint32_t ZelJpegDecoderGetError(const ZelJpegDecoder* decoder);
uint32_t ZelJpegDecoderGetWidth(const ZelJpegDecoder* decoder);
uint32_t ZelJpegDecoderGetHeight(const ZelJpegDecoder* decoder);
/* One MCU into consecutive 8x8 blocks (stride 8): luma in raster order, then Cb, then Cr. */
ZelBool ZelJpegDecoderDecodeMcu(ZelJpegDecoder* decoder, uint8_t* out);
const char* ZelJpegErrorName(uint32_t code);

/* The picture into I420 planes of exactly its size; false (logged) when it cannot be decoded. */
ZelBool ZelJpegToI420_(const uint8_t* data, uint32_t length, uint8_t* y, int32_t yStride, uint8_t* u,
                       int32_t uStride, uint8_t* v, int32_t vStride, uint32_t width, uint32_t height);

#endif
