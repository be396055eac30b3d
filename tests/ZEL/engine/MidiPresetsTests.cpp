/*
 * Checks how a controller finds its mapping preset: reading the device name out of a preset's
 * text, choosing the preset name that best fits a connected device, and loading the shipped
 * presets by name. The functions work on plain strings, so no MIDI device is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ZEL/engine/MidiPresets.h"

namespace zel {
namespace {

TEST(MidiPresets, PresetNameIsTheSecondWordOfTheFirstDeviceLine) {
  struct Case {
    QString text;
    std::optional<QString> name;
  };
  // Lines may end in CR LF, vertical tab, form feed, U+0085, U+2028 or U+2029. The word "device"
  // must be the whole first word in lower case, and a line without a second word is passed over
  // for the next one. Some literals are split because the d of "device" would otherwise be read as
  // part of the hex escape.
  const Case cases[] = {
      {"zel-mapping 1\ndevice DDJ-FLX4\n", "DDJ-FLX4"},
      {"device X1 MIDI", "X1"},
      {"zel-mapping 1\r\n\r\n  device \t Deck  Pro\r\n", "Deck"},
      {QString("a\x0B" "device VT\x0C" "device FF"), "VT"},
      {QString("x") + QChar(0x85) + "device NEL", "NEL"},
      {QString("x") + QChar(0x2028) + "device LS" + QChar(0x2029) + "device PS", "LS"},
      {"device\ndevice\tTab", "Tab"},
      {"# device Comment\ndevice Real", "Real"},
      {"devices X\nDevice Y\nbind device Z", std::nullopt},
      {"device", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(presetName(c.text), c.name) << c.text.toStdString();
}

TEST(MidiPresets, TheLongestNameContainedInTheDeviceWinsWhateverTheCase) {
  struct Case {
    QString device;
    QStringList names;
    std::optional<QString> preset;
  };
  // The result keeps the list's spelling, not the device's. "DDJ-1000SRT MIDI 1" contains both
  // "DDJ-1000" and "DDJ-1000SRT"; taking the longest stops the shorter name from claiming it.
  const Case cases[] = {
      {"Deck Pro Mk2 MIDI", {"PRO", "Deck Pro MK2"}, "Deck Pro MK2"},
      {"Deck Pro Mk2 MIDI", {"PRO"}, "PRO"},
      {"Deck Pro Mk2 MIDI", {"Deck Pro MK3"}, std::nullopt},
      // Equal lengths: ascending order, whatever order the list came in.
      {"AB CD", {"CD", "AB"}, "AB"},
      {"DDJ-1000SRT MIDI 1", builtInMidiPresetNames(), "DDJ-1000SRT"},
      {"DDJ-1000 MIDI 1", builtInMidiPresetNames(), "DDJ-1000"},
      {"ddj-flx4", builtInMidiPresetNames(), "DDJ-FLX4"},
      {"Keyboard", builtInMidiPresetNames(), std::nullopt},
      {"", {"PRO"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchingMidiPreset(c.device, c.names), c.preset) << c.device.toStdString();
  }
}

TEST(MidiPresets, ShippedPresetsAreSortedAndNameTheirOwnDevice) {
  const QStringList names = builtInMidiPresetNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Other names may be in the list too; these eight must be, and the device line in each text must
  // equal the name it is loaded by.
  for (const char* shipped : {"DDJ-1000", "DDJ-1000SRT", "DDJ-800", "DDJ-FLX4", "DDJ-RB",
                              "DDJ-RR", "DDJ-SR2", "DDJ-SX3"}) {
    ASSERT_TRUE(names.contains(shipped)) << shipped;
    const MidiPresetText preset = readBuiltInMidiPreset(shipped);
    ASSERT_EQ(preset.status, MidiPresetText::Status::Read) << shipped;
    EXPECT_EQ(presetName(preset.text), QString(shipped));
  }
}

TEST(MidiPresets, OnlyShippedNamesAreReadAndOnlyAsUtf8) {
  struct Case {
    QString name;
    MidiPresetText::Status status;
  };
  // A name has to match a shipped one exactly. Other case, a path or an added extension gives
  // Missing, even where the path would lead to a real preset.
  const Case cases[] = {
      {"DDJ-FLX4", MidiPresetText::Status::Read},
      {"TEST-LATIN1", MidiPresetText::Status::NotUtf8},
      {"ddj-flx4", MidiPresetText::Status::Missing},
      {"../presets/DDJ-FLX4", MidiPresetText::Status::Missing},
      {"../../x", MidiPresetText::Status::Missing},
      {"DDJ-FLX4.zelmap", MidiPresetText::Status::Missing},
      {"", MidiPresetText::Status::Missing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readBuiltInMidiPreset(c.name).status, c.status) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace zel
