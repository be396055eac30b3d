/*
 * Checks QR symbols first by structure and then by having an outside program read one. The matrix
 * is a row-major array of size times size modules, 1 for dark and 0 for light, without a quiet
 * border. Text that is empty or too long gives size 0 and no modules, so a caller has to check the
 * size before indexing.
 */
#include "link/QrMatrix.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/PairingLinks.h"

namespace zel {
namespace {

// Compares a 7 by 7 square with the finder pattern: a dark outer ring, a light ring inside it and
// a dark 3 by 3 core. It does no bounds check, so the square must lie inside the symbol.
bool finderAt(const QrMatrix& m, int left, int top) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
      const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      const uint8_t want = ring || core ? 1 : 0;
      if (m.modules[static_cast<size_t>((top + y) * m.size + left + x)] != want) return false;
    }
  }
  return true;
}

TEST(QrMatrix, SizesAndFinderPatterns) {
  const QrMatrix none = makeQrMatrix("");
  EXPECT_EQ(none.size, 0);
  EXPECT_TRUE(none.modules.empty());

  const QrMatrix small = makeQrMatrix("HELLO");
  ASSERT_EQ(small.size, 21);
  ASSERT_EQ(small.modules.size(), 441u);
  EXPECT_TRUE(finderAt(small, 0, 0));
  // The far corners start at 14 because 21 - 7 = 14. The fourth corner has no finder pattern.
  EXPECT_TRUE(finderAt(small, 14, 0));
  EXPECT_TRUE(finderAt(small, 0, 14));

  // The text ends at its first zero byte.
  EXPECT_EQ(makeQrMatrix(std::string("HELLO\0 and a long tail that would need a bigger symbol", 55)).size, 21);
}

TEST(QrMatrix, TooLongGivesNoSymbol) {
  // Bytes of 0x80 fit neither the numeric nor the alphanumeric mode, so they cannot be packed more
  // tightly. 2331 of them still fit and one more does not.
  std::string binary(2331, '\x80');
  EXPECT_GT(makeQrMatrix(binary).size, 0);
  binary += '\x81';
  const QrMatrix tooLong = makeQrMatrix(binary);
  EXPECT_EQ(tooLong.size, 0);
  EXPECT_TRUE(tooLong.modules.empty());
}

// zbarimg, a decoder that is not ours, must read the link back exactly.
TEST(QrMatrix, ZbarReadsThePairingLink) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  const std::string link = linkSurfaceLink({"192.168.1.20", "10.0.0.7", "172.16.4.9"}, 17999, "4821");
  const QrMatrix m = makeQrMatrix(link);
  ASSERT_GT(m.size, 0);
  constexpr int kScale = 8, kQuiet = 4;
  const int side = (m.size + 2 * kQuiet) * kScale;
  const auto path = std::filesystem::temp_directory_path() / ("zel-qr-" + std::to_string(::getpid()) + ".pgm");
  {
    // The inner scope closes the stream, so the image is fully written before zbarimg opens it.
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << side << ' ' << side << "\n255\n";
    for (int py = 0; py < side; ++py) {
      for (int px = 0; px < side; ++px) {
        // Turns a pixel into a module. Pixels 0 to 31 give -4 to -1, the light margin, and pixel
        // 32 gives module 0.
        const int x = px / kScale - kQuiet, y = py / kScale - kQuiet;
        const bool dark = x >= 0 && y >= 0 && x < m.size && y < m.size &&
                          m.modules[static_cast<size_t>(y * m.size + x)] == 1;
        out.put(static_cast<char>(dark ? 0 : 255));
      }
    }
  }
  const std::string command = "zbarimg --quiet --raw " + path.string() + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) decoded += buffer.data();
  pclose(pipe);
  std::filesystem::remove(path);
  // zbarimg ends its output with a newline that is not part of the link.
  if (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, link);
}

}  // namespace
}  // namespace zel
