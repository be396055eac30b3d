#pragma once

// The engine's mix display sender as the share server sees it: the server
// admits a display connection and hands its socket over. The sender speaks
// the Link texts, so it lives with them and plugs in here.

namespace zel {

class ShareMixDisplay {
 public:
  virtual ~ShareMixDisplay() = default;
  // Takes the admitted socket; a new display replaces the old one.
  virtual void attach(int fd) = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

}  // namespace zel
