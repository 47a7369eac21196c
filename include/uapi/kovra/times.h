/* The record of times(2): process and reaped-children CPU times in clock
 * ticks (USER_HZ). */
#ifndef UAPI_KOVRA_TIMES_H
#define UAPI_KOVRA_TIMES_H

struct tms {
	long tms_utime;
	long tms_stime;
	long tms_cutime;
	long tms_cstime;
};

#endif
