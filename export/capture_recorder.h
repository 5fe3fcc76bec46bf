#pragma once

#include "export/record_queue.h"
#include "export/recording_file.h"
#include "export/rotation_names.h"
#include "savefile/capture_file_format.h"
#include "savefile/captured_frame.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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
// capture never waits for the disk: frames go through a queue bounded by the
// memory it takes (see TRecordQueue), and what it cannot take is counted,
// never silently lost.
//
// A file is written under its name with ".part" appended and renamed into
// place once complete, so an older file of that name survives until then
// and a crash leaves what was written; a replaced file's permissions stay,
// a new file gets 0666 less the umask. A name that exists and is not a
// regular file (a FIFO a reader waits on, a device) is written in place;
// a FIFO nobody reads is an error at once. Links and files of other users
// are never written through (see ResolveForWriting, CreatePartFile).
// A write that fails (a full disk) cuts the file back to its last whole
// record and still gives it its name: what was recorded stays readable.
//
// With rotation the files are NAME-N.EXT (see TRotationNames), numbered on
// after those an earlier recording left and never over one, so the newest
// always bear the highest numbers; only the last Keep of this recording are
// kept, and only files it wrote itself are ever removed.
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
  bool rotating() const;
  void run();
  void writeBlock(const std::string &block);
  bool writeOut(const std::string &out, const std::vector<size_t> &recordEnds, size_t headerBytes);
  void cutShort(int code, const std::vector<size_t> &recordEnds, size_t headerBytes);
  bool openFile(std::string &error);
  bool openInPlace(const std::string &target, std::string &error);
  bool createPart(std::optional<mode_t> keptMode, std::string &error);
  bool closeFile();
  void keepRoomFor(size_t newFiles);
  void fail(const std::string &why);

  const TRecordOptions options_;
  const ECaptureFileFormat format_;
  std::optional<TRotationNames> rotation_;
  std::string header_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable room_;
  TRecordQueue queue_;
  bool begun_ = false;
  bool finishing_ = false;
  bool failed_ = false;
  bool producerWaiting_ = false; // Record waits for room: the writer takes what is queued now
  std::string error_;
  std::vector<TWrittenFile> files_;
  int64_t filesWritten_ = 0;

  // The writer's own.
  int fd_ = -1;
  bool inPlace_ = false; // a FIFO, a device or standard output
  std::string writingName_;
  int64_t fileNumber_ = 1;
  int64_t fileBytes_ = 0;

  std::atomic<int64_t> recorded_{0};
  std::atomic<int64_t> dropped_{0};
  std::thread writer_;
};
