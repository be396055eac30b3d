/*
 * Keeps stems on disk and gives them back only when they match the request. A write fills a locked
 * part file, syncs it, renames it to the given path and then trims the folder. A read takes the
 * same layout in the same order, compares the header with the caller's frames and rate, sums the
 * bytes as they come and computes the fourth stem from the mix. That mix must be the one
 * separated, as the file holds nothing of it to compare. The folder and limits are shared state,
 * copied under the mutex before file work.
 */
#include "engine/stems/StemCache.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/stems/Sha256.h"
#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'Z', 'E', 'L', 'S', 'T', 'E', 'M', '1'};
// Written in the machine's own byte order; a machine of the opposite order would load it as
// 0x04030201 and refuse the file, so no field is swapped.
constexpr uint32_t kByteOrderMark = 0x01020304;
// Version 2 added the checksum at byte 44, version 3 extended it over the
// header before it (the quality above all); files of earlier versions are
// refused as not matching and made again by the next separation.
constexpr uint32_t kVersion = 3;
constexpr size_t kChecksumOffset = 44;
constexpr uint32_t kChannels = 2;
constexpr int32_t kStoredStems = 3;  // drums, bass, vocals; other comes from the mix
constexpr const char* kExtension = ".zelstem";
constexpr const char* kPartSuffix = ".part";

struct CacheSettings {
  std::mutex mutex;
  std::string folder;
  uint64_t maxBytes = kStemCacheDefaultMaxBytes;
  int32_t maxFiles = kStemCacheDefaultMaxFiles;
};

CacheSettings& settings() {
  static CacheSettings instance;
  return instance;
}

template <typename T>
T loadAt(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

template <typename T>
void storeAt(uint8_t* bytes, size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

// FNV-1a over 64-bit words (then the tail bytes) with a shift between
// steps: fast over hundreds of megabytes, and every step is one-to-one, so a
// single changed word always changes the 64-bit state.
class SampleChecksum {
 public:
  // Leftover bytes are stepped one by one at the end of each call, so where the calls divide the
  // data changes the result: the 44 header bytes make five words and four single bytes. Writer and
  // reader must therefore pass the same pieces in the same order.
  void add(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (; bytes >= sizeof(uint64_t); bytes -= sizeof(uint64_t), p += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      step(word);
    }
    for (; bytes > 0; --bytes, ++p) step(*p);
  }
  uint32_t value() const { return static_cast<uint32_t>(hash_ ^ (hash_ >> 32)); }

 private:
  void step(uint64_t value) {
    // An odd multiplier can be undone modulo 2^64 and so can the shift, which is what keeps the
    // step one-to-one. The shift also carries high bits down, as multiplication spreads a change
    // only upwards.
    hash_ = (hash_ ^ value) * 0x100000001b3ull;
    hash_ ^= hash_ >> 29;
  }
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Covers every byte of the file but the checksum's own.
uint32_t checksumOf(const uint8_t* header, const StemBuffers& stems) {
  SampleChecksum checksum;
  checksum.add(header, kChecksumOffset);
  checksum.add(stems.label.data(), stems.label.size());
  for (int32_t i = 0; i < kStoredStems; ++i) {
    checksum.add(stems.stems[i].data(), stems.stems[i].size() * sizeof(int16_t));
  }
  return checksum.value();
}

bool writeBytes(int fd, const void* data, size_t bytes) {
  return platform::writeAll(fd, static_cast<const uint8_t*>(data), bytes) == 0;
}

bool writeBody(int fd, const StemBuffers& stems) {
  uint8_t header[kStemCacheHeaderBytes] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  storeAt<uint32_t>(header, 8, kByteOrderMark);
  storeAt<uint32_t>(header, 12, kVersion);
  storeAt<uint32_t>(header, 16, stems.quality);
  storeAt<uint32_t>(header, 20, kChannels);
  storeAt<int64_t>(header, 24, stems.frames);
  storeAt<double>(header, 32, stems.sampleRate);
  storeAt<uint32_t>(header, 40, static_cast<uint32_t>(stems.label.size()));
  // Stored last, because the sum reads the 44 header bytes before it.
  storeAt<uint32_t>(header, kChecksumOffset, checksumOf(header, stems));
  bool ok = writeBytes(fd, header, sizeof header) &&
            writeBytes(fd, stems.label.data(), stems.label.size());
  for (int32_t i = 0; i < kStoredStems && ok; ++i) {
    ok = writeBytes(fd, stems.stems[i].data(), stems.stems[i].size() * sizeof(int16_t));
  }
  // Synced before the caller renames, so that after a crash the final name does not stand on data
  // that never reached the disk.
  return ok && fsync(fd) == 0;
}

// A part file of this cache: "<hash>.zelstem.XXXXXX.part", or the fixed
// "<hash>.zelstem.part" of earlier builds.
bool isPartName(std::string_view name) {
  // Both marks are needed: a file such as "song.part" in the same folder does not match.
  return name.ends_with(kPartSuffix) && name.find(kExtension) != std::string_view::npos;
}

bool readBytes(std::istream& in, void* to, size_t bytes) {
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes));
  return static_cast<size_t>(in.gcount()) == bytes;
}

void rebuildOther(const int16_t* mix, StemBuffers& out) {
  std::vector<int16_t>& other = out.stems[kStoredStems];
  for (size_t i = 0; i < other.size(); ++i) {
    // The sum is taken in 32 bits, as it can leave the 16-bit range: mix 30000 with drums at
    // -10000 and the rest 0 gives 40000, stored as 32767. Without clamping the cast would wrap to
    // a loud negative sample.
    const int32_t rest = int32_t{mix[i]} - out.stems[0][i] - out.stems[1][i] - out.stems[2][i];
    other[i] = static_cast<int16_t>(std::clamp(rest, -32768, 32767));
  }
}

struct CachedFile {
  fs::path path;
  uintmax_t bytes;
  fs::file_time_type modified;
};

std::vector<CachedFile> listCachedFiles(const std::string& folder) {
  std::vector<CachedFile> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    // extension() sees only the last suffix, so a part file ending in ".zelstem.part" is neither
    // counted nor trimmed here.
    if (!it->is_regular_file(error) || error || path.extension() != kExtension) {
      // Cleared because the loop condition tests the same variable; one unreadable entry would
      // otherwise end the listing.
      error.clear();
      continue;
    }
    std::error_code sizeError, timeError;
    const uintmax_t bytes = fs::file_size(path, sizeError);
    const fs::file_time_type modified = fs::last_write_time(path, timeError);
    if (!sizeError && !timeError) files.push_back({path, bytes, modified});
  }
  return files;
}

}  // namespace

void setStemCacheDirectory(const std::string& folder) {
  std::lock_guard lock(settings().mutex);
  settings().folder = folder;
}

std::string stemCacheDirectory() {
  std::lock_guard lock(settings().mutex);
  return settings().folder;
}

void setStemCacheLimits(uint64_t maxBytes, int32_t maxFiles) {
  std::lock_guard lock(settings().mutex);
  settings().maxBytes = maxBytes;
  settings().maxFiles = maxFiles;
}

// Line breaks keep neighbouring fields apart, and six fixed decimals give one spelling per rate,
// so 44100 becomes "44100.000000". A change to this text renames every entry, and existing files
// are then no longer found.
std::string stemCacheKeyText(const std::string& sourceKey, int64_t frames, uint8_t quality,
                             const std::string& label, double sampleRate) {
  // to_chars ignores the process locale: a comma decimal point must not rename files.
  char rate[400];
  const auto [end, error] =
      std::to_chars(rate, rate + sizeof rate, sampleRate, std::chars_format::fixed, 6);
  const std::string rateText = error == std::errc() ? std::string(rate, end) : std::string();
  return sourceKey + "\n" + std::to_string(frames) + "\n" + rateText + "\n" +
         (quality == 1 ? "neural" : "spectral") + "\n" + label;
}

std::string stemCachePath(const std::string& sourceKey, int64_t frames, uint8_t quality,
                          const std::string& label, double sampleRate) {
  const std::string folder = stemCacheDirectory();
  if (folder.empty() || sourceKey.empty() || frames <= 0) return {};
  const std::string key = stemCacheKeyText(sourceKey, frames, quality, label, sampleRate);
  return (fs::path(folder) / (sha256Hex(key.data(), key.size()) + kExtension)).string();
}

bool writeStemCache(const std::string& path, const StemBuffers& stems) {
  if (path.empty() || !stems.complete()) return false;
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  // A name of its own: two writers of the same stems never share a file, and
  // a link planted at a part name is never followed.
  std::string part;
  const int fd = platform::createLockedFile(path + ".", kPartSuffix, part);
  if (fd < 0) return false;
  const bool written = writeBody(fd, stems);
  std::error_code renameError;
  if (written) fs::rename(part, path, renameError);
  if (!written || renameError) fs::remove(part, ignored);
  close(fd);  // after the rename: the lock keeps the sweep off a whole part file
  if (!written || renameError) return false;
  platform::syncFolderOf(path);
  evictStemCache();
  return true;
}

bool parseStemCacheHeader(const uint8_t* bytes, size_t size, StemCacheHeader& header) {
  if (bytes == nullptr || size < kStemCacheHeaderBytes) return false;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  if (loadAt<uint32_t>(bytes, 8) != kByteOrderMark) return false;
  header.version = loadAt<uint32_t>(bytes, 12);
  header.quality = loadAt<uint32_t>(bytes, 16);
  header.channels = loadAt<uint32_t>(bytes, 20);
  header.frames = loadAt<int64_t>(bytes, 24);
  header.sampleRate = loadAt<double>(bytes, 32);
  header.labelBytes = loadAt<uint32_t>(bytes, 40);
  // The fields are already filled here, so `header` may hold refused values after false. The rate
  // and label length are left for readStemCacheFrom to judge.
  return header.version == kVersion && header.channels == kChannels && header.frames >= 1 &&
         header.quality < 2;
}

bool readStemCacheHeader(const std::string& path, StemCacheHeader& header) {
  std::ifstream in(path, std::ios::binary);
  uint8_t bytes[kStemCacheHeaderBytes];
  return in && readBytes(in, bytes, sizeof bytes) &&
         parseStemCacheHeader(bytes, sizeof bytes, header);
}

// Reads the 48 header bytes alone, so true promises neither whole stems nor a matching checksum,
// and a later read may still fail. The rates can be compared with == because the double is stored
// bit for bit.
bool probeStemCache(const std::string& path, int64_t frames, double sampleRate) {
  StemCacheHeader header;
  return !path.empty() && readStemCacheHeader(path, header) && header.frames == frames &&
         header.sampleRate == sampleRate;
}

bool readStemCacheFrom(std::istream& in, const int16_t* mix, int64_t frames, StemBuffers& out,
                       double sampleRate) {
  if (frames <= 0 || mix == nullptr || !(sampleRate > 0.0)) return false;
  uint8_t bytes[kStemCacheHeaderBytes];
  StemCacheHeader header;
  // Frames and label length are settled before anything is sized from them, so a damaged header
  // cannot ask for a huge buffer.
  if (!readBytes(in, bytes, sizeof bytes) || !parseStemCacheHeader(bytes, sizeof bytes, header) ||
      header.frames != frames || header.sampleRate != sampleRate ||
      header.labelBytes > kStemCacheMaxLabelBytes) {
    return false;
  }
  std::string label(header.labelBytes, '\0');
  if (!readBytes(in, label.data(), label.size())) return false;
  SampleChecksum checksum;
  checksum.add(bytes, kChecksumOffset);
  checksum.add(label.data(), label.size());
  // All four vectors are sized, as rebuildOther runs over the length of the fourth. From here on a
  // failure leaves new samples beside the old frames, rate and label, so `out` is usable only
  // after true.
  for (std::vector<int16_t>& stem : out.stems) stem.assign(static_cast<size_t>(frames) * 2, 0);
  for (int32_t i = 0; i < kStoredStems; ++i) {
    if (!readBytes(in, out.stems[i].data(), out.stems[i].size() * sizeof(int16_t))) return false;
    checksum.add(out.stems[i].data(), out.stems[i].size() * sizeof(int16_t));
  }
  if (checksum.value() != loadAt<uint32_t>(bytes, kChecksumOffset)) return false;
  rebuildOther(mix, out);
  out.frames = frames;
  out.sampleRate = sampleRate;
  out.quality = static_cast<uint8_t>(header.quality);
  out.label = std::move(label);
  return true;
}

bool readStemCache(const std::string& path, const int16_t* mix, int64_t frames, StemBuffers& out,
                   double sampleRate) {
  if (frames <= 0 || mix == nullptr || path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in || !readStemCacheFrom(in, mix, frames, out, sampleRate)) return false;
  // A read counts as a use, so trimming keeps this file longer.
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
  return true;
}

void evictStemCache() {
  std::string folder;
  uint64_t maxBytes = 0;
  int32_t maxFiles = 0;
  {
    std::lock_guard lock(settings().mutex);
    folder = settings().folder;
    maxBytes = settings().maxBytes;
    maxFiles = settings().maxFiles;
  }
  if (folder.empty()) return;
  platform::sweepLeftovers(folder, isPartName);
  std::vector<CachedFile> files = listCachedFiles(folder);
  // Newest first, so recent files claim the limits before older ones.
  std::sort(files.begin(), files.end(),
            [](const CachedFile& a, const CachedFile& b) { return a.modified > b.modified; });
  int32_t kept = 0;
  uint64_t keptBytes = 0;
  for (const CachedFile& file : files) {
    const bool tooMany = maxFiles > 0 && kept >= maxFiles;
    // The size test comes first so that maxBytes - file.bytes cannot wrap. With a limit of 100 and
    // files of 60, 50 and 30, the 60 is kept, the 50 goes as 60 > 50, and the 30 still fits as 60
    // <= 70. A removed file adds nothing to the totals.
    const bool tooLarge =
        maxBytes != 0 && (file.bytes > maxBytes || keptBytes > maxBytes - file.bytes);
    if (tooMany || tooLarge) {
      std::error_code ignored;
      fs::remove(file.path, ignored);
      continue;
    }
    ++kept;
    keptBytes += file.bytes;
  }
}

void clearStemCache() {
  const std::string folder = stemCacheDirectory();
  if (folder.empty()) return;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // Part files end in ".part" and stay; evictStemCache leaves them to the sweep.
    if (it->path().extension() == kExtension) fs::remove_all(it->path(), ignored);
  }
}

}  // namespace zel
