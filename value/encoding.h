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

// File names keep the file system's own bytes.  Inside the system a file
// name is GBK like every text; a name whose bytes are UTF-8 converts as a
// text does.  A name that is not valid UTF-8 (a folder named in GBK bytes
// by another system, say) carries each byte of its invalid sequences as
// 0xFF followed by the byte: 0xFF never occurs in GB18030, and "/" and "."
// stay single bytes, so joining, splitting and completing names works as
// for any GBK text, and gbkToPath gives back exactly the original bytes.
//   pathToGbk: the file system's bytes (from argv, getcwd, readdir) to GBK.
//   gbkToPath: GBK to the bytes that name the file in the file system.
std::string pathToGbk(std::string_view pathBytes);
std::string gbkToPath(std::string_view gbk);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// UTF-16 forms for the window layer (QString is UTF-16).
std::u16string gbkToUtf16(std::string_view gbk);
std::string utf16ToGbk(std::u16string_view utf16);

}  // namespace sgb
