/* IPv4 over the loopback device of a fresh network namespace: bringing lo
 * up (which gives it 127.0.0.1/8), the Internet checksum, and the raw ICMP
 * echo traffic the raw and ping socket programs send and look for. */
#ifndef KOVRA_VM_INET_LOOP_H
#define KOVRA_VM_INET_LOOP_H

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define LOOPBACK htonl(INADDR_LOOPBACK)

static inline int ifreq_call(unsigned long cmd, struct ifreq *ifr)
{
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	int r;

	r = ioctl(fd, cmd, ifr) < 0 ? -errno : 0;
	close(fd);
	return r;
}

/* lo up, with MTU mtu first unless mtu is 0: 0, or -errno. */
static inline int loopback_up(int mtu)
{
	struct ifreq ifr;
	int r;

	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (mtu) {
		ifr.ifr_mtu = mtu;
		r = ifreq_call(SIOCSIFMTU, &ifr);
		if (r)
			return r;
	}
	r = ifreq_call(SIOCGIFFLAGS, &ifr);
	if (r)
		return r;
	ifr.ifr_flags |= IFF_UP;
	return ifreq_call(SIOCSIFFLAGS, &ifr);
}

/* The Internet checksum of len bytes, in network order (0 over a block
 * whose checksum field is right). */
static inline uint16_t csum(const void *data, unsigned int len)
{
	const uint8_t *p = data;
	uint32_t sum = 0;

	for (; len > 1; len -= 2, p += 2)
		sum += (uint32_t)(p[0] << 8 | p[1]);
	if (len)
		sum += (uint32_t)(p[0] << 8);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return htons((uint16_t)~sum);
}

/* A raw IPv4 socket of protocol proto whose reads give up after 10 s. */
static inline int raw_socket(int proto)
{
	int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, proto);
	struct timeval tv = { .tv_sec = 10 };

	if (fd >= 0)
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

/* An echo request of 16 data bytes (the checksum filled in). */
static inline unsigned int build_echo(uint8_t *buf, uint16_t id, uint16_t seq)
{
	struct icmphdr *h = (struct icmphdr *)buf;

	memset(buf, 0, 24);
	h->type = ICMP_ECHO;
	h->un.echo.id = htons(id);
	h->un.echo.sequence = htons(seq);
	for (int i = 0; i < 16; i++)
		buf[8 + i] = (uint8_t)(0xa0 + i);
	h->checksum = csum(buf, 24);
	return 24;
}

static inline int send_to(int fd, const void *buf, size_t len, uint32_t daddr)
{
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = daddr };

	return sendto(fd, buf, len, 0, (struct sockaddr *)&sin, sizeof(sin)) < 0 ? -errno : (int)len;
}

/* The next packet of raw socket fd whose ICMP type is type and identifier
 * id (or any identifier when id is 0); its length, -1 on time-out.  seen8
 * counts the echo requests read on the way. */
static inline int recv_icmp(int fd, uint8_t *buf, size_t size, int type, uint16_t id, int *seen8)
{
	for (;;) {
		ssize_t n = recv(fd, buf, size, 0);
		const struct iphdr *iph = (const struct iphdr *)buf;
		const struct icmphdr *h;

		if (n < 0)
			return -1;
		if (n < 28 || iph->ihl != 5)
			continue;
		h = (const struct icmphdr *)(buf + 20);
		if (h->type == ICMP_ECHO && seen8)
			(*seen8)++;
		if (h->type == type && (!id || ntohs(h->un.echo.id) == id))
			return (int)n;
	}
}

#endif
