#pragma once

#include <vorna/types.h>

void pagecache_init();

struct address_space;

// Drops every folio of a mapping whose inode is going away.
void truncate_inode_pages_final(address_space *mapping);
// Drops the unlocked clean folios of [start, end]; the count dropped.
unsigned long invalidate_mapping_pages(address_space *mapping, unsigned long start, unsigned long end);
