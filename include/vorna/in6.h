// IPv6 addresses and socket addresses as user space passes them.
#pragma once

#include <vorna/types.h>

constexpr u16 AF_INET6 = 10;

struct in6_addr {
	u8 s6_addr[16];
};

struct sockaddr_in6 {
	u16 sin6_family;	// AF_INET6
	be16 sin6_port;
	be32 sin6_flowinfo;	// only the low 28 bits are flow information
	in6_addr sin6_addr;
	u32 sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);
static_assert(__builtin_offsetof(sockaddr_in6, sin6_addr) == 8);
static_assert(__builtin_offsetof(sockaddr_in6, sin6_scope_id) == 24);
