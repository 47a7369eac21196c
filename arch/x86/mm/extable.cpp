/*
 * Exception-table fix-ups.  A kernel instruction that may fault (a user
 * access, a probe of kernel memory, an MSR access) carries an entry naming
 * where execution resumes and which handler prepares the resumption; a
 * fault at such an instruction becomes an error code instead of an oops.
 */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#ifndef KOVRA_HOST
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#endif
#include <asm/setup.h>
#include <asm/stacktrace.h>

KOVRA_BEGIN_DECLS

bool ex_handler_default(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	regs->ip = ex_fixup_addr(fixup);
	return true;
}
/* Modules' table entries name the handlers too. */
EXPORT_SYMBOL(ex_handler_default);

/* The fix-up code learns which exception it was from the saved AX. */
bool ex_handler_fault(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	regs->ax = trapnr;
	regs->ip = ex_fixup_addr(fixup);
	return true;
}
EXPORT_SYMBOL_GPL(ex_handler_fault);

bool ex_handler_ext(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	current_thread()->uaccess_err = 1;
	regs->ip = ex_fixup_addr(fixup);
	return true;
}
EXPORT_SYMBOL(ex_handler_ext);

bool ex_handler_rdmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs,
			     int trapnr)
{
	static bool warned;

	if (!warned) {
		warned = true;
		printk(KERN_WARNING "unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pF)\n",
		       (unsigned int)regs->cx, regs->ip, (void *)regs->ip);
		show_stack_regs(regs);
	}
	/* The read yields 0. */
	regs->ax = 0;
	regs->dx = 0;
	regs->ip = ex_fixup_addr(fixup);
	return true;
}

bool ex_handler_wrmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs,
			     int trapnr)
{
	static bool warned;

	if (!warned) {
		warned = true;
		printk(KERN_WARNING "unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pF)\n",
		       (unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
		       (void *)regs->ip);
		show_stack_regs(regs);
	}
	regs->ip = ex_fixup_addr(fixup);
	return true;
}

bool ex_has_fault_handler(unsigned long ip)
{
	const struct exception_table_entry *e = search_exception_tables(ip);

	return e && ex_fixup_handler(e) == ex_handler_fault;
}

int fixup_exception(struct pt_regs *regs, int trapnr)
{
	const struct exception_table_entry *e = search_exception_tables(regs->ip);

	if (!e)
		return 0;
	return ex_fixup_handler(e)(e, regs, trapnr);
}

#ifndef KOVRA_HOST
/* Processors that keep a stale base for a null selector get the user data
 * selector first, so that the base really changes. */
bool ex_handler_clear_fs(const struct exception_table_entry *fixup, struct pt_regs *regs,
			 int trapnr)
{
	/* The bug word follows the 18 capability words; bit 9 of it. */
	if (boot_cpu_data.x86_capability[18] & (1u << 9))
		__asm__ __volatile__("movl %0, %%fs" :: "r"(0x2bU));
	__asm__ __volatile__("movl %0, %%fs" :: "r"(0U));
	return ex_handler_default(fixup, regs, trapnr);
}


/* Before the trap handlers exist, a fault is either fixed up or fatal. */
void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	/* Ignore early NMIs. */
	if (trapnr == X86_TRAP_NMI)
		return;
	if (early_recursion_flag > 2)
		goto halt_loop;
	if (regs->cs == __KERNEL_CS && fixup_exception(regs, trapnr))
		return;

	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n",
		     trapnr, regs->cs, regs->ip, regs->orig_ax, read_cr2());
	show_regs(regs);
halt_loop:
	for (;;)
		native_halt();
}
#endif

KOVRA_END_DECLS
