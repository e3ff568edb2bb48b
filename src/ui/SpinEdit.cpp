/*
 * Keeps a line edit's text and a bounded whole number in step: the text is the only store of the
 * value, parsed on every read and rewritten on every set. Key presses, the two arrow buttons and
 * loss of focus reach the Qt widget, which finds its owning control and calls UpClick, DownClick,
 * DoExit or IsValidChar on it. Stepping reads Value, applies the increment, passes the result
 * through CheckValue and writes it back with SetValue. Typing is filtered by character only, so
 * the text can be out of range or unreadable while it is being edited.
 */
#include "SpinEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <limits>
#include <memory>

#include "Application.h"
#include "QtText.h"

namespace morvane {

namespace {

// Each caller here tests the result for null and does without the control if there is none.
TSpinEdit* SpinEditOf(const QObject* widget) { return ControlOf<TSpinEdit>(widget); }

// The field with its two arrow buttons inside the frame on the right.
class TSpinEditWidget : public QLineEdit {
public:
  TSpinEditWidget() {
    FUp = MakeButton(Qt::UpArrow);
    FDown = MakeButton(Qt::DownArrow);
    QObject::connect(FUp, &QToolButton::clicked, this, [this] {
      if (TSpinEdit* edit = SpinEditOf(this)) edit->UpClick();
    });
    QObject::connect(FDown, &QToolButton::clicked, this, [this] {
      if (TSpinEdit* edit = SpinEditOf(this)) edit->DownClick();
    });
  }

  QToolButton* UpButton() const { return FUp; }
  QToolButton* DownButton() const { return FDown; }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    TSpinEdit* edit = SpinEditOf(this);
    if (!edit) return QLineEdit::keyPressEvent(event);
    switch (event->key()) {
      case Qt::Key_Up:
        edit->UpClick();
        return event->accept();
      case Qt::Key_Down:
        edit->DownClick();
        return event->accept();
      // Enter stops here, so QLineEdit does not see it and emits no returnPressed.
      case Qt::Key_Return:
      case Qt::Key_Enter:
        Application().Beep();
        return event->accept();
      default:
        break;
    }
    // Shortcuts (Ctrl+A, Ctrl+V, ...) are control keys, whatever text they carry.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const QString text = event->text();
    if (!shortcut && !text.isEmpty() && text.front().isPrint()) {
      // One refused character drops the whole text of the key press, so nothing is inserted in
      // part.
      for (char32_t ch : text.toUcs4()) {
        if (!edit->IsValidChar(ch)) {
          Application().Beep();
          return event->accept();
        }
      }
    }
    QLineEdit::keyPressEvent(event);
  }

  // Entering the field by any means but the mouse selects its text, so typing replaces it.
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason) selectAll();
  }

  // DoExit runs before the base handler, so the text is already clamped when QLineEdit emits
  // editingFinished.
  void focusOutEvent(QFocusEvent* event) override {
    // A menu opening or another window taking over does not leave the field.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
      if (TSpinEdit* edit = SpinEditOf(this)) edit->DoExit();
    QLineEdit::focusOutEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int inner = height() - 2 * frame;
    const int buttonWidth = 15;
    // The lower button takes the odd pixel: an inner height of 21 gives 10 above and 11 below.
    const int upHeight = inner / 2;
    FUp->setGeometry(width() - frame - buttonWidth, frame, buttonWidth, upHeight);
    FDown->setGeometry(width() - frame - buttonWidth, frame + upHeight, buttonWidth, inner - upHeight);
    setTextMargins(0, 0, buttonWidth, 0);
  }

private:
  QToolButton* MakeButton(Qt::ArrowType arrow) {
    // Owned by the field, as Qt children are.
    QToolButton* button = std::make_unique<QToolButton>(this).release();
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Keeps the buttons out of the Tab order, so the focus stays in the field while stepping and
    // DoExit is not triggered.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setObjectName(arrow == Qt::UpArrow ? QStringLiteral("up") : QStringLiteral("down"));
    return button;
  }

  QToolButton* FUp = nullptr;
  QToolButton* FDown = nullptr;
};

}  // namespace

TSpinEdit::TSpinEdit(TWinControl* parent) : TEdit(parent, std::make_unique<TSpinEditWidget>()) {}

// On failure value is left untouched.
bool TSpinEdit::TryParseInteger(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
    // Stopping one past the 32-bit maximum keeps result far from 64-bit overflow however long the
    // text is, yet lets 2147483648 through for a minus sign to turn into the smallest value.
    if (result > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (negative) result = -result;
  if (result < std::numeric_limits<std::int32_t>::min() ||
      result > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(result);
  return true;
}

std::int32_t TSpinEdit::Value() const {
  std::int32_t value = 0;
  return TryParseInteger(Text(), value) ? value : FMinValue;
}

// The range applies when it is not empty (minimum and maximum equal mean no range).
std::int64_t TSpinEdit::CheckValue(std::int64_t value) const {
  // Both ends start at 0, so a new control has no limits until one is set.
  if (FMaxValue != FMinValue) {
    if (value < FMinValue) return FMinValue;
    if (value > FMaxValue) return FMaxValue;
  }
  return value;
}

void TSpinEdit::SetValue(std::int32_t value) {
  SetText(std::to_string(CheckValue(value)));
}

// The sum is taken in 64 bits so that it cannot wrap: with no range, 2147483647 plus 1 is
// 2147483648, and the clamp brings it back to 2147483647.
void TSpinEdit::UpClick() {
  SetValue(static_cast<std::int32_t>(std::clamp<std::int64_t>(
      CheckValue(std::int64_t{Value()} + FIncrement), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max())));
}

void TSpinEdit::DownClick() {
  SetValue(static_cast<std::int32_t>(std::clamp<std::int64_t>(
      CheckValue(std::int64_t{Value()} - FIncrement), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max())));
}

// Text already in range stays as typed: with a range of 0 to 10, "007" is not rewritten as "7".
void TSpinEdit::DoExit() {
  const std::int32_t value = Value();
  if (CheckValue(value) != value) SetValue(value);
}

bool TSpinEdit::IsValidChar(char32_t ch) const {
  if (ch >= U'0' && ch <= U'9') return true;
  if (ch == U'+' || ch == U'-') return true;
  const QString separator = QLocale().decimalPoint();
  if (!separator.isEmpty() && separator.toUcs4().front() == ch) return true;
  return ch < 0x20;
}

}  // namespace morvane
