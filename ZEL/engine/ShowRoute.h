#pragma once

// The show-output routing of one audio route, and where the engine model
// keeps it: the settings key "zel.showOutput.routes.v1" maps route ids to the
// compact JSON of one routing. The settings file is plain text a user can
// edit, so the map is kept there as one compact JSON text: an object from
// route id to the routing's object. Main thread (the settings store is).

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace zel {

struct ShowRoute {
  static constexpr const char* kSettingsKey = "zel.showOutput.routes.v1";

  bool enabled = false;
  int64_t paPair = 0;
  int64_t boothPair = 0;
  bool operator==(const ShowRoute&) const = default;

  // {"boothPair":1,"enabled":true,"paPair":2}, no white space.
  QByteArray encoded() const;
  // All three keys with a Boolean and two whole numbers that fit 64 bits;
  // anything else does not decode.
  static std::optional<ShowRoute> decode(const QByteArray& json);
};

// Route id to the stored routing's compact JSON; a missing value, or one
// that is not an object whose every value is an object, reads as empty.
std::map<QString, QByteArray> storedShowRoutes(const QSettings& settings);
// Reads the whole map, sets one entry and writes the whole map back; an
// empty route id is never stored.
void storeShowRoute(QSettings& settings, const QString& routeId, const ShowRoute& route);
// How the video output's sync profiles name a routing: "external", or
// "split:pa2:booth1".
QString showRoutingSignature(bool enabled, int64_t paPair, int64_t boothPair);

}  // namespace zel
