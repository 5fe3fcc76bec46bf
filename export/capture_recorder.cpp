#include "export/capture_recorder.h"

#include "capture/write_all.h"
#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// A queued frame: its time stamp and lengths, then its bytes.
struct TQueuedFrame {
  int64_t Seconds;
  int32_t Nanoseconds;
  uint32_t WireLength;
  uint32_t Captured;
};

// The writer wakes for this much queued, else every flush interval.
constexpr size_t kWakeBytes = size_t(256) << 10;
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
constexpr size_t kWriteBytes = size_t(1) << 20;
constexpr const char *kPartEnding = ".part";

std::string errnoText(const std::string &what, const std::string &name) {
  return what + " \"" + name + "\": " + std::strerror(errno);
}

} // namespace

TCaptureRecorder::TCaptureRecorder(TRecordOptions options)
    : options_(std::move(options)), format_(CaptureFileFormatFor(options_.Path)) {}

TCaptureRecorder::~TCaptureRecorder() {
  Finish();
}

bool TCaptureRecorder::Open(std::string &error) {
  if (options_.Path.empty()) {
    error = "no file name to record to";
    return false;
  }
  fileNumber_ = firstNumber_ = firstFreeNumber();
  if (!openFile(error))
    return false;
  writer_ = std::thread([this] { run(); });
  return true;
}

void TCaptureRecorder::Begin(uint32_t linkType, uint32_t snapLength, std::string interfaceName) {
  {
    std::lock_guard guard(lock_);
    header_ = CaptureFileHeader(format_, linkType, snapLength, interfaceName);
    begun_ = true;
  }
  wake_.notify_one();
}

void TCaptureRecorder::Record(const TCapturedFrame &frame) {
  const TQueuedFrame queued{frame.Seconds, frame.Nanoseconds, frame.WireLength,
                            uint32_t(frame.Bytes.size())};
  const size_t bytes = sizeof queued + frame.Bytes.size();
  bool wake = false;
  {
    std::unique_lock guard(lock_);
    const auto full = [&] { return pending_.size() + bytes > options_.QueueBytes; };
    if (options_.WaitWhenFull && full() && begun_ && !pending_.empty()) {
      wake_.notify_one();
      room_.wait(guard, [&] { return failed_ || finishing_ || !full() || pending_.empty(); });
    }
    if (failed_ || finishing_ || (full() && !pending_.empty())) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    pending_.append(reinterpret_cast<const char *>(&queued), sizeof queued);
    pending_.append(reinterpret_cast<const char *>(frame.Bytes.data()), frame.Bytes.size());
    wake = pending_.size() >= kWakeBytes;
  }
  if (wake)
    wake_.notify_one();
}

bool TCaptureRecorder::Finish() {
  {
    std::lock_guard guard(lock_);
    finishing_ = true;
  }
  wake_.notify_one();
  room_.notify_all();
  if (writer_.joinable())
    writer_.join();
  std::lock_guard guard(lock_);
  return !failed_;
}

std::string TCaptureRecorder::Error() const {
  std::lock_guard guard(lock_);
  return error_;
}

int64_t TCaptureRecorder::FilesWritten() const {
  std::lock_guard guard(lock_);
  return files_.empty() ? 0 : fileNumber_ - firstNumber_ + 1;
}

std::vector<std::string> TCaptureRecorder::Files() const {
  std::lock_guard guard(lock_);
  return files_;
}

void TCaptureRecorder::fail(const std::string &why) {
  {
    std::lock_guard guard(lock_);
    if (!failed_)
      error_ = why;
    failed_ = true;
  }
  room_.notify_all();
}

void TCaptureRecorder::run() {
  std::string batch;
  bool began = false;
  for (bool last = false; !last;) {
    {
      std::unique_lock guard(lock_);
      wake_.wait_for(guard, kFlushInterval,
                     [this] { return finishing_ || (begun_ && pending_.size() >= kWakeBytes); });
      last = finishing_;
      began = begun_;
      if (!began)
        continue;
      batch.swap(pending_);
    }
    room_.notify_all();
    writeRecords(batch);
    batch.clear();
  }
  if (fd_ < 0)
    return;
  // A capture that never began (it failed to start) leaves no file; one
  // without a frame leaves a file with its header.
  if (!began) {
    close(fd_);
    fd_ = -1;
    if (!inPlace_)
      unlink((writingName_ + kPartEnding).c_str());
    return;
  }
  if (fileBytes_ == 0 && !writeAll(header_.data(), header_.size()))
    return;
  closeFile();
}

void TCaptureRecorder::writeRecords(const std::string &queued) {
  std::string out;
  int64_t framesInOut = 0;
  // After a failed write the descriptor is closed: the rest counts as lost.
  const auto flush = [&] {
    if (out.empty())
      return;
    const bool written = fd_ >= 0 && writeAll(out.data(), out.size());
    (written ? recorded_ : dropped_).fetch_add(framesInOut, std::memory_order_relaxed);
    out.clear();
    framesInOut = 0;
  };
  size_t at = 0;
  while (at + sizeof(TQueuedFrame) <= queued.size()) {
    TQueuedFrame frame;
    std::memcpy(&frame, queued.data() + at, sizeof frame);
    at += sizeof frame;
    const auto *bytes = reinterpret_cast<const uint8_t *>(queued.data() + at);
    at += frame.Captured;
    if (fd_ < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // A file holds at least one record, however small the rotation size.
    const int64_t held = fileBytes_ + int64_t(out.size());
    if (options_.RotateBytes > 0 && held > int64_t(header_.size()) &&
        held + int64_t(CaptureRecordSize(format_, frame.Captured)) > options_.RotateBytes) {
      flush();
      if (!closeFile())
        continue;
      ++fileNumber_;
      keepRoomFor(1); // the new file counts among the kept
      std::string error;
      if (!openFile(error)) {
        fail(error);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
    }
    if (fileBytes_ == 0 && out.empty())
      out = header_;
    AppendCaptureRecord(out, format_,
                        {frame.Seconds, frame.Nanoseconds, frame.WireLength,
                         std::span<const uint8_t>(bytes, frame.Captured)});
    ++framesInOut;
    if (out.size() >= kWriteBytes)
      flush();
  }
  flush();
}

std::string TCaptureRecorder::fileName(int64_t number) const {
  if (options_.RotateBytes <= 0 || options_.Path == "-")
    return options_.Path;
  const size_t slash = options_.Path.rfind('/');
  const size_t dot = options_.Path.rfind('.');
  const bool hasEnding =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasEnding ? options_.Path.substr(0, dot) : options_.Path;
  const std::string ending = hasEnding ? options_.Path.substr(dot) : std::string();
  return stem + "-" + std::to_string(number) + ending;
}

int64_t TCaptureRecorder::firstFreeNumber() const {
  if (options_.RotateBytes <= 0 || options_.Path == "-")
    return 1;
  // NAME-N.EXT of an earlier recording: the next number after the highest.
  const std::string first = fileName(1);
  const size_t dash = first.rfind("-1");
  const std::string stem = first.substr(0, dash + 1);
  const std::string ending = first.substr(dash + 2);
  const std::filesystem::path folder = std::filesystem::path(stem).parent_path();
  int64_t highest = 0;
  std::error_code failed;
  for (const auto &entry : std::filesystem::directory_iterator(
           folder.empty() ? std::filesystem::path(".") : folder, failed)) {
    std::string name = entry.path().string();
    if (folder.empty() && name.rfind("./", 0) == 0)
      name.erase(0, 2);
    if (name.size() <= stem.size() + ending.size() || name.rfind(stem, 0) != 0 ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - ending.size());
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    highest = std::max<int64_t>(highest, std::stoll(digits));
  }
  return highest + 1;
}

bool TCaptureRecorder::openFile(std::string &error) {
  writingName_ = fileName(fileNumber_);
  fileBytes_ = 0;
  if (writingName_ == "-") {
    inPlace_ = true;
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
      error = std::string("standard output: ") + std::strerror(errno);
    return fd_ >= 0;
  }
  struct stat existing {};
  const bool exists = stat(writingName_.c_str(), &existing) == 0;
  inPlace_ = exists && !S_ISREG(existing.st_mode);
  // A link to a regular file: the recording replaces the file it names and
  // the link stays, as with every other file saved.
  if (exists && !inPlace_)
    writingName_ = ResolvedLinkTarget(writingName_);
  if (inPlace_) {
    if (S_ISDIR(existing.st_mode)) {
      error = "\"" + writingName_ + "\" is a folder";
      return false;
    }
    fd_ = open(writingName_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } else if (exists && (existing.st_mode & S_IWUSR) == 0) {
    error = "\"" + writingName_ + "\" is read-only";
    return false;
  } else {
    fd_ = open((writingName_ + kPartEnding).c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  }
  if (fd_ < 0)
    error = errnoText("cannot write", writingName_);
  return fd_ >= 0;
}

bool TCaptureRecorder::closeFile() {
  if (fd_ < 0)
    return true;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    fail(errnoText("cannot write", writingName_));
    return false;
  }
  if (!inPlace_ && rename((writingName_ + kPartEnding).c_str(), writingName_.c_str()) != 0) {
    fail(errnoText("cannot rename into place", writingName_));
    return false;
  }
  std::lock_guard guard(lock_);
  files_.push_back(writingName_);
  return true;
}

void TCaptureRecorder::keepRoomFor(size_t newFiles) {
  if (options_.Keep <= 0)
    return;
  std::lock_guard guard(lock_);
  while (!files_.empty() && files_.size() + newFiles > size_t(options_.Keep)) {
    unlink(files_.front().c_str());
    files_.erase(files_.begin());
  }
}

bool TCaptureRecorder::writeAll(const char *data, size_t size) {
  if (!WriteAll(fd_, data, size)) {
    fail(errnoText("cannot write", inPlace_ ? writingName_ : writingName_ + kPartEnding));
    close(fd_);
    fd_ = -1;
    return false;
  }
  fileBytes_ += int64_t(size);
  return true;
}
