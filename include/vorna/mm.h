#pragma once

#include <arch/page.h>
#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/threads.h>
#include <vorna/types.h>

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
};

// Stand-in: the users count and what the TLB code needs; the address-space code owns the rest.
struct mm_struct {
	atomic_t mm_users;	// one per thread group using it, plus temporary references
	pgd_t *pgd;		// the top-level page table
	mm_context_t context;
	cpumask cpu_bitmap;	// the CPUs this space has run on
	unsigned long total_vm;	// pages mapped
	unsigned long brk;	// the end of the heap
	unsigned long mmap_base;	// where the mmap search starts (its top when top-down)
	unsigned long flags;	// MMF_*
	unsigned long arg_start, arg_end;	// the argument strings of the program
	unsigned long env_start, env_end;	// its environment strings
	atomic_t barrier_state;	// membarrier registrations (MB_*)
};

// Lazy references: a kernel thread running on a borrowed space keeps it alive.
void mmgrab_lazy_tlb(mm_struct *mm);
void mmdrop_lazy_tlb(mm_struct *mm);

// mm_struct::flags: mappings are placed downwards from mmap_base.
constexpr unsigned long MMF_TOPDOWN = 0x80000000;

// Stand-in: the owning space and the access flags; the address-space code owns the rest.
struct vm_area_struct {
	mm_struct *vm_mm;
	unsigned long vm_flags;		// VM_*
};

constexpr unsigned long VM_READ = 0x1;
constexpr unsigned long VM_WRITE = 0x2;
constexpr unsigned long VM_EXEC = 0x4;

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
constexpr unsigned long RLIM_INFINITY = 0x7fffffff;
constexpr unsigned int ADDR_COMPAT_LAYOUT = 0x200000;	// personality bit
constexpr unsigned int ADDR_NO_RANDOMIZE = 0x40000;	// personality bit
// Address-space randomisation: 0 off, 1 stack, mappings and vDSO, 2 also the break.
extern int randomize_va_space;
constexpr unsigned long stack_guard_gap = 256ul << PAGE_SHIFT;	// 1 MiB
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
int mmap_write_lock_killable(mm_struct *mm);
void mmap_write_unlock(mm_struct *mm);
// Faults in a range that a mapping asked to have populated, ignoring errors.
void mm_populate(unsigned long addr, unsigned long len);
// Copies up to len bytes of another task's memory at addr: the count copied.
int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
constexpr unsigned int FOLL_FORCE = 0x8;	// read even where the mapping forbids it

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
void mmap_read_unlock(mm_struct *mm);

// What a fault asks of handle_mm_fault.
constexpr unsigned int FAULT_FLAG_WRITE = 0x1;
constexpr unsigned int FAULT_FLAG_ALLOW_RETRY = 0x4;
constexpr unsigned int FAULT_FLAG_KILLABLE = 0x10;
constexpr unsigned int FAULT_FLAG_TRIED = 0x20;
constexpr unsigned int FAULT_FLAG_USER = 0x40;
constexpr unsigned int FAULT_FLAG_INTERRUPTIBLE = 0x200;
constexpr unsigned int FAULT_FLAG_DEFAULT =
	FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE;

// handle_mm_fault's result bits.
using vm_fault_t = unsigned int;
constexpr vm_fault_t VM_FAULT_OOM = 0x1;
constexpr vm_fault_t VM_FAULT_SIGBUS = 0x2;
constexpr vm_fault_t VM_FAULT_SIGSEGV = 0x40;
constexpr vm_fault_t VM_FAULT_RETRY = 0x400;
constexpr vm_fault_t VM_FAULT_COMPLETED = 0x4000;
constexpr vm_fault_t VM_FAULT_ERROR = 0x1 | 0x2 | 0x10 | 0x20 | 0x40 | 0x800;

// Resolves a fault inside vma; on a retry result the space's lock has been released.
vm_fault_t handle_mm_fault(vm_area_struct *vma, unsigned long address, unsigned int flags,
			   pt_regs *regs);
// Continues the current log line with " <prefix><file>[<start>+<size>]" for the
// mapping that holds ip.
void print_vma_addr(const char *prefix, unsigned long ip);
// A user fault ran out of memory: lets the out-of-memory handling act.
void pagefault_out_of_memory();
