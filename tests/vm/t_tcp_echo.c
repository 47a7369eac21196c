/* Four TCP connections over loopback at once, each carrying 32 MiB to an
 * echo server and back: every byte returns in order and unchanged.  The
 * clients write and read at the same time (poll), the server side echoes
 * each connection in a process of its own.  A connection that makes no
 * progress for 30 s of guest time fails. */
#define _GNU_SOURCE
#include "tap.h"
#include "inet_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#define CONNS 4
#define TOTAL (32u << 20)
#define CHUNK 65536
#define STALL_MS 30000

static uint8_t pattern_byte(unsigned int conn, uint32_t k)
{
	uint32_t x = k * 2654435761u + conn * 0x9e3779b9u;

	return (uint8_t)(x >> 24 ^ x >> 11 ^ k >> 16);
}

static void fill(uint8_t *buf, unsigned int conn, uint32_t off, unsigned int len)
{
	for (unsigned int i = 0; i < len; i++)
		buf[i] = pattern_byte(conn, off + i);
}

/* Echoes everything until the peer's end of file, then closes. */
static int echo_server(int fd)
{
	static uint8_t buf[CHUNK];

	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf)), off = 0;

		if (n == 0)
			break;
		if (n < 0)
			return 1;
		while (off < n) {
			ssize_t w = write(fd, buf + off, (size_t)(n - off));

			if (w <= 0)
				return 2;
			off += w;
		}
	}
	close(fd);
	return 0;
}

/* Sends TOTAL bytes and checks that the same bytes come back: 0, or a
 * code naming what went wrong (the first bad offset in *where). */
static int echo_client(unsigned int conn, uint16_t port, uint32_t *where)
{
	static uint8_t out[CHUNK], in[CHUNK], want[CHUNK];
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port),
				 .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	uint32_t sent = 0, got = 0, out_len = 0, out_off = 0;
	int fd = socket(AF_INET, SOCK_STREAM, 0);

	*where = 0;
	if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof(a)))
		return 10;
	fcntl(fd, F_SETFL, O_NONBLOCK);
	while (got < TOTAL) {
		struct pollfd p = { .fd = fd, .events = POLLIN | (sent < TOTAL ? POLLOUT : 0) };
		int r = poll(&p, 1, STALL_MS);

		if (r <= 0)
			return 11;
		if (p.revents & (POLLERR | POLLNVAL))
			return 12;
		if ((p.revents & POLLOUT) && sent < TOTAL) {
			ssize_t w;

			if (out_off == out_len) {
				out_len = TOTAL - sent < CHUNK ? TOTAL - sent : CHUNK;
				fill(out, conn, sent, out_len);
				out_off = 0;
			}
			w = write(fd, out + out_off, out_len - out_off);
			if (w > 0) {
				out_off += (uint32_t)w;
				sent += (uint32_t)w;
				if (sent == TOTAL)
					shutdown(fd, SHUT_WR);
			} else if (errno != EAGAIN) {
				return 13;
			}
		}
		if (p.revents & (POLLIN | POLLHUP)) {
			ssize_t n = read(fd, in, sizeof(in));

			if (n == 0) {
				*where = got;
				return 14;	/* end of file too early */
			}
			if (n < 0 && errno != EAGAIN)
				return 15;
			if (n > 0) {
				fill(want, conn, got, (unsigned int)n);
				if (memcmp(in, want, (size_t)n)) {
					for (ssize_t i = 0; i < n; i++)
						if (in[i] != want[i]) {
							*where = got + (uint32_t)i;
							break;
						}
					return 16;
				}
				got += (uint32_t)n;
			}
		}
	}
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	socklen_t al = sizeof(a);
	pid_t servers[CONNS], clients[CONNS];
	int l, one = 1;

	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "netns_lo_up", "errno %d", errno);
		return tap_end();
	}
	l = socket(AF_INET, SOCK_STREAM, 0);
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(l, (struct sockaddr *)&a, sizeof(a)) || listen(l, CONNS) ||
	    getsockname(l, (struct sockaddr *)&a, &al)) {
		check(0, "listener", "errno %d", errno);
		return tap_end();
	}

	for (unsigned int i = 0; i < CONNS; i++) {
		uint32_t where;

		clients[i] = fork();
		if (clients[i] == 0) {
			int r = echo_client(i, ntohs(a.sin_port), &where);

			if (r)
				printf("# t_tcp_echo: connection %u failed %d at %u\n", i, r, where);
			_exit(r);
		}
	}
	for (unsigned int i = 0; i < CONNS; i++) {
		int s = accept(l, NULL, NULL);

		servers[i] = -1;
		if (s < 0)
			continue;
		servers[i] = fork();
		if (servers[i] == 0)
			_exit(echo_server(s));
		close(s);
	}
	close(l);

	for (unsigned int i = 0; i < CONNS; i++) {
		int st = -1;
		char name[40];

		waitpid(clients[i], &st, 0);
		snprintf(name, sizeof(name), "echo_%u_32MiB_byte_exact", i);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 0, name, "status %#x", st);
	}
	for (unsigned int i = 0; i < CONNS; i++) {
		int st = -1;
		char name[40];

		if (servers[i] > 0)
			waitpid(servers[i], &st, 0);
		snprintf(name, sizeof(name), "server_%u_clean_end", i);
		check(servers[i] > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0, name, "status %#x",
		      st);
	}
	return tap_end();
}
