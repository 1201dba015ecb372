// Running a function while every other processor is held with interrupts off.
#pragma once

struct cpumask;

// Runs fn(data) on one processor of mask (the first online one when null) while
// all online processors spin with interrupts disabled; fn's result.
int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus);
