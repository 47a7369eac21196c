/* Wheel timers: a function called once, in softirq context, at or after
 * the tick count in expires, with a granularity that grows with the
 * distance of the expiry. */
#ifndef KOVRA_TIMER_H
#define KOVRA_TIMER_H

#include <kovra/types.h>
#include <kovra/jiffies.h>
#include <kovra/spinlock_types.h>
#include <kovra/uaccess.h>
#include <kovra/percpu.h>

struct ctl_table;

struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	u32 flags;
};

#define TIMER_CPUMASK		0x0003ffffU
#define TIMER_FLAG_MIGRATING	0x00040000U
#define TIMER_FLAG_DEFERRABLE	0x00080000U
#define TIMER_FLAG_PINNED	0x00100000U
#define TIMER_FLAG_IRQSAFE	0x00200000U
#define TIMER_ARRAYSHIFT	22
#define TIMER_ARRAYMASK		0xffc00000U

/* Poison of a removed timer's link. */
#define TIMER_ENTRY_POISON	((struct hlist_node *)0xdead000000000200UL)

/* Wheel geometry at 250 Hz: 9 levels of 64 buckets, each level 8 times
 * coarser than the one below. */
#define LVL_CLK_SHIFT	3
#define LVL_CLK_DIV	(1UL << LVL_CLK_SHIFT)
#define LVL_BITS	6
#define LVL_SIZE	(1UL << LVL_BITS)
#define LVL_DEPTH	9
#define WHEEL_SIZE	(LVL_SIZE * LVL_DEPTH)
#define WHEEL_TIMEOUT_CUTOFF	(63UL << (LVL_CLK_SHIFT * (LVL_DEPTH - 1)))
#define WHEEL_TIMEOUT_MAX	(WHEEL_TIMEOUT_CUTOFF - (1UL << (LVL_CLK_SHIFT * (LVL_DEPTH - 1))))
#define NEXT_TIMER_MAX_DELTA	((1UL << 30) - 1)

enum { BASE_STD = 0, BASE_DEF = 1, NR_BASES = 2 };

struct timer_base {
	/* Two wheels are held together only when a dead CPU's timers move:
	 * the surviving CPU's wheel first, then the dead one's. */
	spinlock_t lock;
	struct timer_list *running_timer __guarded_by(lock);
	unsigned long clk __guarded_by(lock);
	unsigned long next_expiry __guarded_by(lock);
	unsigned int cpu;
	bool migration_enabled;
	bool nohz_active;
	bool is_idle __guarded_by(lock);
	unsigned long pending_map[WHEEL_SIZE / 64] __guarded_by(lock);
	struct hlist_head vectors[WHEEL_SIZE] __guarded_by(lock);
};

static inline int timer_pending(const struct timer_list *timer)
{
	return timer->entry.pprev != nullptr;
}

#define init_timer_flags(timer, flags) init_timer_key((timer), (flags), nullptr, nullptr)
#define init_timer(timer) init_timer_flags((timer), 0)

KOVRA_BEGIN_DECLS
extern int sysctl_timer_migration;
/* Each CPU's standard and deferrable wheel. */
DECLARE_PER_CPU(struct timer_base, timer_bases[NR_BASES]);

void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key);
static inline void setup_timer(struct timer_list *timer, void (*fn)(unsigned long),
			       unsigned long data)
{
	init_timer_key(timer, 0, nullptr, nullptr);
	timer->function = fn;
	timer->data = data;
}

/* Arms a timer that is not pending at its expires value. */
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
/* 1 when the timer was pending before. */
int mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
void run_local_timers(void);
void update_process_times(int user_tick);
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);
void timers_update_migration(bool update_nohz);
/* The handler of /proc/sys/kernel/timer_migration. */
int timer_migration_handler(struct ctl_table *table, int write, void __user *buffer,
			    size_t *lenp, loff_t *ppos);
int timers_dead_cpu(unsigned int cpu);
void init_timers(void);
/* Bucket of expires in a wheel whose clock is clk. */
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk);

long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
/* A relative delay rounded so that its expiry falls on a whole second. */
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
KOVRA_END_DECLS

#endif
