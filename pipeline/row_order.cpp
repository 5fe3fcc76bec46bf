#include "pipeline/row_order.h"

#include <algorithm>

namespace {

char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

TRowOrder::TRowOrder(size_t mostMovedPerTick) : mostMoved_(mostMovedPerTick) {}

void TRowOrder::SetFilter(const std::string &text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerCase);
  if (lower == filter_)
    return;
  filter_ = lower;
  stale_ = true;
  std::vector<bool>().swap(matched_);
}

void TRowOrder::SetProgramFilter(int32_t programRow) {
  if (programRow == program_)
    return;
  program_ = programRow;
  stale_ = true;
  std::vector<bool>().swap(matched_);
}

bool TRowOrder::matches(const TStatisticsView &view, uint32_t index) const {
  if (program_ >= 0) {
    if (!view.HasProgram(index, program_))
      return false;
  }
  if (filter_.empty())
    return true;
  for (const int32_t column :
       {kSourceIpColumn, kDestIpColumn, kRemoteHostColumn, kServiceNameColumn, kProgramColumn}) {
    std::string text = view.TextOf(index, column);
    std::transform(text.begin(), text.end(), text.begin(), lowerCase);
    if (text.find(filter_) != std::string::npos)
      return true;
  }
  return false;
}

// Unsorted but filtered: the list's own order, without the rows that do not match.
void TRowOrder::filterKeyOrder(const TStatisticsView &view) {
  rows_.clear();
  for (int32_t row = 0; row < view.TrafficCount(); ++row)
    if (const uint32_t index = view.IndexAt(row); matched_[index])
      rows_.push_back(index);
}

void TRowOrder::SetSort(int32_t column, bool descending) {
  if (column == column_ && descending == descending_)
    return;
  column_ = column;
  descending_ = descending;
  stale_ = true;
  waiting_.clear();
  std::vector<double>().swap(numbers_);
  std::vector<std::string>().swap(texts_);
  std::vector<TAddressKey>().swap(addresses_);
}

bool TRowOrder::isAddressColumn() const {
  return column_ == kSourceIpColumn || column_ == kDestIpColumn;
}

bool TRowOrder::isTextColumn() const {
  return column_ == kPackageTypeColumn || column_ == kServiceNameColumn ||
         column_ == kRemoteHostColumn || column_ == kProgramColumn;
}

bool TRowOrder::isRateColumn() const {
  return (column_ >= kTrafficSendRateColumn && column_ <= kTrafficAvg40Column) ||
         column_ == kCurrentRateColumn;
}

void TRowOrder::setKey(const TStatisticsView &view, uint32_t index) {
  if (isAddressColumn()) {
    if (index >= addresses_.size())
      addresses_.resize(size_t(index) + 1);
    const TTrafficRow &row = view.RowOf(index);
    const uint32_t address = column_ == kSourceIpColumn ? row.LocalIP : row.RemoteIP;
    TAddressKey &key = addresses_[index];
    if (!IsIpv6Key(row.Protocol)) {
      key = {4, 0, __builtin_bswap32(address)}; // network order to its value
      return;
    }
    key = {6, 0, 0};
    if (const TIp6Address *bytes = view.Ip6AddressOf(address))
      for (int i = 0; i < 16; ++i)
        (i < 8 ? key.High : key.Low) = (i < 8 ? key.High : key.Low) << 8 | (*bytes)[size_t(i)];
    return;
  }
  if (!isTextColumn()) {
    if (index >= numbers_.size())
      numbers_.resize(size_t(index) + 1);
    const TTrafficRow &row = view.RowOf(index);
    numbers_[index] = column_ == kFirstSeenColumn  ? row.FirstSeen
                      : column_ == kLastSeenColumn ? row.LastSeen
                                                   : double(view.NumberOf(index, column_));
    return;
  }
  if (index >= texts_.size())
    texts_.resize(size_t(index) + 1);
  std::string &key = texts_[index];
  key = view.TextOf(index, column_);
  std::transform(key.begin(), key.end(), key.begin(), lowerCase);
}

// The chosen order, ties in creation order whichever way.
bool TRowOrder::before(uint32_t a, uint32_t b) const {
  if (isAddressColumn()) {
    if (addresses_[a] != addresses_[b])
      return descending_ ? addresses_[b] < addresses_[a] : addresses_[a] < addresses_[b];
  } else if (isTextColumn()) {
    const int order = texts_[a].compare(texts_[b]);
    if (order != 0)
      return descending_ ? order > 0 : order < 0;
  } else if (numbers_[a] != numbers_[b]) {
    return descending_ ? numbers_[a] > numbers_[b] : numbers_[a] < numbers_[b];
  }
  return a < b;
}

void TRowOrder::sortAll(const TStatisticsView &view) {
  const auto count = uint32_t(view.TrafficCount());
  stale_ = false;
  waiting_.clear();
  matched_.assign(count, true);
  if (!filter_.empty() || program_ >= 0)
    for (uint32_t index = 0; index < count; ++index)
      matched_[index] = matches(view, index);
  if (column_ < 0) {
    filterKeyOrder(view);
    return;
  }
  rows_.clear();
  if (isRateColumn()) {
    // Sorted anew by a rate: every row whose rates still move is active.
    active_.clear();
    lastActive_.assign(count, -1);
  }
  for (uint32_t index = 0; index < count; ++index) {
    if (isRateColumn()) {
      const TRowRates rates = view.RatesOf(index);
      if (rates.SendRate > 0 || rates.RecvRate > 0 || rates.Avg40 > 0) {
        active_.push_back(index);
        lastActive_[index] = view.RateClock();
      }
    }
    if (!matched_[index])
      continue;
    rows_.push_back(index);
    setKey(view, index);
  }
  std::sort(rows_.begin(), rows_.end(), [this](uint32_t a, uint32_t b) { return before(a, b); });
}

void TRowOrder::Update(const TStatisticsView &view) {
  if (!Sorted()) {
    rows_.clear();
    active_.clear();
    lastActive_.clear();
    return;
  }
  noteActive(view);
  const auto count = uint32_t(view.TrafficCount());
  if (stale_ || view.CopiedAnew() || count < matched_.size()) {
    sortAll(view);
    return;
  }
  // A new row, or a touched one (its host may have been named), may match
  // now; the rest keep what they were found to be.
  const size_t known = matched_.size();
  matched_.resize(count, true);
  for (uint32_t index = uint32_t(known); index < count; ++index)
    matched_[index] = matches(view, index);
  for (const uint32_t index : view.Touched())
    matched_[index] = matches(view, index);
  if (column_ < 0) {
    filterKeyOrder(view);
    return;
  }
  // The rows that may have moved: new, touched, or (a rate column) recently so.
  std::vector<bool> moved(count, false);
  std::vector<uint32_t> movers;
  const auto note = [&](uint32_t index) {
    if (index < count && !moved[index]) {
      moved[index] = true;
      movers.push_back(index);
    }
  };
  for (uint32_t index = uint32_t(known); index < count; ++index)
    note(index);
  const size_t newRows = movers.size();
  for (const uint32_t index : waiting_)
    note(index);
  waiting_.clear();
  if (isRateColumn()) {
    for (const uint32_t index : active_)
      note(index);
  } else {
    for (const uint32_t index : view.Touched())
      note(index);
  }
  if (!filter_.empty() || program_ >= 0)
    for (const uint32_t index : view.Touched())
      note(index);
  if (movers.empty())
    return;
  // Under a flood the tick moves a bounded number of rows and leaves the rest
  // where they were until the next: the window keeps answering, and a few
  // rows sit out of place for a tick or two. New rows always find their place.
  if (movers.size() > newRows + mostMoved_) {
    waiting_.assign(movers.begin() + std::ptrdiff_t(newRows + mostMoved_), movers.end());
    for (const uint32_t index : waiting_)
      moved[index] = false;
    movers.resize(newRows + mostMoved_);
  }
  std::erase_if(rows_, [&](uint32_t index) { return moved[index]; });
  std::erase_if(movers, [&](uint32_t index) { return !matched_[index]; });
  for (const uint32_t index : movers)
    setKey(view, index);
  const auto less = [this](uint32_t a, uint32_t b) { return before(a, b); };
  std::sort(movers.begin(), movers.end(), less);
  std::vector<uint32_t> merged;
  merged.reserve(count);
  std::merge(rows_.begin(), rows_.end(), movers.begin(), movers.end(), std::back_inserter(merged),
             less);
  rows_.swap(merged);
}

// Each row once, with when it last had traffic; a row idle for longer than
// its rates can move leaves the list.
void TRowOrder::noteActive(const TStatisticsView &view) {
  // Only a rate column needs them.
  if (!isRateColumn()) {
    active_.clear();
    lastActive_.clear();
    return;
  }
  const double now = view.RateClock();
  const auto touch = [&](uint32_t index) {
    if (index >= lastActive_.size())
      lastActive_.resize(size_t(index) + 1, -1);
    if (lastActive_[index] < 0)
      active_.push_back(index);
    lastActive_[index] = now;
  };
  // A copy anew (a new capture: the clock starts again) gave every row its
  // rates at once.
  if (view.CopiedAnew()) {
    active_.clear();
    lastActive_.clear();
    for (uint32_t index = 0; index < uint32_t(view.TrafficCount()); ++index)
      touch(index);
  }
  for (const uint32_t index : view.Touched())
    touch(index);
  std::erase_if(active_, [&](uint32_t index) {
    const bool expired = lastActive_[index] < now - TTrafficRates::kLongestMemory - 1;
    if (expired)
      lastActive_[index] = -1;
    return expired;
  });
}

int32_t TRowOrder::RowOf(uint32_t index) const {
  const auto found = std::find(rows_.begin(), rows_.end(), index);
  return found == rows_.end() ? -1 : int32_t(found - rows_.begin());
}
