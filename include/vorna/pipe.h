// Pipes.
#pragma once

// Creates a pipe and installs its read end in fd[0] and its write end in
// fd[1]; 0 or a negative error.
[[nodiscard]] int do_pipe_flags(int *fd, int flags);
