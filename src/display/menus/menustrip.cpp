// The menu strip inside the window: layout, drawing and input.
#include "display/menus/menustrip.h"

#include "display/display.h"
#include "display/menus/menustate.h"
#include "gfx/bitmap.h"
#include "platform/os/ksos_present.h"
#include "text/fonts/fonts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lays out, draws and operates the menu strip at the top of the window, with one drop-down and one
// submenu below it. Mouse and key events enter through the table kLinks, change the open title and
// highlights in displaymenuinfo, and end in DrawMenuStrip, which paints everything anew into that
// record's pixel buffer and hands it to the window. Drawing and mouse hits both use Layout,
// computed afresh from the same state, so what is seen and what is hit agree. A chosen item goes
// to ChooseMenuItem, which posts the event.
constexpr uint32_t kBand = 0xFFE4E4E4, kMenu = 0xFFF7F7F7, kFrame = 0xFF8A8A8A, kText = 0x000000,
                   kGrey = 0x9A9A9A, kHotBack = 0xFF2F6FBF, kHotText = 0xFFFFFF, kLine = 0xFFC0C0C0;
constexpr int32_t kPad = 8;       // around titles and items, and the band's extra height
constexpr int32_t kMark = 18;     // room for the check mark or dot before an item's title
constexpr int32_t kSeparator = 7; // height of a separator
constexpr uint32_t kKeyF10 = 270, kKeyUp = 256, kKeyDown = 257, kKeyRight = 258, kKeyLeft = 259,
                   kKeyReturn = 274, kKeyEscape = 275;

// Falls back to the default font, and to NULL if that fails too; the callers then reckon with a
// height of 8 and draw no text.
fontinfo *StripFont() {
    fontinfo *font = nullptr;
    if (OpenFontCached(":::default_sans", 13, 0, 1, 0, 0, 0, &font) == 0) return font;
    return GetDefaultFont(&font) == 0 ? font : nullptr;
}

int32_t TextWidth(fontinfo *font, const char *text) {
    textextentinfo e{};
    if (!font || !text || MeasureFontText(font, text, std::strlen(text), 0, ksos_GetStringEncoding(), &e))
        return 0;
    return e.width;
}

struct rect {
    int32_t x, y, w, h;
    // Right and bottom edges are excluded, so adjoining items never claim the same point: x 4 with
    // width 50 covers 4 to 53.
    bool Has(int32_t px, int32_t py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct placeditem {
    ksos_menutreeinfo *node; // NULL for a separator
    rect r;
};

// Where everything lies for the strip's current state.
struct striplayout {
    int32_t band = 0, lineheight = 0;
    std::vector<placeditem> titles;
    // A width of 0 marks a level that is not open; an open one is at least 80 wide.
    rect drop{}, subdrop{};
    std::vector<placeditem> items, subitems;
};

std::string HotKeyText(const ksos_menutreeinfo *n) {
    if (!n->hotkey || !n->hotkey[0]) return {};
    // Only the first character of the hot key counts, as in FindHotKeyItem.
    return std::string("Ctrl+") + char(std::toupper(static_cast<unsigned char>(n->hotkey[0])));
}

// A drop-down of a level at (x, y): its frame and its items.
rect PlaceLevel(fontinfo *font, int32_t lineheight, ksos_menutreeinfo *level, int32_t x, int32_t y,
                std::vector<placeditem> *items) {
    int32_t width = 80;
    for (ksos_menutreeinfo *n = level; n; n = n->next) {
        if (!n->title) continue;
        const std::string key = HotKeyText(n);
        // The widest entry decides. A title 60 wide with a key text of 40 needs 18 + 60 + 24 + 40
        // + 8 = 150.
        width = std::max(width, kMark + TextWidth(font, n->title) + 3 * kPad +
                                    (key.empty() ? 0 : TextWidth(font, key.c_str()) + kPad) +
                                    (n->submenu ? kPad : 0));
    }
    int32_t at = y + 2;
    for (ksos_menutreeinfo *n = level; n; n = n->next) {
        const int32_t h = n->title ? lineheight + 6 : kSeparator;
        // Separators are listed too, with a NULL node, because they take up height; a hit on one
        // gives an entry that cannot be chosen.
        items->push_back({n->title ? n : nullptr, {x + 2, at, width - 4, h}});
        at += h;
    }
    // Two pixels are left above and below the entries. At y 20 and line height 15, two items and a
    // separator run from 22 to 71, which gives a height of 53.
    return {x, y, width, at + 2 - y};
}

striplayout Layout(displayarrayinfo *d, displaymenuinfo *m, fontinfo *font) {
    striplayout l;
    l.band = d->window ? d->window->menuband : 0;
    l.lineheight = font ? font->height : 8;
    int32_t x = 4;
    for (ksos_menutreeinfo *n = d->menu->tree; n; n = n->next) {
        const int32_t w = TextWidth(font, n->title) + 2 * kPad;
        // Titles are stored in tree order without gaps, so an index into this list is also the
        // value of m->open and the index TitleAt takes.
        l.titles.push_back({n, {x, 0, w, l.band}});
        x += w;
    }
    if (m->open < 0 || m->open >= int(l.titles.size())) return l;
    const placeditem &title = l.titles[size_t(m->open)];
    l.drop = PlaceLevel(font, l.lineheight, title.node->submenu, title.r.x, l.band, &l.items);
    if (!m->sub) return l;
    // The submenu overlaps the drop-down's right edge by 4 pixels and starts 2 above its parent's
    // row, which puts its first entry level with the parent. If m->sub is not in the open level,
    // no submenu is placed.
    for (const placeditem &it : l.items)
        if (it.node == m->sub)
            l.subdrop = PlaceLevel(font, l.lineheight, m->sub->submenu, l.drop.x + l.drop.w - 4, it.r.y - 2,
                                   &l.subitems);
    return l;
}

// ---- Drawing ----

struct canvas {
    std::vector<uint32_t> &pixels;
    int32_t w, h, stride;
    void Fill(const rect &r, uint32_t colour) {
        // Clipped to the canvas, so a drop-down reaching past the window is cut off instead of
        // writing outside the buffer.
        for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, h); y++)
            for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, w); x++)
                pixels[size_t(y) * stride + x] = colour;
    }
};

void DrawText(bitmapinfo *target, fontinfo *font, int32_t x, int32_t y, const char *text, uint32_t colour) {
    if (font && text && text[0])
        RenderFontText(font, target, x, y, text, std::strlen(text), 0, ksos_GetStringEncoding(), nullptr,
                       colour);
}

// A check mark (toggle items) or a dot (radio items) in the mark's room of an item.
void DrawMark(canvas &c, const rect &r, bool radio, uint32_t colour) {
    const int32_t cx = r.x + kPad / 2 + kMark / 2 - 2, cy = r.y + r.h / 2;
    if (radio) {
        // A filled disc, pixel by pixel: the offset (3, 1) gives 10 and is in, (3, 2) gives 13 and
        // is out.
        for (int32_t dy = -3; dy <= 3; dy++)
            for (int32_t dx = -3; dx <= 3; dx++)
                if (dx * dx + dy * dy <= 10) c.Fill({cx + dx, cy + dy, 1, 1}, colour);
        return;
    }
    // The short stroke falls to the right and the long one rises from its end; they meet at (cx -
    // 1, cy + 2).
    for (int32_t i = 0; i < 4; i++) c.Fill({cx - 4 + i, cy + i - 1, 2, 2}, colour);
    for (int32_t i = 0; i < 7; i++) c.Fill({cx + i - 1, cy + 2 - i, 2, 2}, colour);
}

void DrawLevel(canvas &c, bitmapinfo *target, fontinfo *font, displaymenuinfo *m, const rect &frame,
               const std::vector<placeditem> &items, const ksos_menutreeinfo *hot, int32_t lineheight) {
    c.Fill(frame, 0xFF000000u | kFrame);
    // Filling one pixel further in leaves the first fill standing as a border.
    c.Fill({frame.x + 1, frame.y + 1, frame.w - 2, frame.h - 2}, kMenu);
    for (const placeditem &it : items) {
        if (!it.node) {
            c.Fill({it.r.x + 4, it.r.y + it.r.h / 2, it.r.w - 8, 1}, kLine);
            continue;
        }
        const osmenuiteminfo *state = FindMenuItemRecord(m, it.node);
        // An item without a record is drawn grey like a disabled one.
        const bool enabled = state && state->enabled;
        const bool ishot = it.node == hot && enabled;
        if (ishot) c.Fill(it.r, kHotBack);
        const uint32_t ink = ishot ? kHotText : enabled ? kText : kGrey;
        const int32_t ty = it.r.y + (it.r.h - lineheight) / 2;
        if (state && state->checked && (it.node->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO)))
            DrawMark(c, it.r, it.node->flags & MENUITEM_RADIO, 0xFF000000u | ink);
        DrawText(target, font, it.r.x + kPad / 2 + kMark, ty, it.node->title, ink);
        const std::string key = it.node->submenu ? ">" : HotKeyText(it.node);
        if (!key.empty())
            DrawText(target, font, it.r.x + it.r.w - kPad - TextWidth(font, key.c_str()), ty, key.c_str(),
                     ink);
    }
}

// Marks the pixels of the strip's parts opaque and everything else transparent.
void SetCoverage(canvas &c, const striplayout &l) {
    std::vector<rect> opaque{{0, 0, c.w, l.band}};
    if (l.drop.w) opaque.push_back(l.drop);
    if (l.subdrop.w) opaque.push_back(l.subdrop);
    for (int32_t y = 0; y < c.h; y++)
        for (int32_t x = 0; x < c.w; x++) {
            uint32_t &p = c.pixels[size_t(y) * c.stride + x];
            bool in = false;
            for (const rect &r : opaque) in = in || r.Has(x, y);
            // Runs after the drawing because it overrides whatever alpha the fills and the text
            // left behind.
            p = in ? (p | 0xFF000000u) : 0;
        }
}

displaymenuinfo *StripOf(displayarrayinfo *d) {
    // No band means no strip, which is the case in fullscreen and without a menu, as
    // MenuBandHeight gives 0 there.
    if (!d || !d->window || !d->window->menuband) return nullptr;
    return DisplayMenu(d);
}

// ---- Input ----

void Close(displaymenuinfo *m) {
    m->open = -1;
    m->hot = m->subhot = m->sub = nullptr;
    m->tracking = false;
}

// Closing first drops the old highlights and also clears tracking, so a caller that wants tracking
// has to set it afterwards.
void OpenTitle(displaymenuinfo *m, int index) {
    Close(m);
    m->open = index;
}

// The result points into the given list, which lets StripMouse work out a title's index by
// subtraction; it holds as long as the layout does.
const placeditem *Hit(const std::vector<placeditem> &items, int32_t x, int32_t y) {
    for (const placeditem &it : items)
        if (it.r.Has(x, y)) return &it;
    return nullptr;
}

// Chooses an item: closes the menu first, so the window shows the picture again at once.
void Choose(displayarrayinfo *d, displaymenuinfo *m, ksos_menutreeinfo *node) {
    Close(m);
    DrawMenuStrip(d);
    ChooseMenuItem(d, node);
}

bool Choosable(displaymenuinfo *m, const ksos_menutreeinfo *n) {
    // Accepts NULL, as passed for a separator or when nothing is highlighted.
    const osmenuiteminfo *s = n ? FindMenuItemRecord(m, n) : nullptr;
    return s && s->enabled && !n->submenu;
}

// Returns 1 when the strip has used the event and 0 when it is left for the window. While closed,
// the strip claims just its band; once a title is open it claims every event, including presses on
// the picture, which close it.
int StripMouse(displaywindowinfo *record, int32_t x, int32_t y, int action) {
    displayarrayinfo *d = record->display;
    displaymenuinfo *m = StripOf(d);
    if (!m) return 0;
    fontinfo *font = StripFont();
    striplayout l = Layout(d, m, font);
    const placeditem *title = y < l.band ? Hit(l.titles, x, y) : nullptr;
    const int titleindex = title ? int(title - l.titles.data()) : -1;
    if (m->open < 0) {
        if (action == 1 && title) {
            OpenTitle(m, titleindex);
            m->tracking = true;
            DrawMenuStrip(d);
        }
        return y < l.band ? 1 : 0;
    }
    // The submenu is tested before the drop-down because it lies on top where the two overlap.
    const placeditem *sub = l.subdrop.w && l.subdrop.Has(x, y) ? Hit(l.subitems, x, y) : nullptr;
    const placeditem *item = !sub && l.drop.Has(x, y) ? Hit(l.items, x, y) : nullptr;
    if (action == 0) {
        if (title && titleindex != m->open) {
            // Saved because OpenTitle clears it, so a drag from title to title keeps its held
            // button.
            const bool tracking = m->tracking;
            OpenTitle(m, titleindex);
            m->tracking = tracking;
        } else if (sub) {
            m->subhot = sub->node;
        } else if (item) {
            m->hot = item->node;
            m->subhot = nullptr;
            // Pointing at an item with a submenu opens that submenu; pointing at another entry of
            // the drop-down closes it.
            m->sub = item->node && item->node->submenu ? item->node : nullptr;
        }
        DrawMenuStrip(d);
        return 1;
    }
    const placeditem *target = sub ? sub : item;
    if (action == 2) {
        // A release elsewhere leaves the menu open, so a click on a title opens it for further
        // clicks while press, drag and release chooses in one go.
        if (target && Choosable(m, target->node)) Choose(d, m, target->node);
        m->tracking = false;
        return 1;
    }
    // A press: on an item it waits for the release; on the open title or elsewhere it closes.
    if (!target) {
        // Another title is switched to directly; the title already open, or a spot outside the
        // menu, closes it.
        if (title && titleindex != m->open)
            OpenTitle(m, titleindex), m->tracking = true;
        else
            Close(m);
        DrawMenuStrip(d);
    }
    return 1;
}

// The next selectable entry of a list from a node, in a direction (wrapping); NULL when none.
ksos_menutreeinfo *Step(ksos_menutreeinfo *level, ksos_menutreeinfo *from, int direction) {
    std::vector<ksos_menutreeinfo *> list;
    for (ksos_menutreeinfo *n = level; n; n = n->next)
        if (n->title) list.push_back(n);
    if (list.empty()) return nullptr;
    auto at = std::find(list.begin(), list.end(), from);
    // NULL is never in the list, so starting from no highlight gives the first entry going down
    // and the last going up.
    if (at == list.end()) return direction > 0 ? list.front() : list.back();
    const int i = int(at - list.begin()), count = int(list.size());
    // Adding count before the second remainder keeps the index from going negative: from 0 upwards
    // in a list of 3, (-1 % 3 + 3) % 3 = 2.
    return list[size_t(((i + direction) % count + count) % count)];
}

ksos_menutreeinfo *TitleAt(displayarrayinfo *d, int index) {
    ksos_menutreeinfo *n = d->menu->tree;
    for (int i = 0; n && i < index; i++) n = n->next;
    return n;
}

int CountTitles(displayarrayinfo *d) {
    int count = 0;
    for (ksos_menutreeinfo *n = d->menu->tree; n; n = n->next) count++;
    return count;
}

int StripKey(displaywindowinfo *record, uint32_t key, int control, int pressed) {
    displayarrayinfo *d = record->display;
    displaymenuinfo *m = StripOf(d);
    if (!m) return 0;
    if (m->open < 0) {
        if (key == kKeyF10) {
            // The release is claimed as well but does nothing, so the window does not get half of
            // the key stroke.
            if (pressed) {
                OpenTitle(m, 0);
                m->hot = Step(TitleAt(d, 0)->submenu, nullptr, 1);
                DrawMenuStrip(d);
            }
            return 1;
        }
        // With the strip closed, only Ctrl with an ASCII letter or digit is looked up as a hot
        // key; other keys go on to the window.
        if (!control || key >= 128 || !std::isalnum(int(key))) return 0;
        ksos_menutreeinfo *item = FindHotKeyItem(m, key);
        if (!item) return 0;
        if (pressed) ChooseMenuItem(d, item);
        return 1;
    }
    if (!pressed) return 1;
    ksos_menutreeinfo *title = TitleAt(d, m->open);
    const int titles = CountTitles(d);
    switch (key) {
    case kKeyEscape:
        // Escape backs out one level at a time: the submenu first, then the whole menu.
        if (m->sub)
            m->sub = m->subhot = nullptr;
        else
            Close(m);
        break;
    case kKeyUp:
    case kKeyDown: {
        const int direction = key == kKeyDown ? 1 : -1;
        if (m->sub)
            m->subhot = Step(m->sub->submenu, m->subhot, direction);
        else
            m->hot = Step(title->submenu, m->hot, direction);
        break;
    }
    case kKeyRight:
        // Right enters the submenu of the highlighted item; from any other place, an open submenu
        // included, it falls through to the next title.
        if (!m->sub && m->hot && m->hot->submenu) {
            m->sub = m->hot;
            m->subhot = Step(m->sub->submenu, nullptr, 1);
            break;
        }
        [[fallthrough]];
    case kKeyLeft: {
        // Left inside a submenu only returns to the drop-down, whose highlight is still in m->hot.
        if (key == kKeyLeft && m->sub) {
            m->sub = m->subhot = nullptr;
            break;
        }
        // Wraps at both ends: with 3 titles, left from 0 goes to 2 and right from 2 goes to 0.
        const int next = ((m->open + (key == kKeyRight ? 1 : -1)) % titles + titles) % titles;
        OpenTitle(m, next);
        m->hot = Step(TitleAt(d, next)->submenu, nullptr, 1);
        break;
    }
    case kKeyReturn: {
        ksos_menutreeinfo *chosen = m->sub ? m->subhot : m->hot;
        if (chosen && chosen->submenu) {
            m->sub = chosen;
            m->subhot = Step(chosen->submenu, nullptr, 1);
            break;
        }
        if (Choosable(m, chosen)) {
            Choose(d, m, chosen);
            // Choose has already closed the menu and redrawn the strip, so the redraw below is
            // skipped.
            return 1;
        }
        break;
    }
    default: break;
    }
    DrawMenuStrip(d);
    return 1;
}

constexpr ksos_menulinks kLinks = {StripMouse, StripKey};

} // namespace

int32_t MenuBandHeight(displayarrayinfo *d) {
    if (!d->menu || d->fullscreen) return 0;
    fontinfo *font = StripFont();
    return (font ? font->height : 8) + kPad;
}

void DrawMenuStrip(displayarrayinfo *d) {
    displaymenuinfo *m = StripOf(d);
    displaywindowinfo *w = d->window;
    if (!m) {
        // The window must not keep pointing at the pixels of a strip it no longer shows.
        if (w) w->menupixels = nullptr;
        return;
    }
    // The buffer covers the picture as well as the band, since drop-downs hang over the picture.
    const int32_t width = std::max(1, w->width), height = w->height + w->menuband;
    // A wrapped bitmap's rows are exactly its width long.
    std::vector<uint32_t> &work = m->pixels;
    work.assign(size_t(width) * height, 0);
    // The bitmap only wraps the buffer so that text can be rendered into it. If it cannot be
    // created, the band and the open title's background are still painted, without text or
    // drop-downs.
    bitmapinfo *target = CreateRGBBitmap(uint32_t(width), uint32_t(height), RGBBM_FOREIGN, work.data());
    fontinfo *font = StripFont();
    const striplayout l = Layout(d, m, font);
    canvas c{work, width, height, width};
    c.Fill({0, 0, width, l.band}, kBand);
    c.Fill({0, l.band - 1, width, 1}, kLine);
    const int32_t ty = (l.band - l.lineheight) / 2;
    for (size_t i = 0; i < l.titles.size(); i++) {
        const placeditem &t = l.titles[i];
        const bool open = int(i) == m->open;
        if (open) c.Fill({t.r.x, 1, t.r.w, l.band - 2}, kHotBack);
        if (target) DrawText(target, font, t.r.x + kPad, ty, t.node->title, open ? kHotText : kText);
    }
    if (l.drop.w && target) DrawLevel(c, target, font, m, l.drop, l.items, m->hot, l.lineheight);
    if (l.subdrop.w && target) DrawLevel(c, target, font, m, l.subdrop, l.subitems, m->subhot, l.lineheight);
    if (target) DeleteRGBBitmap(target);
    SetCoverage(c, l);
    // The window borrows the buffer owned by the menu record, so the pointer has to be renewed
    // after each assign, which may move the pixels.
    w->menupixels = m->pixels.data();
    w->menuwidth = width, w->menuheight = height;
    w->menuchanged = 1;
    ksos_PresentDisplayRect(w, 0, 0, 1, 1);
    ksos_PresentPendingDisplays(0);
}

const ksos_menulinks *MenuStripLinks() { return &kLinks; }
