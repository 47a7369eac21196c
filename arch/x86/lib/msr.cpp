/*
 * MSR access on the current CPU through the checked accessors, the bit
 * flips, the per-CPU value arrays, and the MSR trace events.
 */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <asm/msr.h>
#include <asm/trace_events.h>

KOVRA_BEGIN_DECLS

struct msr *msrs_alloc(void)
{
	struct msr *msrs = (struct msr *)__alloc_percpu(sizeof(struct msr), 8);

	if (!msrs) {
		pr_warn("%s: error allocating msrs\n", __func__);
		return nullptr;
	}
	return msrs;
}

void msrs_free(struct msr *msrs)
{
	free_percpu(msrs);
}

/* m is written only on success. */
int msr_read(u32 msr, struct msr *m)
{
	u64 val;
	int err = rdmsrl_safe(msr, &val);

	if (!err)
		m->q = val;
	return err;
}

int msr_write(u32 msr, struct msr *m)
{
	return wrmsrl_safe(msr, m->q);
}

static int __flip_bit(u32 msr, u8 bit, bool set)
{
	struct msr m, m1;
	int err;

	if (bit > 63)
		return -EINVAL;

	err = msr_read(msr, &m);
	if (err)
		return err;

	m1 = m;
	if (set)
		m1.q |= 1ULL << bit;
	else
		m1.q &= ~(1ULL << bit);
	if (m1.q == m.q)
		return 0;

	err = msr_write(msr, &m1);
	if (err)
		return err;
	return 1;
}

int msr_set_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, true);
}

int msr_clear_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, false);
}

/* ------------------------------------------------------- trace events */

struct tracepoint __tracepoint_read_msr = { "read_msr", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_write_msr = { "write_msr", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_rdpmc = { "rdpmc", STATIC_KEY_INIT_FALSE };

/* A CPU on its way up or down must not enter the tracing code. */
void do_trace_read_msr(unsigned int msr, u64 val, int failed)
{
	if (static_key_false(&__tracepoint_read_msr.key) && cpu_online(raw_smp_processor_id()))
		trace_read_msr(msr, val, failed);
}

void do_trace_write_msr(unsigned int msr, u64 val, int failed)
{
	if (static_key_false(&__tracepoint_write_msr.key) && cpu_online(raw_smp_processor_id()))
		trace_write_msr(msr, val, failed);
}

void do_trace_rdpmc(unsigned int counter, u64 val, int failed)
{
	if (static_key_false(&__tracepoint_rdpmc.key) && cpu_online(raw_smp_processor_id()))
		trace_rdpmc(counter, val, failed);
}

KOVRA_END_DECLS
