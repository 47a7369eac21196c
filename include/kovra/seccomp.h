/* Secure computing: the system-call filter of a task. */
#ifndef KOVRA_SECCOMP_H
#define KOVRA_SECCOMP_H

#include <kovra/types.h>

struct task_struct;

/* What a filter sees of a system call. */
struct seccomp_data {
	int nr;
	u32 arch;
	u64 instruction_pointer;
	u64 args[6];
};
static_assert(sizeof(struct seccomp_data) == 64);

KOVRA_BEGIN_DECLS
/* 0 to run the call, -1 to skip it. */
int __secure_computing(const struct seccomp_data *sd);
/* A tracer's read of the tracee's filter number filter_off: its
 * instruction count (copied to data when not null) or an error. */
long seccomp_get_filter(struct task_struct *task, unsigned long filter_off, void __user *data);
/* The prctl side: the caller's mode, and entering a mode (with the filter
 * program's user address for mode 2). */
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long seccomp_mode, char __user *filter);
KOVRA_END_DECLS

#endif
