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
  std::vector<TState>().swap(rows_);
  totals_ = TState{};
  totalPackets_ = 0;
  tick_ = 0;
  tickSeconds_ = 0;
  clock_ = 0;
}

void TTrafficRates::BeginTick(double seconds) {
  ++tick_;
  tickSeconds_ = std::max(seconds, 0.0);
  clock_ += tickSeconds_;
  totalPackets_ = 0;
}

void TTrafficRates::addToWindow(TWindow &window, uint32_t index, double bytes) {
  if (window.Index != index) {
    window.Previous = window.Index + 1 == index ? window.Current : 0;
    window.Current = 0;
    window.Index = index;
  }
  window.Current += float(bytes);
}

void TTrafficRates::add(TState &state, double sent, double received) const {
  if (state.LastTick != tick_) {
    state.LastTick = tick_;
    state.Sent = 0;
    state.Received = 0;
  }
  state.Sent += float(sent);
  state.Received += float(received);
  // A tick's bytes count in the window its start lies in (the small step
  // keeps a start on a window's edge from rounding into the one before).
  const double start = clock_ - tickSeconds_ + 1e-9;
  addToWindow(state.Short, windowIndex(start, kShortSeconds), sent + received);
  addToWindow(state.Long, windowIndex(start, kLongSeconds), sent + received);
}

void TTrafficRates::Add(uint32_t index, int64_t sent, int64_t received) {
  if (index >= rows_.size())
    rows_.resize(std::max<size_t>(size_t(index) + 1, rows_.size() * 3 / 2));
  add(rows_[index], double(sent), double(received));
}

void TTrafficRates::AddTotals(int64_t sent, int64_t received, int64_t packets) {
  add(totals_, double(sent), double(received));
  totalPackets_ += double(packets);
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
  if (state.LastTick == 0)
    return rates;
  if (state.LastTick == tick_) {
    rates.SendRate = state.Sent / std::max(tickSeconds_, kShortestSpan);
    rates.RecvRate = state.Received / std::max(tickSeconds_, kShortestSpan);
  }
  rates.Avg10 = windowRate(state.Short, kShortSeconds);
  rates.Avg40 = windowRate(state.Long, kLongSeconds);
  return rates;
}

TRowRates TTrafficRates::Of(uint32_t index) const {
  return index < rows_.size() ? ratesOf(rows_[index]) : TRowRates{};
}

TRowRates TTrafficRates::Totals() const {
  return ratesOf(totals_);
}

double TTrafficRates::PacketsPerSecond() const {
  return totalPackets_ / std::max(tickSeconds_, kShortestSpan);
}
