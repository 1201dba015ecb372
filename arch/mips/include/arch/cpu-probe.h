// Processor identification.
#pragma once

void cpu_probe();
void cpu_report();
int mips_cm_probe();
