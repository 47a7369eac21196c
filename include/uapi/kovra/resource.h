/* Resource limits: their numbers and the unlimited value. */
#ifndef UAPI_KOVRA_RESOURCE_H
#define UAPI_KOVRA_RESOURCE_H

#define RLIMIT_CPU		0	/* seconds */
#define RLIMIT_FSIZE		1
#define RLIMIT_DATA		2
#define RLIMIT_STACK		3
#define RLIMIT_CORE		4
#define RLIMIT_RSS		5
#define RLIMIT_NPROC		6
#define RLIMIT_NOFILE		7
#define RLIMIT_MEMLOCK		8
#define RLIMIT_AS		9
#define RLIMIT_LOCKS		10
#define RLIMIT_SIGPENDING	11
#define RLIMIT_MSGQUEUE		12
#define RLIMIT_NICE		13
#define RLIMIT_RTPRIO		14
#define RLIMIT_RTTIME		15	/* microseconds */
#define RLIM_NLIMITS		16

#define RLIM_INFINITY		(~0UL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

/* The prlimit64 form: 64-bit fields for every caller. */
struct rlimit64 {
	unsigned long long rlim_cur;
	unsigned long long rlim_max;
};

/* Whose usage getrusage reports. */
#define RUSAGE_SELF		0
#define RUSAGE_CHILDREN		(-1)
#define RUSAGE_THREAD		1

#endif
