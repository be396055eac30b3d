#pragma once

// The front door for decoding a track: recognises the format by its first
// bytes, reads the file from a path, a descriptor or memory, picks our own
// WAV/AIFF readers or the platform decoder, and turns every failure into one
// sentence. Called on the track loader's worker thread; keeps no state apart
// from the two hooks, which are set once before the first load.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/decode/AudioBytes.h"
#include "engine/decode/AudioFileKind.h"
#include "engine/decode/DecodedAudio.h"

namespace zel {

// Platform decoders for the formats we do not read ourselves (MP3, FLAC ...).
using PathDecoder = void (*)(DecodedAudio& out, const std::string& path, AudioFileKind kind);
using DescriptorDecoder = void (*)(DecodedAudio& out, int fd, AudioFileKind kind);

// Main thread, before the first load. nullptr clears the hook.
void setPathDecoder(PathDecoder decoder);
void setDescriptorDecoder(DescriptorDecoder decoder);
// Any thread.
bool hasPathDecoder();
bool hasDescriptorDecoder();

// The largest file read through a descriptor: 512 MiB.
constexpr size_t kMaxDescriptorFileBytes = 536870912;

AudioFileKind sniffAudioKind(const uint8_t* bytes, size_t size);

// Worker thread: the whole file decoded, or a failure with one sentence.
DecodedAudio decodeAudioFile(const std::string& path);
// The caller keeps and closes `fd`; `label` (usually the path) prefixes read failures.
DecodedAudio decodeAudioDescriptor(int fd, const std::string& label);
// WAV or AIFF bytes already in memory.
DecodedAudio decodeAudioMemory(const uint8_t* bytes, size_t size);
// WAV or AIFF bytes in memory or in an open file (the path road's reader).
DecodedAudio decodeAudioBytes(AudioBytes& bytes);

// Reads everything behind `fd` from offset 0 into `out`, at most `maxBytes`;
// false with `error` set (unlabelled) on failure.
bool readWholeDescriptor(int fd, size_t maxBytes, std::vector<uint8_t>& out, std::string& error);

// The first 12 bytes as hex pairs and as characters, for "unrecognised" texts.
std::string describeAudioHeader(const uint8_t* bytes, size_t size);

// The extensions of the formats we decode, lower case without the dot.
std::span<const char* const> audioFileExtensions();
// True for the extensions of the formats we decode (wav, aiff, mp3, flac ...).
bool hasAudioFileExtension(const std::string& path);

}  // namespace zel
