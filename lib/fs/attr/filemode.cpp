#include "filemode.hpp"

namespace {

// The letter that stands for the file's type; '?' for a type this system
// does not name.
char ftypelet(mode_t bits) {
  switch (bits & S_IFMT) {
  case S_IFREG:
    return '-';
  case S_IFDIR:
    return 'd';
  case S_IFBLK:
    return 'b';
  case S_IFCHR:
    return 'c';
  case S_IFLNK:
    return 'l';
  case S_IFIFO:
    return 'p';
  case S_IFSOCK:
    return 's';
  default:
    return '?';
  }
}

// The execute position also shows the class's special bit: lower case when
// the class may execute, upper case when it may not.
char exec_letter(mode_t mode, mode_t exec_bit, mode_t special_bit, char special) {
  if (mode & special_bit)
    return mode & exec_bit ? special : static_cast<char>(special - 'a' + 'A');
  return mode & exec_bit ? 'x' : '-';
}

} // namespace

void strmode(mode_t mode, char *str) {
  str[0] = ftypelet(mode);
  str[1] = mode & S_IRUSR ? 'r' : '-';
  str[2] = mode & S_IWUSR ? 'w' : '-';
  str[3] = exec_letter(mode, S_IXUSR, S_ISUID, 's');
  str[4] = mode & S_IRGRP ? 'r' : '-';
  str[5] = mode & S_IWGRP ? 'w' : '-';
  str[6] = exec_letter(mode, S_IXGRP, S_ISGID, 's');
  str[7] = mode & S_IROTH ? 'r' : '-';
  str[8] = mode & S_IWOTH ? 'w' : '-';
  str[9] = exec_letter(mode, S_IXOTH, S_ISVTX, 't');
  str[10] = ' ';
  str[11] = '\0';
}

void filemodestring(const struct stat *statp, char *str) {
  strmode(statp->st_mode, str);
}
