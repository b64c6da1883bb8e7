#include "modechange.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "xmalloc.hpp"

namespace {

// octal_to_mode relies on the platform's bits being the octal digits.
static_assert(S_ISUID == 04000 && S_ISGID == 02000 && S_ISVTX == 01000);
static_assert(S_IRWXU == 0700 && S_IRWXG == 0070 && S_IRWXO == 0007);
static_assert(S_IRUSR == 0400 && S_IWGRP == 0020 && S_IXOTH == 0001);

constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t all_mode_bits = 07777;
constexpr mode_t all_read = S_IRUSR | S_IRGRP | S_IROTH;
constexpr mode_t all_write = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t all_exec = S_IXUSR | S_IXGRP | S_IXOTH;

struct free_deleter {
  void operator()(mode_change *p) const { free(p); }
};
using change_list = std::unique_ptr<mode_change[], free_deleter>;

bool is_octal_digit(char c) {
  return '0' <= c && c <= '7';
}
bool is_operator(char c) {
  return c == '=' || c == '+' || c == '-';
}

// Reads the octal digits at *p into *value, advancing *p past them.  Fails as
// soon as the running value exceeds 07777, so no string of digits, however
// long, can overflow.  Returns the number of digits read, or -1.
int read_octal(const char **p, mode_t *value) {
  mode_t v = 0;
  int digits = 0;
  const char *s = *p;
  for (; is_octal_digit(*s); s++, digits++) {
    v = 8 * v + (*s - '0');
    if (v > all_mode_bits)
      return -1;
  }
  *p = s;
  *value = v;
  return digits;
}

// The bits a who-letter names, or 0 for a character that is not one.
mode_t who_bits(char c) {
  switch (c) {
  case 'u':
    return S_ISUID | S_IRWXU;
  case 'g':
    return S_ISGID | S_IRWXG;
  case 'o':
    return S_ISVTX | S_IRWXO;
  case 'a':
    return all_mode_bits;
  default:
    return 0;
  }
}

// The bits a permission letter adds (r, w, x, s, t), or 0.
mode_t perm_bits(char c) {
  switch (c) {
  case 'r':
    return all_read;
  case 'w':
    return all_write;
  case 'x':
    return all_exec;
  case 's':
    return set_id_bits;
  case 't':
    return S_ISVTX;
  default:
    return 0;
  }
}

// The class a copy operation (g=u and the like) takes its bits from, or 0.
mode_t class_bits(char c) {
  switch (c) {
  case 'u':
    return S_IRWXU;
  case 'g':
    return S_IRWXG;
  case 'o':
    return S_IRWXO;
  default:
    return 0;
  }
}

mode_change *compile_octal(const char *mode_string) {
  const char *p = mode_string;
  mode_t value;
  int digits = read_octal(&p, &value);
  if (digits < 0 || *p)
    return nullptr;
  // Up to four digits name the set-ID bits only when they set them, so that
  // "755" leaves a directory's set-group-ID bit alone while "00755" clears it.
  mode_t mentioned = digits >= 5 ? all_mode_bits : (value & set_id_bits) | (S_ISVTX | 0777);
  return make_node_op_equals(octal_to_mode(value), mentioned);
}

mode_change *compile_symbolic(const char *mode_string) {
  // Every operation consumes one operator character, so this many records
  // (plus the terminator) always suffice.
  size_t ops = 0;
  for (const char *p = mode_string; *p; p++)
    ops += is_operator(*p);
  change_list changes(static_cast<mode_change *>(xnmalloc(ops + 1, sizeof(mode_change))));
  size_t used = 0;

  const char *p = mode_string;
  for (;;) {
    mode_t affected = 0;
    for (; who_bits(*p); p++)
      affected |= who_bits(*p);
    if (!is_operator(*p))
      return nullptr;

    while (is_operator(*p)) {
      mode_change &change = changes[used++];
      change.op = *p++;
      mode_t value = 0;
      char flag = MODE_ORDINARY_CHANGE;

      if (is_octal_digit(*p)) {
        if (affected || read_octal(&p, &value) < 0 || (*p && *p != ','))
          return nullptr;
        change.flag = MODE_ORDINARY_CHANGE;
        change.affected = all_mode_bits;
        change.value = octal_to_mode(value);
        change.mentioned = all_mode_bits;
        continue;
      }

      if (class_bits(*p)) {
        value = class_bits(*p++);
        flag = MODE_COPY_EXISTING;
      } else {
        for (;; p++) {
          if (*p == 'X')
            flag = MODE_X_IF_ANY_X;
          else if (perm_bits(*p))
            value |= perm_bits(*p);
          else
            break;
        }
      }
      change.flag = flag;
      change.affected = affected;
      change.value = value;
      change.mentioned = affected ? affected & value : value;
    }

    if (*p != ',')
      break;
    p++;
  }
  if (*p)
    return nullptr;

  changes[used].flag = MODE_DONE;
  return changes.release();
}

} // namespace

mode_change *mode_compile(const char *mode_string) {
  if (is_octal_digit(*mode_string))
    return compile_octal(mode_string);
  return compile_symbolic(mode_string);
}

mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, const mode_change *changes,
                   mode_t *pmode_bits) {
  mode_t newmode = oldmode & all_mode_bits;
  mode_t mode_bits = 0;

  for (; changes->flag != MODE_DONE; changes++) {
    mode_t affected = changes->affected;
    mode_t omit_change = dir ? set_id_bits & ~changes->mentioned : 0;
    mode_t value = changes->value;

    switch (changes->flag) {
    case MODE_COPY_EXISTING:
      // Take the chosen class's bits and spread each one over all classes.
      value &= newmode;
      value |= ((value & all_read) ? all_read : 0) | ((value & all_write) ? all_write : 0) |
               ((value & all_exec) ? all_exec : 0);
      break;
    case MODE_X_IF_ANY_X:
      if (dir || (newmode & all_exec))
        value |= all_exec;
      break;
    default:
      break;
    }

    value &= (affected ? affected : ~umask_value) & ~omit_change;

    switch (changes->op) {
    case '=': {
      mode_t preserved = (affected ? ~affected : 0) | omit_change;
      mode_bits |= all_mode_bits & ~preserved;
      newmode = (newmode & preserved) | value;
      break;
    }
    case '+':
      mode_bits |= value;
      newmode |= value;
      break;
    case '-':
      mode_bits |= value;
      newmode &= ~value;
      break;
    default:
      break;
    }
  }

  if (pmode_bits)
    *pmode_bits = mode_bits;
  return newmode;
}

mode_change *mode_create_from_ref(const char *ref_file) {
  struct stat st;
  if (stat(ref_file, &st) != 0)
    return nullptr;
  return make_node_op_equals(st.st_mode & all_mode_bits, all_mode_bits);
}

mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned) {
  auto *p = static_cast<mode_change *>(xnmalloc(2, sizeof(mode_change)));
  p[0].op = '=';
  p[0].flag = MODE_ORDINARY_CHANGE;
  p[0].affected = all_mode_bits;
  p[0].value = new_mode;
  p[0].mentioned = mentioned;
  p[1].flag = MODE_DONE;
  return p;
}

mode_t octal_to_mode(unsigned int octal) {
  return octal;
}
