/* Self-tests of the runtime services on the real image: warnings and the
 * taint string through a capture console, NMI-context messages and their
 * flush, notifier and die chains, the sorted exception table, the bug
 * table's records, text ranges, the panic parameters and the "oops"
 * option, dynamic debug switching a pr_debug site, and an NMI back trace
 * of this CPU.
 *
 * "kselftest.panic" on the command line makes the image panic at the late
 * initcall level instead, for the run that checks the panic path ends the
 * machine. */
#define MODULE_PARAM_PREFIX "kselftest."

#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/console.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/init.h>
#include <kovra/kdebug.h>
#include <kovra/kselftest.h>
#include <kovra/moduleparam.h>
#include <kovra/nmi.h>
#include <kovra/notifier.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/printk_nmi.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/taint.h>
#include <kovra/dynamic_debug.h>
#include <asm/sections.h>
#include "../../kernel/printk/internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- requested panic */

static bool kst_panic;
module_param_named(panic, kst_panic, bool, 0);

static int __init kst_panic_on_request(void)
{
	if (kst_panic)
		panic("kselftest.panic: panic on request");
	return 0;
}
late_initcall(kst_panic_on_request);

/* -------------------------------------------------------- capture console */

static char rt_captured[16384];
static size_t rt_captured_len;

static void rt_capture_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(rt_captured) - 1 - rt_captured_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(rt_captured + rt_captured_len, text, len);
	rt_captured_len += len;
	rt_captured[rt_captured_len] = '\0';
}

static void rt_capture_reset(void)
{
	rt_captured_len = 0;
	rt_captured[0] = '\0';
}

static struct console rt_capture_console = {
	.name = "rtcap",
	.write = rt_capture_write,
	.index = -1,
};

/* Next to the command line's consoles, without becoming the primary. */
static void rt_capture_start(void)
{
	int selected = selected_console, preferred = preferred_console;

	selected_console = -1;
	preferred_console = -1;
	register_console(&rt_capture_console);
	selected_console = selected;
	preferred_console = preferred;
	rt_capture_reset();
}

static void rt_capture_stop(void)
{
	unregister_console(&rt_capture_console);
}

static int rt_count(const char *text, const char *what)
{
	int n = 0;

	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

/* ---------------------------------------------------------------- warnings */

static int rt_warn_line;

static noinline bool rt_warn_once(bool cond)
{
	rt_warn_line = __LINE__ + 1;
	return WARN_ON_ONCE(cond);
}

KSELFTEST(runtime_warn_on_once_prints_once_and_taints)
{
	char where[96];

	KT_EXPECT_WARNING("tests/kernel/runtime_test");
	rt_capture_start();
	KT_EXPECT(!rt_warn_once(false));
	KT_EXPECT(rt_warn_once(true));
	KT_EXPECT(rt_warn_once(true));
	KT_EXPECT_EQ(rt_count(rt_captured, "------------[ cut here ]------------\n"), 1);
	snprintf(where, sizeof(where), "WARNING: CPU: %d PID: 0 at tests/kernel/runtime_test:%d ",
		 smp_processor_id(), rt_warn_line);
	KT_EXPECT(strstr(rt_captured, where) != nullptr);
	KT_EXPECT(strstr(rt_captured, "---[ end trace ") != nullptr);

	/* The warning's taint: W in the ninth place after the label. */
	const char *t = print_tainted();
	KT_EXPECT(strncmp(t, "Tainted: ", 9) == 0);
	KT_EXPECT_EQ(t[9 + 8], 'W');
	KT_EXPECT(test_taint(TAINT_WARN));

	/* Later reports carry it. */
	rt_capture_reset();
	dump_stack();
	KT_EXPECT(strstr(rt_captured, t) != nullptr);
	rt_capture_stop();
}

/* -------------------------------------------------------------------- NMI */

static int rt_nmi_printf(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_nmi(fmt, args);
	va_end(args);
	return r;
}

KSELFTEST(runtime_nmi_messages_wait_for_the_flush)
{
	static char big[8201];
	unsigned long flags;

	/* As in a real NMI, nothing may flush the buffers behind the test's
	 * back: the self-IPI of the flush work waits until the end. */
	local_irq_save(flags);
	rt_capture_start();
	printk_nmi_enter();
	printk(KERN_WARNING "kst-nmi: first %d\n", 1);
	printk(KERN_WARNING "kst-nmi: second\n");
	printk_nmi_exit();
	KT_EXPECT(strstr(rt_captured, "kst-nmi") == nullptr);

	printk_nmi_flush();
	const char *first = strstr(rt_captured, "kst-nmi: first 1\n");
	const char *second = strstr(rt_captured, "kst-nmi: second\n");
	KT_EXPECT(first != nullptr);
	KT_EXPECT(second != nullptr);
	KT_EXPECT(first < second);
	/* Two records: each line has its own timestamp. */
	KT_EXPECT(first && first[-2] == ']' && second && second[-2] == ']');

	/* A flush of empty buffers prints nothing. */
	rt_capture_reset();
	printk_nmi_flush();
	KT_EXPECT_EQ(rt_captured_len, 0);

	/* A message too long for the buffer is cut; the next is lost and
	 * reported by the next ordinary message. */
	memset(big, 'y', 8200);
	big[8200] = '\0';
	KT_EXPECT_EQ(rt_nmi_printf("%s", big), 8200);
	KT_EXPECT_EQ(rt_nmi_printf("kst-nmi: lost\n"), 0);
	printk_nmi_flush();
	KT_EXPECT(strstr(rt_captured, "yyyyyyyy") != nullptr);
	KT_EXPECT(strstr(rt_captured, "kst-nmi: lost") == nullptr);
	printk(KERN_WARNING "kst-nmi: after\n");
	KT_EXPECT(strstr(rt_captured, "BAD LUCK: lost 1 message(s) from NMI context!") != nullptr);
	/* The buffer is usable again. */
	KT_EXPECT_EQ(rt_nmi_printf("kst-nmi: again\n"), 15);
	printk_nmi_flush();
	KT_EXPECT(strstr(rt_captured, "kst-nmi: again\n") != nullptr);
	rt_capture_stop();
	local_irq_restore(flags);
}

static void rt_raise_none(cpumask_t *mask) {}

KSELFTEST(runtime_nmi_backtrace_of_this_cpu)
{
	cpumask_t mask = {};
	char line[48];

	cpumask_set_cpu(smp_processor_id(), &mask);
	rt_capture_start();
	nmi_trigger_cpumask_backtrace(&mask, false, rt_raise_none);
	snprintf(line, sizeof(line), "NMI backtrace for cpu %d\n", smp_processor_id());
	KT_EXPECT(strstr(rt_captured, line) != nullptr);
	/* Nothing was left to send. */
	KT_EXPECT(strstr(rt_captured, "Sending NMI") == nullptr);

	rt_capture_reset();
	nmi_trigger_cpumask_backtrace(&mask, true, rt_raise_none);
	KT_EXPECT(strstr(rt_captured, "NMI backtrace") == nullptr);
	rt_capture_stop();
}

/* -------------------------------------------------------------- notifiers */

static char rt_order[8];
static int rt_order_len;

static int rt_note(struct notifier_block *nb, unsigned long action, void *data)
{
	rt_order[rt_order_len++] = (char)('a' + nb->priority + 1);
	return nb->priority == 1 && action == 2 ? NOTIFY_STOP : NOTIFY_OK;
}

static int rt_die(struct notifier_block *nb, unsigned long action, void *data)
{
	struct die_args *args = (struct die_args *)data;

	return action == DIE_OOPS && args->trapnr == 77 && !strcmp(args->str, "kst") ? NOTIFY_STOP
										       : NOTIFY_DONE;
}

KSELFTEST(runtime_notifier_chains)
{
	static ATOMIC_NOTIFIER_HEAD(chain);
	static struct notifier_block low = { rt_note, nullptr, -1 };
	static struct notifier_block mid = { rt_note, nullptr, 1 };
	static struct notifier_block high = { rt_note, nullptr, 3 };
	static struct notifier_block die_nb = { rt_die, nullptr, 0 };

	KT_EXPECT_EQ(atomic_notifier_chain_register(&chain, &low), 0);
	KT_EXPECT_EQ(atomic_notifier_chain_register(&chain, &high), 0);
	KT_EXPECT_EQ(atomic_notifier_chain_register(&chain, &mid), 0);

	rt_order_len = 0;
	KT_EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_OK);
	rt_order[rt_order_len] = '\0';
	KT_EXPECT_STREQ(rt_order, "eca");

	rt_order_len = 0;
	KT_EXPECT_EQ(atomic_notifier_call_chain(&chain, 2, nullptr), NOTIFY_STOP);
	rt_order[rt_order_len] = '\0';
	KT_EXPECT_STREQ(rt_order, "ec");

	KT_EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &mid), 0);
	KT_EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &mid), -ENOENT);
	KT_EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &low), 0);
	KT_EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &high), 0);
	KT_EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);

	KT_EXPECT_EQ(register_die_notifier(&die_nb), 0);
	KT_EXPECT_EQ(notify_die(DIE_OOPS, "kst", nullptr, 0, 77, 11), NOTIFY_STOP);
	KT_EXPECT_EQ(notify_die(DIE_OOPS, "other", nullptr, 0, 77, 11), NOTIFY_DONE);
	KT_EXPECT_EQ(unregister_die_notifier(&die_nb), 0);
	KT_EXPECT_EQ(notify_die(DIE_OOPS, "kst", nullptr, 0, 77, 11), NOTIFY_DONE);
}

/* ------------------------------------------------ tables and text ranges */

KSELFTEST(runtime_exception_table_sorted_at_boot)
{
	const struct exception_table_entry *e;
	size_t num = __stop___ex_table - __start___ex_table;

	for (size_t i = 1; i < num; i++)
		KT_EXPECT(ex_to_insn(&__start___ex_table[i - 1]) <= ex_to_insn(&__start___ex_table[i]));
	for (size_t i = 0; i < num; i++) {
		e = search_exception_tables(ex_to_insn(&__start___ex_table[i]));
		KT_EXPECT(e != nullptr && ex_to_insn(e) == ex_to_insn(&__start___ex_table[i]));
	}
	KT_EXPECT(search_exception_tables((unsigned long)print_tainted) == nullptr);
}

KSELFTEST(runtime_bug_table_records)
{
	size_t num = __stop___bug_table - __start___bug_table;

	/* The image uses BUG_ON. */
	KT_EXPECT(num > 0);
	for (struct bug_entry *b = __start___bug_table; b < __stop___bug_table; b++) {
		const u8 *insn = (const u8 *)bug_addr(b);
		const char *file = bug_file(b);
		size_t len = strlen(file);

		KT_EXPECT(core_kernel_text((unsigned long)insn));
		KT_EXPECT(insn[0] == 0x0f && insn[1] == 0x0b);
		KT_EXPECT(len > 4 && (!strcmp(file + len - 4, ".cpp") || !strcmp(file + len - 2, ".h")));
		KT_EXPECT(b->line > 0);
		KT_EXPECT(find_bug((unsigned long)insn) == b);
	}
	KT_EXPECT(find_bug((unsigned long)print_tainted) == nullptr);
	/* No BUG instruction there: not a bug. */
	KT_EXPECT_EQ(report_bug((unsigned long)print_tainted, nullptr), BUG_TRAP_TYPE_NONE);
}

static int rt_data_word = 5;

static int __init rt_init_function(void)
{
	return rt_data_word;
}

KSELFTEST(runtime_kernel_text_and_data)
{
	KT_EXPECT(system_state == SYSTEM_BOOTING);
	KT_EXPECT(core_kernel_text((unsigned long)print_tainted));
	KT_EXPECT(kernel_text_address((unsigned long)print_tainted));
	KT_EXPECT(func_ptr_is_kernel_text((void *)print_tainted));
	KT_EXPECT(!core_kernel_text((unsigned long)&rt_data_word));
	KT_EXPECT(core_kernel_data((unsigned long)&rt_data_word));
	KT_EXPECT(!core_kernel_data((unsigned long)print_tainted));
	/* Start-up code, while start-up lasts. */
	KT_EXPECT(core_kernel_text((unsigned long)rt_init_function));
	KT_EXPECT(__kernel_text_address((unsigned long)rt_init_function));
	KT_EXPECT(!kernel_text_address(0x1000));
}

/* ------------------------------------------------- parameters and options */

KSELFTEST(runtime_panic_parameters_and_oops_option)
{
	int saved_timeout = panic_timeout, saved_pause = pause_on_oops;
	int saved_on_oops = panic_on_oops;
	char args[] = "panic=7 pause_on_oops=3 crash_kexec_post_notifiers";
	char *err;

	err = parse_args("kst", args, __start___param, __stop___param - __start___param, -1, -1,
			 nullptr, nullptr);
	KT_EXPECT(err == nullptr);
	KT_EXPECT_EQ(panic_timeout, 7);
	KT_EXPECT_EQ(pause_on_oops, 3);
	KT_EXPECT(crash_kexec_post_notifiers);
	panic_timeout = saved_timeout;
	pause_on_oops = saved_pause;
	crash_kexec_post_notifiers = false;

	const struct obs_kernel_param *oops = nullptr;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (p->early && !strcmp(p->str, "oops"))
			oops = p;
	KT_EXPECT(oops != nullptr);
	if (oops) {
		char other[] = "continue", panic_word[] = "panic";

		panic_on_oops = 0;
		KT_EXPECT_EQ(oops->setup_func(nullptr), -EINVAL);
		KT_EXPECT_EQ(oops->setup_func(other), 0);
		KT_EXPECT_EQ(panic_on_oops, 0);
		KT_EXPECT_EQ(oops->setup_func(panic_word), 0);
		KT_EXPECT_EQ(panic_on_oops, 1);
		panic_on_oops = saved_on_oops;
	}
}

/* ----------------------------------------------------------- dynamic debug */

static noinline void rt_ddebug_site(int v)
{
	pr_debug("kst-ddebug: value %d\n", v);
}

KSELFTEST(runtime_dynamic_debug_switches_a_site)
{
	bool saved_ignore = ignore_loglevel;
	char on[] = "file runtime_test.cpp func rt_ddebug_site +p";
	char prefix[] = "module runtime_test func rt_ddebug_site =pf";
	char off[] = "module runtime_test func rt_ddebug_site -p";

	ignore_loglevel = true;
	rt_capture_start();
	rt_ddebug_site(0);
	KT_EXPECT(strstr(rt_captured, "kst-ddebug") == nullptr);

	KT_EXPECT_EQ(ddebug_exec_queries(on, nullptr), 1);
	rt_ddebug_site(1);
	KT_EXPECT(strstr(rt_captured, "] kst-ddebug: value 1\n") != nullptr);

	KT_EXPECT_EQ(ddebug_exec_queries(prefix, nullptr), 1);
	rt_ddebug_site(2);
	KT_EXPECT(strstr(rt_captured, "] rt_ddebug_site: kst-ddebug: value 2\n") != nullptr);

	KT_EXPECT_EQ(ddebug_exec_queries(off, nullptr), 1);
	rt_ddebug_site(3);
	KT_EXPECT(strstr(rt_captured, "value 3") == nullptr);
	rt_capture_stop();
	ignore_loglevel = saved_ignore;
}

KOVRA_END_DECLS
