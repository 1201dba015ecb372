// Terminals.
#pragma once

struct tty_driver;

// Tells sysfs watchers that the set of active consoles changed.
void console_sysfs_notify();
