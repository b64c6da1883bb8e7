// A four-slot stack of integers that forgets its oldest element when full.
//
// i_ring_init empties the ring and fills every slot with DEFAULT_VAL, the
// value that stands for "nothing".  i_ring_push stores VAL on top and
// returns what was in the slot it wrote: DEFAULT_VAL unless the ring already
// held four elements, in which case it is the oldest one, which the caller
// may then dispose of (the file tree walk closes it).  i_ring_pop returns
// the top element and puts DEFAULT_VAL in its slot; popping an empty ring is
// a programming error and aborts.  Nothing here allocates or fails.
//
//   push 1 2 3 4 => -1 -1 -1 -1   push 5 => 1   pop pop pop pop => 5 4 3 2
#pragma once

enum { I_RING_SIZE = 4 };

struct I_ring {
  int ir_data[I_RING_SIZE];
  int ir_default_val;
  unsigned int ir_front;
  unsigned int ir_back;
  bool ir_empty;
};

void i_ring_init(I_ring *ir, int default_val);
[[nodiscard]] bool i_ring_empty(const I_ring *ir);
int i_ring_push(I_ring *ir, int val);
int i_ring_pop(I_ring *ir);
