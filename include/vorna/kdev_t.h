// Device numbers: a 12-bit major above a 20-bit minor.
#pragma once

#include <vorna/types.h>

constexpr unsigned int MINORBITS = 20;
constexpr unsigned int MINORMASK = (1u << MINORBITS) - 1;

constexpr unsigned int MAJOR(dev_t dev) { return dev >> MINORBITS; }
constexpr unsigned int MINOR(dev_t dev) { return dev & MINORMASK; }
constexpr dev_t MKDEV(unsigned int major, unsigned int minor) { return (major << MINORBITS) | minor; }
