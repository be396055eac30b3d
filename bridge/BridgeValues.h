#pragma once

// The records the bridge hands to the application: plain values made fresh
// for every call and owned by the caller; every number starts at 0, every flag
// false, every text empty. Texts are UTF-8 (zel::bridgeString). Lists of them
// come as std::vector in the order the engine produced the items.

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/BridgeWaveform.h"

// One captured event of a performance recording.
struct BridgeReplayEvent {
  uint8_t kind = 0;   // 0 an engine command, 1 a MIDI message
  int64_t frame = 0;  // from the start of the capture
  int64_t command = 0;
  int64_t deck = 0;  // -1: all decks or none
  double value = 0;
  int64_t trackId = 0;
  std::string path;
  int64_t port = 0;
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

// The audio device and its routing.
struct BridgeDeviceInfo {
  double sampleRate = 0;
  int64_t framesPerBuffer = 0;
  int64_t outputChannels = 0;
  int64_t inputChannels = 0;
  bool duplex = false;
  int64_t outputLatencyFrames = 0;
  std::string routeName;
  std::string routeUID;
  bool showOutputEnabled = false;
  bool showOutputRoutingPending = false;
  int64_t paOutputPair = 0;
  int64_t boothOutputPair = 0;
  double showOutputDelayMilliseconds = 0;
};

// One finished deck load.
struct BridgeLoadResult {
  int64_t deck = 0;
  int64_t trackId = 0;  // 0 for a file load
  bool ok = false;
  std::string path;
  std::string error;
  int64_t frames = 0;
  double sampleRate = 0;
  bool hasBeatgrid = false;
  bool hasWaveform = false;
  bool waveformFromAnalysis = false;
};

// One request of the automatic set's video side to the video output.
struct BridgeVideoIntent {
  uint8_t kind = 0;  // 0 prepare, 1 release, 2 play, 3 select the output lane
  int64_t lane = 0;
  std::string clipId;
  std::string path;
  double sourceSeconds = 0;
  double sourceOutSeconds = 0;
  double rate = 0;
  int64_t output = 0;  // -1 none, -2 hold the last frame
};

// One finished stem separation job.
struct BridgeStemResult {
  int64_t deck = 0;
  int64_t trackId = 0;
  bool ok = false;
  bool fromCache = false;
  uint8_t quality = 0;  // BridgeStemQuality
  std::string error;
};

// One library track.
struct BridgeTrack {
  int64_t trackId = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string key;
  std::string filePath;
  double bpm = 0;
  double durationSeconds = 0;
  bool hasBeatgrid = false;
  bool hasAnalysis = false;
  bool resolved = false;
};

// One node of the flattened playlist tree.
struct BridgePlaylist {
  int64_t index = 0;
  int64_t parentIndex = 0;
  int64_t depth = 0;
  bool isFolder = false;
  int64_t trackCount = 0;
  std::string name;
};

// The set plan grouping of one playlist row.
struct BridgeGroupMark {
  int64_t groupId = 0;
  int64_t offset = 0;
  int64_t size = 0;
  bool first = false;
  bool last = false;
};

// One track placed on a deck.
struct BridgeDeckAssignment {
  int64_t trackId = 0;
  int64_t deck = 0;
};

// The result of a library import.
struct BridgeImportSummary {
  bool ok = false;
  std::string error;
  int64_t tracksImported = 0;
  int64_t tracksWithBeatgrid = 0;
  int64_t playlistsImported = 0;
  int64_t tracksMissingFiles = 0;
  std::string notice;  // what the import repaired or refused, or empty
};

// One browse gesture from a MIDI control or a CDJ player.
struct BridgeBrowseEvent {
  uint8_t action = 0;
  int64_t deck = 0;
  int64_t delta = 0;
};

// One open MIDI input port.
// `droppedCount`: messages the monitor had no room to show (all were
// routed); `lostCount`: messages the controller sent that never arrived.
struct BridgeMidiPort {
  int64_t port = 0;
  std::string name;
  int64_t messageCount = 0;
  int64_t droppedCount = 0;
  int64_t lostCount = 0;
};

// The MIDI backend in use and what it could not do: `error` is empty while
// a client runs; `leftOut` names the sources that got no port, and why.
struct BridgeMidiLeftOut {
  std::string name;
  std::string reason;
};
struct BridgeMidiStatus {
  std::string backend;
  std::string error;
  std::vector<BridgeMidiLeftOut> leftOut;
};

// One MIDI device that drives a deck.
struct BridgeMidiPlayer {
  std::string device;
  std::string label;
  int64_t deck = 0;
};

// One CDJ player attached over USB HID.
struct BridgeHidPlayer {
  std::string name;
  std::string label;
  std::string status;
  int64_t deck = 0;
  bool controlsActive = false;
};

// One row of a CDJ-3000 browse list as the application hands it over.
struct BridgeCdjBrowseRow {
  int64_t kind = 0;  // 0 up a level, 1 all tracks, 2 playlist or folder, 3 track
  bool folder = false;
  bool selected = false;
  std::string title;
};

// One line of the MIDI monitor.
struct BridgeMidiEvent {
  int64_t port = 0;
  std::string portName;
  int64_t millis = 0;
  uint8_t status = 0;
  uint8_t channel = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  std::string detail;
  bool isRealtime = false;
};

// One binding of the MIDI device being edited.
struct BridgeMidiBinding {
  std::string address;
  std::string action;
  std::string mode;
  int64_t slot = 0;  // -1: the focused deck
  int64_t modifier = 0;
  double param = 0;
  std::string label;
  double min = 0;  // the span a knob or slider covers
  double max = 1;
};

// The result of loading a mapping text.
struct BridgeMappingLoad {
  bool ok = false;
  std::string error;
  int64_t bindingsRead = 0;
  int64_t linesSkipped = 0;
};

namespace zel {
struct MidiMapping;
}

// A mapping text read on any thread, for a device's router to take on the
// main thread.
struct BridgeParsedMapping {
  BridgeMappingLoad load;
  std::shared_ptr<const zel::MidiMapping> mapping;  // set when load.ok
};

// One row of the browse list the Link surfaces show; the application numbers
// the kinds.
struct BridgeLinkBrowseRow {
  int64_t kind = 0;
  int64_t id = 0;  // track id, 0 for other rows
  int64_t p = 0;   // playlist index, 0 for other rows
  bool folder = false;
  std::string title;
  std::string detail;
};

// One browse action a surface sent: a select moves the highlight, a pick
// also opens or loads the row, a load puts a track on a deck.
struct BridgeLinkBrowseAction {
  bool load = false;
  bool select = false;
  int64_t i = 0;   // row index of a pick or select
  int64_t id = 0;  // track id of a load
  int64_t d = 0;   // deck
};
