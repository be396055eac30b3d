/*
 * Lists the preset files in the resources, matches their names against a device or a mapping text,
 * and reads a preset's text. The list of names is also the gate for reading, so a name outside it
 * never reaches the file system.
 */
#include "ZEL/engine/MidiPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

namespace zel {
namespace {

const char* const kPresetFolder = ":/presets";
const char* const kPresetSuffix = "zelmap";

// Line feed, carriage return, vertical tab, form feed, next line, line and
// paragraph separators.
bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x0A || u == 0x0D || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
         u == 0x2029;
}

// The line's first two words, split at white space.
QStringList firstTwoWords(QStringView line) {
  // Leading white space is skipped and a word is added only when it has characters, so a blank
  // line gives an empty list and "device" alone gives one word.
  QStringList words;
  qsizetype at = 0;
  while (words.size() < 2 && at < line.size()) {
    while (at < line.size() && line[at].isSpace()) ++at;
    const qsizetype begin = at;
    while (at < line.size() && !line[at].isSpace()) ++at;
    if (at > begin) words << line.mid(begin, at - begin).toString();
  }
  return words;
}

}  // namespace

QStringList builtInMidiPresetNames() {
  QStringList names;
  const QDir folder(QString::fromUtf8(kPresetFolder));
  for (const QFileInfo& file : folder.entryInfoList(QDir::Files)) {
    // Only the last suffix is cut off: "a.b.zelmap" gives the name "a.b", which
    // readBuiltInMidiPreset can join back into the same file name.
    if (file.suffix() == QLatin1String(kPresetSuffix)) names << file.completeBaseName();
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<QString> matchingMidiPreset(const QString& device, const QStringList& names) {
  const QString upper = device.toUpper();
  QStringList ordered = names;
  std::sort(ordered.begin(), ordered.end());
  // Being stable, this sort keeps the ascending order among equal lengths. With "MIX" and "MIX 2",
  // the device "Mix 2 MIDI" contains both, and the longer "MIX 2" is tried first and wins.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& name : ordered) {
    if (upper.contains(name.toUpper())) return name;
  }
  return std::nullopt;
}

std::optional<QString> presetName(const QString& mappingText) {
  qsizetype start = 0;
  while (start <= mappingText.size()) {
    qsizetype end = start;
    while (end < mappingText.size() && !isLineBreak(mappingText[end])) ++end;
    const QStringList words = firstTwoWords(QStringView(mappingText).mid(start, end - start));
    if (words.size() >= 2 && words[0] == QLatin1String("device")) return words[1];
    // Steps over the one break character. A carriage return and line feed pair therefore yields an
    // extra empty line, which has no words and is passed over.
    start = end + 1;
  }
  return std::nullopt;
}

MidiPresetText readBuiltInMidiPreset(const QString& name) {
  if (!builtInMidiPresetNames().contains(name)) return {};
  QFile file(QStringLiteral("%1/%2.%3").arg(kPresetFolder, name, kPresetSuffix));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(file.readAll());
  // The decoder works only when its result is converted to the QString above, so the error flag
  // means something only after that line.
  if (decoder.hasError()) return {MidiPresetText::Status::NotUtf8, {}};
  return {MidiPresetText::Status::Read, text};
}

}  // namespace zel
