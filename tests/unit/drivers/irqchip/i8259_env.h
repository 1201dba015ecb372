// The interrupt layer as the i8259 driver sees it in host tests.
#pragma once

#include <vorna/irq.h>
#include <vorna/irqdomain.h>

#include <string>
#include <vector>

struct irq_request {
	unsigned int irq;
	std::string name;
};

struct syscore;

struct i8259_env {
	std::vector<std::string> resources;
	std::vector<irq_request> requests;
	const irq_domain_operations *domain_ops;
	unsigned int domain_size, domain_first_irq;
	irq_chip *chip;
	irq_flow_handler_t flow;
	u32 status_clr;
	std::vector<u32> delivered;
	struct syscore *hooks;
};

extern i8259_env env;
