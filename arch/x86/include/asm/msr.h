/*
 * Model-specific registers.
 *
 * The native accessors are single RDMSR/WRMSR/RDPMC instructions with an
 * exception-table entry: the unchecked forms let the fault handler warn
 * once and go on (a read yields 0), the safe forms turn a fault into
 * -EIO.  Everything else goes through the paravirtual table's MSR slots.
 */
#ifndef ASM_X86_MSR_H
#define ASM_X86_MSR_H

#include <kovra/types.h>
#include <kovra/errno.h>
#include <kovra/jump_label.h>
#include <kovra/tracepoint-defs.h>
#include <asm/asm.h>
#include <asm/msr-index.h>

struct msr {
	union {
		struct {
			u32 l;
			u32 h;
		};
		u64 q;
	};
};
static_assert(sizeof(struct msr) == 8);

/* A request carried to the CPU that performs the access. */
struct msr_info {
	u32 msr_no;
	struct msr reg;
	struct msr *msrs;	/* per-CPU values, or null */
	int err;
};

/* RDMSR/WRMSR with all general registers: regs holds EAX, ECX, EDX, EBX,
 * ESP (unused), EBP, ESI, EDI. */
struct msr_regs_info {
	u32 *regs;
	int err;
};

struct cpumask;

KOVRA_BEGIN_DECLS
/* The MSR trace events. */
extern struct tracepoint __tracepoint_read_msr;
extern struct tracepoint __tracepoint_write_msr;
extern struct tracepoint __tracepoint_rdpmc;

void do_trace_read_msr(unsigned int msr, u64 val, int failed);
void do_trace_write_msr(unsigned int msr, u64 val, int failed);
void do_trace_rdpmc(unsigned int msr, u64 val, int failed);

#define msr_tracepoint_active(t)	static_key_false(&(t).key)

#define EAX_EDX_VAL(low, high)		((u64)(low) | ((u64)(high) << 32))

static inline u64 native_read_msr(unsigned int msr)
{
	u32 low, high;

	__asm__ __volatile__("1: rdmsr\n"
			     "2:\n"
			     _ASM_EXTABLE_HANDLE(1b, 2b, ex_handler_rdmsr_unsafe)
			     : "=a"(low), "=d"(high) : "c"(msr));
	if (msr_tracepoint_active(__tracepoint_read_msr))
		do_trace_read_msr(msr, EAX_EDX_VAL(low, high), 0);
	return EAX_EDX_VAL(low, high);
}

/* A fault leaves EAX and EDX as they were (0) and skips the clearing of
 * the error, so the fault path costs no code of its own. */
static inline u64 native_read_msr_safe(unsigned int msr, int *err)
{
	u32 low = 0, high = 0;
	int e;

	__asm__ __volatile__("movl %[fault], %[err]\n"
			     "1: rdmsr\n"
			     "   xorl %[err], %[err]\n"
			     "2:\n"
			     _ASM_EXTABLE(1b, 2b)
			     : [err] "=&r"(e), "+a"(low), "+d"(high)
			     : "c"(msr), [fault] "i"(-EIO));
	*err = e;
	if (msr_tracepoint_active(__tracepoint_read_msr))
		do_trace_read_msr(msr, EAX_EDX_VAL(low, high), e);
	return EAX_EDX_VAL(low, high);
}

static inline void native_write_msr(unsigned int msr, u32 low, u32 high)
{
	__asm__ __volatile__("1: wrmsr\n"
			     "2:\n"
			     _ASM_EXTABLE_HANDLE(1b, 2b, ex_handler_wrmsr_unsafe)
			     : : "c"(msr), "a"(low), "d"(high) : "memory");
	if (msr_tracepoint_active(__tracepoint_write_msr))
		do_trace_write_msr(msr, EAX_EDX_VAL(low, high), 0);
}

static inline int native_write_msr_safe(unsigned int msr, u32 low, u32 high)
{
	int err;

	__asm__ __volatile__("movl %[fault], %[err]\n"
			     "1: wrmsr\n"
			     "   xorl %[err], %[err]\n"
			     "2:\n"
			     _ASM_EXTABLE(1b, 2b)
			     : [err] "=&r"(err)
			     : "c"(msr), "a"(low), "d"(high), [fault] "i"(-EIO)
			     : "memory");
	if (msr_tracepoint_active(__tracepoint_write_msr))
		do_trace_write_msr(msr, EAX_EDX_VAL(low, high), err);
	return err;
}

static inline u64 native_read_pmc(int counter)
{
	u32 low, high;

	__asm__ __volatile__("rdpmc" : "=a"(low), "=d"(high) : "c"(counter));
	if (msr_tracepoint_active(__tracepoint_rdpmc))
		do_trace_rdpmc(counter, EAX_EDX_VAL(low, high), 0);
	return EAX_EDX_VAL(low, high);
}

KOVRA_END_DECLS

#include <asm/paravirt.h>

/* ------------------------------------------- through the paravirtual table */

KOVRA_BEGIN_DECLS

#define rdmsr(msr, val1, val2)						\
	do {								\
		u64 _l = paravirt_read_msr(msr);			\
		(val1) = (u32)_l;					\
		(val2) = (u32)(_l >> 32);				\
	} while (0)

#define rdmsrl(msr, val)	((val) = paravirt_read_msr(msr))

static inline void wrmsr(unsigned int msr, u32 low, u32 high)
{
	paravirt_write_msr(msr, low, high);
}

static inline void wrmsrl(unsigned int msr, u64 val)
{
	wrmsr(msr, (u32)val, (u32)(val >> 32));
}

static inline int wrmsr_safe(unsigned int msr, u32 low, u32 high)
{
	return paravirt_write_msr_safe(msr, low, high);
}

static inline int wrmsrl_safe(unsigned int msr, u64 val)
{
	return wrmsr_safe(msr, (u32)val, (u32)(val >> 32));
}

/* 0 with the value, or -EIO (the value then 0). */
#define rdmsr_safe(msr, a, b)						\
	({								\
		int _err;						\
		u64 _l = paravirt_read_msr_safe(msr, &_err);		\
		(*a) = (u32)_l;						\
		(*b) = (u32)(_l >> 32);					\
		_err;							\
	})

static inline int rdmsrl_safe(unsigned int msr, u64 *p)
{
	int err;

	*p = paravirt_read_msr_safe(msr, &err);
	return err;
}

#define rdpmc(counter, low, high)					\
	do {								\
		u64 _l = paravirt_read_pmc(counter);			\
		(low) = (u32)_l;					\
		(high) = (u32)(_l >> 32);				\
	} while (0)

#define rdpmcl(counter, val)	((val) = paravirt_read_pmc(counter))

/* The current CPU, all registers. */
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);

/* The current CPU, with a checked read; the bit forms return a negative
 * error, 0 when the bit already had the value, 1 when the MSR changed. */
int msr_read(u32 msr, struct msr *m);
int msr_write(u32 msr, struct msr *m);
int msr_set_bit(u32 msr, u8 bit);
int msr_clear_bit(u32 msr, u8 bit);

/* One CPU, by a cross-call that waits; the cross-call's error when the
 * CPU cannot be reached. */
int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q);
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q);
int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);
int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);

/* A set of CPUs, each with its own element of a per-CPU array. */
void rdmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs);
void wrmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs);
struct msr *msrs_alloc(void);
void msrs_free(struct msr *msrs);
KOVRA_END_DECLS

#endif
