// The enciphered file: positions 0 to 3 plain, every other byte combined
// with the keystream of its position, whatever the transfer's start and
// length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/cipher_file.h"
#include "db/format.h"
#include "db/keystream.h"
#include "db/rc4.h"
#include "tests/support/concurrent_child.h"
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

// Sets the keystream cache's bound for one test and puts the old one back.
class CacheLimit {
 public:
  explicit CacheLimit(int64_t bytes) : saved_(keystreamCacheLimit()) { setKeystreamCacheLimit(bytes); }
  ~CacheLimit() { setKeystreamCacheLimit(saved_); }

 private:
  int64_t saved_;
};

// The keystream of far blocks (a long stretch of M) and of blocks evicted
// from the bounded cache is the same as when first computed.
TEST_F(CipherFileTest, KeystreamIsStableAcrossEvictionAndFarPositions) {
  CacheLimit small(int64_t{1} << 20);  // 256 blocks
  auto f = open("pw");
  auto keyAt = [&](int64_t pos) {
    uint8_t b[16] = {};
    f->applyKeystream(pos, b, 16);
    return std::vector<uint8_t>(b, b + 16);
  };
  auto first = keyAt(10);
  auto far = keyAt(int64_t(0x7FFFFF00));  // last block below 2 GiB
  EXPECT_EQ(far[0], referenceKey("pw", 0x7FFFFF00));
  for (int64_t b = 1; b <= 2000; ++b) keyAt(b * 4096 + 7);  // more than the cache holds
  EXPECT_LE(keystreamCacheBytes(), int64_t{1} << 20);
  EXPECT_EQ(keyAt(10), first);
  EXPECT_EQ(keyAt(int64_t(0x7FFFFF00)), far);
  EXPECT_EQ(first[0], referenceKey("pw", 10));
}

// The enciphered bytes of plain, made with the plain generator one block at
// a time straight from the definition: M once, then per block its key, 36
// bytes skipped and 4096 used.
std::vector<uint8_t> encipherPlainly(const std::string& password, std::vector<uint8_t> bytes) {
  const std::size_t blocks = (bytes.size() + 4095) / 4096;
  std::vector<uint8_t> m(4 * blocks);
  Rc4(reinterpret_cast<const uint8_t*>(password.data()), password.size()).generate(m.data(), m.size());
  const std::string check = passwordCheckText(password);
  std::vector<uint8_t> ks(4096);
  for (std::size_t b = 0; b < blocks; ++b) {
    uint8_t key[40];
    std::memcpy(key, m.data() + 4 * b, 4);
    std::memcpy(key + 4, check.data(), 32);
    putInt32(key + 36, getInt32(key) ^ static_cast<int32_t>(b));
    Rc4 rc4(key, 40);
    rc4.skip(36);
    rc4.generate(ks.data(), 4096);
    for (std::size_t o = 0; o < 4096 && b * 4096 + o < bytes.size(); ++o) {
      if (b * 4096 + o >= 4) bytes[b * 4096 + o] ^= ks[o];
    }
  }
  return bytes;
}

// A large read computes its missing blocks four side by side and on the
// worker threads; small reads compute one or two blocks on their own.  Both
// must give the plain generator's bytes, at every block edge, whether the
// blocks are kept or recomputed, and with two files read at once.
TEST_F(CipherFileTest, LargeThreadedReadsEqualThePlainGeneratorAtEveryBlockEdge) {
  const std::string password = "5846270";
  const int64_t size = 67 * 4096 + 123;
  const auto plain = pattern(static_cast<std::size_t>(size), 9);
  const auto stored = encipherPlainly(password, plain);
  test::writeFile(path_, std::string(stored.begin(), stored.end()));

  for (int64_t limit : {int64_t{0}, int64_t{1} << 20, int64_t{64} << 20}) {
    CacheLimit bound(limit);
    SCOPED_TRACE("cache bound " + std::to_string(limit));
    auto f = open(password.c_str());
    ASSERT_EQ(readAll(*f, 0, size), plain);
    for (int64_t edge = 4096; edge < size; edge += 4096) {
      auto fresh = open(password.c_str());  // nothing kept: the small-read path
      for (auto* file : {fresh.get(), f.get()}) {
        ASSERT_EQ(readAll(*file, edge - 5, 10),
                  std::vector<uint8_t>(plain.begin() + edge - 5, plain.begin() + edge + 5))
            << "edge " << edge;
        EXPECT_EQ(readAll(*file, edge - 1, 1)[0], plain[edge - 1]) << "edge " << edge;
        EXPECT_EQ(readAll(*file, edge, 1)[0], plain[edge]) << "edge " << edge;
      }
    }
    // A large read that starts and ends inside blocks, first byte enciphered.
    auto g = open(password.c_str());
    auto middle = readAll(*g, 4, size - 4 - 77);
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), plain.begin() + 4));
    auto tail = readAll(*g, 3 * 4096 + 1, size - 3 * 4096 - 1);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), plain.begin() + 3 * 4096 + 1));
  }

  // Two threads, each with a file of its own, read large ranges at once.
  CacheLimit none(0);
  std::vector<uint8_t> a, b;
  std::thread other([&] {
    auto f = open(password.c_str());
    for (int i = 0; i < 5; ++i) a = readAll(*f, 0, size);
  });
  auto f = open(password.c_str());
  for (int i = 0; i < 5; ++i) b = readAll(*f, 0, size);
  other.join();
  EXPECT_EQ(a, plain);
  EXPECT_EQ(b, plain);
  // A child process (the workers stay behind in the parent) computes its
  // own large reads the same.
  test::ConcurrentChild child([&](test::ChildChannel&) {
    auto f = open(password.c_str());
    std::vector<uint8_t> got(static_cast<std::size_t>(size));
    int64_t n = 0;
    return f->read(0, got.data(), size, n) == FileError::None && n == size && got == plain ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
  // Writes go through the same path: a large write stores the plain
  // generator's bytes.
  test::writeFile(path_, "");
  ASSERT_EQ(open(password.c_str())->write(0, plain.data(), size), FileError::None);
  const std::string raw = test::readFile(path_);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), reinterpret_cast<const uint8_t*>(raw.data())));
}

}  // namespace
}  // namespace sgb
