/* 32-bit (i386 and x32) versions of the time, timer, sleep, wait, signal
 * and resource records and calls: each converts the 32-bit record into
 * the native one, calls the native operation and converts back. */
#ifndef KOVRA_COMPAT_H
#define KOVRA_COMPAT_H

#include <kovra/types.h>
#include <kovra/compat_time.h>
#include <kovra/hrtimer.h>
#include <kovra/signal_types.h>
#include <asm/compat.h>

struct timex;
struct itimerspec;
struct rusage;
struct sigevent;
struct restart_block;
struct compat_siginfo;

struct compat_itimerspec {
	struct compat_timespec it_interval;
	struct compat_timespec it_value;
};
static_assert(sizeof(struct compat_itimerspec) == 16);

struct compat_itimerval {
	struct compat_timeval it_interval;
	struct compat_timeval it_value;
};
static_assert(sizeof(struct compat_itimerval) == 16);

/* Clock ticks at 100 per second. */
struct compat_tms {
	s32 tms_utime;
	s32 tms_stime;
	s32 tms_cutime;
	s32 tms_cstime;
};
static_assert(sizeof(struct compat_tms) == 16);

/* 0xffffffff stands for unlimited. */
#define COMPAT_RLIM_INFINITY	0xffffffffU

struct compat_rlimit {
	u32 rlim_cur;
	u32 rlim_max;
};
static_assert(sizeof(struct compat_rlimit) == 8);

struct compat_rusage {
	struct compat_timeval ru_utime;
	struct compat_timeval ru_stime;
	s32 ru_maxrss;
	s32 ru_ixrss;
	s32 ru_idrss;
	s32 ru_isrss;
	s32 ru_minflt;
	s32 ru_majflt;
	s32 ru_nswap;
	s32 ru_inblock;
	s32 ru_oublock;
	s32 ru_msgsnd;
	s32 ru_msgrcv;
	s32 ru_nsignals;
	s32 ru_nvcsw;
	s32 ru_nivcsw;
};
static_assert(sizeof(struct compat_rusage) == 72 &&
	      __builtin_offsetof(struct compat_rusage, ru_maxrss) == 16 &&
	      __builtin_offsetof(struct compat_rusage, ru_nivcsw) == 68);

struct compat_sysinfo {
	s32 uptime;
	u32 loads[3];
	u32 totalram;
	u32 freeram;
	u32 sharedram;
	u32 bufferram;
	u32 totalswap;
	u32 freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh;
	u32 freehigh;
	u32 mem_unit;
	char _f[8];
};
static_assert(sizeof(struct compat_sysinfo) == 64 &&
	      __builtin_offsetof(struct compat_sysinfo, procs) == 40 &&
	      __builtin_offsetof(struct compat_sysinfo, mem_unit) == 52);

struct compat_timex {
	u32 modes;
	s32 offset;
	s32 freq;
	s32 maxerror;
	s32 esterror;
	s32 status;
	s32 constant;
	s32 precision;
	s32 tolerance;
	struct compat_timeval time;
	s32 tick;
	s32 ppsfreq;
	s32 jitter;
	s32 shift;
	s32 stabil;
	s32 jitcnt;
	s32 calcnt;
	s32 errcnt;
	s32 stbcnt;
	s32 tai;
	s32 _reserved[11];
};
static_assert(sizeof(struct compat_timex) == 128 &&
	      __builtin_offsetof(struct compat_timex, time) == 36 &&
	      __builtin_offsetof(struct compat_timex, tick) == 44 &&
	      __builtin_offsetof(struct compat_timex, tai) == 80);

struct compat_sigevent {
	compat_sigval_t sigev_value;
	s32 sigev_signo;
	s32 sigev_notify;
	union {
		s32 _pad[13];
		s32 _tid;
	} _sigev_un;
};
static_assert(sizeof(struct compat_sigevent) == 64 &&
	      __builtin_offsetof(struct compat_sigevent, _sigev_un) == 12);

KOVRA_BEGIN_DECLS
/* Record conversions: 0 or -EFAULT. */
int get_compat_itimerspec(struct itimerspec *dst, const struct compat_itimerspec __user *src);
int put_compat_itimerspec(struct compat_itimerspec __user *dst, const struct itimerspec *src);
int put_compat_rusage(const struct rusage *r, struct compat_rusage __user *ru);
int compat_get_timex(struct timex *txc, const struct compat_timex __user *utp);
int compat_put_timex(struct compat_timex __user *utp, const struct timex *txc);
int get_compat_sigevent(struct sigevent *event, const struct compat_sigevent __user *u_event);
void sigset_from_compat(sigset_t *set, const compat_sigset_t *compat);
void sigset_to_compat(compat_sigset_t *compat, const sigset_t *set);
/* Moves a bitmap of bits bits between 32-bit user words and native words
 * (low word first): 0 or -EFAULT. */
long compat_get_bitmap(unsigned long *mask, const u32 __user *umask, unsigned long bitmap_size);
long compat_put_bitmap(u32 __user *umask, const unsigned long *mask, unsigned long bitmap_size);
/* A pointer the native calls can use for a 32-bit timespec: null stays
 * null, x32 passes through, else a converted copy below the user stack.
 * 0 or -EFAULT. */
int compat_convert_timespec(struct timespec __user **kts, const void __user *cts);
/* len bytes of scratch space just below the caller's user stack, 16-byte
 * aligned, or null. */
void __user *compat_alloc_user_space(unsigned long len);

long compat_sys_time(s32 __user *tloc);
long compat_sys_stime(s32 __user *tptr);
long compat_sys_gettimeofday(struct compat_timeval __user *tv, struct timezone __user *tz);
long compat_sys_settimeofday(struct compat_timeval __user *tv, struct timezone __user *tz);
long compat_sys_adjtimex(struct compat_timex __user *utp);
long compat_sys_clock_adjtime(clockid_t which_clock, struct compat_timex __user *utp);
long compat_sys_getitimer(int which, struct compat_itimerval __user *it);
long compat_sys_setitimer(int which, struct compat_itimerval __user *in,
			  struct compat_itimerval __user *out);
long compat_sys_nanosleep(struct compat_timespec __user *rqtp, struct compat_timespec __user *rmtp);
long compat_nanosleep_restart(struct restart_block *restart);
long compat_sys_clock_nanosleep(clockid_t which_clock, int flags,
				struct compat_timespec __user *rqtp,
				struct compat_timespec __user *rmtp);
long compat_clock_nanosleep_restart(struct restart_block *restart);
long compat_sys_clock_gettime(clockid_t which_clock, struct compat_timespec __user *tp);
long compat_sys_clock_getres(clockid_t which_clock, struct compat_timespec __user *tp);
long compat_sys_clock_settime(clockid_t which_clock, struct compat_timespec __user *tp);
long compat_sys_timer_create(clockid_t which_clock, struct compat_sigevent __user *timer_event_spec,
			     int __user *created_timer_id);
long compat_sys_timer_settime(int timer_id, int flags, struct compat_itimerspec __user *new_,
			      struct compat_itimerspec __user *old);
long compat_sys_timer_gettime(int timer_id, struct compat_itimerspec __user *setting);
long compat_sys_sched_rr_get_interval(int pid, struct compat_timespec __user *interval);
long compat_sys_sched_setaffinity(int pid, unsigned int len,
				  u32 __user *user_mask_ptr);
long compat_sys_sched_getaffinity(int pid, unsigned int len,
				  u32 __user *user_mask_ptr);
long compat_sys_getrlimit(unsigned int resource, struct compat_rlimit __user *rlim);
long compat_sys_setrlimit(unsigned int resource, struct compat_rlimit __user *rlim);
long compat_sys_old_getrlimit(unsigned int resource, struct compat_rlimit __user *rlim);
long compat_sys_getrusage(int who, struct compat_rusage __user *ru);
long compat_sys_times(struct compat_tms __user *tbuf);
long compat_sys_sysinfo(struct compat_sysinfo __user *info);
long compat_sys_wait4(int pid, u32 __user *stat_addr, int options, struct compat_rusage __user *ru);
long compat_sys_waitid(int which, int pid, struct compat_siginfo __user *uinfo, int options,
		       struct compat_rusage __user *uru);
KOVRA_END_DECLS

#endif
