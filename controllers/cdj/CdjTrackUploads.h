#pragma once

// What a track upload and a browse list send to a player: the texts, key,
// cues, grid and waveforms of a track as runs of fragment reports per model,
// and the eleven rows of a CDJ-3000 browse list. Any thread; the upload
// sequence logs what it queued.

#include <cstdint>
#include <string_view>
#include <vector>

#include "controllers/cdj/CdjHidModel.h"
#include "controllers/cdj/CdjHidTrackData.h"
#include "controllers/cdj/CdjOutputReports.h"
#include "controllers/cdj/CdjTrackPayloads.h"

namespace zel {

// One payload in its fragments, in the order they are written.
using CdjUpload = std::vector<CdjReport>;

// UTF-16LE with a 2-byte terminator; text that is not valid UTF-8 gives the
// terminator alone.
std::vector<uint8_t> cdjUtf16Text(std::string_view utf8);

// The fragments of a payload of `type`; none for an empty or too long one.
CdjUpload cdjUploadOf(uint8_t type, const CdjPayload& payload);

struct CdjUploadSequence {
  std::vector<CdjUpload> uploads;
  // CDJ-3000: the hot cue payload sent, to spot a changed set later.
  CdjPayload hotCues;
};

// Everything a model is sent for the track on `deck` (0..15).
CdjUploadSequence buildCdjUploadSequence(CdjHidModel model, int32_t deck,
                                         const CdjHidTrackData& track);

// CDJ-3000: hot cues changed on the same track.
CdjPayload buildCdjHotCuePayload(int32_t trackId, const CdjHidTrackData& track);

constexpr size_t kCdjBrowseRows = 10;

// Row 0 the path title, rows 1..10 the given rows (blank beyond them), as
// fragments of type 0x2A.
std::vector<CdjReport> buildCdjBrowseReports(std::string_view pathTitle,
                                             const std::vector<CdjBrowseRow>& rows);

}  // namespace zel
