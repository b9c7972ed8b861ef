// Declared displays: the settings an applet declares reach CreateDisplay as its options.
#include "core/applet/declarations.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/prefslinks.h"
#include "display/menus/menutree.h"
#include "display_fixture.h"

#include <cstring>

namespace {

// An applet record and quiet start-up arguments for its declarations.
class DeclaredDisplayTest : public DisplayLibTest {
protected:
    // The record starts zeroed, with no declarations, so the first one a test makes gets number 1,
    // the number Declare looks up.
    appletinfo applet{};
    clargsinfo args{};
    void SetUp() override {
        DisplayLibTest::SetUp();
        args.quiet = 1;
    }
    // The settings of a new declaration of display 1 (NULL when none was made).
    displaysettingsinfo *Declare(const char *title) {
        // The lookup names number 1 and not the newest declaration, so the helper serves one
        // display declaration per test.
        return NewDisplaySettings(&applet, title) == 0 ? FindDisplaySettings(&applet, 1) : nullptr;
    }
};

TEST_F(DeclaredDisplayTest, DeclaredModeBackfillRegionsAndStylesReachTheDisplay) {
    displaysettingsinfo *s = Declare("Declared");
    ASSERT_NE(s, nullptr);
    s->width = 320, s->height = 200;
    // Flags are added with |= so that whatever NewDisplaySettings put there stays set.
    s->styleflags |= DSSTYLE_KEEPPROPORTIONS | 0x8000000u | 0x1u; // rememberposition, borderless
    s->moreflags |= 0x40;                                         // vsync
    s->dragcount = 1;
    // The last value is the region's height: the 20 is read back from the display further down.
    s->dragregions[0] = {14, 0, 0, 100, 20};
    s->mode.mode = DISPMODE_FAKEFULLSCREEN;
    s->mode.backfill.type = 2;
    s->mode.backfill.startcolor = 0x102030;
    // This differs from the width of 320, so the checks would notice if the two sizes were mixed
    // up.
    s->restorewidth = 500;
    // The declaration becomes display 1 here, so every setting has to be in place before this
    // call.
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->title, "Declared");
    EXPECT_EQ(d->width, 320);
    EXPECT_TRUE(d->style & DSTYLE_KEEPPROPORTIONS);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS);
    EXPECT_TRUE(d->style & 0x8000000u);
    EXPECT_TRUE(d->options & 0x40u);
    EXPECT_EQ(d->dragcount, 1);
    EXPECT_EQ(d->dragregions[0].height, 20);
    EXPECT_EQ(d->mode.mode, DISPMODE_FAKEFULLSCREEN);
    EXPECT_EQ(d->mode.backfill.type, 2);
    EXPECT_EQ(d->mode.backfill.startcolor, 0x102030u);
    EXPECT_EQ(d->restorewidth, 500);
    // The declaration named no monitor, and the display ends up on number 0.
    EXPECT_EQ(d->monitor, 0);
}

// A hidden start-up display is made but not opened: it has no window and no window bitmap (the
// copy a window shows) until the script opens it, and then the window shows the picture whole.
TEST_F(DeclaredDisplayTest, AHiddenStartupDisplayGetsItsWindowBitmapWhenOpened) {
    displaysettingsinfo *s = Declare("Hidden");
    ASSERT_NE(s, nullptr);
    s->width = 64, s->height = 48;
    s->color = 0x336699;
    s->styleflags |= DSSTYLE_HIDDEN;
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    // Making and opening are separate start-up steps. This one succeeds and leaves the hidden
    // display closed.
    ASSERT_EQ(OpenStartupDisplays(L, &args), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    // Being current does not depend on being open: the start selects the hidden display although
    // it has no window.
    EXPECT_EQ(CurrentDisplay(), d);
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
    EXPECT_EQ(d->windowbitmap, nullptr);
    // Nothing has reached the picture yet, so its fill is not written: it takes no memory.
    EXPECT_EQ(static_cast<const osbitmapinfo *>(d->bgpic->bitmaps.rgb->raster)->fillpending, 1u);

    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    ASSERT_NE(d->windowbitmap, nullptr);
    auto *shown = static_cast<osbitmapinfo *>(d->windowbitmap->raster);
    // Row 47 is the last of 48 and pixel 63 the last of 64, so a copy that stopped early would
    // fail here. The row is found by its byte offset, because bytesperrow may be more than 64 * 4
    // = 256.
    const auto *row =
        reinterpret_cast<const uint32_t *>(ksos_BitMapPixels(shown) + 47 * size_t(shown->bytesperrow));
    EXPECT_EQ(row[63] & 0xFFFFFFu, 0x336699u);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
}

} // namespace

namespace {

// Preferences kept in a global of the machine.
int ReadTestPrefs(vmstateinfo *L) {
    // On success the table is left on top of the stack for the caller. Otherwise the value found
    // is popped again, so the stack is as it was, and the error says that there are no
    // preferences.
    vm_PushString(L, "__testprefs");
    vm_GetTable(L, VM_GLOBALSINDEX);
    if (vm_GetType(L, -1) == VMT_TABLE) return 0;
    vm_SetTop(L, -2);
    return ERR_READFILE;
}
int WriteTestPrefs(vmstateinfo *L, int idx) {
    vm_PushString(L, "__testprefs");
    vm_PushValue(L, idx);
    vm_SetTable(L, VM_GLOBALSINDEX);
    return 0;
}

TEST_F(DisplayLibTest, ARememberedPlacementIsKeptAndTakenBackAtTheNextStart) {
    const prefslinks links{ReadTestPrefs, WriteTestPrefs};
    SetPrefsLinks(&links);
    // The position is given here but not in the second start below, which has to find it in the
    // preferences.
    ASSERT_EQ(Create(1, {{"rememberposition", 1}, {"x", 70}, {"y", 50}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(Call("ChangeDisplaySize",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 300);
                       vm_PushNumber(S, 200);
                   }),
              0);
    // The place is read from the open display instead of assuming 70 and 50, and before the
    // display is freed.
    const int32_t x = Display(1)->x, y = Display(1)->y;
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    ASSERT_EQ(WithId("SelectDisplay", 1), 0);
    // FreeDisplay refuses the current display, so none may be current when display 1 is freed.
    SetCurrentDisplay(nullptr); // the next start begins without displays
    ASSERT_EQ(WithId("FreeDisplay", 1), 0);

    // Fresh records play the next start. The machine stays the same, so the global with the
    // preferences survives.
    appletinfo applet{};
    clargsinfo args{};
    ASSERT_EQ(NewDisplaySettings(&applet, "Again"), 0);
    FindDisplaySettings(&applet, 1)->styleflags |= DSSTYLE_REMEMBERPOSITION;
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x, x);
    EXPECT_EQ(d->y, y);
    // The remembered size first arrives in the restore fields; opening the display then makes it
    // the real size, as checked below.
    EXPECT_EQ(d->restorewidth, 300);
    EXPECT_EQ(d->restoreheight, 200);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(d->width, 300);
    EXPECT_EQ(d->height, 200);
    // The test's store is taken out again so that later tests do not use it.
    SetPrefsLinks(nullptr);
}

// A declared menu strip is created at start, and a declared display shows it.
TEST_F(DeclaredDisplayTest, DeclaredMenuIsCreatedAndShown) {
    auto text = [](const char *t) {
        auto *copy = static_cast<char *>(ksos_AllocMem(std::strlen(t) + 1, 0));
        std::strcpy(copy, t);
        return copy;
    };
    // Missing texts stay null. The next and submenu pointers are not set here, so the ends of the
    // lists rely on the allocation having cleared them.
    auto node = [&](const char *label, const char *id, const char *hotkey, uint32_t flags) {
        auto *n = static_cast<menuiteminfo *>(ksos_AllocMem(sizeof(menuiteminfo), 1));
        n->label = label ? text(label) : nullptr;
        n->id = id ? text(id) : nullptr;
        n->hotkey = hotkey ? text(hotkey) : nullptr;
        n->flags = flags;
        return n;
    };
    // The tree is File with four items below it: Small, Large (selected), an item without a label,
    // and Quit.
    menuiteminfo *file = node("File", nullptr, nullptr, 0);
    file->submenu = node("Small", "small", nullptr, MENUITEM_RADIO);
    file->submenu->next = node("Large", "large", nullptr, MENUITEM_RADIO | MENUITEM_SELECTED);
    file->submenu->next->next = node(nullptr, nullptr, nullptr, 0);
    file->submenu->next->next->next = node("Quit", "quit", "Q", 0);
    // Menu and display both have number 1 without a clash, because the display lookup in Declare
    // is for displays alone. The display refers to the menu by this number.
    declarationinfo *decl = AppendDeclaration(&applet);
    ASSERT_NE(decl, nullptr);
    decl->kind = DECL_MENU;
    decl->id = 1;
    decl->payload = file;
    displaysettingsinfo *s = Declare("With menu");
    ASSERT_NE(s, nullptr);
    s->menu = 1;
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->menu, nullptr);
    ksos_menutreeinfo *group = nullptr;
    // The item was declared as "quit", so the search must ignore case.
    ksos_menutreeinfo *quit = FindMenuItem(d->menu->tree, "QUIT", &group);
    ASSERT_NE(quit, nullptr);
    EXPECT_STREQ(quit->hotkey, "Q");
    ksos_menutreeinfo *large = FindMenuItem(d->menu->tree, "large", &group);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->flags, uint32_t(MENUITEM_RADIO | MENUITEM_SELECTED));
    // For Large the search hands back Small, the first of the radio items. Two steps on, past
    // Large, comes the item without a label.
    EXPECT_STREQ(group->title, "Small");
    EXPECT_EQ(group->next->next->title, nullptr); // the separator
    // The nodes and texts hang on the declaration, so the test releases them through the list and
    // not one by one.
    FreeDeclarations(&applet);
}

} // namespace
