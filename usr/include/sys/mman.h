// Memory-mapping constants for user programs (MIPS o32 values).
#pragma once

constexpr long PROT_READ = 0x1;
constexpr long PROT_WRITE = 0x2;

constexpr long MAP_PRIVATE = 0x002;
constexpr long MAP_SHARED_VALIDATE = 0x003;
constexpr long MAP_FIXED = 0x010;
constexpr long MAP_ANONYMOUS = 0x800;
constexpr long MAP_FIXED_NOREPLACE = 0x100000;
