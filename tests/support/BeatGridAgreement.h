/*
 * Expands a copy of the grid, then puts the same times and beat indices to both and compares the
 * answers with exact equality, without tolerance. The first mismatch ends the comparison and comes
 * back as text for the test to print.
 */
#pragma once

// Checks that a compact beat grid answers every lookup exactly as its
// expansion does: at, just around and between every beat, before the first
// and after the last, and for whole and fractional beat indices.

#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"

namespace zel::test {

inline std::vector<double> probeTimes(const std::vector<Beat>& beats) {
  std::vector<double> times;
  for (size_t i = 0; i < beats.size(); ++i) {
    const double t = beats[i].seconds;
    // The closest doubles on either side of a beat show whether both grids change over at exactly
    // the same value.
    times.insert(times.end(), {t, std::nextafter(t, -INFINITY), std::nextafter(t, INFINITY)});
    if (i + 1 < beats.size()) times.push_back((t + beats[i + 1].seconds) / 2);
  }
  if (!beats.empty()) {
    for (const double away : {-7.3, -0.26, -0.25, 0.25, 1.0, 9.9}) {
      times.push_back(beats.front().seconds + away);
      times.push_back(beats.back().seconds + away);
    }
  }
  return times;
}

inline std::vector<double> probeBeats(size_t count) {
  std::vector<double> indices = {-3.5, -1.0, -0.25};
  // Runs past the end on purpose: for 4 beats the indices reach 6.999.
  for (size_t i = 0; i <= count + 2; ++i) {
    indices.insert(indices.end(), {static_cast<double>(i), i + 0.5, i + 0.999});
  }
  return indices;
}

// Empty when every lookup agrees, else the first disagreement.
inline std::string compareWithExpansion(const BeatGrid& compact) {
  BeatGrid expanded = compact;
  expanded.expand();
  std::ostringstream out;
  // 17 digits tell any two doubles apart, so values differing in the last bit do not print alike.
  out.precision(17);
  // Compared first because the probes below come from the expanded beats.
  if (expanded.bpm != compact.bpm || expanded.constantTempo != compact.constantTempo ||
      expanded.beatCount() != compact.beatCount()) {
    out << "bpm " << compact.bpm << " vs " << expanded.bpm << ", count " << compact.beatCount()
        << " vs " << expanded.beatCount();
    return out.str();
  }
  for (const double t : probeTimes(expanded.beats)) {
    const double a[] = {compact.beatAt(t),       compact.bpmAt(t),
                        compact.barPhaseAt(t),   compact.nearestBeatTime(t),
                        compact.nextBeatTime(t), static_cast<double>(compact.indexAt(t))};
    const double b[] = {expanded.beatAt(t),       expanded.bpmAt(t),
                        expanded.barPhaseAt(t),   expanded.nearestBeatTime(t),
                        expanded.nextBeatTime(t), static_cast<double>(expanded.indexAt(t))};
    for (size_t k = 0; k < std::size(a); ++k) {
      // The number printed is the position in these arrays, from 0 for beatAt to 5 for indexAt.
      // NaN differs from itself, so it is reported even if both grids return it.
      if (a[k] != b[k]) {
        out << "lookup " << k << " at " << t << " s: " << a[k] << " vs " << b[k];
        return out.str();
      }
    }
  }
  for (const double beat : probeBeats(expanded.beats.size())) {
    if (compact.timeOfBeat(beat) != expanded.timeOfBeat(beat)) {
      out << "timeOfBeat(" << beat << "): " << compact.timeOfBeat(beat) << " vs "
          << expanded.timeOfBeat(beat);
      return out.str();
    }
  }
  return {};
}

}  // namespace zel::test
