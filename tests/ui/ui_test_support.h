// Shared pieces of the widget tests: GBK texts, finding the box a call
// shows, and running this test program again as a child process.
#pragma once

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>
#include <string>

#include "value/encoding.h"

namespace sgb::test {

inline std::string gbk(const char8_t* utf8) {
  return utf8ToGbk(std::string_view(reinterpret_cast<const char*>(utf8)));
}

// The modal or top-level widget of type T that is shown, or null.
template <typename T>
T* shownTopLevel() {
  if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) return w;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) return t;
  }
  return nullptr;
}

// Calls act with the first shown T, polling from the event loop (the call
// that shows it runs its own loop).  act runs once.
template <typename T>
void whenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    if (T* t = shownTopLevel<T>()) {
      timer->stop();
      timer->deleteLater();
      act(t);
    }
  });
  timer->start();
}

struct ChildResult {
  int exitCode = -1;
  bool crashed = false;
  QString out;
};

// Runs this test program with "--child mode" and waits for its end.
inline ChildResult runChild(const char* mode) {
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromUtf8(mode)});
  p.waitForFinished(60000);
  ChildResult r;
  r.exitCode = p.exitCode();
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  return r;
}

}  // namespace sgb::test

// main(): "--child mode" runs childMain(mode) in a fresh process, anything
// else the Qt Test class.
#define SGB_UI_TEST_MAIN(TestClass, childMain)                       \
  int main(int argc, char** argv) {                                 \
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {        \
      return childMain(argc, argv, argv[2]);                        \
    }                                                               \
    if (!sgb::initToolkit(argc, argv)) return 2;                    \
    TestClass test;                                                 \
    return QTest::qExec(&test, argc, argv);                         \
  }
