/* Reads a small text file whole (the byte count, or -errno), and writes
 * one (the count written, or -errno); the last CPU of a CPU list. */
#ifndef KOVRA_VM_READ_TEXT_H
#define KOVRA_VM_READ_TEXT_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline int read_text(const char *path, char *buf, size_t size)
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

/* A file longer than one read returns, through as many reads as it
 * takes: the byte count, or -errno. */
static inline int read_whole(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t len = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	while (len < size - 1 && (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += (size_t)n;
	close(fd);
	buf[len] = 0;
	return (int)len;
}

static inline long write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

/* 0 or -errno of writing text to path in one write. */
static inline int put_text(const char *path, const char *text)
{
	long n = write_text(path, text);

	return n < 0 ? (int)n : 0;
}

/* 0 or -errno; buf holds the text, or nothing on failure. */
static inline int get_text(const char *path, char *buf, size_t len)
{
	int n;

	buf[0] = 0;
	n = read_text(path, buf, len);
	return n < 0 ? n : 0;
}

/* The whole file read in chunk-sized pieces (so that continuing a read
 * is exercised too), or -errno; buf gets a terminating 0 past the data. */
static inline ssize_t slurp(const char *path, char *buf, size_t size, size_t chunk)
{
	int fd = open(path, O_RDONLY);
	size_t n = 0;

	if (fd < 0)
		return -errno;
	for (;;) {
		size_t want = size - 1 - n < chunk ? size - 1 - n : chunk;
		ssize_t r = want ? read(fd, buf + n, want) : 0;

		if (r < 0) {
			r = -errno;
			close(fd);
			return r;
		}
		if (r == 0)
			break;
		n += (size_t)r;
	}
	close(fd);
	buf[n] = 0;
	return (ssize_t)n;
}

/* Whether dir lists name. */
static inline int listed(const char *dir, const char *name)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	int found = 0;

	while (d && (e = readdir(d)))
		if (!strcmp(e->d_name, name))
			found = 1;
	if (d)
		closedir(d);
	return found;
}

/* The highest CPU of a list such as "0-7\n" (a CPU list file of sysfs). */
static inline int last_of_list(const char *list)
{
	const char *p = list + strlen(list);

	while (p > list && (p[-1] < '0' || p[-1] > '9'))
		p--;
	while (p > list && p[-1] >= '0' && p[-1] <= '9')
		p--;
	return atoi(p);
}

#endif
