/* A console that keeps what is printed, for the self-tests. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/string.h>
#include "../../kernel/printk/internal.h"
#include "log_capture.h"

KOVRA_BEGIN_DECLS

char kt_log_text[8192];
static size_t kt_log_len;

static void kt_console_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(kt_log_text) - 1 - kt_log_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(kt_log_text + kt_log_len, text, len);
	kt_log_len += len;
	kt_log_text[kt_log_len] = '\0';
}

static struct console kt_console = { .name = "ktlog", .write = kt_console_write, .index = -1 };

void kt_log_clear(void)
{
	kt_log_len = 0;
	kt_log_text[0] = '\0';
}

void kt_capture(bool on)
{
	if (on) {
		/* Registered without becoming the preferred console. */
		int selected = selected_console, preferred = preferred_console;

		selected_console = -1;
		preferred_console = -1;
		register_console(&kt_console);
		selected_console = selected;
		preferred_console = preferred;
		kt_log_clear();
	} else {
		unregister_console(&kt_console);
	}
}

KOVRA_END_DECLS
