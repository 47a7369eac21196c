/* A dynamically linked program: the kernel maps musl's dynamic loader
 * (its PT_INTERP) as well, which then links libc and runs main.  Built
 * without -static (its name ends in "_dyn"). */
#define _GNU_SOURCE
#include "tap.h"
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	/* The interpreter's base is handed over in the auxiliary vector. */
	check(getauxval(AT_BASE) != 0, "the loader's base is in the auxiliary vector", "AT_BASE 0");
	check(getauxval(AT_ENTRY) != 0 && getauxval(AT_PHDR) != 0,
	      "the program's entry and headers are in the auxiliary vector", "entry %#lx phdr %#lx",
	      getauxval(AT_ENTRY), getauxval(AT_PHDR));
	char *p = malloc(100000);
	check(p != NULL, "libc runs (malloc)", "malloc failed");
	free(p);
	return tap_end();
}
