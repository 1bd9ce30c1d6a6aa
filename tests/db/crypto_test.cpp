// MD5 against the RFC 1321 test suite, RC4 against the RFC 6229 vectors, and
// the form of the password check text.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/format.h"
#include "db/md5.h"
#include "db/rc4.h"

namespace sgb {
namespace {

// Writes each byte as two lowercase hex digits, zero-padded by %02x so that 0x0a gives "0a"; buf
// holds the two digits and snprintf's terminator.
std::string hex(const uint8_t* p, std::size_t n) {
  std::string s;
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// Turns each pair of hex characters into one byte, so "0102030405" gives {1, 2, 3, 4, 5}; a lone
// last character is dropped because the loop needs i + 1 inside the string.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Each expected digest is checked twice: once by the one-call md5 and once by feeding the same
// bytes to an Md5 object in uneven pieces.
TEST(Md5, Rfc1321Suite) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the padding boundary (56 mod 64) and past one block.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) {
    Md5Digest d = md5(c.input);
    EXPECT_EQ(hex(d.data(), d.size()), c.digest) << "length " << c.input.size();

    // The same bytes fed in uneven pieces.
    Md5 m;
    // Piece sizes start at 1 and follow piece * 3 % 71 + 1, giving 1, 4, 13, 40, 50, 9 and so on,
    // always between 1 and 71. Piece edges therefore land at shifting offsets within MD5's 64-byte
    // blocks, and some pieces cross a block edge.
    std::size_t pos = 0, piece = 1;
    while (pos < c.input.size()) {
      // The last piece is cut to what remains of the input. For the empty input the loop never
      // runs, so finish() must produce the empty-string digest with no update at all.
      std::size_t take = std::min(piece, c.input.size() - pos);
      m.update(c.input.data() + pos, take);
      pos += take;
      piece = piece * 3 % 71 + 1;
    }
    Md5Digest pieces = m.finish();
    EXPECT_EQ(hex(pieces.data(), pieces.size()), c.digest) << "pieces, length " << c.input.size();
  }
}

// Each vector gives 16 keystream bytes at an offset. The two key lengths and offsets up to 4096
// check that the generator stays right far into the stream.
TEST(Rc4, Rfc6229Vectors) {
  const struct {
    const char* key;
    int offset;
    const char* stream;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 496, "42b7d0cdd918a8a33dd51781c81f4041"},
      {"0102030405", 512, "6459844432a7da923cfb3eb4980661f6"},
      {"0102030405", 752, "ec10327bde2beefd18f9277680457e22"},
      {"0102030405", 768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
      {"0102030405", 1008, "45129048e6a0ed0b56b490338f078da5"},
      {"0102030405", 1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
      {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
      {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
      {"0102030405", 2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
      {"0102030405", 2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
      {"0102030405", 3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
      {"0102030405", 3072, "ec0e11c479dc329dc8da7968fe965681"},
      {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
      {"0102030405060708090a0b0c0d0e0f10", 496, "b6d1e6c4a5e4771cad79538df295fb11"},
      {"0102030405060708090a0b0c0d0e0f10", 512, "c68c1d5c559a974123df1dbc52a43b89"},
      {"0102030405060708090a0b0c0d0e0f10", 752, "c5ecf88de897fd57fed301701b82a259"},
      {"0102030405060708090a0b0c0d0e0f10", 768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
      {"0102030405060708090a0b0c0d0e0f10", 1008, "e7a72574f8782ae26aabcf9ebcd66065"},
      {"0102030405060708090a0b0c0d0e0f10", 1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
      {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
      {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
      {"0102030405060708090a0b0c0d0e0f10", 2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
      {"0102030405060708090a0b0c0d0e0f10", 2048, "8a44126411eaa78bd51e8d87a8879bf5"},
      {"0102030405060708090a0b0c0d0e0f10", 3056, "fabeb76028ade2d0e48722e46c4615a3"},
      {"0102030405060708090a0b0c0d0e0f10", 3072, "c05d88abd50357f935a63c59ee537623"},
      {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key = unhex(c.key);
    // Generated from the start in one call...
    Rc4 whole(key.data(), key.size());
    // The stream is generated from position 0 up to offset + 16, and only its last 16 bytes are
    // compared.
    std::vector<uint8_t> stream(static_cast<std::size_t>(c.offset) + 16);
    whole.generate(stream.data(), stream.size());
    EXPECT_EQ(hex(stream.data() + c.offset, 16), c.stream) << c.key << " @" << c.offset;
    // ...and reached by skipping.
    Rc4 skipped(key.data(), key.size());
    // skip must leave the generator in the same state as generating and discarding that many
    // bytes; otherwise the next 16 bytes would not match the vector.
    skipped.skip(static_cast<std::size_t>(c.offset));
    uint8_t out[16];
    skipped.generate(out, 16);
    EXPECT_EQ(hex(out, 16), c.stream) << "skip " << c.key << " @" << c.offset;
  }
}

// The digest written as hex, each pair of characters exchanged, the whole
// reversed: done literally here, against the function's direct form.
std::string checkTextByTheRecipe(const std::string& password) {
  // Swapping the two digits of each pair and then reversing the whole string gives the bytes from
  // last to first, each still written high digit first. For "abc" the hex "900150…7f72" becomes
  // "091005…f727" after the swaps, and reversing it gives "727f…0190".
  Md5Digest d = md5(password);
  std::string s = hex(d.data(), d.size());
  for (std::size_t i = 0; i < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return std::string(s.rbegin(), s.rend());
}

TEST(PasswordCheckText, DigestBytesLastToFirstInLowercaseHex) {
  // The expected text is the "abc" digest in the test above, read byte by byte from the end.
  EXPECT_EQ(passwordCheckText("abc"), "7269577a5a1776cfb121f55e3dc4078e");  // md5 900150983c...
  EXPECT_EQ(passwordCheckText("5846270"), "630b6d1412c086c6ead136e4d3bbfc67");
  // Includes a password made of bytes above 0x7F, which the recipe takes through md5 as raw bytes.
  for (std::string p : {"a", "5846270", "\xC3\xDC\xC2\xEB", "a long password of many bytes"}) {
    std::string text = passwordCheckText(p);
    // A 16-byte digest written as hex is 32 characters, and the text's length must equal the
    // format constant.
    ASSERT_EQ(text.size(), std::size_t(PASSWORD_CHECK_LENGTH));
    EXPECT_EQ(text, checkTextByTheRecipe(p));
    for (char ch : text) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << text;
  }
}

TEST(PasswordCheckText, StoredTextInCapitalsStillMatchesIgnoringCase) {
  std::string text = passwordCheckText("5846270");
  std::string stored = text;
  for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Ensures the text has at least one letter, so the upper-case copy really differs; without one,
  // the case-blind match below would prove nothing.
  EXPECT_NE(text, stored);
  EXPECT_EQ(strcasecmp(text.c_str(), stored.c_str()), 0);
  // A password that differs in its last character gives a check text that does not match even when
  // case is ignored.
  EXPECT_NE(strcasecmp(passwordCheckText("5846271").c_str(), stored.c_str()), 0);
}

}  // namespace
}  // namespace sgb
