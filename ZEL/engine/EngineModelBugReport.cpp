// The bug report's send: the checks, the report of this machine, one HTTPS
// POST to the form-to-mail service and the reading of its reply.

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

// Stands in when the application has set no version, so the report's version field is not left
// empty.
const char* const kFallbackVersion = "0.1";

BugReportResult refused(const char* text) {
  return {false, QString::fromUtf8(text)};
}

QNetworkRequest reportRequest(const QUrl& url, const BugReportSettings& settings,
                              const QList<QSslCertificate>& trust) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("Accept", "application/json");
  // The form service serves only requests that come from the product's site.
  request.setRawHeader("Origin", settings.siteOrigin.toUtf8());
  request.setRawHeader("Referer", (settings.siteOrigin + QLatin1Char('/')).toUtf8());
  request.setTransferTimeout(kBugReportTimeoutMs);
  // The extra certificates are added to the request's default authorities, not put in their place.
  // An empty list leaves the default TLS configuration as it is.
  if (!trust.isEmpty()) {
    QSslConfiguration tls = request.sslConfiguration();
    tls.addCaCertificates(trust);
    request.setSslConfiguration(tls);
  }
  return request;
}

}  // namespace

// When a check fails, done runs before this returns; once the request is posted, it runs later
// from the event loop. Callers must cope with both.
void EngineModel::sendBugReport(const QString& email, const QString& message, BugReportDone done) {
  const QString address = email.trimmed();
  const QString description = bugReportDescription(message);
  if (!isPlausibleReplyAddress(address)) return done(refused(kBugReportNeedAddress));
  if (description.isEmpty()) return done(refused(kBugReportNeedWords));
  const std::optional<QUrl> url = bugReportUrl(bugReportSettings_.endpoint);
  if (!url) return done(refused(kBugReportCouldNotSend));

  const QString version = QCoreApplication::applicationVersion();
  // The last field holds a time only while audio runs: 3.14159 becomes "3.14ms". Otherwise it is
  // an empty string.
  const BugReportMachine machine{
      version.isEmpty() ? QString::fromUtf8(kFallbackVersion) : version,
      QSysInfo::prettyProductName(),
      audioSummary(),
      QString::number(visibleDecks_),
      midiSummary(),
      running_ ? QString::asprintf("%.2fms", recentWorstMillis_) : QString()};
  const QByteArray body = bugReportJson(address, description, machine);
  if (body.isEmpty()) return done(refused(kBugReportCouldNotSend));

  // Made on the first send and kept as a member, because a manager deletes its unfinished replies
  // when it is destroyed.
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply =
      network_->post(reportRequest(*url, bugReportSettings_, bugReportTrust_), body);
  // Copied so that the reply is judged by the settings its request was sent with, even if the
  // member changes meanwhile.
  const BugReportSettings settings = bugReportSettings_;
  connect(reply, &QNetworkReply::finished, this, [reply, settings, done = std::move(done)] {
    // A reply must not be deleted inside its own signal. deleteLater waits for the event loop, so
    // the reads below are still valid.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status: the request never got an answer (connection, TLS,
    // time-out).
    if (!status.isValid()) return done(refused(kBugReportNoNetwork));
    done(bugReportOutcome(status.toInt(), reply->readAll(), settings));
  });
}

}  // namespace zel
