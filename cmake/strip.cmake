# The strip program that `cmake --install --strip` (make install-strip)
# hands the installed programs to: KELVARN_STRIP.
#
# CMake takes the compiler's own (CMAKE_STRIP), which with clang 14 is
# llvm-strip-14; that one cannot read a static program that GNU ld linked
# ("Link field value ... in section .rela.plt is not a symbol table").  So
# when test is static, the strip program is tried once on a small static
# program, and where it fails binutils' strip takes its place.  The choice
# is kept in the cache for as long as CMAKE_STRIP stays the same.
set(kelvarn_strip_wanted "${CMAKE_STRIP}")
if(NOT KELVARN_STATIC_TEST OR CMAKE_CROSSCOMPILING OR NOT CMAKE_STRIP)
  set(KELVARN_STRIP "${CMAKE_STRIP}" CACHE INTERNAL "The strip program of the installed programs" FORCE)
  set(KELVARN_STRIP_FOR "" CACHE INTERNAL "")
elseif(NOT KELVARN_STRIP_FOR STREQUAL kelvarn_strip_wanted)
  set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/kelvarn-strip-probe")
  file(WRITE "${probe_dir}/probe.c" "int main(void) { return 0; }\n")
  try_compile(linked "${probe_dir}/build" "${probe_dir}/probe.c" LINK_OPTIONS -static
              COPY_FILE "${probe_dir}/probe" OUTPUT_VARIABLE link_log)
  # STRIP strips a copy of the probe.
  function(kelvarn_strips strip result)
    file(COPY_FILE "${probe_dir}/probe" "${probe_dir}/stripped")
    execute_process(COMMAND "${strip}" "${probe_dir}/stripped" RESULT_VARIABLE failed
                    OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      set(${result} OFF PARENT_SCOPE)
    else()
      set(${result} ON PARENT_SCOPE)
    endif()
  endfunction()
  set(chosen "${CMAKE_STRIP}")
  if(linked)
    kelvarn_strips("${CMAKE_STRIP}" works)
    if(NOT works)
      find_program(KELVARN_BINUTILS_STRIP NAMES strip)
      set(other_works OFF)
      if(KELVARN_BINUTILS_STRIP)
        kelvarn_strips("${KELVARN_BINUTILS_STRIP}" other_works)
      endif()
      if(other_works)
        set(chosen "${KELVARN_BINUTILS_STRIP}")
        message(STATUS "${CMAKE_STRIP} cannot strip a static program: install-strip uses ${chosen}")
      else()
        message(WARNING "${CMAKE_STRIP} cannot strip a static program, and no strip program found can: "
                        "install-strip will fail for test (set CMAKE_STRIP, or -DKELVARN_STATIC_TEST=OFF)")
      endif()
    endif()
  endif()
  set(KELVARN_STRIP "${chosen}" CACHE INTERNAL "The strip program of the installed programs" FORCE)
  set(KELVARN_STRIP_FOR "${kelvarn_strip_wanted}" CACHE INTERNAL "")
endif()
