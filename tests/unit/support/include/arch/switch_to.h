// The register switch for kernel code in unit tests: a test that reaches it
// defines it (none switches stacks).
#pragma once

struct task_struct;

task_struct *switch_to(task_struct *prev, task_struct *next);
