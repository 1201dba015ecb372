#include <vorna/seq_file.h>

void seq_file_init()
{
	// Stand-in: no sequential files yet.
}
