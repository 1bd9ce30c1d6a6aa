/*
 * Converts between GBK byte strings and QString through UTF-16, whose char16_t units QString
 * stores as QChar.
 */
#include <QString>

#include "ui/widgets.h"
#include "value/encoding.h"

namespace sgb {

QString toQString(std::string_view gbk) {
  std::u16string u = gbkToUtf16(gbk);
  return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

std::string fromQString(const QString& s) {
  return utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                        static_cast<size_t>(s.size())));
}

}  // namespace sgb
