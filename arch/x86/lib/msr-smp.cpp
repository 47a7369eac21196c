/*
 * MSR access on a chosen CPU or a set of CPUs.  The request lives on the
 * caller's stack and the worker runs on the target CPU, in interrupt
 * context; every call waits for it, so the request outlives the worker.
 */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <asm/msr.h>

KOVRA_BEGIN_DECLS

/* The element of this CPU when a per-CPU array was given, else the
 * request's own value. */
static struct msr *msr_target(struct msr_info *rv)
{
	return rv->msrs ? this_cpu_ptr(rv->msrs) : &rv->reg;
}

static void __rdmsr_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;
	struct msr *reg = msr_target(rv);

	rdmsr(rv->msr_no, reg->l, reg->h);
}

static void __wrmsr_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;
	struct msr *reg = msr_target(rv);

	wrmsr(rv->msr_no, reg->l, reg->h);
}

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	struct msr_info rv;
	int err;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	err = smp_call_function_single(cpu, __rdmsr_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	return err;
}

int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	struct msr_info rv;
	int err;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	err = smp_call_function_single(cpu, __rdmsr_on_cpu, &rv, 1);
	*q = rv.reg.q;
	return err;
}

int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	struct msr_info rv;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	return smp_call_function_single(cpu, __wrmsr_on_cpu, &rv, 1);
}

int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	struct msr_info rv;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.q = q;
	return smp_call_function_single(cpu, __wrmsr_on_cpu, &rv, 1);
}

/* The current CPU's own element is handled here, exactly once, with
 * preemption off; the others by cross-calls. */
static void __rwmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs,
			    void (*msr_func)(void *info))
{
	struct msr_info rv;
	int this_cpu, cpu;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.msrs = msrs;

	preempt_disable();
	this_cpu = smp_processor_id();
	if (cpumask_test_cpu(this_cpu, mask))
		msr_func(&rv);
	for_each_cpu(cpu, mask)
		if (cpu != this_cpu)
			smp_call_function_single(cpu, msr_func, &rv, 1);
	preempt_enable();
}

void rdmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __rdmsr_on_cpu);
}

void wrmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __wrmsr_on_cpu);
}

/* ------------------------------------------------------ checked forms */

static void __rdmsr_safe_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;

	rv->err = rdmsr_safe(rv->msr_no, &rv->reg.l, &rv->reg.h);
}

static void __wrmsr_safe_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;

	rv->err = wrmsr_safe(rv->msr_no, rv->reg.l, rv->reg.h);
}

/* The value is stored in any case: 0 after a fault. */
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	struct msr_info rv;
	int err;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	err = smp_call_function_single(cpu, __rdmsr_safe_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	return err ? err : rv.err;
}

int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	struct msr_info rv;
	int err;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	err = smp_call_function_single(cpu, __wrmsr_safe_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	struct msr_info rv;
	int err;

	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.q = q;
	err = smp_call_function_single(cpu, __wrmsr_safe_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	u32 low, high;
	int err = rdmsr_safe_on_cpu(cpu, msr_no, &low, &high);

	*q = (u64)high << 32 | low;
	return err;
}

/* ---------------------------------------------------- all registers */

static void __rdmsr_safe_regs_on_cpu(void *info)
{
	struct msr_regs_info *rv = (struct msr_regs_info *)info;

	rv->err = rdmsr_safe_regs(rv->regs);
}

static void __wrmsr_safe_regs_on_cpu(void *info)
{
	struct msr_regs_info *rv = (struct msr_regs_info *)info;

	rv->err = wrmsr_safe_regs(rv->regs);
}

int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	struct msr_regs_info rv;
	int err;

	rv.regs = regs;
	rv.err = -EIO;
	err = smp_call_function_single(cpu, __rdmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	struct msr_regs_info rv;
	int err;

	rv.regs = regs;
	rv.err = -EIO;
	err = smp_call_function_single(cpu, __wrmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

KOVRA_END_DECLS
