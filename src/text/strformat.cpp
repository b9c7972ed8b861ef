// FormatStr: C conversions one directive at a time, each into a 512-byte buffer (at most 511
// bytes per conversion), plus the quoting conversion 'q'. The directive is checked before it
// reaches snprintf: flags, two width digits, two precision digits and a conversion from a fixed set,
// so "%n" and anything else snprintf would misread are refused.
#include "text/strformat.h"

#include "core/args.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxDirective = 18;
constexpr size_t kConversionSize = 512;
constexpr size_t kLongString = 100;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "%[flags][width][.precision]conversion" at p (p at '%'); copies it into directive with its
// length; returns the conversion character, or 0 for a malformed directive.
char ReadDirective(const char *p, const char *end, char *directive, size_t *directivelen, bool *precision) {
    const char *q = p + 1;
    while (q < end && IsFlag(*q)) q++;
    for (int i = 0; i < 2 && q < end && IsDigit(*q); i++) q++;
    if (q < end && IsDigit(*q)) return 0;
    *precision = q < end && *q == '.';
    if (*precision) {
        q++;
        for (int i = 0; i < 2 && q < end && IsDigit(*q); i++) q++;
        if (q < end && IsDigit(*q)) return 0;
    }
    if (q >= end) return 0;
    const size_t len = size_t(q - p) + 1;
    if (len > kMaxDirective) return 0;
    memcpy(directive, p, len);
    directive[len] = 0;
    *directivelen = len;
    return *q;
}

void AppendQuoted(TextBuilder *out, const char *s, size_t len) {
    out->Append('"');
    for (size_t i = 0; i < len; i++) {
        const char c = s[i];
        if (c == '\\' || c == '"' || c == '\n') {
            out->Append('\\');
            out->Append(c);
        } else if (c == 0) {
            out->Append("\\000", 4);
        } else {
            out->Append(c);
        }
    }
    out->Append('"');
}

template <typename T>
void AppendC(TextBuilder *out, const char *directive, T value) {
    char buffer[kConversionSize];
    int n = snprintf(buffer, sizeof buffer, directive, value);
    if (n < 0) return;
    out->Append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

} // namespace

int FormatValues(vmstateinfo *L, TextBuilder *out) {
    size_t flen;
    const char *f = ArgString(L, 1, &flen);
    const char *end = f + flen;
    int arg = 1;
    while (f < end) {
        const char *pct = static_cast<const char *>(memchr(f, '%', size_t(end - f)));
        if (!pct) pct = end;
        out->Append(f, size_t(pct - f));
        if (pct == end) break;
        if (pct + 1 < end && pct[1] == '%') {
            out->Append('%');
            f = pct + 2;
            continue;
        }
        char directive[kMaxDirective + 1];
        size_t directivelen;
        bool precision;
        const char conv = ReadDirective(pct, end, directive, &directivelen, &precision);
        if (conv == 0) return ERR_WRONGUSAGE;
        arg++;
        switch (conv) {
        case 'd':
        case 'i':
        case 'c': AppendC(out, directive, int(ArgInt(L, arg))); break;
        case 'o':
        case 'u':
        case 'x':
        case 'X': AppendC(out, directive, unsigned(ArgUInt(L, arg))); break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': AppendC(out, directive, ArgNumber(L, arg)); break;
        case 's': {
            size_t len;
            const char *s = ArgString(L, arg, &len);
            if (!precision && len >= kLongString)
                out->Append(s, len);
            else
                AppendC(out, directive, s);
            break;
        }
        case 'q': {
            size_t len;
            const char *s = ArgString(L, arg, &len);
            AppendQuoted(out, s, len);
            break;
        }
        default: return ERR_WRONGUSAGE;
        }
        f = pct + directivelen;
    }
    return 0;
}
