// The Qt side of the window layer.  Only ui/ and its tests include this
// header; the application sees the opaque handles of ui/window.h.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window.h"

class QNetworkAccessManager;

namespace sgb {

// GBK <-> QString, through the one conversion of value/encoding.h.
QString toQString(std::string_view gbk);
std::string fromQString(const QString& s);

// Runs an application handler unless events are suppressed (a runtime
// error is being reported or the program is ending).
void dispatchEvent(EventHandler handler);

// One control of a window.  The widget belongs to the window's widget tree.
class Control {
 public:
  Control(Window* window, const ControlDefinition& definition, QWidget* widget);

  Window* window() const { return window_; }
  QWidget* widget() const { return widget_; }
  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  bool tabStop() const { return tabStop_; }

 private:
  Window* window_;
  QWidget* widget_;
  ControlKind kind_;
  std::string name_;
  bool tabStop_;
};

// A top-level window built from a WindowDefinition.
class Window : public QWidget {
  Q_OBJECT

 public:
  explicit Window(const WindowDefinition& definition);
  ~Window() override;

  // Creates the controls of the definition; false when one cannot be made
  // (an unknown parent, say).
  [[nodiscard]] bool buildControls(const WindowDefinition& definition);

  Control* control(std::string_view name) const;
  // The control whose widget is w or contains it; null when none.
  Control* controlOf(const QWidget* w) const;

  // Moves the focus along the Tab cycle; false when no control can take it.
  bool cycleFocus(bool forward);
  void giveFirstFocus();

  void setOuterSize(int width, int height);
  QRect outerGeometry() const;

  // Raises closeRequested and destroys the window unless the handler
  // refused.  Returns true when the window is going away.
  bool requestClose();
  // Destroys the window without asking (the end of the program).
  void destroyWithoutAsking();
  bool escCloses() const { return escCloses_; }
  EventHandler createdHandler() const { return created_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void applyOuterGeometry();
  QMargins currentFrameMargins() const;

  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> tabOrder_;
  std::string firstFocus_;
  bool escCloses_;
  EventHandler created_;
  CloseRequestHandler closeRequested_;
  // The outer rectangle the window is meant to have (frame included) and
  // the frame margins it was last laid out with.
  QRect outer_;
  QMargins appliedMargins_;
  bool closeGranted_ = false;
};

// The report list.
class ListViewWidget : public QTableWidget {
  Q_OBJECT

 public:
  ListViewWidget(QWidget* parent, const std::vector<ColumnDefinition>& columns);
  void setRowFocusedHandler(EventHandler handler) { rowFocused_ = handler; }
  // No row selected or current, and no report pending.
  void forgetCurrentRow();
  void setRowMenu(const std::vector<RowMenuItem>& items) { rowMenu_ = items; }

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void onCurrentRowChanged(const QModelIndex& current, const QModelIndex& previous);
  void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void reportRowFocused(int row);
  void flushRowFocused();

  EventHandler rowFocused_ = nullptr;
  std::vector<RowMenuItem> rowMenu_;
  int pending_ = 0;  // focus changes not yet reported
  int pendingRow_ = -1;  // the row of the latest of them
  int depth_ = 0;    // input events of the list being handled
};

// Clickable text that opens its target address.
class HyperLinkerWidget : public QWidget {
  Q_OBJECT

 public:
  HyperLinkerWidget(QWidget* parent, const QString& caption, const QString& target);
  QColor textColor() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QString caption_;
  QString target_;
  bool hovered_ = false;
  bool visited_ = false;
};

// Starts the desktop's handler for the address: the default opener, else
// the program registered for ".htm" documents.  True when one started.
[[nodiscard]] bool openAddress(const QString& address);

// A hidden page loader standing in for an embedded web view: it fetches its
// page address in the background and shows nothing.
class HtmlViewerWidget : public QWidget {
  Q_OBJECT

 public:
  HtmlViewerWidget(QWidget* parent, const QString& address);

 private:
  QNetworkAccessManager* network_ = nullptr;
};

// The program's icon and the key of the password prompt, drawn here.
QIcon programIcon();
QPixmap keyPixmap();

// For tests: the widget behind a handle.
QWidget* widgetOf(Window* window);
QWidget* widgetOf(Control* control);

}  // namespace sgb
