/* A stand-in module loader for the helper tests: appends its arguments,
 * one line per run, to /umh_record.log.  Not a test itself. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int fd = open("/umh_record.log", O_WRONLY | O_CREAT | O_APPEND, 0644);

	if (fd < 0)
		return 1;
	for (int i = 0; i < argc; i++) {
		if (i)
			write(fd, " ", 1);
		write(fd, argv[i], strlen(argv[i]));
	}
	write(fd, "\n", 1);
	close(fd);
	return 0;
}
