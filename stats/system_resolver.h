#pragma once

#include "stats/reverse_resolver.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Reverse lookups through the system's resolver (getnameinfo with
// NI_NAMEREQD) on a worker thread of its own; completions are delivered to
// the thread that created the resolver through its Qt event loop.
class TSystemResolver : public QObject, public TReverseResolver {
  Q_OBJECT
public:
  // How one address is looked up: getnameinfo's code (EAI_*, 0 for a name)
  // and the name. May block for as long as it takes.
  using TLookupCall = int (*)(const std::string &addressText, std::string &hostName);

  // `lookup` null: the system's resolver.
  explicit TSystemResolver(QObject *parent = nullptr, TLookupCall lookup = nullptr);
  // Returns at once: a lookup under way cannot be interrupted (the system's
  // resolver may take seconds to give up), so the worker is left to finish
  // it and end, and touches nothing of this object after.
  ~TSystemResolver() override;

  void Lookup(const std::string &addressText) override;

private:
  // What the worker and this object share; the worker keeps it alive.
  struct TShared {
    std::mutex mutex;
    std::condition_variable wake;
    std::string request; // the newest request not yet started
    bool hasRequest = false;
    uint64_t latest = 0; // number of the newest request; older results are dropped
    bool stopping = false;
  };

  static void workerBody(std::shared_ptr<TShared> shared, TSystemResolver *self,
                         TLookupCall lookup);

  std::shared_ptr<TShared> shared_ = std::make_shared<TShared>();
};
