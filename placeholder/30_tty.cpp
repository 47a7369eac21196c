/* TTY layer and serial ports: the parts that are not built yet.
 *
 * Terminal layer: not built yet; nobody polls the console list, no task
 * has a controlling terminal to hang up, and /dev/tty and /dev/console have
 * no numbers registered. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/tty.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

int console_init(void) { return 0; }

/* No terminal device is registered yet. */
int tty_init(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void console_sysfs_notify(void) {}

void tty_vhangup_self(void) {}

KOVRA_END_DECLS
