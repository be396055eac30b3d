#pragma once

// The engine's in-memory track collection: tracks with stable ids and one
// playlist tree. It has no lock of its own: the bridge holds its library mutex
// around every call. Pointers handed out stay valid until the next change of
// the track list. A track's title, artist, album and genre change only
// through addOrReplaceTrack, which keeps the search column beside them.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/ImportSummary.h"
#include "library/Playlist.h"
#include "library/SearchColumn.h"
#include "library/TrackInfo.h"

namespace zel {

struct PdbDatabase;
struct PdbPlaylist;
struct RekordboxXml;
struct RekordboxXmlNode;
struct RelinkCounts;
class PathResolver;

class Library {
 public:
  static constexpr size_t kDefaultSearchLimit = 200;

  TrackInfo* findTrack(int32_t id);
  TrackInfo* findTrackByPath(const std::string& path);
  std::vector<TrackInfo*> tracksForIds(const std::vector<int32_t>& ids);
  std::vector<TrackInfo*> tracksInTree(const Playlist& node);

  // Tracks whose title, artist, album or genre contain the query, case
  // folded in every script; stops once `limit` tracks are found.
  std::vector<TrackInfo*> search(const std::string& query, size_t limit);

  // Tracks not on the track share whose audio file does not exist.
  int64_t unresolvedCount() const;

  // Replaces the track with the same share fields and path, else appends with
  // a new id. The id is written into `track` too and returned.
  int32_t addOrReplaceTrack(TrackInfo&& track);

  void clear();

  // Imports: tracks are added or updated in place (never removed). Each stick
  // and each XML file keeps its own playlist tree, replaced only when that
  // source is imported again; a share-labelled import puts its tree under the
  // label. On failure nothing changes.
  ImportSummary importRekordboxUsb(const std::string& stickRoot);
  ImportSummary importRekordboxXml(const std::string& path);
  ImportSummary mergeXml(const char* data, size_t size);
  ImportSummary importPdbMemory(const uint8_t* data, size_t size);
  ImportSummary importPdbShared(const std::string& shareSource, const std::string& shareKey,
                                const std::string& group, const std::string& label, const uint8_t* data,
                                size_t size);
  ImportSummary importPdbRows(const PdbDatabase& db, const std::string& stickRoot,
                              const std::string& shareSource, const std::string& shareKey,
                              const std::string& label, const std::string& group);

  // The database's playlist nodes by id and by parent, and the pdb track id
  // to library id map, while one tree is built.
  struct PdbTree {
    std::unordered_map<int32_t, const PdbPlaylist*> nodes;
    std::unordered_map<int32_t, std::vector<int32_t>> childrenOf;
    std::unordered_map<int32_t, int32_t> libraryIds;
    std::vector<int32_t> building;  // guards against parent loops
  };
  static Playlist buildPdbPlaylist(PdbTree& tree, int32_t nodeId);
  static size_t pdbFolderDepth(const PdbTree& tree);

  // One pass over every track: finds moved audio files and records them in
  // `resolvedPath`.
  RelinkCounts relink(PathResolver& resolver);

  size_t trackCount() const { return tracks_.size(); }
  const TrackInfo& trackAt(size_t index) const { return tracks_[index]; }
  const std::vector<TrackInfo>& tracks() const { return tracks_; }

  // One source's tree is the root itself; with several, the root is an
  // unnamed folder holding one tree per source, named after its source.
  Playlist& root() { return root_; }
  const Playlist& root() const { return root_; }
  bool holdsSeveralSources() const { return sources_.size() > 1; }

 private:
  static std::string matchKey(const TrackInfo& track);

  // Remembers a share-labelled tree and puts it in the root; later source
  // imports put it back after rebuilding the root.
  void attachLabelled(Playlist top, const std::string& group);
  void putLabelled(Playlist top, const std::string& group);
  // Moves the collection's tracks into the library, freeing each record as it goes.
  ImportSummary mergeXmlCollection(RekordboxXml&& xml, const std::string& source);
  // Puts the source's tree in place of its earlier one and rebuilds the root.
  void putSourceTree(const std::string& source, const std::string& name, Playlist tree);
  // The name a new source's tree shows beside the others: its last path part,
  // told apart from a same-named source by the folder above it.
  std::string distinctSourceName(const std::string& source, const std::string& path,
                                 const char* fallback) const;

  // One imported source's playlist tree: `source` is "usb:" or "xml:" and the
  // stick root or XML file (nothing more for an in-memory import); `name` is
  // the tree's name beside the others.
  struct SourceTree {
    std::string source;
    std::string name;
    Playlist tree;
  };

  int32_t nextId_ = 1;
  std::vector<TrackInfo> tracks_;
  // Beside tracks_, track for track, unless a replacement made it stale.
  SearchColumn searchColumn_;
  bool searchStale_ = false;
  std::unordered_map<std::string, size_t> byMatchKey_;  // index into tracks_
  Playlist root_;
  std::vector<SourceTree> sources_;  // in the order first imported
  struct LabelledTree {
    std::string group;
    Playlist top;
  };
  std::vector<LabelledTree> labelled_;  // in the order first imported
};

// False for an empty path; true when the file system reports anything there.
bool fileExists(const std::string& path);

// fileExists for many paths at once, asking once per folder whether it is
// there: a collection from another machine has none of its folders here, and
// a file in a missing folder is missing too. A folder asked about more than
// once is listed once and its names looked up, in place of one check per
// file. One caller, one import.
class FileExistence {
 public:
  bool exists(const std::string& path);

 private:
  // Looked up by a view, so a known folder or name costs no copy.
  struct TextHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  using Names = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  struct Folder {
    bool present = false;
    bool listed = false;
    int asked = 0;
    Names names;
    Names links;  // and names of unknown type: the file system is asked about these
  };
  static void list(const std::string& path, Folder& folder);

  std::unordered_map<std::string, Folder, TextHash, std::equal_to<>> folders_;
};

// A track not on the track share whose audio file (relinked or stored) is not there.
bool isMissing(const TrackInfo& track);

// A database path below a stick root, with exactly one "/" between them.
std::string pdbFilePath(const std::string& stickRoot, const std::string& databasePath);

// The XML playlist tree with known track keys turned into library ids; counts
// every node that is not a folder.
Playlist convertXmlPlaylist(const RekordboxXmlNode& node, const std::unordered_map<int32_t, int32_t>& libraryIds,
                            int64_t& playlists);

}  // namespace zel
