// Interrupt controller drivers started from the device tree.
#pragma once

struct device_node;

// Starts every interrupt controller of the tree that has a built-in driver.
void irqchip_init();

// The initialisation functions of the built-in drivers (node, parent node).
int mips_cpu_irq_of_init(device_node *node, device_node *parent);
int gic_of_init(device_node *node, device_node *parent);
