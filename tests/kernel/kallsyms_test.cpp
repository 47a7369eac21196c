/* Self-tests of the symbol table and the export table in the booted image. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kallsyms.h>
#include <kovra/kselftest.h>
#include <kovra/module.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "log_capture.h"

KOVRA_BEGIN_DECLS

KSELFTEST(kallsyms_lookup_name_finds_itself)
{
	KT_EXPECT_EQ(kallsyms_lookup_name("kallsyms_lookup"), (unsigned long)&kallsyms_lookup);
	KT_EXPECT_EQ(kallsyms_lookup_name("start_kernel"), (unsigned long)&start_kernel);
	KT_EXPECT_EQ(kallsyms_lookup_name("no_such_symbol_anywhere"), 0ul);
}

KSELFTEST(kallsyms_symbol_text_of_an_address)
{
	unsigned long start = (unsigned long)&kallsyms_lookup, size = 0, offset = 1;
	char want[KSYM_SYMBOL_LEN], got[KSYM_SYMBOL_LEN];

	KT_EXPECT(kallsyms_lookup_size_offset(start, &size, &offset));
	KT_EXPECT_EQ(offset, 0ul);
	KT_EXPECT(size > 5);

	snprintf(want, sizeof(want), "kallsyms_lookup+0x5/%#lx", size);
	snprintf(got, sizeof(got), "%pS", (void *)(start + 5));
	KT_EXPECT_STREQ(got, want);
	snprintf(got, sizeof(got), "%ps", (void *)(start + 5));
	KT_EXPECT_STREQ(got, "kallsyms_lookup");

	/* A return address just past the function still names it. */
	snprintf(want, sizeof(want), "kallsyms_lookup+%#lx/%#lx", size, size);
	snprintf(got, sizeof(got), "%pB", (void *)(start + size));
	KT_EXPECT_STREQ(got, want);
	KT_EXPECT_EQ(sprint_backtrace(got, start + size), (int)strlen(want));
	KT_EXPECT_STREQ(got, want);

	char name[KSYM_NAME_LEN], modname[MODULE_NAME_LEN];
	KT_EXPECT_EQ(lookup_symbol_attrs(start + 1, &size, &offset, modname, name), 0);
	KT_EXPECT_STREQ(name, "kallsyms_lookup");
	KT_EXPECT_STREQ(modname, "");
	KT_EXPECT_EQ(offset, 1ul);

	/* Outside the image and every module: the bare address. */
	KT_EXPECT_EQ(sprint_symbol(got, 0x1234), 6);
	KT_EXPECT_STREQ(got, "0x1234");
}

struct kt_walk {
	unsigned long symbols, start_kernel_addr;
	int stop_after;
};

static int kt_walk_fn(void *data, const char *name, struct module *mod, unsigned long addr)
{
	struct kt_walk *w = (struct kt_walk *)data;

	w->symbols++;
	if (!mod && !strcmp(name, "start_kernel"))
		w->start_kernel_addr = addr;
	return w->stop_after && w->symbols == (unsigned long)w->stop_after ? 7 : 0;
}

KSELFTEST(kallsyms_each_symbol_walks_the_table_and_stops)
{
	struct kt_walk all = {}, some = {};
	char name[KSYM_NAME_LEN];

	KT_EXPECT_EQ(kallsyms_on_each_symbol(kt_walk_fn, &all), 0);
	KT_EXPECT_EQ(all.symbols, (unsigned long)kallsyms_num_syms);
	KT_EXPECT_EQ(all.start_kernel_addr, (unsigned long)&start_kernel);

	some.stop_after = 3;
	KT_EXPECT_EQ(kallsyms_on_each_symbol(kt_walk_fn, &some), 7);
	KT_EXPECT_EQ(some.symbols, 3ul);

	KT_EXPECT_EQ(lookup_symbol_name((unsigned long)&start_kernel + 1, name), 0);
	KT_EXPECT_STREQ(name, "start_kernel");
	KT_EXPECT_EQ(lookup_symbol_name(0x1234, name), -ERANGE);
}

static noinline int kt_kallsyms_warner(int v)
{
	WARN(v, "kallsyms warning test\n");
	return v + 1;
}

KSELFTEST(kallsyms_warning_trace_names_the_function)
{
	KT_EXPECT_WARNING("tests/kernel/kallsyms_test");
	kt_capture(true);
	KT_EXPECT_EQ(kt_kallsyms_warner(1), 2);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "kallsyms warning test") != nullptr);
	/* The location line and the trace of the caller. */
	KT_EXPECT(strstr(kt_log_text, " kt_kallsyms_warner") != nullptr);
	KT_EXPECT(strstr(kt_log_text, "kallsyms_warning_trace_names_the_function") != nullptr);
}

/* ------------------------------------------------------------- exports */

KSELFTEST(exports_found_by_name_with_crc)
{
	struct module *owner = (struct module *)1;
	const u64 *crc = nullptr;
	const struct kernel_symbol *sym;

	sym = find_symbol("sprint_symbol", &owner, &crc);
	KT_EXPECT(sym != nullptr);
	if (!sym)
		return;
	KT_EXPECT_EQ(sym->value, (unsigned long)&sprint_symbol);
	KT_EXPECT(owner == nullptr);
	KT_EXPECT(crc == &__start___kcrctab[sym - __start___ksymtab]);
	KT_EXPECT_EQ(*crc, ksym_crc_of<decltype(sprint_symbol)>());
	KT_EXPECT(find_symbol("sprint_symbol_", nullptr, nullptr) == nullptr);
	KT_EXPECT(find_symbol("", nullptr, nullptr) == nullptr);

	/* The first and the last entry are found too. */
	KT_EXPECT(find_symbol(__start___ksymtab[0].name, nullptr, nullptr) == &__start___ksymtab[0]);
	size_t n = (size_t)(__stop___ksymtab - __start___ksymtab);
	KT_EXPECT(find_symbol(__start___ksymtab[n - 1].name, nullptr, nullptr) ==
		  &__start___ksymtab[n - 1]);
	KT_EXPECT_EQ((size_t)(__stop___kcrctab - __start___kcrctab), n);
}

KSELFTEST(exports_symbol_get_and_put)
{
	int (*fn)(char *, unsigned long) = symbol_get(sprint_symbol);

	KT_EXPECT(fn == &sprint_symbol);
	symbol_put(sprint_symbol);
	KT_EXPECT(__symbol_get("not_exported_anywhere") == nullptr);
	/* An address in the image's code holds no reference to drop. */
	symbol_put_addr((void *)&sprint_symbol);
}

KOVRA_END_DECLS
