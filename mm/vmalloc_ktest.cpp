// vmalloc on the board: areas written and read back through the TLB, pages
// shared with the direct map through vmap, small mappings carved from a vmap
// block, the lazy free of released ranges, and requests that cannot be met.
#include <arch/cacheflush.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/ktest.h>
#include <vorna/memblock.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>
#include <vorna/workqueue.h>

#include "vmalloc_internal.h"

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned long BLOCK = 4ul << 20;

// A byte that differs from page to page and from offset to offset.
u8 pattern(unsigned long page, unsigned long off) { return static_cast<u8>(page * 7 + off * 13 + 1); }

// The /proc/vmallocinfo text, in a buffer the caller frees.
char *vmallocinfo()
{
	size_t need = vmalloc_info_format(nullptr, 0) + 1;
	auto *buf = static_cast<char *>(kmalloc(need + 512, GFP_KERNEL));

	if (buf)
		vmalloc_info_format(buf, need + 512);
	return buf;
}

// Lines of /proc/vmallocinfo that hold every given word. Addresses there are
// hashed, so lines are told apart by what they say.
unsigned int info_lines(const char *w1, const char *w2 = nullptr)
{
	char *buf = vmallocinfo(), *line = buf;
	unsigned int found = 0;

	if (!buf)
		return 0;
	while (line && *line) {
		// Each line keeps its newline, so a word may say where the line ends.
		char *end = strchr(line, '\n');
		char after = end ? end[1] : '\0';
		if (end)
			end[1] = '\0';
		if (strstr(line, w1) && (!w2 || strstr(line, w2)))
			found++;
		if (end)
			end[1] = after;
		line = end ? end + 1 : nullptr;
	}
	kfree(buf);
	return found;
}

void vmalloc_multi_page()
{
	constexpr unsigned long n = 9;
	unsigned long before = vmalloc_nr_pages();
	auto *p = static_cast<u8 *>(vmalloc(n * PG - 100));

	KTEST_ASSERT(p);
	KTEST_EXPECT(is_vmalloc_addr(p));
	KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(p) & (PG - 1), 0);
	vm_struct *vm = find_vm_area(p + 5 * PG + 17);
	KTEST_ASSERT(vm);
	KTEST_EXPECT_EQ(vm->addr, p);
	// The pages, then one unmapped guard page.
	KTEST_EXPECT_EQ(vm->size, (n + 1) * PG);
	KTEST_EXPECT_EQ(vm->nr_pages, n);
	KTEST_EXPECT_EQ(vm->requested_size, n * PG - 100);
	KTEST_EXPECT_EQ(vm->flags & (VM_ALLOC | VM_UNINITIALIZED), VM_ALLOC);
	KTEST_EXPECT_EQ(vmalloc_nr_pages(), before + n);

	// Every page is written through the window and read back through it, and
	// each address leads to its own page of the array.
	for (unsigned long i = 0; i < n; i++)
		for (unsigned long off = 0; off < PG; off += 61)
			p[i * PG + off] = pattern(i, off);
	bool same = true;
	for (unsigned long i = 0; i < n; i++) {
		KTEST_EXPECT_EQ(vmalloc_to_page(p + i * PG + 123), vm->pages[i]);
		for (unsigned long off = 0; off < PG; off += 61)
			same &= p[i * PG + off] == pattern(i, off);
	}
	KTEST_EXPECT(same);
	KTEST_EXPECT_EQ(vmalloc_to_page(p + n * PG), nullptr);

	// The same bytes sit in the pages themselves.
	for (unsigned long i = 0; i < n; i += 4) {
		if (__flush_kernel_vmap_range)
			__flush_kernel_vmap_range(reinterpret_cast<unsigned long>(p + i * PG), PG);
		auto *k = static_cast<u8 *>(kmap_local_page(vm->pages[i]));
		KTEST_EXPECT(k[0] == pattern(i, 0) && k[61 * 7] == pattern(i, 61 * 7));
		kunmap_local(k);
	}

	// The area describes itself for memory dumps; other memory is not its own.
	pr_info("    # object in vmalloc memory:");
	KTEST_EXPECT(vmalloc_dump_obj(p + 2 * PG + 5));
	KTEST_EXPECT(!vmalloc_dump_obj(vm));

	vfree(p + 3 * PG);	// any page-aligned address inside frees the whole area
	KTEST_EXPECT(!vmalloc_dump_obj(p));
	KTEST_EXPECT_EQ(find_vm_area(p), nullptr);
	KTEST_EXPECT_EQ(vmalloc_nr_pages(), before);
	KTEST_EXPECT_EQ(vmalloc_to_page(p), nullptr);
}

void vzalloc_and_info()
{
	unsigned int one_page = info_lines("    8192 ", " pages=1 vmalloc\n");
	auto *z = static_cast<u8 *>(vzalloc(3 * PG));
	auto *one = vmalloc(1);

	KTEST_EXPECT(z && one);
	if (z) {
		bool zero = true;
		for (unsigned long i = 0; i < 3 * PG; i++)
			zero &= z[i] == 0;
		KTEST_EXPECT(zero);
	}
	// One byte reserves a page and its guard page.
	KTEST_EXPECT_EQ(info_lines("    8192 ", " pages=1 vmalloc\n"), one_page + 1);
	KTEST_EXPECT(info_lines("   16384 ", " pages=3 vmalloc\n") >= 1);
	vm_unmap_aliases();
	vfree(one);
	vfree(z);
	// Released, the ranges wait unpurged until an alias flush purges them.
	KTEST_EXPECT_EQ(info_lines("    8192 ", " pages=1 vmalloc\n"), one_page);
	KTEST_EXPECT_EQ(info_lines("    8192 unpurged vm_area\n"), 1);
	KTEST_EXPECT_EQ(info_lines("   16384 unpurged vm_area\n"), 1);
	KTEST_EXPECT_EQ(vmap_lazy_pages(), 6);
	vm_unmap_aliases();
	KTEST_EXPECT_EQ(info_lines("unpurged"), 0);
	KTEST_EXPECT_EQ(vmap_lazy_pages(), 0);
}

void vmap_shows_direct_map()
{
	page *pages[3] = {};
	bool ok = true;

	for (page *&pg : pages) {
		pg = alloc_page(GFP_KERNEL);
		ok &= pg != nullptr;
	}
	KTEST_EXPECT(ok);
	if (!ok)
		goto out;
	for (unsigned long i = 0; i < 3; i++) {
		auto *k = static_cast<u8 *>(kmap_local_page(pages[i]));
		for (unsigned long off = 0; off < PG; off++)
			k[off] = pattern(i + 20, off);
		kunmap_local(k);
	}
	{
		auto *v = static_cast<u8 *>(vmap(pages, 3, VM_MAP, pgprot_kernel()));
		KTEST_EXPECT(v);
		if (!v)
			goto out;
		bool same = true;
		for (unsigned long i = 0; i < 3; i++)
			for (unsigned long off = 0; off < PG; off++)
				same &= v[i * PG + off] == pattern(i + 20, off);
		KTEST_EXPECT(same);
		vm_struct *vm = find_vm_area(v);
		KTEST_EXPECT(vm && vm->size == 4 * PG && (vm->flags & VM_MAP) && !vm->pages);
		KTEST_EXPECT_EQ(vmalloc_to_page(v + 2 * PG), pages[2]);
		// A write through the mapping lands in the page.
		v[PG + 5] = 0x5a;
		vunmap(v);
		KTEST_EXPECT_EQ(find_vm_area(v), nullptr);
		auto *k = static_cast<u8 *>(kmap_local_page(pages[1]));
		KTEST_EXPECT_EQ(k[5], 0x5a);
		kunmap_local(k);
	}
	// vmap refuses an area that would have to reset the direct map's aliases;
	// that refusal warns, so it is covered by the host tests instead.
out:
	for (page *pg : pages)
		if (pg)
			__free_page(pg);
}

void vm_map_ram_from_block()
{
	page *pages[3] = {};
	bool ok = true;

	for (page *&pg : pages) {
		pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
		ok &= pg != nullptr;
	}
	KTEST_EXPECT(ok);
	if (!ok)
		goto out;
	{
		auto *k = static_cast<u8 *>(kmap_local_page(pages[2]));
		k[100] = 0xa7;
		kunmap_local(k);
	}
	{
		// Three pages take four from a 4 MiB block made for this CPU.
		auto *m = static_cast<u8 *>(vm_map_ram(pages, 3, NUMA_NO_NODE));
		auto *next = static_cast<u8 *>(vm_map_ram(pages, 1, NUMA_NO_NODE));
		KTEST_EXPECT(m && next);
		if (!m || !next)
			goto out;
		unsigned long a = reinterpret_cast<unsigned long>(m);
		vmap_area *va = find_vmap_area(a);
		KTEST_EXPECT(va && va_size(va) == BLOCK && (va->va_start & (BLOCK - 1)) == 0);
		KTEST_EXPECT(va && va->flags == (VMAP_RAM | VMAP_BLOCK) && !va->vm);
		KTEST_EXPECT(a - (a & ~(BLOCK - 1)) < BLOCK);
		// Pages of a block are handed out strictly upwards.
		KTEST_EXPECT(next == m + 4 * PG || (reinterpret_cast<unsigned long>(next) & (BLOCK - 1)) == 0);
		KTEST_EXPECT_EQ(m[2 * PG + 100], 0xa7);
		KTEST_EXPECT_EQ(vmalloc_to_page(m + PG), pages[1]);
		KTEST_EXPECT_EQ(vmalloc_to_page(next), pages[0]);
		// A block area is not a vmalloc area: vfree-style lookups skip it.
		KTEST_EXPECT_EQ(find_vm_area(m), nullptr);
		KTEST_EXPECT(!vmalloc_dump_obj(m));
		vm_unmap_ram(m, 3);
		vm_unmap_ram(next, 1);
		KTEST_EXPECT_EQ(vmalloc_to_page(m), nullptr);
		KTEST_EXPECT_EQ(vmalloc_to_page(next), nullptr);
		vm_unmap_aliases();
	}
	{
		// More than 32 pages get an area of exactly their size.
		constexpr unsigned int n = 33;
		auto **many = static_cast<page **>(kmalloc(n * sizeof(page *), GFP_KERNEL));
		KTEST_EXPECT(many);
		if (!many)
			goto out;
		for (unsigned int i = 0; i < n; i++)
			many[i] = pages[i % 3];
		auto *m = static_cast<u8 *>(vm_map_ram(many, n, NUMA_NO_NODE));
		KTEST_EXPECT(m);
		if (m) {
			vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(m));
			KTEST_EXPECT(va && va_size(va) == n * PG && va->flags == VMAP_RAM);
			KTEST_EXPECT_EQ(m[32 * PG + 100], 0xa7);	// page 32 is pages[2]
			KTEST_EXPECT_EQ(info_lines(" 135168 vm_map_ram\n"), 1);
			vm_unmap_ram(m, n);
			KTEST_EXPECT_EQ(find_vmap_area(reinterpret_cast<unsigned long>(m)), nullptr);
		}
		kfree(many);
	}
out:
	for (page *pg : pages)
		if (pg)
			__free_page(pg);
}

// More than 1024 pages need a page array above one page, which is itself
// vmalloc'ed and shown as such.
void large_area_vmallocs_its_page_array()
{
	constexpr unsigned long n = 1100;
	unsigned long before = vmalloc_nr_pages();
	auto *p = static_cast<u8 *>(vmalloc(n * PG));

	KTEST_ASSERT(p);
	vm_struct *vm = find_vm_area(p);
	KTEST_EXPECT(vm && is_vmalloc_addr(vm->pages) && vm->nr_pages == n);
	KTEST_EXPECT_EQ(vmalloc_nr_pages(), before + n + 2);	// the array's two pages too
	KTEST_EXPECT_EQ(info_lines(" pages=1100 vmalloc vpages\n"), 1);
	p[0] = 1;
	p[n * PG - 1] = 2;
	KTEST_EXPECT_EQ(vmalloc_to_page(p + (n - 1) * PG), vm->pages[n - 1]);
	vfree(p);
	KTEST_EXPECT_EQ(vmalloc_nr_pages(), before);
	KTEST_EXPECT_EQ(info_lines(" pages=1100 vmalloc vpages\n"), 0);
}

// vfree from a hard interrupt returns at once; the area goes later, from
// process context.
void vfree_from_interrupt_is_deferred()
{
	void *p = vmalloc(PG), *q = vmalloc(PG);

	KTEST_EXPECT(p && q);
	if (!p || !q) {
		vfree(p);
		vfree(q);
		return;
	}
	__preempt_count_add(HARDIRQ_OFFSET);
	vfree(p);
	bool kept = find_vm_area(p) != nullptr;
	__preempt_count_sub(HARDIRQ_OFFSET);
	KTEST_EXPECT(kept);
	vfree(q);
	// The deferred free runs on this CPU's worker.
	flush_workqueue(system_percpu_wq);
	KTEST_EXPECT_EQ(find_vm_area(p), nullptr);
	KTEST_EXPECT_EQ(find_vm_area(q), nullptr);
}

// vrealloc keeps the address while the reserved pages hold the new size and
// moves the bytes once they do not.
void vrealloc_in_place_and_moving()
{
	auto *p = static_cast<u8 *>(vmalloc(2 * PG));

	KTEST_ASSERT(p);
	for (unsigned long i = 0; i < 2 * PG; i++)
		p[i] = pattern(i / PG, i % PG);
	auto *q = static_cast<u8 *>(vrealloc(p, PG + 10, GFP_KERNEL | __GFP_ZERO));
	KTEST_EXPECT_EQ(q, p);
	KTEST_EXPECT_EQ(find_vm_area(p)->requested_size, PG + 10);
	KTEST_EXPECT_EQ(p[PG + 9], pattern(1, 9));
	KTEST_EXPECT(p[PG + 10] == 0 && p[2 * PG - 1] == 0);
	q = static_cast<u8 *>(vrealloc(p, 2 * PG, GFP_KERNEL));
	KTEST_EXPECT_EQ(q, p);
	q = static_cast<u8 *>(vrealloc(p, 3 * PG, GFP_KERNEL));
	KTEST_EXPECT(q && q != p);
	if (!q) {
		vfree(p);
		return;
	}
	KTEST_EXPECT_EQ(find_vm_area(p), nullptr);
	KTEST_EXPECT(q[0] == pattern(0, 0) && q[PG + 9] == pattern(1, 9) && q[PG + 10] == 0);
	KTEST_EXPECT_EQ(vrealloc(q, 0, GFP_KERNEL), nullptr);
	KTEST_EXPECT_EQ(find_vm_area(q), nullptr);
}

// A block serves 128 requests of 8 pages, strictly upwards; once every page
// is unmapped again it goes at once and its 4 MiB wait to be purged.
void vmap_block_fills_and_frees()
{
	constexpr unsigned int per_block = 128, max_maps = 2 * per_block + 1;
	page *pages[8] = {};
	auto **maps = static_cast<u8 **>(kcalloc(max_maps, sizeof(u8 *), GFP_KERNEL));
	unsigned int n = 0, first = max_maps;
	bool ok = maps != nullptr;

	for (page *&pg : pages) {
		pg = alloc_page(GFP_KERNEL);
		ok &= pg != nullptr;
	}
	KTEST_EXPECT(ok);
	if (!ok)
		goto out;
	vm_unmap_aliases();
	// Fill whatever block this CPU has until a fresh one starts, then fill
	// that one and take one request more.
	while (n < max_maps) {
		maps[n] = static_cast<u8 *>(vm_map_ram(pages, 8, NUMA_NO_NODE));
		KTEST_EXPECT(maps[n]);
		if (!maps[n])
			break;
		if (first == max_maps && !(reinterpret_cast<unsigned long>(maps[n]) & (BLOCK - 1)))
			first = n;
		n++;
		if (first != max_maps && n == first + per_block + 1)
			break;
	}
	KTEST_EXPECT(first != max_maps && n == first + per_block + 1);
	if (first == max_maps || n != first + per_block + 1)
		goto unmap;
	{
		u8 *base = maps[first];
		bool upwards = true;

		for (unsigned int i = 0; i < per_block; i++)
			upwards &= maps[first + i] == base + i * 8 * PG;
		KTEST_EXPECT(upwards);
		// The full block left the free list: the next request went elsewhere.
		KTEST_EXPECT(maps[first + per_block] < base || maps[first + per_block] >= base + BLOCK);
		KTEST_EXPECT_EQ(vmalloc_to_page(base + (per_block - 1) * 8 * PG + 7 * PG), pages[7]);

		unsigned int lazy_blocks = info_lines(" 4194304 unpurged vm_area\n");
		for (unsigned int i = 0; i < per_block; i++) {
			vm_unmap_ram(maps[first + i], 8);
			maps[first + i] = nullptr;
		}
		vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(base));
		KTEST_EXPECT_EQ(va, nullptr);
		KTEST_EXPECT(info_lines(" 4194304 unpurged vm_area\n") == lazy_blocks + 1 ||
			     vmap_lazy_pages() == 0);
		KTEST_EXPECT_EQ(vmalloc_to_page(base), nullptr);
	}
unmap:
	for (unsigned int i = 0; i < n; i++)
		if (maps[i])
			vm_unmap_ram(maps[i], 8);
	vm_unmap_aliases();
out:
	for (page *pg : pages)
		if (pg)
			__free_page(pg);
	kfree(maps);
}

void oversize_requests_fail()
{
	unsigned long before = vmalloc_nr_pages();

	// More than all of memory: refused before any page is taken.
	KTEST_EXPECT_EQ(__vmalloc(0x30000000, GFP_KERNEL | __GFP_NOWARN), nullptr);
	// Fits memory but not the window it is confined to.
	void *p = __vmalloc_node_range_noprof(4 * PG, 1, VMALLOC_START, VMALLOC_START + 2 * PG,
					      GFP_KERNEL | __GFP_NOWARN, pgprot_kernel(), 0,
					      NUMA_NO_NODE, nullptr);
	KTEST_EXPECT_EQ(p, nullptr);
	vmap_area *va = alloc_vmap_area(VMALLOC_END - VMALLOC_START + PG, PG, VMALLOC_START,
					VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL | __GFP_NOWARN, 0, nullptr);
	KTEST_EXPECT(IS_ERR(va) && PTR_ERR(va) == -EBUSY);
	// Malformed requests leave the trees alone.
	va = alloc_vmap_area(PG + 1, PG, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	KTEST_EXPECT(IS_ERR(va) && PTR_ERR(va) == -EINVAL);
	va = alloc_vmap_area(PG, 3 * PG, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	KTEST_EXPECT(IS_ERR(va) && PTR_ERR(va) == -EINVAL);
	KTEST_EXPECT_EQ(vmalloc_nr_pages(), before);
}

} // namespace

KTEST_SUITE(vmalloc, "vmalloc",
	{"vmalloc_multi_page", vmalloc_multi_page},
	{"vzalloc_and_info", vzalloc_and_info},
	{"vmap_shows_direct_map", vmap_shows_direct_map},
	{"vm_map_ram_from_block", vm_map_ram_from_block},
	{"large_area_vmallocs_its_page_array", large_area_vmallocs_its_page_array},
	{"vfree_from_interrupt_is_deferred", vfree_from_interrupt_is_deferred},
	{"vrealloc_in_place_and_moving", vrealloc_in_place_and_moving},
	{"vmap_block_fills_and_frees", vmap_block_fills_and_frees},
	{"oversize_requests_fail", oversize_requests_fail});
