// The processor's share of starting a program and of the process-control call.
#pragma once

struct pt_regs;
struct task_struct;

// A program starts: the frame returns to user mode at pc with stack sp, with no
// coprocessor usable and no FPU or MSA state.
void start_thread(pt_regs *regs, unsigned long pc, unsigned long sp);

// The top of a new program's stack, 8-byte aligned and lowered by a random
// amount below 4 KiB unless the layout is not randomised.
unsigned long arch_align_stack(unsigned long sp);

// The floating-point mode bits of the process-control call: FR unless the task
// runs with 32-bit FP registers, FRE in hybrid mode. No mode can be changed.
int mips_get_process_fp_mode(task_struct *task);
int mips_set_process_fp_mode(task_struct *task, unsigned int value);
