/* The preemption counter and the context nesting it carries.  No
 * scheduler runs yet, so nothing can preempt; the counter records the
 * nesting of preemption, bottom-half, hard-interrupt and NMI sections.
 *
 *   bits  0-7   preemption-disable depth
 *   bits  8-15  softirq: 0x100 while softirqs are served, 0x200 per
 *               bottom-half disable
 *   bits 16-19  hard-interrupt depth
 *   bit  20     NMI
 */
#ifndef KOVRA_PREEMPT_H
#define KOVRA_PREEMPT_H

#include <kovra/types.h>

#define PREEMPT_OFFSET		0x1
#define SOFTIRQ_OFFSET		0x100
#define SOFTIRQ_DISABLE_OFFSET	(2 * SOFTIRQ_OFFSET)
#define HARDIRQ_OFFSET		0x10000
#define NMI_OFFSET		0x100000

#define PREEMPT_MASK		0x000000ff
#define SOFTIRQ_MASK		0x0000ff00
#define HARDIRQ_MASK		0x000f0000
#define NMI_MASK		0x00100000
/* The scheduler's folded need-resched flag, kept inverted. */
#define PREEMPT_NEED_RESCHED	0x80000000

KOVRA_BEGIN_DECLS
#ifdef KOVRA_HOST
/* Host tests: one counter shared by every object of a test program. */
inline int __preempt_count_boot;
#else
extern int __preempt_count_boot;
#endif

static inline int preempt_count(void) { return __preempt_count_boot & ~PREEMPT_NEED_RESCHED; }
static inline void preempt_count_set(int pc) { __preempt_count_boot = pc; }
/* One read-modify-write of the counter, so that an interrupt that nests
 * and unwinds its own offset cannot fall between a read and a write. */
static inline void __preempt_count_add(int val)
{
	__asm__ __volatile__("addl %1, %0" : "+m"(__preempt_count_boot) : "ri"(val) : "cc");
}
static inline void __preempt_count_sub(int val)
{
	__asm__ __volatile__("subl %1, %0" : "+m"(__preempt_count_boot) : "ri"(val) : "cc");
}
static inline void preempt_disable(void) { __preempt_count_add(1); __asm__ __volatile__("" ::: "memory"); }
static inline void preempt_enable(void) { __asm__ __volatile__("" ::: "memory"); __preempt_count_sub(1); }
static inline void preempt_enable_no_resched(void) { preempt_enable(); }
KOVRA_END_DECLS
#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace() preempt_enable()

#define hardirq_count()	(preempt_count() & HARDIRQ_MASK)
#define softirq_count()	(preempt_count() & SOFTIRQ_MASK)
/* Inside a hard interrupt, an NMI, a softirq or a bottom-half-disabled
 * section. */
#define in_interrupt()		((preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) != 0)
#define in_irq()		(hardirq_count() != 0)
#define in_softirq()		(softirq_count() != 0)
#define in_serving_softirq()	((softirq_count() & SOFTIRQ_OFFSET) != 0)
#define in_nmi()		((preempt_count() & NMI_MASK) != 0)
#define in_atomic()		(preempt_count() != 0)

#endif
