#include "ui/list_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QTimer>

#include <algorithm>

#include "ui/toolkit.h"
#include "ui/widgets.h"
#include "value/runtime_error.h"

namespace sgb {

ListViewWidget::ListViewWidget(QWidget* parent, const std::vector<ColumnDefinition>& columns)
    : QTableWidget(0, static_cast<int>(columns.size()), parent) {
  QStringList titles;
  for (const ColumnDefinition& c : columns) titles << toQString(c.title);
  setHorizontalHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) setColumnWidth(i, std::max(0, columns[i].width));

  QHeaderView* header = horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionsClickable(true);  // the buttons press, nothing sorts
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSortIndicatorShown(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setDragEnabled(false);
  setCornerButtonEnabled(false);

  // The selected row stays visible while the list lacks the focus (the
  // delete button acts on it), drawn in the muted colours of an inactive
  // selection.
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Midlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::Text));
  setPalette(p);

  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &ListViewWidget::onCurrentRowChanged);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ListViewWidget::onSelectionChanged);
}

void ListViewWidget::onCurrentRowChanged(const QModelIndex& current, const QModelIndex& previous) {
  // A row losing the focus reports nothing.
  if (!current.isValid() || (previous.isValid() && previous.row() == current.row())) return;
  reportRowFocused(current.row());
}

// Qt can make a row current without selecting it (Tab into the list, a
// row moving up into a deleted one's place); the click that then selects
// it changes no current row.  Such a selection is reported too, so that
// the handler, which copies the selected row, sees every row the user
// picks.  A click that changes both is reported once.
void ListViewWidget::onSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  for (const QModelIndex& index : selected.indexes()) {
    if (index.row() == current.row()) {
      reportRowFocused(current.row());
      return;
    }
  }
}

void ListViewWidget::reportRowFocused(int row) {
  // The current row's selection and its change of focus arrive as two
  // signals (in either order) for one move: one report.
  if (pending_ > 0 && pendingRow_ == row) return;
  pendingRow_ = row;
  ++pending_;
  // A click makes the row current before it selects it: the report waits
  // until the input event is through.  A change made from elsewhere is
  // reported from the event loop.
  if (depth_ == 0) QTimer::singleShot(0, this, &ListViewWidget::flushRowFocused);
}

void ListViewWidget::forgetCurrentRow() {
  // Reports still waiting go first: clearing sends the list events, after
  // which waiting reports are delivered.
  pending_ = 0;
  pendingRow_ = -1;
  selectionModel()->clearSelection();
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void ListViewWidget::flushRowFocused() {
  pendingRow_ = -1;
  while (pending_ > 0) {
    --pending_;
    dispatchEvent(rowFocused_);
  }
}

bool ListViewWidget::event(QEvent* e) {
  ++depth_;
  bool result = QTableWidget::event(e);
  --depth_;
  if (depth_ == 0) flushRowFocused();
  return result;
}

bool ListViewWidget::viewportEvent(QEvent* e) {
  ++depth_;
  bool result = QTableWidget::viewportEvent(e);
  --depth_;
  if (depth_ == 0) flushRowFocused();
  return result;
}

QModelIndex ListViewWidget::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Home and End go to the first and the last row, as in a report list
  // (a table would move along the columns).
  if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
  return QTableWidget::moveCursor(action, modifiers);
}

// A right click belongs to the menu alone: the row under the pointer is
// neither selected nor made current, so the entry boxes keep what they show.
void ListViewWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton && !rowMenu_.empty()) {
    e->accept();
    return;
  }
  QTableWidget::mousePressEvent(e);
}

void ListViewWidget::contextMenuEvent(QContextMenuEvent* e) {
  const int row = rowAt(e->pos().y());
  if (rowMenu_.empty() || e->reason() != QContextMenuEvent::Mouse || row < 0) {
    e->ignore();
    return;
  }
  e->accept();
  QMenu menu(this);
  for (const RowMenuItem& item : rowMenu_) {
    QAction* action = menu.addAction(toQString(item.caption));
    const RowActionHandler handler = item.action;
    connect(action, &QAction::triggered, this, [handler, row] {
      // The menu's own loop has ended; the row still exists, for nothing
      // but a handler removes rows.
      if (handler != nullptr && eventSuppressionCount() == 0) handler(row);
    });
  }
  menu.exec(e->globalPos());
}

// ---------------------------------------------------------------------------

namespace {

ListViewWidget* listOf(Control* control) {
  ListViewWidget* list = nullptr;
  if (control != nullptr && toolkit::isLoaded(control->window())) {
    list = qobject_cast<ListViewWidget*>(control->widget());
  }
  if (list == nullptr) raiseRuntimeErrorText("指定窗口或窗口组件不存在或尚未载入");
  return list;
}

bool cellExists(const ListViewWidget* list, int32_t row, int32_t column) {
  return row >= 0 && row < list->rowCount() && column >= 0 && column < list->columnCount();
}

}  // namespace

void deleteAllRows(Control* control) {
  ListViewWidget* list = listOf(control);
  list->clearSelection();
  list->setRowCount(0);
}

int32_t insertRow(Control* control) {
  ListViewWidget* list = listOf(control);
  // Appending changes neither the selection nor the focused row.
  const int row = list->rowCount();
  list->insertRow(row);
  return list->rowCount() == row + 1 ? row : -1;
}

void setCellText(Control* control, int32_t row, int32_t column, const char* gbk) {
  ListViewWidget* list = listOf(control);
  if (!cellExists(list, row, column)) return;
  QString text = gbk == nullptr ? QString() : toQString(gbk);
  if (QTableWidgetItem* item = list->item(row, column)) {
    item->setText(text);
    return;
  }
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  list->setItem(row, column, item);
}

Text cellText(Control* control, int32_t row, int32_t column) {
  ListViewWidget* list = listOf(control);
  if (!cellExists(list, row, column)) return Text();
  QTableWidgetItem* item = list->item(row, column);
  if (item == nullptr || item->text().isEmpty()) return Text();
  return Text(fromQString(item->text()));
}

void deleteRow(Control* control, int32_t row) {
  ListViewWidget* list = listOf(control);
  if (row < 0 || row >= list->rowCount()) return;
  // The focus may pass to a neighbouring row, the selection does not: a
  // deleted selected row leaves nothing selected.
  const bool wasSelected = list->selectionModel()->isRowSelected(row, QModelIndex());
  const bool wasCurrent = list->currentIndex().isValid() && list->currentIndex().row() == row;
  list->removeRow(row);
  // No row takes the deleted one's place as selected or current: the next
  // click on any row, the one that moved up included, is a new choice.
  if (wasSelected || wasCurrent) list->forgetCurrentRow();
}

int32_t selectedRow(Control* control) {
  ListViewWidget* list = listOf(control);
  int lowest = -1;
  for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
    if (lowest < 0 || index.row() < lowest) lowest = index.row();
  }
  return lowest;
}

int32_t rowCount(Control* control) { return listOf(control)->rowCount(); }

}  // namespace sgb
