#include "platform/VHeap.h"

#include <malloc.h>

bool ReturnFreeHeap() {
  // 0: keep no slack at the top of the main heap either.
  return malloc_trim(0) != 0;
}
