#include "library/rekordbox/RekordboxXml.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include "library/Playlist.h"
#include "library/rekordbox/TextEncoding.h"
#include "library/rekordbox/XmlReader.h"
#include "platform/files/RegularFile.h"

namespace zel {

namespace {

constexpr double kMinTempoBpm = 20.0;
constexpr double kMaxTempoBpm = 400.0;
constexpr int64_t kMaxBeatsPerBar = 16;
constexpr int32_t kDefaultBeatsPerBar = 4;
constexpr int64_t kMaxReservedTracks = 200000;
// A file is read this much at a time (more only for a longer token).
constexpr size_t kFileBlockBytes = size_t{1} << 20;

constexpr const char* kUnreadableFile = "could not read XML file";

RekordboxXml failed(std::string sentence) {
  RekordboxXml result;
  result.error = std::move(sentence);
  return result;
}

// "Metro": the integer before the first "/", when it is from 1 to 16.
int32_t beatsPerBarOf(std::string_view metro) {
  const size_t slash = metro.find('/');
  int64_t beats = 0;
  if (slash == std::string_view::npos || !parseLeadingLong(metro.substr(0, slash), beats) ||
      beats < 1 || beats > kMaxBeatsPerBar) {
    return kDefaultBeatsPerBar;
  }
  return static_cast<int32_t>(beats);
}

RekordboxXmlTempo tempoFrom(const XmlReader& xml) {
  RekordboxXmlTempo tempo;
  tempo.start = xml.attributeDouble("Inizio", 0.0);
  tempo.bpm = xml.attributeDouble("Bpm", 0.0);
  tempo.beat = xml.attributeLong("Battito", int32_t{1});
  tempo.beatsPerBar = beatsPerBarOf(xml.attributeView("Metro", "4/4"));
  return tempo;
}

RekordboxXmlMark markFrom(const XmlReader& xml) {
  RekordboxXmlMark mark;
  mark.name = xml.attribute("Name");
  mark.type = xml.attributeLong("Type", int32_t{0});
  mark.start = xml.attributeDouble("Start", 0.0);
  mark.end = xml.hasAttribute("End") ? xml.attributeDouble("End", 0.0) : -1.0;
  mark.num = xml.attributeLong("Num", int32_t{-1});
  return mark;
}

// One attribute of a TRACK into its field; unknown names are ignored.
void setTrackField(RekordboxXmlTrack& track, std::string_view name, std::string_view value,
                   std::string_view& location) {
  static const std::pair<std::string_view, std::string RekordboxXmlTrack::*> kTexts[] = {
      {"Name", &RekordboxXmlTrack::name},         {"Artist", &RekordboxXmlTrack::artist},
      {"Album", &RekordboxXmlTrack::album},       {"Genre", &RekordboxXmlTrack::genre},
      {"Composer", &RekordboxXmlTrack::composer}, {"Label", &RekordboxXmlTrack::label},
      {"Remixer", &RekordboxXmlTrack::remixer},   {"Comments", &RekordboxXmlTrack::comments},
      {"Tonality", &RekordboxXmlTrack::tonality}};
  static const std::pair<std::string_view, int32_t RekordboxXmlTrack::*> kWholes[] = {
      {"TrackID", &RekordboxXmlTrack::trackId}, {"SampleRate", &RekordboxXmlTrack::sampleRate},
      {"BitRate", &RekordboxXmlTrack::bitRate}, {"Year", &RekordboxXmlTrack::year},
      {"Rating", &RekordboxXmlTrack::rating},   {"PlayCount", &RekordboxXmlTrack::playCount}};
  for (const auto& [field, member] : kTexts) {
    if (name == field) {
      track.*member = value;
      return;
    }
  }
  for (const auto& [field, member] : kWholes) {
    if (name == field) {
      track.*member = leadingLongOr(value, int32_t{0});
      return;
    }
  }
  if (name == "AverageBpm") {
    track.averageBpm = leadingDoubleOr(value, 0.0);
  } else if (name == "TotalTime") {
    track.totalTime = leadingDoubleOr(value, 0.0);
  } else if (name == "Size") {
    track.size = leadingLongOr(value, int64_t{0});
  } else if (name == "Location") {
    location = value;
  }
}

// One pass over the tag's attributes, last to first, so that of a repeated
// name the first one counts.
RekordboxXmlTrack trackFrom(const XmlReader& xml) {
  RekordboxXmlTrack track;
  std::string_view location;
  for (auto attribute = xml.attributes.rbegin(); attribute != xml.attributes.rend(); ++attribute) {
    setTrackField(track, attribute->name, attribute->value, location);
  }
  track.location = fileUrlToPath(location);
  return track;
}

// How many beats a mark yields before `end`, at most `room`: beat 0 always,
// beat k while start + k * L lies below end - L / 2. Those times rise with k,
// so the count is found by stepping from its estimate, each time computed as
// the grid computes it.
uint32_t markBeatCount(const RekordboxXmlTempo& mark, double beatSeconds, double end, size_t room) {
  const auto fits = [&](size_t k) {
    return mark.start + static_cast<double>(k) * beatSeconds < end - beatSeconds / 2;
  };
  const double estimate = std::ceil((end - beatSeconds / 2 - mark.start) / beatSeconds);
  size_t count = estimate >= static_cast<double>(room) ? room
                 : estimate > 1.0                      ? static_cast<size_t>(estimate)
                                                       : 1;
  while (count < room && fits(count)) ++count;
  while (count > 1 && !fits(count - 1)) --count;
  return static_cast<uint32_t>(count);
}

BeatRun markRun(const RekordboxXmlTempo& mark, double beatSeconds, double end, size_t room) {
  const int32_t perBar = mark.beatsPerBar < 1 ? kDefaultBeatsPerBar : mark.beatsPerBar;
  const int32_t first = mark.beat >= 1 && mark.beat <= perBar ? mark.beat : 1;
  return {mark.start, mark.bpm, markBeatCount(mark, beatSeconds, end, room),
          static_cast<uint16_t>(first), static_cast<uint16_t>(perBar)};
}

// An open file's text handed to the reader a block at a time, so that a large
// collection is never held whole; closes the file.
class XmlFileBlocks {
 public:
  explicit XmlFileBlocks(int fd) : fd_(fd), buffer_(kFileBlockBytes) {}
  ~XmlFileBlocks() { ::close(fd_); }
  XmlFileBlocks(const XmlFileBlocks&) = delete;
  XmlFileBlocks& operator=(const XmlFileBlocks&) = delete;

  // Hands the reader its text from its position on, followed by as much of
  // the file as fits; false when the file could not be read.
  bool refill(XmlReader& xml);

 private:
  int fd_;
  std::vector<char> buffer_;
};

bool XmlFileBlocks::refill(XmlReader& xml) {
  const size_t kept = xml.size - xml.position;
  if (kept > 0) std::memmove(buffer_.data(), xml.data + xml.position, kept);
  // A token longer than half the buffer doubles it: each read adds as much.
  if (kept > buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
  size_t filled = kept;
  bool last = false;
  while (filled < buffer_.size() && !last) {
    const ssize_t got = ::read(fd_, buffer_.data() + filled, buffer_.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    last = got == 0;
    filled += static_cast<size_t>(got);
  }
  xml.setText(buffer_.data(), filled, last);
  return true;
}

class CollectionReader {
 public:
  CollectionReader(const char* data, size_t size) : xml_(data, size) {}
  // The reader asks `blocks` for the text as it goes.
  explicit CollectionReader(XmlFileBlocks& blocks) : xml_(nullptr, 0), blocks_(&blocks) {
    xml_.setText(nullptr, 0, false);
  }

  RekordboxXml run();

 private:
  bool startTag(bool empty);
  void endTag(std::string_view name);
  void finishTrack();
  void closeNode();
  void repair(std::string& text);
  void checkLocation(std::string& location);
  void reserveTracks(int64_t entries);

  XmlReader xml_;
  XmlFileBlocks* blocks_ = nullptr;
  RekordboxXml result_;
  bool sawRoot_ = false;
  bool inCollection_ = false;
  bool inTrack_ = false;
  bool inPlaylists_ = false;
  std::vector<RekordboxXmlNode> nodes_;
  RekordboxXmlTrack pending_;
  // The open track's marks, gathered in lists that keep their room from track
  // to track and copied once, at its exact size, when the track ends.
  std::vector<RekordboxXmlTempo> tempos_;
  std::vector<RekordboxXmlMark> marks_;
};

RekordboxXml CollectionReader::run() {
  for (;;) {
    const auto event = xml_.next();
    switch (event) {
      case XmlReader::StartElement:
      case XmlReader::EmptyElement:
        if (!startTag(event == XmlReader::EmptyElement)) return failed(playlistsTooDeepError());
        break;
      case XmlReader::EndElement:
        endTag(xml_.name);
        break;
      case XmlReader::NeedInput:
        if (blocks_ == nullptr || !blocks_->refill(xml_)) return failed(kUnreadableFile);
        break;
      case XmlReader::Error:
        return failed("XML parse error: " + xml_.error);
      case XmlReader::EndOfInput:
        if (!sawRoot_) return failed("not a rekordbox XML file (no DJ_PLAYLISTS element)");
        result_.ok = true;
        return std::move(result_);
      default:
        break;
    }
  }
}

// False when a playlist node would nest deeper than a stick's tree may: the
// top node plus kMaxPlaylistDepth levels below it.
bool CollectionReader::startTag(bool empty) {
  const std::string_view name = xml_.name;
  if (name == "PRODUCT") {
    result_.productName = xml_.attribute("Name");
    result_.productVersion = xml_.attribute("Version");
    result_.productCompany = xml_.attribute("Company");
  } else if (name == "COLLECTION") {
    inCollection_ = true;
    reserveTracks(xml_.attributeLong("Entries", int64_t{0}));
  } else if (name == "DJ_PLAYLISTS") {
    sawRoot_ = true;
  } else if (name == "PLAYLISTS") {
    inPlaylists_ = true;
  } else if (name == "TRACK" && inCollection_) {
    pending_ = trackFrom(xml_);
    tempos_.clear();
    marks_.clear();
    inTrack_ = true;
    if (empty) finishTrack();
  } else if (name == "TEMPO" && inTrack_) {
    tempos_.push_back(tempoFrom(xml_));
  } else if (name == "POSITION_MARK" && inTrack_) {
    marks_.push_back(markFrom(xml_));
  } else if (name == "NODE" && inPlaylists_) {
    if (nodes_.size() > kMaxPlaylistDepth) return false;
    nodes_.push_back({xml_.attribute("Name"), xml_.attributeLong("Type", int64_t{0}) == 0, {}, {}});
    repair(nodes_.back().name);
    if (empty) closeNode();
  } else if (name == "TRACK" && inPlaylists_ && !nodes_.empty()) {
    nodes_.back().trackKeys.push_back(xml_.attributeLong("Key", int32_t{0}));
  }
  return true;
}

void CollectionReader::endTag(std::string_view name) {
  if (name == "NODE") {
    if (!nodes_.empty()) closeNode();
  } else if (name == "TRACK" && inTrack_) {
    finishTrack();
  } else if (name == "COLLECTION") {
    inCollection_ = false;
  } else if (name == "PLAYLISTS") {
    inPlaylists_ = false;
  }
}

// Room for the tracks the collection announces, up to a bound: a false count
// costs no more than that room, which stays untouched.
void CollectionReader::reserveTracks(int64_t entries) {
  if (entries <= 0 || !result_.tracks.empty()) return;
  result_.tracks.reserve(static_cast<size_t>(std::min(entries, kMaxReservedTracks)));
}

void CollectionReader::repair(std::string& text) {
  if (repairUtf8Text(text)) ++result_.repairedTexts;
}

void CollectionReader::checkLocation(std::string& location) {
  if (location.find('\0') == std::string::npos) return;
  location.clear();
  ++result_.refusedLocations;
}

void CollectionReader::finishTrack() {
  for (std::string* text :
       {&pending_.name, &pending_.artist, &pending_.album, &pending_.genre, &pending_.composer,
        &pending_.label, &pending_.remixer, &pending_.comments, &pending_.tonality}) {
    repair(*text);
  }
  for (RekordboxXmlMark& mark : marks_) repair(mark.name);
  checkLocation(pending_.location);
  pending_.grid = tempoMarksToGrid(tempos_, pending_.totalTime);
  pending_.tempos.assign(tempos_.begin(), tempos_.end());
  pending_.marks.assign(std::make_move_iterator(marks_.begin()),
                        std::make_move_iterator(marks_.end()));
  result_.tracks.push_back(std::move(pending_));
  pending_ = RekordboxXmlTrack();
  inTrack_ = false;
}

void CollectionReader::closeNode() {
  RekordboxXmlNode node = std::move(nodes_.back());
  nodes_.pop_back();
  if (nodes_.empty()) {
    result_.playlists = std::move(node);
  } else {
    nodes_.back().children.push_back(std::move(node));
  }
}

// The marks that can be placed (a start that is not finite would break the
// sort), in time order: the marks themselves when they already are.
const std::vector<RekordboxXmlTempo>& placeableMarks(const std::vector<RekordboxXmlTempo>& tempos,
                                                     std::vector<RekordboxXmlTempo>& sorted) {
  const auto byStart = [](const RekordboxXmlTempo& a, const RekordboxXmlTempo& b) {
    return a.start < b.start;
  };
  const auto finite = [](const RekordboxXmlTempo& t) { return std::isfinite(t.start); };
  if (std::all_of(tempos.begin(), tempos.end(), finite) &&
      std::is_sorted(tempos.begin(), tempos.end(), byStart)) {
    return tempos;
  }
  sorted.reserve(tempos.size());
  std::copy_if(tempos.begin(), tempos.end(), std::back_inserter(sorted), finite);
  std::stable_sort(sorted.begin(), sorted.end(), byStart);
  return sorted;
}

}  // namespace

const RekordboxXmlTrack* RekordboxXml::findTrack(int32_t trackId) const {
  for (const RekordboxXmlTrack& track : tracks) {
    if (track.trackId == trackId) return &track;
  }
  return nullptr;
}

// One constant-tempo run per usable mark: the grid stays compact until a deck
// loads the track.
BeatGrid tempoMarksToGrid(const std::vector<RekordboxXmlTempo>& tempos, double totalTime) {
  std::vector<RekordboxXmlTempo> sorted;
  const std::vector<RekordboxXmlTempo>& marks = placeableMarks(tempos, sorted);
  std::vector<BeatRun> runs;
  runs.reserve(marks.size());
  size_t made = 0;
  for (size_t i = 0; i < marks.size() && made < kMaxTempoGridBeats; ++i) {
    const RekordboxXmlTempo& mark = marks[i];
    if (!(mark.bpm >= kMinTempoBpm && mark.bpm <= kMaxTempoBpm)) continue;
    const double beatSeconds = 60.0 / mark.bpm;
    double end = mark.start + beatSeconds / 2;
    if (i + 1 < marks.size()) {
      end = marks[i + 1].start;
    } else if (totalTime > mark.start) {
      end = totalTime;
    }
    if (!(mark.start < end)) continue;
    runs.push_back(markRun(mark, beatSeconds, end, kMaxTempoGridBeats - made));
    made += runs.back().count;
  }
  return BeatGrid::fromRuns(std::move(runs));
}

RekordboxXml parseRekordboxXml(const char* data, size_t size) {
  if (data == nullptr || size == 0) return failed("empty XML");
  return CollectionReader(data, size).run();
}

RekordboxXml readRekordboxXmlFile(const std::string& path, WholeFileStatus& status) {
  int error = 0;
  const int fd = path.empty() ? -1 : platform::openRegularFile(path, error);
  if (fd < 0) {
    status = error == platform::kNotRegularFile ? WholeFileStatus::NotRegular
                                                : WholeFileStatus::OpenFailed;
    return failed(status == WholeFileStatus::OpenFailed ? "could not open XML file"
                                                        : kUnreadableFile);
  }
  XmlFileBlocks blocks(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    status = WholeFileStatus::ReadFailed;
    return failed(kUnreadableFile);
  }
  if (info.st_size == 0) {
    status = WholeFileStatus::Empty;
    return failed("empty XML file");
  }
  RekordboxXml xml = CollectionReader(blocks).run();
  status =
      !xml.ok && xml.error == kUnreadableFile ? WholeFileStatus::ReadFailed : WholeFileStatus::Ok;
  return xml;
}

RekordboxXml readRekordboxXmlFile(const std::string& path) {
  WholeFileStatus status = WholeFileStatus::Ok;
  return readRekordboxXmlFile(path, status);
}

}  // namespace zel
