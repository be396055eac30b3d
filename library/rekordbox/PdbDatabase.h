#pragma once

// Reader of a rekordbox stick's device database ("PIONEER/rekordbox/export.pdb"):
// track rows, the id-to-name tables they point into and the playlist tree.
// A pure function of the bytes; every length, offset and count in them is
// checked against the page or file before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel {

struct PdbTrack {
  int32_t id = 0;
  std::string title;
  std::string filePath;
  std::string fileName;
  std::string analyzePath;  // the track's ANLZ .DAT file
  std::string comment;
  std::string dateAdded;
  std::string mixName;
  std::string releaseDate;
  double bpm = 0.0;
  uint32_t durationSeconds = 0;
  uint32_t sampleRate = 0;
  uint32_t bitrate = 0;
  uint32_t trackNumber = 0;
  uint32_t discNumber = 0;
  uint32_t year = 0;
  uint32_t rating = 0;
  uint32_t playCount = 0;
  uint64_t fileSize = 0;
  int32_t artistId = 0;
  int32_t albumId = 0;
  int32_t genreId = 0;
  int32_t keyId = 0;
  int32_t labelId = 0;
  int32_t remixerId = 0;
  int32_t originalArtistId = 0;
  int32_t composerId = 0;
  uint32_t colourId = 0;
};

struct PdbPlaylist {
  int32_t id = 0;
  int32_t parentId = 0;  // 0 for a top-level node
  int32_t sortOrder = 0;
  bool isFolder = false;
  std::string name;
  std::vector<int32_t> trackIds;  // in entry order
};

using PdbNames = std::unordered_map<int32_t, std::string>;

struct PdbDatabase {
  bool ok = false;
  std::string error;
  std::vector<PdbTrack> tracks;        // file order
  std::vector<PdbPlaylist> playlists;  // by (parentId, sortOrder)
  PdbNames artists;
  PdbNames albums;
  PdbNames genres;
  PdbNames keys;
  PdbNames labels;
  PdbNames colours;
  uint32_t pagesRead = 0;
  uint32_t rowsRead = 0;

  // The stored name, or an empty text for an unknown id.
  std::string artistName(int32_t id) const { return nameIn(artists, id); }
  std::string albumName(int32_t id) const { return nameIn(albums, id); }
  std::string genreName(int32_t id) const { return nameIn(genres, id); }
  std::string keyName(int32_t id) const { return nameIn(keys, id); }
  std::string labelName(int32_t id) const { return nameIn(labels, id); }

  // The first track row with the id, or null.
  const PdbTrack* findTrack(int32_t id) const;

 private:
  static std::string nameIn(const PdbNames& names, int32_t id);
};

// Parses a whole in-memory image (data may be null); the result owns copies of
// everything it holds. Any thread.
PdbDatabase parsePdb(const uint8_t* data, size_t size);

// Reads the file at a UTF-8 path whole and parses it. Any thread.
PdbDatabase readPdbFile(const std::string& path);

// Decodes the DeviceSQL string whose first byte lies at `position` of a page;
// nothing past the page end is read. `out` is cleared and stays empty on false.
bool decodeDeviceSqlString(const uint8_t* page, size_t pageSize, size_t position, std::string& out);

}  // namespace zel
