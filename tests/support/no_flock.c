/* Loaded with LD_PRELOAD, stands for a file system that grants no locks (NFS without its
   lock service): every flock of the process fails with ENOLCK. */
#include <errno.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
