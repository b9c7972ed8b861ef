// The bytecode assembler: readable text in, a compiled chunk out (written by the machine's own chunk
// writer). Tests, examples and libraries use it to produce the bytecode that the script compiler would.
//
// Text syntax (one statement per line; ';' starts a comment; operands are separated by blanks or commas):
//
//   .function [name]      starts a function; the outermost one is the chunk's main function. A
//                         .function inside a function starts a nested function (numbered 0, 1, ...
//                         in order of appearance; CLOSURE names it by name or number).
//   .end                  ends the innermost function
//   .source "text"        source name (omitted: none, that is the enclosing function's)
//   .linedefined n        line where the function was defined
//   .params n             number of parameters
//   .vararg               the function takes extra arguments
//   .maxstack n           registers used (omitted: the highest register operand + 1, at least the
//                         parameters and what calls, returns and list stores reach)
//   .upvalue name         adds a named upvalue
//   .upvalues n           sets the upvalue count (names, if any, are still written as given)
//   .local name from to   a local variable active from pc `from` up to (not including) pc `to`;
//                         both may be labels or numbers
//   .const value          appends a constant (number, "string" or nil) even when an equal one exists
//   .line n               source line of the instructions that follow (a function without .line has
//                         no line information)
//   label:                names the pc of the next instruction (may precede an instruction on the line)
//   OPCODE operands       an instruction; missing trailing operands are 0
//
// Operands, by the opcode's operand mode:
//   - register and count fields: n or rn (the raw field value);
//   - register-or-constant fields: rn for a register, K(n) for constant n, or a literal value
//     (number, "string", nil) that is put into the constant table (reusing an equal entry);
//   - constant-index fields (LOADCONST, GETGLOBAL, SETGLOBAL): K(n) or a literal value;
//   - jump targets (JUMP, GOSUB, FORSTEP, FORTABLE): a label, or a signed number as the raw offset;
//   - CLOSURE: the nested function's name or number.
//   GOSUB target is a JUMP with the GOSUB marker.
// Strings take the escapes \n \t \r \a \b \f \v \\ \" \' \xHH and \ddd (decimal, at most 255).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct vmstateinfo;
struct vmprotoinfo;

namespace ksasm {

struct Constant {
    enum Kind { Nil, Number, String } kind = Nil;
    double number = 0;
    std::string text;
};

struct Local {
    std::string name;
    int32_t startpc = 0;
    int32_t endpc = 0;
};

// One function as the chunk holds it; the parser fills it, tests may also build or alter one.
struct Function {
    std::string name;                  // how CLOSURE in the parent refers to it
    std::optional<std::string> source; // none: the enclosing function's
    int32_t linedefined = 0;
    uint8_t nups = 0;
    uint8_t numparams = 0;
    uint8_t is_vararg = 0;
    uint8_t maxstacksize = 0;
    std::vector<uint32_t> code;
    std::vector<int32_t> lines; // empty, or one per instruction
    std::vector<Constant> constants;
    std::vector<Local> locals;
    std::vector<std::string> upvalueNames;
    std::vector<Function> nested;
};

struct Error {
    int line = 0; // 1-based line of the input; 0 when the error belongs to no line
    std::string message;
};

// Parses assembler text into the main function.
bool Parse(std::string_view text, Function *main, Error *error);

// Builds the prototypes of f (and its nested functions) in the machine L; raises on lack of memory.
vmprotoinfo *BuildPrototype(vmstateinfo *L, const Function &f);

// Writes f as a compiled chunk through the machine's chunk writer.
bool WriteChunk(const Function &f, std::vector<uint8_t> *chunk, Error *error);

// Parse and WriteChunk in one step.
bool Assemble(std::string_view text, std::vector<uint8_t> *chunk, Error *error);

// "name:line: message", or "name: message" for errors without a line.
std::string FormatError(std::string_view name, const Error &error);

} // namespace ksasm
