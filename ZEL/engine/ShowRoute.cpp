/*
 * Converts show routings to and from compact JSON and keeps them in one settings value, a JSON
 * text that maps route ids to objects. Reading and storing both go through storedObject, so they
 * agree on what counts as a valid map. Nothing is cached: each call parses the settings again.
 */
#include "ZEL/engine/ShowRoute.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

namespace zel {
namespace {

const QString kEnabled = QStringLiteral("enabled");
const QString kPaPair = QStringLiteral("paPair");
const QString kBoothPair = QStringLiteral("boothPair");

// A JSON number that is whole and fits 64 bits; a fraction or 1e20 would be
// undefined to convert.
std::optional<int64_t> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // toInteger returns its argument when the number is not a whole 64-bit one, so two different
  // fallbacks expose that case: 2 gives 2 and 2, while 2.5 gives 0 and 1 and is refused.
  const qint64 low = value.toInteger(0);
  const qint64 high = value.toInteger(1);
  if (low != high) return std::nullopt;
  return low;
}

QJsonObject storedObject(const QSettings& settings) {
  const QVariant stored = settings.value(QString::fromUtf8(ShowRoute::kSettingsKey));
  // A value of another type, such as a list, is not converted but read as an empty map.
  if (stored.typeId() != QMetaType::QString) return {};
  const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
  if (!document.isObject()) return {};
  const QJsonObject object = document.object();
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    // One entry that is not an object empties the whole map, and storeShowRoute then starts from
    // that empty map.
    if (!entry.value().isObject()) return {};
  }
  return object;
}

}  // namespace

QByteArray ShowRoute::encoded() const {
  // The casts pick QJsonValue's qint64 constructor; int64_t is long on 64-bit Linux, which would
  // be ambiguous.
  const QJsonObject object{{kEnabled, enabled},
                           {kPaPair, qint64(paPair)},
                           {kBoothPair, qint64(boothPair)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ShowRoute> ShowRoute::decode(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue enabled = object.value(kEnabled);
  const std::optional<int64_t> paPair = wholeNumber(object.value(kPaPair));
  const std::optional<int64_t> boothPair = wholeNumber(object.value(kBoothPair));
  // A missing key reads as undefined and fails these tests; extra keys are ignored.
  if (!enabled.isBool() || !paPair || !boothPair) return std::nullopt;
  return ShowRoute{enabled.toBool(), *paPair, *boothPair};
}

std::map<QString, QByteArray> storedShowRoutes(const QSettings& settings) {
  std::map<QString, QByteArray> routes;
  const QJsonObject object = storedObject(settings);
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    // Only known to be an object: callers need ShowRoute::decode to learn whether it holds a
    // routing.
    routes[entry.key()] = QJsonDocument(entry.value().toObject()).toJson(QJsonDocument::Compact);
  }
  return routes;
}

void storeShowRoute(QSettings& settings, const QString& routeId, const ShowRoute& route) {
  if (routeId.isEmpty()) return;
  QJsonObject object = storedObject(settings);
  object.insert(routeId, QJsonDocument::fromJson(route.encoded()).object());
  settings.setValue(QString::fromUtf8(ShowRoute::kSettingsKey),
                    QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QString showRoutingSignature(bool enabled, int64_t paPair, int64_t boothPair) {
  // The pairs are left out here, so all disabled routings share one signature.
  if (!enabled) return QStringLiteral("external");
  return QStringLiteral("split:pa%1:booth%2").arg(paPair).arg(boothPair);
}

}  // namespace zel
