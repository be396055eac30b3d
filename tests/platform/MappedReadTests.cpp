#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "platform/files/MappedRead.h"
#include "support/TestFolders.h"

namespace zel::platform {
namespace {

// A file of `pages` pages mapped whole, then cut to `keptPages`: touching a
// page past the cut raises SIGBUS.
class CutMapping {
 public:
  CutMapping(size_t pages, size_t keptPages) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    const int fd = ::open((dir_ / "mapped").c_str(), O_RDWR | O_CREAT, 0600);
    std::vector<char> fill(pages * page_, 7);
    EXPECT_EQ(::write(fd, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    size_ = fill.size();
    bytes_ = static_cast<const char*>(mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0));
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(keptPages * page_)), 0);
    ::close(fd);
  }
  ~CutMapping() { munmap(const_cast<char*>(bytes_), size_); }

  const char* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  size_t page() const { return page_; }

 private:
  test::TempDir dir_;
  size_t page_;
  size_t size_ = 0;
  const char* bytes_ = nullptr;
};

int sumAll(const char* bytes, size_t size) {
  int sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<volatile const char*>(bytes)[i];
  return sum;
}

TEST(MappedReadTests, ReadsAWholeMappingAndStopsAtALostPage) {
  CutMapping file(4, 2);
  int sum = 0;
  EXPECT_TRUE(
      readMapped(file.bytes(), file.size(), [&] { sum = sumAll(file.bytes(), 2 * file.page()); }));
  EXPECT_EQ(sum, 7 * static_cast<int>(2 * file.page()));

  // Every fault is caught, not only the first: the signal is not left blocked.
  for (int round = 0; round < 3; ++round) {
    size_t reached = 0;
    EXPECT_FALSE(readMapped(file.bytes(), file.size(), [&] {
      for (; reached < file.size(); reached += file.page()) sumAll(file.bytes() + reached, 1);
    }));
    EXPECT_EQ(reached, 2 * file.page());
  }
}

TEST(MappedReadTests, AFaultGoesToTheGuardThatCoversIt) {
  CutMapping outerFile(2, 1);
  CutMapping innerFile(2, 2);
  bool innerWhole = false;
  bool afterInner = false;
  EXPECT_FALSE(readMapped(outerFile.bytes(), outerFile.size(), [&] {
    innerWhole = readMapped(innerFile.bytes(), innerFile.size(), [&] {
      sumAll(outerFile.bytes() + outerFile.page(), 1);  // past the outer cut
    });
    afterInner = true;
  }));
  EXPECT_FALSE(innerWhole);
  EXPECT_FALSE(afterInner);
  // The inner guard was unwound with the jump; a new fault still finds its guard.
  EXPECT_FALSE(readMapped(outerFile.bytes(), outerFile.size(),
                          [&] { sumAll(outerFile.bytes() + outerFile.page(), 1); }));
}

}  // namespace
}  // namespace zel::platform
