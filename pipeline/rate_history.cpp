/*
 * Keeps points in rising time order, dropping those older than kSpan before the newest.
 */
#include "pipeline/rate_history.h"

void TRateHistory::Add(double seconds, double send, double receive) {
  if (!points_.empty() && seconds <= points_.back().Seconds)
    points_.pop_back();
  points_.push_back({seconds, send, receive});
  while (points_.front().Seconds < seconds - kSpan)
    points_.pop_front();
}
