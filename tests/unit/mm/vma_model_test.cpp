// Address-space areas against a reference model: random sequences (fixed seed)
// of mapping calls run on the real area code and maple tree, and on a plain
// model of the space (an ordered array of ranges with their flags, offset, file
// and anon_vma identity), compared after every step: the ranges and their
// attributes, map_count, the page counters, the committed total, the anon_vma
// and file interval trees, file references and writable counts, and no two
// neighbours left apart that the merge rules join. Every step first runs with
// an allocation failure injected at each of its allocations in turn: a failed
// step must leave every page as it was, but for what the call documents it
// keeps (a fixed mapping's old contents gone, mprotect's pieces already
// changed, a move's unmapped destination and shrunk tail).
#include <gtest/gtest.h>

#include <leak_check.h>
#include <test_support.h>
#include <arch/ptrace.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/extable.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmu_gather.h>
#include <vorna/mmzone.h>
#include <vorna/pfn.h>
#include <vorna/moduleparam.h>
#include <vorna/rlimit.h>
#include <vorna/rmap.h>
#include <vorna/sprintf.h>
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>

#include "mm/internal.h"
#include "mm/pagewalk.h"
#include "mm/vma.h"

// ---- What the area code calls, here ----

int task_pid_nr(task_struct *) { return 42; }
const param_operations param_ops_bool = {};
int mmap_rnd_bits = 8;
unsigned long shm_align_mask = PAGE_SIZE - 1;
u32 vm_get_page_prot(unsigned long vm_flags) { return 0x100u | (vm_flags & 0xf); }

int sysctl_overcommit_memory;
unsigned long sysctl_user_reserve_kbytes, sysctl_admin_reserve_kbytes;
static DEFINE_PER_CPU(s32, commit_deltas);
percpu_counter vm_commit_counter = { __RAW_SPIN_LOCK_UNLOCKED, 0, &commit_deltas, SEQCNT_ZERO };
s32 vm_commit_batch = 1;
int __vm_enough_memory(mm_struct *, long pages, bool)
{
	vm_acct_memory(pages);
	return 0;
}

bool capable(int) { return true; }
unsigned long task_rlimit(const task_struct *, unsigned int limit)
{
	return limit == RLIMIT_STACK ? 8ul << 20 : RLIM_INFINITY;
}
unsigned long task_rlimit_max(const task_struct *t, unsigned int limit) { return task_rlimit(t, limit); }
const exception_table_entry *search_exception_tables(unsigned long) { return nullptr; }
void mm_populate(unsigned long, unsigned long) {}
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}

// Regular files to map, opened read-write but for the second one (read-only);
// the areas' references are counted.
struct FakeFile {
	inode ino;
	address_space mapping;
	file f;
	long refs;
};
constexpr int NR_FILES = 3;
FakeFile *fake_files;	// the current run's
int fake_mmap(file *, vm_area_struct *) { return 0; }
const file_operations fake_fops = { .mmap = fake_mmap };
// The number of a fake file (1 ..), 0 for none.
int file_id(const file *f)
{
	for (int i = 0; fake_files && f && i < NR_FILES; i++)
		if (f == &fake_files[i].f)
			return i + 1;
	return 0;
}
file *fget(unsigned int) { return nullptr; }
void fput(file *f)
{
	if (int id = file_id(f))
		fake_files[id - 1].refs--;
}
file *get_file(file *f)
{
	if (int id = file_id(f))
		fake_files[id - 1].refs++;
	return f;
}
bool path_noexec(const path *) { return false; }
bool shmem_file(file *) { return false; }
int vfs_fsync_range(file *, loff_t, loff_t, int) { return 0; }
int shmem_zero_setup(vm_area_struct *) { return -ENODEV; }
unsigned long vm_mmap_pgoff(file *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return static_cast<unsigned long>(-ENOSYS);
}

// Folio statistics of the reverse map (no folios here).
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
pglist_data contig_page_data;
void mod_node_page_state(pglist_data *, node_stat_item, long) {}

// Page tables are not modelled: every directory entry points at the empty
// table, so protection changes and moves find no entries, and clearing does
// nothing.
pte_t invalid_pte_table[PTRS_PER_PTE];
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm) { tlb->mm = mm; }
void tlb_finish_mmu(tlb_gather *) {}
void tlb_start_vma(tlb_gather *, vm_area_struct *) {}
void tlb_end_vma(tlb_gather *, vm_area_struct *) {}
long populate_vma_page_range(vm_area_struct *, unsigned long, unsigned long, int *) { return 0; }
page *vm_normal_page(vm_area_struct *, unsigned long, pte_t) { return nullptr; }
page *mem_map;
page *pfn_to_page(unsigned long) { return nullptr; }
void flush_tlb_page(vm_area_struct *, unsigned long) {}
void flush_tlb_range(vm_area_struct *, unsigned long, unsigned long) {}
void (*flush_cache_range)(vm_area_struct *, unsigned long, unsigned long) = [](vm_area_struct *, unsigned long,
									       unsigned long) {};
int folio_pte_batch(folio *, pte_t *, pte_t, int) { return 1; }
void htw_stop() {}
void htw_start() {}
int __pte_alloc(mm_struct *, pgd_t *) { return -ENOMEM; }
void set_ptes(mm_struct *, unsigned long, pte_t *, pte_t, unsigned int) {}
void free_pgd_range(tlb_gather *, unsigned long, unsigned long, unsigned long, unsigned long) {}
void unmap_vmas(tlb_gather *, ma_state *, vm_area_struct *, unsigned long, unsigned long, unsigned long) {}
// Freeing the removed areas' tables unlinks them from their anon_vmas and
// files, as the real walk does, up to ceiling or the marker of a failed fork.
void free_pgtables(tlb_gather *, ma_state *mas, vm_area_struct *vma, unsigned long, unsigned long ceiling, bool)
{
	unlink_vma_file_batch vb;

	unlink_file_vma_batch_init(&vb);
	while (vma && vma != MAPLE_ZERO_ENTRY) {
		unlink_anon_vmas(vma);
		unlink_file_vma_batch_add(&vb, vma);
		vma = static_cast<vm_area_struct *>(mas_find(mas, ceiling - 1));
	}
	unlink_file_vma_batch_final(&vb);
}

u32 cur_seed;	// for the reports

namespace {

constexpr unsigned long P = PAGE_SIZE;
// Fixed addresses, hints, unmaps and the heap fall in this window; the free-range
// search starts at its top.
constexpr unsigned long WIN = 0x10000000;
constexpr unsigned long WIN_PAGES = 512;
constexpr unsigned long WIN_END = WIN + WIN_PAGES * P;
constexpr unsigned long START_BRK = WIN + 8 * P;
constexpr unsigned long GUARD = 4 * P;

// ---- The model ----

struct MArea {
	unsigned long start, end;
	vm_flags_t flags;
	unsigned long pgoff;
	int file;		// 0: none
	int anon;		// anon_vma identity, 0: none
	bool apart_ok;		// its start may stay a boundary with a mergeable neighbour
};

constexpr int MAX_AREAS = 1024;

struct Model {
	MArea a[MAX_AREAS];
	int n = 0;
	unsigned long brk = START_BRK;
	int next_anon = 1;

	unsigned long pages(int i) const { return (a[i].end - a[i].start) / P; }

	// The first area ending above addr, or n.
	int find(unsigned long addr) const
	{
		int i = 0;
		while (i < n && a[i].end <= addr)
			i++;
		return i;
	}
	int lookup(unsigned long addr) const
	{
		int i = find(addr);
		return i < n && a[i].start <= addr ? i : -1;
	}
	bool intersects(unsigned long s, unsigned long e) const
	{
		int i = find(s);
		return i < n && a[i].start < e;
	}
	void insert_at(int i, const MArea &m)
	{
		for (int j = n; j > i; j--)
			a[j] = a[j - 1];
		a[i] = m;
		n++;
	}
	void erase_at(int i)
	{
		for (int j = i; j + 1 < n; j++)
			a[j] = a[j + 1];
		n--;
	}
	// Cuts the area containing addr in two there.
	void split(unsigned long addr)
	{
		int i = lookup(addr);
		if (i < 0 || a[i].start == addr)
			return;
		MArea hi = a[i];
		hi.start = addr;
		hi.pgoff += (addr - a[i].start) / P;
		hi.apart_ok = false;
		a[i].end = addr;
		insert_at(i + 1, hi);
	}
	void remove(unsigned long s, unsigned long e)
	{
		if (s >= e)
			return;
		split(s);
		split(e);
		int i = find(s);
		while (i < n && a[i].start < e)
			erase_at(i);
		if (i < n)
			a[i].apart_ok = false;	// a hole now on its left
	}
	// Inserts an area over a free range; returns its index.
	int place(const MArea &m)
	{
		int i = find(m.start);
		insert_at(i, m);
		if (i + 1 < n)
			a[i + 1].apart_ok = false;	// a boundary formed now
		return i;
	}

	// The pairwise merge rules: equal flags, the same file, continuing
	// offsets, anon_vmas equal or one of them none, nothing special.
	static bool joins(const MArea &l, const MArea &r)
	{
		return l.end == r.start && !(l.flags & VM_SPECIAL) && l.flags == r.flags && l.file == r.file &&
		       l.pgoff + (l.end - l.start) / P == r.pgoff && (!l.anon || !r.anon || l.anon == r.anon);
	}
	bool mergeable(int i) const { return joins(a[i], a[i + 1]); }
	// Merges areas i and i + 1 when the rules allow; true when merged.
	bool merge(int i)
	{
		if (i < 0 || i + 1 >= n || !mergeable(i))
			return false;
		a[i].end = a[i + 1].end;
		if (!a[i].anon)
			a[i].anon = a[i + 1].anon;
		erase_at(i + 1);
		return true;
	}
	// A new or changed area at i merges left, then right.
	int merge_around(int i)
	{
		if (merge(i - 1))
			i--;
		merge(i);
		return i;
	}

	static unsigned long start_gap(const MArea &m)
	{
		if (!(m.flags & VM_GROWSDOWN))
			return m.start;
		return m.start >= GUARD ? m.start - GUARD : 0;
	}
	// Whether [s, s + len) is free and ends below the guard gap of a stack above.
	bool fits(unsigned long s, unsigned long len) const
	{
		int i = find(s);
		return i == n || s + len <= start_gap(a[i]);
	}
	// The top-down search: the highest free range of len between low and
	// high, looked at again below a stack's guard gap that it reaches into.
	unsigned long topdown(unsigned long len, unsigned long low, unsigned long high) const
	{
		unsigned long upper = high - 1;
		low = max(low, mmap_min_addr);
		while (low <= upper) {
			// The highest gap, clipped to [low, upper], of at least len.
			unsigned long gap_end = 0;
			int after = -1;
			for (int i = n; i >= 0; i--) {
				unsigned long gs = i > 0 ? a[i - 1].end : 0;
				unsigned long ge = i < n ? a[i].start : TASK_SIZE;
				gs = max(gs, low);
				ge = min(ge, upper + 1);
				if (ge > gs && ge - gs >= len) {
					gap_end = ge;
					after = i;
					break;
				}
			}
			if (after < 0)
				return static_cast<unsigned long>(-ENOMEM);
			// The first area above the gap.
			int next = after;
			while (next < n && a[next].start < gap_end)
				next++;
			if (next < n && (a[next].flags & VM_GROWSDOWN) && start_gap(a[next]) < gap_end) {
				if (!start_gap(a[next]))
					return static_cast<unsigned long>(-ENOMEM);
				upper = start_gap(a[next]) - 1;
				continue;
			}
			return gap_end - len;
		}
		return static_cast<unsigned long>(-ENOMEM);
	}

	// The placement: a free hint, else the search below the base, else above it.
	unsigned long unmapped(unsigned long hint, unsigned long len, unsigned long base) const
	{
		if (hint && hint <= TASK_SIZE - len && fits(hint, len))
			return hint;
		unsigned long addr = topdown(len, P, base);
		if (!IS_ERR_VALUE(addr))
			return addr;
		return topdown(len, base, TASK_SIZE);
	}
};

// ---- The real space ----

struct Real {
	vm_area_struct *v[MAX_AREAS];
	int n;
};

// Identities of the real anon_vmas, as the model numbers them.
struct AnonIds {
	anon_vma *ptr[MAX_AREAS];
	int id[MAX_AREAS];
	int n;

	int lookup(anon_vma *p) const
	{
		for (int i = 0; i < n; i++)
			if (ptr[i] == p)
				return id[i];
		return -1;
	}
	anon_vma *pointer(int want) const
	{
		for (int i = 0; i < n; i++)
			if (id[i] == want)
				return ptr[i];
		return nullptr;
	}
	void add(anon_vma *p, int want)
	{
		ptr[n] = p;
		id[n] = want;
		n++;
	}
};

enum Op { OP_MMAP, OP_MUNMAP, OP_BRK, OP_TOUCH, OP_MPROTECT, OP_VM_BRK, OP_MREMAP, OP_MSYNC, OP_REMAP_FILE };
const char *const op_names[] = { "mmap",   "munmap", "brk",   "touch",
				 "mprotect", "vm_brk_flags", "mremap", "msync", "remap_file_pages" };

struct Step {
	Op op;
	unsigned long addr, len, prot, flags;
	unsigned long new_len, new_addr;	// mremap's
	int file;	// mmap's: a fake file's number, 0 for anonymous memory
	unsigned long pgoff;	// mmap's and remap_file_pages' offset in it
};

class Run {
public:
	mm_struct mm = {};
	Model model;
	AnonIds ids = {};
	unsigned long step = 0;
	Step cur = {};
	bool failed = false;
	bool quiet = false;	// comparisons only answer, they report nothing
	long nth_failing = 0;	// the allocation made to fail, while a step runs so
	unsigned long failed_dest = 0;	// where the piece a move of several stopped at was going
	s64 commit_base = percpu_counter_sum(&vm_commit_counter);

	Run()
	{
		mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
		mmap_init_lock(&mm);
		spin_lock_init(&mm.page_table_lock);
		mm.mmap_base = WIN_END;
		mm.flags = MMF_TOPDOWN;
		mm.start_brk = mm.brk = START_BRK;
		for (pgd_t &entry : dir)
			entry = pgd_t{ reinterpret_cast<unsigned long>(invalid_pte_table) };
		mm.pgd = dir;
		for (int i = 0; i < NR_FILES; i++) {
			FakeFile &ff = files[i];
			ff.ino.i_mode = S_IFREG | 0644;
			ff.mapping.host = &ff.ino;
			ff.mapping.i_mmap = RB_ROOT_CACHED;
			init_rwsem(&ff.mapping.i_mmap_rwsem);
			ff.f.f_mode = i == 1 ? FM_READ : FM_READ | FM_WRITE;
			ff.f.f_op = &fake_fops;
			ff.f.f_mapping = &ff.mapping;
			ff.f.f_inode = &ff.ino;
			ff.refs = 1;	// the opener's
		}
		fake_files = files;
		saved = get_current()->mm;
		get_current()->mm = &mm;
	}
	~Run()
	{
		get_current()->mm = saved;
		fake_files = nullptr;
	}

	// ---- Comparison ----

	void collect(Real *r)
	{
		r->n = 0;
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma) {
			if (r->n == MAX_AREAS)
				break;
			r->v[r->n++] = vma;
		}
	}

	// Both layouts as text: start-end flags offset anon, in hexadecimal.
	const char *layouts()
	{
		static char buf[16384];
		size_t len = scnprintf(buf, sizeof(buf), "\nmodel:");
		for (int i = 0; i < model.n; i++)
			len += scnprintf(buf + len, sizeof(buf) - len, " %lx-%lx/%lx/%lx/%d%s", model.a[i].start,
					 model.a[i].end, model.a[i].flags, model.a[i].pgoff, model.a[i].anon,
					 model.a[i].apart_ok ? "!" : "");
		len += scnprintf(buf + len, sizeof(buf) - len, "\nreal: ");
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma) {
			int id = anon_id(vma);
			len += scnprintf(buf + len, sizeof(buf) - len, " %lx-%lx/%lx/%lx/%d", vma->vm_start, vma->vm_end,
					 vma->vm_flags, vma->vm_pgoff, id);
		}
		return buf;
	}

	bool report(const char *what, unsigned long got, unsigned long want)
	{
		if (quiet)
			return false;
		EXPECT_EQ(got, want) << "seed " << cur_seed << " step " << step << " (" << op_names[cur.op]
				     << " addr " << (void *)cur.addr
				     << " len " << (void *)cur.len << " prot " << cur.prot << " flags " << (void *)cur.flags
				     << " new_len " << (void *)cur.new_len << " new_addr " << (void *)cur.new_addr
				     << (nth_failing ? " with an allocation failing" : "") << "): " << what << layouts();
		failed = true;
		return false;
	}

	static unsigned long vm_pages(const vm_area_struct *v) { return (v->vm_end - v->vm_start) / P; }

	// The model's anon identity for a real pointer, or -1 when unknown.
	int anon_id(vm_area_struct *v) { return v->anon_vma ? ids.lookup(v->anon_vma) : 0; }

	// Compares the real areas with the model. With refine, the real areas may
	// cut the model's ranges further (a failed step may leave a split behind);
	// the model then takes the real boundaries.
	bool compare(bool refine)
	{
		Real r;
		mmap_read_lock(&mm);
		collect(&r);
		bool ok = compare_areas(r, refine);
		mmap_read_unlock(&mm);
		return ok;
	}

	bool compare_areas(const Real &r, bool refine)
	{
		if (static_cast<int>(mm.map_count) != r.n)
			return report("map_count against the areas in the tree", mm.map_count, r.n);
		int mi = 0;
		for (int ri = 0; ri < r.n; ri++) {
			vm_area_struct *v = r.v[ri];
			if (mi == model.n)
				return report("an area the model does not have, at", v->vm_start, 0);
			MArea &m = model.a[mi];
			if (v->vm_start != m.start)
				return report("area start", v->vm_start, m.start);
			if (v->vm_end != m.end) {
				if (!refine || v->vm_end > m.end)
					return report("area end", v->vm_end, m.end);
				model.split(v->vm_end);
				model.a[mi + 1].apart_ok = true;
			}
			if (v->vm_flags != m.flags)
				return report("area flags", v->vm_flags, m.flags);
			if (v->vm_pgoff != m.pgoff)
				return report("area offset", v->vm_pgoff, m.pgoff);
			if (file_id(v->vm_file) != m.file || (v->vm_file && !file_id(v->vm_file)))
				return report("area file", file_id(v->vm_file), m.file);
			if (v->vm_mm != &mm)
				return report("area's space", 0, 1);
			// A move's destination that could not merge for want of
			// memory is an area of its own, without the neighbour's
			// anon_vma.
			if (refine && cur.op == OP_MREMAP && m.anon && !v->anon_vma && v->vm_start >= cur.new_addr)
				m.anon = 0;
			if (m.anon) {
				int id = anon_id(v);
				if (id < 0) {
					// A new anon_vma: the model expects one it has not seen.
					if (ids.pointer(m.anon))
						return report("anon_vma: a new one where the model has a known one",
							      m.anon, 0);
					ids.add(v->anon_vma, m.anon);
				} else if (id != m.anon) {
					return report("anon_vma identity", id, m.anon);
				}
			} else if (v->anon_vma) {
				return report("anon_vma where the model has none, at", v->vm_start, 0);
			}
			mi++;
		}
		if (mi != model.n)
			return report("areas missing, the first at", model.a[mi].start, 0);
		return counters() && anon_trees(r) && file_trees(r) && neighbours();
	}

	static bool is_exec(vm_flags_t f) { return (f & (VM_EXEC | VM_WRITE | VM_STACK)) == VM_EXEC; }
	static bool is_stack(vm_flags_t f) { return f & VM_STACK; }
	static bool is_data(vm_flags_t f) { return (f & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE; }

	bool counters()
	{
		unsigned long total = 0, exec = 0, stack = 0, data = 0, locked = 0, accounted = 0;
		for (int i = 0; i < model.n; i++) {
			unsigned long p = model.pages(i);
			vm_flags_t f = model.a[i].flags;
			total += p;
			if (is_exec(f))
				exec += p;
			else if (is_stack(f))
				stack += p;
			else if (is_data(f))
				data += p;
			if (f & VM_LOCKED)
				locked += p;
			if (f & VM_ACCOUNT)
				accounted += p;
		}
		if (mm.total_vm != total)
			return report("total_vm", mm.total_vm, total);
		if (mm.exec_vm != exec)
			return report("exec_vm", mm.exec_vm, exec);
		if (mm.stack_vm != stack)
			return report("stack_vm", mm.stack_vm, stack);
		if (mm.data_vm != data)
			return report("data_vm", mm.data_vm, data);
		if (mm.locked_vm != locked)
			return report("locked_vm", mm.locked_vm, locked);
		unsigned long committed = static_cast<unsigned long>(percpu_counter_sum(&vm_commit_counter) - commit_base);
		if (committed != accounted)
			return report("committed pages", committed, accounted);
		if (mm.brk != model.brk)
			return report("brk", mm.brk, model.brk);
		return true;
	}

	// Each area with an anon_vma has one link, in that anon_vma's tree, found
	// by a query over its offsets; each tree holds exactly the areas that have
	// its anon_vma.
	bool anon_trees(const Real &r)
	{
		for (int i = 0; i < r.n; i++) {
			vm_area_struct *v = r.v[i];
			if (!v->anon_vma) {
				if (!list_empty(&v->anon_vma_chain))
					return report("links of an area without anon_vma, at", v->vm_start, 0);
				continue;
			}
			unsigned long links = 0;
			for (anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&v->anon_vma_chain)) {
				links++;
				if (avc->anon_vma != v->anon_vma || avc->vma != v)
					return report("a link to another anon_vma or area, at", v->vm_start, 0);
			}
			if (links != 1)
				return report("links of an area", links, 1);
			bool found = false;
			unsigned long first = v->vm_pgoff, last = v->vm_pgoff + vm_pages(v) - 1;
			for (anon_vma_chain *avc = anon_vma_interval_tree_iter_first(&v->anon_vma->rb_root, first, last);
			     avc; avc = anon_vma_interval_tree_iter_next(avc, first, last))
				found |= avc->vma == v;
			if (!found)
				return report("area missing from its anon_vma's tree, at", v->vm_start, 0);
		}
		for (int k = 0; k < ids.n; k++) {
			unsigned long in_tree = 0, with_it = 0;
			for (anon_vma_chain *avc = anon_vma_interval_tree_iter_first(&ids.ptr[k]->rb_root, 0, ~0ul); avc;
			     avc = anon_vma_interval_tree_iter_next(avc, 0, ~0ul))
				in_tree++;
			for (int i = 0; i < r.n; i++)
				with_it += r.v[i]->anon_vma == ids.ptr[k];
			if (in_tree != with_it)
				return report("links in an anon_vma's tree against its areas", in_tree, with_it);
		}
		return true;
	}

	// Each file's interval tree holds exactly the areas mapping it, each found
	// by a query over its offsets; each area holds a reference on its file;
	// the writable count is the number of shared areas that may write.
	bool file_trees(const Real &r)
	{
		for (int id = 1; id <= NR_FILES; id++) {
			FakeFile &ff = files[id - 1];
			long areas = 0, writable = 0;
			for (int i = 0; i < r.n; i++) {
				vm_area_struct *v = r.v[i];
				if (file_id(v->vm_file) != id)
					continue;
				areas++;
				writable += (v->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE);
				bool found = false;
				unsigned long first = v->vm_pgoff, last = v->vm_pgoff + vm_pages(v) - 1;
				for (vm_area_struct *t = vma_interval_tree_iter_first(&ff.mapping.i_mmap, first, last); t;
				     t = vma_interval_tree_iter_next(t, first, last))
					found |= t == v;
				if (!found)
					return report("area missing from its file's tree, at", v->vm_start, 0);
			}
			long in_tree = 0;
			for (vm_area_struct *t = vma_interval_tree_iter_first(&ff.mapping.i_mmap, 0, ~0ul); t;
			     t = vma_interval_tree_iter_next(t, 0, ~0ul))
				in_tree++;
			if (in_tree != areas)
				return report("areas in a file's tree against the areas mapping it", in_tree, areas);
			if (ff.refs != 1 + areas)
				return report("references on a file against the areas mapping it", ff.refs, 1 + areas);
			if (atomic_read(&ff.mapping.i_mmap_writable) != writable)
				return report("writable count of a file", atomic_read(&ff.mapping.i_mmap_writable),
					      writable);
		}
		return true;
	}

	// No two neighbours left apart that the merge rules join, but where a step
	// may leave them so (a failed step's split, the heap's expand-only growth).
	bool neighbours()
	{
		for (int i = 0; i + 1 < model.n; i++)
			if (model.mergeable(i) && !model.a[i + 1].apart_ok)
				return report("neighbours left apart that merge, at", model.a[i + 1].start, 0);
		return true;
	}

	// Forgets identities no area has any more (their anon_vmas are freed and
	// may come back at the same address).
	void prune_ids()
	{
		for (int k = 0; k < ids.n;) {
			bool used = false;
			for (int i = 0; i < model.n; i++)
				used |= model.a[i].anon == ids.id[k];
			if (used) {
				k++;
				continue;
			}
			ids.ptr[k] = ids.ptr[ids.n - 1];
			ids.id[k] = ids.id[ids.n - 1];
			ids.n--;
		}
	}

	// Whether one real area holds both the page before addr and addr.
	bool real_spans(unsigned long addr)
	{
		mmap_read_lock(&mm);
		vm_area_struct *v = find_vma(&mm, addr);
		bool ret = v && v->vm_start < addr;
		mmap_read_unlock(&mm);
		return ret;
	}

	bool real_intersects(unsigned long start, unsigned long end)
	{
		mmap_read_lock(&mm);
		bool ret = find_vma_intersection(&mm, start, end);
		mmap_read_unlock(&mm);
		return ret;
	}

	// ---- The operations, real ----

	long real(const Step &s)
	{
		switch (s.op) {
		case OP_MMAP: {
			unsigned long populate;
			mmap_write_lock(&mm);
			file *f = s.file ? &files[s.file - 1].f : nullptr;
			unsigned long ret = do_mmap(f, s.addr, s.len, s.prot, s.flags, 0, s.pgoff, &populate, nullptr);
			mmap_write_unlock(&mm);
			return static_cast<long>(ret);
		}
		case OP_MUNMAP:
			return sys_munmap(s.addr, s.len);
		case OP_BRK:
			return sys_brk(s.addr);
		case OP_MPROTECT:
			return sys_mprotect(s.addr, s.len, s.prot);
		case OP_VM_BRK:
			return vm_brk_flags(s.addr, s.len, s.flags);
		case OP_MREMAP:
			return sys_mremap(s.addr, s.len, s.new_len, s.flags, s.new_addr);
		case OP_MSYNC:
			return sys_msync(s.addr, s.len, static_cast<int>(s.flags));
		case OP_REMAP_FILE:
			return sys_remap_file_pages(s.addr, s.len, s.prot, s.pgoff, s.flags);
		case OP_TOUCH: {
			mmap_read_lock(&mm);
			vm_area_struct *vma = vma_lookup(&mm, s.addr);
			// Faults on shared pages need no anon_vma.
			int ret = vma && !(vma->vm_flags & VM_MAYSHARE) ? anon_vma_prepare(vma) : -EFAULT;
			mmap_read_unlock(&mm);
			return ret;
		}
		}
		return -EINVAL;
	}

	// ---- The operations, modelled: the expected result ----

	static vm_flags_t prot_flags(unsigned long prot) { return prot & (VM_READ | VM_WRITE | VM_EXEC); }

	long model_mmap(const Step &s)
	{
		unsigned long len = PAGE_ALIGN(s.len);
		unsigned long addr;
		if (model.n > sysctl_max_map_count)
			return -ENOMEM;
		vm_flags_t flags = prot_flags(s.prot) | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
		if (s.flags & MAP_GROWSDOWN)
			flags |= VM_GROWSDOWN;
		if (s.flags & MAP_LOCKED)
			flags |= VM_LOCKED;
		if (s.flags & (MAP_FIXED | MAP_FIXED_NOREPLACE)) {
			addr = s.addr;
			if ((s.flags & MAP_FIXED_NOREPLACE) && model.intersects(addr, addr + len))
				return -EEXIST;
		} else {
			addr = model.unmapped(s.addr & ~(P - 1), len, mm.mmap_base);
			if (IS_ERR_VALUE(addr))
				return static_cast<long>(addr);
		}
		unsigned long pgoff = addr / P;
		if (s.file) {
			// A shared mapping writes to the file: only if it was opened
			// for writing, and a read-only one can never become writable.
			bool writer = files[s.file - 1].f.f_mode & FM_WRITE;
			if ((s.flags & MAP_TYPE) == MAP_SHARED) {
				if ((flags & VM_WRITE) && !writer)
					return -EACCES;
				flags |= VM_SHARED | VM_MAYSHARE;
				if (!writer)
					flags &= ~(VM_SHARED | VM_MAYWRITE);
			}
			if (flags & VM_GROWSDOWN)
				return -EINVAL;
			pgoff = s.pgoff;
		}
		if (s.flags & MAP_NORESERVE)
			flags |= VM_NORESERVE;
		if ((flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE)
			flags |= VM_ACCOUNT;
		// Replacing the inside of one area needs room for one more.
		int in = model.lookup(addr);
		if (in >= 0 && model.a[in].start < addr && addr + len < model.a[in].end &&
		    model.n >= sysctl_max_map_count)
			return -ENOMEM;
		model.remove(addr, addr + len);
		MArea m = { addr, addr + len, flags, pgoff, s.file, 0, false };
		model.merge_around(model.place(m));
		return static_cast<long>(addr);
	}

	// remap_file_pages: a fresh shared mapping of the areas' file at the
	// new offset, with the first area's rights, over areas that continue it.
	long model_remap_file(const Step &s)
	{
		unsigned long start = s.addr & ~(P - 1), size = s.len & ~(P - 1);
		if (s.prot || start + size <= start || s.pgoff + size / P < s.pgoff)
			return -EINVAL;
		int i = model.lookup(start);
		if (i < 0 || !(model.a[i].flags & VM_SHARED) || !model.a[i].file)
			return -EINVAL;
		const MArea first = model.a[i];
		unsigned long end = first.end;
		for (int j = i + 1; end < start + size; j++) {
			if (j == model.n || model.a[j].start != end || model.a[j].file != first.file ||
			    model.a[j].flags != first.flags)
				return -EINVAL;
			end = model.a[j].end;
		}
		Step map = {};
		map.op = OP_MMAP;
		map.addr = start;
		map.len = size;
		map.prot = first.flags & (VM_READ | VM_WRITE | VM_EXEC);
		map.flags = MAP_SHARED | MAP_FIXED | MAP_POPULATE | (first.flags & VM_LOCKED ? MAP_LOCKED : 0);
		map.file = first.file;
		map.pgoff = s.pgoff;
		long ret = model_mmap(map);
		return ret < 0 && ret > -4096 ? ret : 0;
	}

	long model_munmap(const Step &s)
	{
		unsigned long end = s.addr + PAGE_ALIGN(s.len);
		int i = model.lookup(s.addr);
		// A hole punched inside one area needs room for one more.
		if (i >= 0 && model.a[i].start < s.addr && end < model.a[i].end && model.n >= sysctl_max_map_count)
			return -ENOMEM;
		model.remove(s.addr, end);
		return 0;
	}

	long model_brk(const Step &s)
	{
		unsigned long want = s.addr, old = model.brk;
		if (want < START_BRK)
			return static_cast<long>(old);
		unsigned long newbrk = PAGE_ALIGN(want), oldbrk = PAGE_ALIGN(old);
		if (newbrk == oldbrk) {
			model.brk = want;
			return static_cast<long>(want);
		}
		if (want <= old) {
			int i = model.find(newbrk);
			if (i == model.n || model.a[i].start >= oldbrk)
				return static_cast<long>(old);
			Step unmap = {};
			unmap.addr = newbrk;
			unmap.len = oldbrk - newbrk;
			if (model_munmap(unmap))
				return static_cast<long>(old);
			model.brk = want;
			return static_cast<long>(want);
		}
		int next = model.find(oldbrk);
		if (next < model.n && newbrk + P > Model::start_gap(model.a[next]))
			return static_cast<long>(old);
		if (model.n > sysctl_max_map_count)
			return static_cast<long>(old);
		// The heap's last area grows when it ends at the old break and
		// matches; otherwise a new area, joined to nothing.
		vm_flags_t flags = VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT;
		MArea m = { oldbrk, newbrk, flags, oldbrk / P, 0, 0, true };
		int i = model.place(m);
		bool grown = i > 0 && model.a[i - 1].end > START_BRK && model.merge(i - 1);
		int last = grown ? i - 1 : i;
		if (last + 1 < model.n)
			model.a[last + 1].apart_ok = true;
		model.brk = want;
		return static_cast<long>(want);
	}

	// The heap-like mapping of a loader's bss: the range is unmapped, then
	// the area before it grows when it ends there and matches, else a new
	// area, joined to nothing after it.
	long model_vm_brk(const Step &s)
	{
		unsigned long len = PAGE_ALIGN(s.len), addr = s.addr;
		if (!len)
			return 0;
		if (s.flags & ~VM_EXEC)
			return -EINVAL;
		Step unmap = { OP_MUNMAP, addr, len, 0, 0 };
		long ret = model_munmap(unmap);
		if (ret)
			return ret;
		if (model.n > sysctl_max_map_count)
			return -ENOMEM;
		MArea m = { addr, addr + len, VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | s.flags, addr / P, 0, 0, true };
		int i = model.place(m);
		int last = i > 0 && model.merge(i - 1) ? i - 1 : i;
		if (last + 1 < model.n)
			model.a[last + 1].apart_ok = true;
		return 0;
	}

	// ---- mremap ----

	// Moves [addr, addr + old_len), inside one area, to [new_addr, + new_len).
	long model_move(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long new_addr,
			unsigned long flags)
	{
		bool dontunmap = flags & MREMAP_DONTUNMAP;
		if (model.n >= sysctl_max_map_count - 3)
			return -ENOMEM;
		int j = model.lookup(addr);
		if (dontunmap && (model.a[j].flags & VM_LOCKED)) {
			model.split(addr);
			model.split(addr + old_len);
			j = model.lookup(addr);
		}
		const MArea src = model.a[j];
		// The destination: the source's attributes at the moved offset; an
		// anonymous area that never had a page starts afresh at its new address.
		MArea d = src;
		d.start = new_addr;
		d.end = new_addr + new_len;
		d.pgoff = src.pgoff + (addr - src.start) / P;
		if (!src.anon && !src.file)
			d.pgoff = new_addr / P;
		d.apart_ok = false;
		int k = model.place(d);
		// Merged with its neighbours; with the source itself (an
		// unfaulted anonymous one, whose offsets follow its addresses)
		// only when the source goes.
		bool left_src = dontunmap && k > 0 && model.a[k - 1].start == src.start;
		bool right_src = dontunmap && k + 1 < model.n && model.a[k + 1].start == src.start;
		if (!left_src && model.merge(k - 1))
			k--;
		if (!right_src)
			model.merge(k);
		else if (model.mergeable(k))
			model.a[k + 1].apart_ok = true;
		if (left_src && model.mergeable(k - 1))
			model.a[k].apart_ok = true;
		if (dontunmap) {
			// The source stays, emptied: unlocked, and when it is exactly
			// the moved range without its anon_vma (an anonymous one
			// restarts its offset), so it may now match a neighbour.
			int s = model.lookup(addr);
			MArea &m = model.a[s];
			m.flags &= ~VM_LOCKED_MASK;
			if (m.start == addr && m.end == addr + old_len) {
				m.anon = 0;
				if (!m.file)
					m.pgoff = addr / P;
			}
			m.apart_ok = true;
			if (s + 1 < model.n)
				model.a[s + 1].apart_ok = true;
		} else {
			model.remove(addr, addr + old_len);
		}
		return static_cast<long>(new_addr);
	}

	// Checks of one source range; the index of its area, or an error.
	long model_check_prep(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags)
	{
		int j = model.lookup(addr);
		if (j < 0)
			return -EFAULT;
		bool moves = flags & (MREMAP_FIXED | MREMAP_DONTUNMAP);
		if (new_len <= old_len && !moves)
			return j;
		const MArea &m = model.a[j];
		if (!old_len && !(m.flags & (VM_SHARED | VM_MAYSHARE)))
			return -EINVAL;
		if ((flags & MREMAP_DONTUNMAP) && (m.flags & (VM_DONTEXPAND | VM_PFNMAP)))
			return -EINVAL;
		unsigned long inside = new_len < old_len ? new_len : old_len;
		if (addr + inside > m.end)
			return -EFAULT;
		if (new_len != old_len && (m.flags & (VM_DONTEXPAND | VM_PFNMAP)))
			return -EFAULT;
		return j;
	}

	long model_mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long new_addr,
			     unsigned long flags)
	{
		if (flags & MREMAP_FIXED) {
			Step unmap = { OP_MUNMAP, new_addr, new_len, 0, 0, 0, 0 };
			long ret = model_munmap(unmap);
			if (ret)
				return ret;
			if (model.lookup(addr) < 0)
				return -EFAULT;
		}
		if (new_len < old_len) {
			Step tail = { OP_MUNMAP, addr + new_len, old_len - new_len, 0, 0, 0, 0 };
			long ret = model_munmap(tail);
			if (ret)
				return ret;
			old_len = new_len;
		}
		if (!(flags & MREMAP_FIXED)) {
			new_addr = model.unmapped(0, new_len, mm.mmap_base);
			if (IS_ERR_VALUE(new_addr))
				return static_cast<long>(new_addr);
		}
		return model_move(addr, old_len, new_len, new_addr, flags);
	}

	long model_mremap(const Step &s)
	{
		unsigned long addr = s.addr, flags = s.flags, new_addr = s.new_addr;
		unsigned long old_len = PAGE_ALIGN(s.len), new_len = PAGE_ALIGN(s.new_len);
		if ((flags & ~(MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP)) || (addr & (P - 1)))
			return -EINVAL;
		if (!new_len || new_len > TASK_SIZE)
			return -EINVAL;
		bool fixed = flags & MREMAP_FIXED;
		if (fixed || (flags & MREMAP_DONTUNMAP)) {
			if (new_addr > TASK_SIZE - new_len || (new_addr & (P - 1)) || !(flags & MREMAP_MAYMOVE))
				return -EINVAL;
			if ((flags & MREMAP_DONTUNMAP) && old_len != new_len)
				return -EINVAL;
			if (addr + old_len > new_addr && new_addr + new_len > addr)
				return -EINVAL;
			if (model.n + 2 >= sysctl_max_map_count - 3)
				return -ENOMEM;
		}
		if (fixed && old_len == new_len)
			return model_move_all(addr, old_len, new_addr, flags);
		long j = model_check_prep(addr, old_len, new_len, flags);
		if (j < 0)
			return j;
		if (flags & (MREMAP_FIXED | MREMAP_DONTUNMAP))
			return model_mremap_to(addr, old_len, new_len, new_addr, flags);
		if (new_len == old_len)
			return static_cast<long>(addr);
		if (new_len < old_len) {
			Step tail = { OP_MUNMAP, addr + new_len, old_len - new_len, 0, 0, 0, 0 };
			long ret = model_munmap(tail);
			return ret ? ret : static_cast<long>(addr);
		}
		// Growing: in place when the area ends at the range and the room
		// after it is free, else moved when allowed.
		unsigned long delta = new_len - old_len, end = addr + old_len;
		MArea &m = model.a[j];
		if (m.end == end && end + delta > end && end + delta <= TASK_SIZE && !model.intersects(end, end + delta)) {
			m.end += delta;
			model.merge(static_cast<int>(j));
			return static_cast<long>(addr);
		}
		if (!(flags & MREMAP_MAYMOVE))
			return -ENOMEM;
		return model_mremap_to(addr, old_len, new_len, 0, flags);
	}

	// A fixed move of equal length moves every area of the range, keeping
	// the gaps between them.
	long model_move_all(unsigned long addr, unsigned long len, unsigned long new_addr, unsigned long flags,
			    int max_pieces = MAX_AREAS)
	{
		unsigned long end = addr + len;
		int i = model.find(addr);
		if (i == model.n || model.a[i].start >= end || model.a[i].start > addr)
			return -EFAULT;
		unsigned long pos = addr, dest = new_addr, first = 0, last_end = 0;
		bool any = false;
		while (pos < end) {
			i = model.find(pos);
			if (i == model.n || model.a[i].start >= end)
				break;
			unsigned long piece = max(pos, model.a[i].start);
			unsigned long piece_end = min(model.a[i].end, end);
			if (any)
				dest += piece - last_end;
			long j = model_check_prep(piece, piece_end - piece, piece_end - piece, flags);
			if (j < 0)
				return j;
			if (max_pieces-- == 0) {
				failed_dest = dest;
				return -ENOMEM;
			}
			long ret = model_mremap_to(piece, piece_end - piece, piece_end - piece, dest, flags);
			if (ret < 0 && ret > -4096)
				return ret;
			if (!any)
				first = dest;
			any = true;
			dest += piece_end - piece;
			last_end = piece_end;
			pos = piece_end;
		}
		return static_cast<long>(first);
	}

	// msync changes no area (the fake files' syncs succeed): only its
	// answer counts, for holes and locked areas.
	long model_msync(const Step &s) const
	{
		unsigned long flags = s.flags, start = s.addr;
		if ((flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC)) || (start & (P - 1)) ||
		    ((flags & MS_ASYNC) && (flags & MS_SYNC)))
			return -EINVAL;
		unsigned long end = PAGE_ALIGN(start + s.len);
		if (end < start)
			return -ENOMEM;
		if (end == start)
			return 0;
		long hole = 0;
		for (unsigned long pos = start;;) {
			int i = model.find(pos);
			if (i == model.n)
				return -ENOMEM;
			if (pos < model.a[i].start) {
				if (flags == MS_ASYNC)
					return -ENOMEM;
				pos = model.a[i].start;
				if (pos >= end)
					return -ENOMEM;
				hole = -ENOMEM;
			}
			if ((flags & MS_INVALIDATE) && (model.a[i].flags & VM_LOCKED))
				return -EBUSY;
			pos = model.a[i].end;
			if (pos >= end)
				return hole;
		}
	}

	// anon_vma_prepare: the area takes the anon_vma of a neighbour it could
	// merge with but for its access bits, the next one first; else a new one.
	long model_touch(const Step &s)
	{
		int i = model.lookup(s.addr);
		if (i < 0 || (model.a[i].flags & VM_MAYSHARE))
			return -EFAULT;
		MArea &m = model.a[i];
		if (m.anon)
			return 0;
		auto compatible = [&](int l, int r) {
			const MArea &x = model.a[l], &y = model.a[r];
			return x.end == y.start && !((x.flags ^ y.flags) & ~(VM_READ | VM_WRITE | VM_EXEC)) &&
			       x.file == y.file && y.pgoff == x.pgoff + model.pages(l);
		};
		if (i + 1 < model.n && model.a[i + 1].anon && compatible(i, i + 1))
			m.anon = model.a[i + 1].anon;
		else if (i > 0 && model.a[i - 1].anon && compatible(i - 1, i))
			m.anon = model.a[i - 1].anon;
		else
			m.anon = model.next_anon++;
		return 0;
	}

	// One area's piece [start, end) takes newflags; the index of the area
	// now covering it.
	int model_fixup(int j, unsigned long start, unsigned long end, vm_flags_t newflags)
	{
		vm_flags_t old = model.a[j].flags;
		if (newflags == old)
			return j;
		if (newflags & VM_WRITE) {
			if (!(old & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE)))
				newflags |= VM_ACCOUNT;
		} else if ((old & VM_ACCOUNT) && !model.a[j].file && !model.a[j].anon) {
			newflags &= ~VM_ACCOUNT;
		}
		// Without a merge on either side the piece is split out, each
		// split within "max_map_count".
		MArea piece = model.a[j];
		piece.start = start;
		piece.end = end;
		piece.pgoff += (start - model.a[j].start) / P;
		piece.flags = newflags;
		bool left = start == model.a[j].start && j > 0 && Model::joins(model.a[j - 1], piece);
		bool right = end == model.a[j].end && j + 1 < model.n && Model::joins(piece, model.a[j + 1]);
		if (!left && !right) {
			bool first = model.a[j].start < start;
			if (first) {
				if (model.n >= sysctl_max_map_count)
					return -ENOMEM;
				model.split(start);
			}
			if (model.a[model.lookup(start)].end > end) {
				if (model.n >= sysctl_max_map_count) {
					// The first split stays.
					model.a[model.lookup(start)].apart_ok |= first;
					return -ENOMEM;
				}
				model.split(end);
			}
		}
		model.split(start);
		model.split(end);
		int k = model.lookup(start);
		model.a[k].flags = newflags;
		return model.merge_around(k);
	}

	// mprotect, changing at most max_pieces pieces (a failure stops it there).
	long model_mprotect(const Step &s, int max_pieces = MAX_AREAS)
	{
		unsigned long start = s.addr, prot = s.prot;
		unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
		if (grows == (PROT_GROWSDOWN | PROT_GROWSUP) || (start & (P - 1)))
			return -EINVAL;
		if (!s.len)
			return 0;
		unsigned long end = start + PAGE_ALIGN(s.len);
		if (end <= start)
			return -ENOMEM;
		if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM | PROT_GROWSDOWN | PROT_GROWSUP))
			return -EINVAL;
		prot &= VM_READ | VM_WRITE | VM_EXEC;
		int i = model.find(start);
		if (i == model.n || model.a[i].start >= end)
			return -ENOMEM;
		if (grows & PROT_GROWSDOWN) {
			start = model.a[i].start;
			if (!(model.a[i].flags & VM_GROWSDOWN))
				return -EINVAL;
		} else {
			if (model.a[i].start > start)
				return -ENOMEM;
			if (grows)
				return -EINVAL;
		}
		unsigned long nstart = start, tmp = model.a[i].start;
		for (int pieces = 0;; pieces++) {
			int j = model.find(nstart);
			if (j == model.n || model.a[j].start >= end)
				break;
			if (model.a[j].start != tmp)
				return -ENOMEM;
			vm_flags_t newflags = (model.a[j].flags & ~(VM_READ | VM_WRITE | VM_EXEC)) | prot;
			if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC))
				return -EACCES;
			if (pieces == max_pieces)
				return -ENOMEM;
			tmp = min(model.a[j].end, end);
			int k = model_fixup(j, nstart, tmp, newflags);
			if (k < 0)
				return k;
			tmp = nstart = model.a[k].end;
		}
		return tmp < end ? -ENOMEM : 0;
	}

	long predict(const Step &s)
	{
		switch (s.op) {
		case OP_MPROTECT:
			return model_mprotect(s);
		case OP_VM_BRK:
			return model_vm_brk(s);
		case OP_MREMAP:
			return model_mremap(s);
		case OP_MSYNC:
			return model_msync(s);
		case OP_REMAP_FILE:
			return model_remap_file(s);
		case OP_MMAP:
			return model_mmap(s);
		case OP_MUNMAP:
			return model_munmap(s);
		case OP_BRK:
			return model_brk(s);
		case OP_TOUCH:
			return model_touch(s);
		}
		return -EINVAL;
	}

	// ---- One step ----

	// A move whose source could not be unmapped (out of memory) still
	// succeeds: the source range keeps what it had.
	void keep_unremoved_source(const Step &s, const Model &before_step)
	{
		unsigned long start = s.addr, end = s.addr + PAGE_ALIGN(s.len);
		if (s.op != OP_MREMAP || (s.flags & MREMAP_DONTUNMAP) || model.intersects(start, end))
			return;
		// What the real space still maps of the range, with the
		// attributes it had.
		unsigned long kept[2 * MAX_AREAS];
		int n = 0;
		mmap_read_lock(&mm);
		vm_area_struct *v;
		VMA_ITERATOR(vmi, &mm, start);
		for_each_vma_range(vmi, v, end) {
			kept[n++] = max(v->vm_start, start);
			kept[n++] = min(v->vm_end, end);
		}
		mmap_read_unlock(&mm);
		for (int k = 0; k < n; k += 2) {
			for (int i = before_step.find(kept[k]); i < before_step.n && before_step.a[i].start < kept[k + 1];
			     i++) {
				MArea m = before_step.a[i];
				unsigned long from = max(m.start, kept[k]);
				m.pgoff += (from - m.start) / P;
				m.start = from;
				m.end = min(m.end, kept[k + 1]);
				m.apart_ok = true;	// the failed unmap's splits may stay
				int at = model.place(m);
				if (at + 1 < model.n)
					model.a[at + 1].apart_ok = true;
			}
		}
		// Whole again where the failed unmap never split the source.
		for (int k = 0; k < n; k++) {
			unsigned long b = kept[k];
			int i = model.find(b) - 1;
			if (i >= 0 && i + 1 < model.n && model.a[i].end == b && model.a[i + 1].start == b &&
			    real_spans(b))
				model.merge(i);
		}
	}

	// Empties in the model what the real space has empty in [start, end).
	void empty_like_real(unsigned long start, unsigned long end)
	{
		unsigned long pos = start;
		mmap_read_lock(&mm);
		while (pos < end) {
			vm_area_struct *v = find_vma(&mm, pos);
			unsigned long gap_end = v ? min(max(v->vm_start, pos), end) : end;
			if (gap_end > pos)
				model.remove(pos, gap_end);
			pos = v ? max(v->vm_end, gap_end) : end;
		}
		mmap_read_unlock(&mm);
	}

	// A failed mremap keeps what it did before the failure: a fixed
	// destination already unmapped, a shrunk tail, the pieces of a move of
	// several areas already moved.
	void adopt_mremap_failure(const Step &s)
	{
		unsigned long old_len = PAGE_ALIGN(s.len), new_len = PAGE_ALIGN(s.new_len);
		bool fixed = s.flags & MREMAP_FIXED;
		if (!fixed && !(s.flags & MREMAP_DONTUNMAP))
			return;
		if (new_len < old_len)
			empty_like_real(s.addr + new_len, s.addr + old_len);
		if (!fixed)
			return;
		if (old_len != new_len) {
			empty_like_real(s.new_addr, s.new_addr + new_len);
			return;
		}
		Model before = model;
		for (int pieces = 0; pieces < MAX_AREAS; pieces++) {
			model = before;
			failed_dest = 0;
			long ret = model_move_all(s.addr, old_len, s.new_addr, s.flags, pieces);
			if (failed_dest)
				empty_like_real(failed_dest, s.new_addr + new_len);
			prune_ids();
			quiet = true;
			bool same = compare(true);
			quiet = false;
			if (same || !failed_dest || ret != -ENOMEM)
				return;
		}
	}

	void adopt_mprotect_prefix(const Step &s)
	{
		Model before = model;
		for (int pieces = 0; pieces < MAX_AREAS; pieces++) {
			model = before;
			model_mprotect(s, pieces);
			prune_ids();
			quiet = true;
			bool same = compare(true);
			quiet = false;
			if (same)
				return;
		}
		model = before;
	}

	void run(const Step &s)
	{
		cur = s;
		step++;
		// Tree nodes freed by earlier steps go back now, as grace periods
		// pass in a running kernel.
		test_rcu_grace_period();
		// The n-th allocation fails, for n = 1, 2, ... until the step runs
		// without meeting an injected failure. A step that fails must leave
		// every page as it was (a split may stay behind); one that absorbs
		// the failure and succeeds must give what the model gives.
		for (long nth = 1; nth <= 64; nth++) {
			long before = test_alloc_failures();
			test_alloc_fail_nth(nth);
			long ret = real(s);
			test_alloc_reset();
			bool injected = test_alloc_failures() != before;
			nth_failing = injected ? nth : 0;
			// Every call here reports the failure as ENOMEM; brk as
			// the old break.
			long refused = s.op == OP_BRK ? static_cast<long>(model.brk) : -ENOMEM;
			if (!injected || ret != refused) {
				Model before_step = model;
				long want = predict(s);
				if (injected && ret == want)
					keep_unremoved_source(s, before_step);
				prune_ids();
				if (ret != want)
					report("result", static_cast<unsigned long>(ret), static_cast<unsigned long>(want));
				else
					compare(injected);
				return;
			}
			// A fixed mapping (or a loader's bss) that fails after the
			// old contents went leaves its range empty.
			bool replaces = (s.op == OP_MMAP && (s.flags & MAP_FIXED)) || s.op == OP_VM_BRK;
			if (replaces && !real_intersects(s.addr, s.addr + PAGE_ALIGN(s.len)))
				model.remove(s.addr, s.addr + PAGE_ALIGN(s.len));
			unsigned long remap = s.addr & ~(P - 1), remap_end = remap + (s.len & ~(P - 1));
			if (s.op == OP_REMAP_FILE && !real_intersects(remap, remap_end))
				model.remove(remap, remap_end);
			// mprotect keeps the pieces it changed before the failure:
			// the model changes as many.
			if (s.op == OP_MPROTECT)
				adopt_mprotect_prefix(s);
			if (s.op == OP_MREMAP)
				adopt_mremap_failure(s);
			prune_ids();
			if (!compare(true))
				return;
		}
		report("a step that never stops allocating", 64, 0);
	}

	FakeFile files[NR_FILES] = {};

private:
	mm_struct *saved;
	pgd_t dir[PTRS_PER_PGD];
};

// xorshift32: the same sequence on every host and on the target.
struct Rng {
	u32 s;
	u32 next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	unsigned long below(unsigned long n) { return next() % n; }
	bool chance(unsigned int percent) { return below(100) < percent; }
};

Step random_step(Rng &rng)
{
	static const unsigned long prots[] = { PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, PROT_READ,
					       PROT_READ | PROT_EXEC, PROT_NONE, PROT_READ | PROT_WRITE | PROT_EXEC };
	Step s = {};
	unsigned long r = rng.below(100);
	if (r < 35) {
		s.op = OP_MMAP;
		s.len = (1 + rng.below(12)) * P - rng.below(2) * (P / 2);
		s.prot = prots[rng.below(sizeof(prots) / sizeof(prots[0]))];
		s.flags = MAP_PRIVATE | MAP_ANONYMOUS;
		unsigned long where = rng.below(10);
		if (where < 4)
			s.flags |= rng.chance(20) ? MAP_FIXED_NOREPLACE : MAP_FIXED;
		if (where < 7)
			s.addr = WIN + rng.below(WIN_PAGES - 16) * P;
		if (rng.chance(40)) {
			// A file, shared or private, mostly the first one at the
			// offset of the address in the window (so that neighbours
			// continue each other), else anywhere in a file.
			s.file = rng.chance(60) ? 1 : static_cast<int>(1 + rng.below(NR_FILES));
			s.pgoff = s.addr && rng.chance(80) ? s.addr / P - WIN / P : rng.below(64);
			if (rng.chance(50))
				s.flags = (s.flags & ~MAP_TYPE) | MAP_SHARED;
		}
		if (rng.chance(10))
			s.flags |= MAP_NORESERVE;
		if (rng.chance(4))
			s.flags |= MAP_GROWSDOWN;
		if (rng.chance(4))
			s.flags |= MAP_LOCKED;
	} else if (r < 55) {
		s.op = OP_MPROTECT;
		s.addr = WIN + rng.below(WIN_PAGES - 24) * P;
		s.len = rng.chance(3) ? 0 : (1 + rng.below(20)) * P - rng.below(2) * (P / 2);
		s.prot = prots[rng.below(sizeof(prots) / sizeof(prots[0]))];
		if (rng.chance(5))
			s.prot |= PROT_GROWSDOWN;
		if (rng.chance(2))
			s.prot |= rng.chance(50) ? PROT_GROWSUP : 0x100;
	} else if (r < 68) {
		s.op = OP_MUNMAP;
		s.addr = WIN + rng.below(WIN_PAGES - 24) * P;
		s.len = (1 + rng.below(20)) * P;
	} else if (r < 73) {
		s.op = OP_BRK;
		s.addr = START_BRK - 2 * P + rng.below(80 * P);
	} else if (r < 78) {
		s.op = OP_VM_BRK;
		s.addr = WIN + rng.below(WIN_PAGES - 16) * P;
		s.len = rng.below(8 * P);
		s.flags = rng.chance(30) ? VM_EXEC : rng.chance(3) ? VM_READ : 0;
	} else if (r < 88) {
		s.op = OP_MREMAP;
		s.addr = WIN + rng.below(WIN_PAGES - 24) * P;
		s.len = rng.chance(3) ? 0 : (1 + rng.below(12)) * P - rng.below(2) * (P / 2);
		s.new_len = (1 + rng.below(16)) * P - rng.below(2) * (P / 2);
		unsigned long kind = rng.below(10);
		if (kind < 3) {
			s.flags = MREMAP_MAYMOVE;
		} else if (kind < 6) {
			s.flags = MREMAP_MAYMOVE | MREMAP_FIXED;
			s.new_addr = WIN + rng.below(WIN_PAGES - 16) * P;
			if (rng.chance(50))
				s.new_len = PAGE_ALIGN(s.len);
		} else if (kind < 8) {
			s.flags = MREMAP_MAYMOVE | MREMAP_DONTUNMAP;
			s.new_len = s.len;
			if (rng.chance(50)) {
				s.flags |= MREMAP_FIXED;
				s.new_addr = WIN + rng.below(WIN_PAGES - 16) * P;
			}
		}
		if (rng.chance(2))
			s.flags |= rng.chance(50) ? 0x8 : 0;
	} else if (r < 91) {
		static const unsigned long msync_flags[] = { MS_ASYNC, MS_SYNC, MS_INVALIDATE, MS_ASYNC | MS_INVALIDATE,
							     MS_SYNC | MS_INVALIDATE, 0, MS_ASYNC | MS_SYNC, 0x8 };
		s.op = OP_MSYNC;
		s.addr = WIN + rng.below(WIN_PAGES - 24) * P;
		s.len = rng.below(20 * P);
		s.flags = msync_flags[rng.below(sizeof(msync_flags) / sizeof(msync_flags[0]))];
	} else if (r < 93) {
		s.op = OP_REMAP_FILE;
		s.addr = WIN + rng.below(WIN_PAGES - 24) * P + rng.below(2) * 7;
		s.len = (1 + rng.below(8)) * P;
		s.pgoff = rng.below(64);
		s.prot = rng.chance(3) ? PROT_READ : 0;
		s.flags = rng.chance(20) ? MAP_NONBLOCK : 0;
	} else {
		s.op = OP_TOUCH;
		s.addr = WIN + rng.below(WIN_PAGES) * P;
	}
	return s;
}

void prepare()
{
	if (!maple_node_cache)
		maple_tree_init();
	static bool once;
	if (!once) {
		vma_state_init();
		anon_vma_init();
		once = true;
	}
}

void run_seed(u32 seed, int steps, int max_map_count = DEFAULT_MAX_MAP_COUNT)
{
	leak_check leaks(prepare);
	cur_seed = seed;
	stack_guard_gap = GUARD;
	mmap_min_addr = dac_mmap_min_addr = P;
	sysctl_max_map_count = max_map_count;
	{
		Run run;
		Rng rng = { seed };
		for (int i = 0; i < steps && !run.failed; i++)
			run.run(random_step(rng));
		EXPECT_FALSE(run.failed) << "seed " << seed;

		// Everything goes; the committed total with it.
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
		EXPECT_EQ(sys_munmap(0, TASK_SIZE), 0);
		EXPECT_EQ(run.mm.map_count, 0);
		EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), run.commit_base);
		__mt_destroy(&run.mm.mm_mt);
	}
	EXPECT_EQ(leaks.leaked(), 0) << "seed " << seed;
}

TEST(VmaModel, RandomAnonymousMappingsMatchTheModel)
{
	run_seed(1, 4000);
	run_seed(7, 4000);
	run_seed(12345, 4000);
	run_seed(0x9e3779b9u, 4000);
}

// The same with a space kept near "max_map_count": splits and new areas are
// refused at the limit, a second split after a first one among them.
TEST(VmaModel, StepsNearTheAreaLimitMatchTheModel)
{
	run_seed(3, 3000, 24);
	run_seed(11, 3000, 40);
}

}  // namespace
