/*
 * Builds the text for a failed call from its errno and function name, and throws it as
 * ECaptureError.
 */
#include "capture/capture_error.h"

std::string SocketErrorMessage(int err, std::string_view function) {
  std::string message = "Error " + std::to_string(err) + " in function ";
  message += function;
  message += '\n';
  message += ErrnoText(err);
  return message;
}

void ThrowSocketError(int err, std::string_view function) {
  throw ECaptureError(SocketErrorMessage(err, function));
}
