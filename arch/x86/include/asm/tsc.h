/* The time-stamp counter: its calibration, its per-CPU conversion to
 * nanoseconds for the scheduler clock, and its use as a clock. */
#ifndef ASM_X86_TSC_H
#define ASM_X86_TSC_H

#include <kovra/types.h>
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <kovra/timekeeping.h>

/* One cyc2ns scale: ns = offset + ((cycles * mul) >> shift). */
struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
	u32 __count;	/* readers in flight */
	u32 __pad;
};
static_assert(sizeof(struct cyc2ns_data) == 24);

/* Two scales per CPU: readers use `head` while a writer prepares the
 * other; `tail` is the record the readers last finished with. */
struct cyc2ns {
	struct cyc2ns_data data[2];
	struct cyc2ns_data *head;
	struct cyc2ns_data *tail;
} __attribute__((aligned(64)));
static_assert(sizeof(struct cyc2ns) == 64);

/* The 96-bit product keeps the conversion exact for any 64-bit count. */
static inline u64 cyc2ns_apply(const struct cyc2ns_data *d, u64 cyc)
{
	return d->cyc2ns_offset + (u64)(((unsigned __int128)cyc * d->cyc2ns_mul) >> d->cyc2ns_shift);
}

/* One row of the table of Atom parts whose frequency the MSRs give. */
struct freq_desc {
	u8 x86_family;
	u8 x86_model;
	u8 msr_plat;	/* 1: ratio from PLATFORM_INFO, 0: from PERF_STATUS */
	u32 freqs[9];	/* bus kHz by FSB_FREQ id */
};

/* The TSC read after every earlier instruction: the fence slot is patched
 * to MFENCE or LFENCE where the processor needs one. */
static __always_inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	__asm__ __volatile__(ALTERNATIVE_2("", "mfence", X86_FEATURE_MFENCE_RDTSC,
					   "lfence", X86_FEATURE_LFENCE_RDTSC)
			     "\n\trdtsc"
			     : "=a"(lo), "=d"(hi) :: "memory");
	return ((u64)hi << 32) | lo;
}

struct clocksource;

KOVRA_BEGIN_DECLS
/* The processor and TSC clocks in kHz, 0 until calibrated. */
extern unsigned int cpu_khz;
extern unsigned int tsc_khz;
/* -1 undecided, 0 in use, 1 after "notsc". */
extern int tsc_disabled;
extern int tsc_clocksource_reliable;
/* Loops per jiffy derived from the TSC frequency, 0 without one. */
extern unsigned long lpj_fine;
extern u32 art_to_tsc_numerator;
extern u32 art_to_tsc_denominator;
extern u64 art_to_tsc_offset;
extern const struct freq_desc freq_desc_tables[6];

void tsc_init(void);
/* The "notsc" option: the TSC is not used as a clock. */
int notsc_setup(char *str);
unsigned long long native_sched_clock(void);
unsigned long long native_sched_clock_from_tsc(u64 tsc);
struct cyc2ns_data *cyc2ns_read_begin(void);
void cyc2ns_read_end(struct cyc2ns_data *data);
void set_cyc2ns_scale(unsigned long khz, int cpu);
u64 read_tsc(struct clocksource *cs);
/* Non-zero once the TSC has been found unfit as a clock. */
int check_tsc_unstable(void);
/* The counter cannot be trusted as a clock from now on; first call only. */
void mark_tsc_unstable(const char *reason);
int unsynchronized_tsc(void);
int recalibrate_cpu_khz(void);
struct system_counterval_t convert_art_to_tsc(u64 art);
void tsc_save_sched_clock_state(void);
void tsc_restore_sched_clock_state(void);
void check_tsc_sync_source(int cpu);
void check_tsc_sync_target(void);

/* Calibration. */
unsigned long native_calibrate_cpu(void);
unsigned long native_calibrate_tsc(void);
unsigned long cpu_khz_from_msr(void);
u64 tsc_read_refs(u64 *ref, int hpet);

/* The calibration's arithmetic, apart from the hardware. */
/* cpu_khz as tsc_init keeps it: the TSC's value when the two are more
 * than 10 % apart or the processor's is unknown. */
unsigned long tsc_reconcile_cpu_khz(unsigned long cpu, unsigned long tsc);
/* Installs mul/shift in d so that converting tsc_now gives ns_now; a
 * shift of 32 is stored as 31 with half the multiplier. */
void cyc2ns_data_set(struct cyc2ns_data *d, u32 mul, u32 shift, u64 tsc_now, u64 ns_now);
/* kHz of a TSC that advanced deltatsc while the HPET went from hpet1 to
 * hpet2 (32-bit, may wrap) at period_fs femtoseconds per tick. */
unsigned long tsc_calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2, u32 period_fs);
/* The same against the 24-bit ACPI PM timer; ULONG_MAX when both
 * readings are 0 (no PM timer). */
unsigned long tsc_calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2);
/* kHz from CPUID leaf 0x15 (denominator, numerator, crystal Hz); the
 * crystal of some family-6 models is known when the leaf omits it. */
unsigned long tsc_crystal_khz(unsigned int family, unsigned int model, u32 eax, u32 ebx, u32 ecx);
/* The MSR table's row for a processor, or null. */
const struct freq_desc *tsc_freq_desc(unsigned int family, unsigned int model);
/* TSC cycles of an ART value. */
u64 art_to_tsc_cycles(u64 art, u32 numerator, u32 denominator, u64 offset);
KOVRA_END_DECLS

#endif
