#pragma once
// A number field with arrow buttons.

#include <cstdint>

#include "Controls.h"

namespace morvane {

// The value is the text read as a whole number; text that is not one in the 32-bit signed
// range reads as the minimum. Leaving the field clamps the value into the range. The
// up and down keys and the arrow buttons step by the increment within the range.
// Typing accepts digits, "+", "-", the decimal separator and control keys; every other
// character, and Enter, is refused with a beep.
class TSpinEdit : public TEdit {
public:
  explicit TSpinEdit(TWinControl* parent);

  std::int32_t MinValue() const { return FMinValue; }
  void SetMinValue(std::int32_t value) { FMinValue = value; }
  std::int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(std::int32_t value) { FMaxValue = value; }
  std::int32_t Increment() const { return FIncrement; }
  void SetIncrement(std::int32_t value) { FIncrement = value; }

  std::int32_t Value() const;
  // Writes the value, clamped into the range, as the text.
  void SetValue(std::int32_t value);

  // What the arrow buttons do.
  void UpClick();
  void DownClick();
  // What leaving the field does: a value outside the range is set to its nearest end.
  void DoExit();
  // Whether typing the character is accepted.
  bool IsValidChar(char32_t ch) const;

  // Parses a whole number in the 32-bit signed range: an optional sign and digits.
  static bool TryParseInteger(const std::string& text, std::int32_t& value);

private:
  std::int64_t CheckValue(std::int64_t value) const;

  std::int32_t FMinValue = 0;
  std::int32_t FMaxValue = 0;
  std::int32_t FIncrement = 1;
};

}  // namespace morvane
