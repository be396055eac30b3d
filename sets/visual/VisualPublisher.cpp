// The publisher role of the visual session: immutable copies of the set's
// video media named by digest, the listener that pairs one receiver, and the
// control and media connections that serve it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/stems/Sha256.h"
#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"
#include "platform/net/HelloReaders.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/Sockets.h"
#include "sets/visual/VisualMessages.h"
#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualSessionImpl.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kCopyChunkBytes = 65536;
constexpr std::string_view kWorkFolderPrefix = "zel-visual-publish-";
constexpr int kListenBacklog = 4;
constexpr int kAcceptPollMs = 25;
// Hellos are read concurrently, each within its own deadline; past these
// counts the oldest connection still saying hello is cut.
constexpr auto kHelloTime = std::chrono::seconds(1);
constexpr size_t kMostHellos = 8;
constexpr size_t kMostHellosPerAddress = 2;
constexpr int kMismatchPauseMs = 100;
constexpr int kControlPollMs = 10;
constexpr int kMediaPollMs = 25;
constexpr auto kReceiverSilence = std::chrono::seconds(3);
// Integer division gives 33333 microseconds, the shortest gap between two anchors on a control
// connection.
constexpr auto kAnchorInterval = std::chrono::microseconds(1000000 / 30);
// A position that falls back by more than this starts a new epoch in `publishTransport`; smaller
// backward steps pass as jitter.
constexpr double kStepBackSeconds = 0.05;

constexpr char kCodeRule[] =
    "Use a pairing code of 6\xE2\x80\x93"
    "12 digits.";
constexpr char kPreparing[] = "Preparing an immutable copy of the set's video media\xE2\x80\xA6";
constexpr char kReadyToPair[] = "Ready to pair a visual receiver.";
constexpr char kOneVideoLane[] = "LAN visual output requires one video lane with clips.";
constexpr char kUnavailable[] = "Video media is unavailable: ";
constexpr char kLeavesFolder[] = "Relative video media leaves the selected set folder.";
constexpr char kOverBudget[] = "The selected videos exceed the visual cache budget.";
constexpr char kNoSpace[] = "Not enough free space for the visual cache and safety reserve.";
constexpr char kCopyFailed[] = "Could not make an immutable copy of the video media.";
constexpr char kPublishFailed[] = "Could not publish the prepared visual media.";
constexpr char kNoSocket[] = "Could not open the visual pairing socket.";
constexpr char kNoListen[] = "Could not listen on the visual pairing port.";
constexpr char kMismatch[] = "Pairing code or visual capabilities do not match.";
constexpr char kAlreadyConnected[] = "A visual receiver is already connected.";
constexpr char kPairFirst[] = "Pair the control connection first.";
constexpr char kReceiverConnected[] = "Receiver connected; preparing visuals.";
constexpr char kReceiverGone[] = "Receiver disconnected; ready to pair.";
constexpr char kNotInSet[] = "Asset is not in this visual set.";

std::string randomPairingCode() {
  // Eight digits satisfy both the pairing code rule and the stricter rule for codes inside a link.
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code(8, '0');
  for (char& c : code) c = static_cast<char>('0' + digit(device));
  return code;
}

// A connection thread and the flag it raises when it has ended, so the
// accepting thread joins it without waiting.
struct ConnectionThread {
  std::thread thread;
  // Starts out true, so an object that never ran a thread does not count as running.
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(true);

  bool running() const { return thread.joinable() && !finished->load(); }
  void joinIfFinished() {
    if (thread.joinable() && finished->load()) thread.join();
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  template <typename Serve>
  void start(Serve serve) {
    // Assigning over a joinable std::thread ends the program, so the previous thread is joined
    // first. This waits if that thread is still serving.
    join();
    // A fresh flag for each thread, lowered before the thread exists, so `running()` is true as
    // soon as `start` returns. The thread holds its own reference to it.
    finished = std::make_shared<std::atomic<bool>>(false);
    thread = std::thread([serve = std::move(serve), done = finished] {
      serve();
      done->store(true);
    });
  }
};

// A hello read off the accepting thread: whether it came whole, and what it said.
struct HeardHello {
  int fd = -1;
  bool read = false;
  VisualHello hello;
};

// The connections whose hello is being read, and what was heard: each
// reader hands its hello back to the accepting thread.
class HelloDesk {
 public:
  // Past the bounds on hellos being read, the oldest reader's connection is
  // cut: it is handed back as not read.
  template <typename Read>
  void start(uint32_t peer, int fd, Read read) {
    // The cut only shuts the socket down, which wakes a blocked read. The descriptor stays open
    // and still comes back through `heard_`, so the accepting thread remains the one that answers
    // and closes it.
    readers_.start(
        peer,
        [this, read = std::move(read)](const HelloReaders::Heard& judged) {
          HeardHello heard = read();
          // Before the accepting thread can answer it.
          if (!judged()) heard.read = false;
          std::lock_guard handing(lock_);
          heard_.push_back(std::move(heard));
        },
        [fd] { ::shutdown(fd, SHUT_RDWR); });
  }
  std::deque<HeardHello> takeHeard() {
    std::lock_guard lock(lock_);
    // Takes the whole queue in one step, so the lock is not held while the hellos are answered.
    return std::exchange(heard_, {});
  }
  void reap() { readers_.reap(); }
  void joinAll() { readers_.stopAll(); }

 private:
  std::mutex lock_;
  std::deque<HeardHello> heard_;
  // Last, so its readers are joined before what they hand to goes.
  HelloReaders readers_{{kMostHellos, kMostHellosPerAddress}};
};

bool isVideoLane(const SetDocument& set, const std::string& laneId) {
  const SetDocument::Lane* lane = findLane(set, laneId);
  return lane != nullptr && lane->kind == kSetKindVideo;
}

bool startsInsideSet(const SetDocument& set, const SetDocument::Clip& clip) {
  // Converts beats to seconds: beat 64 at 120 BPM starts at 32 s. A clip starting exactly at the
  // set's end is outside.
  return clip.startBeat * 60.0 / set.baseBpm < set.durationSeconds;
}

// Work folders of publishers that were killed, in the temporary folder.
bool isWorkFolderName(std::string_view name) {
  return name.starts_with(kWorkFolderPrefix);
}

// The relative path of `file` under `folder` (both canonical) stays inside it.
bool staysInside(const fs::path& file, const std::string& folder) {
  std::error_code failed;
  const fs::path root = fs::canonical(folder, failed);
  if (failed) return false;
  const fs::path relative = file.lexically_relative(root);
  // Under "/set", "/set/a.mp4" becomes "a.mp4" and passes, while "/other/a.mp4" becomes
  // "../other/a.mp4" and fails. Whole path components are compared, so a file named "..a" is still
  // inside.
  return !relative.empty() && *relative.begin() != "..";
}

ssize_t readSome(int fd, uint8_t* bytes, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, bytes, count);
    // A read interrupted by a signal is repeated; other errors and end of file go to the caller.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::vector<std::string> localIpv4Addresses() {
  std::vector<std::string> addresses;
  for (const InterfaceAddress& entry : interfaceAddresses()) {
    if (entry.family == AF_INET && entry.address != "127.0.0.1") addresses.push_back(entry.address);
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

// Checks the code before touching the session, so a bad code leaves the current role alone. True
// means only that the worker has started; failures in copying or listening show up later in the
// status text.
bool VisualSession::startPublisher(const SetDocument& set, const std::string& folder, uint16_t port,
                                   const std::string& code, std::string& error) {
  const std::string pairingCode = code.empty() ? randomPairingCode() : code;
  if (!isVisualPairingCode(pairingCode)) {
    error = kCodeRule;
    return false;
  }
  beginRole(VisualMode::Publisher, port, pairingCode, kPreparing, [&](Impl& d) {
    d.status.setName = set.name;
    d.sessionId = makeVisualToken();
    d.transport = VisualAnchor{};
    d.transport.epoch = 1;
    d.transport.publisherTime = Impl::steadySeconds();
    // `serveControlPackets` starts from revision 0, so beginning at 1 makes a new receiver get an
    // anchor even if the transport has not been published yet.
    d.transportRevision = 1;
    d.lastActive = false;
  });
  // The thread gets its own copies of the set, folder and code, so the caller may change or drop
  // its own. It uses the Impl through a plain pointer, so the Impl must outlive the worker.
  impl_->worker = std::thread(&Impl::publisherMain, impl_.get(), set, folder, port, pairingCode);
  error.clear();
  return true;
}

// Records the newest transport state for the control thread to send, and decides whether it
// continues the old timeline or starts a new epoch. Unusable positions or rates are dropped and
// the previous anchor stays in force.
void VisualSession::publishTransport(bool active, bool playing, bool buffering, bool stopping,
                                     uint64_t masterFrame, double positionSeconds,
                                     double sampleRate) {
  if (!std::isfinite(positionSeconds) || positionSeconds < 0.0 || !std::isfinite(sampleRate) ||
      sampleRate <= 0.0) {
    return;
  }
  Impl& d = *impl_;
  std::lock_guard lock(d.statusLock);
  if (d.status.mode != VisualMode::Publisher) return;
  VisualAnchor& anchor = d.transport;
  // The unsigned frame is capped before the cast, so a huge value cannot turn negative and look
  // like a step back.
  const auto frame =
      static_cast<int64_t>(std::min<uint64_t>(masterFrame, std::numeric_limits<int64_t>::max()));
  const bool wasIdle = anchor.state == uint8_t(VisualTransportState::Idle);
  // Going from inactive to active starts a new epoch whatever the position is.
  bool newEpoch = active && !d.lastActive;
  if (!newEpoch) {
    // Positions reported while idle are pinned to zero, so moving about before playback does not
    // count as a step back.
    if (!active && wasIdle) positionSeconds = 0.0;
    // Any backward frame, a changed rate or a position step over 0.05 s breaks the timeline. From
    // 12.00 s, 11.97 keeps the epoch and 11.90 starts a new one, provided frame and rate do not
    // break it.
    newEpoch = (anchor.masterFrame > 0 && frame < anchor.masterFrame) ||
               sampleRate != anchor.sampleRate ||
               anchor.positionSeconds - positionSeconds > kStepBackSeconds;
  }
  if (newEpoch) ++anchor.epoch;
  d.lastActive = active;
  anchor.positionSeconds = positionSeconds;
  anchor.masterFrame = frame;
  anchor.sampleRate = sampleRate;
  anchor.publisherTime = Impl::steadySeconds();
  // Stopping wins over everything, then buffering wins over playing. Idle lasts only until the
  // first active or stopping call; after that, an inactive transport reads as Stopped.
  VisualTransportState state = VisualTransportState::Stopped;
  if (!stopping && active) {
    state = buffering ? VisualTransportState::Buffering
            : playing ? VisualTransportState::Playing
                      : VisualTransportState::Paused;
  } else if (!stopping && wasIdle) {
    state = VisualTransportState::Idle;
  }
  anchor.state = uint8_t(state);
  // Raised on every accepted call, even when no value differs; the control thread compares this
  // number to see whether there is something to send.
  ++d.transportRevision;
}

// The worker's whole life: make a private folder, copy the media into it, listen and serve until
// stopped, then remove the folder. Failures, including exceptions, end up in the status text
// unless a stop was requested.
void VisualSession::Impl::publisherMain(SetDocument set, std::string folder, uint16_t port,
                                        std::string code) {
  fs::path work;
  int listener = -1;
  try {
    std::string root;
    {
      std::lock_guard lock(statusLock);
      root = publishRoot;
    }
    const fs::path parent = root.empty() ? fs::temp_directory_path() : fs::path(root);
    // Runs before this session's own folder exists, so the sweep cannot meet it in the moment
    // before it is locked.
    platform::sweepLeftovers(parent.string(), isWorkFolderName);
    work = parent / (std::string(kWorkFolderPrefix) + makeVisualToken());
    // Mode 0700 keeps the copies private to this user, and mkdir fails if the name is already
    // taken.
    if (::mkdir(work.c_str(), 0700) != 0) {
      const std::string cause = std::strerror(errno);
      // An empty path tells the cleanup at the end that there is no folder of ours to remove. The
      // cause is saved first because later calls may change errno.
      work.clear();
      throw std::runtime_error("Could not make the visual work folder: " + cause);
    }
    // Held while publishing: a sweep by another session leaves the folder be.
    const platform::FolderLock lock(work.string());
    VisualManifest manifest;
    AssetMap assets;
    std::string error;
    if (!preparePublication(set, folder, work.string(), manifest, assets, error)) {
      // A stop during copying also makes preparation fail, and that is not reported as an error.
      if (!stopping.load()) setStatusText(error);
    } else if ((listener = openListener(port)) >= 0) {
      acceptLoop(listener, manifest, assets, code);
    }
  } catch (const std::exception& failure) {
    if (!stopping.load()) setStatusText(failure.what());
  }
  closeSocket(listener);
  std::error_code ignored;
  // `acceptLoop` joins the media thread before it returns, so after a normal run no copy is still
  // being sent when the folder goes.
  if (!work.empty()) fs::remove_all(work, ignored);
}

// The listening socket, or -1 with the status text saying why.
int VisualSession::Impl::openListener(uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    setStatusText(kNoSocket);
    return -1;
  }
  registerSocket(listener);
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // The listener is non-blocking because a connection can vanish between poll and accept, and a
  // blocking accept would then hold up the loop and its stop check. SO_REUSEADDR allows binding
  // again while old connections linger in the system.
  if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, kListenBacklog) != 0 || !setNonBlocking(listener) ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(listener);
    setStatusText(kNoListen);
    return -1;
  }
  return listener;
}

// One thread accepts connections and decides every pairing, so `control`, `media` and the pairing
// order need no lock of their own. Hellos are read on other threads and come back through the
// desk. Only one control and one media connection are served at a time.
void VisualSession::Impl::acceptLoop(int listener, const VisualManifest& manifest,
                                     const AssetMap& assets, const std::string& code) {
  {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Reads the port back from the socket, since port 0 asks the system to choose one.
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    // Gathered before taking the lock, so the interface query does not hold up status readers.
    const std::vector<std::string> addresses = localIpv4Addresses();
    std::lock_guard lock(statusLock);
    status.port = ntohs(bound.sin_port);
    status.setName = manifest.set.name;
    status.durationSeconds = manifest.set.durationSeconds;
    status.addresses = addresses;
    status.assetsTotal = manifest.assets.size();
    status.text = kReadyToPair;
  }
  ConnectionThread control;
  ConnectionThread media;
  HelloDesk desk;
  // Decides what becomes of one heard connection. Every path either closes the socket or hands it
  // to a serving thread, which then closes it.
  const auto pairConnection = [&](const HeardHello& heard) {
    const int fd = heard.fd;
    const VisualHello& hello = heard.hello;
    if (!heard.read || hello.code != code) {
      sendPacket(fd, makeVisualTextPacket(VisualMessageType::Error, kMismatch));
      closeSocket(fd);
      // The pause runs on the accepting thread, so wrong codes are answered at no more than about
      // ten a second in total. Connections whose hello did not arrive whole cause no pause.
      if (heard.read) sleepUnlessStopped(kMismatchPauseMs);
      return;
    }
    // Kind 0 asks for the control connection; any other kind is treated as media.
    const bool isControl = hello.kind == 0;
    // A control thread that has unpaired is only closing its socket: a
    // receiver reconnecting at once must not be refused for it.
    if (isControl && control.running() && !stillPaired()) control.join();
    if (isControl ? control.running() : media.running()) {
      sendPacket(fd, makeVisualTextPacket(VisualMessageType::Error, kAlreadyConnected));
      closeSocket(fd);
      return;
    }
    std::string pairedToken;
    {
      std::lock_guard lock(statusLock);
      if (isControl) {
        // Each control pairing draws a new token, so a media connection left from an earlier
        // pairing no longer matches and ends itself.
        pairedToken = token = makeVisualToken();
        pairedReceiverId = hello.receiverId;
        // Set before the control thread starts, so `stillPaired()` does not mistake a connection
        // that is just starting for one that is closing.
        paired = true;
      } else if (paired && hello.sessionId == manifest.sessionId &&
                 hello.receiverId == pairedReceiverId && hello.token == token) {
        pairedToken = token;
      }
    }
    if (pairedToken.empty()) {
      sendPacket(fd, makeVisualTextPacket(VisualMessageType::Error, kPairFirst));
      closeSocket(fd);
    } else if (isControl) {
      // The manifest is captured by reference, which holds because this loop joins the thread
      // before returning. The token is copied because it is local to this call.
      control.start(
          [this, fd, &manifest, pairedToken] { serveControl(fd, manifest, pairedToken); });
    } else {
      media.start([this, fd, &assets, pairedToken] { serveMedia(fd, assets, pairedToken); });
    }
  };
  while (!stopping.load()) {
    control.joinIfFinished();
    media.joinIfFinished();
    desk.reap();
    // Answered once per turn, so with nothing else going on a heard hello waits at most about one
    // 25 ms poll.
    for (const HeardHello& heard : desk.takeHeard()) pairConnection(heard);
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, kAcceptPollMs) <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    registerSocket(fd);
    // The read, with its one-second deadline, runs on a reader thread, so a slow peer does not
    // keep others from being accepted. The descriptor is set first, so it comes back even when the
    // read fails.
    desk.start(address, fd, [this, fd] {
      HeardHello heard;
      heard.fd = fd;
      VisualPacket packet;
      heard.read = configureSocket(fd) && readPacket(fd, packet, Clock::now() + kHelloTime) &&
                   decodeVisualHello(packet, heard.hello);
      return heard;
    });
  }
  // The readers are joined before the last take, so no hello can arrive after it and leave its
  // socket unclosed. The serving threads are joined last, while the manifest and assets they refer
  // to still exist.
  desk.joinAll();
  for (const HeardHello& heard : desk.takeHeard()) closeSocket(heard.fd);
  control.join();
  media.join();
}

// Builds the manifest a receiver will see and fills the work folder with the files it names.
// Returning false with an empty error means a stop was requested.
bool VisualSession::Impl::preparePublication(const SetDocument& set, const std::string& folder,
                                             const std::string& workFolder,
                                             VisualManifest& manifest, AssetMap& assets,
                                             std::string& error) {
  if (!validateSet(set, &error)) return false;
  SetDocument source = set;
  if (!folder.empty()) source.folder = folder;
  {
    std::lock_guard lock(statusLock);
    manifest.sessionId = sessionId;
  }
  manifest.revision = 1;
  manifest.epoch = 1;
  SetDocument& shown = manifest.set;
  // Starts from an empty document, so only what is copied over below is published; other fields
  // keep their defaults.
  shown = SetDocument{};
  shown.id = source.id;
  shown.name = source.name;
  shown.baseBpm = source.baseBpm;
  shown.durationSeconds = source.durationSeconds;
  shown.playbackMode = kSetModeAutomatic;

  std::set<std::string> laneIds;
  std::set<std::string> mediaIds;
  for (const SetDocument::Clip& clip : source.clips) {
    // Clips on other kinds of lane, or starting at or after the set's end, are left out along with
    // media that only they use.
    if (!isVideoLane(source, clip.laneId) || !startsInsideSet(source, clip)) continue;
    shown.clips.push_back(clip);
    laneIds.insert(clip.laneId);
    mediaIds.insert(clip.mediaId);
  }
  // Lanes are counted by the clips that were kept, so an empty video lane does no harm, while a
  // set with no usable clip fails here.
  if (laneIds.size() != 1) {
    error = kOneVideoLane;
    return false;
  }
  shown.lanes.push_back(*findLane(source, *laneIds.begin()));

  // Maps each canonical source path to its digest, so a file used by several media records is read
  // once.
  std::map<std::string, std::string> digestOfSource;
  uint64_t copiedBytes = 0;
  for (const SetDocument::Media& media : source.media) {
    if (mediaIds.count(media.id) == 0) continue;
    if (stopping.load()) {
      error.clear();
      return false;
    }
    if (!publishMedia(source, media, workFolder, manifest, assets, digestOfSource, copiedBytes,
                      error)) {
      return false;
    }
  }
  std::vector<uint8_t> encoded;
  // A trial encoding whose bytes are dropped: a manifest that cannot be encoded fails here, before
  // a listener opens, and not when a receiver connects.
  return encodeVisualManifest(manifest, encoded, &error);
}

// One media record: its file copied once (by path and by content) and the
// record added to the manifest under the copy's digest.
bool VisualSession::Impl::publishMedia(const SetDocument& set, const SetDocument::Media& media,
                                       const std::string& workFolder, VisualManifest& manifest,
                                       AssetMap& assets,
                                       std::map<std::string, std::string>& digestOfSource,
                                       uint64_t& copiedBytes, std::string& error) {
  std::error_code failed;
  // Symbolic links are resolved first, so the folder check below judges the real file and not the
  // link's location.
  const fs::path file = fs::canonical(resolveMediaPath(set, media), failed);
  if (failed || !fs::is_regular_file(file, failed)) {
    error = kUnavailable + media.title;
    return false;
  }
  // Only relative media must stay in the set folder; an absolute path may point elsewhere.
  if (!isAbsoluteMediaPath(media.path) && !staysInside(file, set.folder)) {
    error = kLeavesFolder;
    return false;
  }
  std::string digest;
  if (const auto known = digestOfSource.find(file.string()); known != digestOfSource.end()) {
    digest = known->second;
  } else {
    const uint64_t size = fs::file_size(file, failed);
    // Taking the minimum keeps the subtraction from wrapping. With a budget of 100 and 70 already
    // copied, 30 remain and a file of 31 is refused. Sizes are checked before the content is
    // known, so a duplicate under another path must fit as well.
    if (failed || size == 0 || size > cacheBudget - std::min(cacheBudget, copiedBytes)) {
      error = kOverBudget;
      return false;
    }
    if (!checkFreeSpace(workFolder, size, error)) return false;
    // The digest is known only after copying, so the file gets a temporary name and is renamed
    // within the same folder once it is complete.
    const std::string copy = (fs::path(workFolder) / (".copy-" + makeVisualToken())).string();
    if (!copyAndHash(file.string(), size, digest, &copy)) {
      fs::remove(copy, failed);
      error = kCopyFailed;
      return false;
    }
    // The same content under another path is already published, so the extra copy goes and does
    // not count against the budget.
    if (assets.count(digest) != 0) {
      fs::remove(copy, failed);
    } else {
      const std::string published = (fs::path(workFolder) / digest).string();
      if (::rename(copy.c_str(), published.c_str()) != 0) {
        fs::remove(copy, failed);
        error = kPublishFailed;
        return false;
      }
      assets[digest] = published;
      manifest.assets.push_back({digest, size});
      copiedBytes += size;
    }
    digestOfSource[file.string()] = digest;
  }
  SetDocument::Media shown = media;
  // The receiver gets the digest in place of the local path and asks for the file by it. Clips
  // still find the record through its unchanged id.
  shown.path = digest;
  manifest.set.media.push_back(std::move(shown));
  return true;
}

// Hashes the same bytes it writes, so the digest describes the copy even if the source changes
// meanwhile. A null destination only hashes. `digest` is set only on success; a partly written
// file is left for the caller to remove.
bool VisualSession::Impl::copyAndHash(const std::string& source, uint64_t expectedSize,
                                      std::string& digest, const std::string* destination) {
  int openError = 0;
  const int in = platform::openRegularFile(source, openError);
  if (in < 0) return false;
  int out = -1;
  if (destination != nullptr) {
    out = ::open(destination->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      ::close(in);
      return false;
    }
  }
  Sha256 hash;
  std::vector<uint8_t> chunk(kCopyChunkBytes);
  uint64_t total = 0;
  bool atEnd = false;
  bool ok = true;
  while (ok && !stopping.load()) {
    const ssize_t n = readSome(in, chunk.data(), chunk.size());
    if (n <= 0) {
      // Only a zero read is the real end; a negative one is an error and must not pass for a
      // complete file.
      atEnd = n == 0;
      break;
    }
    total += static_cast<uint64_t>(n);
    // A file that has grown since it was measured stops the copy at the first chunk past the
    // expected size.
    ok = total <= expectedSize && hash.update(chunk.data(), static_cast<size_t>(n)) &&
         (out < 0 || platform::writeAll(out, chunk.data(), static_cast<size_t>(n)) == 0);
  }
  ::close(in);
  // Some file systems report a failed write only on close, so its result counts too.
  if (out >= 0 && ::close(out) != 0) ok = false;
  // The size comparison also catches a file that became shorter while it was being copied.
  if (!ok || stopping.load() || !atEnd || total != expectedSize) return false;
  digest = hash.hexDigest();
  return true;
}

bool VisualSession::Impl::checkFreeSpace(const std::string& folder, uint64_t size,
                                         std::string& error) {
  struct statvfs volume {};
  const bool readable = ::statvfs(folder.c_str(), &volume) == 0;
  // f_bavail counts the blocks an unprivileged user may take, in units of f_frsize.
  const uint64_t available = uint64_t(volume.f_bavail) * volume.f_frsize;
  // The reserve is compared first so the subtraction cannot wrap. With a reserve of 500 and 600
  // available, a file of 100 fits and one of 101 does not.
  if (!readable || available < safetyReserve || available - safetyReserve < size) {
    error = kNoSpace;
    return false;
  }
  return true;
}

bool VisualSession::Impl::stillPaired() {
  std::lock_guard lock(statusLock);
  return paired;
}

bool VisualSession::Impl::tokenStillValid(const std::string& pairedToken) {
  std::lock_guard lock(statusLock);
  // Both tests matter: unpairing clears only `paired` and leaves the old token in place, while a
  // new pairing sets `paired` again with another token.
  return paired && token == pairedToken;
}

// Runs on the control thread. The receiver gets the pairing reply, then the manifest, then
// anchors, in that order.
void VisualSession::Impl::serveControl(int fd, const VisualManifest& manifest,
                                       const std::string& pairedToken) {
  std::vector<uint8_t> manifestBytes;
  const bool greeted =
      encodeVisualManifest(manifest, manifestBytes) &&
      sendPacket(fd,
                 encodeVisualPairingReply({manifest.sessionId, pairedToken, manifest.revision})) &&
      sendPacket(fd, {uint16_t(VisualMessageType::Manifest), std::move(manifestBytes)});
  if (greeted) {
    {
      std::lock_guard lock(statusLock);
      status.connected = true;
      status.text = kReceiverConnected;
    }
    serveControlPackets(fd, manifest);
  }
  {
    std::lock_guard lock(statusLock);
    // Done even when the greeting failed, and it also ends the media connection, which checks the
    // pairing. It cannot undo a newer pairing, because `pairConnection` accepts no new control
    // connection until this thread has finished.
    paired = false;
    status.connected = false;
    status.ready = false;
    status.holding = false;
    status.text = kReceiverGone;
  }
  closeSocket(fd);
}

// Anchors out when the transport changed (at most 30 a second), packets in
// until the receiver falls silent or something unreadable arrives.
void VisualSession::Impl::serveControlPackets(int fd, const VisualManifest& manifest) {
  uint64_t sentRevision = 0;
  uint64_t sequence = 0;
  Deadline lastAnchor{};
  Deadline lastHeard = Clock::now();
  while (!stopping.load() && Clock::now() - lastHeard < kReceiverSilence) {
    // The transport is copied under the lock and sent after releasing it, so a slow socket does
    // not block `publishTransport`.
    VisualAnchor anchor;
    uint64_t revision = 0;
    {
      std::lock_guard lock(statusLock);
      anchor = transport;
      revision = transportRevision;
    }
    // Changes inside the interval are merged: after 100 updates in a second the receiver gets
    // about 30 anchors at most, each with the newest state. The first anchor skips the wait.
    if (revision != sentRevision &&
        (sequence == 0 || Clock::now() - lastAnchor >= kAnchorInterval)) {
      anchor.sessionId = manifest.sessionId;
      anchor.revision = manifest.revision;
      anchor.sequence = ++sequence;
      std::vector<uint8_t> bytes;
      if (!encodeVisualAnchor(anchor, bytes) ||
          !sendPacket(fd, {uint16_t(VisualMessageType::Anchor), std::move(bytes)})) {
        return;
      }
      // Stores the revision that was copied, not the current one, so a change made during the send
      // goes out on a later turn.
      sentRevision = revision;
      lastAnchor = Clock::now();
    }
    pollfd entry{fd, POLLIN, 0};
    // The short timeout brings the loop back to check for a stop, receiver silence and new
    // transport every 10 ms or so.
    if (::poll(&entry, 1, kControlPollMs) <= 0) continue;
    VisualPacket packet;
    if (!readPacket(fd, packet)) return;
    // Only a whole packet counts as a sign of life.
    lastHeard = Clock::now();
    if (!answerControlPacket(fd, packet, manifest)) return;
  }
}

// Handles the two packet types a receiver may send here; any other type, or one that cannot be
// decoded, returns false and ends the connection.
bool VisualSession::Impl::answerControlPacket(int fd, const VisualPacket& packet,
                                              const VisualManifest& manifest) {
  if (packet.type == uint16_t(VisualMessageType::ReceiverStatus)) {
    VisualReceiverStatus reported;
    if (!decodeVisualReceiverStatus(packet, reported) ||
        reported.assetsTotal != manifest.assets.size()) {
      return false;
    }
    std::lock_guard lock(statusLock);
    status.ready = reported.ready;
    status.holding = reported.holding;
    status.assetsVerified = reported.assetsVerified;
    status.assetsTotal = reported.assetsTotal;
    status.positionSeconds = reported.positionSeconds;
    status.clockUncertaintyMs = reported.clockUncertaintyMs;
    status.text = reported.text;
    return true;
  }
  if (packet.type == uint16_t(VisualMessageType::ClockRequest)) {
    VisualClockStamps stamps;
    if (!decodeVisualClock(packet.payload.data(), packet.payload.size(), stamps)) return false;
    // Both stamps come from the same steady clock as the anchors' `publisherTime`, so an offset
    // worked out from them applies to the anchors as well. Any other field of the request goes
    // back as it came.
    stamps.t1 = steadySeconds();
    stamps.t2 = steadySeconds();
    stamps.t3 = 0.0;
    std::vector<uint8_t> bytes;
    return encodeVisualClock(stamps, bytes) &&
           sendPacket(fd, {uint16_t(VisualMessageType::ClockReply), std::move(bytes)});
  }
  return false;
}

// Answers asset requests one after another on the media thread. It ends on a stop, a lost or
// replaced pairing, a failed send or an unexpected packet.
void VisualSession::Impl::serveMedia(int fd, const AssetMap& assets,
                                     const std::string& pairedToken) {
  if (sendPacket(fd, makeVisualTextPacket(VisualMessageType::PairingReply, pairedToken))) {
    while (!stopping.load() && tokenStillValid(pairedToken)) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, kMediaPollMs) <= 0) continue;
      VisualPacket packet;
      if (!readPacket(fd, packet) || packet.type != uint16_t(VisualMessageType::AssetRequest)) {
        break;
      }
      std::string digest;
      // The digest is only a key into the published files and is not used to build a path, so a
      // request can reach nothing outside this set. An unreadable request gets the same answer as
      // an unknown digest.
      const auto asset =
          decodeVisualAssetRequest(packet, digest) ? assets.find(digest) : assets.end();
      if (asset == assets.end()) {
        sendPacket(fd, makeVisualTextPacket(VisualMessageType::Error, kNotInSet));
        break;
      }
      if (!sendAsset(fd, digest, asset->second, pairedToken)) break;
    }
  }
  closeSocket(fd);
}

// The published copy in chunks, then its end; false when the connection must end.
bool VisualSession::Impl::sendAsset(int fd, const std::string& digest, const std::string& path,
                                    const std::string& pairedToken) {
  int openError = 0;
  const int in = platform::openRegularFile(path, openError);
  if (in < 0) return false;
  std::vector<uint8_t> chunk(kMaxVisualChunkBytes);
  uint64_t sent = 0;
  bool whole = false;
  // Checked before every chunk, so a new pairing or a stop interrupts even a long file.
  while (!stopping.load() && tokenStillValid(pairedToken)) {
    const ssize_t n = readSome(in, chunk.data(), chunk.size());
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    // `sent` is the chunk's offset in the file, so it grows only after the send: the first chunk
    // goes at 0 and the next at the first one's length.
    if (!sendPacket(fd, encodeVisualAssetChunk(digest, sent, chunk.data(), size_t(n)))) break;
    sent += uint64_t(n);
  }
  ::close(in);
  // The end packet, with the total byte count, follows only a file read to its end, so a receiver
  // can tell a complete asset from a broken-off one.
  return whole && !stopping.load() && tokenStillValid(pairedToken) &&
         sendPacket(fd, encodeVisualAssetEnd({digest, sent}));
}

}  // namespace zel
