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
long sys_ioprio_get(int which, int who);
long SyS_ioprio_set(int which, int who, int ioprio);
long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_old_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_setrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_prlimit64(int pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
		   struct rlimit64 __user *old_rlim);
long sys_getrusage(int who, struct rusage __user *ru);
long sys_times(struct tms __user *tbuf);
long sys_sysinfo(struct sysinfo __user *info);
long sys_syslog(int type, char __user *buf, int len);
long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused);
/* 0 when both tasks use the same object of the type, else 1 or 2 by a
 * boot-time order of the objects. */
long sys_kcmp(int pid1, int pid2, int type, unsigned long idx1, unsigned long idx2);
/* Load a module from len bytes at umod, or from an open file (flags 1:
 * ignore symbol versions, 2: ignore the version magic). */
long sys_init_module(void __user *umod, unsigned long len, const char __user *uargs);
long sys_finit_module(int fd, const char __user *uargs, int flags);

/* A process's own identity: ids (-1: unchanged where several are
 * taken), process groups, sessions and the file-creation mask. */
long sys_setuid(u32 uid);
long sys_setgid(u32 gid);
long sys_setreuid(u32 ruid, u32 euid);
long sys_setregid(u32 rgid, u32 egid);
long sys_setresuid(u32 ruid, u32 euid, u32 suid);
long sys_setresgid(u32 rgid, u32 egid, u32 sgid);
long sys_setfsuid(u32 uid);
long sys_setfsgid(u32 gid);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_getresuid(u32 __user *ruidp, u32 __user *euidp, u32 __user *suidp);
long sys_getresgid(u32 __user *rgidp, u32 __user *egidp, u32 __user *sgidp);
long sys_setpgid(int pid, int pgid);
long sys_getpgid(int pid);
long sys_getpgrp(void);
long sys_getsid(int pid);
long sys_setsid(void);
long sys_umask(int mask);
/* One task's step of setpriority: the new running result. */
int set_one_prio(struct task_struct *p, int niceval, int error);
void do_sysinfo(struct sysinfo *info);
void do_sys_times(struct tms *tms);
/* Under UNAME26, writes the 2.6 form of the release: 0 or bytes not
 * copied. */
int override_release(char __user *release, size_t len);

/* Reads a file's pages from offset for count bytes into the page cache. */
long sys_readahead(int fd, loff_t offset, size_t count);
long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice);
long sys_fadvise64(int fd, loff_t offset, size_t len, int advice);
long sys_flock(unsigned int fd, unsigned int cmd);
long sys_inotify_init(void);
long sys_inotify_init1(int flags);
long sys_inotify_add_watch(int fd, const char __user *pathname, u32 mask);
long sys_inotify_rm_watch(int fd, int wd);
long sys_fanotify_init(unsigned int flags, unsigned int event_f_flags);
long sys_fanotify_mark(int fanotify_fd, unsigned int flags, u64 mask, int dfd,
		       const char __user *pathname);
/* The data-integrity calls. */
long sys_sync(void);
long sys_syncfs(int fd);
long sys_fsync(unsigned int fd);
long sys_fdatasync(unsigned int fd);
long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags);
KOVRA_END_DECLS

#endif
