/*
 * Generates repeatable benchmark records and two setup steps the benchmarks share: a SQLite
 * function that tests a raw byte prefix, and a fresh database in the program's own format.
 * makeSamples draws every field from one Mersenne Twister with a fixed seed, so the same n gives
 * the same records on every run. The pools below supply the words.
 */
#include "bench/sample_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "db/database.h"

namespace sgb::bench {

namespace {

const std::vector<std::string> NAME_WORDS = {
    "项目报告", "会议纪要", "合同", "发票", "照片", "旅行计划", "家庭账本", "学习笔记",
    "简历", "预算表", "设计稿", "说明书", "report", "invoice", "scan", "photo"};
const std::vector<std::string> EXTENSIONS = {".docx", ".xlsx", ".pdf", ".jpg", ".txt", ".zip",
                                             ".pptx", ".png"};
const std::vector<std::string> REMARK_PIECES = {
    "第一版草稿，待审阅。", "已发给张经理确认，周五前回复。", "扫描件，原件在文件柜。",
    "Backup copy, see the shared drive. ", "含附件三份，密码见记事本。",
    "报销用，已盖章。", "旧版本，保留备查。", "和王老师讨论后修改了第三章。",
    "final version sent 2023-05-12; ", "照片已按日期整理，共 120 张。",
    "需要每年更新一次。", "注意：第二页有手写批注。", "客户要求的格式，不要改动。",
    "刻录在光盘上，另有一份在移动硬盘。", "notes from the meeting with the bank. "};
const std::vector<std::string> PLACES = {
    "/home/user/文档/", "/mnt/备份盘/", "D:/资料/", "/home/user/照片/", "/srv/共享/"};
const std::vector<std::string> PLACE_TAILS = {
    "书房书柜第3层，蓝色文件夹", "办公室抽屉", "移动硬盘（黑色）", "光盘盒第2张",
    "U盘 16G", "保险柜", "archive/2019", "客厅电视柜下面的纸箱"};

// Appends whole random pool entries until the string reaches target bytes, so the result usually
// overshoots by part of the last piece. A target of 0 gives an empty string, and the pool must not
// be empty.
std::string pieces(std::mt19937& rng, const std::vector<std::string>& pool, size_t target) {
  std::string s;
  while (s.size() < target) s += pool[rng() % pool.size()];
  return s;
}

// Reads both arguments as blobs so the comparison is on raw bytes with no text conversion. It
// returns 1 when the text is at least as long as the prefix and starts with it. An empty prefix
// matches every row, even a NULL name, whose byte count is 0.
void beginsFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = sqlite3_value_blob(argv[0]);
  const int textBytes = sqlite3_value_bytes(argv[0]);
  const auto* prefix = sqlite3_value_blob(argv[1]);
  const int prefixBytes = sqlite3_value_bytes(argv[1]);
  sqlite3_result_int(context, textBytes >= prefixBytes &&
                                  (prefixBytes == 0 || std::memcmp(text, prefix, size_t(prefixBytes)) == 0));
}

}  // namespace

std::vector<Sample> makeSamples(int n) {
  std::mt19937 rng(20240611u);
  std::vector<Sample> samples(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Sample& s = samples[static_cast<size_t>(i)];
    char date[32];
    // Year 2015 to 2025, month 1 to 12, day 1 to 28, then the index, e.g. "_2019-03-07_42". The
    // index, followed by the extension's dot, makes every name distinct.
    std::snprintf(date, sizeof date, "_%04u-%02u-%02u_%u", unsigned(2015 + rng() % 11),
                  unsigned(1 + rng() % 12), unsigned(1 + rng() % 28), unsigned(i));
    s.name = NAME_WORDS[rng() % NAME_WORDS.size()] + date + EXTENSIONS[rng() % EXTENSIONS.size()];
    // Most remarks fit one 500-byte block; one in eight takes two.
    const size_t remark = rng() % 8 == 0 ? 501 + rng() % 400 : 30 + rng() % 271;
    s.remark = pieces(rng, REMARK_PIECES, remark);
    std::string address = PLACES[rng() % PLACES.size()] +
                          NAME_WORDS[rng() % NAME_WORDS.size()] + "/";
    address += PLACE_TAILS[rng() % PLACE_TAILS.size()];
    // One address in three gets a second storage place after a fullwidth comma.
    if (rng() % 3 == 0) address += "，" + PLACE_TAILS[rng() % PLACE_TAILS.size()];
    s.address = address;
  }
  return samples;
}

void addBeginsFunction(sqlite3* db) {
  sqlite3_create_function(db, "begins", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          beginsFunction, nullptr, nullptr);
}

void createSampleDatabase(const std::string& path) {
  // Clears the main file, its auxiliary file and any journal first; a file that is absent is not
  // an error.
  std::filesystem::remove(path);
  std::filesystem::remove(std::string(auxiliaryFileName(path.c_str()).c_str()));
  std::filesystem::remove(path + "-journal");
  if (int32_t s = createProgramDatabase(path.c_str()); s != 0) {
    std::fprintf(stderr, "cannot create %s: status %d\n", path.c_str(), static_cast<int>(s));
    std::exit(1);
  }
}

}  // namespace sgb::bench
