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

static int tap_end(void)
{
	printf("    1..%d\n", tap_n);
	return tap_failed > 100 ? 100 : tap_failed;
}

#endif
