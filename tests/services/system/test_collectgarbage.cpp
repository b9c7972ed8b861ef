// CollectGarbage frees the objects that were kept only while a layer showed them: a BGPic freed by
// the script while a layer shows it stays (free pending) until the layer lets go and the collection
// runs.
#include "display/bgpic_fixture.h"
#include "services/system/system.h"

namespace {

// A layer walk that shows every BGPic while g_layerShows is set. Main thread only.
bool g_layerShows = false;

bool Shows(const shownkindinfo *kind, const ksidinfo *) { return g_layerShows && kind->bit == SHOWN_BGPIC; }
bool Repoint(const shownkindinfo *, const ksidinfo *, ksidinfo) { return g_layerShows; }
constexpr layerviewerinfo kViewer{Shows, Repoint};

class CollectGarbageTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitSystemLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        SetLayerViewer(&kViewer);
    }
    void TearDown() override {
        g_layerShows = false;
        SetLayerViewer(nullptr);
        FreeSystemLibrary(L);
        BGPicTest::TearDown();
    }
    static int Records() {
        int n = 0;
        for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) n++;
        return n;
    }
};

TEST_F(CollectGarbageTest, FreesWhatLayersNoLongerShow) {
    ASSERT_EQ(CreateBGPic(3, 8, 8, 0x102030), 0);
    g_layerShows = true;
    ASSERT_EQ(WithId("FreeBGPic", 3), 0);
    EXPECT_EQ(BGPic(3), nullptr);
    ASSERT_EQ(Records(), 1) << "kept free pending while the layer shows it";
    ASSERT_EQ(Call("CollectGarbage"), 0);
    EXPECT_EQ(Records(), 1) << "still shown";
    g_layerShows = false;
    ASSERT_EQ(Call("CollectGarbage"), 0);
    EXPECT_EQ(Records(), 0);
}

} // namespace
