// Joystick arithmetic: the nine directions from an axis pair, the axis scale with its calibration
// by use (in 64 bits: spans near the whole 32-bit range must not overflow), and the answers without
// a device.
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct directioncase {
    int32_t x, y, direction;
};

TEST(JoystickDirection, NineDirectionsFromTheThresholds) {
    const directioncase cases[] = {
        {501, -501, KSOS_JOY_UPRIGHT},  {500, 500, KSOS_JOY_NODIR},      {501, 0, KSOS_JOY_RIGHT},
        {501, 501, KSOS_JOY_DOWNRIGHT}, {0, 501, KSOS_JOY_DOWN},         {-501, 501, KSOS_JOY_DOWNLEFT},
        {-501, 0, KSOS_JOY_LEFT},       {-501, -501, KSOS_JOY_UPLEFT},   {0, -501, KSOS_JOY_UP},
        {-500, -500, KSOS_JOY_NODIR},   {1000, -1000, KSOS_JOY_UPRIGHT},
    };
    for (const directioncase &c : cases)
        EXPECT_EQ(ksos_JoystickDirection(c.x, c.y), c.direction) << c.x << "," << c.y;
}

struct axiscase {
    int32_t value, minimum, maximum;
    int32_t position, newmin, newmax;
};

TEST(JoystickAxis, ScalesWidensAndNeverOverflows) {
    const axiscase cases[] = {
        {0, -32768, 32767, 0, -32768, 32767},
        {32767, -32768, 32767, 1000, -32768, 32767},
        {-32768, -32768, 32767, -1000, -32768, 32767},
        {128, 128, 128, 0, 128, 128},                        // only the centre seen so far
        {300, 0, 255, 1000, 0, 300},                         // calibration by use widens the range
        {INT_MAX, INT_MIN, INT_MAX, 1000, INT_MIN, INT_MAX}, // the 32-bit product would overflow
        {0, INT_MIN, INT_MAX, 0, INT_MIN, INT_MAX},
    };
    for (const axiscase &c : cases) {
        int32_t minimum = c.minimum, maximum = c.maximum;
        EXPECT_EQ(ksos_JoystickAxis(c.value, &minimum, &maximum), c.position) << c.value;
        EXPECT_EQ(minimum, c.newmin);
        EXPECT_EQ(maximum, c.newmax);
    }
}

TEST(Joysticks, ReadingAPortWithoutADeviceFails) {
    int32_t count = -1;
    ASSERT_EQ(ksos_ScanJoysticks(&count), 0);
    int32_t direction = -1;
    uint32_t buttons = 7;
    EXPECT_EQ(ksos_ReadJoystick(count, &direction, &buttons), ERR_NOJOYATPORT);
    EXPECT_EQ(ksos_ReadJoystick(-1, nullptr, nullptr), ERR_NOJOYATPORT);
    EXPECT_EQ(direction, -1);
    ksos_FreeJoysticks();
}

} // namespace
