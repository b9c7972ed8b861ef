// Row fills and copies of 4-byte pixels for the copy and fill kernels: a plain loop and wide-store
// paths (SSE2 always, AVX2 where the processor has it), which write the same bytes.
#pragma once

#include <cstdint>

namespace gfxrow {

void FillRow32Scalar(uint32_t *dest, int32_t n, uint32_t value);
void FillRow32Sse2(uint32_t *dest, int32_t n, uint32_t value);
void FillRow32Avx2(uint32_t *dest, int32_t n, uint32_t value); // only where HasAvx2()
void CopyRow32Sse2(uint32_t *dest, const uint32_t *source, int32_t n);
void CopyRow32Avx2(uint32_t *dest, const uint32_t *source, int32_t n); // only where HasAvx2()

bool HasAvx2();

// The widest path of this processor. Copies need rows that do not overlap.
void FillRow32(uint32_t *dest, int32_t n, uint32_t value);
void CopyRow32(uint32_t *dest, const uint32_t *source, int32_t n);

} // namespace gfxrow
