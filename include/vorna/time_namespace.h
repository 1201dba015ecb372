#pragma once

#include <vorna/types.h>

void time_ns_init();

// The clock data page of the time namespace the task of a "[vvar]" area is
// in, or null in the initial time namespace.
struct page;
struct vm_area_struct;
page *find_timens_vvar_page(vm_area_struct *vma);
