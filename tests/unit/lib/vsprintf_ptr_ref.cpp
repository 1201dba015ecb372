// The host C library's address and calendar conversions, the references for the
// pointer extensions that print the same things. Kept apart from the kernel's
// headers, which reuse some of the library's names.
#include <arpa/inet.h>
#include <cstring>
#include <ctime>

#include "vsprintf_ptr_ref.h"

void ref_inet_ntop6(const unsigned char addr[16], char *buf, unsigned int size)
{
	inet_ntop(AF_INET6, addr, buf, size);
}

void ref_inet_ntop4(const unsigned char addr[4], char *buf, unsigned int size)
{
	inet_ntop(AF_INET, addr, buf, size);
}

void ref_gmtime(long long secs, long fields[8])
{
	time_t t = static_cast<time_t>(secs);
	struct tm tm;

	gmtime_r(&t, &tm);
	const long f[8] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday};
	std::memcpy(fields, f, sizeof(f));
}
