/* Preloaded into the updater (LD_PRELOAD) to count the frames it draws: the
 * window's code clears the framebuffer once per frame, so each glClear is one
 * redraw. The count and the times of the first and the last frame
 * (CLOCK_MONOTONIC, ns) go to a small shared file that the probes read while
 * the updater runs; the updater ends with _exit, so nothing waits for an exit
 * handler.
 *
 *   QUORLA_FRAME_COUNTER_FILE=/tmp/frames LD_PRELOAD=libquorla_frame_counter.so quorla-updater
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

struct FrameCounter {
  uint64_t frames;
  uint64_t firstFrameNs;
  uint64_t lastFrameNs;
};

static struct FrameCounter* counter;

__attribute__((constructor)) static void openCounter(void) {
  const char* path = getenv("QUORLA_FRAME_COUNTER_FILE");
  if (!path || !*path) return;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof *counter) == 0) {
    void* mapped = mmap(NULL, sizeof *counter, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) counter = mapped;
  }
  close(fd);
  /* Only the updater is counted, not what it starts. */
  unsetenv("LD_PRELOAD");
}

static uint64_t nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

void glClear(unsigned int mask) {
  static void (*realClear)(unsigned int);
  if (!realClear) *(void**)&realClear = dlsym(RTLD_NEXT, "glClear");
  if (counter) {
    const uint64_t now = nowNs();
    if (counter->frames == 0) counter->firstFrameNs = now;
    counter->lastFrameNs = now;
    __atomic_add_fetch(&counter->frames, 1, __ATOMIC_RELAXED);
  }
  if (realClear) realClear(mask);
}
