// Program execution.
#include <vorna/binfmts.h>
#include <vorna/errno.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>

#include "internals.h"

// Defined by the generated table of the test image alone.
extern "C" const exec_image exec_images[] __attribute__((weak));

const exec_image *find_exec_image(const char *path)
{
	if (!exec_images)
		return nullptr;
	for (const exec_image *image = exec_images; image->path; image++)
		if (!strcmp(image->path, path))
			return image;
	return nullptr;
}

int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	// Stand-in: no file systems yet; the programs are the test image's table,
	// and none can be loaded yet.
	(void)argv;
	(void)envp;
	return find_exec_image(filename) ? -ENOSYS : -ENOENT;
}

void __set_task_comm(task_struct *tsk, const char *buf, bool exec)
{
	(void)exec;
	char name[sizeof(tsk->comm)] = {};

	// Readers print comm without the task lock: it keeps its terminating NUL
	// throughout the copy.
	strscpy(name, buf, sizeof(name));
	task_lock(tsk);
	memcpy(tsk->comm, name, sizeof(name));
	task_unlock(tsk);
}
