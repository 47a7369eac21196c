/* The vDSO's clock functions: the time computed from the vvar page's
 * record and the clock source's counter read in user mode, with the real
 * system call as the fallback.  Built into every image; the 32-bit one
 * makes its calls through __kernel_vsyscall. */
#include "vdso.h"

#define NSEC_PER_SEC	1000000000ULL

#define VCLOCK_NONE	0
#define VCLOCK_TSC	1
#define VCLOCK_PVCLOCK	2

#define CLOCK_REALTIME		0
#define CLOCK_MONOTONIC		1
#define CLOCK_REALTIME_COARSE	5
#define CLOCK_MONOTONIC_COARSE	6

#ifdef __i386__
/* 32-bit: the call goes through the image's own entry stub, which picks
 * the fastest way into the kernel. */
#define NR_CLOCK_GETTIME	265
#define NR_GETTIMEOFDAY		78

static notrace long vdso_fallback_2(long nr, long a, long b)
{
	long ret;

	/* EBX is the PIC register: swap the first argument in and out. */
	__asm__ __volatile__("mov %%ebx, %%edx\n\t"
			     "mov %[a], %%ebx\n\t"
			     "call __vdso32_vsyscall\n\t"
			     "mov %%edx, %%ebx"
			     : "=a"(ret)
			     : "0"(nr), [a] "S"(a), "c"(b)
			     : "memory", "edx");
	return ret;
}
#else
#define NR_CLOCK_GETTIME	228
#define NR_GETTIMEOFDAY		96

static notrace long vdso_fallback_2(long nr, long a, long b)
{
	long ret;

	__asm__ __volatile__("syscall"
			     : "=a"(ret)
			     : "0"(nr), "D"(a), "S"(b)
			     : "memory", "rcx", "r11");
	return ret;
}
#endif

static notrace __always_inline uint64_t rdtsc_ordered(void)
{
	uint32_t lo, hi;

	/* The barrier that keeps RDTSC from running ahead of earlier loads
	 * is patched in at boot where the processor needs one. */
	__asm__ __volatile__("661:\n\t.byte 0x0f, 0x1f, 0x00\n"
			     VDSO_ALTERNATIVE(3, "mfence", X86_FEATURE_MFENCE_RDTSC)
			     VDSO_ALTERNATIVE(3, "lfence", X86_FEATURE_LFENCE_RDTSC)
			     "rdtsc"
			     : "=a"(lo), "=d"(hi)
			     :
			     : "memory");
	return ((uint64_t)hi << 32) | lo;
}

static notrace uint64_t vread_tsc(const volatile struct vsyscall_gtod_data *g)
{
	uint64_t ret = rdtsc_ordered();
	uint64_t last = g->cycle_last;

	/* Counters of different CPUs may lag the one that last updated. */
	if (ret >= last)
		return ret;
	return last;
}

static notrace uint64_t vread_pvclock(const volatile struct vsyscall_gtod_data *g, int *mode)
{
	const volatile struct pvclock_vcpu_time_info *pvti =
		(const volatile struct pvclock_vcpu_time_info *)pvclock_page;
	uint32_t version;
	uint64_t ret, delta;
	uint8_t flags;

	do {
		version = pvti->version;
		__asm__ __volatile__("" ::: "memory");
		delta = rdtsc_ordered() - pvti->tsc_timestamp;
		if (pvti->tsc_shift < 0)
			delta >>= -pvti->tsc_shift;
		else
			delta <<= pvti->tsc_shift;
#ifdef __SIZEOF_INT128__
		ret = pvti->system_time +
		      (uint64_t)(((unsigned __int128)delta * pvti->tsc_to_system_mul) >> 32);
#else
		{
			uint64_t mul = pvti->tsc_to_system_mul;
			uint64_t lo = (uint32_t)delta * mul;
			uint64_t hi = (delta >> 32) * mul;

			ret = pvti->system_time + hi + (lo >> 32);
		}
#endif
		flags = pvti->flags;
		__asm__ __volatile__("" ::: "memory");
	} while ((version & 1) || version != pvti->version);

	if (!(flags & PVCLOCK_TSC_STABLE_BIT)) {
		*mode = VCLOCK_NONE;
		return 0;
	}
	if (ret >= g->cycle_last)
		return ret;
	return g->cycle_last;
}

static notrace __always_inline unsigned int gtod_read_begin(const volatile struct vsyscall_gtod_data *g)
{
	unsigned int seq;

	while ((seq = g->seq) & 1)
		__asm__ __volatile__("pause" ::: "memory");
	__asm__ __volatile__("" ::: "memory");
	return seq;
}

static notrace __always_inline int gtod_read_retry(const volatile struct vsyscall_gtod_data *g, unsigned int seq)
{
	__asm__ __volatile__("" ::: "memory");
	return g->seq != seq;
}

/* Shifted nanoseconds since the record's update, or 0 with *mode none. */
static notrace uint64_t vgetsns(const volatile struct vsyscall_gtod_data *g, int *mode)
{
	uint64_t cycles;

	if (*mode == VCLOCK_TSC)
		cycles = vread_tsc(g);
	else if (*mode == VCLOCK_PVCLOCK)
		cycles = vread_pvclock(g, mode);
	else {
		*mode = VCLOCK_NONE;
		return 0;
	}
	if (*mode == VCLOCK_NONE)
		return 0;
	return ((cycles - g->cycle_last) & g->mask) * g->mult;
}

/* Computed read of the wall (monotonic false) or monotonic clock: the
 * clock mode it ran in, VCLOCK_NONE when the caller must ask the kernel. */
static notrace int do_computed(int monotonic, uint64_t *sec, uint64_t *nsec)
{
	const volatile struct vsyscall_gtod_data *g = vdso_gtod();
	unsigned int seq;
	uint64_t ns;
	int mode;

	do {
		seq = gtod_read_begin(g);
		mode = g->vclock_mode;
		if (monotonic) {
			*sec = g->monotonic_time_sec;
			ns = g->monotonic_time_snsec;
		} else {
			*sec = g->wall_time_sec;
			ns = g->wall_time_snsec;
		}
		ns += vgetsns(g, &mode);
		ns >>= g->shift;
	} while (gtod_read_retry(g, seq));

	while (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		++*sec;
	}
	*nsec = ns;
	return mode;
}

static notrace __attribute__((noinline)) int do_computed_slow(int monotonic, struct vdso_timespec *ts)
{
	uint64_t sec, nsec;

	if (do_computed(monotonic, &sec, &nsec) == VCLOCK_NONE)
		return -1;
	ts->tv_sec = sec;
	ts->tv_nsec = nsec;
	return 0;
}

/* The computed read of clock_gettime inlined for the common clock mode,
 * the time-stamp counter; any other mode takes the general read.  0, or
 * -1 when the caller must ask the kernel. */
static notrace __always_inline int do_computed_ts(int monotonic, struct vdso_timespec *ts)
{
	const volatile struct vsyscall_gtod_data *g = vdso_gtod();
	uint64_t sec, ns, cycles, last;
	unsigned int seq;

	do {
		seq = gtod_read_begin(g);
		if (g->vclock_mode != VCLOCK_TSC)
			return do_computed_slow(monotonic, ts);
		if (monotonic) {
			sec = g->monotonic_time_sec;
			ns = g->monotonic_time_snsec;
		} else {
			sec = g->wall_time_sec;
			ns = g->wall_time_snsec;
		}
		cycles = rdtsc_ordered();
		last = g->cycle_last;
		/* Counters of different CPUs may lag the one that last updated. */
		if (cycles < last)
			cycles = last;
		ns += ((cycles - last) & g->mask) * g->mult;
		ns >>= g->shift;
	} while (gtod_read_retry(g, seq));

	while (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		++sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = ns;
	return 0;
}

static notrace void do_coarse(int monotonic, uint64_t *sec, uint64_t *nsec)
{
	const volatile struct vsyscall_gtod_data *g = vdso_gtod();
	unsigned int seq;

	do {
		seq = gtod_read_begin(g);
		if (monotonic) {
			*sec = g->monotonic_time_coarse_sec;
			*nsec = g->monotonic_time_coarse_nsec;
		} else {
			*sec = g->wall_time_coarse_sec;
			*nsec = g->wall_time_coarse_nsec;
		}
	} while (gtod_read_retry(g, seq));
}

notrace int __vdso_clock_gettime(int clock, struct vdso_timespec *ts)
{
	uint64_t sec, nsec;

	if (clock == CLOCK_MONOTONIC) {
		if (do_computed_ts(1, ts))
			goto fallback;
		return 0;
	}
	switch (clock) {
	case CLOCK_REALTIME:
		if (do_computed_ts(0, ts))
			goto fallback;
		return 0;
	case CLOCK_REALTIME_COARSE:
	case CLOCK_MONOTONIC_COARSE:
		do_coarse(clock == CLOCK_MONOTONIC_COARSE, &sec, &nsec);
		break;
	default:
		goto fallback;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = nsec;
	return 0;

fallback:
	return vdso_fallback_2(NR_CLOCK_GETTIME, clock, (long)ts);
}

notrace int __vdso_gettimeofday(struct vdso_timeval *tv, struct vdso_timezone *tz)
{
	if (tv) {
		uint64_t sec, nsec;

		if (do_computed(0, &sec, &nsec) == VCLOCK_NONE)
			return vdso_fallback_2(NR_GETTIMEOFDAY, (long)tv, (long)tz);
		tv->tv_sec = sec;
		/* Below one second: a 32-bit division will do. */
		tv->tv_usec = (uint32_t)nsec / 1000;
	}
	if (tz) {
		const volatile struct vsyscall_gtod_data *g = vdso_gtod();

		tz->tz_minuteswest = g->tz_minuteswest;
		tz->tz_dsttime = g->tz_dsttime;
	}
	return 0;
}

/* Read once, without the counter: a torn read cannot happen for one
 * naturally aligned word (the 32-bit image takes its low half). */
notrace vdso_long_t __vdso_time(vdso_long_t *t)
{
	vdso_long_t result = (vdso_long_t)vdso_gtod()->wall_time_sec;

	if (t)
		*t = result;
	return result;
}

/* Only the 64-bit image offers the plain names as well. */
#if defined(__x86_64__) && !defined(__ILP32__)
int clock_gettime(int clock, struct vdso_timespec *ts)
	__attribute__((weak, alias("__vdso_clock_gettime")));
int gettimeofday(struct vdso_timeval *tv, struct vdso_timezone *tz)
	__attribute__((weak, alias("__vdso_gettimeofday")));
vdso_long_t time(vdso_long_t *t) __attribute__((weak, alias("__vdso_time")));
#endif
