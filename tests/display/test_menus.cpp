// Menu strips: trees built from tables, radio groups, choosing items (the menu-select event),
// the item commands and their errors, item states across closing and reopening a window, strips
// that come and go on an open window, and menus shown by a display adapter.
#include "core/events/eventqueue.h"
#include "display/menus/menustate.h"
#include "display/menus/menustrip.h"
#include "display_adapter_fixture.h"

#include <string>
#include <vector>

namespace {

// One entry of a menu table: a title (nullptr: none), its submenu, and the item fields.
struct entry {
    const char *title;
    std::vector<entry> submenu = {};
    double flags = -1; // -1: no "flags" field
    const char *id = nullptr;
    const char *hotkey = nullptr;
    bool emptysubmenu = false; // an empty table as submenu
};

void PushMenuTable(vmstateinfo *S, const std::vector<entry> &entries) {
    vm_NewTable(S);
    for (size_t i = 0; i < entries.size(); i++) {
        const entry &e = entries[i];
        vm_NewTable(S);
        if (e.title) {
            vm_PushString(S, e.title);
            vm_RawSetIndex(S, -2, 0);
        }
        if (!e.submenu.empty() || e.emptysubmenu) {
            PushMenuTable(S, e.submenu);
            vm_RawSetIndex(S, -2, 1);
        }
        if (e.flags >= 0) SetFieldNumber(S, "flags", e.flags);
        if (e.id) SetFieldString(S, "id", e.id);
        if (e.hotkey) SetFieldString(S, "hotkey", e.hotkey);
        vm_RawSetIndex(S, -2, static_cast<int>(i));
    }
}

constexpr double R = MENUITEM_RADIO, S_ = MENUITEM_SELECTED, T = MENUITEM_TOGGLE, D = MENUITEM_DISABLED;

// File: Open, a separator, three sizes as radio items, a toggle, a second radio run, a disabled
// item and Quit with hot key "Q".
std::vector<entry> Strip(double small = R, double medium = R, double large = R) {
    return {{"File",
             {{"Open...", {}, 0, "open"},
              {nullptr},
              {"Small", {}, small, "small"},
              {"Medium", {}, medium, "Medium"},
              {"Large", {}, large, "large"},
              {"Grid", {}, T, "grid"},
              {"Red", {}, R + S_, "red"},
              {nullptr},
              {"Blue", {}, R + S_, "blue"},
              {"Print", {}, D, "print"},
              {"Quit", {}, 0, "quit", "Q"}}},
            {"Help", {{"About", {{"Version", {}, 0, "version"}}}}}};
}

// The menu commands a test calls, on the display fixture it runs in.
template <typename Base>
class MenuFixture : public Base {
protected:
    int Menu(int id, const std::vector<entry> &entries = Strip()) {
        return this->Call("CreateMenu", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            PushMenuTable(S, entries);
        });
    }
    int Item(const char *command, const char *id, int display = 1) {
        return this->Call(command, [&](vmstateinfo *S) {
            vm_PushNumber(S, display);
            vm_PushString(S, id);
        });
    }
    // SetDisplayAttributes({menu = menu}) on the current display.
    int Attach(int menu) {
        return this->Call("SetDisplayAttributes", [&](vmstateinfo *S) {
            vm_NewTable(S);
            SetFieldInt(S, "menu", menu);
        });
    }
};

class MenuTest : public MenuFixture<DisplayLibTest> {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        ASSERT_EQ(InitEventQueue(), 0);
    }
    void TearDown() override {
        CloseEventQueue(L);
        DisplayLibTest::TearDown();
    }
    // Display 1 showing menu 1, open.
    void OpenWithMenu(const std::vector<entry> &entries) {
        ASSERT_EQ(Menu(1, entries), 0);
        ASSERT_EQ(Create(1, {{"width", 200}, {"height", 100}, {"menu", 1}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    }
    int Selected(const char *id) { return Item("IsMenuItemSelected", id) == 0 ? int(Result()) : -1; }
    int Disabled(const char *id) { return Item("IsMenuItemDisabled", id) == 0 ? int(Result()) : -1; }
    ksos_menutreeinfo *Node(const char *id) {
        ksos_menutreeinfo *group = nullptr;
        return FindMenuItem(Display(1)->menu->tree, id, &group);
    }
    // The menu-select events queued so far, as "id:state", taken off the queue.
    std::vector<std::string> TakeEvents() {
        std::vector<std::string> out;
        LockOSEventQueue();
        for (oseventinfo *e = OSEventQueueHead(); e; e = e->next)
            if (e->type == OSEV_MENUSELECT)
                out.push_back(std::string(static_cast<const char *>(e->payload)) + ":" +
                              std::to_string(e->value3));
        DropOSEvents(L, 0xFFFFFFFFu, 0);
        UnlockOSEventQueue();
        return out;
    }
};

TEST_F(MenuTest, TreesAreCheckedAsTheyAreBuilt) {
    struct row {
        const char *what;
        std::vector<entry> entries;
        int error;
    } rows[] = {
        {"one title with an empty menu", {{"File", {}, -1, nullptr, nullptr, true}}, 0},
        {"empty strip", {}, ERR_EMPTYMENUTREE},
        {"toggle and radio", {{"File", {{"X", {}, 9, "x"}}}}, ERR_RADIOTOGGLEMENU},
        {"empty title at the top", {{""}}, ERR_WRONGUSAGE},
        {"no title at the top", {{nullptr}}, ERR_STRINGEXPECTED},
        {"three levels", {{"A", {{"B", {{"C", {}, 0, "c"}}}}}}, 0},
        {"four levels", {{"A", {{"B", {{"C", {{"D", {}, 0, "d"}}}}}}}}, ERR_MENUCOMPLEXITY},
    };
    for (const row &r : rows) {
        EXPECT_EQ(Menu(1, r.entries), r.error) << r.what;
    }
    // A submenu that is neither table nor nil, and an entry that is no table.
    EXPECT_EQ(Call("CreateMenu",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_NewTable(S);
                       vm_NewTable(S);
                       vm_PushString(S, "File");
                       vm_RawSetIndex(S, -2, 0);
                       vm_PushNumber(S, 5);
                       vm_RawSetIndex(S, -2, 1);
                       vm_RawSetIndex(S, -2, 0);
                   }),
              ERR_TABLEORNIL);
    EXPECT_EQ(Call("CreateMenu",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_NewTable(S);
                       vm_PushString(S, "File");
                       vm_RawSetIndex(S, -2, 0);
                   }),
              ERR_TABLEORNIL);
    // An automatic id gives the handle.
    ASSERT_EQ(Call("CreateMenu",
                   [](vmstateinfo *S) {
                       vm_PushNil(S);
                       PushMenuTable(S, Strip());
                   }),
              0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
}

TEST_F(MenuTest, RadioGroupsKeepOneCheckedItem) {
    struct row {
        const char *what;
        double small, medium, large;
        int expect[3];
    } rows[] = {
        {"second and third selected", R, R + S_, R + S_, {0, 1, 0}},
        {"none selected", R, R, R, {1, 0, 0}},
        {"third selected", R, R, R + S_, {0, 0, 1}},
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        n++;
        ASSERT_EQ(Menu(n, Strip(r.small, r.medium, r.large)), 0);
        ASSERT_EQ(Create(n, {{"width", 200}, {"height", 100}, {"menu", double(n)}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", n), 0);
        EXPECT_EQ(Item("IsMenuItemSelected", "small", n) == 0 ? Result() : -1, r.expect[0]);
        EXPECT_EQ(Item("IsMenuItemSelected", "medium", n) == 0 ? Result() : -1, r.expect[1]);
        EXPECT_EQ(Item("IsMenuItemSelected", "large", n) == 0 ? Result() : -1, r.expect[2]);
        // A separator between two runs makes two groups: both keep their selected item.
        EXPECT_EQ(Item("IsMenuItemSelected", "red", n) == 0 ? Result() : -1, 1);
        EXPECT_EQ(Item("IsMenuItemSelected", "blue", n) == 0 ? Result() : -1, 1);
    }
}

TEST_F(MenuTest, ItemCommandsAndTheirErrors) {
    OpenWithMenu(Strip());
    EXPECT_EQ(Item("SelectMenuItem", "LARGE"), 0); // ids without regard to case
    EXPECT_EQ(Selected("small"), 0);
    EXPECT_EQ(Selected("medium"), 0);
    EXPECT_EQ(Selected("large"), 1);
    EXPECT_EQ(Item("DeselectMenuItem", "large"), ERR_WRONGUSAGE);
    EXPECT_EQ(Item("SelectMenuItem", "open"), ERR_WRONGUSAGE);
    EXPECT_EQ(Item("IsMenuItemSelected", "open"), ERR_WRONGUSAGE);
    EXPECT_EQ(Item("SelectMenuItem", "grid"), 0);
    EXPECT_EQ(Selected("grid"), 1);
    EXPECT_EQ(Item("DeselectMenuItem", "grid"), 0);
    EXPECT_EQ(Selected("grid"), 0);
    EXPECT_EQ(Disabled("print"), 1);
    EXPECT_EQ(Item("EnableMenuItem", "print"), 0);
    EXPECT_EQ(Disabled("print"), 0);
    EXPECT_EQ(Item("DisableMenuItem", "open"), 0);
    EXPECT_EQ(Disabled("open"), 1);
    EXPECT_EQ(Item("SelectMenuItem", "nothing"), ERR_FINDMENUITEM);
    EXPECT_STREQ(GetErrorString(), "nothing");
    EXPECT_EQ(Item("SelectMenuItem", "grid", 0), ERR_NOCONTEXTMENU);
    EXPECT_EQ(Item("SelectMenuItem", "grid", 9), ERR_FINDDISPLAY);
    EXPECT_EQ(WithId("FreeMenu", 1), ERR_MENUATTACHED);
    EXPECT_EQ(WithId("FreeMenu", 7), ERR_FINDMENU);
    ASSERT_EQ(Create(2, {{"width", 50}, {"height", 50}}), 0);
    EXPECT_EQ(Item("SelectMenuItem", "grid", 2), ERR_NOMENU);
    EXPECT_EQ(Create(3, {{"width", 50}, {"height", 50}, {"menu", 8}}), ERR_FINDMENU);
}

TEST_F(MenuTest, StatesSurviveClosingAndReopening) {
    OpenWithMenu(Strip());
    ASSERT_EQ(Item("SelectMenuItem", "medium"), 0);
    ASSERT_EQ(Item("DisableMenuItem", "open"), 0);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(Item("IsMenuItemSelected", "medium"), ERR_CLOSEDDISPLAY);
    uint32_t flags = 0;
    EXPECT_EQ(ksos_GetMenuAttributes(Display(1), Node("medium"), &flags), ERR_CLOSEDDISPLAY);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(Selected("medium"), 1);
    EXPECT_EQ(Selected("small"), 0);
    EXPECT_EQ(Disabled("open"), 1);
}

TEST_F(MenuTest, ChoosingItemsPostsTheSelectEvent) {
    OpenWithMenu(Strip());
    displayarrayinfo *d = Display(1);
    struct row {
        const char *id;
        int posted;
        const char *event;
    } rows[] = {
        {"small", 0, nullptr},       // the checked radio item
        {"large", 1, "large:1"},     // another radio item
        {"small", 1, "small:1"},     //
        {"grid", 1, "grid:1"},       // toggles flip
        {"grid", 1, "grid:0"},       //
        {"open", 1, "open:0"},       // plain items report 0
        {"print", 0, nullptr},       // disabled
        {"version", 1, "version:0"}, // a sub-item
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(ChooseMenuItem(d, Node(r.id)), r.posted);
        std::vector<std::string> events = TakeEvents();
        if (r.event)
            EXPECT_EQ(events, std::vector<std::string>{r.event});
        else
            EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(Selected("small"), 1);
    EXPECT_EQ(Selected("large"), 0);
    // The titles are no items to choose.
    EXPECT_EQ(ChooseMenuItem(d, d->menu->tree), 0);
}

TEST_F(MenuTest, HotKeysAreTheLowerCaseLetter) {
    OpenWithMenu(Strip());
    displaymenuinfo *m = DisplayMenu(Display(1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FindHotKeyItem(m, 'q'), Node("quit"));
    EXPECT_EQ(FindHotKeyItem(m, 'Q'), Node("quit"));
    EXPECT_EQ(FindHotKeyItem(m, 'x'), nullptr);
    ASSERT_EQ(Item("DisableMenuItem", "quit"), 0);
    EXPECT_EQ(FindHotKeyItem(m, 'q'), nullptr);
}

TEST_F(MenuTest, CountAndFindWalkTheWholeTree) {
    ASSERT_EQ(Menu(1, Strip()), 0);
    menuarrayinfo *m = nullptr;
    ASSERT_EQ(FindMenu(ksidinfo{1, nullptr}, &m), 0);
    EXPECT_EQ(CountMenuItems(m->tree, 0), 2 + 11 + 1 + 1);
    ksos_menutreeinfo *group = nullptr;
    ksos_menutreeinfo *medium = FindMenuItem(m->tree, "MEDIUM", &group);
    ASSERT_NE(medium, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->id, "small");
    ASSERT_NE(FindMenuItem(m->tree, "open", &group), nullptr);
    EXPECT_EQ(group, nullptr);
}

// The strip inside the window, driven through its input links as the window layer drives it.
TEST_F(MenuTest, TheStripTakesMouseAndKeys) {
    OpenWithMenu(Strip());
    displayarrayinfo *d = Display(1);
    displaywindowinfo *w = d->window;
    ASSERT_NE(w, nullptr);
    const int32_t band = w->menuband;
    ASSERT_GT(band, 8);
    EXPECT_EQ(band, MenuBandHeight(d));
    EXPECT_EQ(w->menuheight, 100 + band) << "the layer covers band and picture";
    const ksos_menulinks *links = MenuStripLinks();
    const int32_t item = band - 8 + 6;
    auto row = [&](int index, int separators) { return band + 2 + index * item + separators * 7 + item / 2; };
    // Press on File, release on Large.
    EXPECT_EQ(links->mouse(w, 10, band / 2, 1), 1);
    EXPECT_EQ(d->menustate->open, 0);
    EXPECT_EQ(links->mouse(w, 30, row(3, 1), 0), 1);
    EXPECT_EQ(links->mouse(w, 30, row(3, 1), 2), 1);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"large:1"});
    EXPECT_EQ(d->menustate->open, -1);
    // Input below the band with no menu open is the display's.
    EXPECT_EQ(links->mouse(w, 30, band + 50, 1), 0);
    // F10 opens File at Open...; seven steps down reach Print, which is disabled.
    struct step {
        uint32_t key;
        int control;
    };
    const step keys[] = {{270, 0}, {257, 0}, {257, 0}, {257, 0}, {257, 0},
                         {257, 0}, {257, 0}, {257, 0}, {274, 0}};
    for (const step &k : keys) EXPECT_EQ(links->key(w, k.key, k.control, 1), 1) << k.key;
    EXPECT_TRUE(TakeEvents().empty()) << "a disabled item was chosen";
    EXPECT_EQ(d->menustate->open, 0) << "the menu stays open";
    // Up to Blue and Return chooses it; Escape closes an open menu.
    EXPECT_EQ(links->key(w, 256, 0, 1), 1);
    EXPECT_EQ(links->key(w, 274, 0, 1), 1);
    EXPECT_TRUE(TakeEvents().empty()) << "Blue was checked already";
    EXPECT_EQ(links->key(w, 270, 0, 1), 1);
    EXPECT_EQ(links->key(w, 275, 0, 1), 1);
    EXPECT_EQ(d->menustate->open, -1);
    // Ctrl+Q chooses Quit; q alone is the script's.
    EXPECT_EQ(links->key(w, 'q', 0, 1), 0);
    EXPECT_EQ(links->key(w, 'q', 1, 1), 1);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"quit:0"});
    // The window is the band taller than the display.
    ksos_ReadWindowGeometry(w);
    EXPECT_EQ(w->height, 100);
}

TEST_F(MenuTest, AStripAttachedToAnOpenWindowGrowsItAndGoesAgain) {
    ASSERT_EQ(Menu(1, Strip()), 0);
    ASSERT_EQ(Create(1, {{"width", 200}, {"height", 100}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    displayarrayinfo *d = Display(1);
    displaywindowinfo *w = d->window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->menuband, 0);
    // The strip comes: the window grows by its band, which shows the titles and takes the mouse.
    ASSERT_EQ(Attach(1), 0);
    ASSERT_EQ(w, d->window) << "the window stays open";
    const int32_t band = w->menuband;
    EXPECT_GT(band, 8);
    EXPECT_NE(w->menupixels, nullptr);
    ksos_ReadWindowGeometry(w);
    EXPECT_EQ(w->height, 100) << "the window is the band taller than the display";
    const ksos_menulinks *links = MenuStripLinks();
    const int32_t openrow = band + 2 + (band - 8 + 6) / 2;
    EXPECT_EQ(links->mouse(w, 10, band / 2, 1), 1);
    EXPECT_EQ(links->mouse(w, 30, openrow, 0), 1);
    EXPECT_EQ(links->mouse(w, 30, openrow, 2), 1);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"open:0"});
    // It goes: no band, no strip, the window back at the display's height.
    ASSERT_EQ(Attach(-1), 0);
    EXPECT_EQ(w->menuband, 0);
    EXPECT_EQ(w->menupixels, nullptr);
    ksos_ReadWindowGeometry(w);
    EXPECT_EQ(w->height, 100);
    EXPECT_EQ(links->mouse(w, 10, 5, 1), 0) << "the band's place is the display's again";
}

// Menus of a display adapter: the recording adapter (tests/plugins/kspadapter.c) with or without
// the menu capability.
class MenuAdapterTest : public MenuFixture<DisplayAdapterTest> {
protected:
    int Query(const char *command, const char *id) { return Item(command, id) == 0 ? int(Result()) : -1; }
    bool Traced(const std::string &line) const {
        for (const std::string &l : Trace())
            if (l == line) return true;
        return false;
    }
};

TEST_F(MenuAdapterTest, AnAdapterWithoutMenusRefusesThem) {
    Install(0);
    ASSERT_EQ(Menu(1), 0);
    EXPECT_EQ(Create(1, {{"width", 64}, {"height", 32}, {"menu", 1}}), ERR_DISPLAYADAPTERSUPPORT);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
    EXPECT_EQ(Item("SelectMenuItem", "grid"), ERR_DISPLAYADAPTERSUPPORT);
    EXPECT_EQ(Item("SelectMenuItem", "grid", 0), ERR_DISPLAYADAPTERSUPPORT) << "the context menu";
}

TEST_F(MenuAdapterTest, TheAdapterShowsTheMenuAndKeepsItsStates) {
    Install(0x20000);
    ASSERT_EQ(Menu(1), 0);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}, {"menu", 1}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_TRUE(Traced("OpenDisplay 0 menu File,Help")) << "the tree comes with the window (tag 16)";
    EXPECT_EQ(Display(1)->window, nullptr) << "no strip of our own";
    // The item commands go to the adapter, which keeps the bits.
    EXPECT_EQ(Item("SelectMenuItem", "Grid"), 0);
    EXPECT_TRUE(Traced("SetMenuAttributes 1 grid set 2 clear 0"));
    EXPECT_EQ(Query("IsMenuItemSelected", "grid"), 1);
    EXPECT_EQ(Query("IsMenuItemDisabled", "print"), 1);
    EXPECT_EQ(Item("EnableMenuItem", "print"), 0);
    EXPECT_EQ(Query("IsMenuItemDisabled", "print"), 0);
    EXPECT_EQ(Item("DeselectMenuItem", "small"), ERR_WRONGUSAGE) << "radio items are not deselected";
    EXPECT_EQ(Item("SelectMenuItem", "grid", 0), ERR_DISPLAYADAPTERSUPPORT) << "the context menu";
    // Refusals are the menu attribute errors.
    setenv("KSPADAPTER_REFUSE", "SetMenuAttributes,GetMenuAttributes", 1);
    EXPECT_EQ(Item("DisableMenuItem", "open"), 1662);
    EXPECT_EQ(Item("IsMenuItemSelected", "grid"), 1661);
    unsetenv("KSPADAPTER_REFUSE");
    // The menu changes on the open window: the adapter's bar follows.
    ASSERT_EQ(Attach(-1), 0);
    EXPECT_TRUE(Traced("SetMenuBar 1 menu none"));
    ASSERT_EQ(Attach(1), 0);
    EXPECT_TRUE(Traced("SetMenuBar 1 menu File,Help"));
}

} // namespace
