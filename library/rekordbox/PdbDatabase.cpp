/*
 * Turns the raw bytes of an export.pdb into lists that own their data, with parsePdb and
 * readPdbFile as the ways in. A parser checks the file header, follows each table's chain of
 * pages, finds the rows through the index at the end of each page, and hands each row to the
 * reader for its table type. Tracks, names and playlist nodes go straight into the shared result,
 * while playlist entries wait in a list of their own. They are attached only after the last table,
 * because entries may come before the playlists they belong to. Strings go through one decoder
 * that checks them against the page end.
 */
#include "library/rekordbox/PdbDatabase.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "library/rekordbox/ByteOrder.h"
#include "library/rekordbox/TextEncoding.h"
#include "library/rekordbox/WholeFile.h"

namespace zel {

namespace {

constexpr size_t kFileHeaderBytes = 28;
constexpr size_t kTablePointerBytes = 16;
constexpr uint32_t kMinPageSize = 512;
constexpr uint32_t kMaxPageSize = 65536;
constexpr uint32_t kMaxTables = 64;
// Row offsets in a page's index count from this byte, not from the page start.
constexpr size_t kRowHeapStart = 40;
// Sixteen 2-byte row offsets and 4 closing bytes, the first two of which are the presence bits: 16
// * 2 + 4 = 36.
constexpr size_t kRowGroupBytes = 36;
constexpr uint32_t kRowsPerGroup = 16;
constexpr uint8_t kPageWithoutRowsFlag = 0x40;
constexpr uint8_t kLongAsciiString = 0x40;
constexpr uint8_t kLongUtf16String = 0x90;
constexpr size_t kLongStringHead = 4;
constexpr uint16_t kLongArtistRow = 0x64;

enum TableType : uint32_t {
  kTracksTable = 0,
  kGenresTable = 1,
  kArtistsTable = 2,
  kAlbumsTable = 3,
  kLabelsTable = 4,
  kKeysTable = 5,
  kColoursTable = 6,
  kPlaylistTreeTable = 7,
  kPlaylistEntriesTable = 8,
};

// Bytes from a row's start that must lie inside its page, by table type.
constexpr size_t kMinimumRowBytes[] = {136, 5, 10, 22, 5, 9, 9, 21, 12};
// The long form keeps a 2-byte name offset at byte 10, so it needs 12 bytes where the table's
// minimum proves only 10.
constexpr size_t kLongArtistRowBytes = 12;

struct PlaylistEntry {
  int32_t playlistId;
  int32_t entryIndex;
  int32_t trackId;
};

// One page of the file with its size: every read is checked against it.
struct Page {
  const uint8_t* bytes;
  size_t size;

  int32_t i32(size_t at) const { return static_cast<int32_t>(loadU32LE(bytes + at)); }
  uint32_t u32(size_t at) const { return loadU32LE(bytes + at); }
  uint16_t u16(size_t at) const { return loadU16LE(bytes + at); }
  // A string that cannot be decoded becomes an empty text; the row itself is kept.
  std::string text(size_t at) const {
    std::string out;
    decodeDeviceSqlString(bytes, size, at, out);
    return out;
  }
};

// Good for one run: run() moves the result out. The bytes are borrowed and must outlive the
// parser.
class PdbParser {
 public:
  PdbParser(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  PdbDatabase run();

 private:
  void walkTable(size_t tableIndex);
  void readPage(const Page& page, uint32_t type);
  bool takeRowStart(size_t start, size_t& rowsTaken, uint32_t type, const Page& page);
  void readRow(const Page& page, size_t start, uint32_t type);
  void readTrack(const Page& page, size_t start);
  void readName(const Page& page, size_t start, uint32_t type);
  void readPlaylist(const Page& page, size_t start);
  void attachEntries();
  PdbDatabase fail(const char* sentence);

  const uint8_t* data_;
  size_t size_;
  uint32_t pageSize_ = 0;
  uint32_t tableCount_ = 0;
  size_t pageCount_ = 0;
  PdbDatabase db_;
  std::vector<PlaylistEntry> entries_;
  // Every page is read at most once, whichever tables' chains name it: a
  // crafted file could otherwise point every table at one chain.
  std::vector<bool> pageRead_;
  // The row starts taken on the page being read.
  std::vector<bool> rowStartTaken_;
};

PdbDatabase PdbParser::fail(const char* sentence) {
  PdbDatabase failed;
  failed.error = sentence;
  return failed;
}

PdbDatabase PdbParser::run() {
  if (data_ == nullptr || size_ < kFileHeaderBytes) return fail("file too short to be export.pdb");
  pageSize_ = loadU32LE(data_ + 4);
  // A power of two lets the page count be taken with a shift, and the lower bound keeps the fixed
  // page header reads inside a page.
  if (!std::has_single_bit(pageSize_) || pageSize_ < kMinPageSize || pageSize_ > kMaxPageSize) {
    return fail("implausible page size — not a rekordbox export.pdb");
  }
  tableCount_ = loadU32LE(data_ + 8);
  if (tableCount_ < 1 || tableCount_ > kMaxTables) return fail("implausible table count");
  if (size_ < kFileHeaderBytes + kTablePointerBytes * tableCount_) {
    return fail("table pointers run past the file");
  }
  // A partial last page is not counted, so an index below pageCount_ names a page that lies wholly
  // in the file: 10000 bytes at page size 4096 give 10000 >> 12 = 2. Page 0 never holds rows here,
  // hence the need for at least two.
  pageCount_ = size_ >> std::countr_zero(pageSize_);
  if (pageCount_ < 2) return fail("file holds no pages");
  pageRead_.assign(pageCount_, false);

  for (size_t t = 0; t < tableCount_; ++t) walkTable(t);
  if (db_.tracks.empty() && db_.playlists.empty()) {
    return fail("no tracks or playlists found — is this really an export.pdb?");
  }
  attachEntries();
  db_.ok = true;
  return std::move(db_);
}

void PdbParser::walkTable(size_t tableIndex) {
  const uint8_t* pointer = data_ + kFileHeaderBytes + kTablePointerBytes * tableIndex;
  const uint32_t type = loadU32LE(pointer);
  const uint32_t lastPage = loadU32LE(pointer + 12);
  uint32_t pageIndex = loadU32LE(pointer + 8);
  // A page seen before ends the chain, so a looping chain ends too.
  while (pageIndex != 0 && pageIndex < pageCount_ && !pageRead_[pageIndex]) {
    const Page page{data_ + static_cast<size_t>(pageIndex) * pageSize_, pageSize_};
    // A page of another type ends the chain before it is marked as read, so the table it belongs
    // to can still read it.
    if (page.u32(8) != type) return;
    pageRead_[pageIndex] = true;
    readPage(page, type);
    const uint32_t next = page.u32(12);
    // Tested after the page is read, so the table's last page is included.
    if (pageIndex == lastPage || next == pageIndex) return;
    pageIndex = next;
  }
}

void PdbParser::readPage(const Page& page, uint32_t type) {
  // A 13-bit count: the low byte, then the low 5 bits of the next. Bytes 0x05 and 0x21 give 5 +
  // 256 = 261.
  const uint32_t rowCount = page.bytes[24] | ((page.bytes[25] & 0x1Fu) << 8);
  if ((page.bytes[27] & kPageWithoutRowsFlag) != 0 || rowCount == 0) return;
  ++db_.pagesRead;
  rowStartTaken_.assign(page.size, false);
  size_t rowsTaken = 0;
  // Rounds up, so 20 rows need 2 groups. The cap by page size keeps groupEnd from running below
  // the page start when the row count is too high.
  const size_t groups =
      std::min<size_t>((rowCount + kRowsPerGroup - 1) / kRowsPerGroup, page.size / kRowGroupBytes);
  for (size_t g = 0; g < groups; ++g) {
    // Groups are laid out backwards from the page end: in a 4096-byte page the first ends at 4096
    // and the second at 4060.
    const size_t groupEnd = page.size - kRowGroupBytes * g;
    const uint16_t presence = page.u16(groupEnd - 4);
    const size_t rows = std::min<size_t>(rowCount - kRowsPerGroup * g, kRowsPerGroup);
    for (size_t i = 0; i < rows; ++i) {
      if ((presence & (1u << i)) == 0) continue;
      // Offsets run backwards too: slot 0 lies 6 bytes before the group's end and slot 15 lies 36
      // before it.
      const size_t start = kRowHeapStart + page.u16(groupEnd - 6 - 2 * i);
      if (!takeRowStart(start, rowsTaken, type, page)) continue;
      // Counts rows handed on, including those a reader then drops, such as a track with id 0.
      ++db_.rowsRead;
      readRow(page, start, type);
    }
  }
}

// A row slot counts once per start, and a page holds no more rows than its
// heap has room for: slots that all name one row would otherwise multiply it.
bool PdbParser::takeRowStart(size_t start, size_t& rowsTaken, uint32_t type, const Page& page) {
  if (start >= page.size || rowStartTaken_[start]) return false;
  // Types past the last known one have no entry in the size table, so they count as one byte a
  // row.
  const size_t rowBytes = type <= kPlaylistEntriesTable ? kMinimumRowBytes[type] : 1;
  // For tracks in a 4096-byte page the limit is (4096 - 40) / 136 = 29 rows.
  if (rowsTaken >= (page.size - kRowHeapStart) / rowBytes) return false;
  rowStartTaken_[start] = true;
  ++rowsTaken;
  return true;
}

void PdbParser::readRow(const Page& page, size_t start, uint32_t type) {
  // The readers below use fixed offsets without checks of their own and rely on this one. A new
  // field beyond a type's minimum needs that minimum raised.
  if (type > kPlaylistEntriesTable || start + kMinimumRowBytes[type] > page.size) return;
  switch (type) {
    case kTracksTable:
      readTrack(page, start);
      break;
    case kPlaylistTreeTable:
      readPlaylist(page, start);
      break;
    case kPlaylistEntriesTable:
      entries_.push_back({page.i32(start + 8), page.i32(start), page.i32(start + 4)});
      break;
    default:
      readName(page, start, type);
      break;
  }
}

// The furthest fixed field is the 2-byte offset at 0x86, which ends at 0x88 = 136, the minimum
// readRow has checked.
void PdbParser::readTrack(const Page& page, size_t start) {
  const uint8_t* row = page.bytes + start;
  PdbTrack track;
  track.id = page.i32(start + 0x48);
  if (track.id == 0) return;
  // String fields hold an offset from the row's start, not the page's; 0 means no text.
  auto text = [&](size_t field) {
    const uint16_t offset = loadU16LE(row + field);
    return offset == 0 ? std::string() : page.text(start + offset);
  };
  track.title = text(0x80);
  track.filePath = text(0x86);
  track.fileName = text(0x84);
  track.analyzePath = text(0x7A);
  track.comment = text(0x7E);
  track.dateAdded = text(0x72);
  track.mixName = text(0x76);
  track.releaseDate = text(0x74);
  // Stored in hundredths: 12800 becomes 128.0.
  track.bpm = loadU32LE(row + 0x38) / 100.0;
  track.durationSeconds = loadU16LE(row + 0x54);
  track.sampleRate = loadU32LE(row + 0x08);
  track.bitrate = loadU32LE(row + 0x30);
  track.trackNumber = loadU32LE(row + 0x34);
  track.discNumber = loadU16LE(row + 0x4C);
  track.year = loadU16LE(row + 0x50);
  track.rating = row[0x59];
  track.playCount = loadU16LE(row + 0x4E);
  track.fileSize = loadU32LE(row + 0x10);
  track.artistId = page.i32(start + 0x44);
  track.albumId = page.i32(start + 0x40);
  track.genreId = page.i32(start + 0x3C);
  track.keyId = page.i32(start + 0x20);
  track.labelId = page.i32(start + 0x28);
  track.remixerId = page.i32(start + 0x2C);
  track.originalArtistId = page.i32(start + 0x24);
  track.composerId = page.i32(start + 0x0C);
  track.colourId = row[0x58];
  db_.tracks.push_back(std::move(track));
}

// The starting values suit genres, with the id at 0 and the name at 4; the other tables override
// what differs. A later row with the same id replaces the earlier name.
void PdbParser::readName(const Page& page, size_t start, uint32_t type) {
  int32_t id = page.i32(start);
  size_t nameOffset = 4;
  PdbNames* names = &db_.genres;
  switch (type) {
    case kArtistsTable: {
      id = page.i32(start + 4);
      const bool longRow = page.u16(start) == kLongArtistRow;
      if (longRow && start + kLongArtistRowBytes > page.size) return;
      // Short rows keep the name offset in one byte at 9, long rows in two bytes at 10.
      nameOffset = longRow ? page.u16(start + 10) : page.bytes[start + 9];
      if (nameOffset == 0) return;
      names = &db_.artists;
      break;
    }
    case kAlbumsTable:
      id = page.i32(start + 12);
      nameOffset = page.bytes[start + 21];
      if (nameOffset == 0) return;
      names = &db_.albums;
      break;
    case kLabelsTable:
      names = &db_.labels;
      break;
    case kKeysTable:
      nameOffset = 8;
      names = &db_.keys;
      break;
    case kColoursTable:
      // Real exports leave the first four bytes 0 and keep the id at 5.
      id = page.u16(start + 5);
      if (id == 0) return;
      nameOffset = 8;
      names = &db_.colours;
      break;
    default:
      break;
  }
  (*names)[id] = page.text(start + nameOffset);
}

void PdbParser::readPlaylist(const Page& page, size_t start) {
  PdbPlaylist node;
  node.parentId = page.i32(start);
  node.sortOrder = page.i32(start + 8);
  node.id = page.i32(start + 12);
  node.isFolder = page.u32(start + 16) != 0;
  node.name = page.text(start + 20);
  db_.playlists.push_back(std::move(node));
}

void PdbParser::attachEntries() {
  // Stable, so entries with equal indexes keep file order. A track listed twice stays twice.
  std::stable_sort(
      entries_.begin(), entries_.end(), [](const PlaylistEntry& a, const PlaylistEntry& b) {
        return std::tie(a.playlistId, a.entryIndex) < std::tie(b.playlistId, b.entryIndex);
      });
  std::unordered_map<int32_t, size_t> nodeOfId;
  // Maps ids to positions in the list; if two nodes share an id, the last one gets the entries.
  for (size_t i = 0; i < db_.playlists.size(); ++i) nodeOfId[db_.playlists[i].id] = i;
  for (const PlaylistEntry& entry : entries_) {
    const auto node = nodeOfId.find(entry.playlistId);
    // Entries that name an unknown playlist are dropped.
    if (node != nodeOfId.end()) db_.playlists[node->second].trackIds.push_back(entry.trackId);
  }
  // Must come after the entries are attached, since sorting moves the nodes away from the
  // positions held in nodeOfId.
  std::stable_sort(db_.playlists.begin(), db_.playlists.end(),
                   [](const PdbPlaylist& a, const PdbPlaylist& b) {
                     return std::tie(a.parentId, a.sortOrder) < std::tie(b.parentId, b.sortOrder);
                   });
}

// An odd last byte is ignored, and a surrogate without its partner is passed on as it stands.
void appendUtf16(const uint8_t* payload, size_t bytes, std::string& out) {
  const size_t units = bytes / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = loadU16LE(payload + 2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const uint32_t low = loadU16LE(payload + 2 * i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The constant removes both surrogate bases and adds 0x10000 in one step: 0xD83D and
        // 0xDE00 give 0x360F400 + 0xDE00 - 0x35FDC00 = 0x1F600.
        unit = (unit << 10) + low - 0x35FDC00;
        ++i;
      }
    }
    appendUtf8(out, unit);
  }
}

}  // namespace

// A linear search; the pointer aims into `tracks` and lasts only until that list changes or is
// destroyed.
const PdbTrack* PdbDatabase::findTrack(int32_t id) const {
  for (const PdbTrack& track : tracks) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

std::string PdbDatabase::nameIn(const PdbNames& names, int32_t id) {
  // Uses find because indexing would insert a missing id, which a const map does not allow.
  const auto found = names.find(id);
  return found == names.end() ? std::string() : found->second;
}

bool decodeDeviceSqlString(const uint8_t* page, size_t pageSize, size_t position,
                           std::string& out) {
  out.clear();
  if (page == nullptr || position >= pageSize) return false;
  const uint8_t kind = page[position];
  if ((kind & 1) != 0) {
    // A kind of 1 would make the length below wrap around from 0 - 1.
    if (kind == 1) return false;
    // Short strings pack their length into the first byte: 0x0B gives (11 >> 1) - 1 = 4
    // characters. 0x03 is a valid empty string.
    const size_t length = (kind >> 1) - 1u;
    if (position + 1 + length > pageSize) return false;
    out = latin1ToUtf8(page + position + 1, length);
    return true;
  }
  if (kind != kLongAsciiString && kind != kLongUtf16String) return false;
  if (position + kLongStringHead > pageSize) return false;
  const size_t length = loadU16LE(page + position + 1);
  // The stored length includes the 4-byte head, so a smaller one would wrap in the subtractions
  // below. A length of 14 leaves 10 payload bytes, or 5 UTF-16 units.
  if (length < kLongStringHead || position + length > pageSize) return false;
  const uint8_t* payload = page + position + kLongStringHead;
  if (kind == kLongAsciiString) {
    out = latin1ToUtf8(payload, length - kLongStringHead);
  } else {
    appendUtf16(payload, length - kLongStringHead, out);
  }
  return true;
}

PdbDatabase parsePdb(const uint8_t* data, size_t size) {
  return PdbParser(data, size).run();
}

PdbDatabase readPdbFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  PdbDatabase failed;
  switch (readWholeFile(path, bytes)) {
    case WholeFileStatus::Ok:
      return parsePdb(bytes.data(), bytes.size());
    case WholeFileStatus::OpenFailed:
      failed.error = "could not open " + path;
      break;
    case WholeFileStatus::Empty:
      failed.error = "empty file";
      break;
    case WholeFileStatus::NotRegular:
    case WholeFileStatus::ReadFailed:
    case WholeFileStatus::TooLarge:
      failed.error = "could not read " + path;
      break;
  }
  return failed;
}

}  // namespace zel
