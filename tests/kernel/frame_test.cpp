/* Self-tests of the start-up frame on the real image: the boot parameter
 * block as the entry code copied it, the on-demand direct map, the
 * registration tables the linker gathered, and the early option search. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/kselftest.h>
#include <kovra/moduleparam.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>

KOVRA_BEGIN_DECLS

KSELFTEST(frame_boot_params_copied)
{
	KT_EXPECT_EQ(boot_params.hdr.boot_flag, 0xaa55);
	KT_EXPECT_EQ(boot_params.hdr.header, 0x53726448);
	KT_EXPECT(boot_params.hdr.version != 0);
	KT_EXPECT(boot_params.hdr.type_of_loader != 0);
	KT_EXPECT(boot_params.e820_entries >= 2);
	/* The command line is terminated and is what the block points at. */
	KT_EXPECT(strnlen(boot_command_line, COMMAND_LINE_SIZE) < COMMAND_LINE_SIZE);
	KT_EXPECT(strstr(boot_command_line, "console=") != nullptr);
}

KSELFTEST(frame_command_line_cut)
{
	size_t len = strlen(boot_command_line);

	KT_EXPECT(len < COMMAND_LINE_SIZE);
	KT_EXPECT(saved_command_line && !strcmp(saved_command_line, boot_command_line));
	/* A line longer than the buffer keeps its first 2047 characters. */
	if (strstr(boot_command_line, "xxxxxxxxxxxxxxxx"))
		KT_EXPECT_EQ(len, COMMAND_LINE_SIZE - 1);
}

KSELFTEST(frame_direct_map_on_demand)
{
	/* Read and write RAM far from the image through the direct map: the
	 * first touch of each 2 MiB page faults and is mapped on demand. */
	unsigned long addrs[] = { 0x200000, 0x3000000, 0x7e00000 };
	for (unsigned long pa : addrs) {
		if (PFN_DOWN(pa) >= max_pfn)
			continue;
		volatile unsigned long *p = (volatile unsigned long *)__va(pa);
		unsigned long old = *p;
		*p = 0x5a5a5a5a12345678UL ^ pa;
		KT_EXPECT_EQ(*p, 0x5a5a5a5a12345678UL ^ pa);
		*p = old;
	}
}

KSELFTEST(frame_initcall_levels_ordered)
{
	initcall_t *levels[] = {
		__initcall_start, __initcall0_start, __initcall1_start, __initcall2_start,
		__initcall3_start, __initcall4_start, __initcall5_start, __initcall6_start,
		__initcall7_start, __initcall_end,
	};
	for (unsigned i = 1; i < ARRAY_SIZE(levels); i++)
		KT_EXPECT(levels[i - 1] <= levels[i]);
	/* The platform's legacy devices register at the device level. */
	KT_EXPECT(&__initcall6_start[0] < &__initcall7_start[0]);
}

KSELFTEST(frame_option_records)
{
	bool have_earlyprintk = false, have_init = false, have_loglevel_early = false;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (!strcmp(p->str, "earlyprintk"))
			have_earlyprintk = p->early;
		if (!strcmp(p->str, "init="))
			have_init = !p->early;
		if (!strcmp(p->str, "loglevel"))
			have_loglevel_early = p->early;
	}
	KT_EXPECT(have_earlyprintk);
	KT_EXPECT(have_init);
	KT_EXPECT(have_loglevel_early);

	bool have_initcall_debug = false;
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, "initcall_debug"))
			have_initcall_debug = true;
	KT_EXPECT(have_initcall_debug);
}

KSELFTEST(frame_cmdline_find_option_bool)
{
	KT_EXPECT_EQ(cmdline_find_option_bool("quiet nosmep", "nosmep"), 7);
	KT_EXPECT_EQ(cmdline_find_option_bool("quiet nosmep=1", "nosmep"), 0);
	KT_EXPECT_EQ(cmdline_find_option_bool(nullptr, "nosmep"), -1);
	KT_EXPECT(cmdline_find_option_bool(boot_command_line, "panic=-1") > 0 ||
		  !strstr(boot_command_line, "panic=-1"));
}

KSELFTEST(frame_image_layout)
{
	KT_EXPECT_EQ((unsigned long)_text, __START_KERNEL);
	KT_EXPECT_EQ(phys_base, 0);
	KT_EXPECT((unsigned long)__bss_start <= (unsigned long)__bss_stop);
	KT_EXPECT((unsigned long)_brk_end >= (unsigned long)__brk_base);
	/* The stack-protector canary is where compiled code reads it. */
	unsigned long canary;
	__asm__ __volatile__("movq %%gs:40, %0" : "=r"(canary));
	KT_EXPECT(canary != 0);
}

KOVRA_END_DECLS

#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* A symbol exported here, so the table is never empty in the test image. */
int kselftest_exported_probe(void)
{
	return 42;
}
EXPORT_SYMBOL(kselftest_exported_probe);

KSELFTEST(frame_export_table_sorted)
{
	bool found = false;
	for (const struct kernel_symbol *s = __start___ksymtab; s < __stop___ksymtab; s++) {
		if (s + 1 < __stop___ksymtab)
			KT_EXPECT(strcmp(s->name, (s + 1)->name) < 0);
		if (!strcmp(s->name, "kselftest_exported_probe")) {
			found = true;
			KT_EXPECT_EQ(((int (*)(void))s->value)(), 42);
		}
	}
	KT_EXPECT(found);
}

KOVRA_END_DECLS
