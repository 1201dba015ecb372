// The root device and the options that choose how the root file system is mounted.
#pragma once

#include <vorna/types.h>

// Device number of the root file system (major in bits 20 and up, minor in 0..19),
// 0 while none is known.
extern u32 root_dev;
constexpr u32 ROOT_DEV_RAM0 = 0x00100000;

// The value of "root=", at most 63 characters; empty when not given.
extern char root_device_name[64];
// "rootfstype=": comma-separated file-system types, or null.
extern const char *root_fs_type_list;
// "rootflags=": the option text of every root mount attempt, or null.
extern const char *root_mount_options;
// Bit 0 read-only, bit 15 silent while probing.
extern u32 root_mnt_flags;
extern unsigned int root_delay_secs;
// 0: do not wait for the root device; -1: wait without limit; else milliseconds.
extern int root_wait_ms;
// "noinitrd" clears it.
extern int initrd_enabled;
// 1 KiB block at which a RAM-disk image starts inside its source.
extern int ramdisk_start_block;
