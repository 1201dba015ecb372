// Program execution.
#include <arch/abi.h>
#include <arch/irqflags.h>
#include <arch/process.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <vorna/binfmts.h>
#include <vorna/byteorder.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/pfn.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>
#include <vorna/vdso.h>

#include "internals.h"

// Defined by the generated table of the test image alone.
extern "C" const exec_image exec_images[] __attribute__((weak));

const exec_image *find_exec_image(const char *path)
{
	if (!exec_images)
		return nullptr;
	for (const exec_image *image = exec_images; image->path; image++)
		if (!strcmp(image->path, path))
			return image;
	return nullptr;
}

// ---- The stand-in program loader ----
//
// Until file systems and the ELF loader exist, programs come from the test
// image's table. A static, big-endian MIPS32 ELF executable is loaded the way
// the ELF loader maps a program's zero-filled tail: each PT_LOAD segment gets
// anonymous memory (vm_brk_flags, so writable, and executable where the segment
// is) and its file bytes are copied in. Read-only segments therefore stay
// writable until the real loader maps them from the file.

namespace {

// The ELF records, in the file's byte order.
struct elf32_ehdr {
	u8 e_ident[16];
	be16 e_type;
	be16 e_machine;
	be32 e_version;
	be32 e_entry;
	be32 e_phoff;
	be32 e_shoff;
	be32 e_flags;
	be16 e_ehsize;
	be16 e_phentsize;
	be16 e_phnum;
	be16 e_shentsize;
	be16 e_shnum;
	be16 e_shstrndx;
};
static_assert(sizeof(elf32_ehdr) == 52);

struct elf32_phdr {
	be32 p_type;
	be32 p_offset;
	be32 p_vaddr;
	be32 p_paddr;
	be32 p_filesz;
	be32 p_memsz;
	be32 p_flags;
	be32 p_align;
};
static_assert(sizeof(elf32_phdr) == 32);

constexpr u8 ELFCLASS32 = 1, ELFDATA2MSB = 2, EV_CURRENT = 1;
constexpr u16 ET_EXEC = 2, EM_MIPS = 8;
constexpr u32 PT_LOAD = 1, PF_X = 1, PF_W = 2;
constexpr unsigned int MAX_SEGMENTS = 8;

// Auxiliary-vector tags the loader gives.
constexpr unsigned long AT_NULL = 0, AT_PAGESZ = 6, AT_ENTRY = 9, AT_SYSINFO_EHDR = 33;

// The stack area a program starts with below its arguments; it grows on demand.
constexpr unsigned long STACK_AREA = 128 * 1024;
// Arguments, environment and their pointers together.
constexpr unsigned long MAX_ARG_BYTES = 64 * 1024;

struct segment {
	unsigned long vaddr, filesz, memsz, offset;
	bool exec, write;
};

struct program {
	unsigned long entry;
	unsigned int count;
	segment seg[MAX_SEGMENTS];
};

// Checks the image and collects its loadable segments: 0 or -ENOEXEC.
int parse_elf(const exec_image *image, program *prog)
{
	elf32_ehdr eh;

	if (image->size < sizeof(eh))
		return -ENOEXEC;
	memcpy(&eh, image->data, sizeof(eh));
	if (memcmp(eh.e_ident, "\177ELF", 4) || eh.e_ident[4] != ELFCLASS32 || eh.e_ident[5] != ELFDATA2MSB ||
	    eh.e_ident[6] != EV_CURRENT || be16_to_cpu(eh.e_type) != ET_EXEC ||
	    be16_to_cpu(eh.e_machine) != EM_MIPS || be16_to_cpu(eh.e_phentsize) != sizeof(elf32_phdr))
		return -ENOEXEC;
	unsigned long phoff = be32_to_cpu(eh.e_phoff), phnum = be16_to_cpu(eh.e_phnum);
	if (phoff > image->size || phnum > (image->size - phoff) / sizeof(elf32_phdr))
		return -ENOEXEC;

	prog->entry = be32_to_cpu(eh.e_entry);
	prog->count = 0;
	unsigned long prev_end = PAGE_SIZE;	// nothing maps the first page
	for (unsigned long i = 0; i < phnum; i++) {
		elf32_phdr ph;
		memcpy(&ph, image->data + phoff + i * sizeof(ph), sizeof(ph));
		if (be32_to_cpu(ph.p_type) != PT_LOAD)
			continue;
		segment *sg = &prog->seg[prog->count];
		sg->vaddr = be32_to_cpu(ph.p_vaddr);
		sg->offset = be32_to_cpu(ph.p_offset);
		sg->filesz = be32_to_cpu(ph.p_filesz);
		sg->memsz = be32_to_cpu(ph.p_memsz);
		sg->exec = be32_to_cpu(ph.p_flags) & PF_X;
		sg->write = be32_to_cpu(ph.p_flags) & PF_W;
		// Segments in ascending order, on pages of their own, below the
		// mmap region and the stack.
		if (prog->count == MAX_SEGMENTS || sg->filesz > sg->memsz || sg->offset > image->size ||
		    sg->filesz > image->size - sg->offset || (sg->vaddr & ~(PAGE_SIZE - 1)) < prev_end ||
		    sg->memsz > TASK_UNMAPPED_BASE || sg->vaddr >= TASK_UNMAPPED_BASE - sg->memsz)
			return -ENOEXEC;
		prev_end = PAGE_ALIGN(sg->vaddr + sg->memsz);
		prog->count++;
	}
	if (!prog->count || prog->entry < PAGE_SIZE || prog->entry >= prev_end)
		return -ENOEXEC;
	return 0;
}

unsigned long count_strings(const char *const *v, unsigned long *bytes)
{
	unsigned long n = 0;

	for (; v && v[n]; n++)
		*bytes += strlen(v[n]) + 1;
	return n;
}

// Copies the strings of v upwards from *p; their user addresses go to ptrs.
int put_strings(const char *const *v, unsigned long n, unsigned long *p, u32 *ptrs)
{
	for (unsigned long i = 0; i < n; i++) {
		unsigned long len = strlen(v[i]) + 1;
		if (copy_to_user(reinterpret_cast<void __user *>(*p), v[i], len))
			return -EFAULT;
		ptrs[i] = *p;
		*p += len;
	}
	return 0;
}

// Fills the new space of the current task: segments, vDSO, stack with the
// arguments; the initial stack pointer goes to *sp.
int load_program(const exec_image *image, const program *prog, const char *const *argv,
		 unsigned long argc, const char *const *envp, unsigned long envc, unsigned long strings,
		 unsigned long *sp)
{
	mm_struct *mm = get_current()->mm;
	unsigned long end = 0;
	int ret;

	for (unsigned int i = 0; i < prog->count; i++) {
		const segment *sg = &prog->seg[i];
		unsigned long start = sg->vaddr & ~(PAGE_SIZE - 1);

		end = PAGE_ALIGN(sg->vaddr + sg->memsz);
		ret = vm_brk_flags(start, end - start, sg->exec ? VM_EXEC : 0);
		if (ret)
			return ret;
		if (copy_to_user(reinterpret_cast<void __user *>(sg->vaddr), image->data + sg->offset, sg->filesz))
			return -EFAULT;
		if (sg->exec && !mm->start_code) {
			mm->start_code = sg->vaddr;
			mm->end_code = sg->vaddr + sg->filesz;
		}
		if (sg->write) {
			mm->start_data = sg->vaddr;
			mm->end_data = sg->vaddr + sg->filesz;
		}
	}
	mm->start_brk = mm->brk = end;
	if ((get_current()->flags & TASK_RANDOMIZE) && randomize_va_space > 1)
		mm->start_brk = mm->brk = arch_randomize_brk(mm);

	ret = arch_setup_additional_pages(nullptr, 0);
	if (ret)
		return ret;

	unsigned long top = PAGE_ALIGN(randomize_stack_top(mips_stack_top()));
	unsigned long addr = vm_mmap(nullptr, top - STACK_AREA, STACK_AREA, PROT_READ | PROT_WRITE,
				     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0);
	if (IS_ERR_VALUE(addr))
		return static_cast<int>(addr);

	// From the top: a null word, the argument strings then the environment
	// strings, then (16-byte aligned) argc, argv[], a null word, envp[], a
	// null word and the auxiliary vector.
	unsigned long auxv[] = {AT_PAGESZ, PAGE_SIZE, AT_ENTRY, prog->entry,
				AT_SYSINFO_EHDR, mm->context.vdso_base, AT_NULL, 0};
	unsigned long auxc = mm->context.vdso_base ? 8 : 6;
	if (auxc == 6) {
		auxv[4] = AT_NULL;
		auxv[5] = 0;
	}
	unsigned long words = 1 + argc + 1 + envc + 1 + auxc;
	unsigned long p = top - sizeof(u32) - strings;
	unsigned long start = (p - words * sizeof(u32)) & ~15ul;
	u32 *table = static_cast<u32 *>(kmalloc_array(words, sizeof(u32), GFP_KERNEL));
	if (!table)
		return -ENOMEM;

	table[0] = argc;
	mm->arg_start = p;
	ret = put_strings(argv, argc, &p, table + 1);
	mm->arg_end = mm->env_start = p;
	if (!ret)
		ret = put_strings(envp, envc, &p, table + 2 + argc);
	mm->env_end = p;
	table[1 + argc] = 0;
	table[2 + argc + envc] = 0;
	for (unsigned long i = 0; i < auxc; i++)
		table[3 + argc + envc + i] = auxv[i];
	u32 zero = 0;
	if (!ret && (copy_to_user(reinterpret_cast<void __user *>(p), &zero, sizeof(zero)) ||
		     copy_to_user(reinterpret_cast<void __user *>(start), table, words * sizeof(u32))))
		ret = -EFAULT;
	kfree(table);
	if (ret)
		return ret;
	static_assert(sizeof(auxv) <= sizeof(mm->exec_auxv));
	memcpy(mm->exec_auxv, auxv, sizeof(auxv));
	mm->start_stack = start;
	*sp = start;
	return 0;
}

}

int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	// Stand-in: no file systems or ELF loader yet; programs come from the test
	// image's table, loaded as above.
	task_struct *tsk = get_current();
	const exec_image *image = find_exec_image(filename);
	unsigned long strings = 0, sp;
	program prog;
	int ret;

	if (!image)
		return -ENOENT;
	ret = parse_elf(image, &prog);
	if (ret)
		return ret;
	unsigned long argc = count_strings(argv, &strings);
	unsigned long envc = count_strings(envp, &strings);
	if (strings + (argc + envc + 16) * sizeof(u32) > MAX_ARG_BYTES)
		return -E2BIG;

	mm_struct *mm = mm_alloc();
	if (!mm)
		return -ENOMEM;

	// The new space becomes the task's; the old one is kept until the program
	// is in place, so that a failure can go back to it (its child-tid word and
	// a vfork parent are released before, as exec releases them).
	mm_struct *old_mm = tsk->mm, *old_active = tsk->active_mm;
	if (old_mm)
		exec_mm_release(tsk, old_mm);
	const mips_abi *old_abi = tsk->thread.abi;
	unsigned int old_flags = tsk->flags;
	unsigned long irqflags;

	task_lock(tsk);
	local_irq_save(irqflags);
	tsk->mm = tsk->active_mm = mm;
	switch_mm_irqs_off(old_active, mm, tsk);
	local_irq_restore(irqflags);
	task_unlock(tsk);

	mips_install_o32_abi();
	if (!(tsk->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		tsk->flags |= TASK_RANDOMIZE;
	else
		tsk->flags &= ~TASK_RANDOMIZE;
	arch_pick_mmap_layout(mm, task_rlimit(tsk, RLIMIT_STACK));

	ret = load_program(image, &prog, argv, argc, envp, envc, strings, &sp);
	if (ret) {
		tsk->thread.abi = old_abi;
		tsk->flags = old_flags;
		task_lock(tsk);
		local_irq_save(irqflags);
		tsk->mm = old_mm;
		if (old_active) {
			tsk->active_mm = old_active;
			switch_mm_irqs_off(mm, old_active, tsk);
		} else {
			// A task that ran on no space keeps the failed one loaded,
			// borrowed as kernel threads borrow a space, until it switches.
			mmgrab_lazy_tlb(mm);
		}
		local_irq_restore(irqflags);
		task_unlock(tsk);
		mmput(mm);
		return ret;
	}

	if (old_mm)
		mmput(old_mm);
	else if (old_active)
		mmdrop_lazy_tlb(old_active);
	const char *base = strrchr(filename, '/');
	__set_task_comm(tsk, base ? base + 1 : filename, true);
	start_thread(current_pt_regs(), prog.entry, sp);
	return 0;
}

void __set_task_comm(task_struct *tsk, const char *buf, bool exec)
{
	(void)exec;
	char name[sizeof(tsk->comm)] = {};

	// Readers print comm without the task lock: it keeps its terminating NUL
	// throughout the copy.
	strscpy(name, buf, sizeof(name));
	task_lock(tsk);
	memcpy(tsk->comm, name, sizeof(name));
	task_unlock(tsk);
}

bool path_noexec(const path *path)
{
	// Stand-in: no mounts or super blocks with flags yet; execution is allowed everywhere.
	(void)path;
	return false;
}
