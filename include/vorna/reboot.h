// Restarting, halting and powering off the machine.
#pragma once

[[noreturn]] void machine_restart(char *command);
