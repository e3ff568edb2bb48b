#pragma once
// What a fuzz target does with what escapes the code it drives: a file error (IsFileError)
// is the clean refusal of a bad input and ends the run quietly; anything else is a fault
// of the program and aborts, so that libFuzzer and the replay programs report the input
// that raised it.

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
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

// Targets whose code reads pictures from files: the input held in one file in memory of
// the process's own (named under /proc/self/fd), written again for every input.
inline const std::string& InputFile(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("morvane-fuzz", MFD_CLOEXEC);
  static const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) Fault("no input file", name.c_str());
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) Fault("cannot write the input file", name.c_str());
    done += static_cast<std::size_t>(n);
  }
  return name;
}

}  // namespace morvane::fuzz
