/* Virtual terminals, keyboard and input: the parts that are not built yet.
 *
 * Braille console: not built yet. A console the command line attaches to a
 * braille display stays unregistered.
 *
 * Virtual consoles: not built yet, so no screen is blanked, and no
 * virtual-console line is registered. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/console.h>
#include <kovra/vt_kern.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

const struct consw *conswitchp;

KOVRA_END_DECLS

struct console;
KOVRA_BEGIN_DECLS

int braille_register_console(struct console *con, int index, char *console_options,
			     char *braille_options)
{
	return -ENODEV;
}

int braille_unregister_console(struct console *con)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void unblank_screen(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int vty_init(const struct file_operations *console_fops)
{
	return 0;
}

KOVRA_END_DECLS
