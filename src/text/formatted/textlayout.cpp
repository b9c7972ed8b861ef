// Laying out formatted text: one pass over the text builds styled runs line by line (tags, word
// wrap, soft hyphens, tab stops, list items and their bullets), then the lines are aligned and the
// block's extent is taken.
#include "text/formatted/textlayout.h"

#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "text/formatted/texttags.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

// Turns tagged text into positioned runs, with MeasureStyledText supplying every width.
// LayoutFormattedText checks the request and starts a layout object, whose Run walks the bytes:
// characters gather in word_, AddWord decides on a line break and moves the word into the pending
// run, and Flush measures that run and stores it in the block. The pen penx_ and line position y_
// are shared by all these steps, so pending text must be flushed before the pen jumps or the line
// changes. Extent has to run before Align, which needs the block width, and again after it because
// the runs have moved.
void InitTextOptions(textlayoutinfo *request, int32_t encoding) {
    request->encoding = encoding;
    request->align = TEXTALIGN_LEFT;
    request->framecount = 1;
    for (int i = 0; i < kTextLevels; i++) {
        request->listbullet[i] = BULLET_DASH;
        request->listindent[i] = 4;
        request->listoffset[i] = 0;
        request->listspacing[i] = 0;
    }
}

// Directions run clockwise from 0, straight up, in steps of 45 degrees, with y growing downwards;
// direction 3 and size 2 give (2, 2). A direction outside 0 to 7 falls back to kShadowSouthEast.
void TextShadowOffset(int32_t direction, int32_t size, int32_t *dx, int32_t *dy) {
    static const int8_t kx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, ky[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    if (direction < 0 || direction > 7) direction = kShadowSouthEast;
    *dx = kx[direction] * size, *dy = ky[direction] * size;
}

void ClampFontStyle(textstateinfo *style) {
    style->shadowsize = std::clamp(style->shadowsize, 1, 64);
    style->bordersize = std::clamp(style->bordersize, 1, 64);
    if (style->shadowdir >= 8 || style->shadowdir < 0) style->shadowdir = kShadowSouthEast;
}

// Returns the styles handed to the font engine; whatever is missing from the result has to be
// emulated by the caller. With anti-aliasing the engine gets bold and italic in any case, while
// underlining, and all three without anti-aliasing, depend on the font having the style.
uint32_t EngineTextStyles(fontinfo *font, uint32_t flags) {
    uint32_t pass = flags & TEXTSTYLE_ANTIALIAS;
    if (flags & TEXTSTYLE_ANTIALIAS) pass |= flags & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC);
    for (uint32_t bit : {TEXTSTYLE_BOLD, TEXTSTYLE_ITALIC, TEXTSTYLE_UNDERLINED})
        if ((flags & bit) && HasNativeFontStyle(font, bit)) pass |= bit;
    return pass;
}

int MeasureStyledText(const char *text, size_t length, int32_t encoding, textextentinfo *out,
                      const textstateinfo *style) {
    *out = textextentinfo{};
    fontinfo *font = style->font;
    uint32_t flags = style->style;
    // Measured as drawn: emulated bold and italic keep the plain advances (and widen below).
    const uint32_t emulated =
        font ? (flags & ~EngineTextStyles(font, flags)) & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC) : 0;
    int err = MeasureFontText(font, text, length, flags & ~emulated, encoding, out);
    if (err) return err;
    // The font's full line height replaces the measured one, so the height does not vary with the
    // characters in the text.
    if (font) out->height = font->height;
    int32_t baseline = font ? font->baseline : 0;
    if ((flags & TEXTSTYLE_BOLD) && !(flags & TEXTSTYLE_ANTIALIAS) &&
        !HasNativeFontStyle(font, TEXTSTYLE_BOLD))
        out->right += 1;
    if ((flags & TEXTSTYLE_ITALIC) && !(flags & TEXTSTYLE_ANTIALIAS) &&
        !HasNativeFontStyle(font, TEXTSTYLE_ITALIC)) {
        // The emulated slant moves one pixel for every two rows, pivoting on the baseline: height
        // 16 and baseline 12 push the top 6 pixels to the right and the bottom 2 to the left.
        out->right += baseline / 2;
        out->left -= (out->height - baseline) / 2;
    }
    // Slanted or overhanging glyphs can reach past the advance width, so the larger of the two
    // counts. This must follow the bold and italic corrections to right.
    out->effectivewidth = std::max(out->width, out->right + 1);
    if (flags & TEXTSTYLE_EDGE) {
        int32_t b = style->bordersize;
        out->extendtop = out->extendleft = -b;
        out->extendbottom = out->extendright = b;
    }
    if (flags & TEXTSTYLE_SHADOW) {
        int32_t dx = 0, dy = 0;
        TextShadowOffset(style->shadowdir, style->shadowsize, &dx, &dy);
        // Edge and shadow overlap rather than add up: a border of 1 with a shadow of (3, 3)
        // extends the text by 1 to the left and top and by 3 to the right and bottom.
        out->extendtop = std::min(out->extendtop, dy);
        out->extendbottom = std::max(out->extendbottom, dy);
        out->extendleft = std::min(out->extendleft, dx);
        out->extendright = std::max(out->extendright, dx);
    }
    return 0;
}

// ---- Bullets ----

namespace {

// The roman numeral of n by the greedy rule, in lower or upper case.
std::string Roman(uint64_t n, bool upper) {
    static const uint32_t values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char *lower[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    static const char *capital[] = {"M", "CM", "D", "CD", "C", "XC", "L", "XL", "X", "IX", "V", "IV", "I"};
    std::string out;
    // The length test stops huge numbers from producing millions of letters. A two-letter step may
    // pass 63 by one, which FormatBulletLabel cuts off again.
    for (int i = 0; i < 13 && out.size() < 63; i++)
        while (n >= values[i] && out.size() < 63) {
            out += (upper ? capital : lower)[i];
            n -= values[i];
        }
    return out;
}

constexpr size_t kLabelMax = 63;

} // namespace

// Builds the label of item index, counted from 0, and returns an empty string for kinds that are
// not numbered. Plain, single and double forms give "3. ", "3) " and "(3) " for index 2. The
// arithmetic relies on the numbered kinds being consecutive, in groups of three.
std::string FormatBulletLabel(int32_t kind, uint32_t index) {
    if (kind < BULLET_NUMERIC || kind > BULLET_UROMANDOUBLE) return {};
    std::string label;
    int form = (kind - BULLET_NUMERIC) % 3; // 0 plain, 1 single, 2 double
    if (kind <= BULLET_NUMERICDOUBLE) {
        // Widened before adding 1, so the largest index does not wrap to 0.
        label = std::to_string(uint64_t(index) + 1);
    } else if (kind <= BULLET_UALPHADOUBLE) {
        // After z the letter is doubled, not carried: index 27 gives 27 % 26 = 1 and 27 / 26 + 1 =
        // 2, that is "bb".
        char letter = static_cast<char>((kind <= BULLET_LALPHADOUBLE ? 'a' : 'A') + index % 26);
        label.assign(std::min<size_t>(index / 26 + 1, kLabelMax), letter);
    } else {
        label = Roman(uint64_t(index) + 1, kind >= BULLET_UROMAN);
    }
    if (label.size() > kLabelMax) label.resize(kLabelMax);
    std::string text = form == 0 ? label + ". " : form == 1 ? label + ") " : "(" + label + ") ";
    if (text.size() > kLabelMax) text.resize(kLabelMax);
    return text;
}

namespace {

// The symbol of a symbol bullet kind, followed by its blank.
std::string BulletSymbol(int32_t kind, int32_t encoding, const fontinfo *font) {
    struct symbol {
        int32_t kind;
        const char *latin1, *utf8bitmap, *utf8;
    };
    static const symbol table[] = {
        {BULLET_DASH, "-", "-", "-"},
        {BULLET_CROSS, "\xD7", "\xC3\x97", "\xC3\x97"},
        {BULLET_CIRCLE, "*", "*", "\xE2\x80\xA2"},
        {BULLET_BOX, "\xB7", "\xC2\xB7", "\xE2\x96\xAA"},
        {BULLET_CHECKMARK, "-", "-", "\xE2\x9C\x93"},
        {BULLET_ARROW, "\xBB", "\xC2\xBB", "\xE2\x80\xA3"},
        {BULLET_DIAMOND, "-", "-", "\xE2\x97\x86"},
        {BULLET_HOLLOWCIRCLE, "-", "-", "\xE2\x97\xA6"},
    };
    // Fonts of the bitmap and colour kinds take their UTF-8 symbols from a separate column; a
    // missing font counts as neither.
    bool bitmap = font && (font->fontkind == FONTKIND_BITMAP || font->fontkind == FONTKIND_COLOR);
    for (const symbol &s : table)
        if (s.kind == kind)
            return std::string(encoding == ENCODING_UTF8 ? (bitmap ? s.utf8bitmap : s.utf8) : s.latin1) + " ";
    return "- ";
}

// A code point as UTF-8 (or as one byte in ISO-8859-1 when it fits) followed by a blank.
std::string CodePointBullet(uint32_t cp, int32_t encoding) {
    std::string out;
    if (encoding != ENCODING_UTF8) {
        // A single byte cannot hold a code point above 0xFF, so a question mark stands in for it.
        out += static_cast<char>(cp <= 0xFF ? cp : '?');
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x2022 becomes E2 80 A2.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The highest Unicode code point is the ceiling, so the value always fits the four-byte
        // form.
        cp = std::min<uint32_t>(cp, 0x10FFFF);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out + " ";
}

constexpr int64_t kLayoutLimit = int64_t(1) << 24;

bool IsNumbered(int32_t kind) { return kind >= BULLET_NUMERIC && kind <= BULLET_UROMANDOUBLE; }

// A word fragment of one style.
struct fragment {
    textstateinfo style;
    std::string bytes;
};

// Compares raw bytes, padding included. A difference that lies only in padding costs an extra run
// but never gives text the wrong style.
bool SameStyle(const textstateinfo &a, const textstateinfo &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The working state of one layout. Text passes through three stages: word_ holds the fragments of
// the word being read, pend_ the text of one style already placed on the line, and block_->runs
// the measured result. The counters and list levels start from their initial values and are not
// reset, so an object serves for a single Run.
class layout {
public:
    layout(vmstateinfo *L, textlayoutinfo *req, int raw, int print, int record, textblockinfo *block)
        : L_(L), req_(req), raw_(raw), print_(print), block_(block) {
        // Tables the request brings are replayed; only missing ones are recorded.
        recordwrap_ = record && req->wraptable.empty();
        recordtabs_ = record && req->recordedtabs.empty();
    }

    int Run(int32_t origin);

private:
    vmstateinfo *L_;
    textlayoutinfo *req_;
    int raw_, print_;
    bool recordwrap_ = false, recordtabs_ = false;
    textblockinfo *block_;
    const char *text_ = nullptr;
    textstateinfo cur_{};
    textcolorstack stack_;
    // A wrap_ of 0 or less turns wrapping off. lm_ is non-zero only when printing, where tab stops
    // count from the page edge and the pen from the left margin.
    int32_t fontheight_ = 0, lineheight_ = 0, wrap_ = 0, lm_ = 0;
    // The pending run.
    std::string pend_;
    textstateinfo pendstyle_{};
    // Where the pending run starts; penx_ is already at its end.
    int64_t pendx_ = 0;
    // Set when the pending run begins with a word's first fragment; justification widens the gaps
    // before such runs.
    uint32_t pendword_ = 0;
    // Positions are kept in 64 bits and a text that leaves kLayoutLimit fails with ERR_MEM, since
    // no bitmap could hold it; run positions therefore always fit 32 bits.
    int64_t penx_ = 0, y_ = 0;
    uint32_t line_ = 0, item_ = 0;
    size_t linefirst_ = 0; // first run of the current line
    // lineword_ permits a wrap, since a line must hold a word before another can be moved down.
    // hyphenpending_ says that the last word ended at a soft hyphen, which becomes visible only if
    // the line breaks there.
    bool lineword_ = false, hyphenpending_ = false;
    // Counts words over the whole text, not per line; the wrap table stores these numbers.
    int32_t wordno_ = 0;
    // The next entries to use when recorded wraps and tabs are replayed.
    size_t wrapnext_ = 0, tabnext_ = 0;
    std::vector<fragment> word_;
    bool wordhyphen_ = false;
    // Lists.
    int32_t depth_ = 0, prevdepth_ = 0, deepest_ = 0, nextlevel_ = 0;
    // Maps a nesting depth to the slot of the request's list settings that it uses.
    int32_t levelindex_[kTextLevels + 1] = {};
    int64_t counter_[kTextLevels + 1] = {};
    // Zero means that the label column of this depth has not been measured yet.
    int32_t labelwidth_[kTextLevels + 1] = {};
    bool firstitem_ = true;

    // MeasureStyledText clears the extent first, so *w is set even when an error is returned.
    int SpaceWidth(const textstateinfo &style, int32_t *w) {
        textextentinfo e;
        int err = MeasureStyledText(" ", 1, req_->encoding, &e, &style);
        *w = e.width;
        return err;
    }
    int Flush();
    int EndLine(bool trimallowed);
    int NewLine();
    int AddWord();
    int AddSpace();
    int Tab();
    int BeginItem(size_t at);
    int LeadingTabs(size_t *at);
    int Align();
    void Extent();
    bool OutOfRange() const {
        return std::max({std::llabs(penx_), std::llabs(pendx_), std::llabs(y_)}) > kLayoutLimit;
    }
    // Every newly opened level may take a fresh settings slot, so the number can outgrow the
    // tables; further levels share the last slot.
    int32_t LevelIndex(int32_t depth) const { return std::min(levelindex_[depth], kTextLevels - 1); }
};

int layout::Flush() {
    if (pend_.empty()) return 0;
    // Has to come before the casts to 32 bits below.
    if (OutOfRange()) return ERR_MEM;
    textruninfo run{};
    run.text = std::move(pend_);
    pend_.clear();
    run.x = int32_t(pendx_), run.y = int32_t(y_), run.style = pendstyle_, run.wordstart = pendword_,
    run.itemindex = item_;
    int err = MeasureStyledText(run.text.data(), run.text.size(), req_->encoding, &run.extent, &run.style);
    if (err) return err;
    // The pen was advanced by the sum of word and blank widths; measuring the run as a whole
    // replaces that estimate, so kerning between the pieces does not build up an error.
    penx_ = run.x + run.extent.width;
    block_->runs.push_back(std::move(run));
    pendword_ = 0;
    return 0;
}

// Finishes the current line's runs: the last run loses its trailing blanks when the line is not
// left-aligned or the run is underlined.
int layout::EndLine(bool trimallowed) {
    int err = Flush();
    if (err) return err;
    auto &runs = block_->runs;
    // The test against linefirst_ keeps an empty line from trimming the last run of the line
    // above. Bullets are left alone because their labels end in a blank on purpose to separate
    // them from the text.
    if (trimallowed && runs.size() > linefirst_) {
        textruninfo &last = runs.back();
        if (!last.bullet && (req_->align != TEXTALIGN_LEFT || (last.style.style & TEXTSTYLE_UNDERLINED))) {
            size_t n = last.text.size();
            while (n && last.text[n - 1] == ' ') n--;
            if (n != last.text.size()) {
                last.text.resize(n);
                if (n == 0) {
                    // A run of blanks only disappears altogether. The pen is not moved back in
                    // either case, so endx still includes trimmed blanks.
                    runs.pop_back();
                } else {
                    err = MeasureStyledText(last.text.data(), n, req_->encoding, &last.extent, &last.style);
                    if (err) return err;
                }
            }
        }
    }
    linefirst_ = runs.size();
    return 0;
}

int layout::NewLine() {
    int err = EndLine(true);
    if (err) return err;
    y_ += lineheight_;
    // Back to 0, not to the origin given to Run, which offsets the first line only.
    penx_ = 0;
    line_++;
    lineword_ = false;
    hyphenpending_ = false;
    block_->lines++;
    return 0;
}

int layout::AddSpace() {
    // After a blank the line can break without a hyphen, so a pending soft hyphen is dropped.
    hyphenpending_ = false;
    // Justified text stores no blanks: each blank ends the run and only moves the pen, which
    // leaves gaps between runs that Align can widen.
    if (req_->align == TEXTALIGN_JUSTIFIED) {
        int err = Flush();
        if (err) return err;
        int32_t w = 0;
        err = SpaceWidth(cur_, &w);
        penx_ += w;
        return err;
    }
    if (!pend_.empty() && !SameStyle(pendstyle_, cur_)) {
        int err = Flush();
        if (err) return err;
    }
    if (pend_.empty()) pendx_ = penx_, pendstyle_ = cur_;
    int32_t w = 0;
    int err = SpaceWidth(cur_, &w);
    pend_ += ' ';
    penx_ += w;
    return err;
}

int layout::AddWord() {
    if (word_.empty()) return 0;
    int encoding = req_->encoding;
    // Measure the word's fragments; a word that ends at a soft hyphen is measured with its "-".
    int32_t advance = 0, right = 0;
    std::vector<int32_t> widths(word_.size());
    for (size_t i = 0; i < word_.size(); i++) {
        textextentinfo e;
        std::string bytes = word_[i].bytes;
        // The hyphen has to fit if the line is to break after this word, so it counts in the width
        // tested against the margin. Its own width is taken off again for the pen: "co-" at 18
        // with a hyphen of 5 advances by 13.
        if (wordhyphen_ && i + 1 == word_.size()) bytes += '-';
        int err = MeasureStyledText(bytes.data(), bytes.size(), encoding, &e, &word_[i].style);
        if (err) return err;
        widths[i] = e.width;
        if (wordhyphen_ && i + 1 == word_.size()) {
            textextentinfo h;
            err = MeasureStyledText("-", 1, encoding, &h, &word_[i].style);
            if (err) return err;
            widths[i] -= h.width;
        }
        if (i + 1 == word_.size()) right = advance + e.effectivewidth + e.extendright;
        advance += widths[i];
    }
    bool wrap = false;
    // A supplied wrap table decides alone: lines break before the recorded word numbers and the
    // wrap width is not consulted. This repeats the same breaks even if the widths have changed.
    if (!recordwrap_ && !req_->wraptable.empty()) {
        if (wrapnext_ < req_->wraptable.size() && req_->wraptable[wrapnext_] == wordno_) {
            wrap = true;
            wrapnext_++;
        }
    } else if (wrap_ > 0 && lineword_ && int64_t(penx_) + right > wrap_) {
        // With a wrap width of 100 and the pen at 70, a word reaching 35 further ends at 105 and
        // moves down. The first word of a line stays however wide it is, as a new line would not
        // help it.
        wrap = true;
    }
    if (wrap) {
        // The hyphen must join the pending run before NewLine flushes it.
        if (hyphenpending_ && !pend_.empty()) {
            pend_ += '-';
        }
        // Saved here because NewLine clears the flag.
        bool hyphened = hyphenpending_;
        int err = NewLine();
        if (err) return err;
        // This run now ends in a hyphen that the request's text does not contain.
        if (hyphened && !block_->runs.empty()) block_->runs[block_->runs.size() - 1].owntext = 1;
        if (recordwrap_) req_->wraptable.push_back(wordno_);
    }
    bool first = true;
    for (size_t i = 0; i < word_.size(); i++) {
        if (!pend_.empty() && !SameStyle(pendstyle_, word_[i].style)) {
            int err = Flush();
            if (err) return err;
        }
        if (pend_.empty()) {
            pendx_ = penx_, pendstyle_ = word_[i].style;
            // Only the first fragment marks a word start. A style change inside a word also begins
            // a run, but justification must not pull the word apart there.
            if (first) pendword_ = 1;
        }
        first = false;
        pend_ += word_[i].bytes;
        penx_ += widths[i];
    }
    lineword_ = true;
    // The soft hyphen matters from now on to the next word, which decides whether the line breaks
    // here.
    hyphenpending_ = wordhyphen_;
    wordhyphen_ = false;
    word_.clear();
    wordno_++;
    return 0;
}

int layout::Tab() {
    // Without tab stops, outside lists and printing, a TAB is just a blank.
    if (!req_->listmode && req_->tabcount == 0 && !print_) return AddSpace();
    int32_t choice = -1;
    if (!recordtabs_ && !req_->recordedtabs.empty()) {
        // A replayed -1, or an index beyond the stops the request has now, leads to a new line.
        if (tabnext_ < req_->recordedtabs.size()) choice = req_->recordedtabs[tabnext_++];
        if (choice >= std::clamp(req_->tabcount, 0, kTextLevels)) choice = -1;
    } else {
        int32_t stops = std::clamp(req_->tabcount, 0, kTextLevels);
        // Takes the first stop in array order to the right of the pen. With left margin 20, pen 50
        // and stops 40 and 80, the pen is at 70 on the page, so stop 80 is chosen and the pen
        // moves to 80 - 20 = 60.
        for (int32_t i = 0; i < stops; i++)
            if (req_->tabs[i] > int64_t(lm_) + penx_) {
                choice = i;
                break;
            }
        // A stop at or past the wrap width would leave no room for text, so the text goes to a new
        // line instead.
        if (choice >= 0 && wrap_ > 0 && int64_t(req_->tabs[choice]) - lm_ >= wrap_) choice = -1;
        if (recordtabs_) req_->recordedtabs.push_back(choice);
    }
    hyphenpending_ = false;
    if (choice < 0) return NewLine();
    // Flush sets the pen from the run it stores, so the jump to the stop has to follow it.
    int err = Flush();
    penx_ = int64_t(req_->tabs[choice]) - lm_;
    return err;
}

// The leading TABs of a list line open deeper levels and indent the item.
int layout::LeadingTabs(size_t *at) {
    int32_t depth = 0;
    int64_t x = 0;
    while (text_[*at] == '\t') {
        if (depth + 1 >= kTextLevels) return ERR_INTERNAL;
        depth++;
        if (depth > deepest_) {
            // In a simple list the depth itself is the settings slot. Otherwise each level opened
            // takes the next slot, also when a depth is reopened, so two sublists at the same
            // depth can have different bullets.
            levelindex_[depth] = req_->simplelist ? depth : ++nextlevel_;
            counter_[depth] = req_->listoffset[LevelIndex(depth)];
            labelwidth_[depth] = 0;
            deepest_ = depth;
        }
        int32_t space = 0;
        int err = SpaceWidth(cur_, &space);
        if (err) return err;
        // Indents are counted in blanks of the current style and add up over the levels: indents
        // of 4 and blanks 5 pixels wide move the item by 20 per TAB.
        x += int64_t(req_->listindent[LevelIndex(depth)]) * space;
        (*at)++;
    }
    depth_ = depth;
    penx_ = x;
    return 0;
}

// The start of a list item: level bookkeeping, item spacing and the bullet run.
int layout::BeginItem(size_t at) {
    // Going back to a shallower level forgets the deeper ones, so the next sublist is opened
    // afresh by LeadingTabs and its numbering starts again.
    if (depth_ < prevdepth_) {
        for (int32_t d = depth_ + 1; d <= kTextLevels; d++) counter_[d] = 0, labelwidth_[d] = 0;
        deepest_ = depth_;
    }
    // Between two items of different depth the spacing of the shallower level applies. It is added
    // to the line step that NewLine has already taken.
    if (!firstitem_) y_ += req_->listspacing[LevelIndex(std::min(prevdepth_, depth_))];
    firstitem_ = false;
    prevdepth_ = depth_;
    int32_t kind = req_->listbullet[LevelIndex(depth_)];
    if (kind == BULLET_NONE) return 0;
    textstateinfo bulletstyle = cur_;
    bulletstyle.color = cur_.bulletcolor;
    bulletstyle.pen = cur_.bulletpen;
    bulletstyle.style &= ~(TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED);
    int encoding = req_->encoding;
    textruninfo run{};
    if (OutOfRange()) return ERR_MEM;
    run.x = int32_t(penx_), run.y = int32_t(y_), run.style = bulletstyle, run.bullet = 1,
    run.bulletkind = uint32_t(kind);
    run.itemindex = item_;
    if (IsNumbered(kind)) {
        // Measured once per level and kept until the level closes, so all its items share one
        // label column.
        if (labelwidth_[depth_] == 0) {
            // The widest label of this item and the following items at exactly this depth.
            int64_t number = counter_[depth_];
            size_t p = at;
            for (;;) {
                std::string label = FormatBulletLabel(kind, uint32_t(number));
                textextentinfo e;
                int err = MeasureStyledText(label.data(), label.size(), encoding, &e, &bulletstyle);
                if (err) return err;
                labelwidth_[depth_] = std::max(labelwidth_[depth_], e.width);
                number++;
                bool found = false;
                // Finds the next line at this depth. Deeper lines belong to sublists and are
                // passed over; a shallower line or the end of the text ends the search.
                while (text_[p]) {
                    if (text_[p++] != '\n') continue;
                    int32_t tabs = 0;
                    while (text_[p + size_t(tabs)] == '\t') tabs++;
                    if (tabs < depth_) break;
                    if (tabs == depth_) {
                        found = true;
                        break;
                    }
                }
                if (!found) break;
            }
        }
        run.text = FormatBulletLabel(kind, uint32_t(counter_[depth_]));
        counter_[depth_]++;
        int err = MeasureStyledText(run.text.data(), run.text.size(), encoding, &run.extent, &bulletstyle);
        if (err) return err;
        // The pen moves by the widest label, not by this one, so the text after "9. " lines up
        // with the text after "10. ".
        penx_ += labelwidth_[depth_];
    } else {
        // Numbered kinds are already handled, so any value above the symbol kinds is itself the
        // code point to show.
        run.text = kind <= BULLET_HOLLOWCIRCLE ? BulletSymbol(kind, encoding, cur_.font)
                                               : CodePointBullet(uint32_t(kind), encoding);
        int err = MeasureStyledText(run.text.data(), run.text.size(), encoding, &run.extent, &bulletstyle);
        if (err) return err;
        penx_ += run.extent.width;
    }
    block_->runs.push_back(std::move(run));
    return 0;
}

int layout::Align() {
    auto &runs = block_->runs;
    if (runs.empty()) return 0;
    int32_t space = 0;
    int err = SpaceWidth(req_->style, &space);
    if (err) return err;
    int64_t rightmost = INT32_MIN;
    for (const textruninfo &r : runs) rightmost = std::max<int64_t>(rightmost, int64_t(r.x) + r.extent.right);
    // block_->width comes from the first Extent call, which makes that call a precondition of
    // aligning.
    int64_t limit = std::min<int64_t>(rightmost, int64_t(block_->width) - 2);
    int32_t align = req_->align;
    if (align == TEXTALIGN_LEFT) return 0;
    // Runs are stored in line order, so neighbours with the same y form one line.
    for (size_t first = 0; first < runs.size();) {
        size_t end = first;
        while (end < runs.size() && runs[end].y == runs[first].y) end++;
        const textruninfo &last = runs[end - 1];
        int64_t d = limit - (int64_t(last.x) + last.extent.right);
        if (align == TEXTALIGN_RIGHT || align == TEXTALIGN_CENTER) {
            int64_t shift = align == TEXTALIGN_RIGHT ? d : d / 2;
            for (size_t i = first; i < end; i++) runs[i].x = int32_t(runs[i].x + shift);
        } else if (align == TEXTALIGN_JUSTIFIED && d >= 1) {
            size_t starts = 0;
            for (size_t i = first + 1; i < end; i++) starts += runs[i].wordstart;
            // Only a run exactly one line height below makes this an inner line. A line before an
            // empty line, or before extra item spacing, therefore counts as a last line too.
            bool lastline = true;
            for (size_t i = end; i < runs.size(); i++)
                if (runs[i].y == runs[first].y + lineheight_) lastline = false;
            bool stretch = starts > 0;
            // A last line is stretched only when it is nearly full. With 4 gaps and blanks of 4
            // pixels, a rest of 30 gives 30 / 5 = 6, within 8, and is spread; a rest of 90 gives
            // 18 and the line stays ragged.
            if (stretch && lastline) stretch = d / int64_t(starts + 1) <= 2 * int64_t(space);
            if (stretch) {
                // The remainder goes to the first gaps, one pixel each, so the line ends exactly
                // at the limit: 10 pixels over 3 gaps shift the words by 4, 7 and 10.
                int64_t each = d / int64_t(starts), extra = d % int64_t(starts), shift = 0;
                size_t k = 0;
                for (size_t i = first + 1; i < end; i++) {
                    if (runs[i].wordstart) shift += each + (int64_t(k++) < extra ? 1 : 0);
                    runs[i].x = int32_t(runs[i].x + shift);
                }
            }
        }
        first = end;
    }
    return 0;
}

// The block's extent over all runs, effect extensions included.
void layout::Extent() {
    // Starting at zero keeps the layout's origin inside the box even when all runs lie to one side
    // of it.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (const textruninfo &r : block_->runs) {
        const textextentinfo &e = r.extent;
        left = std::min<int64_t>(left, int64_t(r.x) + std::min(0, e.left) + e.extendleft);
        top = std::min<int64_t>(top, int64_t(r.y) + e.extendtop);
        right = std::max<int64_t>(right, int64_t(r.x) + e.effectivewidth + e.extendright);
        bottom = std::max<int64_t>(bottom, int64_t(r.y) + fontheight_ + e.extendbottom);
    }
    int64_t width = right - left;
    // A wrapped block is at least as wide as its wrap width, measured from a possibly negative
    // left edge: left -2 and wrap 100 give at least 102.
    if (wrap_ > 0 && int64_t(wrap_) - left < width) width = int64_t(wrap_) - left;
    // The last line counts even without runs, so a trailing newline adds to the height.
    int64_t height = std::max<int64_t>(bottom, int64_t(block_->lasty) + fontheight_) + 1 - top;
    if (block_->runs.empty()) width = 1, height = std::max(fontheight_, 1); // nothing left after trimming
    block_->left = int32_t(std::max<int64_t>(left, INT32_MIN));
    block_->top = int32_t(std::max<int64_t>(top, INT32_MIN));
    block_->width = int32_t(std::clamp<int64_t>(width, 1, INT32_MAX));
    block_->height = int32_t(std::clamp<int64_t>(height, 1, INT32_MAX));
}

// Walks the text once, byte by byte, and returns the first error met, with the block possibly part
// filled. Blanks, TABs, newlines, zero-width spaces and soft hyphens end a word; tags do not, so a
// style change within a word allows no break there.
int layout::Run(int32_t origin) {
    // An empty text is laid out as a single blank, which still gives the block a line.
    text_ = req_->text && req_->text[0] ? req_->text : " ";
    cur_ = req_->style;
    fontheight_ = cur_.font ? cur_.font->height : 0;
    lineheight_ = fontheight_ + req_->linespacing;
    lm_ = print_ ? req_->leftmargin : 0;
    // The print margins are both inclusive: left 10 and right 109 give 100 pixels, and a right
    // margin not beyond the left one turns wrapping off. Without printing, rightmargin is the wrap
    // width itself.
    wrap_ = print_ ? (req_->rightmargin > req_->leftmargin ? req_->rightmargin - req_->leftmargin + 1 : 0)
                   : req_->rightmargin;
    block_->fontheight = fontheight_;
    penx_ = origin;
    bool utf8 = req_->encoding == ENCODING_UTF8;
    size_t i = 0;
    bool linestart = true;
    for (;;) {
        if (req_->listmode && linestart) {
            linestart = false;
            int err = LeadingTabs(&i);
            // TABs at the very end of the text, with nothing after them, start no item; an empty
            // line elsewhere does.
            if (!err && (text_[i] || (i > 0 && text_[i - 1] == '\n') || i == 0)) err = BeginItem(i);
            if (err) return err;
        }
        auto c = static_cast<unsigned char>(text_[i]);
        if (c == 0) break;
        int err = 0;
        if (c == '[' && !raw_) {
            // A doubled bracket is an ordinary character and stays part of the word; a single
            // closing bracket outside a tag is a syntax error.
            if (text_[i + 1] == '[') {
                if (word_.empty() || !SameStyle(word_.back().style, cur_)) word_.push_back({cur_, {}});
                word_.back().bytes += '[';
                i += 2;
                continue;
            }
            size_t used = 0;
            err = ParseTextTag(L_, text_ + i, &cur_, &stack_, req_->palettemode, &req_->tagsseen, &used);
            if (err) return err;
            i += used;
            continue;
        }
        if (c == ']' && !raw_) {
            if (text_[i + 1] != ']') return ERR_TEXTSYNTAX;
            if (word_.empty() || !SameStyle(word_.back().style, cur_)) word_.push_back({cur_, {}});
            word_.back().bytes += ']';
            i += 2;
            continue;
        }
        // A carriage return ends the word but adds nothing, so CR LF gives one new line.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            err = AddWord();
            if (!err) {
                if (c == ' ')
                    err = AddSpace();
                else if (c == '\t')
                    err = req_->listmode ? ERR_WRONGUSAGE : Tab();
                else if (c == '\n') {
                    err = NewLine();
                    if (req_->listmode) item_++, linestart = true;
                }
            }
            if (err) return err;
            i++;
            continue;
        }
        // The UTF-8 zero-width space: the word may break here without a hyphen. The tests run left
        // to right and stop at the terminating zero, so they do not read past it.
        if (utf8 && c == 0xE2 && static_cast<unsigned char>(text_[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text_[i + 2]) == 0x8B) {
            err = AddWord();
            if (err) return err;
            hyphenpending_ = false;
            i += 3;
            continue;
        }
        if (utf8 && c == 0xC2 && static_cast<unsigned char>(text_[i + 1]) == 0xAD) {
            // Several soft hyphens in a row count as one, and one without a word before it has no
            // effect.
            while (static_cast<unsigned char>(text_[i]) == 0xC2 &&
                   static_cast<unsigned char>(text_[i + 1]) == 0xAD)
                i += 2;
            wordhyphen_ = !word_.empty();
            err = AddWord();
            if (err) return err;
            continue;
        }
        // Multi-byte characters arrive here byte by byte; they stay whole because the style can
        // change only at a tag.
        if (word_.empty() || !SameStyle(word_.back().style, cur_)) word_.push_back({cur_, {}});
        word_.back().bytes += static_cast<char>(c);
        i++;
    }
    int err = AddWord();
    if (!err) err = EndLine(true);
    if (err) return err;
    if (OutOfRange()) return ERR_MEM;
    block_->lasty = int32_t(y_);
    block_->endx = int32_t(penx_);
    Extent();
    err = Align();
    if (err) return err;
    Extent();
    return 0;
}

// The checks of a list text before anything is laid out: TABs only at the start of a line, and no
// line more than one level deeper than the line before it.
int CheckListText(const char *text) {
    // The text counts as following a line at depth 0, so its first line may have one TAB. Lines
    // with 0, 1 and 3 TABs fail at the third, since 3 > 1 + 1.
    int32_t previous = 0;
    for (const char *p = text; *p;) {
        int32_t tabs = 0;
        while (*p == '\t') tabs++, p++;
        if (tabs > previous + 1) return ERR_WRONGUSAGE;
        previous = tabs;
        while (*p && *p != '\n') {
            if (*p == '\t') return ERR_WRONGUSAGE;
            p++;
        }
        if (*p) p++;
    }
    return 0;
}

} // namespace

int LayoutFormattedText(vmstateinfo *L, textlayoutinfo *request, int raw, int32_t origin, int print,
                        int record, textblockinfo *block) {
    *block = textblockinfo{};
    // The default font is stored in the request itself, so it is still set there after the call.
    if (!request->style.font) {
        int err = GetDefaultFont(&request->style.font);
        if (err) return err;
    }
    const char *text = request->text ? request->text : "";
    if (request->listmode) {
        int err = CheckListText(text);
        if (err) return err;
        int32_t lf = 0;
        for (const char *p = text; *p; p++) lf += *p == '\n';
        // Each line of a list is one frame, and FRAMEMODE_SINGLE adds one more: three lines have
        // two newlines and give 3 or 4 frames. Frame 0 is accepted for any list.
        request->framecount = 1 + lf + (request->framemode == FRAMEMODE_SINGLE ? 1 : 0);
        if (request->frame != 0 && (request->frame < 0 || request->frame >= request->framecount))
            return ERR_ANIMFRAME;
    }
    // Must be taken before Run, which may fill the tables; afterwards a recorded table could not
    // be told from one the request brought.
    bool recordwrap = record && request->wraptable.empty(),
         recordtabs = record && request->recordedtabs.empty();
    layout work(L, request, raw, print, record, block);
    int err = work.Run(origin);
    if (err) {
        // Tables recorded by a failed call are not kept.
        if (recordwrap) request->wraptable.clear();
        if (recordtabs) request->recordedtabs.clear();
    }
    return err;
}
