// Calendar conversion of seconds since the epoch.
#include <vorna/time.h>

namespace {

constexpr s64 SECS_PER_DAY = 86400;

}

// Neri and Schneider's Euclidean affine calendar: the count of days is shifted so
// that the computational year starts on March 1 of a year far before the epoch,
// where every quantity is non-negative and divisions by constants suffice.
void time64_to_tm(time64_t totalsecs, int offset, tm *result)
{
	s64 days = totalsecs / SECS_PER_DAY;
	s64 rem = totalsecs % SECS_PER_DAY + offset;

	while (rem < 0) {
		rem += SECS_PER_DAY;
		days--;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		days++;
	}

	int secs = static_cast<int>(rem);
	result->tm_hour = secs / 3600;
	result->tm_min = secs % 3600 / 60;
	result->tm_sec = secs % 60;

	// 1970-01-01 was a Thursday.
	int wday = static_cast<int>((days + 4) % 7);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	u64 udays = static_cast<u64>(days) + 2305843009213814918ull;
	u64 n = 4 * udays + 3;
	u64 century = n / 146097;
	u32 day_of_century = static_cast<u32>(n % 146097 / 4);

	u64 m = 2939745ull * (4 * day_of_century + 3);
	u32 year_of_century = static_cast<u32>(m >> 32);
	u32 day_of_year = static_cast<u32>(m) / 2939745 / 4;

	u64 year = 100 * century + year_of_century;
	int is_leap = year_of_century ? !(year_of_century % 4) : !(century % 4);

	u32 t = 2141 * day_of_year + 132377;
	int month = static_cast<int>(t >> 16);
	int day = static_cast<int>((t & 0xffff) / 2141);

	// January and February end the computational year.
	if (day_of_year >= 306) {
		year++;
		month -= 12;
	}
	s64 y = static_cast<s64>(year - 6313183731940000ull);

	result->tm_year = static_cast<long>(y - 1900);
	result->tm_mon = month;
	result->tm_mday = day + 1;
	result->tm_yday = day_of_year >= 306 ? static_cast<int>(day_of_year - 306)
					     : static_cast<int>(day_of_year + 59 + is_leap);
}
