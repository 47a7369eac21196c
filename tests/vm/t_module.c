/* Loading modules: the test module kst_mod with a parameter, what its
 * init finds (its static-branch site switched, a fault resumed at its
 * fix-up, its per-CPU variable), /proc/modules, and images made wrong on
 * purpose, each refused with its own error. */
#include "tap.h"
#include "read_text.h"

#include <elf.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>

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

/* The same module under another name: its export is already taken. */
static char *renamed(size_t *len)
{
	char *c = copy(0);
	Elf64_Shdr *s = section(c, ".gnu.linkonce.this_module");

	/* The name follows the state and the list link. */
	strcpy(c + s->sh_offset + 24, "kst_dup");
	*len = image_len;
	return c;
}

static int kmsg_has(const char *what)
{
	char buf[4096];
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK), found = 0;
	ssize_t n;

	if (fd < 0)
		return 0;
	while (!found && ((n = read(fd, buf, sizeof(buf) - 1)) > 0 || (n < 0 && errno == EPIPE))) {
		if (n <= 0)
			continue;
		buf[n] = 0;
		found = strstr(buf, what) != NULL;
	}
	close(fd);
	return found;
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

	tap_start(argv[0]);
	fd = open(MODPATH, O_RDONLY);
	if (fd < 0 || fstat(fd, &st)) {
		check(0, "module file present", "errno %d", errno);
		return tap_end();
	}
	image_len = (size_t)st.st_size;
	image = malloc(image_len);
	check(read(fd, image, image_len) == (ssize_t)image_len, "module file read", "short");
	close(fd);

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

	r = fload(MODPATH, "val=5", 0);
	check(r == 0, "kst_mod loads with val=5", "error %ld", r);
	check(kmsg_has("kst_mod: val=5 "), "the parameter reached the module", "no line");
	check(kmsg_has("site=e9 branch=1"), "an enabled key's site is switched to its jump",
	      "site not patched");
	check(kmsg_has("fault=-14"), "a fault resumes at the module's fix-up", "no fix-up");
	check(kmsg_has("percpu=1"), "the per-CPU variable is the CPU's own", "wrong copy");
	check(kmsg_has("module verification failed"), "an unsigned module taints", "no notice");

	check(read_text("/proc/modules", buf, sizeof(buf)) > 0 && strstr(buf, "kst_mod ") &&
	      strstr(strstr(buf, "kst_mod "), " 0 - Live 0x"),
	      "/proc/modules lists it with no users", "%s", buf);
	check(load(image, image_len, "") == -EEXIST, "a second load of the name is refused",
	      "other error");
	{
		size_t len;
		char *c = renamed(&len);

		r = load(c, len, "");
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
	r = syscall(SYS_delete_module, "kst_mod", O_NONBLOCK) ? -errno : 0;
	check(r == 0 && kmsg_has("kst_mod: exit"), "delete_module runs the exit and unloads",
	      "got %ld", r);
	check(read_text("/proc/modules", buf, sizeof(buf)) >= 0 && !strstr(buf, "kst_mod "),
	      "/proc/modules no longer lists it", "%s", buf);
	r = syscall(SYS_delete_module, "kst_mod", O_NONBLOCK) ? -errno : 0;
	check(r == -ENOENT, "a second unload finds nothing", "got %ld", r);
	check(fload(MODPATH, "val=6", 0) == 0, "it loads again after the unload", "refused");
	check(read_text("/sys/module/kst_mod/parameters/val", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "6\n"),
	      "the new instance has its own parameter", "'%s'", buf);
	return tap_end();
}
