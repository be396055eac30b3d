/*
 * Reads and writes controller mappings as line-based text. `read` feeds each line to a `Reader`,
 * which insists on the header first, then parses keywords, counts the lines it cannot use and goes
 * on. Bindings go through `IndexedMapping`, which finds collisions by control and marks replaced
 * entries until `finish` removes them. `write` emits the same fields in the order `parseFields`
 * expects, and escapes labels so that they read back as labels. Changes to one side of the format
 * therefore need the matching change on the other.
 */
#include "controllers/midi/MidiMapping.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace zel {

namespace {

constexpr std::string_view kHeaderWord = "zel-mapping";
constexpr const char* kNotAMapping = "not a ZEL mapping file";
// Small enough for every accepted integer to fit an `int32_t`, and for one more digit never to
// overflow the 64-bit sum in `parseInteger`.
constexpr int64_t kMaxIntegerMagnitude = 100'000'000;
constexpr int kMaxExponent = 308;
// Numbers are written with ten significant digits; these bounds keep every
// value that is read writable in a form that reads back.
constexpr double kLargestNumber = 1e308;
constexpr double kSmallestNumber = 1e-307;
// The required words of a bind line, from port to param; options and the label follow them.
constexpr size_t kBindFields = 12;
constexpr char kLabelEscape = '\\';

constexpr const char* kCommentBlock =
    "# bind <port> <kind> <channel> <number> <action> <slot> <mode> <relative> <min> <max> "
    "<step> <param> [mod=N] [cc14=N] <label>\n"
    "#   mod=N fires only while a control bound to `modifier` with param N\n"
    "#   is held. That is how one pad is both a hot cue and a deck selector.\n"
    "#   cc14=N pairs this CC MSB with LSB CC N, applied once on the LSB.\n"
    "#   port -1 matches any, which is what learn writes: port numbers move\n"
    "#   when devices are replugged.\n"
    "#   slot is a position within the controller's bank, not a deck.\n";

struct KindName {
  uint8_t kind;
  const char* name;
};

// Lookup order.
constexpr KindName kKindNames[] = {{kMidiKindNote, "note"},   {kMidiKindCc, "cc"},
                                   {kMidiKindPitch, "pitch"}, {kMidiKindPressure, "touch"},
                                   {kMidiKindPoly, "poly"},   {kMidiKindProgram, "program"}};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Walks a line word by word; what is left stays whole for labels and names.
struct Words {
  // A view into the caller's text, which must outlive this and the words taken from it.
  std::string_view rest;

  std::string_view remainder() {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // Trailing blanks are kept, so they become part of a label or device name.
    return rest;
  }
  // An empty result means the line has no more words.
  std::string_view next() {
    remainder();
    size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
  }
};

// Accepts one optional sign and decimal digits, nothing else. `out` is set even when the range
// check fails: "128" for 0-127 returns false with 128 in `out`, so callers must look at the result
// first.
bool parseInteger(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so even a very long run of digits is refused before it can
    // overflow.
    if (magnitude > kMaxIntegerMagnitude) return false;
  }
  out = negative ? -magnitude : magnitude;
  return out >= low && out <= high;
}

size_t countDigits(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - from;
}

// Sign, digits, an optional point with digits, an optional exponent.
bool isDecimalForm(std::string_view text) {
  // Traced for "-.5e3": the sign moves `at` to 1, there are no whole digits, one fraction digit,
  // and exponent 3 ends the text, so it passes. "5." passes too, but "." has no digit and fails.
  size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  const size_t whole = countDigits(text, at);
  at += whole;
  size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    fraction = countDigits(text, at + 1);
    at += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t digits = countDigits(text, at);
    if (digits == 0) return false;
    int exponent = 0;
    for (size_t i = at; i < at + digits; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Stops early so that a long exponent cannot overflow the int.
      if (exponent > kMaxExponent) return false;
    }
    at += digits;
  }
  return at == text.size();
}

// The form is checked first because `from_chars` would also accept "inf" and "nan".
bool parseDecimal(std::string_view text, double& out) {
  if (!isDecimalForm(text)) return false;
  // `from_chars` does not take a leading plus.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  const double magnitude = std::fabs(value);
  // Zero is allowed although it lies below the smallest magnitude.
  if (magnitude != 0.0 && (magnitude < kSmallestNumber || magnitude > kLargestNumber)) {
    return false;
  }
  out = value;
  return true;
}

// Known names come first, then a plain number from 0 to 255, which is how `kindText` writes a kind
// that has no name.
bool parseKind(std::string_view text, uint8_t& kind) {
  for (const KindName& named : kKindNames) {
    if (text == named.name) {
      kind = named.kind;
      return true;
    }
  }
  int64_t value = 0;
  if (!parseInteger(text, 0, 255, value)) return false;
  kind = static_cast<uint8_t>(value);
  return true;
}

std::string kindText(uint8_t kind) {
  for (const KindName& named : kKindNames) {
    if (named.kind == kind) return named.name;
  }
  return std::to_string(kind);
}

void appendNumber(std::string& text, double value) {
  // Ten significant digits need at most 17 characters, as in "-1.234567891e-307".
  char buffer[32];
  // to_chars ignores the process locale, so a comma never replaces the point.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
  text.append(buffer, result.ptr);
}

// Device names and labels come from outside: a line break would inject lines.
// Leading blanks go too, as a reader skips them.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // For a line of blanks the search gives `npos`, and the erase then empties the line.
  line.erase(0, line.find_first_not_of(" \t"));
  return line;
}

bool isOption(std::string_view word) {
  return word.substr(0, 4) == "mod=" || word.substr(0, 5) == "cc14=";
}

// A label that would read back as an option, or that starts with the escape
// itself, is written after one backslash, which the reader takes off.
std::string escapedLabel(std::string_view label) {
  // Blanks must be stripped before the test, as they could hide an option: " mod=x" becomes
  // "mod=x" and is written as "\mod=x".
  std::string line = oneLine(label);
  if (isOption(line) || line.starts_with(kLabelEscape)) line.insert(line.begin(), kLabelEscape);
  return line;
}

std::string unescapedLabel(std::string_view label) {
  if (label.starts_with(kLabelEscape)) label.remove_prefix(1);
  return std::string(label);
}

// The label goes last because it may contain blanks. A modifier of 0 and a negative `cc14` mean
// none and are left out.
void writeBind(std::string& text, const MidiBinding& b) {
  text += "bind " + std::to_string(b.port) + ' ' + kindText(b.kind) + ' ' +
          std::to_string(b.channel) + ' ' + std::to_string(b.number) + ' ' +
          midiActionName(b.action) + ' ' + std::to_string(b.slot) + ' ' + midiModeName(b.mode) +
          ' ' + midiRelativeName(b.relative);
  for (double number : {b.min, b.max, b.step, b.param}) {
    text += ' ';
    appendNumber(text, number);
  }
  if (b.modifier != 0) text += " mod=" + std::to_string(b.modifier);
  if (b.cc14 >= 0) text += " cc14=" + std::to_string(b.cc14);
  text += ' ' + escapedLabel(b.label) + '\n';
}

bool parseAction(std::string_view text, uint16_t& action) {
  const std::string name(text);
  action = midiActionFromName(name.c_str());
  // 0 is both the result for "none" and the sign of an unknown name, so the text decides which it
  // was.
  return action != 0 || name == "none";
}

// Fills the twelve required fields. On false `b` may be partly filled, so the caller must discard
// it.
bool parseFields(Words& words, MidiBinding& b) {
  std::string_view field[kBindFields];
  for (std::string_view& f : field) {
    f = words.next();
    if (f.empty()) return false;
  }
  int64_t port = 0, channel = 0, number = 0, slot = 0;
  uint8_t mode = 0, relative = 0;
  // The ranges given here are what make the narrowing casts below lossless.
  const bool parsed = parseInteger(field[0], -1, 127, port) && parseKind(field[1], b.kind) &&
                      parseInteger(field[2], 0, 15, channel) &&
                      parseInteger(field[3], 0, 127, number) && parseAction(field[4], b.action) &&
                      parseInteger(field[5], -kMaxIntegerMagnitude, kMaxIntegerMagnitude, slot) &&
                      parseMidiMode(std::string(field[6]).c_str(), mode) &&
                      parseMidiRelative(std::string(field[7]).c_str(), relative) &&
                      parseDecimal(field[8], b.min) && parseDecimal(field[9], b.max) &&
                      parseDecimal(field[10], b.step) && parseDecimal(field[11], b.param);
  if (!parsed) return false;
  b.port = static_cast<int8_t>(port);
  b.channel = static_cast<uint8_t>(channel);
  b.number = static_cast<uint8_t>(number);
  b.slot = static_cast<int32_t>(slot);
  b.mode = mode;
  b.relative = relative;
  return true;
}

// Expects a word that `isOption` accepted, so anything but "mod=" is "cc14=". The fields must be
// parsed already, because the cc14 check depends on the binding's mode, number and kind.
bool parseOption(std::string_view word, bool& seenMod, bool& seenCc14, MidiBinding& b) {
  int64_t value = 0;
  if (word.substr(0, 4) == "mod=") {
    // A repeated option or "mod=0" makes the whole line invalid, as 0 stands for no modifier.
    if (seenMod || !parseInteger(word.substr(4), 1, 255, value)) return false;
    seenMod = true;
    b.modifier = static_cast<uint8_t>(value);
    return true;
  }
  const bool continuous = b.mode == static_cast<uint8_t>(MidiMode::Absolute) ||
                          b.mode == static_cast<uint8_t>(MidiMode::Relative);
  // A pair needs two different controllers, and only a CC binding in absolute or relative mode can
  // have one.
  if (seenCc14 || !parseInteger(word.substr(5), 0, 127, value) || value == b.number ||
      b.kind != kMidiKindCc || !continuous) {
    return false;
  }
  seenCc14 = true;
  b.cc14 = static_cast<int32_t>(value);
  return true;
}

// The words after "bind"; false for a line to skip.
bool parseBind(Words words, MidiBinding& b) {
  if (!parseFields(words, b)) return false;
  bool seenMod = false, seenCc14 = false;
  while (true) {
    // Looks at the next word on a copy and moves on only if it is an option, so the first word of
    // the label is not lost. "mod=3 Play" gives modifier 3 and label "Play".
    Words ahead = words;
    const std::string_view word = ahead.next();
    if (!isOption(word)) break;
    if (!parseOption(word, seenMod, seenCc14, b)) return false;
    words = ahead;
  }
  b.label = unescapedLabel(words.remainder());
  return true;
}

// Adds bindings as MidiMapping::addOrReplace does, but meets only the
// bindings on the new one's controls, so reading is linear in the lines.
class IndexedMapping {
 public:
  // The mapping must be empty at this point: bindings already in it would be missing from the
  // index and from `erased_`.
  explicit IndexedMapping(MidiMapping& mapping) : mapping_(mapping) {}

  // Replaces the earliest colliding binding in place and marks the others for removal; without a
  // collision the binding is appended.
  void addOrReplace(const MidiBinding& binding) {
    std::vector<size_t> colliding;
    for (const uint32_t key : keys(binding)) {
      for (const size_t at : byControl_[key]) {
        // The key only narrows the search; `collides` still decides.
        if (MidiBinding::collides(mapping_.bindings[at], binding)) colliding.push_back(at);
      }
    }
    // A binding with two controls can be found under both keys, so positions are sorted and made
    // unique. Sorting also puts the earliest position in front.
    std::sort(colliding.begin(), colliding.end());
    colliding.erase(std::unique(colliding.begin(), colliding.end()), colliding.end());
    if (colliding.empty()) {
      mapping_.bindings.push_back(binding);
      erased_.push_back(false);
      index(mapping_.bindings.size() - 1);
      return;
    }
    // Must run before the slot is overwritten, as the keys are computed from the old binding.
    for (const size_t at : colliding) unindex(at);
    // Marked rather than erased, because erasing would shift the positions stored in the index.
    for (size_t i = 1; i < colliding.size(); ++i) erased_[colliding[i]] = true;
    mapping_.bindings[colliding.front()] = binding;
    index(colliding.front());
  }

  // Takes the replaced bindings out, keeping the order of the rest.
  void finish() {
    // Closes the gaps in one pass: with the second of three bindings erased, the third moves to
    // index 1 and the size becomes 2. The index is stale afterwards, so no binding may be added
    // after this.
    size_t kept = 0;
    for (size_t i = 0; i < mapping_.bindings.size(); ++i) {
      if (erased_[i]) continue;
      if (kept != i) mapping_.bindings[kept] = std::move(mapping_.bindings[i]);
      ++kept;
    }
    mapping_.bindings.resize(kept);
  }

 private:
  // The binding's controls under its modifier; the same key may come twice.
  static std::array<uint32_t, 2> keys(const MidiBinding& binding) {
    const std::array<int32_t, 2> controls = binding.controls();
    // The modifier fills the top byte, so equal controls under different modifiers get different
    // keys.
    const uint32_t modifier = uint32_t{binding.modifier} << 24;
    // A binding with one control repeats it, which `index` recognises and stores once.
    const int32_t second = controls[1] >= 0 ? controls[1] : controls[0];
    return {modifier | static_cast<uint32_t>(controls[0]),
            modifier | static_cast<uint32_t>(second)};
  }
  void index(size_t at) {
    const std::array<uint32_t, 2> both = keys(mapping_.bindings[at]);
    byControl_[both[0]].push_back(at);
    if (both[1] != both[0]) byControl_[both[1]].push_back(at);
  }
  void unindex(size_t at) {
    for (const uint32_t key : keys(mapping_.bindings[at])) std::erase(byControl_[key], at);
  }

  MidiMapping& mapping_;
  std::unordered_map<uint32_t, std::vector<size_t>> byControl_;
  std::vector<bool> erased_;
};

struct Reader {
  MidiMapping parsed;
  // Holds a reference to `parsed`, which therefore has to be declared first; a copied or moved
  // `Reader` would still point at the old one.
  IndexedMapping indexed{parsed};
  MidiMappingLoad load;
  bool headerSeen = false;

  // False when the text is not a mapping.
  bool line(std::string_view text) {
    // Lines are split at "\n", so files with "\r\n" endings leave a "\r" here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty() || text.front() == '#') return true;
    Words words{text};
    const std::string_view first = words.next();
    if (first.empty()) return true;
    if (!headerSeen) {
      // The first line that is neither blank nor a comment must start with the header word. What
      // follows the word is not checked.
      headerSeen = first == kHeaderWord;
      return headerSeen;
    }
    if (first == kHeaderWord) return true;
    // A bad line is counted and skipped, so it does not cost the rest of the mapping.
    if (!keyword(first, words)) ++load.linesSkipped;
    return true;
  }

  bool keyword(std::string_view first, Words& words) {
    if (first == "device") {
      const std::string_view name = words.remainder();
      // An empty name leaves an earlier device line in force; otherwise the last one wins.
      if (!name.empty()) parsed.device = std::string(name);
      return true;
    }
    if (first == "channels") {
      int64_t channels = 0;
      if (!parseInteger(words.next(), 1, 16, channels)) return false;
      parsed.channels = static_cast<int32_t>(channels);
      return true;
    }
    MidiBinding binding;
    if (first != "bind" || !parseBind(words, binding)) return false;
    indexed.addOrReplace(binding);
    // Counts lines, including those that replaced an earlier binding, so it can exceed the number
    // of bindings in the result.
    ++load.bindingsRead;
    return true;
  }
};

}  // namespace

// Puts the binding in the place of the first match and erases further ones, which keeps the order
// of the rest; without a match it is appended. The result tells whether anything was replaced.
bool MidiMapping::addOrReplace(const MidiBinding& binding) {
  bool replaced = false;
  for (auto it = bindings.begin(); it != bindings.end();) {
    if (it->modifier != binding.modifier || !MidiBinding::collides(*it, binding)) {
      ++it;
    } else if (!replaced) {
      *it++ = binding;
      replaced = true;
    } else {
      // `erase` returns the following element, so the iterator is not advanced here.
      it = bindings.erase(it);
    }
  }
  if (!replaced) bindings.push_back(binding);
  return replaced;
}

std::string MidiMapping::write(const MidiMapping& mapping) {
  std::string text = std::string(kHeaderWord) + " 1\n" + kCommentBlock;
  if (const std::string device = oneLine(mapping.device); !device.empty()) {
    text += "device " + device + '\n';
  }
  text += "channels " + std::to_string(mapping.channels) + '\n';
  for (const MidiBinding& binding : mapping.bindings) writeBind(text, binding);
  return text;
}

// `out` is assigned only on success; without a header, as with empty text, the caller's mapping
// stays as it was.
MidiMappingLoad MidiMapping::read(std::string_view text, MidiMapping& out) {
  Reader reader;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a line break; the remaining text is then consumed whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!reader.line(line)) break;
  }
  if (!reader.headerSeen) {
    reader.load = MidiMappingLoad{};
    reader.load.error = kNotAMapping;
    return reader.load;
  }
  // Has to come before the move below, or the replaced bindings would end up in the result.
  reader.indexed.finish();
  reader.load.ok = true;
  out = std::move(reader.parsed);
  return reader.load;
}

}  // namespace zel
