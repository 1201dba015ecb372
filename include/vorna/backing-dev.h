// Backing devices: where a file system's dirty pages are written back.
#pragma once

// Stand-in: no writeback yet, so a backing device holds nothing; the record
// exists so that super blocks can point at the shared no-op device.
struct backing_dev_info {
	unsigned long capabilities;
};

// capabilities: the device writes dirty data back.
constexpr unsigned long BDI_CAP_WRITEBACK = 0x1;

// The device of file systems that do no writeback.
extern backing_dev_info noop_backing_dev_info;
