// Memory utilities that reach past the object allocator: array vmalloc
// helpers, the accounting of committed memory against the overcommit policy
// with its settings, the layout of a new program's address space, the
// kernel's mmap entry, a task's command line, and folio and page helpers.
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/ratelimit.h>
#include <vorna/rwsem.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/swap.h>
#include <vorna/vmalloc.h>

#include "internal.h"

void *__vmalloc_array_noprof(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __vmalloc_noprof(bytes, flags);
}

void *vmalloc_array_noprof(size_t n, size_t size) { return __vmalloc_array_noprof(n, size, GFP_KERNEL); }

void *__vcalloc_noprof(size_t n, size_t size, gfp_t flags)
{
	return __vmalloc_array_noprof(n, size, flags | __GFP_ZERO);
}

void *vcalloc_noprof(size_t n, size_t size) { return __vmalloc_array_noprof(n, size, GFP_KERNEL | __GFP_ZERO); }

// ---- Committed memory ----

int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
unsigned long sysctl_user_reserve_kbytes = 1UL << 17;	// 128 MiB
unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;	// 8 MiB

// Ready before the first mapping is made: its deltas are a static per-CPU
// variable, so it needs no start-up step.
static DEFINE_PER_CPU(s32, vm_commit_deltas);
percpu_counter vm_commit_counter = { __RAW_SPIN_LOCK_UNLOCKED, 0, &vm_commit_deltas, SEQCNT_ZERO };
s32 vm_commit_batch = 32;

static constexpr unsigned int KB_TO_PAGES_SHIFT = PAGE_SHIFT - 10;

unsigned long vm_commit_limit()
{
	u64 allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> KB_TO_PAGES_SHIFT;
	else
		allowed = static_cast<u64>(totalram_pages()) * static_cast<unsigned int>(max(sysctl_overcommit_ratio, 0)) / 100;
	allowed += static_cast<unsigned long>(max(total_swap_pages, 0L));
	return allowed > ~0UL ? ~0UL : static_cast<unsigned long>(allowed);
}

unsigned long vm_memory_committed()
{
	return static_cast<unsigned long>(percpu_counter_sum_positive(&vm_commit_counter));
}

// Takes what a reserve keeps back without wrapping below zero: a reserve
// larger than the limit leaves nothing, not everything.
static unsigned long less(unsigned long allowed, unsigned long reserve)
{
	return allowed > reserve ? allowed - reserve : 0;
}

int __vm_enough_memory(mm_struct *mm, long pages, bool cap_sys_admin)
{
	static DEFINE_RATELIMIT_STATE(nomem_rs, 5 * HZ, 10);

	vm_acct_memory(pages);

	switch (READ_ONCE(sysctl_overcommit_memory)) {
	case OVERCOMMIT_ALWAYS:
		return 0;
	case OVERCOMMIT_GUESS:
		if (pages <= 0 || static_cast<unsigned long>(pages) <=
		    totalram_pages() + static_cast<unsigned long>(max(total_swap_pages, 0L)))
			return 0;
		break;
	default: {
		unsigned long allowed = vm_commit_limit();

		if (!cap_sys_admin)
			allowed = less(allowed, sysctl_admin_reserve_kbytes >> KB_TO_PAGES_SHIFT);
		if (mm)
			allowed = less(allowed, min(mm->total_vm / 32, sysctl_user_reserve_kbytes >> KB_TO_PAGES_SHIFT));
		if (percpu_counter_read_positive(&vm_commit_counter) < static_cast<s64>(allowed))
			return 0;
		break;
	}
	}

	task_struct *task = get_current();
	if (__ratelimit(&nomem_rs))
		pr_warn("%s: pid: %d, comm: %s, bytes: %lu not enough memory for the allocation\n",
			"__vm_enough_memory", task_pid_nr(task), task->comm,
			static_cast<unsigned long>(pages) << PAGE_SHIFT);
	vm_unacct_memory(pages);
	return -ENOMEM;
}

void mm_compute_batch(int overcommit_policy)
{
	unsigned int nr = max(num_present_cpus(), 1u);
	u64 floor = max(2 * nr, 32u);
	u64 per = totalram_pages() / nr;
	u64 batch = overcommit_policy == OVERCOMMIT_NEVER ? per / 256 : per / 4;

	batch = max(batch, floor);
	WRITE_ONCE(vm_commit_batch, static_cast<s32>(min<u64>(batch, 0x7fffffff)));
}

static int mm_compute_batch_init()
{
	mm_compute_batch(sysctl_overcommit_memory);
	return 0;
}
device_initcall(mm_compute_batch_init);

// Folds the running CPU's share of the committed total, so that the never
// policy's quick reading starts exact.
static void sync_overcommit_as(void *)
{
	percpu_counter_sync(&vm_commit_counter);
}

int overcommit_policy_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	// Parsed aside, so that the policy changes only once the batch and the
	// counter are ready for it.
	ctl_table t = *table;
	int new_policy = -1;
	t.data = &new_policy;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || new_policy == -1)
		return ret;

	mm_compute_batch(new_policy);
	if (new_policy == OVERCOMMIT_NEVER)
		on_each_cpu_cond_mask(nullptr, sync_overcommit_as, nullptr, true, cpu_online_mask);
	WRITE_ONCE(sysctl_overcommit_memory, new_policy);
	return 0;
}

int overcommit_ratio_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_kbytes = 0;
	return ret;
}

int overcommit_kbytes_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_ratio = 0;
	return ret;
}

static const ctl_table util_sysctl_table[] = {
	{ "overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644, overcommit_policy_handler,
	  nullptr, SYSCTL_ZERO, SYSCTL_TWO },
	// A negative percentage would wrap the limit to everything.
	{ "overcommit_ratio", &sysctl_overcommit_ratio, sizeof(int), 0644, overcommit_ratio_handler,
	  nullptr, SYSCTL_ZERO, nullptr },
	{ "overcommit_kbytes", &sysctl_overcommit_kbytes, sizeof(unsigned long), 0644,
	  overcommit_kbytes_handler, nullptr, nullptr, nullptr },
	{ "user_reserve_kbytes", &sysctl_user_reserve_kbytes, sizeof(unsigned long), 0644,
	  proc_doulongvec_minmax, nullptr, nullptr, nullptr },
	{ "admin_reserve_kbytes", &sysctl_admin_reserve_kbytes, sizeof(unsigned long), 0644,
	  proc_doulongvec_minmax, nullptr, nullptr, nullptr },
};

static int init_vm_util_sysctls()
{
	__register_sysctl_init("vm", util_sysctl_table, "util_sysctl_table",
			       sizeof(util_sysctl_table) / sizeof(util_sysctl_table[0]));
	return 0;
}
subsys_initcall(init_vm_util_sysctls);

// ---- Layout randomisation ----

int mmap_rnd_bits = 8;

static constexpr unsigned long STACK_RND_MASK = 0x7ff;	// pages: up to 8 MiB - 4 KiB
static constexpr unsigned long BRK_RND_RANGE = 32UL << 20;

unsigned long arch_mmap_rnd()
{
	return (get_random_u32() & ((1UL << mmap_rnd_bits) - 1)) << PAGE_SHIFT;
}

unsigned long randomize_stack_top(unsigned long stack_top)
{
	stack_top = PAGE_ALIGN(stack_top);
	if (get_current()->flags & TASK_RANDOMIZE)
		stack_top -= (get_random_u32() & STACK_RND_MASK) << PAGE_SHIFT;
	return stack_top;
}

unsigned long arch_randomize_brk(mm_struct *mm)
{
	unsigned long start = mm->brk;
	unsigned long range = BRK_RND_RANGE;

	if (start & (PAGE_SIZE - 1)) {
		range -= PAGE_ALIGN(start) - start;
		start = PAGE_ALIGN(start);
	}
	// The heap never wraps past the top of the address space.
	if (start > ~0UL - range)
		range = ~0UL - start;
	range >>= PAGE_SHIFT;
	if (!range)
		return start;
	return start + ((get_random_u32() % range) << PAGE_SHIFT);
}

// ---- Layout of a new program's space ----

static constexpr unsigned long MIN_GAP = 128ul << 20;	// room kept for the stack to grow

static bool mmap_is_legacy(unsigned long stack_limit)
{
	if (get_current()->personality & ADDR_COMPAT_LAYOUT)
		return true;
	if (stack_limit == RLIM_INFINITY)
		return true;
	return READ_ONCE(sysctl_legacy_va_layout);
}

// The top of the top-down mmap region: the stack limit plus the guard (and the
// stack's random shift) kept below the stack, but at least 128 MiB and at most
// five sixths of the stack top.
static unsigned long mmap_base(unsigned long random_factor, unsigned long stack_limit)
{
	unsigned long stack_top = mips_stack_top();
	unsigned long max_gap = stack_top / 6 * 5;
	unsigned long gap = stack_limit;
	unsigned long pad = stack_guard_gap;

	if (get_current()->flags & TASK_RANDOMIZE)
		pad += STACK_RND_MASK << PAGE_SHIFT;
	if (gap + pad > gap)
		gap += pad;
	if (gap < MIN_GAP && MIN_GAP < max_gap)
		gap = MIN_GAP;
	else if (gap > max_gap)
		gap = max_gap;
	return PAGE_ALIGN(stack_top - gap - random_factor);
}

void arch_pick_mmap_layout(mm_struct *mm, unsigned long stack_limit)
{
	unsigned long random_factor = 0;

	if (get_current()->flags & TASK_RANDOMIZE)
		random_factor = arch_mmap_rnd();
	if (mmap_is_legacy(stack_limit)) {
		mm->mmap_base = TASK_UNMAPPED_BASE + random_factor;
		mm->flags &= ~MMF_TOPDOWN;
	} else {
		mm->mmap_base = mmap_base(random_factor, stack_limit);
		mm->flags |= MMF_TOPDOWN;
	}
}

// ---- Mapping for the kernel ----

unsigned long vm_mmap_pgoff(file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff)
{
	mm_struct *mm = get_current()->mm;
	unsigned long populate;

	if (mmap_write_lock_killable(mm))
		return static_cast<unsigned long>(-EINTR);
	unsigned long ret = do_mmap(file, addr, len, prot, flag, 0, pgoff, &populate, nullptr);
	mmap_write_unlock(mm);
	if (populate)
		mm_populate(ret, populate);
	return ret;
}

unsigned long vm_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flag, unsigned long offset)
{
	if (offset + PAGE_ALIGN(len) < offset)
		return static_cast<unsigned long>(-EINVAL);
	if (offset & (PAGE_SIZE - 1))
		return static_cast<unsigned long>(-EINVAL);
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

// ---- Page helpers ----

int memcmp_pages(page *page1, page *page2)
{
	auto *a = static_cast<const char *>(kmap_local_page(page1));
	auto *b = static_cast<const char *>(kmap_local_page(page2));
	int ret = memcmp(a, b, PAGE_SIZE);

	kunmap_local(b);
	kunmap_local(a);
	return ret;
}

// ---- A task's command line ----

int get_cmdline(task_struct *task, char *buffer, int buflen)
{
	mm_struct *mm = get_task_mm(task);
	int res = 0;

	if (!mm)
		return 0;
	if (!mm->arg_end || buflen <= 0)
		goto out_mm;
	{
		unsigned long arg_start = READ_ONCE(mm->arg_start), arg_end = READ_ONCE(mm->arg_end);
		unsigned long env_start = READ_ONCE(mm->env_start), env_end = READ_ONCE(mm->env_end);
		unsigned long len = arg_end > arg_start ? arg_end - arg_start : 0;

		if (len > static_cast<unsigned long>(buflen))
			len = buflen;
		res = access_process_vm(task, arg_start, buffer, static_cast<int>(len), FOLL_FORCE);
		// A program that rewrote its arguments in place (and lost their final
		// NUL) may have run on into its environment.
		if (res > 0 && buffer[res - 1] != '\0' && len < static_cast<unsigned long>(buflen)) {
			int n = static_cast<int>(strnlen(buffer, res));
			if (n < res) {
				res = n;
			} else {
				len = env_end > env_start ? env_end - env_start : 0;
				if (len > static_cast<unsigned long>(buflen - res))
					len = buflen - res;
				res += access_process_vm(task, env_start, buffer + res, static_cast<int>(len), FOLL_FORCE);
				res = static_cast<int>(strnlen(buffer, res));
			}
		}
	}
out_mm:
	mmput(mm);
	return res;
}

// ---- Folio helpers ----

address_space *folio_mapping(folio *f)
{
	// A slab's mapping word holds the slab's own data.
	if ((f->page_.page_type >> 24) == PGTY_slab)
		return nullptr;
	if (folio_test_swapcache(f))
		return swap_address_space(f);
	auto mapping = reinterpret_cast<unsigned long>(f->page_.mapping);
	if (mapping & PAGE_MAPPING_FLAGS)
		return nullptr;
	return f->page_.mapping;
}

anon_vma *folio_anon_vma(const folio *f)
{
	auto mapping = reinterpret_cast<unsigned long>(READ_ONCE(f->page_.mapping));

	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<anon_vma *>(mapping - PAGE_MAPPING_ANON);
}

void folio_copy(folio *dst, folio *src)
{
	unsigned long nr = folio_nr_pages(src);

	for (unsigned long i = 0; i < nr; i++) {
		void *to = kmap_local_page(folio_page(dst, i));
		void *from = kmap_local_page(folio_page(src, i));
		memcpy(to, from, PAGE_SIZE);
		kunmap_local(from);
		kunmap_local(to);
		cond_resched();
	}
}

int folio_mc_copy(folio *dst, folio *src)
{
	folio_copy(dst, src);
	return 0;
}

// The state bits a batch ignores: write, accessed, modified, valid and dirty.
static constexpr u32 PTE_BATCH_IGNORED =
	_PAGE_WRITE | _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY;
static_assert(PTE_BATCH_IGNORED == 0x18e);

int folio_pte_batch(folio *f, pte_t *ptep, pte_t pte, int max_nr)
{
	unsigned long folio_end_pfn = page_to_pfn(&f->page_) + folio_nr_pages(f);
	unsigned long pfn = pte_pfn(pte);

	// Never beyond the folio's last page.
	if (pfn >= folio_end_pfn)
		return 1;
	max_nr = static_cast<int>(min<unsigned long>(max_nr, folio_end_pfn - pfn));

	u32 expected = (pte_val(pte) & ~PTE_BATCH_IGNORED) + (1u << _PFN_SHIFT);
	int nr = 1;
	for (; nr < max_nr; nr++) {
		u32 next = pte_val(ptep_get(&ptep[nr])) & ~PTE_BATCH_IGNORED;
		if (next != expected)
			break;
		expected += 1u << _PFN_SHIFT;
	}
	return nr;
}

static void set_ps_flags(page_snapshot *ps, const page *p)
{
	if (is_free_buddy_page(p))
		ps->flags |= PAGE_SNAPSHOT_PG_BUDDY;
}

void snapshot_page(page_snapshot *ps, const page *p)
{
	int loops = 5;

	ps->pfn = page_to_pfn(p);
	ps->flags = PAGE_SNAPSHOT_FAITHFUL;
	for (;;) {
		memset(ps->folio_snapshot, 0, sizeof(ps->folio_snapshot));
		memcpy(&ps->page_snapshot, p, sizeof(*p));
		unsigned long head = ps->page_snapshot.compound_head;
		const page *headp;
		unsigned long nr_pages = 1;

		if (!(head & 1)) {
			ps->idx = 0;
			if (!PageHead(&ps->page_snapshot)) {
				// A lone page is its own folio.
				memcpy(&ps->folio_snapshot[0], &ps->page_snapshot, sizeof(page));
				set_ps_flags(ps, p);
				return;
			}
			headp = p;
		} else {
			headp = reinterpret_cast<const page *>(head - 1);
			ps->idx = static_cast<unsigned long>(p - headp);
		}
		if (ps->idx < MAX_ORDER_NR_PAGES) {
			memcpy(&ps->folio_snapshot[0], headp, 2 * sizeof(page));
			nr_pages = folio_nr_pages(reinterpret_cast<const folio *>(&ps->folio_snapshot[0]));
			if (nr_pages > 2)
				memcpy(&ps->folio_snapshot[2], headp + 2, sizeof(page));
			set_ps_flags(ps, p);
		}
		if (ps->idx < nr_pages)
			return;
		// The folio was split or freed while we looked: try again, then give
		// the lone page.
		if (loops-- > 0)
			continue;
		ps->page_snapshot.compound_head &= ~1ul;
		memset(ps->folio_snapshot, 0, sizeof(ps->folio_snapshot));
		memcpy(&ps->folio_snapshot[0], &ps->page_snapshot, sizeof(page));
		ps->flags = 0;
		ps->idx = 0;
		return;
	}
}

static DECLARE_RWSEM(page_offline_rwsem);

void page_offline_begin() { down_write(&page_offline_rwsem); }
void page_offline_end() { up_write(&page_offline_rwsem); }
