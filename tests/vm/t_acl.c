/* POSIX ACLs on tmpfs as a program sees them: access decided by named
 * entries and the mask, chmod rewriting the mask, an ACL equivalent to
 * mode bits stored as the mode alone, default ACLs inherited by new files
 * and directories in place of the umask, and refused values. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <grp.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#define TOP "/t_acl.d"
#define ACCESS "system.posix_acl_access"
#define DEFAULT "system.posix_acl_default"

/* Tags and the id of entries that name nobody. */
enum { A_OWNER = 1, A_USER = 2, A_OWNER_GROUP = 4, A_GROUP = 8, A_MASK = 0x10, A_OTHER = 0x20 };
#define NOID 0xffffffffu

struct ent {
	uint16_t tag, perm;
	uint32_t id;
};

struct blob {
	uint32_t version;
	struct ent e[8];
};

static long res(long r)
{
	return r < 0 ? -errno : r;
}

/* Sets an ACL of n entries on path: 0 or -errno. */
static long set_acl(const char *path, const char *kind, const struct ent *e, int n)
{
	struct blob b = { 2, { { 0, 0, 0 } } };

	memcpy(b.e, e, sizeof(*e) * (size_t)n);
	return res(setxattr(path, kind, &b, 4 + 8 * (size_t)n, 0));
}

/* The permission bits of the entry with tag (and id) in path's ACL, or
 * -errno / -1000 when absent. */
static long acl_perm(const char *path, const char *kind, int tag, uint32_t id)
{
	struct blob b;
	long r = res(getxattr(path, kind, &b, sizeof(b)));

	if (r < 0)
		return r;
	for (long i = 0; i < (r - 4) / 8; i++)
		if (b.e[i].tag == tag && (tag != A_USER && tag != A_GROUP ? 1 : b.e[i].id == id))
			return b.e[i].perm;
	return -1000;
}

static mode_t mode_of(const char *path)
{
	struct stat st;

	return stat(path, &st) ? (mode_t)-1 : st.st_mode & 07777;
}

/* Opens path in the given way as uid/gid in a child: 0 or the errno. */
static int open_as(const char *path, int flags, uid_t uid, gid_t gid)
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		int fd;

		if (setgroups(0, NULL) || setresgid(gid, gid, gid) || setresuid(uid, uid, uid))
			_exit(99);
		fd = open(path, flags);
		_exit(fd < 0 ? errno : 0);
	}
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void check_access(void)
{
	const char *f = TOP "/acc";
	/* The file is owned by 0:0 with an ACL that names user 1000 (rw),
	 * user 1001 (r), group 2000 (rw) and a mask of r. */
	const struct ent acl[] = {
		{ A_OWNER, 6, NOID }, { A_USER, 6, 1000 }, { A_USER, 4, 1001 },
		{ A_OWNER_GROUP, 0, NOID }, { A_GROUP, 6, 2000 }, { A_MASK, 4, NOID },
		{ A_OTHER, 4, NOID },
	};
	static const struct {
		const char *name;
		uid_t uid;
		gid_t gid;
		int flags, err;
	} cases[] = {
		{ "named user reads", 1000, 3000, O_RDONLY, 0 },
		{ "named user's write is cut by the mask", 1000, 3000, O_WRONLY, EACCES },
		{ "second named user reads", 1001, 3000, O_RDONLY, 0 },
		{ "named group reads", 3001, 2000, O_RDONLY, 0 },
		{ "named group's write is cut by the mask", 3001, 2000, O_WRONLY, EACCES },
		{ "owning group without rights is refused though other may read", 3001, 0, O_RDONLY,
		  EACCES },
		{ "other reads", 3001, 3000, O_RDONLY, 0 },
		{ "other may not write", 3001, 3000, O_WRONLY, EACCES },
	};
	long r;
	int fd = open(f, O_CREAT | O_RDWR, 0600);

	close(fd);
	r = set_acl(f, ACCESS, acl, 7);
	check(r == 0, "set an access ACL with named entries", "got %ld", r);
	check(mode_of(f) == 0644, "the mode shows the mask as group bits", "mode %04o",
	      (unsigned)mode_of(f));
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		r = open_as(f, cases[i].flags, cases[i].uid, cases[i].gid);
		check(r == cases[i].err, cases[i].name, "got %ld, want %d", r, cases[i].err);
	}

	r = res(chmod(f, 0660));
	check(r == 0 && acl_perm(f, ACCESS, A_MASK, 0) == 6 && acl_perm(f, ACCESS, A_OTHER, 0) == 0,
	      "chmod rewrites the mask and other entries", "chmod %ld mask %ld other %ld", r,
	      acl_perm(f, ACCESS, A_MASK, 0), acl_perm(f, ACCESS, A_OTHER, 0));
	check(acl_perm(f, ACCESS, A_USER, 1000) == 6, "chmod keeps the named entries",
	      "got %ld", acl_perm(f, ACCESS, A_USER, 1000));
	r = open_as(f, O_WRONLY, 1000, 3000);
	check(r == 0, "the widened mask lets the named user write", "got %ld", r);

	r = res(removexattr(f, ACCESS));
	check(r == 0 && acl_perm(f, ACCESS, A_OWNER, 0) == -ENODATA, "remove the access ACL",
	      "got %ld", r);
	r = open_as(f, O_RDONLY, 1000, 3000);
	check(r == EACCES, "without the ACL the named user is other again", "got %ld", r);
	unlink(f);
}

static void check_equivalent_and_invalid(void)
{
	const char *f = TOP "/eq";
	const struct ent plain[] = { { A_OWNER, 7, NOID }, { A_OWNER_GROUP, 5, NOID },
				     { A_OTHER, 0, NOID } };
	const struct ent nomask[] = { { A_OWNER, 7, NOID }, { A_USER, 7, 1000 },
				      { A_OWNER_GROUP, 5, NOID }, { A_OTHER, 0, NOID } };
	const struct ent badperm[] = { { A_OWNER, 8, NOID }, { A_OWNER_GROUP, 5, NOID },
				       { A_OTHER, 0, NOID } };
	const struct ent badorder[] = { { A_OWNER_GROUP, 5, NOID }, { A_OWNER, 7, NOID },
					{ A_OTHER, 0, NOID } };
	struct blob b = { 2, { { A_OWNER, 7, NOID } } };
	long r;
	int fd = open(f, O_CREAT | O_RDWR, 0600);

	close(fd);
	r = set_acl(f, ACCESS, plain, 3);
	check(r == 0 && mode_of(f) == 0750, "an ACL equal to mode bits sets the mode",
	      "got %ld mode %04o", r, (unsigned)mode_of(f));
	r = res(getxattr(f, ACCESS, NULL, 0));
	check(r == -ENODATA, "and stores no ACL", "got %ld", r);

	r = set_acl(f, ACCESS, nomask, 4);
	check(r == -EINVAL, "named entries without a mask are EINVAL", "got %ld", r);
	r = set_acl(f, ACCESS, badperm, 3);
	check(r == -EINVAL, "a permission bit outside rwx is EINVAL", "got %ld", r);
	r = set_acl(f, ACCESS, badorder, 3);
	check(r == -EINVAL, "entries out of order are EINVAL", "got %ld", r);
	r = res(setxattr(f, ACCESS, &b, 5, 0));
	check(r == -EINVAL, "a 5-byte value is EINVAL", "got %ld", r);
	r = res(setxattr(f, ACCESS, &b, 4 + 8 + 3, 0));
	check(r == -EINVAL, "a value with a partial entry is EINVAL", "got %ld", r);
	b.version = 1;
	r = res(setxattr(f, ACCESS, &b, 12, 0));
	check(r == -EOPNOTSUPP, "version 1 is EOPNOTSUPP", "got %ld", r);

	r = set_acl(f, DEFAULT, plain, 3);
	check(r == -EACCES, "a default ACL on a file is EACCES", "got %ld", r);
	r = res(removexattr(f, DEFAULT));
	check(r == 0, "removing a file's default ACL succeeds", "got %ld", r);
	r = open_as(f, O_RDONLY, 1000, 1000);
	check(r == EACCES, "a non-owner reads nothing through mode 0750", "got %ld", r);
	unlink(f);
}

static void check_default(void)
{
	const char *d = TOP "/dflt";
	const struct ent dacl[] = {
		{ A_OWNER, 7, NOID }, { A_USER, 7, 1000 }, { A_OWNER_GROUP, 5, NOID },
		{ A_MASK, 7, NOID }, { A_OTHER, 5, NOID },
	};
	long r;
	int fd;

	mkdir(d, 0755);
	r = set_acl(d, DEFAULT, dacl, 5);
	check(r == 0, "set a default ACL on a directory", "got %ld", r);

	umask(077);
	fd = open(TOP "/dflt/f", O_CREAT | O_RDWR, 0666);
	close(fd);
	check(mode_of(TOP "/dflt/f") == 0664, "a new file takes the default ACL, not the umask",
	      "mode %04o", (unsigned)mode_of(TOP "/dflt/f"));
	check(acl_perm(TOP "/dflt/f", ACCESS, A_USER, 1000) == 7 &&
	      acl_perm(TOP "/dflt/f", ACCESS, A_MASK, 0) == 6,
	      "its access ACL is the default one masked by the creation mode",
	      "user %ld mask %ld", acl_perm(TOP "/dflt/f", ACCESS, A_USER, 1000),
	      acl_perm(TOP "/dflt/f", ACCESS, A_MASK, 0));
	r = res(getxattr(TOP "/dflt/f", DEFAULT, NULL, 0));
	check(r == -ENODATA, "a new file has no default ACL", "got %ld", r);

	r = res(mkdir(TOP "/dflt/sub", 0777));
	check(r == 0 && mode_of(TOP "/dflt/sub") == 0775,
	      "a new directory takes the default ACL, not the umask", "got %ld mode %04o", r,
	      (unsigned)mode_of(TOP "/dflt/sub"));
	check(acl_perm(TOP "/dflt/sub", DEFAULT, A_USER, 1000) == 7,
	      "a new directory inherits the default ACL", "got %ld",
	      acl_perm(TOP "/dflt/sub", DEFAULT, A_USER, 1000));
	check(acl_perm(TOP "/dflt/sub", ACCESS, A_USER, 1000) == 7,
	      "and gets it as its access ACL", "got %ld",
	      acl_perm(TOP "/dflt/sub", ACCESS, A_USER, 1000));

	symlink("f", TOP "/dflt/l");
	r = res(lgetxattr(TOP "/dflt/l", ACCESS, NULL, 0));
	check(r == -EOPNOTSUPP, "a symbolic link has no ACL", "got %ld", r);

	mkdir(TOP "/plain", 0755);
	fd = open(TOP "/plain/f", O_CREAT | O_RDWR, 0666);
	close(fd);
	check(mode_of(TOP "/plain/f") == 0600, "without a default ACL the umask applies",
	      "mode %04o", (unsigned)mode_of(TOP "/plain/f"));
	umask(022);
}

static int not_owner(void)
{
	const struct ent plain[] = { { A_OWNER, 7, NOID }, { A_OWNER_GROUP, 7, NOID },
				     { A_OTHER, 7, NOID } };

	return set_acl(TOP "/own", ACCESS, plain, 3) == -EPERM ? 0 : 1;
}

int main(int argc, char **argv)
{
	int status, fd;
	pid_t pid;

	tap_start(argv[0]);
	umask(022);
	mkdir(TOP, 0755);
	if (mount("none", TOP, "tmpfs", 0, "mode=0755")) {
		check(0, "mount tmpfs", "errno %d", errno);
		return tap_end();
	}
	check_access();
	check_equivalent_and_invalid();
	check_default();

	fd = open(TOP "/own", O_CREAT | O_RDWR, 0666);
	close(fd);
	pid = fork();
	if (pid == 0) {
		if (setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000))
			_exit(99);
		_exit(not_owner());
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "only the owner may set an ACL (EPERM)", "status %d", status);

	umount(TOP);
	return tap_end();
}
