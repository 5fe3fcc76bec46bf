#include "export/capture_recorder.h"

#include "base/write_all.h"
#include "base/write_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The writer wakes for this much queued, else every flush interval.
constexpr size_t kWakeBytes = size_t(256) << 10;
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
constexpr size_t kWriteBytes = size_t(1) << 20;
constexpr const char *kPartEnding = ".part";

std::string errnoText(const std::string &what, const std::string &name, int code = errno) {
  return what + " \"" + name + "\": " + std::strerror(code);
}

std::string folderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

TCaptureRecorder::TCaptureRecorder(TRecordOptions options)
    : options_(std::move(options)), format_(CaptureFileFormatFor(options_.Path)),
      queue_(options_.QueueBytes) {}

TCaptureRecorder::~TCaptureRecorder() {
  Finish();
}

bool TCaptureRecorder::rotating() const {
  return options_.RotateBytes > 0 && options_.Path != "-";
}

bool TCaptureRecorder::Open(std::string &error) {
  if (options_.Path.empty()) {
    error = "no file name to record to";
    return false;
  }
  if (rotating()) {
    // The rotated files go beside the name given, in its folder as its links
    // lead there.
    const std::string folder = folderOf(options_.Path);
    std::string resolved;
    if (!folder.empty() && !ResolveForWriting(folder, resolved, error))
      return false;
    rotation_.emplace(options_.Path, resolved);
    fileNumber_ = rotation_->FirstFree();
  }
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
  const size_t size = frame.Bytes.size();
  bool wake = false;
  {
    std::unique_lock guard(lock_);
    if (options_.WaitWhenFull && begun_ && !queue_.Fits(size)) {
      producerWaiting_ = true;
      wake_.notify_one();
      room_.wait(guard, [&] { return failed_ || finishing_ || queue_.Fits(size); });
      producerWaiting_ = false;
    }
    if (failed_ || finishing_ || !queue_.Fits(size)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.Push(frame);
    wake = queue_.QueuedBytes() >= kWakeBytes;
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
  return filesWritten_;
}

std::vector<std::string> TCaptureRecorder::Files() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const TWrittenFile &file : files_)
    names.push_back(file.Name);
  return names;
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
  bool began = false;
  for (bool last = false; !last;) {
    std::deque<std::string> blocks;
    {
      std::unique_lock guard(lock_);
      wake_.wait_for(guard, kFlushInterval, [this] {
        return finishing_ || (begun_ && (producerWaiting_ || queue_.QueuedBytes() >= kWakeBytes));
      });
      last = finishing_;
      began = begun_;
      if (!began)
        continue;
      blocks = queue_.Take();
    }
    for (std::string &block : blocks) {
      writeBlock(block);
      {
        std::lock_guard guard(lock_);
        queue_.GiveBack(std::move(block));
      }
      room_.notify_all();
    }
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
  if (fileBytes_ == 0 && !writeOut(header_, {}, header_.size()))
    return;
  closeFile();
}

void TCaptureRecorder::writeBlock(const std::string &block) {
  std::string out;
  std::vector<size_t> recordEnds; // where each record in `out` ends
  size_t headerBytes = 0;
  const auto flush = [&] {
    writeOut(out, recordEnds, headerBytes);
    out.clear();
    recordEnds.clear();
    headerBytes = 0;
  };
  TRecordQueue::ForEachFrame(block, [&](const TCapturedFrame &frame) {
    // After a failed write the descriptor is closed: the rest counts as lost.
    if (fd_ < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // A file holds at least one record, however small the rotation size.
    const int64_t held = fileBytes_ + int64_t(out.size());
    if (options_.RotateBytes > 0 && held > int64_t(header_.size()) &&
        held + int64_t(CaptureRecordSize(format_, frame.Bytes.size())) > options_.RotateBytes) {
      flush();
      std::string error;
      if (!closeFile()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      ++fileNumber_;
      if (!openFile(error)) {
        fail(error);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      // Only once the new file is open: a recording that cannot go on keeps
      // its last files.
      keepRoomFor(1); // the new file counts among the kept
    }
    if (fileBytes_ == 0 && out.empty()) {
      out = header_;
      headerBytes = out.size();
    }
    AppendCaptureRecord(out, format_, frame);
    recordEnds.push_back(out.size());
    if (out.size() >= kWriteBytes)
      flush();
  });
  flush();
}

bool TCaptureRecorder::writeOut(const std::string &out, const std::vector<size_t> &recordEnds,
                                size_t headerBytes) {
  if (out.empty())
    return true;
  if (fd_ >= 0 && WriteAll(fd_, out.data(), out.size())) {
    fileBytes_ += int64_t(out.size());
    recorded_.fetch_add(int64_t(recordEnds.size()), std::memory_order_relaxed);
    return true;
  }
  if (fd_ < 0) {
    dropped_.fetch_add(int64_t(recordEnds.size()), std::memory_order_relaxed);
    return false;
  }
  cutShort(errno, recordEnds, headerBytes);
  return false;
}

void TCaptureRecorder::cutShort(int code, const std::vector<size_t> &recordEnds,
                                size_t headerBytes) {
  size_t whole = 0;
  if (!inPlace_) {
    // The file ends with the last record that got in whole, so every reader
    // reads it to its end without an error.
    const off_t reached = lseek(fd_, 0, SEEK_CUR);
    const size_t written = reached > fileBytes_ ? size_t(reached - fileBytes_) : 0;
    whole = size_t(std::upper_bound(recordEnds.begin(), recordEnds.end(), written) -
                   recordEnds.begin());
    const size_t keep =
        whole > 0 ? recordEnds[whole - 1] : (written >= headerBytes ? headerBytes : 0);
    if (ftruncate(fd_, off_t(fileBytes_ + int64_t(keep))) != 0)
      whole = 0;
  }
  recorded_.fetch_add(int64_t(whole), std::memory_order_relaxed);
  dropped_.fetch_add(int64_t(recordEnds.size() - whole), std::memory_order_relaxed);
  if (inPlace_) {
    fail(errnoText("cannot write", writingName_, code));
    close(fd_);
    fd_ = -1;
    return;
  }
  fail(errnoText("cannot write", writingName_, code) +
       "; it holds the frames written before, up to the last whole one");
  closeFile(); // what was written gets its name
}

bool TCaptureRecorder::openFile(std::string &error) {
  fileBytes_ = 0;
  inPlace_ = false;
  if (options_.Path == "-") {
    inPlace_ = true;
    writingName_ = "-";
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
      error = std::string("standard output: ") + std::strerror(errno);
    return fd_ >= 0;
  }
  if (rotation_) {
    // Never over an earlier recording's file: a name that is taken is passed.
    struct stat taken {};
    while (lstat(rotation_->Name(fileNumber_).c_str(), &taken) == 0)
      ++fileNumber_;
    writingName_ = rotation_->Name(fileNumber_);
    return createPart(std::nullopt, error);
  }
  // A link to a regular file: the recording replaces the file it names and
  // the link stays, as with every other file saved.
  if (!ResolveForWriting(options_.Path, writingName_, error))
    return false;
  struct stat existing {};
  if (stat(writingName_.c_str(), &existing) != 0)
    return createPart(std::nullopt, error);
  if (S_ISDIR(existing.st_mode)) {
    error = "\"" + options_.Path + "\" is a folder";
    return false;
  }
  if (!S_ISREG(existing.st_mode))
    return openInPlace(writingName_, error);
  if ((existing.st_mode & S_IWUSR) == 0) {
    error = "\"" + writingName_ + "\" is read-only";
    return false;
  }
  // Never wider than the user left the recording it replaces, nor set-ID.
  return createPart(existing.st_mode & 0777, error);
}

bool TCaptureRecorder::openInPlace(const std::string &target, std::string &error) {
  inPlace_ = true;
  std::string why;
  fd_ = OpenInPlace(target, why);
  if (fd_ < 0)
    error = "cannot write \"" + options_.Path + "\": " + why;
  writingName_ = options_.Path; // what the user named, also when a link led to it
  return fd_ >= 0;
}

bool TCaptureRecorder::createPart(std::optional<mode_t> keptMode, std::string &error) {
  std::string why;
  fd_ = CreatePartFile(writingName_ + kPartEnding, why);
  if (fd_ < 0) {
    error = "cannot write \"" + writingName_ + "\": " + why;
    return false;
  }
  if (keptMode && fchmod(fd_, *keptMode) != 0) {
    error = errnoText("cannot write", writingName_);
    close(fd_);
    fd_ = -1;
    unlink((writingName_ + kPartEnding).c_str());
    return false;
  }
  return true;
}

bool TCaptureRecorder::closeFile() {
  if (fd_ < 0)
    return true;
  struct stat written {};
  fstat(fd_, &written);
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    fail(errnoText("cannot write", writingName_));
    return false;
  }
  // A rotated file never replaces one that appeared at its name meanwhile.
  const std::string part = writingName_ + kPartEnding;
  if (!inPlace_ && !MoveIntoPlace(part, writingName_, !rotation_)) {
    fail(errno == EEXIST ? "\"" + writingName_ + "\" appeared while it was written; the " +
                               "recording is kept as \"" + part + "\""
                         : errnoText("cannot rename into place", writingName_));
    return false;
  }
  std::lock_guard guard(lock_);
  files_.push_back({writingName_, written.st_dev, written.st_ino});
  ++filesWritten_;
  return true;
}

void TCaptureRecorder::keepRoomFor(size_t newFiles) {
  if (options_.Keep <= 0)
    return;
  std::lock_guard guard(lock_);
  while (!files_.empty() && files_.size() + newFiles > size_t(options_.Keep)) {
    RemoveWrittenFile(files_.front());
    files_.erase(files_.begin());
  }
}
