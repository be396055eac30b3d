// The device line of a stored mapping and the device name a port reports:
// any bytes give no preset or one that the rules allow, never a crash.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "ZEL/engine/MidiPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<QString> name = zel::presetName(text);
  if (name) {
    if (name->isEmpty() || !text.contains(*name)) __builtin_trap();
    for (const QChar c : *name) {
      if (c.isSpace()) __builtin_trap();
    }
  }
  const QStringList names = {"DDJ-1000", "DDJ-1000SRT", "DDJ-FLX4", "PRO", name.value_or("X1")};
  const std::optional<QString> preset = zel::matchingMidiPreset(text, names);
  if (preset && (!names.contains(*preset) || !text.toUpper().contains(preset->toUpper()))) {
    __builtin_trap();
  }
  return 0;
}
