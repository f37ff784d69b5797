/*
 * Zeroes a check-out request's comment and both dates; its key keeps whatever value it holds.
 */
#include "wire/VCheckOutRequest.h"

#include <cstring>

void VCheckOutRequest::Clear() {
  std::memset(CheckOutComment, 0, sizeof CheckOutComment);
  std::memset(&CheckOutDate, 0, sizeof CheckOutDate);
  std::memset(&ReturnDate, 0, sizeof ReturnDate);
}
