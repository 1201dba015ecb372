#pragma once

#include <arch/page.h>
#include <arch/processor.h>
#include <arch/pgtable.h>
#include <vorna/atomic.h>
#include <vorna/atomic64.h>
#include <vorna/cpumask.h>
#include <vorna/list.h>
#include <vorna/maple_tree.h>
#include <vorna/panic.h>
#include <vorna/percpu_counter.h>
#include <vorna/rbtree.h>
#include <vorna/rlimit.h>
#include <vorna/rwsem.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/threads.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

void mm_core_init();
// The late memory start-up: the "Memory:" report, zone contiguity and the
// page allocator's settings.
void page_alloc_init_late();
// The architecture's paging set-up, run by setup_arch: kernel page tables and zone limits.
void paging_init();
// Sizes the zones from the highest frame of each of DMA, normal and high memory.
void free_area_init(unsigned long *max_zone_pfn);

// Boot-time hash tables sized from memory; never fails (panics).
constexpr int HASH_EARLY = 0x1;	// from boot memory, before the page allocator runs
constexpr int HASH_ZERO = 0x2;	// zero-filled
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);

struct task_struct;
struct pgd_t;

// The address space's ASID on each CPU: a value of that CPU's ASID counter, 0 for none.
struct mm_context_t {
	u64 asid[NR_CPUS];
	unsigned long vdso_base;	// the vDSO code, where handlers return through
};

// The rss counters, in this order.
enum {
	MM_FILEPAGES,	// resident pages of file mappings
	MM_ANONPAGES,	// resident anonymous pages
	MM_SWAPENTS,	// anonymous pages out on swap
	MM_SHMEMPAGES,	// resident shared-memory pages
	NR_MM_COUNTERS
};

// The saved auxiliary vector: 52 words (26 type/value pairs).
constexpr unsigned int AT_VECTOR_SIZE = 52;

struct anon_vma;
struct file;
struct user_namespace;
struct binfmt;

// A user address space: its areas in the area tree, its page directory, the
// counters the areas feed and the layout of the program running in it.
struct mm_struct {
	maple_tree mm_mt;	// the area tree, under mmap_lock (its external lock)
	unsigned long mmap_base;	// where the mmap search starts (its top when top-down)
	pgd_t *pgd;		// the top-level page table
	atomic_t mm_users;	// one per thread group using it, plus temporary references
	atomic_t descriptor_refs;	// references to the record itself; all users hold one
	atomic_long_t pgtables_bytes;	// page-table bytes installed (4096 per table)
	int map_count;		// areas in the tree
	spinlock_t page_table_lock;	// guards every page table of the space
	rw_semaphore mmap_lock;	// guards the tree and every area field
	list_head swap_list_link;	// in the list of spaces with swap entries
	seqcount_t write_protect_seq;	// bumped around fork's write-protection of the parent
	atomic_t tlb_flush_pending;	// TLB gathers in progress on this space
	unsigned long hiwater_rss;	// peak resident pages
	unsigned long hiwater_vm;	// peak total_vm
	unsigned long total_vm;	// pages mapped
	unsigned long locked_vm;	// pages in VM_LOCKED areas
	atomic64_t pinned_vm;	// pages pinned long-term
	unsigned long data_vm;	// private writable, not stack
	unsigned long exec_vm;	// executable, not writable, not stack
	unsigned long stack_vm;	// VM_GROWSDOWN
	unsigned long def_flags;	// VM_* given to every new area (mlockall)
	spinlock_t bounds_lock;	// guards the boundaries below
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk;	// the start of the heap
	unsigned long brk;	// the end of the heap
	unsigned long start_stack;
	unsigned long arg_start, arg_end;	// the argument strings of the program
	unsigned long env_start, env_end;	// its environment strings
	unsigned long exec_auxv[AT_VECTOR_SIZE];	// the auxiliary vector given to the program
	percpu_counter rss_counters[NR_MM_COUNTERS];
	mm_context_t context;
	unsigned long flags;	// MMF_*
	task_struct *owner;	// whose control groups account the space
	user_namespace *owner_userns;	// referenced
	file *exec_file;	// the executable, RCU-protected
	binfmt *exec_format;	// the executable's format (its module held)
	work_item deferred_put_work;	// a teardown handed to a work queue
	atomic_t barrier_state;	// membarrier registrations (MB_*)
	cpumask cpu_bitmap;	// the CPUs this space has run on
};

// How a space's area tree is set up: it tracks gaps for the free-range search,
// is locked by mmap_lock and read under RCU.
constexpr unsigned int MM_MT_FLAGS = MAPLE_ALLOC_RANGE | MAPLE_LOCK_EXTERN | MAPLE_USE_RCU;

// Lazy references: a kernel thread running on a borrowed space keeps it alive.
void mmgrab_lazy_tlb(mm_struct *mm);
void mmdrop_lazy_tlb(mm_struct *mm);

// mm_struct::flags.
constexpr unsigned long MMF_OOM_SKIP = 0x200000;	// the OOM killer passes this space by
constexpr unsigned long MMF_UNSTABLE = 0x400000;	// torn down under the reaper: contents unreliable
constexpr unsigned long MMF_HAS_PINNED = 0x8000000;	// pages were pinned for DMA
constexpr unsigned long MMF_HAS_MDWE = 0x10000000;	// memory is never both writable and executable
constexpr unsigned long MMF_TOPDOWN = 0x80000000;	// mappings are placed downwards from mmap_base

// The rss counters: per-CPU deltas, read approximately.
static inline unsigned long get_mm_counter(mm_struct *mm, int member)
{
	return static_cast<unsigned long>(percpu_counter_read_positive(&mm->rss_counters[member]));
}
static inline void add_mm_counter(mm_struct *mm, int member, long value)
{
	percpu_counter_add(&mm->rss_counters[member], value);
}
static inline void inc_mm_counter(mm_struct *mm, int member) { add_mm_counter(mm, member, 1); }
static inline void dec_mm_counter(mm_struct *mm, int member) { add_mm_counter(mm, member, -1); }
static inline unsigned long get_mm_rss(mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}

// Raises the peak resident count to the current one.
static inline void update_hiwater_rss(mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

// The map lock: the space's reader-writer semaphore.
static inline void mmap_init_lock(mm_struct *mm) { init_rwsem(&mm->mmap_lock); }
static inline void mmap_read_lock(mm_struct *mm) { down_read(&mm->mmap_lock); }
[[nodiscard]] static inline int mmap_read_lock_killable(mm_struct *mm)
{
	return down_read_killable(&mm->mmap_lock);
}
[[nodiscard]] static inline bool mmap_read_trylock(mm_struct *mm) { return down_read_trylock(&mm->mmap_lock); }
static inline void mmap_read_unlock(mm_struct *mm) { up_read(&mm->mmap_lock); }
static inline void mmap_write_lock(mm_struct *mm) { down_write(&mm->mmap_lock); }
[[nodiscard]] static inline int mmap_write_lock_killable(mm_struct *mm)
{
	return down_write_killable(&mm->mmap_lock);
}
[[nodiscard]] static inline bool mmap_write_trylock(mm_struct *mm) { return down_write_trylock(&mm->mmap_lock); }
static inline void mmap_write_unlock(mm_struct *mm) { up_write(&mm->mmap_lock); }
static inline void mmap_write_downgrade(mm_struct *mm) { downgrade_write(&mm->mmap_lock); }
static inline bool mmap_lock_is_contended(mm_struct *mm)
{
	return atomic_read(&mm->mmap_lock.count) & RWSEM_FLAG_WAITERS;
}
// Warn, and go on, when the caller does not hold the lock (in either mode, or
// for writing).
static inline void mmap_assert_locked(mm_struct *mm) { WARN_ON(!rwsem_is_locked(&mm->mmap_lock)); }
static inline void mmap_assert_write_locked(mm_struct *mm)
{
	WARN_ON(!(atomic_read(&mm->mmap_lock.count) & RWSEM_WRITER_LOCKED));
}

// Area flags (vm_area_struct::vm_flags).
using vm_flags_t = unsigned long;
constexpr vm_flags_t VM_NONE = 0;
constexpr vm_flags_t VM_READ = 0x1;
constexpr vm_flags_t VM_WRITE = 0x2;
constexpr vm_flags_t VM_EXEC = 0x4;
constexpr vm_flags_t VM_SHARED = 0x8;
constexpr vm_flags_t VM_MAYREAD = 0x10;	// VM_READ may be set later by mprotect
constexpr vm_flags_t VM_MAYWRITE = 0x20;
constexpr vm_flags_t VM_MAYEXEC = 0x40;
constexpr vm_flags_t VM_MAYSHARE = 0x80;	// created shared (kept when a read-only file drops VM_SHARED)
constexpr vm_flags_t VM_GROWSDOWN = 0x100;	// a stack growing towards lower addresses
constexpr vm_flags_t VM_PFNMAP = 0x400;		// raw frames without page records
constexpr vm_flags_t VM_MAYBE_GUARD = 0x800;	// guard regions may be installed; set under the read lock
constexpr vm_flags_t VM_LOCKED = 0x2000;
constexpr vm_flags_t VM_IO = 0x4000;
constexpr vm_flags_t VM_SEQ_READ = 0x8000;
constexpr vm_flags_t VM_RAND_READ = 0x10000;
constexpr vm_flags_t VM_DONTCOPY = 0x20000;	// not inherited at fork
constexpr vm_flags_t VM_DONTEXPAND = 0x40000;	// mremap may not grow it
constexpr vm_flags_t VM_LOCKONFAULT = 0x80000;
constexpr vm_flags_t VM_ACCOUNT = 0x100000;	// counted in the committed-memory total
constexpr vm_flags_t VM_NORESERVE = 0x200000;
constexpr vm_flags_t VM_HUGETLB = 0x400000;	// never set here
constexpr vm_flags_t VM_WIPEONFORK = 0x2000000;	// the child gets it empty
constexpr vm_flags_t VM_DONTDUMP = 0x4000000;
constexpr vm_flags_t VM_MIXEDMAP = 0x10000000;

// Areas that are never merged or expanded.
constexpr vm_flags_t VM_SPECIAL = VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP;
static_assert(VM_SPECIAL == 0x10044400);
constexpr vm_flags_t VM_LOCKED_MASK = VM_LOCKED | VM_LOCKONFAULT;
static_assert(VM_LOCKED_MASK == 0x82000);
constexpr vm_flags_t VM_ACCESS_FLAGS = VM_READ | VM_WRITE | VM_EXEC;
// The rights a new area may gain later: the ones data and stack areas start with.
constexpr vm_flags_t VM_MAYACCESS = VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
constexpr vm_flags_t VM_STACK = VM_GROWSDOWN;
// What a heap area gets.
constexpr vm_flags_t VM_DATA_DEFAULT_FLAGS = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

struct fault_context;	// one fault in progress (the fault code's record)
using vm_fault_t = unsigned int;	// VM_FAULT_* result bits
struct vm_area_struct;

// An area's operations, filled by its owner; an empty slot means not provided.
struct vm_operations {
	// A new area now shares the owner's object (fork, split, copy); cannot fail.
	void (*open)(vm_area_struct *area);
	// Last use of this area; the core then installs the empty table.
	void (*close)(vm_area_struct *area);
	// Nonzero refuses a split at addr with that error.
	int (*may_split)(vm_area_struct *area, unsigned long addr);
	// After a move by mremap; nonzero undoes it.
	int (*mremap)(vm_area_struct *area);
	// Before mprotect changes [start, end) to newflags; nonzero ends the call.
	int (*mprotect)(vm_area_struct *area, unsigned long start, unsigned long end,
			unsigned long newflags);
	vm_fault_t (*fault)(fault_context *vmf);
	vm_fault_t (*huge_fault)(fault_context *vmf, unsigned int order);
	vm_fault_t (*map_pages)(fault_context *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(fault_context *vmf);
	vm_fault_t (*pfn_mkwrite)(fault_context *vmf);
	// Copies len bytes at addr to or from buf when the pages cannot be pinned;
	// the count copied.
	int (*access)(vm_area_struct *area, unsigned long addr, void *buf, int len, int write);
	// A fixed name for /proc maps.
	const char *(*name)(vm_area_struct *area);
};

// A file mapping described to the file's mmap_prepare operation before the
// area exists; the operation may change the offset, flags, protection and
// file, and supply the area's operations and private data.
struct vm_area_desc {
	mm_struct *mm;
	::file *file;		// the file being mapped
	unsigned long start, end;
	unsigned long pgoff;
	::file *vm_file;	// the file the area will hold
	vm_flags_t vm_flags;
	pgprot_t page_prot;
	const vm_operations *vm_ops;
	void *private_data;
};

// One area of an address space: [vm_start, vm_end), page aligned, with what
// backs it and how.
struct vm_area_struct {
	unsigned long vm_start;	// the slab's free pointer lives here while the record is free
	unsigned long vm_end;
	mm_struct *vm_mm;
	pgprot_t vm_page_prot;	// entry protection, computed from vm_flags
	vm_flags_t vm_flags;	// VM_*
	list_head anon_vma_chain;	// its anon_vma_chain links
	anon_vma *anon_vma;	// none until the first anonymous page
	const vm_operations *vm_ops;	// none for a plain anonymous area
	unsigned long vm_pgoff;	// vm_start's offset in the backing object, in pages
	file *vm_file;		// referenced, or none
	void *vm_private_data;
	atomic_long_t swap_readahead_info;	// read and written without locks
	struct {
		rb_node rb;
		unsigned long rb_subtree_last;
	} shared;		// node in the file mapping's interval tree
};
static_assert(__builtin_offsetof(vm_area_struct, vm_start) == 0);

static inline bool vma_is_anonymous(const vm_area_struct *vma) { return !vma->vm_ops; }
static inline unsigned long vma_pages(const vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

// A cursor over a space's areas in address order. The walks end at the marker
// a failed fork leaves in its half-copied tree: the entries past it still
// belong to the parent.
struct vma_iterator {
	ma_state mas;
};

static inline vma_iterator vma_iter_make(mm_struct *mm, unsigned long addr)
{
	MA_STATE(mas, &mm->mm_mt, addr, addr);
	return vma_iterator{ mas };
}
#define VMA_ITERATOR(name, mm, addr) vma_iterator name = vma_iter_make(mm, addr)

static inline void vma_iter_init(vma_iterator *vmi, mm_struct *mm, unsigned long addr)
{
	*vmi = vma_iter_make(mm, addr);
}
static inline vm_area_struct *vma_iter_entry(void *entry)
{
	return entry == MAPLE_ZERO_ENTRY ? nullptr : static_cast<vm_area_struct *>(entry);
}
// The first area at or above the cursor that starts below max.
static inline vm_area_struct *vma_find(vma_iterator *vmi, unsigned long max)
{
	return max ? vma_iter_entry(mas_find(&vmi->mas, max - 1)) : nullptr;
}
static inline vm_area_struct *vma_next(vma_iterator *vmi) { return vma_iter_entry(mas_find(&vmi->mas, ~0ul)); }
static inline vm_area_struct *vma_prev(vma_iterator *vmi) { return vma_iter_entry(mas_prev(&vmi->mas, 0)); }
static inline void vma_iter_set(vma_iterator *vmi, unsigned long addr) { mas_set(&vmi->mas, addr); }
// Lets the lock go between two steps: the next step walks afresh.
static inline void vma_iter_pause(vma_iterator *vmi) { mas_pause(&vmi->mas); }
static inline unsigned long vma_iter_addr(const vma_iterator *vmi) { return vmi->mas.index; }
static inline unsigned long vma_iter_end(const vma_iterator *vmi) { return vmi->mas.last + 1; }

#define for_each_vma(vmi, vma) while (((vma) = vma_next(&(vmi))) != nullptr)
// Areas that start below end.
#define for_each_vma_range(vmi, vma, end) while (((vma) = vma_find(&(vmi), (end))) != nullptr)

// Lookups; the map lock held in either mode.
// The first area with vm_end > addr, or none.
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr);
// The first area that overlaps [start_addr, end_addr), or none.
vm_area_struct *find_vma_intersection(mm_struct *mm, unsigned long start_addr, unsigned long end_addr);
// The area holding addr or the first above it; *pprev the area before that.
vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev);
// The area holding addr, or none.
static inline vm_area_struct *vma_lookup(mm_struct *mm, unsigned long addr)
{
	return vma_iter_entry(mtree_load(&mm->mm_mt, addr));
}

// Start-up: the area tunables and the area record cache.
void mmap_init();

// Area accounting and protection.
void vm_stat_account(mm_struct *mm, vm_flags_t flags, long npages);
void vma_set_page_prot(vm_area_struct *vma);

// Stack growth. expand_downwards (alias expand_stack_locked) needs the write
// lock: 0, -EFAULT (no stack), -EPERM (below the minimum address) or -ENOMEM.
[[nodiscard]] int expand_downwards(vm_area_struct *vma, unsigned long address);
[[nodiscard]] int expand_stack_locked(vm_area_struct *vma, unsigned long address);
// With the read lock held: the area at or above addr grown to cover it, the
// read lock held again; none with no lock held.
vm_area_struct *expand_stack(mm_struct *mm, unsigned long addr);
// With the write lock held: the area holding addr, grown down when needed.
vm_area_struct *find_extend_vma_locked(mm_struct *mm, unsigned long addr);
// Takes the read lock for writing exec's argument pages at addr below vma,
// growing a stack first; false with no lock held.
bool mmap_read_lock_maybe_expand(mm_struct *mm, vm_area_struct *vma, unsigned long addr, bool write);

// The exec stack: [0x7ffff000, 0x80000000) of a fresh space; *top is its end less 4.
// VM_SEQ_READ and VM_RAND_READ together (a pair madvise never sets) mark a
// stack whose set-up exec has not finished.
constexpr vm_flags_t VM_STACK_INCOMPLETE_SETUP = VM_SEQ_READ | VM_RAND_READ;
[[nodiscard]] int create_init_stack_vma(mm_struct *mm, vm_area_struct **vmap, unsigned long *top_mem_p);
// Moves the exec stack and its page-table entries down by shift bytes, with
// the write lock held: 0, -EFAULT (another area in the way) or -ENOMEM.
[[nodiscard]] int relocate_vma_down(vm_area_struct *vma, unsigned long shift);

// Kernel-installed mappings (the vDSO and its kin).
struct page;
struct special_mapping {
	const char *name;	// shown in /proc maps
	page **pages;		// ended by a null entry
	vm_fault_t (*fault)(const special_mapping *sm, vm_area_struct *vma, fault_context *vmf);
	int (*mremap)(const special_mapping *sm, vm_area_struct *new_vma);
	void (*close)(const special_mapping *sm, vm_area_struct *vma);
};
// Installs [addr, addr + len) for spec with the write lock held: the area or
// an error pointer.
vm_area_struct *_install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len,
					 vm_flags_t vm_flags, const special_mapping *spec);
bool vma_is_special_mapping(const vm_area_struct *vma, const special_mapping *sm);

// Anonymous memory at a fixed address for the program loader; flags 0 or VM_EXEC.
[[nodiscard]] int vm_brk_flags(unsigned long addr, unsigned long request, vm_flags_t flags);
// Unmaps for the kernel: vm_munmap takes the lock, do_munmap needs it held for writing.
[[nodiscard]] int vm_munmap(unsigned long start, size_t len);
[[nodiscard]] int do_munmap(mm_struct *mm, unsigned long start, size_t len, list_head *uf);
// The mmap system calls' body: the address or a negative error.
unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff);
// Where a new mapping of len goes: the address or a negative error.
unsigned long get_unmapped_area(file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long __get_unmapped_area(file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				  unsigned long flags, vm_flags_t vm_flags);
unsigned long mm_get_unmapped_area(mm_struct *mm, file *file, unsigned long addr, unsigned long len,
				   unsigned long pgoff, unsigned long flags);
unsigned long mm_get_unmapped_area_vmflags(mm_struct *mm, file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags, vm_flags_t vm_flags);
// Room kept free below a stack ("stack_guard_gap=" in pages; 1 MiB by default).
extern unsigned long stack_guard_gap;

// The free-range search.
constexpr unsigned long VM_UNMAPPED_AREA_TOPDOWN = 0x1;

struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;	// exclusive
	unsigned long align_mask;
	unsigned long align_offset;
	unsigned long start_gap;	// room kept below the start, bottom-up only
};

unsigned long vm_unmapped_area(vm_unmapped_area_info *info);

// The stack's guarded start: where nothing accessible may end below it.
static inline unsigned long vm_start_gap(const vm_area_struct *vma)
{
	unsigned long vm_start = vma->vm_start;

	if (vma->vm_flags & VM_GROWSDOWN) {
		vm_start -= stack_guard_gap;
		if (vm_start > vma->vm_start)
			vm_start = 0;
	}
	return vm_start;
}
static inline unsigned long vm_end_gap(const vm_area_struct *vma) { return vma->vm_end; }

// The architecture's placement, bottom-up and top-down.
unsigned long arch_get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags, vm_flags_t vm_flags);
unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags, vm_flags_t vm_flags);
// Backs a shared anonymous area with a shared-memory object: 0 or an error.
[[nodiscard]] int shmem_zero_setup(vm_area_struct *vma);
// The lowest address an unprivileged mapping may use.
extern unsigned long mmap_min_addr;
extern unsigned long dac_mmap_min_addr;

// Layout randomisation: the mmap base offset (mmap_rnd_bits bits of pages), a
// heap start within 32 MiB above the heap end, and a stack top up to 8 MiB
// lower, each when the task asks for randomisation.
extern int mmap_rnd_bits;
unsigned long arch_mmap_rnd();
unsigned long arch_randomize_brk(mm_struct *mm);
unsigned long randomize_stack_top(unsigned long stack_top);

// The layout a new program's space gets: bottom-up from one third of the user
// space (the compatible layout, an unlimited stack or "legacy_va_layout"), else
// top-down from below the stack with a gap of the stack limit plus the guard.
constexpr unsigned long TASK_UNMAPPED_BASE = 0x2aaab000;	// one third of user space, page aligned
constexpr unsigned int ADDR_COMPAT_LAYOUT = 0x200000;	// personality bit
constexpr unsigned int ADDR_NO_RANDOMIZE = 0x40000;	// personality bit
constexpr unsigned int READ_IMPLIES_EXEC = 0x400000;	// personality bit: readable maps are executable
// Address-space randomisation: 0 off, 1 stack, mappings and vDSO, 2 also the break.
extern int randomize_va_space;
extern int sysctl_legacy_va_layout;
void arch_pick_mmap_layout(mm_struct *mm, unsigned long stack_limit);

// Maps for the kernel on behalf of the current task: the address, or a
// negative error (-EINVAL for an unaligned or wrapping offset in bytes).
struct file;
unsigned long vm_mmap_pgoff(file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
unsigned long vm_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flag, unsigned long offset);
// The address-space code's mapping step, run under the map lock held for
// writing; sets *populate when the new range is to be faulted in at once.
struct list_head;
unsigned long do_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff,
		      unsigned long *populate, list_head *uf);
// Faults in a range that a mapping asked to have populated, ignoring errors.
void mm_populate(unsigned long addr, unsigned long len);
// Getting and pinning user pages: what a request asks (gup_flags). Callers
// may not pass the internal bits.
constexpr unsigned int FOLL_WRITE = 0x1;	// the pages will be written
constexpr unsigned int FOLL_GET = 0x2;		// take a reference on each page
constexpr unsigned int FOLL_DUMP = 0x4;		// core dump: holes, zero and special pages fail
constexpr unsigned int FOLL_FORCE = 0x8;	// read or write even where the mapping forbids it
constexpr unsigned int FOLL_NOWAIT = 0x10;	// faults may return early instead of waiting
constexpr unsigned int FOLL_NOFAULT = 0x20;	// never fault: a missing page ends the walk
constexpr unsigned int FOLL_HWPOISON = 0x40;	// poisoned pages give EHWPOISON, not EFAULT
constexpr unsigned int FOLL_ANON = 0x80;	// anonymous areas only
constexpr unsigned int FOLL_LONGTERM = 0x100;	// a long-lived pin (with FOLL_PIN)
constexpr unsigned int FOLL_PCI_P2PDMA = 0x400;
constexpr unsigned int FOLL_INTERRUPTIBLE = 0x800;	// any signal interrupts the waits
constexpr unsigned int FOLL_HONOR_NUMA_FAULT = 0x1000;
constexpr unsigned int FOLL_TOUCH = 0x10000;	// mark pages accessed, and dirty for writes
constexpr unsigned int FOLL_TRIED = 0x20000;	// the retry after the map lock was dropped
constexpr unsigned int FOLL_REMOTE = 0x40000;	// another process's address space
constexpr unsigned int FOLL_PIN = 0x80000;	// take a pin on each page
constexpr unsigned int FOLL_FAST_ONLY = 0x100000;	// never take the slow path
constexpr unsigned int FOLL_UNLOCKABLE = 0x200000;	// faults may drop the map lock
constexpr unsigned int FOLL_MADV_POPULATE = 0x400000;	// population by madvise
constexpr unsigned int INTERNAL_GUP_FLAGS = FOLL_TOUCH | FOLL_TRIED | FOLL_REMOTE | FOLL_PIN | FOLL_FAST_ONLY |
					    FOLL_UNLOCKABLE | FOLL_MADV_POPULATE;
static_assert(INTERNAL_GUP_FLAGS == 0x7f0000);

// The pages behind [start, start + nr_pages pages) of mm, faulted in where
// needed, each with a reference (or a pin, by flags) stored in pages: the
// count obtained (possibly fewer) or a negative error. The caller holds mm's
// read lock; with locked given (*locked == 1) a fault may release it, which
// *locked == 0 reports.
struct page;
long get_user_pages_remote(mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   page **pages, int *locked);
// Copies up to len bytes of another task's memory at addr: the count copied.
int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);

// Compares the contents of two pages as memcmp does.
struct page;
int memcmp_pages(page *page1, page *page2);
// The page-offlining lock, taken for writing.
void page_offline_begin();
void page_offline_end();

// The task's address space with one more user (null for kernel threads), and
// dropping that user again.
mm_struct *get_task_mm(task_struct *task);
void mmput(mm_struct *mm);

// Copies up to buflen bytes of the task's argument area (arguments separated by
// NULs) into buffer; returns the count, 0 when the task has no memory.
int get_cmdline(task_struct *task, char *buffer, int buflen);

// Print, as a continuation of the current log line, what kind of memory object
// holds the address.
void mem_dump_obj(void *object);

// What owns a folio: its file's address space (null for anonymous, slab and
// movable-operation folios), and the anonymous-mapping record of an anonymous one.
struct folio;
struct address_space;
struct anon_vma;
constexpr unsigned long PAGE_MAPPING_ANON = 0x1;
constexpr unsigned long PAGE_MAPPING_FLAGS = 0x3;
address_space *folio_mapping(folio *f);
anon_vma *folio_anon_vma(const folio *f);
// Copies every page of src to the same page of dst (folios of one size);
// the second form reports 0, as nothing here recovers from machine checks.
void folio_copy(folio *dst, folio *src);
int folio_mc_copy(folio *dst, folio *src);
// How many entries from ptep on, at most max_nr, map consecutive pages of the
// folio, starting with pte itself (its value at ptep); the accessed, dirty and
// write state of the entries is not compared.
struct pte_t;
int folio_pte_batch(folio *f, pte_t *ptep, pte_t pte, int max_nr);

// A copy of a page record and of its folio's head records, taken without
// holding the page, for printing.
struct page_snapshot;
constexpr unsigned long PAGE_SNAPSHOT_FAITHFUL = 0x1;	// page and folio agree
constexpr unsigned long PAGE_SNAPSHOT_PG_BUDDY = 0x2;	// the page was a free buddy page
void snapshot_page(page_snapshot *ps, const page *p);

// The page map: one record per page frame.
struct page;
page *pfn_to_page(unsigned long pfn);

// Boot-time hand-over of memory to the page allocator.
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid);
void memblock_free_pages(page *page, unsigned long pfn, unsigned int order);
void totalram_pages_add(long count);

// Takes the space's lock for reading and finds the mapping that holds addr; on
// null the lock has been released again.
struct pt_regs;
vm_area_struct *lock_mm_and_find_vma(mm_struct *mm, unsigned long addr, pt_regs *regs);

// What a fault asks of handle_mm_fault.
constexpr unsigned int FAULT_FLAG_WRITE = 0x1;
constexpr unsigned int FAULT_FLAG_MKWRITE = 0x2;	// with WRITE, while page_mkwrite/pfn_mkwrite run
constexpr unsigned int FAULT_FLAG_ALLOW_RETRY = 0x4;
constexpr unsigned int FAULT_FLAG_RETRY_NOWAIT = 0x8;
constexpr unsigned int FAULT_FLAG_KILLABLE = 0x10;
constexpr unsigned int FAULT_FLAG_TRIED = 0x20;
constexpr unsigned int FAULT_FLAG_USER = 0x40;
constexpr unsigned int FAULT_FLAG_REMOTE = 0x80;	// on behalf of another process (get_user_pages_remote)
constexpr unsigned int FAULT_FLAG_INTERRUPTIBLE = 0x200;
constexpr unsigned int FAULT_FLAG_UNSHARE = 0x400;	// a read that must still break COW sharing
constexpr unsigned int FAULT_FLAG_ORIG_PTE_VALID = 0x800;	// seen_entry holds the entry read at fault time
constexpr unsigned int FAULT_FLAG_DEFAULT =
	FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE;

// handle_mm_fault's result bits.
constexpr vm_fault_t VM_FAULT_OOM = 0x1;
constexpr vm_fault_t VM_FAULT_SIGBUS = 0x2;
constexpr vm_fault_t VM_FAULT_MAJOR = 0x4;
constexpr vm_fault_t VM_FAULT_HWPOISON = 0x10;
constexpr vm_fault_t VM_FAULT_HWPOISON_LARGE = 0x20;
constexpr vm_fault_t VM_FAULT_SIGSEGV = 0x40;
constexpr vm_fault_t VM_FAULT_NOPAGE = 0x100;	// the entry is installed (by us or another thread)
constexpr vm_fault_t VM_FAULT_LOCKED = 0x200;	// the fault operation's page comes locked
constexpr vm_fault_t VM_FAULT_RETRY = 0x400;
constexpr vm_fault_t VM_FAULT_FALLBACK = 0x800;
constexpr vm_fault_t VM_FAULT_DONE_COW = 0x1000;
constexpr vm_fault_t VM_FAULT_COMPLETED = 0x4000;
constexpr vm_fault_t VM_FAULT_ERROR = VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_HWPOISON |
				      VM_FAULT_HWPOISON_LARGE | VM_FAULT_SIGSEGV | VM_FAULT_FALLBACK;
static_assert(VM_FAULT_ERROR == 0x873);
// A fault step stops on these; __do_fault also on a copy the operation made.
constexpr vm_fault_t VM_FAULT_STOP = VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY;
static_assert(VM_FAULT_STOP == 0xd73 && (VM_FAULT_STOP | VM_FAULT_DONE_COW) == 0x1d73);

// One fault in progress, handed to the area's fault operations.
struct pte_t;
struct pgd_t;
struct spinlock_t;
struct fault_context {
	vm_area_struct *area;
	unsigned int gfp;
	unsigned long page_index;	// the area's page offset plus the page's index in it
	unsigned long address;		// page aligned
	unsigned long exact_address;
	unsigned int flags;		// FAULT_FLAG_*
	pgd_t *dir_entry;		// the directory entry (the folded levels are the same slot)
	pgd_t *upper_entry;
	u32 seen_entry;			// the entry read when the fault began (FAULT_FLAG_ORIG_PTE_VALID)
	page *copy_target;		// receives the copy of a private write fault
	page *page;			// returned by the fault operation
	pte_t *entry;			// mapped (and locked where stated), or null
	spinlock_t *table_lock;		// the lock that guards entry
	::page *spare_table;		// a page table allocated ahead, outside the lock
};

// Resolves a fault inside vma; on a retry result the space's lock has been released.
vm_fault_t handle_mm_fault(vm_area_struct *vma, unsigned long address, unsigned int flags,
			   pt_regs *regs);
// Continues the current log line with " <prefix><file>[<start>+<size>]" for the
// mapping that holds ip.
void print_vma_addr(const char *prefix, unsigned long ip);
// A user fault ran out of memory: lets the out-of-memory handling act.
void pagefault_out_of_memory();

// Pages and frames inserted into user areas by drivers and special mappings.
struct pgprot_t;
int vm_insert_page(vm_area_struct *vma, unsigned long address, page *p);
int vm_insert_pages(vm_area_struct *vma, unsigned long address, page **pages, unsigned long *num);
int vm_map_pages(vm_area_struct *vma, page **pages, unsigned long num);
int vm_map_pages_zero(vm_area_struct *vma, page **pages, unsigned long num);
vm_fault_t vmf_insert_page_mkwrite(fault_context *ctx, page *p, bool write);
vm_fault_t vmf_insert_pfn(vm_area_struct *vma, unsigned long address, unsigned long pfn);
vm_fault_t vmf_insert_pfn_prot(vm_area_struct *vma, unsigned long address, unsigned long pfn,
			       pgprot_t prot);
vm_fault_t vmf_insert_mixed(vm_area_struct *vma, unsigned long address, unsigned long pfn);
// Maps [address, address + size) to consecutive frames from pfn; on error
// nothing of the range stays mapped.
int remap_pfn_range(vm_area_struct *vma, unsigned long address, unsigned long pfn,
		    unsigned long size, pgprot_t prot);
int vm_iomap_memory(vm_area_struct *vma, phys_addr_t start, unsigned long len);
// Calls fn for every entry slot of [address, address + size), creating tables.
using pte_fn_t = int (*)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(mm_struct *mm, unsigned long address, unsigned long size, pte_fn_t fn,
			void *data);
int apply_to_existing_page_range(mm_struct *mm, unsigned long address, unsigned long size,
				 pte_fn_t fn, void *data);
// A present entry of a raw-frame area, looked up with its table lock held
// until follow_pfnmap_end.
struct pfnmap_args {
	vm_area_struct *area;
	unsigned long address;
	spinlock_t *lock;
	pte_t *entry;
	unsigned long pfn;
	unsigned long addr_mask;
	u32 prot;	// the entry's low 12 bits
	bool writable;
	bool special;
};
int follow_pfnmap_start(pfnmap_args *args);
void follow_pfnmap_end(pfnmap_args *args);
// Prints a page record (and why, when reason is given).
void dump_page(page *p, const char *reason);
