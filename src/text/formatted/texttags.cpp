// The tag parser of formatted text: one tag from its '[' to its ']', changing a style.
#include "text/formatted/texttags.h"

#include "core/args.h"
#include "core/services.h"
#include "text/charset.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>

namespace {

// Reads one bracketed tag and applies it to the caller's style at once. A single letter toggles a
// style bit, while a long name is looked up in a table, checked against the palette mode and then
// given its comma-separated numbers. An opening colour or pen tag saves the value it replaces on
// the caller's stack, and the closing form takes it back, so nested tags must pass through the
// same stack in text order. The byte count is reported only once the closing bracket has been
// found.
enum tagname { TAG_COLOR, TAG_BULLETCOLOR, TAG_BULLETPEN, TAG_PEN, TAG_SHADOW, TAG_EDGE, TAG_BORDER };

// The long names in the order they are tried; a name is matched on its own length.
struct longtag {
    const char *name;
    tagname tag;
};
// No name here is a prefix of another, so the first match is the right one whatever the order.
constexpr longtag kLongTags[] = {
    {"color", TAG_COLOR},   {"bulletcolor", TAG_BULLETCOLOR}, {"bulletpen", TAG_BULLETPEN},
    {"pen", TAG_PEN},       {"shadow", TAG_SHADOW},           {"edge", TAG_EDGE},
    {"border", TAG_BORDER},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
const char *SkipBlanks(const char *p) {
    while (IsBlank(*p)) p++;
    return p;
}
char Lower(char c) { return static_cast<char>(ToLowerChar(static_cast<unsigned char>(c))); }

// Only the text is folded to lower case, so names in the table must be lower case. This is a
// prefix test: "colorful" matches "color", and the leftover "ful" is refused later by the checks
// for '=' or ']'.
bool MatchName(const char *p, const char *name) {
    for (; *name; p++, name++)
        if (!*p || Lower(*p) != *name) return false;
    return true;
}

// One value of a tag's list: a '#' constant or a number, truncated to an integer.
int ReadTagValue(vmstateinfo *L, const char *p, int64_t *value, const char **end) {
    p = SkipBlanks(p);
    // A quoted value is refused here, before the number parser sees it.
    if (*p == '"') return ERR_VALUEEXPECTED;
    double number = 0;
    if (*p == '#') {
        if (!L) return ERR_VALUEEXPECTED;
        const char *string = nullptr;
        int used = 0;
        int err = ParseConstantRef(L, p, &used, &string, &number);
        if (err) return err;
        // A constant that holds a string has no numeric value to use.
        if (string) return ERR_VALUEEXPECTED;
        p += used;
    } else {
        int used = 0, err = 0;
        number = ParseNumber(p, &used, &err);
        if (err) return err;
        p += used;
    }
    // Colours are 32-bit words; anything a script writes beyond that range is cut to its low bits.
    if (!std::isfinite(number)) return ERR_VALUEEXPECTED;
    // Truncation goes toward zero and comes before the range test, so 2.9 gives 2 and 4294967295.5
    // still passes as 4294967295.
    double t = std::trunc(number);
    // The range covers both signed and unsigned 32-bit values; a colour of -1 is accepted and
    // stored as 0xFFFFFFFF.
    if (t > 4294967295.0 || t < -2147483648.0) return ERR_WRONGUSAGE;
    *value = static_cast<int64_t>(t);
    *end = p;
    return 0;
}

} // namespace

int ParseTextTag(vmstateinfo *L, const char *text, textstateinfo *style, textcolorstack *stack,
                 int palettemode, int32_t *tagsseen, size_t *consumed) {
    const char *p = SkipBlanks(text + 1);
    bool closing = false;
    if (*p == '/') {
        closing = true;
        p = SkipBlanks(p + 1);
    }
    // A letter tag must end right after its letter. The terminator counts as an end too, and the
    // missing ']' is then reported at the bottom.
    auto ends_letter = [](char c) { return c == ']' || IsBlank(c) || c == 0; };
    char first = Lower(*p);
    uint32_t flag = 0;
    // Stays -1 for the letter tags, which makes the value parsing below skip them.
    int tag = -1;
    if ((first == 'u' || first == 'i') && ends_letter(p[1])) {
        flag = first == 'u' ? TEXTSTYLE_UNDERLINED : TEXTSTYLE_ITALIC;
        p++;
    } else if (first == 'b' && ends_letter(p[1])) {
        flag = TEXTSTYLE_BOLD;
        p++;
    } else if (first == 'u' || first == 'i') {
        // No long name starts with 'u' or 'i', so the table need not be searched.
        return ERR_UNKTEXTFMT;
    } else if (first == 'b' && Lower(p[1]) != 'o' && Lower(p[1]) != 'u') {
        return ERR_UNKTEXTFMT;
    } else {
        for (const longtag &t : kLongTags) {
            if (MatchName(p, t.name)) {
                tag = t.tag;
                p += strlen(t.name);
                break;
            }
            // A name that starts with 'e' is taken as "edge".
            if (t.tag == TAG_EDGE && first == 'e') return ERR_UNKTEXTFMT;
        }
        if (tag < 0) return ERR_UNKTEXTFMT;
        // From here on border and edge are one tag, sharing the style bit and the value rules.
        if (tag == TAG_BORDER) tag = TAG_EDGE;
        // Colours and pens exclude each other by mode, so within one mode the shared stack holds
        // only one kind of value.
        if (palettemode && (tag == TAG_COLOR || tag == TAG_BULLETCOLOR)) return ERR_NOPALETTEMODE;
        if (!palettemode && (tag == TAG_PEN || tag == TAG_BULLETPEN)) return ERR_PALETTEMODE;
        *tagsseen = 1;
    }

    if (flag) {
        if (closing)
            style->style &= ~flag;
        else
            style->style |= flag;
    } else if (tag == TAG_SHADOW || tag == TAG_EDGE) {
        uint32_t bit = tag == TAG_SHADOW ? TEXTSTYLE_SHADOW : TEXTSTYLE_EDGE;
        if (closing)
            style->style &= ~bit;
        else
            style->style |= bit;
    }

    p = SkipBlanks(p);
    if (closing) {
        if (tag == TAG_COLOR || tag == TAG_PEN) {
            // A closing tag needs an earlier opening one whose saved value is still on the stack.
            if (stack->empty()) return ERR_TEXTSYNTAX;
            if (tag == TAG_COLOR)
                style->color = stack->back();
            else
                style->pen = static_cast<int32_t>(stack->back());
            stack->pop_back();
        } else if (tag == TAG_BULLETCOLOR || tag == TAG_BULLETPEN) {
            // Bullet tags save nothing when they open, so there is nothing a closing form could
            // restore.
            return ERR_TEXTSYNTAX;
        }
    } else if (tag >= 0) {
        if (*p != '=') {
            // Shadow and edge may stand without values: the bit is set and the colour and size
            // already in the style remain.
            if (tag != TAG_SHADOW && tag != TAG_EDGE) return ERR_TEXTARG;
        } else {
            int most = tag == TAG_SHADOW ? 3 : tag == TAG_EDGE ? 2 : 1;
            int64_t values[3] = {};
            int count = 0;
            p++;
            for (;;) {
                const char *end = nullptr;
                int err = ReadTagValue(L, p, &values[count], &end);
                if (err) return err;
                count++;
                p = SkipBlanks(end);
                // Stopping at the limit keeps the index inside values[3]. A surplus comma stays
                // unread, so "[color=1,2]" ends in ERR_SQBRACKETCLOSE.
                if (*p != ',' || count == most) break;
                p++;
            }
            switch (tag) {
            case TAG_COLOR:
                stack->push_back(style->color);
                style->color = static_cast<uint32_t>(values[0]);
                break;
            case TAG_PEN:
                stack->push_back(static_cast<uint32_t>(style->pen));
                style->pen = static_cast<int32_t>(values[0]);
                break;
            case TAG_BULLETCOLOR: style->bulletcolor = static_cast<uint32_t>(values[0]); break;
            case TAG_BULLETPEN: style->bulletpen = static_cast<int32_t>(values[0]); break;
            case TAG_SHADOW:
                // The size is tested before the colour or pen is stored, so a bad size leaves
                // those fields as they were.
                if (count >= 2 && (values[1] < 1 || values[1] > 64)) return ERR_WRONGUSAGE;
                if (palettemode)
                    style->shadowpen = static_cast<int32_t>(values[0]);
                else
                    style->shadowcolor = static_cast<uint32_t>(values[0]);
                if (count >= 2) style->shadowsize = static_cast<int32_t>(values[1]);
                // Only the low byte of the direction is kept: 257 becomes 1 and -1 becomes 255.
                if (count >= 3) style->shadowdir = static_cast<int32_t>(values[2] & 0xFF);
                break;
            default: // edge
                if (count >= 2 && (values[1] < 1 || values[1] > 8)) return ERR_WRONGUSAGE;
                if (palettemode)
                    style->borderpen = static_cast<int32_t>(values[0]);
                else
                    style->bordercolor = static_cast<uint32_t>(values[0]);
                if (count >= 2) style->bordersize = static_cast<int32_t>(values[1]);
                break;
            }
        }
    }
    p = SkipBlanks(p);
    // Closing forms read no values, so "[/color=1]" fails here at the '='.
    if (*p != ']') return ERR_SQBRACKETCLOSE;
    *consumed = static_cast<size_t>(p + 1 - text);
    return 0;
}
