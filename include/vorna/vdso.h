// The vDSO of a new program: its code, its clock data pages ("[vvar]") and the
// architecture's extras, mapped when the program is loaded.
#pragma once

#include <vorna/types.h>

struct bprm;
struct mm_struct;
struct vm_area_struct;
struct vdso_time_data;

// The clock data pages: the kernel's clock data in the first, a time
// namespace's page in the second, and two never backed.
constexpr unsigned long VVAR_SIZE = 4 * 4096;

// The kernel's clock data page, alone in its page so that it can be mapped.
extern vdso_time_data *const vdso_data_page;

// Installs the "[vvar]" area at addr; the caller holds the map lock for
// writing. The area, or an error pointer.
vm_area_struct *vdso_install_vvar_mapping(mm_struct *mm, unsigned long addr);

// Maps the vDSO into the current task's new address space: 0 or a negative
// error (-EINTR when a fatal signal interrupts the wait for the map lock).
int arch_setup_additional_pages(bprm *bprm, int uses_interp);
