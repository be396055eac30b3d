#pragma once

// export.pdb images assembled page by page, for the reader's tests, its fuzz
// corpus and its benchmark.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zel::test {

using Bytes = std::vector<uint8_t>;

inline void putU16LE(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32LE(Bytes& b, size_t at, uint32_t v) {
  putU16LE(b, at, v & 0xFFFF);
  putU16LE(b, at + 2, v >> 16);
}

// DeviceSQL strings in their three forms.
inline Bytes shortAscii(const std::string& text) {
  Bytes out{static_cast<uint8_t>(((text.size() + 1) << 1) | 1)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline Bytes longAscii(const std::string& text) {
  Bytes out{0x40};
  putU16LE(out, 1, static_cast<uint32_t>(text.size() + 4));
  out.push_back(0);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline Bytes longUtf16(const std::u16string& text) {
  Bytes out{0x90};
  putU16LE(out, 1, static_cast<uint32_t>(text.size() * 2 + 4));
  out.push_back(0);
  for (char16_t unit : text) putU16LE(out, out.size(), unit);
  return out;
}

// A row: fixed bytes, then strings appended at the end whose row offsets are
// written into the given fields.
class PdbRowBuilder {
 public:
  explicit PdbRowBuilder(size_t fixedBytes) : bytes_(fixedBytes, 0) {}
  PdbRowBuilder& u8(size_t at, uint8_t v) {
    bytes_[at] = v;
    return *this;
  }
  PdbRowBuilder& u16(size_t at, uint32_t v) {
    putU16LE(bytes_, at, v);
    return *this;
  }
  PdbRowBuilder& u32(size_t at, uint32_t v) {
    putU32LE(bytes_, at, v);
    return *this;
  }
  // Appends a string and stores its row offset as a u16 (or u8) at `field`.
  PdbRowBuilder& text16(size_t field, const Bytes& s) { return append(field, s, true); }
  PdbRowBuilder& text8(size_t field, const Bytes& s) { return append(field, s, false); }
  PdbRowBuilder& raw(const Bytes& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes build() const { return bytes_; }

 private:
  PdbRowBuilder& append(size_t field, const Bytes& s, bool wide) {
    const auto offset = static_cast<uint32_t>(bytes_.size());
    if (wide) {
      putU16LE(bytes_, field, offset);
    } else {
      bytes_[field] = static_cast<uint8_t>(offset);
    }
    return raw(s);
  }
  Bytes bytes_;
};

inline Bytes trackRow(uint32_t id, const std::string& title, uint32_t artistId = 0,
                      uint32_t albumId = 0, uint32_t keyId = 0, uint32_t genreId = 0) {
  return PdbRowBuilder(136)
      .u32(0x08, 44100)
      .u32(0x10, 123456)
      .u32(0x20, keyId)
      .u32(0x30, 320)
      .u32(0x34, 7)
      .u32(0x38, 12800)
      .u32(0x3C, genreId)
      .u32(0x40, albumId)
      .u32(0x44, artistId)
      .u32(0x48, id)
      .u16(0x4C, 1)
      .u16(0x4E, 9)
      .u16(0x50, 2021)
      .u16(0x54, 245)
      .u8(0x58, 3)
      .u8(0x59, 4)
      .text16(0x80, shortAscii(title))
      .text16(0x86, shortAscii("/Contents/" + title + ".mp3"))
      .text16(0x84, shortAscii(title + ".mp3"))
      .text16(0x7A, shortAscii("/PIONEER/USBANLZ/P000/00000001/ANLZ0000.DAT"))
      .build();
}

inline Bytes idNameRow(uint32_t id, const Bytes& name) {  // genres, labels
  return PdbRowBuilder(4).u32(0, id).raw(name).build();
}

inline Bytes keyRow(uint32_t id, const Bytes& name) {
  return PdbRowBuilder(8).u32(0, id).raw(name).build();
}

// As rekordbox writes colour rows: four zero bytes, a byte, the id as a u16 at
// 5, a byte, then the name.
inline Bytes colourRow(uint16_t id, const Bytes& name) {
  return PdbRowBuilder(8).u16(5, id).raw(name).build();
}

inline Bytes artistRow(uint32_t id, const Bytes& name) {
  return PdbRowBuilder(10).u16(0, 0x60).u32(4, id).text8(9, name).build();
}

inline Bytes longArtistRow(uint32_t id, const Bytes& name) {
  return PdbRowBuilder(12).u16(0, 0x64).u32(4, id).text16(10, name).build();
}

inline Bytes albumRow(uint32_t id, const Bytes& name) {
  return PdbRowBuilder(22).u32(12, id).text8(21, name).build();
}

inline Bytes playlistRow(uint32_t id, uint32_t parentId, uint32_t sortOrder, bool folder,
                         const Bytes& name) {
  return PdbRowBuilder(20)
      .u32(0, parentId)
      .u32(8, sortOrder)
      .u32(12, id)
      .u32(16, folder)
      .raw(name)
      .build();
}

inline Bytes entryRow(uint32_t entryIndex, uint32_t trackId, uint32_t playlistId) {
  return PdbRowBuilder(12).u32(0, entryIndex).u32(4, trackId).u32(8, playlistId).build();
}

struct PdbPageSpec {
  uint32_t type = 0;
  uint32_t next = 0;
  uint8_t flags = 0x24;
  std::vector<Bytes> rows;
  std::vector<bool> absent;  // rows whose presence bit is clear
};

struct PdbTableSpec {
  uint32_t type = 0;
  uint32_t firstPage = 0;
  uint32_t lastPage = 0;
};

// Pages are numbered from 1 in the order added; page 0 is the file header.
class PdbFileBuilder {
 public:
  explicit PdbFileBuilder(uint32_t pageSize = 4096) : pageSize_(pageSize) {}

  uint32_t addPage(const PdbPageSpec& page) {
    pages_.push_back(page);
    return static_cast<uint32_t>(pages_.size());
  }
  // A table of consecutive pages chained in order.
  void addTable(uint32_t type, const std::vector<std::vector<Bytes>>& pageRows) {
    PdbTableSpec table{type, static_cast<uint32_t>(pages_.size() + 1), 0};
    for (size_t i = 0; i < pageRows.size(); ++i) {
      PdbPageSpec page{type, static_cast<uint32_t>(pages_.size() + 2), 0x24, pageRows[i], {}};
      table.lastPage = addPage(page);
    }
    tables_.push_back(table);
  }
  void addTable(const PdbTableSpec& table) { tables_.push_back(table); }
  // A table of as many pages as its rows need.
  void addPackedTable(uint32_t type, const std::vector<Bytes>& rows) {
    std::vector<std::vector<Bytes>> pages(1);
    size_t heap = 0;
    for (const Bytes& row : rows) {
      const size_t size = (row.size() + 3) & ~size_t{3};
      const size_t groups = (pages.back().size() + 1 + 15) / 16;
      if (!pages.back().empty() && 40 + heap + size + 36 * groups > pageSize_) {
        pages.emplace_back();
        heap = 0;
      }
      pages.back().push_back(row);
      heap += size;
    }
    addTable(type, pages);
  }

  Bytes build() const {
    Bytes file((pages_.size() + 1) * pageSize_, 0);
    putU32LE(file, 4, pageSize_);
    putU32LE(file, 8, static_cast<uint32_t>(tables_.size()));
    for (size_t t = 0; t < tables_.size(); ++t) {
      const size_t at = 28 + 16 * t;
      putU32LE(file, at, tables_[t].type);
      putU32LE(file, at + 8, tables_[t].firstPage);
      putU32LE(file, at + 12, tables_[t].lastPage);
    }
    for (size_t p = 0; p < pages_.size(); ++p) writePage(file, (p + 1) * pageSize_, pages_[p]);
    return file;
  }

 private:
  void writePage(Bytes& file, size_t base, const PdbPageSpec& page) const {
    putU32LE(file, base + 8, page.type);
    putU32LE(file, base + 12, page.next);
    const auto count = static_cast<uint32_t>(page.rows.size());
    file[base + 24] = static_cast<uint8_t>(count & 0xFF);
    file[base + 25] = static_cast<uint8_t>((count >> 8) & 0x1F);
    file[base + 27] = page.flags;
    size_t heap = 0;
    for (size_t i = 0; i < page.rows.size(); ++i) {
      const Bytes& row = page.rows[i];
      std::memcpy(file.data() + base + 40 + heap, row.data(), row.size());
      const size_t groupEnd = base + pageSize_ - 36 * (i / 16);
      putU16LE(file, groupEnd - 6 - 2 * (i % 16), static_cast<uint32_t>(heap));
      const bool present = i >= page.absent.size() || !page.absent[i];
      if (present) {
        const uint32_t bits = file[groupEnd - 4] | (file[groupEnd - 3] << 8);
        putU16LE(file, groupEnd - 4, bits | (1u << (i % 16)));
      }
      heap += (row.size() + 3) & ~size_t{3};
    }
  }

  uint32_t pageSize_;
  std::vector<PdbPageSpec> pages_;
  std::vector<PdbTableSpec> tables_;
};

// The small stick used across the tests: two tracks, names of every kind and
// two playlists in a folder.
inline Bytes smallExportPdb() {
  PdbFileBuilder file;
  file.addTable(0,
                {{trackRow(1, "Opening", 10, 20, 30, 40), trackRow(2, "Closing", 11, 20, 31, 40)}});
  file.addTable(1, {{idNameRow(40, shortAscii("House"))}});
  file.addTable(2, {{artistRow(10, shortAscii("Ann")),
                     longArtistRow(11, longUtf16(u"Bj\u00f6rk \U0001F3B5"))}});
  file.addTable(3, {{albumRow(20, longAscii("First Album"))}});
  file.addTable(4, {{idNameRow(50, shortAscii("Label"))}});
  file.addTable(5, {{keyRow(30, shortAscii("8A")), keyRow(31, shortAscii("9B"))}});
  file.addTable(6, {{colourRow(1, shortAscii("Pink")), colourRow(2, shortAscii("Red")),
                     colourRow(3, shortAscii("Orange")), colourRow(4, shortAscii("Yellow")),
                     colourRow(5, shortAscii("Green")), colourRow(6, shortAscii("Aqua")),
                     colourRow(7, shortAscii("Blue")), colourRow(8, shortAscii("Purple"))}});
  file.addTable(7, {{playlistRow(100, 0, 1, true, shortAscii("Sets")),
                     playlistRow(102, 100, 2, false, shortAscii("Late")),
                     playlistRow(101, 100, 1, false, shortAscii("Early"))}});
  file.addTable(8, {{entryRow(2, 1, 101), entryRow(1, 2, 101), entryRow(1, 1, 102)}});
  return file.build();
}

// The same kinds of rows on 512-byte pages: small enough to cut at every
// length and for a fuzzer to mutate.
inline Bytes compactExportPdb() {
  PdbFileBuilder file(512);
  file.addTable(0, {{trackRow(1, "T", 10, 20, 30, 40)}});
  file.addTable(
      2, {{artistRow(10, shortAscii("A")), longArtistRow(11, longUtf16(u"\u00e9\U0001F3B5"))}});
  file.addTable(3, {{albumRow(20, longAscii("Album"))}});
  file.addTable(5, {{keyRow(30, shortAscii("8A"))}});
  file.addTable(7, {{playlistRow(1, 0, 0, false, shortAscii("P"))}});
  file.addTable(8, {{entryRow(0, 1, 1)}});
  return file.build();
}

// A large stick for benchmarks: every track in one of the playlists.
inline Bytes largeExportPdb(uint32_t tracks, uint32_t playlists, uint32_t artists) {
  std::vector<Bytes> trackRows, artistRows, playlistRows, entries;
  for (uint32_t i = 1; i <= tracks; ++i) {
    trackRows.push_back(trackRow(i, "Track number " + std::to_string(i), 1 + i % artists, 1 + i % 500,
                                 1 + i % 24, 1 + i % 30));
    entries.push_back(entryRow(i / playlists, i, 1 + i % playlists));
  }
  for (uint32_t i = 1; i <= artists; ++i) {
    artistRows.push_back(artistRow(i, shortAscii("Artist " + std::to_string(i))));
  }
  for (uint32_t i = 1; i <= playlists; ++i) {
    playlistRows.push_back(playlistRow(i, 0, i, false, shortAscii("Playlist " + std::to_string(i))));
  }
  PdbFileBuilder file;
  file.addPackedTable(0, trackRows);
  file.addPackedTable(2, artistRows);
  file.addPackedTable(7, playlistRows);
  file.addPackedTable(8, entries);
  return file.build();
}

// One track and `depth` folders each inside the one before, the deepest
// holding the track.
inline Bytes nestedExportPdb(uint32_t depth) {
  std::vector<Bytes> playlistRows;
  for (uint32_t id = 1; id <= depth; ++id) {
    playlistRows.push_back(playlistRow(id, id - 1, 0, id < depth, shortAscii("F")));
  }
  PdbFileBuilder file;
  file.addTable(0, {{trackRow(1, "Deep")}});
  file.addPackedTable(7, playlistRows);
  file.addTable(8, {{entryRow(0, 1, depth)}});
  return file.build();
}

// `pages` track pages chained in a loop, named by all 64 table pointers,
// each declaring 8191 rows whose every slot names the page's one row: read as
// written, 16 pages (68 KB) held close to two million tracks.
inline Bytes amplifyingExportPdb(uint32_t pages) {
  PdbFileBuilder file;
  for (uint32_t p = 1; p <= pages; ++p) {
    file.addPage({0, p < pages ? p + 1 : 1, 0x24, {trackRow(p, "Same")}, {}});
  }
  for (uint32_t t = 0; t < 64; ++t) file.addTable({0, 1, 0});
  Bytes bytes = file.build();
  for (uint32_t p = 1; p <= pages; ++p) {
    const size_t base = size_t{p} * 4096;
    bytes[base + 24] = 0xFF;
    bytes[base + 25] = 0x1F;
    for (size_t g = 0; g < 4096 / 36; ++g) putU16LE(bytes, base + 4096 - 36 * g - 4, 0xFFFF);
  }
  return bytes;
}

// A real export cut down to its header page and the pages that hold rows, of
// every table or (with `onlyTable`, an index into the table pointers) of one,
// renumbered and chained again. A handful of pages where a whole export runs
// to megabytes, for the fuzz corpus. Empty when the header makes no sense.
inline Bytes cutExportPdb(const Bytes& file, int onlyTable = -1) {
  const auto u32 = [&file](size_t at) {
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24);
  };
  if (file.size() < 28) return {};
  const uint32_t pageSize = u32(4);
  const uint32_t tables = u32(8);
  const size_t pageCount = pageSize >= 512 ? file.size() / pageSize : 0;
  if (pageCount < 2 || tables == 0 || 28 + 16 * size_t{tables} > pageSize) return {};
  Bytes cut(file.begin(), file.begin() + pageSize);
  uint32_t nextIndex = 1;
  for (uint32_t t = 0; t < tables; ++t) {
    const size_t pointer = 28 + 16 * size_t{t};
    const uint32_t type = u32(pointer);
    std::vector<uint32_t> kept;
    uint32_t page = u32(pointer + 8);
    for (size_t visited = 0; page != 0 && page < pageCount && visited < pageCount; ++visited) {
      const size_t base = size_t{page} * pageSize;
      if (u32(base + 8) != type) break;
      const bool rows = (file[base + 27] & 0x40) == 0 && (file[base + 24] | file[base + 25]) != 0;
      if (rows && (onlyTable < 0 || uint32_t(onlyTable) == t)) kept.push_back(page);
      if (page == u32(pointer + 12) || u32(base + 12) == page) break;
      page = u32(base + 12);
    }
    const uint32_t first = kept.empty() ? 0 : nextIndex;
    putU32LE(cut, pointer + 8, first);
    putU32LE(cut, pointer + 12, kept.empty() ? 0 : first + uint32_t(kept.size()) - 1);
    for (uint32_t from : kept) {
      const size_t base = cut.size();
      cut.insert(cut.end(), file.begin() + size_t{from} * pageSize,
                 file.begin() + size_t{from + 1} * pageSize);
      putU32LE(cut, base + 4, nextIndex);
      putU32LE(cut, base + 12, nextIndex == first + kept.size() - 1 ? nextIndex : nextIndex + 1);
      ++nextIndex;
    }
  }
  return cut;
}

}  // namespace zel::test
