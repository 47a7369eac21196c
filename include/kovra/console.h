/* Console drivers: the sinks that kernel-log records are printed to, and
 * the console lock that serialises printing and changes to the list. */
#ifndef KOVRA_CONSOLE_H
#define KOVRA_CONSOLE_H

#include <kovra/types.h>

struct tty_driver;

/* One registered console driver.  The driver owns the object, which must
 * stay valid while it is registered. */
struct console {
	char name[16];
	void (*write)(struct console *con, const char *text, unsigned int len);
	int (*read)(struct console *con, char *buf, unsigned int len);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	/* Non-zero: the options were refused and the console stays off. */
	int (*setup)(struct console *con, char *options);
	/* 0: the console takes the command-line entry name/idx/options. */
	int (*match)(struct console *con, char *name, int idx, char *options);
	short flags;
	short index; /* -1: any unit, until a command-line entry picks one */
	int cflag;
	void *data;
	struct console *next;
};

/* Console flags. */
#define CONSOLE_REPLAY   1  /* replay the whole log to it on registration */
#define CONSOLE_PRIMARY  2  /* behind /dev/console; kept at the list head */
#define CONSOLE_ENABLED  4
#define CONSOLE_BOOT     8  /* early console, dropped when a real one comes */
#define CONSOLE_ANY_CPU  16 /* may be called on a CPU that is not online */
#define CONSOLE_BRAILLE  32
#define CONSOLE_EXTENDED 64 /* takes the machine-readable record format */

KOVRA_BEGIN_DECLS
extern struct console *console_drivers;

void register_console(struct console *con);
/* 0 when removed, 1 when it was not registered. */
int unregister_console(struct console *con);
int add_preferred_console(char *name, int idx, char *options);
struct tty_driver *console_device(int *index);
void console_stop(struct console *con);
void console_start(struct console *con);

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_unblank(void);
void console_flush_on_panic(void);

void suspend_console(void);
void resume_console(void);
extern bool console_suspend_enabled;
void unblank_screen(void);
KOVRA_END_DECLS

#define for_each_console(con) \
	for (con = console_drivers; con != nullptr; con = con->next)

#endif
