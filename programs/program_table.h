#pragma once

#include "base/chunked_vector.h"
#include "packet/packet_info.h"
#include "programs/conversation_programs.h"
#include "programs/flow_index.h"
#include "programs/flow_key.h"
#include "programs/program_attributor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Which program each flow of a live capture belongs to, and what each
// program sent and received. Every TCP and UDP packet is counted into its
// flow; a flow's bytes go to its program once the attributor has found it,
// those that came before included. Flows the attributor cannot find after
// a few ticks are not this host's own (forwarded, another namespace's, seen
// in promiscuous mode): their conversations show "—". A connection of this
// host's that closed before its process was seen stays unknown.
//
// Guarded by the lock that guards the statistics; the attributor works on
// its own thread and is asked without waiting.
class TProgramTable {
public:
  // `attributor` null: nothing is attributed and every text is empty.
  explicit TProgramTable(std::unique_ptr<TProgramAttributor> attributor = nullptr);
  ~TProgramTable();

  bool Enabled() const { return attributor_ != nullptr; }
  TProgramAttributor *Attributor() const { return attributor_.get(); }
  void Clear();
  // Counts a packet the statistics counted into conversation `conversation`
  // (its creation number).
  void AddPacket(const TPacketInfo &packet, uint32_t conversation);
  // The statistics gave conversation number `conversation` to another
  // conversation: the old one's flows no longer name it, and are let go.
  void ForgetConversation(uint32_t conversation);
  // The program of the last packet AddPacket counted; empty while unknown.
  const std::string &LastProgram() const { return lastProgram_; }
  // Takes what the attributor found, and has the flows still without an
  // owner looked up again.
  void Tick();

  int32_t ProgramCount() const { return int32_t(programs_.size()); }
  const TProgramRow &Program(int32_t row) const { return programs_[size_t(row)]; }
  // The programs of a conversation, in the order they were found.
  std::vector<int32_t> ProgramsOf(uint32_t conversation) const {
    return conversations_.Of(conversation);
  }
  const TConversationPrograms &Conversations() const { return conversations_; }
  // The conversation's Program text (TConversationPrograms::Text).
  std::string ConversationText(uint32_t conversation) const;
  // Conversations whose text changed since the last call, each once.
  void TakeChangedConversations(std::vector<uint32_t> &conversations);

  // Bytes of TCP and UDP flows, and the part of them a process was found for.
  int64_t FlowBytes() const { return flowBytes_; }
  int64_t AttributedBytes() const { return attributedBytes_; }
  // Ticks a flow is looked for among all sockets before it counts as not
  // this host's own.
  static constexpr uint8_t kRefreshTries = 3;
  // Flows looked for among all sockets in one tick: under a flood of new
  // flows the rest wait for the next ticks rather than the questions and
  // answers growing with the flood.
  static constexpr uint32_t kMostRefreshedPerTick = 1u << 15;

private:
  enum EFlowState : uint8_t { kAsked, kSearching, kFound, kNotOwn, kClosed };
  struct TFlow {
    TFlowKey Key;
    uint32_t Conversation = 0;
    int32_t Program = -1;
    EFlowState State = kAsked;
    uint8_t Tries = 0;
    // The conversation number's use when the flow last named it
    // (conversationUses_): another use means the number went elsewhere.
    uint32_t Use = 0;
    int64_t BytesSent = 0; // while no program is known
    int64_t BytesRecv = 0;
    int64_t PacketsSent = 0;
    int64_t PacketsRecv = 0;
  };
  void takeAnswers();
  void apply(const TFlowAnswer &answer);
  int32_t programOf(const TSocketOwner &owner);
  void noteChanged(uint32_t conversation);
  uint32_t useOf(uint32_t conversation) const;
  bool namesConversation(const TFlow &flow) const;
  // A flow's key by its number, as the flow index reads it.
  auto flowKeys() const {
    return [this](uint32_t number) -> const TFlowKey & { return flows_[number].Key; };
  }
  void dropLetGoFlows();

  std::unique_ptr<TProgramAttributor> attributor_;
  TFlowIndex flowIndex_;
  TChunkedVector<TFlow> flows_; // by flow number
  std::vector<TProgramRow> programs_;
  std::unordered_map<uint64_t, int32_t> programIndex_; // pid, or a user's uid above 2^32
  TConversationPrograms conversations_;
  // By conversation number: how often it went to another conversation.
  std::vector<uint32_t> conversationUses_;
  std::vector<uint32_t> changed_;
  std::vector<TFlowAnswer> answers_; // reused
  std::string lastProgram_;
  int64_t flowBytes_ = 0;
  int64_t attributedBytes_ = 0;
  // Answers for flows of before a Clear are dropped.
  uint32_t generationStart_ = 0;
  // Where the next tick's search among all sockets starts.
  uint32_t refreshCursor_ = 0;
};
