#pragma once

// rekordbox XML collection texts for the reader's tests, fuzz corpus and
// benchmark.

#include <cstdio>
#include <string>

#include "library/Playlist.h"

namespace zel::test {

// Two tracks (one with a tempo change and every mark type, one written as an
// empty element) and a playlist tree with a folder.
inline std::string smallRekordboxXml() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- exported -->
<DJ_PLAYLISTS Version="1.0.0">
  <PRODUCT Name="rekordbox" Version="6.6.2" Company="AlphaTheta"/>
  <COLLECTION Entries="2">
    <TRACK TrackID="7" Name="Caf&#233; &amp; Bar" Artist="A" Album="B" Genre="House"
        Composer="C" Label="L" Remixer="R" Comments="nice" Tonality="8A"
        Location="file://localhost/Users/me/My%20Track.mp3" AverageBpm="128.00"
        TotalTime="4" SampleRate="44100" BitRate="320" Year="2021" Rating="255"
        PlayCount="3" Size="9876543210" Kind="MP3 File">
      <TEMPO Inizio="0.1" Bpm="120.00" Metro="4/4" Battito="1"/>
      <TEMPO Inizio="2.1" Bpm="60.00" Metro="3/4" Battito="3"/>
      <POSITION_MARK Name="" Type="0" Start="0.1" Num="-1"/>
      <POSITION_MARK Name="Drop" Type="0" Start="1.5" Num="0" Red="40" Green="226" Blue="20"/>
      <POSITION_MARK Name="In" Type="1" Start="0.2"/>
      <POSITION_MARK Name="Out" Type="2" Start="3.5"/>
      <POSITION_MARK Name="Load" Type="3" Start="0.3"/>
      <POSITION_MARK Name="Loop" Type="4" Start="1.0" End="2.0" Num="1"/>
    </TRACK>
    <TRACK TrackID="8" Name="Second" TotalTime="abc"/>
  </COLLECTION>
  <PLAYLISTS>
    <NODE Type="0" Name="ROOT" Count="2">
      <NODE Name="Sets" Type="0" Count="1">
        <NODE Name="Friday" Type="1" KeyType="0" Entries="2">
          <TRACK Key="8"/>
          <TRACK Key="7"/>
        </NODE>
      </NODE>
      <NODE Name="Empty" Type="1" Entries="0"/>
      <NODE Name="Odd" Type="1"><TRACK Key="x"/></NODE>
    </NODE>
  </PLAYLISTS>
</DJ_PLAYLISTS>
)";
}

// Playlist nesting around an import's limit, and whether each depth is taken.
struct NestingCase {
  int levels;
  bool ok;
};
inline constexpr NestingCase kNestingCases[] = {{static_cast<int>(kMaxPlaylistDepth), true},
                                                {static_cast<int>(kMaxPlaylistDepth) + 1, false},
                                                {50000, false}};

// One track and a ROOT node with `levels` nodes nested below it: folders down
// to a playlist holding the track.
inline std::string nestedRekordboxXml(int levels) {
  std::string text =
      "<DJ_PLAYLISTS><COLLECTION><TRACK TrackID=\"1\" Name=\"Deep\"/></COLLECTION>"
      "<PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\">";
  for (int level = 1; level <= levels; ++level) {
    text += level < levels ? "<NODE Type=\"0\" Name=\"F\">"
                           : "<NODE Type=\"1\" Name=\"P\"><TRACK Key=\"1\"/>";
  }
  for (int level = 0; level <= levels; ++level) text += "</NODE>";
  return text + "</PLAYLISTS></DJ_PLAYLISTS>";
}

// The tempo marks of one track, as text: one mark at the start, or with a
// tempo that drifts bar by bar, a mark at every bar up to `seconds`.
inline std::string rekordboxXmlTempos(int track, double bpm, double seconds, bool everyBar) {
  std::string text;
  double start = 0.010 + (track % 90) / 1000.0;
  for (int bar = 0; bar == 0 || (everyBar && start < seconds); ++bar) {
    const double barBpm = bpm + (everyBar ? (bar % 5) * 0.05 : 0.0);
    char mark[96];
    std::snprintf(mark, sizeof mark,
                  "      <TEMPO Inizio=\"%.3f\" Bpm=\"%.2f\" Metro=\"4/4\" Battito=\"1\"/>\n",
                  start, barBpm);
    text += mark;
    start += 4 * 60.0 / barBpm;
  }
  return text;
}

// One TRACK element of a collection: the usual attributes, its tempo marks and
// `marks` marks (three memory cues, then hot cues). A track whose tempo changes
// every bar runs seven to eight minutes.
// Where the collection's files are: under a folder of the machine that exported it.
inline constexpr const char* kExportedMusicFolder = "/Users/dj/Music";

// The file a generated track's Location names below `musicFolder`.
inline std::string rekordboxXmlTrackFile(const std::string& musicFolder, int i) {
  return musicFolder + "/Artist " + std::to_string(i % 3000) + "/Track " + std::to_string(i) +
         ".mp3";
}

inline std::string rekordboxXmlTrack(int i, int marks, bool tempoEveryBar,
                                     const std::string& musicFolder = kExportedMusicFolder) {
  const std::string id = std::to_string(i);
  const int bpm = 118 + i % 20;
  const int seconds = tempoEveryBar ? 420 + i % 100 : 180 + i % 240;
  std::string text =
      "    <TRACK TrackID=\"" + id + "\" Name=\"Track " + id +
      " (Extended Mix)\" Artist=\"Artist " + std::to_string(i % 3000) +
      " &amp; Caf\xC3\xA9 Band\" Composer=\"\" Album=\"Album " + std::to_string(i % 8000) +
      "\" Grouping=\"\" Genre=\"Techno\" Kind=\"MP3 File\" Size=\"" +
      std::to_string(7000000 + i * 13 % 9000000) + "\" TotalTime=\"" + std::to_string(seconds) +
      "\" DiscNumber=\"0\" TrackNumber=\"" + std::to_string(i % 12) +
      "\" Year=\"2021\" AverageBpm=\"" + std::to_string(bpm) +
      ".00\" DateAdded=\"2024-03-09\" BitRate=\"320\" SampleRate=\"44100\" "
      "Comments=\"Purchased at a record store\" PlayCount=\"" +
      std::to_string(i % 40) + "\" Rating=\"0\" Location=\"file://localhost" + musicFolder +
      "/Artist%20" + std::to_string(i % 3000) + "/Track%20" + id +
      ".mp3\" Remixer=\"\" Tonality=\"8A\" Label=\"Label " + std::to_string(i % 500) +
      "\" Mix=\"\">\n";
  text += rekordboxXmlTempos(i, bpm, seconds, tempoEveryBar);
  for (int m = 0; m < marks; ++m) {
    const std::string start = std::to_string(m * 20 + i % 7) + ".125";
    text += m < 3
                ? "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"" + start + "\" Num=\"-1\"/>\n"
                : "      <POSITION_MARK Name=\"Cue " + std::to_string(m) +
                      "\" Type=\"0\" Start=\"" + start + "\" Num=\"" + std::to_string(m - 3) +
                      "\" Red=\"40\" Green=\"226\" Blue=\"20\"/>\n";
  }
  return text + "    </TRACK>\n";
}

// A collection as rekordbox writes it: `tracks` tracks with `marks` marks each,
// one tempo mark per track but for every `tempoEveryBarOf`-th track (0: none),
// whose tempo changes every bar, and `playlists` playlists that share the
// tracks out between them.
inline std::string largeRekordboxXml(int tracks, int playlists, int marks = 8,
                                     int tempoEveryBarOf = 0,
                                     const std::string& musicFolder = kExportedMusicFolder) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n";
  text += "  <PRODUCT Name=\"rekordbox\" Version=\"6.8.5\" Company=\"AlphaTheta\"/>\n";
  text += "  <COLLECTION Entries=\"" + std::to_string(tracks) + "\">\n";
  for (int i = 1; i <= tracks; ++i) {
    text +=
        rekordboxXmlTrack(i, marks, tempoEveryBarOf > 0 && i % tempoEveryBarOf == 0, musicFolder);
  }
  text += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"" +
          std::to_string(playlists) + "\">\n";
  for (int p = 0; p < playlists; ++p) {
    text += "      <NODE Name=\"Playlist " + std::to_string(p) + "\" Type=\"1\" KeyType=\"0\">\n";
    for (int i = 1 + p; i <= tracks; i += playlists) {
      text += "        <TRACK Key=\"" + std::to_string(i) + "\"/>\n";
    }
    text += "      </NODE>\n";
  }
  text += "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  return text;
}

}  // namespace zel::test
