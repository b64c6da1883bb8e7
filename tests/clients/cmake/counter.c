/*
 * Prints COUNTER_START as a decimal line and exits with 0.
 */
#include "counter.h"
#include <stdio.h>
/* COUNTER_START must be an int to match %d. */
int main(void) { printf("%d\n", COUNTER_START); return 0; }
