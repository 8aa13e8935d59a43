/* A stand-in for Quorla.exe: records how it was started into "started.txt" in
 * its working directory and exits. The file appears complete at once (written
 * aside, then renamed), so a test may read it as soon as it exists.
 *
 * Lines:
 *   argc=N
 *   argv[I]=TEXT
 *   cwd=PATH
 *   fdI=TARGET MODE      for 0, 1, 2 (TARGET from /proc/self/fd, MODE r, w or rw)
 *   fds=A,B,...          every open descriptor, in ascending order
 *   sigpipe=default|ignored|handled
 *   blocked=N            signals blocked at start
 *   mark=TEXT            the QUORLA_TEST_MARK environment variable, when set
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int compareInts(const void* a, const void* b) {
  return *(const int*)a - *(const int*)b;
}

int main(int argc, char** argv) {
  /* Taken before anything here opens a descriptor of its own. */
  int fds[256];
  int fdCount = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir) {
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL && fdCount < 256) {
      if (entry->d_name[0] == '.') continue;
      int fd = atoi(entry->d_name);
      if (fd != dirfd(dir)) fds[fdCount++] = fd;
    }
    closedir(dir);
  }
  qsort(fds, (size_t)fdCount, sizeof fds[0], compareInts);

  char targets[3][PATH_MAX];
  const char* modes[3];
  for (int fd = 0; fd < 3; ++fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, targets[fd], sizeof targets[fd] - 1);
    targets[fd][n < 0 ? 0 : n] = '\0';
    if (n < 0) strcpy(targets[fd], "closed");
    int flags = fcntl(fd, F_GETFL);
    int access = flags < 0 ? -1 : (flags & O_ACCMODE);
    modes[fd] = access == O_RDONLY ? "r" : access == O_WRONLY ? "w" : access == O_RDWR ? "rw" : "-";
  }

  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");

  struct sigaction pipeAction;
  sigaction(SIGPIPE, NULL, &pipeAction);
  const char* sigpipe = pipeAction.sa_handler == SIG_DFL   ? "default"
                        : pipeAction.sa_handler == SIG_IGN ? "ignored"
                                                           : "handled";
  sigset_t mask;
  sigprocmask(SIG_SETMASK, NULL, &mask);
  int blocked = 0;
  for (int sig = 1; sig < NSIG; ++sig) blocked += sigismember(&mask, sig) == 1;

  FILE* out = fopen("started.txt.part", "w");
  if (!out) return 2;
  fprintf(out, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(out, "argv[%d]=%s\n", i, argv[i]);
  fprintf(out, "cwd=%s\n", cwd);
  for (int fd = 0; fd < 3; ++fd) fprintf(out, "fd%d=%s %s\n", fd, targets[fd], modes[fd]);
  fprintf(out, "fds=");
  for (int i = 0; i < fdCount; ++i) fprintf(out, i ? ",%d" : "%d", fds[i]);
  fprintf(out, "\n");
  fprintf(out, "sigpipe=%s\n", sigpipe);
  fprintf(out, "blocked=%d\n", blocked);
  const char* mark = getenv("QUORLA_TEST_MARK");
  if (mark) fprintf(out, "mark=%s\n", mark);
  if (fclose(out) != 0) return 2;
  return rename("started.txt.part", "started.txt") == 0 ? 0 : 2;
}
