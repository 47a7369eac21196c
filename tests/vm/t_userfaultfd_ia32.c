/* userfaultfd from a freestanding i386 program (musl here is 64-bit
 * only): the 32-bit entry creates the descriptor and refuses unknown
 * flags; before the handshake a read is refused and poll reports an
 * error.  The records have one layout for both kinds of caller: the
 * handshake, registration, zero fill and copy are checked with them too
 * through the 32-bit ioctl entry.  Until the kernel has that entry those
 * checks are reported skipped; once it has it, ENOSYS fails them.  Each failed check
 * prints a line; the exit status is the number of failures. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

#define NR_exit		1
#define NR_read		3
#define NR_close	6
#define NR_ioctl	54
#define NR_munmap	91
#define NR_poll		168
#define NR_mmap2	192
#define NR_userfaultfd	374

#define EINVAL		22
#define ENOSYS		38
#define O_NONBLOCK	0x800
#define O_CLOEXEC	0x80000
#define POLLIN		0x0001
#define POLLERR		0x0008
#define PROT_RW		3
#define MAP_PRIVATE_ANON 0x22
#define PG		4096u

#define UFFD_IOC_REGISTER	0xC020AA00u
#define UFFD_IOC_COPY		0xC028AA03u
#define UFFD_IOC_ZEROPAGE	0xC020AA04u
#define UFFD_IOC_API		0xC018AA3Fu

struct uffdio_api {
	u64 api, features, ioctls;
};

struct uffdio_register {
	u64 start, len, mode, ioctls;
};

struct uffdio_copy {
	u64 dst, src, len, mode;
	s64 copy;
};

struct uffdio_zeropage {
	u64 start, len, mode;
	s64 zeropage;
};

struct pollfd32 {
	int fd;
	short events, revents;
};

/* Up to five arguments; the sixth (mmap2's page offset) is always 0. */
#define IA32_PROG "t_userfaultfd_ia32"
#include "ia32.h"

/* Handshake, registration, zero fill and copy through the 32-bit ioctl
 * entry; false when that entry does not exist yet. */
static int with_ioctls(int fd)
{
	struct uffdio_api api = { 0xAA, 0, 0 };
	char *a, *src;
	long ret;

	/* An entry that is not built answers ENOSYS whatever it is given; a
	 * built one refuses a descriptor that is not open, and then ENOSYS
	 * from the calls below is a failure like any other wrong answer. */
	if (sys(NR_ioctl, -1, 0, 0, 0) == -ENOSYS) {
		skip("32-bit handshake, register, zero fill and copy",
		     "the 32-bit ioctl entry is not built");
		return 0;
	}
	ret = sys(NR_ioctl, fd, (long)UFFD_IOC_API, (long)&api, 0);
	check(ret == 0 && api.ioctls == 0x8000000000000003ULL, "32-bit handshake", ret);
	a = (char *)sys6(NR_mmap2, 0, 2 * PG, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
	src = (char *)sys6(NR_mmap2, 0, PG, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
	if ((unsigned long)a > -4096UL || (unsigned long)src > -4096UL) {
		check(0, "mmap2", (long)a);
		return 1;
	}
	struct uffdio_register r = { (u32)a, 2 * PG, 1, 0 };
	ret = sys(NR_ioctl, fd, (long)UFFD_IOC_REGISTER, (long)&r, 0);
	check(ret == 0 && r.ioctls == 0x1C, "32-bit register", ret);

	struct uffdio_zeropage z = { (u32)a, PG, 0, 0 };
	ret = sys(NR_ioctl, fd, (long)UFFD_IOC_ZEROPAGE, (long)&z, 0);
	check(ret == 0 && z.zeropage == 4096 && a[7] == 0, "32-bit zero fill", ret);

	for (u32 i = 0; i < PG; i++)
		src[i] = 'i';
	struct uffdio_copy c = { (u32)(a + PG), (u32)src, PG, 0, 0 };
	ret = sys(NR_ioctl, fd, (long)UFFD_IOC_COPY, (long)&c, 0);
	check(ret == 0 && c.copy == 4096 && a[PG + 9] == 'i', "32-bit copy", ret);
	sys(NR_munmap, (long)a, 2 * PG, 0, 0);
	sys(NR_munmap, (long)src, PG, 0, 0);
	return 1;
}

int main(void)
{
	char msg[32];
	struct pollfd32 p;
	long fd, ret;

	ret = sys(NR_userfaultfd, 1, 0, 0, 0);
	check(ret == -EINVAL, "unknown flags", ret);
	fd = sys(NR_userfaultfd, O_CLOEXEC | O_NONBLOCK, 0, 0, 0);
	check(fd >= 0, "userfaultfd", fd);
	if (fd < 0)
		return failures;

	ret = sys(NR_read, fd, (long)msg, sizeof(msg), 0);
	check(ret == -EINVAL, "read before the handshake", ret);
	p.fd = (int)fd;
	p.events = POLLIN;
	p.revents = 0;
	ret = sys(NR_poll, (long)&p, 1, 0, 0);
	check(ret == 1 && p.revents == POLLERR, "poll before the handshake", p.revents);

	if (with_ioctls((int)fd)) {
		ret = sys(NR_read, fd, (long)msg, sizeof(msg), 0);
		check(ret == -11, "non-blocking read with nothing queued", ret);
	}
	check(sys(NR_close, fd, 0, 0, 0) == 0, "close", fd);
	return failures;
}
