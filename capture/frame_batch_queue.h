#pragma once

#include "packet/packet_info.h"
#include "savefile/block_buffer.h"

#include <pcap/pcap.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// What the decoding of one record yields for its delivery.
enum class EFrameUse : uint8_t {
  Skip,    // neither counted nor handed on (the frame itself still is)
  Count,   // counted in the engine's totals only
  Deliver, // counted, and handed to the receiver
};

struct TDecodedFrame {
  pcap_pkthdr Header{};
  const uint8_t *Frame = nullptr; // the record's bytes, in a buffer a batch keeps
  EFrameUse Use = EFrameUse::Skip;
  TPacketInfo Info;
};

// Consecutive records of a file, decoded. Their bytes lie in one buffer of
// the reader's, which this batch takes over when it is the buffer's last.
struct TFrameBatch {
  std::vector<TDecodedFrame> Frames;
  std::vector<uint32_t> Hints; // one per frame, when the receiver asked for them
  int64_t Offset = 0;          // how far into the file the batch's records reach
  TBlockBuffer SpentBlock;
};

// Hands batches from the thread that decodes a file to the thread that
// delivers its records, in order, at most `depth` ahead. Batches and the
// buffers they took over come back for reuse, so a file of any length
// takes the same memory.
class TFrameBatchQueue {
public:
  explicit TFrameBatchQueue(size_t depth) : depth_(depth) {}

  // The decoding side. An empty batch to fill, reused when one came back.
  TFrameBatch TakeEmpty();
  // A buffer a delivered batch gave back, or an empty one.
  TBlockBuffer TakeSpentBlock();
  // Waits for room; false (the batch dropped) once the delivering side quit.
  bool Push(TFrameBatch &&batch);
  // No batch follows.
  void Finish();

  // The delivering side. Waits for the next batch; false once none follows.
  // While there is none, `whileWaiting`, when given, is called over and over
  // for as long as it finds other work to do (returns true).
  bool Pop(TFrameBatch &batch, const std::function<bool()> &whileWaiting = nullptr);
  // Gives a delivered batch back, with the buffer it took over.
  void GiveBack(TFrameBatch &&batch);
  // Takes no more batches: a Push waiting or to come returns false.
  void Quit();

private:
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TFrameBatch> full_;
  std::vector<TFrameBatch> empty_;
  std::vector<TBlockBuffer> spentBlocks_;
  bool finished_ = false;
  bool quit_ = false;
};
