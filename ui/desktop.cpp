// The desktop's services that the program asks for: the clipboard and the
// file manager.
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include "ui/widgets.h"
#include "ui/window.h"
#include "value/encoding.h"

namespace sgb {

void setClipboardText(const char* gbk) {
  QGuiApplication::clipboard()->setText(gbk == nullptr ? QString() : toQString(gbk));
}

// The desktop opens a folder's file: URL with its file manager.
bool openFolder(const char* gbkPath) {
  const std::string native = fileNameToNative(gbkPath == nullptr ? "" : gbkPath);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(native))));
}

}  // namespace sgb
