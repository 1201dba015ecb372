// One user page for in-kernel tests of the user copies, mapped through a
// private directory on the calling processor (test build only).
#pragma once

#include <vorna/types.h>

// At USER_PAGE the page is followed by an unmapped one; at LAST_USER_PAGE by
// the kernel segments.
constexpr unsigned long USER_PAGE = 0x7fffe000;
constexpr unsigned long LAST_USER_PAGE = 0x7ffff000;

// Maps the page at va on this processor and returns it; the caller stays on
// this processor until unmap_user_page.
u8 *map_user_page(unsigned long va = USER_PAGE);
void unmap_user_page();
