// Memory-mapping constants for user programs (MIPS o32 values).
#pragma once

constexpr long PROT_NONE = 0x0;
constexpr long PROT_READ = 0x1;
constexpr long PROT_WRITE = 0x2;
constexpr long PROT_EXEC = 0x4;
constexpr long PROT_SEM = 0x10;
constexpr long PROT_GROWSDOWN = 0x1000000;
constexpr long PROT_GROWSUP = 0x2000000;

constexpr long MAP_PRIVATE = 0x002;
constexpr long MAP_SHARED_VALIDATE = 0x003;
constexpr long MAP_FIXED = 0x010;
constexpr long MAP_ANONYMOUS = 0x800;
constexpr long MAP_GROWSDOWN = 0x1000;
constexpr long MAP_FIXED_NOREPLACE = 0x100000;
constexpr long MAP_LOCKED = 0x8000;

constexpr long MREMAP_MAYMOVE = 0x1;
constexpr long MREMAP_FIXED = 0x2;
constexpr long MREMAP_DONTUNMAP = 0x4;

constexpr long MS_ASYNC = 0x1;
constexpr long MS_INVALIDATE = 0x2;
constexpr long MS_SYNC = 0x4;
