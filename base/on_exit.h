#pragma once

#include <utility>

// Runs a clean-up on every way out of a scope.
template <typename F> class TOnExit {
public:
  explicit TOnExit(F action) : action_(std::move(action)) {}
  ~TOnExit() { action_(); }
  TOnExit(const TOnExit &) = delete;
  TOnExit &operator=(const TOnExit &) = delete;

private:
  F action_;
};
