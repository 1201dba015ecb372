// Multithreading (MT) options given on the command line, for the VPE set-up and
// the per-core MT option set-up.
#pragma once

// Highest number of VPEs to use; -1: no limit.
extern int smt_limit;
// "maxvpes=" and "maxtcs=": recorded only.
extern int vpe_limit;
extern int tc_limit;
// Overrides of the return-prediction stack, ALU/LSU synchronisation and
// Config7 controls; -1 when not given.
extern int rps_override;
extern int nblsu_override;
extern int config7_override;
extern bool config7_given;
// Base of the inter-thread-communication cells; 0 when not given.
extern unsigned long itc_base;
// Emulations after which an FPU-using thread is bound to the FPU's processor;
// -1: computed from the delay calibration.
extern long fpu_affinity_threshold;

// Applies the return-prediction, ALU/LSU and Config7 overrides and maps the
// ITC cells; once, on the boot processor, before the other VPEs start.
void mips_mt_set_cpuoptions();
