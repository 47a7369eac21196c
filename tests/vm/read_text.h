/* Reads a small text file whole: the byte count, or -errno. */
#ifndef KOVRA_VM_READ_TEXT_H
#define KOVRA_VM_READ_TEXT_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

static int read_text(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -errno;
	buf[n] = 0;
	return (int)n;
}

#endif
