/* A table-driven self-test names the row it is on in kt_case, and KT_EQ
 * names that row when its check fails. */
#ifndef KOVRA_TESTS_KT_CASE_H
#define KOVRA_TESTS_KT_CASE_H

#include <kovra/kselftest.h>

static const char *kt_case __maybe_unused = "";
#define KT_EQ(a, b) ({                                                        \
	long long __a = (long long)(a), __b = (long long)(b);                  \
	kselftest_checkf(__kst_ctx, __a == __b, __FILE__, __LINE__,            \
			 "%s: %s == %s: %lld != %lld", kt_case, #a, #b, __a, __b); \
})

#endif
