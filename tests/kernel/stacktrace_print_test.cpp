/* Self-test of printing a saved stack trace into a buffer: indentation,
 * the length of every line counted even when the buffer is short or
 * empty, and a trace without entries. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/stacktrace.h>
#include "log_capture.h"

KOVRA_BEGIN_DECLS

KSELFTEST(stacktrace_snprint_counts_every_line)
{
	unsigned long entries[] = { (unsigned long)&snprint_stack_trace,
				    (unsigned long)&print_stack_trace };
	struct stack_trace trace = { 2, 2, entries, 0 };
	struct stack_trace none = { 0, 0, nullptr, 0 };
	char want[256], full[256], small[12], empty[4] = "xyz";
	int len;

	len = snprintf(want, sizeof(want), "   %pS\n   %pS\n", (void *)entries[0],
		       (void *)entries[1]);
	KT_EXPECT_EQ(snprint_stack_trace(full, sizeof(full), &trace, 2), len);
	KT_EXPECT_STREQ(full, want);

	/* A short buffer holds the start; the total still counts all. */
	KT_EXPECT_EQ(snprint_stack_trace(small, sizeof(small), &trace, 2), len);
	KT_EXPECT_EQ(strlen(small), sizeof(small) - 1);
	KT_EXPECT(memcmp(small, want, sizeof(small) - 1) == 0);

	KT_EXPECT_EQ(snprint_stack_trace(empty, 0, &trace, 2), len);
	KT_EXPECT_STREQ(empty, "xyz");

	KT_EXPECT_WARNING("kernel/stacktrace");
	KT_EXPECT_EQ(snprint_stack_trace(full, sizeof(full), &none, 0), 0);

	/* The log gets the same lines (each behind its own time stamp). */
	kt_capture(true);
	print_stack_trace(&trace, 2);
	kt_capture(false);
	for (int i = 0; i < 2; i++) {
		snprintf(want, sizeof(want), "]    %pS\n", (void *)entries[i]);
		KT_EXPECT(strstr(kt_log_text, want));
	}
}

KOVRA_END_DECLS
