#pragma once

#include "base/chunked_vector.h"

#include <cstdint>
#include <vector>

// Bytes per second of one row (or of all rows together).
struct TRowRates {
  double SendRate = 0; // over the last whole second of the rates' clock
  double RecvRate = 0;
  double Avg10 = 0; // both directions, over about the last 10 and 40 seconds
  double Avg40 = 0;
};

// Rates of the statistics' rows from what each tick added to them, on the
// tick's own clock (the wall clock, or the packets' time stamps when a file
// is read). A tick costs what the rows it touched cost; a row not touched
// since reads as idle. The send and receive rates are those of the last
// whole second of that clock (second n runs from n to n + 1 seconds after
// the first tick began; before the first second ends, what came so far), a
// tick's bytes shared among the seconds it spans by the time it spent in
// each: a last tick that spans part of a second leaves them as they were.
// The 10 and 40 second averages are sliding windows
// estimated from two fixed windows each (the current one, and the one before
// weighted by how much of it still lies within the last 10 or 40 seconds),
// so a row costs a few numbers, not a history.
class TTrafficRates {
public:
  void Clear();
  // A new tick that spans `seconds` (nothing when it spans no time).
  void BeginTick(double seconds);
  // What row `index` gained in this tick.
  void Add(uint32_t index, int64_t sent, int64_t received);
  // The same for the totals, with the packets.
  void AddTotals(int64_t sent, int64_t received, int64_t packets);
  TRowRates Of(uint32_t index) const;
  // Row `index` starts anew, as never touched.
  void Forget(uint32_t index);
  TRowRates Totals() const;
  double PacketsPerSecond() const;
  // Seconds of the rates' clock since the first tick.
  double Clock() const { return clock_; }
  // How long after its last bytes a row's averages can still move: until
  // the fixed window after the one that holds them has passed.
  static constexpr double kLongestMemory = 2 * 40;
  // A tick's end within this of a second's start is taken as on it: the
  // clock sums differences of time stamps, each a little off in its last bits.
  static constexpr double kOnTheSecond = 1e-5;

private:
  struct TWindow {
    uint32_t Index = 0; // of the fixed window `Current` counts into
    float Current = 0;
    float Previous = 0;
  };
  // Two counts (sent and received, or packets) of one second of the clock
  // and of the second before it.
  struct TSeconds {
    uint32_t Index = 0; // of the second `Current` counts into
    float Current[2] = {};
    float Previous[2] = {};
  };
  struct TState {
    bool Touched = false;
    TSeconds Seconds;
    TWindow Short;
    TWindow Long;
  };
  void add(TState &state, double sent, double received) const;
  void addToSeconds(TSeconds &seconds, double first, double second) const;
  // Count `which` of the last whole second.
  double lastWholeSecond(const TSeconds &seconds, int which) const;
  TRowRates ratesOf(const TState &state) const;
  double windowRate(const TWindow &window, double seconds) const;
  static void addToWindow(TWindow &window, uint32_t index, double bytes);

  // Grown a chunk at a time: a million rows never in memory twice.
  TChunkedVector<TState> rows_;
  TState totals_;
  TSeconds totalPackets_;
  double tickSeconds_ = 0;
  double clock_ = 0; // seconds since the first tick began
};
