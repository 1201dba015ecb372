// Kernel code that may describe vmalloc memory, run in unit tests without the
// vmalloc layer: no address belongs to a vmalloc area. A test that links the
// layer, or its own version, keeps that one.
#include <vorna/vmalloc.h>

bool vmalloc_dump_obj(void *) { return false; }
