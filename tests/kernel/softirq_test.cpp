/* Self-tests of the deferred-work paths on the image: softirqs at the
 * bottom-half enable and the interrupt exit with their restart limit,
 * tasklets, cross-CPU calls on this CPU, irq_work, NMIs and the IPI
 * vectors, entered through software interrupts on their real vectors.
 *
 * Softirqs run with interrupts on.  The legacy PIC still delivers the
 * BIOS timer on an exception vector, so its lines are masked while a test
 * turns interrupts on. */
#include <kovra/kernel.h>
#include <kovra/bottom_half.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/kernel_stat.h>
#include <kovra/kselftest.h>
#include <kovra/tick.h>
#include <kovra/preempt.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/nmi.h>
#include "log_capture.h"

KOVRA_BEGIN_DECLS

/* ---------------------------------------------------------- fixture */

struct kt_irqs {
	unsigned long flags;
	u8 pic1, pic2;
};

/* Once the engine handed work to ksoftirqd, bottom-half enables leave it
 * to the thread: the caller (the idle task) lets it run until it sleeps. */
static bool kt_ksoftirqd_woken(void)
{
	struct task_struct *tsk = this_cpu_read(ksoftirqd);

	return tsk && tsk->state == TASK_RUNNING;
}

static void kt_run_ksoftirqd(void)
{
	for (int i = 0; i < 1000 && kt_ksoftirqd_woken(); i++)
		schedule();
}

/* A task woken meanwhile would end a softirq pass early, and ksoftirqd
 * left runnable (by a timer's softirqs on a slow host, or an earlier
 * test) would take every pending softirq over: lets them run first. */
static void kt_settle(void)
{
	for (int i = 0; i < 100 && !irqs_disabled() &&
			(need_resched() || kt_ksoftirqd_woken()); i++)
		schedule();
}

/* Interrupts on with every PIC line masked. */
static void kt_irqs_on(struct kt_irqs *s)
{
	kt_settle();
	local_save_flags(s->flags);
	s->pic1 = inb(0x21);
	s->pic2 = inb(0xa1);
	outb(0xff, 0x21);
	outb(0xff, 0xa1);
	/* The tick would end a softirq pass early, and the exit of any
	 * interrupt runs what is pending: its device stops meanwhile, and
	 * starts again afterwards as after system sleep (masking its line
	 * instead could lose the one edge a one-shot tick waits for). */
	local_irq_disable();
	tick_suspend_local();
	local_irq_enable();
}

static void kt_irqs_restore(struct kt_irqs *s)
{
	local_irq_disable();
	tick_resume_local();
	outb(s->pic1, 0x21);
	outb(s->pic2, 0xa1);
	local_irq_restore(s->flags);
}

/* A vector no built subsystem owns yet, borrowed for the tests. */
#define KT_VEC IRQ_POLL_SOFTIRQ

static int kt_runs;
static int kt_reraise_until;
static int kt_in_serving;

static void kt_action(struct softirq_action *a)
{
	kt_runs++;
	if (in_serving_softirq() && !irqs_disabled())
		kt_in_serving++;
	if (kt_runs < kt_reraise_until)
		raise_softirq(KT_VEC);
}

static void kt_leaky_action(struct softirq_action *a)
{
	kt_runs++;
	preempt_disable();
}

static void kt_softirq_setup(void (*action)(struct softirq_action *))
{
	kt_runs = 0;
	kt_reraise_until = 0;
	kt_in_serving = 0;
	open_softirq(KT_VEC, action);
}

static void kt_softirq_drop_pending(void)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_write(irq_stat.__softirq_pending, local_softirq_pending() & ~(1U << KT_VEC));
	local_irq_restore(flags);
}

static void kt_softirq_teardown(void)
{
	kt_softirq_drop_pending();
	softirq_vec[KT_VEC].action = nullptr;
}

/* ---------------------------------------------------------- softirqs */

KSELFTEST(softirq_raised_in_bh_section_runs_at_the_outermost_enable)
{
	struct kt_irqs s;
	unsigned int before = kstat_this_cpu->softirqs[KT_VEC];
	int pc = preempt_count();

	kt_softirq_setup(kt_action);
	kt_irqs_on(&s);

	local_bh_disable();
	local_bh_disable();
	raise_softirq(KT_VEC);
	KT_EXPECT(local_softirq_pending() & (1U << KT_VEC));
	local_bh_enable();
	KT_EXPECT_EQ(kt_runs, 0);
	local_bh_enable();
	KT_EXPECT_EQ(kt_runs, 1);
	KT_EXPECT_EQ(kt_in_serving, 1);
	KT_EXPECT_EQ(kstat_this_cpu->softirqs[KT_VEC], before + 1);
	KT_EXPECT(!(local_softirq_pending() & (1U << KT_VEC)));
	KT_EXPECT(!irqs_disabled());
	KT_EXPECT_EQ(preempt_count(), pc);

	kt_irqs_restore(&s);
	kt_softirq_teardown();
}

KSELFTEST(softirq_self_raising_vector_stops_after_ten_passes)
{
	struct kt_irqs s;
	bool full = false;

	kt_softirq_setup(kt_action);
	kt_irqs_on(&s);
	/* The passes also end, rightly, when a task was woken for this CPU
	 * or the time budget ran out: jiffies move on the other CPU, so a
	 * host holding this virtual CPU back spends the one-jiffy budget.  A
	 * run cut short must show that cause; the next run is then tried,
	 * until one shows the limit itself. */
	for (int attempt = 0; attempt < 20 && !full; attempt++) {
		unsigned long j0;

		bool cut;

		kt_settle();
		kt_runs = 0;
		kt_reraise_until = 1000;
		j0 = jiffies;
		/* With preemption held off, the enable cannot switch to the
		 * woken task (nor to ksoftirqd), which would clear the very
		 * need_resched that tells why the passes ended. */
		preempt_disable();
		local_bh_disable();
		raise_softirq(KT_VEC);
		local_bh_enable();
		/* Ten passes at most, then the rest is left pending for
		 * ksoftirqd. */
		KT_EXPECT(kt_runs >= 1 && kt_runs <= MAX_SOFTIRQ_RESTART);
		KT_EXPECT(local_softirq_pending() & (1U << KT_VEC));
		KT_EXPECT(kt_ksoftirqd_woken());
		full = kt_runs == MAX_SOFTIRQ_RESTART;
		cut = need_resched() ||
		      time_after_eq(jiffies, j0 + msecs_to_jiffies(MAX_SOFTIRQ_TIME_MS));
		preempt_enable();
		if (full)
			break;
		KT_EXPECT(cut);
		/* Nothing left for ksoftirqd to loop on while settling. */
		kt_softirq_drop_pending();
	}
	KT_EXPECT(full);

	/* While the thread is runnable, an enable leaves the work to it. */
	kt_reraise_until = 0;
	local_bh_disable();
	local_bh_enable();
	KT_EXPECT_EQ(kt_runs, MAX_SOFTIRQ_RESTART);

	/* The thread serves what was left, in its own task. */
	kt_run_ksoftirqd();
	KT_EXPECT_EQ(kt_runs, MAX_SOFTIRQ_RESTART + 1);
	KT_EXPECT(!(local_softirq_pending() & (1U << KT_VEC)));
	KT_EXPECT(!kt_ksoftirqd_woken());

	kt_irqs_restore(&s);
	kt_softirq_teardown();
}

/* Raised from task context outside any bottom-half section, the work goes
 * to this CPU's ksoftirqd at once and runs in that thread. */
KSELFTEST(softirq_raised_from_task_context_runs_in_ksoftirqd)
{
	struct task_struct *tsk = this_cpu_read(ksoftirqd);
	struct kt_irqs s;

	if (!KT_EXPECT(tsk != nullptr))
		return;
	KT_EXPECT_STREQ(tsk->comm, "ksoftirqd/0");
	kt_softirq_setup(kt_action);
	kt_irqs_on(&s);

	raise_softirq(KT_VEC);
	KT_EXPECT_EQ(kt_runs, 0);
	KT_EXPECT(kt_ksoftirqd_woken());
	kt_run_ksoftirqd();
	KT_EXPECT_EQ(kt_runs, 1);
	KT_EXPECT_EQ(kt_in_serving, 1);
	KT_EXPECT(!(local_softirq_pending() & (1U << KT_VEC)));

	kt_irqs_restore(&s);
	kt_softirq_teardown();
}

KSELFTEST(softirq_runs_at_the_outermost_interrupt_exit_only)
{
	struct kt_irqs s;
	int pc = preempt_count();

	kt_softirq_setup(kt_action);
	kt_irqs_on(&s);
	local_irq_disable();

	irq_enter();
	KT_EXPECT(in_irq() && in_interrupt());
	irq_enter();
	raise_softirq(KT_VEC);
	irq_exit();
	KT_EXPECT_EQ(kt_runs, 0);
	irq_exit();
	KT_EXPECT_EQ(kt_runs, 1);
	KT_EXPECT(irqs_disabled());
	KT_EXPECT_EQ(preempt_count(), pc);

	/* Nothing pending: the exit runs nothing. */
	irq_enter();
	irq_exit();
	KT_EXPECT_EQ(kt_runs, 1);

	kt_irqs_restore(&s);
	kt_softirq_teardown();
}

KSELFTEST(softirq_handler_leaving_preemption_raised_is_reported_and_repaired)
{
	struct kt_irqs s;
	int pc = preempt_count();

	kt_softirq_setup(kt_leaky_action);
	kt_capture(true);
	kt_irqs_on(&s);

	local_bh_disable();
	raise_softirq(KT_VEC);
	local_bh_enable();

	kt_irqs_restore(&s);
	kt_capture(false);
	KT_EXPECT_EQ(kt_runs, 1);
	KT_EXPECT_EQ(preempt_count(), pc);
	KT_EXPECT(strstr(kt_log_text, "softirq: huh, entered softirq 5 IRQ_POLL") != nullptr);
	kt_softirq_teardown();
}

/* ---------------------------------------------------------- tasklets */

static char kt_order[16];
static unsigned int kt_norder;

static void kt_tasklet_fn(unsigned long data)
{
	if (kt_norder < sizeof(kt_order) - 1)
		kt_order[kt_norder++] = (char)data;
	kt_order[kt_norder] = '\0';
}

static struct tasklet_struct kt_again;
static int kt_again_left;

static void kt_again_fn(unsigned long data)
{
	kt_tasklet_fn(data);
	if (kt_again_left-- > 0)
		tasklet_schedule(&kt_again);
}

/* Every PIC line masked, interrupts left off: a vector entered by a
 * software interrupt may still end in a softirq run that turns them on. */
static void kt_pic_masked(struct kt_irqs *s)
{
	kt_irqs_on(s);
	local_irq_disable();
}

/* Serves what is pending as a bottom-half enable does, or through
 * ksoftirqd when the engine handed the work to it. */
static void kt_serve(void)
{
	local_bh_disable();
	local_bh_enable();
	kt_run_ksoftirqd();
}

KSELFTEST(tasklet_scheduled_three_times_runs_once_high_priority_first)
{
	struct tasklet_struct a, b, hi;
	struct kt_irqs s;

	kt_norder = 0;
	kt_order[0] = '\0';
	tasklet_init(&a, kt_tasklet_fn, 'a');
	tasklet_init(&b, kt_tasklet_fn, 'b');
	tasklet_init(&hi, kt_tasklet_fn, 'h');
	kt_irqs_on(&s);

	local_bh_disable();
	tasklet_schedule(&a);
	tasklet_schedule(&b);
	tasklet_schedule(&a);
	tasklet_schedule(&a);
	tasklet_hi_schedule(&hi);
	KT_EXPECT(test_bit(TASKLET_STATE_SCHED, &a.state));
	local_bh_enable();
	/* A runnable ksoftirqd (woken by anything before) does it instead. */
	kt_run_ksoftirqd();

	KT_EXPECT_STREQ(kt_order, "hab");
	KT_EXPECT_EQ(a.state, 0);
	KT_EXPECT_EQ(b.state, 0);

	kt_irqs_restore(&s);
}

KSELFTEST(tasklet_disabled_stays_queued_until_enabled)
{
	struct tasklet_struct t;
	struct kt_irqs s;

	kt_norder = 0;
	kt_order[0] = '\0';
	tasklet_init(&t, kt_tasklet_fn, 'd');
	kt_irqs_on(&s);

	tasklet_disable(&t);
	local_bh_disable();
	tasklet_schedule(&t);
	local_bh_enable();
	/* Requeued on every pass, with its vector raised again. */
	KT_EXPECT_EQ(kt_norder, 0);
	KT_EXPECT(test_bit(TASKLET_STATE_SCHED, &t.state));
	KT_EXPECT(local_softirq_pending() & (1U << TASKLET_SOFTIRQ));

	tasklet_enable(&t);
	kt_serve();
	KT_EXPECT_STREQ(kt_order, "d");
	KT_EXPECT(!(local_softirq_pending() & (1U << TASKLET_SOFTIRQ)));

	/* Killing an idle tasklet returns at once and leaves it unqueued. */
	tasklet_kill(&t);
	KT_EXPECT_EQ(t.state, 0);

	kt_irqs_restore(&s);
}

KSELFTEST(tasklet_rescheduling_itself_runs_again_in_a_later_pass)
{
	struct kt_irqs s;

	kt_norder = 0;
	kt_order[0] = '\0';
	kt_again_left = 2;
	tasklet_init(&kt_again, kt_again_fn, 'r');
	kt_irqs_on(&s);

	local_bh_disable();
	tasklet_schedule(&kt_again);
	local_bh_enable();
	/* The pass may hand over to ksoftirqd (the jiffy moved on, or a task
	 * of this CPU wants it), or an interrupt's wake-up may cut it short:
	 * later passes run the rest. */
	kt_run_ksoftirqd();
	for (int i = 0; i < 10 && kt_norder < 3; i++) {
		kt_settle();
		kt_serve();
	}
	KT_EXPECT_STREQ(kt_order, "rrr");
	KT_EXPECT_EQ(kt_again.state, 0);

	kt_irqs_restore(&s);
}

/* ------------------------------------------------- cross-CPU calls */

static int kt_calls;
static int kt_calls_irqs_off;

static void kt_call(void *info)
{
	kt_calls += info ? *(int *)info : 1;
	if (irqs_disabled())
		kt_calls_irqs_off++;
}

KSELFTEST(smp_call_function_single_on_this_cpu_runs_at_once)
{
	int three = 3;
	unsigned int far;

	kt_calls = 0;
	kt_calls_irqs_off = 0;
	KT_EXPECT_EQ(smp_call_function_single(smp_processor_id(), kt_call, &three, 1), 0);
	KT_EXPECT_EQ(kt_calls, 3);
	KT_EXPECT_EQ(smp_call_function_single(smp_processor_id(), kt_call, nullptr, 0), 0);
	KT_EXPECT_EQ(kt_calls, 4);
	KT_EXPECT_EQ(kt_calls_irqs_off, 2);

	/* A CPU that is not online cannot be reached. */
	far = cpumask_next_zero(-1, cpu_online_mask);
	if (far < (unsigned int)nr_cpu_ids) {
		KT_EXPECT_EQ(smp_call_function_single(far, kt_call, nullptr, 1), -ENXIO);
		KT_EXPECT_EQ(smp_call_function_single(far, kt_call, nullptr, 0), -ENXIO);
	}
	KT_EXPECT_EQ(smp_call_function_single(NR_CPUS - 1 + 1, kt_call, nullptr, 1), -ENXIO);
	KT_EXPECT_EQ(kt_calls, 4);
}

KSELFTEST(smp_on_each_cpu_and_masks_reach_this_cpu_as_asked)
{
	struct cpumask none;
	struct call_single_data csd = { .llist = {}, .func = kt_call, .info = nullptr, .flags = 0 };

	kt_calls = 0;
	/* Every online CPU: only this one runs here so far. */
	KT_EXPECT_EQ(on_each_cpu(kt_call, nullptr, 1), 0);
	KT_EXPECT_EQ(kt_calls, (int)num_online_cpus());

	cpumask_clear(&none);
	on_each_cpu_mask(&none, kt_call, nullptr, true);
	KT_EXPECT_EQ(kt_calls, (int)num_online_cpus());
	cpumask_set_cpu(smp_processor_id(), &none);
	on_each_cpu_mask(&none, kt_call, nullptr, true);
	KT_EXPECT_EQ(kt_calls, (int)num_online_cpus() + 1);

	KT_EXPECT_EQ(smp_call_function_single_async(smp_processor_id(), &csd), 0);
	KT_EXPECT_EQ(kt_calls, (int)num_online_cpus() + 2);
	KT_EXPECT_EQ(csd.flags, 0);

	KT_EXPECT_EQ(smp_call_function_any(cpu_online_mask, kt_call, nullptr, 1), 0);
	KT_EXPECT_EQ(kt_calls, (int)num_online_cpus() + 3);
}

/* ---------------------------------------------------------- irq_work */

static int kt_work_runs;
static int kt_work_requeue;
static int kt_work_hardirq;

static void kt_work_fn(struct irq_work *w)
{
	kt_work_runs++;
	if (in_irq())
		kt_work_hardirq++;
	if (kt_work_requeue-- > 0)
		irq_work_queue(w);
}

KSELFTEST(irq_work_queued_twice_runs_once_from_its_vector)
{
	struct kt_irqs kt_s;
	struct irq_work w;
	unsigned int count;

	/* Queueing also sends a real self-IPI, which waits while interrupts
	 * are off; an interrupt exit that served softirqs would turn them on
	 * and take it in the middle of the checks.  Bottom halves stay off
	 * until it has been taken. */
	kt_irqs_on(&kt_s);
	local_bh_disable();
	local_irq_disable();
	count = this_cpu_ptr(&irq_stat)->apic_irq_work_irqs;

	init_irq_work(&w, kt_work_fn);
	kt_work_runs = 0;
	kt_work_requeue = 0;
	kt_work_hardirq = 0;

	KT_EXPECT(irq_work_queue(&w));
	KT_EXPECT(!irq_work_queue(&w));
	KT_EXPECT_EQ(w.flags, IRQ_WORK_FLAGS);

	__asm__ __volatile__("int %0" :: "i"(IRQ_WORK_VECTOR) : "memory");
	KT_EXPECT_EQ(kt_work_runs, 1);
	KT_EXPECT_EQ(kt_work_hardirq, 1);
	KT_EXPECT_EQ(w.flags, 0);
	KT_EXPECT_EQ(this_cpu_ptr(&irq_stat)->apic_irq_work_irqs, count + 1);

	/* Queued again from its own function: it runs at the next
	 * interrupt, not in the same one. */
	kt_work_requeue = 1;
	KT_EXPECT(irq_work_queue(&w));
	__asm__ __volatile__("int %0" :: "i"(IRQ_WORK_VECTOR) : "memory");
	KT_EXPECT_EQ(kt_work_runs, 2);
	KT_EXPECT_EQ(w.flags, IRQ_WORK_FLAGS);
	__asm__ __volatile__("int %0" :: "i"(IRQ_WORK_VECTOR) : "memory");
	KT_EXPECT_EQ(kt_work_runs, 3);
	KT_EXPECT_EQ(w.flags, 0);
	local_irq_enable();
	local_bh_enable();
	kt_irqs_restore(&kt_s);
}

KSELFTEST(irq_work_lazy_waits_for_the_tick_and_queue_on_uses_the_call_vector)
{
	struct kt_irqs kt_s;
	struct irq_work lazy, remote;
	kt_pic_masked(&kt_s);

	init_irq_work(&lazy, kt_work_fn);
	lazy.flags = IRQ_WORK_LAZY;
	init_irq_work(&remote, kt_work_fn);
	kt_work_runs = 0;
	kt_work_requeue = 0;

	KT_EXPECT(irq_work_queue(&lazy));
	KT_EXPECT(irq_work_needs_cpu());
	__asm__ __volatile__("int %0" :: "i"(IRQ_WORK_VECTOR) : "memory");
	/* The interrupt runs the lazy list as well. */
	KT_EXPECT_EQ(kt_work_runs, 1);
	KT_EXPECT_EQ(lazy.flags, IRQ_WORK_LAZY);

	KT_EXPECT(irq_work_queue(&lazy));
	irq_work_tick();
	KT_EXPECT_EQ(kt_work_runs, 2);
	KT_EXPECT(!irq_work_needs_cpu());

	/* On this CPU's own number it still goes through the
	 * call-function-single vector. */
	KT_EXPECT(irq_work_queue_on(&remote, smp_processor_id()));
	__asm__ __volatile__("int %0" :: "i"(CALL_FUNCTION_SINGLE_VECTOR) : "memory");
	KT_EXPECT_EQ(kt_work_runs, 3);
	KT_EXPECT_EQ(remote.flags, 0);
	kt_irqs_restore(&kt_s);
}

/* ------------------------------------------------------- NMIs and IPIs */

static int kt_nmi_calls;
static int kt_nmi_claim;
static int kt_nmi_in_nmi;

static int kt_nmi_handler(unsigned int type, struct pt_regs *regs)
{
	kt_nmi_calls++;
	if (in_nmi())
		kt_nmi_in_nmi++;
	return kt_nmi_claim;
}

KSELFTEST(nmi_reaches_a_registered_handler_and_an_unclaimed_one_is_reported)
{
	struct kt_irqs kt_s;
	struct nmi_stats *st = this_cpu_ptr(&nmi_stats);
	struct nmiaction bad = { .list = {}, .handler = nullptr, .max_duration = 0,
				 .irq_work = {}, .flags = 0, .name = "kt_bad" };
	unsigned int normal = st->normal, unknown = st->unknown;
	unsigned int count = this_cpu_ptr(&irq_stat)->__nmi_count;
	kt_pic_masked(&kt_s);

	KT_EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &bad), -EINVAL);

	kt_nmi_calls = 0;
	kt_nmi_in_nmi = 0;
	kt_nmi_claim = 1;
	KT_EXPECT_EQ(register_nmi_handler(NMI_LOCAL, kt_nmi_handler, 0, "kt_nmi"), 0);
	__asm__ __volatile__("int $2" ::: "memory");
	KT_EXPECT_EQ(kt_nmi_calls, 1);
	KT_EXPECT_EQ(kt_nmi_in_nmi, 1);
	KT_EXPECT_EQ(st->normal, normal + 1);
	KT_EXPECT_EQ(this_cpu_ptr(&irq_stat)->__nmi_count, count + 1);
	KT_EXPECT(!in_nmi() && !in_irq());

	/* Nobody claims it: reported as unknown, and the system goes on. */
	kt_nmi_claim = 0;
	kt_capture(true);
	__asm__ __volatile__("int $2" ::: "memory");
	/* NMI messages reach the log from the irq_work the NMI queued. */
	__asm__ __volatile__("int %0" :: "i"(IRQ_WORK_VECTOR) : "memory");
	kt_capture(false);
	KT_EXPECT_EQ(kt_nmi_calls, 2);
	KT_EXPECT_EQ(st->unknown, unknown + 1);
	KT_EXPECT(strstr(kt_log_text, "Uhhuh. NMI received for unknown reason") != nullptr);
	KT_EXPECT(strstr(kt_log_text, "Dazed and confused, but trying to continue") != nullptr);

	/* Removal waits for a grace period, which needs this CPU's tick and
	 * interrupts once other CPUs are online. */
	kt_irqs_restore(&kt_s);
	unregister_nmi_handler(NMI_LOCAL, "kt_nmi");
	__asm__ __volatile__("int $2" ::: "memory");
	KT_EXPECT_EQ(kt_nmi_calls, 2);
	KT_EXPECT_EQ(st->unknown, unknown + 2);
}

KSELFTEST(ipi_vectors_reach_their_handlers)
{
	struct kt_irqs kt_s;
	irq_cpustat_t *st = this_cpu_ptr(&irq_stat);
	unsigned int resched, calls;
	int pc;

	/* An interrupt exit that served softirqs would turn interrupts on
	 * and let a real reschedule or call IPI from another CPU (waking a
	 * task here, say) be counted between the checks: bottom halves stay
	 * off until the counts are read. */
	kt_irqs_on(&kt_s);
	local_bh_disable();
	local_irq_disable();
	resched = st->irq_resched_count;
	calls = st->irq_call_count;
	pc = preempt_count();

	__asm__ __volatile__("int %0" :: "i"(RESCHEDULE_VECTOR) : "memory");
	KT_EXPECT_EQ(st->irq_resched_count, resched + 1);
	__asm__ __volatile__("int %0" :: "i"(CALL_FUNCTION_VECTOR) : "memory");
	__asm__ __volatile__("int %0" :: "i"(CALL_FUNCTION_SINGLE_VECTOR) : "memory");
	KT_EXPECT_EQ(st->irq_call_count, calls + 2);
	KT_EXPECT_EQ(preempt_count(), pc);
	KT_EXPECT(irqs_disabled());
	local_irq_enable();
	local_bh_enable();
	kt_irqs_restore(&kt_s);
}

KOVRA_END_DECLS
