// The window built from a definition: creation order and the first show,
// the Tab cycle, close requests, the outer size, edit boxes, and the end of
// the program from a handler or a runtime error (child processes).
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/busy_cursor.h"
#include "ui/message_box.h"
#include "ui/widgets.h"
#include "ui/window.h"
#include "value/runtime_error.h"

using sgb::test::gbk;

namespace {

// What the handlers saw; handlers are plain functions.
std::vector<std::string> events;
// The answer onCloseRequested hands back: false keeps the window, while true and an empty value
// both let it close (see the Esc tests); init resets it to empty before each test.
std::optional<bool> closeAnswer;

// Scans every top-level widget, not just the one being built, so onCreated can tell whether any
// window of the program was already on screen when the created handler ran.
bool anyTestWindowVisible() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<sgb::Window*>(w) != nullptr && w->isVisible()) return true;
  }
  return false;
}

// The first test expects exactly "created:hidden", which proves the created handler runs before
// the window's first show.
void onCreated() { events.push_back(anyTestWindowVisible() ? "created:shown" : "created:hidden"); }
// Logs every close request, whether it comes from Esc, the close box or requestClose; tests count
// these entries in events.
std::optional<bool> onCloseRequested() {
  events.push_back("close");
  return closeAnswer;
}
// Logs a click on the first button; the Tab test uses it to show that Space clicks the focused
// button while Return does not.
void onFirstClicked() { events.push_back("first"); }

// Builds a control whose name and formName are equal; only labels and group boxes lose tabStop,
// which is why the label is skipped in the Tab cycle.
sgb::ControlDefinition control(const char* name, sgb::ControlKind kind, int left, int top, int width,
                               int height) {
  sgb::ControlDefinition c;
  c.name = name;
  c.formName = name;
  c.kind = kind;
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.tabStop = kind != sgb::ControlKind::Label && kind != sgb::ControlKind::GroupBox;
  return c;
}

// A window of 300 x 200 whose Tab order holds a hidden, a disabled and an
// out-of-view control, and a group box with a control inside.
sgb::WindowDefinition testWindow() {
  using sgb::ControlKind;
  sgb::WindowDefinition d;
  d.title = gbk(u8"测试窗口");
  d.outerWidth = 300;
  d.outerHeight = 200;
  auto first = control("first", ControlKind::Button, 10, 10, 80, 24);
  first.text = gbk(u8"第一");
  first.clicked = onFirstClicked;
  d.controls.push_back(first);
  auto hidden = control("hidden", ControlKind::Button, 100, 10, 80, 24);
  hidden.visible = false;
  d.controls.push_back(hidden);
  d.controls.push_back(control("edit", ControlKind::EditBox, 10, 40, 150, 24));
  auto disabled = control("disabled", ControlKind::Button, 100, 70, 80, 24);
  disabled.enabled = false;
  d.controls.push_back(disabled);
  // A top of 600 puts "far" below the 200-pixel-high window, so it lies outside the client area
  // but must still take part in the Tab cycle.
  d.controls.push_back(control("far", ControlKind::EditBox, 10, 600, 150, 24));
  // As in a designer's table, the group box comes after its controls.
  auto inner = control("inner", ControlKind::EditBox, 8, 20, 100, 24);
  inner.parent = "group";
  // Indices in controls are fixed here: 0 first, 1 hidden, 2 edit, 3 disabled, 4 far, 5 inner, 6
  // group, 7 label; the fault test changes parents by these indices.
  d.controls.push_back(inner);
  d.controls.push_back(control("group", ControlKind::GroupBox, 170, 40, 120, 80));
  auto label = control("label", ControlKind::Label, 10, 100, 60, 20);
  label.text = gbk(u8"标签：");
  d.controls.push_back(label);
  // The group box is not in the Tab order; only its inner edit box is.
  d.tabOrder = {"first", "hidden", "edit", "disabled", "far", "inner", "label"};
  d.firstFocus = "first";
  d.created = onCreated;
  d.closeRequested = onCloseRequested;
  return d;
}

// A failed QVERIFY returns only from this helper, so the calling test keeps running and reports
// its own mismatch next.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  QVERIFY(target != nullptr);
  QTest::keyClick(target, key, modifiers);
}

// Windows are deleted through deferred deletion, so the DeferredDelete events must be dispatched
// before loadedWindowCount reflects a close.
void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

}  // namespace

// QTest runs init before and cleanup after each private slot, so each test starts with empty
// events, no close answer, no message box hook and no loaded window.
class WindowTest : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the desktop's opener of the test scheme.
  void openUrlForTest(const QUrl& url) { opened_ = url; }

 private:
  // The last URL that reached openUrlForTest through QDesktopServices.
  QUrl opened_;

 private slots:
  void init() {
    events.clear();
    closeAnswer.reset();
    sgb::setMessageBoxHook({});
  }

  // Without this, a window a failed test left open would survive into the next test and break its
  // window count.
  void cleanup() {
    // Windows a test left behind go without asking.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<sgb::Window*>(w)) window->destroyWithoutAsking();
    }
    flushDeletes();
    // Every test must leave no loaded window once its leftovers are destroyed and deleted.
    QCOMPARE(sgb::loadedWindowCount(), 0);
  }

  void createdRunsBeforeTheFirstShowThenShowsCentred() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(w != nullptr);
    QCOMPARE(events, std::vector<std::string>{"created:hidden"});
    QVERIFY(sgb::isWindowShown(w));
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(w)));
    QCOMPARE(sgb::focusedControlName(), std::string("first"));

    // Centring uses the outer size on the primary screen: for example, on a 1920 x 1080 screen the
    // left is (1920 - 300) / 2 = 810 and the top is (1080 - 200) / 2 = 440.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const sgb::WindowGeometry g = sgb::windowOuterGeometry(w);
    QCOMPARE(g.left, (screen.width() - 300) / 2);
    QCOMPARE(g.top, (screen.height() - 200) / 2);
    QCOMPARE(g.width, 300);
    QCOMPARE(g.height, 200);

    // Hidden and disabled as defined; the group box holds its control.
    QVERIFY(sgb::widgetOf(sgb::findControl(w, "hidden"))->isHidden());
    QVERIFY(!sgb::widgetOf(sgb::findControl(w, "disabled"))->isEnabled());
    QCOMPARE(sgb::widgetOf(sgb::findControl(w, "inner"))->parentWidget(),
             sgb::widgetOf(sgb::findControl(w, "group")));
    // No resizing, no minimize or maximize box.
    QWidget* widget = sgb::widgetOf(w);
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(widget->minimumSize(), widget->maximumSize());
    QVERIFY(!(widget->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(widget->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(widget->windowFlags() & Qt::WindowCloseButtonHint);
    // The GBK title must come back as the same Unicode text.
    QCOMPARE(widget->windowTitle(), QStringLiteral(u"测试窗口"));
  }

  // The two buttons overlap: "top" covers 10..90 x 10..34 and "under" covers 20..100 x 15..39. The
  // point (30, 20) lies in both, so childAt returning "top" means the control defined first lies
  // on top.
  void siblingsStackFirstOnTop() {
    using sgb::ControlKind;
    sgb::WindowDefinition d;
    d.outerWidth = 200;
    d.outerHeight = 100;
    d.controls.push_back(control("top", ControlKind::Button, 10, 10, 80, 24));
    d.controls.push_back(control("under", ControlKind::Button, 20, 15, 80, 24));
    sgb::Window* w = sgb::loadWindow(d);
    QVERIFY(w != nullptr);
    QWidget* top = sgb::widgetOf(sgb::findControl(w, "top"));
    QCOMPARE(sgb::widgetOf(w)->childAt(30, 20), top);
  }

  void aWindowThatCannotBeBuiltIsNoWindow() {
    sgb::Window* good = sgb::loadWindow(testWindow());
    QVERIFY(good != nullptr);
    // An unknown parent, a parent that is no group box, and a group box put
    // inside its own control.
    const std::vector<std::pair<size_t, const char*>> faults = {{2, "nowhere"}, {2, "first"}, {6, "inner"}};
    for (const auto& [index, parent] : faults) {
      sgb::WindowDefinition bad = testWindow();
      bad.controls[index].parent = parent;
      QVERIFY(sgb::loadWindow(bad) == nullptr);
    }
    // None of the three failed loads may leave a window behind, so only the good one counts.
    QCOMPARE(sgb::loadedWindowCount(), 1);
    // The program's first window failing is a runtime error.
    const sgb::test::ChildResult r = sgb::test::runChild("bad-first-window");
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(r.out.contains(QStringLiteral(u"错误信息：载入启动窗口失败")), qPrintable(r.out));
  }

  void linkColoursAndAHiddenPageLoader() {
    using sgb::ControlKind;
    sgb::WindowDefinition d;
    d.outerWidth = 300;
    d.outerHeight = 100;
    auto link = control("link", ControlKind::HyperLinker, 8, 8, 200, 14);
    link.text = gbk(u8"个人网站");
    link.target = "http://127.0.0.1:9/";
    d.controls.push_back(link);
    // A page that cannot load: nothing shows, nothing waits.
    auto viewer = control("viewer", ControlKind::HtmlViewer, 100, -16, 56, 24);
    viewer.target = "http://127.0.0.1:9/";
    d.controls.push_back(viewer);
    sgb::Window* w = sgb::loadWindow(d);
    QVERIFY(w != nullptr);
    QVERIFY(sgb::widgetOf(sgb::findControl(w, "viewer"))->isHidden());

    auto* linker = qobject_cast<sgb::HyperLinkerWidget*>(sgb::widgetOf(sgb::findControl(w, "link")));
    QVERIFY(linker != nullptr);
    QCOMPARE(linker->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(linker->textColor(), QColor(0, 0, 255));
    // sendEvent delivers the event synchronously, so the hover colour can be checked on the very
    // next line.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(linker, &enter);
    QCOMPARE(linker->textColor(), QColor(49, 106, 197));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(linker, &leave);
    QCOMPARE(linker->textColor(), QColor(0, 0, 255));
    QTest::qWait(50);
    QVERIFY(sgb::widgetOf(sgb::findControl(w, "viewer"))->isHidden());
  }

  void linkOpensItsTargetAndTurnsVisited() {
    using sgb::ControlKind;
    sgb::WindowDefinition d;
    d.outerWidth = 300;
    d.outerHeight = 100;
    auto link = control("link", ControlKind::HyperLinker, 8, 8, 200, 14);
    link.target = "sgbtest://home/page";
    d.controls.push_back(link);
    sgb::Window* w = sgb::loadWindow(d);
    // The handler is registered by slot name and removed right after the click, so the link must
    // open its target before mouseClick returns.
    QDesktopServices::setUrlHandler(QStringLiteral("sgbtest"), this, "openUrlForTest");
    QWidget* linker = sgb::widgetOf(sgb::findControl(w, "link"));
    QTest::mouseClick(linker, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("sgbtest"));
    QCOMPARE(opened_, QUrl(QStringLiteral("sgbtest://home/page")));
    // After opening, the link keeps the visited colour rather than going back to blue.
    QCOMPARE(qobject_cast<sgb::HyperLinkerWidget*>(linker)->textColor(), QColor(128, 0, 0));
  }

  void tabCyclesThroughShownEnabledControlsInDefinitionOrder() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(w)));
    QCOMPARE(sgb::focusedControlName(), std::string("first"));
    // hidden and disabled are skipped, far (outside the client area) counts,
    // the label takes no focus, and the cycle wraps.
    const std::vector<std::string> forward = {"edit", "far", "inner", "first", "edit"};
    for (const std::string& expected : forward) {
      pressKey(Qt::Key_Tab);
      QCOMPARE(QString::fromStdString(sgb::focusedControlName()), QString::fromStdString(expected));
    }
    const std::vector<std::string> backward = {"first", "inner", "far", "edit"};
    for (const std::string& expected : backward) {
      pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(QString::fromStdString(sgb::focusedControlName()), QString::fromStdString(expected));
    }
    // Enter does nothing: no default button.
    sgb::setFocus(sgb::findControl(w, "first"));
    pressKey(Qt::Key_Return);
    // The only entry is "created:hidden" from onCreated, so Return clicked nothing.
    QVERIFY(events.size() == 1);
    pressKey(Qt::Key_Space);
    QCOMPARE(events.back(), std::string("first"));
  }

  void escRequestsCloseAndFalseKeepsTheWindow() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(w)));
    sgb::setFocus(sgb::findControl(w, "edit"));
    // Esc is pressed in an edit box to show that the key reaches the window's close request from
    // any focused control.
    closeAnswer = false;
    pressKey(Qt::Key_Escape);
    flushDeletes();
    QCOMPARE(events.back(), std::string("close"));
    QCOMPARE(sgb::loadedWindowCount(), 1);
    QVERIFY(sgb::isWindowShown(w));

    // The close box, also refused.
    QVERIFY(!sgb::widgetOf(w)->close());
    flushDeletes();
    // The three entries are created, the Esc request and the close-box request; a refused close()
    // returns false.
    QCOMPARE(events.size(), size_t(3));
    QCOMPARE(sgb::loadedWindowCount(), 1);

    // No result lets it go.
    closeAnswer.reset();
    // With no answer, the window closes, but it is only deleted once flushDeletes runs.
    sgb::widgetOf(w)->close();
    flushDeletes();
    QCOMPARE(events.back(), std::string("close"));
    QCOMPARE(sgb::loadedWindowCount(), 0);
  }

  // A true answer closes the window just as an empty one does; only false keeps it.
  void trueAnswerAndEscClose() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(w)));
    closeAnswer = true;
    pressKey(Qt::Key_Escape);
    flushDeletes();
    QCOMPARE(sgb::loadedWindowCount(), 0);
  }

  void lastWindowDestroyedEndsTheEventLoop() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(w != nullptr);
    QWidget* widget = sgb::widgetOf(w);
    // The single shot is queued with the widget as context, so the close runs inside runEventLoop,
    // and runEventLoop must return once that last window is destroyed.
    QTimer::singleShot(0, widget, [widget] { widget->close(); });
    sgb::runEventLoop();
    QCOMPARE(sgb::loadedWindowCount(), 0);
    QCOMPARE(events.back(), std::string("close"));
    // No window: returns at once.
    sgb::runEventLoop();
  }

  void setOuterSizeKeepsTheCornerAndTheOtherDimension() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(w)));
    const sgb::WindowGeometry before = sgb::windowOuterGeometry(w);
    // Changing one outer dimension must keep the top-left corner and the other dimension
    // unchanged.
    sgb::setOuterHeight(w, 120);
    sgb::WindowGeometry g = sgb::windowOuterGeometry(w);
    QCOMPARE(g.left, before.left);
    QCOMPARE(g.top, before.top);
    QCOMPARE(g.width, 300);
    QCOMPARE(g.height, 120);
    sgb::setOuterWidth(w, 250);
    g = sgb::windowOuterGeometry(w);
    QCOMPARE(g.left, before.left);
    QCOMPARE(g.top, before.top);
    QCOMPARE(g.width, 250);
    QCOMPARE(g.height, 120);
    // Still fixed, and still usable.
    QWidget* widget = sgb::widgetOf(w);
    QCOMPARE(widget->minimumSize(), widget->maximumSize());
    sgb::setOuterWidth(w, 40000);
    // A width of 40000 comes back as 32627, so an oversized width is capped rather than refused,
    // and the window stays of fixed size.
    QCOMPARE(sgb::windowOuterGeometry(w).width, 32627);
  }

  void editTextRoundTripsGbkAndGivesNullWhenEmpty() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    sgb::Control* edit = sgb::findControl(w, "edit");
    // An edit box that was never filled gives a null text, not an empty one.
    QVERIFY(sgb::editText(edit).isNull());
    // GBK and a character beyond GBK (GB18030 four-byte form) survive.
    const std::string text = gbk(u8"文件名 abc €") + std::string(300, 'x');
    sgb::setEditText(edit, text.c_str());
    QCOMPARE(sgb::editText(edit).view(), std::string_view(text));
    // The first 9 characters are 文件名 (3), a space, abc (3), a space and €, which shows the
    // four-byte GB18030 form decoded back to one character.
    QCOMPARE(qobject_cast<QLineEdit*>(sgb::widgetOf(edit))->text().left(9),
             QStringLiteral(u"文件名 abc €"));
    // Typed text, beyond the default 32767 limit.
    auto* line = qobject_cast<QLineEdit*>(sgb::widgetOf(edit));
    // This sets more than QLineEdit's default maximum length of 32767 characters; the expected
    // length of 40000 means the edit box does not keep that default limit.
    line->setText(QString(40000, u'y'));
    QCOMPARE(sgb::editText(edit).length(), 40000);
    // Passing null empties the box, and an empty box again reads back as null.
    sgb::setEditText(edit, nullptr);
    QVERIFY(sgb::editText(edit).isNull());
    QCOMPARE(line->echoMode(), QLineEdit::Normal);
  }

  // Work that ends within a moment leaves the cursor alone; longer work
  // shows the busy cursor from its next stillBusy() until the guard goes.
  void busyCursorOnlyAfterAMoment() {
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    {
      sgb::BusyCursor quick;
      // This is called before BUSY_AFTER_MS has passed, so the cursor stays as it was.
      quick.stillBusy();
      QVERIFY(!quick.shown());
      QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
    {
      sgb::BusyCursor slow;
      // Sleeping runs no events, so any cursor change can only come from stillBusy.
      QTest::qSleep(int(sgb::BUSY_AFTER_MS) + 50);
      QVERIFY(QGuiApplication::overrideCursor() == nullptr);  // nothing happens by itself
      slow.stillBusy();
      QVERIFY(slow.shown());
      QVERIFY(QGuiApplication::overrideCursor() != nullptr);
      QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
      // Qt stacks override cursors; a second set here would leave a wait cursor after the guard
      // restores once.
      slow.stillBusy();  // once only: one restore gives the cursor back
    }
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  // Qt's own texts are Chinese whatever the locale (the test runs in C).
  void editBoxContextMenuInChinese() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    auto* line = qobject_cast<QLineEdit*>(sgb::widgetOf(sgb::findControl(w, "edit")));
    // The menu is created without a parent, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(line->createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator()) texts << a->text();
    }
    for (const QString& chinese : {QStringLiteral(u"撤消"), QStringLiteral(u"粘贴"), QStringLiteral(u"全选")}) {
      // filter matches substrings, so an entry such as "粘贴(P)" still counts, but exactly one entry
      // must match each text.
      QVERIFY2(texts.filter(chinese).size() == 1, qPrintable(texts.join(u'|')));
    }
    QVERIFY2(texts.filter(QStringLiteral("Undo")).isEmpty(), qPrintable(texts.join(u'|')));
  }

  // A box shown while the window is shown belongs to it, so that the
  // window manager keeps it above the window.
  void messageBoxBelongsToTheShownWindow() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(QTest::qWaitForWindowExposed(sgb::widgetOf(w)));
    QWidget* owner = nullptr;
    // showMessage runs its own modal loop, so the poll is set up first; it records the box's
    // parent and clicks the first button so that showMessage returns.
    sgb::test::whenShown<QMessageBox>([&owner](QMessageBox* box) {
      owner = box->parentWidget();
      box->buttons().front()->click();
    });
    sgb::showMessage(gbk(u8"信息").c_str());
    QCOMPARE(owner, sgb::widgetOf(w));
  }

  void sessionEndAsksTheWindow() {
    sgb::Window* w = sgb::loadWindow(testWindow());
    QVERIFY(w != nullptr);
    closeAnswer = false;
    // No session manager offscreen: ask the way the session's end does.
    QVERIFY(!w->requestClose());
    QCOMPARE(sgb::loadedWindowCount(), 1);
  }

  void createdThatEndsTheProgramShowsNothing() {
    // childMain returns 3 if loadWindow comes back, and ShowSpy prints "shown" on any show of a
    // window, so exit code 0 without "shown" means endProgram ended the process from inside the
    // created handler before the first show.
    const sgb::test::ChildResult r = sgb::test::runChild("created-ends");
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("created")), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QStringLiteral("shown")), qPrintable(r.out));
  }

  void runtimeErrorWhileShownEndsWith255AndNoHandlerRuns() {
    // In the child, boom raises the error. While the box is up, the child clicks "after", presses
    // Esc and closes the window; none of them may print. Dismissing the box must then end the
    // process with 255.
    const sgb::test::ChildResult r = sgb::test::runChild("runtime-error");
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(r.out.contains(QStringLiteral("boom")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral(u"box 错误|运行时出错!\n\n错误信息：测试错误\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("critical 1 buttons")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("owned 1 modal 1")), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QStringLiteral("after")), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QStringLiteral("close")), qPrintable(r.out));
  }

  void closeThenEndProgramExitsZero() {
    const sgb::test::ChildResult r = sgb::test::runChild("close-ends-loop");
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // The child's Esc asks closeLogged, which gives no answer, so the window closes; runEventLoop
    // then returns and endProgram(0) ends the process.
    QVERIFY2(r.out.contains(QStringLiteral("close\nloop ended\n")), qPrintable(r.out));
  }
};

// ---------------------------------------------------------------------------
// Child processes.

namespace {

// Flushes after every line so that each line reaches the parent's pipe even when the child ends
// without returning from main.
void print(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Reports every show of a window of the program.
class ShowSpy : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<sgb::Window*>(o) != nullptr) print("shown");
    // Returning false lets every event continue to its target, so the spy only observes.
    return false;
  }
};

void createdEnds() {
  print("created");
  sgb::endProgram(0);
}

void boomClicked() {
  print("boom");
  sgb::raiseRuntimeErrorText(gbk(u8"测试错误").c_str());
}
void afterClicked() { print("after"); }
std::optional<bool> closeLogged() {
  print("close");
  return std::nullopt;
}

// Each mode's own return code (3, 4 or 6) means the process ran past the point where the test
// expects it to end, and 5 means an unknown mode; all of these fail the parent's exit-code checks.
int childMain(int argc, char** argv, const std::string& mode) {
  if (!sgb::initToolkit(argc, argv)) return 2;
  using sgb::ControlKind;
  sgb::WindowDefinition d;
  d.title = "child";
  d.outerWidth = 200;
  d.outerHeight = 120;
  d.closeRequested = closeLogged;
  auto boom = control("boom", ControlKind::Button, 10, 10, 80, 24);
  boom.clicked = boomClicked;
  auto after = control("after", ControlKind::Button, 10, 40, 80, 24);
  after.clicked = afterClicked;
  d.controls = {boom, after};
  // Focus on "after" gives the Esc in close-ends-loop a focus widget to receive the key.
  d.firstFocus = "after";

  if (mode == "bad-first-window") {
    // The hook prints the box text as UTF-8 and returns 0 instead of showing a box, so nothing
    // blocks the child.
    sgb::setMessageBoxHook([](const sgb::Text& text, int32_t, const sgb::Text&) {
      print(sgb::gbkToUtf8(text.view()).c_str());
      return 0;
    });
    // Index 1 is "after"; making the button "boom" its parent makes the window fail to build.
    d.controls[1].parent = "boom";
    sgb::loadWindow(d);
    return 6;
  }
  if (mode == "created-ends") {
    qApp->installEventFilter(new ShowSpy);
    d.created = createdEnds;
    sgb::loadWindow(d);
    print("returned");
    return 3;
  }
  if (mode == "runtime-error") {
    sgb::Window* w = sgb::loadWindow(d);
    QWidget* boomButton = sgb::widgetOf(sgb::findControl(w, "boom"));
    QWidget* afterButton = sgb::widgetOf(sgb::findControl(w, "after"));
    // The poll is set up before the loop; the box appears from within boom's click handler, and
    // the single shot below makes that click once runEventLoop is running.
    sgb::test::whenShown<QMessageBox>([=](QMessageBox* box) {
      std::printf("box %s|%s\n", box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData());
      std::printf("%s %d buttons\n", box->icon() == QMessageBox::Critical ? "critical" : "other",
                  static_cast<int>(box->buttons().size()));
      // Owned by the window, so that a click on the window cannot hide it.
      std::printf("owned %d modal %d\n", box->parentWidget() == sgb::widgetOf(w) ? 1 : 0,
                  box->isModal() ? 1 : 0);
      std::fflush(stdout);
      // Whatever reaches the window reaches no handler any more.
      QTest::mouseClick(afterButton, Qt::LeftButton);
      QTest::keyClick(afterButton, Qt::Key_Escape);
      sgb::widgetOf(w)->close();
      // Clicking the box's only button dismisses it, after which the runtime error must end the
      // process.
      box->buttons().front()->click();
    });
    QTimer::singleShot(0, boomButton, [boomButton] { QTest::mouseClick(boomButton, Qt::LeftButton); });
    sgb::runEventLoop();
    print("loop ended");
    return 4;
  }
  if (mode == "close-ends-loop") {
    sgb::Window* w = sgb::loadWindow(d);
    QWidget* widget = sgb::widgetOf(w);
    QTimer::singleShot(0, widget, [widget] {
      // If the window has no focus widget, the key goes to the window itself.
      QTest::keyClick(widget->focusWidget() ? widget->focusWidget() : widget, Qt::Key_Escape);
    });
    sgb::runEventLoop();
    print("loop ended");
    // Without this call the mode would fall through to return 5.
    sgb::endProgram(0);
  }
  return 5;
}

}  // namespace

SGB_UI_TEST_MAIN(WindowTest, childMain)

#include "window_test.moc"
