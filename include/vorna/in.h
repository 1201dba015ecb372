// IPv4 socket addresses as user space passes them.
#pragma once

#include <vorna/types.h>

constexpr u16 AF_INET = 2;

struct in_addr {
	be32 s_addr;
};

// The family field every socket address starts with.
struct sockaddr {
	u16 sa_family;
	char sa_data[14];
};

struct sockaddr_in {
	u16 sin_family;		// AF_INET
	be16 sin_port;
	in_addr sin_addr;
	u8 __pad[8];
};
static_assert(sizeof(sockaddr_in) == 16);
static_assert(__builtin_offsetof(sockaddr_in, sin_addr) == 4);
