#include "value/runtime_error.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "value/encoding.h"

namespace sgb {

namespace {

std::atomic<RuntimeErrorReporter> reporter{printRuntimeErrorBox};
std::atomic<ProgramCleanup> cleanup{nullptr};
std::atomic<int32_t> suppression{0};
// Set by the first report: an error raised while reporting (the reporter
// failing to allocate, say) ends the process at once instead of reporting
// again and again.
std::atomic<bool> reporting{false};

}  // namespace

const char* runtimeErrorMessage(int32_t number) {
  switch (number) {
    case 5:
      return "数据或数组类型不匹配";
    case 11:
      return "所提供参数的数据类型不符合要求";
    default:
      return "";
  }
}

std::string runtimeErrorBoxText(const char* message, int32_t number) {
  std::string text = "运行时出错!\r\n\r\n";
  if (number != 0) {
    text += "错误代码：";
    text += std::to_string(number);
    text += "\r\n\r\n";
  }
  if (message != nullptr && message[0] != 0) {
    text += "错误信息：";
    text += message;
    text += "\r\n";
  }
  return text;
}

void raiseRuntimeError(int32_t number) { reportRuntimeError(runtimeErrorMessage(number), number); }

void raiseRuntimeErrorText(const char* message) { reportRuntimeError(message, 0); }

void reportRuntimeError(const char* message, int32_t number) {
  raiseEventSuppression();
  if (!reporting.exchange(true)) {
    RuntimeErrorReporter report = reporter.load();
    if (report != nullptr) report(runtimeErrorBoxText(message, number));
  }
  endProcess(-1);
}

void setRuntimeErrorReporter(RuntimeErrorReporter r) { reporter.store(r ? r : printRuntimeErrorBox); }

void printRuntimeErrorBox(const std::string& boxText) {
  std::string utf8 = gbkToUtf8(boxText);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

int32_t eventSuppressionCount() { return suppression.load(); }
void raiseEventSuppression() { suppression.fetch_add(1); }
void lowerEventSuppression() { suppression.fetch_sub(1); }

void setProgramCleanup(ProgramCleanup c) { cleanup.store(c); }

void endProcess(int32_t code) {
  raiseEventSuppression();
  // The clean-up runs once even when it ends in a runtime error itself.
  ProgramCleanup c = cleanup.exchange(nullptr);
  if (c != nullptr) c();
  std::fflush(nullptr);
  // _exit: no static destructors and no atexit handlers run while other
  // parts of the program may still be in the middle of their work.
  _exit(code & 0xFF);
}

}  // namespace sgb
