/* System calls shared by every architecture's tables. */
#ifndef KOVRA_SYSCALLS_H
#define KOVRA_SYSCALLS_H

#include <kovra/types.h>

struct rlimit;
struct rlimit64;
struct rusage;
struct tms;
struct sysinfo;
struct task_struct;
KOVRA_BEGIN_DECLS
/* Every slot without a call: -ENOSYS. */
long sys_ni_syscall(void);

/* Process services: memory barriers, priorities, limits, usage and
 * system figures. */
long sys_membarrier(int cmd, int flags);
long sys_setpriority(int which, int who, int niceval);
long sys_getpriority(int which, int who);
long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_old_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_setrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_prlimit64(int pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
		   struct rlimit64 __user *old_rlim);
long sys_getrusage(int who, struct rusage __user *ru);
long sys_times(struct tms __user *tbuf);
long sys_sysinfo(struct sysinfo __user *info);
long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused);
/* 0 when both tasks use the same object of the type, else 1 or 2 by a
 * boot-time order of the objects. */
long sys_kcmp(int pid1, int pid2, int type, unsigned long idx1, unsigned long idx2);
/* One task's step of setpriority: the new running result. */
int set_one_prio(struct task_struct *p, int niceval, int error);
void do_sysinfo(struct sysinfo *info);
void do_sys_times(struct tms *tms);
/* Under UNAME26, writes the 2.6 form of the release: 0 or bytes not
 * copied. */
int override_release(char __user *release, size_t len);

/* Reads a file's pages from offset for count bytes into the page cache. */
long sys_readahead(int fd, loff_t offset, size_t count);
KOVRA_END_DECLS

#endif
