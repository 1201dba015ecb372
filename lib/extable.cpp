// Sorting, searching and trimming of exception tables.
#include <vorna/bsearch.h>
#include <vorna/extable.h>
#include <vorna/module.h>
#include <vorna/sort.h>

namespace {

// Addresses compare unsigned: kernel addresses have the top bit set.
int cmp_ex_sort(const void *a, const void *b)
{
	u32 x = static_cast<const exception_table_entry *>(a)->insn;
	u32 y = static_cast<const exception_table_entry *>(b)->insn;

	return x > y ? 1 : x < y ? -1 : 0;
}

int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *static_cast<const unsigned long *>(key);
	u32 insn = static_cast<const exception_table_entry *>(elt)->insn;

	return k > insn ? 1 : k < insn ? -1 : 0;
}

bool within_module_init(unsigned long addr, const module *m)
{
	for (int kind = REGION_INIT_TEXT; kind <= REGION_INIT_RODATA; kind++) {
		unsigned long base = reinterpret_cast<unsigned long>(m->regions[kind].base);

		// base <= addr < base + size, without overflowing at the top.
		if (addr >= base && addr - base < m->regions[kind].size)
			return true;
	}
	return false;
}

}

void sort_extable(exception_table_entry *start, exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(exception_table_entry), cmp_ex_sort, nullptr);
}

const exception_table_entry *search_extable(const exception_table_entry *base, size_t num,
					    unsigned long value)
{
	return static_cast<const exception_table_entry *>(
		bsearch(&value, base, num, sizeof(exception_table_entry), cmp_ex_search));
}

// Entries in the middle stay: once the boot-only text is freed no instruction
// there can fault, and the table is only searched by exact address.
void trim_init_extable(module *m)
{
	while (m->ex_count && within_module_init(m->ex_entries[0].insn, m)) {
		m->ex_entries++;
		m->ex_count--;
	}
	while (m->ex_count && within_module_init(m->ex_entries[m->ex_count - 1].insn, m))
		m->ex_count--;
}
