// Processor identification.
#pragma once

#include <arch/cpu-info.h>

void cpu_probe();
void cpu_report();
int mips_cm_probe();

// Boot-option state kept across the probes of all CPUs.
extern bool ftlb_disabled;
extern bool ftlb_configured;
extern bool htw_disabled;
extern bool dsp_disabled;

// Handlers of the boot options "noftlb", "nohtw" and "nodsp".
int ftlb_disable(char *);
int htw_disable(char *);
int dsp_disable(char *);
