#pragma once

#include <vorna/types.h>

void proc_root_init();

// Creates the file /proc/<name> (under parent, or at the top when null) whose
// text is what show writes for data; null when it cannot be created.
struct proc_dir_entry;
struct seq_buf;
proc_dir_entry *proc_create_single_data(const char *name, unsigned short mode, proc_dir_entry *parent,
					int (*show)(seq_buf *m, void *data), void *data);
