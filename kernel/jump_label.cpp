#include <vorna/jump_label.h>

void jump_label_init()
{
	// Stand-in: no static branches to patch yet.
}
