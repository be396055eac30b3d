/*
 * Turns a set into JSON text and back. Writing appends ready-made key fragments and quoted values
 * to one string in a fixed order. Reading builds a value tree, checks format and version, then the
 * metadata, then the three arrays, and fills a fresh document that replaces the target only after
 * validateSet accepts it. Member names are spelled out separately in the writer and the readers,
 * so a change on one side needs the same change on the other.
 */
#include "sets/SetJson.h"

#include "sets/JsonWriter.h"

namespace zel {
namespace {

// Seventeen significant digits are enough to tell any two doubles apart: 0.1 + 0.2 reads
// 0.30000000000000004, where fifteen digits would give 0.3.
constexpr int kSetNumberDigits = 17;

class SetWriter {
 public:
  explicit SetWriter(size_t reserve) { out_.reserve(reserve); }

  SetWriter& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  // `key` goes out as given, so it must already hold its quotes, colon and any leading comma; only
  // `value` is quoted.
  SetWriter& text(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += jsonQuote(value);
    return *this;
  }
  SetWriter& number(std::string_view key, double value) {
    out_ += key;
    appendNumber(out_, value, kSetNumberDigits);
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

const char* kindText(uint32_t kind) { return kind == kSetKindAudio ? "audio" : "video"; }

// Writes "<name>":[ then each record on its own line, then the closing bracket.
template <typename Record, typename WriteOne>
void writeList(SetWriter& out, std::string_view opening, const std::vector<Record>& records,
               WriteOne writeOne) {
  out.raw(opening);
  // The comma goes in front of each record after the first, so none trails; an empty list gives
  // just its opening and closing brackets.
  for (size_t i = 0; i < records.size(); ++i) {
    out.raw(i == 0 ? "\n    {" : ",\n    {");
    writeOne(records[i]);
    out.raw("}");
  }
  out.raw("\n  ]");
}

bool fail(std::string* error, std::string sentence) {
  if (error) *error = std::move(sentence);
  return false;
}

// Reading stops at the first member that fails and may leave the record half filled; parseSetJson
// then drops the whole document.
bool readMedia(const JsonValue& item, SetDocument::Media& media) {
  return item.stringMember("id", media.id) && item.stringMember("path", media.path) &&
         item.stringMember("title", media.title) &&
         item.numberMember("durationSeconds", media.durationSeconds) &&
         item.numberMember("bpm", media.bpm) && readSetKind(item, media.kind);
}

bool readLane(const JsonValue& item, SetDocument::Lane& lane) {
  return item.stringMember("id", lane.id) && item.stringMember("name", lane.name) &&
         readSetKind(item, lane.kind);
}

bool readClip(const JsonValue& item, SetDocument::Clip& clip) {
  return item.stringMember("id", clip.id) && item.stringMember("mediaId", clip.mediaId) &&
         item.stringMember("laneId", clip.laneId) && item.numberMember("startBeat", clip.startBeat) &&
         item.numberMember("sourceInSeconds", clip.sourceInSeconds) &&
         item.numberMember("sourceOutSeconds", clip.sourceOutSeconds);
}

template <typename Record, typename ReadOne>
bool readList(const JsonValue& array, std::vector<Record>& out, ReadOne readOne) {
  out.reserve(array.items.size());
  for (const JsonValue& item : array.items) {
    if (!readOne(item, out.emplace_back())) return false;
  }
  return true;
}

bool readFormat(const JsonValue& root) {
  std::string format;
  // The version is read as a double, which holds 1 exactly, so the plain comparison works: 1.5 or
  // 2 is refused.
  double version = 0.0;
  return root.stringMember("format", format) && format == "RODUDIV" &&
         root.numberMember("version", version) && version == 1.0;
}

bool readMetadata(const JsonValue& root, SetDocument& document) {
  std::string mode;
  if (!root.stringMember("id", document.id) || !root.stringMember("name", document.name) ||
      !root.numberMember("baseBpm", document.baseBpm) ||
      !root.numberMember("durationSeconds", document.durationSeconds) ||
      !root.stringMember("playbackMode", mode)) {
    return false;
  }
  // An unknown mode is an error, not a fall back to manual.
  if (mode != "manual" && mode != "automatic") return false;
  document.playbackMode = mode == "automatic" ? kSetModeAutomatic : kSetModeManual;
  return true;
}

}  // namespace

std::string writeSetJson(const SetDocument& document) {
  // A size guess to cut regrowth, not a limit: 2 media, 3 lanes and 4 clips reserve 512 + 160 * 9
  // = 1952 bytes.
  SetWriter out(512 + 160 * (document.media.size() + document.lanes.size() + document.clips.size()));
  out.raw("{\n  \"format\":\"RODUDIV\",\"version\":1,\n  ")
      .text("\"id\":", document.id)
      .text(",\"name\":", document.name)
      .number(",\"baseBpm\":", document.baseBpm)
      .number(",\"durationSeconds\":", document.durationSeconds)
      .text(",\"playbackMode\":", document.playbackMode == kSetModeAutomatic ? "automatic" : "manual")
      .raw(",\n  ");
  writeList(out, "\"media\":[", document.media, [&](const SetDocument::Media& media) {
    out.text("\"id\":", media.id)
        .text(",\"path\":", media.path)
        .text(",\"title\":", media.title)
        .number(",\"durationSeconds\":", media.durationSeconds)
        .number(",\"bpm\":", media.bpm)
        .text(",\"kind\":", kindText(media.kind));
  });
  writeList(out, ",\"lanes\":[", document.lanes, [&](const SetDocument::Lane& lane) {
    out.text("\"id\":", lane.id).text(",\"name\":", lane.name).text(",\"kind\":", kindText(lane.kind));
  });
  writeList(out, ",\"clips\":[", document.clips, [&](const SetDocument::Clip& clip) {
    out.text("\"id\":", clip.id)
        .text(",\"mediaId\":", clip.mediaId)
        .text(",\"laneId\":", clip.laneId)
        .number(",\"startBeat\":", clip.startBeat)
        .number(",\"sourceInSeconds\":", clip.sourceInSeconds)
        .number(",\"sourceOutSeconds\":", clip.sourceOutSeconds);
  });
  out.raw("\n}\n");
  return out.take();
}

// `kind` changes only on an exact match; "Audio" with a capital is refused.
bool readSetKind(const JsonValue& object, uint32_t& kind) {
  std::string text;
  if (!object.stringMember("kind", text)) return false;
  if (text == "audio") {
    kind = kSetKindAudio;
  } else if (text == "video") {
    kind = kSetKindVideo;
  } else {
    return false;
  }
  return true;
}

bool parseSetJson(SetDocument& target, std::string_view text, std::string* error) {
  if (error) error->clear();
  JsonValue root;
  if (text.size() > kMaxSetFileBytes)
    return fail(error, "Set is not valid UTF-8 JSON, or exceeds the size limit.");
  size_t fault = 0;
  const char* limit = nullptr;
  if (!parseJsonText(text, root, &fault, &limit)) {
    // `limit` stays null unless the parser sets it, so it picks between two sentences: the limit
    // that was hit, or text that is not valid JSON.
    if (limit != nullptr) {
      return fail(error, std::string("Set is damaged or no ZEL set: its text ") + limit + " (at " +
                             textPosition(text, fault) + ").");
    }
    return fail(error, "Set is not valid UTF-8 JSON at " + textPosition(text, fault) + ".");
  }
  // Checked before the metadata, so a file of another version gets this sentence and not one about
  // missing members.
  if (!readFormat(root)) return fail(error, "Unsupported set format or version (expected RODUDIV 1).");
  SetDocument document;
  if (!readMetadata(root, document)) return fail(error, "Set metadata is missing or invalid.");
  const JsonValue* media = root.member("media", JsonValue::Array);
  const JsonValue* lanes = root.member("lanes", JsonValue::Array);
  const JsonValue* clips = root.member("clips", JsonValue::Array);
  if (media == nullptr || lanes == nullptr || clips == nullptr) {
    return fail(error, "Set needs media, lanes and clips arrays.");
  }
  if (!readList(*media, document.media, readMedia)) {
    return fail(error, "Media metadata is missing or invalid.");
  }
  if (!readList(*lanes, document.lanes, readLane)) return fail(error, "Lane metadata is missing or invalid.");
  if (!readList(*clips, document.clips, readClip)) return fail(error, "Clip metadata is missing or invalid.");
  // The readers only make sure that members can be read; the document's own rules are applied
  // here, still before `target` is touched.
  if (!validateSet(document, error)) return false;
  // The folder is not part of the JSON, so the target's own is carried over. Moving it after the
  // last failure keeps a refused parse from changing `target`.
  document.folder = std::move(target.folder);
  target = std::move(document);
  return true;
}

}  // namespace zel
