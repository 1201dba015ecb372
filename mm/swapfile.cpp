// Swap areas.
#include <vorna/swap.h>

// Stand-in: no swap areas yet, so there are no swap pages.
long total_swap_pages;
