/* The bsg node of the testblk RAM disk's SCSI responder: commands written
 * as sg_io_v4 headers and read back when done, the command limit, header
 * checks, SG_IO on the node and the generic SCSI ioctls it passes on. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "wait_for.h"
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../include/uapi/kovra/bsg.h"
#include "../../include/uapi/kovra/sg.h"

#define NODE "/dev/bsg/testblk0"
#define DBG "/sys/kernel/debug"
#define PC_TIMEOUT DBG "/testblk0/pc_timeout"

/* debugfs, for the driver's note of the last command's timeout: 1 when
 * this program mounted it (and unmounts it at the end). */
static int debugfs_mount(void)
{
	if (mkdir(DBG, 0755) && errno != EEXIST)
		return 0;
	return !mount("debugfs", DBG, "debugfs", 0, NULL);
}

static const unsigned char tur[6] = { 0 };
static const unsigned char inquiry[6] = { 0x12, 0, 0, 0, 96, 0 };
static const unsigned char log_sense[10] = { 0x4D };
static unsigned char data[96], sense[96];
static struct sg_io_v4 hdrs[130];

static void hdr_init(struct sg_io_v4 *h, const unsigned char *cmd, unsigned int len,
		     uint64_t usr_ptr)
{
	memset(h, 0, sizeof(*h));
	h->guard = BSG_GUARD;
	h->request = (uintptr_t)cmd;
	h->request_len = len;
	h->usr_ptr = usr_ptr;
}

static void header_layout(void)
{
	check(sizeof(struct sg_io_v4) == 160 && __builtin_offsetof(struct sg_io_v4, usr_ptr) == 96 &&
		      __builtin_offsetof(struct sg_io_v4, din_resid) == 136,
	      "sg_io_v4 is 160 bytes", "size %zu", sizeof(struct sg_io_v4));
}

/* Writes and reads in whole headers; two in one write are two commands. */
static void write_and_read(int fd)
{
	ssize_t w, r;

	w = write(fd, hdrs, 100);
	check(w < 0 && errno == EINVAL, "a 100-byte write is refused", "got %zd (%d)", w, errno);

	hdr_init(&hdrs[0], tur, 6, 111);
	hdr_init(&hdrs[1], tur, 6, 222);
	w = write(fd, hdrs, 320);
	memset(hdrs, 0, 2 * sizeof(hdrs[0]));
	r = read(fd, hdrs, 320);
	check(w == 320 && r == 320 && hdrs[0].usr_ptr + hdrs[1].usr_ptr == 333 &&
		      hdrs[0].device_status == 0 && hdrs[1].info == 0,
	      "a 320-byte write submits two commands, read back whole", "write %zd read %zd usr %llu+%llu",
	      w, r, (unsigned long long)hdrs[0].usr_ptr, (unsigned long long)hdrs[1].usr_ptr);

	r = read(fd, hdrs, 100);
	check(r < 0 && errno == EINVAL, "a 100-byte read is refused", "got %zd", r);
}

static void bad_headers(int fd)
{
	static const struct {
		const char *name;
		int32_t guard;
		uint32_t protocol, subprotocol;
	} cases[] = {
		{ "guard other than 'Q'", 0x52, 0, 0 },
		{ "protocol 1", BSG_GUARD, 1, 0 },
		{ "subprotocol 1", BSG_GUARD, 0, 1 },
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char what[80];
		ssize_t w;
		int r;

		hdr_init(&hdrs[0], tur, 6, 0);
		hdrs[0].guard = cases[i].guard;
		hdrs[0].protocol = cases[i].protocol;
		hdrs[0].subprotocol = cases[i].subprotocol;
		w = write(fd, hdrs, 160);
		r = ioctl(fd, SG_IO, &hdrs[0]) ? errno : 0;
		snprintf(what, sizeof(what), "%s is refused with EINVAL", cases[i].name);
		check(w < 0 && errno == EINVAL && r == EINVAL, what, "write %zd, ioctl %d", w, r);
	}
}

/* Commands count until they are read back: 64 by default. */
static void command_limit(int fd)
{
	ssize_t w, r;
	int v = 0, ok = 1;

	check(ioctl(fd, BSG_GET_COMMAND_Q, &v) == 0 && v == 64, "the default limit is 64", "got %d",
	      v);
	for (int i = 0; i < 65; i++)
		hdr_init(&hdrs[i], tur, 6, (uint64_t)i);
	w = write(fd, hdrs, 64 * 160);
	r = write(fd, &hdrs[64], 160);
	check(w == 64 * 160 && r < 0 && errno == EINVAL, "the 65th outstanding command is refused",
	      "64 gave %zd, the 65th %zd", w, r);
	v = 128;
	r = ioctl(fd, BSG_SET_COMMAND_Q, &v) ? -errno : 0;
	w = write(fd, &hdrs[64], 160);
	check(r == 0 && w == 160, "accepted after raising the limit to 128", "ioctl %zd write %zd", r, w);
	v = 0;
	r = ioctl(fd, BSG_SET_COMMAND_Q, &v) ? -errno : 0;
	check(r == -EINVAL, "a limit of 0 is refused", "got %zd", r);

	r = read(fd, hdrs, 65 * 160);
	for (int i = 0; i < 65 && r == 65 * 160; i++)
		ok &= hdrs[i].device_status == 0;
	check(r == 65 * 160 && ok, "all 65 read back", "read %zd", r);
}

static void nonblocking(void)
{
	int fd = open(NODE, O_RDWR | O_NONBLOCK);
	struct pollfd p = { fd, POLLIN | POLLOUT, 0 };
	ssize_t r;

	r = fd < 0 ? -1 : read(fd, hdrs, 160);
	check(r < 0 && errno == EAGAIN, "a non-blocking read with nothing done gets EAGAIN",
	      "got %zd (%s)", r, strerror(errno));
	check(poll(&p, 1, 0) == 1 && p.revents == POLLOUT, "poll: writable, nothing to read",
	      "revents %#x", p.revents);

	/* Done commands wake a poller. */
	hdr_init(&hdrs[0], tur, 6, 9);
	r = write(fd, hdrs, 160);
	p.events = POLLIN;
	p.revents = 0;
	check(r == 160 && poll(&p, 1, 10000) == 1 && (p.revents & POLLIN) && read(fd, hdrs, 160) == 160,
	      "a done command makes the node readable", "write %zd revents %#x", r, p.revents);
	if (fd >= 0)
		close(fd);
}

static void sg_io_on_node(int fd)
{
	struct sg_io_v4 h;
	unsigned char cmd32[32] = { 0 };
	long t;
	int r;

	hdr_init(&h, inquiry, 6, 0);
	h.din_xferp = (uintptr_t)data;
	h.din_xfer_len = 96;
	memset(data, 0, sizeof(data));
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == 0 && !memcmp(data + 8, "KOVRA   ", 8) && h.din_resid == 60 && h.info == 0,
	      "SG_IO INQUIRY on the node", "r %d resid %d vendor %.8s", r, h.din_resid,
	      (char *)data + 8);

	/* The sense comes back cut to the room given. */
	hdr_init(&h, log_sense, 10, 0);
	h.response = (uintptr_t)sense;
	h.max_response_len = 8;
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == 0 && h.device_status == 2 && h.info == 1 && h.response_len == 8 && sense[0] == 0x70,
	      "CHECK CONDITION: status and 8 of 18 sense bytes", "r %d status %u len %u", r,
	      h.device_status, h.response_len);

	hdr_init(&h, tur, 6, 0);
	h.timeout = 1000;
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	{
		char buf[32];

		t = read_text(PC_TIMEOUT, buf, sizeof(buf)) > 0 ? strtol(buf, NULL, 10) : -1;
	}
	check(r == 0 && t == 7 * 250, "a 1000 ms timeout becomes 7 s", "r %d timeout %ld", r, t);

	hdr_init(&h, cmd32, 32, 0);
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == 0 && h.device_status == 0, "a 32-byte command block", "r %d", r);

	/* Both directions on a queue that cannot do them together. */
	hdr_init(&h, tur, 6, 0);
	h.dout_xferp = h.din_xferp = (uintptr_t)data;
	h.dout_xfer_len = h.din_xfer_len = 96;
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == -EOPNOTSUPP, "a bidirectional command without support", "got %d", r);

	/* The generic ioctls pass through. */
	{
		int v = 0;

		r = ioctl(fd, SG_QUERY_VERSION, &v) ? -errno : 0;
		check(r == 0 && v == SG_VERSION_NUM, "SG_QUERY_VERSION on the node", "r %d v %d", r, v);
		r = ioctl(fd, 0x5300, 0) ? -errno : 0;
		check(r == -ENOTTY, "an unknown ioctl on the node", "got %d", r);
	}
}

/* Transport requests need the raw-I/O capability. */
static void unprivileged(void)
{
	pid_t pid = fork();
	int status = 0;

	if (pid == 0) {
		struct sg_io_v4 h;
		int fd = open(NODE, O_RDWR);
		int r, t;

		if (fd < 0 || setuid(65534))
			_exit(10);
		hdr_init(&h, tur, 6, 0);
		r = ioctl(fd, SG_IO, &h) ? errno : 0;
		h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
		t = ioctl(fd, SG_IO, &h) ? errno : 0;
		_exit(r == 0 && t == EPERM ? 0 : 1);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "unprivileged: a SCSI command passes, a transport request gets EPERM", "status %#x",
	      status);
}

int main(int argc, char **argv)
{
	int fd, ours;

	tap_start(argv[0]);
	header_layout();
	check(load("mode=rq scsi=1 capacity=8192") == 0, "testblk loads with its SCSI responder",
	      "load failed");
	ours = debugfs_mount();
	WAIT_FOR(access(NODE, F_OK) == 0);
	fd = open(NODE, O_RDWR);
	check(fd >= 0, "the bsg node opens", "open %s: %s", NODE, strerror(errno));
	if (fd >= 0) {
		write_and_read(fd);
		bad_headers(fd);
		command_limit(fd);
		nonblocking();
		sg_io_on_node(fd);
		unprivileged();
		close(fd);
	}
	check(unload() == 0, "testblk unloads", "unload: %s", strerror(errno));
	if (ours)
		umount(DBG);
	return tap_end();
}
