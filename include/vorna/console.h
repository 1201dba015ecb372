// Consoles: where kernel log records are printed.
#pragma once

void console_init();
