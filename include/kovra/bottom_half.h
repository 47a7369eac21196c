/* Bottom-half sections: softirqs do not run on this CPU between
 * local_bh_disable and the matching local_bh_enable; what was raised
 * meanwhile runs at the outermost enable. */
#ifndef KOVRA_BOTTOM_HALF_H
#define KOVRA_BOTTOM_HALF_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/preempt.h>

KOVRA_BEGIN_DECLS
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
/* Leaves the section without running softirqs (the interrupt entry's own
 * section). */
void _local_bh_enable(void);

static __always_inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_add(cnt);
	barrier();
}

static __always_inline void local_bh_disable(void)
{
	__local_bh_disable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}

static __always_inline void local_bh_enable(void)
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
KOVRA_END_DECLS

#endif
