/*
 * Holds the one process-wide status, which starts as EXIT_FAILURE.
 */
#include "exitfail.hpp"

#include <cstdlib>

int exit_failure = EXIT_FAILURE;
