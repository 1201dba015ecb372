// Address spaces: lookups and the fault-time lock, mmap and the free-range
// search, stack growth and special mappings, munmap and brk.
#include "internal.h"
#include "vma.h"

#include <arch/ptrace.h>
#include <vorna/binfmts.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/extable.h>
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/mman.h>
#include <vorna/mmzone.h>
#include <vorna/moduleparam.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/rlimit.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/sysctl.h>
#include <vorna/syscalls.h>
#include <vorna/mmu_gather.h>

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	mmap_assert_locked(mm);
	unsigned long index = addr;
	return vma_iter_entry(mt_find(&mm->mm_mt, &index, ~0ul));
}

vm_area_struct *find_vma_intersection(mm_struct *mm, unsigned long start_addr, unsigned long end_addr)
{
	mmap_assert_locked(mm);
	if (end_addr <= start_addr)
		return nullptr;
	unsigned long index = start_addr;
	return vma_iter_entry(mt_find(&mm->mm_mt, &index, end_addr - 1));
}

vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev)
{
	VMA_ITERATOR(vmi, mm, addr);
	vm_area_struct *vma = vma_iter_entry(mas_walk(&vmi.mas));
	*pprev = vma_prev(&vmi);
	if (!vma)
		vma = vma_next(&vmi);
	return vma;
}


static unsigned long err_value(int err) { return static_cast<unsigned long>(static_cast<long>(err)); }

// ---- Settings ----

// "legacy_va_layout": new programs get the bottom-up layout.
int sysctl_legacy_va_layout;
bool ignore_rlimit_data;
// A core parameter: data-limit overruns only warn when it is set.
define_kernel_param(ignore_rlimit_data, "ignore_rlimit_data", param_ops_bool, &ignore_rlimit_data, 0644, -1, 0);
unsigned long stack_guard_gap = 256ul << PAGE_SHIFT;

static int mmap_rnd_bits_min = 8;
static int mmap_rnd_bits_max = 15;

static const ctl_table mmap_table[] = {
	{ "max_map_count", &sysctl_max_map_count, sizeof(int), 0644, proc_dointvec_minmax, nullptr, SYSCTL_ZERO,
	  nullptr },
	{ "legacy_va_layout", &sysctl_legacy_va_layout, sizeof(int), 0644, proc_dointvec_minmax, nullptr,
	  SYSCTL_ZERO, nullptr },
	{ "mmap_rnd_bits", &mmap_rnd_bits, sizeof(int), 0600, proc_dointvec_minmax, nullptr, &mmap_rnd_bits_min,
	  &mmap_rnd_bits_max },
};

void mmap_init()
{
	// The committed-memory counter is ready from the start (a static per-CPU
	// block), so only the tunables and the record cache remain.
	__register_sysctl_init("vm", mmap_table, "mmap_table", sizeof(mmap_table) / sizeof(mmap_table[0]));
	vma_state_init();
}

// "stack_guard_gap=N": N pages, taken only when the whole word is a number
// whose byte count fits 32 bits (a wrapped count would leave a small gap, or none).
int __init cmdline_parse_stack_guard_gap(char *p)
{
	unsigned long val;

	if (!kstrtoul(p, 10, &val) && val <= (0xffffffffu >> PAGE_SHIFT))
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}
__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

// The reserves kept back from overcommitting users and administrators.
static int __init init_user_reserve()
{
	unsigned long free_kbytes = global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	sysctl_user_reserve_kbytes = min(free_kbytes / 32, 1ul << 17);
	return 0;
}
subsys_initcall(init_user_reserve);

static int __init init_admin_reserve()
{
	unsigned long free_kbytes = global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	sysctl_admin_reserve_kbytes = min(free_kbytes / 32, 1ul << 13);
	return 0;
}
subsys_initcall(init_admin_reserve);

// ---- The fault-time lock ----

// A kernel-mode fault may wait for the lock only where its instruction has a
// fixup: without one it may already hold the lock.
static bool get_mmap_lock_carefully(mm_struct *mm, pt_regs *regs)
{
	if (mmap_read_trylock(mm))
		return true;
	if (regs && !user_mode(regs) && !search_exception_tables(exception_epc(regs)))
		return false;
	return !mmap_read_lock_killable(mm);
}

static bool upgrade_mmap_lock_carefully(mm_struct *mm, pt_regs *regs)
{
	mmap_read_unlock(mm);
	if (regs && !user_mode(regs) && !search_exception_tables(exception_epc(regs)))
		return false;
	return !mmap_write_lock_killable(mm);
}

vm_area_struct *lock_mm_and_find_vma(mm_struct *mm, unsigned long addr, pt_regs *regs)
{
	if (!get_mmap_lock_carefully(mm, regs))
		return nullptr;
	vm_area_struct *vma = find_vma(mm, addr);
	if (vma && vma->vm_start <= addr)
		return vma;
	if (!vma || !(vma->vm_flags & VM_GROWSDOWN)) {
		mmap_read_unlock(mm);
		return nullptr;
	}
	// A stack below: grow it under the write lock, looking again after the switch.
	if (!upgrade_mmap_lock_carefully(mm, regs))
		return nullptr;
	vma = find_vma(mm, addr);
	if (!vma)
		goto fail;
	if (vma->vm_start <= addr)
		goto success;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		goto fail;
	if (expand_stack_locked(vma, addr))
		goto fail;
success:
	mmap_write_downgrade(mm);
	return vma;
fail:
	mmap_write_unlock(mm);
	return nullptr;
}

bool mmap_read_lock_maybe_expand(mm_struct *mm, vm_area_struct *vma, unsigned long addr, bool write)
{
	if (!write || addr >= vma->vm_start) {
		mmap_read_lock(mm);
		return true;
	}
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return false;
	mmap_write_lock(mm);
	if (expand_downwards(vma, addr)) {
		mmap_write_unlock(mm);
		return false;
	}
	mmap_write_downgrade(mm);
	return true;
}

// ---- Limits ----

static unsigned long rlimit_pages(unsigned int limit) { return task_rlimit(get_current(), limit) >> PAGE_SHIFT; }

bool may_expand_vm(mm_struct *mm, vm_flags_t flags, unsigned long npages)
{
	if (mm->total_vm + npages > rlimit_pages(RLIMIT_AS))
		return false;
	if ((flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE) {
		if (mm->data_vm + npages <= rlimit_pages(RLIMIT_DATA))
			return true;
		if (!task_rlimit(get_current(), RLIMIT_DATA) &&
		    mm->data_vm + npages <= task_rlimit_max(get_current(), RLIMIT_DATA) >> PAGE_SHIFT)
			return true;
		printk_once(KERN_WARNING "mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n",
			    get_current()->comm, task_pid_nr(get_current()),
			    (mm->data_vm + npages) << PAGE_SHIFT, task_rlimit(get_current(), RLIMIT_DATA),
			    ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		return ignore_rlimit_data;
	}
	return true;
}

// Whether the caller may lock memory at all (a limit above 0 or the capability).
static bool can_do_mlock()
{
	return task_rlimit(get_current(), RLIMIT_MEMLOCK) != 0 || capable(CAP_IPC_LOCK);
}

bool mlock_future_ok(mm_struct *mm, vm_flags_t flags, unsigned long bytes)
{
	if (!(flags & VM_LOCKED) || capable(CAP_IPC_LOCK))
		return true;
	unsigned long locked_pages = (bytes >> PAGE_SHIFT) + mm->locked_vm;
	return locked_pages <= rlimit_pages(RLIMIT_MEMLOCK);
}

// ---- Free-range search ----

unsigned long unmapped_area(vm_unmapped_area_info *info)
{
	unsigned long length, gap, low_limit;
	vm_area_struct *tmp;
	MA_STATE(mas, &get_current()->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask + info->start_gap;
	if (length < info->length)
		return err_value(-ENOMEM);
	low_limit = max(info->low_limit, mmap_min_addr);
	if (info->high_limit == 0 || low_limit > info->high_limit - 1)
		return err_value(-ENOMEM);
retry:
	if (mas_empty_area(&mas, low_limit, info->high_limit - 1, length))
		return err_value(-ENOMEM);
	gap = mas.index + info->start_gap;
	gap += (info->align_offset - gap) & info->align_mask;
	tmp = vma_iter_entry(mas_next(&mas, ~0ul));
	if (tmp && (tmp->vm_flags & VM_STACK)) {
		if (vm_start_gap(tmp) < gap + length - 1) {
			low_limit = tmp->vm_end;
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = vma_iter_entry(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			low_limit = vm_end_gap(tmp);
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

unsigned long unmapped_area_topdown(vm_unmapped_area_info *info)
{
	unsigned long length, gap, gap_end, low_limit, high_limit;
	vm_area_struct *tmp;
	MA_STATE(mas, &get_current()->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask + info->start_gap;
	if (length < info->length)
		return err_value(-ENOMEM);
	low_limit = max(info->low_limit, mmap_min_addr);
	if (info->high_limit == 0)
		return err_value(-ENOMEM);
	high_limit = info->high_limit - 1;
retry:
	if (low_limit > high_limit || mas_empty_area_rev(&mas, low_limit, high_limit, length))
		return err_value(-ENOMEM);
	gap_end = mas.last + 1;
	gap = gap_end - info->length;
	gap -= (gap - info->align_offset) & info->align_mask;
	tmp = vma_iter_entry(mas_next(&mas, ~0ul));
	if (tmp && (tmp->vm_flags & VM_STACK)) {
		if (vm_start_gap(tmp) < gap_end) {
			if (!vm_start_gap(tmp))
				return err_value(-ENOMEM);
			high_limit = vm_start_gap(tmp) - 1;
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = vma_iter_entry(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			if (!tmp->vm_start)
				return err_value(-ENOMEM);
			high_limit = tmp->vm_start - 1;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

unsigned long vm_unmapped_area(vm_unmapped_area_info *info)
{
	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		return unmapped_area_topdown(info);
	return unmapped_area(info);
}

unsigned long mm_get_unmapped_area_vmflags(mm_struct *mm, file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags, vm_flags_t vm_flags)
{
	if (mm->flags & MMF_TOPDOWN)
		return arch_get_unmapped_area_topdown(filp, addr, len, pgoff, flags, vm_flags);
	return arch_get_unmapped_area(filp, addr, len, pgoff, flags, vm_flags);
}

unsigned long mm_get_unmapped_area(mm_struct *mm, file *file, unsigned long addr, unsigned long len,
				   unsigned long pgoff, unsigned long flags)
{
	return mm_get_unmapped_area_vmflags(mm, file, addr, len, pgoff, flags, 0);
}

unsigned long __get_unmapped_area(file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				  unsigned long flags, vm_flags_t vm_flags)
{
	if (len > TASK_SIZE)
		return err_value(-ENOMEM);
	// A file may place its mappings itself; anonymous memory is placed as if
	// at offset 0. (Shared anonymous memory fails at its set-up until the
	// shared-memory file system has its own placement.)
	if (file && file->f_op && file->f_op->get_unmapped_area) {
		addr = file->f_op->get_unmapped_area(file, addr, len, pgoff, flags);
	} else {
		if (!file)
			pgoff = 0;
		addr = mm_get_unmapped_area_vmflags(get_current()->mm, file, addr, len, pgoff, flags, vm_flags);
	}
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > TASK_SIZE - len)
		return err_value(-ENOMEM);
	if (addr & (PAGE_SIZE - 1))
		return err_value(-EINVAL);
	int error = cap_mmap_addr(addr);
	return error ? err_value(error) : addr;
}

unsigned long get_unmapped_area(file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	return __get_unmapped_area(file, addr, len, pgoff, flags, 0);
}

// ---- mmap ----

// The largest end of a mapping in a file: 2^44 - 4096 for regular files,
// sockets and block devices, else 2^32 - 1, unless the file takes unsigned
// offsets.
static bool file_mmap_ok(file *file, inode *inode, unsigned long pgoff, unsigned long len)
{
	u64 maxsize;

	if (S_ISREG(inode->i_mode) || S_ISSOCK(inode->i_mode) || S_ISBLK(inode->i_mode))
		maxsize = 0xffffffff000ull;
	else if (file->f_op->fop_flags & FOP_UNSIGNED_OFFSET)
		return true;
	else
		maxsize = 0xffffffffull;
	return (static_cast<u64>(pgoff) << PAGE_SHIFT) + len <= maxsize;
}

// What a file mapping needs of the file and how it shapes the area flags.
static int mmap_file_checks(file *file, unsigned long len, unsigned long pgoff, unsigned long *flagsp,
			    vm_flags_t *vm_flagsp)
{
	inode *inode = file->f_inode;
	unsigned long flags = *flagsp;
	vm_flags_t vm_flags = *vm_flagsp;

	if (!file_mmap_ok(file, inode, pgoff, len))
		return -EOVERFLOW;
	switch (flags & MAP_TYPE) {
	case MAP_SHARED:
		// Unknown bits are dropped silently for the old type...
		flags &= LEGACY_MAP_MASK;
		[[fallthrough]];
	case MAP_SHARED_VALIDATE:
		// ...and refused for the validating one.
		if (flags & ~LEGACY_MAP_MASK)
			return -EOPNOTSUPP;
		// (No file can be an active swap area yet: swap-on is not built, so
		// the swap-file refusal has nothing to test.)
		if ((vm_flags & VM_WRITE) && !(file->f_mode & FM_WRITE))
			return -EACCES;
		if ((inode->i_flags & S_APPEND) && (file->f_mode & FM_WRITE))
			return -EACCES;
		vm_flags |= VM_SHARED | VM_MAYSHARE;
		// A read-only shared mapping can never become writable.
		if (!(file->f_mode & FM_WRITE))
			vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
		[[fallthrough]];
	case MAP_PRIVATE:
		if (!(file->f_mode & FM_READ))
			return -EACCES;
		if (path_noexec(&file->f_path)) {
			if (vm_flags & VM_EXEC)
				return -EPERM;
			vm_flags &= ~VM_MAYEXEC;
		}
		if (!file->f_op->mmap && !file->f_op->mmap_prepare)
			return -ENODEV;
		if (file->f_op->mmap && file->f_op->mmap_prepare) {
			WARN_ON_ONCE(1);
			return -ENODEV;
		}
		if (vm_flags & VM_GROWSDOWN)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	*flagsp = flags;
	*vm_flagsp = vm_flags;
	return 0;
}

// Maps exactly [addr, addr + len) as a fresh area, replacing what is there.
static unsigned long __mmap_region(file *file, unsigned long addr, unsigned long len, vm_flags_t vm_flags,
				   unsigned long pgoff, list_head *uf)
{
	mm_struct *mm = get_current()->mm;
	unsigned long end = addr + len;
	unsigned long pglen = len >> PAGE_SHIFT;
	unsigned long charged = 0, replaced_accounted = 0;
	bool took_over_charge = false;
	vm_area_struct *vma = nullptr, *prev, *next;
	maple_tree mt_detach;
	MA_STATE(mas_detach, &mt_detach, 0, 0);
	vma_munmap_struct vms;
	bool have_vms = false;
	bool have_prepare = file && file->f_op->mmap_prepare;
	vm_area_desc desc;
	int error;
	VMA_ITERATOR(vmi, mm, addr);

	vm_area_struct *existing = vma_find(&vmi, end);
	init_vma_munmap(&vms, &vmi, existing, addr, end, uf, false);
	if (existing) {
		mt_init_flags(&mt_detach, vmi.mas.tree->flags & MAPLE_LOCK_MASK);
		error = vms_gather_munmap_vmas(&vms, &mas_detach);
		if (error)
			return err_value(error);
		have_vms = true;
		prev = vms.prev;
		next = vms.next;
	} else {
		vma_iter_set(&vmi, addr);
		prev = vma_prev(&vmi);
		vma_iter_set(&vmi, end);
		next = vma_next(&vmi);
	}
	vma_iter_set(&vmi, addr);

	error = -ENOMEM;
	if (!may_expand_vm(mm, vm_flags, pglen - vms.nr_pages))
		goto abort_munmap;
	if ((vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE) {
		charged = pglen - vms.nr_accounted;
		if (charged && __vm_enough_memory(mm, static_cast<long>(charged), capable(CAP_SYS_ADMIN)))
			goto abort_munmap;
		// The new area takes over the replaced areas' charge.
		replaced_accounted = vms.nr_accounted;
		took_over_charge = true;
		vms.nr_accounted = 0;
		vm_flags |= VM_ACCOUNT;
	}
	if (have_vms) {
		// The old contents go now, so the new mapping never sees them.
		vms_clear_ptes(&vms, &mas_detach, true);
		mas_set(&mas_detach, 0);
		vm_area_struct *gone;
		while ((gone = static_cast<vm_area_struct *>(mas_find(&mas_detach, ~0ul))) != nullptr) {
			if (gone->vm_ops && gone->vm_ops->close) {
				gone->vm_ops->close(gone);
				gone->vm_ops = &vma_dummy_vm_ops;
			}
		}
	}

	if (have_prepare) {
		// The file describes its mapping before the area exists.
		desc = {};
		desc.mm = mm;
		desc.file = file;
		desc.start = addr;
		desc.end = end;
		desc.pgoff = pgoff;
		desc.vm_file = file;
		desc.vm_flags = vm_flags;
		desc.page_prot = __pgprot(vm_get_page_prot(vm_flags));
		error = file->f_op->mmap_prepare(&desc);
		if (error)
			goto unacct_error;
		pgoff = desc.pgoff;
		vm_flags = desc.vm_flags;
		file = desc.vm_file;
		error = -ENOMEM;
	}

	if (prev || next) {
		vma_merge_struct vmg = {};
		vmg.mm = mm;
		vmg.vmi = &vmi;
		vmg.prev = prev;
		vmg.next = next;
		vmg.start = addr;
		vmg.end = end;
		vmg.pgoff = pgoff;
		vmg.flags = vm_flags;
		vmg.file = file;
		vma = vma_merge_new_range(&vmg);
		if (!vma && vmg_nomem(&vmg))
			goto unacct_error;
		vma_iter_set(&vmi, addr);
	}
	if (!vma) {
		vma = vm_area_alloc(mm);
		if (!vma)
			goto unacct_error;
		vma->vm_start = addr;
		vma->vm_end = end;
		vma->vm_pgoff = pgoff;
		vma->vm_flags = vm_flags;
		vma->vm_page_prot = __pgprot(vm_get_page_prot(vm_flags));
		if (vma_iter_prealloc(&vmi, vma)) {
			vm_area_free(vma);
			goto unacct_error;
		}
		if (file) {
			vma->vm_file = get_file(file);
			if (have_prepare) {
				vma->vm_ops = desc.vm_ops;
				vma->vm_private_data = desc.private_data;
			} else {
				error = file->f_op->mmap(file, vma);
				if (error) {
					// Nothing of the mapping stays: not the area, not
					// what the driver already put into page tables.
					vma_iter_free(&vmi);
					vma->vm_ops = &vma_dummy_vm_ops;
					fput(vma->vm_file);
					vma->vm_file = nullptr;
					vma_iter_set(&vmi, vma->vm_end);
					unmap_region(&vmi.mas, vma, prev, next);
					vm_area_free(vma);
					goto unacct_error;
				}
				// A driver may not move the area; it may change its flags.
				WARN_ON_ONCE(vma->vm_start != addr);
			}
		} else if (vm_flags & VM_SHARED) {
			// Shared anonymous memory is a shared-memory object.
			error = shmem_zero_setup(vma);
			if (error) {
				vma_iter_free(&vmi);
				vm_area_free(vma);
				goto unacct_error;
			}
		} else {
			vma_set_anonymous(vma);
		}
		vma_iter_store(&vmi, vma);
		mm->map_count++;
		if (file) {
			address_space *mapping = file->f_mapping;

			i_mmap_lock_write(mapping);
			__vma_link_file(vma, mapping);
			i_mmap_unlock_write(mapping);
		}
	}

	if (have_vms)
		vms_complete_munmap_vmas(&vms, &mas_detach);
	vm_stat_account(mm, vma->vm_flags, static_cast<long>(pglen));
	if (vma->vm_flags & VM_LOCKED) {
		if (vma->vm_flags & VM_SPECIAL)
			vma->vm_flags &= ~VM_LOCKED_MASK;
		else
			mm->locked_vm += pglen;
	}
	vma_set_page_prot(vma);
	return addr;

unacct_error:
	if (charged)
		vm_unacct_memory(static_cast<long>(charged));
	// No new area took the replaced areas' charge: it goes when they do.
	if (took_over_charge)
		vms.nr_accounted = replaced_accounted;
abort_munmap:
	if (have_vms)
		vms_abort_munmap_vmas(&vms, &mas_detach);
	return err_value(error);
}

static unsigned long mmap_region(file *file, unsigned long addr, unsigned long len, vm_flags_t vm_flags,
				 unsigned long pgoff, list_head *uf)
{
	mm_struct *mm = get_current()->mm;

	bool writable_file_mapping = false;

	if ((mm->flags & MMF_HAS_MDWE) && (vm_flags & (VM_WRITE | VM_EXEC)) == (VM_WRITE | VM_EXEC))
		return err_value(-EACCES);
	// A shared mapping that may become writable counts as a writer of the
	// file while it is made, so that a seal cannot slip in between.
	if (file && (vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE)) {
		int error = mapping_map_writable(file->f_mapping);
		if (error)
			return err_value(error);
		writable_file_mapping = true;
	}
	unsigned long ret = __mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (writable_file_mapping)
		mapping_unmap_writable(file->f_mapping);
	return ret;
}

unsigned long do_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff,
		      unsigned long *populate, list_head *uf)
{
	mm_struct *mm = get_current()->mm;

	*populate = 0;
	mmap_assert_write_locked(mm);
	if (!len)
		return err_value(-EINVAL);
	if ((prot & PROT_READ) && (get_current()->personality & READ_IMPLIES_EXEC) &&
	    !(file && path_noexec(&file->f_path)))
		prot |= PROT_EXEC;
	if (flags & MAP_FIXED_NOREPLACE)
		flags |= MAP_FIXED;
	if (!(flags & MAP_FIXED)) {
		addr &= ~(PAGE_SIZE - 1);
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}
	len = PAGE_ALIGN(len);
	if (!len)
		return err_value(-ENOMEM);
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return err_value(-EOVERFLOW);
	if (mm->map_count > sysctl_max_map_count)
		return err_value(-ENOMEM);

	vm_flags |= (prot & VM_ACCESS_FLAGS) | mm->def_flags | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	if (flags & MAP_GROWSDOWN)
		vm_flags |= VM_GROWSDOWN;
	if (flags & MAP_LOCKED)
		vm_flags |= VM_LOCKED;

	addr = __get_unmapped_area(file, addr, len, pgoff, flags, vm_flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if ((flags & MAP_FIXED_NOREPLACE) && find_vma_intersection(mm, addr, addr + len))
		return err_value(-EEXIST);
	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return err_value(-EPERM);
	if (!mlock_future_ok(mm, vm_flags, len))
		return err_value(-EAGAIN);

	if (file) {
		int error = mmap_file_checks(file, len, pgoff, &flags, &vm_flags);
		if (error)
			return err_value(error);
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return err_value(-EINVAL);
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			pgoff = 0;
			break;
		case MAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		case MAP_DROPPABLE:
			return err_value(-EOPNOTSUPP);
		default:
			return err_value(-EINVAL);
		}
	}
	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff)
{
	file *file = nullptr;

	if (!(flags & MAP_ANONYMOUS)) {
		file = fget(static_cast<unsigned int>(fd));
		if (!file)
			return err_value(-EBADF);
	}
	if (flags & MAP_HUGETLB) {
		if (file)
			fput(file);
		return err_value(-EINVAL);
	}
	unsigned long retval = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	if (file)
		fput(file);
	return retval;
}

// ---- Stack growth ----

int expand_downwards(vm_area_struct *vma, unsigned long address)
{
	mm_struct *mm = vma->vm_mm;
	vm_area_struct *prev;
	int error = 0;
	VMA_ITERATOR(vmi, mm, vma->vm_start);

	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EFAULT;
	mmap_assert_write_locked(mm);
	address &= ~(PAGE_SIZE - 1);
	if (address < mmap_min_addr)
		return -EPERM;

	// Keep the guard gap to an accessible area below.
	vma_iter_load(&vmi);
	prev = vma_prev(&vmi);
	if (prev && !(prev->vm_flags & VM_GROWSDOWN) && (prev->vm_flags & VM_ACCESS_FLAGS) &&
	    address - prev->vm_end < stack_guard_gap)
		return -ENOMEM;

	mas_set_range(&vmi.mas, address, vma->vm_end - 1);
	if (mas_preallocate(&vmi.mas, vma, GFP_KERNEL))
		return -ENOMEM;
	if (!vma->anon_vma && __anon_vma_prepare(vma)) {
		vma_iter_free(&vmi);
		return -ENOMEM;
	}
	if (vma->anon_vma)
		anon_vma_lock_write(vma->anon_vma);

	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff && may_expand_vm(mm, vma->vm_flags, grow) &&
		    size <= task_rlimit(get_current(), RLIMIT_STACK) &&
		    mlock_future_ok(mm, vma->vm_flags, grow << PAGE_SHIFT) &&
		    !__vm_enough_memory(mm, static_cast<long>(grow), capable(CAP_SYS_ADMIN))) {
			error = 0;
			if (vma->vm_flags & VM_LOCKED)
				mm->locked_vm += grow;
			vm_stat_account(mm, vma->vm_flags, static_cast<long>(grow));
			if (vma->anon_vma)
				anon_vma_interval_tree_pre_update_vma(vma);
			vma->vm_start = address;
			vma->vm_pgoff -= grow;
			vma_iter_store(&vmi, vma);
			if (vma->anon_vma)
				anon_vma_interval_tree_post_update_vma(vma);
		}
	}
	if (vma->anon_vma)
		anon_vma_unlock_write(vma->anon_vma);
	vma_iter_free(&vmi);
	return error;
}

int expand_stack_locked(vm_area_struct *vma, unsigned long address) { return expand_downwards(vma, address); }

vm_area_struct *find_extend_vma_locked(mm_struct *mm, unsigned long addr)
{
	addr &= ~(PAGE_SIZE - 1);
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	unsigned long start = vma->vm_start;
	if (expand_stack_locked(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		mm_populate(addr, start - addr);
	return vma;
}

vm_area_struct *expand_stack(mm_struct *mm, unsigned long addr)
{
	mmap_read_unlock(mm);
	if (mmap_write_lock_killable(mm))
		return nullptr;
	addr &= ~(PAGE_SIZE - 1);
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || (vma->vm_start > addr && expand_stack_locked(vma, addr))) {
		mmap_write_unlock(mm);
		return nullptr;
	}
	mmap_write_downgrade(mm);
	return vma;
}

// ---- The exec stack ----

int create_init_stack_vma(mm_struct *mm, vm_area_struct **vmap, unsigned long *top_mem_p)
{
	vm_area_struct *vma = vm_area_alloc(mm);
	int err;

	*vmap = nullptr;
	if (!vma)
		return -ENOMEM;
	vma_set_anonymous(vma);
	if (mmap_write_lock_killable(mm)) {
		err = -EINTR;
		goto err_free;
	}
	vma->vm_end = TASK_SIZE;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_STACK | VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT |
			VM_STACK_INCOMPLETE_SETUP;
	if (get_current()->personality & READ_IMPLIES_EXEC)
		vma->vm_flags |= VM_EXEC;
	vma->vm_page_prot = __pgprot(vm_get_page_prot(vma->vm_flags));
	err = insert_vm_struct(mm, vma);
	if (err)
		goto err_unlock;
	mm->stack_vm = mm->total_vm = 1;
	mmap_write_unlock(mm);
	*vmap = vma;
	*top_mem_p = vma->vm_end - 4;	// one user word below the end
	return 0;

err_unlock:
	mmap_write_unlock(mm);
err_free:
	vm_area_free(vma);
	return err;
}

// ---- Special mappings ----

static void special_mapping_close(vm_area_struct *vma)
{
	auto *sm = static_cast<const special_mapping *>(vma->vm_private_data);

	if (sm->close)
		sm->close(sm, vma);
}

static const char *special_mapping_name(vm_area_struct *vma)
{
	return static_cast<const special_mapping *>(vma->vm_private_data)->name;
}

static int special_mapping_mremap(vm_area_struct *new_vma)
{
	auto *sm = static_cast<const special_mapping *>(new_vma->vm_private_data);

	if (WARN_ON_ONCE(get_current()->mm != new_vma->vm_mm))
		return -EFAULT;
	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

static int special_mapping_split(vm_area_struct *, unsigned long)
{
	// A special mapping is installed whole and stays whole.
	return -EINVAL;
}

static vm_fault_t special_mapping_fault(fault_context *vmf);

static const vm_operations special_mapping_vmops = {
	.open = nullptr,
	.close = special_mapping_close,
	.may_split = special_mapping_split,
	.mremap = special_mapping_mremap,
	.mprotect = nullptr,
	.fault = special_mapping_fault,
	.huge_fault = nullptr,
	.map_pages = nullptr,
	.pagesize = nullptr,
	.page_mkwrite = nullptr,
	.pfn_mkwrite = nullptr,
	.access = nullptr,
	.name = special_mapping_name,
};

static vm_fault_t special_mapping_fault(fault_context *vmf)
{
	vm_area_struct *vma = vmf->area;
	auto *sm = static_cast<const special_mapping *>(vma->vm_private_data);

	if (sm->fault)
		return sm->fault(sm, vma, vmf);
	page **pages = sm->pages;
	for (unsigned long pgoff = vmf->page_index; pgoff && *pages; --pgoff)
		++pages;
	if (!*pages)
		return VM_FAULT_SIGBUS;
	get_page(*pages);
	vmf->page = *pages;
	return 0;
}

vm_area_struct *_install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len,
					 vm_flags_t vm_flags, const special_mapping *spec)
{
	vm_area_struct *vma = vm_area_alloc(mm);
	int ret;

	if (!vma)
		return ERR_PTR<vm_area_struct>(-ENOMEM);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_pgoff = 0;
	vma->vm_flags = (vm_flags | mm->def_flags | VM_DONTEXPAND) & ~VM_LOCKED_MASK;
	vma->vm_page_prot = __pgprot(vm_get_page_prot(vma->vm_flags));
	vma->vm_ops = &special_mapping_vmops;
	vma->vm_private_data = const_cast<special_mapping *>(spec);
	ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return ERR_PTR<vm_area_struct>(ret);
	}
	vm_stat_account(mm, vma->vm_flags, static_cast<long>(len >> PAGE_SHIFT));
	return vma;
}

bool vma_is_special_mapping(const vm_area_struct *vma, const special_mapping *sm)
{
	return vma->vm_private_data == sm && vma->vm_ops == &special_mapping_vmops;
}

// ---- munmap ----

int do_munmap(mm_struct *mm, unsigned long start, size_t len, list_head *uf)
{
	VMA_ITERATOR(vmi, mm, start);

	return do_vmi_munmap(&vmi, mm, start, len, uf, false);
}

static int __vm_munmap(unsigned long start, size_t len, bool unlock)
{
	mm_struct *mm = get_current()->mm;
	VMA_ITERATOR(vmi, mm, start);

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	int ret = do_vmi_munmap(&vmi, mm, start, len, nullptr, unlock);
	if (ret || !unlock)
		mmap_write_unlock(mm);
	return ret;
}

int vm_munmap(unsigned long start, size_t len) { return __vm_munmap(start, len, false); }

long sys_munmap(unsigned long addr, size_t len) { return __vm_munmap(addr, len, true); }

// ---- brk ----

static int check_brk_limits(unsigned long addr, unsigned long len)
{
	mm_struct *mm = get_current()->mm;
	unsigned long mapped_addr = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);

	if (IS_ERR_VALUE(mapped_addr))
		return static_cast<int>(static_cast<long>(mapped_addr));
	return mlock_future_ok(mm, mm->def_flags, len) ? 0 : -EAGAIN;
}

// Anonymous heap memory at [addr, addr + len), growing prev when it ends there.
static int do_brk_flags(vma_iterator *vmi, vm_area_struct *vma, unsigned long addr, unsigned long len,
			vm_flags_t flags)
{
	mm_struct *mm = get_current()->mm;
	unsigned long pages = len >> PAGE_SHIFT;

	flags |= VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;
	if (get_current()->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;
	if (!may_expand_vm(mm, flags, pages))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (__vm_enough_memory(mm, static_cast<long>(pages), capable(CAP_SYS_ADMIN)))
		return -ENOMEM;

	if (vma && vma->vm_end == addr) {
		vma_merge_struct vmg = {};
		vmg.mm = mm;
		vmg.vmi = vmi;
		vmg.prev = vma;
		vmg.start = addr;
		vmg.end = addr + len;
		vmg.pgoff = addr >> PAGE_SHIFT;
		vmg.flags = flags;
		vmg.just_expand = true;
		vma_iter_set(vmi, vma->vm_start);
		if (vma_merge_new_range(&vmg))
			goto out;
		if (vmg_nomem(&vmg))
			goto unacct_fail;
	}
	vma = vm_area_alloc(mm);
	if (!vma)
		goto unacct_fail;
	vma_set_anonymous(vma);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_pgoff = addr >> PAGE_SHIFT;
	vma->vm_flags = flags;
	vma->vm_page_prot = __pgprot(vm_get_page_prot(flags));
	if (vma_iter_store_gfp(vmi, vma, GFP_KERNEL)) {
		vm_area_free(vma);
		goto unacct_fail;
	}
	mm->map_count++;
out:
	mm->total_vm += pages;
	mm->data_vm += pages;
	if (flags & VM_LOCKED)
		mm->locked_vm += pages;
	return 0;

unacct_fail:
	vm_unacct_memory(static_cast<long>(pages));
	return -ENOMEM;
}

long sys_brk(unsigned long brk)
{
	mm_struct *mm = get_current()->mm;
	unsigned long newbrk, oldbrk, origbrk;
	vm_area_struct *brkvma, *next;
	bool populate = false;
	VMA_ITERATOR(vmi, mm, 0);

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	origbrk = mm->brk;
	if (brk < mm->start_brk)
		goto out;
	if (task_rlimit(get_current(), RLIMIT_DATA) < RLIM_INFINITY &&
	    (brk - mm->start_brk) + (mm->end_data - mm->start_data) > task_rlimit(get_current(), RLIMIT_DATA))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto success;
	}
	if (brk <= mm->brk) {
		// Shrinking: the area that ends the heap gives up [newbrk, oldbrk).
		vma_iter_set(&vmi, newbrk);
		brkvma = vma_find(&vmi, oldbrk);
		if (!brkvma || brkvma->vm_start >= oldbrk)
			goto out;
		mm->brk = brk;
		vma_iter_set(&vmi, newbrk);
		if (do_vmi_munmap(&vmi, mm, newbrk, oldbrk - newbrk, nullptr, true)) {
			mm->brk = origbrk;
			goto out;
		}
		return static_cast<long>(brk);
	}
	if (check_brk_limits(oldbrk, newbrk - oldbrk))
		goto out;
	// Keep a page, and a stack's guard gap, free above the heap.
	vma_iter_set(&vmi, oldbrk);
	next = vma_find(&vmi, TASK_SIZE);
	if (next && newbrk + PAGE_SIZE > vm_start_gap(next))
		goto out;
	vma_iter_set(&vmi, oldbrk);
	brkvma = mm->start_brk < oldbrk ? vma_prev(&vmi) : nullptr;
	if (brkvma && brkvma->vm_end <= mm->start_brk)
		brkvma = nullptr;
	if (do_brk_flags(&vmi, brkvma, oldbrk, newbrk - oldbrk, 0) < 0)
		goto out;
	mm->brk = brk;
	if (mm->def_flags & VM_LOCKED)
		populate = true;
success:
	mmap_write_unlock(mm);
	if (populate)
		mm_populate(oldbrk, newbrk - oldbrk);
	return static_cast<long>(brk);
out:
	mm->brk = origbrk;
	mmap_write_unlock(mm);
	return static_cast<long>(origbrk);
}

int vm_brk_flags(unsigned long addr, unsigned long request, vm_flags_t flags)
{
	mm_struct *mm = get_current()->mm;
	unsigned long len = PAGE_ALIGN(request);
	int ret;
	VMA_ITERATOR(vmi, mm, addr);

	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if ((flags & ~VM_EXEC) != 0)
		return -EINVAL;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = check_brk_limits(addr, len);
	if (ret)
		goto out;
	ret = do_vmi_munmap(&vmi, mm, addr, len, nullptr, false);
	if (ret)
		goto out;
	vma_iter_set(&vmi, addr);
	{
		vm_area_struct *prev = vma_prev(&vmi);
		vma_iter_set(&vmi, addr);
		ret = do_brk_flags(&vmi, prev, addr, len, flags);
	}
out:
	bool populate = !ret && (mm->def_flags & VM_LOCKED);
	mmap_write_unlock(mm);
	if (populate)
		mm_populate(addr, len);
	return ret;
}

// ---- remap_file_pages ----

long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags)
{
	mm_struct *mm = get_current()->mm;
	unsigned long populate = 0;
	unsigned long ret = err_value(-EINVAL);
	vm_area_struct *vma;
	vm_flags_t vm_flags;
	file *file;

	printk_once(KERN_WARNING "mmap: %s (%d) uses deprecated remap_file_pages() syscall. "
				 "See Documentation/mm/remap_file_pages.rst.\n",
		    get_current()->comm, task_pid_nr(get_current()));
	if (prot)
		return -EINVAL;
	start &= ~(PAGE_SIZE - 1);
	size &= ~(PAGE_SIZE - 1);
	if (start + size <= start)
		return -EINVAL;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return -EINVAL;
	if (mmap_read_lock_killable(mm))
		return -EINTR;
	// Only shared file areas are remapped: a fresh mapping of the file at
	// the new offset, with the area's own rights.
	vma = vma_lookup(mm, start);
	if (!vma || !(vma->vm_flags & VM_SHARED) || !vma->vm_file) {
		mmap_read_unlock(mm);
		return -EINVAL;
	}
	prot |= (vma->vm_flags & VM_READ) ? PROT_READ : 0;
	prot |= (vma->vm_flags & VM_WRITE) ? PROT_WRITE : 0;
	prot |= (vma->vm_flags & VM_EXEC) ? PROT_EXEC : 0;
	flags &= MAP_NONBLOCK;
	flags |= MAP_SHARED | MAP_FIXED | MAP_POPULATE;
	if (vma->vm_flags & VM_LOCKED)
		flags |= MAP_LOCKED;
	vm_flags = vma->vm_flags;
	file = get_file(vma->vm_file);
	mmap_read_unlock(mm);

	if (mmap_write_lock_killable(mm)) {
		fput(file);
		return -EINTR;
	}
	// The lock was let go: the areas must still be the ones looked at.
	vma = vma_lookup(mm, start);
	if (!vma || vma->vm_flags != vm_flags || vma->vm_file != file)
		goto out;
	if (start + size > vma->vm_end) {
		VMA_ITERATOR(vmi, mm, vma->vm_end);
		vm_area_struct *next, *prev = vma;

		for_each_vma_range(vmi, next, start + size) {
			if (next->vm_start != prev->vm_end || next->vm_file != file || next->vm_flags != vm_flags)
				goto out;
			prev = next;
		}
		if (prev->vm_end < start + size)
			goto out;
	}
	ret = do_mmap(file, start, size, prot, flags, 0, pgoff, &populate, nullptr);
out:
	mmap_write_unlock(mm);
	fput(file);
	if (populate)
		mm_populate(ret, populate);
	return IS_ERR_VALUE(ret) ? static_cast<long>(ret) : 0;
}
