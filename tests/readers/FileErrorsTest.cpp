// IsFileError: which errors are the clean refusal of a file, and which are faults.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "FileErrors.h"
#include "JpegImage.h"

namespace morvane {
namespace {

// Runs a table of lambdas, each throwing one kind of exception, and compares IsFileError's answer
// with the verdict in the table. The handler catches by reference to std::exception, so the thrown
// object keeps its dynamic type for IsFileError to examine. Close neighbours get opposite
// verdicts: EReadError counts as a file error and EWriteError does not, EOutOfResources does and
// std::bad_alloc does not.
TEST(FileErrors, RefusalsOfAFileAreToldFromFaults) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool fileError;
  };
  const Case cases[] = {
      {"reader", [] { throw EInvalidGraphic("x"); }, true},
      {"JPEG", [] { throw EJPEG(1); }, true},
      {"decoder", [] { throw EGraphicCompression("x"); }, true},
      {"colour manager", [] { throw EColorConversionError("x"); }, true},
      {"file ends early", [] { throw EReadError("x"); }, true},
      {"file cannot be opened", [] { throw EFOpenError("x"); }, true},
      {"GIF version", [] { throw EConvertError("x"); }, true},
      {"size beyond the caps", [] { throw EOutOfResources("x"); }, true},
      {"internal", [] { throw EInternalError("x"); }, false},
      {"logic error", [] { throw std::logic_error("x"); }, false},
      {"out of range", [] { throw std::out_of_range("x"); }, false},
      {"memory", [] { throw std::bad_alloc(); }, false},
      {"request", [] { throw EInvalidOperation("x"); }, false},
      {"player or renderer missing", [] { throw EComponentMissing("x"); }, false},
      {"output cannot be written", [] { throw EWriteError("x"); }, false},
      {"output cannot be created", [] { throw EFCreateError("x"); }, false},
      {"stream error of no kind", [] { throw EStreamError("x"); }, false},
      {"base class alone", [] { throw Exception("x"); }, false},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      // Reached only when the lambda returns without throwing; the failure is recorded and the
      // loop goes on with the next case.
      ADD_FAILURE() << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(IsFileError(e), c.fileError) << c.name;
    }
  }
}

}  // namespace
}  // namespace morvane
