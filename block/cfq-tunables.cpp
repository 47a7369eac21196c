/* CFQ's tunables: their defaults in a new cfq_data and the files of the
 * queue's "iosched" directory that show and set them, each in its own
 * unit.  Pure: no lock, no device; a write stores a single word. */
#include <kovra/kernel.h>
#include <kovra/elevator.h>
#include <kovra/kstrtox.h>
#include <kovra/ktime.h>
#include <kovra/sprintf.h>
#include "cfq-iosched.h"
#include <type_traits>

KOVRA_BEGIN_DECLS

void cfq_init_tunables(struct cfq_data *cfqd, u64 now)
{
	cfqd->cfq_quantum = CFQ_DEF_QUANTUM;
	cfqd->cfq_fifo_expire[0] = CFQ_DEF_FIFO_EXPIRE_ASYNC;
	cfqd->cfq_fifo_expire[1] = CFQ_DEF_FIFO_EXPIRE_SYNC;
	cfqd->cfq_back_max = CFQ_DEF_BACK_MAX;
	cfqd->cfq_back_penalty = CFQ_DEF_BACK_PENALTY;
	cfqd->cfq_slice[0] = CFQ_DEF_SLICE_ASYNC;
	cfqd->cfq_slice[1] = CFQ_DEF_SLICE_SYNC;
	cfqd->cfq_target_latency = CFQ_DEF_TARGET_LATENCY;
	cfqd->cfq_slice_async_rq = CFQ_DEF_SLICE_ASYNC_RQ;
	cfqd->cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
	cfqd->cfq_group_idle = CFQ_DEF_GROUP_IDLE;
	cfqd->cfq_latency = 1;
	cfqd->hw_tag = -1;
	/* No synchronous request has waited yet: asynchronous depth starts
	 * as if the last one were a second ago. */
	cfqd->last_delayed_sync = now - NSEC_PER_SEC;
}

/* The "iosched" files.  A write parses a decimal up to the first
 * non-digit, truncated to 32 bits; a value below the minimum is raised to
 * it; the whole write is always consumed. */

unsigned int cfq_var_parse(const char *page)
{
	return (unsigned int)simple_strtoul(page, nullptr, 10);
}

ssize_t cfq_var_show(unsigned int var, char *page)
{
	return sprintf(page, "%u\n", var);
}

KOVRA_END_DECLS

/* A file's unit: what one unit of it is in the stored field's unit. */
enum cfq_unit : u64 {
	CFQ_UNIT_PLAIN = 1,
	CFQ_UNIT_US = NSEC_PER_USEC,
	CFQ_UNIT_MS = NSEC_PER_MSEC,
};

template <typename T>
static T *cfq_field(struct cfq_data *cfqd, T cfq_data::*field, int index)
{
	return &(cfqd->*field);
}

template <typename T, size_t N>
static T *cfq_field(struct cfq_data *cfqd, T (cfq_data::*field)[N], int index)
{
	return &(cfqd->*field)[index];
}

template <auto Field, int Index, u64 Unit>
static ssize_t cfq_tunable_show(struct elevator_queue *e, char *page)
{
	struct cfq_data *cfqd = (struct cfq_data *)e->elevator_data;

	return cfq_var_show((unsigned int)(*cfq_field(cfqd, Field, Index) / Unit), page);
}

template <auto Field, int Index, u64 Unit, unsigned int Min, bool Flag>
static ssize_t cfq_tunable_store(struct elevator_queue *e, const char *page, size_t count)
{
	struct cfq_data *cfqd = (struct cfq_data *)e->elevator_data;
	unsigned int v = cfq_var_parse(page);
	auto *field = cfq_field(cfqd, Field, Index);

	if (v < Min)
		v = Min;
	if (Flag)
		v = v ? 1 : 0;
	*field = (std::remove_reference_t<decltype(*field)>)((u64)v * Unit);
	return (ssize_t)count;
}

#define CFQ_ATTR(name, field, index, unit, min, flag)                                      \
	{ { name, 0644 }, cfq_tunable_show<&cfq_data::field, index, unit>,                \
	  cfq_tunable_store<&cfq_data::field, index, unit, min, flag> }

KOVRA_BEGIN_DECLS

struct elv_fs_entry cfq_attrs[] = {
	CFQ_ATTR("quantum", cfq_quantum, 0, CFQ_UNIT_PLAIN, 1, false),
	CFQ_ATTR("fifo_expire_sync", cfq_fifo_expire, 1, CFQ_UNIT_MS, 1, false),
	CFQ_ATTR("fifo_expire_async", cfq_fifo_expire, 0, CFQ_UNIT_MS, 1, false),
	CFQ_ATTR("back_seek_max", cfq_back_max, 0, CFQ_UNIT_PLAIN, 0, false),
	CFQ_ATTR("back_seek_penalty", cfq_back_penalty, 0, CFQ_UNIT_PLAIN, 1, false),
	CFQ_ATTR("slice_sync", cfq_slice, 1, CFQ_UNIT_MS, 1, false),
	CFQ_ATTR("slice_sync_us", cfq_slice, 1, CFQ_UNIT_US, 1, false),
	CFQ_ATTR("slice_async", cfq_slice, 0, CFQ_UNIT_MS, 1, false),
	CFQ_ATTR("slice_async_us", cfq_slice, 0, CFQ_UNIT_US, 1, false),
	CFQ_ATTR("slice_async_rq", cfq_slice_async_rq, 0, CFQ_UNIT_PLAIN, 1, false),
	CFQ_ATTR("slice_idle", cfq_slice_idle, 0, CFQ_UNIT_MS, 0, false),
	CFQ_ATTR("slice_idle_us", cfq_slice_idle, 0, CFQ_UNIT_US, 0, false),
	CFQ_ATTR("group_idle", cfq_group_idle, 0, CFQ_UNIT_MS, 0, false),
	CFQ_ATTR("group_idle_us", cfq_group_idle, 0, CFQ_UNIT_US, 0, false),
	CFQ_ATTR("low_latency", cfq_latency, 0, CFQ_UNIT_PLAIN, 0, true),
	CFQ_ATTR("target_latency", cfq_target_latency, 0, CFQ_UNIT_MS, 1, false),
	CFQ_ATTR("target_latency_us", cfq_target_latency, 0, CFQ_UNIT_US, 1, false),
	{},
};

KOVRA_END_DECLS
