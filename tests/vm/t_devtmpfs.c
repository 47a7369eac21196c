/* /dev as the runner mounts it: devtmpfs, with a node for every numbered
 * device under the name, mode and owner the device model gives it, and
 * one shared instance behind every mount of it. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	static const struct {
		const char *path;
		unsigned int major, minor, mode;
	} nodes[] = {
		{ "/dev/ttyS0", 4, 64, 0600 },
		{ "/dev/console", 5, 1, 0600 },
		{ "/dev/tty", 5, 0, 0666 },
		{ "/dev/null", 1, 3, 0666 },
		{ "/dev/kmsg", 1, 11, 0644 },
	};
	static char buf[16384];
	struct stat st;
	int n;

	tap_start(argv[0]);

	for (size_t i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++) {
		int r = stat(nodes[i].path, &st);

		check(r == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == nodes[i].major &&
			      minor(st.st_rdev) == nodes[i].minor &&
			      (st.st_mode & 07777) == nodes[i].mode && st.st_uid == 0 && st.st_gid == 0,
		      nodes[i].path, "stat %d (%s): mode %o, rdev %u:%u, owner %u:%u", r,
		      r ? strerror(errno) : "-", (unsigned)st.st_mode, major(st.st_rdev),
		      minor(st.st_rdev), (unsigned)st.st_uid, (unsigned)st.st_gid);
	}

	/* The mount is listed under its type, and the root is 0755. */
	n = read_text("/proc/mounts", buf, sizeof(buf));
	check(n > 0 && strstr(buf, "devtmpfs /dev devtmpfs rw") != NULL, "listed in /proc/mounts",
	      "%s", n > 0 ? buf : strerror(-n));
	check(stat("/dev", &st) == 0 && (st.st_mode & 07777) == 0755, "/dev is 0755", "mode %o",
	      (unsigned)st.st_mode);

	/* A second mount is the same instance: what is made in one shows in
	 * the other. */
	mkdir("/devtmpfs2", 0755);
	int r = mount("devtmpfs", "/devtmpfs2", "devtmpfs", 0, NULL);
	check(r == 0, "second mount", "%s", strerror(errno));
	if (r == 0) {
		int fd = open("/dev/t_devtmpfs_marker", O_CREAT | O_WRONLY, 0600);

		if (fd >= 0)
			close(fd);
		check(stat("/devtmpfs2/t_devtmpfs_marker", &st) == 0 && S_ISREG(st.st_mode),
		      "one instance behind both", "%s", strerror(errno));
		check(stat("/devtmpfs2/ttyS0", &st) == 0 && S_ISCHR(st.st_mode),
		      "nodes in the second mount", "%s", strerror(errno));
		unlink("/dev/t_devtmpfs_marker");
		check(umount("/devtmpfs2") == 0, "second mount unmounted", "%s", strerror(errno));
	}
	rmdir("/devtmpfs2");
	return tap_end();
}
