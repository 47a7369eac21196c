/* The memory views of /proc as tools read them: the maps line layout and
 * its names, the memory figures of smaps for private and shared pages,
 * numa_maps counts, and reading maps in small pieces. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"

static char text[65536], text2[65536];

/* The line of a maps-like text that starts with the address, or NULL. */
static char *line_at(char *t, unsigned long addr)
{
	char key[32];
	char *p;

	snprintf(key, sizeof(key), "%08lx", addr);
	for (p = t; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL)
		if (!strncmp(p, key, strlen(key)) && (p[strlen(key)] == '-' || p[strlen(key)] == ' '))
			return p;
	return NULL;
}

/* A figure ("Pss:") of the smaps record starting at rec, in kB, or -1. */
static long smaps_field(const char *rec, const char *name)
{
	const char *end = strstr(rec, "VmFlags:");
	const char *p = strstr(rec, name);

	if (!p || (end && p > end))
		return -1;
	return strtol(p + strlen(name), NULL, 10);
}

static void test_maps_layout(void)
{
	char *heap = (char *)syscall(SYS_brk, 0), *line, *nl;
	ssize_t n;

	/* Make sure the program has a heap area (musl's sbrk only reads). */
	syscall(SYS_brk, heap + 8192);
	heap[0] = 1;
	n = slurp("/proc/self/maps", text, sizeof(text), 65536);
	check(n > 0, "maps reads", "n=%zd", n);
	line = strstr(text, "[heap]");
	check(line != NULL, "maps names the heap", "%.300s", text);
	if (line) {
		char *start = line;

		while (start > text && start[-1] != '\n')
			start--;
		check(line - start == 73, "the heap's name is padded to column 73",
		      "column %ld: %.100s", (long)(line - start), start);
	}
	check(strstr(text, "[stack]") != NULL, "maps names the stack", "%.300s", text);

	/* An anonymous area outside the heap has no name and no padding. */
	void *a = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	slurp("/proc/self/maps", text, sizeof(text), 65536);
	line = line_at(text, (unsigned long)a);
	nl = line ? strchr(line, '\n') : NULL;
	check(line && nl && nl[-1] == ' ' && nl[-2] == '0',
	      "an anonymous area's line ends after its inode number", "%.100s", line ? line : text);
	check(line && !strncmp(strchr(line, ' '), " r--p 00000000 00:00 0 \n", 24),
	      "an anonymous area's permissions and zeros", "%.100s", line ? line : text);
	munmap(a, 4096);

	/* Small pieces give the same text as one large read. */
	n = slurp("/proc/self/maps", text, sizeof(text), 65536);
	ssize_t n2 = slurp("/proc/self/maps", text2, sizeof(text2), 7);

	check(n == n2 && !memcmp(text, text2, (size_t)n), "maps read in 7-byte pieces is the same",
	      "%zd vs %zd", n, n2);

	n = slurp("/proc/2/maps", text, sizeof(text), 65536);
	check(n == 0, "a kernel thread's maps is empty", "n=%zd", n);
	n = slurp("/proc/2/smaps", text, sizeof(text), 65536);
	check(n == 0, "a kernel thread's smaps is empty", "n=%zd", n);
}

static void test_smaps_pss(void)
{
	const size_t pages = 12;
	unsigned char *a = mmap(NULL, pages * 4096, PROT_READ | PROT_WRITE,
				MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int go[2], ready[2];
	pid_t kids[2];
	char *rec;
	size_t i;

	for (i = 0; i < pages; i++)
		a[i * 4096] = (unsigned char)i;
	slurp("/proc/self/smaps", text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)a);
	check(rec && smaps_field(rec, "Rss:") == 48 && smaps_field(rec, "Pss:") == 48 &&
		      smaps_field(rec, "Private_Dirty:") == 48 && smaps_field(rec, "Anonymous:") == 48,
	      "private pages: Pss equals Rss", "%.900s", rec ? rec : "no record");
	check(rec && strstr(rec, "VmFlags: rd wr mr mw me ac") != NULL, "VmFlags mnemonics",
	      "%.900s", rec ? rec : "no record");
	check(rec && strstr(rec, "Private_Hugetlb:       0 kB\n") != NULL,
	      "Private_Hugetlb has the narrower field", "%.900s", rec ? rec : "");

	slurp("/proc/self/numa_maps", text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)a);
	check(rec && strstr(rec, " anon=12 dirty=12 ") && !strstr(strchr(rec, ' '), "mapped=") &&
		      !strncmp(strchr(rec, ' '), " default anon=", 14),
	      "numa_maps counts the anonymous pages", "%.200s", rec ? rec : text);

	/* Three processes share every page: each Pss is a third. */
	if (pipe(go) || pipe(ready))
		return;
	for (i = 0; i < 2; i++) {
		kids[i] = fork();
		if (kids[i] == 0) {
			char c;

			write(ready[1], "r", 1);
			read(go[0], &c, 1);
			_exit(0);
		}
	}
	for (i = 0; i < 2; i++) {
		char c;

		read(ready[0], &c, 1);
	}
	slurp("/proc/self/smaps", text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)a);
	/* A third of each page, in 1/4096 of a byte, rounds down: 15 kB. */
	check(rec && smaps_field(rec, "Rss:") == 48 && smaps_field(rec, "Pss:") == 15 &&
		      smaps_field(rec, "Shared_Dirty:") == 48,
	      "pages shared by three processes: Pss is a third", "%.900s", rec ? rec : "no record");
	char path[64];

	snprintf(path, sizeof(path), "/proc/%d/smaps", kids[0]);
	slurp(path, text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)a);
	check(rec && smaps_field(rec, "Pss:") == 15, "and so in a child's smaps", "%.900s",
	      rec ? rec : "no record");
	slurp("/proc/self/numa_maps", text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)a);
	check(rec && strstr(rec, " mapmax=3") != NULL, "numa_maps shows the largest map count",
	      "%.200s", rec ? rec : text);
	write(go[1], "gg", 2);
	for (i = 0; i < 2; i++)
		waitpid(kids[i], NULL, 0);
	munmap(a, pages * 4096);
}

/* The Referenced figure of the area at addr, in kB, or -1. */
static long referenced_kb(const void *addr)
{
	char *rec;

	slurp("/proc/self/smaps", text, sizeof(text), 65536);
	rec = line_at(text, (unsigned long)addr);
	return rec ? smaps_field(rec, "Referenced:") : -1;
}

/* clear_refs 1 to 3 clear the accessed state of all, anonymous or file
 * areas; Referenced in smaps counts the accessed entries. */
static void test_clear_refs_referenced(void)
{
	static const struct {
		const char *request;
		int anon_cleared, file_cleared;
	} cases[] = {
		{ "1", 1, 1 }, { "2", 1, 0 }, { "3", 0, 1 },
	};
	char *a = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int fd = open("/proc/self/exe", O_RDONLY);
	char *f = mmap(NULL, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
	unsigned int i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long anon, file;
		volatile char c;

		a[0] = 1;
		a[4096] = 1;
		c = f[0];
		c = f[4096];
		(void)c;
		anon = referenced_kb(a);
		file = referenced_kb(f);
		check(anon == 8 && file == 8, "touched pages count as referenced", "%s: anon %ld file %ld",
		      cases[i].request, anon, file);
		check(write_text("/proc/self/clear_refs", cases[i].request) == 1, "clear_refs takes the request",
		      "%s: errno %d", cases[i].request, errno);
		anon = referenced_kb(a);
		file = referenced_kb(f);
		check(anon == (cases[i].anon_cleared ? 0 : 8) && file == (cases[i].file_cleared ? 0 : 8),
		      "clear_refs clears the areas it names", "%s: anon %ld file %ld", cases[i].request,
		      anon, file);
	}
	munmap(a, 8192);
	munmap(f, 8192);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_maps_layout();
	test_smaps_pss();
	test_clear_refs_referenced();
	return tap_end();
}
