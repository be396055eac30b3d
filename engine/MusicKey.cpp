#include "engine/MusicKey.h"

namespace zel {
namespace {

// Minor root of each Camelot number 1..12; the B side is the relative major.
constexpr int kCamelotMinorRoot[12] = {8, 3, 10, 5, 0, 7, 2, 9, 4, 11, 6, 1};
// Open Key starts at C major (1d) and A minor (1m); each number is a fifth up.
constexpr int kOpenKeyMajorRoot = 0;
constexpr int kOpenKeyMinorRoot = 9;
constexpr int kFifth = 7;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

bool onlyBlanks(const char* p) {
  return *skipBlanks(p) == '\0';
}

int wrap12(int value) {
  const int r = value % 12;
  return r < 0 ? r + 12 : r;
}

// Camelot ("8A" minor, "8B" major) and Open Key ("1m" minor, "1d" major):
// a number 1..12, then the side letter directly.
uint16_t parseNumberedKey(const char* p) {
  int number = *p++ - '0';
  if (number == 1 && *p >= '0' && *p <= '2') number = 10 + (*p++ - '0');
  const char side = *p;
  if (side == '\0' || !onlyBlanks(p + 1)) return MusicKey::kNoKey;
  switch (side) {
    case 'A':
    case 'a':
      return MusicKey::make(kCamelotMinorRoot[number - 1], true);
    case 'B':
    case 'b':
      return MusicKey::make(wrap12(kCamelotMinorRoot[number - 1] + 3), false);
    case 'M':
    case 'm':
      return MusicKey::make(wrap12(kOpenKeyMinorRoot + kFifth * (number - 1)), true);
    case 'D':
    case 'd':
      return MusicKey::make(wrap12(kOpenKeyMajorRoot + kFifth * (number - 1)), false);
    default:
      return MusicKey::kNoKey;
  }
}

int naturalRoot(char letter) {
  switch (letter) {
    case 'C':
      return 0;
    case 'D':
      return 2;
    case 'E':
      return 4;
    case 'F':
      return 5;
    case 'G':
      return 7;
    case 'A':
      return 9;
    case 'B':
      return 11;
    default:
      return -1;
  }
}

bool startsWith(const char* p, const char* lower, const char* upper) {
  const bool isLower = p[0] == lower[0] && p[1] == lower[1];
  const bool isUpper = p[0] == upper[0] && p[1] == upper[1];
  return isLower || isUpper;
}

// Reads the mode word after "m"/"M"; -1 when the rest of the text is not valid.
int parseModeWord(const char* p) {
  int minor = 1;
  if (startsWith(p, "aj", "AJ")) {
    minor = 0;
    p += 2;
  } else if (startsWith(p, "in", "IN")) {
    p += 2;
  } else {
    return onlyBlanks(p) ? 1 : -1;
  }
  if (startsWith(p, "or", "OR")) p += 2;
  return onlyBlanks(p) ? minor : -1;
}

uint16_t parseNoteName(const char* p) {
  const char upper = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
  int root = naturalRoot(upper);
  if (root < 0) return MusicKey::kNoKey;
  ++p;
  if (*p == '#') {
    ++root;
    ++p;
  } else if (*p == 'B' || *p == 'b') {
    --root;
    ++p;
  }
  p = skipBlanks(p);
  if (*p == '\0') return MusicKey::make(wrap12(root), false);
  if (*p != 'm' && *p != 'M') return MusicKey::kNoKey;
  const int minor = parseModeWord(p + 1);
  if (minor < 0) return MusicKey::kNoKey;
  return MusicKey::make(wrap12(root), minor == 1);
}

}  // namespace

uint16_t MusicKey::parse(const char* text) {
  if (text == nullptr) return kNoKey;
  const char* p = skipBlanks(text);
  if (*p >= '1' && *p <= '9') return parseNumberedKey(p);
  return parseNoteName(p);
}

bool MusicKey::shift(uint16_t deckKey, uint16_t masterKey, int masterShift, int& shift) {
  shift = 0;
  const int deckRoot = root(deckKey);
  const int masterRoot = root(masterKey);
  if (deckRoot > 11 || masterRoot > 11) return false;
  const int c = wrap12(masterRoot + masterShift % 12);
  const bool deckMinor = isMinor(deckKey);
  const bool masterMinor = isMinor(masterKey);
  int targets[3] = {c, c + 7, c + 5};
  if (masterMinor && !deckMinor) {
    targets[0] = c + 3, targets[1] = c + 10, targets[2] = c + 8;
  } else if (!masterMinor && deckMinor) {
    targets[0] = c - 3, targets[1] = c + 4, targets[2] = c + 2;
  }
  // Smallest |i| first, the positive side before the negative one.
  constexpr int kOrder[5] = {0, 1, -1, 2, -2};
  for (const int i : kOrder) {
    const int shifted = wrap12(deckRoot + i);
    for (const int target : targets) {
      if (shifted == wrap12(target)) {
        shift = i;
        return true;
      }
    }
  }
  return false;
}

}  // namespace zel
