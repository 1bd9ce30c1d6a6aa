// Message boxes shown for real and closed by the test, the hook that tests
// of the application use, and the password prompt.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>

#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/widgets.h"
#include "ui/window.h"

using sgb::test::gbk;

namespace {

// Holds what answerNextBox copied from the box. owned tells whether the box had a parent widget,
// and firstButton is the text of the first button in the box's own list.
struct SeenBox {
  QString title;
  QString text;
  int buttons = 0;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::WindowModality modality = Qt::NonModal;
  bool owned = true;
  QString firstButton;
};

// Records the next box and presses its button number `press`.
void answerNextBox(SeenBox& seen, int press) {
  // The callback captures seen by reference, so seen must still exist when the box appears. Each
  // test keeps it on the stack across the showMessage call that waits for the click.
  sgb::test::whenShown<QMessageBox>([&seen, press](QMessageBox* box) {
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.buttons = static_cast<int>(box->buttons().size());
    seen.icon = box->icon();
    seen.modality = box->windowModality();
    seen.owned = box->parentWidget() != nullptr;
    seen.firstButton = box->buttons().front()->text();
    QList<QAbstractButton*> buttons = box->buttons();
    // Sorting by StandardButton value gives the order Ok, Yes, No, Abort, Retry, Ignore, Cancel,
    // so press counts in that order and not in the on-screen layout.
    std::sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
      return box->standardButton(a) < box->standardButton(b);
    });
    buttons.at(press)->click();
  });
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Clears any hook left by an earlier test, so the boxes are shown for real.
  void init() { sgb::setMessageBoxHook({}); }

  // With no flags and no title, the box gets one OK button labelled 确定, no icon and the title 信息：.
  void defaultTitleAndOneOkButton() {
    SeenBox seen;
    answerNextBox(seen, 0);
    const int32_t result = sgb::showMessage(sgb::Value::textCopy(gbk(u8"恭喜你，添加成功！")));
    QCOMPARE(result, sgb::BUTTON_OK);
    QCOMPARE(seen.title, QStringLiteral(u"信息："));
    QCOMPARE(seen.text, QStringLiteral(u"恭喜你，添加成功！"));
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.firstButton, QStringLiteral(u"确定"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    // Task-modal, and with no window shown it has no owner.
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QVERIFY(!seen.owned);
  }

  void flagsChooseButtonsIconAndResult_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("press");  // index among the buttons in Qt's order
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("result");
    // Qt's standard button order: Ok, Yes, No, Abort, Retry, Ignore, Cancel.
    QTest::newRow("ok cancel, cancel") << (sgb::MB_OKCANCEL) << 1 << 2 << int(QMessageBox::NoIcon)
                                       << sgb::BUTTON_CANCEL;
    QTest::newRow("yes no, no, question") << (sgb::MB_YESNO | sgb::MB_ICONQUESTION) << 1 << 2
                                          << int(QMessageBox::Question) << sgb::BUTTON_NO;
    QTest::newRow("yes no cancel, yes, warning") << (sgb::MB_YESNOCANCEL | sgb::MB_ICONWARNING) << 0 << 3
                                                 << int(QMessageBox::Warning) << sgb::BUTTON_YES;
    QTest::newRow("abort retry ignore, ignore, error") << (sgb::MB_ABORTRETRYIGNORE | sgb::MB_ICONERROR) << 2
                                                       << 3 << int(QMessageBox::Critical) << sgb::BUTTON_IGNORE;
    QTest::newRow("retry cancel, retry, information") << (sgb::MB_RETRYCANCEL | sgb::MB_ICONINFORMATION) << 0
                                                      << 2 << int(QMessageBox::Information) << sgb::BUTTON_RETRY;
  }

  void flagsChooseButtonsIconAndResult() {
    QFETCH(int, flags);
    QFETCH(int, press);
    QFETCH(int, buttons);
    QFETCH(int, icon);
    QFETCH(int, result);
    SeenBox seen;
    answerNextBox(seen, press);
    // The title is passed in GBK and compared as Unicode, which also checks its conversion for the
    // box.
    const std::string title = gbk(u8"警告");
    QCOMPARE(sgb::showMessage("text", flags, title.c_str()), result);
    QCOMPARE(seen.title, QStringLiteral(u"警告"));
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(int(seen.icon), icon);
  }

  // An int shows its display text. A value typed as Text with no content shows an empty string.
  // Each answerNextBox call overwrites the fields of the same seen.
  void valuesOtherThanTextShowTheirDisplayText() {
    SeenBox seen;
    answerNextBox(seen, 0);
    sgb::showMessage(sgb::Value::intValue(-42));
    QCOMPARE(seen.text, QStringLiteral("-42"));
    // A null text shows the empty text.
    answerNextBox(seen, 0);
    sgb::showMessage(sgb::Value::ofType(sgb::TypeCode::Text));
    QCOMPARE(seen.text, QString());
  }

  // With a hook set, showMessage returns the hook's answer and no box is shown. The hook receives
  // the GBK text, the default title and flags 0.
  void hookCapturesInsteadOfShowing() {
    std::string text, title;
    int flagsSeen = -1;
    sgb::setMessageBoxHook([&](const sgb::Text& t, int32_t flags, const sgb::Text& ttl) {
      text = std::string(t.view());
      title = std::string(ttl.view());
      flagsSeen = flags;
      return sgb::BUTTON_YES;
    });
    QCOMPARE(sgb::showMessage(gbk(u8"再见").c_str()), sgb::BUTTON_YES);
    QCOMPARE(text, gbk(u8"再见"));
    QCOMPARE(title, gbk(u8"信息："));
    QCOMPARE(flagsSeen, 0);
    QVERIFY(sgb::test::shownTopLevel<QMessageBox>() == nullptr);
  }

  void passwordDialogConfirmsAndMasks() {
    QString caption, label, message;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    // The dialog must show the given message in a label starting with 密码错误, mask the input, and
    // make the confirm button the default.
    sgb::test::whenShown<QDialog>([&](QDialog* dialog) {
      caption = dialog->windowTitle();
      const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
      for (QLabel* l : labels) {
        if (l->text() == QStringLiteral(u"请输入数据库访问密码：")) label = l->text();
        if (l->text().startsWith(QStringLiteral(u"密码错误"))) message = l->text();
      }
      auto* edit = dialog->findChild<QLineEdit*>();
      echo = edit->echoMode();
      // Inserting 秘密 directly stands in for input-method text that key events can't type. The
      // keyClicks then add abc, so the result must be the GBK of 秘密abc.
      edit->insert(QStringLiteral(u"秘密"));  // typed through an input method
      QTest::keyClicks(edit, QStringLiteral("abc"));
      for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral(u"确认(&O)")) {
          QVERIFY(b->isDefault());
          b->click();
        }
      }
    });
    sgb::Text entered;
    QVERIFY(sgb::showPasswordDialog(gbk(u8"密码错误，请重新输入").c_str(), entered));
    QCOMPARE(caption, QStringLiteral(u"密码输入"));
    QVERIFY(!label.isEmpty());
    QCOMPARE(message, QStringLiteral(u"密码错误，请重新输入"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(std::string(entered.view()), gbk(u8"秘密abc"));
    entered.wipe();
  }

  // Cancel makes the call return false and leaves entered null, even though a character was typed.
  void passwordDialogCancel() {
    sgb::test::whenShown<QDialog>([](QDialog* dialog) {
      QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("x"));
      for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral(u"取消(&C)")) b->click();
      }
    });
    sgb::Text entered;
    QVERIFY(!sgb::showPasswordDialog("", entered));
    QVERIFY(entered.isNull());
  }
};

namespace {
// Ignores its arguments and returns 1.
int noChild(int, char**, const std::string&) { return 1; }
}  // namespace

SGB_UI_TEST_MAIN(MessageBoxTest, noChild)

#include "message_box_test.moc"
