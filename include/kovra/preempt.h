/* The preemption word of each CPU and the context nesting it carries.
 *
 *   bits  0-7   preemption-disable depth
 *   bits  8-15  softirq: 0x100 while softirqs are served, 0x200 per
 *               bottom-half disable
 *   bits 16-19  hard-interrupt depth
 *   bit  20     NMI
 *   bit  31     the need-resched request folded in inverted, so that
 *               "nothing held and a reschedule pending" reads exactly 0
 *               and one test covers both
 *
 * The kernel is not preemptible: the count only guards the checks that
 * read it.
 */
#ifndef KOVRA_PREEMPT_H
#define KOVRA_PREEMPT_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/percpu.h>

#define PREEMPT_NEED_RESCHED	0x80000000U
#define PREEMPT_ENABLED		PREEMPT_NEED_RESCHED
#define PREEMPT_OFFSET		0x1U
#define SOFTIRQ_OFFSET		0x100U
#define SOFTIRQ_DISABLE_OFFSET	0x200U
#define HARDIRQ_OFFSET		0x10000U
#define NMI_OFFSET		0x100000U
#define PREEMPT_MASK		0xffU
#define SOFTIRQ_MASK		0xff00U
#define HARDIRQ_MASK		0xf0000U
#define NMI_MASK		0x100000U

#ifndef KOVRA_HOST
KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(int, __preempt_count);
KOVRA_END_DECLS
#else
/* Host programs: one counter for the whole program. */
inline int __preempt_count;
#endif

static __always_inline int preempt_count_raw(void)
{
	return this_cpu_read(__preempt_count);
}

static __always_inline int preempt_count(void)
{
	return preempt_count_raw() & ~PREEMPT_NEED_RESCHED;
}

/* Adds to this CPU's word in one instruction, so that an interrupt that
 * folds a reschedule request in between cannot be lost. */
static __always_inline void __preempt_count_add(int val)
{
#ifndef KOVRA_HOST
	__asm__ __volatile__("addl %1, %%gs:%P0"
			     : "+m"(__preempt_count) : "ri"(val) : "cc");
#else
	__preempt_count += val;
#endif
}

static __always_inline void __preempt_count_sub(int val) { __preempt_count_add(-val); }

/* Replaces the count, keeping the folded reschedule request. */
static __always_inline void preempt_count_set(int pc)
{
	int old = preempt_count_raw();

	this_cpu_write(__preempt_count,
		       (old & PREEMPT_NEED_RESCHED) | (pc & ~PREEMPT_NEED_RESCHED));
}

static __always_inline void set_preempt_need_resched(void)
{
#ifndef KOVRA_HOST
	__asm__ __volatile__("andl %1, %%gs:%P0"
			     : "+m"(__preempt_count)
			     : "ri"((int)~PREEMPT_NEED_RESCHED) : "cc");
#else
	__preempt_count &= ~PREEMPT_NEED_RESCHED;
#endif
}

static __always_inline void clear_preempt_need_resched(void)
{
#ifndef KOVRA_HOST
	__asm__ __volatile__("orl %1, %%gs:%P0"
			     : "+m"(__preempt_count)
			     : "ri"((int)PREEMPT_NEED_RESCHED) : "cc");
#else
	__preempt_count |= PREEMPT_NEED_RESCHED;
#endif
}

static __always_inline bool test_preempt_need_resched(void)
{
	return !(preempt_count_raw() & PREEMPT_NEED_RESCHED);
}



static __always_inline void preempt_disable(void)
{
	__preempt_count_add(PREEMPT_OFFSET);
	barrier();
}

static __always_inline void preempt_enable(void)
{
	barrier();
	__preempt_count_sub(PREEMPT_OFFSET);
}

static __always_inline void preempt_enable_no_resched(void) { preempt_enable(); }

#define preempt_count_add(val) __preempt_count_add(val)
#define preempt_count_sub(val) __preempt_count_sub(val)

#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace() preempt_enable()

#define hardirq_count()	(preempt_count() & HARDIRQ_MASK)
#define softirq_count()	(preempt_count() & SOFTIRQ_MASK)
/* Inside a hard interrupt, an NMI, a softirq or a bottom-half-disabled
 * section. */
#define irq_count()		(preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK))
#define in_interrupt()		((preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) != 0)
#define in_irq()		(hardirq_count() != 0)
#define in_softirq()		(softirq_count() != 0)
#define in_serving_softirq()	((softirq_count() & SOFTIRQ_OFFSET) != 0)
#define in_nmi()		((preempt_count() & NMI_MASK) != 0)
#define in_atomic()		(preempt_count() != 0)

#endif
