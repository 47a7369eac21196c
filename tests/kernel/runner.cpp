/* Runs the in-kernel self-tests of the test image and reports TAP lines. */
#define MODULE_PARAM_PREFIX "kselftest."

#include <kovra/glob.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/tlbflush.h>
#include "bench.h"

KOVRA_BEGIN_DECLS

bool kselftest_check(struct kselftest_ctx *ctx, bool ok, const char *expr, const char *file, int line)
{
	if (!ok) {
		ctx->failures++;
		printk(KERN_ERR "# %s: %s:%d: check failed: %s\n", ctx->name, file, line, expr);
	}
	return ok;
}

bool kselftest_checkf(struct kselftest_ctx *ctx, bool ok, const char *file, int line, const char *fmt, ...)
{
	if (!ok) {
		char msg[256];
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(msg, sizeof(msg), fmt, ap);
		va_end(ap);
		ctx->failures++;
		printk(KERN_ERR "# %s: %s:%d: check failed: %s\n", ctx->name, file, line, msg);
	}
	return ok;
}

void kselftest_skip(struct kselftest_ctx *ctx, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(ctx->skip, sizeof(ctx->skip), fmt, ap);
	va_end(ap);
	/* An empty reason would read as a pass. */
	if (!ctx->skip[0])
		strscpy(ctx->skip, "no reason given", sizeof(ctx->skip));
}

void kselftest_expect_warning(struct kselftest_ctx *ctx, const char *where)
{
	printk(KERN_ERR "# %s: expects a warning at %s\n", ctx->name, where);
}

void kselftest_expect_report(struct kselftest_ctx *ctx, const char *text)
{
	printk(KERN_ERR "# %s: expects a report \"%s\"\n", ctx->name, text);
}

/* Numbers continue from the tests of start-up to those of the sealed
 * kernel; the plan line comes last. */
static int kst_number;

/* "kselftest.only=PATTERN": only the tests whose names match the shell
 * pattern run, and the plan counts only them. */
static char *kst_only;
module_param_named(only, kst_only, charp, 0);

bool kselftest_selected(void)
{
	return kst_only != nullptr;
}

static int run_tests(struct kselftest *start, struct kselftest *end)
{
	int failed = 0;

	for (struct kselftest *t = start; t < end; t++) {
		struct kselftest_ctx ctx = { t->name, 0, {} };
		bool irqs_off = irqs_disabled();

		if (kst_only && !glob_match(kst_only, t->name))
			continue;
		kst_number++;
		t->fn(&ctx);
		/* A test that leaves the interrupt flag changed would make every
		 * later one run in the wrong context. */
		if (irqs_disabled() != irqs_off) {
			printk(KERN_ERR "# %s: returned with interrupts %s\n", t->name,
			       irqs_off ? "enabled" : "disabled");
			ctx.failures++;
			if (irqs_off)
				local_irq_disable();
			else
				local_irq_enable();
		}
		/* The CPU's record of its address space must be the one the
		 * runner holds: the next switch back to that space trusts it. */
		{
			unsigned long flags;
			struct mm_struct *loaded;

			local_irq_save(flags);
			loaded = this_cpu_read(cpu_tlbstate.active_mm);
			if (loaded != current->active_mm) {
				printk(KERN_ERR "# %s: left this CPU on another address space\n",
				       t->name);
				ctx.failures++;
				switch_mm_irqs_off(loaded, current->active_mm, current);
			}
			local_irq_restore(flags);
		}
		if (ctx.failures) {
			failed++;
			printk(KERN_ERR "not ok %d %s\n", kst_number, t->name);
		} else if (ctx.skip[0]) {
			printk(KERN_ERR "ok %d %s # SKIP %s\n", kst_number, t->name, ctx.skip);
		} else {
			printk(KERN_ERR "ok %d %s\n", kst_number, t->name);
		}
	}
	return failed;
}

/* A benchmark run measures instead of testing: it runs on the sealed
 * kernel, as the system would run, and prints no TAP lines. */
int kselftest_run(void)
{
	if (kbench_requested())
		return 0;
	printk(KERN_ERR "# kernel self-tests\n");
	return run_tests(__kselftest_start, __kselftest_end);
}

int kselftest_run_late(void)
{
	int failed;

	if (kbench_requested()) {
		kbench_run();
		return 0;
	}
	printk(KERN_ERR "# kernel self-tests after start-up memory is freed\n");
	failed = run_tests(__kselftest_late_start, __kselftest_late_end);
	printk(KERN_ERR "1..%d\n", kst_number);
	return failed;
}

KOVRA_END_DECLS
