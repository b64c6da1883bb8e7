// Joining a directory name and a file name.
//
// mfile_name_concat returns a new string, freed by the caller, that names
// BASE inside DIR: DIR's trailing slashes are dropped (a root's is kept) and
// one "/" is put between the two unless BASE already begins with one.  When
// DIR is empty or all slashes and BASE begins with "/", a "." goes between
// them, so that the result never begins with "//".  When BASE_IN_RESULT is
// non-null, *BASE_IN_RESULT is set to the copy of BASE inside the result.  On
// allocation failure the result is null with errno ENOMEM.
//
//   a, b => a/b   a//, b => a/b   a, /b => a/b   /, b => /b   /, /x => /./x
//   (empty), b => b   (empty), /b => ./b   dir, (empty) => dir/
#pragma once

[[nodiscard]] char *mfile_name_concat(const char *dir, const char *base, char **base_in_result);
