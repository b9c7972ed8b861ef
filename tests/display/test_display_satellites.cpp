// Satellites of a display: what they receive, and a satellite that detaches itself in its callback.
#include "display/satellites.h"
#include "display_fixture.h"

namespace {

struct received {
    std::vector<uint32_t> messages;
    dispsatelliteinfo *self = nullptr;
    bool detachonfirst = false;
    int32_t lastsize[2] = {0, 0};
    uint32_t firstpixel = 0;
};

void Record(dispsatelliteinfo *satellite, uint32_t message, void *record, void *userdata) {
    auto *r = static_cast<received *>(userdata);
    r->messages.push_back(message);
    if (message == SATMSG_RESIZE) {
        r->lastsize[0] = static_cast<int32_t *>(record)[0];
        r->lastsize[1] = static_cast<int32_t *>(record)[1];
    }
    if (message == SATMSG_BLIT)
        r->firstpixel = *static_cast<uint32_t *>(static_cast<satelliteblitinfo *>(record)->pixels);
    if (r->detachonfirst) DetachDisplaySatellite(satellite);
}

TEST_F(DisplayLibTest, ASatelliteThatDetachesItselfDoesNotStopTheOthers) {
    ASSERT_EQ(Create(1, {{"color", 0x00FF00}}), 0);
    received first, second;
    first.detachonfirst = true;
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &first, nullptr, 0), nullptr);
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &second, nullptr, 0), nullptr);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(first.messages.size(), 1u);
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(second.messages[0], SATMSG_BLIT);
    EXPECT_EQ(second.firstpixel & 0xFFFFFF, 0x00FF00u);
    ASSERT_EQ(Call("RefreshDisplay"), 0);
    EXPECT_EQ(first.messages.size(), 1u); // detached
    EXPECT_EQ(second.messages.size(), 2u);
}

TEST_F(DisplayLibTest, SatellitesHearOfResizesAndKeepTheirDisplay) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(Create(2), 0);
    int32_t w = 0, h = 0;
    satellitetaginfo tags[] = {
        {1, 0, reinterpret_cast<uintptr_t>(&w)}, {2, 0, reinterpret_cast<uintptr_t>(&h)}, {0, 0, 0}};
    received r;
    dispsatelliteinfo *s = AttachDisplaySatellite(ksidinfo{2, nullptr}, Record, &r, tags, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(WithId("FreeDisplay", 2), ERR_SATFREEDISP);
    EXPECT_EQ(AttachDisplaySatellite(ksidinfo{9, nullptr}, Record, &r, nullptr, 0), nullptr);
    ASSERT_EQ(ResizeSatelliteDisplay(L, s, 320, 200, nullptr), 0);
    EXPECT_EQ(Display(2)->width, 320);
    EXPECT_TRUE(r.messages.empty()); // the asking satellite is not told
    ASSERT_EQ(WithId("SelectDisplay", 2), 0);
    ASSERT_EQ(Call("ChangeDisplaySize",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 100);
                       vm_PushNumber(S, 50);
                   }),
              0);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), SATMSG_RESIZE);
    EXPECT_EQ(r.lastsize[0], 100);
    EXPECT_EQ(r.lastsize[1], 50);
    DetachDisplaySatellite(s);
    ASSERT_EQ(WithId("SelectDisplay", 1), 0);
    EXPECT_EQ(WithId("FreeDisplay", 2), 0);
}

} // namespace
