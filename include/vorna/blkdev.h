// Block devices and the disks they belong to.
#pragma once

#include <vorna/types.h>

constexpr int DISK_NAME_LEN = 32;

struct timer_rand_state;

// Stand-in: only the fields the formatter and the random generator read; the
// block layer adds the rest.
struct gendisk {
	char disk_name[DISK_NAME_LEN];
	int major;
	int first_minor;
	timer_rand_state *random;	// completion timing, from rand_initialize_disk
};

struct block_device {
	gendisk *disk;
	u32 bdev_flags;		// bits 0-7: the partition number, 0 for the whole disk
};

static inline u8 bdev_partno(const block_device *bdev)
{
	return static_cast<u8>(bdev->bdev_flags & 0xff);
}

struct file;
struct file_operations;
struct inode;

// Block-device inodes open through here.
int blkdev_open(inode *node, file *f);
extern const file_operations def_blk_fops;
