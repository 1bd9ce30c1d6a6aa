// The run directory of a program copied into directories with Chinese
// names: found in GBK, entered at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "value/encoding.h"
#include "value/text.h"

namespace sgb {
namespace {

namespace fs = std::filesystem;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string utf8Bytes(const char8_t* s) { return reinterpret_cast<const char*>(s); }

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(RunDirectory, ProgramInADirectoryWithAChineseName) {
  // "文" is three bytes in UTF-8: a search that stepped GBK pairs over the
  // raw UTF-8 path would take its last byte and the following "/" for one
  // character and miss the separator.
  // A folder named in GBK bytes (no UTF-8) keeps them: the current
  // directory is that folder, and the GBK form gives its bytes back.
  const std::string subdirectories[] = {"", utf8Bytes(u8"/文"), utf8Bytes(u8"/a文件/b"), "/\xB2\xE2\xCA\xD4"};
  for (const std::string& sub : subdirectories) {
    test::TempDir temp("我的文件");
    std::string dir = fs::canonical(temp.path()).string() + sub;
    fs::create_directories(dir);
    std::string program = dir + "/探针";
    fs::copy_file(test::builtProgram("sgb_value_run_directory_probe"), program);
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

    test::ProcessResult r = test::runProcess({program});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "1");
    EXPECT_EQ(out[1], hex(nativeToFileName(dir))) << dir;
    EXPECT_EQ(out[2], hex(dir));
    EXPECT_EQ(out[3], hex(nativeToFileName(program)));
  }
}

TEST(RunDirectory, OfThisTestProgram) {
  Text dir = runDirectory();
  ASSERT_FALSE(dir.isNull());
  std::string own = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(std::string(dir.c_str()), test::gbk(own));
  Text database = concatTexts({dir.get(), "/sgb.edb"});
  EXPECT_EQ(std::string(database.c_str()), test::gbk(own + "/sgb.edb"));
  // Each call hands out a new copy.
  Text again = runDirectory();
  EXPECT_NE(again.get(), dir.get());
}

}  // namespace
}  // namespace sgb
