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

// Whether whole rows may use the processor's vector instructions where it has them (on by
// default; tests turn it off to check the plain kernels against the same rows).
void SetVectorKernelsEnabled(bool enabled);

}  // namespace morvane::rowkernels
