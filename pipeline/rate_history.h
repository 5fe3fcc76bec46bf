#pragma once

#include <cstddef>
#include <deque>

// Rates tick by tick over the last minutes, for a graph: each point the time
// (seconds of the rates' clock) and what went each way per second then.
struct TRatePoint {
  double Seconds = 0;
  double Send = 0;
  double Receive = 0;
};

class TRateHistory {
public:
  static constexpr double kSpan = 300; // five minutes

  // A point at `seconds` (a later one than the last; an earlier or equal one
  // replaces the last, as a tick without time of its own does).
  void Add(double seconds, double send, double receive);
  void Clear() { points_.clear(); }
  const std::deque<TRatePoint> &Points() const { return points_; }

private:
  std::deque<TRatePoint> points_;
};
