/* Secure computing: the system-call filter of a task. */
#ifndef KOVRA_SECCOMP_H
#define KOVRA_SECCOMP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <uapi/kovra/seccomp.h>

struct task_struct;
struct bpf_prog;
struct sock_filter;

/* What a filter sees of a system call. */
struct seccomp_data {
	int nr;
	u32 arch;
	u64 instruction_pointer;
	u64 args[6];
};
static_assert(sizeof(struct seccomp_data) == 64);
static_assert(__builtin_offsetof(struct seccomp_data, arch) == 4 &&
	      __builtin_offsetof(struct seccomp_data, instruction_pointer) == 8 &&
	      __builtin_offsetof(struct seccomp_data, args) == 16);

/* One installed program, shared by every task that inherited it; the
 * chain below it never changes once it is linked. */
struct seccomp_filter {
	atomic_t usage;
	struct seccomp_filter *prev;
	struct bpf_prog *prog;
};

/* A task's mode and its newest filter; both change under its group's
 * siglock, and the mode is set before TIF_SECCOMP. */
struct seccomp {
	int mode;
	struct seccomp_filter *filter;
};

/* The most instructions a chain may count (each filter but the newest
 * counts 4 more for its call). */
#define MAX_INSNS_PER_PATH	32768

KOVRA_BEGIN_DECLS
/* 0 to run the call, -1 to skip it. */
int __secure_computing(const struct seccomp_data *sd);
/* A tracer's read of the tracee's filter number filter_off: its
 * instruction count (copied to data when not null) or an error. */
long seccomp_get_filter(struct task_struct *task, unsigned long filter_off, void __user *data);
long sys_seccomp(unsigned int op, unsigned int flags, const char __user *uargs);
/* The prctl side: the caller's mode, and entering a mode (with the filter
 * program's user address for mode 2). */
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long seccomp_mode, char __user *filter);
/* Fork takes a reference on the parent's chain; freeing a task drops it. */
void get_seccomp_filter(struct task_struct *tsk);
void put_seccomp_filter(struct task_struct *tsk);
/* Under the siglock of current and the new task: the child's mode and
 * chain from the parent's. */
void copy_seccomp(struct task_struct *p);
/* Installs a filter whose program is already built (flags as for
 * SECCOMP_SET_MODE_FILTER); consumes filter on failure.  0, an error or,
 * with TSYNC, the id of a thread that could not follow. */
long seccomp_install_filter(unsigned int flags, struct seccomp_filter *filter);

/* Validates a classic program for filtering system calls and rewrites its
 * packet loads into loads from seccomp_data: 0 or -EINVAL. */
int seccomp_check_filter(struct sock_filter *filter, unsigned int flen);
/* Whether a program of len instructions may go on top of chain. */
bool seccomp_chain_fits(const struct seccomp_filter *chain, unsigned int len);
KOVRA_END_DECLS

#endif
