/* Process 1's descriptors 0-2 are the system console, set up as the serial
 * console line: the kernel's terminal defaults at its baud rate, and a
 * canonical line discipline that edits what the user types. */
#define _GNU_SOURCE
#include "tap.h"
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	struct stat st;
	struct termios t;
	char buf[64];
	ssize_t n;

	(void)argc;
	tap_start(argv[0]);

	int r = fstat(0, &st);
	check(r == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 1,
	      "descriptor 0 is /dev/console (5:1)", "fstat %d, mode %o, rdev %u:%u", r,
	      (unsigned)st.st_mode, major(st.st_rdev), minor(st.st_rdev));
	check(isatty(0) && isatty(1) && isatty(2), "descriptors 0-2 are terminals", "isatty %d %d %d",
	      isatty(0), isatty(1), isatty(2));

	r = tcgetattr(0, &t);
	check(r == 0 && t.c_iflag == 0x500 && t.c_oflag == 0x5 && t.c_lflag == 0x8a3b,
	      "terminal modes are the defaults", "tcgetattr %d, iflag %#x oflag %#x lflag %#x", r,
	      (unsigned)t.c_iflag, (unsigned)t.c_oflag, (unsigned)t.c_lflag);
	check(r == 0 && cfgetospeed(&t) == B115200, "line speed is that of console=ttyS0,115200",
	      "speed %#x", (unsigned)cfgetospeed(&t));

	/* The harness types "ab", DEL, "c", ^U, "xyz" and a newline after the
	 * cue: the erase and the kill leave "xyz\n".  (Without that input the
	 * read waits until the run's time limit.) */
	printf("# vm-input: console\n");
	n = read(0, buf, sizeof(buf));
	check(n == 4 && memcmp(buf, "xyz\n", 4) == 0, "a typed line is edited by erase and kill",
	      "read %zd (errno %d): %.*s", n, n < 0 ? errno : 0, n > 0 ? (int)n : 0, buf);
	return tap_end();
}
