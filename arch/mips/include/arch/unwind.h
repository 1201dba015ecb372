// Kernel stack unwinding without frame pointers: a function's prologue tells
// its frame size and where it saved the return address.
#pragma once

#include <vorna/types.h>

struct task_struct;

struct frame_info {
	void *func;			// start; bit 0 (compressed code) is ignored
	unsigned long func_size;	// bytes to scan, 0 for 512
	int frame_size;			// bytes the prologue takes from sp, 0 when none
	int pc_offset;			// word index of the saved ra in the frame, -1 when none
};

// 0 for a function that saves ra, 1 for a leaf, -1 when func is unusable.
int get_frame_info(frame_info *info);
// The caller of the function executing at pc, with *sp and *ra updated for it;
// 0 when the walk cannot go on.
unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp,
				      unsigned long pc, unsigned long *ra);
unsigned long unwind_stack(task_struct *task, unsigned long *sp, unsigned long pc,
			   unsigned long *ra);

// The scheduler's main function, analysed once at boot (frame_info_init): a
// sleeping task's saved sp is that function's frame.
extern frame_info schedule_frame_info;
// Where a sleeping task waits: the first code address outside the scheduling and
// locking code in its saved stack, or 0.
unsigned long __get_wchan(task_struct *task);
