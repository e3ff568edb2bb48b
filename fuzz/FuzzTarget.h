#pragma once
// What a fuzz target does with what escapes the code it drives: a file error (IsFileError)
// is the clean refusal of a bad input and ends the run quietly; anything else is a fault
// of the program and aborts, so that libFuzzer and the replay programs report the input
// that raised it.

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "FileErrors.h"

namespace morvane::fuzz {

[[noreturn]] inline void Fault(const char* type, const char* what) {
  std::fprintf(stderr, "fault, not a clean refusal: %s: %s\n", type, what);
  std::fflush(stderr);
  std::abort();
}

// Runs the step: it returns when the step ends or refuses its input with a file error,
// and aborts on any other exception.
template <class TStep>
void RefuseOnlyFileErrors(TStep&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    if (IsFileError(e)) return;
    int status = -1;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    Fault(status == 0 ? name.get() : typeid(e).name(), e.what());
  } catch (...) {
    Fault("an exception of no standard type", "");
  }
}

}  // namespace morvane::fuzz
