/* A static position-independent program: with address randomisation off
 * for the process (personality ADDR_NO_RANDOMIZE) it is mapped at two
 * thirds of the task size, rounded down to a page.  Built as -static-pie
 * (its name ends in "_pie"). */
#define _GNU_SOURCE
#include "tap.h"
#include <stdint.h>
#include <sys/personality.h>
#include <unistd.h>

/* The linker's name for the first byte of the image: its ELF header. */
extern const char __ehdr_start[];

int main(int argc, char **argv)
{
	int persona = personality(0xffffffff);

	if (argc == 1) {
		tap_start(argv[0]);
		/* The personality applies to the next program: run again. */
		if (personality(persona | ADDR_NO_RANDOMIZE) < 0) {
			check(0, "personality ADDR_NO_RANDOMIZE", "errno %d", errno);
			return tap_end();
		}
		char *again[] = { argv[0], "again", NULL };

		execv(argv[0], again);
		check(0, "exec again", "errno %d", errno);
		return tap_end();
	}
	tap_start(argv[0]);
	check(persona & ADDR_NO_RANDOMIZE, "the personality survives the exec", "%#x", persona);
	check((uintptr_t)__ehdr_start == 0x555555554000UL,
	      "the image lies at 0x555555554aaa rounded down to a page", "at %p", __ehdr_start);
	return tap_end();
}
