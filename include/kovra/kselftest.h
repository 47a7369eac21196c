/* In-kernel self-tests: built only into the test image, run at the end of
 * start-up, reported as TAP lines on the console. */
#ifndef KOVRA_KSELFTEST_H
#define KOVRA_KSELFTEST_H

#include <kovra/types.h>

struct kselftest_ctx {
	const char *name;
	int failures;
	/* Why the test did not run, if it did not (see kselftest_skip). */
	char skip[96];
};

struct kselftest {
	const char *name;
	void (*fn)(struct kselftest_ctx *ctx);
};

/* A kernel buffer handed to a system call that takes a user one: the
 * tests that do so run under KERNEL_DS, where the user-access routines
 * reach kernel memory. */
template <typename T>
static inline T __user *kt_user(T *p)
{
	return (__force T __user *)p;
}

KOVRA_BEGIN_DECLS
/* Records one check; prints a diagnostic line when it failed. */
bool kselftest_check(struct kselftest_ctx *ctx, bool ok, const char *expr,
		     const char *file, int line);
__printf(5, 6) bool kselftest_checkf(struct kselftest_ctx *ctx, bool ok, const char *file, int line,
				     const char *fmt, ...);
/* The test cannot run here (say why: "without a local APIC"): it reports
 * "ok N name # SKIP why", which the harness counts apart from a pass.  A
 * check that failed before still fails it. */
__printf(2, 3) void kselftest_skip(struct kselftest_ctx *ctx, const char *fmt, ...);
/* The test provokes a warning on purpose: the harness fails a boot on
 * every warning no test announced.  where: the source file the warning
 * line names, without its extension ("fs/sysfs/dir").  One call per
 * warning, before it (or after it, where only a result shows it came);
 * one announced that never comes fails the boot as well. */
void kselftest_expect_warning(struct kselftest_ctx *ctx, const char *where);
/* The test provokes another report the harness counts as fatal (a
 * detector's "BUG: soft lockup ..." line) on purpose: text is a part of
 * that line.  One call per report, as for warnings. */
void kselftest_expect_report(struct kselftest_ctx *ctx, const char *text);
/* Whether the boot names the self-tests it runs ("kselftest.only="): a
 * test that leaves the machine changed for the rest of the run (zones
 * moved by hot-plug) runs only in a boot of its own. */
bool kselftest_selected(void);
/* Runs every registered test; returns the number that failed. */
int kselftest_run(void);
/* Runs the tests of the sealed kernel, once start-up memory is freed and
 * text and read-only data are read-only; returns the number that failed. */
int kselftest_run_late(void);
extern struct kselftest __kselftest_start[], __kselftest_end[];
extern struct kselftest __kselftest_late_start[], __kselftest_late_end[];
KOVRA_END_DECLS

#define KSELFTEST(tname)                                                   \
	static void kst_fn_##tname(struct kselftest_ctx *__kst_ctx);       \
	static struct kselftest kst_rec_##tname __used                     \
		__section(".kselftest.init") __aligned(8) = { #tname, kst_fn_##tname }; \
	static void kst_fn_##tname(struct kselftest_ctx *__kst_ctx)

/* A test of the sealed kernel: its record outlives start-up memory. */
#define KSELFTEST_LATE(tname)                                              \
	static void kst_fn_##tname(struct kselftest_ctx *__kst_ctx);       \
	static struct kselftest kst_rec_##tname __used                     \
		__section(".kselftest.late") __aligned(8) = { #tname, kst_fn_##tname }; \
	static void kst_fn_##tname(struct kselftest_ctx *__kst_ctx)

#define KT_SKIP(...) kselftest_skip(__kst_ctx, __VA_ARGS__)
#define KT_EXPECT_WARNING(where) kselftest_expect_warning(__kst_ctx, where)
#define KT_EXPECT_REPORT(text) kselftest_expect_report(__kst_ctx, text)
#define KT_EXPECT(cond) kselftest_check(__kst_ctx, !!(cond), #cond, __FILE__, __LINE__)
#define KT_EXPECT_EQ(a, b) ({                                              \
	long long __a = (long long)(a), __b = (long long)(b);              \
	kselftest_checkf(__kst_ctx, __a == __b, __FILE__, __LINE__,        \
			 "%s == %s: %lld != %lld", #a, #b, __a, __b);      \
})
#define KT_EXPECT_STREQ(a, b) ({                                           \
	const char *__a = (a), *__b = (b);                                 \
	kselftest_checkf(__kst_ctx, strcmp(__a, __b) == 0, __FILE__, __LINE__, \
			 "%s == %s: \"%s\" != \"%s\"", #a, #b, __a, __b);  \
})

#endif
