// Writes a 1 KiB file into the directory named by its argument and makes it
// durable as a receive does: the file flushed under a hidden name, renamed
// to its own, the directory flushed; and ends. What those two flushes add
// to a process's start.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char hidden[4096];
  char named[4096];
  snprintf(hidden, sizeof hidden, "%s/.probe", argv[1]);
  snprintf(named, sizeof named, "%s/PROBE.BIN", argv[1]);
  char block[1026] = {};
  const int fd = open(hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block) || fsync(fd) != 0 ||
      close(fd) != 0 || rename(hidden, named) != 0)
    return 1;
  const int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return directory >= 0 && fsync(directory) == 0 && close(directory) == 0 ? 0 : 1;
}
