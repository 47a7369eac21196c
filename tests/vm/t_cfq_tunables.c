/* CFQ on a request-based disk as a program sees it: chosen by name in the
 * "scheduler" file, its "iosched" files with their defaults, units and
 * minimums, and a switch back that removes them. */
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include <sys/stat.h>

#define QUEUE "/sys/block/testblk0/queue/"

static void file_is(const char *file, const char *want)
{
	char path[160], buf[128];
	int n;

	snprintf(path, sizeof(path), QUEUE "%s", file);
	n = read_text(path, buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, want), file, "%s read %d \"%s\", want \"%s\"", path, n,
	      n > 0 ? buf : "", want);
}

/* Writes text to a queue file and reads another one back. */
static void write_reads(const char *file, const char *text, const char *read, const char *after)
{
	char path[160], buf[128], name[200];
	long r;
	int n;

	snprintf(path, sizeof(path), QUEUE "%s", file);
	r = write_text(path, text);
	snprintf(path, sizeof(path), QUEUE "%s", read);
	n = read_text(path, buf, sizeof(buf));
	snprintf(name, sizeof(name), "%s takes \"%s\", %s reads \"%.*s\"", file, text, read,
		 (int)strcspn(after, "\n"), after);
	check(r == (long)strlen(text) && n > 0 && !strcmp(buf, after), name,
	      "wrote %ld, reads \"%s\"", r, n > 0 ? buf : "");
}

int main(int argc, char **argv)
{
	static const struct {
		const char *file, *text;
	} defaults[] = {
		{ "iosched/quantum", "8\n" },		{ "iosched/fifo_expire_sync", "125\n" },
		{ "iosched/fifo_expire_async", "250\n" }, { "iosched/back_seek_max", "16384\n" },
		{ "iosched/back_seek_penalty", "2\n" },	{ "iosched/slice_sync", "100\n" },
		{ "iosched/slice_sync_us", "100000\n" }, { "iosched/slice_async", "40\n" },
		{ "iosched/slice_async_us", "40000\n" }, { "iosched/slice_async_rq", "2\n" },
		{ "iosched/slice_idle", "8\n" },	{ "iosched/slice_idle_us", "8000\n" },
		{ "iosched/group_idle", "8\n" },	{ "iosched/group_idle_us", "8000\n" },
		{ "iosched/low_latency", "1\n" },	{ "iosched/target_latency", "300\n" },
		{ "iosched/target_latency_us", "300000\n" },
	};
	struct stat st;
	long r;

	tap_start(argv[0]);
	if (load("mode=rq") != 0) {
		check(0, "testblk loads in request mode", "load failed");
		return tap_end();
	}

	r = write_text(QUEUE "scheduler", "cfq");
	check(r == 3, "cfq chosen by name", "wrote %ld", r);
	file_is("scheduler", "noop deadline [cfq] \n");
	for (unsigned i = 0; i < sizeof(defaults) / sizeof(defaults[0]); i++)
		file_is(defaults[i].file, defaults[i].text);
	check(stat(QUEUE "iosched/read_expire", &st) != 0, "no deadline files under cfq",
	      "read_expire is there");

	write_reads("iosched/quantum", "0", "iosched/quantum", "1\n");
	write_reads("iosched/low_latency", "5", "iosched/low_latency", "1\n");
	write_reads("iosched/slice_sync_us", "1500", "iosched/slice_sync", "1\n");
	write_reads("iosched/slice_idle", "0", "iosched/slice_idle_us", "0\n");
	write_reads("iosched/fifo_expire_async", "abc", "iosched/fifo_expire_async", "1\n");

	r = write_text(QUEUE "scheduler", "noop");
	check(r == 4, "back to noop", "wrote %ld", r);
	file_is("scheduler", "[noop] deadline cfq \n");
	check(stat(QUEUE "iosched/quantum", &st) != 0, "cfq's files are gone", "quantum is there");

	check(unload() == 0, "testblk unloads", "unload failed");
	return tap_end();
}
