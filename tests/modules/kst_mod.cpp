/* A module the VM tests load: it exports a symbol, takes a parameter, has
 * a static-branch site whose key is already enabled when it loads, an
 * exception-table entry and a per-CPU variable, and reports what it finds
 * in the kernel log for the tests to read. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/moduleparam.h>
#include <kovra/jump_label.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/module_record.h>
#include <asm/asm.h>

KOVRA_BEGIN_DECLS

static int val;
module_param(val, int, 0644);

/* Enabled as built, but its site is laid out as a NOP: the loader has to
 * switch the site to its jump. */
static struct static_key_false kst_key = { { { 1 }, JUMP_TYPE_FALSE, nullptr } };

/* Every CPU's copy starts with the file's contents. */
static DEFINE_PER_CPU(int, kst_pcpu) = 42;

int kst_mod_value(void)
{
	return val;
}
EXPORT_SYMBOL(kst_mod_value);

static noinline bool kst_branch(void)
{
	if (static_branch_unlikely(&kst_key))
		return true;
	return false;
}

/* A read of a non-canonical address faults; the fix-up resumes after it
 * with -14 in the result. */
static noinline int kst_fault(void)
{
	int ret = 0;

	__asm__ volatile("1:\tmovl (%1), %0\n"
			 "2:\n"
			 ".pushsection .fixup, \"ax\"\n"
			 "3:\tmovl $-14, %0\n"
			 "\tjmp 2b\n"
			 ".popsection\n"
			 _ASM_EXTABLE(1b, 3b)
			 : "+r"(ret)
			 : "r"(0x8000000000000000UL)
			 : "memory");
	return ret;
}

static int __init kst_init(void)
{
	const struct jump_entry *site = THIS_MODULE->jump_entries;
	int mine;

	preempt_disable();
	mine = this_cpu_read(kst_pcpu) == 42;
	this_cpu_write(kst_pcpu, 43);
	mine = mine && this_cpu_read(kst_pcpu) == 43;
	preempt_enable();

	pr_info("kst_mod: val=%d site=%02x branch=%d fault=%d percpu=%d\n", val,
		site ? *(const u8 *)site->code : 0, kst_branch(), kst_fault(), mine);
	WARN_ON(val == 7);
	return 0;
}

static void __exit kst_exit(void)
{
	pr_info("kst_mod: exit\n");
}

module_init(kst_init);
module_exit(kst_exit);

KOVRA_END_DECLS
