/* A stand-in module loader for the helper tests: appends its arguments,
 * one line per run, to /umh_record.log.  While /umh_record.hold exists it
 * waits before recording, and tells so by creating /umh_record.held (the
 * test decides when it finishes, whatever the host's speed);
 * /umh_record.exit holds the exit status.  Not a test itself. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int setting(const char *path)
{
	char buf[16] = "";
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return 0;
	read(fd, buf, sizeof(buf) - 1);
	close(fd);
	return atoi(buf);
}

int main(int argc, char **argv)
{
	int fd;

	if (access("/umh_record.hold", F_OK) == 0) {
		close(open("/umh_record.held", O_WRONLY | O_CREAT, 0644));
		while (access("/umh_record.hold", F_OK) == 0)
			usleep(10000);
	}
	fd = open("/umh_record.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return 1;
	/* One write per line: the test polls the log and must never see
	 * half a record. */
	char line[512];
	size_t len = 0;

	for (int i = 0; i < argc; i++) {
		size_t n = strlen(argv[i]);

		if (len + n + 2 > sizeof(line))
			break;
		if (i)
			line[len++] = ' ';
		memcpy(line + len, argv[i], n);
		len += n;
	}
	line[len++] = '\n';
	write(fd, line, len);
	close(fd);
	return setting("/umh_record.exit");
}
