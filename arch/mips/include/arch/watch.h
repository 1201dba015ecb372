// Hardware watch registers.
#pragma once

#include <arch/cpu-info.h>

void mips_probe_watch_registers(cpu_info_record *c);
void mips_clear_watch_registers();
