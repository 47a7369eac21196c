/*
 * /proc/timer_list: every online CPU's high-resolution clock bases with
 * their queued timers, its tickless-idle state and the tick devices.  The
 * SysRq show-timers request prints the same text into the kernel log.  The
 * values are read while the CPUs run, so the report is a loose snapshot;
 * only the search for each queued timer takes its CPU base's lock.
 */
#include <kovra/kernel.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kallsyms.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include <kovra/timerqueue.h>

KOVRA_BEGIN_DECLS

struct timer_list_iter {
	int cpu;		/* -1: a header record */
	bool second_pass;	/* the tick devices */
	u64 now;
};

/* Into the sequence file, or into the kernel log when there is none. */
__printf(2, 3) static void SEQ_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	if (m)
		seq_vprintf(m, fmt, args);
	else
		vprintk(fmt, args);
	va_end(args);
}

static void print_name_offset(struct seq_file *m, const void *sym)
{
	char symname[KSYM_NAME_LEN];

	if (lookup_symbol_name((unsigned long)sym, symname) < 0)
		SEQ_printf(m, "<%pK>", sym);
	else
		SEQ_printf(m, "%s", symname);
}

static void print_timer(struct seq_file *m, struct hrtimer *taddr, struct hrtimer *timer,
			int idx, u64 now)
{
	SEQ_printf(m, " #%d: ", idx);
	print_name_offset(m, taddr);
	SEQ_printf(m, ", ");
	print_name_offset(m, (void *)timer->function);
	SEQ_printf(m, ", S:%02x", timer->state);
	SEQ_printf(m, "\n");
	SEQ_printf(m, " # expires at %Lu-%Lu nsecs [in %Ld to %Ld nsecs]\n",
		   (unsigned long long)hrtimer_get_softexpires(timer),
		   (unsigned long long)hrtimer_get_expires(timer),
		   (long long)(hrtimer_get_softexpires(timer) - (ktime_t)now),
		   (long long)(hrtimer_get_expires(timer) - (ktime_t)now));
}

/* Each timer is found again from the earliest one, so that no lock is
 * held while it is printed: a timer queued or removed meanwhile may show
 * one timer twice or skip one. */
static void print_active_timers(struct seq_file *m, struct hrtimer_clock_base *base, u64 now)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	struct hrtimer *timer, tmp;
	unsigned long next = 0, i;
	struct timerqueue_node *curr;
	unsigned long flags;

next_one:
	i = 0;
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	curr = timerqueue_getnext(&base->active);
	while (curr && i < next) {
		curr = timerqueue_iterate_next(curr);
		i++;
	}
	if (curr) {
		timer = container_of(curr, struct hrtimer, node);
		tmp = *timer;
		raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
		print_timer(m, timer, &tmp, (int)i, now);
		next++;
		goto next_one;
	}
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

static void print_base(struct seq_file *m, struct hrtimer_clock_base *base, u64 now)
{
	SEQ_printf(m, "  .base:       %pK\n", base);
	SEQ_printf(m, "  .index:      %d\n", base->index);
	SEQ_printf(m, "  .resolution: %u nsecs\n", hrtimer_resolution);
	SEQ_printf(m, "  .get_time:   ");
	print_name_offset(m, (void *)base->get_time);
	SEQ_printf(m, "\n");
	SEQ_printf(m, "  .offset:     %Lu nsecs\n", (unsigned long long)base->offset);
	SEQ_printf(m, "active timers:\n");
	print_active_timers(m, base, now + (u64)base->offset);
}

static void print_ns(struct seq_file *m, const char *name, u64 v)
{
	SEQ_printf(m, "  .%-15s: %Lu nsecs\n", name, (unsigned long long)v);
}

static void print_count(struct seq_file *m, const char *name, unsigned long long v)
{
	SEQ_printf(m, "  .%-15s: %Lu\n", name, v);
}

/* The CPU base's values are read without its lock: a loose snapshot. */
static void print_cpu_base(struct seq_file *m, struct hrtimer_cpu_base *cpu_base)
	__no_thread_safety_analysis
{
	print_ns(m, "expires_next", (u64)cpu_base->expires_next);
	print_count(m, "hres_active", cpu_base->hres_active);
	print_count(m, "nr_events", cpu_base->nr_events);
	print_count(m, "nr_retries", cpu_base->nr_retries);
	print_count(m, "nr_hangs", cpu_base->nr_hangs);
	print_count(m, "max_hang_time", cpu_base->max_hang_time);
}

static void print_tick_sched(struct seq_file *m, const struct tick_sched *ts)
{
	print_count(m, "nohz_mode", (unsigned long long)ts->nohz_mode);
	print_ns(m, "last_tick", (u64)ts->last_tick);
	/* A signed value: widened with its sign. */
	print_count(m, "tick_stopped", (unsigned long long)(long long)ts->tick_stopped);
	print_count(m, "idle_jiffies", ts->idle_jiffies);
	print_count(m, "idle_calls", ts->idle_calls);
	print_count(m, "idle_sleeps", ts->idle_sleeps);
	print_ns(m, "idle_entrytime", (u64)ts->idle_entrytime);
	print_ns(m, "idle_waketime", (u64)ts->idle_waketime);
	print_ns(m, "idle_exittime", (u64)ts->idle_exittime);
	print_ns(m, "idle_sleeptime", (u64)ts->idle_sleeptime);
	print_ns(m, "iowait_sleeptime", (u64)ts->iowait_sleeptime);
	print_count(m, "last_jiffies", ts->last_jiffies);
	print_count(m, "next_timer", ts->next_timer);
	print_ns(m, "idle_expires", (u64)ts->idle_expires);
}

static void print_cpu(struct seq_file *m, int cpu, u64 now)
{
	struct hrtimer_cpu_base *cpu_base = &per_cpu(hrtimer_bases, cpu);

	SEQ_printf(m, "cpu: %d\n", cpu);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		SEQ_printf(m, " clock %d:\n", i);
		print_base(m, cpu_base->clock_base + i, now);
	}
	print_cpu_base(m, cpu_base);
	print_tick_sched(m, tick_get_tick_sched(cpu));
	SEQ_printf(m, "jiffies: %Lu\n", (unsigned long long)jiffies);
	SEQ_printf(m, "\n");
}

static void print_symbol_line(struct seq_file *m, const char *label, const void *fn)
{
	SEQ_printf(m, "%s", label);
	print_name_offset(m, fn);
	SEQ_printf(m, "\n");
}

static void print_tickdevice(struct seq_file *m, struct tick_device *td, int cpu)
{
	struct clock_event_device *dev = td->evtdev;

	SEQ_printf(m, "Tick Device: mode:     %d\n", td->mode);
	if (cpu < 0)
		SEQ_printf(m, "Broadcast device\n");
	else
		SEQ_printf(m, "Per CPU device: %d\n", cpu);

	SEQ_printf(m, "Clock Event Device: ");
	if (!dev) {
		SEQ_printf(m, "<NULL>\n");
		return;
	}
	SEQ_printf(m, "%s\n", dev->name);
	SEQ_printf(m, " max_delta_ns:   %llu\n", (unsigned long long)dev->max_delta_ns);
	SEQ_printf(m, " min_delta_ns:   %llu\n", (unsigned long long)dev->min_delta_ns);
	SEQ_printf(m, " mult:           %u\n", dev->mult);
	SEQ_printf(m, " shift:          %u\n", dev->shift);
	SEQ_printf(m, " mode:           %d\n", (int)clockevent_get_state(dev));
	SEQ_printf(m, " next_event:     %Ld nsecs\n", (long long)dev->next_event);
	print_symbol_line(m, " set_next_event: ", (void *)dev->set_next_event);

	if (dev->set_state_shutdown)
		print_symbol_line(m, " shutdown: ", (void *)dev->set_state_shutdown);
	if (dev->set_state_periodic)
		print_symbol_line(m, " periodic: ", (void *)dev->set_state_periodic);
	if (dev->set_state_oneshot)
		print_symbol_line(m, " oneshot:  ", (void *)dev->set_state_oneshot);
	if (dev->set_state_oneshot_stopped)
		print_symbol_line(m, " oneshot stopped: ", (void *)dev->set_state_oneshot_stopped);
	if (dev->tick_resume)
		print_symbol_line(m, " resume:   ", (void *)dev->tick_resume);

	print_symbol_line(m, " event_handler:  ", (void *)dev->event_handler);
	SEQ_printf(m, " retries:        %lu\n", dev->retries);
	SEQ_printf(m, "\n");
}

static void timer_list_show_tickdevices_header(struct seq_file *m)
{
	print_tickdevice(m, tick_get_broadcast_device(), -1);
	SEQ_printf(m, "tick_broadcast_mask: %*pb\n", nr_cpu_ids,
		   cpumask_bits(tick_get_broadcast_mask()));
	SEQ_printf(m, "tick_broadcast_oneshot_mask: %*pb\n", nr_cpu_ids,
		   cpumask_bits(tick_get_broadcast_oneshot_mask()));
	SEQ_printf(m, "\n");
}

static void timer_list_header(struct seq_file *m, u64 now)
{
	SEQ_printf(m, "Timer List Version: v0.8\n");
	SEQ_printf(m, "HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	SEQ_printf(m, "now at %Ld nsecs\n", (long long)now);
	SEQ_printf(m, "\n");
}

void sysrq_timer_list_show(void)
{
	u64 now = (u64)ktime_get();
	int cpu;

	timer_list_header(nullptr, now);
	for_each_online_cpu(cpu)
		print_cpu(nullptr, cpu, now);
	timer_list_show_tickdevices_header(nullptr);
	for_each_online_cpu(cpu)
		print_tickdevice(nullptr, tick_get_device(cpu), cpu);
}

static int timer_list_show(struct seq_file *m, void *v)
{
	struct timer_list_iter *iter = (struct timer_list_iter *)v;

	if (iter->cpu == -1 && !iter->second_pass)
		timer_list_header(m, iter->now);
	else if (!iter->second_pass)
		print_cpu(m, iter->cpu, iter->now);
	else if (iter->cpu == -1)
		timer_list_show_tickdevices_header(m);
	else
		print_tickdevice(m, tick_get_device(iter->cpu), iter->cpu);
	return 0;
}

static void *move_iter(struct timer_list_iter *iter, loff_t offset)
{
	for (; offset; offset--) {
		iter->cpu = (int)cpumask_next(iter->cpu, cpu_online_mask);
		if (iter->cpu >= nr_cpu_ids) {
			if (!iter->second_pass) {
				iter->cpu = -1;
				iter->second_pass = true;
			} else {
				return nullptr;
			}
		}
	}
	return iter;
}

static void *timer_list_start(struct seq_file *file, loff_t *offset)
{
	struct timer_list_iter *iter = (struct timer_list_iter *)file->private_;

	/* Every record of one pass is computed against the same moment. */
	if (!*offset)
		iter->now = (u64)ktime_get();
	iter->cpu = -1;
	iter->second_pass = false;
	return move_iter(iter, *offset);
}

static void *timer_list_next(struct seq_file *file, void *v, loff_t *offset)
{
	struct timer_list_iter *iter = (struct timer_list_iter *)file->private_;

	++*offset;
	return move_iter(iter, 1);
}

static void timer_list_stop(struct seq_file *seq, void *v) {}

static const struct seq_operations timer_list_sops = {
	.start = timer_list_start,
	.stop = timer_list_stop,
	.next = timer_list_next,
	.show = timer_list_show,
};

static int timer_list_open(struct inode *inode, struct file *filp)
{
	return __seq_open_private(filp, &timer_list_sops, sizeof(struct timer_list_iter))
		       ? 0 : -ENOMEM;
}

static const struct file_operations timer_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = timer_list_open,
	.release = seq_release_private,
};

static int __init init_timer_list_procfs(void)
{
	if (!proc_create("timer_list", 0444, nullptr, &timer_list_fops))
		return -ENOMEM;
	return 0;
}
device_initcall(init_timer_list_procfs);

KOVRA_END_DECLS
