// The display-adapter capability answers: each feature bit from its adapter flag or feature flag,
// and nothing without an active adapter.
#include "display/adapterbitmaps.h"

#include <gtest/gtest.h>

TEST(AdapterCaps, EachFeatureBitComesFromItsFlag) {
    const struct {
        uint32_t bit;
        uint32_t adapterflags, featureflags;
    } rows[] = {
        {8, 0x10, 0}, {32, 0x2, 0},  {4, 0, 0x1},      {16, 0, 0x2},
        {64, 0, 0x4}, {128, 0, 0x8}, {0x200, 0, 0x10}, {0x400, 0, 0x20},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bit);
        // Granted by its own flag, asked alone or with every other bit.
        EXPECT_EQ(MapDisplayAdapterCaps(row.adapterflags, row.featureflags, row.bit), row.bit);
        EXPECT_EQ(MapDisplayAdapterCaps(row.adapterflags, row.featureflags, 0xFFFFFFFFu), row.bit);
        // Not granted when not asked, nor by the flag word it does not come from.
        EXPECT_EQ(MapDisplayAdapterCaps(row.adapterflags, row.featureflags, ~row.bit), 0u);
        EXPECT_EQ(MapDisplayAdapterCaps(row.featureflags, row.adapterflags, row.bit), 0u);
    }
    EXPECT_EQ(MapDisplayAdapterCaps(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0x6FCu);
    // No display adapter is active in this test program.
    EXPECT_EQ(GetDisplayAdapterCaps(0xFFFFFFFFu), 0u);
}
