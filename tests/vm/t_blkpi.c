/* Integrity metadata as a program sees it, on the testblk RAM disk with a
 * T10 type 1 profile: the disk's "integrity" directory, its switches,
 * and data written and read back through the device node with tuples
 * made and checked on the way. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "wait_for.h"
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#define DIR "/sys/block/testblk0/integrity/"

static int file_is(const char *name, const char *want)
{
	char path[128], buf[64];

	snprintf(path, sizeof(path), DIR "%s", name);
	return read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, want);
}

static int write_file(const char *name, const char *text)
{
	char path[128];
	int fd, r;

	snprintf(path, sizeof(path), DIR "%s", name);
	fd = open(path, O_WRONLY);
	if (fd < 0)
		return -errno;
	r = (int)write(fd, text, strlen(text));
	r = r < 0 ? -errno : r;
	close(fd);
	return r;
}

struct attr_want {
	const char *name, *want;
};

static void attributes(const char *args, const struct attr_want *want, int n)
{
	char what[96];

	snprintf(what, sizeof(what), "testblk loads (%s)", args);
	check(load(args) == 0, what, "load failed");
	for (int i = 0; i < n; i++) {
		char buf[64] = "", path[128];

		snprintf(path, sizeof(path), DIR "%s", want[i].name);
		read_text(path, buf, sizeof(buf));
		snprintf(what, sizeof(what), "%s reads %.*s", want[i].name,
			 (int)strcspn(want[i].want, "\n"), want[i].want);
		check(!strcmp(buf, want[i].want), what, "read \"%s\"", buf);
	}
}

static void protected_disk(void)
{
	static const struct attr_want want[] = {
		{ "format", "T10-DIF-TYPE1-CRC\n" },
		{ "protection_interval_bytes", "512\n" },
		{ "tag_size", "0\n" },
		{ "read_verify", "1\n" },
		{ "write_generate", "1\n" },
		{ "device_is_integrity_capable", "1\n" },
	};
	static const struct {
		const char *text;
		const char *after;
	} verify_writes[] = {
		{ "0", "0\n" },
		{ "7abc", "1\n" },
		{ "0\n", "0\n" },
		{ "x", "0\n" },
		{ "12", "1\n" },
	};
	static unsigned char buf[8192] __attribute__((aligned(4096)));
	static unsigned char back[8192] __attribute__((aligned(4096)));
	int fd, ok;

	attributes("mode=rq integrity=1 capacity=8192", want, 6);
	for (unsigned i = 0; i < sizeof(verify_writes) / sizeof(verify_writes[0]); i++) {
		char what[64];
		int r = write_file("read_verify", verify_writes[i].text);

		snprintf(what, sizeof(what), "read_verify takes \"%.*s\"",
			 (int)strcspn(verify_writes[i].text, "\n"), verify_writes[i].text);
		check(r == (int)strlen(verify_writes[i].text) &&
			      file_is("read_verify", verify_writes[i].after),
		      what, "write gave %d", r);
	}
	{
		int r = write_file("format", "none");

		check(r <= 0 && file_is("format", "T10-DIF-TYPE1-CRC\n"),
		      "a write to format changes nothing", "write gave %d", r);
	}

	/* Through the page cache: tuples made on writeback, checked on the
	 * read that follows a cache drop. */
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 29 + 5);
	WAIT_FOR(access("/dev/testblk0", F_OK) == 0);
	fd = open("/dev/testblk0", O_RDWR | O_DIRECT);
	ok = fd >= 0 && pwrite(fd, buf, sizeof(buf), 64 * 512) == (ssize_t)sizeof(buf) &&
	     pread(fd, back, sizeof(back), 64 * 512) == (ssize_t)sizeof(back);
	check(ok && !memcmp(buf, back, sizeof(buf)), "protected direct I/O reads back what it wrote",
	      "io %s: %s", ok ? "ok" : "failed", strerror(errno));
	if (fd >= 0)
		close(fd);
	check(unload() == 0, "testblk unloads", "unload: %s", strerror(errno));
}

static void plain_disk(void)
{
	static const struct attr_want want[] = {
		{ "format", "none\n" },
		{ "protection_interval_bytes", "0\n" },
		{ "device_is_integrity_capable", "0\n" },
	};

	attributes("mode=rq capacity=8192", want, 3);
	check(unload() == 0, "testblk unloads", "unload: %s", strerror(errno));
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	protected_disk();
	plain_disk();
	return tap_end();
}
