#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>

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

// Qt's own texts (the edit boxes' context menu, standard buttons) in
// Simplified Chinese like the rest of the program, whatever the user's
// locale: Debian's Qt translations.
void useChineseQtTexts() {
  auto* translator = new QTranslator(application);
  if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

// Qt ends the process with its own fatal message when it cannot reach a
// display (or load any platform); the program's first window cannot be
// made then, which is the runtime error, reported on stderr since no box
// can be shown.
void noWindowSystem(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  setRuntimeErrorReporter(printRuntimeErrorBox);
  raiseRuntimeErrorText("载入启动窗口失败");
}

QtMessageHandler previousHandler = nullptr;

void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) noWindowSystem(type, context, message);
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

}  // namespace

namespace toolkit {

QWidget* ownerWindow() {
  if (QWidget* active = QApplication::activeWindow()) {
    if (auto* w = qobject_cast<Window*>(active); w != nullptr && isLoaded(w)) return w;
  }
  for (Window* w : windows) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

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
    previousHandler = qInstallMessageHandler(startupMessage);
    application = new QApplication(argc, argv);
    qInstallMessageHandler(previousHandler);
    QApplication::setQuitOnLastWindowClosed(false);
    useChineseQtTexts();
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
