/*
 * Wraps Qt widgets in a tree of controls with bounds, alignment, anchors and event callbacks. A
 * control finds its widget through a guarded pointer, and the widget finds its control through a
 * property, which the widget classes here use to ask for colours, pictures or layout. A container
 * keeps its children in creation order, and its AlignControls places them whenever bounds,
 * alignment, visibility or the Qt client size change. User events reach callbacks such as OnClick
 * through Application().Dispatch, so the application object must exist by then. A parent has to be
 * made before its children, since they attach themselves in their constructors.
 */
#include "Controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QLinearGradient>
#include <QProgressBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QKeySequence>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "Application.h"
#include "BitmapImage.h"
#include "ImageList.h"
#include "QtText.h"
#include "Streams.h"

namespace morvane {

namespace {

// Each widget knows its control through this property; it is cleared before the control
// lets go of the widget.
constexpr const char* kControlProperty = "morvaneControl";

// Takes the three colour bytes as they are. clBtnFace stands for a palette colour, so callers test
// for it first and do not pass it here.
QColor ToQColor(TColor color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// Realigns a container's children when Qt resizes its client area (the user resizing
// the window, a viewport changing with its scroll bars).
class TResizeWatcher : public QObject {
public:
  explicit TResizeWatcher(TWinControl& control) : FControl(control) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt has already given the widget its new size when it sends this event, so ClientWidth and
    // ClientHeight are current. The event is passed on, because the widget needs it as well.
    if (event->type() == QEvent::Resize) FControl.AlignControls();
    return QObject::eventFilter(watched, event);
  }

private:
  TWinControl& FControl;
};

// Draws a ring around a widget while it has the keyboard focus, for widgets whose style
// draws none (flat tool buttons, the preview's scroll box). The ring is a child laid over
// the whole widget that lets every mouse event through.
class TFocusRing : public QWidget {
public:
  explicit TFocusRing(QWidget& target) : QWidget(&target), FTarget(target) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("focusRing"));
    hide();
    // The ring is both child and event filter of its target, so it follows the target without the
    // owner's help and is deleted with it.
    target.installEventFilter(this);
  }
  static constexpr int kWidth = 2;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FTarget) {
      switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
          Follow();
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), kWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // A pen is centred on its line, so the rectangle is moved in by half the pen's width. On a 40
    // x 20 widget the line runs from (1, 1) to (39, 19), and the 2 pixel stroke just touches the
    // edges instead of being cut by them.
    painter.drawRect(QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
  }

private:
  // No layout manages the ring, so its size is taken from the target each time. It is raised on
  // each focus change because children added later would otherwise cover it.
  void Follow() {
    setGeometry(FTarget.rect());
    if (FTarget.hasFocus()) {
      raise();
      show();
    } else {
      hide();
    }
  }
  QWidget& FTarget;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TControl

TControl* WidgetControl(const QObject* widget) {
  // A widget that was never tied to a control, or whose control is being destroyed, has no valid
  // property and gives nullptr. Callers have to test for that, since Qt can send events at both
  // times.
  const QVariant value = widget->property(kControlProperty);
  if (!value.isValid()) return nullptr;
  return reinterpret_cast<TControl*>(value.value<quintptr>());
}

// Qt may delete the widget along with its parent widget while the control still exists. The
// QPointer turns null then, which is how the destructor and Handle() notice.
struct TControl::TWidgetRef {
  QPointer<QWidget> Widget;
};

TControl::TControl(TWinControl* parent, std::unique_ptr<QWidget> widget)
    : FWidget(std::make_unique<TWidgetRef>()), FParent(parent) {
  widget->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  if (parent) {
    // setParent hides a widget, which is why a child is shown again further down. A control
    // without a parent is a window and stays hidden until it is asked for.
    widget->setParent(parent->ClientHandle());
    parent->FControls.push_back(this);
  }
  // From here on Qt's parent owns the widget; the control deletes it if it is still there.
  FWidget->Widget = widget.release();
  // The widget's starting size becomes the control's size, so that the anchor origin recorded
  // below describes a real placement.
  FWidth = FWidget->Widget->width();
  FHeight = FWidget->Widget->height();
  if (parent) {
    FWidget->Widget->show();
    RememberAnchorOrigin();
  }
}

TControl::~TControl() {
  // Leaves the parent's list first, so that no later layout reaches a control that is half
  // destroyed. A parent that went first has already set FParent to null.
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (QWidget* widget = FWidget->Widget.data()) {
    // Deleting a widget can still send it events. With the property cleared they find no control,
    // rather than one whose derived part is already gone.
    widget->setProperty(kControlProperty, QVariant());
    std::unique_ptr<QWidget> owned(widget);
  }
}

QWidget* TControl::Handle() const { return FWidget->Widget.data(); }

// Records the placement and the parent's size that anchoring starts from. AlignControls works out
// each change from this origin and not from the last layout, so rounding does not add up and a
// window made small and then large again restores its controls.
void TControl::RememberAnchorOrigin() {
  FOriginLeft = FLeft;
  FOriginTop = FTop;
  FOriginWidth = FWidth;
  FOriginHeight = FHeight;
  FOriginParentWidth = FParent ? FParent->ClientWidth() : 0;
  FOriginParentHeight = FParent ? FParent->ClientHeight() : 0;
}

// Placement by the program: it starts a new anchor origin. For an aligned control the parent then
// decides the final rectangle, and only the size across its edge counts, such as the height for
// alTop. Negative sizes become 0.
void TControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  RememberAnchorOrigin();
  if (FAlign != alNone && FParent) {
    FParent->AlignControls();
  } else {
    ApplyGeometry(FLeft, FTop, FWidth, FHeight);
  }
}

// Placement by a container's layout. It leaves the anchor origin alone; if it recorded a new one,
// the next resize would be measured from a place the program did not choose.
void TControl::SetBoundsFromLayout(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  ApplyGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::ApplyGeometry(int left, int top, int width, int height) {
  if (QWidget* w = Handle()) w->setGeometry(left, top, width, height);
}

void TControl::SetAlign(TAlign align) {
  FAlign = align;
  if (FParent) FParent->AlignControls();
}

// The present placement becomes the origin, so changing the anchors moves nothing by itself and
// takes effect at the next change of the parent's size.
void TControl::SetAnchors(TAnchors anchors) {
  FAnchors = anchors;
  RememberAnchorOrigin();
}

// Widens the control at once if it is too narrow, but a smaller minimum does not shrink it.
// AlignControls applies the same limit to anchored controls.
void TControl::SetMinWidth(int width) {
  FMinWidth = width;
  if (FWidth < width) SetWidth(width);
}

// Asks whether the control itself was hidden, not whether it is on the screen. Controls in a form
// that has not been shown yet count as visible and so take part in the layout.
bool TControl::Visible() const { return Handle() && !Handle()->isHidden(); }

void TControl::SetVisible(bool value) {
  Handle()->setVisible(value);
  // An aligned control gives up its strip when hidden and takes it back when shown, so its
  // neighbours have to move.
  if (FParent) FParent->AlignControls();
}

bool TControl::Enabled() const { return Handle()->isEnabled(); }

void TControl::SetEnabled(bool value) { Handle()->setEnabled(value); }

void TControl::SetHint(const std::string& hint) {
  FHint = hint;
  UpdateToolTip();
}

void TControl::SetShowHint(bool value) {
  FShowHint = value;
  UpdateToolTip();
}

// A control shows its hint when it or one of its parents has ShowHint on.
void TControl::UpdateToolTip() {
  bool show = false;
  // Climbs towards the form and stops at the first control with ShowHint on. The children are then
  // updated in turn, because a change here may alter what they inherit.
  for (const TControl* c = this; c && !show; c = c->FParent) show = c->FShowHint;
  Handle()->setToolTip(show ? ToQString(ShownHint()) : QString());
  if (auto* container = dynamic_cast<TWinControl*>(this))
    for (TControl* child : container->Controls()) child->UpdateToolTip();
}

// Runs the widget's painting once into an image that is thrown away, so work done on a first paint
// can happen before the widget is seen. An empty widget is skipped, since an image without size
// cannot be painted on.
void TControl::Prepaint() {
  QWidget* widget = Handle();
  if (!widget || widget->width() <= 0 || widget->height() <= 0) return;
  QImage scratch(widget->size(), QImage::Format_ARGB32_Premultiplied);
  scratch.fill(Qt::transparent);
  widget->render(&scratch);
}

std::string TControl::AccessibleName() const { return FromQString(Handle()->accessibleName()); }

std::string TControl::AccessibleDescription() const { return FromQString(Handle()->accessibleDescription()); }

void TControl::SetAccessible(const std::string& name, const std::string& description) {
  Handle()->setAccessibleName(ToQString(name));
  Handle()->setAccessibleDescription(ToQString(description));
  // A scroll box's visible part is a widget of its own, which screen readers list too.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(Handle())) {
    area->viewport()->setAccessibleName(ToQString(name));
    area->viewport()->setAccessibleDescription(ToQString(description));
  }
}

bool TControl::TabStop() const { return Handle()->focusPolicy() & Qt::TabFocus; }

void TControl::SetTabStop(bool value) {
  // Changes the Tab bit alone. A widget that takes the focus by click, such as one with
  // Qt::StrongFocus, still does so after its tab stop is switched off.
  const Qt::FocusPolicy policy = Handle()->focusPolicy();
  Handle()->setFocusPolicy(value ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                 : Qt::FocusPolicy(policy & ~Qt::TabFocus));
}

void SetTabOrder(std::initializer_list<TControl*> order) {
  const TControl* previous = nullptr;
  for (const TControl* control : order) {
    // Links neighbours in pairs: for A, B, C it sets A before B, then B before C. The pairs must
    // be made in this order, as each one builds on the last, and the widgets must share a window.
    if (previous) QWidget::setTabOrder(previous->Handle(), control->Handle());
    previous = control;
  }
}

void TControl::SetColor(TColor color) {
  FColor = color;
  QWidget* w = Handle();
  QPalette palette = w->palette();
  const QColor resolved =
      color == clBtnFace ? QApplication::palette().color(QPalette::Window) : ToQColor(color);
  palette.setColor(QPalette::Window, resolved);
  w->setPalette(palette);
  // A plain child widget lets its parent show through; without this the new colour would not be
  // painted.
  w->setAutoFillBackground(true);
}

// ---------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TWinControl* parent, std::unique_ptr<QWidget> widget)
    : TControl(parent, std::move(widget)) {
  SetClientHandle(Handle());
}

TWinControl::~TWinControl() {
  // Children may outlive their container. Cutting their link here keeps their destructors away
  // from a list that no longer exists. Their widgets are a separate matter: Qt deletes those with
  // the container's widget.
  for (TControl* child : FControls) child->FParent = nullptr;
  FControls.clear();
  if (FClient) FClient->removeEventFilter(FResizeWatcher.get());
}

// Moves the resize watcher to the widget that really holds the children. It starts as the
// control's own widget; the scroll box replaces it with its viewport. Children already made are
// not moved over, so this belongs in a constructor.
void TWinControl::SetClientHandle(QWidget* client) {
  if (FClient && FResizeWatcher) FClient->removeEventFilter(FResizeWatcher.get());
  FClient = client;
  if (!FResizeWatcher) FResizeWatcher = std::make_unique<TResizeWatcher>(*this);
  FClient->installEventFilter(FResizeWatcher.get());
}

int TWinControl::ClientWidth() const { return FClient ? FClient->width() : 0; }

int TWinControl::ClientHeight() const { return FClient ? FClient->height() : 0; }

void TWinControl::ApplyGeometry(int left, int top, int width, int height) {
  TControl::ApplyGeometry(left, top, width, height);
  // Lays the children out at once, because Qt holds back the resize event of a widget that is not
  // shown yet.
  AlignControls();
}

void TWinControl::PlaceAligned(TControl& control, int left, int top, int width, int height) {
  control.SetBoundsFromLayout(left, top, width, height);
}

// Places the children in two passes. The first gives strips to alTop, alBottom, alLeft and alRight
// in that order, then the rest to alClient. In a 400 x 300 client, a top strip of 40, a bottom
// strip of 20 and a left strip of 100 leave alClient the rectangle at (100, 40) sized 300 x 240.
// The second pass moves the anchored controls.
void TWinControl::AlignControls() {
  const int clientWidth = ClientWidth();
  const int clientHeight = ClientHeight();
  int left = 0, top = 0, right = clientWidth, bottom = clientHeight;
  for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
    // Controls with the same alignment are stacked inwards in creation order, the first one
    // outermost. Several alClient controls all get the same rectangle, because that case moves no
    // edge.
    for (TControl* c : FControls) {
      if (c->FAlign != align || !c->Visible()) continue;
      // Strips can use up more than the client area; what is left then counts as 0 and not as a
      // negative size.
      const int w = std::max(right - left, 0), h = std::max(bottom - top, 0);
      switch (align) {
        case alTop:
          PlaceAligned(*c, left, top, w, c->FHeight);
          top += c->FHeight;
          break;
        case alBottom:
          PlaceAligned(*c, left, bottom - c->FHeight, w, c->FHeight);
          bottom -= c->FHeight;
          break;
        case alLeft:
          PlaceAligned(*c, left, top, c->FWidth, h);
          left += c->FWidth;
          break;
        case alRight:
          PlaceAligned(*c, right - c->FWidth, top, c->FWidth, h);
          right -= c->FWidth;
          break;
        default:
          PlaceAligned(*c, left, top, w, h);
          break;
      }
    }
  }
  // Anchored controls keep their distances to the anchored sides of the placement; a
  // control anchored on neither side of an axis keeps its centre in proportion.
  for (TControl* c : FControls) {
    if (c->FAlign != alNone) continue;
    // If the parent grew from 400 to 500, deltaW is 100. A control at left 10 and 380 wide becomes
    // 480 wide when anchored on both sides, moves to 110 when anchored right only, and moves to 60
    // when anchored on neither.
    const int deltaW = clientWidth - c->FOriginParentWidth;
    const int deltaH = clientHeight - c->FOriginParentHeight;
    int l = c->FOriginLeft, t = c->FOriginTop, w = c->FOriginWidth, h = c->FOriginHeight;
    if (c->FAnchors & akRight) {
      if (c->FAnchors & akLeft) w += deltaW; else l += deltaW;
    } else if (!(c->FAnchors & akLeft)) {
      l += deltaW / 2;
    }
    if (c->FAnchors & akBottom) {
      if (c->FAnchors & akTop) h += deltaH; else t += deltaH;
    } else if (!(c->FAnchors & akTop)) {
      t += deltaH / 2;
    }
    w = std::max(w, c->FMinWidth);
    // Skipping an unchanged placement saves a pointless resize, which in a container would lay out
    // its whole subtree again. Hidden controls are kept up to date too, so they appear in the
    // right place.
    if (l != c->FLeft || t != c->FTop || w != c->FWidth || h != c->FHeight)
      c->SetBoundsFromLayout(l, t, w, h);
  }
}

// ---------------------------------------------------------------------------------------
// TForm

class TFormWidget : public QWidget {
public:
  explicit TFormWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    setAcceptDrops(true);
  }

protected:
  void closeEvent(QCloseEvent* event) override {
    // The form hears of the close before the window is hidden, so its modal result is set by the
    // time the modal loop ends. The close is always accepted; the form cannot refuse it here.
    if (TForm* form = ControlOf<TForm>(this)) form->CloseRequested();
    event->accept();
  }
  // Dropped files are only read, so a drop is always taken as a copy: a source that
  // proposes moving them (a file manager with Shift held) must not delete them afterwards,
  // and one that offers nothing but moving is refused.
  void dragEnterEvent(QDragEnterEvent* event) override { AcceptAsCopy(*event); }
  void dragMoveEvent(QDragMoveEvent* event) override { AcceptAsCopy(*event); }
  void dropEvent(QDropEvent* event) override {
    TForm* form = ControlOf<TForm>(this);
    // Past this test the form and its OnDropFiles are known to be set, which is why the call below
    // checks neither. The names are copied out of the event's data before the handler runs.
    if (!Accepts(*event)) return;
    const std::vector<std::string> files = DroppedFiles(event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Application().Dispatch([form, files] { form->OnDropFiles(files); });
  }
  // A dialog keeps its size and stays on the screen: some window managers offer to
  // minimise it anyway (taking the owner window with it) or to make it fill the screen.
  // It comes back at once, with its owner.
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    static constexpr Qt::WindowStates kRefused = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() != QEvent::WindowStateChange || !(windowState() & kRefused)) return;
    const TForm* form = ControlOf<TForm>(this);
    if (!form || form->BorderStyle() != bsDialog) return;
    // Queued so that the window state is changed only after Qt has finished with the present
    // change. The widget is the receiver, so the call is dropped if the widget is deleted in the
    // meantime. The owner is restored first, as a dialog does not show above a minimised owner.
    QMetaObject::invokeMethod(this, [this] {
      if (QWidget* owner = parentWidget(); owner && (owner->windowState() & Qt::WindowMinimized))
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
      setWindowState(windowState() & ~kRefused);
      show();
      raise();
      activateWindow();
    }, Qt::QueuedConnection);
  }

private:
  void AcceptAsCopy(QDropEvent& event) const {
    if (!Accepts(event)) return;
    event.setDropAction(Qt::CopyAction);
    event.accept();
  }
  // A drag is taken only while a handler is set, the source allows copying and at least one
  // dropped item exists locally. A mixed drop is accepted, and its other items are left out.
  bool Accepts(const QDropEvent& event) const {
    const TForm* form = ControlOf<TForm>(this);
    return form && form->OnDropFiles && (event.possibleActions() & Qt::CopyAction) &&
           !DroppedFiles(event.mimeData()).empty();
  }
  // The existing files and folders among the dropped items (remote items left out).
  static std::vector<std::string> DroppedFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      std::string name = FileNameFromQString(url.toLocalFile());
      // The error code overload keeps an unreadable path from throwing inside a Qt event; such a
      // path just counts as no directory.
      std::error_code ec;
      if (FileExists(name) || std::filesystem::is_directory(name, ec)) files.push_back(std::move(name));
    }
    return files;
  }
};

namespace {
// Builds the widget before the form itself exists, since the base class constructor needs it. An
// owned form's widget is a child of the owner's, which keeps it above the owner and lets Qt delete
// it with the owner.
std::unique_ptr<QWidget> MakeFormWidget(TForm* owner) {
  QWidget* parent = owner ? owner->Handle() : nullptr;
  return std::make_unique<TFormWidget>(parent, owner ? Qt::Dialog : Qt::Window);
}
}  // namespace

// The base class gets no parent even when there is an owner, so a form is not among the owner's
// controls and its layout does not place it.
TForm::TForm(TForm* owner) : TWinControl(nullptr, MakeFormWidget(owner)), FOwner(owner) {
  // Closing only hides the window. The form keeps its widget, so a caller can read the controls
  // after ShowModal and show the form again.
  Handle()->setAttribute(Qt::WA_DeleteOnClose, false);
  if (TApplication* app = TApplication::Instance()) {
    Handle()->setWindowIcon(app->Icon());
    if (!owner && !app->MainForm()) app->SetMainForm(this);
  }
}

TForm::~TForm() {
  if (TApplication* app = TApplication::Instance(); app && app->MainForm() == this)
    app->SetMainForm(nullptr);
}

TForm* TForm::FormOf(const QWidget* widget) {
  // Other controls' widgets carry the same property, so the widget's type is tested before its
  // control is taken to be a form.
  if (!widget || !dynamic_cast<const TFormWidget*>(widget)) return nullptr;
  return ControlOf<TForm>(widget);
}

std::string TForm::Caption() const { return FromQString(Handle()->windowTitle()); }

void TForm::SetCaption(const std::string& caption) { Handle()->setWindowTitle(ToQString(caption)); }

void TForm::SetClientSize(int width, int height) {
  // A dialog's fixed size has to change first; otherwise the resize that follows would be held to
  // the old one.
  if (FBorderStyle == bsDialog) Handle()->setFixedSize(width, height);
  SetBoundsFromLayout(Left(), Top(), width, height);
}

void TForm::ApplyGeometry(int, int, int width, int height) {
  Handle()->resize(width, height);  // a window keeps its place on the screen
  AlignControls();
}

void TForm::SetMinClientSize(int width, int height) { Handle()->setMinimumSize(width, height); }

void TForm::SetBorderStyle(TFormBorderStyle style) {
  FBorderStyle = style;
  if (style == bsDialog) {
    // Qt hides a window when its flags change, so the style should be set before the form is
    // shown. The size is then fixed at its present value, which SetClientSize can still change.
    Handle()->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    Handle()->setFixedSize(Width(), Height());
  }
}

void TForm::SetFont(const std::string& family, int pixelHeight) {
  QFont font(ToQString(family));
  // The height is in pixels and does not depend on the screen's resolution setting. Child widgets
  // without a font of their own inherit this one.
  font.setPixelSize(pixelHeight);
  Handle()->setFont(font);
}

// Positions the window once only, so that a form shown again stays where the user left it. An
// owner that is not visible gives way to the screen, and with any other position setting the area
// stays invalid and the window system chooses the place.
void TForm::PlaceOnFirstShow() {
  if (FPlaced) return;
  FPlaced = true;
  QWidget* w = Handle();
  QRect area;
  if (FPosition == poOwnerFormCenter && FOwner && FOwner->Handle()->isVisible()) {
    area = FOwner->Handle()->geometry();
  } else if (FPosition == poScreenCenter || FPosition == poOwnerFormCenter) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  // QRect::center() rounds down for even sizes, which the added point makes up for. In an area of
  // 400 x 300 at (0, 0) the centre is (199, 149), so a 200 x 100 window goes to (100, 100).
  if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2) + QPoint(1, 1));
}

void TForm::Show() {
  PlaceOnFirstShow();
  Handle()->show();
}

void TForm::Close() { Handle()->close(); }

void TForm::CloseRequested() {
  // A result that is already set is kept. SetModalResult(mrOk) closes the window and comes through
  // here too, and must not end up as mrCancel.
  if (FModal && FModalResult == mrNone) FModalResult = mrCancel;
}

TModalResult TForm::ShowModal() {
  // Cleared at each call, so that a form used a second time does not answer with its previous
  // result.
  FModalResult = mrNone;
  FModal = true;
  PlaceOnFirstShow();
  QWidget* w = Handle();
  Application().RunModal(*w, [w] { return !w->isVisible(); });
  FModal = false;
  // A window can also be hidden without a close event, which leaves no result; that counts as a
  // cancel.
  if (FModalResult == mrNone) FModalResult = mrCancel;
  return FModalResult;
}

// Ends a running ShowModal by closing the window. The result is stored before the close, because
// CloseRequested looks at it. mrNone leaves the window open.
void TForm::SetModalResult(TModalResult result) {
  FModalResult = result;
  if (FModal && result != mrNone) Handle()->close();
}

// ---------------------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TWinControl* parent) : TWinControl(parent, std::make_unique<QWidget>()) {}

// ---------------------------------------------------------------------------------------
// TToolBar, TToolButton

namespace {

// Paints the bar's background as a gradient from top to bottom. clBtnFace at either end means the
// bar's own window colour, so with both ends left at it the bar is plain and follows SetColor.
class TToolBarWidget : public QWidget {
protected:
  void paintEvent(QPaintEvent*) override {
    const TToolBar* bar = ControlOf<TToolBar>(this);
    if (!bar) return;
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Window);
    const QColor start = bar->GradientStart() == clBtnFace ? base : ToQColor(bar->GradientStart());
    const QColor end = bar->GradientEnd() == clBtnFace ? base : ToQColor(bar->GradientEnd());
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.fillRect(rect(), gradient);
  }
};

}  // namespace

TToolBar::TToolBar(TWinControl* parent) : TWinControl(parent, std::make_unique<TToolBarWidget>()) {}

TToolBar::~TToolBar() {
  // Buttons may outlive the bar. With the link cleared, their destructors leave its list alone and
  // UpdateGlyph finds no images.
  for (TToolButton* button : FButtons) button->FToolBar = nullptr;
}

void TToolBar::SetColor(TColor color) {
  TWinControl::SetColor(color);
  QPalette palette = Handle()->palette();
  // The buttons inherit the bar's palette, so giving them the bar's background colour makes them
  // blend in.
  palette.setColor(QPalette::Button, palette.color(QPalette::Window));
  Handle()->setPalette(palette);
}

void TToolBar::SetButtonSize(int width, int height) {
  FButtonWidth = width;
  FButtonHeight = height;
  AlignControls();
}

// The list is kept by pointer and not owned, so it must stay alive while the bar uses it. Glyphs
// are copied into the buttons here, and later changes to the list show only after another call or
// a new image index.
void TToolBar::SetImages(const TImageList* images) {
  FImages = images;
  for (TToolButton* button : FButtons) button->UpdateGlyph();
}

void TToolBar::SetGradientColors(TColor start, TColor end) {
  FGradientStart = start;
  FGradientEnd = end;
  Handle()->update();
}

void TToolBar::SetAutoSize(bool value) {
  FAutoSize = value;
  AlignControls();
}

// Replaces the container's layout: the buttons stand in one row in creation order, whatever their
// alignment or anchors. A hidden button leaves no gap, so of three buttons 40 wide with the second
// hidden, the others stand at 0 and 40.
void TToolBar::AlignControls() {
  // The change of height lays the bar out again, this time with a matching height, so the buttons
  // are placed by that inner call and not twice.
  if (FAutoSize && !FButtons.empty() && Height() != FButtonHeight) {
    SetHeight(FButtonHeight);
    return;
  }
  int x = 0;
  for (TToolButton* button : FButtons) {
    if (!button->Visible()) continue;
    button->SetBoundsFromLayout(x, 0, FButtonWidth, FButtonHeight);
    x += FButtonWidth;
  }
}

TToolButton::TToolButton(TToolBar* toolBar)
    : TControl(toolBar, std::make_unique<QToolButton>()), FToolBar(toolBar) {
  auto* button = static_cast<QToolButton*>(Handle());
  button->setAutoRaise(true);
  // Reached by Tab only when the form asks for it; a click never takes the focus.
  button->setFocusPolicy(Qt::NoFocus);
  button->setIconSize(QSize(32, 32));
  new TFocusRing(*button);  // owned by the button's widget
  QObject::connect(button, &QToolButton::clicked, button, [this] { Click(); });
  // The base class has already put the button among the bar's controls. This second list holds
  // buttons alone and is the one the bar's layout, its images and its destructor go through.
  toolBar->FButtons.push_back(this);
  toolBar->AlignControls();
}

TToolButton::~TToolButton() {
  if (FToolBar) {
    auto& list = FToolBar->FButtons;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TToolButton::SetImageIndex(int index) {
  FImageIndex = index;
  UpdateGlyph();
}

void TToolButton::UpdateGlyph() {
  auto* button = static_cast<QToolButton*>(Handle());
  const TImageList* images = FToolBar ? FToolBar->Images() : nullptr;
  // Without a list, or with an index outside 0 to Count() - 1, the button shows no icon. An index
  // may therefore be set before the images are.
  if (!images || FImageIndex < 0 || FImageIndex >= images->Count()) {
    button->setIcon(QIcon());
    return;
  }
  const auto glyph = images->GetIcon(FImageIndex);
  button->setIconSize(QSize(images->Width(), images->Height()));
  button->setIcon(glyph ? QIcon(QPixmap::fromImage(ImageFromIconImage(*glyph))) : QIcon());
}

void TToolButton::SetShortCut(const std::string& keys) {
  FShortCut = keys;
  // One shortcut object is kept and given new keys on a later call; a second one would leave the
  // old keys working.
  auto* shortcut = Handle()->findChild<QShortcut*>(QString(), Qt::FindDirectChildrenOnly);
  if (!shortcut) {
    shortcut = new QShortcut(Handle());  // owned by the button's widget
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, Handle(), [this] {
      // The shortcut is triggered from anywhere in the window, so the button's own state is tested
      // again before it counts as a click.
      if (Enabled() && Visible()) Click();
    });
  }
  shortcut->setKey(QKeySequence(ToQString(keys), QKeySequence::PortableText));
  UpdateToolTip();
}

// "Open File" with the keys "Ctrl+O" reads "Open File (Ctrl+O)". A button without a hint gets no
// tool tip, even if it has a shortcut.
std::string TToolButton::ShownHint() const {
  if (FShortCut.empty() || Hint().empty()) return Hint();
  return Hint() + " (" + FShortCut + ")";
}

void TToolButton::Click() {
  if (OnClick) Application().Dispatch(OnClick);
}

// ---------------------------------------------------------------------------------------
// TLabel, TEdit, TButton

namespace {

// A label that keeps its whole caption and shows it shortened in the middle when the
// path ellipsis is on and the caption is wider than the label.
class TLabelWidget : public QLabel {
public:
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption) {
    FCaption = caption;
    Elide();
  }
  void SetPathEllipsis(bool value) {
    FPathEllipsis = value;
    Elide();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

private:
  // Runs after each change of caption, mode or width, always starting from the full caption, so a
  // widened label gets its text back. The text is set only if it differs, to avoid needless
  // repaints, and a shortened caption is shown in full as the tool tip.
  void Elide() {
    const QString shown =
        FPathEllipsis ? fontMetrics().elidedText(FCaption, Qt::ElideMiddle, std::max(width(), 0)) : FCaption;
    if (text() != shown) setText(shown);
    setToolTip(FPathEllipsis && shown != FCaption ? FCaption : QString());
  }
  QString FCaption;
  bool FPathEllipsis = false;
};

}  // namespace

TLabel::TLabel(TWinControl* parent) : TControl(parent, std::make_unique<TLabelWidget>()) {
  static_cast<QLabel*>(Handle())->setTextFormat(Qt::PlainText);  // captions are text, never markup
}

std::string TLabel::Caption() const { return FromQString(static_cast<TLabelWidget*>(Handle())->Caption()); }

void TLabel::SetCaption(const std::string& caption) {
  auto* label = static_cast<TLabelWidget*>(Handle());
  label->SetCaption(ToQString(caption));
  if (!FAutoSize) return;
  // The size hint is read after the new text is in place. SetBounds then starts a new anchor
  // origin, so an auto-sized label is anchored from its latest size.
  const QSize size = label->sizeHint();
  SetBounds(Left(), Top(), size.width(), size.height());
}

// Makes the control the label's buddy, which gets the focus when the caption's mnemonic is
// pressed. Null removes the link.
void TLabel::SetFocusControl(TControl* control) {
  static_cast<QLabel*>(Handle())->setBuddy(control ? control->Handle() : nullptr);
}

void TLabel::SetEllipsisPosition(TEllipsisPosition position) {
  static_cast<TLabelWidget*>(Handle())->SetPathEllipsis(position == epPathEllipsis);
}

TEdit::TEdit(TWinControl* parent) : TEdit(parent, std::make_unique<QLineEdit>()) {}

// Lets a derived class bring its own widget. Only a QLineEdit gets the OnChange connection, and
// the text and read-only methods below assume one. textEdited reports the user's typing and not
// SetText, so a handler may set the text without calling itself.
TEdit::TEdit(TWinControl* parent, std::unique_ptr<QWidget> widget)
    : TControl(parent, std::move(widget)) {
  // Dropped files go to the window, not into the text.
  Handle()->setAcceptDrops(false);
  if (auto* edit = qobject_cast<QLineEdit*>(Handle()))
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this] {
      if (OnChange) Application().Dispatch(OnChange);
    });
}

std::string TEdit::Text() const { return FromQString(static_cast<QLineEdit*>(Handle())->text()); }

bool TEdit::ReadOnly() const { return static_cast<QLineEdit*>(Handle())->isReadOnly(); }

void TEdit::SetReadOnly(bool value) { static_cast<QLineEdit*>(Handle())->setReadOnly(value); }

void TEdit::SetText(const std::string& text) {
  auto* edit = static_cast<QLineEdit*>(Handle());
  edit->setText(ToQString(text));
  // setText leaves the cursor at the end, which scrolls a long text; going to the start shows its
  // beginning.
  edit->setCursorPosition(0);
}

TButton::TButton(TWinControl* parent) : TControl(parent, std::make_unique<QPushButton>()) {
  auto* button = static_cast<QPushButton*>(Handle());
  // Enter clicks the button while it has the focus; it is never the dialog's default.
  button->setAutoDefault(true);
  button->setDefault(false);
  QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

std::string TButton::Caption() const { return FromQString(static_cast<QPushButton*>(Handle())->text()); }

void TButton::SetCaption(const std::string& caption) {
  static_cast<QPushButton*>(Handle())->setText(ToQString(caption));
}

void TButton::Click() {
  if (OnClick) Application().Dispatch(OnClick);
}

// ---------------------------------------------------------------------------------------
// TComboBox, TProgressBar

TComboBox::TComboBox(TWinControl* parent) : TControl(parent, std::make_unique<QComboBox>()) {
  auto* box = static_cast<QComboBox*>(Handle());
  box->setFocusPolicy(Qt::StrongFocus);
  // Only what the user picks reaches OnChange; SetItemIndex blocks the signal.
  QObject::connect(box, &QComboBox::currentIndexChanged, box, [this] {
    if (OnChange) Application().Dispatch(OnChange);
  });
}

// Filling the list moves the current index, first to -1 and then to 0 with the first item. Those
// signals are blocked, so OnChange stays silent and the first item is selected afterwards.
void TComboBox::SetItems(const std::vector<std::string>& items) {
  auto* box = static_cast<QComboBox*>(Handle());
  const QSignalBlocker quiet(box);
  box->clear();
  for (const std::string& item : items) box->addItem(ToQString(item));
}

std::vector<std::string> TComboBox::Items() const {
  auto* box = static_cast<QComboBox*>(Handle());
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(FromQString(box->itemText(i)));
  return items;
}

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Handle())->currentIndex(); }

// An index of -1 leaves nothing selected, and ItemIndex then gives -1 as well.
void TComboBox::SetItemIndex(int index) {
  auto* box = static_cast<QComboBox*>(Handle());
  const QSignalBlocker quiet(box);
  box->setCurrentIndex(index);
}

TProgressBar::TProgressBar(TWinControl* parent) : TControl(parent, std::make_unique<QProgressBar>()) {
  auto* bar = static_cast<QProgressBar*>(Handle());
  // A range of 0 to 0 makes Qt show a moving busy bar with no text. Once SetMax gives a positive
  // maximum the format applies, so position 3 of 10 reads "3 / 10".
  bar->setRange(0, 0);
  bar->setFormat(QStringLiteral("%v / %m"));
  bar->setTextVisible(true);
}

int TProgressBar::Max() const { return static_cast<QProgressBar*>(Handle())->maximum(); }

int TProgressBar::Position() const { return static_cast<QProgressBar*>(Handle())->value(); }

void TProgressBar::SetMax(int max) { static_cast<QProgressBar*>(Handle())->setRange(0, std::max(max, 0)); }

// Qt ignores a value outside the range, so SetMax has to come before the positions that need it.
void TProgressBar::SetPosition(int position) { static_cast<QProgressBar*>(Handle())->setValue(position); }

std::string TProgressBar::Text() const { return FromQString(static_cast<QProgressBar*>(Handle())->text()); }

// ---------------------------------------------------------------------------------------
// TTimer

TTimer::TTimer() : FTimer(std::make_unique<QTimer>()) {
  auto* timer = static_cast<QTimer*>(FTimer.get());
  QObject::connect(timer, &QTimer::timeout, timer, [this] {
    if (OnTimer) Application().Dispatch(OnTimer);
  });
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int milliseconds) { static_cast<QTimer*>(FTimer.get())->setInterval(milliseconds); }

bool TTimer::Enabled() const { return static_cast<QTimer*>(FTimer.get())->isActive(); }

void TTimer::SetEnabled(bool value) {
  auto* timer = static_cast<QTimer*>(FTimer.get());
  // Starting a timer that is already running begins its interval anew, so repeated calls put off
  // the next tick.
  if (value) timer->start();
  else timer->stop();
}

// ---------------------------------------------------------------------------------------
// TScrollBox

class TScrollBoxWidget : public QAbstractScrollArea {
public:
  TScrollBoxWidget() {
    setFrameShape(QFrame::NoFrame);
    horizontalScrollBar()->setSingleStep(8);
    verticalScrollBar()->setSingleStep(8);
  }

protected:
  // Called for the area and for its viewport.
  void resizeEvent(QResizeEvent*) override { Relayout(); }
  void scrollContentsBy(int, int) override {
    // Scrolling is done by layout: the children are placed again from the new bar positions, with
    // no pixels moved.
    if (TScrollBox* box = ControlOf<TScrollBox>(this)) box->AlignControls();
  }

private:
  void Relayout() {
    TScrollBox* box = ControlOf<TScrollBox>(this);
    // One scroll bar can call for the other: when a vertical bar narrows the viewport, content
    // that just fitted in width no longer does. The nested resize is therefore followed, but no
    // more than three calls deep, so that bars switching each other on and off cannot recurse for
    // ever.
    if (!box || FBusy > 2) return;  // scroll bars appearing resize the viewport again
    ++FBusy;
    box->UpdateScrollBars();
    box->AlignControls();
    --FBusy;
  }
  int FBusy = 0;
};

TScrollBox::TScrollBox(TWinControl* parent)
    : TWinControl(parent, std::make_unique<TScrollBoxWidget>()) {
  // Children are put into the viewport, so the scroll bars are not covered and the client size
  // leaves them out.
  SetClientHandle(static_cast<QAbstractScrollArea*>(Handle())->viewport());
  new TFocusRing(*Handle());  // owned by the scroll box's widget
}

TScrollBox::~TScrollBox() = default;

int TScrollBox::ClientWidth() const { return ClientHandle()->width(); }

int TScrollBox::ClientHeight() const { return ClientHandle()->height(); }

void TScrollBox::UpdateScrollBars() {
  auto* area = static_cast<QAbstractScrollArea*>(Handle());
  const QSize view = area->viewport()->size();
  QScrollBar* h = area->horizontalScrollBar();
  QScrollBar* v = area->verticalScrollBar();
  h->setPageStep(std::max(view.width(), 1));
  v->setPageStep(std::max(view.height(), 1));
  // With a range of 500 and a viewport 200 wide the bar runs from 0 to 300, so its last position
  // shows the end of the content. Content that fits gives 0, and Qt hides the bar. A position
  // beyond the new end is pulled back.
  h->setRange(0, std::max(FHorz.FRange - view.width(), 0));
  v->setRange(0, std::max(FVert.FRange - view.height(), 0));
}

void TScrollBox::PlaceAligned(TControl& control, int left, int top, int width, int height) {
  // The scrolled extent is the larger of the visible area and the range.
  const int w = std::max(width, FHorz.FRange);
  const int h = std::max(height, FVert.FRange);
  // The bar positions are taken off the placement. With a range of 500, a viewport of 200 and
  // position 120, an alClient child is 500 wide and starts at -120.
  control.SetBoundsFromLayout(left - FHorz.Position(), top - FVert.Position(), w, h);
}

// The bars are updated before the layout, because a smaller range can change the position that the
// layout reads.
void TControlScrollBar::SetRange(int range) {
  FRange = std::max(range, 0);
  FBox.UpdateScrollBars();
  FBox.AlignControls();
}

int TControlScrollBar::Position() const {
  auto* area = static_cast<QAbstractScrollArea*>(FBox.Handle());
  return FHorizontal ? area->horizontalScrollBar()->value() : area->verticalScrollBar()->value();
}

// Qt keeps the value within the bar's range, so SetRange must come first. A real change comes back
// through scrollContentsBy, which moves the children.
void TControlScrollBar::SetPosition(int position) {
  auto* area = static_cast<QAbstractScrollArea*>(FBox.Handle());
  (FHorizontal ? area->horizontalScrollBar() : area->verticalScrollBar())->setValue(position);
}

// Also false while the window is not shown, and for a bar that is displayed but has nowhere to
// scroll.
bool TControlScrollBar::IsScrollBarVisible() const {
  auto* area = static_cast<QAbstractScrollArea*>(FBox.Handle());
  const QScrollBar* bar = FHorizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
  return bar->isVisible() && bar->maximum() > bar->minimum();
}

// ---------------------------------------------------------------------------------------
// TPicture, TImage

TPicture::TPicture() : FImage(std::make_unique<QImage>()) {}

TPicture::~TPicture() = default;

void TPicture::Assign(const TBitmap& bitmap) { Assign(ImageFromBitmap(bitmap)); }

// The other Assign overloads and Clear end here, so OnChange follows every replacement, even by an
// equal or empty image. QImage shares its pixels until one copy is changed, which makes the
// assignment cheap.
void TPicture::Assign(const QImage& image) {
  *FImage = image;
  if (OnChange) OnChange();
}

void TPicture::Assign(const TPicture& picture) { Assign(*picture.FImage); }

void TPicture::Clear() { Assign(QImage()); }

int TPicture::Width() const { return FImage->width(); }

int TPicture::Height() const { return FImage->height(); }

bool TPicture::Empty() const { return FImage->isNull(); }

class TImageWidget : public QWidget {
protected:
  void paintEvent(QPaintEvent*) override {
    const TImage* control = ControlOf<TImage>(this);
    if (!control || control->Picture().Empty()) return;
    const QImage& image = control->Picture().Image();
    QPainter painter(this);
    // Stretch goes before Center and fills the whole control, whatever the picture's proportions.
    if (control->Stretch()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(rect(), image);
    } else if (control->Center()) {
      // A picture larger than the control gets a negative offset: 140 pixels in a width of 100
      // start at -20 and lose 20 on each side.
      painter.drawImage(QPoint((width() - image.width()) / 2, (height() - image.height()) / 2), image);
    } else {
      painter.drawImage(QPoint(0, 0), image);
    }
  }
};

TImage::TImage(TWinControl* parent) : TControl(parent, std::make_unique<TImageWidget>()) {
  // A new picture asks only for a repaint; the control keeps its size.
  FPicture.OnChange = [this] { Handle()->update(); };
}

// The callback holds this control, so it is removed before the members and the widget are
// destroyed.
TImage::~TImage() { FPicture.OnChange = nullptr; }

void TImage::SetCenter(bool value) {
  FCenter = value;
  Handle()->update();
}

void TImage::SetStretch(bool value) {
  FStretch = value;
  Handle()->update();
}

}  // namespace morvane
