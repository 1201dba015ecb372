// Runs a panic in a child process: the panic never returns, so the child ends
// through the test's restart or stop hooks and hands its report back on a pipe.
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "panic_host.h"

static int child_fd = -1;

int run_in_child(void (*fn)(), char *out, size_t size)
{
	int fd[2];
	size_t len = 0;

	fflush(stdout);
	if (pipe(fd))
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		close(fd[0]);
		child_fd = fd[1];
		fn();
		child_write("[returned]");
		_exit(99);
	}
	close(fd[1]);
	for (;;) {
		ssize_t n = read(fd[0], out + len, size - 1 - len);
		if (n <= 0)
			break;
		len += n;
	}
	out[len] = '\0';
	close(fd[0]);
	int status;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

void child_write(const char *text)
{
	ssize_t n = write(child_fd, text, strlen(text));
	(void)n;
}

void child_exit(int status)
{
	_exit(status);
}
