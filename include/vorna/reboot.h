// Restarting, halting and powering off the machine.
#pragma once

[[noreturn]] void machine_restart(char *command);

// Restarts at once, without notifiers or device shut-down (panics, emergencies).
[[noreturn]] void emergency_restart();

struct pid;
// The process the reboot key combination signals: process 1.
extern pid *cad_pid;
