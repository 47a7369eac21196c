/* Interrupt handlers as drivers register them: the action record, the
 * request flags, requesting, sharing, disabling and freeing lines, waiting
 * for running handlers, wake-up sources, per-CPU lines and affinity. */
#ifndef KOVRA_INTERRUPT_H
#define KOVRA_INTERRUPT_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/irqreturn.h>
#include <kovra/kref.h>
#include <kovra/bitops.h>
#include <kovra/kernel_stat.h>
#include <kovra/percpu.h>
#include <kovra/workqueue.h>

struct task_struct;
struct proc_dir_entry;
struct device;
struct irq_desc;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* Request flags; the low four bits are a trigger type. */
#define IRQR_TRIGGER_MASK	0x0000000f
#define IRQR_SHARED		0x00000080
#define IRQR_PROBE_SHARED	0x00000100
#define IRQR_TIMER		0x00000200
#define IRQR_PERCPU		0x00000400
#define IRQR_NOBALANCING	0x00000800
#define IRQR_IRQPOLL		0x00001000
#define IRQR_ONESHOT		0x00002000
#define IRQR_NO_SUSPEND		0x00004000
#define IRQR_FORCE_RESUME	0x00008000
#define IRQR_NO_THREAD		0x00010000
#define IRQR_EARLY_RESUME	0x00020000
#define IRQR_COND_SUSPEND	0x00040000
#define IRQR_TIMER_FLAGS (IRQR_TIMER | IRQR_NO_SUSPEND | IRQR_NO_THREAD | IRQR_NOBALANCING | IRQR_IRQPOLL)
static_assert(IRQR_TIMER_FLAGS == 0x15a00);

/* Bits of an action's thread_flags. */
enum {
	IRQTF_RUNTHREAD = 0,
	IRQTF_WARNED = 1,
	IRQTF_AFFINITY = 2,
	IRQTF_FORCED_THREAD = 3,
};

/* One registration on a line. */
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
};

/* What request_any_context_irq installed. */
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED = 1,
};

/* Hardware state bits of irq_get_irqchip_state and irq_set_irqchip_state. */
enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

/* The number of a line that is not connected anywhere. */
#define IRQ_NOTCONNECTED (1U << 31)

/* Told of each change of a line's affinity, from a work item. */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

KOVRA_BEGIN_DECLS
extern bool force_irqthreads;

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long flags, const char *name, void *dev_id);
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			    const char *name, void *dev_id);
int setup_irq(unsigned int irq, struct irqaction *act);
void remove_irq(unsigned int irq, struct irqaction *act);
void free_irq(unsigned int irq, void *dev_id);

int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
		       void *percpu_dev_id);
int setup_percpu_irq(unsigned int irq, struct irqaction *act);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);
void remove_percpu_irq(unsigned int irq, struct irqaction *act);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);

int disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void __disable_irq(struct irq_desc *desc);
void __enable_irq(struct irq_desc *desc);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
void irq_wake_thread(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);
/* System sleep: every line switched off (wake-up sources armed instead)
 * after the devices' suspend callbacks, and on again before their resume
 * callbacks; the early system-core resume brings back only the lines whose
 * first action asked for IRQR_EARLY_RESUME. */
void suspend_device_irqs(void);
void resume_device_irqs(void);
void irq_pm_syscore_resume(void);
/* Interrupt probing: arm the unused lines and return them as a mask;
 * then the single line that fired (positive), 0 for none, a negative
 * value for several. */
unsigned long probe_irq_on(void);
int probe_irq_off(unsigned long val);
unsigned int probe_irq_mask(unsigned long val);

static inline int enable_irq_wake(unsigned int irq)
{
	return irq_set_irq_wake(irq, 1);
}

static inline int disable_irq_wake(unsigned int irq)
{
	return irq_set_irq_wake(irq, 0);
}
int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);

int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
			      irq_handler_t thread_fn, unsigned long irqflags, const char *devname,
			      void *dev_id);
int devm_request_any_context_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				 unsigned long irqflags, const char *devname, void *dev_id);
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);

irqreturn_t no_action(int cpl, void *dev_id);

/* Affinity. */
int irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int __irq_set_affinity(unsigned int irq, const struct cpumask *cpumask, bool force);
int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m);
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_select_affinity_usr(unsigned int irq, struct cpumask *mask);
void irq_set_thread_affinity(struct irq_desc *desc);
int irq_calc_affinity_vectors(const struct cpumask *affinity, int maxvec);
struct cpumask *irq_create_affinity_masks(const struct cpumask *affinity, int nvec);

static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			      const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
static inline int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}
static inline int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}
static inline int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				   unsigned long irqflags, const char *devname, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, nullptr, irqflags, devname, dev_id);
}

KOVRA_END_DECLS

/* ------------------------------------------------------------ softirqs */

/* Softirq vectors, lowest first: a lower number runs first in each pass. */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ, /* named, never raised */
	RCU_SOFTIRQ,
};
static_assert(RCU_SOFTIRQ + 1 == NR_SOFTIRQS);

struct softirq_action {
	void (*action)(struct softirq_action *);
};

/* Passes of one softirq run, and its time limit, after which the rest is
 * left to ksoftirqd. */
#define MAX_SOFTIRQ_RESTART	10
#define MAX_SOFTIRQ_TIME_MS	2

/* ------------------------------------------------------------- tasklets */

/* A deferred call that runs once however often it was scheduled before it
 * ran, and never on two CPUs at once. */
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	void (*func)(unsigned long);
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED = 0, /* queued, not yet started */
	TASKLET_STATE_RUN = 1,	 /* running on some CPU */
};

/* A per-CPU FIFO of tasklets; tail is the next field of the last one, or
 * head when the list is empty. */
struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

#define DECLARE_TASKLET(name, fn, arg) \
	struct tasklet_struct name = { nullptr, 0, { 0 }, fn, arg }
#define DECLARE_TASKLET_DISABLED(name, fn, arg) \
	struct tasklet_struct name = { nullptr, 0, { 1 }, fn, arg }

struct seq_file;

KOVRA_BEGIN_DECLS
/* One position of /proc/interrupts: interrupt number *v, or the
 * architecture's summary at position nr_irqs. */
int show_interrupts(struct seq_file *p, void *v);
/* The architecture's rows after the lines, first column prec wide. */
int arch_show_interrupts(struct seq_file *p, int prec);
extern const char *const softirq_to_name[NR_SOFTIRQS];
extern struct softirq_action softirq_vec[NR_SOFTIRQS];
/* This CPU's softirq thread, null until it exists. */
DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

void open_softirq(int nr, void (*action)(struct softirq_action *));
/* Marks nr pending on this CPU; interrupts must be off.  Wakes nobody. */
void __raise_softirq_irqoff(unsigned int nr);
/* As above; outside interrupt context also wakes this CPU's ksoftirqd. */
void raise_softirq_irqoff(unsigned int nr);
void raise_softirq(unsigned int nr);
/* This CPU's pending vectors, one bit each. */
unsigned int local_softirq_pending(void);
/* Runs the pending softirqs unless in interrupt context or while
 * ksoftirqd has them. */
void do_softirq(void);
/* The engine: interrupts off on entry and on return. */
void __do_softirq(void);
/* Runs __do_softirq on the CPU's interrupt stack unless already on it. */
void do_softirq_own_stack(void);
void softirq_init(void);
int ksoftirqd_should_run(unsigned int cpu);
void run_ksoftirqd(unsigned int cpu);

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
/* Puts t first on this CPU's high-priority list; interrupts must be off. */
void __tasklet_hi_schedule_first(struct tasklet_struct *t);
/* Waits until t is neither queued nor running and leaves it unqueued; it
 * yields, so never from interrupt context. */
void tasklet_kill(struct tasklet_struct *t);
/* Unlinks t from the list of an offline CPU. */
void tasklet_kill_immediate(struct tasklet_struct *t, unsigned int cpu);
void tasklet_action(struct softirq_action *a);
void tasklet_hi_action(struct softirq_action *a);
int takeover_tasklets(unsigned int cpu);

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

static inline bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

/* The function's effects are visible before the tasklet is seen idle. */
static inline void tasklet_unlock(struct tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(TASKLET_STATE_RUN, &t->state);
}

static inline void tasklet_unlock_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		barrier();
}

static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	t->count.inc();
}

/* Disables t and waits for a run in progress to finish. */
static inline void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	t->count.dec();
}
KOVRA_END_DECLS

#endif
