/* A stand-in core-dump helper for t_coredump: reads the core from its
 * standard input to the end and records its arguments, the size it read
 * and the first four bytes in /tmp/corehelper.done (written whole through
 * a rename, so the test never sees half a record).  Not a test itself. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	static char buf[65536];
	unsigned char head[4] = { 0 };
	long total = 0;
	ssize_t n;
	char line[1024];
	int len, fd;

	while ((n = read(0, buf, sizeof(buf))) > 0) {
		for (ssize_t i = 0; i < n && total + i < 4; i++)
			head[total + i] = (unsigned char)buf[i];
		total += n;
	}
	len = snprintf(line, sizeof(line), "argc=%d size=%ld head=%02x%c%c%c\n", argc, total,
		       head[0], head[1], head[2], head[3]);
	for (int i = 1; i < argc && len < (int)sizeof(line); i++)
		len += snprintf(line + len, sizeof(line) - (size_t)len, "[%s]\n", argv[i]);
	fd = open("/tmp/corehelper.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return 1;
	write(fd, line, (size_t)len);
	close(fd);
	rename("/tmp/corehelper.tmp", "/tmp/corehelper.done");
	return 0;
}
