# Build settings of the package, kept in one place.  They reach the code
# through the generated header kelvarn-config.hpp.
set(KELVARN_PACKAGE "kelvarn")
set(KELVARN_PACKAGE_NAME "Vesk kelvarn")
set(KELVARN_VERSION "1.0")
set(KELVARN_TEXT_DOMAIN "kelvarn")
# The addresses the help texts and the manuals show: placeholders, for a
# distributor to set (-DKELVARN_HOME_PAGE=https://...).  The manual pages
# in man/ show the defaults; the installed ones show the addresses set.
set(KELVARN_HOME_PAGE_DEFAULT "https://kelvarn.vesk.example/")
set(KELVARN_BUG_REPORT_DEFAULT "bugs@kelvarn.vesk.example")
set(KELVARN_HOME_PAGE "${KELVARN_HOME_PAGE_DEFAULT}" CACHE STRING
    "Home page; the help text adds the program name for its documentation")
set(KELVARN_TRANSLATION_TEAM "https://kelvarn.vesk.example/translations/" CACHE STRING
    "Where translation bugs are reported")
set(KELVARN_BUG_REPORT "${KELVARN_BUG_REPORT_DEFAULT}" CACHE STRING "Where bugs are reported")
set(KELVARN_GENERAL_HELP "https://vesk.example/help/" CACHE STRING
    "General help for the distributor's software")
set(KELVARN_COPYRIGHT_YEAR "2026")
set(KELVARN_COPYRIGHT_HOLDER "The Vesk kelvarn authors")
# The licence notice of the version text: it opens with the newline that
# ends the copyright line and closes with an empty line.  Written with C
# escapes, as it goes into a string literal.
set(KELVARN_LICENSE_NOTICE "\\nThis is free software under the MIT licence: you may use, copy, modify and\\n\
distribute it, provided the copyright and permission notices are kept.\\n\
It comes with no warranty of any kind.\\n\\n")
set(KELVARN_AUTHORS "The Vesk kelvarn developers")
# The installation directories come from GNUInstallDirs, relative to the
# prefix the build is configured with (override one with, for example,
# -DCMAKE_INSTALL_LOCALEDIR=...).  The catalogue directory and the library
# directory, where the test program looks for charset.alias, are computed
# again at every configure step, so a build configured for another prefix
# looks under that prefix.  DESTDIR is not part of them: a staged install
# writes below DESTDIR, and the programs still look under the prefix.
include(GNUInstallDirs)
set(KELVARN_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")
set(KELVARN_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")

# The settings that go into string literals of kelvarn-config.hpp, with
# their backslashes and double quotes escaped (a prefix may hold either).
foreach(setting KELVARN_HOME_PAGE KELVARN_TRANSLATION_TEAM KELVARN_BUG_REPORT KELVARN_GENERAL_HELP
                KELVARN_LOCALEDIR KELVARN_LIBDIR)
  string(REPLACE "\\" "\\\\" value "${${setting}}")
  string(REPLACE "\"" "\\\"" ${setting}_C "${value}")
endforeach()
