#pragma once

#include "pipeline/statistics_view.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The conversation list's rows in an order of the user's choosing: by one
// column, either way (numbers as numbers, addresses as addresses, IPv4 before
// IPv6, texts as texts), or the key order the list always had. Kept up to
// date tick by tick by moving only the rows that may have moved: those a
// packet touched, new ones, and for a rate column those with traffic in the
// last 80 seconds of the rates' clock (after that an idle row's rates stay
// nothing).
class TRowOrder {
public:
  // At most `mostMovedPerTick` rows besides the new ones move in one update;
  // the rest move in the next ones.
  explicit TRowOrder(size_t mostMovedPerTick = 100000);

  // `column` -1: the key order.
  void SetSort(int32_t column, bool descending);
  int32_t Column() const { return column_; }
  bool Descending() const { return descending_; }
  // Only rows whose addresses, remote host, service name or program contain
  // `text` (letter case aside); empty: every row.
  void SetFilter(const std::string &text);
  const std::string &Filter() const { return filter_; }
  // Only rows of the programs list's row `programRow`; -1: every program.
  void SetProgramFilter(int32_t programRow);
  int32_t ProgramFilter() const { return program_; }
  // Whether the rows are this object's rather than the list's own order.
  bool Sorted() const { return column_ >= 0 || !filter_.empty() || program_ >= 0; }

  // Call after each refresh of `view` (the first after SetSort sorts all).
  void Update(const TStatisticsView &view);
  // The creation number shown in row `row`.
  uint32_t IndexAt(int32_t row) const { return rows_[size_t(row)]; }
  int32_t size() const { return int32_t(rows_.size()); }
  // The row that shows creation number `index`, or -1.
  int32_t RowOf(uint32_t index) const;

private:
  bool isTextColumn() const;
  bool isAddressColumn() const;
  bool isRateColumn() const;
  void setKey(const TStatisticsView &view, uint32_t index);
  bool before(uint32_t a, uint32_t b) const;
  void sortAll(const TStatisticsView &view);
  bool matches(const TStatisticsView &view, uint32_t index) const;
  void filterKeyOrder(const TStatisticsView &view);
  void noteActive(const TStatisticsView &view);

  int32_t column_ = -1;
  bool descending_ = false;
  bool stale_ = true;  // sort everything at the next update
  std::string filter_; // lower case
  int32_t program_ = -1;
  size_t mostMoved_;
  std::vector<uint32_t> waiting_; // rows to move that the last update left for this one
  std::vector<bool> matched_;     // by creation number, while a filter is set
  std::vector<uint32_t> rows_;
  std::vector<double> numbers_;    // by creation number, for a number column
  std::vector<std::string> texts_; // by creation number, for a text column
  // An address as three numbers that sort as it does: IPv4 first, by value.
  struct TAddressKey {
    uint64_t Version; // 4 or 6
    uint64_t High;
    uint64_t Low;
    auto operator<=>(const TAddressKey &) const = default;
  };
  std::vector<TAddressKey> addresses_; // by creation number, for an address column
  // The rows with traffic in the last 80 seconds of the rates' clock.
  std::vector<uint32_t> active_;   // each once
  std::vector<double> lastActive_; // by creation number: the rates' clock then; -1 not listed
};
