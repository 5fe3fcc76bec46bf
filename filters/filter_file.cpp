#include "filters/filter_file.h"

#include "base/atomic_file.h"
#include "base/number_parse.h"
#include "base/regular_file.h"
#include "filters/handler_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr const char *kFormatMarker = "version1";
// Adds the program condition after the handler rows. Written only for a
// filter that has one, so older builds keep reading the others.
constexpr const char *kProgramFormatMarker = "version2";
constexpr std::string_view kProgramKey = "Program=";

// Hands out the file's lines one at a time. Past the end every line reads as
// empty, which the caller turns into a conversion error for numbers and an
// empty name for texts.
class LineReader {
public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  std::string next() {
    if (atEnd_)
      return {};
    if (rest_.empty()) {
      atEnd_ = true;
      return {};
    }
    const size_t end = rest_.find('\n');
    std::string line(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.pop_back();
    return line;
  }

  int32_t nextNumber() {
    std::string line = next();
    std::optional<int32_t> value = StrictInteger(line);
    if (!value)
      throw EFilterFileError("'" + line + "' is not a valid integer value");
    return *value;
  }

private:
  std::string_view rest_;
  bool atEnd_ = false;
};

void appendLine(std::string &text, std::string_view line) {
  text += line;
  text += "\r\n";
}

void appendNumber(std::string &text, long long value) {
  appendLine(text, std::to_string(value));
}

std::string filterFileText(const TIPFilter &filter) {
  std::string text;
  appendLine(text, filter.Program.empty() ? kFormatMarker : kProgramFormatMarker);
  appendLine(text, filter.Name);
  appendNumber(text, filter.AllProto);
  for (uint8_t proto : filter.Protos)
    appendNumber(text, proto);
  for (uint8_t type : filter.IcmpTypes)
    appendNumber(text, type);
  appendLine(text, filter.SIP);
  appendLine(text, filter.DIP);
  appendNumber(text, filter.SPort);
  appendNumber(text, filter.DPort);
  // The file holds the return switch before the empty-payload switch.
  appendNumber(text, filter.ReturnPkg);
  appendNumber(text, filter.IgZero);
  appendNumber(text, filter.ProcCount);
  int rows = std::clamp<int32_t>(filter.ProcCount, 0, kMaxProcsPerFilter);
  for (int i = 0; i < rows; ++i) {
    appendLine(text, filter.Procs[i].DLLName);
    appendLine(text, filter.Procs[i].ProcName);
  }
  if (!filter.Program.empty())
    appendLine(text, std::string(kProgramKey) + filter.Program);
  return text;
}

} // namespace

void LoadFilter(TIPFilter &filter, const std::string &path) {
  const TFileContent file = ReadRegularFile(path);
  if (file.Result == EFileRead::Missing)
    throw EFilterFileError("File Not Found");
  if (file.Result == EFileRead::Failed)
    throw EFilterFileError(std::strerror(file.Errno));
  LineReader lines(file.Content);
  const std::string marker = lines.next();
  const bool withProgram = marker == kProgramFormatMarker;
  if (marker != kFormatMarker && !withProgram)
    throw EFilterFileError("File Not Support");

  // Each value goes into the record as soon as it is read, so a failure part
  // way leaves what came before it.
  filter.Name = lines.next();
  filter.AllProto = lines.nextNumber();
  for (uint8_t &proto : filter.Protos)
    proto = static_cast<uint8_t>(lines.nextNumber());
  for (uint8_t &type : filter.IcmpTypes)
    type = static_cast<uint8_t>(lines.nextNumber());
  filter.SIP = lines.next();
  filter.DIP = lines.next();
  filter.SPort = lines.nextNumber();
  filter.DPort = lines.nextNumber();
  filter.ReturnPkg = lines.nextNumber();
  filter.IgZero = lines.nextNumber();
  // The chain has room for 64 rows; rows written beyond that are ignored.
  filter.ProcCount = std::min<int32_t>(lines.nextNumber(), kMaxProcsPerFilter);
  int rows = std::max<int32_t>(filter.ProcCount, 0);
  for (int i = 0; i < rows; ++i) {
    TCustFilters &row = filter.Procs[i];
    row.DLLName = lines.next();
    row.ProcName = lines.next();
    int32_t index = -1;
    row.Proc = FindFilterProc(row.DLLName, row.ProcName, index);
    // A row is a copy of its table row; one whose module is gone keeps its
    // names so that saving the filter again does not lose them.
    row.Desc = index >= 0 ? FilterProcs[index].Desc : std::string();
    // The record the handler takes comes with it: an IPv6 packet's addresses
    // reach only a handler that gets the extended record.
    row.RecordVersion = index >= 0 ? FilterProcs[index].RecordVersion : VANTOR_RECORD_VERSION_1;
  }
  for (int i = rows; i < kMaxProcsPerFilter; ++i)
    filter.Procs[i] = TCustFilters{};
  filter.Program.clear();
  if (withProgram) {
    const std::string line = lines.next();
    if (!line.starts_with(kProgramKey))
      throw EFilterFileError("'" + line + "' is not a program condition");
    filter.Program = line.substr(kProgramKey.size());
  }
}

void SaveFilter(const TIPFilter &filter, const std::string &folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/')
    path += '/';
  path += filter.Name + ".flt";
  std::string error;
  if (!WriteFileAtomically(path, filterFileText(filter), error))
    throw EFilterFileError(error);
}
