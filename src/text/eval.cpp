// Tokenizer and priority-climbing evaluator of arithmetic expressions given as text.
#include "text/eval.h"

#include "core/services.h"
#include "text/charset.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Computes an expression's value while it reads the text, without building a tree. One
// evalstateinfo carries the read position, a single token of lookahead and the known variables;
// Evaluate reads the options, then the first token, and only then starts Expression. Expression
// and Operand call each other and fetch the next token once they have used one, while Combine does
// the arithmetic on two finished values. The first error passes up unchanged. Single-character
// tokens are their own byte values, so the named ones start at 256.
enum : int {
    TK_END = 0,
    TK_SHL = 256,
    TK_SHR,
    TK_CONCAT,
    TK_NE,
    TK_LE,
    TK_GE,
    TK_AND,
    TK_OR,
    TK_NOT,
    TK_NUMBER,
};

constexpr size_t kMaxName = 64;
// Operands nested deeper than this (parentheses, prefix operators, right operands) end the
// evaluation instead of the native stack.
constexpr int kMaxNesting = 200;
// Lies between '*' (11) and the left priority of '^' (14), so -2^2 is -(2^2) = -4 while -2*3 is
// (-2)*3.
constexpr int kPrefixPriority = 12;

struct evalvariable {
    std::string name;
    double value;
};

struct evalstateinfo {
    vmstateinfo *L;
    const char *pos;
    int token;
    double number;
    std::vector<evalvariable> variables;
    int nodeclare;
    int mapvariables;
    int nesting;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsIdentChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '!' || c == '$'; }

size_t IdentLength(const char *p) {
    size_t n = 0;
    while (IsIdentChar(p[n])) n++;
    return n;
}

struct keywordinfo {
    const char *text;
    int token;
    bool word; // only a word keyword needs a non-identifier character after it
};
const keywordinfo kKeywords[] = {
    {"<<", TK_SHL, false}, {">>", TK_SHR, false}, {"..", TK_CONCAT, false},
    {"<>", TK_NE, false},  {"<=", TK_LE, false},  {">=", TK_GE, false},
    {"and", TK_AND, true}, {"or", TK_OR, true},   {"not", TK_NOT, true},
};

// Looks the name up in lower case among the script's globals. Only a real number is taken; nil
// counts as 0 when nodeclare is set, and any other type fails.
int GlobalValue(evalstateinfo *es, const char *name, size_t len) {
    std::string key(name, len);
    for (char &c : key) c = static_cast<char>(ToLowerLatin1(static_cast<unsigned char>(c)));
    vm_PushStringLen(es->L, key.data(), key.size());
    vm_GetTable(es->L, VM_GLOBALSINDEX);
    const int type = vm_GetType(es->L, -1);
    int err = 0;
    if (type == VMT_NUMBER)
        es->number = vm_ToNumber(es->L, -1);
    else if (type == VMT_NIL && es->nodeclare)
        es->number = 0;
    else
        err = ERR_NUMBEREXPECTED;
    vm_SetTop(es->L, -2);
    return err;
}

// An identifier at es->pos (starting with a letter or '_').
int ReadIdentifier(evalstateinfo *es) {
    const char *p = es->pos;
    const size_t len = IdentLength(p);
    // The table's variables come before globals and ignore case. The lengths must match as well,
    // since comparing only len characters would let x match xy; among duplicates the first wins.
    for (const evalvariable &v : es->variables) {
        if (v.name.size() == len && CompareLatin1NoCaseN(p, v.name.c_str(), len) == 0) {
            es->pos += len;
            es->number = v.value;
            es->token = TK_NUMBER;
            return 0;
        }
    }
    if (len > kMaxName) return ERR_SYNTAXERROR;
    if (es->mapvariables) {
        es->pos += len;
        es->token = TK_NUMBER;
        return GlobalValue(es, p, len);
    }
    if (es->nodeclare) {
        es->pos += len;
        es->number = 0;
        es->token = TK_NUMBER;
        return 0;
    }
    // The name is unknown, so only its first character is handed on as a token. No rule accepts a
    // letter or '_', so parsing stops with an error at this point.
    es->token = static_cast<unsigned char>(*es->pos++);
    return 0;
}

int NextToken(evalstateinfo *es) {
    while (*es->pos == ' ' || *es->pos == '\t') es->pos++;
    const char *p = es->pos;
    if (*p == '$' || (*p >= '0' && *p <= '9')) {
        int used = 0, err = 0;
        es->number = ParseNumber(p, &used, &err);
        if (err) return err;
        es->pos += used;
        es->token = TK_NUMBER;
        return 0;
    }
    for (const keywordinfo &k : kKeywords) {
        const size_t n = strlen(k.text);
        if (CompareLatin1NoCaseN(p, k.text, n) != 0 || strnlen(p, n) < n) continue;
        // Keeps a name such as order from being read as or followed by der.
        if (k.word && IsIdentChar(p[n])) continue;
        es->pos += n;
        es->token = k.token;
        return 0;
    }
    if (!IsLetter(*p) && *p != '_') {
        es->token = static_cast<unsigned char>(*p);
        // The end of the text is not stepped over, so further calls keep returning TK_END.
        if (*p) es->pos++;
        return 0;
    }
    return ReadIdentifier(es);
}

struct priorityinfo {
    int left;
    int right;
};

// An operator is taken when its left priority exceeds the caller's limit, and its right priority
// becomes the limit for its right operand. Equal values group to the left: in 10-4-3 the second
// '-' has 10, not above 10, giving 3. '^' groups to the right: 14 is above 13, so 2^3^2 is 2^9 =
// 512.
bool BinaryPriority(int token, priorityinfo *pr) {
    switch (token) {
    case '^': *pr = {14, 13}; return true;
    case '*':
    case '/':
    case '\\':
    case '%': *pr = {11, 11}; return true;
    case '+':
    case '-': *pr = {10, 10}; return true;
    case TK_SHL:
    case TK_SHR: *pr = {9, 9}; return true;
    case '&': *pr = {8, 8}; return true;
    case '~': *pr = {7, 7}; return true;
    case '|': *pr = {6, 6}; return true;
    case TK_CONCAT: *pr = {5, 4}; return true;
    case '=':
    case TK_NE:
    case '<':
    case TK_LE:
    case '>':
    case TK_GE: *pr = {3, 3}; return true;
    case TK_AND: *pr = {2, 2}; return true;
    case TK_OR: *pr = {1, 1}; return true;
    default: return false;
    }
}

// The bit operators' conversion: negative values wrap as two's complement, others truncate.
uint32_t ToBits(double v) { return vm_NumberToUInt32(v); }

int IntegerDivision(int token, double a, double b, double *out) {
    const int64_t x = vm_NumberToInt32(a), y = vm_NumberToInt32(b);
    if (y == 0) return ERR_ZERODIVISION;
    // 64-bit arithmetic: -2147483648 \ -1 is 2147483648, not a trap.
    *out = double(token == '\\' ? x / y : x % y);
    return 0;
}

int Combine(int token, double a, double b, double *out) {
    switch (token) {
    case '^': *out = pow(a, b); return 0;
    case '*': *out = a * b; return 0;
    case '/':
        if (b == 0) return ERR_ZERODIVISION;
        *out = a / b;
        return 0;
    case '\\':
    case '%': return IntegerDivision(token, a, b, out);
    case '+': *out = a + b; return 0;
    case '-': *out = a - b; return 0;
    // Only the low five bits of the count are used, so 1 << 33 shifts by 1 and gives 2.
    case TK_SHL: *out = double(uint32_t(ToBits(a) << (ToBits(b) & 31))); return 0;
    case TK_SHR: *out = double(uint32_t(ToBits(a) >> (ToBits(b) & 31))); return 0;
    case '&':
    case '~':
    case '|': {
        // The sign of the right operand decides how the 32 bits are read back: 0 | -1 gives -1,
        // but -1 | 0 gives 4294967295.
        const uint32_t x = ToBits(a), y = ToBits(b);
        const uint32_t r = token == '&' ? x & y : token == '|' ? x | y : x ^ y;
        *out = b < 0 ? double(int32_t(r)) : double(r);
        return 0;
    }
    case TK_CONCAT: return ERR_WRONGOPCST;
    case '=': *out = a == b; return 0;
    case TK_NE: *out = a != b; return 0;
    case '<': *out = a < b; return 0;
    case TK_LE: *out = a <= b; return 0;
    case '>': *out = a > b; return 0;
    case TK_GE: *out = a >= b; return 0;
    // Returns one of the operands rather than 0 or 1: 2 and 3 is 3. Both sides are already
    // computed here, so 0 and 1/0 still fails with ERR_ZERODIVISION.
    case TK_AND: *out = a == 0 ? 0 : b; return 0;
    case TK_OR: *out = a != 0 ? a : b; return 0;
    default: return ERR_SYNTAXERROR;
    }
}

// On entry es->token is the expression's first token; on success it is the first one that does not
// belong to it.
int Expression(evalstateinfo *es, int limit, double *out);

int Operand(evalstateinfo *es, double *out) {
    const int token = es->token;
    if (token == TK_NUMBER) {
        *out = es->number;
        return NextToken(es);
    }
    if (token == '(') {
        if (int err = NextToken(es)) return err;
        // -1 is below every left priority, so only a token that is no binary operator, normally
        // ')', ends this.
        if (int err = Expression(es, -1, out)) return err;
        if (es->token != ')') return ERR_UNMPARENTHESES;
        return NextToken(es);
    }
    if (token == '-' || token == '~' || token == TK_NOT) {
        if (int err = NextToken(es)) return err;
        double v;
        if (int err = Expression(es, kPrefixPriority, &v)) return err;
        *out = token == '-' ? -v : token == '~' ? double(~ToBits(v)) : double(v == 0);
        return 0;
    }
    return ERR_VALUEEXPECTED;
}

int Expression(evalstateinfo *es, int limit, double *out) {
    // Not lowered again on this return, since the error ends the whole evaluation.
    if (++es->nesting > kMaxNesting) return ERR_COMPLEXEXPR;
    double left = 0;
    int err = Operand(es, &left);
    priorityinfo pr;
    // For 2+3*4 the call for the right operand of '+' has limit 10; '*' with 11 is above it, so
    // that call returns 12 and the sum is 14.
    while (!err && BinaryPriority(es->token, &pr) && pr.left > limit) {
        const int op = es->token;
        double right;
        if ((err = NextToken(es)) || (err = Expression(es, pr.right, &right))) break;
        err = Combine(op, left, right, &left);
    }
    es->nesting--;
    *out = left;
    return err;
}

// Accepts just the names ReadIdentifier could meet in a text. The strlen test refuses names with
// an embedded zero byte.
bool ValidName(const char *name, size_t len) {
    if (len == 0 || len > kMaxName || strlen(name) != len) return false;
    if (!IsLetter(name[0]) && name[0] != '_') return false;
    return IdentLength(name) == len;
}

// Reads the options table at idx: the variables and the two flags.
int ReadOptions(evalstateinfo *es, int idx) {
    // idx has to be an absolute index, as the values pushed below would shift a relative one.
    vmstateinfo *L = es->L;
    vm_CheckTable(L, idx);
    vm_PushString(L, "nodeclare");
    vm_GetTable(L, idx);
    if (vm_GetType(L, -1) != VMT_NIL) es->nodeclare = vm_CheckFieldInteger(L, -1, "nodeclare");
    vm_PushString(L, "mapvariables");
    vm_GetTable(L, idx);
    if (vm_GetType(L, -1) != VMT_NIL) es->mapvariables = vm_CheckFieldInteger(L, -1, "mapvariables");
    vm_SetTop(L, -3);
    vm_PushString(L, "variables");
    vm_GetTable(L, idx);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    // Error returns from here on leave values on the stack; EvalText restores the top.
    if (vm_GetType(L, -1) != VMT_TABLE) return ERR_WRONGUSAGE;
    const int vars = vm_GetTop(L);
    // Entries count from 0 and the first nil ends the list.
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, vars, i);
        if (vm_GetType(L, -1) == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        if (vm_GetType(L, -1) != VMT_TABLE) return ERR_WRONGUSAGE;
        vm_PushString(L, "name");
        vm_GetTable(L, -2);
        if (vm_GetType(L, -1) == VMT_NIL) return ERR_WRONGUSAGE;
        size_t len;
        const char *name = vm_CheckFieldString(L, -1, &len, "name");
        if (!ValidName(name, len)) return ERR_WRONGUSAGE;
        vm_PushString(L, "value");
        vm_GetTable(L, -3);
        const double value = vm_GetType(L, -1) == VMT_NIL ? 0 : vm_CheckFieldNumber(L, -1, "value");
        es->variables.push_back({std::string(name, len), value});
        vm_SetTop(L, -4);
    }
    vm_SetTop(L, -2);
    return 0;
}

int Evaluate(evalstateinfo *es, int optidx, double *result) {
    if (optidx) {
        if (int err = ReadOptions(es, optidx)) return err;
    }
    if (int err = NextToken(es)) return err;
    if (int err = Expression(es, -1, result)) return err;
    return es->token == TK_END ? 0 : ERR_SYNTAXERROR;
}

} // namespace

int EvalText(vmstateinfo *L, const char *text, int optidx, double *result) {
    const int top = vm_GetTop(L);
    if (!vm_EnsureStack(L, 8)) return ERR_STACK;
    evalstateinfo es{L, text, 0, 0, {}, 0, 0, 0};
    int err;
    try {
        err = Evaluate(&es, optidx, result);
    } catch (const std::bad_alloc &) {
        err = ERR_MEM;
    }
    vm_SetTop(L, top);
    return err;
}
