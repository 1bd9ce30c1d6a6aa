#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <limits>

#include "ui/toolkit.h"
#include "ui/widgets.h"
#include "value/encoding.h"
#include "value/runtime_error.h"

namespace sgb {

namespace {

constexpr int MAX_OUTER_SIZE = 32627;

int clampOuter(int32_t v) { return std::clamp<int32_t>(v, 0, MAX_OUTER_SIZE); }

[[noreturn]] void missingControl() { raiseRuntimeErrorText("指定窗口或窗口组件不存在或尚未载入"); }

void requireLoaded(const Window* window) {
  if (window == nullptr || !toolkit::isLoaded(window)) raiseRuntimeErrorText("指定窗口尚未载入");
}

void requireLoaded(const Control* control) {
  if (control == nullptr || !toolkit::isLoaded(control->window())) {
    raiseRuntimeErrorText("未载入欲访问窗口组件所在的窗口");
  }
}

QWidget* makeWidget(const ControlDefinition& d, QWidget* parent) {
  switch (d.kind) {
    case ControlKind::Button: {
      auto* b = new QPushButton(toQString(d.text), parent);
      // No button is a default button: Enter clicks nothing.
      b->setAutoDefault(false);
      b->setDefault(false);
      return b;
    }
    case ControlKind::EditBox: {
      auto* e = new QLineEdit(parent);
      e->setMaxLength(std::numeric_limits<int>::max());
      e->setEchoMode(QLineEdit::Normal);
      e->setText(toQString(d.text));
      return e;
    }
    case ControlKind::Label: {
      auto* l = new QLabel(toQString(d.text), parent);
      l->setTextFormat(Qt::PlainText);
      // One line, clipped at the control's edge rather than broken.
      l->setWordWrap(false);
      l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      return l;
    }
    case ControlKind::GroupBox: {
      auto* g = new QGroupBox(toQString(d.text), parent);
      g->setFlat(false);
      return g;
    }
    case ControlKind::ListView:
      return new ListViewWidget(parent, d.columns);
    case ControlKind::HyperLinker:
      return new HyperLinkerWidget(parent, toQString(d.text), toQString(d.target));
    case ControlKind::HtmlViewer:
      return new HtmlViewerWidget(parent, toQString(d.target));
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

Control::Control(Window* window, const ControlDefinition& d, QWidget* widget)
    : window_(window),
      widget_(widget),
      kind_(d.kind),
      name_(d.name),
      tabStop_(d.tabStop) {}

Window::Window(const WindowDefinition& d)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      firstFocus_(d.firstFocus),
      escCloses_(d.escCloses),
      created_(d.created),
      closeRequested_(d.closeRequested) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(toQString(d.title));
  setWindowIcon(programIcon());
  // The button face is the window's background.
  QPalette p = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, p.color(group, QPalette::Button));
  }
  setPalette(p);
  setAutoFillBackground(true);

  // Centred for the outer size on the screen, integer division.
  QRect screen;
  if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
  int w = clampOuter(d.outerWidth);
  int h = clampOuter(d.outerHeight);
  outer_ = QRect(screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2, w, h);
  applyOuterGeometry();
  toolkit::registerWindow(this);
}

Window::~Window() {
  // The controls' widgets are children and go with the QWidget; only the
  // records are freed here.
  tabOrder_.clear();
  controls_.clear();
  toolkit::unregisterWindow(this);
}

bool Window::buildControls(const WindowDefinition& d) {
  // Created in definition order.  A control may name a group box that the
  // table lists after it, so the controls are put into their group boxes
  // once all exist.
  for (const ControlDefinition& c : d.controls) {
    QWidget* w = makeWidget(c, this);
    if (w == nullptr) return false;
    auto control = std::make_unique<Control>(this, c, w);
    if (c.kind == ControlKind::Button && c.clicked != nullptr) {
      EventHandler handler = c.clicked;
      QObject::connect(static_cast<QPushButton*>(w), &QPushButton::clicked, w,
                       [handler] { dispatchEvent(handler); });
    }
    if (c.kind == ControlKind::ListView) {
      static_cast<ListViewWidget*>(w)->setRowFocusedHandler(c.rowFocused);
      static_cast<ListViewWidget*>(w)->setRowMenu(c.rowMenu);
    }
    controls_.push_back(std::move(control));
  }
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const ControlDefinition& c = d.controls[i];
    QWidget* w = controls_[i]->widget();
    if (!c.parent.empty()) {
      Control* group = control(c.parent);
      // A group box inside itself, or inside one of its own controls, would
      // make a cycle.
      if (group == nullptr || group->kind() != ControlKind::GroupBox || group->widget() == w ||
          w->isAncestorOf(group->widget())) {
        return false;
      }
      w->setParent(group->widget());
    }
    w->setGeometry(c.left, c.top, std::max(0, c.width), std::max(0, c.height));
    w->setEnabled(c.enabled);
    // HtmlViewer shows nothing whatever its flag says.
    w->setVisible(c.visible && c.kind != ControlKind::HtmlViewer);
    if (!c.tabStop && w->focusPolicy() != Qt::NoFocus) w->setFocusPolicy(Qt::ClickFocus);
  }
  // Qt stacks later siblings on top; raising in reverse order puts the
  // first defined on top.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->widget()->raise();
  for (const std::string& name : d.tabOrder) {
    if (Control* c = control(name)) tabOrder_.push_back(c);
  }
  return true;
}

Control* Window::control(std::string_view name) const {
  for (const auto& c : controls_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

Control* Window::controlOf(const QWidget* w) const {
  for (; w != nullptr && w != this; w = w->parentWidget()) {
    for (const auto& c : controls_) {
      if (c->widget() == w) return c.get();
    }
  }
  return nullptr;
}

bool Window::cycleFocus(bool forward) {
  const int n = static_cast<int>(tabOrder_.size());
  if (n == 0) return false;
  Control* current = controlOf(QApplication::focusWidget());
  int start = -1;
  for (int i = 0; i < n; ++i) {
    if (tabOrder_[i] == current) start = i;
  }
  // A control counts when it is shown and enabled, wherever it lies in (or
  // outside) the client area.
  for (int step = 1; step <= n; ++step) {
    int i;
    if (start < 0) {
      i = forward ? step - 1 : n - step;
    } else {
      i = ((start + (forward ? step : -step)) % n + n) % n;
    }
    QWidget* w = tabOrder_[i]->widget();
    if (tabOrder_[i]->tabStop() && w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(this) &&
        w->isEnabled()) {
      w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
      return true;
    }
  }
  return false;
}

void Window::giveFirstFocus() {
  if (Control* c = control(firstFocus_)) {
    c->widget()->setFocus(Qt::ActiveWindowFocusReason);
  } else {
    cycleFocus(true);
  }
}

bool Window::focusNextPrevChild(bool next) {
  // Qt's own chain ignores the Tab order of the definition.
  cycleFocus(next);
  return true;
}

QMargins Window::currentFrameMargins() const {
  QWindow* handle = windowHandle();
  if (handle == nullptr || !isVisible()) return appliedMargins_;
  return handle->frameMargins();
}

void Window::applyOuterGeometry() {
  // The outer size includes frame and title bar, which a window manager
  // reports only once the window is shown; without one they are 0.
  QMargins m = currentFrameMargins();
  appliedMargins_ = m;
  int cw = std::max(0, outer_.width() - m.left() - m.right());
  int ch = std::max(0, outer_.height() - m.top() - m.bottom());
  setFixedSize(cw, ch);
  // move() places the frame's top-left corner.
  move(outer_.topLeft());
}

void Window::setOuterSize(int width, int height) {
  if (isVisible()) outer_.moveTopLeft(frameGeometry().topLeft());
  outer_.setSize(QSize(clampOuter(width), clampOuter(height)));
  applyOuterGeometry();
}

QRect Window::outerGeometry() const {
  if (!isVisible()) return outer_;
  QMargins m = currentFrameMargins();
  QRect g = geometry();
  return QRect(g.x() - m.left(), g.y() - m.top(), g.width() + m.left() + m.right(),
               g.height() + m.top() + m.bottom());
}

bool Window::event(QEvent* e) {
  bool result = QWidget::event(e);
  switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
    case QEvent::PlatformSurface:
      if (isVisible()) {
        QMargins m = currentFrameMargins();
        if (m != appliedMargins_) {
          // The frame became known (or changed): lay out again so that the
          // outer size and the corner are right.
          applyOuterGeometry();
        } else if (e->type() == QEvent::Move) {
          outer_.moveTopLeft(frameGeometry().topLeft());
        }
      }
      break;
    default:
      break;
  }
  return result;
}

bool Window::requestClose() {
  if (eventSuppressionCount() > 0) return false;
  std::optional<bool> answer;
  if (closeRequested_ != nullptr) answer = closeRequested_();
  if (answer.has_value() && !*answer) return false;
  if (eventSuppressionCount() > 0) return false;
  closeGranted_ = true;
  hide();
  deleteLater();
  return true;
}

void Window::destroyWithoutAsking() {
  closeGranted_ = true;
  hide();
  delete this;
}

void Window::closeEvent(QCloseEvent* e) {
  // The window goes away only through requestClose/destroyWithoutAsking.
  e->ignore();
  if (closeGranted_) return;
  requestClose();
}

// ---------------------------------------------------------------------------

namespace {
Window* creating = nullptr;
}  // namespace

Window* windowBeingCreated() { return creating; }

void dispatchEvent(EventHandler handler) {
  if (handler != nullptr && eventSuppressionCount() == 0) handler();
}

Window* loadWindow(const WindowDefinition& definition) {
  // The program's first window: its failure leaves the program nothing to show.
  static bool loadedBefore = false;
  const bool first = !loadedBefore;
  // Events stay away while the window is being built.
  raiseEventSuppression();
  auto* window = new Window(definition);
  bool built = window->buildControls(definition);
  lowerEventSuppression();
  if (!built) {
    window->destroyWithoutAsking();
    if (first) raiseRuntimeErrorText("载入启动窗口失败");
    return nullptr;
  }
  loadedBefore = true;
  QPointer<Window> alive(window);
  Window* outer = creating;
  creating = window;
  dispatchEvent(window->createdHandler());
  creating = outer;
  // The handler may have ended the program (the process is gone then) or
  // destroyed the window.
  if (alive.isNull()) return nullptr;
  window->show();
  window->raise();
  window->activateWindow();
  window->giveFirstFocus();
  return window;
}

Control* findControl(Window* window, std::string_view name) {
  if (window == nullptr || !toolkit::isLoaded(window)) missingControl();
  Control* c = window->control(name);
  if (c == nullptr) missingControl();
  return c;
}

void setOuterWidth(Window* window, int32_t width) {
  requireLoaded(window);
  window->setOuterSize(width, window->outerGeometry().height());
}

void setOuterHeight(Window* window, int32_t height) {
  requireLoaded(window);
  window->setOuterSize(window->outerGeometry().width(), height);
}

namespace {

QLineEdit* editOf(Control* control) {
  requireLoaded(control);
  auto* edit = qobject_cast<QLineEdit*>(control->widget());
  if (edit == nullptr) missingControl();
  return edit;
}

}  // namespace

Text editText(Control* editBox) {
  QString s = editOf(editBox)->text();
  if (s.isEmpty()) return Text();
  return Text(fromQString(s));
}

void setEditText(Control* editBox, const char* gbk) {
  editOf(editBox)->setText(gbk == nullptr ? QString() : toQString(gbk));
}

void setFocus(Control* control) {
  requireLoaded(control);
  control->widget()->setFocus(Qt::OtherFocusReason);
}

WindowGeometry windowOuterGeometry(Window* window) {
  QRect r = window->outerGeometry();
  return WindowGeometry{r.x(), r.y(), r.width(), r.height()};
}

bool isWindowShown(Window* window) { return toolkit::isLoaded(window) && window->isVisible(); }

std::string focusedControlName() {
  QWidget* f = QApplication::focusWidget();
  if (f == nullptr) return {};
  auto* window = qobject_cast<Window*>(f->window());
  if (window == nullptr) return {};
  Control* c = window->controlOf(f);
  return c ? c->name() : std::string();
}

QWidget* widgetOf(Window* window) { return window; }
QWidget* widgetOf(Control* control) { return control ? control->widget() : nullptr; }

}  // namespace sgb
