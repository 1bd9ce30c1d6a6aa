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

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), so that converting them to GBK
// loses nothing.
bool isValidUtf8(std::string_view bytes);

// utf8ToGbk for a text that must be well-formed: false (gbk unspecified)
// when isValidUtf8 is false for it.  One pass over the text does both.
[[nodiscard]] bool utf8ToGbkIfValid(std::string_view utf8, std::string& gbk);

// File names.  Inside the system a file name is GBK like every text; on
// Linux the file system's bytes are UTF-8, converted here both ways.  A name
// whose bytes are not UTF-8 (a folder named in GBK on another system, say)
// keeps them: each such byte becomes a four-byte escape from a range that
// GB18030 leaves unassigned, so no character ever converts to it, and
// fileNameToNative turns the escape back into the byte.  So
// fileNameToNative(nativeToFileName(b)) == b for every byte string b.  An
// escape shows as replacement characters wherever the name is displayed.
std::string nativeToFileName(std::string_view native);
std::string fileNameToNative(std::string_view gbk);

// UTF-16 forms for the window layer (QString is UTF-16).
std::u16string gbkToUtf16(std::string_view gbk);
std::string utf16ToGbk(std::u16string_view utf16);

}  // namespace sgb
