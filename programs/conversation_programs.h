#pragma once

#include "programs/program_row.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The programs of each conversation, by its creation number: the first one
// found in a flat array, the few others of the conversations several
// programs share kept apart. Four bytes a conversation, where a map entry
// with a list cost some hundred.
class TConversationPrograms {
public:
  void Clear();
  // Adds `program` to `conversation`'s; false when it was there already.
  bool Add(uint32_t conversation, int32_t program);
  // None of the conversation's flows is this host's own; false when that
  // changes nothing (a program was found, or it was said already).
  bool MarkNotOwn(uint32_t conversation);
  // Forgets the conversation; false when nothing was known of it.
  bool Forget(uint32_t conversation);
  // The conversation's programs as `from` knows them.
  void CopyFrom(const TConversationPrograms &from, uint32_t conversation);

  bool Named(uint32_t conversation) const { return firstOf(conversation) >= 0; }
  // In the order they were found.
  std::vector<int32_t> Of(uint32_t conversation) const;
  bool Has(uint32_t conversation, int32_t program) const;
  // The Program text: "firefox (4242)", "firefox +2" when several programs
  // share it (the first process found named), "user alice", "—" when it is
  // not this host's own, empty until known; `programs` are the rows.
  std::string Text(uint32_t conversation, const std::vector<TProgramRow> &programs) const;

private:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kNotOwn = -2;
  int32_t firstOf(uint32_t conversation) const;
  void setFirst(uint32_t conversation, int32_t program);

  std::vector<int32_t> first_;
  std::unordered_map<uint32_t, std::vector<int32_t>> more_;
};
