// Processor bring-up operations: the board registers one set, the SMP code calls it.
#pragma once

struct cpumask;
struct task_struct;

struct smp_operations {
	void (*send_ipi_single)(int cpu, unsigned int action);
	void (*send_ipi_mask)(const cpumask *mask, unsigned int action);
	void (*init_secondary)();
	void (*smp_finish)();
	int (*boot_secondary)(int cpu, task_struct *idle);
	void (*smp_setup)();
	void (*prepare_cpus)(unsigned int max_cpus);
	void (*prepare_boot_cpu)();
};

extern const smp_operations *mp_ops;
void register_smp_ops(const smp_operations *ops);

// One processor only.
extern const smp_operations up_smp_ops;
void up_send_ipi_single(int cpu, unsigned int action);
void up_send_ipi_mask(const cpumask *mask, unsigned int action);
void up_init_secondary();
void up_smp_finish();
int up_boot_secondary(int cpu, task_struct *idle);
void up_smp_setup();
void up_prepare_cpus(unsigned int max_cpus);

// The virtual processing elements of one multithreaded core.
extern const smp_operations vsmp_smp_ops;
void mips_smp_send_ipi_single(int cpu, unsigned int action);
void mips_smp_send_ipi_mask(const cpumask *mask, unsigned int action);
void vsmp_init_secondary();
void vsmp_smp_finish();
int vsmp_boot_secondary(int cpu, task_struct *idle);
void vsmp_smp_setup();
void vsmp_prepare_cpus(unsigned int max_cpus);
