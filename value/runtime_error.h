// Runtime errors: failures that leave the program no way on.  One report
// (a box in the window program, stderr in sgbdb), then the end of the process
// with exit code -1 (255).
#pragma once

#include <cstdint>
#include <string>

namespace sgb {

// Reports the numbered error with its message (5, 11) and ends the process.
[[noreturn]] void raiseRuntimeError(int32_t number);
// Reports an error without a number (GBK message) and ends the process.
[[noreturn]] void raiseRuntimeErrorText(const char* message);
// Raises eventSuppressionCount, builds the box text, hands it to the
// reporter and ends the process through endProcess(-1).
[[noreturn]] void reportRuntimeError(const char* message, int32_t number);

// The box text (GBK): "运行时出错!" CR LF CR LF, then "错误代码：" number
// CR LF CR LF when number != 0, then "错误信息：" message CR LF when the
// message is not empty.
std::string runtimeErrorBoxText(const char* message, int32_t number);

// The message of a numbered runtime error (GBK), empty when unknown.
const char* runtimeErrorMessage(int32_t number);

// Shows the box text to the user.  The default prints it (as UTF-8) on stderr.
using RuntimeErrorReporter = void (*)(const std::string& boxText);
void setRuntimeErrorReporter(RuntimeErrorReporter reporter);
// The default reporter: the box text on stderr as UTF-8.
void printRuntimeErrorBox(const std::string& boxText);

// While above 0 the window layer drops every event.
int32_t eventSuppressionCount();
void raiseEventSuppression();
void lowerEventSuppression();

// The program-ending step shared by endProgram and runtime errors: runs the
// installed clean-up (the window layer destroys its windows there), then
// ends the process with the code (-1 arrives as 255).  Reachable without any
// window existing.
using ProgramCleanup = void (*)();
void setProgramCleanup(ProgramCleanup cleanup);
[[noreturn]] void endProcess(int32_t code);

}  // namespace sgb
