#pragma once

#include "settings/atomic_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A list as CSV (RFC 4180): a header line of the captions, then one line
// per row with the texts the list shows; fields holding a comma, a quote
// or a line break are quoted, quotes doubled. Lines end in CR LF. Written
// in pieces through `write`, so a list of a million rows is never held
// whole.
void WriteListCsv(const std::vector<std::string> &captions, int32_t rows,
                  const std::function<std::string(int32_t row, int32_t column)> &cell,
                  const TFileWriter &write);
