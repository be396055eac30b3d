/*
 * Turns a path, an open descriptor or bytes in memory into decoded audio. The first bytes decide
 * the kind; WAV and AIFF go to the engine's own readers, other kinds to a platform decoder
 * registered beforehand for paths or for descriptors. If an own reader refuses a format, the
 * platform decoder gets a try as well. Without a decoder the caller gets a failure that names the
 * kind or shows the header bytes. The registered decoders are the only state shared between calls.
 */
#include "engine/decode/AudioFileLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "engine/decode/AiffReader.h"
#include "engine/decode/ChunkReader.h"
#include "engine/decode/WavReader.h"
#include "platform/files/RegularFile.h"

namespace zel {
namespace {

using decode::hasTag;

// Enough for the longest check in sniffAudioKind, a tag at byte 0 with a second one at bytes 8 to
// 11.
constexpr size_t kSniffBytes = 12;
constexpr size_t kPathHeadBytes = 64;
constexpr size_t kDescriptorReadBytes = 65536;

// Atomic, so a decoder can be registered while another thread is loading. Each load takes the
// pointer once and tests and calls that copy, so a change in between cannot turn it null.
std::atomic<PathDecoder> pathDecoder{nullptr};
std::atomic<DescriptorDecoder> descriptorDecoder{nullptr};

DecodedAudio unrecognised(const uint8_t* bytes, size_t size) {
  return DecodedAudio::failure("unrecognised audio format \xE2\x80\x94 header: " +
                               describeAudioHeader(bytes, size));
}

std::string labelled(const std::string& label, const std::string& text) {
  return label.empty() ? text : label + ": " + text;
}

// Up to `count` bytes from the start of the file; empty when it cannot be
// opened. A FIFO or device is refused without waiting on it.
std::vector<uint8_t> readHead(const std::string& path, size_t count, int& error) {
  const int fd = platform::openRegularFile(path, error);
  if (fd < 0) return {};
  std::vector<uint8_t> head(count);
  size_t got = 0;
  // read() may return less than asked for, so it is repeated until the head is full or the file
  // ends; a call interrupted by a signal is simply retried.
  while (got < count) {
    const ssize_t n = ::read(fd, head.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

DecodedAudio couldNotOpen(int error) {
  return DecodedAudio::failure(error == platform::kNotRegularFile
                                   ? "not a regular file"
                                   : "could not open the file: " + platform::openErrorText(error));
}

DecodedAudio emptyFile() {
  return DecodedAudio::failure("the file is empty");
}

DecodedAudio decodeWholeFile(const std::string& path) {
  int error = 0;
  const int fd = platform::openRegularFile(path, error);
  if (fd < 0) return couldNotOpen(error);
  struct stat info {};
  // Stands when fstat fails: info was zeroed, so its size is 0 and neither branch below replaces
  // this result.
  DecodedAudio out = DecodedAudio::failure("read failed");
  if (fstat(fd, &info) == 0 && info.st_size <= 0) {
    out = emptyFile();
  } else if (info.st_size > 0) {
    // AudioBytes only borrows the descriptor, so the descriptor must stay open until decoding is
    // done.
    AudioBytes file(fd, static_cast<size_t>(info.st_size));
    out = decodeAudioBytes(file);
  }
  ::close(fd);
  return out;
}

DecodedAudio decodeWith(PathDecoder decoder, const std::string& path, AudioFileKind kind) {
  DecodedAudio out;
  decoder(out, path, kind);
  return out;
}

DecodedAudio decodeWith(DescriptorDecoder decoder, int fd, AudioFileKind kind) {
  // Reading the whole descriptor has left its position at the end, so it is rewound before the
  // decoder gets it.
  lseek(fd, 0, SEEK_SET);
  DecodedAudio out;
  decoder(out, fd, kind);
  return out;
}

// A WAV or AIFF our readers refuse for its format (RF64, A-law, ADPCM ...)
// goes to the platform decoder; our sentence stands when that fails too.
template <typename Decoder, typename Source>
DecodedAudio orPlatformDecoder(DecodedAudio ours, Decoder decoder, const Source& source,
                               AudioFileKind kind) {
  // Only a refused format goes on to the platform decoder. A damaged file keeps our own failure,
  // as does any file when no decoder is registered.
  if (!ours.formatRefused || decoder == nullptr) return ours;
  DecodedAudio theirs = decodeWith(decoder, source, kind);
  return theirs.ok ? std::move(theirs) : std::move(ours);
}

}  // namespace

void setPathDecoder(PathDecoder decoder) {
  pathDecoder.store(decoder);
}
void setDescriptorDecoder(DescriptorDecoder decoder) {
  descriptorDecoder.store(decoder);
}
bool hasPathDecoder() {
  return pathDecoder.load() != nullptr;
}
bool hasDescriptorDecoder() {
  return descriptorDecoder.load() != nullptr;
}

AudioFileKind sniffAudioKind(const uint8_t* bytes, size_t size) {
  // The size check covers the fixed offsets used below, so none of them needs its own. A shorter
  // file is Unknown even if its tag would match.
  if (bytes == nullptr || size < kSniffBytes) return AudioFileKind::Unknown;
  if (hasTag(bytes, "RIFF") && hasTag(bytes + 8, "WAVE")) return AudioFileKind::Wav;
  if (hasTag(bytes, "FORM") && (hasTag(bytes + 8, "AIFF") || hasTag(bytes + 8, "AIFC"))) {
    return AudioFileKind::Aiff;
  }
  if (hasTag(bytes, "RF64") && hasTag(bytes + 8, "WAVE")) return AudioFileKind::Wav;
  if (hasTag(bytes, "fLaC")) return AudioFileKind::Flac;
  // An MP4 file opens with a 4-byte box size, so its tag starts at byte 4.
  if (hasTag(bytes + 4, "ftyp")) return AudioFileKind::Mp4;
  if (hasTag(bytes, "OggS")) return AudioFileKind::Ogg;
  // Tested last because it is the weakest sign: either an ID3 tag or just eleven set bits, the
  // MPEG frame sync. FF FB passes, FF D8 does not.
  if ((bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') ||
      (bytes[0] == 0xFF && bytes[1] >= 0xE0)) {
    return AudioFileKind::Mp3;
  }
  return AudioFileKind::Unknown;
}

DecodedAudio decodeAudioMemory(const uint8_t* bytes, size_t size) {
  AudioBytes memory(bytes, size);
  return decodeAudioBytes(memory);
}

DecodedAudio decodeAudioBytes(AudioBytes& bytes) {
  if (bytes.size() == 0) return DecodedAudio::failure("empty file");
  const size_t headBytes = std::min(bytes.size(), kSniffBytes);
  // The pointer holds only until the next at(), so it is used for sniffing and for the error text
  // but not after a reader has started on the bytes.
  const uint8_t* head = bytes.at(0, headBytes);
  if (head == nullptr) return DecodedAudio::failure("read failed");
  const AudioFileKind kind = sniffAudioKind(head, headBytes);
  if (kind == AudioFileKind::Aiff) return readAiff(bytes);
  if (kind == AudioFileKind::Wav) return readWav(bytes);
  if (kind == AudioFileKind::Unknown) return unrecognised(head, headBytes);
  return DecodedAudio::failure(std::string(audioKindName(kind)) +
                               " must be decoded from a file, not from memory");
}

DecodedAudio decodeAudioFile(const std::string& path) {
  int error = 0;
  const std::vector<uint8_t> head = readHead(path, kPathHeadBytes, error);
  // An empty head has two meanings, told apart by error: nonzero when the file could not be
  // opened, 0 when it opened but gave no bytes.
  if (head.empty()) return error != 0 ? couldNotOpen(error) : emptyFile();
  const AudioFileKind kind = sniffAudioKind(head.data(), head.size());
  // The head was only for sniffing; decodeWholeFile opens the path again and reads from the start.
  if (isEngineDecodedKind(kind)) {
    return orPlatformDecoder(decodeWholeFile(path), pathDecoder.load(), path, kind);
  }
  // What the sniffer does not know (Matroska, AC-3, DTS ...) FFmpeg may.
  if (const PathDecoder decoder = pathDecoder.load()) return decodeWith(decoder, path, kind);
  if (kind == AudioFileKind::Unknown) return unrecognised(head.data(), head.size());
  return DecodedAudio::failure(std::string(audioKindName(kind)) +
                               " needs a platform decoder, and none is registered (desktop builds "
                               "decode WAV and AIFF only)");
}

// Reads from the start whatever the descriptor's position was, and leaves that position moved. On
// false, error holds the reason and out may still hold the pieces read so far, so callers must go
// by the result.
bool readWholeDescriptor(int fd, size_t maxBytes, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  lseek(fd, 0, SEEK_SET);
  std::vector<uint8_t> piece(kDescriptorReadBytes);
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "read failed (errno " + std::to_string(errno) + ")";
      return false;
    }
    if (got == 0) break;
    // Checked before the piece is added, so out never grows past maxBytes; a file of exactly
    // maxBytes is accepted.
    if (out.size() + static_cast<size_t>(got) > maxBytes) {
      error = "file is too large to load";
      return false;
    }
    out.insert(out.end(), piece.begin(), piece.begin() + got);
  }
  if (out.empty()) {
    error = "the file is empty";
    return false;
  }
  return true;
}

DecodedAudio decodeAudioDescriptor(int fd, const std::string& label) {
  if (fd < 0) return DecodedAudio::failure(labelled(label, "invalid file descriptor"));
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readWholeDescriptor(fd, kMaxDescriptorFileBytes, bytes, error)) {
    return DecodedAudio::failure(labelled(label, error));
  }
  const AudioFileKind kind = sniffAudioKind(bytes.data(), bytes.size());
  if (isEngineDecodedKind(kind)) {
    DecodedAudio ours = decodeAudioMemory(bytes.data(), bytes.size());
    bytes = {};
    // The fallback reads from the descriptor again, not from the bytes already fetched, so fd has
    // to stay open and seekable until this returns.
    return orPlatformDecoder(std::move(ours), descriptorDecoder.load(), fd, kind);
  }
  if (const DescriptorDecoder decoder = descriptorDecoder.load()) {
    bytes = {};
    return decodeWith(decoder, fd, kind);
  }
  if (kind == AudioFileKind::Unknown) return unrecognised(bytes.data(), bytes.size());
  return DecodedAudio::failure(std::string(audioKindName(kind)) +
                               " needs a platform decoder, and none is registered for descriptors "
                               "(desktop builds decode WAV and AIFF only)");
}

// Shows at most the first 12 bytes, as hex and then as text with a dot for each byte outside
// printable ASCII. The bytes 49 44 33 04 come out as 49 44 33 04  "ID3.". Null bytes give two
// empty parts.
std::string describeAudioHeader(const uint8_t* bytes, size_t size) {
  const size_t count = bytes == nullptr ? 0 : std::min(size, kSniffBytes);
  std::string hex;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X", bytes[i]);
    if (i > 0) hex += ' ';
    hex += pair.data();
    text += bytes[i] < 0x20 || bytes[i] > 0x7E ? '.' : static_cast<char>(bytes[i]);
  }
  return hex + "  \"" + text + "\"";
}

std::span<const char* const> audioFileExtensions() {
  // Static, because the returned span only points at the array and must stay valid after the call.
  static constexpr std::array<const char*, 14> kExtensions = {"wav",  "wave", "aif", "aiff", "aifc",
                                                              "mp3",  "flac", "m4a", "aac",  "ogg",
                                                              "opus", "mka",  "ac3", "dts"};
  return kExtensions;
}

bool hasAudioFileExtension(const std::string& path) {
  // Directories are cut off first, so the dot in "sets.wav/track" does not count as an extension.
  // Both kinds of slash are treated as separators.
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    // Lowers ASCII letters only, independent of the locale, so "Track.WAV" matches "wav".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* known : audioFileExtensions()) {
    if (extension == known) return true;
  }
  return false;
}

}  // namespace zel
