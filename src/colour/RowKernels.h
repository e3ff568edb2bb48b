#pragma once
// Per-row kernels of the colour manager's converters (internal to the colour library).

#include <cstdint>

namespace morvane::rowkernels {

// Converts Count target positions of three colour samples (and alpha) under the pixel
// mask; Gamma is the manager's gamma table.
using TTriplesKernel = void (*)(const std::uint8_t* source, std::uint8_t* target,
                                std::uint32_t count, std::uint8_t mask,
                                const std::uint8_t* gamma);
// Converts Count target positions of gray samples under the pixel mask.
using TGrayKernel = void (*)(const std::uint8_t* source, std::uint8_t* target,
                             std::uint32_t count, std::uint8_t mask);

// The kernel for sample depths S and T (each 8 or 16) and the flags of the row.
TTriplesKernel TriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                bool swapped, bool sourceAlpha, bool targetAlpha);
TGrayKernel GrayKernelFor(unsigned s, unsigned t, bool swapBytes, bool sourceAlpha);

// The vector kernel for 8- or 16-bit colour samples into 8 bits where the processor has
// one, else nothing.
TTriplesKernel VectorTriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                      bool swapped, bool sourceAlpha, bool targetAlpha);

// Vector kernels of TranslateIndexed where the processor has them, else nothing.
// Widening from S to T bits (S < T, both dividing 8) with every position selected:
// converts the pixels that fill whole target bytes and answers how many that were.
using TIndexWidenKernel = std::uint32_t (*)(const std::uint8_t* source, std::uint8_t* target,
                                            std::uint32_t count, const std::uint8_t* scale);
TIndexWidenKernel VectorIndexWidenFor(unsigned s, unsigned t);
// 8-bit values under a pixel mask: the selected positions take the next source bytes.
using TByteExpandKernel = void (*)(const std::uint8_t* source, std::uint8_t* target,
                                   std::uint32_t count, std::uint8_t mask);
TByteExpandKernel VectorByteExpand();

// Whether the vector kernels may be used where the processor has them (on by default;
// tests turn them off to check the plain kernels against the same rows).
void SetVectorKernelsEnabled(bool enabled);

}  // namespace morvane::rowkernels
