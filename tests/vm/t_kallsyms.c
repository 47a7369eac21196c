/* /proc/kallsyms as programs read it: one "address type name" line per
 * symbol in address order, the same text whatever the read size, and
 * zeros in place of the addresses for a reader without the right to see
 * them. */
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static char *slurp(size_t chunk, size_t *len)
{
	size_t cap = 1 << 20, n = 0;
	char *buf = malloc(cap);
	int fd = open("/proc/kallsyms", O_RDONLY);
	ssize_t r;

	if (fd < 0 || !buf)
		return NULL;
	for (;;) {
		if (n + chunk + 1 > cap) {
			cap *= 2;
			buf = realloc(buf, cap);
			if (!buf)
				return NULL;
		}
		r = read(fd, buf + n, chunk);
		if (r <= 0)
			break;
		n += (size_t)r;
	}
	close(fd);
	buf[n] = '\0';
	*len = n;
	return r < 0 ? NULL : buf;
}

struct scan {
	int lines, malformed, unsorted, zero, start_kernel, lookup;
};

static void scan(char *text, struct scan *s)
{
	unsigned long prev = 0;

	memset(s, 0, sizeof(*s));
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
		char *end;
		unsigned long addr = strtoul(line, &end, 16);

		s->lines++;
		if (end != line + 16 || end[0] != ' ' || !end[1] || end[2] != ' ' || !end[3]) {
			s->malformed++;
			continue;
		}
		s->zero += addr == 0;
		s->unsorted += addr < prev;
		prev = addr;
		if (!strcmp(end, " T start_kernel"))
			s->start_kernel++;
		if (!strcmp(end, " T kallsyms_lookup"))
			s->lookup++;
	}
}

int main(int argc, char **argv)
{
	struct stat st;
	struct scan s;
	size_t len, small_len;
	char *text, *small;

	tap_start(argv[0]);
	check(stat("/proc/kallsyms", &st) == 0 && (st.st_mode & 07777) == 0444, "mode_0444",
	      "mode %o", st.st_mode);

	text = slurp(65536, &len);
	small = slurp(37, &small_len);
	check(text && small && len == small_len && !memcmp(text, small, len), "same_text_any_read_size",
	      "%zu and %zu bytes", text ? len : 0, small ? small_len : 0);
	if (!text)
		return tap_end();
	scan(text, &s);
	check(s.lines > 1000 && !s.malformed, "lines", "%d lines, %d malformed", s.lines, s.malformed);
	check(s.start_kernel == 1 && s.lookup == 1, "names_functions", "start_kernel %d, kallsyms_lookup %d",
	      s.start_kernel, s.lookup);
	check(!s.unsorted, "sorted_by_address", "%d lines out of order", s.unsorted);
	check(s.zero < s.lines / 2, "root_sees_addresses", "%d of %d zero", s.zero, s.lines);

	pid_t pid = fork();
	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(99);
		char *t = slurp(4096, &len);
		if (!t)
			_exit(98);
		scan(t, &s);
		_exit(s.zero == s.lines && s.start_kernel == 1 && s.lines > 1000 ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "unprivileged_reader_sees_zeros",
	      "status %#x", status);
	return tap_end();
}
