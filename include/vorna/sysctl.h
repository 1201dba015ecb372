// Sysctl settings.
#pragma once

// Is param the boot-time alias of a sysctl setting? Such words are applied later
// by do_sysctl_args.
bool sysctl_is_alias(char *param);
