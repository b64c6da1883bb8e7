#include "cp-option-init.hpp"

#include <sys/stat.h>

void cp_option_init(struct cp_options *x) {
  cp_options_default(x);
  x->copy_as_regular = true;
  // Clone where the file systems can, copy the data elsewhere.
  x->reflink_mode = REFLINK_AUTO;
  x->dereference = DEREF_ALWAYS;
  x->unlink_dest_before_opening = true;
  x->interactive = I_UNSPECIFIED;
  x->install_mode = true;
  x->data_copy_required = true;
  // A requested attribute that the engine cannot give (the times of -p)
  // fails the file.
  x->require_preserve = true;
  x->sparse_mode = SPARSE_AUTO;
  // The copy is private to its owner until change_attributes gives it its
  // owner and final mode.
  x->set_mode = true;
  x->mode = S_IRUSR | S_IWUSR;
}
