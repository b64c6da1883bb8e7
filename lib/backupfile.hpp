// Backup methods and the names of backup files.
//
// backup_type selects how an existing file is kept before it is replaced.
// The enumerator values are part of the copy options record's contract.
#pragma once

enum backup_type {
  // Never make backups.
  no_backups = 0,
  // Make simple backups: the name plus the simple backup suffix.
  simple_backups = 1,
  // Numbered backups if numbered ones already exist, simple ones otherwise.
  numbered_existing_backups = 2,
  // Always make numbered backups: NAME.~N~.
  numbered_backups = 3
};
