// The PIIX4's pair of i8259 interrupt controllers: lines 0 to 7 on the master,
// 8 to 15 on the slave, which is cascaded on the master's line 2.
#pragma once

#include <vorna/types.h>

struct device_node;
struct irq_desc;
struct irq_domain;
struct irq_data;

constexpr unsigned int I8259A_IRQ_BASE = 0;
constexpr unsigned int PIC_CASCADE_IR = 2;

// Programs the pair and creates its domain; null node: no device tree.
irq_domain *__init_i8259_irqs(device_node *node);
void init_i8259_irqs();
int i8259_of_init(device_node *node, device_node *parent);

// The poll function finds the pending line's number, negative for none.
void i8259_set_poll(int (*poll)());
int i8259_irq();
void i8259_irq_dispatch(irq_desc *desc);

// Chip operations of "XT-PIC".
void disable_8259A_irq(irq_data *d);
void enable_8259A_irq(irq_data *d);
void mask_and_ack_8259A(irq_data *d);

// Re-programming after a resume and masking everything for a shut-down.
void i8259A_resume();
void i8259A_shutdown();
