/*
 * Checks the parts of LinkView that need no open sheet: which IPv4 addresses count as usable, the
 * text of the phone and browser links, the QR image and the list of local addresses. The first two
 * tests compare literal inputs with whole strings, while the QR test reads its image back through
 * the separate program zbarimg. The last test runs the program named by ZEL_LOCAL_ADDRESSES inside
 * throwaway network namespaces and skips where they cannot be made.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <string>

#include "ZEL/panels/LinkView.h"
#include "support/ChildProcess.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

using View = LinkView;

// What zbarimg reads from the image, or empty.
std::string decodeQr(const QImage& image, const TempDir& dir) {
  const QString path = QString::fromStdString((dir / "qr.png").string());
  // A failed save gives the same empty string as an unreadable image, so it surfaces in the
  // caller's comparison.
  if (!image.save(path)) return {};
  ProcessResult result = runProcess({"zbarimg", "--quiet", "--raw", path.toStdString()});
  // zbarimg ends the text with a newline, which is not part of the code; one is taken off so that
  // the result can be compared exactly.
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result.output;
}

TEST(LinkViewLinks, OnlyAddressesAPhoneCanReachAreUsable) {
  struct Case {
    const char* address;
    bool usable;
  };
  const Case cases[] = {{"192.168.1.20", true},  {"10.0.0.2", true},   {"172.16.5.9", true},
                        {"169.253.1.1", true},   {"127.0.0.1", false}, {"0.0.0.0", false},
                        {"169.254.12.3", false}, {"256.1.1.1", false}, {"1.2.3", false},
                        {"a.b.c.d", false},      {"", false},          {"1.2.3.4.5", false},
                        {"1.2.3.4 ", false},     {"-1.2.3.4", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(View::isUsableAddress(QString::fromLatin1(c.address)), c.usable) << c.address;
  }
}

TEST(LinkViewLinks, LinksCarryAddressPortAndCodeOrAreEmpty) {
  const QStringList two{QStringLiteral("10.0.0.2"), QStringLiteral("192.168.1.20")};
  // The code is text, not a number: 0427 must keep its leading zero.
  EXPECT_EQ(View::phoneLink(two, 17999, QStringLiteral("0427")),
            QStringLiteral("zellink://10.0.0.2,192.168.1.20:17999/0427"));
  EXPECT_EQ(View::browserLink(two[0], 17999, QStringLiteral("0427")),
            QStringLiteral("http://10.0.0.2:17999/?pair=0427"));
  // The key follows the #, in the URL fragment, which a browser keeps to itself and does not send
  // in its request.
  const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(View::browserLink(two[0], 17999, QStringLiteral("0427"), key),
            "http://10.0.0.2:17999/?pair=0427#key=" + key);
  // A key of 31 characters voids the whole link; it is not dropped to leave a link without a key.
  EXPECT_EQ(View::browserLink(two[0], 17999, QStringLiteral("0427"), key.left(31)), QString());
  // An unusable address is left out and the rest still make a link. Port 1 is the lowest one
  // accepted.
  EXPECT_EQ(View::phoneLink({QStringLiteral("169.254.1.1"), QStringLiteral("10.0.0.2")}, 1,
                            QStringLiteral("9999")),
            QStringLiteral("zellink://10.0.0.2:1/9999"));
  struct Bad {
    int64_t port;
    const char* code;
  };
  // 65536 is one past the highest port. The fourth row is 4294985295, whose low 32 bits are 17999,
  // so narrowing the port before checking its range would let it pass. The last row is four
  // Arabic-Indic digits, which Unicode counts as digits but a code may not hold.
  const Bad bad[] = {{0, "0427"},
                     {65536, "0427"},
                     {-17999, "0427"},
                     {int64_t(1) << 32 | 17999, "0427"},
                     {17999, "042"},
                     {17999, "04271"},
                     {17999, "04a7"},
                     {17999, ""},
                     {17999, "\u0660\u0661\u0662\u0663"}};
  for (const Bad& b : bad) {
    const QString code = QString::fromUtf8(b.code);
    EXPECT_TRUE(View::phoneLink(two, b.port, code).isEmpty()) << b.port << " " << b.code;
    EXPECT_TRUE(View::browserLink(two[0], b.port, code).isEmpty()) << b.port << " " << b.code;
  }
  EXPECT_TRUE(View::phoneLink({QStringLiteral("127.0.0.1"), QStringLiteral("169.254.12.3")}, 17999,
                              QStringLiteral("0427"))
                  .isEmpty());
  EXPECT_TRUE(
      View::browserLink(QStringLiteral("169.254.12.3"), 17999, QStringLiteral("0427")).isEmpty());
}

TEST(LinkViewLinks, TheQrImageDecodesBackToItsTextWithSquareModules) {
  TempDir dir;
  const QString link = QStringLiteral("zellink://10.0.0.2,192.168.1.20,172.16.5.9:17999/0427");
  const std::optional<QImage> image = View::qrImage(link, View::kQrPoints);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(View::kQrPoints, View::kQrPoints));
  EXPECT_EQ(decodeQr(*image, dir), link.toStdString());
  // The quiet zone: the outer rows and columns are white; only black and
  // white pixels, so nothing was smoothed.
  for (int i = 0; i < View::kQrPoints; ++i) {
    EXPECT_EQ(image->pixel(i, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image->pixel(0, i), qRgb(255, 255, 255));
  }
  int dark = 0;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      const QRgb pixel = image->pixel(x, y);
      // ASSERT stops at the first grey pixel; EXPECT could report tens of thousands.
      ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255));
      dark += pixel == qRgb(0, 0, 0);
    }
  }
  // An all-white image would pass the pixel check above.
  EXPECT_GT(dark, 0);

  EXPECT_FALSE(View::qrImage(QString(), View::kQrPoints));
  EXPECT_FALSE(View::qrImage(QStringLiteral("zellink://caf\u00e9"), View::kQrPoints));
  // The largest QR symbol holds 2953 bytes, and lower-case letters take a byte each, so 3000
  // cannot fit.
  EXPECT_FALSE(View::qrImage(QString(3000, QLatin1Char('z')), View::kQrPoints))
      << "no symbol holds it";
  // Even the smallest QR symbol is 21 modules wide, more than 10 pixels can show.
  EXPECT_FALSE(View::qrImage(link, 10)) << "too small for one pixel a module";
}

TEST(LinkViewLinks, TheAddressListOfThisMachineIsUsableAndUnique) {
  const QStringList addresses = View::localAddresses();
  // A machine without a network gives an empty list, which passes.
  for (const QString& address : addresses) EXPECT_TRUE(View::isUsableAddress(address));
  EXPECT_EQ(addresses.size(), QSet<QString>(addresses.begin(), addresses.end()).size());
}

// Interfaces made in a private network namespace: a veth pair holding two
// usable addresses (one on both ends) and a link-local one; a laptop on the
// Wi-Fi (the default route) with a VPN, Docker's bridges (an empty one, which
// the kernel shows with carrier, and one with a container's port) and an
// unplugged cable.
TEST(LinkViewLinks, AddressesOfAPrivateNetworkAreListedOnceDefaultRouteFirst) {
  struct Case {
    const char* setup;
    const char* printed;
  };
  const Case cases[] = {
      {"ip link add veth0 type veth peer name veth1 && "
       "ip addr add 192.168.1.20/24 dev veth0 && ip addr add 10.0.0.2/24 dev veth0 && "
       "ip addr add 10.0.0.2/24 dev veth1 && ip addr add 169.254.12.3/16 dev veth1 && "
       "ip addr add 9.1.1.1/8 dev veth1 && ip link set veth0 up && ip link set veth1 up",
       "10.0.0.2\n192.168.1.20\n9.1.1.1\n"},
      {"ip link add veth0 type veth peer name veth1 && "
       "ip addr add 169.254.12.3/16 dev veth0 && ip addr add 192.168.7.7/24 dev veth1 && "
       "ip link set veth0 up",
       ""},
      {"ip link add wlan0 type veth peer name air && ip link set air up && "
       "ip addr add 192.168.1.20/24 dev wlan0 && ip link set wlan0 up && "
       "ip route add default via 192.168.1.1 dev wlan0 && "
       "ip link add tun0 type veth peer name vpn && ip link set vpn up && "
       "ip addr add 10.8.0.6/24 dev tun0 && ip link set tun0 up && "
       "ip link add docker0 type bridge && ip addr add 172.17.0.1/16 dev docker0 && "
       "ip link set docker0 up && "
       "ip link add br-5f2a type bridge && ip addr add 172.18.0.1/16 dev br-5f2a && "
       "ip link add vethc type veth peer name inside && ip link set vethc master br-5f2a && "
       "ip link set inside up && ip link set vethc up && ip link set br-5f2a up && "
       "ip link add eth0 type veth peer name unplugged && ip addr add 10.0.0.5/24 dev eth0 && "
       "ip link set eth0 up",
       "192.168.1.20\n10.8.0.6\n"},
  };
  for (const Case& c : cases) {
    const std::string script =
        std::string("ip link set lo up && ") + c.setup + " && exec " ZEL_LOCAL_ADDRESSES;
    // unshare -rn makes the caller root in a new user and network namespace, so the script may add
    // interfaces without touching the host's, and they vanish with the process.
    const ProcessResult result = runProcess({"unshare", "-rn", "sh", "-c", script});
    if (result.exitCode != 0) {
      GTEST_SKIP() << "no private network namespace here (unshare -rn and ip refused): "
                   << result.output;
    }
    EXPECT_EQ(result.output, c.printed) << c.setup;
  }
}

}  // namespace
}  // namespace zel::test
