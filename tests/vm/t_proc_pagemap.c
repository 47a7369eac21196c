/* The binary memory views of /proc: pagemap entries of present, shared
 * and soft-dirty pages as root and as another user, clear_refs requests,
 * the physical page files (map counts after a fork, flags of an anonymous
 * page and of a frame in a memory hole), and /proc/kcore's ELF header and
 * memory.
 *
 * $t_proc_pagemap_hole names a frame in a hole of the memory map (the
 * boot with 6 GiB has one below 4 GiB); without it that check is
 * skipped. */
#define _GNU_SOURCE
#include "tap.h"
#include <elf.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/capability.h>
#include <kovra/kernel-page-flags.h>
#include "read_text.h"

#define PM_PFN_MASK	((1ULL << 55) - 1)
#define PM_SOFT_DIRTY	(1ULL << 55)
#define PM_EXCLUSIVE	(1ULL << 56)
#define PM_FILE		(1ULL << 61)
#define PM_SWAP		(1ULL << 62)
#define PM_PRESENT	(1ULL << 63)

#define CAP_SYS_RAWIO	17

static long page_size;

/* The pagemap entry of addr through fd, or 0 with errno on failure. */
static uint64_t entry_of(int fd, const void *addr)
{
	uint64_t e = 0;
	off_t pos = (off_t)((uintptr_t)addr / (uintptr_t)page_size * 8);

	errno = 0;
	if (pread(fd, &e, 8, pos) != 8)
		return 0;
	return e;
}

static uint64_t self_entry(const void *addr)
{
	int fd = open("/proc/self/pagemap", O_RDONLY);
	uint64_t e;

	if (fd < 0)
		return 0;
	e = entry_of(fd, addr);
	close(fd);
	return e;
}

/* One 64-bit entry of a physical page file, or ~0 on failure. */
static uint64_t kpage(const char *path, uint64_t pfn)
{
	int fd = open(path, O_RDONLY);
	uint64_t v = ~0ULL;

	if (fd < 0)
		return v;
	if (pread(fd, &v, 8, (off_t)(pfn * 8)) != 8)
		v = ~0ULL;
	close(fd);
	return v;
}

/* A status figure in kB ("VmRSS:"), or -1. */
static long status_kb(const char *text, const char *name)
{
	const char *p = strstr(text, name);

	return p ? strtol(p + strlen(name), NULL, 10) : -1;
}

static void test_pagemap_reads(void)
{
	char *p = mmap(NULL, 4 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int fd = open("/proc/self/pagemap", O_RDONLY);
	uint64_t e[4];
	ssize_t n;

	check(fd >= 0, "pagemap opens", "errno %d", errno);
	p[0] = 1;
	p[2 * page_size] = 1;
	/* Positions and counts come in whole entries. */
	errno = 0;
	n = pread(fd, e, 8, 3);
	check(n == -1 && errno == EINVAL, "a read at offset 3 fails with EINVAL", "n=%zd errno=%d", n, errno);
	errno = 0;
	n = pread(fd, e, 12, (off_t)((uintptr_t)p / page_size * 8));
	check(n == -1 && errno == EINVAL, "a read of 12 bytes fails with EINVAL", "n=%zd errno=%d", n, errno);
	n = pread(fd, e, 0, 0);
	check(n == 0, "a read of 0 bytes returns 0", "n=%zd", n);

	n = pread(fd, e, sizeof(e), (off_t)((uintptr_t)p / page_size * 8));
	check(n == (ssize_t)sizeof(e), "four entries read at once", "n=%zd errno=%d", n, errno);
	check((e[0] & PM_PRESENT) && (e[0] & PM_PFN_MASK) && (e[0] & PM_EXCLUSIVE) && !(e[0] & PM_FILE),
	      "a touched private page: present, its frame, exclusive, anonymous", "%#llx",
	      (unsigned long long)e[0]);
	check(!(e[1] & (PM_PRESENT | PM_SWAP | PM_PFN_MASK)) && !(e[3] & PM_PRESENT),
	      "untouched pages are not present", "%#llx %#llx", (unsigned long long)e[1],
	      (unsigned long long)e[3]);
	check((e[2] & PM_PRESENT) && (e[2] & PM_PFN_MASK) != (e[0] & PM_PFN_MASK),
	      "the second touched page has a frame of its own", "%#llx %#llx",
	      (unsigned long long)e[0], (unsigned long long)e[2]);

	/* A read across the end of the area goes on into the gap after it. */
	munmap(p + 3 * page_size, page_size);
	n = pread(fd, e, sizeof(e), (off_t)((uintptr_t)p / page_size * 8));
	check(n == (ssize_t)sizeof(e) && e[3] == 0, "an unmapped page reads 0", "n=%zd %#llx", n,
	      (unsigned long long)e[3]);

	/* Beyond the user address space there is nothing. */
	n = pread(fd, e, 8, (off_t)1 << 62);
	check(n == 0, "a read beyond the address space returns 0", "n=%zd errno=%d", n, errno);
	close(fd);
	munmap(p, 3 * page_size);
}

/* Root sees frames; another user the present bit with frame 0.  What
 * counts is who opened the file. */
static void test_pagemap_nonroot(void)
{
	char *p = mmap(NULL, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int status, pipefd[2];
	pid_t pid;

	p[0] = 1;
	if (pipe(pipefd))
		return;
	pid = fork();
	if (pid == 0) {
		int rootfd = open("/proc/self/pagemap", O_RDONLY);
		uint64_t e[2];

		/* A change of identity makes the task undumpable, which
		 * would hand its /proc files to root. */
		if (setuid(65534) || prctl(PR_SET_DUMPABLE, 1))
			_exit(1);
		p[0] = 2;
		e[0] = self_entry(p);
		e[1] = entry_of(rootfd, p);
		if (write(pipefd[1], e, sizeof(e)) != sizeof(e))
			_exit(1);
		_exit(0);
	}
	uint64_t e[2] = { 0, 0 };

	close(pipefd[1]);
	if (read(pipefd[0], e, sizeof(e)) != sizeof(e))
		e[0] = e[1] = 0;
	close(pipefd[0]);
	waitpid(pid, &status, 0);
	check((e[0] & PM_PRESENT) && (e[0] & PM_PFN_MASK) == 0,
	      "another user reads present pages with frame 0", "%#llx", (unsigned long long)e[0]);
	check((e[1] & PM_PRESENT) && (e[1] & PM_PFN_MASK) != 0,
	      "a file root opened still shows frames after setuid", "%#llx",
	      (unsigned long long)e[1]);
	munmap(p, page_size);
}

static void test_clear_refs(void)
{
	static const struct {
		const char *text;
		long want;
	} writes[] = {
		{ "4\n", 2 }, { "  1 ", 4 }, { "2", 1 }, { "3", 1 }, { "6", -EINVAL },
		{ "0", -EINVAL }, { "-1", -EINVAL }, { "x", -EINVAL },
	};
	char *p = mmap(NULL, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	uint64_t before, cleared, after;
	unsigned int i;

	for (i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		long r = write_text("/proc/self/clear_refs", writes[i].text);

		check(r == writes[i].want, "clear_refs write", "\"%s\" gave %ld, not %ld", writes[i].text, r,
		      writes[i].want);
	}

	p[0] = 1;
	before = self_entry(p);
	check(!!(before & PM_SOFT_DIRTY), "a fresh written page is soft-dirty", "%#llx",
	      (unsigned long long)before);
	check(write_text("/proc/self/clear_refs", "4") == 1, "clear_refs takes 4", "errno %d", errno);
	cleared = self_entry(p);
	check((cleared & PM_PRESENT) && !(cleared & PM_SOFT_DIRTY),
	      "after 4 the page is present and not soft-dirty", "%#llx", (unsigned long long)cleared);
	/* Reading does not dirty it; writing does, in the same frame. */
	check(p[0] == 1 && !(self_entry(p) & PM_SOFT_DIRTY), "a read leaves it clean", "%#llx",
	      (unsigned long long)self_entry(p));
	p[0] = 2;
	after = self_entry(p);
	check((after & PM_SOFT_DIRTY) && (after & PM_PFN_MASK) == (before & PM_PFN_MASK),
	      "a write sets the soft-dirty bit again", "%#llx -> %#llx", (unsigned long long)before,
	      (unsigned long long)after);
	munmap(p, page_size);
}

/* The peak resident size drops to the current one. */
static void test_clear_refs_hiwater(void)
{
	static char status[8192];
	size_t big = 16 << 20;
	char *p = mmap(NULL, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long hwm, rss;
	size_t i;

	for (i = 0; i < big; i += page_size)
		p[i] = 1;
	munmap(p, big);
	read_text("/proc/self/status", status, sizeof(status));
	hwm = status_kb(status, "VmHWM:");
	rss = status_kb(status, "VmRSS:");
	check(hwm >= rss + 16000, "the peak stays after the unmap", "VmHWM %ld VmRSS %ld", hwm, rss);
	check(write_text("/proc/self/clear_refs", "5") == 1, "clear_refs takes 5", "errno %d", errno);
	read_text("/proc/self/status", status, sizeof(status));
	hwm = status_kb(status, "VmHWM:");
	rss = status_kb(status, "VmRSS:");
	check(hwm == rss && rss > 0, "after 5 VmHWM equals VmRSS", "VmHWM %ld VmRSS %ld", hwm, rss);
}

static void test_kpage_files(void)
{
	char *p = mmap(NULL, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int pipefd[2], status, fd;
	uint64_t pfn, count, flags, v[2];
	const char *hole = getenv("t_proc_pagemap_hole");
	pid_t pid;
	ssize_t n;

	p[0] = 1;
	pfn = self_entry(p) & PM_PFN_MASK;
	check(pfn != 0, "root reads the frame of its page", "pfn %#llx", (unsigned long long)pfn);
	count = kpage("/proc/kpagecount", pfn);
	flags = kpage("/proc/kpageflags", pfn);
	check(count == 1, "kpagecount of a private page is 1", "%llu", (unsigned long long)count);
	check((flags & (1ULL << KPF_ANON)) && (flags & (1ULL << KPF_MMAP)) &&
	      !(flags & (1ULL << KPF_NOPAGE)) && !(flags & (1ULL << KPF_SLAB)),
	      "kpageflags of an anonymous page: anonymous and mapped", "%#llx",
	      (unsigned long long)flags);
	/* The page is charged to the root memory group, whose directory is
	 * the control-group tree's root, inode 1. */
	check(kpage("/proc/kpagecgroup", pfn) == 1, "kpagecgroup names the root memory group", "%#llx",
	      (unsigned long long)kpage("/proc/kpagecgroup", pfn));

	/* A forked child maps the same frame until either side writes. */
	if (pipe(pipefd))
		return;
	pid = fork();
	if (pid == 0) {
		char c;

		close(pipefd[1]);
		if (read(pipefd[0], &c, 1) < 0)
			_exit(1);
		_exit(p[0] == 1 ? 0 : 1);
	}
	close(pipefd[0]);
	count = kpage("/proc/kpagecount", pfn);
	check(count == 2, "kpagecount of a page shared by a fork is 2", "%llu",
	      (unsigned long long)count);
	flags = kpage("/proc/kpageflags", pfn);
	check(!(self_entry(p) & PM_EXCLUSIVE), "pagemap shows the shared page not exclusive", "%#llx",
	      (unsigned long long)self_entry(p));
	close(pipefd[1]);
	waitpid(pid, &status, 0);
	count = kpage("/proc/kpagecount", pfn);
	check(count == 1, "kpagecount is 1 again once the child is gone", "%llu",
	      (unsigned long long)count);

	/* Whole entries only, and the end of the frames is the end. */
	fd = open("/proc/kpageflags", O_RDONLY);
	errno = 0;
	n = pread(fd, v, 8, 4);
	check(n == -1 && errno == EINVAL, "kpageflags at offset 4 fails with EINVAL", "n=%zd errno=%d", n,
	      errno);
	n = pread(fd, v, 16, (off_t)1 << 50);
	check(n == 0, "kpageflags past the last frame reads 0", "n=%zd errno=%d", n, errno);
	close(fd);

	if (hole) {
		uint64_t h = strtoull(hole, NULL, 0);

		flags = kpage("/proc/kpageflags", h);
		check(flags == 1ULL << KPF_NOPAGE, "kpageflags of a frame in a hole is 0x100000",
		      "frame %#llx: %#llx", (unsigned long long)h, (unsigned long long)flags);
		check(kpage("/proc/kpagecount", h) == 0, "kpagecount of a hole frame is 0", "%#llx",
		      (unsigned long long)kpage("/proc/kpagecount", h));
	}
	munmap(p, page_size);
}

/* ------------------------------------------------------------ kcore */

static int drop_rawio(void)
{
	struct __user_cap_header_struct hdr = { _KERNEL_CAPABILITY_VERSION_3, 0 };
	struct __user_cap_data_struct data[2];

	if (syscall(SYS_capget, &hdr, data))
		return -1;
	data[0].effective &= ~(1U << CAP_SYS_RAWIO);
	return (int)syscall(SYS_capset, &hdr, data);
}

static void test_kcore(void)
{
	static char version[512], chunk[1 << 20];
	Elf64_Ehdr eh;
	Elf64_Phdr ph[64];
	int fd = open("/proc/kcore", O_RDONLY), i, loads = 0, found = 0;
	Elf64_Phdr *text = NULL;
	ssize_t n;
	size_t vlen, hdrlen;

	check(fd >= 0, "root opens /proc/kcore", "errno %d", errno);
	if (fd < 0)
		return;
	n = pread(fd, &eh, sizeof(eh), 0);
	check(n == sizeof(eh) && !memcmp(eh.e_ident, ELFMAG, SELFMAG) && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
	      eh.e_ident[EI_DATA] == ELFDATA2LSB, "kcore starts with a 64-bit little-endian ELF header",
	      "n=%zd", n);
	check(eh.e_type == ET_CORE && eh.e_machine == EM_X86_64 && eh.e_phoff == 64 &&
	      eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum >= 3 && eh.e_phnum <= 64,
	      "a core file of machine 62 with program headers", "type %u machine %u phnum %u",
	      eh.e_type, eh.e_machine, eh.e_phnum);
	if (eh.e_phnum > 64 || eh.e_phnum < 1)
		return;
	n = pread(fd, ph, eh.e_phnum * sizeof(Elf64_Phdr), 64);
	check(n == (ssize_t)(eh.e_phnum * sizeof(Elf64_Phdr)) && ph[0].p_type == PT_NOTE &&
	      ph[0].p_offset == 64 + eh.e_phnum * sizeof(Elf64_Phdr), "the first program header is the notes",
	      "type %u offset %llu", ph[0].p_type, (unsigned long long)ph[0].p_offset);
	for (i = 1; i < eh.e_phnum; i++) {
		if (ph[i].p_type != PT_LOAD)
			continue;
		loads++;
		/* The image is linked at the start of the top 2 GiB. */
		if (ph[i].p_vaddr == 0xffffffff81000000ULL)
			text = &ph[i];
	}
	check(loads == eh.e_phnum - 1, "every other header loads a range", "%d of %d", loads,
	      eh.e_phnum - 1);
	/* The header block holds two spare program headers and the notes. */
	hdrlen = (size_t)((ph[0].p_offset + 2 * sizeof(Elf64_Phdr) + ph[0].p_filesz + 4095) & ~4095ULL);
	check(text && text->p_offset == (text->p_vaddr & 0x7fffffffffffULL) + hdrlen &&
	      text->p_filesz == text->p_memsz && text->p_flags == 7,
	      "the kernel image's range sits at its address's offset", "%s",
	      text ? "offset or sizes differ" : "no range at 0xffffffff81000000");

	/* The process-information note names the kernel. */
	{
		char notes[1024];
		size_t want = ph[0].p_filesz < sizeof(notes) ? ph[0].p_filesz : sizeof(notes);

		n = pread(fd, notes, want, (off_t)ph[0].p_offset);
		check(n == (ssize_t)want && memmem(notes, want, "CORE\0\0\0\0", 8) && memmem(notes, want, "vmkovra", 8),
		      "the notes carry the name CORE and the file name vmkovra", "n=%zd", n);
	}

	/* The banner that /proc/version prints lies in the image's data. */
	read_text("/proc/version", version, sizeof(version));
	vlen = strlen(version);
	if (text && vlen > 20) {
		unsigned long long off;

		for (off = 0; off < text->p_filesz && !found; off += sizeof(chunk) - vlen) {
			n = pread(fd, chunk, sizeof(chunk), (off_t)(text->p_offset + off));
			if (n <= 0)
				break;
			found = memmem(chunk, (size_t)n, version, vlen) != NULL;
		}
		check(found, "kernel memory read through kcore holds the banner", "%.60s", version);
	}

	/* The image read through the direct map of RAM is the same: the
	 * lowest RAM range maps the first System RAM of /proc/iomem. */
	if (text) {
		static char iomem[16384], a[4096], b[4096];
		unsigned long long ram0 = ~0ULL, kcode = ~0ULL, low = ~0ULL, vmalloc = ~0ULL;
		char *line;

		read_text("/proc/iomem", iomem, sizeof(iomem));
		for (line = iomem; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
			const char *name = strstr(line, " : ");
			unsigned long long start, end;

			if (!name || sscanf(line, " %llx-%llx", &start, &end) != 2)
				continue;
			if (ram0 == ~0ULL && !strncmp(name, " : System RAM", 13))
				ram0 = start;
			if (kcode == ~0ULL && !strncmp(name, " : Kernel code", 14))
				kcode = start;
		}
		for (i = 1; i < eh.e_phnum; i++)
			if (ph[i].p_memsz >= (1ULL << 40))
				vmalloc = ph[i].p_vaddr;
		for (i = 1; i < eh.e_phnum; i++)
			if (ph[i].p_vaddr >= 0xffff800000000000ULL && ph[i].p_vaddr < vmalloc && ph[i].p_vaddr < low)
				low = ph[i].p_vaddr;
		memset(b, 1, sizeof(b));
		n = pread(fd, a, sizeof(a), (off_t)text->p_offset);
		if (ram0 != ~0ULL && kcode != ~0ULL && low != ~0ULL)
			n += pread(fd, b, sizeof(b), (off_t)(hdrlen + ((low - ram0 + kcode) & 0x7fffffffffffULL)));
		check(n == 2 * (ssize_t)sizeof(a) && !memcmp(a, b, sizeof(a)),
		      "the image's first page reads the same through the RAM range",
		      "n=%zd RAM %#llx code %#llx lowest range %#llx", n, ram0, kcode, low);
	}

	/* The end of the virtual-allocation area holds nothing: zeros. */
	for (i = 1; i < eh.e_phnum; i++) {
		static char zero[4096], got[4096];

		if (ph[i].p_memsz < (1ULL << 40))
			continue;
		memset(got, 1, sizeof(got));
		n = pread(fd, got, sizeof(got), (off_t)(ph[i].p_offset + ph[i].p_filesz - 2 * sizeof(got)));
		check(n == (ssize_t)sizeof(got) && !memcmp(got, zero, sizeof(got)),
		      "an unmapped page of a large range reads as zeros", "range %#llx n=%zd",
		      (unsigned long long)ph[i].p_vaddr, n);
		break;
	}

	/* One read across the header's end returns header and data. */
	{
		char buf[64];

		n = pread(fd, buf, sizeof(buf), (off_t)(hdrlen - 32));
		check(n == (ssize_t)sizeof(buf), "a read from the header into the data is whole", "n=%zd", n);
	}
	close(fd);

	/* Root without the raw-I/O capability may not open it. */
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		if (drop_rawio())
			_exit(2);
		fd = open("/proc/kcore", O_RDONLY);
		_exit(fd < 0 && errno == EPERM ? 0 : 1);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "without CAP_SYS_RAWIO kcore fails with EPERM", "status %#x", status);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	page_size = sysconf(_SC_PAGESIZE);
	test_pagemap_reads();
	test_pagemap_nonroot();
	test_clear_refs();
	test_clear_refs_hiwater();
	test_kpage_files();
	test_kcore();
	return tap_end();
}
