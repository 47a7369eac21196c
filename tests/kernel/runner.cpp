/* Runs the in-kernel self-tests of the test image and reports TAP lines. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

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

int kselftest_run(void)
{
	int n = 0, failed = 0;

	printk(KERN_ERR "# kernel self-tests\n");
	for (struct kselftest *t = __kselftest_start; t < __kselftest_end; t++) {
		struct kselftest_ctx ctx = { t->name, 0 };
		n++;
		t->fn(&ctx);
		if (ctx.failures) {
			failed++;
			printk(KERN_ERR "not ok %d %s\n", n, t->name);
		} else {
			printk(KERN_ERR "ok %d %s\n", n, t->name);
		}
	}
	printk(KERN_ERR "1..%d\n", n);
	return failed;
}

KOVRA_END_DECLS
