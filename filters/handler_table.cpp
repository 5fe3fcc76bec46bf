/*
 * Holds the run-wide handler table and calls filters' handler chains. AddFilterProc appends rows,
 * and FindFilterProc looks a row up by module and handler name. A filter holds copies of rows as
 * its chain. CallHandlers walks that chain until the first row without a handler, passing each
 * handler the record version it asked for. The two notifications send fixed texts through the same
 * path.
 */
#include "filters/handler_table.h"

#include "filters/ip_filter.h"

std::array<TCustFilters, kMaxFilterProcs> FilterProcs;
int32_t FilterProcCount = 0;

bool AddFilterProc(const TCustFilters &row) {
  // A count outside 0..127 refuses the row: with 128 rows held, the call returns false and writes
  // nothing.
  if (FilterProcCount < 0 || FilterProcCount >= kMaxFilterProcs)
    return false;
  FilterProcs[size_t(FilterProcCount)] = row;
  ++FilterProcCount;
  return true;
}

TFilterProc FindFilterProc(const std::string &dllName, const std::string &procName,
                           int32_t &index) {
  // Bounded by both the count and the array, so a count set too high cannot read past the table.
  for (int32_t i = 0; i < FilterProcCount && i < kMaxFilterProcs; ++i) {
    const TCustFilters &row = FilterProcs[size_t(i)];
    if (row.DLLName == dllName && row.ProcName == procName) {
      index = i;
      return row.Proc;
    }
  }
  index = -1;
  return nullptr;
}

void CallHandlers(const TIPFilter &filter, const void *data, int32_t size) {
  // A chain without a sink has nowhere to write; handlers are not required to
  // check the callback before calling it.
  if (filter.OutProc == nullptr)
    return;
  for (const TCustFilters &row : filter.Procs) {
    // Rows after the first empty one are never called, even when later rows hold handlers.
    if (row.Proc == nullptr)
      break;
    row.Proc(data, size, filter.OutProc);
  }
}

void CallHandlers(const TIPFilter &filter, const TFilterPacketV2 &packet) {
  if (filter.OutProc == nullptr)
    return;
  for (const TCustFilters &row : filter.Procs) {
    if (row.Proc == nullptr)
      break;
    // A version-1 handler gets only the embedded record and its size, so its own size check sees
    // the record it expects.
    if (row.RecordVersion == VANTOR_RECORD_VERSION_2)
      row.Proc(&packet, int32_t(sizeof packet), filter.OutProc);
    else
      row.Proc(&packet.Packet, int32_t(sizeof packet.Packet), filter.OutProc);
  }
}

void NotifyCapStat(const TIPFilter &filter) {
  static constexpr char kText[] = VANTOR_NOTIFY_CAPSTAT;
  // Ties the text, terminating zero included, to the size IsNotification compares.
  static_assert(sizeof kText == VANTOR_NOTIFY_SIZE);
  CallHandlers(filter, kText, VANTOR_NOTIFY_SIZE);
}

void NotifyCapStop(const TIPFilter &filter) {
  static constexpr char kText[] = VANTOR_NOTIFY_CAPSTOP;
  static_assert(sizeof kText == VANTOR_NOTIFY_SIZE);
  CallHandlers(filter, kText, VANTOR_NOTIFY_SIZE);
}

void ClearFilterProcs() {
  for (TCustFilters &row : FilterProcs)
    row = TCustFilters{};
  FilterProcCount = 0;
}
