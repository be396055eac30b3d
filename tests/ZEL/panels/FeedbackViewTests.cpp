/*
 * Tests the feedback sheet from typing to the result line, against a small HTTPS server run as a
 * child process or an address where nothing answers. A test fills in the address and message,
 * presses Send, waits until the view is no longer sending, then reads the status and its colour.
 * With the server it also reads back the request and checks its headers and JSON members. Further
 * cases cover a build without a service, which saves to a file, refused connections, and a form
 * that must first be activated. Tests that need the server skip themselves when openssl or python3
 * cannot provide it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>

#include "ZEL/AppRig.h"
#include "ZEL/panels/FeedbackView.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/window/Colours.h"
#include "support/ChildProcess.h"

namespace zel::test {
namespace {

const char* const kNeedAddress = "Need a reply address \u2014 we email you back.";

// An empty endpoint means a build without a service. The other three values show up again in the
// request's headers and in the status texts the tests expect.
BugReportSettings settingsFor(const QString& endpoint) {
  return {endpoint, QStringLiteral("https://zel.example.org"),
          QStringLiteral("bugs@zel.example.org"), QStringLiteral("FormMail")};
}

// A python3 HTTPS server on loopback with one canned reply; it prints its
// port, then one JSON line per request (path, headers, body). Its
// certificate is made by openssl for 127.0.0.1.
class CannedHttps {
 public:
  CannedHttps(int status, const std::string& body) {
    certificate = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // The address is written into subjectAltName because the client checks the host it connects to
    // against the certificate.
    made = runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", key, "-out", certificate})
               .exitCode == 0;
    // No server exists after this return, so requests() must not be called unless made is true.
    // The tests check made and port first and skip otherwise.
    if (!made) return;
    server = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        systemPython(), "-c", kScript, certificate, key, std::to_string(status), body});
    // Waits at most 500 * 10 ms = 5 s for the port. The line is used only once its newline has
    // come, so a half-written number is never taken. If the server fails to start, port stays
    // empty.
    for (int wait = 0; wait < 500 && port.empty(); ++wait) {
      const std::string& out = server->output();
      if (const size_t end = out.find('\n'); end != std::string::npos) port = out.substr(0, end);
      QTest::qWait(10);
    }
  }
  QString endpoint(const char* scheme = "https") const {
    return QString::fromUtf8(scheme) + QStringLiteral("://127.0.0.1:") +
           QString::fromStdString(port) + QStringLiteral("/forms/zel");
  }
  // The certificate is self-signed, so it is its own authority: trusting it is enough for the
  // connection to be accepted.
  QList<QSslCertificate> trust() const {
    return QSslCertificate::fromPath(QString::fromStdString(certificate));
  }
  // The requests the server saw.
  std::vector<QJsonObject> requests() {
    std::vector<QJsonObject> seen;
    const QByteArray out = QByteArray::fromStdString(server->output());
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      if (!lines[i].isEmpty()) seen.push_back(QJsonDocument::fromJson(lines[i]).object());
    }
    return seen;
  }
  // Declared before the server, so the folder with the certificate and key outlives the process
  // that uses them.
  TempDir dir;
  std::string certificate;
  bool made = false;
  std::unique_ptr<BackgroundProcess> server;
  std::string port;

 private:
  // Binding to port 0 lets the system pick a free one, which the script then prints. A request is
  // written out and flushed before the reply is sent, so once the view has its answer the record
  // has already left the server. Logging is silenced by the empty log_message.
  static constexpr const char* kScript = R"(
import http.server, json, ssl, sys
status, reply = int(sys.argv[3]), sys.argv[4].encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        record = {'path': self.path, 'headers': dict(self.headers.items()),
                  'body': data.decode('utf-8')}
        sys.stdout.write(json.dumps(record) + '\n')
        sys.stdout.flush()
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
};

// A service on loopback where nothing listens: sending fails on the network.
const QString kUnreachable = QStringLiteral("https://127.0.0.1:1/forms/zel");

struct Sheet {
  explicit Sheet(const QString& endpoint = kUnreachable) {
    // The settings are in place before the view is built, so an empty endpoint gives the sheet
    // without a Send button. Tests that change the endpoint afterwards do so before sending.
    app.engine->setBugReportSettings(settingsFor(endpoint));
    view = std::make_unique<FeedbackView>(*app.engine, &window);
    view->show();
  }
  void type(const QString& email, const QString& message) {
    view->findChild<QLineEdit*>()->setText(email);
    view->findChild<QPlainTextEdit*>()->setPlainText(message);
  }
  // Presses Send and waits for the result line.
  bool sendAndWait() {
    // Needs a visible Send button, so it cannot be used on a sheet without a service. Input that
    // is refused at once never starts sending and the wait ends immediately. False means that 20
    // seconds were not enough.
    visibleButton<QPushButton>(*view, QStringLiteral("Send"))->click();
    return QTest::qWaitFor([&] { return !view->sending(); }, 20000);
  }
  FakeApp app;
  QWidget window;
  // Declared last and so destroyed first: the view takes itself off its parent window, which then
  // does not delete it a second time, and the engine it refers to is still alive.
  std::unique_ptr<FeedbackView> view;
};

TEST(FeedbackView, TheInputIsCheckedBeforeAnythingIsSent) {
  struct Case {
    QString email;
    QString message;
    QString status;
  };
  // The first case has both fields wrong and must name the address. The second has a good address
  // with a space after it and a message of blanks alone. The third passes both checks, stray line
  // break included, and so gets as far as the network.
  const Case cases[] = {
      {"@b.c", "", kNeedAddress},
      {"a@b.c ", " \n\n ", "Need a few words about what happened."},
      {"a@b.c\n", "crackles", "Could not reach the network. Check the connection and try again."},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    sheet.type(c.email, c.message);
    ASSERT_TRUE(sheet.sendAndWait());
    EXPECT_EQ(sheet.view->status(), c.status);
    QLabel* line = visibleLabel(*sheet.view, c.status);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->palette().color(QPalette::WindowText), orangeColour());
    // The message stays in the box exactly as typed after a failure, blanks included, so that the
    // user can send again.
    EXPECT_EQ(sheet.view->findChild<QPlainTextEdit*>()->toPlainText(), c.message) << "kept";
  }
}

// A build without a service says so, sends nothing and saves the report as
// a text file instead.
TEST(FeedbackView, WithoutAServiceTheReportIsSavedAsAFile) {
  Sheet sheet{QString()};
  EXPECT_NE(visibleLabel(*sheet.view, QString::fromUtf8(kBugReportNotSentHere)), nullptr);
  EXPECT_EQ(visibleButton<QPushButton>(*sheet.view, QStringLiteral("Send")), nullptr);
  QPushButton* save = visibleButton<QPushButton>(*sheet.view, QStringLiteral("Save Report…"));
  ASSERT_NE(save, nullptr);
  TempDir folder;
  const QString path = QString::fromStdString((folder / "report.txt").string());
  // The chooser takes the place of the file dialog, which would otherwise wait for a person.
  sheet.view->setSaveChooser([&] { return path; });
  sheet.type(QStringLiteral("dj@club.example.org"), QStringLiteral("the booth crackles"));
  save->click();
  EXPECT_TRUE(sheet.view->statusOk());
  EXPECT_EQ(sheet.view->status(), QStringLiteral("Saved to %1.").arg(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains("dj@club.example.org"));
  EXPECT_TRUE(text.contains("the booth crackles"));
  EXPECT_TRUE(text.contains(sheet.app.engine->boothSummary()));

  sheet.view->setSaveChooser(
      [&] { return QString::fromStdString((folder / "no" / "r.txt").string()); });
  save->click();
  EXPECT_FALSE(sheet.view->statusOk()) << "an unwritable place is said";
}

TEST(FeedbackView, TheReplyAddressIsKeptAsTyped) {
  Sheet first;
  first.type(QStringLiteral("dj@club.example.org "), QString());
  // The address is stored while typing, without a send, and the space at its end is kept. Trimming
  // is left to the moment of sending.
  EXPECT_EQ(first.app.settings.value(FeedbackView::kEmailKey).toString(),
            QStringLiteral("dj@club.example.org "));
  // A second sheet over the same settings gets the address back, while the message starts out
  // empty.
  FeedbackView again(*first.app.engine, &first.window);
  EXPECT_EQ(again.findChild<QLineEdit*>()->text(), QStringLiteral("dj@club.example.org "));
  EXPECT_TRUE(again.findChild<QPlainTextEdit*>()->toPlainText().isEmpty());
}

TEST(FeedbackView, AReportReachesAnHttpsServiceWithItsMembersAndHeaders) {
  // The reply gives success as a string and not as a JSON boolean, and it must still count as
  // sent.
  CannedHttps service(200, R"({"success":"true"})");
  if (!service.made || service.port.empty()) GTEST_SKIP() << "openssl or python3 could not serve";
  Sheet sheet;
  sheet.app.engine->setBugReportSettings(settingsFor(service.endpoint()));
  // Without this the self-signed certificate would be refused and the report would never leave.
  sheet.app.engine->trustBugReportCertificates(service.trust());
  const QString emoji = QStringLiteral("\U0001F3A7");
  // The limit is 8000 characters: 7999 letters and the emoji fit and the 1000 that follow are cut.
  // The emoji takes two UTF-16 units, so a cut at 8000 units would split it and leave half a
  // character.
  const QString message = QString(7999, QLatin1Char('a')) + emoji + QString(1000, QLatin1Char('b'));
  sheet.type(QStringLiteral("  dj@club.example.org\n"), message);
  ASSERT_TRUE(sheet.sendAndWait());
  EXPECT_EQ(sheet.view->status(), QStringLiteral("Sent. We'll reply from bugs@zel.example.org."));
  EXPECT_TRUE(sheet.view->statusOk());
  EXPECT_EQ(visibleLabel(*sheet.view, *sheet.view->status())->palette().color(QPalette::WindowText),
            mintColour());

  const std::vector<QJsonObject> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"].toString(), "/forms/zel");
  const QJsonObject headers = requests[0]["headers"].toObject();
  EXPECT_EQ(headers["Content-Type"].toString(), "application/json");
  EXPECT_EQ(headers["Accept"].toString(), "application/json");
  EXPECT_EQ(headers["Origin"].toString(), "https://zel.example.org");
  EXPECT_EQ(headers["Referer"].toString(), "https://zel.example.org/");
  const QJsonObject report =
      QJsonDocument::fromJson(requests[0]["body"].toString().toUtf8()).object();
  // Holds the number of members fixed, so adding or removing one in the report must be matched
  // here.
  EXPECT_EQ(report.size(), 14);
  // The blanks and the line break typed around the address are gone in what is sent.
  EXPECT_EQ(report["email"].toString(), "dj@club.example.org");
  EXPECT_EQ(report["message"].toString(), QString(7999, QLatin1Char('a')) + emoji);
  EXPECT_EQ(report["decks"].toString(), "4");
  EXPECT_EQ(report["worst1s"].toString(), "") << "audio is not running";
  EXPECT_FALSE(report["os"].toString().isEmpty());
}

TEST(FeedbackView, AnUntrustedCertificateOrPlainHttpIsRefused) {
  CannedHttps service(200, R"({"success":true})");
  if (!service.made || service.port.empty()) GTEST_SKIP() << "openssl or python3 could not serve";
  struct Case {
    QString endpoint;
    QString status;
  };
  // The certificate is not trusted in either case. The first fails in the TLS handshake and reads
  // as a network problem. The second has a plain http endpoint and gets the other message, for a
  // report that could not be sent.
  const Case cases[] = {
      {service.endpoint(), QString::fromUtf8(kBugReportNoNetwork)},
      {service.endpoint("http"), QString::fromUtf8(kBugReportCouldNotSend)},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    sheet.app.engine->setBugReportSettings(settingsFor(c.endpoint));
    sheet.type(QStringLiteral("dj@club.example.org"), QStringLiteral("the deck skips"));
    ASSERT_TRUE(sheet.sendAndWait());
    EXPECT_EQ(sheet.view->status(), c.status) << c.endpoint.toStdString();
    EXPECT_FALSE(sheet.view->statusOk());
  }
  // The server writes a line only for a POST it has read, so an empty list means that no report
  // arrived in either case.
  EXPECT_TRUE(service.requests().empty()) << "no report left over an unverified connection";
}

TEST(FeedbackView, AnActivationReplyAsksToConfirmTheForm) {
  // A 403 would normally be a plain failure. The text of the reply is what tells the view that the
  // form waits for activation.
  CannedHttps service(403, R"({"message":"Confirmation email sent"})");
  if (!service.made || service.port.empty()) GTEST_SKIP() << "openssl or python3 could not serve";
  Sheet sheet;
  sheet.app.engine->setBugReportSettings(settingsFor(service.endpoint()));
  sheet.app.engine->trustBugReportCertificates(service.trust());
  sheet.type(QStringLiteral("dj@club.example.org"), QStringLiteral("the deck skips"));
  ASSERT_TRUE(sheet.sendAndWait());
  // The status is built from the address and service name in the settings, so it tells the user
  // where to look and what to look for.
  EXPECT_EQ(sheet.view->status(),
            QStringLiteral("Check bugs@zel.example.org for FormMail's Activate Form email (spam "
                           "too), then send again."));
}

}  // namespace
}  // namespace zel::test
