/*
 * Drives the link sheet through its visible labels, buttons and address picker, and reads its QR
 * back with zbarimg. FakeSheet opens it over an engine model on a fake bridge, where the tests set
 * port, counts and locks directly and check wording, colour and layout. LinkViewLinkPort runs the
 * real server instead, and Python websocket clients pair with it, guess wrong codes and meet its
 * locks. Both give the view a fixed address list, so that links can be compared whole. Server
 * events reach the sheet only when the model is refreshed, so those tests poll before they look.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/panels/LinkView.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/window/Colours.h"
#include "support/ChildProcess.h"
#include "support/PortHolder.h"

namespace zel::test {
namespace {

using View = LinkView;

// Compared with the sheet's label as it stands, so the curly apostrophe and the dash matter as
// much as the words.
const QString kNoAddress = QStringLiteral(
    "No Wi-Fi or Ethernet address. Join a network, or share this computer\u2019s connection and "
    "put the phone on it. Link-local (169.254) addresses are not shown \u2014 a phone cannot "
    "reach them.");

// The lambda holds its own copy of the list, so the view can call it at any time after the
// argument is gone and gets the same answer each time.
View::AddressReader fixedAddresses(QStringList addresses) {
  return [addresses] { return addresses; };
}

// Saves the pixmap the label holds, not a fresh image from the link text, so the test sees what a
// camera would be shown.
std::string decodeQr(QLabel& qr, const TempDir& dir) {
  const QString path = QString::fromStdString((dir / "sheet-qr.png").string());
  qr.pixmap().save(path);
  ProcessResult result = runProcess({"zbarimg", "--quiet", "--raw", path.toStdString()});
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result.output;
}

// Goes by the accessible name, since a QR label has no text to search for. isVisibleTo leaves out
// a label hidden inside the sheet without needing the sheet's own window to be on screen. Null
// means that no QR is shown, which some tests expect; the others assert on it before using the
// label.
QLabel* qrLabel(QWidget& view) {
  for (QLabel* label : view.findChildren<QLabel*>()) {
    if (label->accessibleName() == QStringLiteral("QR code") && label->isVisibleTo(&view)) {
      return label;
    }
  }
  return nullptr;
}

TEST(LinkView, CountsReadInTheSingularOnlyForOne) {
  struct Case {
    int64_t count;
    QString surfaces;
    QString rejected;
  };
  // Zero takes the plural, so a check for "more than one" would fail the first row.
  const Case cases[] = {{0, "0 surfaces connected", "0 connections refused for a wrong code"},
                        {1, "1 surface connected", "1 connection refused for a wrong code"},
                        {2, "2 surfaces connected", "2 connections refused for a wrong code"}};
  for (const Case& c : cases) {
    EXPECT_EQ(View::surfacesText(c.count), c.surfaces);
    EXPECT_EQ(View::rejectedText(c.count), c.rejected);
  }
}

// The sheet over the engine model on the recording fake.
struct FakeSheet {
  explicit FakeSheet(QStringList addresses = {QStringLiteral("10.0.0.2"),
                                              QStringLiteral("192.168.1.20")}) {
    view = std::make_unique<View>(*app.engine, &window, fixedAddresses(std::move(addresses)));
    view->show();
  }
  // The order of these members matters. They are destroyed from the last to the first, so the view
  // goes while the engine it refers to and its parent window are still alive. Were the window to
  // go first, it would delete its child, and the unique_ptr would then delete it again.
  FakeApp app;
  QWidget window;
  std::unique_ptr<View> view;
};

TEST(LinkView, StoppedItExplainsAndStartsOnlyWithAudio) {
  FakeSheet sheet;
  View& view = *sheet.view;
  EXPECT_GE(view.minimumWidth(), View::kMinWidth);
  EXPECT_TRUE(showsText(view, QStringLiteral("not running")));
  EXPECT_TRUE(showsText(
      view, QStringLiteral("Starts a small web server on this computer. Scan its QR with a "
                           "phone\u2019s camera to cover extra decks \u2014 1 View stands in for "
                           "a missing CDJ while a two-channel controller such as an FLX4 keeps "
                           "decks 1\u20132.")));
  QPushButton* start = visibleButton<QPushButton>(view, QStringLiteral("Start link"));
  ASSERT_NE(start, nullptr);
  // The button is shown but disabled, so the user can see what is on offer before audio runs.
  EXPECT_FALSE(start->isEnabled()) << "audio is not running";
  EXPECT_TRUE(start->isDefault());
  EXPECT_EQ(visibleButton(view, QStringLiteral("New code")), nullptr);

  // The fake bridge has to report running before the engine starts, as the button is enabled only
  // for a running engine.
  sheet.app.bridge->running = true;
  sheet.app.engine->start();
  // Looked up again after the change of state, so the test does not depend on the sheet keeping
  // the same button.
  start = visibleButton<QPushButton>(view, QStringLiteral("Start link"));
  ASSERT_TRUE(start->isEnabled());
  // With the fake bridge giving port 0, the click counts as a failed start: the sheet names the
  // port it wanted, 17999, in red and goes on offering Start link.
  sheet.app.bridge->linkPort = 0;
  start->click();
  QLabel* error = visibleLabel(view, QStringLiteral("could not open port 17999"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->palette().color(QPalette::WindowText), redColour());
  EXPECT_NE(visibleButton(view, QStringLiteral("Start link")), nullptr);
}

// Opened from the main window at its least size, the sheet wraps its
// introductions at its own width, not in a narrow column at its left.
TEST(LinkView, IntroductionsUseTheSheetsWidth) {
  // The margin this test allows on either side of the scroll area's viewport. It has to agree with
  // the sheet's own body margin, or the width check below measures against the wrong column.
  constexpr int kBodyInset = 20;
  FakeShell shell;
  shell.app->window().resize(1280, 720);
  shell.app->window().show();
  shell.engine().setShowingLink(true);
  auto* view = qobject_cast<View*>(shell.app->content().openSheet(SheetKind::Link));
  ASSERT_NE(view, nullptr);
  // The least size is the hardest case for wrapping, so it is set after opening, whatever size the
  // shell gave the sheet.
  view->resize(View::kMinWidth, View::kMinHeight);
  const QString stopped = QStringLiteral(
      "Starts a small web server on this computer. Scan its QR with a phone\u2019s camera to cover "
      "extra decks \u2014 1 View stands in for a missing CDJ while a two-channel controller such "
      "as an FLX4 keeps decks 1\u20132.");
  const QString running = QStringLiteral(
      "Scan the QR with the phone\u2019s camera: it opens the surface page in the phone\u2019s "
      "browser, already paired. A laptop opens a browser address below, also paired; native "
      "clients take the zellink address and the code. Several networks: pick the one the phone "
      "is on.");
  // Port 0 is the stopped state and 17999 the running one. The same sheet goes through both, so
  // the second pass also covers a change of text in a sheet already laid out.
  for (const auto& [port, text] :
       {std::pair{int64_t(0), stopped}, std::pair{int64_t(17999), running}}) {
    // The fourth argument is the link's port and the fifth the number of connected surfaces.
    EngineModelTestAccess::setCounts(shell.engine(), 0, 0, port, 0);
    // Layout happens in posted events; without this the sizes below would be those from before the
    // change.
    QCoreApplication::processEvents();
    QLabel* intro = visibleLabel(*view, text);
    ASSERT_NE(intro, nullptr) << port;
    const auto* scroll = view->findChild<QAbstractScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QWidget* viewport = scroll->viewport();
    // In a viewport 400 pixels wide the column runs from x 20 to 379 and is 360 wide, since
    // QRect::right() is the last pixel inside. The checks on the introduction allow one pixel for
    // rounding.
    const QRect column = viewport->rect().adjusted(kBodyInset, 0, -kBodyInset, 0);
    const QRect shown(intro->mapTo(viewport, QPoint()), intro->size());
    EXPECT_GE(shown.width(), column.width() - 1) << port;
    EXPECT_LE(shown.right(), column.right() + 1) << port << " the text runs out of sight";
    // Nor does a link: it cannot wrap, so the sheet grows to show it whole.
    for (const QLabel* label : view->findChildren<QLabel*>()) {
      if (!label->text().startsWith("http") || !label->isVisibleTo(view)) continue;
      // The mapped point is one past the label's last pixel, hence the + 1: a link may end at 379
      // in that example, which maps to 380.
      EXPECT_LE(label->mapTo(viewport, QPoint(label->width(), 0)).x(), column.right() + 1)
          << label->text().toStdString();
    }
    saveSheetArtefact(*view, QStringLiteral("link-sheet-%1.png").arg(port ? "running" : "stopped"));
  }
}

TEST(LinkView, RunningItShowsCountsLinksAndTheCode) {
  FakeSheet sheet;
  View& view = *sheet.view;
  EngineModel& engine = *sheet.app.engine;
  const QString code = engine.linkPairingCode();
  struct Case {
    int64_t surfaces;
    QString text;
  };
  for (const Case& c : {Case{0, "0 surfaces connected"}, Case{1, "1 surface connected"},
                        Case{2, "2 surfaces connected"}}) {
    // Setting the counts is enough for the sheet to follow; no refresh or event loop is needed
    // between the rows.
    EngineModelTestAccess::setCounts(engine, 0, 0, 17999, c.surfaces);
    EXPECT_TRUE(showsText(view, c.text)) << c.surfaces;
    // The count is mint even at zero: the colour says that the server runs, not that somebody is
    // connected.
    EXPECT_EQ(visibleLabel(view, c.text)->palette().color(QPalette::WindowText), mintColour());
  }
  const QString key = engine.linkPairingKey();
  ASSERT_EQ(key.size(), 32) << "128 bits in hexadecimal";
  // The phone link packs both addresses into one text, while a browser link names a single
  // address, so there is one for each.
  EXPECT_TRUE(showsText(view, QStringLiteral("zellink://10.0.0.2,192.168.1.20:17999/") + code));
  EXPECT_TRUE(showsText(view, "http://10.0.0.2:17999/?pair=" + code + "#key=" + key));
  EXPECT_TRUE(showsText(view, "http://192.168.1.20:17999/?pair=" + code + "#key=" + key));
  EXPECT_TRUE(showsText(view, QStringLiteral("Browser addresses (laptop):")));
  EXPECT_TRUE(showsText(view, code));
  ASSERT_NE(qrLabel(view), nullptr);
  EXPECT_EQ(qrLabel(view)->size(), QSize(196, 196));
  // A phone's camera opens what the QR holds: the page, not an app's link.
  TempDir dir;
  EXPECT_EQ(decodeQr(*qrLabel(view), dir),
            ("http://10.0.0.2:17999/?pair=" + code + "#key=" + key).toStdString());
  EXPECT_NE(visibleButton(view, QStringLiteral("Stop link")), nullptr);
  // rejectedText(0) has a wording, but the sheet leaves the line out until a connection has been
  // refused.
  EXPECT_FALSE(showsText(view, QStringLiteral("0 connections refused for a wrong code")));
  saveSheetArtefact(view, QStringLiteral("link-sheet.png"));
}

TEST(LinkView, EachPairingLockIsShownInRedUntilItEnds) {
  FakeSheet sheet;
  EngineModel& engine = *sheet.app.engine;
  EngineModelTestAccess::setCounts(engine, 0, 0, 17999, 0);
  // One instant serves both for the lock and for the expected text, so the result does not depend
  // on how long the test takes. The clock is local time and drops the fraction of a second.
  const auto until = std::chrono::system_clock::now() + std::chrono::seconds(60);
  const QString clock =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count())
          .toString(QStringLiteral("hh:mm:ss"));
  // An empty address stands for the lock over all addresses, which has a wording of its own; the
  // other entry locks one address and is named in its line.
  sheet.app.bridge->pairingLocks = {{"", until}, {"192.168.1.7", until}};
  // The locks were changed in the bridge behind the model's back, so the sheet learns of them only
  // through this refresh.
  engine.refreshLinkCounts();
  for (const QString& text :
       {"Too many wrong codes from many addresses: typed codes are refused until " + clock +
            ". The QR code still pairs; New code ends this now.",
        "pairing locked for 192.168.1.7 until " + clock}) {
    QLabel* line = visibleLabel(*sheet.view, text);
    ASSERT_NE(line, nullptr) << text.toStdString();
    EXPECT_EQ(line->palette().color(QPalette::WindowText), redColour());
  }
  sheet.app.bridge->pairingLocks.clear();
  engine.refreshLinkCounts();
  EXPECT_EQ(visibleLabel(*sheet.view, "pairing locked for 192.168.1.7 until " + clock), nullptr);
}

// The QR names the first address (the default route's) until the user picks
// another; a new list without the pick falls back to the first.
TEST(LinkView, TheQrNamesTheAddressPicked) {
  FakeSheet sheet;
  View& view = *sheet.view;
  EngineModelTestAccess::setCounts(*sheet.app.engine, 0, 0, 17999, 0);
  // Everything after the port is the same for both addresses, so the expected links differ in the
  // host alone.
  const QString tail = "/?pair=" + sheet.app.engine->linkPairingCode() +
                       "#key=" + sheet.app.engine->linkPairingKey();
  EXPECT_EQ(view.currentQrLink(), "http://10.0.0.2:17999" + tail);
  // Searches anew at each call, so no pointer to a box is kept across the pick, when the sheet may
  // lay itself out again. It returns null if the picker is hidden.
  const auto chooser = [&]() -> QComboBox* {
    for (QComboBox* box : view.findChildren<QComboBox*>()) {
      if (box->accessibleName() == QStringLiteral("QR address") && box->isVisibleTo(&view)) {
        return box;
      }
    }
    return nullptr;
  };
  ASSERT_NE(chooser(), nullptr);
  EXPECT_EQ(chooser()->currentText(), QStringLiteral("10.0.0.2"));
  // The pick is made by keyboard, with focus first, so it goes through the box's own handling as a
  // user's would; setting the index from code could miss a signal sent only for user input.
  chooser()->setFocus();
  QTest::keyClick(chooser(), Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(view.currentQrLink(), "http://192.168.1.20:17999" + tail);
  ASSERT_NE(chooser(), nullptr);
  EXPECT_EQ(chooser()->currentText(), QStringLiteral("192.168.1.20"));
  TempDir dir;
  // Reading the picture shows that the QR was drawn again, not just that the link's text changed.
  EXPECT_EQ(decodeQr(*qrLabel(view), dir), ("http://192.168.1.20:17999" + tail).toStdString());
}

TEST(LinkView, OneAddressNeedsNoPicker) {
  FakeSheet sheet{QStringList{QStringLiteral("192.168.1.20")}};
  EngineModelTestAccess::setCounts(*sheet.app.engine, 0, 0, 17999, 0);
  ASSERT_NE(qrLabel(*sheet.view), nullptr);
  // This counts hidden boxes too: with a single address the picker is not there at all.
  EXPECT_TRUE(sheet.view->findChildren<QComboBox*>().isEmpty());
}

TEST(LinkView, TheCodeShowsAtTheSmallestSize) {
  FakeSheet sheet;
  View& view = *sheet.view;
  EngineModelTestAccess::setCounts(*sheet.app.engine, 0, 0, 17999, 1);
  view.resize(View::kMinWidth, View::kMinHeight);
  // Lets the layout settle at the new size before positions are read.
  QApplication::processEvents();
  QLabel* code = visibleLabel(view, sheet.app.engine->linkPairingCode());
  ASSERT_NE(code, nullptr);
  // Two checks are needed. The label's rectangle can lie inside the sheet and still be clipped by
  // the scroll area, so it is measured again against the viewport below.
  const QRect shown = QRect(code->mapTo(&view, QPoint(0, 0)), code->size());
  EXPECT_TRUE(view.rect().contains(shown)) << shown.y() << "+" << shown.height();
  // Climbs from the label to the scroll area around it. The loop ends either on a match, which the
  // static_cast below relies on, or on null, which the assertion catches.
  auto* scroll = code->parentWidget();
  while (scroll && !qobject_cast<QAbstractScrollArea*>(scroll)) scroll = scroll->parentWidget();
  ASSERT_NE(scroll, nullptr);
  auto* viewport = static_cast<QAbstractScrollArea*>(scroll)->viewport();
  const QRect inViewport = QRect(code->mapTo(viewport, QPoint(0, 0)), code->size());
  EXPECT_TRUE(viewport->rect().contains(inViewport))
      << "the code is scrolled out of sight at " << inViewport.y();
}

TEST(LinkView, OnlyUnreachableAddressesLeaveTheOrangeTextAndNoLinks) {
  // The reader returns an empty list while the server counts as running, so the sheet has a port
  // and a code but no host to put in a link.
  FakeSheet sheet{QStringList{}};
  View& view = *sheet.view;
  EngineModelTestAccess::setCounts(*sheet.app.engine, 0, 0, 17999, 0);
  QLabel* none = visibleLabel(view, kNoAddress);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->palette().color(QPalette::WindowText), orangeColour());
  EXPECT_EQ(qrLabel(view), nullptr);
  EXPECT_FALSE(showsText(view, QStringLiteral("Browser addresses (laptop):")));
  // No address gives no value at all, rather than a link with an empty host.
  EXPECT_EQ(view.currentPhoneLink(), std::nullopt);
}

// The real Link server on a port the system picks.
class LinkViewLinkPort : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 asks the system for a free port, so tests running side by side do not compete for
    // 17999. The real number is known only from linkPort() once the link has started.
    EngineModelTestAccess::setLinkListenPort(*app.engine, 0);
    app.engine->start();
    // A fatal failure here keeps the test body from running; TearDown still runs.
    ASSERT_TRUE(app.engine->running());
    view = std::make_unique<View>(
        *app.engine, &window,
        fixedAddresses({QStringLiteral("10.0.0.2"), QStringLiteral("192.168.1.20")}));
    view->show();
  }
  void TearDown() override {
    // The view refers to the engine, so it goes before the engine is stopped. This also holds
    // after a skip or a failed assertion, when the view may be null and reset() does nothing.
    view.reset();
    app.engine->stop();
  }
  // Refreshes the model until `done` or 10 s pass.
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      app.engine->refreshPublishedState();
    }
    return done();
  }
  RealApp app;
  QWidget window;
  std::unique_ptr<View> view;
  TempDir dir;
};

TEST_F(LinkViewLinkPort, PythonSurfacesPairWithTheShownCodeOrAreRefused) {
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  ASSERT_GT(app.engine->linkPort(), 0) << app.engine->linkError().value_or("").toStdString();
  const std::string port = std::to_string(app.engine->linkPort());
  const std::string code = app.engine->linkPairingCode().toStdString();
  // The guess must differ from the real code: if the code is 0000, 1111 is used.
  const std::string wrong = code == "0000" ? "1111" : "0000";
  // Takes the code and then the port. It waits 5 seconds for each message until it is paired, then
  // without limit, so the process lives until the server closes the connection.
  const std::string script = R"(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[2] + '/') as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': sys.argv[1]}))
        # A paired phone keeps reading: one that stops falls behind the
        # server's state frames and is dropped.
        paired = False
        try:
            while True:
                kind = json.loads(await asyncio.wait_for(ws.recv(), None if paired else 5))['t']
                print(kind, flush=True)
                paired = paired or kind == 'paired'
        except websockets.ConnectionClosed:
            print('closed', flush=True)
asyncio.run(main())
)";
  // Runs in the background because the surface counts only while its connection is open.
  BackgroundProcess paired({systemPython(), "-c", script, code, port});
  ASSERT_TRUE(eventually([&] { return app.engine->linkSurfaces() == 1; }));
  EXPECT_TRUE(showsText(*view, QStringLiteral("1 surface connected")));
  // The first client stays connected, so the count of surfaces must be back at one when this one
  // has been turned away.
  BackgroundProcess refused({systemPython(), "-c", script, wrong, port});
  ASSERT_TRUE(eventually([&] { return app.engine->linkRejected() == 1; }));
  QLabel* line = visibleLabel(*view, QStringLiteral("1 connection refused for a wrong code"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->palette().color(QPalette::WindowText), redColour());
  // The refused connection counts until the server has closed it.
  EXPECT_TRUE(eventually([&] { return showsText(*view, QStringLiteral("1 surface connected")); }));

  visibleButton<QPushButton>(*view, QStringLiteral("Stop link"))->click();
  EXPECT_TRUE(showsText(*view, QStringLiteral("not running")));
  // Port 0 is how the model says that the link is stopped.
  EXPECT_EQ(app.engine->linkPort(), 0);
}

TEST_F(LinkViewLinkPort, WrongCodesLockTheirAddressAndANewCodeClearsIt) {
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  ASSERT_GT(app.engine->linkPort(), 0);
  const std::string code = app.engine->linkPairingCode().toStdString();
  const std::string script = R"(
import asyncio, json, sys, websockets
async def one(code):
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[1] + '/',
                                  local_addr=('127.0.0.2', 0)) as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': code}))
        print(json.loads(await asyncio.wait_for(ws.recv(), 10))['t'], flush=True)
async def main():
    for code in sys.argv[2:]:
        await one(code)
asyncio.run(main())
)";
  const std::string wrong = code == "0000" ? "1111" : "0000";
  // Five wrong codes set the lock, so the sixth hello is denied although its code is right. It
  // counts as refused as well, which is why the sheet says 6 and not 5.
  const ProcessResult guesses =
      runProcess({systemPython(), "-c", script, std::to_string(app.engine->linkPort()), wrong,
                  wrong, wrong, wrong, wrong, code});
  EXPECT_EQ(guesses.output, "denied\ndenied\ndenied\ndenied\ndenied\ndenied\n")
      << "the right code too, from the locked address";
  const auto lockShown = [&] {
    return showsTextStartingWith(*view, QStringLiteral("pairing locked for 127.0.0.2 until "));
  };
  EXPECT_TRUE(eventually(lockShown));
  EXPECT_TRUE(showsText(*view, QStringLiteral("6 connections refused for a wrong code")));
  const QString before = app.engine->linkPairingCode();
  while (app.engine->linkPairingCode() == before) {
    visibleButton<QPushButton>(*view, QStringLiteral("New code"))->click();
  }
  // Neither check polls: New code has to clear the lock and the count by the time the click
  // returns.
  EXPECT_FALSE(lockShown());
  EXPECT_FALSE(showsText(*view, QStringLiteral("6 connections refused for a wrong code")));
  // The same address pairs at once with the new code, which shows that the server dropped the lock
  // and not only the sheet's line.
  const ProcessResult paired =
      runProcess({systemPython(), "-c", script, std::to_string(app.engine->linkPort()),
                  app.engine->linkPairingCode().toStdString()});
  EXPECT_EQ(paired.output, "paired\n");
}

// One wrong code from each of twenty addresses trips the ceiling over them
// all: the sheet says so, the QR's key pairs all the same, and New code ends
// the ceiling at once.
TEST_F(LinkViewLinkPort, TheCeilingIsShownTheQrKeyPairsThroughItAndNewCodeEndsIt) {
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  ASSERT_GT(app.engine->linkPort(), 0);
  // Each argument "from:code:key" is one hello; prints what the server answered.
  const std::string script = R"(
import asyncio, json, sys, websockets
async def one(spec):
    source, code, key = spec.split(':')
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[1] + '/',
                                  local_addr=(source, 0)) as ws:
        hello = {'t': 'hello', 'pair': code}
        if key:
            hello['key'] = key
        await ws.send(json.dumps(hello))
        answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
        print(answer['t'] + ('/' + answer['why'] if 'why' in answer else ''), flush=True)
async def main():
    for spec in sys.argv[2:]:
        await one(spec)
asyncio.run(main())
)";
  // The port is read at each call, because New code restarts the server and the system may pick
  // another one.
  const auto hellos = [&](const std::vector<std::string>& specs) {
    std::vector<std::string> command{systemPython(), "-c", script,
                                     std::to_string(app.engine->linkPort())};
    command.insert(command.end(), specs.begin(), specs.end());
    return runProcess(command).output;
  };
  const std::string code = app.engine->linkPairingCode().toStdString();
  const std::string key = app.engine->linkPairingKey().toStdString();
  const std::string wrong = code == "0000" ? "1111" : "0000";
  std::vector<std::string> guesses;
  std::string refused;
  // One guess from each address stays far below the five that lock a single address, so only the
  // ceiling over all of them can trip. The twentieth guess still gets the plain answer; the
  // ceiling shows from the next hello on.
  for (int i = 1; i <= 20; ++i) {
    guesses.push_back("127.0.1." + std::to_string(i) + ":" + wrong + ":");
    refused += "denied\n";  // a wrong code: nothing more is said
  }
  EXPECT_EQ(hellos(guesses), refused);
  const auto ceilingShown = [&] {
    return showsTextStartingWith(*view, QStringLiteral("Too many wrong codes from many addresses"));
  };
  EXPECT_TRUE(eventually(ceilingShown));
  // A fresh address with the right code, so nothing but the ceiling can refuse it.
  const std::string locked = hellos({"127.0.2.1:" + code + ":"});
  EXPECT_TRUE(locked.starts_with("denied/locked")) << locked << "the typed code waits it out";
  // The key pairs both beside the right code and with an empty one, so it does not lean on the
  // typed code.
  EXPECT_EQ(hellos({"127.0.2.2:" + code + ":" + key, "127.0.2.3::" + key}), "paired\npaired\n");

  const QString before = app.engine->linkPairingCode();
  while (app.engine->linkPairingCode() == before) {
    visibleButton<QPushButton>(*view, QStringLiteral("New code"))->click();
  }
  EXPECT_FALSE(ceilingShown());
  // The address that was turned away above pairs now, with no wait.
  EXPECT_EQ(hellos({"127.0.2.1:" + app.engine->linkPairingCode().toStdString() + ":"}), "paired\n");
  // A key from before the change gets a reason of its own, so a client can tell an old QR from a
  // wrong code, which is answered with a bare "denied".
  EXPECT_EQ(hellos({"127.0.2.4::" + key}), "denied/expired\n") << "the old QR's key";
}

TEST_F(LinkViewLinkPort, ANewCodeChangesEveryLinkAndTheQr) {
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  ASSERT_GT(app.engine->linkPort(), 0);
  const QString port = QString::number(app.engine->linkPort());
  const QString before = app.engine->linkPairingCode();
  // The port is whatever the system picked, so the expected links are built from the model's
  // values.
  const QString phone = QStringLiteral("zellink://10.0.0.2,192.168.1.20:") + port + '/' + before;
  ASSERT_NE(qrLabel(*view), nullptr);
  EXPECT_TRUE(showsText(*view, phone));
  const QString keyBefore = app.engine->linkPairingKey();
  EXPECT_EQ(decodeQr(*qrLabel(*view), dir),
            ("http://10.0.0.2:" + port + "/?pair=" + before + "#key=" + keyBefore).toStdString());
  // Draw until the code changes (one draw in ten thousand repeats it).
  while (app.engine->linkPairingCode() == before) {
    visibleButton<QPushButton>(*view, QStringLiteral("New code"))->click();
  }
  const QString code = app.engine->linkPairingCode();
  EXPECT_GT(app.engine->linkPort(), 0) << "the server runs again with the new code";
  EXPECT_TRUE(showsText(*view, code));
  EXPECT_FALSE(showsText(*view, before));
  // The restart may land on another port, so the links below are built from the new number and not
  // the first one.
  const QString newPort = QString::number(app.engine->linkPort());
  const QString key = app.engine->linkPairingKey();
  EXPECT_NE(key, keyBefore) << "a new key with the new code";
  EXPECT_TRUE(showsText(*view, "http://10.0.0.2:" + newPort + "/?pair=" + code + "#key=" + key));
  EXPECT_TRUE(
      showsText(*view, "http://192.168.1.20:" + newPort + "/?pair=" + code + "#key=" + key));
  const QString newPhone = "zellink://10.0.0.2,192.168.1.20:" + newPort + '/' + code;
  EXPECT_TRUE(showsText(*view, newPhone));
  EXPECT_EQ(decodeQr(*qrLabel(*view), dir),
            ("http://10.0.0.2:" + newPort + "/?pair=" + code + "#key=" + key).toStdString());
}

TEST_F(LinkViewLinkPort, ATakenPortLeavesTheSheetStoppedWithTheReason) {
  // The holder takes a port the system picks and keeps listening on it, so the link is sure to
  // find that port in use.
  test::PortHolder holder(0);
  ASSERT_TRUE(holder.listening());
  const uint16_t port = holder.port();
  // Replaces the fixture's port 0. The engine already runs, but the port is used only when the
  // link starts, so the next click takes it.
  EngineModelTestAccess::setLinkListenPort(*app.engine, port);
  const QString refusal = QStringLiteral("could not open port %1").arg(port);
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  EXPECT_TRUE(showsText(*view, refusal));
  EXPECT_TRUE(showsText(*view, QStringLiteral("not running")));
  EXPECT_NE(visibleButton(*view, QStringLiteral("Start link")), nullptr);
  // With the port free, the same button succeeds on the same number, and the old error must go
  // with it.
  holder.release();
  visibleButton<QPushButton>(*view, QStringLiteral("Start link"))->click();
  EXPECT_FALSE(showsText(*view, refusal));
  EXPECT_NE(visibleButton(*view, QStringLiteral("Stop link")), nullptr);
  // Closing only hides the view here; the fixture still owns it and stops the engine in TearDown.
  view->close();
  EXPECT_EQ(app.engine->linkPort(), port) << "closing the sheet leaves the server running";
}

}  // namespace
}  // namespace zel::test
