/* Seconds since the epoch to broken-down calendar time. */
#include <kovra/time64.h>

KOVRA_BEGIN_DECLS


static const unsigned short __mon_yday[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

static int __isleap(long year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Division rounding towards minus infinity. */
static long math_div(long a, long b)
{
	return a / b - (a % b < 0);
}

/* Leap years up to and including year. */
static long leaps_between(long y1, long y2)
{
	long leaps1 = math_div(y1 - 1, 4) - math_div(y1 - 1, 100) + math_div(y1 - 1, 400);
	long leaps2 = math_div(y2 - 1, 4) - math_div(y2 - 1, 100) + math_div(y2 - 1, 400);

	return leaps2 - leaps1;
}

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	long days, rem, y;
	const unsigned short *ip;
	int i;

	days = (long)(totalsecs / SECS_PER_DAY);
	rem = (long)(totalsecs % SECS_PER_DAY);
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = (int)(rem / SECS_PER_HOUR);
	rem %= SECS_PER_HOUR;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);

	/* 1 January 1970 was a Thursday. */
	result->tm_wday = (int)((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	y = 1970;
	while (days < 0 || days >= (__isleap(y) ? 366 : 365)) {
		long yg = y + math_div(days, 365);

		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}

	result->tm_year = y - 1900;
	result->tm_yday = (int)days;

	ip = __mon_yday[__isleap(y)];
	for (i = 11; days < ip[i]; i--)
		continue;
	days -= ip[i];
	result->tm_mon = i;
	result->tm_mday = (int)days + 1;
}

KOVRA_END_DECLS
