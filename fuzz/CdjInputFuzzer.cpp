// Any stream of control reports through both CDJ parsers and the layout A
// filter, for every model: never more events than the capacity, every event
// of a known kind, layout B decks within -1..14.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controllers/cdj/CdjHidSession.h"
#include "controllers/cdj/CdjLegacyFilter.h"

namespace {

constexpr size_t kStatusCapacity = 48;

void check(const zel::CdjHidEvent* events, size_t count, size_t capacity) {
  if (count > capacity) std::abort();
  for (size_t i = 0; i < count; ++i) {
    if (events[i].kind == zel::CDJ_NONE || events[i].kind > zel::CDJ_UNMAPPED_BIT) std::abort();
    if (events[i].index < -1 || events[i].index > 14) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  zel::CdjHidSession session;
  session.model = static_cast<zel::CdjHidModel>(data[0] % 5);
  zel::CdjLegacyFilter filter;
  zel::CdjHidEvent events[kStatusCapacity];
  zel::CdjHidEvent filtered[zel::kCdjFilteredCapacity];
  double now = 0.0;
  // Each report: one length byte, then that many bytes (cut at the end).
  for (size_t at = 1; at < size;) {
    const size_t wanted = data[at++] % 80;
    const size_t length = size - at < wanted ? size - at : wanted;
    const uint8_t* report = data + at;
    at += length;
    now += (length % 9) * 0.01;
    if (length == zel::kCdjLegacyReportBytes) {
      const size_t count = zel::parseCdjLegacyInput(
          session, report, events, zel::kCdjLegacyEventCapacity, (length % 7) * 0.05);
      check(events, count, zel::kCdjLegacyEventCapacity);
      check(filtered, filter.filter(session.model, now, events, count, filtered), count + 1);
    }
    const size_t capacity = length % (kStatusCapacity + 1);
    check(events, zel::parseCdjStatusInput(session, report, length, events, capacity), capacity);
    if (length % 13 == 0) {
      check(filtered, filter.takeReleases(filtered), zel::kCdjSyntheticReleaseCapacity);
      zel::resetCdjHidSession(session);
    }
  }
  return 0;
}
