/* A module the VM tests load: it exports a symbol, takes a parameter, has
 * a static-branch site whose key is already enabled when it loads, an
 * exception-table entry and a per-CPU variable, and reports what it finds
 * in the kernel log for the tests to read.  It registers a bus with one
 * driver and a root device of its own, which link back to its
 * /sys/module directory.  "delay" keeps its init (and so the load)
 * waiting that many milliseconds; a negative "fail" is what the init then
 * returns, so that a load fails late. */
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
#include <kovra/device.h>
#include <kovra/timer.h>
#include <kovra/err.h>
#include <asm/asm.h>

KOVRA_BEGIN_DECLS

static int val;
module_param(val, int, 0644);
static int delay;
module_param(delay, int, 0444);
static int fail;
module_param(fail, int, 0444);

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

static struct bus_type kst_bus = { .name = "kst" };
static struct device_driver kst_driver = { .name = "kst_drv", .bus = &kst_bus,
					   .owner = THIS_MODULE };
static struct device *kst_root;

static int __init kst_devices(void)
{
	int err = bus_register(&kst_bus);

	if (err)
		return err;
	err = driver_register(&kst_driver);
	if (err)
		goto out_bus;
	kst_root = root_device_register("kst_root");
	if (IS_ERR(kst_root)) {
		err = (int)PTR_ERR(kst_root);
		goto out_driver;
	}
	return 0;
out_driver:
	driver_unregister(&kst_driver);
out_bus:
	bus_unregister(&kst_bus);
	return err;
}

static int __init kst_init(void)
{
	const struct jump_entry *site = THIS_MODULE->jump_entries;
	int mine, err;

	if (delay > 0)
		msleep((unsigned int)delay);
	if (fail < 0)
		return fail;
	err = kst_devices();
	if (err)
		return err;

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
	root_device_unregister(kst_root);
	driver_unregister(&kst_driver);
	bus_unregister(&kst_bus);
	pr_info("kst_mod: exit\n");
}

module_init(kst_init);
module_exit(kst_exit);

KOVRA_END_DECLS
