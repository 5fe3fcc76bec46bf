#include "programs/program_table.h"

#include "programs/process_index.h"

#include <algorithm>

namespace {
const std::vector<int32_t> kNoPrograms;
} // namespace

TProgramTable::TProgramTable(std::unique_ptr<TProgramAttributor> attributor)
    : attributor_(std::move(attributor)) {}

TProgramTable::~TProgramTable() = default;

void TProgramTable::Clear() {
  // Flow numbers keep counting, so an answer to a question of before is
  // told apart and dropped.
  generationStart_ += uint32_t(flows_.size());
  flowIndex_.clear();
  flowKeys_.clear();
  flows_.clear();
  programs_.clear();
  programIndex_.clear();
  conversations_.clear();
  std::vector<uint32_t>().swap(conversationUses_);
  changed_.clear();
  lastProgram_.clear();
  flowBytes_ = 0;
  attributedBytes_ = 0;
}

void TProgramTable::AddPacket(const TPacketInfo &packet, uint32_t conversation) {
  lastProgram_.clear();
  TFlowKey key;
  if (!attributor_ || !FlowKeyOf(packet, key))
    return;
  if (attributor_->HasAnswers())
    takeAnswers();
  const auto [at, isNew] = flowIndex_.try_emplace(key, uint32_t(flows_.size()));
  if (isNew) {
    flows_.push_back(TFlow{conversation});
    flows_.back().Use = useOf(conversation);
    flowKeys_.push_back(key);
    attributor_->Ask(generationStart_ + at->second, key);
  }
  TFlow &flow = flows_[at->second];
  if (!namesConversation(flow) || flow.Conversation != conversation) {
    // A flow let go whose packets come again: its conversation is counted anew.
    flow.Conversation = conversation;
    flow.Use = useOf(conversation);
  }
  const int64_t bytes = packet.FrameLen;
  flowBytes_ += bytes;
  if (flow.Program < 0) {
    (packet.IsSend ? flow.BytesSent : flow.BytesRecv) += bytes;
    ++(packet.IsSend ? flow.PacketsSent : flow.PacketsRecv);
    return;
  }
  TProgramRow &program = programs_[size_t(flow.Program)];
  (packet.IsSend ? program.BytesSent : program.BytesRecv) += bytes;
  ++(packet.IsSend ? program.PacketsSent : program.PacketsRecv);
  if (program.Pid != 0)
    attributedBytes_ += bytes;
  lastProgram_ = program.Name;
}

uint32_t TProgramTable::useOf(uint32_t conversation) const {
  return conversation < conversationUses_.size() ? conversationUses_[conversation] : 0;
}

bool TProgramTable::namesConversation(const TFlow &flow) const {
  return flow.Use == useOf(flow.Conversation);
}

void TProgramTable::ForgetConversation(uint32_t conversation) {
  if (!attributor_)
    return;
  if (conversation >= conversationUses_.size())
    conversationUses_.resize(size_t(conversation) + 1 + conversationUses_.size() / 2);
  ++conversationUses_[conversation];
  // Its flows go at a tick's sweep; until then answers for them count their
  // bytes to their program alone.
  if (conversations_.erase(conversation) > 0)
    noteChanged(conversation);
}

// Once most flows were let go, the rest are numbered anew: answers to
// questions asked under the old numbers are dropped, and the flows still
// awaiting one are looked up again by the next ticks.
void TProgramTable::dropLetGoFlows() {
  const auto letGo = size_t(std::count_if(
      flows_.begin(), flows_.end(), [this](const TFlow &f) { return !namesConversation(f); }));
  if (letGo * 2 < flows_.size() || flows_.size() < 1024)
    return;
  generationStart_ += uint32_t(flows_.size());
  size_t kept = 0;
  for (size_t number = 0; number < flows_.size(); ++number) {
    if (!namesConversation(flows_[number])) {
      flowIndex_.erase(flowKeys_[number]);
      continue;
    }
    flows_[kept] = flows_[number];
    flowKeys_[kept] = flowKeys_[number];
    if (flows_[kept].State == kAsked)
      flows_[kept].State = kSearching;
    flowIndex_[flowKeys_[kept]] = uint32_t(kept);
    ++kept;
  }
  flows_.resize(kept);
  flows_.shrink_to_fit();
  flowKeys_.resize(kept);
  flowKeys_.shrink_to_fit();
}

void TProgramTable::Tick() {
  if (!attributor_)
    return;
  takeAnswers();
  dropLetGoFlows();
  std::vector<std::pair<uint32_t, TFlowKey>> searching;
  for (uint32_t number = 0; number < flows_.size(); ++number) {
    TFlow &flow = flows_[number];
    if (flow.State != kSearching)
      continue;
    if (flow.Tries >= kRefreshTries) {
      flow.State = kNotOwn;
      if (!namesConversation(flow))
        continue;
      TConversationPrograms &programs = conversations_[flow.Conversation];
      if (programs.Programs.empty() && !programs.NotOwn) {
        programs.NotOwn = true;
        noteChanged(flow.Conversation);
      }
      continue;
    }
    ++flow.Tries;
    searching.emplace_back(generationStart_ + number, flowKeys_[number]);
  }
  // Also when nothing is searched for: the attributor learns of new processes.
  attributor_->Refresh(std::move(searching));
}

void TProgramTable::takeAnswers() {
  attributor_->TakeAnswers(answers_);
  for (const TFlowAnswer &answer : answers_)
    apply(answer);
  answers_.clear();
}

void TProgramTable::apply(const TFlowAnswer &answer) {
  if (answer.Flow < generationStart_ || answer.Flow - generationStart_ >= flows_.size())
    return; // asked before a Clear
  TFlow &flow = flows_[answer.Flow - generationStart_];
  if (flow.State == kFound)
    return;
  if (answer.Owner.Kind == TSocketOwner::kNone) {
    if (flow.State == kAsked)
      flow.State = kSearching;
    return;
  }
  if (answer.Owner.Kind == TSocketOwner::kClosed) {
    flow.State = kClosed;
    return;
  }
  flow.State = kFound;
  flow.Program = programOf(answer.Owner);
  TProgramRow &program = programs_[size_t(flow.Program)];
  program.BytesSent += flow.BytesSent;
  program.BytesRecv += flow.BytesRecv;
  program.PacketsSent += flow.PacketsSent;
  program.PacketsRecv += flow.PacketsRecv;
  if (program.Pid != 0)
    attributedBytes_ += flow.BytesSent + flow.BytesRecv;
  flow.BytesSent = flow.BytesRecv = flow.PacketsSent = flow.PacketsRecv = 0;

  if (!namesConversation(flow))
    return;
  TConversationPrograms &programs = conversations_[flow.Conversation];
  if (std::find(programs.Programs.begin(), programs.Programs.end(), flow.Program) ==
      programs.Programs.end()) {
    programs.Programs.push_back(flow.Program);
    programs.NotOwn = false;
    ++program.Conversations;
    noteChanged(flow.Conversation);
  }
}

int32_t TProgramTable::programOf(const TSocketOwner &owner) {
  const bool process = owner.Kind == TSocketOwner::kProcess;
  const uint64_t key = process ? uint64_t(uint32_t(owner.Pid)) : (uint64_t(1) << 32 | owner.Uid);
  const auto [at, isNew] = programIndex_.try_emplace(key, int32_t(programs_.size()));
  if (isNew) {
    TProgramRow &row = programs_.emplace_back();
    row.Uid = owner.Uid;
    row.User = UserName(owner.Uid);
    if (process) {
      row.Pid = owner.Pid;
      row.Name = owner.Name;
      row.CommandLine = owner.CommandLine;
    } else {
      row.Name = "user " + row.User;
    }
  }
  return at->second;
}

void TProgramTable::noteChanged(uint32_t conversation) {
  changed_.push_back(conversation);
}

void TProgramTable::TakeChangedConversations(std::vector<uint32_t> &conversations) {
  std::sort(changed_.begin(), changed_.end());
  changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  conversations.swap(changed_);
  changed_.clear();
}

const std::vector<int32_t> &TProgramTable::ProgramsOf(uint32_t conversation) const {
  const auto found = conversations_.find(conversation);
  return found == conversations_.end() ? kNoPrograms : found->second.Programs;
}

std::string TProgramTable::ConversationText(uint32_t conversation) const {
  const auto found = conversations_.find(conversation);
  if (found == conversations_.end())
    return {};
  const TConversationPrograms &entry = found->second;
  if (entry.Programs.empty())
    return entry.NotOwn ? "\u2014" : "";
  // A process is named before a user whose process was not seen.
  const auto named = std::find_if(entry.Programs.begin(), entry.Programs.end(),
                                  [this](int32_t row) { return programs_[size_t(row)].Pid != 0; });
  const TProgramRow &first =
      programs_[size_t(named != entry.Programs.end() ? *named : entry.Programs.front())];
  if (entry.Programs.size() > 1)
    return first.Name + " +" + std::to_string(entry.Programs.size() - 1);
  return first.Pid != 0 ? first.Name + " (" + std::to_string(first.Pid) + ")" : first.Name;
}
