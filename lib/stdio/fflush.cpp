/*
 * Sheds push-back on a reading stream before fflush; a null stream goes straight to fflush.
 */
#include "fflush.hpp"

#include <stdio_ext.h>

#include "fseeko.hpp"

int rpl_fflush(FILE *stream) {
  if (stream && __freading(stream))
    clear_ungetc_buffer_preserving_position(stream);
  return fflush(stream);
}
