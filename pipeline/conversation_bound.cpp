/*
 * Reads the MaxConversations setting, clamping negative values to zero.
 */
#include "pipeline/conversation_bound.h"

#include <algorithm>

uint32_t ReadMaxConversations(TBaseConfig &settings) {
  return uint32_t(std::max(settings.ReadInteger(kMaxConversationsKey, 0), 0));
}
