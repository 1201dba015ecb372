// Block devices and the disks they belong to.
#pragma once

#include <vorna/types.h>

constexpr int DISK_NAME_LEN = 32;

// Stand-in: only the fields the formatter reads; the block layer adds the rest.
struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	gendisk *disk;
	u32 bdev_flags;		// bits 0-7: the partition number, 0 for the whole disk
};

static inline u8 bdev_partno(const block_device *bdev)
{
	return static_cast<u8>(bdev->bdev_flags & 0xff);
}
