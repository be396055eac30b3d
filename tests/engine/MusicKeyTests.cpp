#include <gtest/gtest.h>

#include <string>

#include "engine/MusicKey.h"

namespace zel {
namespace {

constexpr uint16_t kNo = MusicKey::kNoKey;
uint16_t minor(int root) {
  return MusicKey::make(root, true);
}
uint16_t major(int root) {
  return MusicKey::make(root, false);
}

TEST(MusicKeyParse, CamelotCodes) {
  struct Case {
    const char* text;
    uint16_t expected;
  } cases[] = {
      {"8A", minor(9)},  {"8B", major(0)}, {"12a", minor(1)},    {"1B", major(11)},
      {"13A", kNo},      {"8A x", kNo},    {"  8A  ", minor(9)}, {"10b", major(2)},
      {"11A", minor(6)}, {"5a", minor(0)}, {"8", kNo},           {"8C", kNo},
      {"0A", kNo},       {"8AA", kNo},
  };
  for (const Case& c : cases) EXPECT_EQ(MusicKey::parse(c.text), c.expected) << c.text;
}

TEST(MusicKeyParse, OpenKeyCodes) {
  struct Case {
    const char* text;
    uint16_t expected;
  } cases[] = {
      {"1d", major(0)},  {"2d", major(7)}, {"6d", major(11)},  {"12d", major(5)},
      {"1m", minor(9)},  {"2m", minor(4)}, {"6m", minor(8)},   {"12m", minor(2)},
      {"10M", minor(0)}, {"3D", major(2)}, {" 7m ", minor(3)}, {"13m", kNo},
      {"0d", kNo},       {"1md", kNo},     {"1m x", kNo},      {"1", kNo},
  };
  for (const Case& c : cases) EXPECT_EQ(MusicKey::parse(c.text), c.expected) << c.text;
  // Each Open Key code names the same key as its Camelot twin, seven numbers on.
  for (int number = 1; number <= 12; ++number) {
    const int camelot = (number + 6) % 12 + 1;
    const std::string open = std::to_string(number);
    const std::string twin = std::to_string(camelot);
    EXPECT_EQ(MusicKey::parse((open + "d").c_str()), MusicKey::parse((twin + "B").c_str())) << open;
    EXPECT_EQ(MusicKey::parse((open + "m").c_str()), MusicKey::parse((twin + "A").c_str())) << open;
  }
}

TEST(MusicKeyParse, NoteNames) {
  struct Case {
    const char* text;
    uint16_t expected;
  } cases[] = {
      {"F#m", minor(6)},    {"Bb", major(10)},     {"bbm", minor(10)},  {"A minor", minor(9)},
      {"Amaj", major(9)},   {"AmAj", kNo},         {"H", kNo},          {"", kNo},
      {"   ", kNo},         {"C", major(0)},       {"Cb", major(11)},   {"B#", major(0)},
      {"AMAJOR", major(9)}, {"Aminor ", minor(9)}, {"Am", minor(9)},    {"E m", minor(4)},
      {"Am7", kNo},         {"Ax", kNo},           {"\tG#M", minor(8)}, {"Amajx", kNo},
      {"Dbmin", minor(1)},
  };
  for (const Case& c : cases) EXPECT_EQ(MusicKey::parse(c.text), c.expected) << c.text;
  EXPECT_EQ(MusicKey::parse(nullptr), kNo);
}

TEST(MusicKeyShift, PicksTheSmallestFittingShift) {
  struct Case {
    uint16_t deck;
    uint16_t master;
    int masterShift;
    bool found;
    int shift;
  } cases[] = {
      {major(0), major(7), 0, true, 0},    // C is the subdominant of G
      {major(2), major(0), 0, true, -2},   // D to C
      {major(1), major(0), 0, true, -1},   // C# to C
      {minor(9), major(0), 0, true, 0},    // relative minor
      {minor(11), major(0), 0, true, -2},  // B minor to A minor
      {major(0), major(0), 2, true, 2},    // master shifted up to D: C to D
      {major(3), minor(0), 0, true, 0},    // Eb major is C minor's relative
      {kNo, major(0), 0, false, 0},       {major(0), kNo, 0, false, 0},
      {major(6), major(0), 0, true, 1},  // F# to G, the dominant
  };
  for (const Case& c : cases) {
    int shift = 99;
    EXPECT_EQ(MusicKey::shift(c.deck, c.master, c.masterShift, shift), c.found)
        << c.deck << " " << c.master;
    EXPECT_EQ(shift, c.shift) << c.deck << " " << c.master;
  }
}

TEST(MusicKeyShift, PrefersThePositiveShiftOnATie) {
  // Deck D minor (2), master E minor (4): targets 4, 11, 9; +2 reaches 4, -2 reaches 0.
  int shift = 0;
  ASSERT_TRUE(MusicKey::shift(minor(2), minor(4), 0, shift));
  EXPECT_EQ(shift, 2);
  // Deck F (5) to master D (2): targets 2, 9, 7; +2 gives 7 and -2 gives 3: +2.
  ASSERT_TRUE(MusicKey::shift(major(5), major(2), 0, shift));
  EXPECT_EQ(shift, 2);
}

}  // namespace
}  // namespace zel
