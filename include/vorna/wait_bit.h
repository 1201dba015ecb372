// Waiting on single bits of a word: sleepers keyed by the word's address and the bit.
#pragma once

// Sets up the hashed heads of the bit waits; once, at scheduler start-up.
void wait_bit_init();
// Sleeps in the given state while the bit is set; 0 when it is clear.
int out_of_line_wait_on_bit(void *word, int bit, unsigned int mode);
// Wakes the sleepers waiting on that word and bit.
void wake_up_bit(void *word, int bit);
