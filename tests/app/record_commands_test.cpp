// The main window's handlers on real databases: adding, the emptiness test
// of the keyword, searching, showing a row, deleting (also against another
// process), the window sizes; and in child processes the ends of the
// program: the close button, the close box and Esc, start-up without a
// usable database, and a search on a database whose first field is a number.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/database_location.h"
#include "app/main_window.h"
#include "app/record_commands.h"
#include "db/add_record.h"
#include "db/create_database.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/locks.h"
#include "tests/support/lock_holder.h"
#include "tests/support/support.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/widgets.h"
#include "ui/window.h"
#include "value/encoding.h"
#include "value/text.h"

using sgb::test::gbk;
using sgb::test::utf8;

namespace {

constexpr const char* PASSWORD = "5846270";

struct Box {
  std::string text;   // GBK
  std::string title;  // GBK
};
std::vector<Box> boxes;

std::vector<sgb::NewField> textFields() {
  return {{("文件名"), sgb::FieldType::Text, 256},
          {("备注"), sgb::FieldType::Memo, 0},
          {("地址"), sgb::FieldType::Memo, 0}};
}

struct Record {
  std::string fileName, remark, address;  // GBK
};

// Appends records through the engine to the current database.
void addRecords(const std::vector<Record>& records) {
  for (const Record& r : records) {
    const sgb::Value v[3] = {sgb::Value::textCopy(r.fileName), sgb::Value::textCopy(r.remark),
                             sgb::Value::textCopy(r.address)};
    QVERIFY(sgb::addRecord(v));
  }
}

// Every record of the current database, in order.
std::vector<Record> allRecords() {
  std::vector<Record> out;
  sgb::goToFirstRecord();
  sgb::DatabaseFile* db = sgb::currentDatabase();
  int32_t count = 0;
  if (db == nullptr || sgb::readRecordCount(*db, count) != 0) return out;
  for (int32_t r = 1; r <= count; ++r) {
    (void)sgb::goToRecord(r);  // r lies within the count just read
    Record rec;
    rec.fileName = std::string(sgb::readField(1).takeText().view());
    rec.remark = std::string(sgb::readField(2).takeText().view());
    rec.address = std::string(sgb::readField(3).takeText().view());
    out.push_back(rec);
  }
  return out;
}

std::vector<std::string> fileNames() {
  std::vector<std::string> names;
  for (const Record& r : allRecords()) names.push_back(r.fileName);
  return names;
}

sgb::Control* control(sgb::Window* w, const char* name) { return sgb::findControl(w, name); }

std::string text(sgb::Control* edit) { return std::string(sgb::editText(edit).view()); }

std::vector<std::string> listedNames(sgb::Window* w) {
  sgb::Control* list = control(w, sgb::RESULT_LIST);
  std::vector<std::string> names;
  for (int32_t r = 0; r < sgb::rowCount(list); ++r) {
    names.push_back(std::string(sgb::cellText(list, r, 0).view()));
  }
  return names;
}

// Clicks a row as the user does (raises rowFocused).
void clickRow(sgb::Window* w, int row) {
  auto* table = qobject_cast<QTableWidget*>(sgb::widgetOf(control(w, sgb::RESULT_LIST)));
  QVERIFY(table != nullptr);
  QRect cell = table->visualRect(table->model()->index(row, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

void clickButton(sgb::Window* w, const char* name) {
  auto* button = qobject_cast<QPushButton*>(sgb::widgetOf(control(w, name)));
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

void search(sgb::Window* w, const std::string& keyword) {
  sgb::setEditText(control(w, sgb::KEYWORD_EDIT), keyword.c_str());
  clickButton(w, sgb::SEARCH_BUTTON);
}

// Calls act with the menu once one is shown (menu.exec runs its own loop).
void whenShownMenu(std::function<void(QMenu*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && menu->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(menu);
        return;
      }
    }
  });
  timer->start();
}

// Prints every box as a line "BOX <title> | <text>" (UTF-8) on stdout.
void printBoxes() {
  sgb::setMessageBoxHook([](const sgb::Text& t, int32_t, const sgb::Text& title) {
    std::printf("BOX %s | %s | shown=%d\n", utf8(std::string(title.view())).c_str(),
                utf8(std::string(t.view())).c_str(),
                sgb::isWindowShown(sgb::windowBeingCreated()) ? 1 : 0);
    std::fflush(stdout);
    return sgb::BUTTON_OK;
  });
}

// Child processes: this program again with "--child MODE [database]".
int childMain(int argc, char** argv, const std::string& mode) {
  if (!sgb::initToolkit(argc, argv)) return 2;
  printBoxes();
  if (argc >= 4) sgb::setDatabaseFileNameForTests(argv[3]);
  sgb::Window* w = sgb::loadWindow(sgb::mainWindowDefinition());
  std::printf("WINDOW SHOWN %d\n", sgb::isWindowShown(w) ? 1 : 0);
  std::fflush(stdout);
  // Ended as the program ends (endProgram), not by returning from main:
  // static destructors would tear Qt down under its host-lookup thread.
  if (mode == "startup") sgb::endProgram(3);
  if (mode == "search") {
    search(w, "a");
    return 4;  // not reached: the search ends the program
  }
  if (mode == "close-button") {
    clickButton(w, sgb::CLOSE_BUTTON);
    return 5;  // not reached
  }
  QTimer::singleShot(0, [w, mode] {
    if (mode == "close-esc") {
      QTest::keyClick(sgb::widgetOf(w), Qt::Key_Escape);
    } else {  // close-box: the window manager's close request
      sgb::widgetOf(w)->close();
    }
  });
  sgb::runEventLoop();
  sgb::endProgram(0);  // as the program ends once its window is gone
}

sgb::test::ProcessResult runChild(const std::string& program, const std::string& mode,
                                  const std::string& database = "") {
  std::vector<std::string> argv = {program, "--child", mode};
  if (!database.empty()) argv.push_back(database);
  return sgb::test::runProcess(argv, {"QT_QPA_PLATFORM=offscreen"});
}

std::string farewellUtf8() {
  return utf8("感谢你使用拾光簿记忆软件，个人小站" HOME_PAGE_ADDRESS "，欢迎你的光临！");
}

int countOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

class RecordCommandsTest : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the desktop's file manager.
  void openUrlForTest(const QUrl& url) { opened_ = url; }

 private:
  QUrl opened_;
  sgb::test::TempDir dir_{utf8("记录")};
  std::string dbPath_;  // GBK
  int dbCount_ = 0;
  sgb::Window* window_ = nullptr;

  // A fresh database made current, with records.
  void freshDatabase(const std::vector<Record>& records = {}) {
    sgb::closeDatabase();
    dbPath_ = gbk(dir_.file("db" + std::to_string(++dbCount_) + ".edb"));
    QCOMPARE(sgb::createDatabaseFiles(dbPath_.c_str(), textFields(), PASSWORD), 0);
    QCOMPARE(sgb::openDatabase(dbPath_.c_str(), nullptr, false, 1, PASSWORD), 0);
    addRecords(records);
    boxes.clear();
  }

  sgb::Control* c(const char* name) { return control(window_, name); }

 private slots:
  void initTestCase() {
    sgb::setMessageBoxHook([](const sgb::Text& t, int32_t, const sgb::Text& title) {
      boxes.push_back(Box{std::string(t.view()), std::string(title.view())});
      return sgb::BUTTON_OK;
    });
    // onWindowCreated opens this one; each test then makes its own current.
    dbPath_ = gbk(dir_.file("start.edb"));
    QCOMPARE(sgb::createDatabaseFiles(dbPath_.c_str(), textFields(), PASSWORD), 0);
    sgb::setDatabaseFileNameForTests(dbPath_);
    window_ = sgb::loadWindow(sgb::mainWindowDefinition());
    QVERIFY(window_ != nullptr);
    QVERIFY(boxes.empty());
    QVERIFY(sgb::currentDatabase() != nullptr);
    auto g = sgb::windowOuterGeometry(window_);
    QCOMPARE(g.width, 511);
    QCOMPARE(g.height, 211);
    // The corner stays where centring at the designed 511 x 429 put it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(g.left, (screen.width() - 511) / 2);
    QCOMPARE(g.top, (screen.height() - 429) / 2);
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(window_)));
    QTRY_COMPARE(sgb::focusedControlName(), std::string(sgb::MORE_BUTTON));
  }

  // The title as designed: 92 GBK bytes with 59 spaces between the name
  // and the version.
  void title() {
    const std::string& t = sgb::mainWindowDefinition().title;
    QCOMPARE(t.size(), size_t(92));
    QCOMPARE(t, std::string("拾光簿——我的记忆专家") + std::string(59, ' ') + "1.0测试版本");
    QCOMPARE(sgb::widgetOf(window_)->windowTitle().toStdU16String(),
             std::u16string(u"拾光簿——我的记忆专家") + std::u16string(59, u' ') + u"1.0测试版本");
  }

  // In the compact view Tab still reaches keywordEdit, cut off as it is,
  // and goes round the whole cycle.
  void tabCycle() {
    sgb::setFocus(c(sgb::MORE_BUTTON));
    const std::vector<std::string> cycle = {sgb::KEYWORD_EDIT,  sgb::ADD_BUTTON,    sgb::FILE_NAME_EDIT,
                                            sgb::REMARK_EDIT,   sgb::ADDRESS_EDIT,  sgb::CLOSE_BUTTON,
                                            sgb::SEARCH_BUTTON, sgb::RESULT_LIST,   sgb::DELETE_BUTTON,
                                            sgb::MORE_BUTTON};
    for (const std::string& next : cycle) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(sgb::focusedControlName(), next);
    }
  }

  void init() {
    for (const char* e : {sgb::FILE_NAME_EDIT, sgb::REMARK_EDIT, sgb::ADDRESS_EDIT, sgb::KEYWORD_EDIT}) {
      sgb::setEditText(c(e), nullptr);
    }
    sgb::deleteAllRows(c(sgb::RESULT_LIST));
  }

  void add_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("address");
    QTest::newRow("texts") << QStringLiteral("报告.doc") << QStringLiteral("第二版") << QStringLiteral("/home/我/文档");
    QTest::newRow("three empty boxes") << QString() << QString() << QString();
  }
  void add() {
    QFETCH(QString, fileName);
    QFETCH(QString, remark);
    QFETCH(QString, address);
    freshDatabase({{"x", "", ""}});
    const Record typed{sgb::utf16ToGbk(fileName.toStdU16String()), sgb::utf16ToGbk(remark.toStdU16String()),
                       sgb::utf16ToGbk(address.toStdU16String())};
    sgb::setEditText(c(sgb::FILE_NAME_EDIT), typed.fileName.c_str());
    sgb::setEditText(c(sgb::REMARK_EDIT), typed.remark.c_str());
    sgb::setEditText(c(sgb::ADDRESS_EDIT), typed.address.c_str());
    clickButton(window_, sgb::ADD_BUTTON);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("恭喜你，添加成功！"));
    QCOMPARE(boxes[0].title, std::string("信息："));
    const auto records = allRecords();
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(records[1].fileName, typed.fileName);
    QCOMPARE(records[1].remark, typed.remark);
    QCOMPARE(records[1].address, typed.address);
    for (const char* e : {sgb::FILE_NAME_EDIT, sgb::REMARK_EDIT, sgb::ADDRESS_EDIT}) QCOMPARE(text(c(e)), std::string());
  }

  void addRefusedKeepsTheBoxes() {
    // A database opened read-only refuses the add.
    freshDatabase();
    sgb::closeDatabase();
    QCOMPARE(sgb::openDatabase(dbPath_.c_str(), nullptr, true, 1, PASSWORD), 0);
    sgb::setEditText(c(sgb::FILE_NAME_EDIT), "f");
    sgb::setEditText(c(sgb::REMARK_EDIT), "r");
    clickButton(window_, sgb::ADD_BUTTON);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("很遗憾，添加失败!"));
    QVERIFY(allRecords().empty());
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("f"));
    QCOMPARE(text(c(sgb::REMARK_EDIT)), std::string("r"));
  }

  void emptyKeyword_data() {
    QTest::addColumn<QByteArray>("keyword");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("spaces") << QByteArray("   ");
    QTest::newRow("full-width spaces") << QByteArray("\xA1\xA1 \xA1\xA1");
  }
  void emptyKeyword() {
    QFETCH(QByteArray, keyword);
    freshDatabase({{"abc", "", ""}});
    search(window_, "abc");
    QCOMPARE(listedNames(window_).size(), size_t(1));
    boxes.clear();
    sgb::setFocus(c(sgb::MORE_BUTTON));
    search(window_, keyword.toStdString());
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("请输入欲查找的关键字"));
    QCOMPARE(sgb::focusedControlName(), std::string(sgb::KEYWORD_EDIT));
    QCOMPARE(listedNames(window_), std::vector<std::string>{"abc"});
  }

  // Every record whose file name begins with the keyword, in database
  // order; the message exactly when none does.
  void searchListsEveryMatch_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("longer name first") << QStringList{"abcd", "abc"} << "abc" << QStringList{"abcd", "abc"};
    QTest::newRow("run interrupted") << QStringList{"x", "abc", "abc", "abcd", "abc"} << "abc"
                                     << QStringList{"abc", "abc", "abcd", "abc"};
    QTest::newRow("last two") << QStringList{"x", "abc", "abc"} << "abc" << QStringList{"abc", "abc"};
    QTest::newRow("leading space") << QStringList{"abc", " abc", "  abc", " abcd"} << " abc"
                                   << QStringList{" abc", " abcd"};
    QTest::newRow("letter case counts") << QStringList{"abc"} << "ABC" << QStringList{};
    QTest::newRow("no match") << QStringList{"x", "y"} << "abc" << QStringList{};
    QTest::newRow("empty database") << QStringList{} << "abc" << QStringList{};
    QTest::newRow("chinese") << QStringList{QStringLiteral("照片2020"), QStringLiteral("照相机"), QStringLiteral("照片")} << QStringLiteral("照片")
                             << QStringList{QStringLiteral("照片2020"), QStringLiteral("照片")};
  }
  void searchListsEveryMatch() {
    QFETCH(QStringList, names);
    QFETCH(QString, keyword);
    QFETCH(QStringList, listed);
    std::vector<Record> records;
    for (const QString& n : names) {
      const std::string name = sgb::utf16ToGbk(n.toStdU16String());
      records.push_back({name, "r-" + name, "a-" + name});
    }
    freshDatabase(records);
    search(window_, "zzz");
    boxes.clear();
    sgb::Control* list = c(sgb::RESULT_LIST);
    search(window_, sgb::utf16ToGbk(keyword.toStdU16String()));
    std::vector<std::string> expected;
    for (const QString& n : listed) expected.push_back(sgb::utf16ToGbk(n.toStdU16String()));
    QCOMPARE(listedNames(window_), expected);
    for (int32_t r = 0; r < sgb::rowCount(list); ++r) {
      QCOMPARE(std::string(sgb::cellText(list, r, 1).view()), "r-" + expected[r]);
      QCOMPARE(std::string(sgb::cellText(list, r, 2).view()), "a-" + expected[r]);
    }
    if (expected.empty()) {
      QCOMPARE(boxes.size(), size_t(1));
      QCOMPARE(boxes[0].text, std::string("很遗憾，没有相关的记录"));
      QCOMPARE(boxes[0].title, std::string("信息："));
    } else {
      QVERIFY(boxes.empty());
    }
  }

  void rowClickFillsTheBoxes() {
    freshDatabase({{"abc1", ("备注一"), ("/地址/一")}, {"abc2", "", ("/地址/二")}});
    search(window_, "abc");
    clickRow(window_, 1);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc2"));
    QCOMPARE(text(c(sgb::REMARK_EDIT)), std::string());
    QCOMPARE(text(c(sgb::ADDRESS_EDIT)), ("/地址/二"));
    clickRow(window_, 0);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc1"));
    QCOMPARE(text(c(sgb::REMARK_EDIT)), ("备注一"));
    QCOMPARE(text(c(sgb::ADDRESS_EDIT)), ("/地址/一"));
    QVERIFY(boxes.empty());
  }

  // A click always fills the boxes, however the row became current: after
  // Tab into the list (the first row current, not selected), and after a
  // delete (the row that moved up into the deleted one's place).
  void rowClickFillsTheBoxesWhateverWasCurrent() {
    freshDatabase({{"abc1", "r1", "a1"}, {"abc2", "r2", "a2"}, {"abc3", "r3", "a3"}});
    search(window_, "abc");
    sgb::setFocus(c(sgb::SEARCH_BUTTON));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(sgb::focusedControlName(), std::string(sgb::RESULT_LIST));
    clickRow(window_, 0);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc1"));
    QCOMPARE(text(c(sgb::ADDRESS_EDIT)), std::string("a1"));
    clickRow(window_, 1);
    clickButton(window_, sgb::DELETE_BUTTON);
    QCOMPARE(fileNames(), (std::vector<std::string>{"abc1", "abc3"}));
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string());
    QCOMPARE(sgb::selectedRow(c(sgb::RESULT_LIST)), -1);
    clickRow(window_, 1);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc3"));
    QCOMPARE(text(c(sgb::REMARK_EDIT)), std::string("r3"));
    QCOMPARE(text(c(sgb::ADDRESS_EDIT)), std::string("a3"));
  }

  // The right-click menu: its captions, each action, and no change of the
  // selection or the boxes.
  void rowMenuActions() {
    sgb::test::TempDir folders;
    std::filesystem::create_directories(folders.file(utf8("文档") + "/2020"));
    const std::string docs = gbk(folders.file(utf8("文档")));
    freshDatabase({{"abc1", "r1", docs + "/2020"},         // a folder
                   {"abc2", "r2", docs + "/report.doc"},   // a file in a folder
                   {"abc3", "r3", "  " + docs + "/  "},     // spaces around, a trailing "/"
                   {"abc4", "r4", ("书柜/上层")},             // a place, no file name
                   {"abc5", "r5", docs + "/gone/x.doc"}});  // nothing there
    search(window_, "abc");
    clickRow(window_, 4);
    auto* table = qobject_cast<QTableWidget*>(sgb::widgetOf(c(sgb::RESULT_LIST)));
    auto choose = [&](int row, const QString& caption) {
      QStringList captions;
      whenShownMenu([&captions, caption](QMenu* menu) {
        for (QAction* a : menu->actions()) captions << a->text();
        for (QAction* a : menu->actions()) {
          if (a->text() == caption) {
            menu->close();
            a->trigger();
            return;
          }
        }
        menu->close();
      });
      const QPoint at = table->visualRect(table->model()->index(row, 1)).center();
      QTest::mousePress(table->viewport(), Qt::RightButton, {}, at);
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
      QApplication::sendEvent(table->viewport(), &event);
      QTest::mouseRelease(table->viewport(), Qt::RightButton, {}, at);
      QCoreApplication::processEvents();
      return captions;
    };
    QCOMPARE(choose(0, QStringLiteral(u"复制文件名")),
             (QStringList{QStringLiteral(u"复制文件名"), QStringLiteral(u"复制地址"), QStringLiteral(u"打开所在文件夹")}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc1"));
    choose(1, QStringLiteral(u"复制地址"));
    QCOMPARE(sgb::utf16ToGbk(QGuiApplication::clipboard()->text().toStdU16String()), docs + "/report.doc");
    // The selection and the boxes are the left click's.
    QCOMPARE(sgb::selectedRow(c(sgb::RESULT_LIST)), 4);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc5"));

    // The file manager stands in: it records the folder it is asked for.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrlForTest");
    const QString docsFolder = QString::fromStdU16String(sgb::gbkToUtf16(docs));
    const struct {
      int row;
      QString opened;  // empty: a box instead
    } cases[] = {{0, docsFolder + QStringLiteral("/2020")}, {1, docsFolder}, {2, docsFolder}, {3, QString()}, {4, QString()}};
    for (const auto& k : cases) {
      opened_.clear();
      boxes.clear();
      choose(k.row, QStringLiteral(u"打开所在文件夹"));
      QCOMPARE(opened_.toLocalFile(), k.opened);
      if (k.opened.isEmpty()) {
        QCOMPARE(boxes.size(), size_t(1));
        const std::string address(sgb::cellText(c(sgb::RESULT_LIST), k.row, 2).view());
        QCOMPARE(boxes[0].text, "找不到该地址所在的文件夹：" + address);
      } else {
        QVERIFY(boxes.empty());
      }
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  }

  // The listed run starts at record 2: the row's own record goes, and the
  // rows behind it follow their records down.
  void deleteRemovesTheRowsRecord() {
    freshDatabase({{"x", "", ""}, {"abc1", "", ""}, {"y", "", ""}, {"abc2", "", ""}, {"abc3", "", ""}});
    search(window_, "abc");
    clickRow(window_, 1);
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc2"));
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), (std::vector<std::string>{"x", "abc1", "y", "abc3"}));
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc1", "abc3"}));
    for (const char* e : {sgb::FILE_NAME_EDIT, sgb::REMARK_EDIT, sgb::ADDRESS_EDIT}) QCOMPARE(text(c(e)), std::string());
    // abc3 moved from record 5 to 4 with its row.
    clickRow(window_, 1);
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), (std::vector<std::string>{"x", "abc1", "y"}));
    clickRow(window_, 0);
    clickButton(window_, sgb::DELETE_BUTTON);
    QCOMPARE(fileNames(), (std::vector<std::string>{"x", "y"}));
    QVERIFY(listedNames(window_).empty());
  }

  void deleteWithoutSelection() {
    freshDatabase({{"abc", "", ""}});
    search(window_, "abc");
    sgb::setEditText(c(sgb::FILE_NAME_EDIT), "typed");
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), std::vector<std::string>{"abc"});
    QCOMPARE(listedNames(window_), std::vector<std::string>{"abc"});
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("typed"));
  }

  // Another process purged records before the listed ones: each row's
  // record moved down and is still found by its serial; a record that is
  // gone is not replaced by whatever took its place.
  void deleteAfterAnotherProcessPurged() {
    freshDatabase({{"x", "", ""}, {"abc", "", ""}, {"y", "", ""}, {"abcd", "", ""}, {"abce", "", ""}});
    search(window_, "abc");
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc", "abcd", "abce"}));
    const std::string path = utf8(dbPath_);
    const auto sgbdb = sgb::test::builtProgram("sgbdb");
    auto purgeRecords = [&](std::vector<std::string> numbers) {
      std::vector<std::string> argv = {sgbdb, "delete", path, "--password", PASSWORD};
      argv.insert(argv.end(), numbers.begin(), numbers.end());
      QCOMPARE(sgb::test::runProcess(argv).exitCode, 0);
      QCOMPARE(sgb::test::runProcess({sgbdb, "purge", path, "--password", PASSWORD}).exitCode, 0);
    };
    purgeRecords({"1", "3"});  // x and y
    QCOMPARE(fileNames(), (std::vector<std::string>{"abc", "abcd", "abce"}));
    clickRow(window_, 1);
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), (std::vector<std::string>{"abc", "abce"}));
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc", "abce"}));
    // The rows on either side still find their records.
    clickRow(window_, 1);
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), std::vector<std::string>{"abc"});
    // A row whose record another process removed: nothing is deleted.
    purgeRecords({"1"});
    addRecords({{"abc", "", ""}});  // a new record in the old one's place
    clickRow(window_, 0);
    clickButton(window_, sgb::DELETE_BUTTON);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("很遗憾，删除失败!"));
    QCOMPARE(fileNames(), std::vector<std::string>{"abc"});
  }

  // Another process holds the record's lock: nothing is deleted.
  void deleteRefusedByAnotherProcess() {
    freshDatabase({{"x", "", ""}, {"abc", "", ""}});
    search(window_, "abc");
    clickRow(window_, 0);
    sgb::test::LockHolder holder(dbPath_, sgb::currentDatabase()->recordPosition(1));
    QVERIFY(holder.locked());
    clickButton(window_, sgb::DELETE_BUTTON);
    holder.release();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("很遗憾，删除失败!"));
    QCOMPARE(fileNames(), (std::vector<std::string>{"x", "abc"}));
    QCOMPARE(listedNames(window_), std::vector<std::string>{"abc"});
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("abc"));
    // Once the lock is gone the same row deletes its record.
    boxes.clear();
    clickButton(window_, sgb::DELETE_BUTTON);
    QVERIFY(boxes.empty());
    QCOMPARE(fileNames(), std::vector<std::string>{"x"});
  }

  // A record that another process keeps locked past the wait ends the
  // listing with the rows it has, no row twice, and a box says the answer
  // is not whole.  With nothing listed yet, it is no "no record" either.
  void listingCutShortSaysSo() {
    freshDatabase({{"abc1", "", ""}, {"abc2", "", ""}, {"abc3", "", ""}, {"abc4", "", ""}});
    const std::string cutShort = "数据库正被其他程序使用，未能查找全部记录，请稍后再试。";
    {
      sgb::test::LockHolder first(dbPath_, sgb::currentDatabase()->recordPosition(0));
      QVERIFY(first.locked());
      search(window_, "abc");
      QVERIFY(listedNames(window_).empty());
      QCOMPARE(boxes.size(), size_t(1));
      QCOMPARE(boxes[0].text, cutShort);
    }
    boxes.clear();
    sgb::test::LockHolder holder(dbPath_, sgb::currentDatabase()->recordPosition(2));
    QVERIFY(holder.locked());
    search(window_, "abc");
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc1", "abc2"}));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, cutShort);
    boxes.clear();
    holder.release();
    search(window_, "abc");
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc1", "abc2", "abc3", "abc4"}));
    QVERIFY(boxes.empty());
  }

  // A lock held a little while by another process is waited for.
  void shortLocksAreWaitedFor() {
    freshDatabase({{"abc1", "", ""}, {"abc2", "", ""}});
    sgb::test::LockHolder holder(dbPath_, sgb::currentDatabase()->recordPosition(1), 300);
    QVERIFY(holder.locked());
    search(window_, "abc");
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc1", "abc2"}));
    QVERIFY(boxes.empty());
  }

  // Another process holds the count lock past the wait: the add says why
  // it failed, and the boxes keep the input.
  void addRefusedByAnotherProcessSaysSo() {
    freshDatabase();
    sgb::test::LockHolder holder(dbPath_, 16);
    QVERIFY(holder.locked());
    sgb::setEditText(c(sgb::FILE_NAME_EDIT), "f");
    clickButton(window_, sgb::ADD_BUTTON);
    holder.release();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, std::string("很遗憾，添加失败!\r\n数据库正被其他程序使用，请稍后再试。"));
    QCOMPARE(text(c(sgb::FILE_NAME_EDIT)), std::string("f"));
    QVERIFY(allRecords().empty());
  }

  // Three processes add in loops while the window searches for a keyword
  // that every record matches: each search lists at least every record
  // that existed when it began, once each, or says that it was cut short;
  // never that nothing matched.
  void searchWhileOtherProcessesAdd() {
    freshDatabase({{"k-0", "", ""}});
    const std::string sgbdb = sgb::test::builtProgram("sgbdb");
    std::vector<std::unique_ptr<QProcess>> adders;
    for (int p = 1; p <= 3; ++p) {
      auto adder = std::make_unique<QProcess>();
      const QString script = QStringLiteral(
          "for i in $(seq 150); do \"$0\" add \"$1\" --password 5846270 --wait 10000 k-$2-$i r a || exit 1; done");
      adder->start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QString::fromStdString(sgbdb),
                                          QString::fromStdString(utf8(dbPath_)), QString::number(p)});
      QVERIFY(adder->waitForStarted());
      adders.push_back(std::move(adder));
    }
    int searches = 0, cutShort = 0;
    auto running = [&] {
      for (auto& a : adders) {
        if (a->state() != QProcess::NotRunning) return true;
      }
      return false;
    };
    while (running() || searches < 3) {
      int32_t before = 0;
      QCOMPARE(sgb::readRecordCount(*sgb::currentDatabase(), before), 0);
      boxes.clear();
      search(window_, "k-");
      ++searches;
      const std::vector<std::string> names = listedNames(window_);
      QVERIFY(std::set<std::string>(names.begin(), names.end()).size() == names.size());
      for (const Box& b : boxes) QVERIFY2(b.text != "很遗憾，没有相关的记录", "no record said while records match");
      if (!boxes.empty()) {
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, std::string("数据库正被其他程序使用，未能查找全部记录，请稍后再试。"));
        ++cutShort;
      } else {
        QVERIFY2(static_cast<int32_t>(names.size()) >= before,
                 qPrintable(QStringLiteral("%1 listed of %2").arg(names.size()).arg(before)));
      }
      QCoreApplication::processEvents();
    }
    for (auto& a : adders) {
      if (a->state() != QProcess::NotRunning) QVERIFY(a->waitForFinished(60000));
      QCOMPARE(a->exitStatus(), QProcess::NormalExit);
      QCOMPARE(a->exitCode(), 0);
    }
    qInfo("%d searches, %d cut short", searches, cutShort);
    search(window_, "k-");
    QCOMPARE(listedNames(window_).size(), size_t(451));
  }

  // Another process adds while the window is open; the next search sees it.
  void recordAddedByAnotherProcess() {
    freshDatabase({{"abc1", "", ""}});
    auto add = sgb::test::runProcess({sgb::test::builtProgram("sgbdb"), "add", utf8(dbPath_), "--password",
                                      PASSWORD, "--wait", "3000", "abc2", utf8("备注"), utf8("/地址")});
    QCOMPARE(add.exitCode, 0);
    search(window_, "abc");
    QCOMPARE(listedNames(window_), (std::vector<std::string>{"abc1", "abc2"}));
    QCOMPARE(std::string(sgb::cellText(c(sgb::RESULT_LIST), 1, 2).view()), ("/地址"));
  }

  void moreButtonTwice() {
    clickButton(window_, sgb::MORE_BUTTON);
    clickButton(window_, sgb::MORE_BUTTON);
    auto g = sgb::windowOuterGeometry(window_);
    QCOMPARE(g.width, 511);
    QCOMPARE(g.height, 422);
    QVERIFY(!sgb::widgetOf(c(sgb::HOME_PAGE_BROWSER))->isVisible());
  }

  void closeButtonSaysFarewellOnce() {
    freshDatabase();
    auto r = runChild(QCoreApplication::applicationFilePath().toStdString(), "close-button", dbPath_);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(countOf(r.out, "BOX "), 1);
    QCOMPARE(countOf(r.out, utf8("BOX 信息： | ") + farewellUtf8()), 1);
  }

  void closeRequestSaysFarewellOnce_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("close box") << "close-box";
    QTest::newRow("Esc") << "close-esc";
  }
  void closeRequestSaysFarewellOnce() {
    QFETCH(QString, mode);
    freshDatabase();
    auto r = runChild(QCoreApplication::applicationFilePath().toStdString(), mode.toStdString(), dbPath_);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(countOf(r.out, "BOX "), 1);
    QCOMPARE(countOf(r.out, utf8("BOX 信息： | ") + farewellUtf8()), 1);
  }

  // Without a display the program cannot make its window: the runtime
  // error on stderr and 255, not Qt's abort.
  void noDisplayIsARuntimeError() {
    auto r = sgb::test::runProcess({sgb::test::builtProgram("sgb")},
                                   {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="});
    QCOMPARE(r.signal, 0);
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(r.err.find(utf8("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n")) != std::string::npos, r.err.c_str());
    QVERIFY2(r.err.find("failed to start") == std::string::npos, r.err.c_str());
  }

  // Where the database lives: beside a program whose folder the user may
  // write, else in the user's data directory.
  void databaseLocationRule_data() {
    QTest::addColumn<bool>("ownCopy");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");
    QTest::newRow("own copy") << true << "/x" << "/home/u" << QStringLiteral(u"/opt/拾光簿/sgb.edb");
    QTest::newRow("installed") << false << "" << "/home/u" << "/home/u/.local/share/sgb/sgb.edb";
    QTest::newRow("XDG_DATA_HOME") << false << "/data/" << "/home/u" << "/data/sgb/sgb.edb";
    QTest::newRow("relative XDG_DATA_HOME") << false << "data" << "/home/u" << "/home/u/.local/share/sgb/sgb.edb";
  }
  void databaseLocationRule() {
    QFETCH(bool, ownCopy);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    const sgb::DatabaseLocation location = sgb::chooseDatabaseLocation(
        "/opt/拾光簿", ownCopy, xdgDataHome.toStdString(), home.toStdString());
    QCOMPARE(location.path, sgb::utf16ToGbk(expected.toStdU16String()));
    QCOMPARE(location.perUser, !ownCopy);
  }

  // An installed program started by a user who cannot write its folder:
  // the first start makes the user's database (the folder 0700, the files
  // 0600), the second reopens it, a damaged one gives the warning.  Run as
  // an unprivileged user (nobody, when the tests run as root).
  void userDatabaseOfAnInstalledProgram() {
    sgb::test::TempDir install(utf8("安装"));
    sgb::test::TempDir data("data");
    namespace fs = std::filesystem;
    const std::string program = install.file("sgb_copy");
    fs::copy_file(QCoreApplication::applicationFilePath().toStdString(), program);
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
      prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      for (const std::string& d : {fs::path(install.path()).parent_path().string(), install.path(),
                                   fs::path(data.path()).parent_path().string()}) {
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
      }
      QCOMPARE(chown(data.path().c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(install.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    const std::string dataHome = data.file("share");  // missing: made 0700
    const std::string folder = dataHome + "/sgb";
    auto start = [&] {
      std::vector<std::string> argv = prefix;
      argv.insert(argv.end(), {program, "--child", "startup"});
      return sgb::test::runProcess(argv, {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dataHome,
                                          "HOME=" + data.path()});
    };
    auto first = start();
    QCOMPARE(first.exitCode, 3);
    QCOMPARE(first.out, std::string("WINDOW SHOWN 1\n"));
    QVERIFY(!sgb::test::fileExists(install.file("sgb.edb")));
    auto mode = [](const std::string& path) { return static_cast<int>(fs::status(path).permissions()) & 0777; };
    QCOMPARE(mode(dataHome), 0700);
    QCOMPARE(mode(folder), 0700);
    QCOMPARE(mode(folder + "/sgb.edb"), 0600);
    QCOMPARE(mode(folder + "/sgb.EDT"), 0600);
    QVERIFY(!fs::exists(folder + "/.new"));
    const std::string sgbdb = sgb::test::builtProgram("sgbdb");
    QCOMPARE(sgb::test::runProcess({sgbdb, "add", folder + "/sgb.edb", "--password", PASSWORD, "kept", "r", "a"})
                 .exitCode,
             0);

    auto second = start();
    QCOMPARE(second.exitCode, 3);
    QCOMPARE(second.out, std::string("WINDOW SHOWN 1\n"));
    auto list = sgb::test::runProcess({sgbdb, "list", folder + "/sgb.edb", "--password", PASSWORD});
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.find(utf8("文件名\t备注\t地址")) != std::string::npos, list.out.c_str());
    QVERIFY2(list.out.find("kept\tr\ta") != std::string::npos, list.out.c_str());

    std::string bytes = sgb::test::readFile(folder + "/sgb.edb");
    sgb::test::writeFile(folder + "/sgb.edb", bytes.substr(0, bytes.size() / 2));
    auto damaged = start();
    QCOMPARE(damaged.exitCode, 0);
    QCOMPARE(damaged.out, utf8("BOX 警告 | 数据库打开失败，请检查文件的完整性！ | shown=0\n"));
  }

  // Start-up as it happens: this program copied into a run directory with
  // Chinese in its path, beside which sgb.edb is missing, damaged or has a
  // number as its first field.
  void startup_data() {
    QTest::addColumn<QString>("database");
    QTest::newRow("missing") << "missing";
    QTest::newRow("damaged") << "damaged";
    QTest::newRow("wrong password") << "password";
    QTest::newRow("number first") << "number";
  }
  void startup() {
    QFETCH(QString, database);
    sgb::test::TempDir run(utf8("拾光簿启动"));
    const std::string program = run.file("app_test_copy");
    std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), program);
    const std::string edb = gbk(run.file("sgb.edb"));
    if (database == "damaged") {
      QCOMPARE(sgb::createDatabaseFiles(edb.c_str(), textFields(), PASSWORD), 0);
      std::string bytes = sgb::test::readFile(run.file("sgb.edb"));
      bytes.resize(bytes.size() / 2);
      sgb::test::writeFile(run.file("sgb.edb"), bytes);
    } else if (database == "password") {
      QCOMPARE(sgb::createDatabaseFiles(edb.c_str(), textFields(), "other"), 0);
    } else if (database == "number") {
      QCOMPARE(sgb::createDatabaseFiles(edb.c_str(), {{"n", sgb::FieldType::Int, 0}, {"b", sgb::FieldType::Memo, 0},
                                                      {"c", sgb::FieldType::Memo, 0}},
                                        PASSWORD),
               0);
      auto add = sgb::test::runProcess(
          {sgb::test::builtProgram("sgbdb"), "add", run.file("sgb.edb"), "--password", PASSWORD, "7", "b", "c"});
      QCOMPARE(add.exitCode, 0);
    }
    // A wrong password: the child has no password prompt, so the open fails.
    auto r = sgb::test::runProcess({program, "--child", database == "number" ? "search" : "startup"},
                                   {"QT_QPA_PLATFORM=offscreen"});
    if (database == "number") {
      QCOMPARE(r.exitCode, 255);
      QCOMPARE(countOf(r.out, "WINDOW SHOWN 1"), 1);
      QCOMPARE(countOf(r.out, "BOX "), 1);
      QVERIFY2(r.out.find(utf8("BOX 错误 | 运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配")) !=
                   std::string::npos,
               r.out.c_str());
    } else {
      QCOMPARE(r.exitCode, 0);
      QCOMPARE(r.out, utf8("BOX 警告 | 数据库打开失败，请检查文件的完整性！ | shown=0\n"));
    }
  }
};

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv, argv[2]);
  if (!sgb::initToolkit(argc, argv)) return 2;
  RecordCommandsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "record_commands_test.moc"
