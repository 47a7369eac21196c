/*
 * NMI handling: nested NMIs on one CPU folded into extra passes, the
 * CPU-local handler lists, the platform's reason port for PCI system and
 * I/O-check errors, and the report of NMIs nobody claimed.
 *
 * do_nmi can interrupt anything, so it takes no ordinary lock: the lists
 * are read under RCU, the reason port is shared through a try-lock that
 * serves crash IPIs while it waits.
 */
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/irq_work.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/printk_nmi.h>
#include <kovra/ratelimit.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched_clock.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/trace_irq.h>
#include <kovra/nmi.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/reboot.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

struct nmi_desc {
	raw_spinlock_t lock;
	struct list_head head;
};

static struct nmi_desc nmi_desc[NMI_MAX] = {
	{ __RAW_SPIN_LOCK_UNLOCKED(nmi_desc[0].lock), LIST_HEAD_INIT(nmi_desc[0].head) },
	{ __RAW_SPIN_LOCK_UNLOCKED(nmi_desc[1].lock), LIST_HEAD_INIT(nmi_desc[1].head) },
	{ __RAW_SPIN_LOCK_UNLOCKED(nmi_desc[2].lock), LIST_HEAD_INIT(nmi_desc[2].head) },
	{ __RAW_SPIN_LOCK_UNLOCKED(nmi_desc[3].lock), LIST_HEAD_INIT(nmi_desc[3].head) },
};

DEFINE_PER_CPU(struct nmi_stats, nmi_stats);

u64 nmi_longest_ns = 1000000;
static int ignore_nmis;
int unknown_nmi_panic;
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;

static raw_spinlock_t nmi_reason_lock = __RAW_SPIN_LOCK_UNLOCKED(nmi_reason_lock);

static DEFINE_PER_CPU(bool, swallow_nmi);
static DEFINE_PER_CPU(unsigned long, last_nmi_rip);

enum nmi_states {
	NMI_NOT_RUNNING = 0,
	NMI_EXECUTING,
	NMI_LATCHED,
};
static DEFINE_PER_CPU(enum nmi_states, nmi_state);
static DEFINE_PER_CPU(unsigned long, nmi_cr2);
static DEFINE_PER_CPU(int, update_debug_stack);

static int __init setup_unknown_nmi_panic(char *str)
{
	unknown_nmi_panic = 1;
	return 1;
}
__setup("unknown_nmi_panic", setup_unknown_nmi_panic);

/* ------------------------------------------------------------ handlers */

static void nmi_max_handler(struct irq_work *w)
{
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	struct nmiaction *a = container_of(w, struct nmiaction, irq_work);
	u64 whole_msecs = a->max_duration;
	int remainder_ns, decimal_msecs;

	remainder_ns = whole_msecs % 1000000;
	whole_msecs /= 1000000;
	decimal_msecs = remainder_ns / 1000;

	if (__ratelimit(&rs))
		pr_info("INFO: NMI handler (%ps) took too long to run: %lld.%03d msecs\n",
			(void *)a->handler, (long long)whole_msecs, decimal_msecs);
}

static int nmi_handle(unsigned int type, struct pt_regs *regs)
{
	struct nmi_desc *desc = &nmi_desc[type];
	struct nmiaction *a;
	int handled = 0;

	rcu_read_lock();
	/* Every handler runs, even after one claimed the NMI: several
	 * sources may have raised one NMI together. */
	list_for_each_entry_rcu(a, &desc->head, list) {
		u64 delta = sched_clock();
		int thishandled;

		thishandled = a->handler(type, regs);
		handled += thishandled;
		delta = sched_clock() - delta;
		trace_nmi_handler((void *)a->handler, (int)delta, thishandled);

		/* Reported later: printing from NMI context is not safe. */
		if (delta < nmi_longest_ns || delta < a->max_duration)
			continue;
		a->max_duration = delta;
		irq_work_queue(&a->irq_work);
	}
	rcu_read_unlock();

	return handled;
}

int __register_nmi_handler(unsigned int type, struct nmiaction *action)
{
	struct nmi_desc *desc = &nmi_desc[type];
	unsigned long flags;

	if (!action->handler)
		return -EINVAL;

	init_irq_work(&action->irq_work, nmi_max_handler);

	raw_spin_lock_irqsave(&desc->lock, flags);

	/* These types have one owner each; a second one is a mistake, but
	 * both are kept. */
	WARN_ON_ONCE(type == NMI_UNKNOWN && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_SERR && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_IO_CHECK && !list_empty(&desc->head));

	if (action->flags & NMI_FLAG_FIRST)
		list_add_rcu(&action->list, &desc->head);
	else
		list_add_tail_rcu(&action->list, &desc->head);

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

void unregister_nmi_handler(unsigned int type, const char *name)
{
	struct nmi_desc *desc = &nmi_desc[type];
	struct nmiaction *n;
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);

	list_for_each_entry_rcu(n, &desc->head, list) {
		if (!strcmp(n->name, name)) {
			WARN(in_nmi(), "Trying to free NMI (%s) from NMI context!\n", n->name);
			list_del_rcu(&n->list);
			break;
		}
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	/* The caller may free the action once no CPU can be running it. */
	synchronize_sched();
}

/* ------------------------------------------------------- reason port */

static void pci_serr_error(unsigned char reason, struct pt_regs *regs)
{
	if (nmi_handle(NMI_SERR, regs))
		return;

	pr_emerg("NMI: PCI system error (SERR) for reason %02x on CPU %d.\n", reason,
		 smp_processor_id());

	/* A memory-error driver takes it from here. */
	if (edac_handler_set()) {
		edac_atomic_assert_error();
		return;
	}

	if (panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");

	pr_emerg("Dazed and confused, but trying to continue\n");

	reason = (reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_SERR;
	outb(reason, NMI_REASON_PORT);
}

static void io_check_error(unsigned char reason, struct pt_regs *regs)
{
	unsigned long i;

	if (nmi_handle(NMI_IO_CHECK, regs))
		return;

	pr_emerg("NMI: IOCK error (debug interrupt?) for reason %02x on CPU %d.\n", reason,
		 smp_processor_id());
	show_regs(regs);

	if (panic_on_io_nmi) {
		nmi_panic(regs, "NMI IOCK error: Not continuing");
		return;
	}

	/* Hold the line off for about two seconds, then let it through
	 * again. */
	reason = (reason & 0x07) | NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);

	i = 19999;
	while (--i) {
		touch_nmi_watchdog();
		udelay(100);
	}

	reason &= ~NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
}

static void unknown_nmi_error(unsigned char reason, struct pt_regs *regs)
{
	int handled;

	handled = nmi_handle(NMI_UNKNOWN, regs);
	if (handled) {
		this_cpu_ptr(&nmi_stats)->unknown += handled;
		return;
	}

	this_cpu_ptr(&nmi_stats)->unknown++;

	pr_emerg("Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason,
		 smp_processor_id());

	pr_emerg("Do you have a strange power saving mode enabled?\n");
	if (unknown_nmi_panic || panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");

	pr_emerg("Dazed and confused, but trying to continue\n");
}

static void default_do_nmi(struct pt_regs *regs)
{
	unsigned char reason = 0;
	int handled;
	bool b2b = false;

	/* Two NMIs in a row at one RIP: the second may be the latch of one
	 * a handler already processed along with the first. */
	if (regs->ip == this_cpu_read(last_nmi_rip))
		b2b = true;
	else
		this_cpu_write(swallow_nmi, false);

	this_cpu_write(last_nmi_rip, regs->ip);

	handled = nmi_handle(NMI_LOCAL, regs);
	this_cpu_ptr(&nmi_stats)->normal += handled;
	if (handled) {
		/* Several events in one NMI may leave a latched NMI behind
		 * with nothing to do: swallow it. */
		if (handled > 1)
			this_cpu_write(swallow_nmi, true);
		return;
	}

	/* Only one CPU reads the reason port; a CPU waiting for it may be
	 * asked to stop for a crash meanwhile. */
	while (!raw_spin_trylock(&nmi_reason_lock)) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}

	reason = x86_platform.get_nmi_reason();

	if (reason & NMI_REASON_MASK) {
		if (reason & NMI_REASON_SERR)
			pci_serr_error(reason, regs);
		else if (reason & NMI_REASON_IOCHK)
			io_check_error(reason, regs);

		this_cpu_ptr(&nmi_stats)->external++;
		raw_spin_unlock(&nmi_reason_lock);
		return;
	}
	raw_spin_unlock(&nmi_reason_lock);

	if (b2b && this_cpu_read(swallow_nmi))
		this_cpu_ptr(&nmi_stats)->swallow++;
	else
		unknown_nmi_error(reason, regs);
}

/* ----------------------------------------------------------- the entry */

static void nmi_enter(void)
{
	printk_nmi_enter();
	BUG_ON(in_nmi());
	__preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	rcu_nmi_enter();
}

static void nmi_exit(void)
{
	rcu_nmi_exit();
	__preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
	printk_nmi_exit();
}

/* One read-modify-write instruction: no NMI can fall between its read
 * and its write.  The new value. */
static inline int nmi_state_dec(void)
{
	int old;

	__asm__ __volatile__("xadd %0, %%gs:%P1"
			     : "=r"(old), "+m"(nmi_state)
			     : "0"(-1)
			     : "memory", "cc");
	return old - 1;
}

void do_nmi(struct pt_regs *regs, long error_code)
{
	/* A nested NMI only asks the running one for another pass. */
	if (this_cpu_read(nmi_state) != NMI_NOT_RUNNING) {
		this_cpu_write(nmi_state, NMI_LATCHED);
		return;
	}
	this_cpu_write(nmi_state, NMI_EXECUTING);
	this_cpu_write(nmi_cr2, native_read_cr2());

	for (;;) {
		/* On the debug stack, the debug traps an NMI handler may take
		 * must not reuse it. */
		if (is_debug_stack(regs->sp)) {
			debug_stack_set_zero();
			this_cpu_write(update_debug_stack, 1);
		}

		nmi_enter();
		this_cpu_ptr(&irq_stat)->__nmi_count++;
		if (!ignore_nmis)
			default_do_nmi(regs);
		nmi_exit();

		if (unlikely(this_cpu_read(update_debug_stack))) {
			debug_stack_reset();
			this_cpu_write(update_debug_stack, 0);
		}

		/* A page fault in a handler must not change what the
		 * interrupted code sees in CR2. */
		if (unlikely(this_cpu_read(nmi_cr2) != native_read_cr2()))
			native_write_cr2(this_cpu_read(nmi_cr2));

		if (!nmi_state_dec())
			break;
	}
}

void stop_nmi(void)
{
	ignore_nmis++;
}

void restart_nmi(void)
{
	ignore_nmis--;
}

void local_touch_nmi(void)
{
	this_cpu_write(last_nmi_rip, 0UL);
}

/* ------------------------------------------------------- the EDAC stub */

int edac_op_state = -1;
static atomic_t edac_handlers;
static atomic_t edac_err_assert;
static int edac_report_status;

int edac_handler_set(void)
{
	if (edac_op_state == 0)
		return 0;
	return edac_handlers.read_relaxed();
}

void edac_atomic_assert_error(void)
{
	edac_err_assert.inc();
}

static int __init edac_report_setup(char *str)
{
	if (!str)
		return -EINVAL;

	if (!strncmp(str, "on", 2))
		edac_report_status = 0;
	else if (!strncmp(str, "off", 3))
		edac_report_status = 1;
	else if (!strncmp(str, "force", 5))
		edac_report_status = 2;

	return 0;
}
__setup("edac_report=", edac_report_setup);

KOVRA_END_DECLS
