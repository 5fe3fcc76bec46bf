#include "pipeline/traffic_rates.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kShortSeconds = 10;
constexpr double kLongSeconds = 40;

uint32_t windowIndex(double clock, double seconds) {
  return uint32_t(clock / seconds);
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
  // A tick's bytes count at its end, in the window that holds it.
  addToWindow(state.Short, windowIndex(clock_, kShortSeconds), sent + received);
  addToWindow(state.Long, windowIndex(clock_, kLongSeconds), sent + received);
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
  const double into = clock_ - double(now) * seconds; // seconds into the current window
  double bytes = 0;
  if (window.Index == now)
    bytes = window.Current + window.Previous * (1 - into / seconds);
  else if (window.Index + 1 == now)
    bytes = window.Current * (1 - into / seconds);
  const double span = std::min(seconds, clock_);
  return span > 0 ? bytes / span : 0;
}

TRowRates TTrafficRates::ratesOf(const TState &state) const {
  TRowRates rates;
  if (state.LastTick == 0)
    return rates;
  if (state.LastTick == tick_ && tickSeconds_ > 0) {
    rates.SendRate = state.Sent / tickSeconds_;
    rates.RecvRate = state.Received / tickSeconds_;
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
  return tickSeconds_ > 0 ? totalPackets_ / tickSeconds_ : 0;
}
