#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSessionManager>

#include <algorithm>
#include <vector>

#include "ui/toolkit.h"
#include "ui/widgets.h"
#include "ui/window.h"
#include "value/encoding.h"
#include "value/runtime_error.h"
#include "value/text.h"

namespace sgb {

namespace {

// Lives until the process ends: the program leaves through endProcess,
// which runs no destructors.
QApplication* application = nullptr;
std::vector<Window*> windows;
QEventLoop* mainLoop = nullptr;

// Tab, Shift+Tab and Esc belong to the window, whatever control has the
// focus: the Tab cycle follows the definition, not Qt's focus chain, and
// a list or edit box must not keep the keys for itself.
class WindowKeys : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr) return false;
    auto* window = qobject_cast<Window*>(w->window());
    if (window == nullptr || !toolkit::isLoaded(window)) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::NoModifier) return false;
    switch (key->key()) {
      case Qt::Key_Tab:
        window->cycleFocus(!(key->modifiers() & Qt::ShiftModifier));
        return true;
      case Qt::Key_Backtab:
        window->cycleFocus(false);
        return true;
      case Qt::Key_Escape:
        if (!window->escCloses()) return false;
        window->requestClose();
        return true;
      default:
        return false;
    }
  }
};

void destroyAllWindows() {
  std::vector<Window*> all = windows;
  for (Window* w : all) {
    if (toolkit::isLoaded(w)) w->destroyWithoutAsking();
  }
}

void useDialogFont() {
  const QStringList families = QFontDatabase::families();
  for (const QString& f : {QStringLiteral(u"宋体"), QStringLiteral(u"SimSun"),
                           QStringLiteral(u"Noto Sans CJK SC"), QStringLiteral(u"WenQuanYi Micro Hei")}) {
    if (families.contains(f)) {
      QApplication::setFont(QFont(f, 9));
      return;
    }
  }
}

}  // namespace

namespace toolkit {

void registerWindow(Window* window) { windows.push_back(window); }

void unregisterWindow(Window* window) {
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
  if (windows.empty() && mainLoop != nullptr) mainLoop->exit(0);
}

bool isLoaded(const Window* window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

}  // namespace toolkit

bool initToolkit(int& argc, char** argv) {
  if (!initRunDirectory()) return false;
  if (application == nullptr) {
    application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon());
    useDialogFont();
    application->installEventFilter(new WindowKeys);
    // The end of the desktop session asks every window like its close box.
    QObject::connect(application, &QGuiApplication::commitDataRequest, application,
                     [](QSessionManager& manager) {
                       std::vector<Window*> all = windows;
                       for (Window* w : all) {
                         if (toolkit::isLoaded(w) && w->isVisible() && !w->requestClose()) {
                           manager.cancel();
                           return;
                         }
                       }
                     });
  }
  setRuntimeErrorReporter(toolkit::reportRuntimeErrorInBox);
  setProgramCleanup(destroyAllWindows);
  return true;
}

void runEventLoop() {
  if (windows.empty() || mainLoop != nullptr) return;
  QEventLoop loop;
  mainLoop = &loop;
  loop.exec();
  mainLoop = nullptr;
}

void endProgram(int32_t code) { endProcess(code); }

int32_t loadedWindowCount() { return static_cast<int32_t>(windows.size()); }

}  // namespace sgb
