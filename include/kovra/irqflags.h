/* Interrupt flag of the running CPU. */
#ifndef KOVRA_IRQFLAGS_H
#define KOVRA_IRQFLAGS_H

#include <kovra/types.h>

#ifndef KOVRA_HOST
static inline unsigned long arch_local_save_flags(void)
{
	unsigned long f;
	__asm__ __volatile__("pushf; pop %0" : "=rm"(f) :: "memory");
	return f;
}
static inline void arch_local_irq_disable(void) { __asm__ __volatile__("cli" ::: "memory"); }
static inline void arch_local_irq_enable(void) { __asm__ __volatile__("sti" ::: "memory"); }
static inline void arch_local_irq_restore(unsigned long f)
{
	__asm__ __volatile__("push %0; popf" :: "g"(f) : "memory", "cc");
}
#else
extern unsigned long kovra_host_irqflags;
static inline unsigned long arch_local_save_flags(void) { return kovra_host_irqflags; }
static inline void arch_local_irq_disable(void) { kovra_host_irqflags &= ~0x200UL; }
static inline void arch_local_irq_enable(void) { kovra_host_irqflags |= 0x200UL; }
static inline void arch_local_irq_restore(unsigned long f) { kovra_host_irqflags = f; }
#endif

static inline bool arch_irqs_disabled_flags(unsigned long f) { return !(f & 0x200UL); }
static inline unsigned long arch_local_irq_save(void)
{
	unsigned long f = arch_local_save_flags();
	arch_local_irq_disable();
	return f;
}

#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_save_flags(flags) ((flags) = arch_local_save_flags())
#define irqs_disabled() arch_irqs_disabled_flags(arch_local_save_flags())
#define irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)

#endif
