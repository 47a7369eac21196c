/* Control groups with controllers switched off on the command line (the
 * boot passes cgroup_disable=blkio cgroup_no_v1=all t_cgroup_boot=1). */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tap.h"

int main(int argc, char **argv)
{
	char buf[1024];
	ssize_t n;
	int fd, r;

	tap_start(argv[0]);
	if (!getenv("t_cgroup_boot")) {
		skip("cgroup_boot_options", "needs a boot with cgroup_disable= and cgroup_no_v1=");
		return tap_end();
	}
	fd = open("/proc/cgroups", O_RDONLY);
	n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = 0;
	if (fd >= 0)
		close(fd);
	check(strstr(buf, "\nblkio\t0\t1\t0\n") != NULL, "cgroup_disable=blkio shows blkio disabled",
	      "'%s'", buf);
	check(strstr(buf, "\npids\t0\t1\t1\n") != NULL, "the others stay enabled", "'%s'", buf);
	mkdir("/cgv1", 0755);
	r = mount("none", "/cgv1", "cgroup", 0, "freezer");
	check(r < 0 && errno == ENOENT, "cgroup_no_v1=all: a v1 mount naming a controller",
	      "r %d errno %d", r, errno);
	r = mount("none", "/cgv1", "cgroup", 0, NULL);
	check(r < 0 && errno == EINVAL, "cgroup_no_v1=all: a v1 mount without options",
	      "r %d errno %d", r, errno);
	return tap_end();
}
