// The extraction helper's view of its heap: every allocation through the C
// allocator (the readers', the libraries', the plug-ins', and operator new's)
// passes these wrappers, which remember when the heap could not grow. The
// kernel's limit on the helper's memory (RLIMIT_DATA) shows as nothing more
// than a null pointer: a library may abort on it, crash on it, or swallow an
// exception made of it; the flag lets the helper (and its crash handler,
// VHelperSide) say "memory" in every case. The real work is glibc's own
// allocator, reached by its public __libc_ names; free and the rest stay
// glibc's.
//
// A build with a sanitizer has its own allocator in their place: there the
// flag is never set and the helper watches its resident memory instead.
#include <cerrno>
#include <csignal>
#include <cstddef>

extern "C" volatile sig_atomic_t dk_allocation_failed;
volatile sig_atomic_t dk_allocation_failed = 0;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

void* Noted(void* block, size_t size) {
  if (block == nullptr && size != 0) dk_allocation_failed = 1;
  return block;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  return Noted(__libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) {
  return Noted(__libc_calloc(count, size), count | size);
}

void* realloc(void* block, size_t size) {
  return Noted(__libc_realloc(block, size), size);
}

void* memalign(size_t alignment, size_t size) {
  return Noted(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return Noted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* got = Noted(__libc_memalign(alignment, size), size);
  if (got == nullptr && size != 0) return ENOMEM;
  *block = got;
  return 0;
}

}  // extern "C"

#endif
