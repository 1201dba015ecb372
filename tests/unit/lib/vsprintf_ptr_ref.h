// The host C library's conversions (vsprintf_ptr_ref.cpp).
#pragma once

void ref_inet_ntop6(const unsigned char addr[16], char *buf, unsigned int size);
void ref_inet_ntop4(const unsigned char addr[4], char *buf, unsigned int size);
// gmtime's fields: sec, min, hour, mday, mon, year, wday, yday.
void ref_gmtime(long long secs, long fields[8]);
