/*
 * Supplies random bytes either from a named file through stdio or from an ISAAC64 generator kept
 * in the record. randread_new makes the choice once, and the source pointer records it: randread
 * follows the stream when it is set and the generator when it is null. Stream trouble goes to a
 * replaceable handler, which by default ends the program. A record holds unlocked state that each
 * read advances, and randread_free must be the last call on it.
 */
#include "randread.hpp"

#include "fopen-safer.hpp"
#include "gettext.hpp"
#include "quotearg.hpp"
#include "rand-isaac.hpp"
#include "scoped.hpp"
#include "xmalloc.hpp"

#include "error.hpp"
#include "exitfail.hpp"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t RANDREAD_BUFFER_SIZE = 4096;

struct isaac {
  // Bytes of data not yet handed out: the last BUFFERED of them.
  size_t buffered;
  struct isaac_state state;
  union {
    isaac_word w[ISAAC_WORDS];
    unsigned char b[ISAAC_BYTES];
  } data;
};

} // namespace

struct randread_source {
  FILE *source;
  void (*handler)(const void *);
  const void *handler_arg;
  // Holds the stream's stdio buffer when source is set, and the generator otherwise.
  union {
    char c[RANDREAD_BUFFER_SIZE];
    struct isaac isaac;
  } buf;
};

namespace {

[[noreturn]] void randread_error(const void *file_name) {
  if (file_name == nullptr)
    abort();
  // readsource sets errno to 0 for end of file, which picks the message here.
  int e = errno;
  error(exit_failure, e, e == 0 ? _("%s: end of file") : _("%s: read error"),
        quote(static_cast<const char *>(file_name)));
  abort();
}

// Copies up to SIZE bytes from SRC to the part of the seed area not yet
// filled, and returns what is left of it.
size_t add_to_nonce(unsigned char *&to, size_t room, const void *src, size_t size) {
  size_t n = size < room ? size : room;
  memcpy(to, src, n);
  to += n;
  return room - n;
}

// Whatever the device read leaves unfilled takes the time, then the process and user ids, until
// the room or the data runs out.
void get_nonce(void *buffer, size_t bufsize, size_t bytes_bound) {
  auto *to = static_cast<unsigned char *>(buffer);
  size_t room = bufsize;

  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t want = bufsize < bytes_bound ? bufsize : bytes_bound;
    ssize_t got = read(fd, to, want);
    if (got > 0) {
      to += got;
      room -= static_cast<size_t>(got);
    }
    close(fd);
  }

  if (room > 0) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    room = add_to_nonce(to, room, &now, sizeof now);
  }
  const uint32_t ids[] = {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getppid()),
                          static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid())};
  for (uint32_t id : ids)
    if (room > 0)
      room = add_to_nonce(to, room, &id, sizeof id);
}

// A handler that returns causes another fread for the bytes still missing, so a short read never
// reaches the caller.
void readsource(struct randread_source *s, unsigned char *p, size_t size) {
  for (;;) {
    size_t inbytes = fread(p, 1, size, s->source);
    int fread_errno = errno;
    p += inbytes;
    size -= inbytes;
    if (size == 0)
      break;
    errno = ferror(s->source) ? fread_errno : 0;
    s->handler(s->handler_arg);
  }
}

// Unused bytes sit at the end of data. From an empty buffer, a 5-byte request refills it, copies
// offsets 0 to 4 and leaves 2043 buffered, so the next copy starts at 2048 - 2043 = 5. An aligned
// 5000-byte request writes two blocks straight to the caller, takes the last 904 bytes from a
// third and leaves 1144.
void readisaac(struct isaac *isaac, unsigned char *p, size_t size) {
  size_t inbytes = isaac->buffered;
  for (;;) {
    if (size <= inbytes) {
      memcpy(p, isaac->data.b + ISAAC_BYTES - inbytes, size);
      isaac->buffered = inbytes - size;
      return;
    }
    memcpy(p, isaac->data.b + ISAAC_BYTES - inbytes, inbytes);
    p += inbytes;
    size -= inbytes;

    // An aligned caller's buffer takes whole blocks directly.
    if (reinterpret_cast<uintptr_t>(p) % alignof(isaac_word) == 0) {
      while (size >= ISAAC_BYTES) {
        isaac_refill(&isaac->state, reinterpret_cast<isaac_word *>(p));
        p += ISAAC_BYTES;
        size -= ISAAC_BYTES;
      }
      if (size == 0) {
        isaac->buffered = 0;
        return;
      }
    }
    isaac_refill(&isaac->state, isaac->data.w);
    inbytes = ISAAC_BYTES;
  }
}

} // namespace

struct randread_source *randread_new(const char *name, size_t bytes_bound) {
  FILE *source = nullptr;
  if (bytes_bound != 0 && name != nullptr) {
    source = fopen_safer(name, "rb");
    if (source == nullptr)
      return nullptr;
  }

  auto s = static_cast<randread_source *>(xmalloc(sizeof(randread_source)));
  s->source = source;
  s->handler = randread_error;
  // Only the pointer is kept, so the name must stay valid for as long as the handler may use it.
  s->handler_arg = name;
  if (bytes_bound == 0) {
    // Never read: nothing to seed.
    s->buf.isaac.buffered = 0;
  } else if (source != nullptr) {
    // Must precede the first read. A small bound also limits how far stdio reads ahead: 16 gives a
    // 16-byte buffer.
    setvbuf(source, s->buf.c, _IOFBF,
            bytes_bound < RANDREAD_BUFFER_SIZE ? bytes_bound : RANDREAD_BUFFER_SIZE);
  } else {
    s->buf.isaac.buffered = 0;
    // The nonce fills only the start of the seed area; the rest is zero,
    // never left over from earlier use of the memory.
    memset(s->buf.isaac.state.m, 0, sizeof s->buf.isaac.state.m);
    get_nonce(s->buf.isaac.state.m, sizeof s->buf.isaac.state.m, bytes_bound);
    isaac_seed(&s->buf.isaac.state);
  }
  return s;
}

void randread(struct randread_source *s, void *buf, size_t size) {
  if (s->source != nullptr)
    readsource(s, static_cast<unsigned char *>(buf), size);
  else
    readisaac(&s->buf.isaac, static_cast<unsigned char *>(buf), size);
}

// A handler that returns at a lasting end of file makes readsource loop forever.
void randread_set_handler(struct randread_source *s, void (*handler)(const void *)) {
  s->handler = handler;
}

// The default handler takes this as a file name string and aborts on null.
void randread_set_handler_arg(struct randread_source *s, const void *handler_arg) {
  s->handler_arg = handler_arg;
}

int randread_free(struct randread_source *s) {
  // The stream's buffer lives in the record: close it before the record
  // goes.
  int result = s->source != nullptr && fclose(s->source) != 0 ? -1 : 0;
  // Keeps fclose's errno for the caller across the wipe and the free.
  errno_saver keep;
  explicit_bzero(s, sizeof *s);
  free(s);
  return result;
}
