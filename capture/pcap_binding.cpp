/*
 * Binds the program to libpcap loaded at run time and wraps its calls in plain functions that
 * report failures as text. LoadPacketDll opens the library once under a mutex and fills the shared
 * table `api` by name. loadedApi gates every public call on that load, and each call also tests
 * the slots it needs, since a symbol the library lacks leaves its slot null. Adapters open through
 * pcap_create, a chain of setters and pcap_activate; files go to TPcapFileReader first and to
 * libpcap otherwise. Reads run through pcap_dispatch with a trampoline that holds a callback's
 * exception until libpcap has returned.
 */
#include "capture/pcap_binding.h"

#include "base/text_trim.h"

#include "capture/capture_error.h"

#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

namespace {

// Prefixes of the error texts; callers append libpcap's own message after a colon, as in kNoNames
// + ": " + errbuf.
constexpr const char *kCannotLoad = "Cannot load libpcap";
constexpr const char *kReadFailed = "Read Error: pcap_dispatch failed";
constexpr const char *kNoMac = "Failed to get adaptor MAC";
constexpr const char *kNoNames = "Failed to get adaptor names";
// Short, for the same reason as the raw engine's block time-out: the
// program behind a new connection is asked for while it still exists. The
// kernel counts it in timer ticks, so less than 4 ms gains nothing where a
// tick is 4 ms (250 Hz).
constexpr int kReadTimeoutMs = 4;
// A TCP flood's frames arrive faster than a busy machine schedules the
// helper's read now and then, and its libpcap path costs more per frame than
// the raw engine's ring: this rides out those pauses.
constexpr int kKernelBufferBytes = 32 << 20;

// Every libpcap function the program calls, resolved by name. decltype only
// borrows pcap.h's signatures: nothing here links against libpcap.
#define VANTOR_PCAP_ENTRY_POINTS(X)                                                                \
  X(pcap_findalldevs)                                                                              \
  X(pcap_freealldevs)                                                                              \
  X(pcap_lib_version)                                                                              \
  X(pcap_create)                                                                                   \
  X(pcap_set_snaplen)                                                                              \
  X(pcap_set_promisc)                                                                              \
  X(pcap_set_timeout)                                                                              \
  X(pcap_set_buffer_size)                                                                          \
  X(pcap_activate)                                                                                 \
  X(pcap_open_offline)                                                                             \
  X(pcap_fopen_offline)                                                                            \
  X(pcap_close)                                                                                    \
  X(pcap_geterr)                                                                                   \
  X(pcap_statustostr)                                                                              \
  X(pcap_dispatch)                                                                                 \
  X(pcap_breakloop)                                                                                \
  X(pcap_snapshot)                                                                                 \
  X(pcap_datalink)                                                                                 \
  X(pcap_datalink_val_to_name)                                                                     \
  X(pcap_file)                                                                                     \
  X(pcap_stats)                                                                                    \
  X(pcap_open_dead)                                                                                \
  X(pcap_compile)                                                                                  \
  X(pcap_freecode)                                                                                 \
  X(pcap_offline_filter)                                                                           \
  X(pcap_setfilter)

// One slot per entry point, typed as pcap.h declares the function; a slot stays null when dlsym
// cannot find the symbol, so every caller tests the slots it uses.
struct PcapApi {
#define VANTOR_PCAP_MEMBER(name) decltype(&::name) name = nullptr;
  VANTOR_PCAP_ENTRY_POINTS(VANTOR_PCAP_MEMBER)
#undef VANTOR_PCAP_MEMBER
};

// Loaded once on the main thread before any capture thread exists; after
// that the capture thread only reads the table (acquire on `loaded`).
std::mutex loadMutex;
// Stored with release only after every slot is resolved, so a thread that reads true with acquire
// also sees the filled table.
std::atomic<bool> loaded{false};
// The dlopen handle, kept only so UnloadPacketDll can dlclose it.
void *library = nullptr;
PcapApi api;

// A symbol the loaded library lacks resolves to null and leaves that slot empty rather than
// failing the whole load.
void resolveEntryPoints(void *handle) {
#define VANTOR_PCAP_RESOLVE(name)                                                                  \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));
  VANTOR_PCAP_ENTRY_POINTS(VANTOR_PCAP_RESOLVE)
#undef VANTOR_PCAP_RESOLVE
}

// The table, or null when the library cannot be loaded.
const PcapApi *loadedApi() {
  return LoadPacketDll() ? &api : nullptr;
}

std::string lacks(const char *entryPoint) {
  return std::string("libpcap lacks ") + entryPoint;
}

std::string quoted(const std::string &text) {
  return "\"" + text + "\"";
}

// libpcap may hand out a null description.
std::string trimmed(const char *text) {
  return text ? std::string(TrimControl(text)) : std::string();
}

// Falls back to a fixed text when pcap_geterr is missing or gives an empty string, so an error
// never ends in a bare prefix and colon.
std::string handleError(const PcapApi &pcap, pcap_t *p) {
  const char *text = pcap.pcap_geterr ? pcap.pcap_geterr(p) : nullptr;
  return text && *text ? std::string(text) : std::string("unknown libpcap error");
}

// The reason pcap_activate gave. Only some codes leave a message behind
// (pcap_activate(3PCAP)); the others are described by pcap_statustostr.
std::string activateError(const PcapApi &pcap, pcap_t *p, int status) {
  switch (status) {
  case PCAP_ERROR:
  case PCAP_ERROR_NO_SUCH_DEVICE:
  case PCAP_ERROR_PERM_DENIED:
  case PCAP_ERROR_PROMISC_PERM_DENIED:
    // An empty message falls through to pcap_statustostr, as for the codes that leave none.
    if (pcap.pcap_geterr && pcap.pcap_geterr(p) && *pcap.pcap_geterr(p))
      return pcap.pcap_geterr(p);
    break;
  default:
    break;
  }
  if (pcap.pcap_statustostr)
    return pcap.pcap_statustostr(status);
  // Last resort when pcap_statustostr is missing too: a status of -1 gives "libpcap status -1".
  return "libpcap status " + std::to_string(status);
}

// Gives 0 for a null address or a non-IPv4 family, so a missing netmask or broadcast entry still
// yields one value per address.
uint32_t inetAddress(const sockaddr *address) {
  if (!address || address->sa_family != AF_INET)
    return 0;
  sockaddr_in in;
  // Copied rather than read through a cast pointer, so the sockaddr is never accessed as a
  // different type.
  std::memcpy(&in, address, sizeof in);
  return in.sin_addr.s_addr; // network byte order, as the record holds addresses
}

// One pcap_dispatch's view of the caller's callback.
struct DispatchContext {
  TPcapCallback callback;
  void *user;
  // The handle pcap_breakloop stops when the callback throws.
  pcap_t *pcap;
  std::exception_ptr failure; // thrown by the callback; rethrown after the read
};

// An exception must never unwind through libpcap's C frames: it is held
// here, the read is broken off, and PcapReadPackets rethrows it.
void dispatchTrampoline(u_char *user, const pcap_pkthdr *header, const u_char *bytes) noexcept {
  // pcap_dispatch hands back the pointer PcapReadPackets gave it: the address of the context on
  // that function's stack.
  auto &context = *reinterpret_cast<DispatchContext *>(user);
  // After a throw, records libpcap still delivers before it notices the break are skipped, so the
  // first exception is the one rethrown; a null callback skips every record.
  if (context.failure || !context.callback)
    return;
  try {
    context.callback(context.user, header, bytes);
  } catch (...) {
    context.failure = std::current_exception();
    if (api.pcap_breakloop)
      api.pcap_breakloop(context.pcap);
  }
}

} // namespace

// Each open function creates the handle before pcap_create or pcap_open_offline, so an early
// return frees the pcap_t here; FileReader goes with its unique_ptr.
TPcapHandle::~TPcapHandle() {
  if (Pcap && api.pcap_close)
    api.pcap_close(Pcap);
}

bool LoadPacketDll() {
  // Fast path without the lock once loaded; the second check under the lock keeps two threads from
  // both opening the library.
  if (loaded.load(std::memory_order_acquire))
    return true;
  std::lock_guard lock(loadMutex);
  if (loaded.load(std::memory_order_relaxed))
    return true;
  // secure_getenv: a program running with file capabilities must not load a
  // library its user names.
  const char *chosen = secure_getenv("VANTOR_LIBPCAP");
  void *handle = nullptr;
  // An empty variable counts as unset, and the default names are tried.
  if (chosen && *chosen) {
    handle = dlopen(chosen, RTLD_NOW | RTLD_LOCAL);
  } else {
    // The first name that dlopen accepts wins; RTLD_NOW makes unresolved dependencies fail here
    // rather than at a later call.
    for (const char *name : {"libpcap.so.1", "libpcap.so.0.8"}) {
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle)
        break;
    }
  }
  // Nothing is stored on failure, so `loaded` stays false and the next call tries again.
  if (!handle)
    return false;
  library = handle;
  resolveEntryPoints(handle);
  loaded.store(true, std::memory_order_release);
  return true;
}

void UnloadPacketDll() {
  std::lock_guard lock(loadMutex);
  if (!loaded.load(std::memory_order_relaxed))
    return;
  // Cleared before the table and the library go, so a later loadedApi call loads everything again
  // instead of using freed pointers.
  loaded.store(false, std::memory_order_release);
  // Every slot back to null, so no pointer into the closed library remains.
  api = PcapApi{};
  dlclose(library);
  library = nullptr;
}

namespace {

// The adapters libpcap lists, released with its own function. Empty, with
// `error` set, when the list cannot be had.
class DeviceList {
public:
  // When a slot is missing, the error is set and devices_ stays null: first() then gives an empty
  // list and the destructor frees nothing.
  DeviceList(const PcapApi &pcap, std::string &error) : pcap_(pcap) {
    if (!pcap.pcap_findalldevs || !pcap.pcap_freealldevs) {
      error = std::string(kNoNames) + ": " + lacks("pcap_findalldevs");
      return;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    if (pcap.pcap_findalldevs(&devices_, errbuf) != 0) {
      // Reset on failure so the destructor never frees a list that pcap_findalldevs did not hand
      // out.
      devices_ = nullptr;
      error = std::string(kNoNames) + ": " + errbuf;
    }
  }
  ~DeviceList() {
    // pcap_freealldevs is present whenever devices_ is set, since the constructor returns before
    // pcap_findalldevs when either slot is missing.
    if (devices_)
      pcap_.pcap_freealldevs(devices_);
  }
  DeviceList(const DeviceList &) = delete;
  DeviceList &operator=(const DeviceList &) = delete;
  const pcap_if_t *first() const { return devices_; }

private:
  const PcapApi &pcap_;
  pcap_if_t *devices_ = nullptr;
};

} // namespace

int PcapGetAdapterNames(std::vector<std::string> *names, std::vector<std::string> *descriptions,
                        std::string &error) {
  error.clear();
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    error = kCannotLoad;
    return 0;
  }
  if (!names || !descriptions) {
    error = "String List not intialised";
    return 0;
  }
  names->clear();
  descriptions->clear();
  // A failed list is empty, so the function returns 0 with the error the list wrote.
  const DeviceList devices(*pcap, error);
  for (const pcap_if_t *device = devices.first(); device; device = device->next) {
    // Devices whose trimmed name is empty are dropped with their description, so both vectors stay
    // the same length and index i of one matches index i of the other.
    std::string name = trimmed(device->name);
    if (name.empty())
      continue;
    names->push_back(std::move(name));
    descriptions->push_back(trimmed(device->description));
  }
  return int(names->size());
}

void PcapGetDriverVersion(std::string &version) {
  if (!loadedApi()) {
    version = kCannotLoad;
    return;
  }
  // libpcap has no driver of its own: the kernel is the driver.
  utsname name;
  if (uname(&name) != 0) {
    version = "Version not available";
    return;
  }
  // The kernel name and release joined by a space.
  version = std::string(name.sysname) + " " + name.release;
}

void PcapGetPacketVersion(std::string &version) {
  const PcapApi *pcap = loadedApi();
  if (!pcap)
    version = kCannotLoad;
  else if (!pcap->pcap_lib_version)
    version = "Version not available";
  else
    version = pcap->pcap_lib_version();
}

int PcapGetIPAddresses(const std::string &adapter, std::vector<uint32_t> &addresses,
                       std::vector<uint32_t> &masks, std::vector<uint32_t> &broadcasts,
                       std::string &error) {
  error.clear();
  addresses.clear();
  masks.clear();
  broadcasts.clear();
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    error = kCannotLoad;
    return 0;
  }
  const DeviceList devices(*pcap, error);
  // Unlike PcapGetAdapterNames, a failed list ends the call here with the list's own error.
  if (!error.empty())
    return 0;
  const pcap_if_t *device = devices.first();
  // Names are compared after trimming, as PcapGetAdapterNames reports them, so a name from that
  // list finds its device here.
  while (device && trimmed(device->name) != adapter)
    device = device->next;
  if (!device) {
    error = std::string(kNoNames) + ": no adapter " + quoted(adapter);
  } else {
    for (const pcap_addr_t *entry = device->addresses; entry; entry = entry->next) {
      // Only IPv4 entries count; the three vectors grow together, holding 0 in masks or broadcasts
      // where libpcap gives no such address.
      if (!entry->addr || entry->addr->sa_family != AF_INET)
        continue;
      addresses.push_back(inetAddress(entry->addr));
      masks.push_back(inetAddress(entry->netmask));
      broadcasts.push_back(inetAddress(entry->broadaddr));
    }
  }
  // An unknown adapter also returns 0, but with the error set.
  return int(addresses.size());
}

std::unique_ptr<TPcapHandle> PcapOpenAdapter(const std::string &adapter, int32_t snapLen,
                                             bool promiscuous, std::string &error) {
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    error = kCannotLoad;
    return nullptr;
  }
  const std::string cannotOpen = "Cannot Open Adapter " + quoted(adapter);
  // Every slot this function calls is checked before pcap_create, so no pcap_t is created that
  // could not be configured, activated or closed.
  const std::pair<bool, const char *> required[] = {
      {pcap->pcap_create != nullptr, "pcap_create"},
      {pcap->pcap_set_snaplen != nullptr, "pcap_set_snaplen"},
      {pcap->pcap_set_promisc != nullptr, "pcap_set_promisc"},
      {pcap->pcap_set_timeout != nullptr, "pcap_set_timeout"},
      {pcap->pcap_set_buffer_size != nullptr, "pcap_set_buffer_size"},
      {pcap->pcap_activate != nullptr, "pcap_activate"},
      {pcap->pcap_close != nullptr, "pcap_close"}};
  for (const auto &[present, name] : required) {
    if (!present) {
      error = cannotOpen + ": " + lacks(name);
      return nullptr;
    }
  }
  // Made before pcap_create so that each later failure frees the pcap_t through the handle's
  // destructor.
  auto handle = std::make_unique<TPcapHandle>();
  handle->AdapterName = adapter;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  handle->Pcap = pcap->pcap_create(adapter.c_str(), errbuf);
  if (!handle->Pcap) {
    error = cannotOpen + ": " + errbuf;
    return nullptr;
  }
  // The setters fail only on an activated handle; checked all the same, and
  // the handle's destructor closes what was opened.
  if (pcap->pcap_set_snaplen(handle->Pcap, snapLen) != 0) {
    error = cannotOpen + ": " + handleError(*pcap, handle->Pcap);
    return nullptr;
  }
  if (pcap->pcap_set_promisc(handle->Pcap, promiscuous ? 1 : 0) != 0) {
    error = promiscuous ? "Cannot set Device Filter to Promiscuous mode"
                        : "Cannot set Device Filter to Directed mode";
    return nullptr;
  }
  if (pcap->pcap_set_timeout(handle->Pcap, kReadTimeoutMs) != 0) {
    error = cannotOpen + ": " + handleError(*pcap, handle->Pcap);
    return nullptr;
  }
  if (pcap->pcap_set_buffer_size(handle->Pcap, kKernelBufferBytes) != 0) {
    error = "Not enough memory to allocate Driver buffer";
    return nullptr;
  }
  // A positive status is a warning (e.g. promiscuous mode not supported):
  // the capture works.
  const int status = pcap->pcap_activate(handle->Pcap);
  // A negative status is a failure. PCAP_ERROR_PROMISC_PERM_DENIED gets the promiscuous-mode
  // prefix, any other gets the open-adapter prefix, and both carry activateError's reason.
  if (status < 0) {
    const std::string text = status == PCAP_ERROR_PROMISC_PERM_DENIED
                                 ? "Cannot set Device Filter to Promiscuous mode"
                                 : cannotOpen;
    error = text + ": " + activateError(*pcap, handle->Pcap, status);
    return nullptr;
  }
  // The snap length libpcap reports for the active handle, or the requested one when pcap_snapshot
  // is missing; the link type falls back to Ethernet.
  handle->SnapLen = pcap->pcap_snapshot ? pcap->pcap_snapshot(handle->Pcap) : snapLen;
  handle->LinkType = pcap->pcap_datalink ? pcap->pcap_datalink(handle->Pcap) : DLT_EN10MB;
  return handle;
}

namespace {

// libpcap reads a file through its stdio stream; the default 4 KiB buffer
// makes reading a large file mostly system calls.
constexpr size_t kFileReadBuffer = 1 << 20;

// The snap length and link type of a handle just opened on a file or stream.
void takeFileHeader(const PcapApi &pcap, TPcapHandle &handle) {
  // Without pcap_snapshot a file's snap length is 0, where an adapter keeps its requested length.
  handle.SnapLen = pcap.pcap_snapshot ? pcap.pcap_snapshot(handle.Pcap) : 0;
  handle.LinkType = pcap.pcap_datalink ? pcap.pcap_datalink(handle.Pcap) : DLT_EN10MB;
}

// The handle over an open stream, which it owns from then on (closed on
// failure too).
std::unique_ptr<TPcapHandle> handleOfStream(const PcapApi &pcap, FILE *stream,
                                            const std::string &cannotOpen, std::string &error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  auto handle = std::make_unique<TPcapHandle>();
  // On success the pcap_t owns the stream, and pcap_close closes it with the handle.
  handle->Pcap = pcap.pcap_fopen_offline(stream, errbuf);
  if (!handle->Pcap) {
    error = cannotOpen + ": " + errbuf;
    fclose(stream);
    return nullptr;
  }
  takeFileHeader(pcap, *handle);
  return handle;
}

} // namespace

std::unique_ptr<TPcapHandle> PcapOpenFile(const std::string &path, std::string &error,
                                          bool libpcapOnly) {
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    error = kCannotLoad;
    return nullptr;
  }
  if (!libpcapOnly) {
    // Our own reader is tried first; when Open gives nothing, libpcap gets the path. Its handle
    // keeps Pcap null, so reads, offsets and breaks go to FileReader.
    if (auto reader = TPcapFileReader::Open(path)) {
      auto handle = std::make_unique<TPcapHandle>();
      handle->SnapLen = reader->SnapLen();
      // Fixed to Ethernet, the only link type given to handles of our own reader.
      handle->LinkType = DLT_EN10MB;
      handle->FileReader = std::move(reader);
      return handle;
    }
  }
  const std::string cannotOpen = "Cannot Open File " + quoted(path);
  // pcap_open_offline is required even when pcap_fopen_offline exists, as it is the path taken
  // when the stream cannot be opened here.
  if (!pcap->pcap_open_offline || !pcap->pcap_close) {
    error = cannotOpen + ": " + lacks("pcap_open_offline");
    return nullptr;
  }
  // Opening the stream here lets setvbuf enlarge its buffer; "e" sets close-on-exec. Without
  // pcap_fopen_offline, or when fopen fails, libpcap opens the path itself.
  FILE *stream = pcap->pcap_fopen_offline ? std::fopen(path.c_str(), "rbe") : nullptr;
  if (stream) {
    std::setvbuf(stream, nullptr, _IOFBF, kFileReadBuffer);
    return handleOfStream(*pcap, stream, cannotOpen, error);
  }
  // libpcap opens it itself, and words a failure its own way.
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  auto handle = std::make_unique<TPcapHandle>();
  handle->Pcap = pcap->pcap_open_offline(path.c_str(), errbuf);
  if (!handle->Pcap) {
    error = cannotOpen + ": " + errbuf;
    return nullptr;
  }
  takeFileHeader(*pcap, *handle);
  return handle;
}

std::unique_ptr<TPcapHandle> PcapOpenStream(int fd, const std::string &adapter,
                                            std::string &error) {
  const std::string cannotOpen = "Cannot Open Adapter " + quoted(adapter);
  const PcapApi *pcap = loadedApi();
  // Each failure path closes fd, so the caller never closes it after this call.
  if (!pcap || !pcap->pcap_fopen_offline || !pcap->pcap_close) {
    close(fd);
    error = pcap ? cannotOpen + ": " + lacks("pcap_fopen_offline") : std::string(kCannotLoad);
    return nullptr;
  }
  // From here the stream owns fd: handleOfStream closes the stream on failure, and only a failed
  // fdopen leaves fd to be closed directly.
  FILE *stream = fdopen(fd, "rb");
  if (!stream) {
    error = cannotOpen + ": " + ErrnoText(errno);
    close(fd);
    return nullptr;
  }
  auto handle = handleOfStream(*pcap, stream, cannotOpen, error);
  if (handle)
    handle->AdapterName = adapter;
  return handle;
}

int64_t PcapFileOffset(TPcapHandle &handle) {
  if (handle.FileReader)
    return handle.FileReader->Offset();
  const PcapApi *pcap = loadedApi();
  if (!pcap || !pcap->pcap_file || !handle.Pcap)
    return -1;
  FILE *file = pcap->pcap_file(handle.Pcap);
  // ftello gives the stream's logical position, the bytes libpcap has consumed, not what stdio has
  // buffered ahead.
  return file ? int64_t(ftello(file)) : -1;
}

int PcapReadPackets(TPcapHandle &handle, int32_t mostRecords, TPcapCallback callback, void *user) {
  if (handle.FileReader) {
    // Our own reader's failures get the same read-failed prefix as libpcap's.
    const int result = handle.FileReader->Read(mostRecords, callback, user);
    if (result < 0)
      handle.ErrorText = std::string(kReadFailed) + ": " + handle.FileReader->Error();
    return result;
  }
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    handle.ErrorText = kCannotLoad;
    return -1;
  }
  if (!pcap->pcap_dispatch) {
    handle.ErrorText = std::string(kReadFailed) + ": " + lacks("pcap_dispatch");
    return -1;
  }
  if (!handle.Pcap) {
    handle.ErrorText = std::string(kReadFailed) + ": the adapter is not open";
    return -1;
  }
  // The context lives on this frame for the whole dispatch; the trampoline records a callback's
  // exception in it.
  DispatchContext context{callback, user, handle.Pcap, nullptr};
  // A count of -1 asks pcap_dispatch for every record of one buffer, so 0 and negative
  // `mostRecords` both mean that.
  const int result = pcap->pcap_dispatch(handle.Pcap, mostRecords > 0 ? mostRecords : -1,
                                         dispatchTrampoline, reinterpret_cast<u_char *>(&context));
  // Rethrown before the result is looked at, so a callback's exception wins over the
  // PCAP_ERROR_BREAK its own pcap_breakloop caused.
  if (context.failure)
    std::rethrow_exception(context.failure);
  if (result == PCAP_ERROR_BREAK)
    return 0; // woken by PcapBreakLoop
  if (result < 0) {
    handle.ErrorText = std::string(kReadFailed) + ": " + handleError(*pcap, handle.Pcap);
    return -1;
  }
  return result;
}

void PcapGetMacAddress(TPcapHandle &handle, std::string &error, std::array<uint8_t, 6> &mac) {
  // Zeroed and cleared first, so each failure return leaves the all-zero address with the error.
  mac.fill(0);
  error.clear();
  if (!loadedApi()) {
    error = kCannotLoad;
    return;
  }
  // A file, or the "any" pseudo-device, has no hardware address of its own.
  const std::string &name = handle.AdapterName;
  // A name must fit ifr_name with its terminating null: with IFNAMSIZ 16, a 16-character name is
  // refused.
  if (name.empty() || name == "any" || name.size() >= IFNAMSIZ) {
    error = kNoMac;
    return;
  }
  // Any socket serves as the handle for the interface ioctl; it is closed on both outcomes.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string(kNoMac) + ": " + ErrnoText(errno);
    return;
  }
  ifreq request{};
  // The request was zeroed, so the copied name ends in a null.
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (ioctl(fd, SIOCGIFHWADDR, &request) != 0)
    error = std::string(kNoMac) + ": " + ErrnoText(errno);
  else
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  close(fd);
}

// Handles from the open functions set either FileReader or Pcap, never both, so one of the two
// breaks applies.
void PcapBreakLoop(TPcapHandle &handle) {
  // Without pcap_breakloop the read still ends at its 100 ms time-out.
  if (handle.FileReader)
    handle.FileReader->Break();
  const PcapApi *pcap = loadedApi();
  if (pcap && pcap->pcap_breakloop && handle.Pcap)
    pcap->pcap_breakloop(handle.Pcap);
}

void PcapCloseAdapter(std::unique_ptr<TPcapHandle> &handle) {
  handle.reset(); // the handle's destructor closes the libpcap handle
}

int32_t GetTimeZoneBias() {
  tzset(); // localtime_r need not notice a changed TZ by itself
  const time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local))
    return 0;
  // tm_gmtoff is seconds east of UTC, so the bias is its negation in minutes: at UTC+2 it is 7200,
  // giving -120, and local time minus 120 minutes is UTC. A failed localtime_r gives 0.
  return int32_t(-local.tm_gmtoff / 60);
}

bool PcapCompileFilter(const TPcapHandle &records, int32_t snapLen, const std::string &expression,
                       bpf_program &program, std::string &error) {
  const PcapApi *pcap = loadedApi();
  if (!pcap) {
    error = kCannotLoad;
    return false;
  }
  if (!pcap->pcap_open_dead || !pcap->pcap_compile || !pcap->pcap_close ||
      !pcap->pcap_offline_filter) {
    error = lacks("pcap_compile");
    return false;
  }
  // A handle with Pcap compiles on itself; one read by our own reader gets a dead handle of its
  // link type and snap length, closed again after compiling.
  pcap_t *dead = records.Pcap ? nullptr : pcap->pcap_open_dead(records.LinkType, snapLen);
  if (!records.Pcap && !dead) {
    error = "libpcap cannot compile filters for link type " + std::to_string(records.LinkType);
    return false;
  }
  pcap_t *on = records.Pcap ? records.Pcap : dead;
  const bool compiled =
      pcap->pcap_compile(on, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
  if (!compiled)
    error = handleError(*pcap, on);
  if (dead)
    pcap->pcap_close(dead);
  return compiled;
}

bool PcapSetKernelFilter(TPcapHandle &handle, const std::string &expression, std::string &error) {
  const PcapApi *pcap = loadedApi();
  if (!pcap || !handle.Pcap || !pcap->pcap_compile || !pcap->pcap_setfilter ||
      !pcap->pcap_freecode) {
    error = pcap ? lacks("pcap_setfilter") : kCannotLoad;
    return false;
  }
  // Compiled on the adapter's own handle, so the program fits its link type.
  bpf_program program{};
  if (pcap->pcap_compile(handle.Pcap, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
    error = handleError(*pcap, handle.Pcap);
    return false;
  }
  const bool set = pcap->pcap_setfilter(handle.Pcap, &program) == 0;
  if (!set)
    error = handleError(*pcap, handle.Pcap);
  // Freed whether or not pcap_setfilter succeeded; libpcap lets a program be freed once it is set.
  pcap->pcap_freecode(&program);
  return set;
}

// Frees only a program with instructions, then zeroes it, so a second call or a never-compiled
// program does nothing.
void PcapFreeFilter(bpf_program &program) {
  const PcapApi *pcap = loadedApi();
  if (pcap && pcap->pcap_freecode && program.bf_insns)
    pcap->pcap_freecode(&program);
  program = bpf_program{};
}

// Calls the slot directly: a compiled program exists only after PcapCompileFilter, which returns
// false unless pcap_offline_filter was resolved.
bool PcapFilterMatches(const bpf_program &program, const pcap_pkthdr &header,
                       const uint8_t *frame) {
  // The table is complete once a filter was compiled with it.
  return api.pcap_offline_filter(&program, &header, frame) != 0;
}

std::string PcapLinkTypeName(int linkType) {
  const PcapApi *pcap = loadedApi();
  if (!pcap || !pcap->pcap_datalink_val_to_name)
    return {};
  const char *name = pcap->pcap_datalink_val_to_name(linkType);
  // A null name from libpcap, for a link type it does not know, becomes the empty string.
  return name ? std::string(name) : std::string();
}

bool PcapKernelDrops(TPcapHandle &handle, uint64_t &drops) {
  const PcapApi *pcap = loadedApi();
  pcap_stat stats{};
  // On false `drops` is left as it was; a handle read by our own reader has no Pcap and always
  // returns false.
  if (!pcap || !pcap->pcap_stats || !handle.Pcap || pcap->pcap_stats(handle.Pcap, &stats) != 0)
    return false;
  drops = stats.ps_drop;
  return true;
}
