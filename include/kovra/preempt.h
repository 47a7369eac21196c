/* The preemption counter.  No scheduler runs yet, so nothing can preempt
 * and the counter only records nesting for the checks that read it. */
#ifndef KOVRA_PREEMPT_H
#define KOVRA_PREEMPT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
extern int __preempt_count_boot;

static inline int preempt_count(void) { return __preempt_count_boot; }
static inline void preempt_count_set(int pc) { __preempt_count_boot = pc; }
static inline void preempt_disable(void) { __preempt_count_boot++; __asm__ __volatile__("" ::: "memory"); }
static inline void preempt_enable(void) { __asm__ __volatile__("" ::: "memory"); __preempt_count_boot--; }
static inline void preempt_enable_no_resched(void) { preempt_enable(); }
KOVRA_END_DECLS
#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace() preempt_enable()
#define in_interrupt() 0
#define in_nmi() 0
#define in_irq() 0
#define in_atomic() (preempt_count() != 0)

#endif
