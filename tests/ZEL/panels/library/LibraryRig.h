#pragma once

// The real bridge on the virtual device with a collection the test imports:
// a rekordbox XML export of two WAV files made by ffmpeg (one cut short so
// it cannot be decoded) and a stick of six tracks in "Party".

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/engine/LibraryStick.h"
#include "support/TestMedia.h"

namespace zel::test {

// Runs the event loop until `done` or five seconds.
template <typename Done>
bool waitUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

inline QString qpath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// "Good" (120 BPM, 8A) and "Broken" in the playlist "Mix".
inline bool writeXmlExport(const std::filesystem::path& folder) {
  const std::filesystem::path good = folder / "good.wav";
  const std::filesystem::path broken = folder / "broken.wav";
  if (!makeSineFile(good, 1.0) || !makeSineFile(broken, 1.0)) return false;
  std::filesystem::resize_file(broken, 60);
  std::ofstream(folder / "export.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
         "<COLLECTION Entries=\"2\">\n"
         "<TRACK TrackID=\"1\" Name=\"Good\" Artist=\"Ann\" TotalTime=\"1\" AverageBpm=\"120.00\" "
         "Tonality=\"8A\" Location=\"file://localhost" +
             good.string() +
             "\"/>\n"
             "<TRACK TrackID=\"2\" Name=\"Broken\" TotalTime=\"1\" Location=\"file://localhost" +
             broken.string() +
             "\"/>\n"
             "</COLLECTION>\n<PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
             "<NODE Name=\"Mix\" Type=\"1\" Entries=\"2\"><TRACK Key=\"1\"/><TRACK "
             "Key=\"2\"/></NODE>\n"
             "</NODE></PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  return true;
}

// Some pixel of `rect` lies near `colour`: antialiased small text, thin
// strokes above all, never quite reaches a dark colour.
inline bool holdsColour(const QImage& image, const QRect& rect, const QColor& colour) {
  const QRect inside = rect.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
              std::abs(pixel.blue() - colour.blue()) <
          80) {
        return true;
      }
    }
  }
  return false;
}

struct LibraryRig {
  EngineModel& engine() { return *app.engine; }
  void waitForImport() {
    EXPECT_TRUE(waitUntil([this] { return !engine().restoringCollection(); }));
  }
  // Imports the XML export written into `media` and starts the engine.
  void importXmlAndStart() {
    engine().finishImport(app.bridge->bridge().importRekordboxXml((media / "export.xml").string()));
    engine().start();
  }
  TestFolders folders;
  TempDir media;
  RealApp app;
};

}  // namespace zel::test
