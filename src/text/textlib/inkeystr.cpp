// InKeyStr, the modal line editor: it reads the keys and typed characters of the current display,
// shows each character at the text cursor as a layer of its own (so that it can be taken away
// again), lets the user move within the line, delete and paste, and returns the finished line,
// which is then drawn once as ordinary text.
#include "text/textlib/textlib.h"

#include "core/args.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layer.h"
#include "display/layers/layers.h"
#include "draw/drawoptions.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shaperender.h"
#include "gfx/drawmodes.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The line's limits: bytes of its text and characters.
constexpr size_t kLineBytes = 4096;
constexpr int32_t kLineChars = 1024;

// The runtime's key numbers of the keys the editor reacts to.
enum : uint32_t {
    KEY_RIGHT = 258,
    KEY_LEFT = 259,
    KEY_BACKSPACE = 271,
    KEY_TAB = 272,
    KEY_ENTER = 273,
    KEY_RETURN = 274,
    KEY_DEL = 277,
};

enum : int32_t {
    INKEY_ALL = 0,
    INKEY_ALPHANUMERICAL = 1,
    INKEY_ALPHABETICAL = 2,
    INKEY_NUMERICAL = 3,
    INKEY_HEXNUMERICAL = 4,
};

bool Held(uint32_t qualifiers, uint32_t mask) { return (qualifiers & mask) == mask; }

// One character of the line: its bytes, the layer that shows it and where it was drawn.
struct lineentry {
    std::string bytes;
    ksLayer *layer = nullptr;
    int32_t x = 0, y = 0;
};

// One call's state. The display's layer switch and right margin come back on every way out.
class lineeditor {
public:
    lineeditor(vmstateinfo *L, displayarrayinfo *d, int32_t type, int32_t maximum, bool password)
        : L_(L), d_(d), type_(type), maximum_(maximum), password_(password), savedlayers_(d->layers),
          savedright_(d->rightmargin) {}
    ~lineeditor() {
        RemoveLayers();
        d_->layers = savedlayers_;
        d_->rightmargin = savedright_;
    }

    int Start(bool cursor) {
        d_->layers = 1;
        endx_ = d_->cursorx, endy_ = d_->cursory;
        d_->rightmargin = 32768;
        return cursor ? MakeCursor() : 0;
    }

    // Inserts one character; true when the line is full and so finished.
    bool Insert(uint32_t c, int *error) {
        if (maximum_ > 0 && int32_t(chars_.size()) >= maximum_) return false;
        if (!Fits(c)) return false;
        if (int32_t(chars_.size()) >= kLineChars) return true;
        char encoded[8] = {};
        EncodeChar(encoded, c);
        const std::string bytes = encoded;
        if (bytes.empty() || bytes_ + bytes.size() > kLineBytes) return false;
        lineentry e;
        e.bytes = bytes;
        e.x = d_->cursorx, e.y = d_->cursory;
        if (int err = Draw(password_ ? "*" : bytes.c_str(), &e.layer)) {
            *error = err;
            return true;
        }
        const int32_t width = d_->cursorx - e.x;
        for (size_t i = point_; i < chars_.size(); i++) Shift(chars_[i], width);
        if (point_ < chars_.size())
            endx_ += width;
        else
            endx_ = d_->cursorx, endy_ = d_->cursory;
        chars_.insert(chars_.begin() + long(point_), e);
        bytes_ += bytes.size();
        point_++;
        PlaceCursor();
        return false;
    }

    // Inserts each character of a pasted text until one finishes the line.
    bool Paste(const char *text, int *error) {
        const bool utf8 = GetCharsetMode() != 0;
        const char *end = text + strlen(text);
        for (const char *p = text; p < end;) {
            uint32_t c = static_cast<unsigned char>(*p);
            const int used = utf8 ? DecodeUtf8CharBounded(p, end, &c) : 1;
            if (used < 1) return false;
            p += used;
            if (Insert(c, error)) return true;
        }
        return false;
    }

    // BACKSPACE removes the character before the insertion point, DEL the one at it.
    void Remove(bool before) {
        if (before ? point_ == 0 : point_ >= chars_.size()) return;
        const size_t at = before ? point_ - 1 : point_;
        lineentry e = chars_[at];
        const int32_t width = (at + 1 < chars_.size() ? chars_[at + 1].x : endx_) - e.x;
        if (e.layer) DeleteLayer(L_, e.layer, 0, nullptr, nullptr, 0);
        chars_.erase(chars_.begin() + long(at));
        bytes_ -= e.bytes.size();
        for (size_t i = at; i < chars_.size(); i++) Shift(chars_[i], -width);
        endx_ -= width;
        if (before) point_--;
        SetCursorAt(point_);
    }

    void Move(int step) {
        if (!cursor_) return; // without a cursor the insertion point stays at the end
        if (step < 0 && point_ == 0) return;
        if (step > 0 && point_ >= chars_.size()) return;
        point_ = size_t(int64_t(point_) + step);
        SetCursorAt(point_);
    }

    // Ends the input: the character layers go and the line is drawn once where it began.
    int Finish(std::string *text) {
        for (const lineentry &e : chars_) *text += e.bytes;
        const int32_t startx = chars_.empty() ? endx_ : chars_.front().x;
        const int32_t starty = chars_.empty() ? endy_ : chars_.front().y;
        RemoveLayers();
        d_->layers = savedlayers_;
        if (chars_.empty()) return 0;
        d_->cursorx = startx, d_->cursory = starty;
        const std::string shown = password_ ? std::string(chars_.size(), '*') : *text;
        textlayoutinfo request{};
        InitTextRequest(&request, GetTextEncoding());
        request.text = shown.c_str();
        return PlaceText(L_, &request, KS_TYPE_PRINT, nullptr);
    }

    bool HasCursor() const { return cursor_ != nullptr; }

private:
    bool Fits(uint32_t c) const {
        switch (type_) {
        case INKEY_ALL: return c == ' ' || IsGraphChar(c);
        case INKEY_ALPHANUMERICAL: return c == ' ' || IsAlnumChar(c);
        case INKEY_ALPHABETICAL: return c == ' ' || IsAlphaChar(c);
        case INKEY_NUMERICAL: return c >= '0' && c <= '9';
        case INKEY_HEXNUMERICAL: return c < 256 && IsXDigitLatin1(int(c));
        default: return false;
        }
    }

    // Draws a text at the cursor as a new text layer (the topmost of the picture) and advances it.
    int Draw(const char *text, ksLayer **layer) {
        textlayoutinfo request{};
        InitTextRequest(&request, GetTextEncoding());
        request.text = text;
        if (int err = PlaceText(L_, &request, KS_TYPE_PRINT, nullptr)) return err;
        bgpicarrayinfo *bgpic = CurrentDrawTarget();
        *layer = bgpic ? GetLayerByIndex(bgpic, CountLayers(bgpic)) : nullptr;
        return 0;
    }

    void Shift(lineentry &e, int32_t dx) {
        e.x += dx;
        if (e.layer && dx) PlaceLayer(L_, e.layer, nullptr, dx, 0, PLACEF_XOFFSET | PLACEF_YOFFSET, nullptr);
    }

    // The box of one backing-scale unit by one font height in the text colour, as a layer.
    int MakeCursor() {
        double scale = 1;
        ksos_GetBackingScale(&scale);
        const int32_t width = std::isfinite(scale) && scale >= 1 ? int32_t(scale) : 1;
        const textstateinfo *st = GetTextState();
        const int32_t height = st->font ? st->font->height : GetCurrentFont()->height;
        drawstyleinfo style{};
        style.fillstyle = FILLCOLOR;
        style.drawpen = st->pen;
        int32_t corners[4] = {0, 0, 0, 0};
        drawtransforminfo tf;
        drawattrinfo at;
        InitDrawOptions(&tf, &at, 0, 0, 0, 0);
        if (int err = DrawBoxShape(L_, nullptr, nullptr, &style, d_->cursorx, d_->cursory, width, height,
                                   st->color, corners, DrawModes().palettemode, &tf, &at, 0))
            return err;
        bgpicarrayinfo *bgpic = CurrentDrawTarget();
        cursor_ = bgpic ? GetLayerByIndex(bgpic, CountLayers(bgpic)) : nullptr;
        return 0;
    }

    void PlaceCursor() {
        if (cursor_) PlaceLayer(L_, cursor_, nullptr, d_->cursorx, d_->cursory, 0, nullptr);
    }

    // The insertion point at character i: the text cursor and the cursor box go there.
    void SetCursorAt(size_t i) {
        if (i < chars_.size())
            d_->cursorx = chars_[i].x, d_->cursory = chars_[i].y;
        else
            d_->cursorx = endx_, d_->cursory = endy_;
        PlaceCursor();
    }

    void RemoveLayers() {
        for (lineentry &e : chars_)
            if (e.layer) {
                DeleteLayer(L_, e.layer, 0, nullptr, nullptr, 0);
                e.layer = nullptr;
            }
        if (cursor_) DeleteLayer(L_, cursor_, 0, nullptr, nullptr, 0);
        cursor_ = nullptr;
    }

    vmstateinfo *L_;
    displayarrayinfo *d_;
    int32_t type_, maximum_;
    bool password_;
    uint32_t savedlayers_;
    int32_t savedright_;
    std::vector<lineentry> chars_;
    size_t point_ = 0, bytes_ = 0;
    int32_t endx_ = 0, endy_ = 0; // the position behind the line
    ksLayer *cursor_ = nullptr;
};

// The refusals by the current drawing target, the plugins and the refresh batch.
int CheckInKeyStrTarget(displayarrayinfo *d) {
    switch (d->targetkind) {
    case KS_TYPE_BGPIC: return ERR_SELECTBG;
    case KS_TYPE_BRUSH: return d->doublebuffer ? ERR_ENDDOUBLEBUFFER : ERR_SELECTBRUSH;
    case KS_TYPE_ANIM: return ERR_SELECTANIM;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (IsModalForbidden()) return ERR_FORBIDMODAL;
    if (d->blit.refreshbatch) return ERR_BEGINREFRESH;
    return 0;
}

// The queued events, copied and dropped under the queue's mutex.
std::vector<oseventcopyinfo> TakeQueuedEvents(vmstateinfo *L) {
    std::vector<oseventcopyinfo> events;
    LockOSEventQueue();
    oseventcopyinfo e{};
    for (uint32_t n = 0; PeekOSEvent(L, n, &e, 0); n++) events.push_back(e);
    if (!events.empty()) DropOSEvents(L, uint32_t(events.size() - 1), 0);
    UnlockOSEventQueue();
    for (oseventcopyinfo &c : events) c.payload = nullptr; // dropped with their entries
    return events;
}

// Whether a quit request waits in the queue, and whether anything does.
bool QuitQueued(bool *any = nullptr) {
    LockOSEventQueue();
    bool quit = false;
    if (any) *any = OSEventQueueHead() != nullptr;
    for (oseventinfo *e = OSEventQueueHead(); e && !quit; e = e->next) quit = e->type == OSEV_QUIT;
    UnlockOSEventQueue();
    return quit;
}

// Ctrl+V, or the Command (GUI) key + V: the clipboard's text goes in.
bool IsPasteKey(const oseventcopyinfo &e) {
    const bool modifier = Held(e.qualifiers, KSQUAL_LCONTROL) || Held(e.qualifiers, KSQUAL_RCONTROL) ||
                          Held(e.qualifiers, KSQUAL_LCOMMAND) || Held(e.qualifiers, KSQUAL_RCOMMAND);
    return modifier && (e.keycode == 'v' || e.keycode == 'V' || e.keycode == 22);
}

// One event: true when it finishes the line (*error set when it ends the command).
bool HandleEvent(vmstateinfo *L, lineeditor &ed, displayarrayinfo *d, const oseventcopyinfo &e, int *error) {
    if (e.type == OSEV_QUIT) return true;
    if (e.type == OSEV_CHARACTER) return ed.Insert(e.keycode, error);
    if (e.type != OSEV_KEY || !e.state) return false;
    if (IsPasteKey(e)) {
        ksos_clipboardinfo clip{};
        int kind = 0;
        if (int err = ksos_GetClipboard(L, &clip, &kind)) {
            ksos_Beep();
            *error = err;
            return true;
        }
        bool finished = false;
        if (kind == KSOS_CLIP_TEXT && clip.text && clip.text[0])
            finished = ed.Paste(clip.text, error);
        else
            ksos_Beep();
        ksos_FreeMem(clip.text);
        ksos_FreeMem(clip.argb);
        return finished;
    }
    switch (e.keycode) {
    case KEY_RIGHT: ed.Move(1); return false;
    case KEY_LEFT: ed.Move(-1); return false;
    case KEY_BACKSPACE: ed.Remove(true); return false;
    case KEY_DEL: ed.Remove(false); return false;
    case KEY_TAB: return ed.Insert(' ', error);
    case KEY_ENTER:
    case KEY_RETURN: {
        const fontinfo *font = GetTextState()->font ? GetTextState()->font : GetCurrentFont();
        d->cursorx = d->leftmargin;
        d->cursory += font ? font->height : 0;
        return true;
    }
    default: return false;
    }
}

} // namespace

int Cmd_InKeyStr(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const int32_t type = ArgInt(L, 1);
    int32_t maximum = OptArgInt(L, 2, 0);
    const bool password = OptArgInt(L, 3, 0) != 0;
    const bool cursor = OptArgInt(L, 4, 0) != 0;
    if (maximum < 0 || maximum > kLineChars) maximum = 0;
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (int err = CheckInKeyStrTarget(d)) return err;
    std::string text;
    {
        lineeditor ed(L, d, type, maximum, password);
        if (int err = ed.Start(cursor)) return err;
        int error = 0;
        bool finished = false;
        while (!finished && !error) {
            for (const oseventcopyinfo &e : TakeQueuedEvents(L)) {
                if (finished || error) break;
                finished = HandleEvent(L, ed, d, e, &error);
            }
            if (finished || error) break;
            int code = 0;
            if (PollEvents(L, EVREASON_BLOCKING, &code) || vm_GetUserAbort()) {
                // A quit request finishes the line; any other stop ends the command.
                if (QuitQueued()) continue;
                error = code ? code : ERR_USERABORT;
                break;
            }
            bool queued = false;
            QuitQueued(&queued);
            if (!queued) error = WaitForEvents(L, EVREASON_BLOCKING);
        }
        if (error) return error;
        if (int err = ed.Finish(&text)) return err;
    }
    vm_PushStringLen(L, text.data(), text.size());
    return 1;
}
