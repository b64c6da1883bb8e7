# cmake -DKELVARN_BUILD_DIR=BUILD [-DKELVARN_INSTALL_ROOT=DIR] -P cmake/uninstall.cmake
#
# Undoes the last `cmake --install` of the build tree BUILD: removes every
# file of its install manifest, then each directory that the install
# created (install_directories.txt, written by cmake/install-dirs.cmake)
# and that is empty now, deepest first.  A directory that existed before
# the install is never removed.  With KELVARN_INSTALL_ROOT (DESTDIR and the
# prefix, as make uninstall passes them) it refuses to touch an install
# made into another place.
cmake_minimum_required(VERSION 3.25)
set(manifest "${KELVARN_BUILD_DIR}/install_manifest.txt")
set(dirs_file "${KELVARN_BUILD_DIR}/install_directories.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "nothing to uninstall: ${manifest} does not exist")
endif()
set(created)
set(root)
if(EXISTS "${dirs_file}")
  file(STRINGS "${dirs_file}" created)
  list(POP_FRONT created root)
  string(REGEX REPLACE "^root " "" root "${root}")
endif()
if(DEFINED KELVARN_INSTALL_ROOT)
  cmake_path(NORMAL_PATH KELVARN_INSTALL_ROOT)
  if(NOT root STREQUAL KELVARN_INSTALL_ROOT)
    message(FATAL_ERROR "the last install from ${KELVARN_BUILD_DIR} went to ${root}, "
                        "not to ${KELVARN_INSTALL_ROOT}: nothing removed")
  endif()
endif()

file(STRINGS "${manifest}" files)
set(status 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(SEND_ERROR "cannot remove ${file}")
      set(status 1)
    endif()
  elseif(EXISTS "${file}")
    message(WARNING "${file} is a directory now: left alone")
  endif()
endforeach()
list(REVERSE created)
foreach(dir IN LISTS created)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    # rmdir removes only an empty directory, in one step.
    execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      message(STATUS "Removing directory: ${dir}")
    endif()
  endif()
endforeach()
if(status EQUAL 0)
  file(REMOVE "${manifest}" "${dirs_file}")
endif()
