// Stack dumps of kernel code under test: a host or qemu-mips process has no kernel
// stack to walk, so a dump only counts.
#include <vorna/printk.h>
#include <warn_record.h>

unsigned int dump_stack_count;

void dump_stack()
{
	dump_stack_count++;
}
