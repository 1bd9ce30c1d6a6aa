// FILE arguments: the file system's own bytes reach the engine unchanged.
// A name is handed to the engine in the system's GBK (see nativeToFileName), the
// engine opens the file by the same bytes again, and messages show it in
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sgb::cli {

// The engine's name for a FILE argument, whatever its bytes.
std::string nameOfArgument(std::string_view argument);
// The file system's bytes of an engine name (e.g. a completed main file).
std::string pathOfName(std::string_view gbkName);
// An engine name for a message: UTF-8, bytes that are not UTF-8 shown as
// the replacement character.
std::string shownName(std::string_view gbkName);

}  // namespace sgb::cli
