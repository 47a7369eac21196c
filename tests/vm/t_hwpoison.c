/* Injected memory errors: an anonymous page poisoned with MADV_HWPOISON is
 * taken away (the next touch raises SIGBUS with BUS_MCEERR_AR and the page's
 * address, HardwareCorrupted grows by 4 kB) while its neighbour stays, and
 * a process that asked for early kills is told at once (BUS_MCEERR_AO), and
 * a page of a transparent huge page is lost alone after a split; a
 * clean page-cache page of the testblk disk handed to hard_offline_page is
 * dropped and read again from the disk; bad addresses and callers without
 * the administration capability are refused. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "hwpoison_lib.h"
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/capability.h>

#define MADV_HWPOISON_ 100
#define BUS_MCEERR_AR_ 4
#define BUS_MCEERR_AO_ 5
#define PR_MCE_KILL_ 33
#define PR_MCE_KILL_SET_ 1
#define PR_MCE_KILL_EARLY_ 1
#define PAGE 4096UL
#define MEM "/sys/devices/system/memory/"
#define DEV "/dev/testblk0"

static sigjmp_buf bus_env;
static volatile siginfo_t bus_info;

static void on_bus(int sig, siginfo_t *si, void *uc)
{
	bus_info = *si;
	siglongjmp(bus_env, 1);
}

static void anon_page(void)
{
	struct sigaction sa = { .sa_sigaction = on_bus, .sa_flags = SA_SIGINFO };
	long before = hw_corrupted_kb(), after;
	volatile char *p = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE,
				MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int faulted = 0;

	if (p == MAP_FAILED) {
		check(0, "anonymous pages mapped", "errno %d", errno);
		return;
	}
	memset((char *)p, 0x5a, 2 * PAGE);
	check(madvise((void *)p, PAGE, MADV_HWPOISON_) == 0, "MADV_HWPOISON on an anonymous page",
	      "errno %d", errno);
	after = hw_corrupted_kb();
	check(before >= 0 && after == before + 4, "HardwareCorrupted grows by 4 kB",
	      "%ld -> %ld", before, after);

	sigaction(SIGBUS, &sa, NULL);
	if (!sigsetjmp(bus_env, 1))
		(void)p[0];
	else
		faulted = 1;
	signal(SIGBUS, SIG_DFL);
	check(faulted && bus_info.si_signo == SIGBUS && bus_info.si_code == BUS_MCEERR_AR_ &&
		      bus_info.si_addr == (void *)p && bus_info.si_addr_lsb == 12,
	      "touching it raises SIGBUS, BUS_MCEERR_AR, the page's address, lsb 12",
	      "faulted %d signo %d code %d addr %p (page %p) lsb %d", faulted, bus_info.si_signo,
	      bus_info.si_code, bus_info.si_addr, (void *)p, bus_info.si_addr_lsb);
	check(p[PAGE] == 0x5a && p[2 * PAGE - 1] == 0x5a, "the next page keeps its data",
	      "%#x", p[PAGE]);
	check(hw_corrupted_kb() == after, "the touch poisons nothing more", "%ld",
	      hw_corrupted_kb());
	munmap((void *)p, 2 * PAGE);
}

static volatile siginfo_t ao_info;
static volatile int ao_seen;

static void on_bus_ao(int sig, siginfo_t *si, void *uc)
{
	ao_info = *si;
	ao_seen++;
}

/* A process that asked to be told early learns of its lost page at once,
 * with the advisory code, before it touches the page. */
static void early_kill(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		struct sigaction sa = { .sa_sigaction = on_bus_ao, .sa_flags = SA_SIGINFO };
		char *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

		if (p == MAP_FAILED)
			_exit(10);
		p[0] = 1;
		if (prctl(PR_MCE_KILL_, PR_MCE_KILL_SET_, PR_MCE_KILL_EARLY_, 0, 0))
			_exit(11);
		sigaction(SIGBUS, &sa, NULL);
		if (madvise(p, PAGE, MADV_HWPOISON_))
			_exit(12);
		if (ao_seen != 1)
			_exit(13);
		if (ao_info.si_code != BUS_MCEERR_AO_)
			_exit(14);
		if (ao_info.si_addr != (void *)p || ao_info.si_addr_lsb != 12)
			_exit(15);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "an early-kill process gets SIGBUS, BUS_MCEERR_AO, the page's address at once",
	      "status %#x", status);
}

#define HUGE HWP_HUGE

/* A page of a transparent huge page: the huge page is split and only that
 * page is lost. */
static void huge_page_split(void)
{
	struct sigaction sa = { .sa_sigaction = on_bus, .sa_flags = SA_SIGINFO };
	char *raw = mmap(NULL, 2 * HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	volatile char *p;
	long before, after, kb;
	int faulted = 0, same = 1;

	if (raw == MAP_FAILED) {
		check(0, "an area for a huge page", "errno %d", errno);
		return;
	}
	p = fill_huge(raw);
	kb = anon_huge_kb((void *)p);
	if (kb != 2048) {
		skip("a page of a huge page is lost alone", "no huge page here (%ld kB)", kb);
		munmap(raw, 2 * HUGE);
		return;
	}
	before = hw_corrupted_kb();
	check(madvise((void *)(p + 5 * PAGE), PAGE, MADV_HWPOISON_) == 0,
	      "MADV_HWPOISON on a page of a huge page", "errno %d", errno);
	after = hw_corrupted_kb();
	check(after == before + 4, "one frame is lost", "%ld -> %ld", before, after);
	for (unsigned long i = 0; i < HUGE; i += 64)
		if (i / PAGE != 5)
			same &= p[i] == (char)(i / 64 + 3);
	check(same, "the other pages keep their data", "data changed");
	sigaction(SIGBUS, &sa, NULL);
	if (!sigsetjmp(bus_env, 1))
		(void)p[5 * PAGE];
	else
		faulted = 1;
	signal(SIGBUS, SIG_DFL);
	check(faulted && bus_info.si_code == BUS_MCEERR_AR_ &&
		      bus_info.si_addr == (void *)(p + 5 * PAGE) && bus_info.si_addr_lsb == 12,
	      "touching the lost page raises SIGBUS for that page alone",
	      "faulted %d code %d addr %p lsb %d", faulted, bus_info.si_code, bus_info.si_addr,
	      bus_info.si_addr_lsb);
	munmap(raw, 2 * HUGE);
}

/* madvise of memory nobody mapped finds no page. */
static void bad_addresses(void)
{
	void *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int r;

	munmap(p, PAGE);
	r = madvise(p, PAGE, MADV_HWPOISON_);
	check(r == -1 && errno == EFAULT, "MADV_HWPOISON of an unmapped address is EFAULT",
	      "r %d errno %d", r, errno);
	r = write_text(MEM "hard_offline_page", "page");
	check(r == -EINVAL, "hard_offline_page of no number is EINVAL", "%d", r);
}

/* A clean page of the disk's page cache is dropped; a read brings the
 * data back from the disk into another frame. */
static void page_cache_page(void)
{
	static char pattern[PAGE], back[PAGE];
	long before, after, r;
	uint64_t pfn, pfn2 = 0;
	char addr[32];
	int fd;

	r = load("");
	if (r && r != -EEXIST) {
		skip("a clean page-cache page is dropped", "testblk does not load: %ld", r);
		return;
	}
	fd = open(DEV, O_RDWR);
	if (fd < 0) {
		check(0, "testblk0 opens", "errno %d", errno);
		unload();
		return;
	}
	for (unsigned i = 0; i < PAGE; i++)
		pattern[i] = (char)(i * 7 + 3);
	check(pwrite(fd, pattern, PAGE, 0) == PAGE && fsync(fd) == 0, "a page written and synced",
	      "errno %d", errno);
	if (cached_pfn(fd, 0, &pfn)) {
		check(0, "the disk maps", "errno %d", errno);
		goto out;
	}
	check(pfn != 0, "the cached page's frame is known", "pfn 0");
	if (!pfn)
		goto out;

	before = hw_corrupted_kb();
	snprintf(addr, sizeof(addr), "0x%llx", (unsigned long long)pfn * PAGE);
	r = write_text(MEM "hard_offline_page", addr);
	after = hw_corrupted_kb();
	check(r == (long)strlen(addr), "hard_offline_page takes the page's address", "%ld", r);
	check(after == before + 4, "HardwareCorrupted grows by 4 kB", "%ld -> %ld", before, after);

	check(pread(fd, back, PAGE, 0) == PAGE && !memcmp(back, pattern, PAGE),
	      "reading the page again gives the disk's data", "errno %d", errno);
	cached_pfn(fd, 0, &pfn2);
	check(pfn2 && pfn2 != pfn, "the data lives in another frame now", "%#llx -> %#llx",
	      (unsigned long long)pfn, (unsigned long long)pfn2);
	r = write_text(MEM "hard_offline_page", addr);
	check(r == (long)strlen(addr) && hw_corrupted_kb() == after,
	      "poisoning it again changes nothing", "%ld", r);
out:
	close(fd);
	check(unload() == 0, "testblk unloads", "unload failed");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	anon_page();
	early_kill();
	huge_page_split();
	bad_addresses();
	madvise_needs_admin(MADV_HWPOISON_, "MADV_HWPOISON without the capability is EPERM");
	page_cache_page();
	return tap_end();
}
