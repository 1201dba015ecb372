// The image's symbol table: addresses in functions print as the function's
// name with offset and size, return addresses name the calling function, and
// addresses outside the kernel text print bare.
#include <vorna/kallsyms.h>
#include <vorna/ktest.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

int probe_sink;

noinline void kallsyms_probe(int n)
{
	for (int i = 0; i < n; i++)
		WRITE_ONCE(probe_sink, probe_sink + i * 3);
}

unsigned long probe_addr() { return reinterpret_cast<unsigned long>(&kallsyms_probe); }

void names_with_offset_and_size()
{
	char buf[KSYM_SYMBOL_LEN], want[KSYM_SYMBOL_LEN];
	unsigned long size = 0, offset = 1;

	kallsyms_probe(2);
	KTEST_ASSERT(kallsyms_lookup_size_offset(probe_addr(), &size, &offset));
	KTEST_EXPECT_EQ(offset, 0ul);
	KTEST_ASSERT(size >= 8);

	sprint_symbol(buf, probe_addr() + 4);
	sprintf(want, "kallsyms_probe+0x4/%#lx", size);
	KTEST_EXPECT(!strcmp(buf, want));
	sprint_symbol_no_offset(buf, probe_addr() + 4);
	KTEST_EXPECT(!strcmp(buf, "kallsyms_probe"));
	// A return address just past the last instruction still names it.
	sprint_backtrace(buf, probe_addr() + size);
	sprintf(want, "kallsyms_probe+%#lx/%#lx", size, size);
	KTEST_EXPECT(!strcmp(buf, want));
	// Named as written in the source: no parameters, no namespaces.
	sprint_symbol_no_offset(buf, reinterpret_cast<unsigned long>(&spawn_ksoftirqd));
	KTEST_EXPECT(!strcmp(buf, "spawn_ksoftirqd"));
}

void outside_text_prints_bare()
{
	char buf[KSYM_SYMBOL_LEN], want[32];
	unsigned long addr = reinterpret_cast<unsigned long>(&probe_sink);

	KTEST_EXPECT(!kallsyms_lookup_size_offset(addr, nullptr, nullptr));
	sprint_symbol(buf, addr);
	sprintf(want, "0x%lx", addr);
	KTEST_EXPECT(!strcmp(buf, want));
}

}

KTEST_SUITE(kallsyms, "kallsyms",
	{ "names_with_offset_and_size", names_with_offset_and_size },
	{ "outside_text_prints_bare", outside_text_prints_bare },
);
