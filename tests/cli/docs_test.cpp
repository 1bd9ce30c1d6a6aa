// The examples of docs/sgbdb.md are what sgbdb does: every ```console block
// is run, in order and in one empty folder, each "$ " line by bash with
// the built sgbdb on the PATH, and its output (stdout and stderr together)
// compared with the lines that follow it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace sgb::test {
namespace {

struct Example {
  int line = 0;  // of the "$ " line in the document
  std::string command;
  std::string output;
};

std::vector<Example> examplesOf(const std::string& markdown) {
  std::vector<Example> examples;
  std::istringstream in(markdown);
  std::string text;
  bool inBlock = false;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (!inBlock) {
      inBlock = text == "```console";
      continue;
    }
    if (text == "```") {
      inBlock = false;
    } else if (text.rfind("$ ", 0) == 0) {
      examples.push_back({line, text.substr(2), ""});
    } else if (!examples.empty()) {
      examples.back().output += text + "\n";
    }
  }
  return examples;
}

TEST(SgbdbDocs, EveryExampleGivesTheOutputShown) {
  const std::vector<Example> examples = examplesOf(readFile(std::string(SGB_SOURCE_DIR) + "/docs/sgbdb.md"));
  ASSERT_GT(examples.size(), 10u);
  TempDir dir;
  for (const Example& e : examples) {
    SCOPED_TRACE("docs/sgbdb.md:" + std::to_string(e.line) + ": " + e.command);
    ProcessResult r = runProcess(
        {"/bin/bash", "-c", "cd \"$1\" && (" + e.command + ") 2>&1", "example", dir.path()},
        {"PATH=" + std::string(SGB_BUILD_DIR) + ":/usr/bin:/bin"});
    EXPECT_EQ(r.out, e.output);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace sgb::test
