#pragma once

#include "pipeline/statistics_view.h"

#include <string>
#include <vector>

class TBaseConfig;

// The lists' column captions and the summary's texts as the language file
// gives them: the original captions as they always were, the later ones
// and the rate words from the file (their English defaults recorded when
// missing).
struct TListCaptions {
  std::vector<std::string> Traffic;
  std::vector<std::string> Service;
  std::vector<std::string> Programs;
  TSummaryTexts Summary;
  TRateTexts Rates;
  // After a count: packets a capture lost, so its numbers are low.
  std::string PacketsLost;
};
TListCaptions ReadListCaptions(TBaseConfig &lang);
