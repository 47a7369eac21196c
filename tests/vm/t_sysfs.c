/* /sys as a program sees it: the file system's magic, /sys/kernel and its
 * attributes, refused writes and directories, and the image's notes. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	struct statfs sfs;
	struct stat st;
	char buf[256];
	int n, fd;

	tap_start(argv[0]);

	check(statfs("/sys", &sfs) == 0 && (uint32_t)sfs.f_type == 0x62656572, "magic",
	      "statfs: %s, type %lx", strerror(errno), (long)sfs.f_type);
	check(listed("/sys", "kernel"), "kernel_listed", "no /sys/kernel in the listing");
	check(listed("/sys/kernel", "uevent_seqnum") && listed("/sys/kernel", "irq"),
	      "kernel_entries", "uevent_seqnum or irq missing");

	n = read_text("/sys/kernel/uevent_seqnum", buf, sizeof(buf));
	int digits = n > 1 && buf[n - 1] == '\n';
	for (int i = 0; digits && i < n - 1; i++)
		digits = isdigit((unsigned char)buf[i]);
	check(digits, "uevent_seqnum", "read %d: '%s'", n, n > 0 ? buf : strerror(-n));

	n = read_text("/sys/kernel/vmcoreinfo", buf, sizeof(buf));
	check(n > 6 && !strcmp(buf + n - 6, " 1024\n"), "vmcoreinfo", "read %d: '%s'", n,
	      n > 0 ? buf : "");

	/* Root gets no write access to a file without write bits. */
	fd = open("/sys/kernel/uevent_seqnum", O_WRONLY);
	check(fd < 0 && errno == EACCES, "readonly_refuses_writing", "open: %d errno %d", fd,
	      errno);
	if (fd >= 0)
		close(fd);

	check(mkdir("/sys/kernel/newdir", 0755) < 0 && errno == EPERM, "mkdir_refused",
	      "errno %d", errno);

	/* The notes start with the boot loader's entry note "Xen". */
	fd = open("/sys/kernel/notes", O_RDONLY);
	n = fd >= 0 ? (int)read(fd, buf, sizeof(buf)) : -1;
	check(fd >= 0 && stat("/sys/kernel/notes", &st) == 0 && st.st_size > 16 && n > 16 &&
		      !memcmp(buf + 12, "Xen", 4),
	      "notes", "fd %d read %d size %ld", fd, n, (long)st.st_size);
	if (fd >= 0)
		close(fd);

	return tap_end();
}
