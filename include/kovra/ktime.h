/* ktime_t: signed 64-bit nanoseconds, KTIME_MAX standing for never; and
 * the lock-free readers of the system clocks. */
#ifndef KOVRA_KTIME_H
#define KOVRA_KTIME_H

#include <kovra/types.h>
#include <kovra/time64.h>

KOVRA_BEGIN_DECLS

/* Which offset ktime_get_with_offset adds to monotonic time. */
enum tk_offsets {
	TK_OFFS_REAL,
	TK_OFFS_BOOT,
	TK_OFFS_TAI,
	TK_OFFS_MAX,
};

static inline ktime_t ktime_set(const s64 secs, const unsigned long nsecs)
{
	if (unlikely(secs > KTIME_SEC_MAX))
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}

static inline ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
static inline s64 ktime_to_ns(const ktime_t kt) { return kt; }
static inline ktime_t ktime_add(ktime_t a, ktime_t b) { return a + b; }
static inline ktime_t ktime_sub(ktime_t a, ktime_t b) { return a - b; }
static inline ktime_t ktime_add_ns(ktime_t a, u64 ns) { return a + (s64)ns; }
static inline s64 ktime_to_us(const ktime_t kt) { return kt / NSEC_PER_USEC; }
static inline s64 ktime_to_ms(const ktime_t kt) { return kt / NSEC_PER_MSEC; }
static inline ktime_t ms_to_ktime(u64 ms) { return (ktime_t)(ms * NSEC_PER_MSEC); }

/* A timespec as ktime_t; seconds past KTIME_SEC_MAX give KTIME_MAX. */
static inline ktime_t timespec64_to_ktime(struct timespec ts)
{
	return ktime_set(ts.tv_sec, (unsigned long)ts.tv_nsec);
}

ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
void ktime_get_ts64(struct timespec *ts);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
time64_t __ktime_get_real_seconds(void);
unsigned long get_seconds(void);
int __getnstimeofday64(struct timespec *ts);
void getnstimeofday64(struct timespec *ts);
void do_gettimeofday(struct timeval *tv);
void getrawmonotonic64(struct timespec *ts);
struct timespec current_kernel_time64(void);
struct timespec __current_kernel_time(void);
struct timespec get_monotonic_coarse64(void);
void getboottime64(struct timespec *ts);
u32 ktime_get_resolution_ns(void);
u64 timekeeping_max_deferment(void);
int timekeeping_valid_for_hres(void);
s32 timekeeping_get_tai_offset(void);
/* Usable from NMI: never spin on an update in progress. */
u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
				     ktime_t *offs_boot, ktime_t *offs_tai);

static inline ktime_t ktime_get_real(void) { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime(void) { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai(void) { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline u64 ktime_get_ns(void) { return (u64)ktime_get(); }
static inline u64 ktime_get_real_ns(void) { return (u64)ktime_get_real(); }
static inline u64 ktime_get_boot_ns(void) { return (u64)ktime_get_boottime(); }
static inline u64 ktime_get_raw_ns(void) { return (u64)ktime_get_raw(); }

KOVRA_END_DECLS

#endif
