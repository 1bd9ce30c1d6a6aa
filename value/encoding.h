// The one conversion between the system's GBK texts and Unicode.
//
// GB18030 is the superset of GBK that keeps GBK's bytes for every GBK
// character and encodes every other Unicode character too, so nothing a user
// types is lost or turned into "?" on the way in.  The window layer, the
// command-line tool and the file layer all convert through here.
#pragma once

#include <string>
#include <string_view>

namespace sgb {

// GBK (GB18030) bytes to UTF-8.  A byte sequence that is not valid GB18030
// (a lone lead byte at the end, say) becomes U+FFFD for each such byte.
std::string gbkToUtf8(std::string_view gbk);

// UTF-8 to GB18030 bytes (GBK bytes for every GBK character).  Invalid UTF-8
// bytes are mapped to U+FFFD first.
std::string utf8ToGbk(std::string_view utf8);

// UTF-16 forms for the window layer (QString is UTF-16).
std::u16string gbkToUtf16(std::string_view gbk);
std::string utf16ToGbk(std::u16string_view utf16);

}  // namespace sgb
