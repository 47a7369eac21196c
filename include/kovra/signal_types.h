/* The signal state a task record embeds: sets and queues.  Light enough
 * for the task record's header; the records and their numbers are in
 * kovra/signal.h. */
#ifndef KOVRA_SIGNAL_TYPES_H
#define KOVRA_SIGNAL_TYPES_H

#include <kovra/types.h>
#include <kovra/list.h>

#ifdef KOVRA_HOST
/* Host tests link the C library, whose sigset_t is another type: there
 * the kernel's set goes by another name, after the library's own. */
#include <signal.h>
#undef sigmask
#undef sa_handler
#undef sa_sigaction
/* The fault codes are the kernel's own (asm/traps.h). */
#undef ILL_ILLOPN
#undef FPE_INTDIV
#undef BUS_ADRALN
#undef BUS_ADRERR
#undef BUS_MCEERR_AR
#undef BUS_MCEERR_AO
#undef SEGV_MAPERR
#undef SEGV_ACCERR
#undef SEGV_BNDERR
#undef SEGV_PKUERR
#undef TRAP_BRKPT
#undef TRAP_TRACE
#undef TRAP_HWBKPT
#define sigset_t kovra_sigset_t
#endif

#define SIGKILL 9

/* One bit per signal: signal n is bit n-1 (the user layout too). */
typedef struct {
	unsigned long sig[1];
} sigset_t;
#define __KOVRA_SIGSET_T 1

struct siginfo;
struct pollfd;

/* What restart_syscall runs when a call that returned
 * -ERESTART_RESTARTBLOCK is started again with no handler in between;
 * the call that fills it adds its own arguments. */
struct restart_block {
	long (*fn)(struct restart_block *);
	union {
		/* poll: the array, its length and the absolute end. */
		struct {
			struct pollfd __user *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
		/* futex wait: the word, its value, the absolute deadline, the
		 * bit set and the call's flags. */
		struct {
			u32 __user *uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time;
		} futex;
		/* clock_nanosleep: the clock, where the remainder goes and
		 * the absolute expiry in ns. */
		struct {
			int clockid;
			void __user *rmtp;	/* struct timespec */
			void __user *compat_rmtp;	/* a 32-bit program's */
			u64 expires;
		} nanosleep;
	};
};

/* A queue of signals: the records in sending order and the set of
 * signals pending in it, queued or not. */
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

KOVRA_BEGIN_DECLS

static inline void sigemptyset(sigset_t *set)
{
	set->sig[0] = 0;
}

static inline void sigfillset(sigset_t *set)
{
	set->sig[0] = ~0UL;
}

static inline void sigaddset(sigset_t *set, int sig)
{
	set->sig[0] |= 1UL << (sig - 1);
}

static inline void sigdelset(sigset_t *set, int sig)
{
	set->sig[0] &= ~(1UL << (sig - 1));
}

static inline bool sigismember(const sigset_t *set, int sig)
{
	return (set->sig[0] >> (sig - 1)) & 1;
}

static inline unsigned long sigmask(int sig)
{
	return 1UL << (sig - 1);
}

static inline void sigaddsetmask(sigset_t *set, unsigned long mask)
{
	set->sig[0] |= mask;
}

static inline void sigdelsetmask(sigset_t *set, unsigned long mask)
{
	set->sig[0] &= ~mask;
}

static inline void init_sigpending(struct sigpending *p)
{
	sigemptyset(&p->signal);
	INIT_LIST_HEAD(&p->list);
}

KOVRA_END_DECLS

#endif
