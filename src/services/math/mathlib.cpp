// The "math" script library: floating-point functions, integer and bit operations on 32-bit (and,
// for the shifts, 64-bit) values, the seeded pseudo-random generator and the strong random source,
// and the constants PI, NAN and INF. Integer operands are read as every command reads integers
// (core/args.h: larger ones keep their low 32 bits); results are unsigned unless noted.
#include "services/math/mathlib.h"

#include "core/args.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Type numbers that scripts pass: Rotate and Cast take integer, short and byte, while RndStrong
// takes integer and string.
constexpr int kTypeInteger = 1, kTypeString = 3, kTypeShort = 6, kTypeByte = 7;
constexpr double kPi = 3.141592653589793;
// The decimal logarithm of 2, by which LdOf divides: for 8 this is about 0.903 / 0.301 = 3.
constexpr double kLog10Of2 = 0.3010299956639812;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Commands return the number of values they pushed, or an error code in the same int. This covers
// the common case of one result.
int Push(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

// A command of one argument over a function of one double.
template <double (*F)(double)>
int Unary(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return Push(L, F(ArgNumber(L, 1)));
}

// The function is a template argument, so each instance is a plain command function that fits into
// kCommands.
template <double (*F)(double, double)>
int Binary(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    return Push(L, F(ArgNumber(L, 1), ArgNumber(L, 2)));
}

// The wrappers from here on have one fixed signature each, as Unary and Binary require, whereas
// the std functions are overloaded for several types.
double AbsOf(double x) { return std::fabs(x); }
double SinOf(double x) { return std::sin(x); }
double CosOf(double x) { return std::cos(x); }
double TanOf(double x) { return std::tan(x); }
double ASinOf(double x) { return std::asin(x); }
double ACosOf(double x) { return std::acos(x); }
double ATanOf(double x) { return std::atan(x); }
double ATan2Of(double y, double x) { return std::atan2(y, x); }
double CeilOf(double x) { return std::ceil(x); }
double FloorOf(double x) { return std::floor(x); }
double SqrtOf(double x) { return std::sqrt(x); }
// A base of 1 makes the divisor 0, so the result is an infinity or NaN and no error is raised.
double LogOf(double x, double base) { return std::log10(x) / std::log10(base); }
double LdOf(double x) { return std::log10(x) / kLog10Of2; }
double LnOf(double x) { return std::log(x); }
double ExpOf(double x) { return std::exp(x); }
double DegOf(double x) { return x / kRadiansPerDegree; }
double RadOf(double x) { return x * kRadiansPerDegree; }
double PowOf(double x, double y) { return std::pow(x, y); }
double AddOf(double x, double y) { return x + y; }
double SubOf(double x, double y) { return x - y; }
double MulOf(double x, double y) { return x * y; }
// Unlike Div, this lets a zero divisor through: 1 / 0 gives infinity and 0 / 0 gives NaN.
double RawDivOf(double x, double y) { return x / y; }
// Cuts toward zero, where FloorOf goes down: -2.7 gives -2 here and -3 there. FracOf keeps the
// sign, so it gives about -0.7.
double IntOf(double x) { return std::trunc(x); }
double FracOf(double x) { return x - std::trunc(x); }
double HypotOf(double x, double y) { return std::hypot(x, y); }
// NaN fails both comparisons and gives 0.
double SgnOf(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
double IsNanOf(double x) { return std::isnan(x); }
double IsInfOf(double x) { return std::isinf(x); }
double IsFiniteOf(double x) { return std::isfinite(x); }

// Nearest integer, halfway cases to the even neighbour (the default rounding mode), as a 64-bit
// integer through the checked conversion (NaN gives 0).
double RoundOf(double x) { return double(vm_NumberToInt64(std::nearbyint(x))); }

int Mod(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const double y = ArgNumber(L, 2);
    // The comparison also catches -0. A NaN divisor passes and makes the result NaN.
    if (y == 0) return ERR_ZERODIVISION;
    // The result takes the sign of the dividend: -7 and 3 give -1, not 2.
    return Push(L, std::fmod(ArgNumber(L, 1), y));
}

int Div(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const double y = ArgNumber(L, 2);
    if (y == 0) return ERR_ZERODIVISION;
    return Push(L, ArgNumber(L, 1) / y);
}

// Pushes two results, a fraction whose size is at least 0.5 and below 1, and a power of two: 8
// gives 0.5 and 4. Zero gives 0 and 0. LdExp puts the two together again.
int FrExp(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int e = 0;
    vm_PushNumber(L, std::frexp(ArgNumber(L, 1), &e));
    vm_PushNumber(L, e);
    return 2;
}

int LdExp(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    return Push(L, std::ldexp(ArgNumber(L, 1), ArgInt(L, 2)));
}

// The smallest (sign 1) or largest (sign -1), folded left to right.
int Extreme(vmstateinfo *L, int sign) {
    // At least two arguments, with no upper limit.
    CheckArgs(L, 2, -1, 0, 0);
    double result = ArgNumber(L, 1);
    for (int i = 2; i <= vm_GetTop(L); i++) {
        const double v = ArgNumber(L, i);
        // Comparisons with NaN are false, so a NaN after the first argument is ignored, while one
        // in first place stays the result.
        if (sign > 0 ? v < result : v > result) result = v;
    }
    return Push(L, result);
}
int Min(vmstateinfo *L) { return Extreme(L, 1); }
int Max(vmstateinfo *L) { return Extreme(L, -1); }

int Rnd(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int32_t n = ArgInt(L, 1);
    if (n < 0) return ERR_WRONGUSAGE;
    // drand48 is at least 0 and below 1, so the result runs from 0 to n - 1: with n = 10, a draw
    // of 0.37 gives 3. For n = 0 it is 0.
    return Push(L, std::trunc(n * drand48()));
}

int RndF(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return Push(L, drand48());
}

int Rt(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const double n = ArgNumber(L, 2);
    // Zero is tested on its own so that it reports a division error, while a negative degree is a
    // usage error. The root is taken as a power: 27 and 3 give 27 to the power 1/3, about 3.
    if (n == 0) return ERR_ZERODIVISION;
    if (n < 0) return ERR_WRONGUSAGE;
    return Push(L, std::pow(ArgNumber(L, 1), 1 / n));
}

int Wrap(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const double x = ArgNumber(L, 1), low = ArgNumber(L, 2), high = ArgNumber(L, 3);
    // The range includes low but not high, and one width is added or taken off once: with 0 and
    // 360, 370 gives 10, -10 gives 350 and 360 gives 0.
    return Push(L, x < low ? x - low + high : x >= high ? x - high + low : x);
}

int Limit(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const double x = ArgNumber(L, 1), low = ArgNumber(L, 2), high = ArgNumber(L, 3);
    // Both ends belong to the range. The lower bound is tested first, so it wins for a small x
    // even if the bounds are swapped; NaN comes back unchanged.
    return Push(L, x < low ? low : x > high ? high : x);
}

int Pi(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return Push(L, kPi);
}

// ---- Shifts and rotations ----

constexpr double kTwo63 = 9223372036854775808.0, kTwo64 = 18446744073709551616.0;

// A 64-bit operand: from 2^63 up taken as unsigned, else truncated as signed.
uint64_t Bits64(double x, bool alwaysSigned) {
    // Values from 2^63 up do not fit a signed 64-bit integer, so they are converted as unsigned,
    // and from 2^64 up they are held at the largest value. NaN fails the comparison and goes to
    // the checked conversion below.
    if (!alwaysSigned && x >= kTwo63) return x < kTwo64 ? uint64_t(x) : UINT64_MAX;
    return uint64_t(vm_NumberToInt64(x));
}

enum class shiftkind { logicalright, left, arithmeticright };

uint64_t Shift64(uint64_t x, int32_t n, shiftkind kind) {
    // A negative count shifts the other way (left for both right shifts, logical right for Shl).
    if (kind == shiftkind::left) {
        // C++ leaves a shift by 64 or more undefined, so only counts up to 63 are carried out and
        // larger ones give 0.
        if (n >= 0 && n <= 63) return x << n;
        if (n >= -63 && n <= -1) return x >> -n;
        return 0;
    }
    // The arithmetic shift works on the signed value and copies the sign bit: -8 by 1 gives -4. A
    // count of 0 falls to the next line, which returns x unchanged.
    if (n >= 1 && n <= 63) return kind == shiftkind::arithmeticright ? uint64_t(int64_t(x) >> n) : x >> n;
    if (n >= -63 && n <= 0) return x << -n;
    return 0;
}

int Shift(vmstateinfo *L, shiftkind kind) {
    CheckArgs(L, 2, 3, 0, 0);
    const double x = ArgNumber(L, 1);
    const int32_t n = ArgInt(L, 2);
    // A non-zero third argument selects the 64-bit form.
    if (vm_GetTop(L) >= 3 && ArgNumber(L, 3) != 0) {
        const uint64_t bits = Bits64(x, kind == shiftkind::arithmeticright);
        // The 64-bit result is pushed as signed for each kind: 1 shifted left by 63 gives -2^63.
        // Beyond 2^53 a double cannot hold every integer, so low bits may be rounded.
        return Push(L, double(int64_t(Shift64(bits, n, kind))));
    }
    const uint32_t bits = static_cast<uint32_t>(vm_NumberToInteger(x));
    // The 32-bit form takes the count modulo 32 and does not reverse direction: 33 shifts by 1 and
    // -1 by 31.
    const int s = n & 31;
    switch (kind) {
    case shiftkind::logicalright: return Push(L, bits >> s);
    case shiftkind::left: return Push(L, uint32_t(bits << s));
    // The only 32-bit kind with a signed result: 0x80000000 by 4 gives -134217728.
    case shiftkind::arithmeticright: return Push(L, int32_t(bits) >> s);
    }
    return 0;
}
int Shr(vmstateinfo *L) { return Shift(L, shiftkind::logicalright); }
int Shl(vmstateinfo *L) { return Shift(L, shiftkind::left); }
int Sar(vmstateinfo *L) { return Shift(L, shiftkind::arithmeticright); }

// Rotates the low width bits of x right by r (left for a negative r).
uint32_t RotateRight(uint32_t x, int r, int width) {
    // Shifting 1u by 32 is undefined, so the full width needs its own mask.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    x &= mask;
    // Brings the count into 0 to width - 1. A left rotation by 3 in 8 bits arrives as -3 and
    // becomes 5 to the right, which is the same.
    r = ((r % width) + width) % width;
    // Without this return, a count of 0 at width 32 would shift left by 32 below, which is
    // undefined.
    if (r == 0) return x;
    // The bits that fall out on the right come back on the left: 0x81 by 1 in 8 bits gives 0x40
    // and 0x80, so 0xC0. The mask removes what the left shift pushed above the width.
    return ((x >> r) | (x << (width - r))) & mask;
}

int Rotate(vmstateinfo *L, int direction) {
    CheckArgs(L, 2, 3, 0, 0);
    const uint32_t x = ArgUInt(L, 1);
    const int32_t n = ArgInt(L, 2);
    const int type = OptArgInt(L, 3, kTypeInteger);
    const int width = type == kTypeInteger ? 32 : type == kTypeShort ? 16 : type == kTypeByte ? 8 : 0;
    if (!width) return ERR_WRONGUSAGE;
    // The count modulo the width, with the sign of the count.
    const int r = int(n % width) * direction;
    // The count was reduced before its sign was turned for Rol, so even the smallest 32-bit
    // integer cannot overflow in the negation.
    return Push(L, RotateRight(x, r, width));
}
int Ror(vmstateinfo *L) { return Rotate(L, 1); }
int Rol(vmstateinfo *L) { return Rotate(L, -1); }

// ---- Bits ----

// The bit number at idx: 0 or ERR_WRONGUSAGE above 31 (negative numbers read as large unsigned).
int BitNumber(vmstateinfo *L, int idx, uint32_t *bit) {
    *bit = ArgUInt(L, idx);
    return *bit > 31 ? ERR_WRONGUSAGE : 0;
}

int BitSet(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    uint32_t bit;
    if (int err = BitNumber(L, 2, &bit)) return err;
    // BitNumber has limited bit to 31, which keeps the shift defined here and in the two commands
    // below. 8 with bit 0 set gives 9.
    return Push(L, ArgUInt(L, 1) | (1u << bit));
}

int BitClear(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    uint32_t bit;
    if (int err = BitNumber(L, 2, &bit)) return err;
    return Push(L, ArgUInt(L, 1) & ~(1u << bit));
}

int BitTest(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    uint32_t bit;
    if (int err = BitNumber(L, 2, &bit)) return err;
    return Push(L, (ArgUInt(L, 1) >> bit) & 1u);
}

int BitXor(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    return Push(L, ArgUInt(L, 1) ^ ArgUInt(L, 2));
}

int BitComplement(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The cast keeps the result unsigned: 0 gives 4294967295.
    return Push(L, uint32_t(~ArgUInt(L, 1)));
}

int Cast(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const uint32_t x = ArgUInt(L, 1);
    const bool isSigned = ArgNumber(L, 2) != 0;
    switch (ArgInt(L, 3)) {
    case kTypeInteger: return Push(L, isSigned ? double(int32_t(x)) : double(x));
    // Higher bits are dropped before the sign is read from bit 15: 40000 gives -25536 when signed.
    // The byte case does the same with bit 7, so 511 gives -1 signed and 255 unsigned.
    case kTypeShort: return Push(L, isSigned ? double(int16_t(x & 0xFFFF)) : double(x & 0xFFFF));
    case kTypeByte: return Push(L, isSigned ? double(int8_t(x & 0xFF)) : double(x & 0xFF));
    default: return ERR_WRONGUSAGE;
    }
}

int EndianSwap(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const uint32_t x = ArgUInt(L, 1);
    // The second argument is a width in bits, not one of the type numbers above.
    switch (ArgInt(L, 2)) {
    case 32: return Push(L, __builtin_bswap32(x));
    // Only the low 16 bits take part: 0x11223344 gives 0x4433, while the 32-bit form gives
    // 0x44332211.
    case 16: return Push(L, uint16_t(((x & 0xFF) << 8) | ((x >> 8) & 0xFF)));
    default: return ERR_WRONGUSAGE;
    }
}

int RndStrong(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int type = ArgInt(L, 1);
    const uint32_t n = ArgUInt(L, 2);
    if (type == kTypeInteger) {
        uint32_t r = 0;
        if (!ksos_GetRandomBytes(&r, sizeof r)) return ERR_RANDOMIZE;
        // n is the largest possible result, so 5 gives 0 to 5. For 0xFFFFFFFF, n + 1 would wrap to
        // 0 and the remainder would divide by zero, so the raw value is used.
        return Push(L, n == 0xFFFFFFFFu ? r : r % (n + 1));
    }
    if (type != kTypeString) return ERR_WRONGUSAGE;
    // At least one byte is requested, so that a null pointer means lack of memory even for an
    // empty string.
    auto *bytes = static_cast<char *>(ksos_AllocMem(n ? n : 1, 0));
    if (!bytes) return ERR_MEM;
    const bool ok = n == 0 || ksos_GetRandomBytes(bytes, n);
    if (ok) vm_PushStringLen(L, bytes, n);
    // Reached on success and on failure alike, so the buffer is released once on either path.
    ksos_FreeMem(bytes);
    return ok ? 1 : ERR_RANDOMIZE;
}

const commandinfo kCommands[] = {
    {"Abs", Unary<AbsOf>},
    {"Sin", Unary<SinOf>},
    {"Cos", Unary<CosOf>},
    {"Tan", Unary<TanOf>},
    {"ASin", Unary<ASinOf>},
    {"ACos", Unary<ACosOf>},
    {"ATan", Unary<ATanOf>},
    {"ATan2", Binary<ATan2Of>},
    {"Ceil", Unary<CeilOf>},
    {"Floor", Unary<FloorOf>},
    {"Mod", Mod},
    {"FrExp", FrExp},
    {"LdExp", LdExp},
    {"Sqrt", Unary<SqrtOf>},
    {"Min", Min},
    {"Max", Max},
    {"Log", Binary<LogOf>},
    {"Ld", Unary<LdOf>},
    {"Ln", Unary<LnOf>},
    {"Exp", Unary<ExpOf>},
    {"Deg", Unary<DegOf>},
    {"Rad", Unary<RadOf>},
    {"Pow", Binary<PowOf>},
    {"Rnd", Rnd},
    {"RndF", RndF},
    {"Add", Binary<AddOf>},
    {"Sub", Binary<SubOf>},
    {"Mul", Binary<MulOf>},
    {"Div", Div},
    {"RawDiv", Binary<RawDivOf>},
    {"Round", Unary<RoundOf>},
    {"Int", Unary<IntOf>},
    {"Frac", Unary<FracOf>},
    {"Rt", Rt},
    {"Wrap", Wrap},
    {"Limit", Limit},
    {"Sgn", Unary<SgnOf>},
    {"Hypot", Binary<HypotOf>},
    {"IsNan", Unary<IsNanOf>},
    {"IsInf", Unary<IsInfOf>},
    {"IsFinite", Unary<IsFiniteOf>},
    {"Pi", Pi},
    {"Shr", Shr},
    {"Shl", Shl},
    {"Sar", Sar},
    {"Ror", Ror},
    {"Rol", Rol},
    {"BitSet", BitSet},
    {"BitClear", BitClear},
    {"BitTest", BitTest},
    {"BitXor", BitXor},
    {"BitComplement", BitComplement},
    {"Cast", Cast},
    {"EndianSwap", EndianSwap},
    {"RndStrong", RndStrong},
    {nullptr, nullptr},
};

// Not const, because InitMathLibrary fills in the second and third values by position. Moving a
// row means changing the indices there.
constantinfo g_constants[] = {
    {"PI", nullptr, kPi},
    {"NAN", nullptr, 0},
    {"INF", nullptr, 0},
    {nullptr, nullptr, 0},
};

} // namespace

// Rnd and RndF draw from the drand48 sequence, so the same seed repeats their results. RndStrong
// does not use it.
void SeedMathRandom(long seed) {
    srand(unsigned(seed));
    srand48(seed);
}

int InitMathLibrary(vmstateinfo *L) {
    // Both values must be in place before the constants are registered below.
    g_constants[1].value = std::numeric_limits<double>::quiet_NaN();
    g_constants[2].value = std::numeric_limits<double>::infinity();
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    // An error returns before the constants are registered and the generator is seeded.
    if (int err = RegisterCommandTable(kCommands, "math")) return err;
    vm_RegisterStaticConstants(L, g_constants);
    SeedMathRandom(long(time(nullptr)));
    return 0;
}
