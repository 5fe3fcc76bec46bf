// The programs part of TStatisticsView: the Program column of the
// conversation list and the programs list.
#include "pipeline/statistics_view.h"

#include "packet/text_format.h"

namespace {

// A one-bit column mask for MarkChanged; the column must be 0..31.
constexpr uint32_t bit(int32_t column) {
  return uint32_t(1) << column;
}

// Adding 0.5 then truncating rounds halves up for values at or above zero: 2.5 gives 3, 2.4 gives
// 2.
int64_t rounded(double value) {
  return int64_t(value + 0.5);
}

} // namespace

bool IsProgramNumberColumn(int32_t column) {
  // Pid and every column from kProgramSendBytesColumn onward are numbers; the rest are texts.
  return column == kProgramPidColumn || column >= kProgramSendBytesColumn;
}

void TStatisticsView::RefreshPrograms(TProgramTable &programs) {
  // The changed conversation indices land in programChanged_; each one's program is copied, and
  // the index is recorded as touched.
  programs.TakeChangedConversations(programChanged_);
  for (const uint32_t index : programChanged_) {
    conversationPrograms_.CopyFrom(programs.Conversations(), index);
    // A row whose program was found, or whose rows may now match a find.
    touched_.push_back(index);
  }
  // Any change marks the Program column of every traffic row, not just the changed rows.
  if (!programChanged_.empty() && TrafficCount() > 0)
    trafficChange_.MarkChanged(0, TrafficCount() - 1, bit(kProgramColumn));

  TListChange &change = programChange_;
  change = TListChange{};
  const int32_t count = programs.ProgramCount();
  // A table with fewer programs than are shown cannot be matched row for row, so everything is
  // dropped; kept becomes 0 and every program is appended anew.
  if (ProgramCount() > count) {
    programs_.clear();
    programRates_.Clear();
    change.Rebuilt = true;
  }
  // The tick must begin before the Add calls below, so they count toward it.
  if (tickBegan_)
    programRates_.BeginTick(lastTickSeconds_);
  const int32_t kept = ProgramCount();
  change.RatesChanged = count > 0;
  for (int32_t row = 0; row < kept; ++row) {
    const TProgramRow &now = programs.Program(row);
    TProgramRow &shown = programs_[size_t(row)];
    // Unchanged counters are skipped; otherwise the rates get the difference: 1000 shown and 1500
    // now adds 500.
    if (now.BytesSent == shown.BytesSent && now.BytesRecv == shown.BytesRecv &&
        now.Conversations == shown.Conversations)
      continue;
    programRates_.Add(uint32_t(row), now.BytesSent - shown.BytesSent,
                      now.BytesRecv - shown.BytesRecv);
    // Every column bit is set, since counters and rates alike may have changed.
    change.MarkChanged(row, row, ~uint32_t(0));
    shown = now;
  }
  for (int32_t row = kept; row < count; ++row) {
    programs_.push_back(programs.Program(row));
    // A new program's whole counters are its first contribution to the rates.
    programRates_.Add(uint32_t(row), programs_.back().BytesSent, programs_.back().BytesRecv);
  }
  change.FirstAppended = kept;
  change.Appended = count - kept;
}

int64_t TStatisticsView::ProgramNumber(int32_t row, int32_t column) const {
  const TProgramRow &program = Program(row);
  switch (column) {
  case kProgramPidColumn:
    return program.Pid;
  case kProgramSendBytesColumn:
    return program.BytesSent;
  case kProgramReceiveBytesColumn:
    return program.BytesRecv;
  case kProgramSendPackagesColumn:
    return program.PacketsSent;
  case kProgramReceivePackagesColumn:
    return program.PacketsRecv;
  case kProgramConversationsColumn:
    return program.Conversations;
  case kProgramSendRateColumn:
    return rounded(programRates_.Of(uint32_t(row)).SendRate);
  case kProgramReceiveRateColumn:
    return rounded(programRates_.Of(uint32_t(row)).RecvRate);
  default:
    return 0;
  }
}

std::string TStatisticsView::ProgramText(int32_t row, int32_t column) const {
  const TProgramRow &program = Program(row);
  switch (column) {
  case kProgramNameColumn:
    return program.Name;
  case kProgramPidColumn:
    // A Pid of 0 shows as an empty cell.
    return program.Pid != 0 ? std::to_string(program.Pid) : std::string();
  case kProgramUserColumn:
    return program.User;
  case kProgramSendRateColumn:
  case kProgramReceiveRateColumn:
    // The rate text comes from the same rounded number that the sort uses.
    return RateText(double(ProgramNumber(row, column)));
  default:
    return std::to_string(ProgramNumber(row, column));
  }
}
