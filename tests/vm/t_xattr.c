/* Extended attributes as a program sees them on tmpfs: set flags, name
 * and size limits, empty values, listing, the rules of the trusted and
 * security namespaces for an unprivileged caller, the descriptor and
 * no-follow variants, and a file system without attributes (ramfs). */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#define TOP "/t_xattr.d"
#define FILE_ TOP "/f"

#define X_CREATE 0x1
#define X_REPLACE 0x2

/* The result of a call: its value, or -errno. */
static long res(long r)
{
	return r < 0 ? -errno : r;
}

/* Runs fn in a child as user and group 1000 (no capabilities); the
 * child's exit status is fn's: 0 when its conditions held. */
static int as_user(int (*fn)(void))
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		if (setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000))
			_exit(99);
		_exit(fn());
	}
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void check_flags_and_values(void)
{
	char buf[64];
	long r;

	r = res(setxattr(FILE_, "trusted.a", "one", 3, X_CREATE));
	check(r == 0, "create a new attribute", "got %ld", r);
	r = res(setxattr(FILE_, "trusted.a", "two", 3, X_CREATE));
	check(r == -EEXIST, "create on an existing attribute is EEXIST", "got %ld", r);
	r = res(setxattr(FILE_, "trusted.missing", "x", 1, X_REPLACE));
	check(r == -ENODATA, "replace of a missing attribute is ENODATA", "got %ld", r);
	r = res(setxattr(FILE_, "trusted.a", "x", 1, 4));
	check(r == -EINVAL, "unknown set flag is EINVAL", "got %ld", r);
	r = res(setxattr(FILE_, "trusted.a", "three", 5, X_REPLACE));
	check(r == 0, "replace of an existing attribute", "got %ld", r);

	r = res(getxattr(FILE_, "trusted.a", NULL, 0));
	check(r == 5, "size 0 returns the value length", "got %ld", r);
	r = res(getxattr(FILE_, "trusted.a", buf, 4));
	check(r == -ERANGE, "a buffer too small is ERANGE", "got %ld", r);
	memset(buf, 0, sizeof(buf));
	r = res(getxattr(FILE_, "trusted.a", buf, sizeof(buf)));
	check(r == 5 && !memcmp(buf, "three", 5), "the replaced value is read back",
	      "got %ld '%s'", r, buf);

	r = res(setxattr(FILE_, "trusted.empty", "", 0, 0));
	check(r == 0, "set an empty value", "got %ld", r);
	r = res(getxattr(FILE_, "trusted.empty", buf, sizeof(buf)));
	check(r == 0, "an empty value exists with size 0", "got %ld", r);

	r = res(removexattr(FILE_, "trusted.empty"));
	check(r == 0, "remove an attribute", "got %ld", r);
	r = res(getxattr(FILE_, "trusted.empty", buf, sizeof(buf)));
	check(r == -ENODATA, "a removed attribute is ENODATA", "got %ld", r);
	r = res(removexattr(FILE_, "trusted.empty"));
	check(r == -ENODATA, "removing a missing attribute is ENODATA", "got %ld", r);
}

static void check_limits(void)
{
	static char big[65537];
	char name[300];
	long r;

	/* "trusted." is 8 bytes: 247 more make 255. */
	strcpy(name, "trusted.");
	memset(name + 8, 'n', 247);
	name[255] = '\0';
	r = res(setxattr(FILE_, name, "v", 1, 0));
	check(r == 0, "a 255-byte name works", "got %ld", r);
	removexattr(FILE_, name);
	name[255] = 'n';
	name[256] = '\0';
	r = res(setxattr(FILE_, name, "v", 1, 0));
	check(r == -ERANGE, "a 256-byte name is ERANGE", "got %ld", r);
	r = res(getxattr(FILE_, name, NULL, 0));
	check(r == -ERANGE, "getxattr of a 256-byte name is ERANGE", "got %ld", r);
	r = res(setxattr(FILE_, "", "v", 1, 0));
	check(r == -ERANGE, "an empty name is ERANGE", "got %ld", r);

	r = res(setxattr(FILE_, "trusted.big", big, 65537, 0));
	check(r == -E2BIG, "a value over 64 KiB is E2BIG", "got %ld", r);
	r = res(setxattr(FILE_, "trusted.big", big, 65536, 0));
	check(r == 0, "a 64 KiB value works", "got %ld", r);
	r = res(getxattr(FILE_, "trusted.big", NULL, 0));
	check(r == 65536, "its length is 65536", "got %ld", r);
	removexattr(FILE_, "trusted.big");

	r = res(setxattr(FILE_, "trusted.", "v", 1, 0));
	check(r == -EINVAL, "a bare prefix is EINVAL", "got %ld", r);
	r = res(setxattr(FILE_, "user.u", "v", 1, 0));
	check(r == -EOPNOTSUPP, "user attributes on tmpfs are EOPNOTSUPP", "got %ld", r);
	r = res(setxattr(FILE_, "other.u", "v", 1, 0));
	check(r == -EOPNOTSUPP, "an unknown namespace is EOPNOTSUPP", "got %ld", r);
}

/* Whether the list of len bytes holds name. */
static int listed(const char *list, long len, const char *name)
{
	for (long i = 0; i < len; i += (long)strlen(list + i) + 1)
		if (!strcmp(list + i, name))
			return 1;
	return 0;
}

static void check_list(void)
{
	char list[256];
	long r, need;

	need = res(listxattr(FILE_, NULL, 0));
	check(need == (long)sizeof("trusted.a") + (long)sizeof("security.s"),
	      "list size counts each name with its NUL", "got %ld", need);
	r = res(listxattr(FILE_, list, (size_t)need - 1));
	check(r == -ERANGE, "a list buffer too small is ERANGE", "got %ld", r);
	r = res(listxattr(FILE_, list, sizeof(list)));
	check(r == need && listed(list, r, "trusted.a") && listed(list, r, "security.s"),
	      "the list names both attributes", "got %ld", r);
}

static int unprivileged(void)
{
	char buf[64], list[256];
	long r;

	if (res(getxattr(FILE_, "trusted.a", buf, sizeof(buf))) != -ENODATA)
		return 1;
	if (res(setxattr(FILE_, "trusted.b", "v", 1, 0)) != -EPERM)
		return 2;
	r = res(listxattr(FILE_, list, sizeof(list)));
	if (r < 0 || listed(list, r, "trusted.a") || !listed(list, r, "security.s"))
		return 3;
	if (res(setxattr(FILE_, "security.t", "v", 1, 0)) != -EPERM)
		return 4;
	if (res(getxattr(FILE_, "security.s", buf, sizeof(buf))) != 2)
		return 5;
	if (res(removexattr(FILE_, "security.s")) != -EPERM)
		return 6;
	return 0;
}

static void check_variants(void)
{
	char buf[64];
	long r;
	int fd = open(FILE_, O_RDWR);

	r = res(fsetxattr(fd, "trusted.fd", "d", 1, 0));
	check(r == 0, "fsetxattr on a descriptor", "got %ld", r);
	r = res(fgetxattr(fd, "trusted.fd", buf, sizeof(buf)));
	check(r == 1 && buf[0] == 'd', "fgetxattr reads it", "got %ld", r);
	r = res(flistxattr(fd, NULL, 0));
	check(r > 0, "flistxattr counts it", "got %ld", r);
	r = res(fremovexattr(fd, "trusted.fd"));
	check(r == 0, "fremovexattr removes it", "got %ld", r);
	close(fd);
	r = res(fgetxattr(1000, "trusted.fd", buf, sizeof(buf)));
	check(r == -EBADF, "a bad descriptor is EBADF", "got %ld", r);

	symlink("f", TOP "/l");
	r = res(lsetxattr(TOP "/l", "trusted.link", "l", 1, 0));
	check(r == 0, "lsetxattr sets on the link itself", "got %ld", r);
	r = res(getxattr(TOP "/l", "trusted.link", buf, sizeof(buf)));
	check(r == -ENODATA, "getxattr follows the link to the file", "got %ld", r);
	r = res(lgetxattr(TOP "/l", "trusted.link", buf, sizeof(buf)));
	check(r == 1, "lgetxattr reads the link's", "got %ld", r);
	r = res(lremovexattr(TOP "/l", "trusted.link"));
	check(r == 0, "lremovexattr removes the link's", "got %ld", r);
	unlink(TOP "/l");
}

static char big_list[65536];

int main(int argc, char **argv)
{
	long r;
	int fd;

	tap_start(argv[0]);
	mkdir(TOP, 0755);
	if (mount("none", TOP, "tmpfs", 0, NULL)) {
		check(0, "mount tmpfs", "errno %d", errno);
		return tap_end();
	}
	fd = open(FILE_, O_CREAT | O_RDWR, 0644);
	close(fd);

	check_flags_and_values();
	check_limits();
	r = res(setxattr(FILE_, "security.s", "ss", 2, 0));
	check(r == 0, "root sets a security attribute", "got %ld", r);
	check_list();
	r = as_user(unprivileged);
	check(r == 0, "without capabilities trusted is hidden and security is read-only",
	      "step %ld failed", r);
	check_variants();

	mkdir(TOP "/ramfs", 0755);
	if (mount("none", TOP "/ramfs", "ramfs", 0, NULL) == 0) {
		fd = open(TOP "/ramfs/f", O_CREAT | O_RDWR, 0644);
		close(fd);
		r = res(setxattr(TOP "/ramfs/f", "trusted.a", "v", 1, 0));
		check(r == -EOPNOTSUPP, "ramfs keeps no attributes", "got %ld", r);
		r = res(listxattr(TOP "/ramfs/f", NULL, 0));
		check(r == 0, "ramfs lists none", "got %ld", r);
		umount(TOP "/ramfs");
	}

	/* sysfs keeps attributes in memory but has no ACLs: its list must
	 * not name them. */
	r = res(listxattr("/sys/kernel", big_list, sizeof(big_list)));
	if (r == -ENOENT) {
		skip("sysfs lists no ACL names", "no /sys/kernel");
	} else {
		check(r >= 0 && !listed(big_list, r, "system.posix_acl_access") &&
		      !listed(big_list, r, "system.posix_acl_default"),
		      "sysfs lists no ACL names", "got %ld", r);
	}

	umount(TOP);
	return tap_end();
}
