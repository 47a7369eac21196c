/* Busy-wait delays.  The counted loop is the start-up back end; once the
 * TSC is calibrated the delays count its cycles instead, and processors
 * with MWAITX wait on its timer without spinning. */
#include <asm/delay.h>
#include <asm/tsc.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/cpufeature.h>
#include <kovra/delay.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/smp.h>

KOVRA_BEGIN_DECLS

/* The loop is entered through a jump to a 16-byte boundary so that its
 * speed does not depend on where the compiler placed the call. */
static void delay_loop(unsigned long loops)
{
	__asm__ __volatile__(
		"	test %0,%0\n"
		"	jz 3f\n"
		"	jmp 1f\n"
		"	.align 16\n"
		"1:	jmp 2f\n"
		"	.align 16\n"
		"2:	dec %0\n"
		"	jnz 2b\n"
		"3:\n"
		: "+a"(loops));
}

/* Preemption is allowed only around the pause: a task that moved to
 * another CPU keeps what it has waited so far and restarts the count
 * against the new CPU's counter, which need not agree with the old one. */
static void delay_tsc(unsigned long cycles)
{
	preempt_disable();
	int cpu = smp_processor_id();
	u64 bclock = rdtsc_ordered();
	for (;;) {
		u64 now = rdtsc_ordered();
		if (now - bclock >= cycles)
			break;
		preempt_enable();
		cpu_relax();
		preempt_disable();
		if (cpu != smp_processor_id()) {
			cycles -= (unsigned long)(now - bclock);
			cpu = smp_processor_id();
			bclock = rdtsc_ordered();
		}
	}
	preempt_enable();
}

/* MONITORX watches this CPU's TSS: a line that is rarely written, so the
 * wait normally ends on the timer rather than on a store. */
static void delay_mwaitx(unsigned long cycles)
{
	u64 start = rdtsc_ordered();
	for (;;) {
		unsigned long delay = cycles > 0xFFFFFFFFUL ? 0xFFFFFFFFUL : cycles;
		const void *addr = this_cpu_ptr(&cpu_tss);
		/* MONITORX: rax = address, ecx = extensions, edx = hints. */
		__asm__ __volatile__(".byte 0x0f, 0x01, 0xfa" :: "a"(addr), "c"(0), "d"(0));
		/* MWAITX: eax = hint 0xF (no deep state), ecx = 2 (timer on),
		 * ebx = the timeout in TSC cycles. */
		__asm__ __volatile__(".byte 0x0f, 0x01, 0xfb" :: "a"(0xF), "b"(delay), "c"(2));
		u64 end = rdtsc_ordered();
		if (end - start >= cycles)
			break;
		cycles -= (unsigned long)(end - start);
		start = end;
	}
}

static void (*delay_fn)(unsigned long) = delay_loop;

void use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

void use_mwaitx_delay(void)
{
	delay_fn = delay_mwaitx;
}

int read_current_timer(unsigned long *timer_value)
{
	if (delay_fn == delay_tsc) {
		*timer_value = (unsigned long)rdtsc();
		return 0;
	}
	return -1;
}

void __delay(unsigned long loops)
{
	delay_fn(loops);
}
EXPORT_SYMBOL(__delay);

/* The high half of a 32x32 product: (4 * xloops) is the fraction of a
 * second scaled by 2^34, lpj * HZ / 4 the loops per second scaled by
 * 2^-2, so the product's upper word is the loop count.  One unit is added
 * so that no delay is ever zero.  HZ / 4 is 62.5 here: the factor is
 * rounded up, as truncating it to 62 would make every delay 0.8 % short. */
unsigned long delay_xloops_to_loops(unsigned long xloops, unsigned long lpj)
{
	u32 a = (u32)(xloops * 4);
	u32 b = (u32)((lpj * HZ + 3) / 4);
	return (unsigned long)(((u64)a * b) >> 32) + 1;
}

void __const_udelay(unsigned long xloops)
{
	__delay(delay_xloops_to_loops(xloops, this_cpu_read(cpu_info.loops_per_jiffy)));
}
EXPORT_SYMBOL(__const_udelay);

void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * UDELAY_XLOOPS_PER_USEC);
}
EXPORT_SYMBOL(__udelay);

void udelay(unsigned long usecs)
{
	__udelay(usecs);
}
EXPORT_SYMBOL(udelay);

void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * NDELAY_XLOOPS_PER_NSEC);
}
EXPORT_SYMBOL(__ndelay);

KOVRA_END_DECLS
