// User-mode helpers: programs the kernel starts on its own behalf.
#pragma once

// How long call_usermodehelper waits.
constexpr int UMH_NO_WAIT = 0x00;	// not at all
constexpr int UMH_WAIT_EXEC = 0x01;	// until the program has started
constexpr int UMH_WAIT_PROC = 0x02;	// until it has ended

// Runs path with argv and envp; 0 or a negative error (or the program's status
// with UMH_WAIT_PROC).
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);

// Refuses new helpers from here on (the system is going down); 0 or -EAGAIN.
int usermodehelper_disable();
