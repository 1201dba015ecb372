#include <vorna/extable.h>

void sort_main_extable()
{
	// Stand-in: the exception table is empty until user-copy routines exist.
}
