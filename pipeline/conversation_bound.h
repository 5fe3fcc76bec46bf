#pragma once

#include "settings/file_config.h"

#include <cstdint>

// The setting in "Vantor.ini" that bounds the conversation table: the most
// conversations a capture keeps before the least recently active go into
// "(others)" rows. 0, absent or not a number: the table's default.
inline constexpr const char *kMaxConversationsKey = "MaxConversations";
uint32_t ReadMaxConversations(TBaseConfig &settings);
