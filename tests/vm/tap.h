/* Checks of one VM test program: each prints an indented TAP line under
 * the runner's line for the program, and a failed one a "# name: ..." line
 * that the harness shows with the failure.  The exit status is the number
 * of failed checks (capped), so the runner's verdict needs no parsing. */
#ifndef KOVRA_VM_TAP_H
#define KOVRA_VM_TAP_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <termios.h>
#include <unistd.h>

static int tap_n, tap_failed;
static const char *tap_prog = "t";

static void tap_start(const char *argv0)
{
	const char *s = strrchr(argv0, '/');

	tap_prog = s ? s + 1 : argv0;
	setvbuf(stdout, NULL, _IONBF, 0);
}

static void __attribute__((format(printf, 3, 4))) check(int ok, const char *name, const char *fmt, ...)
{
	tap_n++;
	printf("    %s %d %s\n", ok ? "ok" : "not ok", tap_n, name);
	if (!ok) {
		va_list ap;

		tap_failed++;
		printf("# %s: %s: ", tap_prog, name);
		va_start(ap, fmt);
		vprintf(fmt, ap);
		va_end(ap);
		printf("\n");
	}
}

/* A check that cannot run here: an "ok" line with a SKIP directive, which
 * the harness lists with its reason and never counts as passed. */
static inline void __attribute__((format(printf, 2, 3))) skip(const char *name, const char *fmt, ...)
{
	va_list ap;

	tap_n++;
	printf("    ok %d %s # SKIP ", tap_n, name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

/* The program is about to provoke a kernel warning on purpose: the
 * harness fails a boot on every warning nobody announced.  where: the
 * source file the warning line names, without its extension. */
static inline void expect_warning(const char *where)
{
	printf("# %s: expects a warning at %s\n", tap_prog, where);
	/* The warning is printed straight to the serial port: wait until
	 * this line has left the terminal's buffer, or the two interleave
	 * and the harness cannot read the announcement. */
	tcdrain(STDOUT_FILENO);
}

static int tap_end(void)
{
	printf("    1..%d\n", tap_n);
	return tap_failed > 100 ? 100 : tap_failed;
}

#endif
