/* A task's resource limits (its thread group's), as the rest of the
 * kernel reads them. */
#ifndef KOVRA_RESOURCE_H
#define KOVRA_RESOURCE_H

#include <kovra/types.h>
#include <kovra/time64.h>
#include <uapi/kovra/resource.h>

struct task_struct;

/* Both the process and its reaped children: only for kernel callers. */
#define RUSAGE_BOTH	(-2)

/* Bytes of a struct rusage: two timevals and fourteen longs. */
#define RUSAGE_SIZE	144

KOVRA_BEGIN_DECLS
/* Beside timeval, which host builds keep apart from the C library's. */
struct rusage {
	struct timeval ru_utime;
	struct timeval ru_stime;
	long ru_maxrss;		/* KiB */
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};
static_assert(sizeof(struct rusage) == RUSAGE_SIZE);
static_assert(__builtin_offsetof(struct rusage, ru_maxrss) == 32 &&
	      __builtin_offsetof(struct rusage, ru_minflt) == 64 &&
	      __builtin_offsetof(struct rusage, ru_inblock) == 88 &&
	      __builtin_offsetof(struct rusage, ru_nvcsw) == 128);
static_assert(sizeof(struct rlimit) == 16 && sizeof(struct rlimit64) == 16);

/* The soft (current) and hard values of limit number `limit`. */
unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit);
unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit);
/* The same for the current task. */
unsigned long rlimit(unsigned int limit);
unsigned long rlimit_max(unsigned int limit);
/* The usage of p: RUSAGE_SELF, RUSAGE_CHILDREN (reaped children),
 * RUSAGE_BOTH, or RUSAGE_THREAD (then p is the caller). */
void k_getrusage(struct task_struct *p, int who, struct rusage *r);
/* The same copied to user memory; 0 or -EFAULT. */
int getrusage(struct task_struct *p, int who, struct rusage __user *ru);
/* Reads (old) and sets (new_rlim) limit `resource` of tsk's process; either
 * may be null.  0 or a negative error. */
int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim,
	       struct rlimit *old_rlim);
KOVRA_END_DECLS

#endif
