// The vDSO of every program: its code image (built from arch/mips/vdso and
// carried in the kernel), the clock data pages below it and, with the GIC, the
// controller's user page below those, mapped at a random offset under the top
// of the user stack area.
#include <arch/abi.h>
#include <arch/cacheflush.h>
#include <arch/cpu-info.h>
#include <arch/direct-map.h>
#include <arch/mips-gic.h>
#include <arch/page.h>
#include <arch/pgtable.h>
#include <arch/pgtable-bits.h>
#include <arch/processor.h>
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/random.h>
#include <vorna/sched_task.h>
#include <vorna/vdso.h>

// The image and its end (arch/mips/vdso/image.S).
extern "C" const char vdso_image_data[];
extern "C" const char vdso_image_end[];

namespace {

constexpr unsigned long VDSO_SIZE = 8192;
constexpr unsigned long VDSO_PAGES = VDSO_SIZE / PAGE_SIZE;
// The trampolines' offsets in the image (arch/mips/vdso/vdso.lds).
constexpr unsigned long VDSO_OFF_RT_SIGRETURN = 0x1220;
constexpr unsigned long VDSO_OFF_SIGRETURN = 0x1228;
// The GIC's user-visible section lies this far above its register base.
constexpr unsigned long GIC_USER_OFFSET = 0x10000;

page *vdso_pages[VDSO_PAGES + 1];

// A move of the code area moves the trampolines signal delivery uses.
int vdso_mremap(const special_mapping *sm, vm_area_struct *new_vma)
{
	(void)sm;
	get_current()->mm->context.vdso_base = new_vma->vm_start;
	return 0;
}

const special_mapping vdso_mapping = {
	.name = "[vdso]",
	.pages = vdso_pages,
	.mremap = vdso_mremap,
};

// Inserted by frame number: no page array.
const special_mapping gic_mapping = {
	.name = "[gic]",
};

} // namespace

mips_vdso_image vdso_image_record = {
	.size = VDSO_SIZE,
	.data = vdso_image_data,
	.off_sigreturn = VDSO_OFF_SIGRETURN,
	.off_rt_sigreturn = VDSO_OFF_RT_SIGRETURN,
	.pages = vdso_pages,
};

static int init_vdso()
{
	// The build pads the image to whole pages; its pages are mapped as they are.
	BUG_ON(reinterpret_cast<unsigned long>(vdso_image_data) & (PAGE_SIZE - 1));
	BUG_ON(static_cast<unsigned long>(vdso_image_end - vdso_image_data) != VDSO_SIZE);
	for (unsigned long i = 0; i < VDSO_PAGES; i++)
		vdso_pages[i] = virt_to_page(vdso_image_data + i * PAGE_SIZE);
	return 0;
}
subsys_initcall(init_vdso);

// The mappings below base: the GIC's user page (uncached, read-only) when
// there is a GIC, the clock data pages, then the code.
static int map_vdso(mm_struct *mm, unsigned long base, unsigned long gic_size, const mips_vdso_image *image)
{
	unsigned long data = base + gic_size;
	vm_area_struct *vma = vdso_install_vvar_mapping(mm, data);
	if (IS_ERR(vma))
		return static_cast<int>(PTR_ERR(vma));

	if (gic_size) {
		vma = _install_special_mapping(mm, base, PAGE_SIZE, VM_READ | VM_MAYREAD, &gic_mapping);
		if (IS_ERR(vma))
			return static_cast<int>(PTR_ERR(vma));
		phys_addr_t gic_user = __pa(const_cast<void *>(mips_gic_base)) + GIC_USER_OFFSET;
		pgprot_t prot = __pgprot((pgprot_val(vma->vm_page_prot) & ~_CACHE_MASK) | _CACHE_UNCACHED);
		int err = remap_pfn_range(vma, base, gic_user >> PAGE_SHIFT, PAGE_SIZE, prot);
		if (err)
			return err;
	}

	unsigned long code = data + VVAR_SIZE;
	vma = _install_special_mapping(mm, code, image->size,
				       VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC, &vdso_mapping);
	if (IS_ERR(vma))
		return static_cast<int>(PTR_ERR(vma));
	mm->context.vdso_base = code;
	return 0;
}

int arch_setup_additional_pages(bprm *bprm, int uses_interp)
{
	(void)bprm;
	(void)uses_interp;
	task_struct *t = get_current();
	mm_struct *mm = t->mm;
	const mips_vdso_image *image = (t->thread.abi ? t->thread.abi : &mips_abi_o32)->vdso;

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	unsigned long gic_size = mips_gic_present() ? PAGE_SIZE : 0;
	unsigned long size = gic_size + VVAR_SIZE + image->size;
	bool aliases = boot_cpu_data.dcache.flags & MIPS_CACHE_ALIASES;
	if (aliases)
		size += shm_align_mask + 1;

	// A random offset below 1 MiB under the stack top.
	unsigned long hint = mips_stack_top();
	if (t->flags & TASK_RANDOMIZE)
		hint = (hint + PAGE_SIZE - 1 + (get_random_u32() >> 12)) & ~(PAGE_SIZE - 1);

	int ret;
	unsigned long base = __get_unmapped_area(nullptr, hint, size, 0, 0, 0);
	if (IS_ERR_VALUE(base)) {
		ret = static_cast<int>(base);
	} else {
		if (aliases) {
			// The clock data pages take the cache colour of the kernel's page.
			base = (base + shm_align_mask) & ~shm_align_mask;
			base += (reinterpret_cast<unsigned long>(vdso_data_page) - gic_size) & shm_align_mask;
		}
		ret = map_vdso(mm, base, gic_size, image);
	}

	mmap_assert_write_locked(mm);
	mmap_write_unlock(mm);
	return ret;
}
