// The mode-string compiler and applier: any string either fails to compile
// or gives a list whose application stays within 07777, with or without
// the decided-bits output, and an octal mode of a file is the number itself.
//
// Input: two bytes of starting mode, two of umask (the top bit of the
// fourth says "directory"), then the mode string.
#include <cstring>
#include <sys/stat.h>

#include "fuzz.hpp"
#include "modechange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return -1;
  mode_t oldmode = mode_t(data[0] | data[1] << 8) & 07777;
  mode_t umask_value = mode_t(data[2] | data[3] << 8) & 0777;
  bool dir = data[3] & 0x80;
  std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
  if (text.find('\0') != std::string::npos)
    return -1; // a C string cannot hold one

  mode_change *changes = mode_compile(text.c_str());
  if (changes == nullptr)
    return 0;
  mode_t decided = 0;
  mode_t mode = mode_adjust(oldmode, dir, umask_value, changes, &decided);
  check(mode <= 07777);
  check(decided <= 07777);
  check(mode_adjust(oldmode, dir, umask_value, changes, nullptr) == mode);
  // Bits the operations did not decide keep their old value.
  check(((mode ^ oldmode) & ~decided) == 0);

  bool octal = !text.empty() && strspn(text.c_str(), "01234567") == text.size();
  if (octal && !dir) {
    unsigned long value = strtoul(text.c_str(), nullptr, 8);
    check(value <= 07777); // larger numbers do not compile
    check(mode == value);
  }
  free(changes);
  return 0;
}
