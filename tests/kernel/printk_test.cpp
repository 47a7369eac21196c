/* Self-tests of the kernel log and the consoles on the real image: a
 * capture console registered next to the boot-time console, level
 * filtering, continuation lines, and the removal of boot consoles that
 * live in start-up memory. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/init.h>
#include <kovra/kselftest.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include "../../kernel/printk/internal.h"

KOVRA_BEGIN_DECLS

static char kst_captured[4096];
static size_t kst_captured_len;

static void kst_capture_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(kst_captured) - 1 - kst_captured_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(kst_captured + kst_captured_len, text, len);
	kst_captured_len += len;
	kst_captured[kst_captured_len] = '\0';
}

static void kst_capture_reset(void)
{
	kst_captured_len = 0;
	kst_captured[0] = '\0';
}

static struct console kst_capture_console = {
	.name = "kstcap",
	.write = kst_capture_write,
	.index = -1,
};

static bool kst_registered(struct console *con)
{
	struct console *c;

	for_each_console(c)
		if (c == con)
			return true;
	return false;
}

/* Registers without a command-line entry, next to whatever consoles the
 * command line chose, without taking over as the primary console. */
static void kst_register_plain(struct console *con)
{
	int selected = selected_console, preferred = preferred_console;

	selected_console = -1;
	preferred_console = -1;
	register_console(con);
	selected_console = selected;
	preferred_console = preferred;
}

KSELFTEST(printk_capture_console_levels)
{
	int saved_level = console_loglevel;
	bool saved_ignore = ignore_loglevel;

	kst_register_plain(&kst_capture_console);
	KT_EXPECT(kst_registered(&kst_capture_console));
	KT_EXPECT(kst_capture_console.flags & CONSOLE_ENABLED);
	KT_EXPECT(!(kst_capture_console.flags & CONSOLE_PRIMARY));
	KT_EXPECT(strstr(kst_captured, "console [kstcap0] enabled\n") != nullptr);

	console_loglevel = 7;
	ignore_loglevel = false;
	kst_capture_reset();
	printk(KERN_ERR "kst: error %d\n", 3);
	printk(KERN_INFO "kst: info\n");
	printk(KERN_DEBUG "kst: debug hidden\n");
	KT_EXPECT(strstr(kst_captured, "] kst: error 3\n") != nullptr);
	KT_EXPECT(strstr(kst_captured, "] kst: info\n") != nullptr);
	KT_EXPECT(strstr(kst_captured, "kst: debug hidden") == nullptr);

	/* A level-7 record reaches the console only with ignore_loglevel. */
	ignore_loglevel = true;
	printk(KERN_DEBUG "kst: debug shown\n");
	ignore_loglevel = saved_ignore;
	KT_EXPECT(strstr(kst_captured, "] kst: debug shown\n") != nullptr);

	/* Fragments of one line arrive as one line. */
	kst_capture_reset();
	printk(KERN_INFO "kst: a");
	pr_cont("b");
	pr_cont("c\n");
	KT_EXPECT(strstr(kst_captured, "] kst: abc\n") != nullptr);
	console_loglevel = saved_level;

	KT_EXPECT_EQ(unregister_console(&kst_capture_console), 0);
	KT_EXPECT(!kst_registered(&kst_capture_console));
	kst_capture_reset();
	printk(KERN_ERR "kst: after removal\n");
	KT_EXPECT_EQ(kst_captured_len, 0);
	KT_EXPECT_EQ(unregister_console(&kst_capture_console), 1);
}

/* A boot console whose object lies in start-up memory. */
static struct console kst_init_bootcon __initdata = {
	.name = "kstboot",
	.write = kst_capture_write,
	.flags = CONSOLE_BOOT,
	.index = -1,
};

KSELFTEST(printk_late_init_drops_init_boot_consoles)
{
	struct console *c;
	bool all_boot = true;

	for_each_console(c)
		if (!(c->flags & CONSOLE_BOOT))
			all_boot = false;
	/* Boot consoles only register before a real console. */
	if (!all_boot || keep_bootcon)
		return;

	kst_register_plain(&kst_init_bootcon);
	KT_EXPECT(kst_registered(&kst_init_bootcon));
	printk_late_init();
	KT_EXPECT(!kst_registered(&kst_init_bootcon));
	/* The early console is not in start-up memory and stays. */
	if (early_console)
		KT_EXPECT(kst_registered(early_console));
}

KOVRA_END_DECLS
