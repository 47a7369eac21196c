/* Mirrors the timekeeper into the vvar page's time record, which the vDSO
 * reads from user space under the record's sequence counter. */
#include <kovra/kernel.h>
#include <kovra/clocksource.h>
#include <kovra/compiler.h>
#include <kovra/time64.h>
#include <kovra/timekeeper_internal.h>
#include <asm/vdso.h>
#include <asm/vgtod.h>

KOVRA_BEGIN_DECLS

int vclocks_used;

/* x86 keeps stores in program order, so keeping the compiler from moving
 * them past the counter is all the ordering the readers need. */
static void gtod_write_begin(struct vsyscall_gtod_data *s)
{
	WRITE_ONCE(s->seq, s->seq + 1);
	barrier();
}

static void gtod_write_end(struct vsyscall_gtod_data *s)
{
	barrier();
	WRITE_ONCE(s->seq, s->seq + 1);
}

void update_vsyscall_tz(void)
{
	vsyscall_gtod_data.tz_minuteswest = sys_tz.tz_minuteswest;
	vsyscall_gtod_data.tz_dsttime = sys_tz.tz_dsttime;
}

void update_vsyscall(struct timekeeper *tk)
{
	struct vsyscall_gtod_data *vdata = &vsyscall_gtod_data;
	int vclock_mode = tk->tkr_mono.clock->archdata.vclock_mode;

	WRITE_ONCE(vclocks_used, READ_ONCE(vclocks_used) | (1 << vclock_mode));

	gtod_write_begin(vdata);

	vdata->vclock_mode = vclock_mode;
	vdata->cycle_last = tk->tkr_mono.cycle_last;
	vdata->mask = tk->tkr_mono.mask;
	vdata->mult = tk->tkr_mono.mult;
	vdata->shift = tk->tkr_mono.shift;

	vdata->wall_time_sec = tk->xtime_sec;
	vdata->wall_time_snsec = tk->tkr_mono.xtime_nsec;

	vdata->monotonic_time_sec = tk->xtime_sec + tk->wall_to_monotonic.tv_sec;
	vdata->monotonic_time_snsec = vdata->wall_time_snsec +
				      ((u64)tk->wall_to_monotonic.tv_nsec << tk->tkr_mono.shift);
	while (vdata->monotonic_time_snsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		vdata->monotonic_time_snsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		vdata->monotonic_time_sec++;
	}

	vdata->wall_time_coarse_sec = tk->xtime_sec;
	vdata->wall_time_coarse_nsec = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;

	vdata->monotonic_time_coarse_sec = vdata->wall_time_coarse_sec +
					   tk->wall_to_monotonic.tv_sec;
	vdata->monotonic_time_coarse_nsec = vdata->wall_time_coarse_nsec +
					    tk->wall_to_monotonic.tv_nsec;
	while (vdata->monotonic_time_coarse_nsec >= NSEC_PER_SEC) {
		vdata->monotonic_time_coarse_nsec -= NSEC_PER_SEC;
		vdata->monotonic_time_coarse_sec++;
	}

	gtod_write_end(vdata);
}

KOVRA_END_DECLS
