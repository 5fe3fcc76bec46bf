#pragma once

#include <string>

// strerror text of an errno value (thread-safe); "Unknown error N" when the
// C library has none.
std::string ErrnoText(int err);
