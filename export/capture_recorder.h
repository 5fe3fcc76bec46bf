#pragma once

#include "capture/captured_frame.h"
#include "export/capture_file_format.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TRecordOptions {
  std::string Path;        // "-": standard output
  int64_t RotateBytes = 0; // a new file once one holds this much; 0: one file
  int32_t Keep = 0;        // with RotateBytes: keep the last N files; 0: all
  size_t QueueBytes = size_t(64) << 20;
  // Record waits for room instead of leaving frames out: for a file read,
  // which has no moment to keep up with.
  bool WaitWhenFull = false;
};

// Writes every frame a capture hands it to a capture file (pcapng, or
// classic pcap for a name ending in ".pcap") on a thread of its own, so the
// capture never waits for the disk: frames go through a bounded queue, and
// what it cannot take is counted, never silently lost.
//
// A file is written under its name with ".part" appended and renamed into
// place once complete, so an older file of that name survives until then
// and a crash leaves what was written. A name that exists and is not a
// regular file (a FIFO, a device) is written in place. With rotation the
// files are NAME-1.EXT, NAME-2.EXT, ... (numbered on after those an earlier
// recording left, so the newest always bear the highest numbers) and only
// the last Keep of this recording are kept.
class TCaptureRecorder {
public:
  explicit TCaptureRecorder(TRecordOptions options);
  ~TCaptureRecorder();
  TCaptureRecorder(const TCaptureRecorder &) = delete;
  TCaptureRecorder &operator=(const TCaptureRecorder &) = delete;

  // Opens the first file, so that a name that cannot be written is refused
  // before the capture starts. False with `error` set.
  bool Open(std::string &error);
  // The records' link type, known once the engine opened its adapter or
  // file; frames recorded before wait in the queue.
  void Begin(uint32_t linkType, uint32_t snapLength, std::string interfaceName);
  // On the capture path: queues the frame, never waiting for the writer
  // (unless WaitWhenFull).
  void Record(const TCapturedFrame &frame);
  // Writes what is queued and closes the file. False when a write failed
  // (Error() says why).
  bool Finish();

  int64_t Recorded() const { return recorded_.load(std::memory_order_relaxed); }
  // Frames not written: the queue was full, or writing had failed.
  int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::string Error() const;
  // The files written and kept, oldest first ("-" for standard output).
  std::vector<std::string> Files() const;
  // How many files were written, those --keep removed again included.
  int64_t FilesWritten() const;

private:
  void run();
  void writeRecords(const std::string &queued);
  bool openFile(std::string &error);
  bool closeFile();
  void keepRoomFor(size_t newFiles);
  bool writeAll(const char *data, size_t size);
  std::string fileName(int64_t number) const;
  int64_t firstFreeNumber() const;
  void fail(const std::string &why);

  const TRecordOptions options_;
  const ECaptureFileFormat format_;
  std::string header_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::string pending_; // internal records: stamp, lengths, bytes
  bool begun_ = false;
  bool finishing_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::string> files_;

  // The writer's own.
  int fd_ = -1;
  bool inPlace_ = false; // a FIFO, a device or standard output
  std::string writingName_;
  int64_t fileNumber_ = 0;
  int64_t firstNumber_ = 1;
  int64_t fileBytes_ = 0;

  std::atomic<int64_t> recorded_{0};
  std::atomic<int64_t> dropped_{0};
  std::thread writer_;
};
