/* The not-yet-decoded state that a macroblock record reset leaves. */
#include "codecs/H264/ZelH264MbData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* Every byte of the record except those a reset keeps (and the layout padding) must read zero
   after the reset; a field added to the record without joining the reset shows up here. */
TEST(ZelH264MbRecordReset, LeavesIntra16x16WithOnlyTheOffsetsKept)
{
    ZelH264MbData mbs[3];
    memset(mbs, 0xA5, sizeof mbs);
    for (int i = 0; i < 3; ++i)
    {
        mbs[i].lumaOffset = 1000 + i;
        mbs[i].chromaOffset = 2000 + i;
        mbs[i].sourceOffset[0] = 3000 + i;
        mbs[i].sourceOffset[1] = -4000 - i;
    }
    ZelResetMbRecords_(mbs, 2);

    for (int i = 0; i < 2; ++i)
    {
        const ZelH264MbData& mb = mbs[i];
        EXPECT_EQ(mb.typeCode, ZEL_H264_MB_I_16X16);
        EXPECT_EQ(mb.mb_type, 1);
        EXPECT_EQ(mb.lumaOffset, 1000 + i);
        EXPECT_EQ(mb.chromaOffset, 2000 + i);
        EXPECT_EQ(mb.sourceOffset[0], 3000 + i);
        EXPECT_EQ(mb.sourceOffset[1], -4000 - i);

        ZelH264MbData rest;
        memcpy(&rest, &mb, sizeof rest);
        rest.typeCode = 0;
        rest.mb_type = 0;
        rest.lumaOffset = rest.chromaOffset = 0;
        rest.sourceOffset[0] = rest.sourceOffset[1] = 0;
        memset(rest.padding, 0, sizeof rest.padding);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&rest);
        for (size_t k = 0; k < sizeof rest; ++k)
            ASSERT_EQ(bytes[k], 0) << "record " << i << " byte " << k;
    }
    /* Past the count nothing is touched. */
    EXPECT_EQ(mbs[2].typeCode, 0xA5);
    EXPECT_EQ(mbs[2].lumaOffset, 1002);
}

} // namespace QUILO_UNITY_ID
} // namespace
