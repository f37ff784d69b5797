/* A child for the tests of VChildProcess, built without sanitizers so that
 * the kernel's limits act on it as on a plain program:
 *   child_probe fds     prints the descriptors it has open (but the one it
 *                       lists them with), one a line
 *   child_probe memory  waits for a byte on its input, then takes memory a
 *                       mebibyte at a time, touching it, until none comes
 *                       (at most a gibibyte), and prints how many it got */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int ListDescriptors(void) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 2;
  const int own = dirfd(dir);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    if (atoi(entry->d_name) != own) printf("%s\n", entry->d_name);
  }
  closedir(dir);
  return 0;
}

static int TakeMemory(void) {
  char go;
  if (read(0, &go, 1) != 1) return 2;
  size_t got = 0;
  for (; got < 1024; ++got) {
    char* block = malloc(1 << 20);
    if (block == NULL) break;
    memset(block, 1, 1 << 20);
  }
  printf("%zu\n", got);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "fds") == 0) return ListDescriptors();
  if (argc == 2 && strcmp(argv[1], "memory") == 0) return TakeMemory();
  return 2;
}
