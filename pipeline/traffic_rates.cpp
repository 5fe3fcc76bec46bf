#include "pipeline/traffic_rates.h"

#include <algorithm>
#include <cmath>

namespace {

// A rate is per second: what a tick or a capture shorter than a second
// carried is all that second carried.
constexpr double kShortestSpan = 1;
constexpr double kShortSeconds = 10;
constexpr double kLongSeconds = 40;

// The fixed window a clock reading lies in, counted round in 32 bits: only
// a window's neighbour is ever compared with it. A clock of a file's time
// stamps may span more windows than that; past 2^63 (never a real clock)
// it stands still rather than overflow.
uint32_t windowIndex(double clock, double seconds) {
  constexpr double kMostWindows = 0x1p63;
  return uint32_t(uint64_t(std::clamp(clock / seconds, 0.0, kMostWindows)));
}

} // namespace

void TTrafficRates::Clear() {
  rows_.clear();
  totals_ = TState{};
  totalPackets_ = TSeconds{};
  tickSeconds_ = 0;
  clock_ = 0;
}

void TTrafficRates::BeginTick(double seconds) {
  tickSeconds_ = std::max(seconds, 0.0);
  clock_ += tickSeconds_;
}

void TTrafficRates::addToWindow(TWindow &window, uint32_t index, double bytes) {
  if (window.Index != index) {
    window.Previous = window.Index + 1 == index ? window.Current : 0;
    window.Current = 0;
    window.Index = index;
  }
  window.Current += float(bytes);
}

// The part of the tick within the clock's current second goes to it, the
// part within the second before to that one; what lies further back is
// older than the last whole second.
void TTrafficRates::addToSeconds(TSeconds &seconds, double first, double second) const {
  const uint32_t now = windowIndex(clock_ + kOnTheSecond, 1);
  if (seconds.Index != now) {
    for (int i = 0; i < 2; ++i)
      seconds.Previous[i] = seconds.Index + 1 == now ? seconds.Current[i] : 0;
    seconds.Current[0] = seconds.Current[1] = 0;
    seconds.Index = now;
  }
  const double start = clock_ - tickSeconds_;
  double current = 1, previous = 0;
  if (tickSeconds_ > 0) {
    current = std::max(clock_ - std::max(start, double(now)), 0.0) / tickSeconds_;
    if (now > 0)
      previous = std::max(double(now) - std::max(start, double(now) - 1), 0.0) / tickSeconds_;
  }
  seconds.Current[0] += float(first * current);
  seconds.Current[1] += float(second * current);
  seconds.Previous[0] += float(first * previous);
  seconds.Previous[1] += float(second * previous);
}

double TTrafficRates::lastWholeSecond(const TSeconds &seconds, int which) const {
  const uint32_t now = windowIndex(clock_ + kOnTheSecond, 1);
  if (now == 0 || seconds.Index + 1 == now)
    return seconds.Current[which];
  return seconds.Index == now ? seconds.Previous[which] : 0;
}

void TTrafficRates::add(TState &state, double sent, double received) const {
  state.Touched = true;
  addToSeconds(state.Seconds, sent, received);
  // A tick's bytes count in the window its start lies in (the small step
  // keeps a start on a window's edge from rounding into the one before).
  const double start = clock_ - tickSeconds_ + 1e-9;
  addToWindow(state.Short, windowIndex(start, kShortSeconds), sent + received);
  addToWindow(state.Long, windowIndex(start, kLongSeconds), sent + received);
}

void TTrafficRates::Add(uint32_t index, int64_t sent, int64_t received) {
  if (index >= rows_.size())
    rows_.grow_to(size_t(index) + 1);
  add(rows_[index], double(sent), double(received));
}

void TTrafficRates::AddTotals(int64_t sent, int64_t received, int64_t packets) {
  add(totals_, double(sent), double(received));
  addToSeconds(totalPackets_, double(packets), 0);
}

// The bytes of the last `seconds`: the current window's, and the share of the
// previous one that the last `seconds` still cover. Early on, the time since
// the start is all there is to divide by.
double TTrafficRates::windowRate(const TWindow &window, double seconds) const {
  const uint32_t now = windowIndex(clock_, seconds);
  const double into = std::fmod(clock_, seconds); // seconds into the current window
  double bytes = 0;
  if (window.Index == now)
    bytes = window.Current + window.Previous * (1 - into / seconds);
  else if (window.Index + 1 == now)
    bytes = window.Current * (1 - into / seconds);
  return bytes / std::min(seconds, std::max(clock_, kShortestSpan));
}

TRowRates TTrafficRates::ratesOf(const TState &state) const {
  TRowRates rates;
  if (!state.Touched)
    return rates;
  rates.SendRate = lastWholeSecond(state.Seconds, 0);
  rates.RecvRate = lastWholeSecond(state.Seconds, 1);
  rates.Avg10 = windowRate(state.Short, kShortSeconds);
  rates.Avg40 = windowRate(state.Long, kLongSeconds);
  return rates;
}

void TTrafficRates::Forget(uint32_t index) {
  if (index < rows_.size())
    rows_[index] = TState{};
}

TRowRates TTrafficRates::Of(uint32_t index) const {
  return index < rows_.size() ? ratesOf(rows_[index]) : TRowRates{};
}

TRowRates TTrafficRates::Totals() const {
  return ratesOf(totals_);
}

double TTrafficRates::PacketsPerSecond() const {
  return lastWholeSecond(totalPackets_, 0);
}
