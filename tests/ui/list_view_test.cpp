// The report list: row and cell operations, and rowFocused fired once per
// change of the focused row, after the selection, never by insertRow.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/list_view.h"
#include "ui/widgets.h"
#include "ui/window.h"

using sgb::test::gbk;

namespace {

// These are globals because the rowFocused callback takes no arguments; onRowFocused finds the
// list through currentList, which init sets for each test.
sgb::Control* currentList = nullptr;
// selectedRow as each rowFocused saw it.
std::vector<int> focusedEvents;

// Recording selectedRow at the moment of each event is how the tests check that the selection is
// already updated when rowFocused fires.
void onRowFocused() { focusedEvents.push_back(sgb::selectedRow(currentList)); }

// The button comes first in the tab order and holds the first focus, so Tab from it enters the
// list and Tab from the list returns to it. The column widths 105+100+295 add up to 500, which
// fits in the list's width of 504.
sgb::WindowDefinition listWindow() {
  sgb::WindowDefinition d;
  d.title = "list";
  d.outerWidth = 520;
  d.outerHeight = 300;
  sgb::ControlDefinition button;
  button.name = "button";
  button.kind = sgb::ControlKind::Button;
  button.left = 8;
  button.top = 8;
  button.width = 80;
  button.height = 24;
  button.tabStop = true;
  sgb::ControlDefinition list;
  list.name = "list";
  list.kind = sgb::ControlKind::ListView;
  list.left = 0;
  list.top = 40;
  list.width = 504;
  list.height = 240;
  list.tabStop = true;
  list.columns = {{gbk(u8"文件名"), 105}, {gbk(u8"备注"), 100}, {gbk(u8"地址"), 295}};
  list.rowFocused = onRowFocused;
  d.controls = {button, list};
  d.tabOrder = {"button", "list"};
  d.firstFocus = "button";
  return d;
}

}  // namespace

class ListViewTest : public QObject {
  Q_OBJECT

 private:
  sgb::Window* window_ = nullptr;
  sgb::Control* list_ = nullptr;

  // The list control is backed by a QTableWidget; qobject_cast gives nullptr for any other widget.
  QTableWidget* table() const { return qobject_cast<QTableWidget*>(sgb::widgetOf(list_)); }

  // Appends n rows with only column 0 set, to row0, row1 and so on.
  void fillRows(int n) {
    for (int i = 0; i < n; ++i) {
      const int row = sgb::insertRow(list_);
      sgb::setCellText(list_, row, 0, ("row" + std::to_string(i)).c_str());
    }
  }

  // Clicks the centre of the cell in column 1, then processes events so that any queued rowFocused
  // has run before the caller checks. A failing QVERIFY here returns only from this helper.
  void clickRow(int row) {
    const QRect r = table()->visualRect(table()->model()->index(row, 1));
    QVERIFY(r.isValid());
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
  }

 private slots:
  // Each test gets a freshly loaded window and waits until it is active, so that clicks and keys
  // reach it. It also starts with no recorded events.
  void init() {
    window_ = sgb::loadWindow(listWindow());
    QVERIFY(window_ != nullptr);
    QVERIFY(QTest::qWaitForWindowActive(sgb::widgetOf(window_)));
    list_ = sgb::findControl(window_, "list");
    currentList = list_;
    focusedEvents.clear();
  }

  // deleteLater followed by sending the posted DeferredDelete events destroys the window now,
  // before the next init loads another.
  void cleanup() {
    sgb::widgetOf(window_)->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void columnsAsDefined() {
    QCOMPARE(table()->columnCount(), 3);
    QCOMPARE(table()->horizontalHeaderItem(0)->text(), QStringLiteral(u"文件名"));
    QCOMPARE(table()->horizontalHeaderItem(2)->text(), QStringLiteral(u"地址"));
    QCOMPARE(table()->columnWidth(0), 105);
    QCOMPARE(table()->columnWidth(1), 100);
    QCOMPARE(table()->columnWidth(2), 295);
    QVERIFY(!table()->horizontalHeader()->sectionsMovable());
    QVERIFY(!table()->isSortingEnabled());
    QCOMPARE(table()->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table()->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  // insertRow appends and returns the new index. Focusing the list and then clearing the events
  // isolates the fourth insert from anything the focus change fired.
  void insertRowAppendsAndFiresNothing() {
    QCOMPARE(sgb::insertRow(list_), 0);
    QCOMPARE(sgb::insertRow(list_), 1);
    QCOMPARE(sgb::insertRow(list_), 2);
    // Even with the list focused, appending changes no focused row.
    sgb::setFocus(list_);
    QCoreApplication::processEvents();
    focusedEvents.clear();
    QCOMPARE(sgb::insertRow(list_), 3);
    QCoreApplication::processEvents();
    QVERIFY(focusedEvents.empty());
    QCOMPARE(sgb::selectedRow(list_), -1);
  }

  // Each case inserts two rows, so rows 0 and 1 with columns 0 to 2 exist. Row 5, row -1 and
  // column 3 do not, and writing there must neither store text nor add rows.
  void cellTexts_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("set");  // "<null>" for a null text, "<skip>" for never set
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("expectNull");
    QTest::newRow("never set") << 0 << 1 << QByteArray("<skip>") << QByteArray() << true;
    // An empty text reads back as null, just like a cell that was never set.
    QTest::newRow("empty text") << 0 << 1 << QByteArray("") << QByteArray() << true;
    QTest::newRow("null text") << 0 << 1 << QByteArray("<null>") << QByteArray() << true;
    QTest::newRow("chinese") << 1 << 2 << QByteArray(gbk(u8"地址：书房").c_str())
                             << QByteArray(gbk(u8"地址：书房").c_str()) << false;
    // Each 长 is two GBK bytes, so 300 of them make 600 bytes, which checks that a long text comes
    // back whole.
    const QByteArray longText = QByteArray(gbk(u8"长").c_str()).repeated(300);  // 600 bytes
    QTest::newRow("600 bytes") << 1 << 0 << longText << longText << false;
    QTest::newRow("missing row") << 5 << 0 << QByteArray("x") << QByteArray() << true;
    QTest::newRow("missing column") << 0 << 3 << QByteArray("x") << QByteArray() << true;
    QTest::newRow("negative") << -1 << -1 << QByteArray("x") << QByteArray() << true;
  }

  void cellTexts() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, expected);
    QFETCH(bool, expectNull);
    sgb::insertRow(list_);
    sgb::insertRow(list_);
    if (set == "<null>") {
      // A text is set first so that the null write can be seen to clear it.
      sgb::setCellText(list_, row, column, "before");
      sgb::setCellText(list_, row, column, nullptr);
    } else if (set != "<skip>") {
      sgb::setCellText(list_, row, column, set.constData());
    }
    const sgb::Text t = sgb::cellText(list_, row, column);
    QCOMPARE(t.isNull(), expectNull);
    if (!expectNull) QCOMPARE(QByteArray(t.c_str()), expected);
    // The row count stays at 2 whatever was written, even out of range.
    QCOMPARE(sgb::rowCount(list_), 2);
  }

  // The indices 7 and -1 are ignored. Deleting row 1 of row0, row1, row2 leaves row0 and row2 at
  // indices 0 and 1.
  void deleteRowMovesLaterRowsUp() {
    fillRows(3);
    sgb::deleteRow(list_, 7);
    sgb::deleteRow(list_, -1);
    QCOMPARE(sgb::rowCount(list_), 3);
    sgb::deleteRow(list_, 1);
    QCOMPARE(sgb::rowCount(list_), 2);
    QCOMPARE(QByteArray(sgb::cellText(list_, 0, 0).c_str()), QByteArray("row0"));
    QCOMPARE(QByteArray(sgb::cellText(list_, 1, 0).c_str()), QByteArray("row2"));
  }

  // After deleteAllRows both the selection and Qt's current index are gone, and row numbering
  // starts again at 0.
  void deleteAllRowsEmptiesSelectionAndFocus() {
    fillRows(3);
    clickRow(1);
    QCOMPARE(sgb::selectedRow(list_), 1);
    sgb::deleteAllRows(list_);
    QCOMPARE(sgb::rowCount(list_), 0);
    QCOMPARE(sgb::selectedRow(list_), -1);
    QVERIFY(!table()->currentIndex().isValid());
    QCOMPARE(sgb::insertRow(list_), 0);
  }

  // The first click on row 2 fires once, with row 2 already selected; a second click on the same
  // row fires nothing.
  void clickFiresOncePerChangeAfterSelecting() {
    fillRows(5);
    clickRow(2);
    QCOMPARE(focusedEvents, std::vector<int>{2});
    QCOMPARE(sgb::selectedRow(list_), 2);
    // The same row again: no change, no event.
    clickRow(2);
    QCOMPARE(focusedEvents, std::vector<int>{2});
    clickRow(4);
    QCOMPARE(focusedEvents, (std::vector<int>{2, 4}));
    QCOMPARE(sgb::selectedRow(list_), 4);
    // The header can be clicked; nothing sorts and nothing is focused.
    QHeaderView* header = table()->horizontalHeader();
    // Clicking 10 pixels into header section 0 would sort by that column if sorting were on. row0
    // staying first and row 4 staying selected show that it didn't.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QCoreApplication::processEvents();
    QCOMPARE(focusedEvents, (std::vector<int>{2, 4}));
    QCOMPARE(sgb::selectedRow(list_), 4);
    QCOMPARE(QByteArray(sgb::cellText(list_, 0, 0).c_str()), QByteArray("row0"));
  }

  // From row 1, the keys Down, Down, Up fire 2, 3 and 2. Home jumps to row 0 and fires 0; the Up
  // that follows at the top fires nothing more.
  void arrowKeysFireOncePerChangeAfterSelecting() {
    fillRows(5);
    clickRow(1);
    focusedEvents.clear();
    QTest::keyClick(table(), Qt::Key_Down);
    QCOMPARE(focusedEvents, std::vector<int>{2});
    QTest::keyClick(table(), Qt::Key_Down);
    QTest::keyClick(table(), Qt::Key_Up);
    QCOMPARE(focusedEvents, (std::vector<int>{2, 3, 2}));
    // At the top, Up changes nothing.
    QTest::keyClick(table(), Qt::Key_Home);
    QTest::keyClick(table(), Qt::Key_Up);
    QCOMPARE(focusedEvents, (std::vector<int>{2, 3, 2, 0}));
    QCOMPARE(sgb::selectedRow(list_), 0);
  }

  // Deleting the selected row must not hand the selection, or Qt's current index, to the row that
  // moves up into its place.
  void deletingTheFocusedRowSelectsNothing() {
    fillRows(3);
    clickRow(1);
    focusedEvents.clear();
    sgb::deleteRow(list_, 1);
    QCoreApplication::processEvents();
    // No row takes its place as selected or focused, and nothing is
    // reported.
    QCOMPARE(sgb::selectedRow(list_), -1);
    QVERIFY(!table()->currentIndex().isValid());
    QVERIFY(focusedEvents.empty());
  }

  // Rows that Qt makes current without selecting them: the click that
  // selects one is reported, once, with the row selected.
  void clickOnARowThatWasCurrentButNotSelected_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("row");
    QTest::newRow("Tab into the list, first row") << "tab" << 0;
    QTest::newRow("row moved up into a deleted one") << "delete" << 1;
    QTest::newRow("current row set from elsewhere") << "current" << 2;
  }
  void clickOnARowThatWasCurrentButNotSelected() {
    QFETCH(QString, how);
    QFETCH(int, row);
    fillRows(4);
    // Each setup leaves no row selected, which is checked before the click. The click on the given
    // row must then fire exactly once, and a repeat click must fire nothing.
    if (how == "tab") {
      sgb::setFocus(sgb::findControl(window_, "button"));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(sgb::focusedControlName(), std::string("list"));
    } else if (how == "delete") {
      clickRow(1);
      sgb::deleteRow(list_, 1);
    } else {
      // NoUpdate moves the current index to the given row without touching the selection.
      table()->selectionModel()->setCurrentIndex(table()->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    QCoreApplication::processEvents();
    QCOMPARE(sgb::selectedRow(list_), -1);
    focusedEvents.clear();
    clickRow(row);
    QCOMPARE(focusedEvents, std::vector<int>{row});
    clickRow(row);
    QCOMPARE(focusedEvents, std::vector<int>{row});
  }

  // The delete button acts on the selected row: it stays visibly selected
  // while the focus is elsewhere.
  void selectionStaysVisibleWithoutFocus() {
    // Column 1 is empty in every row, so sampling two pixels below the top of its cells compares
    // only background colours. With the focus on the button, the selected row 1 must still differ
    // from rows 0 and 2, which match each other.
    fillRows(3);
    clickRow(1);
    QTest::keyClick(table(), Qt::Key_Tab);
    QCOMPARE(sgb::focusedControlName(), std::string("button"));
    const QImage image = table()->viewport()->grab().toImage();
    auto colourOf = [&](int r) {
      const QRect cell = table()->visualRect(table()->model()->index(r, 1));
      return image.pixelColor(cell.center().x(), cell.top() + 2);
    };
    QVERIFY(colourOf(1) != colourOf(0));
    QCOMPARE(colourOf(0), colourOf(2));
  }

  // Tab inside the list moves the focus on to the button instead of moving between cells.
  void tabLeavesTheList() {
    fillRows(2);
    clickRow(0);
    QCOMPARE(sgb::focusedControlName(), std::string("list"));
    QTest::keyClick(table(), Qt::Key_Tab);
    QCOMPARE(sgb::focusedControlName(), std::string("button"));
  }
};

namespace {
// Ignores its arguments and returns 1.
int noChild(int, char**, const std::string&) { return 1; }
}  // namespace

SGB_UI_TEST_MAIN(ListViewTest, noChild)

#include "list_view_test.moc"
