// The buffer size a user chooses through ZEL_AUDIO_BUFFER_FRAMES.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/audio/BufferFrames.h"

namespace zel::platform {
namespace {

TEST(BufferFrames, TextGivesWholeFramesWithinTheRange) {
  struct Case {
    const char* text;
    std::optional<uint32_t> frames;
  };
  // Whole numbers outside 32 to 4096 are clamped, so "1" gives 32 and "9000" gives 4096, and a
  // number too long for an integer type still counts as too large. Text that is not digits from
  // end to end gives no value, so a sign, a leading space or a trailing letter rejects it whole.
  const Case cases[] = {
      {"256", 256u},
      {"32", 32u},
      {"4096", 4096u},
      {"1", 32u},
      {"0", 32u},
      {"9000", 4096u},
      {"99999999999999999999999", 4096u},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"128x", std::nullopt},
      {"-64", std::nullopt},
      {" 128", std::nullopt},
      {"12.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseBufferFrames(c.text), c.frames);
  }
}

TEST(BufferFrames, EnvironmentChoosesElse256) {
  struct Case {
    const char* value;  // null: unset
    uint32_t frames;
  };
  // Unusable text falls back to 256 like an unset variable, but 8192 is still a number and is
  // clamped to 4096.
  const Case cases[] = {{nullptr, 256}, {"64", 64}, {"large", 256}, {"8192", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      setenv(kBufferFramesVariable, c.value, 1);
    } else {
      unsetenv(kBufferFramesVariable);
    }
    EXPECT_EQ(chosenBufferFrames(), c.frames);
  }
  // The environment belongs to the process, so the last case's 8192 would reach later tests.
  unsetenv(kBufferFramesVariable);
}

}  // namespace
}  // namespace zel::platform
