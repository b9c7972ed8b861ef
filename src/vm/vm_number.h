// Checked conversions of script numbers to integers. A double from a script, a file or a plugin may
// be NaN or out of any integer range; these never invoke undefined behaviour: NaN gives 0 and values
// out of range are clamped (the bit conversion wraps as the bit instructions define).
#pragma once

#include <cstdint>

// Truncation toward zero to a signed 64-bit integer, clamped.
inline int64_t vm_NumberToInt64(double n) {
    if (!(n == n)) return 0;
    if (n >= 9223372036854775808.0) return INT64_MAX;
    if (n < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(n);
}
// The 32-bit conversion of the bit instructions: negative numbers wrap as two's complement, numbers up
// to 4294967295 truncate, larger ones keep the low 32 bits of their unsigned 64-bit truncation.
inline uint32_t vm_NumberToUInt32(double n) {
    if (n >= 0 && n <= 4294967295.0) return static_cast<uint32_t>(n);
    if (!(n == n)) return 0;
    if (n < 0) return static_cast<uint32_t>(static_cast<uint64_t>(vm_NumberToInt64(n)));
    if (n >= 18446744073709551616.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(n));
}
// Truncation to a signed 32-bit integer, clamped.
inline int32_t vm_NumberToInt32(double n) {
    if (!(n == n)) return 0;
    if (n >= 2147483647.0) return INT32_MAX;
    if (n <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(n);
}
// The integer rule of the argument checks (vm_CheckInteger): truncation toward zero, NaN 0; a
// negative number as a signed 32-bit integer (clamped), a non-negative one as unsigned, reduced to
// its low 32 bits.
inline int32_t vm_NumberToInteger(double n) {
    if (n < 0) return vm_NumberToInt32(n);
    return static_cast<int32_t>(vm_NumberToUInt32(n));
}
