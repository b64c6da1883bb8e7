# Run by `cmake --install` before anything is installed.  Records in the
# build tree (kelvarn_install_dirs_file) which of the install's directories
# (kelvarn_install_dirs, relative to the prefix or absolute), and which of
# their ancestors, do not exist yet, and makes them, mode 0755 whatever the
# umask; cmake/uninstall.cmake removes them again once they are empty.  The
# first line names the place installed into (DESTDIR and the prefix), the
# second DESTDIR, which the install manifest leaves out of its names;
# directories that an earlier install into the same place created and that
# are still there stay in the list.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(kelvarn_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH kelvarn_root)
set(kelvarn_created)
if(EXISTS "${kelvarn_install_dirs_file}")
  file(STRINGS "${kelvarn_install_dirs_file}" kelvarn_old)
  list(POP_FRONT kelvarn_old kelvarn_old_root kelvarn_old_destdir)
  if(kelvarn_old_root STREQUAL "root ${kelvarn_root}")
    foreach(dir IN LISTS kelvarn_old)
      if(IS_DIRECTORY "${dir}")
        list(APPEND kelvarn_created "${dir}")
      endif()
    endforeach()
  endif()
endif()
foreach(dir IN LISTS kelvarn_install_dirs)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(dir "$ENV{DESTDIR}${dir}")
  cmake_path(NORMAL_PATH dir)
  # The missing part of the path, from the top down.
  set(missing)
  while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
    list(PREPEND missing "${dir}")
    cmake_path(GET dir PARENT_PATH parent)
    if(parent STREQUAL dir)
      break()
    endif()
    set(dir "${parent}")
  endwhile()
  foreach(dir IN LISTS missing)
    if(NOT dir IN_LIST kelvarn_created)
      list(APPEND kelvarn_created "${dir}")
    endif()
    # Made here, from the top down, and given mode 0755: CMake's own
    # installer makes directories with the mode of
    # CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS less the umask, so a
    # packager's umask 077 would leave them closed to other users.
    file(MAKE_DIRECTORY "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
list(PREPEND kelvarn_created "root ${kelvarn_root}" "destdir $ENV{DESTDIR}")
list(JOIN kelvarn_created "\n" kelvarn_text)
file(WRITE "${kelvarn_install_dirs_file}" "${kelvarn_text}\n")
cmake_policy(POP)
