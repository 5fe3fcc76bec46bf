#include "stats/system_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace {

// Qt's event queue orders the building of a queued call before the call
// itself, but inside Qt, where the thread sanitizer does not look. Building
// the call under this lock and taking it again before the call reads what it
// carries makes that order visible; it is never held for long.
std::mutex queuedCallOrder;

// Runs on the worker: may block for as long as the system's resolver takes.
// The code is getnameinfo's own (EAI_*), so gai_strerror can describe it.
int reverseLookup(const std::string &addressText, std::string &hostName) {
  sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
  if (inet_pton(AF_INET, addressText.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, addressText.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return EAI_NONAME;
  }
  char name[NI_MAXHOST];
  // NI_NAMEREQD: an address without a name is a failure, not its own text.
  const int code = getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, name,
                               sizeof name, nullptr, 0, NI_NAMEREQD);
  if (code == 0)
    hostName = name;
  return code;
}

} // namespace

TSystemResolver::TSystemResolver(QObject *parent, TLookupCall lookup) : QObject(parent) {
  std::thread(&TSystemResolver::workerBody, shared_, this, lookup ? lookup : reverseLookup)
      .detach();
}

TSystemResolver::~TSystemResolver() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
  // Completions the worker queued before it stopped are removed by QObject's
  // destructor together with every other event posted to this object.
}

void TSystemResolver::Lookup(const std::string &addressText) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->request = addressText; // replaces a request the worker has not started
    shared_->hasRequest = true;
    ++shared_->latest;
  }
  shared_->wake.notify_one();
}

// `self` is used only under the shared lock and only while not stopping: the
// destructor sets stopping under that lock before the object goes.
void TSystemResolver::workerBody(std::shared_ptr<TShared> shared, TSystemResolver *self,
                                 TLookupCall lookup) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopping || shared->hasRequest; });
    if (shared->stopping)
      return;
    const std::string addressText = std::move(shared->request);
    const uint64_t number = shared->latest;
    shared->hasRequest = false;
    lock.unlock();

    std::string hostName;
    const int code = lookup(addressText, hostName);

    lock.lock();
    if (shared->stopping)
      return;
    if (number != shared->latest)
      continue; // superseded while it ran: the newer request is already waiting
    // The completion runs on the object's thread. A request made after this
    // point supersedes this one before its completion runs, so the number is
    // checked again there. Posted under the shared lock, so never after the
    // destructor began.
    std::lock_guard order(queuedCallOrder);
    QMetaObject::invokeMethod(
        self,
        // The captured pointer is read on entry, before the lock below has
        // ordered that read after the call was built.
        [self, number, code, addressText, hostName = std::move(hostName)] {
          { std::lock_guard order(queuedCallOrder); }
          {
            std::lock_guard guard(self->shared_->mutex);
            if (number != self->shared_->latest)
              return;
          }
          self->complete(code, addressText, hostName);
        },
        Qt::QueuedConnection);
  }
}
