// The clock data pages of every program ("[vvar]"): four pages below the vDSO
// code, of which the first shows the kernel's clock data page and the second,
// for a task in a time namespace, that page again while the first shows the
// namespace's own. The pages are inserted by frame on first touch.
#include <vorna/highmem.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/time_namespace.h>
#include <vorna/vdso.h>
#include <vorna/vdso_datapage.h>

vdso_time_data *const vdso_data_page = &vdso_time_store;

namespace {

unsigned long vdso_data_pfn()
{
	return page_to_pfn(virt_to_page(vdso_data_page));
}

vm_fault_t vvar_fault(const special_mapping *sm, vm_area_struct *vma, fault_context *vmf)
{
	(void)sm;
	page *timens_page = find_timens_vvar_page(vma);

	// Special areas start at page offset 0.
	switch (vmf->page_index - vma->vm_pgoff) {
	case 0:
		if (timens_page) {
			// The namespace's page in slot 0, the real clock data in slot 1.
			vm_fault_t err = vmf_insert_pfn(vma, vmf->address + PAGE_SIZE, vdso_data_pfn());
			if (err & VM_FAULT_ERROR)
				return err;
			return vmf_insert_pfn(vma, vmf->address, page_to_pfn(timens_page));
		}
		return vmf_insert_pfn(vma, vmf->address, vdso_data_pfn());
	case 1:
		if (!timens_page)
			return VM_FAULT_SIGBUS;
		return vmf_insert_pfn(vma, vmf->address, vdso_data_pfn());
	default:
		return VM_FAULT_SIGBUS;
	}
}

const special_mapping vvar_mapping = {
	.name = "[vvar]",
	.fault = vvar_fault,
};

} // namespace

vm_area_struct *vdso_install_vvar_mapping(mm_struct *mm, unsigned long addr)
{
	return _install_special_mapping(mm, addr, VVAR_SIZE,
					VM_READ | VM_MAYREAD | VM_IO | VM_DONTDUMP | VM_PFNMAP, &vvar_mapping);
}
