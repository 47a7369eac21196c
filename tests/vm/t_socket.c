/* The socket calls as a program meets them while no family is loaded:
 * type flags checked before anything else, families out of range refused
 * at once, a family in range requested from the module loader first,
 * buffers checked before the descriptor, and the descriptor checks of
 * every call. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

#define MODPROBE "/proc/sys/kernel/modprobe"
#define LOG "/umh_record.log"

/* The raw call, so that the C library adds no checks of its own. */
static long sc(long nr, long a, long b, long c, long d, long e, long f)
{
	long r = syscall(nr, a, b, c, d, e, f);

	return r < 0 ? -errno : r;
}

int main(int argc, char **argv)
{
	char saved[256], rec[512];
	int n, saved_n, file;
	long r;

	tap_start(argv[0]);

	/* Out of range: refused without asking for a module. */
	saved_n = read_text(MODPROBE, saved, sizeof(saved));
	unlink(LOG);
	check(write_text(MODPROBE, "/bin/umh_record\n") > 0, "modprobe_set", "write failed");
	r = sc(SYS_socket, 43, SOCK_STREAM, 0, 0, 0, 0);
	check(r == -EAFNOSUPPORT, "family_43_eafnosupport", "%ld", r);
	check(read_text(LOG, rec, sizeof(rec)) < 0, "family_43_asks_no_module", "recorded '%s'", rec);

	/* In range but not registered: the loader is asked for "net-pf-40",
	 * then the family is looked up again. */
	r = sc(SYS_socket, 40, SOCK_DGRAM, 0, 0, 0, 0);
	check(r == -EAFNOSUPPORT, "family_40_eafnosupport", "%ld", r);
	n = read_text(LOG, rec, sizeof(rec));
	check(n > 0 && !strcmp(rec, "/bin/umh_record -q -- net-pf-40\n"), "family_40_requests_module",
	      "recorded '%s'", n > 0 ? rec : "");
	if (saved_n > 0)
		write_text(MODPROBE, saved);
	unlink(LOG);

	/* Flag bits other than close-on-exec and non-blocking, and types
	 * above 10, are refused before the family is looked at. */
	static const struct {
		const char *name;
		long family, type;
		long want;
	} create[] = {
		{ "type_flag_0x100_einval", 40, SOCK_STREAM | 0x100, -EINVAL },
		{ "type_high_bit_einval", 43, SOCK_DGRAM | 0x40000000, -EINVAL },
		{ "type_11_einval", 40, 11, -EINVAL },
		{ "negative_family_eafnosupport", -1, SOCK_STREAM, -EAFNOSUPPORT },
	};
	for (unsigned i = 0; i < sizeof(create) / sizeof(create[0]); i++) {
		r = sc(SYS_socket, create[i].family, create[i].type, 0, 0, 0, 0);
		check(r == create[i].want, create[i].name, "%ld", r);
	}
	r = sc(SYS_socketpair, 40, SOCK_STREAM | 0x100, 0, 0, 0, 0);
	check(r == -EINVAL, "socketpair_flag_einval", "%ld", r);
	r = sc(SYS_accept4, 0, 0, 0, 0x4, 0, 0);
	check(r == -EINVAL, "accept4_flags_einval", "%ld", r);
	r = sc(SYS_setsockopt, -1, SOL_SOCKET, SO_SNDBUF, 0, -1, 0);
	check(r == -EINVAL, "setsockopt_negative_length_first", "%ld", r);

	/* The user buffer of sendto and recvfrom is checked before the
	 * descriptor. */
	r = sc(SYS_sendto, -1, (long)0x800000000000L, 16, 0, 0, 0);
	check(r == -EFAULT, "sendto_bad_buffer_before_lookup", "%ld", r);
	r = sc(SYS_recvfrom, -1, (long)0x800000000000L, 16, 0, 0, 0);
	check(r == -EFAULT, "recvfrom_bad_buffer_before_lookup", "%ld", r);

	/* Every descriptor call: EBADF for no descriptor, ENOTSOCK for a
	 * file that is not a socket. */
	file = open("/", O_RDONLY);
	static const struct {
		const char *name;
		long nr;
	} calls[] = {
		{ "bind", SYS_bind },	      { "connect", SYS_connect },
		{ "listen", SYS_listen },     { "accept", SYS_accept },
		{ "getsockname", SYS_getsockname }, { "getpeername", SYS_getpeername },
		{ "shutdown", SYS_shutdown }, { "getsockopt", SYS_getsockopt },
	};
	for (unsigned i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
		char name[64];
		long bad = sc(calls[i].nr, 999, 0, 0, 0, 0, 0);
		long notsock = sc(calls[i].nr, file, 0, 0, 0, 0, 0);

		snprintf(name, sizeof(name), "%s_ebadf_enotsock", calls[i].name);
		check(bad == -EBADF && notsock == -ENOTSOCK, name, "bad %ld, file %ld", bad, notsock);
	}
	char byte;
	r = sc(SYS_sendto, file, (long)&byte, 1, 0, 0, 0);
	check(r == -ENOTSOCK, "sendto_enotsock", "%ld", r);
	close(file);

	return tap_end();
}
