// User-mode helpers.
#include <vorna/errno.h>
#include <vorna/umh.h>

int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	// Stand-in: no program can be executed yet, so no helper ever starts.
	(void)path;
	(void)argv;
	(void)envp;
	(void)wait;
	return -ENOSYS;
}

int usermodehelper_disable()
{
	// Stand-in: no helper can start (see call_usermodehelper), so there is none
	// to refuse or wait for.
	return 0;
}
