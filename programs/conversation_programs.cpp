/*
 * Records which program rows each conversation belongs to, by conversation number. `first_` holds
 * one entry per conversation: kNone (-1) when nothing is known, kNotOwn (-2) when it is not this
 * host's own, or the first program row found (0 or more). Any later, distinct programs go into the
 * `more_` lists, keyed by the same number. Add, MarkNotOwn, Forget and CopyFrom write both stores;
 * Of, Has and Text read them, and Text turns the rows into the Program column's text.
 */
#include "programs/conversation_programs.h"

#include <algorithm>

void TConversationPrograms::Clear() {
  // Swapping with an empty vector frees its memory, which clear() would keep.
  std::vector<int32_t>().swap(first_);
  more_.clear();
}

int32_t TConversationPrograms::firstOf(uint32_t conversation) const {
  return conversation < first_.size() ? first_[conversation] : kNone;
}

void TConversationPrograms::setFirst(uint32_t conversation, int32_t program) {
  if (conversation >= first_.size()) {
    if (program == kNone)
      return;
    // Grows with half the current size as headroom, so rising conversation numbers rarely
    // reallocate; e.g. size 100, conversation 100 gives size 151. Storing kNone past the end is
    // skipped, because firstOf already reads kNone there.
    first_.resize(size_t(conversation) + 1 + first_.size() / 2, kNone);
  }
  first_[conversation] = program;
}

bool TConversationPrograms::Add(uint32_t conversation, int32_t program) {
  const int32_t first = firstOf(conversation);
  // Both kNone and kNotOwn are below zero, so a program found later replaces a not-own mark.
  if (first < 0) {
    setFirst(conversation, program);
    return true;
  }
  if (first == program)
    return false;
  // The list is only created once a second, different program turns up.
  std::vector<int32_t> &more = more_[conversation];
  if (std::find(more.begin(), more.end(), program) != more.end())
    return false;
  more.push_back(program);
  return true;
}

bool TConversationPrograms::MarkNotOwn(uint32_t conversation) {
  if (firstOf(conversation) != kNone)
    return false;
  setFirst(conversation, kNotOwn);
  return true;
}

bool TConversationPrograms::Forget(uint32_t conversation) {
  // A kNotOwn mark also counts as known.
  const bool known = firstOf(conversation) != kNone;
  setFirst(conversation, kNone);
  more_.erase(conversation);
  return known;
}

void TConversationPrograms::CopyFrom(const TConversationPrograms &from, uint32_t conversation) {
  // A kNone from `from` clears this side's first entry as well.
  setFirst(conversation, from.firstOf(conversation));
  if (const auto more = from.more_.find(conversation); more != from.more_.end())
    more_[conversation] = more->second;
  else
    more_.erase(conversation);
}

std::vector<int32_t> TConversationPrograms::Of(uint32_t conversation) const {
  const int32_t first = firstOf(conversation);
  if (first < 0)
    return {};
  std::vector<int32_t> programs{first};
  if (const auto more = more_.find(conversation); more != more_.end())
    programs.insert(programs.end(), more->second.begin(), more->second.end());
  return programs;
}

bool TConversationPrograms::Has(uint32_t conversation, int32_t program) const {
  const int32_t first = firstOf(conversation);
  if (first < 0)
    return false;
  if (first == program)
    return true;
  const auto more = more_.find(conversation);
  return more != more_.end() &&
         std::find(more->second.begin(), more->second.end(), program) != more->second.end();
}

std::string TConversationPrograms::Text(uint32_t conversation,
                                        const std::vector<TProgramRow> &programs) const {
  if (const int32_t first = firstOf(conversation); first < 0)
    return first == kNotOwn ? "\u2014" : "";
  std::vector<int32_t> rows = Of(conversation);
  // Rows a copy of the list does not hold yet are not named.
  std::erase_if(rows, [&](int32_t row) { return size_t(row) >= programs.size(); });
  if (rows.empty())
    return {};
  // A process is named before a user whose process was not seen.
  const auto named = std::find_if(rows.begin(), rows.end(),
                                  [&](int32_t row) { return programs[size_t(row)].Pid != 0; });
  // When no row has a Pid, the first row found is shown.
  const TProgramRow &shown = programs[size_t(named != rows.end() ? *named : rows.front())];
  // E.g. three remaining rows give "name +2".
  if (rows.size() > 1)
    return shown.Name + " +" + std::to_string(rows.size() - 1);
  return shown.Pid != 0 ? shown.Name + " (" + std::to_string(shown.Pid) + ")" : shown.Name;
}
