// The bytecode assembler: parses the text syntax described in ksasm.h into a tree of functions,
// builds prototypes from it in a private machine and writes them with the machine's chunk writer.
#include "ksasm/ksasm.h"

#include "vm/internal/chunk.h"
#include "vm/internal/object.h"
#include "vm/internal/opcodes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace ksasm {
namespace {

// Constants in a register-or-constant operand are stored as VM_RK_CONSTBASE plus their index, so
// this is the largest index that still fits the field. RKArg applies it to the B and the C operand
// alike.
constexpr int kMaxRKConstant = int(VM_MAXARG_B) - VM_RK_CONSTBASE; // 261
// Must differ from the number of each real opcode. It lives only inside Instruction, which encodes
// GOSUB as a jump with the gosub flag set and records OP_JUMP in the fixup, so 64 itself is not
// written into the code.
constexpr int kGosub = 64;                                         // pseudo-opcode number of GOSUB

// isString keeps quoted text apart from bare words with the same characters: "nil" and "5" in
// quotes are string constants, while bare nil and 5 are the nil and number constants.
struct Token {
    std::string text;
    bool isString = false;
};

// A jump target, loop target or nested-function name to fill in when the function ends.
struct Fixup {
    // Index of the placeholder instruction in the function's code. EndFunction encodes that
    // instruction anew from op, a and the resolved target, which is why the A operand is kept here
    // too.
    size_t pc;
    int op;
    int a;
    // Tells GOSUB from a plain jump, since both carry OP_JUMP in op.
    bool gosub;
    std::string name;
    // Input line of the instruction, so that an unresolved name is reported there and not at the
    // .end line.
    int line;
};

// The pc range of a .local entry, kept as text until .end because its labels may be defined
// further down.
struct LocalRef {
    size_t index;
    std::string from, to;
    int line;
};

// A function between its .function and .end lines, with the bookkeeping that is dropped once
// EndFunction has moved f out.
struct OpenFunction {
    Function f;
    int startLine = 0;
    // Label name to the pc of the instruction that follows it. Labels belong to one function, so
    // nested functions may reuse a name.
    std::map<std::string, size_t> labels;
    std::vector<Fixup> fixups;
    std::vector<LocalRef> localRefs;
    // Runs parallel to f.code, one entry per instruction; it becomes f.lines only if hasLines is
    // set.
    std::vector<int32_t> instrLines;
    int32_t currentLine = 0;
    bool hasLines = false;
    // Marks an explicit .maxstack, including .maxstack 0, so that EndFunction does not replace it
    // with the computed default. nupsSet does the same for .upvalues.
    bool maxstackSet = false;
    bool nupsSet = false;
};

// A leading dot or digit is not allowed here, which keeps identifiers distinct from directives and
// from numbers.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// Code that accepts either a name or a number relies on this test: whatever passes it is taken as
// a name, and the rest is parsed as a number.
bool IsIdentifier(const std::string &s) {
    if (s.empty() || !IsIdentStart(s[0])) return false;
    return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// Converts ASCII letters only and ignores the locale, so mnemonics compare the same way
// everywhere.
std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Signed integer in decimal or 0x hexadecimal; the whole text must be the number.
bool ParseInteger(const std::string &s, int64_t *out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    // Needs at least one character behind the prefix. A bare "0x" stays decimal and fails below,
    // because parsing stops at the x. "-0x10" gives -16.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
    // Capping the magnitude at INT64_MAX keeps the negation below from overflowing; the price is
    // that INT64_MIN itself cannot be written. A second sign, as in "--5", also fails, since
    // from_chars takes no sign for an unsigned value.
    if (ec != std::errc() || end != s.data() + s.size() || v > uint64_t(INT64_MAX)) return false;
    *out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

// Takes whatever strtod accepts as long as it uses up the whole text: "1e3", "0x10" and also bare
// words such as inf and nan. "12abc" fails because parsing ends early.
bool ParseNumber(const std::string &s, double *out) {
    if (s.empty() || s[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    const double d = strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    *out = d;
    return true;
}

// Works line by line with a stack of open functions. Directives and instructions apply to the
// innermost one, and .end resolves its names and hands it to the function around it, or makes it
// the main function. The first error ends the run.
class Parser {
public:
    explicit Parser(Error *error) : error_(error) {}

    bool Run(std::string_view text, Function *main) {
        size_t pos = 0;
        // The comparison includes text.size() so that the text behind the last newline, even if
        // empty, is handled as a line. For "a\n" the second round sees an empty line at pos 2, and
        // then pos becomes 3 and the loop ends.
        while (pos <= text.size()) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos) eol = text.size();
            line_++;
            std::string_view line = text.substr(pos, eol - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!DoLine(line)) return false;
            pos = eol + 1;
        }
        if (!open_.empty()) {
            // Points the error at the .function line of the innermost unclosed function instead of
            // at the end of the input.
            line_ = open_.back().startLine;
            return Fail(".function without .end");
        }
        if (!haveMain_) {
            line_ = 0;
            return Fail("no .function in the input");
        }
        *main = std::move(main_);
        return true;
    }

private:
    Error *error_;
    // Counts from 1 and is the line that Fail reports. EndFunction and ResolvePc set it back to
    // earlier lines while they resolve names, so it is not simply the line being read.
    int line_ = 0;
    // The back is the innermost function. References into this vector stop being valid when a
    // function is pushed or popped.
    std::vector<OpenFunction> open_;
    Function main_;
    bool haveMain_ = false;

    // Returns false in all cases, so callers can report and leave in one statement.
    bool Fail(const std::string &message) {
        error_->line = line_;
        error_->message = message;
        return false;
    }

    // Commas count as blanks, so "r1, r2" and "r1 r2" read the same. A semicolon starts a comment
    // unless it stands inside quotes, where ReadString consumes it.
    bool Tokenize(std::string_view line, std::vector<Token> *tokens) {
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ';') break;
            if (c == ' ' || c == '\t' || c == ',') {
                i++;
                continue;
            }
            Token t;
            if (c == '"') {
                t.isString = true;
                if (!ReadString(line, &i, &t.text)) return false;
            } else {
                // A quote also ends a bare word, so ab"cd" becomes two tokens. The first character
                // has already been checked, so a bare token holds at least one character, which
                // DoLine relies on.
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' &&
                       line[i] != ';' && line[i] != '"')
                    t.text += line[i++];
            }
            tokens->push_back(std::move(t));
        }
        return true;
    }

    // A quoted string starting at line[*i]; leaves *i after the closing quote.
    bool ReadString(std::string_view line, size_t *i, std::string *out) {
        // Works on a copy of the position; *i moves only after the closing quote is found.
        size_t p = *i + 1;
        while (true) {
            if (p >= line.size()) return Fail("unterminated string");
            char c = line[p++];
            if (c == '"') break;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (p >= line.size()) return Fail("unterminated string");
            c = line[p++];
            switch (c) {
            case 'n': *out += '\n'; break;
            case 't': *out += '\t'; break;
            case 'r': *out += '\r'; break;
            case 'a': *out += '\a'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'v': *out += '\v'; break;
            case '\\': *out += '\\'; break;
            case '"': *out += '"'; break;
            case '\'': *out += '\''; break;
            case 'x': {
                int v = 0, digits = 0;
                // The cast is needed because isxdigit is undefined for negative values, which a
                // plain char above 127 may have.
                while (digits < 2 && p < line.size() && isxdigit(static_cast<unsigned char>(line[p]))) {
                    const char h = line[p++];
                    // Setting bit 0x20 turns upper-case letters into lower-case ones, so \x4B
                    // gives 4 * 16 + 11 = 75, the letter K.
                    v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    digits++;
                }
                if (digits != 2) return Fail("\\x needs two hexadecimal digits");
                *out += char(v);
                break;
            }
            default:
                // A decimal escape takes one to three digits, as many as follow. "\65" is the
                // letter A, and "\0653" is A followed by the character 3.
                if (c >= '0' && c <= '9') {
                    int v = c - '0', digits = 1;
                    while (digits < 3 && p < line.size() && line[p] >= '0' && line[p] <= '9') {
                        v = v * 10 + (line[p++] - '0');
                        digits++;
                    }
                    if (v > 255) return Fail("escape \\" + std::to_string(v) + " is above 255");
                    *out += char(v);
                    break;
                }
                return Fail(std::string("unknown escape \\") + c);
            }
        }
        *i = p;
        return true;
    }

    // Handles one line: an optional label, then a directive or an instruction. Blank and comment
    // lines yield no tokens and are accepted even after the main function has ended.
    bool DoLine(std::string_view line) {
        std::vector<Token> tokens;
        if (!Tokenize(line, &tokens)) return false;
        if (tokens.empty()) return true;
        if (haveMain_) return Fail("text after the end of the main function");
        size_t first = 0;
        const Token &t0 = tokens[0];
        // The length test keeps a lone ":" from counting as a label with an empty name.
        if (!t0.isString && t0.text.size() > 1 && t0.text.back() == ':') {
            if (!DefineLabel(t0.text.substr(0, t0.text.size() - 1))) return false;
            // A label may share its line with what follows it, as in "loop: JUMP loop"; one label
            // per line is recognised.
            first = 1;
            if (tokens.size() == 1) return true;
        }
        const Token &head = tokens[first];
        std::vector<Token> args(tokens.begin() + long(first) + 1, tokens.end());
        if (head.isString) return Fail("expected a directive or an opcode, found a string");
        if (head.text[0] == '.') return Directive(head.text, args);
        return Instruction(head.text, args);
    }

    // Binds the name to the current code size, which is the pc of the next instruction. A label
    // behind the last instruction is therefore valid and equals the instruction count, which suits
    // the end of a .local range.
    bool DefineLabel(const std::string &name) {
        if (open_.empty()) return Fail("label outside a function");
        if (!IsIdentifier(name)) return Fail("bad label name '" + name + "'");
        OpenFunction &fn = open_.back();
        if (!fn.labels.emplace(name, fn.f.code.size()).second)
            return Fail("label '" + name + "' defined twice");
        return true;
    }

    bool WantArgs(const std::string &what, const std::vector<Token> &args, size_t n) {
        if (args.size() != n)
            return Fail(what + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s"));
        return true;
    }

    // Both bounds are inclusive. *out is written only on success, so a caller's default survives a
    // failure.
    bool IntArg(const Token &t, int64_t lo, int64_t hi, int64_t *out) {
        int64_t v;
        if (t.isString || !ParseInteger(t.text, &v)) return Fail("expected a number, found '" + t.text + "'");
        if (v < lo || v > hi)
            return Fail("value " + t.text + " is out of range (" + std::to_string(lo) + ".." +
                        std::to_string(hi) + ")");
        *out = v;
        return true;
    }

    bool Directive(const std::string &name, const std::vector<Token> &args) {
        // Handled ahead of the others because it is the one directive allowed with no function
        // open.
        if (name == ".function") {
            if (args.size() > 1) return Fail(".function takes an optional name");
            // The limit also bounds how deep Build recurses for parsed input.
            if (open_.size() >= size_t(VM_MAX_FUNCTION_NESTING)) return Fail("functions nested too deeply");
            OpenFunction fn;
            fn.startLine = line_;
            if (!args.empty()) {
                if (args[0].isString || !IsIdentifier(args[0].text)) return Fail("bad function name");
                fn.f.name = args[0].text;
            }
            open_.push_back(std::move(fn));
            return true;
        }
        if (open_.empty()) return Fail(name + " outside a function");
        OpenFunction &fn = open_.back();
        int64_t v;
        if (name == ".end") {
            if (!WantArgs(name, args, 0)) return false;
            // EndFunction pops the open function, so fn must not be used after this call.
            return EndFunction();
        }
        if (name == ".source") {
            if (!WantArgs(name, args, 1)) return false;
            if (!args[0].isString) return Fail(".source needs a string");
            fn.f.source = args[0].text;
            return true;
        }
        if (name == ".linedefined") {
            if (!WantArgs(name, args, 1) || !IntArg(args[0], 0, INT32_MAX, &v)) return false;
            fn.f.linedefined = int32_t(v);
            return true;
        }
        if (name == ".params") {
            if (!WantArgs(name, args, 1) || !IntArg(args[0], 0, 255, &v)) return false;
            fn.f.numparams = uint8_t(v);
            return true;
        }
        if (name == ".vararg") {
            if (!WantArgs(name, args, 0)) return false;
            fn.f.is_vararg = 1;
            return true;
        }
        if (name == ".maxstack") {
            if (!WantArgs(name, args, 1) || !IntArg(args[0], 0, 255, &v)) return false;
            fn.f.maxstacksize = uint8_t(v);
            fn.maxstackSet = true;
            return true;
        }
        if (name == ".upvalue") {
            if (!WantArgs(name, args, 1)) return false;
            if (args[0].isString || !IsIdentifier(args[0].text)) return Fail("bad upvalue name");
            fn.f.upvalueNames.push_back(args[0].text);
            return true;
        }
        // Sets the count directly and takes precedence over the number of .upvalue names,
        // whichever comes first.
        if (name == ".upvalues") {
            if (!WantArgs(name, args, 1) || !IntArg(args[0], 0, 255, &v)) return false;
            fn.f.nups = uint8_t(v);
            fn.nupsSet = true;
            return true;
        }
        if (name == ".local") {
            if (!WantArgs(name, args, 3)) return false;
            if (args[0].isString || !IsIdentifier(args[0].text)) return Fail("bad local name");
            // The index has to be taken before the push below, while size() is still the position
            // of the new entry. The zeros pushed there are overwritten at .end.
            fn.localRefs.push_back({fn.f.locals.size(), args[1].text, args[2].text, line_});
            fn.f.locals.push_back({args[0].text, 0, 0});
            return true;
        }
        // Appends without looking for an equal constant, so .const lines keep their written order
        // for K(n). Literals used directly in earlier instructions may already have taken slots,
        // and these count in the numbering.
        if (name == ".const") {
            if (!WantArgs(name, args, 1)) return false;
            Constant k;
            if (!LiteralConstant(args[0], &k)) return Fail("expected a number, a string or nil");
            fn.f.constants.push_back(k);
            return true;
        }
        if (name == ".line") {
            if (!WantArgs(name, args, 1) || !IntArg(args[0], INT32_MIN, INT32_MAX, &v)) return false;
            fn.currentLine = int32_t(v);
            fn.hasLines = true;
            return true;
        }
        return Fail("unknown directive " + name);
    }

    // Reports nothing itself, so that each caller can name what it expected.
    static bool LiteralConstant(const Token &t, Constant *k) {
        if (t.isString) {
            k->kind = Constant::String;
            k->text = t.text;
            return true;
        }
        if (t.text == "nil") {
            k->kind = Constant::Nil;
            return true;
        }
        double d;
        if (!ParseNumber(t.text, &d)) return false;
        k->kind = Constant::Number;
        k->number = d;
        return true;
    }

    // Index of an equal constant, appending one when there is none.
    size_t AddConstant(const Constant &k) {
        std::vector<Constant> &ks = open_.back().f.constants;
        for (size_t i = 0; i < ks.size(); i++) {
            if (ks[i].kind != k.kind) continue;
            if (k.kind == Constant::Nil) return i;
            if (k.kind == Constant::String && ks[i].text == k.text) return i;
            // Comparing the bytes keeps 0 and -0 as separate constants and lets a NaN match an
            // identical one. With == the two zeros would merge, and each use of a NaN would add
            // another entry.
            if (k.kind == Constant::Number && memcmp(&ks[i].number, &k.number, sizeof(double)) == 0) return i;
        }
        ks.push_back(k);
        return ks.size() - 1;
    }

    // The bracket is part of the test, so a name such as K1 is not mistaken for a constant
    // reference.
    static bool IsConstantRef(const Token &t) {
        return !t.isString && t.text.size() > 1 && (t.text[0] == 'K' || t.text[0] == 'k') && t.text[1] == '(';
    }

    // "K(n)" gives n.
    bool ConstantRef(const Token &t, int64_t hi, int64_t *out) {
        if (t.text.size() < 4 || t.text.back() != ')') return Fail("bad constant reference '" + t.text + "'");
        Token inner;
        inner.text = t.text.substr(2, t.text.size() - 3);
        return IntArg(inner, 0, hi, out);
    }

    // Requires a digit right after the letter, so words such as "ret" are not registers.
    static bool IsRegister(const Token &t) {
        return !t.isString && t.text.size() > 1 && (t.text[0] == 'r' || t.text[0] == 'R') &&
               isdigit(static_cast<unsigned char>(t.text[1]));
    }

    // A plain field: n or rn.
    bool FieldArg(const Token &t, int64_t hi, int64_t *out) {
        if (IsRegister(t)) {
            Token n;
            n.text = t.text.substr(1);
            return IntArg(n, 0, hi, out);
        }
        return IntArg(t, 0, hi, out);
    }

    // A register-or-constant field.
    bool RKArg(const Token &t, int64_t *out) {
        if (IsRegister(t)) return FieldArg(t, VM_MAXARG_B, out);
        if (IsConstantRef(t)) {
            if (!ConstantRef(t, kMaxRKConstant, out)) return false;
            *out += VM_RK_CONSTBASE;
            return true;
        }
        Constant k;
        if (!LiteralConstant(t, &k))
            return Fail("expected a register, K(n) or a constant, found '" + t.text + "'");
        const size_t index = AddConstant(k);
        // A literal can land beyond the field's reach when many constants precede it. With a limit
        // of 261, the 262 constants at 0 to 261 are usable in this kind of operand.
        if (index > size_t(kMaxRKConstant))
            return Fail("constant " + std::to_string(index) + " does not fit a register-or-constant operand");
        *out = int64_t(index) + VM_RK_CONSTBASE;
        return true;
    }

    // A constant-index field (Bx).
    bool KArg(const Token &t, int64_t *out) {
        if (IsConstantRef(t)) return ConstantRef(t, VM_MAXARG_BX, out);
        Constant k;
        if (!LiteralConstant(t, &k)) return Fail("expected K(n) or a constant, found '" + t.text + "'");
        const size_t index = AddConstant(k);
        if (index > VM_MAXARG_BX) return Fail("too many constants");
        *out = int64_t(index);
        return true;
    }

    // Encodes one instruction at the end of the innermost function. Operands left out stay 0, and
    // names that cannot be resolved yet become fixups for EndFunction.
    bool Instruction(const std::string &mnemonic, const std::vector<Token> &args) {
        if (open_.empty()) return Fail("instruction outside a function");
        OpenFunction &fn = open_.back();
        const std::string upper = Upper(mnemonic);
        int op = -1;
        if (upper == "GOSUB") {
            op = kGosub;
        } else {
            for (int i = 0; i < VM_NUM_OPCODES; i++)
                if (upper == vm_OpcodeTable[i].name) op = i;
        }
        if (op < 0) return Fail("unknown opcode '" + mnemonic + "'");
        // GOSUB has no entry in the opcode table, so its mode and flags are supplied here instead
        // of being looked up.
        const int mode = op == kGosub ? VM_iJ : vm_OpcodeMode(op);
        const int flags = op == kGosub ? 0 : vm_OpcodeFlags(op);
        const size_t maxArgs = mode == VM_iABC ? 3 : mode == VM_iJ ? 1 : 2;
        if (args.size() > maxArgs) return Fail("too many operands for " + upper);
        // Keeps pcs and the code size within the int32_t fields that Build and the .local ranges
        // use.
        if (fn.f.code.size() >= size_t(INT32_MAX)) return Fail("too many instructions");

        const size_t pc = fn.f.code.size();
        int64_t a = 0, b = 0, c = 0;
        vminstruction ins = 0;
        // Jump-mode instructions have no A operand; in the other modes it comes first and is a
        // plain field.
        if (mode != VM_iJ && !args.empty() && !FieldArg(args[0], VM_MAXARG_A, &a)) return false;
        switch (mode) {
        case VM_iABC:
            if (args.size() > 1) {
                const bool ok =
                    (flags & VM_OPF_BRK) ? RKArg(args[1], &b) : FieldArg(args[1], VM_MAXARG_B, &b);
                if (!ok) return false;
            }
            if (args.size() > 2) {
                const bool ok =
                    (flags & VM_OPF_CRK) ? RKArg(args[2], &c) : FieldArg(args[2], VM_MAXARG_C, &c);
                if (!ok) return false;
            }
            ins = CREATE_ABC(op, int(a), int(b), int(c));
            break;
        case VM_iABx:
            if (args.size() > 1) {
                if (flags & VM_OPF_KBX) {
                    if (!KArg(args[1], &b)) return false;
                } else if (op == OP_CLOSURE && !args[1].isString && IsIdentifier(args[1].text)) {
                    fn.fixups.push_back({pc, op, int(a), false, args[1].text, line_});
                } else if (!FieldArg(args[1], VM_MAXARG_BX, &b)) {
                    return false;
                }
            }
            ins = CREATE_ABx(op, int(a), int(b));
            break;
        case VM_iAsBx:
        case VM_iJ: {
            // The target is the sole operand of a jump and the second operand, behind A, of the
            // AsBx form.
            const size_t targetArg = mode == VM_iJ ? 0 : 1;
            const int realOp = op == kGosub ? OP_JUMP : op;
            int64_t offset = 0;
            if (args.size() > targetArg) {
                const Token &t = args[targetArg];
                // A name is resolved at .end, which allows forward jumps. A number is the offset
                // itself, not a pc: 0 continues with the next instruction and -1 targets the
                // instruction itself.
                if (!t.isString && IsIdentifier(t.text)) {
                    fn.fixups.push_back({pc, realOp, int(a), op == kGosub, t.text, line_});
                } else if (mode == VM_iJ) {
                    if (!IntArg(t, -VM_JUMP_BIAS, int64_t(VM_MAXARG_J) - VM_JUMP_BIAS, &offset)) return false;
                } else if (!IntArg(t, -VM_MAXARG_SBX, int64_t(VM_MAXARG_BX) - VM_MAXARG_SBX, &offset)) {
                    return false;
                }
            }
            ins = mode == VM_iJ ? CREATE_J(int(offset), op == kGosub) : CREATE_AsBx(op, int(a), int(offset));
            break;
        }
        }
        fn.f.code.push_back(ins);
        // Pushed together with the instruction, so that both vectors keep the same length.
        fn.instrLines.push_back(fn.currentLine);
        return true;
    }

    // A pc given as a label or a number.
    bool ResolvePc(const OpenFunction &fn, const std::string &ref, int line, int32_t *out) {
        // Makes errors point at the .local line. EndFunction restores line_ once the locals are
        // done.
        line_ = line;
        auto it = fn.labels.find(ref);
        if (it != fn.labels.end()) {
            *out = int32_t(it->second);
            return true;
        }
        if (IsIdentifier(ref)) return Fail("undefined label '" + ref + "'");
        Token t;
        t.text = ref;
        int64_t v;
        if (!IntArg(t, 0, INT32_MAX, &v)) return false;
        *out = int32_t(v);
        return true;
    }

    // Closes the innermost function: resolves fixups and local ranges, fills in the defaults for
    // what was not set, then moves the result to its parent or to main_. Names can be resolved
    // here because all labels and nested functions of this function are known by now.
    bool EndFunction() {
        OpenFunction &fn = open_.back();
        const int endLine = line_;
        for (const Fixup &fx : fn.fixups) {
            line_ = fx.line;
            vminstruction &ins = fn.f.code[fx.pc];
            if (fx.op == OP_CLOSURE) {
                // The size serves as the "not found" mark. The search runs to the end, so if
                // several nested functions share a name, the last one is used.
                size_t index = fn.f.nested.size();
                for (size_t i = 0; i < fn.f.nested.size(); i++)
                    if (fn.f.nested[i].name == fx.name) index = i;
                if (index == fn.f.nested.size()) return Fail("no nested function named '" + fx.name + "'");
                if (index > VM_MAXARG_BX) return Fail("too many nested functions");
                ins = CREATE_ABx(OP_CLOSURE, fx.a, int(index));
                continue;
            }
            auto it = fn.labels.find(fx.name);
            if (it == fn.labels.end()) return Fail("undefined label '" + fx.name + "'");
            // Offsets count from the instruction after the jump. A jump at pc 4 to a label at 7
            // gets 7 - 4 - 1 = 2, and a jump to itself gets -1.
            const int64_t offset = int64_t(it->second) - int64_t(fx.pc) - 1;
            if (fx.op == OP_JUMP) {
                if (offset < -VM_JUMP_BIAS || offset > int64_t(VM_MAXARG_J) - VM_JUMP_BIAS)
                    return Fail("jump too far");
                ins = CREATE_J(int(offset), fx.gosub);
            } else {
                if (offset < -VM_MAXARG_SBX || offset > int64_t(VM_MAXARG_BX) - VM_MAXARG_SBX)
                    return Fail("jump too far");
                ins = CREATE_AsBx(fx.op, fx.a, int(offset));
            }
        }
        for (const LocalRef &ref : fn.localRefs) {
            Local &l = fn.f.locals[ref.index];
            if (!ResolvePc(fn, ref.from, ref.line, &l.startpc) || !ResolvePc(fn, ref.to, ref.line, &l.endpc))
                return false;
        }
        line_ = endLine;
        // Without a .line directive the function is left with no line table, rather than one full
        // of zeros.
        if (fn.hasLines) fn.f.lines = fn.instrLines;
        if (!fn.nupsSet) {
            // The count is stored in a byte, so a larger number of names would wrap around.
            if (fn.f.upvalueNames.size() > 255) return Fail("more than 255 upvalues");
            fn.f.nups = uint8_t(fn.f.upvalueNames.size());
        }
        if (!fn.maxstackSet) fn.f.maxstacksize = DefaultMaxStack(fn.f);

        // The function must be moved out before pop_back destroys the entry that fn refers to.
        Function done = std::move(fn.f);
        open_.pop_back();
        if (open_.empty()) {
            main_ = std::move(done);
            haveMain_ = true;
        } else {
            // Nested functions are numbered in the order they end, which is the index a numeric
            // CLOSURE operand refers to.
            open_.back().f.nested.push_back(std::move(done));
        }
        return true;
    }

    // Registers that the code reaches: register operands, and what calls, returns and list stores use.
    static uint8_t DefaultMaxStack(const Function &f) {
        // Counts registers, not the highest number: using r4 needs 5. Parameters need room even if
        // no instruction touches them, and a vararg function gets one more.
        int need = f.numparams + f.is_vararg;
        for (vminstruction i : f.code) {
            const int op = GET_OPCODE(i), a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
            const int flags = vm_OpcodeFlags(op);
            // Jumps carry no register operands, so their bits must not be read as A, B and C.
            if (op == OP_JUMP) continue;
            need = std::max(need, a + 1);
            if (vm_OpcodeMode(op) == VM_iABC) {
                // A register-or-constant operand counts only when it holds a register; a
                // constant's shifted index would inflate the result.
                if ((flags & VM_OPF_BREG) || ((flags & VM_OPF_BRK) && !ISK(b))) need = std::max(need, b + 1);
                if ((flags & VM_OPF_CRK) && !ISK(c)) need = std::max(need, c + 1);
            }
            switch (op) {
            case OP_CALL:
            case OP_TAILCALL:
            case OP_CALLCATCH:
            case OP_TAILCALLCATCH:
                // B covers the registers from A on that go into the call, C is one more than the
                // number of results. With a = 2, b = 3, c = 2 the call reaches r4 and needs 5
                // registers, while its result needs 3. A B of 0 gives no fixed count and adds
                // nothing.
                if (b != 0) need = std::max(need, a + b);
                if (c >= 2) need = std::max(need, a + c - 1);
                break;
            case OP_RETURN:
                // With a = 1 and b = 3 the values lie in r1 and r2, so 3 registers are needed.
                if (c != 1 && b >= 2) need = std::max(need, a + b - 1);
                break;
            // The low five bits of Bx give the position of the last item in its group: for Bx = 34
            // that is 2, so the registers from A to A + 3 are in use.
            case OP_SETITEMS: need = std::max(need, a + (GETARG_Bx(i) & 31) + 2); break;
            case OP_METHOD: need = std::max(need, a + 2); break;
            default: break;
            }
        }
        // Capped before the conversion to a byte, so a large need does not wrap to a small number.
        return uint8_t(std::min(need, VM_MAXREGS));
    }
};

// Turns a function and, by recursion, its nested ones into prototypes owned by the machine L.
// Strings are interned and arrays allocated there, so the result does not refer back to f.
vmprotoinfo *Build(vmstateinfo *L, const Function &f, vmstringinfo *parentSource) {
    vmprotoinfo *p = vm_NewPrototype(L);
    // A function without its own .source takes that of the nearest enclosing function that has
    // one; for the main function parentSource is null.
    p->source = f.source ? vm_InternString(L, f.source->data(), f.source->size()) : parentSource;
    p->linedefined = f.linedefined;
    p->nups = f.nups;
    p->numparams = f.numparams;
    p->is_vararg = f.is_vararg;
    p->maxstacksize = f.maxstacksize;

    p->code = vm_NewArray<vminstruction>(L, f.code.size());
    p->sizecode = int32_t(f.code.size());
    std::copy(f.code.begin(), f.code.end(), p->code);

    p->lineinfo = vm_NewArray<int32_t>(L, f.lines.size());
    p->sizelineinfo = int32_t(f.lines.size());
    std::copy(f.lines.begin(), f.lines.end(), p->lineinfo);

    p->k = vm_NewArray<vmvalueinfo>(L, f.constants.size());
    p->sizek = int32_t(f.constants.size());
    // The slots are filled before strings are interned into them, so the array holds valid values
    // while the calls below run. The arrays of locals, upvalues and nested prototypes follow the
    // same order. Nil constants need no further step.
    for (int32_t i = 0; i < p->sizek; i++) setnilvalue(&p->k[i]);
    for (int32_t i = 0; i < p->sizek; i++) {
        const Constant &k = f.constants[size_t(i)];
        if (k.kind == Constant::Number)
            setnvalue(&p->k[i], k.number);
        else if (k.kind == Constant::String)
            setsvalue(&p->k[i], vm_InternString(L, k.text.data(), k.text.size()));
    }

    p->locvars = vm_NewArray<vmlocvarinfo>(L, f.locals.size());
    p->sizelocvars = int32_t(f.locals.size());
    for (int32_t i = 0; i < p->sizelocvars; i++) p->locvars[i] = {nullptr, 0, 0};
    for (int32_t i = 0; i < p->sizelocvars; i++) {
        const Local &l = f.locals[size_t(i)];
        p->locvars[i] = {vm_InternString(L, l.name.data(), l.name.size()), l.startpc, l.endpc};
    }

    p->upvalues = vm_NewArray<vmstringinfo *>(L, f.upvalueNames.size());
    p->sizeupvalues = int32_t(f.upvalueNames.size());
    for (int32_t i = 0; i < p->sizeupvalues; i++) p->upvalues[i] = nullptr;
    for (int32_t i = 0; i < p->sizeupvalues; i++) {
        const std::string &name = f.upvalueNames[size_t(i)];
        p->upvalues[i] = vm_InternString(L, name.data(), name.size());
    }

    p->p = vm_NewArray<vmprotoinfo *>(L, f.nested.size());
    p->sizep = int32_t(f.nested.size());
    for (int32_t i = 0; i < p->sizep; i++) p->p[i] = nullptr;
    // p->source is set by now, so the children inherit the resolved source.
    for (int32_t i = 0; i < p->sizep; i++) p->p[i] = Build(L, f.nested[size_t(i)], p->source);
    return p;
}

// Shared by the two callbacks below: WriteBody reads f, and AppendWriter fills out and sets the
// flag.
struct WriteArgs {
    const Function *f;
    std::vector<uint8_t> *out;
    bool outOfMemory;
};

// Called by the chunk writer with successive pieces of the chunk. A failed allocation is caught
// here so that no C++ exception passes through the machine's code; the return value is 1 either
// way, so the flag is the sole sign of it.
int AppendWriter(vmstateinfo *, const void *p, size_t size, void *data) {
    auto *args = static_cast<WriteArgs *>(data);
    try {
        const auto *bytes = static_cast<const uint8_t *>(p);
        args->out->insert(args->out->end(), bytes, bytes + size);
    } catch (const std::bad_alloc &) {
        args->outOfMemory = true;
    }
    return 1;
}

// The part of WriteChunk that runs under vm_RunProtected, because both building and writing use
// the machine.
void WriteBody(vmstateinfo *L, void *data) {
    auto *args = static_cast<WriteArgs *>(data);
    vmprotoinfo *p = Build(L, *args->f, nullptr);
    vm_WriteChunk(L, p, AppendWriter, args);
}

} // namespace

// *main is assigned only on success; after a failure it keeps its former value and *error tells
// the line.
bool Parse(std::string_view text, Function *main, Error *error) {
    *error = Error{};
    Parser parser(error);
    return parser.Run(text, main);
}

// Runs Build directly in the caller's machine, whereas WriteChunk wraps it in vm_RunProtected. The
// prototype belongs to L.
vmprotoinfo *BuildPrototype(vmstateinfo *L, const Function &f) { return Build(L, f, nullptr); }

bool WriteChunk(const Function &f, std::vector<uint8_t> *chunk, Error *error) {
    *error = Error{};
    chunk->clear();
    // A machine of its own, used for this one chunk. Closing it below frees the prototypes, while
    // the bytes already lie in *chunk.
    vmstateinfo *L = vm_OpenState();
    if (!L) {
        error->message = "out of memory";
        return false;
    }
    WriteArgs args = {&f, chunk, false};
    const int status = vm_RunProtected(L, WriteBody, &args);
    vm_CloseState(L);
    // Two separate failures: status reports an error raised inside the machine, the flag one
    // caught in AppendWriter. The chunk is cleared so that no partial output is left behind.
    if (status != 0 || args.outOfMemory) {
        error->message = "cannot write the chunk: out of memory";
        chunk->clear();
        return false;
    }
    return true;
}

// If parsing fails, WriteChunk is not called and *chunk keeps its former contents.
bool Assemble(std::string_view text, std::vector<uint8_t> *chunk, Error *error) {
    Function main;
    return Parse(text, &main, error) && WriteChunk(main, chunk, error);
}

// Gives "name:12: message", or "name: message" when the error has no line, as with a missing
// .function or a lack of memory.
std::string FormatError(std::string_view name, const Error &error) {
    std::string s(name);
    if (error.line > 0) {
        s += ':';
        s += std::to_string(error.line);
    }
    s += ": ";
    s += error.message;
    return s;
}

} // namespace ksasm
