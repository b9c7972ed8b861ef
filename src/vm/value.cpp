// Value semantics: conversions between numbers and texts (always in the C locale), the number rules of
// the arithmetic instructions, equality, ordering and concatenation with their coercions of Nil and
// numeric strings, and the metamethod look-ups and the "__index" / "__newindex" chains.
#include "vm/internal/value.h"
#include "vm/internal/call.h"
#include "vm/internal/table.h"
#include "vm/vm_errcodes.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

// ---- numbers and texts ----

static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a signed 64-bit hexadecimal integer the way the C library's strtoll with base 16 does: white
// space, a sign, an optional "0x" before a digit, digits; out-of-range values clamp. Returns the end
// of the digits, or s when nothing was read.
static const char *ReadHexInteger(const char *s, int64_t *out) {
    const char *p = s;
    while (IsSpace(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    if (HexDigit(*p) < 0) return s;
    uint64_t acc = 0;
    bool overflow = false;
    for (int d; (d = HexDigit(*p)) >= 0; p++) {
        if (acc > (UINT64_MAX >> 4)) overflow = true;
        acc = (acc << 4) | uint64_t(d);
    }
    if (negative) {
        if (overflow || acc > uint64_t(INT64_MAX) + 1)
            *out = INT64_MIN;
        else
            *out = acc == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(acc);
    } else {
        *out = (overflow || acc > uint64_t(INT64_MAX)) ? INT64_MAX : int64_t(acc);
    }
    return p;
}

// The C locale, whatever locale the user runs in: decimal points are always '.'.
static locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

int vm_StringToNumber(const char *text, double *result) {
    const size_t len = strlen(text);
    const char *end;
    double v;
    if ((len >= 3 && text[0] == '0' && text[1] == 'x') || text[0] == '$') {
        const char *digits = text + (text[0] == '$' ? 1 : 2);
        int64_t i = 0;
        end = ReadHexInteger(digits, &i);
        if (end == digits) return 0;
        v = static_cast<double>(i);
    } else {
        char *e = nullptr;
        v = strtod_l(text, &e, CLocale());
        if (e == text) return 0;
        end = e;
    }
    while (IsSpace(*end)) end++;
    if (*end != '\0') return 0;
    *result = v;
    return 1;
}

const vmvalueinfo *vm_ValueToNumber(const vmvalueinfo *v, vmvalueinfo *scratch) {
    if (v->tt == VMT_NUMBER) return v;
    if (v->tt == VMT_STRING) {
        double n;
        if (vm_StringToNumber(tsvalue(v)->data(), &n)) {
            setnvalue(scratch, n);
            return scratch;
        }
        return nullptr;
    }
    if (v->tt == VMT_NIL) {
        setnvalue(scratch, 0.0);
        return scratch;
    }
    return nullptr;
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of u so that they end at end, two at a time from the last; returns where
// they start. Numbers that scripts make into text are mostly counters and indices below 2^32, where
// the divisions by 100 are cheaper.
inline char *WriteDigitsBack(char *end, uint64_t u) {
    while (u >> 32) {
        const uint64_t q = u / 100;
        end -= 2;
        memcpy(end, kDigitPairs + 2 * (u - q * 100), 2);
        u = q;
    }
    uint32_t v = uint32_t(u);
    while (v >= 100) {
        const uint32_t q = v / 100;
        end -= 2;
        memcpy(end, kDigitPairs + 2 * (v - q * 100), 2);
        v = q;
    }
    if (v >= 10) {
        end -= 2;
        memcpy(end, kDigitPairs + 2 * v, 2);
    } else {
        *--end = char('0' + v);
    }
    return end;
}

// The number of decimal digits of u (below 1e14); 0 has one.
inline int DecimalDigits(uint64_t u) {
    static constexpr uint64_t kPowers[] = {
        1,           10,           100,           1000,           10000,
        100000,      1000000,      10000000,      100000000,      1000000000,
        10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};
    // floor(log10(u)) is bit width * log10(2) (1233 / 4096), or one more.
    const int guess = (int(64 - __builtin_clzll(u | 1)) * 1233) >> 12;
    return guess + ((u | 1) >= kPowers[guess] ? 1 : 0);
}

// Whether "%.14g" writes n as its plain integer digits: n is an integer below 1e14 in magnitude and
// not -0. Then *magnitude is |n| and *negative its sign.
inline bool IsPlainInteger(double n, uint64_t *magnitude, bool *negative) {
    if (!(n > -1e14 && n < 1e14)) return false; // NaN too
    const int64_t v = int64_t(n);
    if (double(v) != n) return false;
    if (v == 0 && std::signbit(n)) return false;
    *negative = v < 0;
    *magnitude = v < 0 ? uint64_t(-v) : uint64_t(v);
    return true;
}

// Every other number, in "%.14g" (nan, inf, -0, fractions, exponents); returns the end.
char *WriteGeneral(char *buf, double n) {
    return std::to_chars(buf, buf + 31, n, std::chars_format::general, 14).ptr;
}

// What the text of a number may take, its ending zero included.
constexpr ptrdiff_t kNumberRoom = 32;

// Writes the text of n so that it ends at end, with kNumberRoom bytes free before end; returns where
// it starts.
inline char *WriteNumberBack(char *end, double n) {
    uint64_t u;
    bool negative;
    if (IsPlainInteger(n, &u, &negative)) {
        char *p = WriteDigitsBack(end, u);
        if (negative) *--p = '-';
        return p;
    }
    char text[kNumberRoom];
    const size_t len = size_t(WriteGeneral(text, n) - text);
    memcpy(end - len, text, len);
    return end - len;
}

} // namespace

int vm_NumberToText(double n, char *buf) {
    uint64_t u;
    bool negative;
    char *end;
    if (IsPlainInteger(n, &u, &negative)) {
        char *p = buf;
        if (negative) *p++ = '-';
        end = p + DecimalDigits(u);
        WriteDigitsBack(end, u);
    } else {
        end = WriteGeneral(buf, n);
    }
    *end = '\0';
    return int(end - buf);
}

int vm_ValueToString(vmstateinfo *L, vmvalueinfo *v) {
    if (v->tt == VMT_NUMBER) {
        char buf[32];
        const int len = vm_NumberToText(v->value.n, buf);
        setsvalue(v, vm_InternString(L, buf, size_t(len)));
        return 1;
    }
    if (v->tt == VMT_NIL) {
        setsvalue(v, vm_InternString(L, "", 0));
        return 1;
    }
    return 0;
}

const char *vm_FormatPushV(vmstateinfo *L, const char *format, va_list args) {
    std::string text;
    char num[32];
    for (const char *p = format; *p; p++) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        switch (*++p) {
        case 's': {
            const char *s = va_arg(args, const char *);
            text += s ? s : "(null)";
            break;
        }
        case 'd': text.append(num, size_t(vm_NumberToText(double(va_arg(args, int)), num))); break;
        case 'f': text.append(num, size_t(vm_NumberToText(va_arg(args, double), num))); break;
        case 'c': text += char(va_arg(args, int)); break;
        case '%': text += '%'; break;
        case '\0': p--; break; // a lone '%' at the end
        default: break;        // unknown directives contribute nothing
        }
    }
    vm_CheckStack(L, 1);
    setsvalue(L->top, vm_InternString(L, text.data(), text.size()));
    L->top++;
    return tsvalue(L->top - 1)->data();
}

// ---- metamethods ----

static vmtableinfo *MetatableOf(const vmvalueinfo *o) {
    if (o->tt == VMT_TABLE) return hvalue(o)->metatable;
    if (o->tt == VMT_USERDATA) return uvalue(o)->metatable;
    return nullptr;
}

const vmvalueinfo *vm_GetEventMethod(vmstateinfo *L, const vmvalueinfo *o, int event) {
    vmtableinfo *mt = MetatableOf(o);
    if (!mt) return &vm_NilObject;
    return vm_TableGetStringInline(mt, G(L)->eventname[event]);
}

vmvalueinfo vm_CallMetaResult(vmstateinfo *L, const vmvalueinfo *f, const vmvalueinfo *a,
                              const vmvalueinfo *b) {
    // Copies first: the arguments may live on the stack that grows below.
    const vmvalueinfo fv = *f, av = *a, bv = *b;
    vm_CheckStack(L, 3);
    vmvalueinfo *func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    L->top = func + 3;
    vm_DoCall(L, func, 1); // a native metamethod's error code is ignored
    L->top--;
    return *L->top;
}

static void CallMetaNoResult(vmstateinfo *L, const vmvalueinfo *f, const vmvalueinfo *a, const vmvalueinfo *b,
                             const vmvalueinfo *c) {
    const vmvalueinfo fv = *f, av = *a, bv = *b, cv = *c;
    vm_CheckStack(L, 4);
    vmvalueinfo *func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    func[3] = cv;
    L->top = func + 4;
    vm_DoCall(L, func, 0);
}

// A result pointer that may lie in the stack, kept across calls that may move the stack.
namespace {
struct SlotRef {
    vmvalueinfo *ptr;
    ptrdiff_t offset;
    bool inStack;
    SlotRef(vmstateinfo *L, vmvalueinfo *p)
        : ptr(p), offset(vm_SaveStack(L, p)), inStack(p >= L->stack && p < L->stack + L->stacksize) {}
    vmvalueinfo *get(vmstateinfo *L) const { return inStack ? vm_RestoreStack(L, offset) : ptr; }
};
} // namespace

// ---- arithmetic ----

double vm_ArithNumbers(vmstateinfo *L, int event, double b, double c) {
    switch (event) {
    case VM_TM_ADD: return b + c;
    case VM_TM_SUB: return b - c;
    case VM_TM_MUL: return b * c;
    case VM_TM_DIV:
        if (c == 0) vm_RaiseError(L, ERR_ZERODIVISION);
        return b / c;
    case VM_TM_DIVINT:
    case VM_TM_MOD: {
        const int64_t x = vm_NumberToInt64(b), y = vm_NumberToInt64(c);
        if (y == 0) vm_RaiseError(L, ERR_ZERODIVISION);
        if (y == -1) // the quotient of the most negative integer by -1 does not fit
            return event == VM_TM_MOD ? 0.0 : -static_cast<double>(x);
        return static_cast<double>(event == VM_TM_MOD ? x % y : x / y);
    }
    case VM_TM_LSH: return static_cast<double>(uint32_t(vm_NumberToUInt32(b) << (vm_NumberToInt64(c) & 31)));
    case VM_TM_RSH: return static_cast<double>(vm_NumberToUInt32(b) >> (vm_NumberToInt64(c) & 31));
    case VM_TM_OR: return static_cast<double>(vm_NumberToUInt32(b) | vm_NumberToUInt32(c));
    case VM_TM_AND: return static_cast<double>(vm_NumberToUInt32(b) & vm_NumberToUInt32(c));
    case VM_TM_XOR: return static_cast<double>(vm_NumberToUInt32(b) ^ vm_NumberToUInt32(c));
    case VM_TM_POW: return std::pow(b, c);
    default: return 0;
    }
}

void vm_ArithFallback(vmstateinfo *L, vmvalueinfo *result, const vmvalueinfo *b, const vmvalueinfo *c,
                      int event) {
    vmvalueinfo sb, sc;
    const vmvalueinfo *nb = vm_ValueToNumber(b, &sb);
    const vmvalueinfo *nc = vm_ValueToNumber(c, &sc);
    if (nb && nc) {
        setnvalue(result, vm_ArithNumbers(L, event, nb->value.n, nc->value.n));
        return;
    }
    const vmvalueinfo *tm = vm_GetEventMethod(L, b, event);
    if (ttisnil(tm)) tm = vm_GetEventMethod(L, c, event);
    if (!ttisfunction(tm)) vm_RaiseError(L, ERR_WRONGOP);
    SlotRef r(L, result);
    const vmvalueinfo v = vm_CallMetaResult(L, tm, b, c);
    *r.get(L) = v;
}

void vm_UnaryFallback(vmstateinfo *L, vmvalueinfo *result, const vmvalueinfo *operand, int event) {
    vmvalueinfo scratch;
    if (operand->tt == VMT_NIL && event == VM_TM_UNM) {
        setnvalue(result, -0.0);
        return;
    }
    if (const vmvalueinfo *n = vm_ValueToNumber(operand, &scratch)) {
        if (event == VM_TM_UNM)
            setnvalue(result, -n->value.n);
        else
            setnvalue(result, static_cast<double>(~vm_NumberToUInt32(n->value.n)));
        return;
    }
    const vmvalueinfo *tm = vm_GetEventMethod(L, operand, event);
    if (!ttisfunction(tm)) vm_RaiseError(L, ERR_WRONGOP);
    SlotRef r(L, result);
    const vmvalueinfo v = vm_CallMetaResult(L, tm, operand, &vm_NilObject);
    *r.get(L) = v;
}

// ---- comparisons ----

[[noreturn]] static void CompareError(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b) {
    const bool numstr =
        (a->tt == VMT_NUMBER && b->tt == VMT_STRING) || (a->tt == VMT_STRING && b->tt == VMT_NUMBER);
    vm_RaiseError(L, numstr ? ERR_NUMSTRCMP : ERR_WRONGOP);
}

int vm_EqualValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b) {
    const bool anil = a->tt == VMT_NIL, bnil = b->tt == VMT_NIL;
    if (anil && bnil) return 1;
    if (anil || bnil) {
        const vmvalueinfo *o = anil ? b : a;
        if (o->tt == VMT_NUMBER) return o->value.n == 0;
        if (o->tt == VMT_STRING) return tsvalue(o)->data()[0] == '\0';
        return 0;
    }
    if (a->tt != b->tt) CompareError(L, a, b);
    switch (a->tt) {
    case VMT_BOOLEAN: return a->value.b == b->value.b;
    case VMT_NUMBER: return a->value.n == b->value.n;
    case VMT_TABLE:
    case VMT_USERDATA: {
        if (a->value.gc == b->value.gc) return 1;
        vmtableinfo *mta = MetatableOf(a), *mtb = MetatableOf(b);
        const vmvalueinfo *tm = vm_FastEvent(L, mta, VM_TM_EQ);
        if (!tm) return 0;
        if (mta != mtb) {
            const vmvalueinfo *tm2 = vm_FastEvent(L, mtb, VM_TM_EQ);
            if (!tm2 || !vm_RawEqualValues(tm, tm2)) return 0;
        }
        const vmvalueinfo r = vm_CallMetaResult(L, tm, a, b);
        return vm_MetaTruth(&r);
    }
    default: return a->value.p == b->value.p;
    }
}

// Compares two strings piece by piece, the pieces being separated by embedded zero bytes; when all
// pieces are equal the shorter string is the smaller.
static int CompareStrings(const vmstringinfo *ls, const vmstringinfo *rs, int collate) {
    const char *l = ls->data(), *r = rs->data();
    size_t ll = ls->len(), lr = rs->len();
    for (;;) {
        int c;
        if (collate && vm_Runtime.comparecollated)
            c = vm_Runtime.comparecollated(l, r, 1);
        else
            c = strcmp(l, r);
        if (c != 0) return c;
        size_t len = strlen(l);
        if (len == lr) return len == ll ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

int vm_LessThanValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b, int collate) {
    if (a->tt == VMT_NIL) {
        if (b->tt == VMT_NIL || b->tt == VMT_STRING) return 0;
        if (b->tt == VMT_NUMBER) return b->value.n > 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (b->tt == VMT_NIL) {
        if (a->tt == VMT_NUMBER) return a->value.n < 0;
        if (a->tt == VMT_STRING) return 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) CompareError(L, a, b);
    if (a->tt == VMT_NUMBER) return a->value.n < b->value.n;
    if (a->tt == VMT_STRING) return CompareStrings(tsvalue(a), tsvalue(b), collate) < 0;
    const vmvalueinfo *tm = vm_GetEventMethod(L, a, VM_TM_LT);
    if (ttisnil(tm) || !vm_RawEqualValues(tm, vm_GetEventMethod(L, b, VM_TM_LT)))
        vm_RaiseError(L, ERR_WRONGOP);
    const vmvalueinfo r = vm_CallMetaResult(L, tm, a, b);
    return vm_MetaTruth(&r);
}

int vm_LessEqualValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b) {
    if (a->tt == VMT_NIL) {
        if (b->tt == VMT_STRING) return 0;
        if (b->tt == VMT_NUMBER) return 0 <= b->value.n;
        if (b->tt == VMT_NIL) return 1;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (b->tt == VMT_NIL) {
        if (a->tt == VMT_NUMBER) return a->value.n <= 0;
        if (a->tt == VMT_STRING) return 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) CompareError(L, a, b);
    if (a->tt == VMT_NUMBER) return a->value.n <= b->value.n;
    if (a->tt == VMT_STRING) return CompareStrings(tsvalue(a), tsvalue(b), 0) <= 0;
    const vmvalueinfo *tm = vm_GetEventMethod(L, a, VM_TM_LE);
    if (!ttisnil(tm) && vm_RawEqualValues(tm, vm_GetEventMethod(L, b, VM_TM_LE))) {
        const vmvalueinfo r = vm_CallMetaResult(L, tm, a, b);
        return vm_MetaTruth(&r);
    }
    tm = vm_GetEventMethod(L, b, VM_TM_LT);
    if (!ttisnil(tm) && vm_RawEqualValues(tm, vm_GetEventMethod(L, a, VM_TM_LT))) {
        const vmvalueinfo r = vm_CallMetaResult(L, tm, b, a);
        return !vm_MetaTruth(&r);
    }
    vm_RaiseError(L, ERR_WRONGOP);
}

// ---- concatenation ----

static bool ToStringInPlace(vmstateinfo *L, vmvalueinfo *v) {
    return ttisstring(v) || vm_ValueToString(L, v);
}

// Concatenation takes strings, numbers (as their "%.14g" text) and nil (as the empty text).
static inline bool IsTextual(const vmvalueinfo *v) {
    return v->tt == VMT_STRING || v->tt == VMT_NUMBER || v->tt == VMT_NIL;
}

// The scratch buffer holds nothing between two uses: a larger one is allocated afresh rather than
// grown, which would copy the old bytes (megabytes, for long texts).
[[gnu::noinline]] static char *GrowScratch(vmstateinfo *L, uint64_t n) {
    vmglobalinfo *g = G(L);
    const uint64_t size = n < 32 ? 32 : n;
    if (g->buffer != nullptr) vm_Realloc(L, g->buffer, size_t(g->buffsize), 0);
    g->buffer = nullptr;
    g->buffsize = 0;
    g->buffer = static_cast<char *>(vm_Realloc(L, nullptr, 0, size_t(size)));
    g->buffsize = size;
    return g->buffer;
}

static inline char *ReserveScratch(vmstateinfo *L, uint64_t n) {
    vmglobalinfo *g = G(L);
    if (__builtin_expect(g->buffsize >= n && g->buffer != nullptr, 1)) return g->buffer;
    return GrowScratch(L, n);
}

// The usual concatenation builds a short text: the run of values that convert below top is written
// in one pass, from its last value down, into the end of a local buffer (integers are written from
// their last digit anyway) and interned from there. Returns false, with nothing changed, when the
// text would not fit or the upper two values do not both convert; else the result is in the first
// value of the run and *count is its length.
static bool ConcatShortRun(vmstateinfo *L, vmvalueinfo *top, int total, int *count) {
    constexpr ptrdiff_t kLocal = 256;
    char local[kLocal];
    char *const end = local + kLocal;
    char *p = end;
    int n = 0;
    for (; n < total; n++) {
        const vmvalueinfo *v = top - n - 1;
        if (v->tt == VMT_STRING) {
            const vmstringinfo *s = tsvalue(v);
            const size_t l = s->len();
            if (l > size_t(p - local)) return false;
            p -= l;
            vm_CopyBytes(p, s->data(), l);
        } else if (v->tt == VMT_NUMBER) {
            if (p - local < kNumberRoom) return false;
            p = WriteNumberBack(p, v->value.n);
        } else if (v->tt != VMT_NIL) {
            break;
        }
    }
    if (n < 2) return false; // no run: the upper two go through their metamethod
    const size_t len = size_t(end - p);
    // The scratch buffer is sized as if the text had been built in it, so that the memory the machine
    // counts does not depend on which way the text was built.
    ReserveScratch(L, len);
    setsvalue(top - n, vm_InternString(L, p, len));
    *count = n;
    return true;
}

// Texts from this length on are built in place instead of in the scratch buffer.
static constexpr uint64_t kConcatInPlace = 4096;

// Concatenates the total values that end at last, run by run from the top: the run of values that
// convert into text, else the upper two through "__concat".
[[gnu::noinline]] static void ConcatRuns(vmstateinfo *L, int total, vmvalueinfo *last) {
    // The texts of the first numbers of a run, formatted once for measuring and copying.
    constexpr int kCached = 16;
    struct NumberText {
        char text[32];
        int len;
    } cache[kCached];

    ptrdiff_t lastOffset = vm_SaveStack(L, last);
    do {
        vmvalueinfo *top = vm_RestoreStack(L, lastOffset) + 1;
        int n = 2;
        if (!IsTextual(top - 2) || !IsTextual(top - 1)) {
            // The metamethod sees the operand that converts already converted.
            ToStringInPlace(L, top - 2);
            ToStringInPlace(L, top - 1);
            const vmvalueinfo *tm = vm_GetEventMethod(L, top - 2, VM_TM_CONCAT);
            if (ttisnil(tm)) tm = vm_GetEventMethod(L, top - 1, VM_TM_CONCAT);
            if (!ttisfunction(tm)) vm_RaiseError(L, ERR_CONCAT);
            const vmvalueinfo r = vm_CallMetaResult(L, tm, top - 2, top - 1);
            top = vm_RestoreStack(L, lastOffset) + 1;
            top[-2] = r;
        } else if (ttisnil(top - 1) || (ttisstring(top - 1) && tsvalue(top - 1)->len() == 0)) {
            ToStringInPlace(L, top - 2); // an empty upper text leaves the lower one as the result
        } else if (ConcatShortRun(L, top, total, &n)) {
            // built in one pass
        } else {
            // Measure the run of values that convert, downward, then copy it in order.
            uint64_t tl = 0;
            for (n = 0; n < total && IsTextual(top - n - 1); n++) {
                const vmvalueinfo *v = top - n - 1;
                uint64_t l = 0;
                if (ttisstring(v)) {
                    l = tsvalue(v)->len();
                } else if (ttisnumber(v)) {
                    char tmp[32];
                    char *text = n < kCached ? cache[n].text : tmp;
                    l = uint64_t(vm_NumberToText(v->value.n, text));
                    if (n < kCached) cache[n].len = int(l);
                }
                if (l >= UINT64_MAX - 1 - tl) vm_RaiseError(L, ERR_INTERNAL);
                tl += l;
            }
            // A long text is written straight into the block that becomes the string.
            vmstringblockinfo block = {nullptr, 0, 0};
            char *buffer;
            if (tl >= kConcatInPlace) {
                if (tl > SIZE_MAX / 2 || !vm_ReserveStringBlock(&block, size_t(tl))) vm_Throw(L, ERR_MEM);
                buffer = block.data;
            } else {
                buffer = ReserveScratch(L, tl);
            }
            uint64_t pos = 0;
            for (int i = n - 1; i >= 0; i--) {
                const vmvalueinfo *v = top - i - 1;
                if (ttisstring(v)) {
                    memcpy(buffer + pos, tsvalue(v)->data(), size_t(tsvalue(v)->len()));
                    pos += tsvalue(v)->len();
                } else if (ttisnumber(v)) {
                    if (i < kCached) {
                        memcpy(buffer + pos, cache[i].text, size_t(cache[i].len));
                        pos += uint64_t(cache[i].len);
                    } else {
                        char tmp[32];
                        const int l = vm_NumberToText(v->value.n, tmp);
                        memcpy(buffer + pos, tmp, size_t(l));
                        pos += uint64_t(l);
                    }
                }
            }
            if (block.data) {
                block.size = size_t(tl);
                setsvalue(top - n, vm_AdoptStringBlock(L, &block));
            } else {
                setsvalue(top - n, vm_InternString(L, buffer, size_t(tl)));
            }
        }
        total -= n - 1;
        lastOffset -= ptrdiff_t(n - 1) * ptrdiff_t(sizeof(vmvalueinfo));
    } while (total > 1);
}

void vm_ConcatValues(vmstateinfo *L, int total, vmvalueinfo *last) {
    // Most concatenations are one run of values that convert into a short text, built in one pass.
    int n;
    if (ConcatShortRun(L, last + 1, total, &n)) {
        if (n == total) return;
        total -= n - 1;
        last -= n - 1;
    }
    ConcatRuns(L, total, last);
}

// ---- index chains ----

const vmvalueinfo *vm_GetTableValue(vmstateinfo *L, const vmvalueinfo *t, const vmvalueinfo *key, int step) {
    vmvalueinfo current = *t;
    const vmvalueinfo k = *key;
    for (bool first = true;; step++, first = false) {
        if (step > VM_MAX_CHAIN) {
            vm_SetErrorArgument("#1");
            vm_RaiseError(L, ERR_INTERNAL1);
        }
        const vmvalueinfo *tm;
        if (ttistable(&current)) {
            vmtableinfo *h = hvalue(&current);
            const vmvalueinfo *v = vm_TableGet(h, &k);
            if (!ttisnil(v)) return v;
            tm = vm_FastEvent(L, h->metatable, VM_TM_INDEX);
            if (!tm) return &vm_NilObject;
        } else {
            tm = vm_GetEventMethod(L, &current, VM_TM_INDEX);
            if (ttisnil(tm)) vm_RaiseErrorNamed(L, first ? t : &current, ERR_TABLEDECLA, "{}");
        }
        if (ttisfunction(tm)) {
            const vmvalueinfo r = vm_CallMetaResult(L, tm, &current, &k);
            *L->top = r;
            return L->top;
        }
        current = *tm;
    }
}

void vm_SetTableValue(vmstateinfo *L, const vmvalueinfo *t, const vmvalueinfo *key,
                      const vmvalueinfo *value) {
    vmvalueinfo current = *t;
    const vmvalueinfo k = *key, v = *value;
    for (int step = 0;; step++) {
        if (step > VM_MAX_CHAIN) {
            vm_SetErrorArgument("#2");
            vm_RaiseError(L, ERR_INTERNAL1);
        }
        const vmvalueinfo *tm;
        if (ttistable(&current)) {
            vmtableinfo *h = hvalue(&current);
            vmvalueinfo *slot = vm_TableSet(L, h, &k);
            if (!ttisnil(slot)) {
                *slot = v;
                return;
            }
            tm = vm_FastEvent(L, h->metatable, VM_TM_NEWINDEX);
            if (!tm) {
                *slot = v;
                return;
            }
        } else {
            tm = vm_GetEventMethod(L, &current, VM_TM_NEWINDEX);
            if (ttisnil(tm)) vm_RaiseErrorNamed(L, step == 0 ? t : &current, ERR_TABLEDECLA, "{}");
        }
        if (ttisfunction(tm)) {
            CallMetaNoResult(L, tm, &current, &k, &v);
            return;
        }
        current = *tm;
    }
}
