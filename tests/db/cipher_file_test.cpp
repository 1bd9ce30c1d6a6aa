// The enciphered file: positions 0 to 3 plain, every other byte combined
// with the keystream of its position, whatever the transfer's start and
// length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/cipher_file.h"
#include "db/format.h"
#include "db/rc4.h"
#include "tests/support/support.h"

namespace sgb {
namespace {

using test::TempDir;

// k(p) straight from its definition, with nothing kept between calls.
uint8_t referenceKey(const std::string& password, int64_t p) {
  int64_t b = p / 4096, o = p % 4096;
  std::vector<uint8_t> m(static_cast<std::size_t>(4 * b + 4));
  Rc4(reinterpret_cast<const uint8_t*>(password.data()), password.size()).generate(m.data(), m.size());
  uint8_t key[40];
  std::memcpy(key, m.data() + 4 * b, 4);
  std::memcpy(key + 4, passwordCheckText(password).data(), 32);
  uint32_t s = uint32_t(key[0]) | uint32_t(key[1]) << 8 | uint32_t(key[2]) << 16 | uint32_t(key[3]) << 24;
  putInt32(key + 36, static_cast<int32_t>(s ^ static_cast<uint32_t>(b)));
  std::vector<uint8_t> out(static_cast<std::size_t>(36 + o + 1));
  Rc4(key, 40).generate(out.data(), out.size());
  return out.back();
}

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

class CipherFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("data.edb");
    test::writeFile(path_, "");
  }
  std::unique_ptr<CipherFile> open(const char* password, Access access = Access::ReadWrite) {
    std::unique_ptr<CipherFile> f;
    EXPECT_EQ(CipherFile::open(path_.c_str(), access, SharingMode::Shared, f), FileError::None);
    if (f) f->setPassword(password);
    return f;
  }
  std::vector<uint8_t> readAll(CipherFile& f, int64_t pos, int64_t n) {
    std::vector<uint8_t> out(static_cast<std::size_t>(n));
    int64_t got = -1;
    EXPECT_EQ(f.read(pos, out.data(), n, got), FileError::None);
    EXPECT_EQ(got, n);
    return out;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(CipherFileTest, StoredBytesAreThePlainBytesXorTheDefinedKeystream) {
  const std::string password = "5846270";
  auto plain = pattern(3 * 4096 + 100, 1);
  auto f = open(password.c_str());
  ASSERT_EQ(f->write(0, plain.data(), static_cast<int64_t>(plain.size())), FileError::None);
  std::string raw = test::readFile(path_);
  ASSERT_EQ(raw.size(), plain.size());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(uint8_t(raw[i]), plain[i]) << "position " << i << " is never enciphered";
  for (int64_t p : {4, 5, 100, 4095, 4096, 4097, 8191, 8192, 12000, 12387}) {
    EXPECT_EQ(uint8_t(raw[p]) ^ plain[p], referenceKey(password, p)) << "position " << p;
  }
  int differing = 0;
  for (std::size_t i = 4; i < raw.size(); ++i) differing += uint8_t(raw[i]) != plain[i];
  EXPECT_GT(differing, static_cast<int>(raw.size()) * 9 / 10);
}

TEST_F(CipherFileTest, TransferOf100To5000EqualsAnySplit) {
  auto plain = pattern(9000, 2);
  ASSERT_EQ(open("secret")->write(0, plain.data(), 9000), FileError::None);
  auto f = open("secret");
  auto whole = readAll(*f, 100, 4900);
  ASSERT_TRUE(std::equal(whole.begin(), whole.end(), plain.begin() + 100));

  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    // Fresh files so that no keystream block is cached from the whole read.
    auto g = open("secret");
    std::vector<uint8_t> pieces;
    int64_t pos = 100;
    while (pos < 5000) {
      int64_t n = std::min<int64_t>(5000 - pos, 1 + rng() % 700);
      auto piece = readAll(*g, pos, n);
      pieces.insert(pieces.end(), piece.begin(), piece.end());
      pos += n;
    }
    ASSERT_EQ(pieces, whole) << "round " << round;
  }
  // Byte by byte, backwards.
  auto g = open("secret");
  for (int64_t p = 4999; p >= 100; p -= 37) EXPECT_EQ(readAll(*g, p, 1)[0], plain[p]) << p;
}

TEST_F(CipherFileTest, WritesAcrossBlockBordersRoundTrip) {
  std::vector<uint8_t> model(20000, 0);
  ASSERT_EQ(open("pw")->write(0, model.data(), 20000), FileError::None);
  auto f = open("pw");
  std::mt19937 rng(4);
  for (int i = 0; i < 200; ++i) {
    int64_t pos = rng() % 19000;
    if (i % 4 == 0) pos = 4096 * (1 + rng() % 4) - 1 - rng() % 8;  // straddle a border
    int64_t n = 1 + rng() % 1000;
    auto bytes = pattern(static_cast<std::size_t>(n), static_cast<uint32_t>(i + 100));
    ASSERT_EQ(f->write(pos, bytes.data(), n), FileError::None);
    std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
  }
  EXPECT_EQ(readAll(*open("pw"), 0, 20000), model);
  // The caller's buffer is not touched by a write.
  std::vector<uint8_t> source(300, 0x5A);
  ASSERT_EQ(f->write(4000, source.data(), 300), FileError::None);
  EXPECT_EQ(source, std::vector<uint8_t>(300, 0x5A));
}

TEST_F(CipherFileTest, AnotherPasswordReadsGarbageAndNoPasswordReadsRawBytes) {
  auto plain = pattern(6000, 5);
  ASSERT_EQ(open("right")->write(0, plain.data(), 6000), FileError::None);
  auto wrong = readAll(*open("wrong"), 0, 6000);
  EXPECT_TRUE(std::equal(wrong.begin(), wrong.begin() + 4, plain.begin()));
  int same = 0;
  for (int i = 4; i < 6000; ++i) same += wrong[i] == plain[i];
  EXPECT_LT(same, 100);

  auto raw = readAll(*open(nullptr), 0, 6000);
  std::string file = test::readFile(path_);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reinterpret_cast<const uint8_t*>(file.data())));
  auto f = open("");
  EXPECT_FALSE(f->hasPassword());
  EXPECT_TRUE(f->checkText().empty());
  f->setPassword("right");
  EXPECT_TRUE(f->hasPassword());
  EXPECT_EQ(f->checkText(), passwordCheckText("right"));
  EXPECT_EQ(readAll(*f, 0, 6000), plain);  // the new password takes effect at once
}

TEST_F(CipherFileTest, ReadPastTheEndDeciphersWhatIsThere) {
  auto plain = pattern(5000, 6);
  ASSERT_EQ(open("pw")->write(0, plain.data(), 5000), FileError::None);
  auto f = open("pw");
  std::vector<uint8_t> out(2000, 0);
  int64_t got = 0;
  ASSERT_EQ(f->read(4500, out.data(), 2000, got), FileError::None);
  ASSERT_EQ(got, 500);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 500, plain.begin() + 4500));
}

// The keystream of far blocks (a long stretch of M) and of blocks evicted
// from the bounded cache is the same as when first computed.
TEST_F(CipherFileTest, KeystreamIsStableAcrossEvictionAndFarPositions) {
  auto f = open("pw");
  auto keyAt = [&](int64_t pos) {
    uint8_t b[16] = {};
    f->applyKeystream(pos, b, 16);
    return std::vector<uint8_t>(b, b + 16);
  };
  auto first = keyAt(10);
  auto far = keyAt(int64_t(0x7FFFFF00));  // last block below 2 GiB
  EXPECT_EQ(far[0], referenceKey("pw", 0x7FFFFF00));
  for (int64_t b = 1; b <= 16384 + 10; ++b) keyAt(b * 4096 + 7);  // more than the cache holds
  EXPECT_EQ(keyAt(10), first);
  EXPECT_EQ(keyAt(int64_t(0x7FFFFF00)), far);
  EXPECT_EQ(first[0], referenceKey("pw", 10));
}

}  // namespace
}  // namespace sgb
