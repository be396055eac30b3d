// A scripted host for the surface page tests: the real LinkServer on
// 127.0.0.1 fed with states and waveform frames from lines on standard input;
// every intent the server hands over is printed as "intent kind deck value".
//
//   start CODE [KEY] | stop | decks N | g KEY VALUE | d DECK KEY VALUE... | title DECK TEXT
//   publish | wave DECK TRACK KIND COUNT CPS HEIGHT LOW MID HIGH [SHAPED]
// A shaped waveform varies its heights like music instead of staying flat.
// Prints "port N" after each start and "ok" after each line.

#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/EngineSnapshot.h"
#include "link/LinkServer.h"
#include "link/SurfacePage.h"

namespace {

// Taken for each line printed, so an intent and a command's reply never mix even if the server
// calls the sink from another thread.
std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  // endl flushes; through a pipe the test would otherwise wait for lines still sitting in the
  // buffer.
  std::cout << line << std::endl;
}

struct Host {
  zel::LinkServer server;
  zel::EngineSnapshot snapshot;
  // Sixteen entries here and in titles match the deck range 0 to 15 that runLine lets through.
  std::vector<zel::LinkDeckInfo> info = std::vector<zel::LinkDeckInfo>(16);
  std::vector<std::string> titles = std::vector<std::string>(16);
  int visibleDecks = 2;
  // 0 asks the system for a free port; start then keeps the bound one, so a later start comes back
  // on the same port.
  int port = 0;
};

// Bit n of f drives the nth field below, so the order of the list is part of the input format.
// Every flag is written: f = 5 sets cueEnabled and hasBeatgrid and clears all the others.
void setFlags(zel::DeckSnapshot& d, int f) {
  bool* fields[] = {&d.cueEnabled, &d.keylock, &d.hasBeatgrid, &d.syncEnabled, &d.isSyncMaster,
                    &d.cuePreviewing, &d.looping, &d.loopAdjustIn, &d.loopAdjustOut, &d.slipEnabled,
                    &d.slipActive, &d.reverse, &d.slipReverse, &d.keySync, &d.hasKey, &d.jogging,
                    &d.stemsAvailable, &d.stemsEnabled};
  for (size_t bit = 0; bit < std::size(fields); ++bit) *fields[bit] = (f >> bit) & 1;
}

// Changes only the held snapshot; the server gets it with the next publish line. An unknown key
// changes nothing.
void setGlobal(Host& host, const std::string& key, double v) {
  zel::EngineSnapshot& s = host.snapshot;
  if (key == "bpm") s.sessionBpm = static_cast<float>(v);
  if (key == "bj") s.beatJumpBeats = static_cast<int32_t>(v);
  if (key == "master") s.syncMaster = static_cast<int32_t>(v);
  if (key == "fxv") s.fxStateAvailable = v != 0;
  if (key == "fxs") s.fxSelectedTarget = static_cast<int32_t>(v);
  if (key == "fxa") s.fxTarget = static_cast<int32_t>(v);
  if (key == "fxt") s.fxType = static_cast<int32_t>(v);
}

// Does not check i; runLine has to reject decks outside 0 to 15 first.
void setDeck(Host& host, int i, const std::string& key, double v) {
  zel::DeckSnapshot& d = host.snapshot.decks[static_cast<size_t>(i)];
  zel::LinkDeckInfo& info = host.info[static_cast<size_t>(i)];
  if (key == "state") d.state = static_cast<uint8_t>(v);
  if (key == "pos") d.playhead = v;
  if (key == "len") d.lengthFrames = static_cast<int64_t>(v);
  if (key == "rate") d.rate = v;
  if (key == "bpm") d.bpm = static_cast<float>(v);
  if (key == "beat") d.beatPosition = v;
  if (key == "bar") d.barPhase = static_cast<float>(v);
  if (key == "f") setFlags(d, static_cast<int>(v));
  if (key == "ks") d.keyShift = static_cast<int32_t>(v);
  if (key == "cues") d.hotCueMask = static_cast<uint32_t>(v);
  if (key == "mc") d.mainCue = v;
  if (key == "li") d.loopInSeconds = static_cast<float>(v);
  if (key == "lo") d.loopOutSeconds = static_cast<float>(v);
  if (key == "ss") d.slipSeconds = static_cast<float>(v);
  // The remainder keeps the index inside the four gains: sg1 and sg5 both set gain 1. The ct keys
  // below wrap at eight in the same way.
  if (key.size() == 3 && key.starts_with("sg")) d.stemGains[static_cast<size_t>(key[2] - '0') % 4] = static_cast<float>(v);
  if (key.size() == 3 && key.starts_with("ct")) d.hotCueSeconds[static_cast<size_t>(key[2] - '0') % 8] = static_cast<float>(v);
  if (key == "track") info.trackId = static_cast<int32_t>(v);
  if (key == "wv") info.waveColumns = static_cast<int32_t>(v);
  if (key == "za") info.secondsAcross = v;
}

void publish(Host& host) {
  for (size_t i = 0; i < host.info.size(); ++i) host.info[i].title = host.titles[i];
  host.server.publishState(host.snapshot, host.visibleDecks, "Peer session", host.info.data(),
                           static_cast<int>(host.info.size()), 48000.0, -1, -1);
}

void publishWave(Host& host, std::istringstream& in) {
  int deck = 0, track = 0, kind = 0, count = 0, height = 0, low = 0, mid = 0, high = 0;
  double cps = 0.0;
  // Stays false when the line ends before SHAPED.
  bool shaped = false;
  in >> deck >> track >> kind >> count >> cps >> height >> low >> mid >> high >> shaped;
  // Checked before the cast, where a negative count would turn into a huge size.
  if (count < 0 || count > 1000000) return;
  std::vector<zel::WaveformColumn> columns(static_cast<size_t>(count));
  for (size_t i = 0; i < columns.size(); ++i) {
    // Levels run from 0.3 to 1.0, but only the first 5 of every 37 columns can pass 0.72, which
    // gives regular peaks. With height 200, column 0 gets 60 and column 4 gets 199.
    const double level = shaped ? 0.3 + 0.7 * std::fabs(std::sin(static_cast<double>(i) * 0.37)) *
                                            (i % 37 < 5 ? 1.0 : 0.6)
                                : 1.0;
    columns[i] = {static_cast<uint8_t>(height * level), static_cast<uint8_t>(low), static_cast<uint8_t>(mid),
                  static_cast<uint8_t>(high)};
  }
  host.server.publishWaveform(deck, track, kind, columns.data(), columns.size(), cps);
}

// Stops a running server first, so a second start line is a restart. The sink is set before the
// server starts, so no early intent is lost.
bool start(Host& host, const std::string& code, const std::string& key) {
  host.server.stop();
  host.server.setIntentSink([](const zel::LinkIntent& intent) {
    std::ostringstream line;
    line << "intent " << intent.kind << ' ' << intent.deck << ' ' << intent.value;
    say(line.str());
  });
  zel::LinkConfig config;
  config.port = host.port;
  config.pairingCode = code;
  config.pairingKey = key;
  if (!host.server.start(config, [] { return zel::surfacePage(); })) return false;
  host.port = host.server.boundPort();
  say("port " + std::to_string(host.port));
  return true;
}

// False, printed as an error line, comes only from a failed start or a deck out of range; unknown
// words still get "ok".
bool runLine(Host& host, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "start") {
    std::string code, key;
    in >> code >> key;
    return start(host, code, key);
  }
  if (word == "stop") host.server.stop();
  if (word == "decks") in >> host.visibleDecks;
  if (word == "publish") publish(host);
  if (word == "wave") publishWave(host, in);
  if (word == "g") {
    std::string key;
    double v = 0;
    in >> key >> v;
    setGlobal(host, key, v);
  }
  if (word == "d") {
    int deck = 0;
    in >> deck;
    if (deck < 0 || deck > 15) return false;
    // Pairs apply in turn until one does not parse; those before it stay. "d 0 pos 12.5 rate 1"
    // sets both the playhead and the rate of deck 0.
    std::string key;
    double v = 0;
    while (in >> key >> v) setDeck(host, deck, key, v);
  }
  if (word == "title") {
    int deck = 0;
    in >> deck;
    if (deck < 0 || deck > 15) return false;
    std::string text;
    // Skips the blank after the deck number, then takes the rest of the line, so titles may hold
    // spaces. With no text the title becomes empty.
    std::getline(in >> std::ws, text);
    host.titles[static_cast<size_t>(deck)] = text;
  }
  return true;
}

}  // namespace

int main() {
  Host host;
  // Negative until a ct key gives a time, since 0 would be a real position at the start of the
  // track.
  for (auto& d : host.snapshot.decks) d.hotCueSeconds.fill(-1.0f);
  // The reply follows the command's own output, so "port N" comes before the "ok" of its start
  // line.
  std::string line;
  while (std::getline(std::cin, line)) say(runLine(host, line) ? "ok" : "error " + line);
  host.server.stop();
  return 0;
}
