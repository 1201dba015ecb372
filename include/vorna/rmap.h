#pragma once

#include <vorna/types.h>

struct anon_vma;
struct vm_area_struct;

void anon_vma_init();

// Gives the area an anon_vma (its neighbour's when it may share one): 0 or -ENOMEM.
[[nodiscard]] int __anon_vma_prepare(vm_area_struct *vma);
// Links dst to every anon_vma src is linked to (split, copy): 0 or -ENOMEM.
[[nodiscard]] int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src);
// Removes the area's links and drops anon_vmas left empty.
void unlink_anon_vmas(vm_area_struct *vma);
// The root lock, held while areas linked to the anon_vma change range; the
// area's links leave the anon_vma trees before the change and return after.
void anon_vma_lock_write(anon_vma *av);
void anon_vma_unlock_write(anon_vma *av);
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma);
void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma);
