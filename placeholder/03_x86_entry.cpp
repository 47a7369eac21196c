/* x86 entry, exceptions and task context: the parts that are not built yet.
 *
 * A stopped CPU halts for ever.
 *
 * The instruction decoder: not built yet.  A record is prepared for
 * decoding, but no stage decodes anything: every part stays not got and
 * the length 0, so a caller sees an instruction it cannot decode. */
#include <kovra/timekeeper_internal.h>
#include <asm/delay.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/xstate.h>
#include <asm/vdso.h>
#include <asm/irq.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/pgtable_types.h>
#include <kovra/nmi.h>
#include <asm/paravirt.h>
#include <asm/mmu_context.h>
#include <kovra/mm_types.h>
#include <kovra/string.h>
#include <asm/insn.h>

KOVRA_BEGIN_DECLS

DECLARE_PER_CPU(char[EXCEPTION_STACKS_SIZE], exception_stacks);

/* No CPU's APIC id has been read: every entry is the "none" value, so the
 * NUMA set-up finds no node through APIC ids. */
struct early_apicid_map {
	u16 map[NR_CPUS];
};

struct early_acpiid_map {
	u32 map[NR_CPUS];
};

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct thread_struct;

struct qspinlock;

struct cpumask;

struct mm_struct;

KOVRA_BEGIN_DECLS


/* The trace IDT is never switched to. */
int trace_idt_ctr;
struct desc_ptr trace_idt_descr;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64)
{
	if (buf_len > MAX_INSN_SIZE)
		buf_len = MAX_INSN_SIZE;
	memset(insn, 0, sizeof(*insn));
	insn->kaddr = (const u8 *)kaddr;
	insn->end_kaddr = insn->kaddr + buf_len;
	insn->next_byte = insn->kaddr;
	insn->x86_64 = x86_64 ? 1 : 0;
	insn->opnd_bytes = 4;
	insn->addr_bytes = x86_64 ? 8 : 4;
}

void insn_get_prefixes(struct insn *insn) {}
void insn_get_opcode(struct insn *insn) {}
void insn_get_modrm(struct insn *insn) {}
void insn_get_sib(struct insn *insn) {}
void insn_get_displacement(struct insn *insn) {}
void insn_get_immediate(struct insn *insn) {}
void insn_get_length(struct insn *insn) {}

KOVRA_END_DECLS
