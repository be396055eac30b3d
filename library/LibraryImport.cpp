// The imports of Library: stick databases and XML collections into tracks and
// a playlist tree.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/Library.h"
#include "library/PathResolver.h"
#include "library/rekordbox/PdbDatabase.h"
#include "library/rekordbox/RekordboxXml.h"
#include "library/rekordbox/WholeFile.h"

namespace zel {
namespace {

// Turns one database row into a track: the ids for artist, album, genre, key and label are looked
// up as names, and the file name stands in for an empty title. An empty analysis path stays empty,
// which importPdbRows relies on for its count.
TrackInfo pdbTrackInfo(const PdbDatabase& db, const PdbTrack& row, const std::string& stickRoot) {
  TrackInfo track;
  track.title = row.title.empty() ? row.fileName : row.title;
  track.artist = db.artistName(row.artistId);
  track.album = db.albumName(row.albumId);
  track.genre = db.genreName(row.genreId);
  track.key = db.keyName(row.keyId);
  track.label = db.labelName(row.labelId);
  track.path = pdbFilePath(stickRoot, row.filePath);
  track.analysisPath = pdbFilePath(stickRoot, row.analyzePath);
  track.bpm = row.bpm;
  track.durationSeconds = static_cast<double>(row.durationSeconds);
  track.sampleRate = static_cast<int32_t>(row.sampleRate);
  track.bitrate = static_cast<int32_t>(row.bitrate);
  track.year = static_cast<int32_t>(row.year);
  track.rating = static_cast<int32_t>(row.rating);
  track.playCount = static_cast<int32_t>(row.playCount);
  return track;
}

// Types 1 to 4 decide alone; for any other type the number does: type 0 with num 2 is a hot cue,
// with num -1 a memory cue.
uint8_t cueKind(const RekordboxXmlMark& mark) {
  switch (mark.type) {
    case 1: return kFadeInCue;
    case 2: return kFadeOutCue;
    case 3: return kLoadCue;
    case 4: return kLoopCue;
    default: return mark.num >= 0 ? kHotCue : kMemoryCue;
  }
}

// Takes the record's texts, grid and marks: the collection is read once.
TrackInfo xmlTrackInfo(RekordboxXmlTrack&& record) {
  TrackInfo track;
  track.title = std::move(record.name);
  track.artist = std::move(record.artist);
  track.album = std::move(record.album);
  track.genre = std::move(record.genre);
  track.label = std::move(record.label);
  track.key = std::move(record.tonality);
  track.path = std::move(record.location);
  track.bpm = record.averageBpm;
  track.durationSeconds = record.totalTime;
  track.sampleRate = record.sampleRate;
  track.bitrate = record.bitRate;
  track.year = record.year;
  track.rating = record.rating;
  track.playCount = record.playCount;
  track.grid = std::move(record.grid);
  // Needs the grid moved in just before; a record without an average tempo takes the grid's.
  if (track.bpm <= 0.0 && !track.grid.empty()) track.bpm = track.grid.bpm;
  track.cues.reserve(record.marks.size());
  for (RekordboxXmlMark& mark : record.marks) {
    TrackCue cue;
    cue.kind = cueKind(mark);
    cue.hotCue = mark.num;
    cue.start = mark.start;
    cue.end = mark.end;
    cue.name = std::move(mark.name);
    track.cues.push_back(std::move(cue));
  }
  record = RekordboxXmlTrack();  // its tempo marks and mark list go now
  return track;
}

// The last component of a stick root or file path: how a DJ tells sources
// apart; `fallback` when there is none.
std::string lastPathPart(const std::string& path, const char* fallback) {
  // Both separators count: /media/STICK gives STICK, while a path ending in a separator has an
  // empty last part and gives the fallback.
  const size_t slash = path.find_last_of("/\\");
  const std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  return part.empty() ? fallback : part;
}

std::string countOf(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The sentence for what the reader repaired or refused.
std::string xmlRepairNotice(const RekordboxXml& xml) {
  std::string notice;
  if (xml.repairedTexts > 0) {
    notice = countOf(xml.repairedTexts, "name", "names") +
             " held characters that are not text; they were replaced";
  }
  if (xml.refusedLocations > 0) {
    if (!notice.empty()) notice += "; ";
    notice += countOf(xml.refusedLocations, "file location", "file locations") +
              " held a NUL byte and " + (xml.refusedLocations == 1 ? "was" : "were") + " not used";
  }
  return notice;
}

}  // namespace

// An empty path stays empty, as joining would yield the stick root itself. Only the front of the
// database path is looked at, so stickRoot must come without a trailing separator: /usb with
// /a.mp3 or a.mp3 gives /usb/a.mp3.
std::string pdbFilePath(const std::string& stickRoot, const std::string& databasePath) {
  if (databasePath.empty()) return {};
  if (databasePath.front() == '/') return stickRoot + databasePath;
  return stickRoot + "/" + databasePath;
}

ImportSummary Library::importRekordboxUsb(const std::string& stickRoot) {
  // This one form of the root goes into the paths and the source key, so a stick given with and
  // without a final separator keeps a single tree.
  const std::string root = trimTrailingSeparators(stickRoot);
  const PdbDatabase db = readPdbFile(root + "/PIONEER/rekordbox/export.pdb");
  if (!db.ok) return ImportSummary::failure(db.error);
  return importPdbRows(db, root, {}, {}, {}, {});
}

ImportSummary Library::importPdbMemory(const uint8_t* data, size_t size) {
  // There is no stick root here: paths start with a slash, and each such import has the source key
  // usb: and replaces the tree of the one before.
  const PdbDatabase db = parsePdb(data, size);
  if (!db.ok) return ImportSummary::failure(db.error);
  return importPdbRows(db, {}, {}, {}, {}, {});
}

ImportSummary Library::importPdbShared(const std::string& shareSource, const std::string& shareKey,
                                       const std::string& group, const std::string& label, const uint8_t* data,
                                       size_t size) {
  const PdbDatabase db = parsePdb(data, size);
  if (!db.ok) return ImportSummary::failure(db.error);
  // The label must not be empty, because importPdbRows takes an empty one as a stick of its own
  // and would ignore the group.
  return importPdbRows(db, {}, shareSource, shareKey, label.empty() ? "USB" : label,
                       group.empty() ? "USB share" : group);
}

// Indexes the playlist nodes, adds the tracks, then builds the tree, which needs the library ids
// from the step before. The nodes are held as pointers into db, so db must outlive the tree.
ImportSummary Library::importPdbRows(const PdbDatabase& db, const std::string& stickRoot,
                                     const std::string& shareSource, const std::string& shareKey,
                                     const std::string& label, const std::string& group) {
  PdbTree tree;
  for (const PdbPlaylist& node : db.playlists) {
    // One parent per node: a repeated id could otherwise hang a long chain
    // under a short one, deeper than the levels counted below.
    if (tree.nodes.emplace(node.id, &node).second)
      tree.childrenOf[node.parentId].push_back(node.id);
  }
  // Comes before the first track is added, so a refused database leaves the library as it was. It
  // also bounds the recursion of buildPdbPlaylist.
  if (pdbFolderDepth(tree) > kMaxPlaylistDepth) {
    return ImportSummary::failure(playlistsTooDeepError());
  }
  ImportSummary summary;
  summary.ok = true;
  FileExistence files;
  for (const PdbTrack& row : db.tracks) {
    TrackInfo track = pdbTrackInfo(db, row, stickRoot);
    track.shareSource = shareSource;
    track.shareKey = shareKey;
    ++summary.tracksImported;
    if (!track.analysisPath.empty()) ++summary.tracksWithBeatgrid;
    if (shareSource.empty() && !files.exists(track.path)) ++summary.tracksMissingFiles;
    // The id may be that of a track already in the library, so playlists must go through this map;
    // if a row id repeats, the last row wins.
    tree.libraryIds[row.id] = addOrReplaceTrack(std::move(track));
  }
  for (const PdbPlaylist& node : db.playlists) {
    if (!node.isFolder) ++summary.playlistsImported;
  }
  Playlist top;
  top.name = label.empty() ? "USB" : label;
  top.isFolder = true;
  // Parent 0 is the top level; a node whose chain of parents does not lead there is not in the
  // tree.
  for (int32_t id : tree.childrenOf[0]) top.children.push_back(buildPdbPlaylist(tree, id));
  if (label.empty()) {
    const std::string source = "usb:" + stickRoot;
    putSourceTree(source, distinctSourceName(source, stickRoot, "USB"), std::move(top));
  } else {
    attachLabelled(std::move(top), group);
  }
  return summary;
}

// Levels of folders below the top, each node counted once so parent loops
// end. A loop over levels, not a recursion: the database is outside data.
size_t Library::pdbFolderDepth(const PdbTree& tree) {
  // Walks level by level from parent 0. With 5 under 0 and 6 under 5 the levels are 5, then 6, and
  // the depth is 2; a node seen before is not added again.
  std::unordered_set<int32_t> seen{0};
  std::vector<int32_t> level{0};
  size_t depth = 0;
  while (!level.empty()) {
    std::vector<int32_t> below;
    for (int32_t id : level) {
      const auto children = tree.childrenOf.find(id);
      if (children == tree.childrenOf.end()) continue;
      for (int32_t child : children->second) {
        if (seen.insert(child).second) below.push_back(child);
      }
    }
    if (below.empty()) break;
    ++depth;
    level = std::move(below);
  }
  return depth;
}

// Copies a node and, by recursion, what is below it. Tracks the map does not know are dropped, and
// an id with no node gives an empty playlist.
Playlist Library::buildPdbPlaylist(PdbTree& tree, int32_t nodeId) {
  Playlist built;
  const auto found = tree.nodes.find(nodeId);
  if (found == tree.nodes.end()) return built;
  const PdbPlaylist& node = *found->second;
  built.name = node.name;
  built.isFolder = node.isFolder;
  for (int32_t trackId : node.trackIds) {
    const auto id = tree.libraryIds.find(trackId);
    if (id != tree.libraryIds.end()) built.trackIds.push_back(id->second);
  }
  // `building` is the path from the top to this node; a node met again on it is returned without
  // children, which ends a loop. The pop below takes the node off again, so only its own
  // descendants see it there.
  if (std::find(tree.building.begin(), tree.building.end(), nodeId) != tree.building.end()) return built;
  tree.building.push_back(nodeId);
  const auto children = tree.childrenOf.find(nodeId);
  if (children != tree.childrenOf.end()) {
    const std::vector<int32_t> childIds = children->second;
    for (int32_t childId : childIds) built.children.push_back(buildPdbPlaylist(tree, childId));
  }
  tree.building.pop_back();
  return built;
}

// A tree with the same group and name is replaced, any other added. The copy kept in labelled_
// outlives root_, which putSourceTree builds anew, and the original goes into the root now.
void Library::attachLabelled(Playlist top, const std::string& group) {
  const auto same =
      std::find_if(labelled_.begin(), labelled_.end(), [&](const LabelledTree& known) {
        return known.group == group && known.top.name == top.name;
      });
  if (same != labelled_.end()) {
    same->top = top;
  } else {
    labelled_.push_back({group, top});
  }
  putLabelled(std::move(top), group);
}

// Makes sure the root can hold the tree. An empty root becomes the folder USB, and a root that is
// a single playlist moves down to be the first child of a new one. Any other root is used as it
// is.
void Library::putLabelled(Playlist top, const std::string& group) {
  if (root_.name.empty() && root_.children.empty() && root_.trackIds.empty()) {
    root_.name = "USB";
    root_.isFolder = true;
  } else if (!root_.isFolder && root_.children.empty()) {
    Playlist moved;
    moved.name = std::move(root_.name);
    moved.trackIds = std::move(root_.trackIds);
    root_ = Playlist{};
    root_.name = "USB";
    root_.isFolder = true;
    if (!moved.name.empty() || !moved.trackIds.empty()) root_.children.push_back(std::move(moved));
  }
  if (group.empty()) {
    Playlist::putChild(root_, std::move(top));
    return;
  }
  auto branch = std::find_if(root_.children.begin(), root_.children.end(),
                             [&](const Playlist& child) { return child.name == group; });
  if (branch == root_.children.end()) {
    Playlist folder;
    folder.name = group;
    root_.children.push_back(std::move(folder));
    // push_back may have moved the children, so the iterator is taken afresh.
    branch = root_.children.end() - 1;
  }
  branch->isFolder = true;
  Playlist::putChild(*branch, std::move(top));
}

ImportSummary Library::importRekordboxXml(const std::string& path) {
  WholeFileStatus status = WholeFileStatus::Ok;
  RekordboxXml xml = readRekordboxXmlFile(path, status);
  switch (status) {
    case WholeFileStatus::Ok:
      return mergeXmlCollection(std::move(xml), path);
    case WholeFileStatus::OpenFailed:
      return ImportSummary::failure("could not open " + path);
    case WholeFileStatus::Empty:
      return ImportSummary::failure("empty XML file");
    default:
      return ImportSummary::failure("could not read " + path);
  }
}

ImportSummary Library::mergeXml(const char* data, size_t size) {
  // The empty source makes the key xml: for each in-memory merge, so a further one replaces the
  // playlists of the one before, while the tracks stay.
  return mergeXmlCollection(parseRekordboxXml(data, size), {});
}

ImportSummary Library::mergeXmlCollection(RekordboxXml&& xml, const std::string& source) {
  if (!xml.ok) return ImportSummary::failure(xml.error);
  ImportSummary summary;
  summary.ok = true;
  std::unordered_map<int32_t, int32_t> libraryIds;
  libraryIds.reserve(xml.tracks.size());
  if (tracks_.empty()) {
    tracks_.reserve(xml.tracks.size());
    byMatchKey_.reserve(xml.tracks.size());
  }
  FileExistence files;
  for (RekordboxXmlTrack& record : xml.tracks) {
    // Read first, because xmlTrackInfo resets the record.
    const int32_t trackId = record.trackId;
    TrackInfo track = xmlTrackInfo(std::move(record));
    ++summary.tracksImported;
    if (!track.grid.empty()) ++summary.tracksWithBeatgrid;
    if (!files.exists(track.path)) ++summary.tracksMissingFiles;
    libraryIds[trackId] = addOrReplaceTrack(std::move(track));
  }
  xml.tracks = {};
  summary.notice = xmlRepairNotice(xml);
  const std::string key = "xml:" + source;
  // Must follow the loop: the playlists name tracks by the file's keys, which libraryIds turns
  // into library ids. The conversion also counts the playlists into the summary.
  putSourceTree(key, distinctSourceName(key, source, "XML"),
                convertXmlPlaylist(xml.playlists, libraryIds, summary.playlistsImported));
  return summary;
}

// A known source keeps its place and its name and gets a new tree. The root is then built again
// from copies, so renaming its children or adding labelled trees leaves the stored trees
// unchanged.
void Library::putSourceTree(const std::string& source, const std::string& name, Playlist tree) {
  const auto same = std::find_if(sources_.begin(), sources_.end(),
                                 [&](const SourceTree& known) { return known.source == source; });
  if (same != sources_.end()) {
    same->tree = std::move(tree);
  } else {
    sources_.push_back({source, name, std::move(tree)});
  }
  if (sources_.size() == 1) {
    root_ = sources_.front().tree;
  } else {
    root_ = Playlist{};
    root_.isFolder = true;
    for (const SourceTree& known : sources_) {
      root_.children.push_back(known.tree);
      root_.children.back().name = known.name;
    }
  }
  // The new root has lost the labelled trees, so they go back in, in the order first imported.
  for (const LabelledTree& kept : labelled_) putLabelled(kept.top, kept.group);
}

std::string Library::distinctSourceName(const std::string& source, const std::string& path,
                                        const char* fallback) const {
  const auto known = std::find_if(sources_.begin(), sources_.end(),
                                  [&](const SourceTree& tree) { return tree.source == source; });
  // A known source would find its own name taken, so it gets that name back at once.
  if (known != sources_.end()) return known->name;
  const auto taken = [&](const std::string& name) {
    return std::any_of(sources_.begin(), sources_.end(),
                       [&](const SourceTree& tree) { return tree.name == name; });
  };
  const std::string name = lastPathPart(path, fallback);
  if (!taken(name)) return name;
  const size_t slash = path.find_last_of("/\\");
  const std::string above = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // With STICK taken, /media/b/STICK becomes STICK (b), and if that is taken too, STICK (b) 2. A
  // path with no folder above it shows … in the brackets.
  const std::string told = name + " (" + lastPathPart(above, "…") + ")";
  std::string numbered = told;
  for (int n = 2; taken(numbered); ++n) numbered = told + " " + std::to_string(n);
  return numbered;
}

Playlist convertXmlPlaylist(const RekordboxXmlNode& node, const std::unordered_map<int32_t, int32_t>& libraryIds,
                            int64_t& playlists) {
  Playlist converted;
  converted.name = node.name;
  converted.isFolder = node.isFolder;
  if (!node.isFolder) ++playlists;
  for (int32_t key : node.trackKeys) {
    // A key without a track in the collection is left out; the others keep their order, repeats
    // included.
    const auto id = libraryIds.find(key);
    if (id != libraryIds.end()) converted.trackIds.push_back(id->second);
  }
  for (const RekordboxXmlNode& child : node.children) {
    converted.children.push_back(convertXmlPlaylist(child, libraryIds, playlists));
  }
  return converted;
}

}  // namespace zel
