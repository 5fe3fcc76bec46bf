#pragma once

#include "pipeline/row_order.h"
#include "pipeline/statistics_view.h"

#include <string>

// The tool's full-screen terminal view (ncurses): the conversation list with
// its rates and host names, sorted by the current rate unless the user picks
// another column, or the service list, or the programs list. Keys: left and
// right (or < and >) pick the sort column, r reverses it, Tab or v switches
// to the next list, q quits.
class TTopView {
public:
  TTopView();
  ~TTopView();
  TTopView(const TTopView &) = delete;
  TTopView &operator=(const TTopView &) = delete;

  // The sort the view starts with: the current rate, biggest first.
  static void DefaultSort(TRowOrder &order);
  // Draws the screen anew; `status` is its first line.
  void Draw(const TStatisticsView &view, const TRowOrder &order, const std::string &status);
  // Takes the keys waiting; false once q was pressed. Changes `order` as
  // the keys say (the caller updates and draws again).
  bool HandleKeys(TRowOrder &order);

private:
  void drawConversations(const TStatisticsView &view, const TRowOrder &order);
  void drawServices(const TStatisticsView &view);
  void drawPrograms(const TStatisticsView &view);

  enum class EList { Conversations, Services, Programs };
  EList list_ = EList::Conversations;
  size_t sortChoice_ = 0;
};
