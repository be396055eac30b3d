/*
 * Checks how the cache and data folders are derived from environment variables. Each case sets or
 * clears three variables through scoped guards, calls userFolders() and compares both paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/folders/UserFolders.h"

namespace zel::platform {
namespace {

// Sets or clears one variable for the test and restores it afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. The flag
    // tells an empty variable from an unset one.
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { hadOld_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  // Not copied, so the name must outlive the guard; string literals do.
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(UserFolders, FromTheXdgVariablesElseTheHomeFolder) {
  struct Case {
    const char* cacheHome;
    const char* dataHome;
    const char* home;
    std::string caches;
    std::string applicationSupport;
  };
  // An empty or relative XDG value counts as unset. Only the cache path gets the ZEL folder added,
  // and without an absolute home both paths are empty.
  const Case cases[] = {
      {"/x/cache", "/x/data", "/home/u", "/x/cache/ZEL", "/x/data"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/ZEL", "/home/u/.local/share"},
      {"relative", "", "/home/u", "/home/u/.cache/ZEL", "/home/u/.local/share"},
      {nullptr, nullptr, nullptr, "", ""},
      {nullptr, nullptr, "not/absolute", "", ""},
  };
  for (const Case& c : cases) {
    ScopedVariable cache("XDG_CACHE_HOME", c.cacheHome);
    ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    ScopedVariable home("HOME", c.home);
    const UserFolders folders = userFolders();
    EXPECT_EQ(folders.caches, c.caches) << (c.home ? c.home : "no home");
    EXPECT_EQ(folders.applicationSupport, c.applicationSupport);
  }
}

}  // namespace
}  // namespace zel::platform
