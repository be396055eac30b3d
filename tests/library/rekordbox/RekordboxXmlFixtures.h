#pragma once

// rekordbox XML collection texts for the reader's tests, fuzz corpus and
// benchmark.

#include <string>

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

// A collection of `tracks` tracks, each with a tempo change and eight marks,
// and one playlist holding them all.
inline std::string largeRekordboxXml(int tracks) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n";
  text += "<PRODUCT Name=\"rekordbox\" Version=\"6.6.2\" Company=\"AlphaTheta\"/>\n<COLLECTION>\n";
  for (int i = 1; i <= tracks; ++i) {
    const std::string id = std::to_string(i);
    text +=
        "<TRACK TrackID=\"" + id + "\" Name=\"Track " + id +
        "\" Artist=\"Artist &amp; Co\" Album=\"Album\" Genre=\"Techno\" Kind=\"MP3 File\" "
        "Size=\"9000000\" TotalTime=\"300\" DiscNumber=\"0\" TrackNumber=\"1\" Year=\"2020\" "
        "AverageBpm=\"126.00\" DateAdded=\"2024-01-01\" BitRate=\"320\" SampleRate=\"44100\" "
        "Comments=\"\" PlayCount=\"0\" Rating=\"0\" Location=\"file://localhost/Music/Track%20" +
        id + ".mp3\" Remixer=\"\" Tonality=\"8A\" Label=\"\" Mix=\"\">\n";
    text += "<TEMPO Inizio=\"0.050\" Bpm=\"126.00\" Metro=\"4/4\" Battito=\"1\"/>\n";
    text += "<TEMPO Inizio=\"150.050\" Bpm=\"128.00\" Metro=\"4/4\" Battito=\"1\"/>\n";
    for (int m = 0; m < 8; ++m) {
      text += "<POSITION_MARK Name=\"Cue " + std::to_string(m) + "\" Type=\"0\" Start=\"" +
              std::to_string(m * 30) + ".000\" Num=\"" + std::to_string(m - 1) +
              "\" Red=\"40\" Green=\"226\" Blue=\"20\"/>\n";
    }
    text += "</TRACK>\n";
  }
  text +=
      "</COLLECTION>\n<PLAYLISTS>\n<NODE Type=\"0\" Name=\"ROOT\">\n<NODE Name=\"All\" "
      "Type=\"1\">\n";
  for (int i = 1; i <= tracks; ++i) text += "<TRACK Key=\"" + std::to_string(i) + "\"/>\n";
  text += "</NODE>\n</NODE>\n</PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  return text;
}

}  // namespace zel::test
