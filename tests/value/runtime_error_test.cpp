// A runtime error reports once and ends the process with 255.  Every case
// runs in a real child process.
#include "value/runtime_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/support.h"
#include "value/text.h"
#include "value/value.h"

namespace sgb {
namespace {

// Returns the UTF-8 bytes of a char8_t literal as a std::string, so they can be compared with
// captured stderr.
std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// An allocator that fails every request. Once installed, the next allocation raises the
// out-of-memory runtime error.
void* refuse(std::size_t) { return nullptr; }

// Each raise ends the process, so every case runs in its own child. The default report goes to
// stderr as UTF-8 with CRLF breaks. An unknown number (-3) gets only the code section. An empty or
// null message gets only the heading.
TEST(RuntimeError, EndsTheProcessWithTheBoxTextOnStderr) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string expected;  // UTF-8, as the default reporter prints it
  } cases[] = {
      {"error 5", [] { raiseRuntimeError(5); },
       u8(u8"运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配\r\n")},
      {"error 11", [] { raiseRuntimeError(11); },
       u8(u8"运行时出错!\r\n\r\n错误代码：11\r\n\r\n错误信息：所提供参数的数据类型不符合要求\r\n")},
      {"unknown number", [] { raiseRuntimeError(-3); },
       u8(u8"运行时出错!\r\n\r\n错误代码：-3\r\n\r\n")},
      {"message only", [] { raiseRuntimeErrorText("用作进行条件判断的子语句参数只能接受逻辑型数据"); },
       u8(u8"运行时出错!\r\n\r\n错误信息：用作进行条件判断的子语句参数只能接受逻辑型数据\r\n")},
      {"empty message", [] { raiseRuntimeErrorText(""); }, u8(u8"运行时出错!\r\n\r\n")},
      {"null message", [] { raiseRuntimeErrorText(nullptr); }, u8(u8"运行时出错!\r\n\r\n")},
      {"refused allocation",
       [] {
         setHeapAllocate(refuse);
         allocateBlock(1024);
       },
       u8(u8"运行时出错!\r\n\r\n错误信息：分配 1024 字节内存失败!\r\n")},
      {"refused text", [] {
         setHeapAllocate(refuse);
         // "ab" plus "c" is 3 bytes plus the terminator, so the refused request is 4 bytes.
         concatTexts({"ab", "c"});
       },
       u8(u8"运行时出错!\r\n\r\n错误信息：分配 4 字节内存失败!\r\n")},
      {"negative size", [] { allocateBlock(-1); },
       u8(u8"运行时出错!\r\n\r\n错误信息：分配 -1 字节内存失败!\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda's return 0 is never reached, because raise() ends the child first.
    test::ProcessResult r = test::runInChild([&] {
      c.raise();
      return 0;  // not reached
    });
    // The child must end by exit with 255, not by a signal, and must write nothing to stdout.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
  }
}

// Prints the suppression count seen by the reporter and the raw box text.
void printRaw(const std::string& box) {
  // The test expects 1 here, which shows that the reporter runs with event suppression raised
  // once.
  std::printf("%d|", eventSuppressionCount());
  std::fwrite(box.data(), 1, box.size(), stdout);
}

// An installed reporter replaces the default one. It receives the box text as unconverted GBK
// bytes, and nothing reaches stderr.
TEST(RuntimeError, InstalledReporterGetsTheGbkTextWithEventsSuppressed) {
  test::ProcessResult r = test::runInChild([] {
    setRuntimeErrorReporter(printRaw);
    raiseRuntimeError(5);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, std::string("1|") +
                       "\xD4\xCB\xD0\xD0\xCA\xB1\xB3\xF6\xB4\xED!\r\n\r\n"  // 运行时出错!
                       "\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB\xA3\xBA" "5\r\n\r\n"  // 错误代码：
                       "\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA"              // 错误信息：
                       "\xCA\xFD\xBE\xDD\xBB\xF2\xCA\xFD\xD7\xE9\xC0\xE0\xD0\xCD\xB2\xBB"
                       "\xC6\xA5\xC5\xE4\r\n");  // 数据或数组类型不匹配
  EXPECT_EQ(r.err, "");
}

// Raising from inside the reporter must not report again. The output holds a single "reported;"
// and the exit code stays 255.
void reportAgain(const std::string&) {
  std::printf("reported;");
  raiseRuntimeErrorText("again");
}

TEST(RuntimeError, AnErrorWhileReportingEndsWithoutASecondReport) {
  test::ProcessResult r = test::runInChild([] {
    setRuntimeErrorReporter(reportAgain);
    raiseRuntimeError(5);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "reported;");
}

// The expected exit code 3 shows that this nested endProcess ends the process, and that the
// clean-up is not entered a second time.
void cleanUp() {
  std::printf("clean;");
  endProcess(3);  // ending again from the clean-up does not run it twice
}

// Only the low byte of the code reaches the exit status. For example, -1 gives 255, and 263 = 256
// + 7 gives 7.
TEST(EndProcess, RunsTheCleanUpOnceFlushesAndExitsWithTheLowByte) {
  struct Case {
    int32_t code;
    int expected;
  } cases[] = {{0, 0}, {-1, 255}, {263, 7}};
  for (const Case& c : cases) {
    test::ProcessResult r = test::runInChild([&] {
      setProgramCleanup(cleanUp);
      // This output only appears in r.out if endProcess flushes the stdio buffer before exiting.
      std::printf("pending;");  // still in the stdio buffer
      endProcess(c.code);
      return 0;
    });
    // The clean-up's own endProcess(3) ends the process first.
    EXPECT_EQ(r.exitCode, 3) << c.code;
    EXPECT_EQ(r.out, "pending;clean;");

    test::ProcessResult plain = test::runInChild([&] {
      std::printf("pending;");
      endProcess(c.code);
      return 0;
    });
    EXPECT_EQ(plain.exitCode, c.expected) << c.code;
    EXPECT_EQ(plain.out, "pending;");
  }
}

// A second error raised inside the clean-up still ends with 255. stderr holds only the box of
// error 5.
TEST(RuntimeError, ErrorInsideCleanUpStillEnds) {
  test::ProcessResult r = test::runInChild([] {
    setProgramCleanup([] { raiseRuntimeErrorText("x"); });
    raiseRuntimeError(5);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, u8(u8"运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配\r\n"));
}

// Runs in this process, not a child. Code 1 has an empty message. The suppression count is checked
// relative to its starting value, so no particular start is assumed.
TEST(RuntimeError, MessagesAndSuppressionCount) {
  EXPECT_STREQ(runtimeErrorMessage(5), "数据或数组类型不匹配");
  EXPECT_STREQ(runtimeErrorMessage(11), "所提供参数的数据类型不符合要求");
  EXPECT_STREQ(runtimeErrorMessage(1), "");
  int32_t before = eventSuppressionCount();
  raiseEventSuppression();
  EXPECT_EQ(eventSuppressionCount(), before + 1);
  lowerEventSuppression();
  EXPECT_EQ(eventSuppressionCount(), before);
}

}  // namespace
}  // namespace sgb
