// The backtracking pattern matcher and the four pattern commands' bodies.
#include "text/pattern.h"

#include "core/args.h"
#include "text/charset.h"
#include "text/textbuilder.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <string>

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxDepth = 200;
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
constexpr char kEsc = '%';

struct matchstateinfo {
    int depth;
    const char *src_init;
    const char *src_end;
    const char *p_end;
    vmstateinfo *L;
    int level;
    struct {
        const char *init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
    int utf8;
};

[[noreturn]] void Fail(matchstateinfo *ms, int code) { vm_RaiseError(ms->L, code); }

// ---- Characters of the subject and the pattern ----

// The character at p (p < end) and its byte length.
inline int CharAt(const matchstateinfo *ms, const char *p, const char *end, uint32_t *c) {
    // A byte below 0xC0 is a character of its own in both modes.
    if (!ms->utf8 || static_cast<unsigned char>(*p) < 0xC0) {
        *c = static_cast<unsigned char>(*p);
        return 1;
    }
    return DecodeUtf8CharBounded(p, end, c);
}

// Bytes below this value are whole characters whose code is the byte: every byte in byte mode, the
// ASCII bytes in UTF-8 mode.
inline unsigned SingleByteLimit(const matchstateinfo *ms) { return ms->utf8 ? 0x80 : 0x100; }

inline const char *NextChar(const matchstateinfo *ms, const char *p, const char *end) {
    if (!ms->utf8 || static_cast<unsigned char>(*p) < 0xC0) return p + 1;
    return NextUtf8Char(p, end);
}

inline const char *NextPatChar(const matchstateinfo *ms, const char *p) { return NextChar(ms, p, ms->p_end); }

uint32_t LowerClass(const matchstateinfo *ms, uint32_t c) {
    return ms->utf8 ? ToLowerUnicode(c) : uint32_t(ToLowerLatin1(int(c)));
}

int MatchClassUnicode(uint32_t c, uint32_t cl) {
    switch (cl) {
    case 'a': return IsAlphaUnicode(c);
    case 'c': return IsCntrlUnicode(c);
    case 'd': return IsDigitUnicode(c);
    case 'g': return IsGraphUnicode(c);
    case 'l': return IsLowerUnicode(c);
    case 'p': return IsPunctUnicode(c);
    case 's': return IsSpaceUnicode(c);
    case 'u': return IsUpperUnicode(c);
    case 'w': return IsAlnumUnicode(c);
    case 'x': return IsXDigitUnicode(c);
    case 'z': return c == 0;
    default: return -1;
    }
}

int MatchClassLatin1(uint32_t c, uint32_t cl) {
    const int b = int(c);
    switch (cl) {
    case 'a': return IsAlphaLatin1(b);
    case 'c': return IsCntrlLatin1(b);
    case 'd': return IsDigitLatin1(b);
    case 'g': return IsGraphLatin1(b);
    case 'l': return IsLowerLatin1(b);
    case 'p': return IsPunctLatin1(b);
    case 's': return IsSpaceLatin1(b);
    case 'u': return IsUpperLatin1(b);
    case 'w': return IsAlnumLatin1(b);
    case 'x': return IsXDigitLatin1(b);
    case 'z': return c == 0;
    default: return -1;
    }
}

// c against the class letter cl ('%' cl); an upper-case letter is the complement.
bool MatchClass(const matchstateinfo *ms, uint32_t c, uint32_t cl) {
    const uint32_t lower = LowerClass(ms, cl);
    const int res = ms->utf8 ? MatchClassUnicode(c, lower) : MatchClassLatin1(c, lower);
    if (res < 0) return cl == c;
    return lower != cl ? !res : res != 0;
}

// ---- Byte rows ----
// A row says for every byte value whether an item matches the single-byte character of that code:
// exact below SingleByteLimit, and 1 ("may match") from there on, where the full test decides.

struct byterowinfo {
    uint8_t match[256];
};

// The rows of the classes '%' cl for an ASCII cl, made once per mode from MatchClass itself.
const uint8_t *ClassRow(const matchstateinfo *ms, unsigned cl) {
    static byterowinfo rows[2][128];
    static bool made[2][128];
    const int mode = ms->utf8 ? 1 : 0;
    byterowinfo &row = rows[mode][cl];
    if (!made[mode][cl]) {
        const unsigned limit = SingleByteLimit(ms);
        for (unsigned c = 0; c < 256; c++) row.match[c] = c < limit ? MatchClass(ms, c, cl) : 1;
        made[mode][cl] = true;
    }
    return row.match;
}

// c against the set from '[' at p to its ']' at ec.
bool MatchBracketClass(const matchstateinfo *ms, uint32_t c, const char *p, const char *ec) {
    bool sig = true;
    p++;
    if (*p == '^') {
        sig = false;
        p++;
    }
    while (p < ec) {
        uint32_t pc;
        if (*p == kEsc && p + 1 < ec) {
            p++;
            p += CharAt(ms, p, ec, &pc);
            if (MatchClass(ms, c, pc)) return sig;
            continue;
        }
        p += CharAt(ms, p, ec, &pc);
        if (p + 1 < ec && *p == '-') {
            uint32_t hi;
            p += 1 + CharAt(ms, p + 1, ec, &hi);
            if (pc <= c && c <= hi) return sig;
        } else if (pc == c) {
            return sig;
        }
    }
    return !sig;
}

// End of the single-character item at p; NULL, with the error in *err, when the item is malformed.
const char *FindClassEnd(const matchstateinfo *ms, const char *p, int *err) {
    const char c = *p++;
    if (c == kEsc) {
        if (p >= ms->p_end) {
            *err = ERR_MALFORMPAT1;
            return nullptr;
        }
        return NextPatChar(ms, p);
    }
    if (c == '[') {
        if (p < ms->p_end && *p == '^') p++;
        // The first character of the set is always a member, so "[]]" holds ']'.
        do {
            if (p >= ms->p_end) break;
            const char d = *p;
            p = NextPatChar(ms, p);
            if (d == kEsc) {
                if (p >= ms->p_end) break;
                p = NextPatChar(ms, p);
            }
        } while (p >= ms->p_end || *p != ']');
        if (p >= ms->p_end) {
            *err = ERR_MALFORMPAT2;
            return nullptr;
        }
        return p + 1;
    }
    return NextPatChar(ms, p - 1);
}

const char *ClassEnd(matchstateinfo *ms, const char *p) {
    int err = 0;
    const char *ep = FindClassEnd(ms, p, &err);
    if (!ep) Fail(ms, err);
    return ep;
}

bool SingleMatch(const matchstateinfo *ms, const char *s, const char *p, const char *ep) {
    if (s >= ms->src_end) return false;
    uint32_t c;
    CharAt(ms, s, ms->src_end, &c);
    switch (*p) {
    case '.': return true;
    case kEsc: {
        const unsigned char cl = static_cast<unsigned char>(p[1]);
        if (cl < 0x80 && c < SingleByteLimit(ms)) return ClassRow(ms, cl)[c] != 0;
        uint32_t code;
        CharAt(ms, p + 1, ms->p_end, &code);
        return MatchClass(ms, c, code);
    }
    case '[': return MatchBracketClass(ms, c, p, ep - 1);
    default: {
        uint32_t pc;
        CharAt(ms, p, ms->p_end, &pc);
        return pc == c;
    }
    }
}

const char *Match(matchstateinfo *ms, const char *s, const char *p);

const char *MatchBalance(matchstateinfo *ms, const char *s, const char *p) {
    uint32_t x, y;
    if (p >= ms->p_end) Fail(ms, ERR_UNBALANCEDPAT);
    const char *q = p + CharAt(ms, p, ms->p_end, &x);
    if (q >= ms->p_end) Fail(ms, ERR_UNBALANCEDPAT);
    CharAt(ms, q, ms->p_end, &y);
    if (s >= ms->src_end) return nullptr;
    uint32_t c;
    s += CharAt(ms, s, ms->src_end, &c);
    if (c != x) return nullptr;
    int cont = 1;
    while (s < ms->src_end) {
        s += CharAt(ms, s, ms->src_end, &c);
        if (c == y) {
            if (--cont == 0) return s;
        } else if (c == x) {
            cont++;
        }
    }
    return nullptr;
}

// Tries the rest of the pattern after the longest run of the item, then ever shorter ones.
// The end of the longest run of characters from s that the item at p matches.
const char *LongestRun(const matchstateinfo *ms, const char *s, const char *p, const char *ep) {
    const uint8_t *row = nullptr;
    if (*p == kEsc && static_cast<unsigned char>(p[1]) < 0x80)
        row = ClassRow(ms, static_cast<unsigned char>(p[1]));
    if (!row) {
        while (SingleMatch(ms, s, p, ep)) s = NextChar(ms, s, ms->src_end);
        return s;
    }
    const unsigned limit = SingleByteLimit(ms);
    const char *end = ms->src_end;
    while (s < end) {
        const unsigned char b = static_cast<unsigned char>(*s);
        if (b < limit) {
            if (!row[b]) break;
            s++;
        } else {
            if (!SingleMatch(ms, s, p, ep)) break;
            s = NextChar(ms, s, end);
        }
    }
    return s;
}

const char *MaxExpand(matchstateinfo *ms, const char *s, const char *p, const char *ep) {
    const char *e = LongestRun(ms, s, p, ep);
    for (;;) {
        if (const char *res = Match(ms, e, ep + 1)) return res;
        if (e <= s) return nullptr;
        e = ms->utf8 ? PrevUtf8Char(s, e) : e - 1;
    }
}

const char *MinExpand(matchstateinfo *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        if (const char *res = Match(ms, s, ep + 1)) return res;
        if (!SingleMatch(ms, s, p, ep)) return nullptr;
        s = NextChar(ms, s, ms->src_end);
    }
}

const char *StartCapture(matchstateinfo *ms, const char *s, const char *p, ptrdiff_t what) {
    if (ms->level >= kMaxCaptures) Fail(ms, ERR_TOOMANYCAPTURES);
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char *res = Match(ms, s, p);
    if (!res) ms->level--;
    return res;
}

const char *EndCapture(matchstateinfo *ms, const char *s, const char *p) {
    int l = ms->level - 1;
    while (l >= 0 && ms->capture[l].len != kCapUnfinished) l--;
    if (l < 0) Fail(ms, ERR_INVPATCAP);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = Match(ms, s, p);
    if (!res) ms->capture[l].len = kCapUnfinished;
    return res;
}

const char *MatchCapture(matchstateinfo *ms, const char *s, char digit) {
    const int l = digit - '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) Fail(ms, ERR_INVCAPIDX);
    const ptrdiff_t len = ms->capture[l].len;
    if (len == kCapPosition) return nullptr;
    if (ms->src_end - s >= len && memcmp(ms->capture[l].init, s, size_t(len)) == 0) return s + len;
    return nullptr;
}

// The character before s, code 0 at the subject's start.
uint32_t PreviousChar(const matchstateinfo *ms, const char *s) {
    if (s <= ms->src_init) return 0;
    uint32_t c;
    const char *q = ms->utf8 ? PrevUtf8Char(ms->src_init, s) : s - 1;
    CharAt(ms, q, s, &c);
    return c;
}

// Nesting depth: every call takes one unit and gives it back on return.
struct DepthGuard {
    explicit DepthGuard(matchstateinfo *m) : ms(m) {
        if (ms->depth <= 0) Fail(ms, ERR_COMPLEXPATTERN);
        ms->depth--;
    }
    ~DepthGuard() { ms->depth++; }
    matchstateinfo *ms;
};

const char *Match(matchstateinfo *ms, const char *s, const char *p) {
    DepthGuard guard(ms);
    for (;;) {
        if (p >= ms->p_end) return s;
        switch (*p) {
        case '(':
            if (p + 1 < ms->p_end && p[1] == ')') return StartCapture(ms, s, p + 2, kCapPosition);
            return StartCapture(ms, s, p + 1, kCapUnfinished);
        case ')': return EndCapture(ms, s, p + 1);
        case '$':
            if (p + 1 == ms->p_end) return s == ms->src_end ? s : nullptr;
            break;
        case kEsc:
            if (p + 1 < ms->p_end && p[1] == 'b') {
                s = MatchBalance(ms, s, p + 2);
                if (!s) return nullptr;
                // skip %b and the two characters x and y
                p = NextPatChar(ms, NextPatChar(ms, p + 2));
                continue;
            }
            if (p + 1 < ms->p_end && p[1] == 'f') {
                p += 2;
                if (p >= ms->p_end || *p != '[') Fail(ms, ERR_MISSINGOPBRACK);
                const char *ep = ClassEnd(ms, p);
                uint32_t cur = 0;
                if (s < ms->src_end) CharAt(ms, s, ms->src_end, &cur);
                if (MatchBracketClass(ms, PreviousChar(ms, s), p, ep - 1) ||
                    !MatchBracketClass(ms, cur, p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (p + 1 < ms->p_end && p[1] >= '0' && p[1] <= '9') {
                s = MatchCapture(ms, s, p[1]);
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default: break;
        }
        const char *ep = ClassEnd(ms, p);
        const bool m = SingleMatch(ms, s, p, ep);
        const char op = ep < ms->p_end ? *ep : 0;
        if (op == '?') {
            if (m) {
                if (const char *res = Match(ms, NextChar(ms, s, ms->src_end), ep + 1)) return res;
            }
            p = ep + 1;
            continue;
        }
        if (op == '*') return MaxExpand(ms, s, p, ep);
        if (op == '+') return m ? MaxExpand(ms, NextChar(ms, s, ms->src_end), p, ep) : nullptr;
        if (op == '-') return MinExpand(ms, s, p, ep);
        if (!m) return nullptr;
        s = NextChar(ms, s, ms->src_end);
        p = ep;
    }
}

void InitMatch(matchstateinfo *ms, vmstateinfo *L, const char *s, size_t len, const char *p, size_t plen,
               int utf8) {
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + len;
    ms->p_end = p + plen;
    ms->utf8 = utf8;
    ms->level = 0;
    ms->depth = kMaxDepth;
}

const char *TryMatch(matchstateinfo *ms, const char *s, const char *p) {
    ms->level = 0;
    ms->depth = kMaxDepth;
    return Match(ms, s, p);
}

// ---- Where a match may start ----
// A search tries a match at every character. The first item that consumes a character, when it must
// match one, rules most positions out by their first byte alone: a row of those bytes lets the search
// skip them without trying. Captures that open before the item consume nothing. A pattern whose
// first item may match nothing, or is not a single-character item, gets no row.

struct startfilterinfo {
    bool active;
    byterowinfo row;
};

// Subjects shorter than this are searched without a row: making one tries every byte value once.
constexpr ptrdiff_t kFilterMinLength = 512;

void MakeStartFilter(const matchstateinfo *ms, const char *p, startfilterinfo *f) {
    f->active = false;
    for (int opened = 0; p < ms->p_end && *p == '(' && opened < kMaxCaptures; opened++)
        p += p + 1 < ms->p_end && p[1] == ')' ? 2 : 1;
    if (p >= ms->p_end || *p == '(' || *p == ')' || *p == '.' || (*p == '$' && p + 1 == ms->p_end)) return;
    const char *item = p;
    const char *ep;
    if (*p == kEsc && p + 1 < ms->p_end && p[1] == 'b') {
        // A balanced run starts with its x; the item is x as a literal.
        item = p + 2;
        if (item >= ms->p_end) return;
        ep = NextPatChar(ms, item);
        if (ep >= ms->p_end) return;
    } else {
        if (*p == kEsc && p + 1 < ms->p_end && (p[1] == 'f' || (p[1] >= '0' && p[1] <= '9'))) return;
        int err = 0;
        ep = FindClassEnd(ms, p, &err);
        if (!ep) return;
        if (ep < ms->p_end && (*ep == '*' || *ep == '-' || *ep == '?')) return;
    }
    const unsigned limit = SingleByteLimit(ms);
    for (unsigned c = 0; c < 256; c++) {
        if (c >= limit) {
            f->row.match[c] = 1;
            continue;
        }
        // The item against a subject of this one byte.
        const char byte = static_cast<char>(c);
        matchstateinfo one = *ms;
        one.src_init = &byte;
        one.src_end = &byte + 1;
        f->row.match[c] = SingleMatch(&one, &byte, item, ep);
    }
    f->active = true;
}

// The rows of the last patterns searched, kept by their text: an iterator asks once per match.
struct filtercacheinfo {
    std::string pattern;
    int utf8 = -1;
    startfilterinfo filter;
};

// The row for a search from src with the pattern at p (its anchor already passed), or NULL.
const startfilterinfo *StartFilter(const matchstateinfo *ms, const char *p, const char *src) {
    if (ms->src_end - src < kFilterMinLength) return nullptr;
    static filtercacheinfo cache[2];
    static int next = 0;
    const size_t plen = size_t(ms->p_end - p);
    for (filtercacheinfo &c : cache) {
        if (c.utf8 == ms->utf8 && c.pattern.size() == plen && memcmp(c.pattern.data(), p, plen) == 0)
            return c.filter.active ? &c.filter : nullptr;
    }
    filtercacheinfo &c = cache[next];
    next = (next + 1) % 2;
    MakeStartFilter(ms, p, &c.filter);
    c.pattern.assign(p, plen);
    c.utf8 = ms->utf8;
    return c.filter.active ? &c.filter : nullptr;
}

// The first position from src at which a match may start, or the end. Only bytes that are whole
// characters are passed over.
const char *SkipToStart(const startfilterinfo *f, const char *src, const char *end) {
    const uint8_t *row = f->row.match;
    while (src < end && !row[static_cast<unsigned char>(*src)]) src++;
    return src;
}

// ---- Results ----

// Number of characters from a to b.
size_t CharsBetween(const matchstateinfo *ms, const char *a, const char *b) {
    return ms->utf8 ? CountUtf8CharsRange(a, b) : size_t(b - a);
}

void PushCapture(matchstateinfo *ms, int i, const char *s, const char *e) {
    if (i >= ms->level) {
        if (i != 0) Fail(ms, ERR_INVCAPIDX);
        vm_PushStringLen(ms->L, s, size_t(e - s));
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) Fail(ms, ERR_UNFINISHEDCAPTURE);
    const char *init = ms->capture[i].init;
    if (l == kCapPosition) {
        const size_t index = CharsBetween(ms, ms->src_init, init);
        vm_PushNumber(ms->L, double(index + 1));
    } else {
        vm_PushStringLen(ms->L, init, size_t(l));
    }
}

// Pushes every capture, or the whole match (s..e) when there are none and s is given.
int PushCaptures(matchstateinfo *ms, const char *s, const char *e) {
    const int n = (ms->level == 0 && s) ? 1 : ms->level;
    if (!vm_EnsureStack(ms->L, n)) Fail(ms, ERR_STACK);
    for (int i = 0; i < n; i++) PushCapture(ms, i, s, e);
    return n;
}

// ---- The iterator ----

int PatternIterate(vmstateinfo *L, int utf8) {
    size_t len, plen;
    const char *s = vm_ToString(L, VM_UPVALUEINDEX(1));
    len = vm_GetStringLength(L, VM_UPVALUEINDEX(1));
    const char *p = vm_ToString(L, VM_UPVALUEINDEX(2));
    plen = vm_GetStringLength(L, VM_UPVALUEINDEX(2));
    const double pos = vm_ToNumber(L, VM_UPVALUEINDEX(3));
    if (!s || !p || !(pos >= 0) || pos > double(len)) return 0;
    matchstateinfo ms;
    InitMatch(&ms, L, s, len, p, plen, utf8);
    const char *from = s + size_t(pos);
    const startfilterinfo *filter = StartFilter(&ms, p, from);
    for (const char *src = from; src <= ms.src_end;) {
        if (filter) src = SkipToStart(filter, src, ms.src_end);
        if (const char *e = TryMatch(&ms, src, p)) {
            const char *next = e;
            if (e == src) next = e < ms.src_end ? NextChar(&ms, e, ms.src_end) : e + 1;
            vm_PushNumber(L, double(next - s));
            vm_Replace(L, VM_UPVALUEINDEX(3));
            return PushCaptures(&ms, src, e);
        }
        if (src == ms.src_end) break;
        src = NextChar(&ms, src, ms.src_end);
    }
    vm_PushNumber(L, double(len) + 1);
    vm_Replace(L, VM_UPVALUEINDEX(3));
    return 0;
}

int PatternIterUtf8(vmstateinfo *L) { return PatternIterate(L, 1); }
int PatternIterLatin1(vmstateinfo *L) { return PatternIterate(L, 0); }

// ---- Replacement ----

// Appends the n bytes at s; in UTF-8 mode character by character, each decoded and encoded again.
void AppendChars(TextBuilder *b, const char *s, size_t n, int utf8) {
    if (!utf8) {
        b->Append(s, n);
        return;
    }
    const char *end = s + n;
    while (s < end) {
        const char *run = s;
        while (s < end && static_cast<unsigned char>(*s) < 0x80) s++;
        b->Append(run, size_t(s - run));
        if (s >= end) break;
        uint32_t c;
        s += DecodeUtf8CharBounded(s, end, &c);
        char form[5];
        b->Append(form, size_t(EncodeUtf8Char(form, c)));
    }
}

void AppendStringRepl(matchstateinfo *ms, TextBuilder *b, const char *s, const char *e) {
    size_t rlen;
    const char *r = vm_ToString(ms->L, 3);
    rlen = vm_GetStringLength(ms->L, 3);
    const char *rend = r + rlen;
    while (r < rend) {
        const char *esc = static_cast<const char *>(memchr(r, kEsc, size_t(rend - r)));
        if (!esc) esc = rend;
        AppendChars(b, r, size_t(esc - r), ms->utf8);
        if (esc == rend) break;
        const char d = esc + 1 < rend ? esc[1] : 0;
        if (d == kEsc) {
            b->Append(kEsc);
        } else if (d == '0') {
            b->Append(s, size_t(e - s));
        } else if (d >= '1' && d <= '9') {
            PushCapture(ms, d - '1', s, e);
            const char *v = vm_ToString(ms->L, -1);
            b->Append(v, vm_GetStringLength(ms->L, -1));
            vm_SetTop(ms->L, -2);
        } else {
            Fail(ms, ERR_ESCREPLACE);
        }
        r = esc + 2;
    }
}

void AppendValue(matchstateinfo *ms, TextBuilder *b, const char *s, const char *e) {
    vmstateinfo *L = ms->L;
    const int t = vm_GetType(L, 3);
    if (t == VMT_STRING || t == VMT_NUMBER) {
        AppendStringRepl(ms, b, s, e);
        return;
    }
    if (!vm_EnsureStack(L, kMaxCaptures + 2)) Fail(ms, ERR_STACK);
    if (t == VMT_FUNCTION) {
        vm_PushValue(L, 3);
        const int n = PushCaptures(ms, s, e);
        if (int err = vm_Call(L, n, 1)) vm_RaiseError(L, err);
    } else {
        PushCapture(ms, 0, s, e);
        vm_GetTable(L, 3);
    }
    const int rt = vm_GetType(L, -1);
    if (rt == VMT_NIL || (rt == VMT_BOOLEAN && !vm_ToBoolean(L, -1))) {
        b->Append(s, size_t(e - s));
    } else if (rt == VMT_STRING || rt == VMT_NUMBER) {
        const char *v = vm_ToString(L, -1);
        b->Append(v, vm_GetStringLength(L, -1));
    } else {
        Fail(ms, ERR_INVREPLACE);
    }
    vm_SetTop(L, -2);
}

} // namespace

int PatternFindFrom(vmstateinfo *L, const char *s, size_t len, const char *p, size_t plen, size_t start,
                    int utf8, int direct) {
    matchstateinfo ms;
    InitMatch(&ms, L, s, len, p, plen, utf8);
    const bool anchor = plen > 0 && *p == '^';
    if (anchor) p++;
    size_t index = start;
    const char *src = s + (utf8 ? GetUtf8ByteOffsetN(s, len, int64_t(start)) : start);
    const startfilterinfo *filter = anchor ? nullptr : StartFilter(&ms, p, src);
    for (;;) {
        if (filter) {
            const char *to = SkipToStart(filter, src, ms.src_end);
            index += size_t(to - src);
            src = to;
        }
        if (const char *e = TryMatch(&ms, src, p)) {
            if (!direct) return PushCaptures(&ms, src, e);
            if (!vm_EnsureStack(L, 2)) Fail(&ms, ERR_STACK);
            vm_PushNumber(L, double(index));
            vm_PushNumber(L, double(index + CharsBetween(&ms, src, e)) - 1);
            return 2 + PushCaptures(&ms, nullptr, e);
        }
        if (anchor || src >= ms.src_end) break;
        src = NextChar(&ms, src, ms.src_end);
        index++;
    }
    vm_PushNumber(L, -1);
    return 1;
}

int PatternPushIterator(vmstateinfo *L, int utf8) {
    vm_SetTop(L, 2);
    vm_PushNumber(L, 0);
    vm_PushNativeClosure(L, utf8 ? PatternIterUtf8 : PatternIterLatin1, 3);
    return 1;
}

int PatternReplace(vmstateinfo *L, int64_t max, int utf8) {
    size_t len, plen;
    const char *s = ArgString(L, 1, &len);
    const char *p = ArgString(L, 2, &plen);
    matchstateinfo ms;
    InitMatch(&ms, L, s, len, p, plen, utf8);
    const bool anchor = plen > 0 && *p == '^';
    if (anchor) {
        p++;
        if (max > 1) max = 1;
    }
    TextBuilder b(len);
    const char *src = s;
    const startfilterinfo *filter = anchor ? nullptr : StartFilter(&ms, p, src);
    int64_t n = 0;
    while (n < max) {
        if (filter) {
            const char *to = SkipToStart(filter, src, ms.src_end);
            b.Append(src, size_t(to - src));
            src = to;
        }
        const char *e = TryMatch(&ms, src, p);
        if (e) {
            n++;
            AppendValue(&ms, &b, src, e);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            const char *next = NextChar(&ms, src, ms.src_end);
            AppendChars(&b, src, size_t(next - src), utf8);
            src = next;
        } else {
            break;
        }
        if (anchor) break;
    }
    AppendChars(&b, src, size_t(ms.src_end - src), utf8);
    if (int err = b.Push(L)) vm_RaiseError(L, err);
    vm_PushNumber(L, double(n));
    return 2;
}
