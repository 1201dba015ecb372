// Scratchpad RAMs of the cores that have them.
#pragma once

void spram_config();
