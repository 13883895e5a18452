/*
 * Each call overwrites one static string, invalidating earlier pointers.
 */
#include "message_slot.h"

#include <utility>

namespace platform {

const char* keepMessage(std::string text) {
  static std::string slot;
  slot = std::move(text);
  return slot.c_str();
}

}  // namespace platform
