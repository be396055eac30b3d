#pragma once

// The controller presets that ship among the application's resources
// (":/presets/<name>.zelmap", mapping text in UTF-8) and the pure rules that
// pick one for a device or a stored mapping. No state.

#include <QString>
#include <QStringList>
#include <optional>

namespace zel {

// Every preset's name, ascending.
QStringList builtInMidiPresetNames();

// The preset whose upper-cased name the upper-cased device name contains,
// longest first (equal lengths in ascending order); none when no name fits.
std::optional<QString> matchingMidiPreset(const QString& device,
                                          const QStringList& names = builtInMidiPresetNames());

// The second word of the first line that reads "device <name> ..."; none
// when no line does.
std::optional<QString> presetName(const QString& mappingText);

struct MidiPresetText {
  enum class Status { Missing, NotUtf8, Read };
  Status status = Status::Missing;
  QString text;
};

// A preset's text. Only names of shipped presets are looked up: a name is
// never joined into a path that it could lead elsewhere.
MidiPresetText readBuiltInMidiPreset(const QString& name);

}  // namespace zel
