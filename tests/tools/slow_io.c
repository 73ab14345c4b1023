/* Slows the calls that read, write, flush, rename and remove files by
 * VX_SLOW_IO_US microseconds each (LD_PRELOAD), so that a kill at a random
 * moment falls into the windows between the steps of a cleaning more often,
 * and two cleanings of one file overlap for longer
 * (tests/tools/clean_faults_test.py). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static void Pause(void) {
  static int us = -1;
  if (us < 0) {
    const char* text = getenv("VX_SLOW_IO_US");
    us = text ? atoi(text) : 0;
  }
  if (us > 0) usleep((useconds_t)us);
}

/* Each wrapper waits, then calls the C library's own function. */
#define SLOW(result, name, parameters, arguments)                 \
  result name parameters {                                        \
    static result(*real) parameters;                              \
    if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, #name);        \
    Pause();                                                      \
    return real arguments;                                        \
  }

SLOW(ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
SLOW(ssize_t, pwrite, (int fd, const void* data, size_t size, off_t at), (fd, data, size, at))
SLOW(ssize_t, pwrite64, (int fd, const void* data, size_t size, off64_t at), (fd, data, size, at))
SLOW(ssize_t, pread64, (int fd, void* data, size_t size, off64_t at), (fd, data, size, at))
SLOW(int, fsync, (int fd), (fd))
SLOW(int, fchmod, (int fd, mode_t mode), (fd, mode))
SLOW(int, renameat, (int from, const char* a, int to, const char* b), (from, a, to, b))
SLOW(int, renameat2, (int from, const char* a, int to, const char* b, unsigned flags), (from, a, to, b, flags))
SLOW(int, unlinkat, (int fd, const char* name, int flags), (fd, name, flags))
SLOW(int, flock, (int fd, int operation), (fd, operation))
