#pragma once
// The window layer's controls: a thin layer over Qt 6 Widgets that gives the forms the
// controls they are written against (form, panel, tool bar, tool button, label, edit,
// scroll box, image, button). Each control owns one Qt widget; positions and sizes are
// in pixels within the parent, laid out by alignment and anchors.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

class QImage;
class QObject;
class QWidget;

namespace morvane {

class TBitmap;
class TImageList;
class TWinControl;

// The system's button-face colour (the window background), resolved by the style.
inline constexpr TColor clBtnFace = 0x8000000F;

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TAnchorKind : std::uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = std::uint8_t;

using TNotifyEvent = std::function<void()>;

class TControl {
public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TWinControl* Parent() const { return FParent; }
  // The Qt widget behind the control (for the layer itself and for tests).
  QWidget* Handle() const;

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Places the control; the anchors keep their distances from this placement on.
  void SetBounds(int left, int top, int width, int height);
  void SetWidth(int width) { SetBounds(FLeft, FTop, width, FHeight); }
  void SetHeight(int height) { SetBounds(FLeft, FTop, FWidth, height); }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors);
  // Constraints: the least width the anchors may shrink the control to.
  void SetMinWidth(int width);

  bool Visible() const;
  void SetVisible(bool value);
  bool Enabled() const;
  void SetEnabled(bool value);

  // The tool tip; shown when ShowHint is on.
  const std::string& Hint() const { return FHint; }
  // The tool tip as shown: the hint, and for a control with a shortcut the shortcut.
  virtual std::string ShownHint() const { return FHint; }
  void SetHint(const std::string& hint);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool value);

  TColor Color() const { return FColor; }
  virtual void SetColor(TColor color);

  // Whether the Tab key stops at the control.
  bool TabStop() const;
  void SetTabStop(bool value);

  // Paints the control once off the screen (also while hidden), so that the style's
  // caches and the glyphs it needs are there before it first appears.
  void Prepaint();

  // What assistive technology (a screen reader) says of the control: its name and a
  // sentence on what it does.
  std::string AccessibleName() const;
  std::string AccessibleDescription() const;
  void SetAccessible(const std::string& name, const std::string& description);

  // Whether the control paints through an off-screen buffer. Qt always does.
  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value) { FDoubleBuffered = value; }

protected:
  // Takes over the widget, which is made a child of the parent's client area.
  TControl(TWinControl* parent, std::unique_ptr<QWidget> widget);
  // Sets the widget's geometry from the bounds.
  virtual void ApplyGeometry(int left, int top, int width, int height);
  void SetBoundsFromLayout(int left, int top, int width, int height);

private:
  friend class TWinControl;
  friend class TToolBar;
  friend class TScrollBox;
  void RememberAnchorOrigin();

protected:
  void UpdateToolTip();

private:

  struct TWidgetRef;
  std::unique_ptr<TWidgetRef> FWidget;
  TWinControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = alNone;
  TAnchors FAnchors = akLeft | akTop;
  int FMinWidth = 0;
  // Bounds and the parent's client size when the control was last placed.
  int FOriginLeft = 0, FOriginTop = 0, FOriginWidth = 0, FOriginHeight = 0;
  int FOriginParentWidth = 0, FOriginParentHeight = 0;
  std::string FHint;
  bool FShowHint = false;
  TColor FColor = clBtnFace;
  bool FDoubleBuffered = false;
};

// The control a widget belongs to; nullptr once the control has let go of the widget, so
// that a late event never reaches a control that is gone.
TControl* WidgetControl(const QObject* widget);
template <class T>
T* ControlOf(const QObject* widget) {
  return static_cast<T*>(WidgetControl(widget));
}

// A control that holds other controls and lays them out.
class TWinControl : public TControl {
public:
  ~TWinControl() override;

  // The area the children are laid out in.
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;
  QWidget* ClientHandle() const { return FClient; }

  // Lays the children out: aligned ones in turn (top, bottom, left, right, then the one
  // that fills the rest), anchored ones by their distances from the placement.
  virtual void AlignControls();
  const std::vector<TControl*>& Controls() const { return FControls; }

protected:
  TWinControl(TWinControl* parent, std::unique_ptr<QWidget> widget);
  // Children go into the client widget (a scroll box's viewport); by default the widget.
  void SetClientHandle(QWidget* client);
  void ApplyGeometry(int left, int top, int width, int height) override;
  // Where an aligned child goes inside the rest of the client area.
  virtual void PlaceAligned(TControl& control, int left, int top, int width, int height);

private:
  friend class TControl;
  QWidget* FClient = nullptr;
  std::vector<TControl*> FControls;
  std::unique_ptr<QObject> FResizeWatcher;
};

enum TPosition : std::uint8_t { poDesigned, poScreenCenter, poOwnerFormCenter };
enum TFormBorderStyle : std::uint8_t { bsSizeable, bsDialog };
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Makes the Tab key visit the controls in this order, after whatever comes before the
// first of them.
void SetTabOrder(std::initializer_list<TControl*> order);

// A top-level window.
class TForm : public TWinControl {
public:
  // A form with an owner is a secondary window of it (a dialog); the first form without
  // one becomes the application's main form.
  explicit TForm(TForm* owner = nullptr);
  ~TForm() override;

  TForm* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  void SetClientSize(int width, int height);
  // The least client size the user can shrink the window to.
  void SetMinClientSize(int width, int height);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }
  // The form's font, by family and height in pixels; the controls take it on.
  void SetFont(const std::string& family, int pixelHeight);

  void Show();
  void Close();
  // Shows the form modally and answers how it was closed (mrCancel for the close box).
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  // Closes a modal form with the result.
  void SetModalResult(TModalResult result);

  // Files and folders dropped onto the window (only existing ones, in the drop's order);
  // dropping is allowed while this is set.
  std::function<void(const std::vector<std::string>&)> OnDropFiles;

  // The form behind a form's widget, or nullptr.
  static TForm* FormOf(const QWidget* widget);

protected:
  void ApplyGeometry(int left, int top, int width, int height) override;

private:
  friend class TFormWidget;
  void PlaceOnFirstShow();
  void CloseRequested();

  TForm* FOwner = nullptr;
  std::string FName;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDesigned;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FPlaced = false;
};

// A plain coloured container without bevels.
class TPanel : public TWinControl {
public:
  explicit TPanel(TWinControl* parent);
};

class TToolBar;

// A button of a tool bar: a glyph from the bar's images and a hint.
class TToolButton : public TControl {
public:
  explicit TToolButton(TToolBar* toolBar);
  ~TToolButton() override;
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);
  // A key that clicks the button while its window is active and the button enabled, as
  // Qt writes it ("Ctrl+O"); shown after the hint.
  const std::string& ShortCut() const { return FShortCut; }
  void SetShortCut(const std::string& keys);
  std::string ShownHint() const override;
  // Does what clicking the button does.
  void Click();
  TNotifyEvent OnClick;

private:
  friend class TToolBar;
  void UpdateGlyph();
  TToolBar* FToolBar;
  int FImageIndex = -1;
  std::string FShortCut;
};

// A row of tool buttons of one size, drawn with a vertical gradient.
class TToolBar : public TWinControl {
public:
  explicit TToolBar(TWinControl* parent);
  ~TToolBar() override;

  void SetButtonSize(int width, int height);
  int ButtonWidth() const { return FButtonWidth; }
  int ButtonHeight() const { return FButtonHeight; }
  // The glyphs of the buttons; the list must live as long as the bar.
  void SetImages(const TImageList* images);
  const TImageList* Images() const { return FImages; }
  void SetGradientColors(TColor start, TColor end);
  // With AutoSize the bar is as high as its buttons.
  void SetAutoSize(bool value);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption) { FCaption = caption; }

  const std::vector<TToolButton*>& Buttons() const { return FButtons; }
  void AlignControls() override;
  // The bar's colour is also its buttons' face, shown while the pointer is over one.
  void SetColor(TColor color) override;
  TColor GradientStart() const { return FGradientStart; }
  TColor GradientEnd() const { return FGradientEnd; }

private:
  friend class TToolButton;
  std::vector<TToolButton*> FButtons;
  const TImageList* FImages = nullptr;
  int FButtonWidth = 23, FButtonHeight = 22;
  bool FAutoSize = false;
  TColor FGradientStart = clBtnFace, FGradientEnd = clBtnFace;
  std::string FCaption;
};

enum TEllipsisPosition : std::uint8_t { epNone, epPathEllipsis };

// A line of text that sizes itself to its caption, unless AutoSize is off: then it keeps
// its bounds, and with the path ellipsis a caption too long for them is shortened in the
// middle ("/home/u/.../pictures").
class TLabel : public TControl {
public:
  explicit TLabel(TWinControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value) { FAutoSize = value; }
  void SetEllipsisPosition(TEllipsisPosition position);
  // The control the label names (for screen readers, and its mnemonic).
  void SetFocusControl(TControl* control);

private:
  bool FAutoSize = true;
};

// A one-line text field.
class TEdit : public TControl {
public:
  explicit TEdit(TWinControl* parent);
  std::string Text() const;
  void SetText(const std::string& text);
  // A read-only field shows its text, which can be selected and copied but not changed.
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  // Called when the user changes the text.
  TNotifyEvent OnChange;

protected:
  TEdit(TWinControl* parent, std::unique_ptr<QWidget> widget);
};

// A push button. Enter or the space bar click it while it has the focus.
class TButton : public TControl {
public:
  explicit TButton(TWinControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Does what clicking the button does.
  void Click();
  TNotifyEvent OnClick;
};

// A drop-down list to pick one of its items from.
class TComboBox : public TControl {
public:
  explicit TComboBox(TWinControl* parent);
  void SetItems(const std::vector<std::string>& items);
  std::vector<std::string> Items() const;
  // The picked item's index, -1 for none.
  int ItemIndex() const;
  // Picks an item without calling OnChange.
  void SetItemIndex(int index);
  // Called when the user picks another item.
  TNotifyEvent OnChange;
};

// A bar that shows how far a piece of work has got, with a text ("3 / 10").
class TProgressBar : public TControl {
public:
  explicit TProgressBar(TWinControl* parent);
  int Max() const;
  int Position() const;
  void SetMax(int max);
  void SetPosition(int position);
  std::string Text() const;
};

// Calls OnTimer every Interval milliseconds on the user-interface thread while enabled.
class TTimer {
public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  void SetInterval(int milliseconds);
  bool Enabled() const;
  void SetEnabled(bool value);
  TNotifyEvent OnTimer;

private:
  std::unique_ptr<QObject> FTimer;
};

class TScrollBox;

// One scroll bar of a scroll box, with its explicit range (the scrolled extent).
class TControlScrollBar {
public:
  int Range() const { return FRange; }
  void SetRange(int range);
  int Position() const;
  void SetPosition(int position);
  // Whether the bar is shown (its range exceeds the visible extent).
  bool IsScrollBarVisible() const;

private:
  friend class TScrollBox;
  TControlScrollBar(TScrollBox& box, bool horizontal) : FBox(box), FHorizontal(horizontal) {}
  TScrollBox& FBox;
  bool FHorizontal;
  int FRange = 0;
};

// A scrolling container. Its children are laid out over the larger of the visible area
// and the ranges, shifted by the scroll positions.
class TScrollBox : public TWinControl {
public:
  explicit TScrollBox(TWinControl* parent);
  ~TScrollBox() override;
  TControlScrollBar& HorzScrollBar() { return FHorz; }
  TControlScrollBar& VertScrollBar() { return FVert; }
  int ClientWidth() const override;
  int ClientHeight() const override;

protected:
  void PlaceAligned(TControl& control, int left, int top, int width, int height) override;

private:
  friend class TControlScrollBar;
  friend class TScrollBoxWidget;
  void UpdateScrollBars();
  TControlScrollBar FHorz{*this, true};
  TControlScrollBar FVert{*this, false};
};

// The picture an image control shows: a copy made for display.
class TPicture {
public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // A copy of the bitmap, with its transparency.
  void Assign(const TBitmap& bitmap);
  void Assign(const TPicture& picture);
  void Assign(const QImage& image);
  void Clear();
  int Width() const;
  int Height() const;
  bool Empty() const;
  const QImage& Image() const { return *FImage; }
  std::function<void()> OnChange;

private:
  std::unique_ptr<QImage> FImage;
};

// Shows a picture: at its own size in the top-left corner, centred, or stretched.
class TImage : public TControl {
public:
  explicit TImage(TWinControl* parent);
  ~TImage() override;
  TPicture& Picture() { return FPicture; }
  const TPicture& Picture() const { return FPicture; }
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);

private:
  friend class TImageWidget;
  TPicture FPicture;
  bool FCenter = false;
  bool FStretch = false;
};

}  // namespace morvane
