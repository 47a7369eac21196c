/* The record of the obsolete binary sysctl(2) call. */
#ifndef KOVRA_UAPI_SYSCTL_H
#define KOVRA_UAPI_SYSCTL_H

#define CTL_MAXNAME 10	/* the longest name the call takes */

struct __sysctl_args {
	int *name;
	int nlen;
	void *oldval;
	unsigned long *oldlenp;
	void *newval;
	unsigned long newlen;
	unsigned long __unused[4];
};

#endif
