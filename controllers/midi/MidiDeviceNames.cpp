/*
 * Derives several forms of a MIDI device's name: a stable one for identifying it, its model and
 * unit number, and a short label for display. The stable name and the label share the removal of a
 * leading maker's name, with '-' or a space as the separator. The model and unit both come from
 * one parse of a trailing " #N".
 */
#include "controllers/midi/MidiDeviceNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace zel {

namespace {

constexpr size_t kMaxLabelBytes = 14;
constexpr std::string_view kFirstPortSuffix = "-MIDI-1";
// Longest first: "Pioneer DJ" before "Pioneer".
constexpr std::array<std::string_view, 3> kMakers = {"Pioneer DJ", "AlphaTheta", "Pioneer"};

bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view text, bool (*drop)(char)) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

bool sameIgnoringCase(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether `text` starts with `prefix`, ignoring case; a blank in the prefix
// matches `blank` in the text.
bool startsWithMaker(std::string_view text, std::string_view prefix, char blank) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char want = prefix[i] == ' ' ? blank : prefix[i];
    if (!sameIgnoringCase(text[i], want)) return false;
  }
  return true;
}

// The text after a leading maker's name and the separator after it; the
// text itself when no maker leads it.
std::string_view withoutMaker(std::string_view text, char blank) {
  for (std::string_view maker : kMakers) {
    if (!startsWithMaker(text, maker, blank)) continue;
    std::string_view rest = text.substr(maker.size());
    // The maker must end at a separator or at the end of the text, so a longer word that merely
    // begins with it stays whole.
    if (rest.empty() || rest.front() == blank) return rest.empty() ? rest : rest.substr(1);
  }
  return text;
}

bool endsIgnoringCase(std::string_view text, std::string_view suffix) {
  // The text must be longer than the suffix, so removing the suffix never leaves an empty name.
  return text.size() > suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - long(suffix.size()),
                    sameIgnoringCase);
}

// Where " #N" starts in "NAME #N", npos without a unit number; N in `unit`.
size_t unitMark(std::string_view device, int32_t& unit) {
  const size_t mark = device.rfind(" #");
  if (mark == std::string_view::npos) return mark;
  const std::string_view digits = device.substr(mark + 2);
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), unit);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || unit < 2) {
    return std::string_view::npos;
  }
  return mark;
}

}  // namespace

// "Deck 4 MIDI 1" becomes "Deck-4-MIDI-1" and then "Deck-4"; a second port keeps its "-MIDI-2".
std::string stableMidiDeviceName(std::string_view name) {
  std::string written(name);
  std::replace_if(
      written.begin(), written.end(),
      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '-');
  std::string_view stable = trimmed(written, [](char c) { return c == '-'; });
  // A name that is nothing but the maker is kept, since the rest would be empty.
  if (const std::string_view rest = withoutMaker(stable, '-'); !rest.empty()) stable = rest;
  if (endsIgnoringCase(stable, kFirstPortSuffix)) stable.remove_suffix(kFirstPortSuffix.size());
  return std::string(stable);
}

std::string_view midiDeviceModel(std::string_view device) {
  int32_t unit = 1;
  // Without a unit the mark is npos and substr returns the whole name. The result points into the
  // caller's text and must not outlive it.
  return device.substr(0, unitMark(device, unit));
}

int32_t midiDeviceUnit(std::string_view device) {
  int32_t unit = 1;
  return unitMark(device, unit) == std::string_view::npos ? 1 : unit;
}

std::string midiDeviceLabel(std::string_view device) {
  std::string_view label = trimmed(device, isBlank);
  label = trimmed(withoutMaker(label, ' '), isBlank);
  if (label.empty()) return "MIDI";
  return std::string(label.substr(0, kMaxLabelBytes));
}

}  // namespace zel
