/* Loading modules: the test module kst_mod with a parameter, what its
 * init finds (its static-branch site switched, a fault resumed at its
 * fix-up, its per-CPU variable), /proc/modules, images made wrong on
 * purpose, each refused with its own error, a forced load, a warning in
 * a module's init, two loads of one module at once, and the links between
 * the module and the bus driver and root device it registers. */
#include "tap.h"
#include "read_text.h"

#include <elf.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#define MODPATH "/lib/modules/kst_mod.ko"

static char *image;
static size_t image_len;

static long load(const void *img, size_t len, const char *args)
{
	return syscall(SYS_init_module, img, len, args) ? -errno : 0;
}

static long fload(const char *path, const char *args, int flags)
{
	int fd = open(path, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, args, flags) ? -errno : 0;
	close(fd);
	return r;
}

static Elf64_Shdr *section(char *img, const char *name)
{
	Elf64_Ehdr *eh = (Elf64_Ehdr *)img;
	Elf64_Shdr *sh = (Elf64_Shdr *)(img + eh->e_shoff);
	const char *names = img + sh[eh->e_shstrndx].sh_offset;

	for (int i = 1; i < eh->e_shnum; i++)
		if (!strcmp(names + sh[i].sh_name, name))
			return &sh[i];
	return NULL;
}

static char *copy(size_t extra)
{
	char *c = malloc(image_len + extra);

	memcpy(c, image, image_len);
	return c;
}

/* A signature trailer whose length points before the file. */
static char *bad_sig(size_t *len)
{
	static const char marker[] = "~Module signature appended~\n";
	char *c = copy(12 + 28);
	unsigned char rec[12] = { 0, 0, 2, 0, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff };

	memcpy(c + image_len, rec, 12);
	memcpy(c + image_len + 12, marker, 28);
	*len = image_len + 40;
	return c;
}

static char *bad_magic(size_t *len)
{
	char *c = copy(0);
	Elf64_Shdr *s = section(c, ".modinfo");
	char *p = c + s->sh_offset, *end = p + s->sh_size;

	/* With symbol versions only the part after the release counts. */
	for (; p < end; p += strlen(p) + 1)
		if (!strncmp(p, "vermagic=", 9) && strchr(p, ' '))
			strchr(p, ' ')[1] = 'X';
	*len = image_len;
	return c;
}

/* One imported symbol's entry renamed: the loader finds no version for
 * the real name. */
static char *missing_version(size_t *len)
{
	char *c = copy(0);
	Elf64_Shdr *s = section(c, "__versions");

	for (size_t off = 0; off + 64 <= s->sh_size; off += 64) {
		char *name = c + s->sh_offset + off + 8;
		if (strcmp(name, "module_layout")) {
			name[0] = 'X';
			break;
		}
	}
	*len = image_len;
	return c;
}

/* The same module under another name. */
static char *renamed(const char *name)
{
	char *c = copy(0);
	Elf64_Shdr *s = section(c, ".gnu.linkonce.this_module");

	/* The name follows the state and the list link. */
	strcpy(c + s->sh_offset + 24, name);
	return c;
}

/* The number of kernel log records holding what (and also, when given,
 * and). */
static int kmsg_count(const char *what, const char *and)
{
	char buf[4096];
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK), found = 0;
	ssize_t n;

	if (fd < 0)
		return 0;
	while ((n = read(fd, buf, sizeof(buf) - 1)) > 0 || (n < 0 && errno == EPIPE)) {
		if (n <= 0)
			continue;
		buf[n] = 0;
		found += strstr(buf, what) && (!and || strstr(buf, and));
	}
	close(fd);
	return found;
}

static int kmsg_has(const char *what)
{
	return kmsg_count(what, NULL) > 0;
}

static long unload(const char *name)
{
	return syscall(SYS_delete_module, name, O_NONBLOCK) ? -errno : 0;
}

/* kst_mod's line of /proc/modules (without its newline), or "". */
static const char *modules_line(char *buf, size_t size)
{
	char *line;

	if (read_text("/proc/modules", buf, size) <= 0)
		return "";
	for (line = buf; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL)
		if (!strncmp(line, "kst_mod ", 8)) {
			if (strchr(line, '\n'))
				*strchr(line, '\n') = 0;
			return line;
		}
	return "";
}

/* Taint 13: a module without a valid signature was loaded. */
#define TAINT_UNSIGNED_MODULE (1L << 13)

static long tainted(void)
{
	char buf[32];

	return read_text("/proc/sys/kernel/tainted", buf, sizeof(buf)) > 0 ? atol(buf) : -1;
}

/* Flag 2 ignores the version magic: the image that is refused without it
 * loads, as a forced load (taint 1, "F" in its flags text). */
static void forced_load(void)
{
	static const char path[] = "/tmp/kst_magic.ko";
	char buf[4096];
	size_t len;
	char *c = bad_magic(&len);
	long before = tainted(), r;
	int fd;

	mkdir("/tmp", 0755);
	fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	check(fd >= 0 && write(fd, c, len) == (ssize_t)len, "the wrong-magic image written", "errno %d",
	      errno);
	close(fd);
	free(c);
	check(fload(path, "", 0) == -ENOEXEC, "a wrong version magic is refused from a file",
	      "other error");
	r = fload(path, "", 2);
	check(r == 0, "flag 2 loads a wrong version magic", "error %ld", r);
	/* The warning comes only with the first forced load of the boot. */
	check((before & 2) || kmsg_has("kst_mod: bad vermagic: kernel tainted."),
	      "the forced load is reported", "no message");
	check(tainted() >= 0 && (tainted() & 2), "taint 1 (forced module) is set", "tainted %ld",
	      tainted());
	const char *line = modules_line(buf, sizeof(buf));
	const char *flags = strrchr(line, '(');
	check(flags && strchr(flags, 'F') && strchr(flags, ')'), "/proc/modules shows F in its flags",
	      "'%s'", line);
	check(read_text("/sys/module/kst_mod/taint", buf, sizeof(buf)) > 0 && strchr(buf, 'F'),
	      "its taint file shows F", "'%s'", buf);
	check(unload("kst_mod") == 0, "the forced module unloads", "refused");
	unlink(path);
}

/* A warning in the module's init names the module in its location and
 * in "Modules linked in:" (still loading: "+"). */
static void warning(void)
{
	long r;

	expect_warning("tests/modules/kst_mod");
	r = fload(MODPATH, "val=7", 0);

	check(r == 0, "a warning in init does not stop the load", "error %ld", r);
	check(kmsg_count("WARNING: CPU: ", " kst_init+0x") == 1 &&
		      kmsg_count("WARNING: CPU: ", " [kst_mod]") == 1,
	      "the warning's location is kst_init in [kst_mod]", "no such line");
	check(kmsg_count("Modules linked in: kst_mod(", "+)") == 1,
	      "Modules linked in: lists kst_mod as still loading", "no such line");
	check(unload("kst_mod") == 0, "it unloads", "refused");
}

/* Runs finit_module in a child once go[0] reads the end of the pipe (no
 * pipe: at once); the exit status is 0 on success, 1 for EEXIST, 2 for
 * anything else. */
static pid_t loader(const int *go, const char *args)
{
	pid_t pid = fork();

	if (pid == 0) {
		char c;
		long r;

		if (go) {
			close(go[1]);
			if (read(go[0], &c, 1) < 0)
				_exit(3);
		}
		r = fload(MODPATH, args, 0);
		_exit(r == 0 ? 0 : r == -EEXIST ? 1 : 2);
	}
	return pid;
}

static int status_of(pid_t pid)
{
	int st;

	return waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* Waits until kst_mod shows as loading; false after about 5 s. */
static int wait_loading(void)
{
	char buf[4096];

	for (int i = 0; i < 5000; i++) {
		if (strstr(modules_line(buf, sizeof(buf)), " Loading "))
			return 1;
		usleep(1000);
	}
	return 0;
}

static void concurrent_loads(void)
{
	char buf[4096];
	int p[2];

	/* Released together: one load wins, the other finds the name taken
	 * (the init's delay keeps the winner coming while the other looks). */
	check(pipe(p) == 0, "pipe", "errno %d", errno);
	pid_t a = loader(p, "delay=200"), b = loader(p, "delay=200");
	close(p[0]);
	close(p[1]);
	int sa = status_of(a), sb = status_of(b);
	check((sa == 0 && sb == 1) || (sa == 1 && sb == 0),
	      "two loads at once: one loads, the other gets EEXIST", "statuses %d and %d", sa, sb);
	check(unload("kst_mod") == 0, "the winner unloads", "refused");

	/* A load while the first is still coming waits for its end: EEXIST
	 * once it is live... */
	a = loader(NULL, "delay=600");
	check(wait_loading(), "the first load shows Loading", "never seen");
	long r = fload(MODPATH, "", 0);
	const char *line = modules_line(buf, sizeof(buf));
	check(r == -EEXIST && strstr(line, " Live "), "a second load waits and gets EEXIST once live",
	      "got %ld, '%s'", r, line);
	check(status_of(a) == 0, "the first load succeeded", "failed");
	check(unload("kst_mod") == 0, "it unloads", "refused");

	/* ...and loads itself when the first one's init fails. */
	a = loader(NULL, "delay=600 fail=-5");
	check(wait_loading(), "the failing load shows Loading", "never seen");
	r = fload(MODPATH, "val=9", 0);
	check(r == 0, "a second load proceeds after the first failed", "got %ld", r);
	check(status_of(a) == 2, "the first load failed", "other result");
	check(read_text("/sys/module/kst_mod/parameters/val", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "9\n"),
	      "the second load is the one in place", "'%s'", buf);
	check(unload("kst_mod") == 0, "it unloads", "refused");
}

/* path is a link whose target ends in want. */
static int links_to(const char *path, const char *want)
{
	char target[PATH_MAX];
	ssize_t n = readlink(path, target, sizeof(target) - 1);

	if (n < 0)
		return 0;
	target[n] = 0;
	return n >= (ssize_t)strlen(want) && !strcmp(target + n - strlen(want), want);
}

/* The bus driver and root device kst_mod registers link to its directory,
 * and its "drivers" directory links back. */
static void driver_links(int present)
{
	struct stat st;

	if (!present) {
		check(lstat("/sys/bus/kst", &st) && errno == ENOENT, "the module's bus is gone",
		      "still there");
		check(lstat("/sys/devices/kst_root", &st) && errno == ENOENT,
		      "the module's root device is gone", "still there");
		return;
	}
	check(links_to("/sys/bus/kst/drivers/kst_drv/module", "/module/kst_mod"),
	      "the driver's module link points at /sys/module/kst_mod", "errno %d", errno);
	check(links_to("/sys/module/kst_mod/drivers/kst:kst_drv", "/bus/kst/drivers/kst_drv"),
	      "drivers/kst:kst_drv points back at the driver", "errno %d", errno);
	check(stat("/sys/module/kst_mod/drivers/kst:kst_drv/module", &st) == 0,
	      "the link resolves to the driver's directory", "errno %d", errno);
	check(links_to("/sys/devices/kst_root/module", "/module/kst_mod"),
	      "the root device's module link points at /sys/module/kst_mod", "errno %d", errno);
}

/* Booted with module_blacklist=kst_mod,other: whole entries are refused,
 * a name that only starts like one is not. */
static void blacklist(void)
{
	static const struct {
		const char *name;
		long err;
	} cases[] = {
		{ "kst_mod", -EPERM },
		{ "other", -EPERM },
		{ "kst_mod2", 0 },
		{ "kst", 0 },
		{ "othe", 0 },
	};

	check(fload(MODPATH, "", 0) == -EPERM, "kst_mod is refused from its file", "other error");
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char *c = renamed(cases[i].name), what[64];
		long r = load(c, image_len, "");

		snprintf(what, sizeof(what), "a copy named %s %s", cases[i].name,
			 cases[i].err ? "is refused" : "loads");
		check(r == cases[i].err, what, "got %ld, want %ld", r, cases[i].err);
		if (!r)
			check(unload(cases[i].name) == 0, "it unloads", "refused");
		free(c);
	}
}

int main(int argc, char **argv)
{
	static const struct {
		const char *name;
		char *(*make)(size_t *);
		long err;
	} bad[] = {
		{ "signature length past the start", bad_sig, -EBADMSG },
		{ "wrong version magic", bad_magic, -ENOEXEC },
		{ "missing symbol version", missing_version, -EINVAL },
	};
	char buf[4096];
	struct stat st;
	int fd;
	long r;
	/* Another program may have loaded an unsigned module first: its
	 * notice came then (and may have left the log buffer since). */
	long unsigned_before;

	tap_start(argv[0]);
	unsigned_before = tainted() & TAINT_UNSIGNED_MODULE;
	fd = open(MODPATH, O_RDONLY);
	if (fd < 0 || fstat(fd, &st)) {
		check(0, "module file present", "errno %d", errno);
		return tap_end();
	}
	image_len = (size_t)st.st_size;
	image = malloc(image_len);
	check(read(fd, image, image_len) == (ssize_t)image_len, "module file read", "short");
	close(fd);

	if (read_text("/proc/cmdline", buf, sizeof(buf)) > 0 &&
	    strstr(buf, "module_blacklist=kst_mod,other")) {
		blacklist();
		return tap_end();
	}
	check(load(image, 10, "") == -ENOEXEC, "a short image is refused", "other error");
	check(fload(MODPATH, "", 4) == -EINVAL, "an unknown finit_module flag is refused",
	      "other error");
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		size_t len;
		char *c = bad[i].make(&len);

		r = load(c, len, "");
		check(r == bad[i].err, bad[i].name, "got %ld, want %ld", r, bad[i].err);
		free(c);
	}

	forced_load();
	warning();
	concurrent_loads();

	r = fload(MODPATH, "val=5", 0);
	check(r == 0, "kst_mod loads with val=5", "error %ld", r);
	check(kmsg_has("kst_mod: val=5 "), "the parameter reached the module", "no line");
	check(kmsg_count("kst_mod: val=5 ", "site=e9 branch=1"),
	      "an enabled key's site is switched to its jump", "site not patched");
	check(kmsg_count("kst_mod: val=5 ", "fault=-14"), "a fault resumes at the module's fix-up",
	      "no fix-up");
	check(kmsg_count("kst_mod: val=5 ", "percpu=1"), "the per-CPU variable is the CPU's own",
	      "wrong copy");
	check(unsigned_before || kmsg_has("module verification failed"), "an unsigned module taints",
	      "no notice");
	check(tainted() & TAINT_UNSIGNED_MODULE, "the unsigned-module taint is set", "tainted %ld",
	      tainted());

	check(read_text("/proc/modules", buf, sizeof(buf)) > 0 && strstr(buf, "kst_mod ") &&
	      strstr(strstr(buf, "kst_mod "), " 0 - Live 0x"),
	      "/proc/modules lists it with no users", "%s", buf);
	check(load(image, image_len, "") == -EEXIST, "a second load of the name is refused",
	      "other error");
	{
		/* Its export is already taken. */
		char *c = renamed("kst_dup");

		r = load(c, image_len, "");
		check(r == -ENOEXEC, "a duplicate export is refused", "got %ld", r);
		check(kmsg_has("kst_dup: exports duplicate symbol kst_mod_value (owned by kst_mod)"),
		      "the duplicate's owner is named", "no message");
		free(c);
	}

	/* The module's directory shows its state and parameter; unloading
	 * runs its exit and forgets it. */
	check(read_text("/sys/module/kst_mod/parameters/val", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "5\n"),
	      "parameters/val reads the value given at load", "'%s'", buf);
	check(read_text("/sys/module/kst_mod/initstate", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "live\n"),
	      "initstate reads live", "'%s'", buf);
	driver_links(1);
	int exits = kmsg_count("kst_mod: exit", NULL);
	r = syscall(SYS_delete_module, "kst_mod", O_NONBLOCK) ? -errno : 0;
	check(r == 0 && kmsg_count("kst_mod: exit", NULL) == exits + 1,
	      "delete_module runs the exit and unloads", "got %ld", r);
	driver_links(0);
	check(read_text("/proc/modules", buf, sizeof(buf)) >= 0 && !strstr(buf, "kst_mod "),
	      "/proc/modules no longer lists it", "%s", buf);
	r = syscall(SYS_delete_module, "kst_mod", O_NONBLOCK) ? -errno : 0;
	check(r == -ENOENT, "a second unload finds nothing", "got %ld", r);
	check(fload(MODPATH, "val=6", 0) == 0, "it loads again after the unload", "refused");
	check(read_text("/sys/module/kst_mod/parameters/val", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "6\n"),
	      "the new instance has its own parameter", "'%s'", buf);
	driver_links(1);
	return tap_end();
}
