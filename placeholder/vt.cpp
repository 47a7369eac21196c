/* Braille console: not built yet.  A console the command line attaches to
 * a braille display stays unregistered. */
#include <kovra/kernel.h>
#include <kovra/errno.h>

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
