/*
 * Checks a SHA-256 hasher in three ways: against well-known digests, against itself when the input
 * arrives in pieces, and against the sha256sum command on random files. The one-shot sha256Hex
 * serves as the reference for the streaming Sha256 object, once fixed vectors have pinned it down.
 * Refused updates are followed by a digest, which shows that the running state did not move.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/stems/Sha256.h"
#include "support/Sha256Sum.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

using test::sha256sumOf;

void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The third message is 56 bytes long, so its padding does not fit in one block: 56 + 1 + 8 = 65
// bytes against 64. The million letters run through many blocks.
TEST(Sha256Test, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.message.data(), c.message.size()), c.digest);
}

TEST(Sha256Test, PiecewiseUpdatesAndRepeatedDigestsAgree) {
  Sha256 hash;
  for (char letter : std::string("abc")) ASSERT_TRUE(hash.update(&letter, 1));
  EXPECT_EQ(hash.hexDigest(), sha256Hex("abc", 3));
  // Asking again must give the same text, so hexDigest may not finish the running state; the
  // update below carries on from "abc".
  EXPECT_EQ(hash.hexDigest(), sha256Hex("abc", 3));
  ASSERT_TRUE(hash.update("def", 3));
  EXPECT_EQ(hash.hexDigest(), sha256Hex("abcdef", 6));
}

TEST(Sha256Test, RefusesAbsentDataWithALength) {
  Sha256 hash;
  ASSERT_TRUE(hash.update("ab", 2));
  EXPECT_FALSE(hash.update(nullptr, 5));
  EXPECT_TRUE(hash.update(nullptr, 0));
  EXPECT_EQ(hash.hexDigest(), sha256Hex("ab", 2));
  EXPECT_EQ(sha256Hex(nullptr, 5), "");
}

TEST(Sha256Test, RefusesATotalPastTheBitLengthField) {
  Sha256 hash;
  // One byte is already counted, so 2^61 - 1 more would make 2^61 bytes, or 2^64 bits, one more
  // than a 64-bit length can hold.
  ASSERT_TRUE(hash.update("a", 1));
  const char byte = 0;
  // Only the length is checked before any byte is read.
  EXPECT_FALSE(hash.update(&byte, (size_t{1} << 61) - 1));
  EXPECT_EQ(hash.hexDigest(), sha256Hex("a", 1));
}

TEST(Sha256Test, AgreesWithSha256sumForEveryShortLengthAndAFewMiB) {
  test::TempDir dir;
  std::mt19937 random(23);
  std::vector<size_t> lengths;
  // Lengths 0 to 300 cross several 64-byte block ends and each padding case around them.
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back(3 * 1024 * 1024 + 17);
  // One file per length is slow; write them all, then ask sha256sum once.
  std::string command = "cd '" + dir.path().string() + "' && sha256sum";
  std::vector<std::string> expected;
  for (size_t length : lengths) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const std::string name = std::to_string(length);
    writeFile(dir / name, bytes);
    command += " " + name;
    // Split updates at an awkward stride so the buffer path is used too.
    Sha256 hash;
    // 37 does not divide 64, so pieces straddle block ends; the last piece is cut to what is left.
    for (size_t at = 0; at < length; at += 37) {
      ASSERT_TRUE(hash.update(bytes.data() + at, std::min<size_t>(37, length - at)));
    }
    ASSERT_EQ(hash.hexDigest(), sha256Hex(bytes.data(), bytes.size()));
    expected.push_back(hash.hexDigest());
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  size_t index = 0;
  while (fgets(line, sizeof line, pipe) != nullptr && index < expected.size()) {
    // Each output line starts with 64 hex digits, in the order the names were given, so the line
    // index is also the index into lengths.
    EXPECT_EQ(std::string(line, 64), expected[index]) << "length " << lengths[index];
    ++index;
  }
  pclose(pipe);
  EXPECT_EQ(index, expected.size()) << "sha256sum did not answer for every file";
  EXPECT_EQ(sha256sumOf(dir / "0"), sha256Hex("", 0));
}

}  // namespace
}  // namespace zel
