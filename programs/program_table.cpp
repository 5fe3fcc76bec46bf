/*
 * Counts each TCP or UDP packet into a flow keyed by its 5-tuple, and, once the attributor
 * answers, into the program that owns the flow. Flow numbers are positions in flows_ plus
 * generationStart_, and questions carry that sum. Raising generationStart_ on Clear or on
 * compaction therefore puts older answers out of range, and apply drops them. A flow goes from
 * kAsked (or kSearching when the queue was full) to kFound, to kClosed, or, after kRefreshTries
 * ticks of search, to kNotOwn. Conversation numbers can be reused, so conversationUses_ counts the
 * reuses, and a flow names its conversation only while its Use matches.
 */
#include "programs/program_table.h"

#include "programs/process_index.h"

#include <algorithm>

TProgramTable::TProgramTable(std::unique_ptr<TProgramAttributor> attributor)
    : attributor_(std::move(attributor)) {}

TProgramTable::~TProgramTable() = default;

void TProgramTable::Clear() {
  // Flow numbers keep counting, so an answer to a question of before is
  // told apart and dropped.
  generationStart_ += uint32_t(flows_.size());
  flowIndex_.Clear();
  flows_.clear();
  refreshCursor_ = 0;
  programs_.clear();
  programIndex_.clear();
  conversations_.Clear();
  // Swapping with an empty vector frees its memory, which clear alone would keep.
  std::vector<uint32_t>().swap(conversationUses_);
  changed_.clear();
  lastProgram_.clear();
  flowBytes_ = 0;
  attributedBytes_ = 0;
}

void TProgramTable::AddPacket(const TPacketInfo &packet, uint32_t conversation) {
  // Cleared first, so a packet without a flow key leaves LastProgram empty.
  lastProgram_.clear();
  TFlowKey key;
  if (!attributor_ || !FlowKeyOf(packet, key))
    return;
  // Answers are applied before the lookup, so this packet already counts to a program found in the
  // meantime.
  if (attributor_->HasAnswers())
    takeAnswers();
  const auto keyOf = flowKeys();
  uint32_t number = flowIndex_.Find(key, keyOf);
  if (number == TFlowIndex::kNone) {
    // A new flow takes the next position. Its question uses generationStart_ plus that position,
    // for example 1000 + 5 after a Clear of 1000 flows.
    number = uint32_t(flows_.size());
    TFlow &added = flows_.emplace_back();
    added.Key = key;
    added.Conversation = conversation;
    added.Use = useOf(conversation);
    flowIndex_.Add(key, number, keyOf);
    // Questions the attributor has no room for are left to the ticks' search.
    if (!attributor_->Ask(generationStart_ + number, key))
      added.State = kSearching;
  }
  TFlow &flow = flows_[number];
  if (!namesConversation(flow) || flow.Conversation != conversation) {
    // A flow let go whose packets come again: its conversation is counted anew.
    flow.Conversation = conversation;
    flow.Use = useOf(conversation);
  }
  const int64_t bytes = packet.FrameLen;
  flowBytes_ += bytes;
  // Until a program is known, the bytes and packets wait on the flow, and apply moves them to the
  // program.
  if (flow.Program < 0) {
    (packet.IsSend ? flow.BytesSent : flow.BytesRecv) += bytes;
    ++(packet.IsSend ? flow.PacketsSent : flow.PacketsRecv);
    return;
  }
  TProgramRow &program = programs_[size_t(flow.Program)];
  (packet.IsSend ? program.BytesSent : program.BytesRecv) += bytes;
  ++(packet.IsSend ? program.PacketsSent : program.PacketsRecv);
  // User rows have Pid 0, so their bytes are not counted as attributed.
  if (program.Pid != 0)
    attributedBytes_ += bytes;
  lastProgram_ = program.Name;
}

uint32_t TProgramTable::useOf(uint32_t conversation) const {
  // A number never forgotten has use 0, the same Use a new flow gets.
  return conversation < conversationUses_.size() ? conversationUses_[conversation] : 0;
}

bool TProgramTable::namesConversation(const TFlow &flow) const {
  return flow.Use == useOf(flow.Conversation);
}

void TProgramTable::ForgetConversation(uint32_t conversation) {
  if (!attributor_)
    return;
  // The vector grows half its size past the number, so forgetting numbers one by one does not
  // resize each time. For example, size 10 and number 12 give 12 + 1 + 5 = 18.
  if (conversation >= conversationUses_.size())
    conversationUses_.resize(size_t(conversation) + 1 + conversationUses_.size() / 2);
  ++conversationUses_[conversation];
  // Its flows go at a tick's sweep; until then answers for them count their
  // bytes to their program alone.
  if (conversations_.Forget(conversation))
    noteChanged(conversation);
}

// Once most flows were let go, the rest are numbered anew: answers to
// questions asked under the old numbers are dropped, and the flows still
// awaiting one are looked up again by the next ticks.
void TProgramTable::dropLetGoFlows() {
  size_t letGo = 0;
  for (size_t number = 0; number < flows_.size(); ++number)
    letGo += namesConversation(flows_[number]) ? 0 : 1;
  // Compacts only when at least half the flows were let go and there are at least 1024. 600 let go
  // out of 1000 stays as it is, while 600 out of 1100 compacts.
  if (letGo * 2 < flows_.size() || flows_.size() < 1024)
    return;
  // Every old number lies below the new start, so answers asked under it fall out of range.
  generationStart_ += uint32_t(flows_.size());
  size_t kept = 0;
  for (size_t number = 0; number < flows_.size(); ++number) {
    if (!namesConversation(flows_[number]))
      continue;
    flows_[kept] = flows_[number];
    // An answer to its question would be dropped, so an asked flow joins the tick search.
    if (flows_[kept].State == kAsked)
      flows_[kept].State = kSearching;
    ++kept;
  }
  flows_.truncate(kept);
  refreshCursor_ = 0;
  // Positions changed, so the index is rebuilt from the kept keys.
  flowIndex_.Rebuild(uint32_t(kept), flowKeys());
}

void TProgramTable::Tick() {
  if (!attributor_)
    return;
  takeAnswers();
  dropLetGoFlows();
  std::vector<std::pair<uint32_t, TFlowKey>> searching;
  // From where the last tick stopped, once round the flows at most.
  const auto count = uint32_t(flows_.size());
  if (refreshCursor_ >= count)
    refreshCursor_ = 0;
  for (uint32_t seen = 0; seen < count && searching.size() < kMostRefreshedPerTick; ++seen) {
    const uint32_t number = refreshCursor_;
    refreshCursor_ = number + 1 == count ? 0 : number + 1;
    TFlow &flow = flows_[number];
    if (flow.State != kSearching)
      continue;
    // A flow searched for kRefreshTries ticks without an owner counts as not this host's. Its
    // conversation is marked only if the flow still names it.
    if (flow.Tries >= kRefreshTries) {
      flow.State = kNotOwn;
      if (namesConversation(flow) && conversations_.MarkNotOwn(flow.Conversation))
        noteChanged(flow.Conversation);
      continue;
    }
    ++flow.Tries;
    searching.emplace_back(generationStart_ + number, flow.Key);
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
  // A found flow keeps its first program, and any later answer for it is ignored.
  if (flow.State == kFound)
    return;
  // No socket was found: an asked flow joins the tick search, and a flow already searching keeps
  // its tries.
  if (answer.Owner.Kind == TSocketOwner::kNone) {
    if (flow.State == kAsked)
      flow.State = kSearching;
    return;
  }
  // Tick searches only kSearching flows, so a closed flow is not asked again. A later kProcess
  // answer still makes it found.
  if (answer.Owner.Kind == TSocketOwner::kClosed) {
    flow.State = kClosed;
    return;
  }
  flow.State = kFound;
  flow.Program = programOf(answer.Owner);
  TProgramRow &program = programs_[size_t(flow.Program)];
  // The bytes held on the flow move to the program once, and then the flow's counters are zeroed.
  program.BytesSent += flow.BytesSent;
  program.BytesRecv += flow.BytesRecv;
  program.PacketsSent += flow.PacketsSent;
  program.PacketsRecv += flow.PacketsRecv;
  if (program.Pid != 0)
    attributedBytes_ += flow.BytesSent + flow.BytesRecv;
  flow.BytesSent = flow.BytesRecv = flow.PacketsSent = flow.PacketsRecv = 0;

  // A flow whose conversation number went elsewhere adds bytes only, and no conversation link.
  if (!namesConversation(flow))
    return;
  if (!conversations_.Add(flow.Conversation, flow.Program))
    return;
  ++program.Conversations;
  noteChanged(flow.Conversation);
}

int32_t TProgramTable::programOf(const TSocketOwner &owner) {
  const bool process = owner.Kind == TSocketOwner::kProcess;
  // Processes are keyed by pid and users by uid with bit 32 set, so pid 1000 and uid 1000 never
  // meet. A reused pid keeps the row, and the names, of its first program.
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
  // Sorted and deduplicated, so a conversation is reported once however often it changed. The swap
  // hands the list over, and clear empties whatever the caller passed in.
  std::sort(changed_.begin(), changed_.end());
  changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  conversations.swap(changed_);
  changed_.clear();
}

std::string TProgramTable::ConversationText(uint32_t conversation) const {
  return conversations_.Text(conversation, programs_);
}
