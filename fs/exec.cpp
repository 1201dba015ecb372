// Program execution.
#include <vorna/binfmts.h>
#include <vorna/errno.h>

int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	// Stand-in: no program loaders yet; nothing can be executed.
	(void)filename;
	(void)argv;
	(void)envp;
	return -ENOSYS;
}
