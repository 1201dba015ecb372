// The lifetime of memory descriptors: users of the address space
// (mm_users) and references to the record (descriptor_refs).
#pragma once

struct mm_struct;
struct task_struct;

// A new empty space for the current task, or null.
mm_struct *mm_alloc();
// Drops a user from a context that must not do the teardown itself: the
// system work queue does it.
void mmput_async(mm_struct *mm);
// Drops a reference to the record; the last one frees it (now, or from the
// work queue).
void mmdrop(mm_struct *mm);
void mmdrop_async(mm_struct *mm);
// The task is about to leave its space for a new program's: futex clean-up,
// the child-tid word for the threads staying on the old space, a waiting vfork
// creator goes on.
void exec_mm_release(task_struct *tsk, mm_struct *mm);

// The mapping code's part: copying the parent's areas and tables into a new
// space at fork (0 or a negative error), and tearing a space's mappings down
// when its last user goes.
int dup_mmap(mm_struct *mm, mm_struct *oldmm);
void exit_mmap(mm_struct *mm);
